#!/usr/bin/env bash
# Makes the toolchain for the Windows build in ~/.cache/zuvanto (or $ZV_WINDOWS_CACHE):
#   qt6-mingw/       Qt 6.4.2 for x86_64-w64-mingw32 (unpacked from the ready archive when
#                    one is at hand, else built from Debian's sources: about an hour)
#   openssl-mingw/   OpenSSL's libcrypto and libssl for the same target (static), for the
#                    release signature check and the bridge's TLS
#   mosquitto-mingw/ libmosquitto for the same target (static), for the MQTT bridge, from
#                    Debian's mosquitto source package (the version and checksum below)
# and installs the Debian packages the Windows build, its tests and the installer need.
#
#   scripts/windows-toolchain.sh            everything that is missing
#   scripts/windows-toolchain.sh --qt       only Qt
#   scripts/windows-toolchain.sh --crypto   only libcrypto
#   scripts/windows-toolchain.sh --mosquitto  only libmosquitto (and libcrypto, which it needs)
#
# The archive is looked for in $ZV_QT_MINGW_ARCHIVE and in ../shared/toolchains beside
# the repository. Runs at the same time take turns: the cache is locked while one works
# in it, as a second run would otherwise remove or unpack what the first is building from.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
cache=${ZV_WINDOWS_CACHE:-$HOME/.cache/zuvanto}
archive_name=qt6.4.2-mingw64-x86_64-posix.tar.xz
jobs=${ZV_JOBS:-2}
# Debian 12's mosquitto with its security fixes; the .dsc names the checksums of the
# tarballs, which dpkg-source checks as it unpacks.
mosquitto_version=2.0.11-1.2+deb12u2
mosquitto_dsc_sha256=77afb2d38230b37b085ff7b363a71669951044460e28731e958c0b94019e9263
mkdir -p "$cache"
exec 9> "$cache/.lock"
if ! flock -n 9; then
  echo "Waiting for another toolchain run on $cache to end"
  flock 9
fi

install_packages() {
  local packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools cmake ninja-build
                  qt6-base-dev qt6-base-dev-tools gettext
                  wine wine64 nsis icoutils xz-utils dpkg-dev make perl python3)
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}"
}

find_archive() {
  local d
  for d in "${ZV_QT_MINGW_ARCHIVE:-}" "$repo/../shared/toolchains/$archive_name"; do
    [ -n "$d" ] && [ -f "$d" ] && { echo "$d"; return 0; }
  done
  return 1
}

# A private apt configuration with deb-src lines, so the system's sources stay as they are.
apt_source() {
  local work=$1; shift
  mkdir -p "$work/apt/parts" "$work/apt/lists/partial"
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$work/apt/parts/src.sources"
  local apt=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/apt/parts"
             -o "Dir::State::Lists=$work/apt/lists")
  [ -n "$(ls "$work/apt/lists" 2>/dev/null | grep -v partial)" ] || apt-get "${apt[@]}" update >/dev/null
  # The mirror may lack a package's .dsc or Debian changes while it has the
  # upstream tarball; the caller then builds the unpatched upstream source.
  (cd "$work" && apt-get "${apt[@]}" source --download-only "$@") || true
}

make_qt() {
  local prefix=$cache/qt6-mingw
  if [ -f "$prefix/lib/cmake/Qt6/qt.toolchain.cmake" ]; then
    echo "Qt for Windows: $prefix"
    return 0
  fi
  local archive
  if archive=$(find_archive); then
    echo "Qt for Windows: unpacking $archive"
    rm -rf "$prefix"
    tar -xJf "$archive" -C "$cache"
  else
    echo "Qt for Windows: no ready archive; building from Debian's sources (about an hour)"
    QT6_MINGW_WORK=$cache/qt6-mingw-build "$here/windows/build-qt6-mingw.sh"
    rm -rf "$prefix"
    mv "$cache/qt6-mingw-build/qt6-mingw" "$prefix"
  fi
  echo "Qt for Windows: $prefix"
}

# libcrypto only (no apps, no tests, no engines), static, from Debian's openssl source package.
make_crypto() {
  local prefix=$cache/openssl-mingw
  if [ -f "$prefix/lib64/libcrypto.a" ] || [ -f "$prefix/lib/libcrypto.a" ]; then
    echo "libcrypto for Windows: $prefix"
    return 0
  fi
  local work=$cache/openssl-mingw-build
  mkdir -p "$work"
  apt_source "$work" openssl
  local dsc orig
  dsc=$(ls "$work"/openssl_*.dsc 2>/dev/null | sort -V | tail -1 || true)
  orig=$(ls "$work"/openssl_*.orig.tar.* 2>/dev/null | grep -v "\.asc$" | sort -V | tail -1 || true)
  rm -rf "$work/src"
  if [ -n "$dsc" ]; then
  (cd "$work" && dpkg-source -x "$dsc" src >/dev/null)
  elif [ -n "$orig" ]; then
    echo "libcrypto for Windows: no Debian changes on the mirror, building $(basename "$orig")"
    mkdir "$work/src" && tar -xf "$orig" -C "$work/src" --strip-components=1
  else
    echo "libcrypto for Windows: Debian's openssl source could not be downloaded" >&2
    return 1
  fi
  (cd "$work/src" &&
   ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- --prefix="$prefix" \
     --libdir=lib no-shared no-tests no-engine no-dso no-module no-legacy &&
   nice -n 10 make -j"$jobs" build_libs &&
   make install_dev) > "$work/build.log" 2>&1 ||
    { echo "libcrypto for Windows failed; see $work/build.log" >&2; return 1; }
  echo "libcrypto for Windows: $prefix"
}

# The client library only (no broker, clients or plugins), with TLS through the libssl
# and libcrypto above and its locks through mingw's winpthread. Static, as those are:
# the bridge hands libmosquitto a TLS context of its own making, which only works when
# both use one OpenSSL in the process (a DLL would bring a second copy inside it).
# Its pkg-config file names what a program linking it needs.
make_mosquitto() {
  local prefix=$cache/mosquitto-mingw
  if [ -f "$prefix/lib/libmosquitto_static.a" ] && [ "$(cat "$prefix/version" 2>/dev/null)" = "$mosquitto_version" ]; then
    echo "libmosquitto for Windows: $prefix"
    return 0
  fi
  local crypto=$cache/openssl-mingw
  local work=$cache/mosquitto-mingw-build
  local dsc=$work/mosquitto_$mosquitto_version.dsc
  mkdir -p "$work"
  [ -f "$dsc" ] || apt_source "$work" "mosquitto=$mosquitto_version"
  [ -f "$dsc" ] || { echo "libmosquitto for Windows: Debian's mosquitto $mosquitto_version could not be downloaded" >&2; return 1; }
  echo "$mosquitto_dsc_sha256  $dsc" | sha256sum -c --quiet ||
    { echo "libmosquitto for Windows: $dsc is not the one this script names" >&2; return 1; }
  rm -rf "$work/src" "$work/build"
  # Unsigned by a key this machine knows: the checksum above vouches for the .dsc.
  (cd "$work" && dpkg-source -x "$dsc" src >/dev/null 2>&1)
  # Its Windows build names a pthreads-win32 folder of its own on C:; mingw has winpthread.
  sed -i 's|^\(\s*set (PTHREAD_LIBRARIES\) C:.*|\1 pthread)|; s|^\(\s*set (PTHREAD_INCLUDE_DIR\) C:.*|\1 "")|' \
    "$work/src/CMakeLists.txt"
  (cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_SYSTEM_NAME=Windows \
     -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc-posix -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix \
     -DCMAKE_RC_COMPILER=x86_64-w64-mingw32-windres -DCMAKE_FIND_ROOT_PATH="$crypto" \
     -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
     -DOPENSSL_ROOT_DIR="$crypto" -DOPENSSL_USE_STATIC_LIBS=TRUE \
     -DCMAKE_C_STANDARD_LIBRARIES="-lcrypt32 -lbcrypt -lws2_32 -luser32 -ladvapi32" \
     -DWITH_TLS=ON -DWITH_TLS_PSK=ON -DWITH_THREADING=ON -DWITH_STATIC_LIBRARIES=ON \
     -DWITH_CLIENTS=OFF -DWITH_BROKER=OFF -DWITH_APPS=OFF -DWITH_PLUGINS=OFF -DDOCUMENTATION=OFF \
     -DWITH_CJSON=OFF -DWITH_SRV=OFF &&
   nice -n 10 cmake --build "$work/build" -j"$jobs" --target libmosquitto_static &&
   rm -rf "$prefix" && mkdir -p "$prefix/lib/pkgconfig" "$prefix/include" &&
   cp "$work/build/lib/libmosquitto_static.a" "$prefix/lib/" &&
   cp "$work/src/include/mosquitto.h" "$work/src/include/mqtt_protocol.h" "$prefix/include/") \
    > "$work/build.log" 2>&1 ||
    { echo "libmosquitto for Windows failed; see $work/build.log" >&2; return 1; }
  cat > "$prefix/lib/pkgconfig/libmosquitto.pc" <<EOF
prefix=$prefix
Name: mosquitto
Description: mosquitto MQTT library (C bindings), static, for Windows
Version: ${mosquitto_version%%-*}
Cflags: -I\${prefix}/include -DLIBMOSQUITTO_STATIC
Libs: -L\${prefix}/lib -lmosquitto_static -L$crypto/lib -lssl -lcrypto -lws2_32 -lcrypt32 -lbcrypt -lpthread
EOF
  echo "$mosquitto_version" > "$prefix/version"
  echo "libmosquitto for Windows: $prefix"
}

install_packages
case "${1:-}" in
  --qt) make_qt ;;
  --crypto) make_crypto ;;
  --mosquitto) make_crypto; make_mosquitto ;;
  *) make_qt; make_crypto; make_mosquitto ;;
esac
