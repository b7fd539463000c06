#!/bin/sh
# Builds and optionally runs the libFuzzer target of the PDF reader (needs clang).
#   fuzz/build.sh            build fuzz/out/pdf_reader_fuzz
#   fuzz/build.sh run [secs] build, seed a corpus from the fixture PDFs and fuzz for a while
# Crashes land in fuzz/out/ as crash-*; commit reduced ones under tests/fixtures/pdfs/fuzz/
# (the reader tests open every file there).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/fuzz/out"
mkdir -p "$out/corpus"
CXX=${CXX:-clang++}
srcs=$(ls "$root"/src/pdf/*.cpp | grep -v '_test\.cpp$')
# shellcheck disable=SC2086
$CXX -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer \
  -I"$root/src" $(pkg-config --cflags mupdf) \
  "$root/fuzz/pdf_reader_fuzz.cpp" $srcs \
  -o "$out/pdf_reader_fuzz" \
  $(pkg-config --libs --static mupdf) $(pkg-config --libs harfbuzz) -lpthread
echo "built $out/pdf_reader_fuzz"
if [ "${1:-}" = "run" ]; then
  cp "$root"/tests/fixtures/pdfs/*.pdf "$out/corpus/" 2>/dev/null || true
  cp "$root"/tests/fixtures/pdfs/fuzz/* "$out/corpus/" 2>/dev/null || true
  cd "$out"
  ./pdf_reader_fuzz -max_total_time="${2:-300}" -max_len=65536 -timeout=10 -rss_limit_mb=2560 \
    -dict="$root/fuzz/pdf.dict" corpus
fi
