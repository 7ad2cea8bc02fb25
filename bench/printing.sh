#!/usr/bin/env bash
# The printed output's memory and time, run by hand (not by CI) on a quiet machine:
#
#   bench/printing.sh [BUILD_DIR]     (default build; RUNS=3 runs of each timing)
#
# 1. 100,000 BY groups x 24 monthly rows x 2 series, OUT= and OUTSUM=, without
#    printing, and the same with PRINT=(SUMMARY DESCSTATS), --listing and --html.
#    Aims: the printed run's peak <= 64 MB, its wall <= 1.5 x the unprinted one.
# 2. 1,000 BY groups with PLOTS=ALL and --html against the same step without
#    printing. Aim: peak <= the unprinted peak + 64 MB.
# 3. BY groups of 2 monthly rows, PRINT=ALL and --html, at 1,000, 10,000 and
#    100,000 BY groups. Aim: the three peaks the same within 16 MB.
# 4. Every output of the printed step of 1. (data sets, listing, report) at 10,000
#    and 100,000 BY groups compared byte for byte with those of a reference build
#    (REF=path of its velmoranth command, say a worktree of an earlier commit built
#    beside this one; without REF= the comparisons are left out).
# 5. 1,000 and 5,000 BY groups x 24 monthly rows with BYVECTORPLOTS=ALL (graphs
#    across every BY group), --listing and --html. Aim: the two peaks the same
#    within 16 MB. With REF=, the listing and the report compared byte for byte with
#    the reference build's.
# 6. Programs of 250 and 1,000 printing steps (20 BY groups x 24 monthly rows each,
#    PRINT=(SUMMARY DESCSTATS)) with --listing alone and with --listing and --html:
#    each step appends its part to the files, never copies what the steps before it
#    wrote. Aims: 1,000 steps with --html <= 2 x the same without it, and 1,000 steps
#    <= 4.5 x 250 steps.
#
# Timings are the best and the median of RUNS runs, peak memory the largest
# resident size seen; the load average is printed with each section, and each
# figure beside its aim. Outputs replace those of the run before, as they would
# for a user.
#
# Recorded with RUNS=1 on a shared machine (8 cores, load 5 to 7), once the report was
# arranged at the run's end from the places each step's part recorded, copied by the
# kernel, instead of through a mapping of the whole grown file (before it, beside):
# 1. printed: peak 51.2 MB (317.6), best 1.76 s (3.60), against 0.67 s unprinted;
#    10,000 BY groups 48.7 MB (72.5). Aim 64 MB: met.
# 2. PLOTS=ALL: 22.1 MB (208.2), unprinted 13.5 MB. Aim met.
# 3. 1,000, 10,000, 100,000 BY groups: 26.5, 45.4, 52.6 MB (26.5, 69.0, 317.9); with
#    THREADS=1 16.6 and 23.4 MB at 1,000 and 100,000. Aim 16 MB: not met with workers.
# 4. data sets, listing and report byte-identical at 10,000 and 100,000 BY groups.
# 5. 44.0 and 50.4 MB (50.7 and 79.4). Aim met.
# 6. 1,000 steps with --html 20.6 MB (75.7); the best of three runs 2.21 s and 0.55 s
#    for 250 steps, 4.0 x (aim 4.5: met).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-3}
ref=${REF:-}
if [ -n "$ref" ] && [ ! -x "$ref" ]; then echo "no reference command at $ref (REF=)" >&2; exit 2; fi
case "$build" in /*) command="$build/velmoranth" ;; *) command="$(pwd)/$build/velmoranth" ;; esac
[ -x "$command" ] || { echo "no command at $command: build it first" >&2; exit 2; }
py=/usr/bin/python3

work=$(mktemp -d "${TMPDIR:-/tmp}/vm-printing-XXXXXX")
[ -d "$work" ] || exit 1
trap 'rm -rf "$work"' EXIT

# ---- the inputs: GROUPS BY groups of MONTHS monthly rows, two series
make_input() {  # make_input GROUPS MONTHS DIR
  mkdir -p "$3"
  "$py" - "$1" "$2" "$3/sales.csv" <<'EOF'
import random, sys
groups, months, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
draw = random.Random(20240611)
with open(path, "w") as f:
    f.write("group,date,a,b\n")
    for g in range(groups):
        f.write("".join("G%06d,%d-%02d-01,%d.%02d,%d\n" % (
            g, 2000 + m // 12, m % 12 + 1, draw.randrange(100, 1000), draw.randrange(100), draw.randrange(5000))
            for m in range(months)))
EOF
}
make_input 100000 24 "$work/a100k"
make_input 10000 24 "$work/a10k"
make_input 1000 24 "$work/b1k"
make_input 5000 24 "$work/b5k"
for n in 1000 10000 100000; do make_input "$n" 2 "$work/c$n"; done
make_input 20 24 "$work/e20"

step() {  # step FILE OPTIONS [STATEMENTS]
  cat >"$1" <<EOF
proc velmoranth data=in.sales out=work.out outsum=work.sum $2;
  by group;
  id date interval=month accumulate=total;
  var a b;
  ${3:-}
run;
EOF
}
step "$work/plain.vm" ""
step "$work/summary.vm" "print=(summary descstats)"
step "$work/plots.vm" "plots=all"
step "$work/all.vm" "print=all"
step "$work/byvector.vm" "byvectorplots=all"
for n in 250 1000; do  # many printing steps, one after another
  for ((i = 0; i < n; i++)); do
    echo "proc velmoranth data=in.sales out=work.out$((i % 3)) print=(summary descstats); by group;"
    echo "  id date interval=month accumulate=total; var a b; run;"
  done >"$work/steps$n.vm"
done

# ---- runs: best and median wall seconds, largest peak resident kilobytes
declare -A best median peak
measure() {  # measure KEY RUNS INPUT_DIR PROGRAM [OPTIONS...]: the build's command
  local key=$1 n=$2 in=$3 prog=$4
  shift 4
  local times="$work/$key.times"
  : >"$times"
  mkdir -p "$o"
  for ((i = 0; i < n; i++)); do
    if ! /usr/bin/time -a -o "$times" -f "%e %M" "$command" --work "$o" --log "$o/vm.log" --lib in="$in" "$@" "$prog" \
      >/dev/null 2>"$work/$key.err"; then
      echo "$key failed:" >&2
      cat "$work/$key.err" >&2
      exit 1
    fi
  done
  # wall seconds sorted: the first and the middle one; the largest resident size
  read -r best[$key] median[$key] peak[$key] < <(sort -g "$times" |
    awk '{ w[NR] = $1; if ($2 > m) m = $2 } END { print w[1], w[int((NR + 1) / 2)], m }')
}
run_vm() {  # run_vm COMMAND OUT_DIR INPUT_DIR PROGRAM [OPTIONS...]: once, untimed
  local cmd=$1 out=$2 in=$3 prog=$4
  shift 4
  mkdir -p "$out"
  "$cmd" --work "$out" --log "$out/vm.log" --lib in="$in" "$@" "$prog"
}
row() {  # row LABEL KEY AIM
  awk -v n="$1" -v b="${best[$2]}" -v m="${median[$2]}" -v p="${peak[$2]}" -v aim="$3" \
    'BEGIN { printf "%-52s %7.2f %7.2f %9.1f  %s\n", n, b, m, p / 1024, aim }'
}
header() {  # header TITLE
  echo
  echo "$1  (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
  printf '%-52s %7s %7s %9s  %s\n' "" "best s" "median" "peak MB" "aim"
}
verdict() {  # verdict CONDITION: "met" or "NOT met"
  if awk "BEGIN { exit !($1) }"; then echo met; else echo "NOT met"; fi
}
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

echo "velmoranth: $command"
o="$work/out"

# ---- 1. printed against unprinted, 100,000 BY groups
measure a_plain "$runs" "$work/a100k" "$work/plain.vm"
measure a_print "$runs" "$work/a100k" "$work/summary.vm" \
  --listing "$o/listing.txt" --html "$o/report.html"
header "1. 100,000 BY groups x 24 months x 2 series, OUT= and OUTSUM=, $runs runs"
row "without printing" a_plain ""
row "PRINT=(SUMMARY DESCSTATS), --listing, --html" a_print \
  "peak <= 64 MB: $(verdict "${peak[a_print]} <= 65536"); wall <= 1.5 x unprinted: $(awk -v a="${best[a_print]}" -v b="${best[a_plain]}" 'BEGIN { printf "%.2f x", a / b }') $(verdict "${best[a_print]} <= 1.5 * ${best[a_plain]}")"
printf '  listing %s MB, report %s MB\n' "$(du -m "$o/listing.txt" | cut -f1)" "$(du -m "$o/report.html" | cut -f1)"
# linear in the step: what printing adds per BY group, at a tenth of the BY groups
measure a10_plain "$runs" "$work/a10k" "$work/plain.vm"
measure a10_print "$runs" "$work/a10k" "$work/summary.vm" --listing "$o/listing.txt" --html "$o/report.html"
row "without printing, 10,000 BY groups" a10_plain ""
row "printed, 10,000 BY groups" a10_print ""
awk -v a="${best[a10_print]}" -v b="${best[a10_plain]}" -v c="${best[a_print]}" -v d="${best[a_plain]}" \
  'BEGIN { printf "  printing adds %.1f us a BY group at 10,000 BY groups, %.1f us at 100,000 (%.2f times)\n",
           (a - b) * 1e6 / 1e4, (c - d) * 1e6 / 1e5, ((c - d) / 1e5) / ((a - b) / 1e4) }'

# ---- 2. PLOTS=ALL, 1,000 BY groups
measure b_plain "$runs" "$work/b1k" "$work/plain.vm"
measure b_plots "$runs" "$work/b1k" "$work/plots.vm" \
  --listing "$o/listing.txt" --html "$o/report.html"
header "2. 1,000 BY groups x 24 months x 2 series, PLOTS=ALL, $runs runs"
row "without printing" b_plain ""
row "PLOTS=ALL, --listing, --html" b_plots \
  "peak <= unprinted + 64 MB = $(mb $((peak[b_plain] + 65536))) MB: $(verdict "${peak[b_plots]} <= ${peak[b_plain]} + 65536")"
printf '  report %s MB\n' "$(du -m "$o/report.html" | cut -f1)"

# ---- 3. PRINT=ALL, BY groups of two months
for n in 1000 10000 100000; do
  measure "c$n" "$runs" "$work/c$n" "$work/all.vm" \
    --listing "$o/listing.txt" --html "$o/report.html"
done
header "3. BY groups of 2 months x 2 series, PRINT=ALL, --listing, --html, $runs runs"
low=${peak[c1000]} high=${peak[c1000]}
for n in 1000 10000 100000; do
  row "$n BY groups" "c$n" ""
  if ((peak[c$n] < low)); then low=${peak[c$n]}; fi
  if ((peak[c$n] > high)); then high=${peak[c$n]}; fi
done
echo "  peaks within $(mb $((high - low))) MB of each other; aim within 16 MB: $(verdict "$high - $low <= 16384")"

# ---- 4. the outputs against the reference build's
if [ -n "$ref" ]; then
  echo
  echo "4. the outputs of 1.'s printed step against $ref"
  for n in 10k 100k; do
    mine="$work/mine$n" theirs="$work/ref$n"
    run_vm "$command" "$mine" "$work/a$n" "$work/summary.vm" --listing "$mine/listing.txt" --html "$mine/report.html"
    run_vm "$ref" "$theirs" "$work/a$n" "$work/summary.vm" --listing "$theirs/listing.txt" --html "$theirs/report.html"
    differ=0
    for f in out.csv sum.csv listing.txt report.html; do
      [ -e "$mine/$f" ] || { echo "  $n BY groups: $f is not written" >&2; differ=1; continue; }
      cmp -s "$mine/$f" "$theirs/$f" || { echo "  $n BY groups: $f differs"; differ=1; }
    done
    # the metadata of the data sets too, where the host writes it
    for f in "$theirs"/*; do
      b=$(basename "$f")
      case "$b" in out.csv | sum.csv | listing.txt | report.html | vm.log) continue ;; esac
      [ -f "$f" ] || continue
      cmp -s "$f" "$mine/$b" || { echo "  $n BY groups: $b differs"; differ=1; }
    done
    if ((differ == 0)); then
      echo "  $n BY groups: data sets, listing and report byte-identical ($(du -m "$mine/report.html" | cut -f1) MB report)"
    fi
    rm -rf "$mine" "$theirs"
  done
fi

# ---- 5. graphs across every BY group
declare -A size
for n in 1k 5k; do
  measure "d$n" "$runs" "$work/b$n" "$work/byvector.vm" --listing "$o/listing.txt" --html "$o/report.html"
  size[$n]=$(du -m "$o/report.html" | cut -f1)
done
header "5. BY groups of 24 months x 2 series, BYVECTORPLOTS=ALL, --listing, --html, $runs runs"
row "1,000 BY groups (report ${size[1k]} MB)" d1k ""
row "5,000 BY groups (report ${size[5k]} MB)" d5k ""
echo "  peaks within $(mb $((peak[d5k] > peak[d1k] ? peak[d5k] - peak[d1k] : peak[d1k] - peak[d5k]))) MB of each other; aim within 16 MB: $(verdict "${peak[d5k]} - ${peak[d1k]} <= 16384 && ${peak[d1k]} - ${peak[d5k]} <= 16384")"
if [ -n "$ref" ]; then
  for n in 1k 5k; do
    mine="$work/mine$n" theirs="$work/ref$n"
    run_vm "$command" "$mine" "$work/b$n" "$work/byvector.vm" --listing "$mine/listing.txt" --html "$mine/report.html"
    run_vm "$ref" "$theirs" "$work/b$n" "$work/byvector.vm" --listing "$theirs/listing.txt" --html "$theirs/report.html"
    differ=0
    for f in listing.txt report.html; do cmp -s "$mine/$f" "$theirs/$f" || { echo "  $n BY groups: $f differs from $ref's"; differ=1; }; done
    if ((differ == 0)); then echo "  $n BY groups: listing and report byte-identical with $ref's"; fi
    rm -rf "$mine" "$theirs"
  done
fi

# ---- 6. many printing steps
for n in 250 1000; do
  measure "e${n}_listing" "$runs" "$work/e20" "$work/steps$n.vm" --listing "$o/listing.txt"
  measure "e${n}_html" "$runs" "$work/e20" "$work/steps$n.vm" --listing "$o/listing.txt" --html "$o/report.html"
  size[$n]="listing $(du -m "$o/listing.txt" | cut -f1) MB, report $(du -m "$o/report.html" | cut -f1) MB"
done
header "6. programs of printing steps (20 BY groups x 24 months, PRINT=(SUMMARY DESCSTATS)), $runs runs"
for n in 250 1000; do
  row "$n steps, --listing" "e${n}_listing" ""
  row "$n steps, --listing, --html" "e${n}_html" ""
  echo "  $n steps: ${size[$n]}"
done
awk -v a="${best[e1000_html]}" -v b="${best[e1000_listing]}" -v c="${best[e250_html]}" \
  'BEGIN { printf "  1,000 steps: --html %.2f x the listing alone (aim <= 2); 1,000 steps %.2f x 250 (aim <= 4.5)\n", a / b, a / c }'
echo "  --html within 2 x the listing alone: $(verdict "${best[e1000_html]} <= 2 * ${best[e1000_listing]}");" \
  "1,000 steps within 4.5 x 250: $(verdict "${best[e1000_html]} <= 4.5 * ${best[e250_html]}")"
