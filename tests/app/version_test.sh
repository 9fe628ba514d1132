#!/usr/bin/env bash
# Both programs print their name and the project's version on stdout and end with 0. The window's --version needs
# no display and answers while another copy holds the single-instance guard.
# Usage: version_test.sh <karuvo> <karuvo-cli> <expected version>
set -euo pipefail

karuvo=$1
cli=$2
version=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

chmod 700 "$work"
export XDG_RUNTIME_DIR="$work"
unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

# Another copy holds the guard: this shell takes the same lock file with the same flock the program uses.
exec {lock_fd}>"$work/Karuvo_search.lock"
flock -n "$lock_fd" || fail "cannot take the guard's lock"
set +e
timeout 20 "$karuvo" >/dev/null 2>"$work/held.err"
status=$?
set -e
[[ "$status" == 1 ]] || fail "without --version karuvo ended with $status while the guard is held, expected 1"

check() {
  local want=$1
  shift
  set +e
  out=$(timeout 20 "$@" 2>"$work/err")
  status=$?
  set -e
  [[ "$status" == 0 ]] || fail "$* ended with $status: $(cat "$work/err")"
  [[ "$out" == "$want" ]] || fail "$* printed '$out', expected '$want'"
  [[ ! -s "$work/err" ]] || fail "$* wrote to stderr: $(cat "$work/err")"
  echo "ok: $* -> $out"
}
check "karuvo $version" "$karuvo" --version
check "karuvo-cli $version" "$cli" --version
echo "PASS"
