#!/usr/bin/env bash
# Builds Karuvo from scratch in its own folder and runs every test; then the Windows edition (build/windows) and its
# tests under Wine; then the whole suite once more under AddressSanitizer + UndefinedBehaviorSanitizer (build/asan),
# then every fuzz target for 30 s (build/fuzz). Each build is a preset of CMakePresets.json (test, windows, asan,
# fuzz). KARUVO_SKIP_WINDOWS=1 leaves the Windows edition out; KARUVO_SKIP_SANITIZE=1 stops after it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake --preset test
cmake --build --preset test -j "$(nproc)"
ctest --preset test -j "$(nproc)"

# The Windows edition: its libraries built from Debian's sources (cached in build/windows-deps), the windows preset
# built with MinGW-w64, and its tests run under Wine. KARUVO_SKIP_WINDOWS=1 leaves it out.
if [[ ${KARUVO_SKIP_WINDOWS:-0} != 1 ]]; then
  start=$SECONDS
  KARUVO_JOBS=$(nproc) bash scripts/windows-deps.sh
  cmake --preset windows
  cmake --build --preset windows -j "$(nproc)"
  ctest --preset windows -j "$(nproc)"
  echo "windows build and tests under Wine: $((SECONDS - start)) s"
fi

[[ ${KARUVO_SKIP_SANITIZE:-0} == 1 ]] && exit 0

# No leak and no undefined behaviour: the first report ends the test that made it (the asan test preset sets the
# sanitizer options; scripts/lsan.supp names what Qt, D-Bus and fontconfig keep until exit). The test
# programs run their cases in a new random order there, so a case that needs another one before it shows.
start=$SECONDS
cmake --preset asan
cmake --build --preset asan -j "$(nproc)"
ctest --preset asan -j "$(nproc)"
echo "sanitizer suite: $((SECONDS - start)) s"

start=$SECONDS
bash scripts/fuzz.sh all 30
echo "fuzz targets: $((SECONDS - start)) s"
