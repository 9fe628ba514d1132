#!/usr/bin/env bash
# Makes a build folder's CTest files fit the checkout they now sit in: the Windows edition is built and its tests
# registered on Linux, then the build folder travels to a Windows machine beside a checkout of the same commit, where
# ctest runs the same tests natively (scripts/wine.sh runs the programs themselves there). CMake writes absolute
# paths into CTestTestfile.cmake; this rewrites the source and build folders named there to the ones here, and every
# python3 named there to PYTHON.
#   relocate-tests.sh BUILD [PYTHON]   PYTHON defaults to the python3 (or python) on PATH
# On Windows the paths are written as D:/a/b, which ctest, Git Bash and Python all take. Running it twice does no harm.
set -euo pipefail

if (($# < 1 || $# > 2)) || [[ ! -f $1/CTestTestfile.cmake ]]; then
  echo "usage: relocate-tests.sh BUILD [PYTHON] (BUILD holds CTestTestfile.cmake)" >&2
  exit 2
fi

native=0
case $(uname -s) in MINGW* | MSYS* | CYGWIN*) native=1 ;; esac
# A folder as the tools of this system name it.
here() { if ((native)); then cygpath -m "$(cd "$1" && pwd -P)"; else (cd "$1" && pwd -P); fi; }

build=$(here "$1")
source=$(here "$(dirname "$0")/..")
python=${2:-$(command -v python3 || command -v python || true)}
[[ -n $python ]] || { echo "relocate-tests.sh: no python3 on PATH" >&2; exit 2; }
((native)) && python=$(cygpath -m "$python")

old_source=$(sed -n 's/^# Source directory: //p' "$1/CTestTestfile.cmake")
old_build=$(sed -n 's/^# Build directory: //p' "$1/CTestTestfile.cmake")
[[ -n $old_source && -n $old_build ]] || { echo "relocate-tests.sh: $1/CTestTestfile.cmake names no folders" >&2; exit 2; }

# A path as a sed pattern, and as its replacement.
pattern() { printf '%s' "$1" | sed 's/[]\\|.*^$[]/\\&/g'; }
replacement() { printf '%s' "$1" | sed 's/[\\&|]/\\&/g'; }
# The build folder first: it may lie inside the source folder.
find "$1" -name CTestTestfile.cmake -print0 | while IFS= read -r -d '' file; do
  sed -i -e "s|$(pattern "$old_build")|$(replacement "$build")|g" \
    -e "s|$(pattern "$old_source")|$(replacement "$source")|g" \
    -e "s|\"[^\"]*/python3\"|\"$(replacement "$python")\"|g" "$file"
done
echo "relocate-tests.sh: $old_source -> $source, $old_build -> $build, python3 -> $python"
