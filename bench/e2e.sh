#!/usr/bin/env bash
# The whole job against its floor: karuvo-cli over each demo board of 2,000 list pages, and one curl process
# fetching the same page addresses over one kept-alive connection. Runs alternate between the two and the ratio
# is the median of the pairs, so load from other work on the machine falls on both alike.
#
#   bash bench/e2e.sh            builds what it needs (Release, build/bench), measures, prints the table
#
# Exits 1 when a target is missed: karuvo / curl above 1.15 on a board; peak RSS over 2,000 pages more than 10%
# above that over 20 pages; the text-layer or reader benchmarks no longer linear (8 MiB at most 10 times 1 MiB,
# 10 MiB at most 11 times 1 MiB); a run that fails or writes other rows than the board holds.
# Settings (environment): E2E_RUNS pairs a board (5), E2E_PAGES list pages a board (2000), E2E_SKIP_LINEAR=1
# leaves the benchmarks out, E2E_BUILD the build folder.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${E2E_BUILD:-$root/build/bench}
runs=${E2E_RUNS:-5}
pages=${E2E_PAGES:-2000}
small_pages=20
max_ratio=1.15
max_rss_growth=1.10
board_py=$root/tools/demo-board/demo_board.py
expected_py=$root/tools/demo-board/expected.py

bash "$root/scripts/setup.sh"
(cd "$root" && cmake --preset bench -B "$build" >/dev/null)
ninja -C "$build" -j2 karuvo-cli karuvo_text_bench karuvo_readers_bench >/dev/null
cli=$build/src/cli/karuvo-cli

work=$(mktemp -d "${TMPDIR:-/tmp}/karuvo-e2e.XXXXXX")
server_pids=()
cleanup() {
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${server_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Starts a demo board of $1 pages a board; sets $port. `timeout` ends the board even if this script is killed.
start_board() {
  local n=$1 out=$work/board-$1.port
  timeout 1200 python3 "$board_py" --port 0 --large-pages "$n" --seed 1 >"$out" 2>"$work/board-$n.err" &
  server_pids+=($!)
  for _ in $(seq 600); do
    if [[ -s $out ]]; then
      port=$(head -n1 "$out")
      return 0
    fi
    kill -0 "$!" 2>/dev/null || break
    sleep 0.1
  done
  echo "e2e: the demo board of $n pages did not start:" >&2
  cat "$work/board-$n.err" >&2
  exit 1
}

# Runs a command under /usr/bin/time -v and appends "<wall seconds> <peak RSS KiB>" to $1.
measure() {
  local record=$1
  shift
  local start end status=0
  start=$EPOCHREALTIME
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || status=$?
  end=$EPOCHREALTIME
  if ((status != 0)); then
    echo "e2e: '$*' failed with status $status:" >&2
    cat "$work/stderr.txt" >&2
    exit 1
  fi
  local rss
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  echo "$(awk -v s="$start" -v e="$end" 'BEGIN {printf "%.6f", e - s}') $rss" >>"$record"
}

board_names=(friends exchange)
board_site=(0 1)

# Sets the array karuvo to the command line over board $1 (index) on port $2, writing $3.
karuvo_cmd() {
  if (($1 == 0)); then
    karuvo=("$cli" --site 0 --out "$3" --friends-url "http://127.0.0.1:$2/friends/")
  else
    karuvo=("$cli" --site 1 --out "$3" --exchange-url "http://127.0.0.1:$2/exchange/")
  fi
}

# The addresses karuvo-cli fetches, in its order: every list page once.
write_curl_config() {  # $1 board index, $2 port, $3 file
  local n
  for ((n = 1; n <= pages; ++n)); do
    if (($1 == 0)); then
      echo "url = \"http://127.0.0.1:$2/friends/page/$n.html\""
    else
      echo "url = \"http://127.0.0.1:$2/exchange/p${n}c0s0a0a0i0.html\""
    fi
    echo 'output = "/dev/null"'
  done >"$3"
}

# karuvo-cli's output must be the board's rows exactly, or the timing means nothing.
check_rows() {  # $1 board index, $2 csv, $3 pages of the board
  local expected=$work/expected-$1-$3.csv
  [[ -f $expected ]] || python3 "$expected_py" --site "${board_site[$1]}" --out "$expected" --large-pages "$3" --seed 1
  if ! cmp -s "$2" "$expected"; then
    echo "e2e: karuvo-cli wrote other rows than the ${board_names[$1]} board of $3 pages holds" >&2
    exit 1
  fi
}

echo "e2e: demo boards of $pages and $small_pages list pages, $runs alternating pairs a board"
start_board "$pages"
big_port=$port
start_board "$small_pages"
small_port=$port

for b in 0 1; do
  name=${board_names[$b]}
  write_curl_config "$b" "$big_port" "$work/$name.curl"
  # curl -b "" turns its cookie engine on, so it sends the board's session cookie back as karuvo-cli does.
  curl_cmd=(curl -s -b "" -K "$work/$name.curl")
  karuvo_cmd "$b" "$big_port" "$work/$name.csv"

  # One unmeasured pass of each warms the board and the page cache, and checks the rows.
  measure "$work/warm" "${karuvo[@]}"
  check_rows "$b" "$work/$name.csv" "$pages"
  measure "$work/warm" "${curl_cmd[@]}"

  for ((i = 1; i <= runs; ++i)); do
    # Each pair starts with the other tool in turn.
    if ((i % 2)); then
      measure "$work/$name.curl.times" "${curl_cmd[@]}"
      measure "$work/$name.karuvo.times" "${karuvo[@]}"
    else
      measure "$work/$name.karuvo.times" "${karuvo[@]}"
      measure "$work/$name.curl.times" "${curl_cmd[@]}"
    fi
  done
  check_rows "$b" "$work/$name.csv" "$pages"

  karuvo_cmd "$b" "$small_port" "$work/$name-small.csv"
  for ((i = 1; i <= 3; ++i)); do measure "$work/$name.small.times" "${karuvo[@]}"; done
  check_rows "$b" "$work/$name-small.csv" "$small_pages"
done

# Benchmarks: every pair of sizes of one case; the larger run may cost at most `limit` times the smaller.
linear_report=$work/linear.txt
: >"$linear_report"
if [[ ${E2E_SKIP_LINEAR:-0} != 1 ]]; then
  echo "e2e: text-layer and reader benchmarks"
  for entry in karuvo_text_bench:10 karuvo_readers_bench:11; do
    program=${entry%%:*}
    "$build/bench/$program" --benchmark_min_time=0.2 --benchmark_format=json >"$work/$program.json" 2>/dev/null
    # A case over its limit is measured again three times and judged by the median: one preempted run on a
    # shared machine is not a finding.
    python3 - "$work/$program.json" "${entry##*:}" "$build/bench/$program" "$program" >>"$linear_report" <<'EOF'
import json, re, statistics, subprocess, sys

path, limit, program, label = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4]

def pairs(results):
    cases = {}
    for r in results:
        if r.get("run_type", "iteration") != "iteration" or r.get("error_occurred"):
            continue
        m = re.fullmatch(r"([^/]+)/(\d+)(.*)", r["run_name"])
        cases.setdefault((m.group(1), m.group(3)), {}).setdefault(int(m.group(2)), []).append(r["cpu_time"])
    return cases

def ratio(sizes):
    small, large = min(sizes), max(sizes)
    return statistics.median(sizes[large]) / statistics.median(sizes[small]), small, large

with open(path) as f:
    data = json.load(f)
errors = [r["run_name"] for r in data["benchmarks"] if r.get("error_occurred")]
for case, sizes in sorted(pairs(data["benchmarks"]).items()):
    value, small, large = ratio(sizes)
    if value > limit:
        name = re.escape(case[0]) + "/(" + str(small) + "|" + str(large) + ")" + re.escape(case[1]) + "$"
        out = subprocess.run([program, "--benchmark_filter=" + name, "--benchmark_min_time=0.2",
                              "--benchmark_repetitions=3", "--benchmark_format=json"],
                             capture_output=True, text=True, check=True).stdout
        again = pairs(json.loads(out)["benchmarks"]).get(case)
        if again and len(again) == 2:
            value, small, large = ratio(again)
    print(f"{label}\t{case[0]}{case[1]}\t{small}\t{large}\t{value:.2f}\t{limit:g}")
for name in errors:
    print(f"{label}\t{name}\t0\t0\terror\t{limit:g}")
EOF
  done
fi

python3 - "$work" "$pages" "$small_pages" "$max_ratio" "$max_rss_growth" "$linear_report" "$runs" <<'EOF'
import statistics, sys

work, pages, small_pages = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
max_ratio, max_growth, linear_report, runs = float(sys.argv[4]), float(sys.argv[5]), sys.argv[6], int(sys.argv[7])

def load(name):
    with open(f"{work}/{name}") as f:
        return [(float(w), int(r)) for w, r in (line.split() for line in f)]

missed = []
print()
print(f"karuvo-cli against curl over {pages} list pages a board (Release; medians of {runs} alternating pairs)")
print(f"{'board':<10}{'curl s':>9}{'karuvo s':>10}{'ratio':>8}{'curl p/s':>10}{'karuvo p/s':>12}"
      f"{'RSS ' + str(small_pages) + 'p':>11}{'RSS ' + str(pages) + 'p':>12}{'growth':>9}")
for board in ("friends", "exchange"):
    curl = load(f"{board}.curl.times")
    karuvo = load(f"{board}.karuvo.times")
    small = load(f"{board}.small.times")
    ratio = statistics.median(k[0] / c[0] for k, c in zip(karuvo, curl))
    curl_s = statistics.median(c[0] for c in curl)
    karuvo_s = statistics.median(k[0] for k in karuvo)
    rss_small = max(r for _, r in small)
    rss_big = max(r for _, r in karuvo)
    growth = rss_big / rss_small
    print(f"{board:<10}{curl_s:>9.3f}{karuvo_s:>10.3f}{ratio:>8.3f}{pages / curl_s:>10.0f}{pages / karuvo_s:>12.0f}"
          f"{rss_small:>9}Ki{rss_big:>10}Ki{(growth - 1) * 100:>8.1f}%")
    if ratio > max_ratio:
        missed.append(f"{board}: karuvo / curl {ratio:.3f} > {max_ratio}")
    if growth > max_growth:
        missed.append(f"{board}: RSS over {pages} pages is {(growth - 1) * 100:.1f}% above {small_pages} pages")

with open(linear_report) as f:
    rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
if rows:
    worst = {}
    for program, case, small, large, value, limit in rows:
        if value == "error":
            missed.append(f"{program}: {case} reported an error")
            continue
        if float(value) > float(limit):
            missed.append(f"{program}: {case} {large} costs {value} times {small} (limit {limit})")
        if program not in worst or float(value) > float(worst[program][2]):
            worst[program] = (case, f"{int(large) // int(small)}x input", value, limit)
    print()
    print("benchmarks, CPU time of the larger input over the smaller (worst case of each program)")
    for program, (case, size, value, limit) in worst.items():
        print(f"  {program:<22}{case:<40}{size:>10}{value:>8} (limit {limit})")

print()
if missed:
    print("MISSED:")
    for m in missed:
        print("  " + m)
    sys.exit(1)
print("all targets met")
EOF
