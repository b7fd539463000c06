#!/usr/bin/env bash
# Browser tests: starts the built app from an installed-like layout with a temporary per-user
# data folder on a free loopback port, drives the dashboard in headless Chromium, stops the app.
# Needs KAV_BUILD_DIR (the CMake build folder). KAV_CHROMIUM names another browser binary.
# With KAV_URL, KAV_RUN_DIR and KAV_OPENED set, the scenarios run against that program, already
# started by the caller (its address, its run directory, the file its browser opener writes).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${KAV_BUILD_DIR:?KAV_BUILD_DIR must name the build folder}"
kav="$build/src/launcher/kav"
make_vouchers="$build/e2e/kav_make_vouchers"

external=0
if [ -n "${KAV_URL:-}" ]; then
  : "${KAV_RUN_DIR:?KAV_RUN_DIR must name the running program's run directory}"
  : "${KAV_OPENED:?KAV_OPENED must name the file of the running program's browser opener}"
  external=1
  kav="$make_vouchers"
fi
for f in "$kav" "$make_vouchers"; do
  [ -x "$f" ] || { echo "e2e: $f is missing; build the project first" >&2; exit 1; }
done
chart_dir="$(sed -n 's/^KAV_CHARTJS_DIR:PATH=//p' "$build/CMakeCache.txt")"
[ -f "$chart_dir/chart.min.js" ] || { echo "e2e: $chart_dir/chart.min.js is missing (Debian package libjs-chart.js; run scripts/install-deps)" >&2; exit 1; }
[ -d "$root/node_modules/playwright-core" ] || { echo "e2e: node_modules/playwright-core is missing (run scripts/install-deps)" >&2; exit 1; }

chromium="${KAV_CHROMIUM:-$(command -v chromium || true)}"
[ -n "$chromium" ] && [ -x "$chromium" ] || { echo "e2e: chromium not found on PATH (set KAV_CHROMIUM)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/kav-e2e-XXXXXX")"
app_pid=""
cleanup() {
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/vouchers"
"$make_vouchers" "$work/vouchers" "$work/check-vouchers" "$work/row-vouchers"

if [ "$external" = 1 ]; then
  url=$KAV_URL run_dir=$KAV_RUN_DIR opened=$KAV_OPENED
else
  # The layout of an installed package: prefix/bin/kav and prefix/share/kavpdf/{templates,static}.
  prefix="$work/prefix"
  mkdir -p "$prefix/bin" "$prefix/share/kavpdf" "$work/localappdata" "$work/fakebin"
  cp "$kav" "$prefix/bin/kav"
  cp -R "$root/templates" "$root/static" "$prefix/share/kavpdf/"

  # No real browser may open: the launcher's opener only records the address.
  cat > "$work/fakebin/xdg-open" <<EOF
#!/bin/sh
echo "\$@" >> "$work/opened-urls"
EOF
  chmod +x "$work/fakebin/xdg-open"

  port="$(node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close();});')"
  (
    cd "$work"
    exec env PATH="$work/fakebin:$PATH" LOCALAPPDATA="$work/localappdata" KAV_PORT="$port" "$prefix/bin/kav"
  ) > "$work/app.log" 2>&1 &
  app_pid=$!
  url="http://127.0.0.1:$port" run_dir="$work/localappdata/KAVpdf" opened="$work/opened-urls"
fi

mkdir -p "$build/e2e"
echo "e2e: Node.js $(node --version), playwright-core $(node -p 'require(process.argv[1] + "/node_modules/playwright-core/package.json").version' "$root"), $("$chromium" --version 2>/dev/null | head -n 1)"
status=0
KAV_URL="$url" \
KAV_VOUCHERS="$work/vouchers" \
KAV_CHECK_VOUCHERS="$work/check-vouchers" \
KAV_ROW_VOUCHERS="$work/row-vouchers" \
KAV_RUN_DIR="$run_dir" \
KAV_SHOTS="$build/e2e" \
KAV_OPENED="$opened" \
KAV_CHROMIUM="$chromium" \
NODE_PATH="$root/node_modules" \
  node "$here/dashboard.test.js" || status=$?

if [ "$status" -ne 0 ] && [ "$external" = 0 ]; then
  echo "--- application output ---" >&2
  cat "$work/app.log" >&2 || true
fi
exit "$status"
