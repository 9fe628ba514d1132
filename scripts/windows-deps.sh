#!/usr/bin/env bash
# Builds the libraries of the Windows edition, static, for 64-bit MinGW-w64 (posix threads), from Debian 12's own
# source packages: OpenSSL, libcurl (with OpenSSL), libpsl (with the list of Debian's publicsuffix), SQLite,
# libxlsxwriter (with its own minizip), libqrencode and GoogleTest. zlib is Debian's libz-mingw-w64-dev.
# apt reads a deb-src list of its own under build/windows-deps/apt, for the mirror the machine's own apt source names;
# the machine's apt configuration is left alone, so no root is needed. The sources unpack into
# build/windows-deps/src, the libraries install into build/windows-deps/prefix (what cmake/mingw-w64-x86_64.cmake
# searches). A library is built again only when its Debian source version or its recipe below changed (a stamp each
# in prefix/stamps), so a second run does nothing.
# KARUVO_WINDOWS_DEPS=DIR installs into DIR instead; KARUVO_JOBS=N builds with N jobs (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

host=x86_64-w64-mingw32
work=$repo/build/windows-deps
prefix=${KARUVO_WINDOWS_DEPS:-$work/prefix}
jobs=${KARUVO_JOBS:-2}
toolchain=$repo/cmake/mingw-w64-x86_64.cmake
apt_dir=$work/apt
src_root=$work/src
stamps=$prefix/stamps

fail() {
  echo "windows-deps: $*" >&2
  exit 1
}

for tool in $host-gcc-posix $host-g++-posix apt-get dpkg-source cmake ninja tclsh; do
  command -v "$tool" >/dev/null || fail "$tool is missing (run scripts/setup.sh)"
done
[[ -f /usr/$host/lib/libz.a ]] || fail "zlib for MinGW-w64 is missing (libz-mingw-w64-dev; run scripts/setup.sh)"
[[ -f /usr/share/publicsuffix/public_suffix_list.dat ]] || fail "the public suffix list is missing (publicsuffix)"

# The builds share the machine with other work.
build() { nice -n 10 "$@"; }

# --- apt: a source list of our own -------------------------------------------------------------------------------

apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "Dir::Cache::pkgcache="
  -o "Dir::Cache::srcpkgcache=" -o "APT::Get::Only-Source=true" -o "Acquire::Languages=none")
# As root, apt hands the download to its _apt account, which may not enter the build folder.
[[ $(id -u) -eq 0 ]] && apt_opts+=(-o "APT::Sandbox::User=root")

# The deb-src twin of every Debian 12 source of the machine's apt (bookworm, its updates and its security fixes).
write_source_list() {
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg signed=
  [[ -f $keyring ]] && signed="[signed-by=$keyring] "
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' 2>/dev/null |
    awk '$2 ~ /^bookworm(-updates|-security)?$/ && $3 == "main"' | sort -u |
    while read -r uri suite component; do
      echo "deb-src ${signed}$uri $suite $component"
    done >"$apt_dir/sources.list.new"
  [[ -s $apt_dir/sources.list.new ]] ||
    fail "no apt source for Debian 12 (bookworm main) is configured here: no source package can be fetched"
  mv "$apt_dir/sources.list.new" "$apt_dir/sources.list"
}

lists_fresh=0
update_lists() {
  ((lists_fresh)) && return 0
  write_source_list
  echo "windows-deps: reading the source lists ($(awk '{ print $(NF-2), $(NF-1) }' "$apt_dir/sources.list" | sort -u |
    tr '\n' ' '))"
  apt-get "${apt_opts[@]}" -qq update || fail "apt-get update of the source lists failed"
  lists_fresh=1
}

# The versions of a source package the lists offer, newest first; none when the lists do not know it.
source_versions() {
  [[ -s $apt_dir/sources.list ]] || return 0
  local v sorted=() i
  while read -r v; do
    for ((i = ${#sorted[@]}; i > 0; i--)); do
      dpkg --compare-versions "${sorted[i - 1]}" ge "$v" && break
      sorted[i]=${sorted[i - 1]}
    done
    sorted[i]=$v
  done < <(apt-cache "${apt_opts[@]}" showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
  ((${#sorted[@]})) && printf '%s\n' "${sorted[@]}"
  return 0
}

# A stamp: "<package> <version> <recipe hash>", then the newer versions the lists offered whose files the mirror
# did not serve. It holds while the recipe is the same and the lists offer nothing newer that was not tried.
stamp_holds() {
  local stamp_file=$1 package=$2 hash=$3 first rest v
  [[ -f $stamp_file ]] || return 1
  {
    read -r first
    read -r rest || true
  } <"$stamp_file"
  local -a head=($first) tried=($rest)
  [[ ${head[0]:-} == "$package" && ${head[2]:-} == "$hash" ]] || return 1
  while read -r v; do
    [[ $v == "${head[1]}" ]] && return 0
    [[ " ${tried[*]} " == *" $v "* ]] || return 1
  done < <(source_versions "$package")
  return 1
}

# fetch_source PACKAGE: unpacks the newest Debian 12 source of PACKAGE that the mirror serves (Debian's patches
# applied) afresh. Sets fetched_version, fetched_dir and skipped_versions (newer ones the mirror did not serve).
# When the mirror serves no version whole but does serve one's .dsc and upstream tarball (apt checks them against
# the list's hashes), that tarball is built without Debian's changes, and a warning says so.
fetch_source() {
  local package=$1 version get=$src_root/$package.get fallback=$src_root/$package.orig-only fallback_version=
  fetched_version= fetched_dir= skipped_versions=
  rm -rf "$fallback"
  while read -r version; do
    rm -rf "$get"
    mkdir -p "$get"
    if (cd "$get" && apt-get "${apt_opts[@]}" -qq source "$package=$version" >/dev/null 2>"$get.err"); then
      fetched_version=$version
      break
    fi
    echo "windows-deps: the mirror does not serve $package $version: $(grep -m1 '^E:' "$get.err")" >&2
    skipped_versions+="$version "
    if [[ -z $fallback_version ]] && compgen -G "$get/*.dsc" >/dev/null && compgen -G "$get/*.orig.tar.*" >/dev/null
    then
      mv "$get" "$fallback"
      fallback_version=$version
    fi
  done < <(source_versions "$package")
  rm -f "$get.err"
  if [[ -z $fetched_version && -n $fallback_version ]]; then
    echo "windows-deps: WARNING: $package $fallback_version is built from its upstream tarball without Debian's" \
      "changes, which the mirror does not serve" >&2
    rm -rf "$get"
    mkdir -p "$get"
    tar -C "$get" -xf "$(compgen -G "$fallback/*.orig.tar.*" | grep -v '\.asc$' | head -n 1)" ||
      fail "the upstream tarball of $package $fallback_version does not unpack"
    rm -rf "$fallback"
    fetched_version=$fallback_version
    skipped_versions=${skipped_versions/"$fallback_version "/}
  fi
  rm -rf "$fallback"
  [[ -n $fetched_version ]] || fail "no Debian 12 source of $package could be fetched"
  local unpacked
  unpacked=$(find "$get" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  [[ -n $unpacked ]] || fail "apt-get source $package unpacked nothing"
  fetched_dir=$src_root/$package-$fetched_version
  rm -rf "$fetched_dir"
  mv "$unpacked" "$fetched_dir"
  rm -rf "$get"
}

# --- the recipes -------------------------------------------------------------------------------------------------
# Each build_<name> gets the unpacked source folder as its working folder and installs into $prefix.

cmake_cross() {
  build cmake -S . -B _build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKARUVO_WINDOWS_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -Wno-dev "$@" >_build.log 2>&1 || { tail -n 40 _build.log >&2; return 1; }
  build cmake --build _build -j "$jobs" >>_build.log 2>&1 || { tail -n 40 _build.log >&2; return 1; }
  cmake --install _build >>_build.log 2>&1 || { tail -n 40 _build.log >&2; return 1; }
}

build_openssl() {
  # Configure puts the prefix before CC and the other tools.
  CC=gcc-posix CXX=g++-posix AR=ar RANLIB=ranlib RC=windres \
    build perl Configure mingw64 --cross-compile-prefix=$host- --prefix="$prefix" --libdir=lib \
    no-shared no-tests no-module no-engine no-legacy >_build.log 2>&1 || { tail -n 40 _build.log >&2; return 1; }
  # libcurl has OpenSSL read its configuration file from OPENSSLDIR, so the folders OpenSSL reads name one only
  # administrators may write on Windows, never the build folder (Configure takes a Windows path for a relative one).
  local ssl_dir="C:/Program Files/Common Files/SSL"
  build make -j "$jobs" "OPENSSLDIR=$ssl_dir" "ENGINESDIR=$ssl_dir/engines-3" "MODULESDIR=$ssl_dir/ossl-modules" \
    build_libs >>_build.log 2>&1 || { tail -n 40 _build.log >&2; return 1; }
  make install_dev >>_build.log 2>&1 || { tail -n 40 _build.log >&2; return 1; }
}

build_curl() {
  # Only what the program speaks: HTTP and HTTPS (OpenSSL), with zlib. Cookies are the program's own. The CA
  # store is the program's choice at run time (the Windows root store, CURLSSLOPT_NATIVE_CA), so none is built in.
  cmake_cross -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_USE_OPENSSL=ON \
    -DOPENSSL_ROOT_DIR="$prefix" -DLIB_EAY="$prefix/lib/libcrypto.a" -DSSL_EAY="$prefix/lib/libssl.a" \
    -DOPENSSL_INCLUDE_DIR="$prefix/include" -DCURL_ZLIB=ON -DZLIB_ROOT="$prefix" \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DUSE_LIBIDN2=OFF \
    -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_USE_GSSAPI=OFF -DENABLE_UNIX_SOCKETS=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_DISABLE_RTSP=ON -DCURL_DISABLE_DICT=ON \
    -DCURL_DISABLE_TELNET=ON -DCURL_DISABLE_TFTP=ON -DCURL_DISABLE_POP3=ON -DCURL_DISABLE_IMAP=ON \
    -DCURL_DISABLE_SMB=ON -DCURL_DISABLE_SMTP=ON -DCURL_DISABLE_GOPHER=ON -DCURL_DISABLE_MQTT=ON \
    -DCURL_DISABLE_FTP=ON -DCURL_DISABLE_FILE=ON
}

# A pkg-config file for a library put into the prefix by hand: write_pc FILE NAME DESCRIPTION VERSION LIBS
# [REQUIRES [CFLAGS]]
write_pc() {
  mkdir -p "$prefix/lib/pkgconfig"
  {
    printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\n' "$prefix"
    printf 'Name: %s\nDescription: %s\nVersion: %s\n' "$2" "$3" "$4"
    [[ -z ${6:-} ]] || printf 'Requires: %s\n' "$6"
    printf 'Libs: -L${libdir} %s\nCflags: -I${includedir}%s\n' "$5" "${7:+ $7}"
  } >"$prefix/lib/pkgconfig/$1.pc"
}

build_libpsl() {
  # The release tarball has neither configure nor meson's tools here: libpsl is two C files and a header made from
  # the list, compiled as its meson.build does. The list is built in: Windows has no /usr/share/publicsuffix.
  local version major minor patch unit
  version=$(cat version.txt)
  IFS=. read -r major minor patch <<<"$version"
  mkdir -p _psl "$prefix/include" "$prefix/lib/pkgconfig"
  python3 src/psl-make-dafsa --output-format=cxx+ /usr/share/publicsuffix/public_suffix_list.dat \
    _psl/suffixes_dafsa.h >_build.log 2>&1 || { tail -n 40 _build.log >&2; return 1; }
  printf '#define PACKAGE_VERSION "%s"\n#define ENABLE_BUILTIN 1\n#define HAVE_STDINT_H 1\n#define HAVE_UNISTD_H 1\n' \
    "$version" >_psl/config.h
  sed -e "s/@LIBPSL_VERSION@/$version/" -e "s/@LIBPSL_VERSION_MAJOR@/$major/" \
    -e "s/@LIBPSL_VERSION_MINOR@/$minor/" -e "s/@LIBPSL_VERSION_PATCH@/$patch/" \
    -e "s/@LIBPSL_VERSION_NUMBER@/$(printf '0x%02x%02x%02x' "$major" "$minor" "$patch")/" \
    include/libpsl.h.in >_psl/libpsl.h
  for unit in psl lookup_string_in_fixed_set; do
    build $host-gcc-posix -O2 -DNDEBUG -DHAVE_CONFIG_H -DBUILDING_PSL -DPSL_STATIC -I_psl -c "src/$unit.c" \
      -o "_psl/$unit.o" >>_build.log 2>&1 || { tail -n 40 _build.log >&2; return 1; }
  done
  rm -f "$prefix/lib/libpsl.a"
  $host-ar rcs "$prefix/lib/libpsl.a" _psl/psl.o _psl/lookup_string_in_fixed_set.o
  cp _psl/libpsl.h "$prefix/include/"
  # PSL_STATIC: without it, libpsl.h declares the functions as imported from a DLL.
  write_pc libpsl libpsl "Public Suffix List C library, with the list of Debian's publicsuffix built in" "$version" \
    "-lpsl -lws2_32" "" -DPSL_STATIC
}

build_sqlite3() {
  # The amalgamation is made by the source tree's own tools on the build machine, then compiled for Windows with
  # what the program needs (full-text search 5 with its trigram tokenizer; threads).
  mkdir -p _native
  (cd _native && build ../configure --disable-tcl >../_build.log 2>&1 &&
    build make sqlite3.c sqlite3.h >>../_build.log 2>&1) || { tail -n 40 _build.log >&2; return 1; }
  local version
  version=$(sed -n 's/^#define SQLITE_VERSION *"\(.*\)"/\1/p' _native/sqlite3.h)
  build $host-gcc-posix -O2 -DNDEBUG -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_FTS3 \
    -DSQLITE_ENABLE_RTREE -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_DBSTAT_VTAB \
    -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DEFAULT_FOREIGN_KEYS=0 \
    -c _native/sqlite3.c -o _native/sqlite3.o >>_build.log 2>&1 || { tail -n 40 _build.log >&2; return 1; }
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
  rm -f "$prefix/lib/libsqlite3.a"
  $host-ar rcs "$prefix/lib/libsqlite3.a" _native/sqlite3.o
  cp _native/sqlite3.h src/sqlite3ext.h "$prefix/include/"
  write_pc sqlite3 SQLite "SQL database engine" "$version" -lsqlite3
}

build_libxlsxwriter() {
  # Its own minizip (third_party/minizip), as a library of its own that libxlsxwriter links: the program reads its
  # workbooks back with minizip's unzip, which libxlsxwriter does not build in. Built as libxlsxwriter builds it.
  local minizip=third_party/minizip unit
  mkdir -p _minizip "$prefix/include/minizip" "$prefix/lib/pkgconfig"
  for unit in ioapi zip unzip iowin32; do
    build $host-gcc-posix -O2 -DNDEBUG -DNOCRYPT -DNOUNCRYPT -I"$prefix/include" -c "$minizip/$unit.c" \
      -o "_minizip/$unit.o" >>_build.log 2>&1 || { tail -n 40 _build.log >&2; return 1; }
    cp "$minizip/$unit.h" "$prefix/include/minizip/"
  done
  rm -f "$prefix/lib/libminizip.a"
  $host-ar rcs "$prefix/lib/libminizip.a" _minizip/*.o
  write_pc minizip minizip "zip and unzip of libxlsxwriter's third_party/minizip" 1.1 -lminizip zlib
  # OpenSSL's MD5, not its own: linked statically beside libcrypto, the two would define the same names.
  cmake_cross -DUSE_SYSTEM_MINIZIP=ON -DMINIZIP_ROOT="$prefix" -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DUSE_OPENSSL_MD5=ON \
    -DZLIB_ROOT="$prefix"
}

build_qrencode() {
  cmake_cross -DWITH_TOOLS=OFF -DWITH_TESTS=OFF -DWITHOUT_PNG=ON
}

build_googletest() {
  cmake_cross -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_build_tests=OFF
}

# zlib is Debian's own build for MinGW-w64; a copy in the prefix, so that -lz finds the static library before the
# import library beside it in the compilers' folder.
install_zlib() {
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
  cp /usr/$host/lib/libz.a "$prefix/lib/"
  cp /usr/$host/include/zlib.h /usr/$host/include/zconf.h "$prefix/include/"
  local version
  version=$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$prefix/include/zlib.h")
  write_pc zlib zlib "zlib compression library" "$version" -lz
}

# --- what is built, in order -------------------------------------------------------------------------------------

# name and Debian source package; a library is built after those it links.
libraries=(
  "openssl openssl"
  "curl curl"
  "libpsl libpsl"
  "sqlite3 sqlite3"
  "libxlsxwriter libxlsxwriter"
  "qrencode qrencode"
  "googletest googletest"
)

# What decides a build's result: its recipe, and for a CMake build the shared steps and the toolchain file.
recipe_hash() {
  {
    declare -f "$1"
    declare -f "$1" | grep -q write_pc && declare -f write_pc
    if declare -f "$1" | grep -q cmake_cross; then
      declare -f cmake_cross
      cat "$toolchain"
    fi
  } | sha256sum | cut -c1-16
}

mkdir -p "$stamps" "$src_root"
started=$SECONDS

zlib_version=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)
zlib_stamp="libz-mingw-w64-dev $zlib_version $(recipe_hash install_zlib)"
if [[ $(cat "$stamps/zlib" 2>/dev/null) != "$zlib_stamp" ]]; then
  install_zlib
  echo "$zlib_stamp" >"$stamps/zlib"
  echo "windows-deps: zlib from libz-mingw-w64-dev $zlib_version"
fi

for entry in "${libraries[@]}"; do
  read -r name package <<<"$entry"
  stamp_file=$stamps/$name
  hash=$(recipe_hash "build_$name")
  # The lists read last time first: when the stamp holds against them, nothing is read from the network.
  stamp_holds "$stamp_file" "$package" "$hash" && continue
  update_lists
  stamp_holds "$stamp_file" "$package" "$hash" && continue
  start=$SECONDS
  fetch_source "$package"
  echo "windows-deps: $name from Debian source $package $fetched_version"
  rm -f "$stamp_file"
  (cd "$fetched_dir" && "build_$name") || fail "$name did not build (log: $fetched_dir/_build.log)"
  printf '%s %s %s\n%s\n' "$package" "$fetched_version" "$hash" "$skipped_versions" >"$stamp_file"
  echo "windows-deps: $name built in $((SECONDS - start)) s"
  # The unpacked source is only needed again for a new version or recipe; the log stays for reading.
  find "$fetched_dir" -mindepth 1 -maxdepth 1 ! -name _build.log -exec rm -rf {} +
done

# The pkg-config files name the prefix relative to themselves, so that a copy of it (another checkout's build folder)
# serves as well as the original. Some name it only through libdir and includedir.
for pc in "$prefix"/lib/pkgconfig/*.pc; do
  built=$(sed -n -e 's/^prefix=//p' -e 's|^libdir=\(/.*\)/lib$|\1|p' "$pc" | grep '^/' | head -n 1 || true)
  if [[ -n $built ]]; then
    sed -i "s|$built|\${pcfiledir}/../..|g" "$pc"
  fi
done

echo "windows-deps: $prefix is up to date ($((SECONDS - started)) s)"
