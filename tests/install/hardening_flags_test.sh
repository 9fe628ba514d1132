#!/usr/bin/env bash
# Where the hardening flags go, from configuring alone (nothing is compiled): every optimised build gets them after
# what a packager passes in CXXFLAGS and LDFLAGS, a flag of a kind the packager chose is left to the packager, and
# Debug and sanitizer builds get none. A Release build compiles no benchmark unless asked for.
# Usage: hardening_flags_test.sh <cmake> <source folder>
set -euo pipefail

cmake=$1
src=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/karuvo-hardening.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

ours=(-D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection -fcf-protection -Wformat
  -Werror=format-security)
our_links=(-Wl,-z,relro -Wl,-z,now -pie)

# configure NAME CXXFLAGS LDFLAGS cmake-arguments...: the compile command of karuvo-cli's main.cpp and its link flags.
configure() {
  local name=$1 cxxflags=$2 ldflags=$3
  shift 3
  CXXFLAGS="$cxxflags" LDFLAGS="$ldflags" "$cmake" -S "$src" -B "$work/$name" -G Ninja -DKARUVO_BUILD_TESTS=OFF \
    -DKARUVO_BUILD_GUI=OFF "$@" >"$work/$name.log" 2>&1 || { cat "$work/$name.log"; fail "$name: configure failed"; }
  compile=$(python3 -c '
import json, sys
for c in json.load(open(sys.argv[1])):
    if c["file"].endswith("src/cli/main.cpp"):
        print(c["command"])' "$work/$name/compile_commands.json")
  link=$(awk '/^build src\/cli\/karuvo-cli:/ { found = 1 } found && /LINK_FLAGS/ { print; exit }' "$work/$name/build.ninja")
}
has() { [[ " $1 " == *" $2 "* ]]; }
# Position in the command of the first occurrence of a flag.
at() { local before=${1%%" $2 "*}; echo "${#before}"; }

echo "== Release, nothing passed in: all of them"
configure plain "" "" -DCMAKE_BUILD_TYPE=Release
for f in "${ours[@]}"; do has "$compile" "$f" || fail "Release lacks $f: $compile"; done
for f in "${our_links[@]}"; do has "$link" "$f" || fail "Release links without $f: $link"; done
# The install build of the README compiles the programs only: no benchmark unless asked for.
! grep -q '^build bench/' "$work/plain/build.ninja" || fail "a Release build compiles the benchmarks unasked"
echo "ok"

echo "== RelWithDebInfo with a packager's flags: theirs kept, ours after them, none of a kind they chose"
configure packager "-O1 -g -D_FORTIFY_SOURCE=3 -fstack-protector-all -fcf-protection=branch -DPACKAGER_MARK" \
  "-Wl,-z,lazy -Wl,--as-needed" -DCMAKE_BUILD_TYPE=RelWithDebInfo
for f in -O1 -D_FORTIFY_SOURCE=3 -fstack-protector-all -fcf-protection=branch -DPACKAGER_MARK; do
  has "$compile" "$f" || fail "the packager's $f is gone: $compile"
done
for f in -D_FORTIFY_SOURCE=2 -fstack-protector-strong -fcf-protection; do
  ! has "$compile" "$f" || fail "$f added over the packager's own choice: $compile"
done
has "$compile" -fstack-clash-protection || fail "-fstack-clash-protection not added: $compile"
(($(at "$compile" -fstack-clash-protection) > $(at "$compile" -DPACKAGER_MARK))) ||
  fail "ours come before the packager's flags: $compile"
has "$link" -Wl,-z,relro || fail "no RELRO: $link"
! has "$link" -Wl,-z,now || fail "-z now added over the packager's -z lazy: $link"
echo "ok"

for build in "Debug|-DCMAKE_BUILD_TYPE=Debug" "sanitizer|-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARUVO_SANITIZE=ON" \
  "turned off|-DCMAKE_BUILD_TYPE=Release -DKARUVO_HARDENING=OFF"; do
  name=${build%%|*}
  echo "== $name: none of them"
  # shellcheck disable=SC2086 # the arguments are meant to split
  configure "${name// /_}" "" "" ${build#*|}
  for f in "${ours[@]}" -Wl,-z,now; do
    ! has "$compile $link" "$f" || fail "$name gets $f: $compile $link"
  done
  echo "ok"
done
echo "PASS"
