#!/usr/bin/env bash
# Add mode on a large board. nginx serves static copies of the exchange demo board of 2,000 list pages as it stands
# on day one and on day two (the demo board's --day 2: 20 new postings on top, 5 older ones bumped up below them, 3
# removed). karuvo-cli reads day one whole into a new list, then adds day two to it with --append (StopAfterKnownPages
# 3, the default). Prints both runs' wall times, the list pages each requested (nginx's access log) and the rows each
# wrote.
#
#   bash bench/append.sh         builds what it needs (Release, build/bench), measures, prints the table
#
# Exits 1 when the day-two run requests more than 5 list pages, adds other than the 20 new postings, or a run fails.
# Settings (environment): APPEND_PAGES list pages (2000), APPEND_BUILD the build folder (build/bench; an existing
# build folder of any type is used as it stands).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${APPEND_BUILD:-$root/build/bench}
pages=${APPEND_PAGES:-2000}
max_pages=5
new_postings=20

if [[ -z ${APPEND_BUILD:-} ]]; then
  bash "$root/scripts/setup.sh"
  (cd "$root" && cmake --preset bench -B "$build" >/dev/null)
fi
cmake --build "$build" -j2 --target karuvo-cli >/dev/null
cli=$build/src/cli/karuvo-cli

# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
bench_work append

# Day one on $port1 and day two on $port2, each logging the paths asked for.
write_nginx_conf() {
  local dir=$1
  nginx_conf_head "$dir" "log_format path '\$uri';"
  cat <<CONF
  server {
    listen 127.0.0.1:$port1;
    root $work/day1;
    access_log $dir/day1.log path;
  }
  server {
    listen 127.0.0.1:$port2;
    root $work/day2;
    access_log $dir/day2.log path;
  }
}
CONF
}

# Runs karuvo-cli with $2... and sets wall to its wall time in seconds; $1 names the run in a failure.
run() {
  local what=$1 start end status=0
  shift
  start=$EPOCHREALTIME
  "$cli" "$@" >/dev/null 2>"$work/stderr.txt" || status=$?
  end=$EPOCHREALTIME
  if ((status != 0)); then
    echo "append: the $what run failed with status $status:" >&2
    cat "$work/stderr.txt" >&2
    exit 1
  fi
  wall=$(awk -v s="$start" -v e="$end" 'BEGIN {printf "%.3f", e - s}')
}

list_pages() { grep -c '^/exchange/p[0-9]*c0s0a0a0i0\.html$' "$1" || true; }
rows() { grep -c $'\r$' "$1"; }

echo "append: static copies of the exchange demo board of $pages list pages, day one and day two, under nginx"
python3 "$root/bench/static_boards.py" --large-pages "$pages" --seed 1 --day 1 --out "$work/day1"
python3 "$root/bench/static_boards.py" --large-pages "$pages" --seed 1 --day 2 --out "$work/day2"
start_nginx write_nginx_conf exchange/index.html
# The runs' requests only, not the start's
: >"$work/nginx/day1.log"
: >"$work/nginx/day2.log"
list=$work/list.csv

run "day-one" --site 1 --out "$list" --exchange-url "http://127.0.0.1:$port1/exchange/"
wall1=$wall
pages1=$(list_pages "$work/nginx/day1.log")
rows1=$(($(rows "$list") - 1))

run "day-two" --site 1 --out "$list" --append --exchange-url "http://127.0.0.1:$port2/exchange/"
wall2=$wall
pages2=$(list_pages "$work/nginx/day2.log")
added=$(($(rows "$list") - 1 - rows1))

printf '%-28s %10s %12s %8s\n' "run" "wall s" "list pages" "rows"
printf '%-28s %10s %12s %8s\n' "day one, whole board" "$wall1" "$pages1" "$rows1"
printf '%-28s %10s %12s %8s\n' "day two, --append" "$wall2" "$pages2" "+$added"
printf 'day two took %s of day one'"'"'s time\n' "$(awk -v a="$wall2" -v b="$wall1" 'BEGIN {printf "%.2f%%", 100 * a / b}')"

status=0
if ((pages2 > max_pages)); then
  echo "append: the day-two run requested $pages2 list pages, more than $max_pages" >&2
  status=1
fi
if ((added != new_postings)); then
  echo "append: the day-two run added $added rows, not the $new_postings new postings" >&2
  status=1
fi
exit $status
