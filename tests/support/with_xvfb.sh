#!/usr/bin/env bash
# Runs one command on a private Xvfb server and stops the server afterwards.
# Usage: with_xvfb.sh <command> [arguments...]
#
# The server picks a free display itself and reports it through -displayfd, so two tests never race for a display
# number or a lock file. The server is waited for before this script ends: the next test never meets it going down.
# Exit status: the command's, or 125 when no server could be started.
set -uo pipefail

(($# > 0)) || { echo "usage: with_xvfb.sh <command> [arguments...]" >&2; exit 125; }
# A Windows program on Windows itself has the desktop it runs on.
case $(uname -s) in MINGW* | MSYS* | CYGWIN*) exec "$@" ;; esac
command -v Xvfb >/dev/null || { echo "with_xvfb.sh: Xvfb not found (run scripts/setup.sh)" >&2; exit 125; }

work=$(mktemp -d "${TMPDIR:-/tmp}/karuvo-xvfb.XXXXXX") || exit 125
server_pid=""

stop_server() {
  if [[ -n "$server_pid" ]]; then
    kill -TERM "$server_pid" 2>/dev/null
    # Up to 10 s for a clean exit, then no more waiting.
    for _ in $(seq 100); do
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
    server_pid=""
  fi
  rm -rf "$work"
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkfifo "$work/displayfd" || exit 125
# Opened read-write so that neither side blocks on open; the server writes the display number and a line break.
exec {display_fd}<>"$work/displayfd"
Xvfb -displayfd "$display_fd" -nolisten tcp -noreset -screen 0 1024x768x24 >"$work/server.log" 2>&1 &
server_pid=$!

display=""
if ! read -r -t 30 -u "$display_fd" display || [[ ! "$display" =~ ^[0-9]+$ ]]; then
  echo "with_xvfb.sh: Xvfb did not report a display within 30 s" >&2
  cat "$work/server.log" >&2
  exit 125
fi
exec {display_fd}>&-

# No xauth: the server listens on its own Unix socket only and takes no TCP.
export DISPLAY=":$display"
unset XAUTHORITY
"$@"
