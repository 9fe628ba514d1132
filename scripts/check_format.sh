#!/usr/bin/env bash
# Fails when clang-format (with the project's .clang-format) would change any C++ file git knows of.
# With --fix it rewrites them instead; `cmake --build <build folder> --target format` does the same.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
if [[ ${1:-} == --fix ]]; then
  clang-format -i "${files[@]}"
  echo "check_format: ${#files[@]} files formatted"
elif ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "check_format: run scripts/check_format.sh --fix (or build the target format)" >&2
  exit 1
else
  echo "check_format: ${#files[@]} files as clang-format writes them"
fi
