#!/usr/bin/env bash
# Makes the toolchain for the Windows build in ~/.cache/zuvanto (or $ZV_WINDOWS_CACHE):
#   qt6-mingw/       Qt 6.4.2 for x86_64-w64-mingw32 (unpacked from the ready archive when
#                    one is at hand, else built from Debian's sources: about an hour)
#   openssl-mingw/   OpenSSL's libcrypto for the same target, for the release signature check
# and installs the Debian packages the Windows build, its tests and the installer need.
#
#   scripts/windows-toolchain.sh            everything that is missing
#   scripts/windows-toolchain.sh --qt       only Qt
#   scripts/windows-toolchain.sh --crypto   only libcrypto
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

install_packages
case "${1:-}" in
  --qt) make_qt ;;
  --crypto) make_crypto ;;
  *) make_qt; make_crypto ;;
esac
