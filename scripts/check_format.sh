#!/usr/bin/env bash
# Fails when clang-format (with the project's .clang-format) would change any C++ file git knows of.
# With --fix it rewrites them instead; `cmake --build <build folder> --target format` does the same.
set -euo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
  # A copy without its git folder: every C++ file of ours.
  mapfile -t files < <(find src tests fuzz bench tools \( -name '*.cpp' -o -name '*.h' \) -type f | sort)
fi
# clang-format without file names would wait on standard input.
((${#files[@]})) || { echo "check_format: no C++ files found" >&2; exit 1; }
if [[ ${1:-} == --fix ]]; then
  clang-format -i "${files[@]}"
  echo "check_format: ${#files[@]} files formatted"
elif ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "check_format: run scripts/check_format.sh --fix (or build the target format)" >&2
  exit 1
else
  echo "check_format: ${#files[@]} files as clang-format writes them"
fi
