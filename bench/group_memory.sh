#!/usr/bin/env bash
# The memory of one large BY group, run by hand (not by CI):
#
#   bench/group_memory.sh [BUILD_DIR] [BEFORE_BUILD_DIR]
#       (default build; ROWS="10000000 30000000 100000000"; THREADS=3)
#
# One BY group of ROWS rows (daily dates over twenty years, two series), monthly
# ACCUMULATE=TOTAL, OUT= and OUTSUM=. Prints wall seconds, processor seconds and the
# peak of the anonymous resident memory (RssAnon, sampled every 20 ms) and of the
# whole resident size (VmRSS, which also counts the file pages of the input and of
# the blocks kept in files) of each run; with a second build, the same for it and
# whether the outputs are byte for byte the same.  Aim: RssAnon at most 256 MB for
# one BY group of 10^8 rows.  The input is written with mawk (about a million rows
# a second, 2.1 GB at 10^8 rows) in a temporary folder removed at the end.
#
# Recorded on a shared machine (RelWithDebInfo, THREADS=3, load 8-10), peak MiB of
# RssAnon and VmRSS, wall and processor seconds; the outputs byte for byte the same:
#                                     10^7 rows                    10^8 rows
#                           RssAnon VmRSS  wall   cpu    RssAnon  VmRSS   wall   cpu
#   before (heap blocks)      237.3 243.6 11.45  9.93     1954.2 1960.4 122.74 94.57
#   blocks kept in files      110.5 243.5  9.91  7.43      110.7 1961.2 113.91 85.05
# (3x10^7 rows: 618 -> 110 MiB.)  Aim met: 110.7 MiB at 10^8 rows.  VmRSS still counts
# the file pages while the kernel has no other use for them.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
before=${2:-}
rows_list=${ROWS:-10000000 30000000 100000000}
threads=${THREADS:-3}
command_of() { case "$1" in /*) echo "$1/velmoranth" ;; *) echo "$(pwd)/$1/velmoranth" ;; esac; }
command=$(command_of "$build")
[ -x "$command" ] || { echo "no command at $command: build it first" >&2; exit 2; }
[ -z "$before" ] || [ -x "$(command_of "$before")" ] || { echo "no command in $before" >&2; exit 2; }
command -v mawk >/dev/null || { echo "mawk is needed to write the input" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vm-group-XXXXXX")
[ -d "$work" ] || exit 1
trap 'rm -rf "$work"' EXIT

# run LABEL COMMAND OUT: one run, its figures on one line
run() {
  local label=$1 cmd=$2 out=$3
  rm -rf "$out" && mkdir -p "$out"
  local start end peak_anon=0 peak_rss=0 a r
  start=$(date +%s.%N)
  "$cmd" --work "$out" --log "$out/vm.log" --lib in="$work/in" --lib res="$out" --set THREADS="$threads" \
    bench/daily_total.vm &
  local pid=$!
  while [ -r "/proc/$pid/status" ]; do
    a=$(awk '/^RssAnon/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    r=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    [ -n "$a" ] && [ "$a" -gt "$peak_anon" ] && peak_anon=$a
    [ -n "$r" ] && [ "$r" -gt "$peak_rss" ] && peak_rss=$r
    sleep 0.02
  done
  wait "$pid" || { cat "$out/vm.log" >&2; exit 1; }
  end=$(date +%s.%N)
  local cpu
  cpu=$(sed -n 's/.*elapsed, \([0-9.]*\) s processor time.*/\1/p' "$out/vm.log" | tail -n 1)
  printf '%-22s %11d %8.2f %8s %10.1f %10.1f\n' "$label" "$rows" "$(echo "$end - $start" | bc)" "$cpu" \
    "$(echo "$peak_anon / 1024" | bc -l)" "$(echo "$peak_rss / 1024" | bc -l)"
}

printf '%-22s %11s %8s %8s %10s %10s\n' "" "rows" "wall s" "cpu s" "RssAnon" "VmRSS"
for rows in $rows_list; do
  mkdir -p "$work/in"
  mawk -v n="$rows" -f bench/daily_rows.awk >"$work/in/g.csv"
  run "this build" "$command" "$work/after"
  if [ -n "$before" ]; then
    run "before" "$(command_of "$before")" "$work/before"
    for f in m.csv s.csv; do
      cmp -s "$work/after/$f" "$work/before/$f" || echo "  $f differs from the build before" >&2
    done
  fi
  rm -f "$work/in/g.csv"
done
