#!/usr/bin/env bash
# Builds the command and runs the example program; the log goes to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target velmoranth quelmira
./build/velmoranth --lib ex=examples/data examples/monthly.vm
