#!/usr/bin/env bash
# Runs one QtTest program. With KARUVO_QTEST_SHUFFLE=1 (the sanitizer pass sets it) its test functions run in a new
# random order, printed first, so that a case that needs another one before it shows; QtTest has no option for it.
# Usage: qtest_order.sh <program> [arguments...]
set -uo pipefail

program=$1
shift
if [[ ${KARUVO_QTEST_SHUFFLE:-0} != 1 ]]; then
  exec "$program" "$@"
fi
mapfile -t functions < <("$program" -functions 2>/dev/null | sed -n 's/()$//p' | shuf)
((${#functions[@]})) || { echo "qtest_order.sh: $program lists no test functions" >&2; exit 1; }
echo "qtest_order.sh: order ${functions[*]}"
exec "$program" "$@" "${functions[@]}"
