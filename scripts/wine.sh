#!/usr/bin/env bash
# Runs a Windows program under 64-bit Wine in a prefix of the tests' own, never the user's ~/.wine: no desktop
# integration (no menu entries, no file associations), no Mono or Gecko, no debug output, and "MS Shell Dlg" drawn
# with IPAGothic so that Japanese dialog text shows. The prefix is made on first use (one caller at a time).
#   wine.sh PREFIX PROGRAM [ARGUMENTS...]   exit status: the program's; 125 when Wine or the prefix is missing
#   wine.sh --fresh PREFIX                  makes PREFIX anew (the tests do this once per run)
#   wine.sh --stop PREFIX                   waits for the prefix's Wine server to end, ending it after 10 s
# On Windows it runs PROGRAM itself, and --fresh and --stop do nothing.
set -uo pipefail

mode=run
case ${1:-} in --fresh | --stop) mode=${1#--} && shift ;; esac
if (($# < 1)) || [[ $mode == run && $# -lt 2 ]] || [[ $mode != run && $# -ne 1 ]]; then
  echo "usage: wine.sh [--fresh|--stop] PREFIX [PROGRAM [ARGUMENTS...]]" >&2
  exit 125
fi
prefix=$1
shift

# On Windows itself (Git Bash or MSYS2) the program runs as it is and there is no prefix to make or stop.
case $(uname -s) in
  MINGW* | MSYS* | CYGWIN*)
    [[ $mode == run ]] || exit 0
    exec "$@"
    ;;
esac

[[ $prefix == /* ]] || prefix=$PWD/$prefix

# Debian's wine64 puts its loader and server beside each other in /usr/lib/wine; the wine package adds wrappers.
wine=$(command -v wine64 || true)
[[ -n $wine ]] || { [[ -x /usr/lib/wine/wine64 ]] && wine=/usr/lib/wine/wine64; }
[[ -n $wine ]] || { echo "wine.sh: wine64 is missing (run scripts/setup.sh)" >&2; exit 125; }
server=$(command -v wineserver64 wineserver 2>/dev/null | head -n 1)
[[ -n $server ]] || server=/usr/lib/wine/wineserver64

export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all WINESERVER=$server
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"

if [[ $mode == stop ]]; then
  [[ -d $prefix ]] || exit 0
  timeout 10 "$server" -w || "$server" -k
  exit 0
fi

make_prefix() {
  mkdir -p "$(dirname "$prefix")" || return 1
  # Made without a display, so that no first-run window shows on the user's screen.
  DISPLAY= WAYLAND_DISPLAY= "$wine" wineboot --init >/dev/null 2>&1 || return 1
  DISPLAY= WAYLAND_DISPLAY= "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'MS Shell Dlg' \
    /t REG_SZ /d IPAGothic /f >/dev/null 2>&1 || return 1
  "$server" -w
  # wineboot links Desktop, Documents and the like to the home folder of whoever made the prefix: the user's own,
  # or a test's that is gone afterwards (the shell's file dialogs then crash on it). Folders of the prefix's own.
  local link
  for link in "$prefix"/drive_c/users/*/*; do
    [[ -L $link ]] || continue
    rm -f "$link" && mkdir "$link" || return 1
  done
  touch "$prefix/.karuvo-ready"
}

# The folder beside the prefix holds its lock, so that tests started together make it once.
mkdir -p "$(dirname "$prefix")" && exec 9>"$prefix.lock" && flock 9 ||
  { echo "wine.sh: cannot lock $prefix.lock" >&2; exit 125; }
if [[ $mode == fresh ]]; then
  [[ -d $prefix ]] && { timeout 10 "$server" -k 2>/dev/null; rm -rf "$prefix"; }
fi
if [[ ! -f $prefix/.karuvo-ready ]]; then
  rm -rf "$prefix"
  make_prefix || { echo "wine.sh: could not make the Wine prefix $prefix" >&2; exit 125; }
fi
exec 9>&-
[[ $mode == fresh ]] && exit 0

# A server that ends (3 s after its last program) holds its lock a while after it stops answering, and a program
# started then fails with "a wine server seems to be running, but I cannot connect to it". A small program first, tried
# again after such a failure, leaves the server answering and kept for 3 s more.
for _ in 1 2 3 4 5; do
  "$wine" cmd /c exit 0 </dev/null >/dev/null 2>&1 && break
  sleep 1
done
"$wine" "$@"
