#!/usr/bin/env bash
# Installs every Debian package Karuvo needs. Idempotent: when all are present it only checks.
set -euo pipefail

# Every package is named here, never left to another's Recommends or to what a machine already has.
packages=(
  # The compilers and the build: C++20, CMake with CTest and CPack, Ninja; clang and its libFuzzer runtime for the
  # fuzz build; clang-format for the format check.
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
  # What the programs include and link: Qt 6 Widgets (its tools, translations and the GL headers its CMake files
  # ask for), libcurl with the OpenSSL headers it hands us, libpsl and the public suffix list, libxlsxwriter with
  # the minizip and zlib headers it includes.
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev
  libcurl4-openssl-dev libssl-dev libpsl-dev publicsuffix
  libxlsxwriter-dev libminizip-dev zlib1g-dev
  # The postings library: SQLite (3.34 or later, with FTS5 and its trigram tokenizer); the list window's QR codes.
  libsqlite3-dev libqrencode-dev
  # Unit tests and benchmarks.
  libgtest-dev libgmock-dev libbenchmark-dev
  # The demo board, the end-to-end and workbook checks, the TLS test certificates and the measured runs.
  python3 python3-openpyxl curl openssl ca-certificates time nginx-light
  # LibreOffice Calc without its window: a spreadsheet that is not ours reads the workbooks back.
  libreoffice-calc-nogui
  # Windows on a real X server, their screenshots (with the emoji of the postings' comments), and the accessibility
  # bus a screen reader listens on; a QR code reader that checks the list window's codes from its picture.
  xvfb xauth x11-utils imagemagick fonts-ipafont-gothic fonts-noto-color-emoji dbus at-spi2-core python3-pyatspi
  zbar-tools
  # The install and package tests: the desktop entry, the metainfo, the icons, the .deb and its checks.
  file lintian desktop-file-utils librsvg2-bin devscripts appstream xdg-utils
  # The Windows edition: the MinGW-w64 cross compilers (posix threads) and zlib built for them; dpkg-dev for
  # apt-get source of the libraries scripts/windows-deps.sh builds, tcl for SQLite's generated sources; Wine (64-bit)
  # runs the Windows tests, NSIS makes the installer.
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev tcl wine64 nsis
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
