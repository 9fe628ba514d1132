#!/usr/bin/env bash
# A picture of the workbook as a spreadsheet shows it: the demo board with IDs a spreadsheet would otherwise change,
# karuvo-cli writes an .xlsx, LibreOffice Calc opens it on its own X server, ImageMagick takes the screen.
#   scripts/workbook_screenshot.sh [OUT.png]      (needs a test build, and libreoffice-calc installed)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$PWD/workbook-in-calc.png}
command -v soffice >/dev/null || { echo "workbook_screenshot: needs LibreOffice Calc (apt-get install libreoffice-calc)" >&2; exit 1; }
work=$(mktemp -d)
python3 - "$root" "$work/postings.json" <<'PY'
import json, sys
sys.path.insert(0, sys.argv[1] + "/tools/demo-board")
import postings as P
data = P.load_postings(sys.argv[1] + "/tools/demo-board/postings.json")
for i, v in enumerate(["09012345678", "1e5", "=1+1", "@abc", "2024-01-02", "TRUE", "00123"]):
    data["friends"][i]["line_id"] = v
json.dump(data, open(sys.argv[2], "w"), ensure_ascii=False)
PY
python3 "$root/tools/demo-board/demo_board.py" --port 0 --print-port --postings "$work/postings.json" > "$work/port" &
board=$!
trap 'kill $board 2>/dev/null; rm -rf "$work"' EXIT
until [[ -s $work/port ]]; do sleep 0.1; done
port=$(head -1 "$work/port")
"$root/build/test/src/cli/karuvo-cli" --site 0 --out "$work/ids.xlsx" --friends-url "http://127.0.0.1:$port/friends/" 2>/dev/null
"$root/tests/support/with_xvfb.sh" sh -c "HOME=$work soffice --calc --norestore --nologo '$work/ids.xlsx' & sleep 12; import -window root '$out'; kill \$!; sleep 1; pkill -x soffice.bin || true"
echo "$out"
