#!/usr/bin/env bash
# Builds Karuvo from scratch in its own folder and runs every test; then the whole suite once more under
# AddressSanitizer + UndefinedBehaviorSanitizer (build/asan), then every fuzz target for 30 s (build/fuzz).
# KARUVO_SKIP_SANITIZE=1 stops after the first pass.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARUVO_WERROR=ON
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600

[[ ${KARUVO_SKIP_SANITIZE:-0} == 1 ]] && exit 0

# No leak and no undefined behaviour: the first report ends the test that made it. Qt, D-Bus and fontconfig keep
# some objects until exit; scripts/lsan.supp names those.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:print_stacktrace=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
start=$SECONDS
asan=build/asan
cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKARUVO_SANITIZE=ON -DKARUVO_WERROR=ON \
  -DKARUVO_BUILD_BENCH=OFF
cmake --build "$asan" -j "$(nproc)"
ctest --test-dir "$asan" --output-on-failure -j "$(nproc)" --timeout 900
echo "sanitizer suite: $((SECONDS - start)) s"

start=$SECONDS
bash scripts/fuzz.sh all 30
echo "fuzz targets: $((SECONDS - start)) s"
