#!/usr/bin/env bash
# Builds one fuzz target with clang (libFuzzer + AddressSanitizer + UBSan) in build-fuzz and
# runs it for a given time.
#   fuzz/run.sh <target> [seconds=600] [workers=1] [more libFuzzer options...]
#   fuzz/run.sh --list
#   fuzz/run.sh --coverage <target>   source lines of the target's units covered by its corpus
# The growing corpus is build-fuzz/fuzz-work/<target>/corpus (seeded from fuzz/corpus/<target>),
# crashers go to build-fuzz/fuzz-work/<target>/artifacts/, the output to .../log-<time>. With more
# than one worker libFuzzer runs in fork mode and carries on after a crash.
# A crasher belongs in fuzz/regressions/<target>/ once its fault is mended.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KAV_FUZZ_BUILD_DIR:-$root/build-fuzz}"
targets=(session_cookie value_text budget_amount request_filters multipart_upload pdf_reader)

if [ "${1:-}" = "--list" ] || [ $# -eq 0 ]; then
  printf '%s\n' "${targets[@]}"
  [ $# -eq 0 ] && { echo "usage: fuzz/run.sh <target> [seconds] [workers] [libFuzzer options]" >&2; exit 2; }
  exit 0
fi
coverage=0
if [ "$1" = "--coverage" ]; then coverage=1; shift; fi
target="$1"; seconds="${2:-600}"; workers="${3:-1}"
shift $(( $# < 3 ? $# : 3 ))
case " ${targets[*]} " in *" $target "*) ;; *) echo "unknown target: $target" >&2; exit 2 ;; esac

work="$build/fuzz-work/$target"

if [ "$coverage" = 1 ]; then
  # A separate build with clang's source coverage instead of sanitizers; the corpus is
  # only replayed (-runs=0), then the units the target aims at are reported.
  cov="$build/coverage"
  if [ ! -f "$cov/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$cov" -DKAV_FUZZ=ON -DKAV_FUZZ_COVERAGE=ON -DKAV_BUILD_TESTS=OFF \
      -DKAV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  flock "$build/.fuzz-build.lock" cmake --build "$cov" --target "${target}_fuzz" -j "$(nproc)" >/dev/null
  case "$target" in
    session_cookie) units=(src/app/shell/messages.cpp) ;;
    value_text) units=(src/app/normalise/numbers.cpp src/app/normalise/dates.cpp) ;;
    budget_amount) units=(src/app/analysis/budget.cpp) ;;
    request_filters) units=(src/app/analysis/filters.cpp src/app/shell/params.cpp) ;;
    multipart_upload) units=(src/app/shell/exchange.cpp src/app/shell/multipart.cpp src/app/shell/application.cpp) ;;
    pdf_reader) units=(src/pdf/*.cpp) ;;
  esac
  profile="$cov/$target.profraw"
  rm -f "$cov/$target".prof*
  dirs=()
  for d in "$work/corpus" "$root/fuzz/corpus/$target" "$root/fuzz/regressions/$target"; do
    [ -d "$d" ] && dirs+=("$d")
  done
  (cd "$cov" && LLVM_PROFILE_FILE="$profile" "$cov/fuzz/${target}_fuzz" -runs=0 "${dirs[@]}" >/dev/null 2>&1)
  llvm-profdata merge -sparse "$profile" -o "$cov/$target.profdata"
  (cd "$root" && llvm-cov report "$cov/fuzz/${target}_fuzz" -instr-profile="$cov/$target.profdata" "${units[@]}")
  exit 0
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DKAV_FUZZ=ON -DKAV_BUILD_TESTS=OFF \
    -DKAV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# Several runs may start at once: one build at a time.
mkdir -p "$build"
flock "$build/.fuzz-build.lock" cmake --build "$build" --target "${target}_fuzz" -j "$(nproc)" >/dev/null

mkdir -p "$work/corpus" "$work/artifacts"
options=(-max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1
         -artifact_prefix="$work/artifacts/")
[ -f "$root/fuzz/dict/$target.dict" ] && options+=(-dict="$root/fuzz/dict/$target.dict")
[ "$workers" -gt 1 ] && options+=(-fork="$workers" -ignore_crashes=1)
seeds=()
[ -d "$root/fuzz/corpus/$target" ] && seeds+=("$root/fuzz/corpus/$target")
log="$work/log-$(date -u +%Y%m%d-%H%M%S)"
cd "$work"
echo "fuzzing $target for ${seconds}s with $workers worker(s); log: $log" >&2
"$build/fuzz/${target}_fuzz" "${options[@]}" "$@" "$work/corpus" "${seeds[@]}" 2>&1 | tee "$log" |
  grep -E --line-buffered '^#[0-9]+: cov|DONE|pulse|ERROR|SUMMARY|Done' || true
