#!/usr/bin/env bash
# The peak memory of the graphs with the BY groups, run by hand (not by CI):
#
#   bench/plots_memory.sh [BUILD_DIR]
#       (default build; COUNTS="1000 3000 10000"; PLOTS="all;(periodogram ssa)")
#
# BY groups of 24 to 60 monthly rows and two series, --html, with each PLOTS= value
# of PLOTS (separated by semicolons; default PLOTS=ALL and PLOTS=(PERIODOGRAM SSA)),
# at each count of COUNTS (THREADS=n: run with --set THREADS=n). Prints wall
# seconds, CPU seconds (user and system, every thread) and the peak resident size
# of each run (/usr/bin/time -v). Aims: with PLOTS=ALL the peak at
# 30,000 BY groups within 16 MB of the peak at 1,000; with PLOTS=(PERIODOGRAM SSA)
# the peaks flat within 3 MB from 1,000 to 15,000 BY groups
# (COUNTS="1000 3000 10000 15000 30000" for both).
#
# Recorded on a shared machine (RelWithDebInfo, THREADS= unset), peak MiB, and wall
# seconds beside (noisy: other builds ran):
#                                  1,000       3,000      10,000      15,000      30,000
#   PLOTS=ALL, before           25.6  2.9  30.6 14.7  40.1 52.7  47.5 50.3  68.4 79.4
#     texts reused by content   23.6  2.7  24.5  8.6  30.0 63.8  30.9 59.9  34.7 72.2
#   PLOTS=(PERIODOGRAM SSA)     21.2  1.0  25.4  2.5  28.7  8.3  34.0 13.6
#     texts reused by content   22.5  1.8  21.3  2.7  23.2  9.4  24.7 12.8  31.6 21.4
# With the texts reused: PLOTS=ALL 11.1 MB from 1,000 to 30,000 BY groups (aim 16 MB:
# met); PLOTS=(PERIODOGRAM SSA) 3.4 MB between the lowest and highest peak from 1,000
# to 15,000 (aim 3 MB: not met; 2.2 MB between 1,000 and 15,000). The report, the
# listing, the data sets and the log (but its times) byte for byte the same.
#
# Then (8 cores, THREADS= unset), peak MiB, wall and CPU seconds:
#                                  1,000            3,000           10,000           15,000           30,000
#   PLOTS=ALL, texts reused    23.1  2.0  2.3  28.6  6.6  7.3  29.8 24.8 26.8  31.4 56.1 43.8  34.6 93.5 95.4
#     messages not kept        23.4  2.4  2.7  25.1  6.5  7.3  28.4 27.3 29.5  28.5 30.1 33.0  28.8 72.8 80.9
#       and long rooms dropped
#   PLOTS=(PERIODOGRAM SSA)    20.6  1.5  1.5  23.7  3.2  3.5  29.9  9.6 10.2  32.5 15.1 16.2  39.1 29.0 30.6
#     the same                 20.4  1.0  1.1  21.9  2.1  2.4  23.9  8.9  9.7  24.4 10.5 11.7  29.7 21.0 22.9
# With THREADS=1, 1,000 and 15,000 BY groups: PLOTS=ALL 20.4 and 20.4 MiB, PLOTS=(PERIODOGRAM
# SSA) 18.1 and 24.4 MiB before, 18.1 and 21.3 after. The texts no longer grew (their items
# and bytes held 0.14 MB at the peak at 1,000 and at 10,000 BY groups, heaptrack): what
# grew was the list of every message issued (kept for tests, about 200 bytes a BY group
# here: the window length's warnings), now not kept by the command, and, with workers,
# the room kept by the rendered objects and batches reused for the next ones (each in
# time holding the room of the longest), now dropped past 64 KiB of rows and 1 MiB of
# text. PLOTS=ALL 5.4 MB from 1,000 to 30,000 BY groups (aim 16 MB: met); PLOTS=
# (PERIODOGRAM SSA) 4.0 MB from 1,000 to 15,000 (aim 3 MB: not met). The report, the
# listing, the data sets and the log (but its times) byte for byte the same, THREADS=1,
# 2 and 8.
#
# Then (8 cores shared, load 5 to 10, THREADS= unset), the lower peak MiB of two runs:
#                                  1,000   3,000  10,000  15,000  30,000
#   PLOTS=ALL, before               24.7    29.8    32.1    31.3    30.3
#     the contents list spooled     22.7    22.9    24.2    25.7    25.5
#     and rows rooms above 16 KiB
#     dropped, listings reserved
#     apart from drawings
#   PLOTS=(PERIODOGRAM SSA)         21.9    25.3    27.2    28.1    32.4
#     the same                      20.2    21.7    22.6    22.4    22.8
# With THREADS=1, 1,000 and 15,000 BY groups: PLOTS=(PERIODOGRAM SSA) 18.4 and 22.1 MiB
# before, 17.0 and 17.9 after. What grew: at the step's end the contents list (6 MB at
# 15,000 BY groups) was read into a text that grew to twice the 1 MiB limit before it
# went to the batch's scratch file, and was written through a 1 MiB chunk; the rows
# rooms rendered objects kept (up to 64 KiB each: a results vector of the singular
# spectrum, tens of KiB, in time in every object kept, in every batch's pool); and
# each batch's listing reserved the room of the report's drawings. Now the list goes
# to the scratch file a 64 KiB chunk at a time, written 64 KiB at a time, objects keep
# rows rooms up to 16 KiB, and each output reserves for its own texts. PLOTS=
# (PERIODOGRAM SSA) 2.4 MB from 1,000 to 15,000 (aim 3 MB: met; 0.9 MB with
# THREADS=1); PLOTS=ALL 2.8 MB from 1,000 to 30,000. With workers the peak still varies
# from run to run (the other run at 15,000 BY groups: 24.9 MiB). The report, the
# listing, the data sets and the log (but its times) byte for byte the same, THREADS=1,
# 2 and 8.
#
# Then (8 cores shared, load 5 to 7), PLOTS=(PERIODOGRAM SSA), peak MiB at 1,000 and
# 15,000 BY groups. When the contents lists had moved up to the steps' tops, the report
# was arranged at the run's end through a mapping of the whole grown file (750 MB at
# 15,000 BY groups), whose pages counted: 70.2 and 740.0. Arranged from the places
# each step's part recorded, copied by the kernel:
#   THREADS= unset, six runs    22.2 26.8   23.2 28.5   23.1 26.4   23.1 28.8   23.2 26.4   22.8 26.7
#   THREADS=1, two runs         19.8 20.0   19.8 19.9
#   THREADS=2, THREADS=4        22.1 23.8   22.4 24.2
# Aim 3 MB: met with THREADS=1, 2 and 4 (0.1 to 1.8 MB), not with THREADS= unset (3.2 to 5.7
# MB, as before the lists moved: 2.4 and 4.7 MB above). The report byte for byte the
# same as the mapping's.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
counts=${COUNTS:-1000 3000 10000}
case "$build" in /*) command="$build/velmoranth" ;; *) command="$(pwd)/$build/velmoranth" ;; esac
[ -x "$command" ] || { echo "no command at $command: build it first" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vm-plots-XXXXXX")
[ -d "$work" ] || exit 1
trap 'rm -rf "$work"' EXIT

for n in $counts; do
  mkdir -p "$work/in$n"
  /usr/bin/python3 - "$n" "$work/in$n/sales.csv" <<'PY'
import random, sys
groups, path = int(sys.argv[1]), sys.argv[2]
draw = random.Random(20261217)
with open(path, "w") as f:
    f.write("group,date,a,b\n")
    for g in range(groups):
        months = draw.randrange(24, 61)
        f.write("".join("G%06d,%d-%02d-01,%d.%02d,%d\n" % (
            g, 2000 + m // 12, m % 12 + 1, draw.randrange(100, 1000), draw.randrange(100), draw.randrange(5000))
            for m in range(months)))
PY
done

printf '%-28s %8s %8s %8s %9s\n' "" "groups" "wall s" "CPU s" "peak MiB"
IFS=';' read -r -a plots_list <<<"${PLOTS:-all;(periodogram ssa)}"
for plots in "${plots_list[@]}"; do
  cat >"$work/step.vm" <<VM
proc velmoranth data=in.sales out=work.out plots=$plots;
  by group;
  id date interval=month accumulate=total;
  var a b;
run;
VM
  for n in $counts; do
    o="$work/out"
    rm -rf "$o"
    mkdir -p "$o"
    /usr/bin/time -v -o "$work/time" "$command" ${THREADS:+--set THREADS=$THREADS} --work "$o" --log "$o/vm.log" --lib in="$work/in$n" \
      --html "$o/report.html" "$work/step.vm" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    awk -v p="plots=$plots" -v n="$n" '
      /Elapsed \(wall clock\)/ { split($NF, t, ":"); w = t[1] * 60 + t[2]; if (length(t) == 3) w = t[1] * 3600 + t[2] * 60 + t[3] }
      /User time \(seconds\)|System time \(seconds\)/ { c += $NF }
      /Maximum resident set size/ { m = $NF }
      END { printf "%-28s %8d %8.2f %8.2f %9.1f\n", p, n, w, c, m / 1024 }' "$work/time"
    if [ -n "${KEEP:-}" ]; then mkdir -p "$KEEP/$n-${plots//[^a-z]/}" && cp "$o"/* "$KEEP/$n-${plots//[^a-z]/}/"; fi
  done
done
