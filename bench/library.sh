#!/usr/bin/env bash
# The postings library's figures.
#  1. What recording adds to a run: nginx serves static copies of both demo boards of 2,000 list pages; karuvo-cli
#     reads each with --no-library and with a new library, taking turns, beside the bare libcurl loop (the floor of
#     any program that fetches those pages). The median with the library over the median without must stay at most
#     1.05. Then the same once more with a pause between requests (--interval, LIBRARY_PACED_MS), as a board that
#     takes a few milliseconds a page: there the library's thread writes and indexes in the pauses.
#  2. A library of 1,000,000 generated postings (bench/library_gen.cpp, recorded as runs of 2,000 pages do it) and
#     the same rows as an ID list CSV: a filtered --list of its first 100 rows must take at most 100 ms, a free-text
#     search at most 300 ms (the median wall time of the whole karuvo-cli process), and the file must be at most
#     twice the size of the CSV.
#  3. The window of postings over that library, through the behaviour the Qt window and the Win32 window share
#     (bench/postings_behaviour_bench.cpp): opening it until its first page is read, and the same queries as the
#     controls make them until the new first page is read and until the count line is shown. Reported beside the
#     --list figures, not held to a limit.
#
#   bash bench/library.sh        builds what it needs (Release, build/bench), measures, prints the table
#
# Exits 1 when a figure is missed or a run fails. Settings (environment): LIBRARY_RUNS rounds a board (5),
# LIBRARY_PAGES list pages a board (2000), LIBRARY_POSTINGS (1000000), LIBRARY_QUERIES runs of each query (7),
# LIBRARY_PACED_MS the pause of the second measure (5; 0 leaves it out),
# LIBRARY_BUILD the build folder (build/bench; an existing build folder of any type is used as it stands).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${LIBRARY_BUILD:-$root/build/bench}
runs=${LIBRARY_RUNS:-5}
pages=${LIBRARY_PAGES:-2000}
postings=${LIBRARY_POSTINGS:-1000000}
queries=${LIBRARY_QUERIES:-7}
paced=${LIBRARY_PACED_MS:-5}

if [[ -z ${LIBRARY_BUILD:-} ]]; then
  bash "$root/scripts/setup.sh"
  (cd "$root" && cmake --preset bench -B "$build" >/dev/null)
fi
cmake --build "$build" -j2 --target karuvo-cli karuvo_bare_fetch karuvo_library_gen karuvo_postings_behaviour_bench >/dev/null
cli=$build/src/cli/karuvo-cli
bare=$build/bench/karuvo_bare_fetch
gen=$build/bench/karuvo_library_gen
window=$build/bench/karuvo_postings_behaviour_bench

# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
bench_work library

write_nginx_conf() {
  local dir=$1
  nginx_conf_head "$dir" "access_log off;"
  cat <<CONF
  server {
    listen 127.0.0.1:$port1;
    root $work/site;
    location / {
      if (\$cookie_bbs_session = "") { add_header Set-Cookie "bbs_session=0123456789abcdef0123456789abcdef; Path=/; HttpOnly"; }
    }
  }
  server {
    listen 127.0.0.1:$port2;
    root $work/site;
  }
}
CONF
}

# Runs "$@" and appends its wall time in seconds to the file $1.
timed() {
  local record=$1 start end status=0
  shift
  start=$EPOCHREALTIME
  "$@" >/dev/null 2>"$work/stderr.txt" || status=$?
  end=$EPOCHREALTIME
  if ((status != 0)); then
    echo "library: '$*' failed with status $status:" >&2
    cat "$work/stderr.txt" >&2
    exit 1
  fi
  awk -v s="$start" -v e="$end" 'BEGIN {printf "%.6f\n", e - s}' >>"$record"
}

median() { sort -g "$1" | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
over() { awk -v a="$1" -v b="$2" 'BEGIN {exit !(a > b)}'; }

failed=0
report=$work/report.txt
: >"$report"

echo "library: static copies of the demo boards of $pages list pages under nginx, $runs rounds a board"
python3 "$root/bench/static_boards.py" --large-pages "$pages" --seed 1 --out "$work/site"
start_nginx write_nginx_conf friends/page/1.html
for site in 0 1; do
  if ((site == 0)); then
    name=friends
    url=(--friends-url "http://127.0.0.1:$port1/friends/")
    for ((n = 1; n <= pages; ++n)); do echo "http://127.0.0.1:$port1/friends/page/$n.html"; done >"$work/$name.urls"
  else
    name=exchange
    url=(--exchange-url "http://127.0.0.1:$port1/exchange/")
    for ((n = 1; n <= pages; ++n)); do echo "http://127.0.0.1:$port1/exchange/p${n}c0s0a0a0i0.html"; done >"$work/$name.urls"
  fi
  without=("$cli" --site "$site" --out "$work/$name.csv" --no-library "${url[@]}")
  # warm the server and the page cache
  timed "$work/warm" "${without[@]}"
  for ((i = 0; i < runs; ++i)); do
    rm -f "$work/lib.sqlite3" "$work/lib.sqlite3-wal" "$work/lib.sqlite3-shm"
    with=("$cli" --site "$site" --out "$work/$name-lib.csv" --library "$work/lib.sqlite3" "${url[@]}")
    for ((k = 0; k < 3; ++k)); do
      case $(((i + k) % 3)) in
        0) timed "$work/$name.without" "${without[@]}" ;;
        1) timed "$work/$name.with" "${with[@]}" ;;
        2) timed "$work/$name.bare" "$bare" "$work/$name.urls" ;;
      esac
    done
  done
  cmp -s "$work/$name.csv" "$work/$name-lib.csv" || { echo "library: the CSV differs with the library" >&2; exit 1; }
  w=$(median "$work/$name.with")
  wo=$(median "$work/$name.without")
  b=$(median "$work/$name.bare")
  r=$(ratio "$w" "$wo")
  printf '%-9s %2d pages  without %.3f s  with %.3f s  (x%s, limit 1.05)  bare loop %.3f s  with/bare x%s\n' \
    "$name" "$pages" "$wo" "$w" "$r" "$b" "$(ratio "$w" "$b")" >>"$report"
  if over "$r" 1.05; then failed=1; fi
  if ((paced > 0)); then
    rm -f "$work/lib.sqlite3" "$work/lib.sqlite3-wal" "$work/lib.sqlite3-shm"
    timed "$work/$name.paced-without" "${without[@]}" --interval "$paced"
    timed "$work/$name.paced-with" "${with[@]}" --interval "$paced"
    w=$(median "$work/$name.paced-with")
    wo=$(median "$work/$name.paced-without")
    r=$(ratio "$w" "$wo")
    printf '%-9s %2d pages  a request each %d ms: without %.3f s  with %.3f s  (x%s, limit 1.05)\n' "$name" "$pages" \
      "$paced" "$wo" "$w" "$r" >>"$report"
    if over "$r" 1.05; then failed=1; fi
  fi
done
kill "$server_pid" 2>/dev/null || true
wait "$server_pid" 2>/dev/null || true
server_pid=

echo "library: generating a library of $postings postings"
lib=$work/big.sqlite3
"$gen" "$lib" "$work/big.csv" "$postings"
lib_size=$(stat -c %s "$lib")
csv_size=$(stat -c %s "$work/big.csv")
r=$(ratio "$lib_size" "$csv_size")
printf 'file      %d postings: library %d bytes, CSV %d bytes (x%s, limit 2)\n' "$postings" "$lib_size" "$csv_size" \
  "$r" >>"$report"
if over "$r" 2; then failed=1; fi

# name, limit in seconds, then the --list arguments
query() {
  local name=$1 limit=$2
  shift 2
  : >"$work/q"
  "$cli" --list --library "$lib" "$@" >/dev/null  # warm the page cache
  for ((i = 0; i < queries; ++i)); do timed "$work/q" "$cli" --list --library "$lib" "$@"; done
  local m
  m=$(median "$work/q")
  printf '%-9s %-62s %7.1f ms (limit %d ms)\n' "$name" "$*" "$(awk -v m="$m" 'BEGIN {print m * 1000}')" \
    "$(awk -v l="$limit" 'BEGIN {print l * 1000}')" >>"$report"
  if over "$m" "$limit"; then failed=1; fi
}
query filtered 0.1 --sex 女性 --age 20代 --region 大阪 --limit 100
query filtered 0.1 --site 1 --new --limit 100
query filtered 0.1 --since 2000-01-01 --age 30代 --limit 100
query search 0.3 --search ゲーム --limit 100
query search 0.3 --search 猫を飼ってます --limit 100
query search 0.3 --search 韓国ドラマ --sex 男性 --age 40代 --limit 100
query search 0.3 --search 通話 --limit 100
query search 0.3 --search 存在しない言葉です --limit 100
query search 0.3 --search 存在しない言葉です

# The window: "case first-page-ms count-ms".
"$window" "$lib" "$queries" >"$work/window" || { echo "library: the window's measure failed" >&2; exit 1; }
while read -r name page count; do
  printf 'window    %-24s first page %7.1f ms   count shown %7.1f ms\n' "$name" "$page" "$count" >>"$report"
done <"$work/window"

cat "$report"
exit "$failed"
