# shellcheck shell=bash disable=SC2154
# How .ci/run runs its stages and cleans up after them, apart so that a test can drive the same code against a small
# root folder of its own (tests/ci). The caller sets root (an absolute path, no trailing slash) and started (the
# value of SECONDS at its start), runs under set -euo pipefail and calls ci_traps once before its first mount.

stage_times=()
mounted=()
# The running stage's subshell, empty between stages.
stage_pid=

# Runs "$@" as a stage. It runs in the background and this shell waits for it, so that TERM or INT runs the traps at
# once: for a command in the foreground bash runs them only when it returns, and a hung test never returns.
stage() {
  local name=$1 start=$SECONDS status=0
  shift
  echo "ci: == $name"
  # As in the foreground, the stage keeps this shell's standard input (bash would give it /dev/null), and it gets
  # the default action of the signals this shell traps.
  ("$@") <&0 &
  stage_pid=$!
  wait "$stage_pid" || status=$?
  # Reaped: its number may go to another process before the clean-up looks.
  stage_pid=
  ((status == 0)) || exit "$status"
  stage_times+=("$name: $((SECONDS - start)) s")
  echo "ci: == $name took $((SECONDS - start)) s"
}

mount_into() {
  local target="$root/$1"
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}

# The processes to end: those whose root is the root or in it, the running stage's subshell, and every descendant
# of these wherever it runs. Never this shell. Prints one process ID a line.
root_pids() {
  local dir target pid stat state ppid changed
  local -A wanted=() parent=()
  while IFS=$'\t' read -r dir target; do
    pid=${dir#/proc/}
    [[ $target == "$root" || $target == "$root"/* ]] && wanted[$pid]=1
  done < <(find /proc/[0-9]* -maxdepth 1 -name root -type l -printf '%h\t%l\n' 2>/dev/null || true)
  [[ -n $stage_pid ]] && wanted[$stage_pid]=1
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    { read -r stat <"$dir/stat"; } 2>/dev/null || continue
    # The name in parentheses may hold spaces: the fields after it are state, then parent.
    read -r state ppid _ <<<"${stat##*) }"
    if [[ $state == Z ]]; then
      unset "wanted[$pid]"
    else
      parent[$pid]=$ppid
    fi
  done
  changed=1
  while ((changed)); do
    changed=0
    for pid in "${!parent[@]}"; do
      if [[ -z ${wanted[$pid]:-} && -n ${wanted[${parent[$pid]}]:-} ]]; then
        wanted[$pid]=1
        changed=1
      fi
    done
  done
  for pid in "${!wanted[@]}"; do
    [[ $pid == "$$" || $pid == "$BASHPID" || -z ${parent[$pid]:-} ]] || echo "$pid"
  done
}

# Stops every process of root_pids until no new one appears (a stopped process neither forks nor dies and leaves
# its children to another parent out of sight), then kills them all and waits, briefly, until they are gone, so
# that their mounts are no longer busy. A process that ends on its own meanwhile is no error.
end_root_processes() {
  local round pid gone state stat
  local -a fresh
  local -A stopped=()
  for ((round = 0; round < 50; round++)); do
    fresh=()
    for pid in $(root_pids); do
      [[ -n ${stopped[$pid]:-} ]] || fresh+=("$pid")
    done
    ((${#fresh[@]})) || break
    for pid in "${fresh[@]}"; do
      kill -STOP "$pid" 2>/dev/null || true
      stopped[$pid]=1
    done
  done
  for pid in "${!stopped[@]}"; do
    kill -KILL "$pid" 2>/dev/null || true
  done
  if [[ -n $stage_pid ]]; then
    wait "$stage_pid" 2>/dev/null || true
  fi
  for ((round = 0; round < 100; round++)); do
    gone=1
    for pid in "${!stopped[@]}"; do
      { read -r stat <"/proc/$pid/stat"; } 2>/dev/null || continue
      read -r state _ <<<"${stat##*) }"
      [[ $state == Z ]] || { gone=0; break; }
    done
    ((gone)) && break
    sleep 0.05
  done
  return 0
}

# The mount points in the root, deepest first, one a line.
mounts_in_root() {
  local target
  while IFS= read -r target; do
    # findmnt --raw writes a space and other odd bytes as \xHH.
    target=$(printf '%b' "$target")
    [[ $target == "$root"/* ]] && printf '%s\n' "$target"
  done < <(findmnt --raw --noheadings -o TARGET 2>/dev/null || true) | sort -r
}

# Every mount this script made, the last first, then whatever else is still mounted in the root (a stage stopped
# half-way may have mounted something).
unmount_root() {
  local i target
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount --lazy "${mounted[i]}" 2>/dev/null || true
  done
  while IFS= read -r target; do
    umount "$target" 2>/dev/null || umount --lazy "$target" 2>/dev/null || true
  done < <(mounts_in_root)
  return 0
}

# Every process in the root, then every mount, on every way out. Nothing in it may end it half-way: errexit is
# off, and a second TERM or INT waits for it.
cleanup() {
  local status=$?
  set +e
  trap '' INT TERM
  end_root_processes
  unmount_root
  if [[ ${KARUVO_CI_KEEP:-0} != 1 && -z $(mounts_in_root) ]]; then
    rm -rf --one-file-system "$root"
  fi
  echo "ci: stages: ${stage_times[*]:-none}; whole run $((SECONDS - started)) s"
  exit "$status"
}

ci_traps() {
  trap cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}
