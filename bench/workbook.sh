#!/usr/bin/env bash
# What the workbook adds to a run: karuvo-cli over the exchange demo board of 2,000 list pages (20,000 rows), once
# writing the CSV and once the workbook (the CSV beside it, then the workbook from it), in alternating pairs; then
# WriteWorkbook alone on 20,000 rows (karuvo_workbook_bench). Prints the medians, the workbook's share of the run
# and the peak memory of both; exits 1 when a run fails or writes other rows than the board holds.
#
#   bash bench/workbook.sh       builds what it needs (Release, build/bench), measures, prints the table
#
# Settings (environment): WORKBOOK_RUNS pairs (5), WORKBOOK_PAGES list pages (2000), WORKBOOK_BUILD the build
# folder (build/bench; an existing build folder of any type is used as it stands).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${WORKBOOK_BUILD:-$root/build/bench}
runs=${WORKBOOK_RUNS:-5}
pages=${WORKBOOK_PAGES:-2000}
board_py=$root/tools/demo-board/demo_board.py
expected_py=$root/tools/demo-board/expected.py

if [[ -z ${WORKBOOK_BUILD:-} ]]; then
  bash "$root/scripts/setup.sh"
  (cd "$root" && cmake --preset bench -B "$build" >/dev/null)
fi
cmake --build "$build" -j2 --target karuvo-cli karuvo_workbook_bench >/dev/null
cli=$build/src/cli/karuvo-cli

# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
bench_work workbook

timeout 1200 python3 "$board_py" --port 0 --large-pages "$pages" --seed 1 >"$work/port" 2>"$work/board.err" &
server_pid=$!
for _ in $(seq 600); do
  [[ -s $work/port ]] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ ! -s $work/port ]]; then
  echo "workbook: the demo board did not start:" >&2
  cat "$work/board.err" >&2
  exit 1
fi
url="http://127.0.0.1:$(head -n1 "$work/port")/exchange/"
python3 "$expected_py" --site 1 --out "$work/expected.csv" --large-pages "$pages" --seed 1

# Runs karuvo-cli writing $2 and appends "<wall seconds> <peak RSS KiB>" to $1; the rows must be the board's.
measure() {
  local record=$1 out=$2 csv=${2%.*}.csv start end status=0
  rm -f "$out" "$csv"
  start=$EPOCHREALTIME
  /usr/bin/time -v -o "$work/time.txt" "$cli" --site 1 --out "$out" --exchange-url "$url" \
    >/dev/null 2>"$work/stderr.txt" || status=$?
  end=$EPOCHREALTIME
  if ((status != 0)); then
    echo "workbook: karuvo-cli writing $out failed with status $status:" >&2
    cat "$work/stderr.txt" >&2
    exit 1
  fi
  if ! cmp -s "$csv" "$work/expected.csv"; then
    echo "workbook: karuvo-cli wrote other rows than the board holds" >&2
    exit 1
  fi
  local rss
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  echo "$(awk -v s="$start" -v e="$end" 'BEGIN {printf "%.6f", e - s}') $rss" >>"$record"
}

echo "workbook: exchange demo board of $pages list pages, $runs alternating pairs"
measure "$work/warm" "$work/ids.csv"
for ((i = 1; i <= runs; ++i)); do
  if ((i % 2)); then
    measure "$work/csv.times" "$work/ids.csv"
    measure "$work/xlsx.times" "$work/ids.xlsx"
  else
    measure "$work/xlsx.times" "$work/ids.xlsx"
    measure "$work/csv.times" "$work/ids.csv"
  fi
done
"$build/bench/karuvo_workbook_bench" --benchmark_filter='BM_WriteWorkbook/20000' --benchmark_repetitions=3 \
  --benchmark_format=json >"$work/bench.json" 2>/dev/null

python3 - "$work" "$pages" "$runs" <<'PY'
import json, statistics, sys

work, pages, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

def load(name):
    with open(f"{work}/{name}") as f:
        return [(float(w), int(r)) for w, r in (line.split() for line in f)]

csv, xlsx = load("csv.times"), load("xlsx.times")
with open(f"{work}/bench.json") as f:
    bench = [b for b in json.load(f)["benchmarks"] if b.get("aggregate_name") == "median"]
alone_ms = bench[0]["real_time"] if bench else float("nan")
csv_s = statistics.median(w for w, _ in csv)
xlsx_s = statistics.median(w for w, _ in xlsx)
added = statistics.median(x[0] - c[0] for c, x in zip(csv, xlsx))
print()
print(f"karuvo-cli over {pages} exchange pages ({pages * 10} rows); medians of {runs} alternating pairs")
print(f"  run writing the CSV       {csv_s:8.3f} s   peak RSS {max(r for _, r in csv):>7} KiB")
print(f"  run writing the workbook  {xlsx_s:8.3f} s   peak RSS {max(r for _, r in xlsx):>7} KiB")
print(f"  added by the workbook     {added:8.3f} s   ({added / csv_s * 100:.1f}% of the run)")
print(f"  WriteWorkbook alone, {pages * 10} rows: {alone_ms:.0f} ms (karuvo_workbook_bench, median of 3)")
PY
