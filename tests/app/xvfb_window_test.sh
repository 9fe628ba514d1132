#!/usr/bin/env bash
# Runs on an X server of its own (tests/support/with_xvfb.sh): starts the real karuvo, checks its window and the
# single-instance guard (a second start raises the first copy's window), writes a screenshot, then closes the window the way a window manager does and checks the
# exit status and the settings.
# Usage: xvfb_window_test.sh <karuvo executable> <folder for the screenshot>
set -euo pipefail

karuvo_src=$1
out_dir=$2
here=$(cd "$(dirname "$0")" && pwd)
[[ -n "${DISPLAY:-}" ]] || { echo "FAIL: no DISPLAY (run me through tests/support/with_xvfb.sh)"; exit 1; }

work=$(mktemp -d)
first_pid=""
cleanup() {
  if [[ -n "$first_pid" ]] && kill -0 "$first_pid" 2>/dev/null; then kill "$first_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; exit 1; }

# A copy of the program in its own folder, so its settings file beside it is ours alone.
mkdir -p "$work/bin" "$work/run" "$work/icons"
chmod 700 "$work/run"
cp "$karuvo_src" "$work/bin/karuvo"
printf '[Config]\nItemSite=1\nItemKen=0x0D\nImgDir=%s/icons/\nSaveImg=1\n' "$work" >"$work/bin/line_csv.ini"
export XDG_RUNTIME_DIR="$work/run"
unset QT_QPA_PLATFORM_PLUGIN_PATH
export QT_QPA_PLATFORM=xcb

karuvo_windows() { xwininfo -root -tree 2>/dev/null | grep -E '^ +0x[0-9a-f]+ "Karuvo":' || true; }

"$work/bin/karuvo" &
first_pid=$!

window=""
for _ in $(seq 200); do
  window=$(karuvo_windows | awk 'NR == 1 { print $1 }')
  [[ -n "$window" ]] && break
  kill -0 "$first_pid" 2>/dev/null || fail "karuvo ended before its window appeared"
  sleep 0.1
done
[[ -n "$window" ]] || fail "no window titled Karuvo within 20 s"

# The window may map before its first paint and before the settings are read.
for _ in $(seq 50); do
  xwininfo -id "$window" | grep -q 'Map State: IsViewable' && break
  sleep 0.1
done
info=$(xwininfo -id "$window")
width=$(awk '/^ *Width:/ { print $2 }' <<<"$info")
height=$(awk '/^ *Height:/ { print $2 }' <<<"$info")
[[ "$width" == 265 && "$height" == 197 ]] || fail "client area ${width}x${height}, expected 265x197"
echo "ok: window $window titled Karuvo, client area ${width}x${height}"

# A second start brings the running window to the front, ends with status 1 and says why in one line on stderr.
# Another window covers Karuvo's first; no window manager runs here, so what raises Karuvo's window can only be the
# running copy itself. (Whether it also gets the focus is the window manager's choice, so that is not checked.)
stacking=(python3 "$here/x11_stacking.py")
coproc cover { exec "${stacking[@]}" cover; }
cover_pid=$cover_PID
read -r cover_window <&"${cover[0]}" || fail "the covering window did not open"
"${stacking[@]}" above "$cover_window" "$window" || fail "the covering window is not above Karuvo's"
set +e
timeout 20 "$work/bin/karuvo" 2>"$work/second.err"
second=$?
set -e
[[ "$second" == 1 ]] || fail "second start ended with status $second, expected 1"
[[ $(karuvo_windows | wc -l) == 1 ]] || fail "a second Karuvo window appeared"
kill -0 "$first_pid" 2>/dev/null || fail "the first copy ended when the second started"
[[ "$(cat "$work/second.err")" == "karuvo: 既に起動しています。" ]] ||
  fail "second start said '$(cat "$work/second.err")', expected one line: karuvo: 既に起動しています。"
"${stacking[@]}" above "$window" "$cover_window" || fail "the second start did not raise the running window"
kill "$cover_pid" 2>/dev/null || true
wait "$cover_pid" 2>/dev/null || true
[[ -S "$work/run/Karuvo_search.socket" ]] || fail "no socket beside the lock file"
echo "ok: second start raised the running window, ended with status 1 and one line on stderr"

sleep 1
import -window "$window" "$out_dir/karuvo_window.png"
import -window root "$out_dir/karuvo_screen.png"
[[ -s "$out_dir/karuvo_window.png" ]] || fail "no screenshot written"
echo "ok: screenshot $out_dir/karuvo_window.png"

# Close it as a window manager would (WM_DELETE_WINDOW): the settings are saved and the program ends with 0.
python3 - "$window" <<'PY'
import ctypes, sys
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
window = int(sys.argv[1], 16)
event = XEvent()
event.xclient.type = 33  # ClientMessage
event.xclient.window = window
event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
event.xclient.data[1] = 0  # CurrentTime
x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
x11.XFlush(display)
x11.XCloseDisplay(display)
PY

status=""
for _ in $(seq 100); do
  if ! kill -0 "$first_pid" 2>/dev/null; then
    set +e
    wait "$first_pid"
    status=$?
    set -e
    first_pid=""
    break
  fi
  sleep 0.1
done
[[ -n "$status" ]] || fail "karuvo did not end within 10 s of closing its window"
[[ "$status" == 0 ]] || fail "karuvo ended with status $status, expected 0"
grep -q '^ItemKen=13$' "$work/bin/line_csv.ini" || fail "settings not written at close: $(cat "$work/bin/line_csv.ini")"
echo "ok: closed with status 0, settings written"

# The guard is free again once the first copy has ended.
"$work/bin/karuvo" &
first_pid=$!
for _ in $(seq 200); do
  [[ -n $(karuvo_windows) ]] && break
  kill -0 "$first_pid" 2>/dev/null || fail "a start after the first copy ended did not open its window"
  sleep 0.1
done
[[ -n $(karuvo_windows) ]] || fail "no window on the start after the first copy ended"
echo "ok: a later start opens its window"
echo "PASS"
