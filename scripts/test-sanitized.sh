#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan and runs
# every test there. Slower than scripts/test.sh; not part of CI's run.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
ZV_BUILD_DIR=build-asan ./scripts/build.sh -DZV_SANITIZE=ON
cd build-asan
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j"$(nproc)" "$@"
