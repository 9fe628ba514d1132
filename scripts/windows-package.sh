#!/usr/bin/env bash
# Makes the Windows packages from Linux: build/windows-package/karuvo-<version>-win64.zip (portable) and
# karuvo-<version>-setup.exe (the installer). Installs what is missing, builds the libraries for Windows (cached in
# build/windows-deps), then a Release build of karuvo.exe and karuvo-cli.exe without the tests (the windows-release
# preset, cached in build/windows-release), and packs them (dist/windows). KARUVO_JOBS=N builds with N jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=${KARUVO_JOBS:-$(nproc)}
KARUVO_JOBS=$jobs bash scripts/windows-deps.sh
cmake --preset windows-release >/dev/null
cmake --build --preset windows-release -j "$jobs"

out=build/windows-package
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows-release/CMakeCache.txt)
for package in "$out/karuvo-$version-win64.zip" "$out/karuvo-$version-setup.exe"; do
  [[ -f $package ]] || { echo "windows-package: $package was not made" >&2; exit 1; }
  echo "windows-package: $package ($(du -k "$package" | cut -f1) KiB)"
done
