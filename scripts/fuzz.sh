#!/usr/bin/env bash
# Builds every fuzz target with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz and runs each for the given number of
# seconds (default 60), one after the other, starting from its corpus in the
# repository. Prints per target the inputs executed, the coverage reached and the
# findings; an input that made a target fail is kept under build-fuzz/findings/<target>/
# (copy it into the target's corpus once the fault is fixed).
#
#   scripts/fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build=${ZV_FUZZ_BUILD_DIR:-build-fuzz}
./scripts/install-deps.sh

# Every target with its corpus folder, as registered in tests/fuzz/targets.cmake.
declare -A corpus
while read -r name dir; do
  corpus[$name]=$dir
done < <(sed -n '/zv_add_fuzz_target(/,/CORPUS/p' tests/fuzz/targets.cmake |
         awk '/zv_add_fuzz_target\(/ { sub(/.*\(/, ""); name = $1 }
              /CORPUS/ { sub(/.*\$\{tests_dir\}\//, "tests/"); sub(/\).*/, ""); print name, $0 }')
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=($(printf '%s\n' "${!corpus[@]}" | sort))

# The libraries get coverage instrumentation too, so the fuzzer sees into the parsers
# they hold; only the fuzz programs themselves link libFuzzer.
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_FUZZ=ON -DBUILD_TESTING=ON \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" -j"${ZV_JOBS:-2}" --target "${targets[@]}"

summary=()
failed=0
# The settings and bus-folder targets write files for every input; in memory, their
# saves (each ends in fsync) cost nothing and the fuzzer gets many more runs.
fuzz_tmp=$(mktemp -d "$( [ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/zv-fuzz.XXXXXX")
trap 'rm -rf "$fuzz_tmp"' EXIT
for t in "${targets[@]}"; do
  work="$build/fuzz-corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$work" "$findings"
  # Findings of earlier runs stay (until they join the corpus) but are not counted again.
  started="$build/fuzz-$t.started"
  touch "$started"
  cp -n "${corpus[$t]}"/* "$work"/ 2>/dev/null || true
  log="$build/fuzz-$t.log"
  echo "== $t: ${seconds}s"
  set +e
  TMPDIR=$fuzz_tmp UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
    "$build/fuzz/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" >"$log" 2>&1
  rc=$?
  set -e
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  found=$(find "$findings" -type f -newer "$started" | wc -l)
  if [ "$rc" -ne 0 ]; then
    failed=1
    grep -m1 -E 'ERROR|runtime error|deadly signal' "$log" || true
    echo "   (log: $log)"
  fi
  summary+=("$(printf '%-22s executions %10s   coverage %6s edges %7s features   findings %s' \
    "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$found")")
done
echo
printf '%s\n' "${summary[@]}"
exit "$failed"
