#!/usr/bin/env bash
# Runs on an X server of its own (tests/support/with_xvfb.sh): 20 copies of karuvo started at the same moment;
# exactly one keeps running and the other 19 end with status 1. Usage: single_instance_race_test.sh <karuvo executable>
set -euo pipefail

karuvo_src=$1
copies=20
[[ -n "${DISPLAY:-}" ]] || { echo "FAIL: no DISPLAY (run me through tests/support/with_xvfb.sh)"; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Its own folder (the settings file lives beside the program) and its own runtime folder (the lock lives there).
mkdir -p "$work/bin" "$work/run"
chmod 700 "$work/run"
cp "$karuvo_src" "$work/bin/karuvo"
export XDG_RUNTIME_DIR="$work/run"
export QT_QPA_PLATFORM=xcb

# Every copy waits at the same barrier, so they all reach the guard together.
for _ in $(seq "$copies"); do
  bash -c 'while [[ ! -e "$1" ]]; do sleep 0.005; done; exec "$2"' _ "$work/go" "$work/bin/karuvo" &
  pids+=($!)
done
sleep 0.5
touch "$work/go"

# The refused copies end at once; give them a generous while all the same.
alive=()
for _ in $(seq 600); do
  alive=()
  for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive+=("$pid"); done
  ((${#alive[@]} <= 1)) && break
  sleep 0.1
done
((${#alive[@]} == 1)) || fail "${#alive[@]} copies running, expected 1"
sleep 2
kill -0 "${alive[0]}" 2>/dev/null || fail "the copy that won the guard ended"

refused=0
for pid in "${pids[@]}"; do
  [[ $pid == "${alive[0]}" ]] && continue
  set +e
  wait "$pid"
  status=$?
  set -e
  [[ $status == 1 ]] || fail "a refused copy ended with status $status, expected 1"
  refused=$((refused + 1))
done
((refused == copies - 1)) || fail "$refused copies refused, expected $((copies - 1))"
echo "ok: one of $copies copies runs, $refused ended with status 1"
