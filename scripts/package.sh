#!/usr/bin/env bash
# Installs what is missing, builds and makes the Debian package
# zuvanto-configurator_<version>_<arch>.deb in the build folder.
#
#   scripts/package.sh                 this machine's architecture, in ./build (or $ZV_BUILD_DIR)
#   scripts/package.sh --arch arm64    cross-built for arm64 (a Raspberry Pi) in ./build-arm64
#                                      (or $ZV_ARM64_BUILD_DIR), with cmake/aarch64-linux-gnu.cmake
# A cross build renders its manuals and icons with the tools of a build for this machine
# ($ZV_HOST_BUILD_DIR, default ./build), as it cannot run its own tools at full speed.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=$(dpkg --print-architecture)
case "${1:-}" in
  --arch) arch=${2:?--arch needs an architecture} ;;
  "") ;;
  *) echo "usage: $0 [--arch arm64]" >&2; exit 2 ;;
esac
if [ "$arch" = "$(dpkg --print-architecture)" ]; then
  ./scripts/install-deps.sh
  ./scripts/build.sh
  build=${ZV_BUILD_DIR:-build}
elif [ "$arch" = arm64 ]; then
  ./scripts/install-deps.sh --arch arm64
  build=${ZV_ARM64_BUILD_DIR:-build-arm64}
  ZV_BUILD_DIR=$build ./scripts/build-cross.sh cmake/aarch64-linux-gnu.cmake -DBUILD_TESTING=OFF
else
  echo "No cross build for $arch (arm64 is)" >&2
  exit 2
fi
cpack --config "$build/CPackConfig.cmake" -B "$build" >/dev/null
ls "$build"/zuvanto-configurator_*_"$arch".deb
