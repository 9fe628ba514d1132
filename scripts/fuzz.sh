#!/usr/bin/env bash
# Runs a libFuzzer target for a number of seconds: scripts/fuzz.sh TARGET SECONDS, TARGET "all" for every target
# one after another. Builds the fuzz preset (build/fuzz, clang) first. New inputs go to build/fuzz/corpus/TARGET
# (the committed seeds in fuzz/corpus stay as they are); a finding is written to build/fuzz/findings and ends the
# script with 1.
set -euo pipefail
cd "$(dirname "$0")/.."

if (($# != 2)) || ! [[ $2 =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh TARGET|all SECONDS" >&2
  exit 2
fi
target=$1
seconds=$2

bash scripts/setup.sh

build=${KARUVO_FUZZ_BUILD:-build/fuzz}
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "${KARUVO_JOBS:-$(nproc)}" --target fuzzers

mapfile -t all < <(sed -n 's/^karuvo_fuzzer(\(fuzz_[a-z0-9_]*\) .*/\1/p' fuzz/CMakeLists.txt)
if [[ $target == all ]]; then
  targets=("${all[@]}")
else
  [[ " ${all[*]} " == *" $target "* ]] || { echo "unknown target: $target (one of: ${all[*]})" >&2; exit 2; }
  targets=("$target")
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:print_stacktrace=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
mkdir -p "$build/findings"
status=0
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  mkdir -p "$work"
  dict=()
  [[ -f fuzz/dict/$t.dict ]] && dict=(-dict="fuzz/dict/$t.dict")
  log="$build/findings/$t.log"
  echo "== $t for ${seconds}s"
  if "$build/fuzz/$t" "$work" "fuzz/corpus/$t" "${dict[@]}" -max_total_time="$seconds" -timeout=25 \
      -print_final_stats=1 -artifact_prefix="$build/findings/$t-" >"$log" 2>&1; then
    grep -E '^(Done [0-9]+ runs|stat::number_of_executed_units)' "$log" || true
  else
    status=1
    echo "!! $t found a fault; its input is in $build/findings/:" >&2
    tail -n 40 "$log" >&2
  fi
done
exit "$status"
