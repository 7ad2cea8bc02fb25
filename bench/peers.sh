#!/usr/bin/env bash
# Every figure of the speed aims, in one run of a few minutes, run by hand (not by
# CI) on a quiet machine:
#
#   bench/peers.sh [BUILD_DIR]        (default build; RUNS=3 runs of each timing)
#
# 1. The end-to-end workload of e2e_bench.cpp (10,000 BY groups of 240 monthly
#    rows, three analysis columns, ACCUMULATE=TOTAL, OUT= and OUTSUM=) through
#    velmoranth (all cores and THREADS=1), through an in-process columnar SQL
#    engine (the @duckdb/node-api package on all cores and on one thread, CSV in
#    and out) and through Debian's python3-pandas (one groupby with a monthly
#    grouper): wall time, peak memory and the ratios to velmoranth.
# 2. OUTDECOMP= (TCC SC IC SA) of the 30,000 series: all cores and THREADS=1, and
#    Debian's python3-statsmodels seasonal_decompose on the same series, the
#    computation alone (bench/decomp_baseline.py), per series.
# 3. Two cores (taskset -c 0,1, the thread count following the affinity mask)
#    against THREADS=1 on the same two cores, for both steps.
# 4. The accumulation step over 1,000, 10,000 and 100,000 BY groups (240,000 to
#    24 M rows): time per row and peak memory (SCALE=0 leaves it out).
# 5. The curves (CURVES=0 leaves them out): PLOTS=ALL with --html at 1,000, 10,000
#    and 30,000 BY groups (bench/plots_memory.sh), and the accumulation of 10^7,
#    3x10^7 and 10^8 rows (10 BY groups of daily rows over twenty years written by
#    bench/daily_rows.awk, two series, monthly ACCUMULATE=TOTAL, OUT= and OUTSUM=:
#    bench/daily_total.vm) pinned to 3 cores (taskset -c 0-2, the thread count
#    following the affinity mask) beside the engine's same work on the same cores
#    with 3 threads (read the CSV, group by BY value and month, sum both series, the
#    statistics of each series, both written as CSV), the runs of the two taking
#    turns: wall, CPU (user and system of every thread) and peak resident memory,
#    and the engine's best wall time over ours; at 10^8 rows the two again on all
#    cores (THREADS= unset, the engine with a thread a core). Every run also gives
#    the bytes it made the system write (write_bytes of /proc/PID/io, sampled while
#    it runs, cancelled_write_bytes beside it). At the first size the engine's
#    monthly rows are checked against ours (row count and sums). Beside both runs the
#    floor (bench/floor/floor.cpp, vm_floor of the build): one loop over the mapped
#    file adding the same sums, its threads each taking whole (store, month) cells,
#    so that its monthly rows are our OUT= byte for byte (checked at every size); our
#    time over the floor's is printed with the engine's over ours. The inputs (2.1 GB
#    at 10^8 rows) are written one at a time in the temporary folder.
# 6. The shapes (SHAPES=0 leaves them out), each pinned to 3 cores beside the engine's
#    same query with 3 threads, the runs taking turns, the engine's rows compared with
#    our OUT= (keys, and every value to rounding): 100,000 BY groups x 1,000 daily rows
#    (MONTH TOTAL); 10 BY groups x 10^7 rows of 8 series; 10^7 daily rows at
#    ACCUMULATE=AVERAGE and at MEDIAN; 10^7 rows with every 7th month of a group empty at
#    TOTAL with SETMISSING=AVERAGE (the engine fills the group's months by a generated
#    series, a left join and an average over the group); 100 BY groups x 10^5 hourly
#    YYYY-MM-DDTHH:MM:SS rows to DTDAY; 10^7 rows NOTSORTED, each group's rows shuffled.
#    The inputs are written by bench/shape_rows.py (bench/daily_rows.awk for AVERAGE and
#    MEDIAN), one at a time.
#
# Timings are the best and the median of RUNS runs (pandas and the 100,000
# groups: one run), CPU seconds those of the best run, peak memory the largest
# resident size seen; the load average is printed with each section. Outputs
# replace those of the run before, as they would for a user.
#
# Section 5 recorded on a shared machine (8 cores, RelWithDebInfo, engine 1.5.6-r.1;
# other builds ran), four runs: the first RUNS=3 at a load of 7-11, the second RUNS=5
# at 8-17, the third and fourth RUNS=3 at 5-6 and 3-7 (the second to fourth with the
# runs of the two taking turns). PLOTS=ALL with --html, THREADS= unset, wall s, CPU s
# and peak MiB:
#                          1,000 BY groups    10,000 BY groups    30,000 BY groups
#   first run              3.04  3.91 27.6   23.98 27.19 31.5    65.82 74.32 31.4
#   second run             3.41  3.60 25.9   30.44 31.98 31.0    93.21 92.37 31.2
#   third run              1.82  2.06 25.5   18.06 19.41 32.1    56.86 62.23 31.7
#   fourth run             1.83  1.98 25.1   17.68 19.02 31.5    60.92 68.04 32.5
# (the peak at 30,000 BY groups 3.8 to 7.4 MiB above the one at 1,000.)
# The accumulation pinned to 3 cores, best wall s, median, CPU s of the best run and
# peak MiB, and the engine's best over ours:
#                             10^7 rows                 3x10^7 rows               10^8 rows
#   first run  velmoranth     1.04  1.04  1.81  81.6    3.67  4.83  5.77 207.8   21.15 31.27 25.04 338.3
#              the engine     2.12  2.23  3.92 255.1    4.16  4.25  9.52 285.4    9.86 10.24 21.90 317.0
#              engine/vm      2.04 (slower by 2.04)     1.13 (slower by 1.13)     0.47 (faster by 2.15)
#   second run velmoranth     2.32  2.87  2.55  81.8    6.75  7.83  7.63 212.6   15.38 18.23 21.18 329.3
#              the engine     4.58  5.65  5.32 255.5    7.54  8.36 10.00 285.9    7.08  9.07 18.13 286.1
#              engine/vm      1.97 (slower by 1.97)     1.12 (slower by 1.12)     0.46 (faster by 2.17)
#   third run  velmoranth     1.31  1.38  2.19  81.7    3.99  4.20  5.93 207.6   13.29 18.05 19.06 324.5
#              the engine     2.09  2.21  3.46 255.7    3.19  3.52  7.19 285.2    6.54  6.94 17.95 286.6
#              engine/vm      1.60 (slower by 1.60)     0.80 (faster by 1.25)     0.49 (faster by 2.03)
#   fourth run velmoranth     1.63  1.91  2.34  81.7    4.15  4.37  6.05 217.4   15.07 16.12 21.27 329.4
#              the engine     2.55  2.94  4.79 224.7    3.16  4.10  7.00 285.8    8.09  9.25 19.57 285.2
#              engine/vm      1.56 (slower by 1.56)     0.76 (faster by 1.31)     0.54 (faster by 1.86)
# The engine's 2,400 monthly rows and their sums are ours. The aim, pinned to 3 cores
# at least as fast as the engine from 3x10^7 to 10^8 rows: not met. At 10^7 rows we
# are 1.56-2.04 times faster; at 3x10^7 we are ahead only in the two busier runs (the
# engine 1.25-1.31 times faster in the two quieter ones); at 10^8 the engine is
# 1.86-2.17 times faster: the engine's time per row falls with the rows (209, 106 and
# 65 ns a row in the third run) and ours does not (131, 133 and 133). Where the cores
# wait (perf, 3x10^7 and 10^8 rows): the step's thread takes 45-49% of the samples,
# each worker 25-28%, so 45-53% of the three cores' time is used; the step's thread is
# the path every row waits on (the series store written through its scratch file,
# keep_observation, the store's transposition and the accumulation at each group's
# end, when the workers have nothing to decode), 21% of it in the kernel at 3x10^7
# rows and 26% at 10^8. With 10^7 rows a group the store (16 bytes a row, written
# again transposed) and the observation blocks kept in files reach the disk: 4.6 to
# 5.7 GB written at 10^8 rows (24 MB at 3x10^7, none at 10^7), 6-8 s of system time,
# and a run of 17.0 s against one of 14.3 s with the WORK folder on tmpfs.
#
# Section 5's accumulation after the rows of a period were added as they are read and
# blocks were decoded into pre-sized columns and runs of one BY value, ours alone (the
# engine was not installed on that machine): a shared 15-core machine at a load of
# 8-11, RelWithDebInfo, the build before and after taking turns, best of 3 wall s,
# peak MiB and write_bytes MB (cancelled_write_bytes MB):
#                          10^7 rows, 3 cores   3x10^7, 3 cores      10^8, 3 cores            10^8, all 15 cores
#   before                 0.78  81.7  0.1      2.19 207.4  24.1     10.51 324.5 4200 (3840)  10.07 334.6 4200 (4189)
#   after                  0.45  15.8  0.0      1.18  15.9   0.1      4.52  14.9  0.1 (0)      4.28  34.8  0.1 (0)
# callgrind at 10^7 rows, THREADS=3, instructions a row: the step's thread 712 before,
# 462 after; all threads 1354 before, 1165 after (the opening pass over the file, about
# 350 a row on the workers, is unchanged).
# Then the step's thread took each read block column by column (the rows that only add
# to the open period kept as one run), the reader found row ends with memchr and
# decoded numbers straight into their column, the ring of blocks decoded ahead became
# twice the workers deep, and the series store was written column by column. The same
# 15-core machine, RelWithDebInfo, two runs, each with two builds taking turns with the
# engine: the build that added the rows of a period as read (before) or the one before
# that (start), and this one (after). Best of 3 wall s and peak MiB; write_bytes 0.0-0.1
# MB for before, after and the engine at every size, start 24.1 MB at 3x10^7 and 4,200-
# 4,267 MB at 10^8:
#                                 10^7, 3 cores   3x10^7, 3 cores   10^8, 3 cores   10^8, all 15 cores
#   first run (load 1-2) before   0.66  13.6      1.55  15.1        3.78  15.7      4.09  34.3
#                        after    0.50  18.7      1.00  19.3        2.96  19.3      1.59  34.3
#                        engine   1.44 225.1      2.93 224.4        7.47 282.1      2.20 908.7
#                   engine/after  2.88            2.93              2.52            1.38
#   second run (load 4-6) start   0.96  81.5      3.21 207.3       12.43 324.4     12.16 333.3
#                        after    0.40  19.1      1.02  19.5        4.17  19.4      2.21  34.9
#                        engine   1.47 255.7      2.91 255.1       10.38 285.2      3.22 817.1
#                   engine/after  3.68            2.85              2.49            1.46
# Section 1 on all cores beside the engine: 0.53 s against 1.33 (2.5 times), as before
# this step (its rows are one a period, which the row road still takes one by one).
# callgrind at 10^7 rows, THREADS=3, instructions a row: the step's thread 489 before,
# 213 after (under callgrind it also decodes the blocks no worker has yet; the module's
# own reading is about 60 of them); all threads 1164 before, 815 after. The opening pass
# and the decoding alone on one thread (a small program over the table reader): 32 and
# 41 ns a row before, 32 and 32 after.
# Then the quick road read ISO datetimes and a date of a month met before by its day,
# and a block's plain rows were decoded column by column by one loop a form. On a
# shared 8-core machine (RelWithDebInfo, load 2-4), best of 3 wall s, CPU s and peak
# MiB, this build and the one before the round (before) in turn with the floor and
# the engine; OUT= byte for byte the same for both builds and the floor:
#                            10^7 rows, 3 cores     10^8 rows, 3 cores     10^8 rows, all 8 cores
#   before                   0.46  1.15  18.9       4.23 10.70  18.8       1.51 11.21  22.5
#   after                    0.34  0.91  18.7       3.08  8.37  19.2       1.54  8.98  21.2
#   the floor                0.09  0.21             0.79  2.03             0.46  2.22
#   the engine               1.57  4.19 193.1      11.47 33.68 189.4       5.09 36.95 536.3
#   after/floor              3.8                    3.9                    3.3
#   engine/after             4.6                    3.7                    3.3
# (the floor's peak is the mapped file's pages.) At 3x10^7 rows on 3 cores: before 1.22 s,
# after 1.00, the floor 0.28 (after/floor 3.6), the engine 3.91 (3.9 times after).
# Section 6 at a load of 2-3.5, best of 3
# wall s and peak MiB against the engine's best:
#   100,000 BY groups x 1,000 daily rows        3.94 19.7   engine 14.37  3.65 times ours
#   10 BY groups x 10^7 rows of 8 series        7.51 20.5   engine 20.67  2.75
#   10^7 rows MONTH AVERAGE                     0.38 19.8   engine  1.66  4.37
#   10^7 rows MONTH MEDIAN                      0.39 19.1   engine  1.87  4.79
#   10^7 rows, every 7th month empty,
#     TOTAL SETMISSING=AVERAGE                  0.31 20.3   engine  1.49  4.81
#   100 BY groups x 10^5 hourly, DTDAY          0.57 18.3   engine  1.96  3.44
#   10^7 rows NOTSORTED, shuffled               0.84 54.5   engine  1.65  1.96
# (the same section before the round's reader and NOTSORTED changes, at a load of 10-13:
# 8.37, 17.05, 0.97, 1.15, 0.94, 1.53 and 2.86 s, the engine 1.80, 2.32, 2.88, 3.32,
# 3.18, 2.86 and 1.12 times ours.)
# The engine is installed into a temporary folder from the npm registry: the
# exact versions below are fetched with `npm pack`, and each tarball is unpacked
# only when its sha512 matches both the value pinned here and the registry's
# published "integrity" field. Nothing is installed anywhere else. Without node
# and npm, or without python3-pandas, those rows say so and the rest still runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-3}
scale=${SCALE:-1}
curves=${CURVES:-1}
shapes=${SHAPES:-1}
command="$(pwd)/$build/velmoranth"
[ -x "$command" ] || { echo "no command at $command: build it first" >&2; exit 2; }
floor="$(pwd)/$build/bench/vm_floor"
py=/usr/bin/python3
groups=10000
cores=$(nproc)

work=$(mktemp -d "${TMPDIR:-/tmp}/vm-peers-XXXXXX")
[ -d "$work" ] || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out" "$work/in1k" "$work/in100k"

# ---- the input: the generator of e2e_bench.cpp, value for value
"$py" - "$groups" "$work/in/sales.csv" <<'EOF'
import sys
groups, path = int(sys.argv[1]), sys.argv[2]
mask = (1 << 64) - 1
state = 88172645463325252
with open(path, "w") as f:
    f.write("group,date,a,b,c\n")
    for g in range(groups):
        lines = []
        for m in range(240):
            state ^= (state << 13) & mask
            state ^= state >> 7
            state ^= (state << 17) & mask
            r = state
            lines.append("G%05d,%d-%02d-01,%d.%02d,%d,%d.%d\n" % (
                g, 2000 + m // 12, m % 12 + 1, 100 + r % 900, (r >> 10) % 100,
                (r >> 20) % 5000, (r >> 34) % 80, (r >> 44) % 10))
        f.write("".join(lines))
EOF
# the first 1,000 groups are the generator's 1,000-group input; 100,000 groups
# repeat the 10,000 with the group's first digit 0 to 9 (still in BY order)
head -n $((1000 * 240 + 1)) "$work/in/sales.csv" >"$work/in1k/sales.csv"
if [ "$scale" != 0 ]; then
  {
    head -n 1 "$work/in/sales.csv"
    for k in 0 1 2 3 4 5 6 7 8 9; do tail -n +2 "$work/in/sales.csv" | sed "s/^G0/G$k/"; done
  } >"$work/in100k/sales.csv"
fi

cat >"$work/acc.vm" <<'EOF'
proc velmoranth data=in.sales out=work.out outsum=work.sum;
  by group;
  id date interval=month accumulate=total;
  var a b c;
run;
EOF
cat >"$work/decomp.vm" <<'EOF'
proc velmoranth data=in.sales outdecomp=work.dec;
  by group;
  id date interval=month accumulate=total;
  var a b c;
  decomp tcc sc ic sa;
run;
EOF

# ---- runs: best and median wall seconds, the best run's CPU seconds, largest
# peak resident kilobytes and largest bytes the run made the system write
# (write_bytes of /proc/PID/io, sampled while it runs, and cancelled_write_bytes:
# bytes written to files that were truncated or deleted before they reached the
# disk), over every run of a key so far
declare -A best median cpu peak walls skipped written cancelled
run_once() {  # run_once KEY COMMAND...
  local key=$1 t="$work/time.txt" w u s m tp child= wb=0 cwb=0 io
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$t" "$@" >/dev/null 2>"$work/$key.err" &
  tp=$!
  # the command is the child of time; its counters hold every thread's, until it ends
  while kill -0 "$tp" 2>/dev/null; do
    [ -n "$child" ] || child=$(pgrep -P "$tp" | head -n 1 || true)
    if [ -n "$child" ] && io=$(awk '/^write_bytes/ { w = $2 } /^cancelled_write_bytes/ { c = $2 }
        END { if (w != "") print w, c }' "/proc/$child/io" 2>/dev/null) && [ -n "$io" ]; then
      read -r wb cwb <<<"$io"
    fi
    sleep 0.1
  done
  if ! wait "$tp"; then
    echo "$key failed:" >&2
    cat "$work/$key.err" >&2
    exit 1
  fi
  if ((wb > ${written[$key]:-0})); then written[$key]=$wb; fi
  if ((cwb > ${cancelled[$key]:-0})); then cancelled[$key]=$cwb; fi
  read -r w u s m <"$t"
  if [ -z "${best[$key]:-}" ] || awk -v a="$w" -v b="${best[$key]}" 'BEGIN { exit !(a < b) }'; then
    cpu[$key]=$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')
  fi
  if ((m > ${peak[$key]:-0})); then peak[$key]=$m; fi
  walls[$key]="${walls[$key]:-} $w"
  read -r best["$key"] median["$key"] < <(printf '%s\n' ${walls[$key]} | sort -g | awk '{ v[NR] = $1 } END { print v[1], v[int((NR + 1) / 2)] }')
}
measure() {  # measure KEY RUNS COMMAND...
  local key=$1 n=$2
  shift 2
  for ((i = 0; i < n; i++)); do run_once "$key" "$@"; done
}
vm=("$command" --work "$work/out" --log "$work/vm.log")
row() {  # row LABEL KEY [BASE KEY]
  if [ -z "${best[$2]:-}" ]; then
    printf '%-54s %s\n' "$1" "${skipped[$2]:-not run}"
    return
  fi
  awk -v n="$1" -v b="${best[$2]}" -v m="${median[$2]}" -v p="${peak[$2]}" -v base="${best[${3:-vm}]}" \
    'BEGIN { printf "%-54s %7.2f %7.2f %9.0f %8.2f\n", n, b, m, p / 1024, b / base }'
}
header() {  # header TITLE [RATIO COLUMN]
  echo
  echo "$1  (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
  printf '%-54s %7s %7s %9s %8s\n' "" "best s" "median" "peak MB" "${2:-best/vm}"
}

# ---- 1. the table
measure vm "$runs" "${vm[@]}" --lib in="$work/in" "$work/acc.vm"
measure vm1 "$runs" "${vm[@]}" --lib in="$work/in" --set THREADS=1 "$work/acc.vm"

engine_version=
if command -v node >/dev/null && command -v npm >/dev/null; then
# ---- the engine, verified before it is unpacked
engine_version=1.5.6-r.1
packages=(
  "@duckdb/node-api|sha512-yIPol6P4EQmsAUsb27donJf7iADrM31Ei/WkvhkZpSscjhEErYsuF19lsJ/qz5mUWxsKFQpLdjvrlhPQnMTBqw=="
  "@duckdb/node-bindings|sha512-/pWlTyvKC1d16iSMJCBAPwlmzoeXRs5Y9cqG+TpKd/YAW6Ke05FJg099v/Im2bkS9BgznNyNcAK1NxA1eQhSUw=="
  "@duckdb/node-bindings-linux-x64|sha512-IXcrZJE6kEqM0Z4wwdVnGBHX/frOS33VPNAwDXQ/Q+Fs84b058Qe94chrCCIcNJlG8Y3UHIUU4eBeCQxW5mN1Q=="
)
engine="$work/engine"
mkdir -p "$engine/tarballs" "$engine/node_modules"
for entry in "${packages[@]}"; do
  name=${entry%%|*}
  pinned=${entry#*|}
  published=$(npm view "$name@$engine_version" dist.integrity)
  if [ "$published" != "$pinned" ]; then
    echo "$name@$engine_version: the registry publishes $published, not the pinned $pinned" >&2
    exit 1
  fi
  tarball=$(cd "$engine/tarballs" && npm pack --silent "$name@$engine_version")
  got="sha512-$("$py" -c 'import base64,hashlib,sys; print(base64.b64encode(hashlib.sha512(open(sys.argv[1],"rb").read()).digest()).decode())' "$engine/tarballs/$tarball")"
  if [ "$got" != "$pinned" ]; then
    echo "$name@$engine_version: the tarball's sha512 is $got, not $pinned; not unpacked" >&2
    exit 1
  fi
  mkdir -p "$engine/node_modules/$name"
  tar -xzf "$engine/tarballs/$tarball" -C "$engine/node_modules/$name" --strip-components=1 --no-same-owner
done

cat >"$engine/run.mjs" <<'EOF'
import { DuckDBInstance } from '@duckdb/node-api';
// node run.mjs INPUT OUT SUM THREADS BY VAR,VAR...
const [input, out, sum, threads, by, list] = process.argv.slice(2);
const vars = list.split(',');
const db = await DuckDBInstance.create(':memory:', { threads });
const c = await db.connect();
await c.run(`CREATE TABLE acc AS
  SELECT "${by}", date_trunc('month', date) AS date, ${vars.map((v) => `sum(${v}) AS ${v}`).join(', ')}
  FROM read_csv('${input}') GROUP BY ALL ORDER BY 1, 2`);
await c.run(`COPY acc TO '${out}' (HEADER)`);
const stats = (v) => `SELECT "${by}", '${v}' AS name, count(*) AS nobs, count(${v}) AS n,
  count(*) - count(${v}) AS nmiss, min(${v}) AS min, max(${v}) AS max, avg(${v}) AS mean,
  stddev_samp(${v}) AS stddev, sum(${v}) AS sum FROM acc GROUP BY 1`;
await c.run(`COPY (${vars.map(stats).join(' UNION ALL ')} ORDER BY 1, 2) TO '${sum}' (HEADER)`);
EOF
cat >"$engine/shape.mjs" <<'EOF'
import { DuckDBInstance } from '@duckdb/node-api';
// node shape.mjs INPUT OUT THREADS BY VAR,VAR... UNIT AGG [FILL]: the rows of each BY value and
// UNIT (month or day) put together by AGG (sum, avg or median); FILL avg: every month from the
// BY value's first to its last, one without rows taking the average of the BY value's months
const [input, out, threads, by, list, unit, agg, fill] = process.argv.slice(2);
const vars = list.split(',');
const db = await DuckDBInstance.create(':memory:', { threads });
const c = await db.connect();
const grouped = `SELECT "${by}", date_trunc('${unit}', date) AS date,
  ${vars.map((v) => `${agg}(${v}) AS ${v}`).join(', ')} FROM read_csv('${input}') GROUP BY ALL`;
const query = fill !== 'avg' ? `${grouped} ORDER BY 1, 2` : `WITH g AS (${grouped}),
  r AS (SELECT "${by}", min(date) AS lo, max(date) AS hi FROM g GROUP BY 1),
  m AS (SELECT "${by}", unnest(generate_series(lo, hi, INTERVAL 1 MONTH))::DATE AS date FROM r)
  SELECT m."${by}", m.date,
    ${vars.map((v) => `coalesce(g.${v}, avg(g.${v}) OVER (PARTITION BY m."${by}")) AS ${v}`).join(', ')}
  FROM m LEFT JOIN g ON m."${by}" = g."${by}" AND m.date = g.date ORDER BY 1, 2`;
await c.run(`COPY (${query}) TO '${out}' (HEADER)`);
EOF
  measure engine "$runs" node "$engine/run.mjs" "$work/in/sales.csv" "$work/out/e.csv" "$work/out/es.csv" "$cores" group a,b,c
  measure engine1 "$runs" node "$engine/run.mjs" "$work/in/sales.csv" "$work/out/e1.csv" "$work/out/es1.csv" 1 group a,b,c
else
  skipped[engine]="node and npm are not installed"
  skipped[engine1]="node and npm are not installed"
fi

pandas_name="pandas (one groupby, monthly grouper)"
if "$py" -c 'import pandas' 2>/dev/null; then
  cat >"$work/pandas_run.py" <<'EOF'
import sys
import pandas as pd
inp, out, summ = sys.argv[1:4]
df = pd.read_csv(inp, parse_dates=["date"])
acc = df.groupby(["group", pd.Grouper(key="date", freq="MS")])[["a", "b", "c"]].sum().reset_index()
acc.to_csv(out, index=False)
acc.groupby("group")[["a", "b", "c"]].agg(["count", "min", "max", "mean", "std", "sum"]).to_csv(summ)
EOF
  measure pandas 1 "$py" "$work/pandas_run.py" "$work/in/sales.csv" "$work/out/p.csv" "$work/out/ps.csv"
  pandas_name="pandas $("$py" -c 'import pandas; print(pandas.__version__)') (one groupby, monthly grouper)"
else
  skipped[pandas]="python3-pandas is not installed (apt-get install python3-pandas)"
fi

header "$groups BY groups x 240 monthly rows x 3 columns ($((groups * 240)) rows, $(du -m "$work/in/sales.csv" | cut -f1) MB CSV), $cores cores, $runs runs"
row "velmoranth (THREADS=$cores)" vm
row "velmoranth (THREADS=1)" vm1
row "columnar SQL engine $engine_version ($cores threads)" engine
row "columnar SQL engine $engine_version (1 thread)" engine1
row "$pandas_name" pandas

# ---- 2. OUTDECOMP=
measure dec "$runs" "${vm[@]}" --lib in="$work/in" "$work/decomp.vm"
measure dec1 "$runs" "${vm[@]}" --lib in="$work/in" --set THREADS=1 "$work/decomp.vm"
header "OUTDECOMP= (TCC SC IC SA) of $((groups * 3)) series, $(du -m "$work/out/dec.csv" | cut -f1) MB written" "best/all"
row "velmoranth (THREADS=$cores)" dec dec
row "velmoranth (THREADS=1)" dec1 dec
# the same series through statsmodels' seasonal_decompose: the computation alone
if "$py" -c 'import statsmodels' 2>/dev/null; then
  read -r _ n_series sm_seconds sm_us < <("$py" bench/decomp_baseline.py "$work/in/sales.csv")
  awk -v n="$n_series" -v s="$sm_seconds" -v u="$sm_us" -v b="${best[dec]}" \
    'BEGIN { printf "%-54s %7.2f %7s %9s %8s\n", "statsmodels seasonal_decompose, computation alone", s, "", "", "";
             printf "  per series: statsmodels %.1f us, velmoranth end to end %.1f us (%.1f times faster)\n",
                    u, b * 1e6 / n, u / (b * 1e6 / n) }'
else
  printf '%-54s %s\n' "statsmodels seasonal_decompose" "not run: python3-statsmodels is not installed"
fi

# ---- 3. two cores: both runs on the same two cores
two=(taskset -c 0,1 "${vm[@]}" --lib in="$work/in")
measure vm2 "$runs" "${two[@]}" "$work/acc.vm"
measure vm2s "$runs" "${two[@]}" --set THREADS=1 "$work/acc.vm"
measure dec2 "$runs" "${two[@]}" "$work/decomp.vm"
measure dec2s "$runs" "${two[@]}" --set THREADS=1 "$work/decomp.vm"
header "two cores (taskset -c 0,1): the default (THREADS=2) against THREADS=1" "best/one"
row "accumulation, THREADS=2" vm2 vm2s
row "accumulation, THREADS=1" vm2s vm2s
row "OUTDECOMP=, THREADS=2" dec2 dec2s
row "OUTDECOMP=, THREADS=1" dec2s dec2s

# ---- 4. 1,000 to 100,000 BY groups
if [ "$scale" != 0 ]; then
  measure g1k "$runs" "${vm[@]}" --lib in="$work/in1k" "$work/acc.vm"
  measure g100k 1 "${vm[@]}" --lib in="$work/in100k" "$work/acc.vm"
  echo
  echo "the accumulation step by BY groups, THREADS=$cores  (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
  printf '%-54s %7s %11s %9s\n' "" "best s" "ns per row" "peak MB"
  for k in g1k:1000 vm:10000 g100k:100000; do
    key=${k%%:*} n=${k#*:}
    awk -v n="$n" -v b="${best[$key]}" -v p="${peak[$key]}" \
      'BEGIN { printf "%-54s %7.2f %11.0f %9.0f\n", n " BY groups (" n * 240 " rows)", b, b * 1e9 / (n * 240), p / 1024 }'
  done
fi

# ---- 5. the curves: the graphs' memory by BY groups; the accumulation on 3 cores
# same_rows OURS ENGINE: the engine's rows are ours, key for key, every value equal to rounding
# (a whole number below 10^9 exactly)
same_rows() {
  awk -F, 'FNR == 1 { next }
    NR == FNR { k[FNR] = $1 "," substr($2, 1, 10); for (i = 3; i <= NF; i++) v[FNR, i] = $i; n = FNR; w = NF; next }
    { m = FNR
      if (k[FNR] != $1 "," substr($2, 1, 10) || NF != w) { bad++; next }
      for (i = 3; i <= NF; i++) {
        d = $i - v[FNR, i]; e = 1e-9 * (v[FNR, i] < 0 ? -v[FNR, i] : v[FNR, i])
        if (d > e || -d > e) { bad++; next }
      } }
    END { if (bad || m != n) { printf "the engine gives %d rows, %d of them not ours (%d rows)\n", m - 1, bad, n - 1 >"/dev/stderr"; exit 1 }
          printf "%d rows, the engine'"'"'s the same", n - 1 }' "$1" "$2"
}
if [ "$curves" != 0 ]; then
  echo
  echo "PLOTS=ALL with --html by BY groups, THREADS=$cores  (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
  COUNTS="1000 10000 30000" PLOTS=all bench/plots_memory.sh "$(dirname "$command")"

  command -v mawk >/dev/null || { echo "mawk is needed to write the daily rows" >&2; exit 2; }
  mkdir -p "$work/daily"
  pin=(taskset -c 0-2)
  echo
  echo "the accumulation pinned to 3 cores (taskset -c 0-2): 10 BY groups of daily rows, two series, monthly TOTAL, $runs runs;"
  echo "at 10^8 rows also on all $cores cores (THREADS= unset, the engine $cores threads); write and cancelled MB: the largest"
  echo "write_bytes and cancelled_write_bytes of /proc/PID/io of a run; the last column: the engine's time over ours, ours"
  echo "over the floor's in the floor's row"
  printf '%-42s %10s %7s %7s %7s %9s %8s %9s %10s\n' "" "rows" "best s" "median" "CPU s" "peak MiB" "write MB" \
    "cancelled" "engine/vm"
  # curve_row LABEL ROWS KEY NUMERATOR_KEY DENOMINATOR_KEY: a run's figures and the ratio of two best times
  curve_row() {
    if [ -z "${best[$3]:-}" ]; then
      printf '%-42s %10s %s\n' "$1" "$2" "${skipped[$3]:-not run}"
      return
    fi
    awk -v n="$1" -v r="$2" -v b="${best[$3]}" -v m="${median[$3]}" -v c="${cpu[$3]}" -v p="${peak[$3]}" \
      -v wb="${written[$3]:-0}" -v cb="${cancelled[$3]:-0}" -v num="${best[$4]}" -v den="${best[$5]}" \
      'BEGIN { printf "%-42s %10d %7.2f %7.2f %7.2f %9.1f %8.1f %9.1f %10.2f\n", n, r, b, m, c, p / 1024, wb / 1e6, cb / 1e6, num / den }'
  }
  # same_as_floor: the floor's monthly rows are our OUT=, byte for byte
  same_as_floor() {
    cmp -s "$work/out/m.csv" "$work/out/fm.csv" || { echo "the floor's monthly rows are not our OUT=" >&2; exit 1; }
  }
  [ -x "$floor" ] || { echo "no floor at $floor: build the benches first" >&2; exit 2; }
  # compare VM_KEY ENGINE_KEY: who is faster, by how much
  compare() {
    [ -z "${best[$2]:-}" ] || awk -v e="${best[$2]}" -v v="${best[$1]}" 'BEGIN {
      if (e < v) printf "  the engine faster by %.2f\n", v / e; else printf "  the engine slower by %.2f\n", e / v }'
  }
  checked=
  for rows in 10000000 30000000 100000000; do
    mawk -v n="$rows" -v groups=10 -f bench/daily_rows.awk >"$work/daily/g.csv"
    # the two in turn, so that a change of the machine's load falls on both alike
    for ((r = 0; r < runs; r++)); do
      run_once "d$rows" "${pin[@]}" "${vm[@]}" --lib in="$work/daily" --lib res="$work/out" bench/daily_total.vm
      [ -z "$engine_version" ] ||
        run_once "e$rows" "${pin[@]}" node "$engine/run.mjs" "$work/daily/g.csv" "$work/out/em.csv" "$work/out/ems.csv" 3 store qty,amount
      run_once "f$rows" "${pin[@]}" "$floor" "$work/daily/g.csv" "$work/out/fm.csv" 3
    done
    same_as_floor
    if [ "$rows" = 100000000 ]; then
      for ((r = 0; r < runs; r++)); do
        run_once "a$rows" "${vm[@]}" --lib in="$work/daily" --lib res="$work/out" bench/daily_total.vm
        [ -z "$engine_version" ] ||
          run_once "ea$rows" node "$engine/run.mjs" "$work/daily/g.csv" "$work/out/em.csv" "$work/out/ems.csv" "$cores" store qty,amount
        run_once "fa$rows" "$floor" "$work/daily/g.csv" "$work/out/fm.csv" "$cores"
      done
      same_as_floor
    fi
    if [ -z "$engine_version" ]; then
      skipped[e$rows]="node and npm are not installed"
      skipped[ea$rows]="node and npm are not installed"
    elif [ -z "$checked" ]; then
      checked="  the engine's monthly rows and their sums: $(same_rows "$work/out/m.csv" "$work/out/em.csv")"
    fi
    rm -f "$work/daily/g.csv"
    curve_row "velmoranth" "$rows" "d$rows" "d$rows" "d$rows"
    curve_row "columnar SQL engine $engine_version (3 threads)" "$rows" "e$rows" "e$rows" "d$rows"
    curve_row "the floor (3 threads)" "$rows" "f$rows" "d$rows" "f$rows"
    compare "d$rows" "e$rows"
    if [ "$rows" = 100000000 ]; then
      curve_row "velmoranth, all $cores cores" "$rows" "a$rows" "a$rows" "a$rows"
      curve_row "columnar SQL engine $engine_version ($cores threads)" "$rows" "ea$rows" "ea$rows" "a$rows"
      curve_row "the floor ($cores threads)" "$rows" "fa$rows" "a$rows" "fa$rows"
      compare "a$rows" "ea$rows"
    fi
  done
  [ -z "$checked" ] || echo "$checked"
  echo "(load average: $(cut -d' ' -f1-3 /proc/loadavg))"
fi

# ---- 6. the shapes (SHAPES=0 leaves them out): each input written by bench/shape_rows.py
# (or bench/daily_rows.awk), ours pinned to 3 cores beside the engine's same query with 3
# threads, the runs of the two taking turns, the engine's rows compared with our OUT=
if [ "$shapes" != 0 ]; then
  pin=(taskset -c 0-2)
  mkdir -p "$work/shape"
  echo
  echo "the shapes pinned to 3 cores (taskset -c 0-2) beside the engine's same query with 3 threads, $runs runs in turn;"
  echo "the last column: the engine's best time over ours  (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
  printf '%-60s %7s %7s %7s %9s %9s %10s\n' "" "best s" "median" "CPU s" "peak MiB" "engine s" "engine/vm"
  # shape KEY LABEL "GENERATOR WORDS" "ID OPTIONS" "VARIABLES" UNIT AGG [FILL]
  shape() {
    local key=$1 label=$2 gen=$3 id=$4 vars=$5 unit=$6 agg=$7 fill=${8:-} checked=
    if [ "${gen%% *}" = daily ]; then
      mawk -v n="${gen#* }" -v groups=10 -f bench/daily_rows.awk >"$work/shape/g.csv"
    else
      # shellcheck disable=SC2086 # the generator's words
      "$py" bench/shape_rows.py $gen >"$work/shape/g.csv"
    fi
    printf 'proc velmoranth data=in.g out=res.m;\n  by store;\n  id date %s;\n  var %s;\nrun;\n' "$id" "$vars" >"$work/shape/s.vm"
    for ((r = 0; r < runs; r++)); do
      run_once "s$key" "${pin[@]}" "${vm[@]}" --lib in="$work/shape" --lib res="$work/out" "$work/shape/s.vm"
      [ -z "$engine_version" ] ||
        run_once "se$key" "${pin[@]}" node "$engine/shape.mjs" "$work/shape/g.csv" "$work/out/sm.csv" 3 store \
          "${vars// /,}" "$unit" "$agg" "$fill"
    done
    [ -z "$engine_version" ] || checked=$(same_rows "$work/out/m.csv" "$work/out/sm.csv")
    rm -f "$work/shape/g.csv"
    awk -v n="$label" -v b="${best[s$key]}" -v m="${median[s$key]}" -v c="${cpu[s$key]}" -v p="${peak[s$key]}" \
      -v e="${best[se$key]:-}" -v ch="$checked" 'BEGIN {
        printf "%-60s %7.2f %7.2f %7.2f %9.1f", n, b, m, c, p / 1024
        if (e == "") print "  the engine not run: node and npm are not installed"
        else printf " %9.2f %10.2f  %s\n", e, e / b, ch }'
  }
  shape groups "100,000 BY groups x 1,000 daily rows, MONTH TOTAL" "groups 100000 1000" \
    "interval=month accumulate=total" "qty amount" month sum
  shape wide "10 BY groups x 10^7 rows of 8 series, MONTH TOTAL" "wide 10 10000000" \
    "interval=month accumulate=total" "qty amount s3 s4 s5 s6 s7 s8" month sum
  shape average "10^7 daily rows in 10 BY groups, MONTH AVERAGE" "daily 10000000" \
    "interval=month accumulate=average" "qty amount" month avg
  shape median "10^7 daily rows in 10 BY groups, MONTH MEDIAN" "daily 10000000" \
    "interval=month accumulate=median" "qty amount" month median
  shape setmissing "10^7 rows, every 7th month empty, TOTAL SETMISSING=AVERAGE" "gaps 10 1000000" \
    "interval=month accumulate=total setmissing=average" "qty amount" month sum avg
  shape hourly "100 BY groups x 10^5 hourly ISO datetimes, DTDAY TOTAL" "hourly 100 100000" \
    "interval=dtday accumulate=total" "qty amount" day sum
  shape shuffled "10^7 rows NOTSORTED, each group's rows shuffled, TOTAL" "shuffled 10 1000000" \
    "interval=month accumulate=total notsorted" "qty amount" month sum
  echo "(load average: $(cut -d' ' -f1-3 /proc/loadavg))"
fi
