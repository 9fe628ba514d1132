#!/usr/bin/env bash
# Runs one test program with per-user folders of its own, made empty for it and removed after it: HOME and the XDG
# data, config, state, cache and runtime folders. So no test reads what an earlier run or the user left there (a
# file dialog's remembered folder, settings, a lock), and none writes into the real home folder.
# karuvo and karuvo-cli keep their settings and the postings library beside themselves when their folder is
# writable, as the build folder is; so an argument that names one of them is handed on as a copy in a folder of the
# test's own, and no test finds a library or settings another test's run left beside the built program.
# Usage: own_home.sh <command> [arguments...]. Exit status: the command's, or 125 when the folders or the copies
# cannot be made.
set -uo pipefail

(($# > 0)) || { echo "usage: own_home.sh <command> [arguments...]" >&2; exit 125; }
work=$(mktemp -d "${TMPDIR:-/tmp}/karuvo-home.XXXXXX") || exit 125
mkdir -m 700 "$work/home" "$work/config" "$work/data" "$work/state" "$work/cache" "$work/runtime" "$work/bin" ||
  exit 125
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" \
  XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
# On Windows the programs take the home folder from USERPROFILE.
case $(uname -s) in MINGW* | MSYS* | CYGWIN*) USERPROFILE=$(cygpath -w "$HOME") && export USERPROFILE ;; esac

run=()
for arg in "$@"; do
  name=${arg##*/}
  if [[ ($name == karuvo || $name == karuvo-cli) && -f $arg && -x $arg ]]; then
    [[ -e "$work/bin/$name" ]] || cp "$arg" "$work/bin/$name" || { rm -rf "$work"; exit 125; }
    arg=$work/bin/$name
  fi
  run+=("$arg")
done

# In the foreground, so that the test gets the signals and the terminal as it would alone.
"${run[@]}"
status=$?
rm -rf "$work"
exit "$status"
