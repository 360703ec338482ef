#!/usr/bin/env bash
# Cross-builds with a CMake toolchain file into $ZV_BUILD_DIR (required):
#   ZV_BUILD_DIR=build-arm64 scripts/build-cross.sh cmake/aarch64-linux-gnu.cmake [cmake options] [-- targets]
# The manuals and icons are rendered by the tools of a build for this machine
# ($ZV_HOST_BUILD_DIR, default ./build), which is configured and those tools built when
# needed. Arguments up to "--" go to the configuration, those after it name the targets
# to build (default: all).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZV_BUILD_DIR:?ZV_BUILD_DIR names the cross build folder}
host_build=${ZV_HOST_BUILD_DIR:-build}
toolchain=${1:?a CMake toolchain file}; shift
options=() targets=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
[ $# -gt 0 ] && shift && targets=("$@")
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}

if [ ! -f "$host_build/CMakeCache.txt" ]; then
  cmake -S . -B "$host_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$host_build" -j"$(nproc)" --target zv-render-manual zv-render-icon

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain" \
  -DZV_HOST_BUILD_DIR="$(cd "$host_build" && pwd)" "${options[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" ${targets[@]:+--target "${targets[@]}"}
