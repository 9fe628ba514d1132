#!/usr/bin/env bash
# Part of package_test.sh, on an X server of its own (tests/support/with_xvfb.sh): the installed /usr/bin/karuvo,
# run through the given command (one that runs it as an ordinary user), opens its window and draws it; a screenshot
# goes to the given folder; SIGTERM ends it.
# Usage: installed_window.sh <folder for the screenshot> <command prefix...>
set -euo pipefail

out_dir=$1
shift
as_user=("$@")
fail() { echo "FAIL: $*"; exit 1; }
[[ -n "${DISPLAY:-}" ]] || fail "no DISPLAY (run me through tests/support/with_xvfb.sh)"

karuvo_windows() { xwininfo -root -tree 2>/dev/null | grep -E '^ +0x[0-9a-f]+ "Karuvo":' || true; }

err=$(mktemp)
"${as_user[@]}" DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb /usr/bin/karuvo 2>"$err" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -f "$err"' EXIT

window=""
for _ in $(seq 300); do
  window=$(karuvo_windows | awk 'NR == 1 { print $1 }')
  [[ -n "$window" ]] && break
  kill -0 "$pid" 2>/dev/null || fail "karuvo ended before its window appeared: $(cat "$err")"
  sleep 0.1
done
[[ -n "$window" ]] || fail "no window titled Karuvo within 30 s"
for _ in $(seq 50); do
  xwininfo -id "$window" | grep -q 'Map State: IsViewable' && break
  sleep 0.1
done
echo "ok: window $window titled Karuvo"

# Drawn means more than a blank rectangle: the controls and their text bring many colours.
shot="$out_dir/installed_karuvo_window.png"
colours=0
for _ in $(seq 50); do
  import -window "$window" "$shot"
  colours=$(identify -format '%k' "$shot")
  ((colours > 16)) && break
  sleep 0.1
done
((colours > 16)) || fail "the window shows $colours colours; nothing drawn?"
import -window root "$out_dir/installed_karuvo_screen.png"
echo "ok: screenshot $shot ($colours colours)"

kill -TERM "$pid"
set +e
wait "$pid"
status=$?
set -e
trap 'rm -f "$err"' EXIT
[[ "$status" == 143 || "$status" == 0 ]] || fail "karuvo ended with $status on SIGTERM"
echo "ok: karuvo ended on SIGTERM"
