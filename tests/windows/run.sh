#!/usr/bin/env bash
# The Windows build under Wine: unpacks the zip into a fresh Wine prefix, starts kav.exe as a
# user would, checks the run directory, the banner and the browser call, runs the browser
# scenarios against it over loopback, and compares kav-tables.exe's JSON with the Debian
# build's on the committed fixtures.
# Needs KAV_BUILD_DIR (a Debian build, default build: its voucher writer and kav-tables), the
# libraries of scripts/windows/build-deps, wine and chromium. KAV_WIN_ZIP names a zip made
# before (otherwise scripts/package-windows makes one).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$(cd "${KAV_BUILD_DIR:-build}" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v wine >/dev/null || fail "wine is missing (Debian package wine64)"
for f in "$build/src/tools/kav-tables" "$build/e2e/kav_make_vouchers"; do
  [ -x "$f" ] || fail "$f is missing; build the Debian build first"
done
zip=${KAV_WIN_ZIP:-$(scripts/package-windows | tail -n 1)}
[ -f "$zip" ] || fail "no zip at $zip"
zip=$(cd "$(dirname "$zip")" && pwd)/$(basename "$zip")

work=$(mktemp -d /tmp/kav-wine-XXXXXX)
# A console program needs no display: Wine stays headless, quiet, and installs no Mono or
# Gecko into the fresh prefix.
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
pid=""
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; fail "wineboot"; }
drive=$WINEPREFIX/drive_c
unzip -q "$zip" -d "$drive"
name=$(basename "$zip" .zip)
app=$drive/$name
[ -f "$app/kav.exe" ] && [ -f "$app/kav-tables.exe" ] || fail "the zip holds no $name/kav.exe and kav-tables.exe"
chart=/usr/share/javascript/chart.js/chart.min.js
cmp -s "$app/static/vendor/chart.min.js" "$chart" || fail "the zip's chart library is not Debian's $chart"

# Wine opens web addresses with the host's xdg-open: a fake one records them.
mkdir -p "$work/fakebin"
cat >"$work/fakebin/xdg-open" <<SH
#!/bin/sh
echo "\$@" >> "$work/opened.txt"
SH
chmod +x "$work/fakebin/xdg-open"
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# start NAME COMMAND...: starts the program (through COMMAND) and waits until it answers.
start() {
  local name=$1; shift
  port=$(free_port)
  rm -f "$work/opened.txt"
  PATH="$work/fakebin:$PATH" KAV_PORT="$port" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  pid=$!
  for _ in $(seq 1 300); do
    curl -s -o /dev/null "http://127.0.0.1:$port/api/ingestion-status" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/$name.out" "$work/$name.err" >&2
  fail "$name: the program did not start"
}

check_run() {  # check_run NAME RUN_DIR
  local name=$1 run_dir=$2 token auth
  [ -f "$run_dir/medicines.db" ] || fail "$name: no database in $run_dir"
  [ -f "$run_dir/access_token" ] || fail "$name: no access token in $run_dir"
  token=$(tr -d '\r\n' <"$run_dir/access_token")
  auth="Authorization: Bearer $token"
  [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/")" = 401 ] || fail "$name: dashboard answered without the token"
  [ "$(curl -s -o /dev/null -w '%{http_code}' -H "$auth" "http://127.0.0.1:$port/")" = 200 ] || fail "$name: dashboard did not answer 200"
  curl -s -H "$auth" -o "$work/chart.js" "http://127.0.0.1:$port/static/vendor/chart.min.js"
  cmp -s "$work/chart.js" "$chart" || fail "$name: /static/vendor/chart.min.js is not Debian's chart library"
  # The console's line ends are the system's: compared without carriage returns.
  printf '\n  KAV-pdf is running  \342\206\222  http://127.0.0.1:%s\n  Close this window to stop the application.\n\n' "$port" >"$work/banner.expected"
  tr -d '\r' <"$work/$name.out" >"$work/$name.banner"
  cmp -s "$work/banner.expected" "$work/$name.banner" || fail "$name: banner differs: $(cat -A "$work/$name.out")"
  for _ in $(seq 1 60); do [ -s "$work/opened.txt" ] && break; sleep 0.1; done
  [ "$(cat "$work/opened.txt" 2>/dev/null)" = "http://127.0.0.1:$port/?token=$token" ] || fail "$name: browser not opened with the token link: $(cat "$work/opened.txt" 2>/dev/null)"
  echo "ok: $name (run directory ${run_dir#"$work/"})"
}

# 1. As a user starts it: Wine names LOCALAPPDATA inside the prefix.
local_dir=$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
run_dir=$(winepath -u "$local_dir" 2>/dev/null)
run_dir=${run_dir%/}/KAVpdf
start localappdata wine "$app/kav.exe"
check_run localappdata "$run_dir"

# 2. The browser scenarios against this program.
KAV_BUILD_DIR="$build" KAV_URL="http://127.0.0.1:$port" KAV_RUN_DIR="$run_dir" \
  KAV_OPENED="$work/opened.txt" bash e2e/run.sh || fail "browser scenarios"

# 3. A second start while it runs opens the browser at the running one and ends.
PATH="$work/fakebin:$PATH" KAV_PORT="$port" wine "$app/kav.exe" >"$work/second.out" 2>"$work/second.err" ||
  fail "second start failed: $(cat "$work/second.err")"
for _ in $(seq 1 60); do [ "$(wc -l <"$work/opened.txt")" -ge 2 ] && break; sleep 0.1; done
[ "$(sed -n 2p "$work/opened.txt")" = "$(head -n 1 "$work/opened.txt")" ] || fail "second start did not open the running one"
echo "ok: second start opens the running one"
kill -9 "$pid"; wait "$pid" 2>/dev/null || true; pid=""
wineserver -w

# 4. No per-user folder named: user_data beside the executable.
start nolocal wine cmd /c "set LOCALAPPDATA=&& C:\\$name\\kav.exe"
check_run nolocal "$app/user_data"
wineserver -k; wait "$pid" 2>/dev/null || true; pid=""

# 5. kav-tables.exe reads the committed fixtures as the Debian build does: text, tables,
# records, and every cell's box (the encrypted one also with its password). Windows ends the
# lines of its console output with CR LF.
cd tests/fixtures/pdfs
runs=0
compare() {  # compare ARGS...: the same output and exit status from both builds
  "$build/src/tools/kav-tables" "$@" >"$work/linux.json" 2>/dev/null && lrc=0 || lrc=$?
  wine "$app/kav-tables.exe" "$@" >"$work/win.json" 2>/dev/null && wrc=0 || wrc=$?
  [ "$lrc" = "$wrc" ] || fail "kav-tables $*: exit status $wrc on Windows, $lrc on Debian"
  tr -d '\r' <"$work/win.json" | cmp -s - "$work/linux.json" ||
    fail "kav-tables $*: the JSON differs: $(tr -d '\r' <"$work/win.json" | diff - "$work/linux.json" | head -n 5)"
  runs=$((runs + 1))
}
for pdf in *.pdf; do
  compare "$pdf"
  compare --cells "$pdf"
done
compare --cells --password user reportlab_encrypted.pdf
echo "ok: kav-tables.exe gives the Debian build's JSON ($runs runs on $(ls ./*.pdf | wc -l) fixtures)"
cd "$root"
echo "Windows build under Wine: all checks passed"
