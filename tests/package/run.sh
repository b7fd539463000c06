#!/usr/bin/env bash
# The packaged run end to end: builds the .deb (lintian-checked), unpacks it into a
# throw-away root and starts the installed program as a desktop user would.
set -euo pipefail
cd "$(dirname "$0")/../.."
deb=$(scripts/package "${KAV_BUILD_DIR:-build}" | head -n 1)
work=$(mktemp -d /tmp/kav-package-XXXXXX)
pid=""
cleanup() { [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
dpkg -x "$deb" "$work/root"
exe="$work/root/usr/bin/kav"
fail() { echo "FAIL: $*" >&2; exit 1; }

# The desktop entry starts the program in a terminal and is found in the application menu.
desktop="$work/root/usr/share/applications/kav-pdf.desktop"
grep -qx 'Terminal=true' "$desktop" || fail "desktop entry does not ask for a terminal"
grep -qx 'Exec=kav' "$desktop" || fail "desktop entry does not start kav"
[ -f "$work/root/usr/share/icons/hicolor/scalable/apps/kav-pdf.svg" ] || fail "icon missing"
[ -f "$work/root/usr/share/kavpdf/templates/dashboard.html" ] || fail "templates missing"
# The chart library is Debian's: declared as a dependency, never shipped as a copy.
dpkg-deb -f "$deb" Depends | grep -Eq '(^|, )libjs-chart\.js(,|$| )' || fail "package does not depend on libjs-chart.js"
[ ! -e "$work/root/usr/share/kavpdf/static/vendor" ] || fail "package ships its own copy of the chart library"
chart=/usr/share/javascript/chart.js/chart.min.js
[ -f "$chart" ] || fail "$chart is missing (install libjs-chart.js)"

# A fake browser opener records what it was asked to open.
mkdir -p "$work/fakebin"
cat > "$work/fakebin/xdg-open" <<SH
#!/bin/sh
echo "\$@" >> "$work/opened.txt"
SH
chmod +x "$work/fakebin/xdg-open"

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# start NAME ENV...: starts the installed program with the given environment changes.
start() {
  local name=$1; shift
  port=$(free_port)
  rm -f "$work/opened.txt"
  env -u LOCALAPPDATA -u XDG_DATA_HOME -u HOME -u KAV_SECRET_KEY "$@" \
    PATH="$work/fakebin:$PATH" KAV_PORT="$port" "$exe" > "$work/$name.out" 2> "$work/$name.err" &
  pid=$!
  for _ in $(seq 1 200); do
    curl -s -o /dev/null "http://127.0.0.1:$port/api/ingestion-status" && return 0
    sleep 0.05
  done
  cat "$work/$name.err" >&2
  fail "$name: the program did not start"
}
# answer_has URL TEXT [CURL ARGS...]: the whole answer is fetched first. Piping curl into
# `grep -q` fails at random under pipefail: grep leaves at the first match and curl, still
# writing a page larger than the pipe, ends with a write error.
answer_has() {
  local url=$1 text=$2; shift 2
  curl -s "$@" -o "$work/answer.txt" "$url" && grep -qF -- "$text" "$work/answer.txt"
}
stop() { kill -9 "$pid"; wait "$pid" 2>/dev/null || true; pid=""; }

check_run() {  # check_run NAME RUN_DIR
  local name=$1 run_dir=$2
  [ -f "$run_dir/medicines.db" ] || fail "$name: no database in $run_dir"
  [ -f "$run_dir/access_token" ] && [ "$(stat -c %a "$run_dir/access_token")" = 600 ] || fail "$name: access token file missing or not private"
  local token auth
  token=$(cat "$run_dir/access_token")
  auth="Authorization: Bearer $token"
  [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/")" = 401 ] || fail "$name: dashboard answered without the token"
  [ "$(curl -s -o /dev/null -w '%{http_code}' -H "$auth" "http://127.0.0.1:$port/")" = 200 ] || fail "$name: dashboard did not answer 200"
  answer_has "http://127.0.0.1:$port/api/ingestion-status" '"files_count":0' -H "$auth" || fail "$name: status"
  answer_has "http://127.0.0.1:$port/" '<script src="/static/vendor/chart.min.js">' -H "$auth" || fail "$name: page does not load the chart library"
  curl -s -H "$auth" -o "$work/chart.js" "http://127.0.0.1:$port/static/vendor/chart.min.js"
  cmp -s "$work/chart.js" "$chart" || fail "$name: /static/vendor/chart.min.js is not Debian's chart library"
  printf '\n  KAV-pdf is running  \342\206\222  http://127.0.0.1:%s\n  Close this window to stop the application.\n\n' "$port" > "$work/banner.expected"
  cmp -s "$work/banner.expected" "$work/$name.out" || fail "$name: banner differs: $(cat "$work/$name.out")"
  for _ in $(seq 1 60); do [ -s "$work/opened.txt" ] && break; sleep 0.1; done
  [ "$(cat "$work/opened.txt" 2>/dev/null)" = "http://127.0.0.1:$port/?token=$token" ] || fail "$name: browser not opened with the token link: $(cat "$work/opened.txt" 2>/dev/null)"
  echo "ok: $name (run directory $run_dir)"
}

# 1. LOCALAPPDATA set, with a legacy database beside the executable. The legacy file is an
# up-to-date database (made by a first start elsewhere), so that upkeep writes nothing to the
# copy and its kept times stay visible.
start seed LOCALAPPDATA="$work/seed" HOME="$work/home"
stop
legacy="$work/root/usr/bin/medicines.db"
cp "$work/seed/KAVpdf/medicines.db" "$legacy"
sqlite3 "$legacy" "INSERT INTO app_settings VALUES ('institution_name', 'From before')"
chmod 640 "$legacy"
touch -d '2021-06-01 10:00:00' "$legacy"
start localappdata LOCALAPPDATA="$work/local" HOME="$work/home"
run="$work/local/KAVpdf"
check_run localappdata "$run"
[ "$(stat -c %Y "$run/medicines.db")" = "$(stat -c %Y "$legacy")" ] || fail "legacy copy lost its modification time"
# The copy keeps the data, not the wider bits: the user's own only.
[ "$(stat -c %a "$run/medicines.db")" = 600 ] || fail "legacy copy is not private (mode $(stat -c %a "$run/medicines.db"))"
[ "$(stat -c %a "$run")" = 700 ] || fail "run directory is not private (mode $(stat -c %a "$run"))"
[ "$(sqlite3 "$run/medicines.db" "SELECT value FROM app_settings WHERE key='institution_name'")" = "From before" ] || fail "legacy rows missing"
answer_has "http://127.0.0.1:$port/" "From before" -H "Authorization: Bearer $(cat "$run/access_token")" || fail "dashboard does not show the legacy institution name"
[ -f "$run/secret_key" ] && [ "$(stat -c %a "$run/secret_key")" = 600 ] || fail "session key file not private"
stop
# Copied once: a changed legacy file is not looked at again.
sqlite3 "$legacy" "UPDATE app_settings SET value = 'Changed later' WHERE key='institution_name'"
start again LOCALAPPDATA="$work/local" HOME="$work/home"
stop
[ "$(sqlite3 "$run/medicines.db" "SELECT value FROM app_settings WHERE key='institution_name'")" = "From before" ] || fail "legacy database copied twice"
rm -f "$legacy"

# 2. LOCALAPPDATA unset: the desktop's per-user data folder.
start xdg HOME="$work/home"
check_run xdg "$work/home/.local/share/KAVpdf"
# A second start while this one runs opens the browser at it and ends without an error.
env -u LOCALAPPDATA -u XDG_DATA_HOME -u KAV_SECRET_KEY HOME="$work/home" PATH="$work/fakebin:$PATH" \
  KAV_PORT="$port" "$exe" > "$work/second.out" 2> "$work/second.err" || fail "second start failed: $(cat "$work/second.err")"
[ "$(sed -n 2p "$work/opened.txt")" = "$(head -n 1 "$work/opened.txt")" ] || fail "second start did not open the running one"
echo "ok: second start opens the running one"
stop
start xdgset HOME="$work/home" XDG_DATA_HOME="$work/xdg"
check_run xdgset "$work/xdg/KAVpdf"
stop

# 3. No per-user folder named at all: user_data beside the executable.
start nohome LOCALAPPDATA=
check_run nohome "$work/root/usr/bin/user_data"
stop
echo "packaged run: all checks passed"
