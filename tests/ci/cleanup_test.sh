#!/usr/bin/env bash
# .ci/run's stages and clean-up (.ci/stages.sh) against a small root folder of this test's own, with the real mounts
# .ci/run makes and processes chrooted into it (ci_driver.sh):
#  - a stage that hangs, then TERM as a CI time limit sends it: the script ends at once with 143, nothing is mounted
#    in the root, nothing runs in it or is left of the stage, and the root folder is gone;
#  - a process the clean-up looks up that has ended before it is killed: the clean-up still unmounts everything and
#    the script ends with the status it had;
#  - stages that end on their own: each gets the script's standard input and the signals' default actions, and a
#    failing stage ends the script with its status before the next one.
# Usage: cleanup_test.sh <source folder>
# Needs root (exit 77, skipped, otherwise). Runs in a mount namespace of its own where it can, so that its mounts
# are never seen outside and go with it; kills whatever it started and undoes its mounts, however it ends.
set -euo pipefail
source_dir=$1
here=$(cd "$(dirname "$0")" && pwd)

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

[[ $(id -u) == 0 ]] || skip "mounts and chroot need root"
for tool in chroot findmnt mount umount setsid ldd env; do
  command -v "$tool" >/dev/null || skip "no $tool"
done
# Where it cannot (in a chroot, such as the one .ci/run makes, / is no mount point to make private) it mounts where
# .ci/run would.
if [[ -z ${KARUVO_CI_TEST_NS:-} ]] && command -v unshare >/dev/null &&
  unshare --mount --propagation private true 2>/dev/null; then
  KARUVO_CI_TEST_NS=1 exec unshare --mount --propagation private bash "$0" "$@"
fi

work=$(mktemp -d)
driver_pid=

# Processes whose root is under dir, one ID a line: an independent look-up, not the one under test.
rooted_in() {
  local dir=$1 proc target
  for proc in /proc/[0-9]*; do
    target=$(readlink "$proc/root" 2>/dev/null) || continue
    [[ $target == "$dir" || $target == "$dir"/* ]] && echo "${proc#/proc/}"
  done
  return 0
}
mounts_under() {
  findmnt --raw --noheadings -o TARGET | while IFS= read -r target; do
    target=$(printf '%b' "$target")
    [[ $target == "$1"/* ]] && echo "$target"
  done
  return 0
}
alive() {
  local stat state
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  read -r state _ <<<"${stat##*) }"
  [[ $state != Z ]]
}

# Whatever a failed case left: its processes killed, its mounts gone, the folder removed.
cleanup() {
  local pid file target
  set +e
  [[ -n $driver_pid ]] && kill -KILL "$driver_pid" 2>/dev/null
  for pid in $(rooted_in "$work"); do kill -KILL "$pid" 2>/dev/null; done
  for file in "$work"/*/escaped.pid "$work"/*/outside.pid "$work"/*/inside.pid; do
    [[ -f $file ]] && kill -KILL "$(cat "$file")" 2>/dev/null
  done
  sleep 0.2
  mounts_under "$work" | sort -r | while IFS= read -r target; do umount --lazy "$target"; done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
mkdir "$work/probe"
mount -t tmpfs probe "$work/probe" 2>/dev/null || skip "root cannot mount here"
umount "$work/probe"

# A root folder holding /bin/sleep and the libraries it loads, nothing else.
make_small_root() {
  local root=$1 lib
  mkdir -p "$root"
  chmod 755 "$root"
  cp --parents -L /bin/sleep "$root"
  for lib in $(ldd /bin/sleep | grep -o '/[^ ]*'); do
    cp --parents -L "$lib" "$root"
  done
  chroot "$root" /bin/sleep 0 || fail "cannot run /bin/sleep chrooted in $root"
}

# Starts the driver for a scenario, its standard input from a file of its own.
start_driver() {
  local scenario=$1
  case_work="$work/$scenario"
  case_root="$work/$scenario-root"
  mkdir -p "$case_work"
  make_small_root "$case_root"
  echo "input" >"$case_work/input"
  # In the background bash would start it with SIGINT and SIGQUIT ignored, which a script cannot undo.
  env --default-signal=INT,QUIT bash "$here/ci_driver.sh" "$source_dir" "$case_root" "$case_work" "$scenario" \
    <"$case_work/input" >"$case_work/out" 2>&1 &
  driver_pid=$!
}

# Waits at most seconds for the driver to end; its status in status.
wait_driver() {
  local seconds=$1 i
  for ((i = 0; i < seconds * 20; i++)); do
    if ! alive "$driver_pid"; then
      set +e
      wait "$driver_pid"
      status=$?
      set -e
      driver_pid=
      return 0
    fi
    sleep 0.05
  done
  fail "the script did not end within $seconds s: $(cat "$case_work/out")"
}

# Nothing mounted in the root, nothing running in it, and the folder removed.
left_nothing() {
  local what=$1 left
  left=$(mounts_under "$case_root")
  [[ -z $left ]] || fail "$what: still mounted: $left"
  left=$(rooted_in "$case_root")
  [[ -z $left ]] || fail "$what: still running in the root: $left"
  [[ ! -e $case_root ]] || fail "$what: the root folder is still there"
}

# A stage that hangs, then TERM.
start_driver hang
for ((i = 0; i < 400; i++)); do
  [[ -f $case_work/ready && -n $(rooted_in "$case_root") ]] && break
  alive "$driver_pid" || fail "the script ended before its stage hung: $(cat "$case_work/out")"
  sleep 0.05
done
[[ -f $case_work/ready ]] || fail "the stage never started: $(cat "$case_work/out")"
[[ $(mounts_under "$case_root" | wc -l) == 6 ]] || fail "the script did not mount all six: $(mounts_under "$case_root")"
kill -TERM "$driver_pid"
wait_driver 10
[[ $status == 143 ]] || fail "after TERM the script ended with $status, expected 143: $(cat "$case_work/out")"
left_nothing "after TERM"
for file in escaped.pid outside.pid; do
  ! alive "$(cat "$case_work/$file")" || fail "after TERM the stage's process of $file still runs"
done
grep -q '^ci: stages: none; whole run' "$case_work/out" || fail "no summary line: $(cat "$case_work/out")"
echo "ok: a hung stage, TERM: ended with 143, nothing mounted or running, root removed"

# A process that has ended between the look-up and the kill.
start_driver ended
wait_driver 20
[[ $status == 1 ]] || fail "with an ended process the script ended with $status, expected 1: $(cat "$case_work/out")"
left_nothing "with an ended process"
! alive "$(cat "$case_work/inside.pid")" || fail "the process chrooted in the root still runs"
echo "ok: a process that ended before its kill: every mount undone"

# Stages that end on their own.
start_driver stages
wait_driver 20
[[ $status == 3 ]] || fail "a stage's status 3 ended the script with $status: $(cat "$case_work/out")"
[[ ! -e $case_work/third ]] || fail "the stage after a failing one ran"
[[ $(cat "$case_work/stdin") == "$case_work/input" ]] || fail "the stage read $(cat "$case_work/stdin"), not the script's input"
# SIGINT and SIGQUIT are bits 2 and 3 (mask 0x6) of SigIgn.
sigign=$(awk '{ print $2 }' "$case_work/sigign")
(((16#$sigign & 6) == 0)) || fail "the stage ran with SIGINT or SIGQUIT ignored (SigIgn $sigign)"
grep -q '^ci: == records took ' "$case_work/out" || fail "the first stage's time is missing: $(cat "$case_work/out")"
grep -q '^ci: stages: records: [0-9]* s; whole run' "$case_work/out" || fail "no summary line: $(cat "$case_work/out")"
left_nothing "after a failing stage"
echo "ok: stages get the script's input and default signals; a failing stage ends the script with its status"
echo "PASS"
