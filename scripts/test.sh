#!/usr/bin/env bash
# Builds everything and runs the whole test suite, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the data set tests (where
# the host's worker threads are) under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${VM_JOBS:-$(nproc)}
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
if [ "${VM_SKIP_SANITIZERS:-0}" != 1 ]; then
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVM_SANITIZE=ON -DVM_BENCH=OFF >/dev/null
  cmake --build build-sanitize -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVM_TSAN=ON -DVM_BENCH=OFF >/dev/null
  cmake --build build-tsan -j"$jobs" --target test_dataset
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L '^host/dataset$'
fi
