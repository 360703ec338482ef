#!/usr/bin/env bash
# Installs what is missing, builds and makes the Debian package
# zuvanto-configurator_<version>_<arch>.deb in the build folder (./build or $ZV_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
build=${ZV_BUILD_DIR:-build}
cpack --config "$build/CPackConfig.cmake" -B "$build" >/dev/null
ls "$build"/zuvanto-configurator_*.deb
