#!/usr/bin/env bash
# Runs one command with an accessibility bus of its own, as a desktop session has: a private D-Bus session bus, the
# AT-SPI bus launcher on it, and Qt told to speak to it (QT_LINUX_ACCESSIBILITY_ALWAYS_ON, since no screen reader
# asks for it here). Meant to run inside tests/support/with_xvfb.sh. Exit status: the command's, or 125 when the
# bus cannot be set up.
# Usage: with_atspi.sh <command> [arguments...]
set -uo pipefail

(($# > 0)) || { echo "usage: with_atspi.sh <command> [arguments...]" >&2; exit 125; }
launcher=""
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  [[ -x "$candidate" ]] && launcher=$candidate && break
done
[[ -n "$launcher" ]] || { echo "with_atspi.sh: at-spi-bus-launcher not found (run scripts/setup.sh)" >&2; exit 125; }
command -v dbus-run-session >/dev/null || { echo "with_atspi.sh: dbus-run-session not found" >&2; exit 125; }

if [[ "${KARUVO_IN_ATSPI_SESSION:-}" != 1 ]]; then
  export KARUVO_IN_ATSPI_SESSION=1
  exec dbus-run-session -- bash "$0" "$@"
fi

"$launcher" --launch-immediately &
launcher_pid=$!
stop_launcher() {
  kill -TERM "$launcher_pid" 2>/dev/null
  wait "$launcher_pid" 2>/dev/null
}
trap stop_launcher EXIT

# Up once the bus answers with its address.
ready=0
for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1; then
    ready=1
    break
  fi
  kill -0 "$launcher_pid" 2>/dev/null || break
  sleep 0.1
done
((ready)) || { echo "with_atspi.sh: the accessibility bus did not come up" >&2; exit 125; }

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
# GTK's and AT-SPI's own clients find the bus the same way; nothing else from the user's session leaks in.
unset AT_SPI_BUS_ADDRESS NO_AT_BRIDGE
"$@"
