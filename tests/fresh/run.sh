#!/usr/bin/env bash
# Fresh-machine check: proves that the README's two set-up commands, `scripts/run` and
# `scripts/test`, work on a brand-new Debian 12. A minimal bookworm root is made with
# debootstrap (cached as a tarball, so later runs only unpack it), given this machine's apt
# sources, name server and locally added CA certificates and a clean clone of the committed
# HEAD; both commands are then run in it as root.
#
#   sudo bash tests/fresh/run.sh    # as root; needs the Debian archive, the npm registry
#                                   # and about 8 GB free under /var/tmp
#
# Settings (environment only):
#   KAV_FRESH_CACHE=DIR         where the root tarball is kept (/var/cache/kav-fresh);
#                               delete the tarball there to make a new root
#   KAV_FRESH_LOGS=DIR          logs go to DIR/<timestamp>/ (/var/tmp/kav-fresh-logs)
#   KAV_FRESH_KEEP=1            keep the root afterwards (its path is printed)
#   KAV_FRESH_RUN_TIMEOUT=T     how long scripts/run may take to serve the dashboard (30m)
#   KAV_FRESH_TEST_TIMEOUT=T    limit for scripts/test (60m); T is N, Ns, Nm or Nh
#   KAV_FRESH_ONLY=run          run only scripts/run
set -euo pipefail

SUITE=bookworm
VARIANT=minbase
PORT=5000
MIN_FREE_KB=$((8 * 1024 * 1024))
CACHE_DIR=${KAV_FRESH_CACHE:-/var/cache/kav-fresh}
LOG_DIR=${KAV_FRESH_LOGS:-/var/tmp/kav-fresh-logs}/$(date +%Y%m%d-%H%M%S)
CHROOT_ENV=(/usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)

ROOT=""          # the throw-away root, once made
CHILD_PGID=""    # process group of the long-running command in progress
TAIL_PID=""      # live display of a log
PARTIAL_TAR=""   # tarball being written
RUN_LIMIT=0      # seconds, from KAV_FRESH_RUN_TIMEOUT
TEST_LIMIT=0     # seconds, from KAV_FRESH_TEST_TIMEOUT
SUMMARY=()
FAILED=0

say() { echo "== $*"; }
die() { echo "FAIL: $*" >&2; exit 1; }

usage() { sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; }

# to_seconds T: N, Ns, Nm or Nh as seconds.
to_seconds() {
  case "$1" in
    *[!0-9smh]* | "" | [smh]*) return 1 ;;
    *h) echo $(( ${1%h} * 3600 )) ;;
    *m) echo $(( ${1%m} * 60 )) ;;
    *s) echo $(( ${1%s} )) ;;
    *) echo $(( $1 )) ;;
  esac
}

mmss() { printf '%d:%02d' $(( $1 / 60 )) $(( $1 % 60 )); }

# The archive apt uses here for the suite, from deb822 sources or a one-line sources.list.
archive_uri() {
  local uri=""
  if compgen -G '/etc/apt/sources.list.d/*.sources' >/dev/null; then
    uri=$(awk -v suite="$SUITE" '
      /^[[:space:]]*$/ { if (s && u) { print u; exit } s = 0; u = ""; next }
      /^URIs:/   { u = $2 }
      /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) s = 1 }
      END        { if (s && u) print u }' /etc/apt/sources.list.d/*.sources | head -n 1)
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(sed -E 's/\[[^]]*\]//' /etc/apt/sources.list |
      awk -v suite="$SUITE" '$1 == "deb" && $3 == suite { print $2; exit }')
  fi
  echo "${uri:-http://deb.debian.org/debian}"
}

mounts_under_root() {
  [ -n "$ROOT" ] || return 0
  awk -v r="$ROOT" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/mounts
}

pids_in_root() {
  local p r
  for p in /proc/[0-9]*; do
    r=$(readlink "$p/root" 2>/dev/null) || continue
    if [ "$r" = "$ROOT" ] || [[ "$r" == "$ROOT"/* ]]; then echo "${p#/proc/}"; fi
  done
}

kill_root_processes() {
  local pids i
  for i in $(seq 1 20); do
    mapfile -t pids < <(pids_in_root)
    [ ${#pids[@]} -gt 0 ] || return 0
    if [ "$i" -le 5 ]; then kill -TERM "${pids[@]}" 2>/dev/null; else kill -KILL "${pids[@]}" 2>/dev/null; fi
    sleep 1
  done
  echo "warning: processes still running inside $ROOT: $(pids_in_root | tr '\n' ' ')" >&2
}

unmount_root() {
  local m ms i
  for i in 1 2 3; do
    mapfile -t ms < <(mounts_under_root | sort -ru)
    [ ${#ms[@]} -gt 0 ] || return 0
    for m in "${ms[@]}"; do
      mounts_under_root | grep -qxF "$m" || continue
      umount -R "$m" 2>/dev/null || umount -R -l "$m" 2>/dev/null || umount -l "$m" 2>/dev/null ||
        echo "warning: cannot unmount $m (try $i)" >&2
    done
  done
}

stop_group() {  # stop_group PGID: TERM, then KILL after a few seconds
  local g=$1 i
  kill -TERM -- "-$g" 2>/dev/null || return 0
  for i in 1 2 3 4 5; do
    kill -0 -- "-$g" 2>/dev/null || return 0
    sleep 1
  done
  kill -KILL -- "-$g" 2>/dev/null || true
}

cleanup() {
  local status=$?
  set +e
  trap - EXIT INT TERM
  case "$status" in 130 | 143) echo "Interrupted; stopping what runs in the root and cleaning up" >&2 ;; esac
  [ -n "$CHILD_PGID" ] && stop_group "$CHILD_PGID"
  [ -n "$TAIL_PID" ] && kill "$TAIL_PID" 2>/dev/null
  [ -n "$PARTIAL_TAR" ] && rm -f "$PARTIAL_TAR"
  if [ -n "$ROOT" ] && [ -d "$ROOT" ]; then
    kill_root_processes
    unmount_root
    if [ -n "$(mounts_under_root)" ]; then
      echo "Not removing $ROOT: something is still mounted under it:" >&2
      mounts_under_root | sed 's/^/  /' >&2
      status=1
    elif [ "${KAV_FRESH_KEEP:-0}" = "1" ]; then
      echo "Root kept at $ROOT (enter it with: chroot $ROOT /bin/bash; mount /proc, /sys, /dev first)"
    else
      rm -rf --one-file-system -- "$ROOT"
    fi
  fi
  exit "$status"
}

# start_group CMD...: starts CMD in its own session, in the background; sets CHILD_PID.
# Waiting on it (rather than running it in the foreground) lets INT/TERM reach the
# cleanup at once; the group is stopped there.
start_group() {
  setsid "$@" < /dev/null &
  CHILD_PID=$!
  CHILD_PGID=$CHILD_PID
}

wait_group() {  # wait_group: waits for the command of start_group; returns its status
  local st=0
  wait "$CHILD_PID" || st=$?
  CHILD_PGID=""
  return "$st"
}

show_log() {  # show_log FILE PID: prints FILE as it grows, until PID ends
  tail -n +1 -f --pid="$2" "$1" &
  TAIL_PID=$!
}

end_show_log() { [ -z "$TAIL_PID" ] || wait "$TAIL_PID" 2>/dev/null || true; TAIL_PID=""; }

check_disk() {
  local free
  free=$(df --output=avail -k /var/tmp | tail -n 1 | tr -d ' ')
  [ "$free" -ge "$MIN_FREE_KB" ] ||
    die "only $((free / 1024)) MB free under /var/tmp; the check needs about 8 GB (builds and packages)"
}

ensure_debootstrap() {
  command -v debootstrap >/dev/null && return 0
  say "Installing debootstrap"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
}

# Makes ROOT from the cached tarball, or with debootstrap (then caches it).
make_root() {
  local arch tarball uri
  arch=$(dpkg --print-architecture)
  tarball="$CACHE_DIR/$SUITE-$arch-$VARIANT.tar.gz"
  ROOT=$(mktemp -d /var/tmp/kav-fresh-root.XXXXXX)
  chmod 755 "$ROOT"
  if [ -f "$tarball" ]; then
    say "Unpacking the cached root $tarball into $ROOT"
    start_group tar --numeric-owner -xzpf "$tarball" -C "$ROOT"
    wait_group || die "cannot unpack $tarball (delete it to make a new one)"
    return 0
  fi
  ensure_debootstrap
  uri=$(archive_uri)
  say "Making a $SUITE $VARIANT root with debootstrap from $uri (a few minutes; log: $LOG_DIR/debootstrap.log)"
  start_group debootstrap --variant="$VARIANT" "$SUITE" "$ROOT" "$uri" > "$LOG_DIR/debootstrap.log" 2>&1
  wait_group || {
    tail -n 20 "$LOG_DIR/debootstrap.log" | sed 's/^/  | /' >&2
    die "debootstrap failed; the whole output is in $LOG_DIR/debootstrap.log"
  }
  [ -z "$(mounts_under_root)" ] || die "debootstrap left mounts under $ROOT"
  mkdir -p "$CACHE_DIR"
  PARTIAL_TAR="$CACHE_DIR/.$(basename "$tarball").partial.$$"
  say "Caching the root as $tarball"
  start_group tar --numeric-owner --one-file-system -czpf "$PARTIAL_TAR" -C "$ROOT" .
  wait_group || die "cannot write $PARTIAL_TAR"
  mv -f "$PARTIAL_TAR" "$tarball"
  PARTIAL_TAR=""
}

# The root's apt sources, name server and local certificates become this machine's.
copy_host_setup() {
  local f
  rm -f "$ROOT/etc/apt/sources.list"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && cp "$f" "$ROOT/etc/apt/sources.list.d/"
  done
  if [ -f /etc/apt/sources.list ] && grep -Eq '^[[:space:]]*deb(-src)?[[:space:]]' /etc/apt/sources.list; then
    cp /etc/apt/sources.list "$ROOT/etc/apt/sources.list"
  fi
  compgen -G "$ROOT/etc/apt/sources.list.d/*.sources" >/dev/null || [ -f "$ROOT/etc/apt/sources.list" ] ||
    die "this machine has no apt sources to copy into the root"
  awk '/^Signed-By:/ { print $2 }' "$ROOT"/etc/apt/sources.list.d/*.sources 2>/dev/null | sort -u |
    while read -r key; do
      [ -e "$ROOT$key" ] || echo "warning: the root has no $key (named by the copied apt sources)" >&2
    done
  rm -f "$ROOT/etc/resolv.conf"
  cp -L /etc/resolv.conf "$ROOT/etc/resolv.conf"
  # Certificates added locally here (for a TLS-intercepting proxy, say) are trusted in the
  # root too; ca-certificates takes them in when the set-up installs it.
  if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
    mkdir -p "$ROOT/usr/local/share/ca-certificates"
    cp /usr/local/share/ca-certificates/*.crt "$ROOT/usr/local/share/ca-certificates/"
  fi
}

clone_checkout() {
  local top dirty
  top=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
  git clone --quiet "$top" "$ROOT/root/kav-pdf"
  say "Checking commit $(git -C "$top" log -1 --format='%h %s')"
  dirty=$(git -C "$top" status --porcelain --untracked-files=no | wc -l)
  if [ "$dirty" -gt 0 ]; then
    say "Note: uncommitted changes to $dirty tracked file(s) in $top are not part of the check (only HEAD is cloned)"
  else
    say "Note: only the committed HEAD is cloned; uncommitted changes would not be part of the check"
  fi
}

bind_system_dirs() {
  mount -t proc proc "$ROOT/proc"
  mount --rbind /sys "$ROOT/sys"
  mount --make-rslave "$ROOT/sys"
  mount --rbind /dev "$ROOT/dev"
  mount --make-rslave "$ROOT/dev"
}

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; }

# Prints the HTTP status of the dashboard, or nothing / 000 when it does not answer. The
# request carries the access token that the development run keeps in the checkout.
dashboard_status() {
  local token_file="$ROOT/root/kav-pdf/access_token" token=""
  [ -f "$token_file" ] && token=$(cat "$token_file")
  if command -v curl >/dev/null; then
    curl -s -o /dev/null -m 10 -w '%{http_code}' -H "Authorization: Bearer $token" \
      "http://127.0.0.1:$PORT/" 2>/dev/null || true
    return 0
  fi
  local line=""
  { exec 3<>"/dev/tcp/127.0.0.1/$PORT"; } 2>/dev/null || return 0
  printf 'GET / HTTP/1.0\r\nHost: 127.0.0.1:%s\r\nAuthorization: Bearer %s\r\nConnection: close\r\n\r\n' \
    "$PORT" "$token" >&3
  read -r -t 10 line <&3 || true
  exec 3>&-
  line=${line#* }
  echo "${line%% *}"
}

alive() {  # alive PID: running and not yet a zombie
  local st
  st=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 1
  [ -n "$st" ] && [ "$st" != Z ]
}

keep_setup_log() {  # keep_setup_log NAME: saves the build/setup.log of the checkout in the root
  local f="$ROOT/root/kav-pdf/build/setup.log"
  [ -f "$f" ] || return 0
  cp "$f" "$LOG_DIR/$1"
  echo "   (build/setup.log of the root saved as $LOG_DIR/$1)"
}

record() {  # record COMMAND SECONDS STATUS
  local line
  line=$(printf '%-14s %6s (%ds)  %s' "$1" "$(mmss "$2")" "$2" "$3")
  SUMMARY+=("$line")
  say "$line"
}

check_run() {
  local log="$LOG_DIR/run.log" limit=$RUN_LIMIT start now status="" st=0 code
  port_in_use && die "something already listens on 127.0.0.1:$PORT on this machine; stop it first"
  say "scripts/run (output: $log; waiting up to $(mmss "$limit") for the dashboard)"
  start=$(date +%s)
  start_group chroot "$ROOT" "${CHROOT_ENV[@]}" /bin/bash -c 'cd /root/kav-pdf && scripts/run' > "$log" 2>&1
  show_log "$log" "$CHILD_PID"
  while :; do
    if ! alive "$CHILD_PID"; then
      wait_group || st=$?
      status="failed: exited with status $st before the dashboard answered"
      break
    fi
    code=$(dashboard_status)
    if [ "$code" = 200 ] && alive "$CHILD_PID"; then
      status="dashboard answered"
      break
    fi
    if [ "$code" = 401 ] && [ -f "$ROOT/root/kav-pdf/access_token" ]; then
      status="failed: the dashboard refused the checkout's access token (HTTP 401)"
      break
    fi
    now=$(date +%s)
    if [ $((now - start)) -ge "$limit" ]; then
      status="failed: no dashboard (HTTP 200) within $(mmss "$limit")${code:+, last answer $code}"
      break
    fi
    sleep 2
  done
  now=$(date +%s)
  if [ -n "$CHILD_PGID" ]; then stop_group "$CHILD_PGID"; wait "$CHILD_PID" 2>/dev/null || true; CHILD_PGID=""; fi
  end_show_log
  record scripts/run $((now - start)) "$status"
  if [ "$status" != "dashboard answered" ]; then
    FAILED=1
    echo "scripts/run failed; its output is in $log. Its last 40 lines:" >&2
    tail -n 40 "$log" | sed 's/^/  | /' >&2
  fi
  keep_setup_log run-setup.log
}

check_test() {
  local log="$LOG_DIR/test.log" limit=$TEST_LIMIT start now st=0 status
  say "scripts/test (output: $log; limit $(mmss "$limit"))"
  start=$(date +%s)
  start_group timeout -k 30 "$limit" chroot "$ROOT" "${CHROOT_ENV[@]}" \
    /bin/bash -c 'cd /root/kav-pdf && scripts/test' > "$log" 2>&1
  show_log "$log" "$CHILD_PID"
  wait_group || st=$?
  now=$(date +%s)
  end_show_log
  case "$st" in
    0) status="exit code 0" ;;
    124 | 137) status="failed: stopped after $(mmss "$limit") (exit code $st)" ;;
    *) status="failed: exit code $st" ;;
  esac
  record scripts/test $((now - start)) "$status"
  if [ "$st" -ne 0 ]; then
    FAILED=1
    echo "scripts/test failed; its output is in $log. Its last 40 lines:" >&2
    tail -n 40 "$log" | sed 's/^/  | /' >&2
  fi
  keep_setup_log test-setup.log
}

main() {
  case "${1:-}" in
    -h | --help) usage; exit 0 ;;
    "") ;;
    *) usage >&2; exit 2 ;;
  esac
  [ "$(id -u)" -eq 0 ] || die "run this as root (sudo bash $0): it makes a root with debootstrap, mounts /proc, /sys and /dev into it and uses chroot"
  case "${KAV_FRESH_ONLY:-}" in "" | run) ;; *) die "KAV_FRESH_ONLY can only be 'run'" ;; esac
  RUN_LIMIT=$(to_seconds "${KAV_FRESH_RUN_TIMEOUT:-30m}") || die "KAV_FRESH_RUN_TIMEOUT must be N, Ns, Nm or Nh"
  TEST_LIMIT=$(to_seconds "${KAV_FRESH_TEST_TIMEOUT:-60m}") || die "KAV_FRESH_TEST_TIMEOUT must be N, Ns, Nm or Nh"
  command -v git >/dev/null || die "git is needed on this machine to clone the checkout"
  check_disk
  port_in_use && die "something already listens on 127.0.0.1:$PORT on this machine; stop it first"

  trap cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM

  mkdir -p "$LOG_DIR"
  say "Logs: $LOG_DIR"
  local t0 t1
  t0=$(date +%s)
  make_root
  copy_host_setup
  t1=$(date +%s)
  say "Root ready in $(mmss $((t1 - t0))) ($((t1 - t0))s): $ROOT"
  clone_checkout
  bind_system_dirs

  check_run
  [ "${KAV_FRESH_ONLY:-}" = run ] || check_test

  echo
  say "Summary (logs in $LOG_DIR):"
  printf '   %s\n' "${SUMMARY[@]}"
  [ "$FAILED" -eq 0 ] || exit 1
}

main "$@"
