#!/usr/bin/env bash
# Both programs print their name and the project's version on stdout and end with 0. The window's --version and
# --help need no display and answer while another copy holds the single-instance guard; an argument it does not
# know ends it with 2 and the usage on stderr, without asking the running copy for anything.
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

# The window's usage on stdout, exit 0; its refusals on stderr, exit 2.
run() {
  set +e
  timeout 20 "$karuvo" "$@" >"$work/out" 2>"$work/err"
  status=$?
  set -e
}
usage_in() {
  local file=$1 option
  grep -q '^使い方: karuvo ' "$file" || fail "no usage in $file: $(cat "$file")"
  for option in --list --help --version; do
    grep -q -e "^  $option " "$file" || fail "the usage does not name $option: $(cat "$file")"
  done
}
for help in --help -h "--list --help"; do
  # shellcheck disable=SC2086
  run $help
  [[ "$status" == 0 ]] || fail "karuvo $help ended with $status, expected 0: $(cat "$work/err")"
  usage_in "$work/out"
  [[ ! -s "$work/err" ]] || fail "karuvo $help wrote to stderr: $(cat "$work/err")"
  echo "ok: karuvo $help -> usage"
done
while IFS='|' read -r args named; do
  # shellcheck disable=SC2086
  run $args
  [[ "$status" == 2 ]] || fail "karuvo $args ended with $status, expected 2"
  [[ ! -s "$work/out" ]] || fail "karuvo $args wrote to stdout: $(cat "$work/out")"
  head -n 1 "$work/err" | grep -q -F -e "karuvo: " || fail "karuvo $args: no message: $(cat "$work/err")"
  head -n 1 "$work/err" | grep -q -F -e "$named" || fail "karuvo $args: the message does not name $named"
  usage_in "$work/err"
  echo "ok: karuvo $args -> refused"
done <<'CASES'
--bogus|--bogus
--list --lsit|--lsit
--help --bogus|--bogus
list.csv|list.csv
-platform|-platform
CASES
echo "PASS"
