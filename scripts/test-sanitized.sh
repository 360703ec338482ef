#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan
# ($ZV_ASAN_BUILD_DIR) and runs the suite there with leak detection on: a memory
# error, undefined behaviour or a leak fails the test that caused it. Slower than
# scripts/test.sh; .ci/run runs both. The tests labelled "package" (the Debian package
# and the screenshot runs) are left out: they test no memory use but files, the
# validators' verdicts and that every window still appears, which the release suite
# does already.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
build=${ZV_ASAN_BUILD_DIR:-build-asan}
ZV_BUILD_DIR=$build ./scripts/build.sh -DZV_SANITIZE=ON
suppressions=$PWD/scripts/lsan.supp
cd "$build"
LSAN_OPTIONS=suppressions=$suppressions ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j"$(nproc)" -LE package "$@"
