#!/usr/bin/env bash
# Checks that every source file follows .clang-format, builds everything with
# warnings as errors and runs the whole test suite, builds the Release type once (its
# optimiser warns where the others do not), then runs the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the tests of the host's threads
# (the data sets, the ordered batches, the output, the command's thread tests and the
# database's read in slices) under ThreadSanitizer. The test tree leaves out debug
# information no one reads here (the sanitizer trees keep it for their reports); the
# Release tree compiles every file without the test programs' precompiled header, so
# that a missing include fails there.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${VM_JOBS:-$(nproc)}
find app bench host quelmira tests tools \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format --dry-run --Werror
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVM_DEBUG_INFO=OFF -DVM_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DVM_TEST_PCH=OFF -DVM_WERROR=ON >/dev/null
cmake --build build-release -j"$jobs"
if [ "${VM_SKIP_SANITIZERS:-0}" != 1 ]; then
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVM_SANITIZE=ON -DVM_BENCH=OFF -DVM_WERROR=ON >/dev/null
  cmake --build build-sanitize -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVM_TSAN=ON -DVM_BENCH=OFF -DVM_WERROR=ON >/dev/null
  cmake --build build-tsan -j"$jobs" --target test_dataset test_threads test_output test_app test_database
  # (the command the app tests run is the instrumented one: a report fails its run)
  export TSAN_OPTIONS=halt_on_error=1
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L '^host/(dataset|threads|output)$'
  # the command's thread tests, and the database's read in slices (with its server)
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L '^(app|host/database)$' \
    -R '^(Threads\.|Engine\.LargeTablesAreReadInSlices)'
fi
