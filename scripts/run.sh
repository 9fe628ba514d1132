#!/usr/bin/env bash
# Builds Karuvo, starts the demo boards and opens the window against them. Without a display it runs the same job
# through karuvo-cli: the exchange board for 東京都 with icons, then the whole friends board.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/setup.sh

build=build/release
echo "run: building Release in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKARUVO_BUILD_TESTS=OFF -DKARUVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target karuvo-cli $( [[ -n "${DISPLAY:-}" ]] && echo karuvo )

port_file=$(mktemp)
python3 tools/demo-board/demo_board.py --port 0 --print-port >"$port_file" &
board_pid=$!
trap 'kill "$board_pid" 2>/dev/null || true; wait "$board_pid" 2>/dev/null || true; rm -f "$port_file"' EXIT
for _ in $(seq 100); do
  [[ -s "$port_file" ]] && break
  sleep 0.1
done
port=$(head -n 1 "$port_file")
[[ -n "$port" ]] || { echo "run: the demo board did not start" >&2; exit 1; }
friends="http://127.0.0.1:$port/friends/"
exchange="http://127.0.0.1:$port/exchange/"
echo "run: demo boards at $friends and $exchange"

# The window and karuvo-cli read the board addresses from line_csv.ini beside the executable.
for dir in "$build/src/app" "$build/src/cli"; do
  [[ -d "$dir" ]] || continue
  ini="$dir/line_csv.ini"
  python3 - "$ini" "$friends" "$exchange" <<'PY'
import sys, re
path, friends, exchange = sys.argv[1:]
try:
    text = open(path, encoding="utf-8", errors="surrogateescape").read()
except FileNotFoundError:
    text = ""
text = re.sub(r"(?ms)^\[Boards\][^\[]*", "", text).rstrip("\n")
text = (text + "\n" if text else "") + f"[Boards]\nFriendsBoardBaseUrl={friends}\nExchangeBoardBaseUrl={exchange}\n"
open(path, "w", encoding="utf-8", errors="surrogateescape").write(text)
PY
done

if [[ -n "${DISPLAY:-}" && -x "$build/src/app/karuvo" ]]; then
  echo "run: opening the window ($build/src/app/karuvo)"
  "$build/src/app/karuvo"
  exit $?
fi

out="$root/out/run-$(date +%Y%m%d-%H%M%S)"
mkdir -p "$out/icons"
cli="$build/src/cli/karuvo-cli"

echo "run: karuvo-cli --site 1 --ken 13 --image-dir $out/icons/ --out $out/exchange-13.csv"
"$cli" --site 1 --ken 13 --image-dir "$out/icons/" --out "$out/exchange-13.csv"
echo "run: karuvo-cli --site 0 --out $out/friends-all.csv"
"$cli" --site 0 --out "$out/friends-all.csv"

rows() { echo $(( $(wc -l <"$1") - 1 )); }
echo
echo "CSV (code page 932): $out/exchange-13.csv  $(rows "$out/exchange-13.csv") rows"
echo "CSV (code page 932): $out/friends-all.csv  $(rows "$out/friends-all.csv") rows"
echo "Icons: $out/icons/  $(find "$out/icons" -name '*.jpg' | wc -l) files"
