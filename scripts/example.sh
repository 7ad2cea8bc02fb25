#!/usr/bin/env bash
# Builds the command and runs the example program; the log goes to standard error
# and the data sets it writes go to build/example (one CSV file and its metadata
# each), with its two XML documents, listed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target velmoranth quelmira
rm -rf build/example
mkdir -p build/example
./build/velmoranth --lib ex=examples/data --lib res=build/example examples/monthly.vm
echo "Data sets written to build/example:"
for f in build/example/*.csv; do
  printf '  %-28s %6d rows\n' "$(basename "$f")" "$(($(wc -l <"$f") - 1))"
done
echo "XML documents written to build/example:"
for f in build/example/*.xml; do
  printf '  %-28s %6d bytes\n' "$(basename "$f")" "$(wc -c <"$f")"
done
