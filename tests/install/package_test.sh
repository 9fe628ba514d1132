#!/usr/bin/env bash
# The Debian package as a user meets it: cpack builds it, lintian finds no error and no hardening fault,
# hardening-check finds both programs hardened, apt-get installs it, the installed
# programs run as an ordinary user (karuvo-cli --version, karuvo-cli against the installed demo boards, the window
# on an X server of its own), and apt-get remove takes away every file it brought.
# Usage: package_test.sh <cpack> <build folder> <version> <folder for the screenshot>
# Needs root and apt-get (exit 77, skipped, otherwise). Leaves nothing installed, however it ends.
set -euo pipefail

cpack=$1
build=$2
version=$3
out_dir=$4
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

[[ $(id -u) == 0 ]] || skip "installing a package needs root"
command -v apt-get >/dev/null || skip "no apt-get"
command -v setpriv >/dev/null || skip "no setpriv"

# One package test on the machine at a time, whichever build folder it comes from: they share the package.
exec {machine_lock}>/run/lock/karuvo-package-test.lock
flock -w 1500 "$machine_lock" || fail "another package test held the lock for 25 minutes"

if dpkg-query -W -f='${Status}' karuvo 2>/dev/null | grep -q "ok installed"; then
  skip "a karuvo package is installed already; not replacing it"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/karuvo-package.XXXXXX")
chmod 755 "$work"
installed=0
pids=()
export DEBIAN_FRONTEND=noninteractive
apt_opts=(-y -q -o DPkg::Lock::Timeout=600)

cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if ((installed)); then
    echo "cleanup: removing the package"
    apt-get remove "${apt_opts[@]}" karuvo >/dev/null 2>&1 || dpkg --remove karuvo >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The user the programs run as: root could write beside /usr/bin/karuvo, an ordinary user cannot.
nobody_uid=65534
nobody_gid=65534
home="$work/home"
mkdir -p "$home/run"
chmod 700 "$home/run"
chown -R "$nobody_uid:$nobody_gid" "$home"
# An array, not a function, so that "${as_user[@]}" prog & makes prog itself the background job.
as_user=(setpriv --reuid="$nobody_uid" --regid="$nobody_gid" --clear-groups
  env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run" LANG=C.UTF-8)

echo "== cpack"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
deb="$work/pkg/karuvo_${version}_${arch}.deb"
[[ -f "$deb" ]] || fail "no $(basename "$deb"); cpack wrote: $(ls "$work/pkg")"
chmod -R a+rX "$work/pkg"
echo "ok: $(basename "$deb")"
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
[[ "$depends" == *python3* && "$depends" == *libc6* && "$depends" == *libqt6widgets6* && "$depends" == *libcurl* ]] ||
  fail "Depends lacks python3 or the libraries the programs link: $depends"

recommends=$(dpkg-deb --field "$deb" Recommends)
echo "Recommends: $recommends"
[[ "$recommends" == *xdg-utils* ]] || fail "Recommends lacks xdg-utils, whose xdg-open opens a saved file"

echo "== lintian"
command -v lintian >/dev/null || fail "lintian not found (run scripts/setup.sh)"
# As the ordinary user (lintian warns against root); info and pedantic tags shown too. Errors fail, and so does any
# tag about hardening or a section a stripped binary should not carry.
"${as_user[@]}" lintian --display-info --pedantic "$deb" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
if grep -q '^E: ' "$work/lintian.log"; then fail "lintian reports errors"; fi
if grep -E '^[EWIPX]: .*(hardening|unneeded-section)' "$work/lintian.log"; then
  fail "lintian finds the programs built without hardening or carrying an unneeded section"
fi
echo "ok: no lintian error, no hardening tag, no unneeded section"

echo "== hardening-check"
command -v hardening-check >/dev/null || fail "hardening-check not found (run scripts/setup.sh)"
mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
for program in karuvo karuvo-cli; do
  binary="$work/unpacked/usr/bin/$program"
  report=$(hardening-check "$binary") || { echo "$report"; fail "hardening-check finds $program lacking"; }
  echo "$report"
  while IFS= read -r line; do
    [[ "$line" == "$binary:" || "$line" == *": yes"* ]] && continue
    # hardening-check sees the stack clash probes only where the stack grows by a size known at run time, which no
    # function here does; the probes of the fixed large frames show that the flag is in effect.
    if [[ "$line" == " Stack clash protection: unknown"* ]] &&
      objdump -d -M intel "$binary" | grep -A1 -E 'sub +rsp,0x1000$' | grep -q -E 'or +QWORD PTR \[rsp\],0x0$'; then
      continue
    fi
    fail "$program: $line"
  done <<<"$report"
  comment=$(readelf -S "$binary" | grep -c ' \.comment ' || true)
  ((comment == 0)) || fail "$program keeps its .comment section"
done
echo "ok: karuvo and karuvo-cli hardened, without .comment"

echo "== apt-get install"
installed=1
apt-get install "${apt_opts[@]}" "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install failed"; }
dpkg -L karuvo >"$work/files"
for f in /usr/bin/karuvo /usr/bin/karuvo-cli /usr/bin/karuvo-demo-board /usr/share/applications/org.example.karuvo.desktop \
  /usr/share/metainfo/org.example.karuvo.metainfo.xml \
  /usr/share/man/man1/karuvo.1.gz /usr/share/doc/karuvo/copyright /usr/share/doc/karuvo/changelog.gz; do
  grep -qx "$f" "$work/files" || fail "the package does not hold $f"
done
for program in karuvo karuvo-cli; do
  sections=$(readelf -S "/usr/bin/$program")
  [[ "$sections" != *.symtab* && "$sections" != *.debug_info* ]] || fail "$program is not stripped"
done
echo "ok: installed, $(wc -l <"$work/files") paths"

echo "== the installed programs, as an ordinary user"
for program in karuvo karuvo-cli; do
  got=$("${as_user[@]}" "/usr/bin/$program" --version)
  [[ "$got" == "$program $version" ]] || fail "$program --version printed '$got'"
  echo "ok: $program --version -> $got"
done

port_file="$work/port"
"${as_user[@]}" /usr/bin/karuvo-demo-board --port 0 --print-port >"$port_file" 2>"$work/board.err" &
pids+=($!)
for _ in $(seq 200); do
  [[ -s "$port_file" ]] && break
  kill -0 "${pids[-1]}" 2>/dev/null || { cat "$work/board.err"; fail "karuvo-demo-board ended at start"; }
  sleep 0.1
done
port=$(head -n 1 "$port_file")
[[ "$port" =~ ^[0-9]+$ ]] || fail "karuvo-demo-board printed no port"
mkdir -p "$work/want/icons" "$home/icons"
chown "$nobody_uid:$nobody_gid" "$home/icons"
python3 -B "$root/tools/demo-board/expected.py" --site 1 --ken 13 --out "$work/want/s1k13.csv" \
  --icons-dir "$work/want/icons"
python3 -B "$root/tools/demo-board/expected.py" --site 0 --ken 0 --out "$work/want/s0k0.csv"
urls=(--friends-url "http://127.0.0.1:$port/friends/" --exchange-url "http://127.0.0.1:$port/exchange/")
"${as_user[@]}" /usr/bin/karuvo-cli --site 1 --ken 13 --out "$home/s1k13.csv" --image-dir "$home/icons" "${urls[@]}" ||
  fail "karuvo-cli --site 1 --ken 13 ended with $?"
"${as_user[@]}" /usr/bin/karuvo-cli --site 0 --out "$home/s0k0.csv" "${urls[@]}" || fail "karuvo-cli --site 0 ended with $?"
cmp "$work/want/s1k13.csv" "$home/s1k13.csv" || fail "the exchange board's CSV differs from the postings"
cmp "$work/want/s0k0.csv" "$home/s0k0.csv" || fail "the friends board's CSV differs from the postings"
diff -r "$work/want/icons" "$home/icons" || fail "the icons differ from the postings"
echo "ok: the installed karuvo-cli read the installed demo boards ($(($(wc -l <"$home/s1k13.csv") - 1)) +" \
  "$(($(wc -l <"$home/s0k0.csv") - 1)) rows, $(ls "$home/icons" | wc -l) icons)"
kill "${pids[-1]}"
wait "${pids[-1]}" || fail "karuvo-demo-board ended with $? on SIGTERM"
unset 'pids[-1]'

echo "== the installed window"
if command -v Xvfb >/dev/null; then
  bash "$root/tests/support/with_xvfb.sh" bash "$here/installed_window.sh" "$out_dir" "${as_user[@]}" ||
    fail "the installed window did not open"
else
  echo "Xvfb not found (run scripts/setup.sh); the window not checked"
fi

echo "== apt-get remove"
apt-get remove "${apt_opts[@]}" karuvo >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "remove failed"; }
installed=0
left=()
while IFS= read -r path; do
  [[ "$path" == /. || ! -e "$path" ]] && continue
  # A folder that stays is fine while another package owns it too.
  if [[ -d "$path" && ! -L "$path" ]] && dpkg-query -S "$path" >/dev/null 2>&1; then continue; fi
  left+=("$path")
done <"$work/files"
((${#left[@]} == 0)) || fail "left behind after removal: ${left[*]}"
echo "ok: removed, nothing left behind"
echo "PASS"
