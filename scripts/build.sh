#!/usr/bin/env bash
# Configures and builds into ./build (or $ZV_BUILD_DIR). A new build folder is made for
# Ninja (or the generator named in $CMAKE_GENERATOR); a folder made earlier keeps the
# generator it was made with, as cmake refuses to switch one in place.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZV_BUILD_DIR:-build}
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
