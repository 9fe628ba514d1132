#!/usr/bin/env bash
# The whole job against its floor. nginx serves a static copy of both demo boards of 2,000 list pages (the demo
# board's own pages, written to files), and over it run, in turn: karuvo-cli; a bare libcurl loop that fetches the
# same addresses in the same order with one easy handle and drops the bodies (bench/bare_fetch.cpp), the floor
# of any program that fetches these pages; and one curl process doing the same (curl -K). Each round starts with
# another of the three, and every ratio is the median over the rounds, so load from other work on the machine falls
# on all alike.
#
#   bash bench/e2e.sh            builds what it needs (Release, build/bench), measures, prints the table
#
# Exits 1 when a target is missed: karuvo-cli above 1.25 times the bare loop's wall time on a board; peak RSS over
# 2,000 pages more than 10% above that over 20 pages; a text-layer or reader benchmark whose cost grows faster than
# size^1.15 (fitted over four sizes); a run that fails or writes other rows than the board holds.
# Settings (environment): E2E_RUNS rounds a board (10), E2E_PAGES list pages a board (2000), E2E_SKIP_LINEAR=1
# leaves the benchmarks out, E2E_BUILD the build folder.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${E2E_BUILD:-$root/build/bench}
runs=${E2E_RUNS:-10}
pages=${E2E_PAGES:-2000}
small_pages=20
max_ratio=1.25
max_rss_growth=1.10
max_exponent=1.15
expected_py=$root/tools/demo-board/expected.py

bash "$root/scripts/setup.sh"
(cd "$root" && cmake --preset bench -B "$build" >/dev/null)
ninja -C "$build" -j2 karuvo-cli karuvo_bare_fetch karuvo_text_bench karuvo_readers_bench >/dev/null
cli=$build/src/cli/karuvo-cli
bare=$build/bench/karuvo_bare_fetch

# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
bench_work e2e

# $work/site-$pages on $port1 and $work/site-$small_pages on $port2. The pages go out as the demo board sends them,
# with a session cookie to a client without one.
write_nginx_conf() {
  local dir=$1
  nginx_conf_head "$dir" "access_log off;"
  cat <<CONF
  server {
    listen 127.0.0.1:$port1;
    root $work/site-$pages;
    location / {
      if (\$cookie_bbs_session = "") { add_header Set-Cookie "bbs_session=0123456789abcdef0123456789abcdef; Path=/; HttpOnly"; }
    }
  }
  server {
    listen 127.0.0.1:$port2;
    root $work/site-$small_pages;
    location / {
      if (\$cookie_bbs_session = "") { add_header Set-Cookie "bbs_session=0123456789abcdef0123456789abcdef; Path=/; HttpOnly"; }
    }
  }
}
CONF
}

# Runs a command under /usr/bin/time -v and appends "<wall s> <peak RSS KiB> <CPU s>" to $1.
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
  awk -F': ' -v s="$start" -v e="$end" '
    /Maximum resident set size/ {rss = $2}
    /User time \(seconds\)/ {cpu += $2}
    /System time \(seconds\)/ {cpu += $2}
    END {printf "%.6f %d %.2f\n", e - s, rss, cpu}' "$work/time.txt" >>"$record"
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

# The addresses karuvo-cli fetches, in its order: every list page once. $1 board index, $2 port; writes $3 (one
# address a line, for the bare loop) and $4 (curl's config).
write_urls() {
  local n
  for ((n = 1; n <= pages; ++n)); do
    if (($1 == 0)); then
      echo "http://127.0.0.1:$2/friends/page/$n.html"
    else
      echo "http://127.0.0.1:$2/exchange/p${n}c0s0a0a0i0.html"
    fi
  done >"$3"
  sed 's/.*/url = "&"\noutput = "\/dev\/null"/' "$3" >"$4"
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

echo "e2e: static copies of the demo boards of $pages and $small_pages list pages under nginx, $runs rounds a board"
python3 "$root/bench/static_boards.py" --large-pages "$pages" --seed 1 --out "$work/site-$pages"
python3 "$root/bench/static_boards.py" --large-pages "$small_pages" --seed 1 --out "$work/site-$small_pages"
start_nginx write_nginx_conf friends/page/1.html
big_port=$port1
small_port=$port2

for b in 0 1; do
  name=${board_names[$b]}
  write_urls "$b" "$big_port" "$work/$name.urls" "$work/$name.curl"
  # curl -b "" turns its cookie engine on, so it sends the session cookie back as karuvo-cli does.
  curl_cmd=(curl -s -b "" -K "$work/$name.curl")
  bare_cmd=("$bare" "$work/$name.urls")
  karuvo_cmd "$b" "$big_port" "$work/$name.csv"

  # One unmeasured pass of each warms the server and the page cache, and checks the rows.
  measure "$work/warm" "${karuvo[@]}"
  check_rows "$b" "$work/$name.csv" "$pages"
  measure "$work/warm" "${bare_cmd[@]}"
  measure "$work/warm" "${curl_cmd[@]}"

  for ((i = 0; i < runs; ++i)); do
    # Each round starts with another of the three.
    for ((k = 0; k < 3; ++k)); do
      case $(((i + k) % 3)) in
        0) measure "$work/$name.karuvo.times" "${karuvo[@]}" ;;
        1) measure "$work/$name.bare.times" "${bare_cmd[@]}" ;;
        2) measure "$work/$name.curl.times" "${curl_cmd[@]}" ;;
      esac
    done
  done
  check_rows "$b" "$work/$name.csv" "$pages"

  karuvo_cmd "$b" "$small_port" "$work/$name-small.csv"
  for ((i = 1; i <= 3; ++i)); do measure "$work/$name.small.times" "${karuvo[@]}"; done
  check_rows "$b" "$work/$name-small.csv" "$small_pages"
done

# Benchmarks: each case's CPU time over its sizes, fitted as c * size^k; k must stay at most $max_exponent.
linear_report=$work/linear.txt
: >"$linear_report"
if [[ ${E2E_SKIP_LINEAR:-0} != 1 ]]; then
  echo "e2e: text-layer and reader benchmarks"
  for program in karuvo_text_bench karuvo_readers_bench; do
    "$build/bench/$program" --benchmark_min_time=0.2 --benchmark_format=json >"$work/$program.json" 2>/dev/null
    # A case over the limit is measured again three times and judged by the medians: one preempted run on a
    # shared machine is not a finding.
    python3 - "$work/$program.json" "$max_exponent" "$build/bench/$program" "$program" >>"$linear_report" <<'PY'
import json, math, re, statistics, subprocess, sys

path, limit, program, label = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4]

def cases(results):
    found = {}
    for r in results:
        if r.get("run_type", "iteration") != "iteration" or r.get("error_occurred"):
            continue
        m = re.fullmatch(r"([^/]+)/(\d+)(.*)", r["run_name"])
        found.setdefault((m.group(1), m.group(3)), {}).setdefault(int(m.group(2)), []).append(r["cpu_time"])
    return found

def exponent(sizes):
    # least squares slope of log(cost) over log(size)
    xs = [math.log(s) for s in sorted(sizes)]
    ys = [math.log(statistics.median(sizes[s])) for s in sorted(sizes)]
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)

with open(path) as f:
    data = json.load(f)
errors = [r["run_name"] for r in data["benchmarks"] if r.get("error_occurred")]
for case, sizes in sorted(cases(data["benchmarks"]).items()):
    if len(sizes) < 4:
        print(f"{label}\t{case[0]}{case[1]}\t{len(sizes)}\tsizes\t{limit:g}")
        continue
    value = exponent(sizes)
    if value > limit:
        name = re.escape(case[0]) + "/[0-9]+" + re.escape(case[1]) + "$"
        out = subprocess.run([program, "--benchmark_filter=" + name, "--benchmark_min_time=0.2",
                              "--benchmark_repetitions=3", "--benchmark_format=json"],
                             capture_output=True, text=True, check=True).stdout
        again = cases(json.loads(out)["benchmarks"]).get(case)
        if again and len(again) == len(sizes):
            value = exponent(again)
    print(f"{label}\t{case[0]}{case[1]}\t{len(sizes)}\t{value:.3f}\t{limit:g}")
for name in errors:
    print(f"{label}\t{name}\t0\terror\t{limit:g}")
PY
  done
fi

python3 - "$work" "$pages" "$small_pages" "$max_ratio" "$max_rss_growth" "$linear_report" "$runs" <<'PY'
import statistics, sys

work, pages, small_pages = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
max_ratio, max_growth, linear_report, runs = float(sys.argv[4]), float(sys.argv[5]), sys.argv[6], int(sys.argv[7])

def load(name):
    with open(f"{work}/{name}") as f:
        return [(float(w), int(r), float(c)) for w, r, c in (line.split() for line in f)]

def pair_median(a, b, field):
    # a zero CPU time (below /usr/bin/time's resolution) gives no ratio
    ratios = [x[field] / y[field] for x, y in zip(a, b) if y[field] > 0]
    return statistics.median(ratios) if ratios else float("nan")

missed = []
print()
print(f"karuvo-cli against the bare libcurl loop and curl -K over {pages} list pages a board, static pages from "
      f"nginx (Release; medians of {runs} rounds)")
print(f"{'board':<10}{'bare s':>8}{'curl s':>8}{'karuvo s':>10}{'k/bare':>8}{'CPU k/bare':>12}{'k/curl':>8}"
      f"{'bare p/s':>10}{'curl p/s':>10}{'karuvo p/s':>12}"
      f"{'RSS ' + str(small_pages) + 'p':>11}{'RSS ' + str(pages) + 'p':>12}{'growth':>8}")
for board in ("friends", "exchange"):
    bare = load(f"{board}.bare.times")
    curl = load(f"{board}.curl.times")
    karuvo = load(f"{board}.karuvo.times")
    small = load(f"{board}.small.times")
    ratio = pair_median(karuvo, bare, 0)
    cpu_ratio = pair_median(karuvo, bare, 2)
    curl_ratio = pair_median(karuvo, curl, 0)
    bare_s = statistics.median(x[0] for x in bare)
    curl_s = statistics.median(x[0] for x in curl)
    karuvo_s = statistics.median(x[0] for x in karuvo)
    rss_small = max(x[1] for x in small)
    rss_big = max(x[1] for x in karuvo)
    growth = rss_big / rss_small
    print(f"{board:<10}{bare_s:>8.3f}{curl_s:>8.3f}{karuvo_s:>10.3f}{ratio:>8.3f}{cpu_ratio:>12.3f}{curl_ratio:>8.3f}"
          f"{pages / bare_s:>10.0f}{pages / curl_s:>10.0f}{pages / karuvo_s:>12.0f}"
          f"{rss_small:>9}Ki{rss_big:>10}Ki{(growth - 1) * 100:>7.1f}%")
    if ratio > max_ratio:
        missed.append(f"{board}: karuvo-cli / bare loop {ratio:.3f} > {max_ratio}")
    if growth > max_growth:
        missed.append(f"{board}: RSS over {pages} pages is {(growth - 1) * 100:.1f}% above {small_pages} pages")

with open(linear_report) as f:
    rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
if rows:
    worst = {}
    for program, case, sizes, value, limit in rows:
        if value == "error":
            missed.append(f"{program}: {case} reported an error")
            continue
        if value == "sizes":
            missed.append(f"{program}: {case} has {sizes} sizes, 4 or more are needed for a fit")
            continue
        if float(value) > float(limit):
            missed.append(f"{program}: {case} costs size^{value} (limit {limit})")
        if program not in worst or float(value) > float(worst[program][2]):
            worst[program] = (case, sizes, value, limit)
    print()
    print("benchmarks, CPU time fitted as size^k over the sizes of each case (worst case of each program)")
    for program, (case, sizes, value, limit) in worst.items():
        print(f"  {program:<22}{case:<40}{sizes:>3} sizes  k = {value} (limit {limit})")

print()
if missed:
    print("MISSED:")
    for m in missed:
        print("  " + m)
    sys.exit(1)
print("all targets met")
PY
