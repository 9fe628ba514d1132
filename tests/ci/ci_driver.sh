#!/usr/bin/env bash
# Part of cleanup_test.sh: .ci/run's stages and clean-up (.ci/stages.sh) as .ci/run uses them, with the mounts it
# makes, in a small root folder whose /bin/sleep runs chrooted, and fake stages in place of debootstrap and the
# build. Writes what the test checks into <work>.
# Usage: ci_driver.sh <source folder> <root> <work> {hang|ended|stages}
#   hang    a stage that never returns: one process chrooted in the foreground, one chrooted that left the stage's
#           process group and tree (setsid), one outside the root in the stage's tree
#   ended   the clean-up's look-up reports a process that has ended before it is killed, then the script fails
#   stages  two stages that end on their own, the second with status 3, and a third that must not run
set -euo pipefail
source_dir=$1
root=$2
work=$3
scenario=$4
# shellcheck disable=SC2034 # read by the clean-up
started=$SECONDS

fail() {
  echo "ci: $*" >&2
  exit 1
}
# shellcheck source=.ci/stages.sh
source "$source_dir/.ci/stages.sh"
ci_traps

mount_into proc -t proc proc
mount_into sys -t sysfs sysfs
mount_into dev --bind /dev
mount_into dev/pts --bind /dev/pts
mount_into dev/shm -t tmpfs -o mode=1777 shm
mount_into tmp -t tmpfs -o mode=1777 tmp

hang() {
  setsid chroot "$root" /bin/sleep 1000 &
  echo "$!" >"$work/escaped.pid"
  sleep 1000 &
  echo "$!" >"$work/outside.pid"
  touch "$work/ready"
  chroot "$root" /bin/sleep 1000
}

record() {
  readlink /proc/self/fd/0 >"$work/stdin"
  grep '^SigIgn:' /proc/self/status >"$work/sigign"
}

case $scenario in
  hang)
    stage "hangs" hang
    ;;
  ended)
    chroot "$root" /bin/sleep 1000 &
    echo "$!" >"$work/inside.pid"
    sleep 0 &
    ended=$!
    wait "$ended"
    # The race made certain: the first process the look-up reports ended a moment before.
    eval "real_$(declare -f root_pids)"
    # shellcheck disable=SC2317 # called by the clean-up
    root_pids() {
      echo "$ended"
      real_root_pids
    }
    fail "a stage failed"
    ;;
  stages)
    stage "records" record
    stage "fails" bash -c 'exit 3'
    stage "must not run" touch "$work/third"
    ;;
esac
