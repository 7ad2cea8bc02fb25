#!/usr/bin/env bash
# Accumulation in the database against the procedure's own, through the velmoranth
# command: a table of 1,822,800 rows (1,200 BY groups x 1,519 days, three analysis
# columns; SIZE times as many groups with SIZE=) accumulated to months
#   - in the procedure from a CSV file of the same rows (the CSV road),
#   - in the procedure (SQLGENERATION=NONE: the rows are read from the database),
#   - on the plain road (SQLGENERATION=DBMS, QOX_PARSEDINTNX not published),
#   - on the function road (the same after the function is published).
# Each road runs RUNS times (default 3), the four roads in turn in each round (the
# function is published before the function road's run and dropped after it), so
# that a change of the machine's load falls on every road alike. Prints the best and
# the median wall time of each road and the largest peak resident memory of its runs,
# checks that every OUT= data set holds the same rows, and prints the two ratios the
# database road is held to, of the best runs: the NONE road against the CSV road, the
# function road against the plain road. The load average is printed before and after.
#
# Before the first run the table is vacuumed and analyzed, and the bench waits until
# no vacuum or analyze runs on the server: right after its load the table's rows have
# no hint bits yet and an autovacuum of the freshly inserted table would start within
# a minute, so that the first runs would measure the server writing the table's pages
# again rather than the roads. The member read orders by the BY variable only, so the
# time IDs arrive unsorted within a group: the ID statement says NOTSORTED. Starts and
# stops its own server with the database tests' fixture script.
#
#   bench/indb_accumulation.sh [BUILD_DIR]     (default: build; RUNS=3, SIZE=1)
#
# SIZE=10 reads a table of ten times the rows (12,000 groups, 18,228,000 rows), to see
# how the peak memory of each road grows with the table.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
command="$build/velmoranth"
runs=${RUNS:-3}
size=${SIZE:-1}
[ -x "$command" ] || { echo "indb bench: $command not found" >&2; exit 2; }
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "indb bench: RUNS=$runs is not a count" >&2; exit 2; }
[[ "$size" =~ ^[1-9][0-9]*$ ]] || { echo "indb bench: SIZE=$size is not a count" >&2; exit 2; }
groups=$((1200 * size))
# the BY value: G and the group's number, four digits at least
digits=${#groups}
[ "$digits" -ge 4 ] || digits=4
width=$((digits + 1))

work=$(mktemp -d /tmp/vm-indb-bench.XXXXXX)
chmod 755 "$work"
state="$work/state"
mkdir -p "$state" "$work/out"
cleanup() {
    "$src/tests/host/database/pg_cluster.sh" stop "$state" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
"$src/tests/host/database/pg_cluster.sh" start "$state" "$src" >/dev/null

port=$(cat "$state/port")
user=$(cat "$state/owner.user")
password=$(cat "$state/owner.password")
export ODBCINI="$state/odbc.ini"
sql() { PGPASSWORD="$password" psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U "$user" -d vmdb "$@"; }

# values are multiples of 0.25, so every sum is exact on both sides
sql <<SQL
create schema bench;
create table bench."SALES" (g varchar($width), day date, a double precision, b double precision, c double precision);
insert into bench."SALES"
  select 'G' || lpad(g::text, $digits, '0'), date '2020-01-01' + d,
         ((g * 7919 + d * 104729) % 40000) * 0.25, ((g * 31 + d * 17) % 4000) * 0.25, ((g + d) % 400) * 0.25
  from generate_series(1, $groups) g, generate_series(0, 1518) d
  order by random();
vacuum (analyze) bench."SALES";
SQL
# an autovacuum the load set off may still be at work (on the table or the catalogue)
for _ in $(seq 1 120); do
    busy=$(sql -At -c "select count(*) from pg_catalog.pg_stat_activity where backend_type = 'autovacuum worker'")
    [ "$busy" = 0 ] && break
    sleep 1
done

quoted_password=$(printf "%s" "$password" | sed "s/'/''/g")
# the same rows in a CSV file, in the order the NONE road reads them
mkdir -p "$work/csv"
sql -c "\\copy (select g, to_char(day, 'YYYY-MM-DD') as day, a, b, c from bench.\"SALES\" order by g, day) to '$work/csv/sales.csv' csv header"
cat >"$work/csv/sales.meta.json" <<META
{"variables": [{"name": "g", "type": "character", "length": $width}, {"name": "day", "type": "numeric", "format": "DATE9."},
 {"name": "a", "type": "numeric"}, {"name": "b", "type": "numeric"}, {"name": "c", "type": "numeric"}]}
META

program() {  # $1 SQLGENERATION (csv: the CSV file), $2 OUT= member
    local data="td.SALES(sqlgeneration=$1)"
    [ "$1" = csv ] && data=csv.sales
    cat <<PROGRAM
libname td teradata server=vmdb user=$user password='$quoted_password' schema='bench';
proc velmoranth data=$data out=work.$2;
  id day interval=month accumulate=total notsorted;
  var a b c;
  by g;
run;
PROGRAM
}

declare -A walls peak
run() {  # $1 road, $2 SQLGENERATION, $3 log word that shows the road was taken
    local member="$1_road" t seconds kb
    program "$2" "$member" >"$work/$member.vm"
    t=$( { /usr/bin/time -f "%e %M" "$command" --work "$work/out" --lib csv="$work/csv" --log "$work/$member.log" "$work/$member.vm" >/dev/null; } 2>&1 | tail -1) || true
    if ! grep -q "NOTE: WORK.$(echo "$member" | tr a-z A-Z) written" "$work/$member.log"; then
        echo "indb bench: the run of the $1 road failed" >&2
        grep -E "ERROR|WARNING" "$work/$member.log" | head -20 >&2 || true
        exit 1
    fi
    if [ -n "$3" ] && ! grep -q -- "$3" "$work/$member.log"; then echo "indb bench: the $1 road was not taken" >&2; exit 1; fi
    if grep -q "$password" "$work/$member.log"; then echo "indb bench: the log of the $1 road shows the password" >&2; exit 1; fi
    # every run's OUT= holds the rows of the first run of the NONE road
    if [ -f "$work/none.csv" ]; then
        cmp -s "$work/none.csv" "$work/out/$member.csv" || { echo "indb bench: OUT= of the $1 road differs" >&2; exit 1; }
    elif [ "$1" = none ]; then
        cp "$work/out/$member.csv" "$work/none.csv"
    fi
    read -r seconds kb <<<"$t"
    walls[$1]+="$seconds "
    [ "${peak[$1]:-0}" -ge "$kb" ] || peak[$1]=$kb
}
publish() { sql -c "select syslib.qox_install_parsedintnx('bench')" >/dev/null; }
withdraw() {  # the road's view over the function goes with it
    sql -c "drop view bench.teraview" -c "drop function bench.qox_parsedintnx(int, int, int, int, int, bytea, text, date, int),
              bench.qox_parsedintnx(int, int, int, int, int, bytea, text, timestamp, int),
              bench.qox_parsedintnx(int, int, int, int, int, bytea, text, double precision, int)" >/dev/null
}

echo "$((groups * 1519)) rows, $groups BY groups x 1,519 days, three columns, to months; $runs runs of each road"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for _ in $(seq 1 "$runs"); do
    # the NONE road first: the CSV road's output is checked against its rows
    run none none ""
    run csv csv ""
    run plain dbms "_INDB_PROXY"
    publish
    run function dbms "qox_parsedintnx("
    withdraw
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"

declare -A best median
printf '%-34s %7s %7s %9s\n' "" "best s" "median" "peak MB"
for road in csv none plain function; do
    read -r best[$road] median[$road] < <(printf '%s\n' ${walls[$road]} | sort -g |
        awk '{ v[NR] = $1 } END { print v[1], v[int((NR + 1) / 2)] }')
done
label() {
    case $1 in
        csv) echo "from the CSV file" ;; none) echo "in the procedure (NONE)" ;;
        plain) echo "plain road (DBMS)" ;; function) echo "function road (DBMS, function)" ;;
    esac
}
for road in csv none plain function; do
    printf '%-34s %7.2f %7.2f %9.1f\n' "$(label $road)" "${best[$road]}" "${median[$road]}" "$(echo "${peak[$road]} / 1024" | bc -l)"
done
echo "OUT= equal on all $((4 * runs)) runs ($(($(wc -l <"$work/none.csv") - 1)) rows)"
printf 'NONE road / CSV road %.2f (aim: at most 4); function road / plain road %.2f (aim: at most 1.5), of the best runs\n' \
    "$(echo "${best[none]} / ${best[csv]}" | bc -l)" "$(echo "${best[function]} / ${best[plain]}" | bc -l)"
