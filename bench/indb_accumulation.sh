#!/usr/bin/env bash
# Accumulation in the database against the procedure's own, through the velmoranth
# command: a table of 1,822,800 rows (1,200 BY groups x 1,519 days, three analysis
# columns) accumulated to months
#   - in the procedure from a CSV file of the same rows (the CSV road),
#   - in the procedure (SQLGENERATION=NONE: the rows are read from the database),
#   - on the plain road (SQLGENERATION=DBMS, QOX_PARSEDINTNX not published),
#   - on the function road (the same after the function is published).
# Prints the wall time and the command's peak resident memory of each run and checks
# that the four OUT= data sets hold the same rows, and the two ratios the database
# road is held to: the NONE road against the CSV road, the function road against the
# plain road. Starts and stops its own server
# with the database tests' fixture script. The member read orders by the BY variable
# only, so the time IDs arrive unsorted within a group: the ID statement says NOTSORTED.
#
#   bench/indb_accumulation.sh [BUILD_DIR]     (default: build)
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
command="$build/velmoranth"
[ -x "$command" ] || { echo "indb bench: $command not found" >&2; exit 2; }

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
sql <<'SQL'
create schema bench;
create table bench."SALES" (g varchar(5), day date, a double precision, b double precision, c double precision);
insert into bench."SALES"
  select 'G' || lpad(g::text, 4, '0'), date '2020-01-01' + d,
         ((g * 7919 + d * 104729) % 40000) * 0.25, ((g * 31 + d * 17) % 4000) * 0.25, ((g + d) % 400) * 0.25
  from generate_series(1, 1200) g, generate_series(0, 1518) d
  order by random();
analyze bench."SALES";
SQL

quoted_password=$(printf "%s" "$password" | sed "s/'/''/g")
# the same rows in a CSV file, in the order the NONE road reads them
mkdir -p "$work/csv"
sql -c "\\copy (select g, to_char(day, 'YYYY-MM-DD') as day, a, b, c from bench.\"SALES\" order by g, day) to '$work/csv/sales.csv' csv header"
cat >"$work/csv/sales.meta.json" <<'META'
{"variables": [{"name": "g", "type": "character", "length": 5}, {"name": "day", "type": "numeric", "format": "DATE9."},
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

run() {  # $1 label, $2 SQLGENERATION, $3 OUT= member
    program "$2" "$3" >"$work/$3.vm"
    local t
    t=$( { /usr/bin/time -f "%e %M" "$command" --work "$work/out" --lib csv="$work/csv" --log "$work/$3.log" "$work/$3.vm" >/dev/null; } 2>&1 | tail -1) || true
    if ! grep -q "NOTE: WORK.$(echo "$3" | tr a-z A-Z) written" "$work/$3.log"; then
        echo "indb bench: the run '$1' failed" >&2
        grep -E "ERROR|WARNING" "$work/$3.log" | head -20 >&2 || true
        exit 1
    fi
    if grep -q "$password" "$work/$3.log"; then echo "indb bench: the log of '$1' shows the password" >&2; exit 1; fi
    read -r seconds kb <<<"$t"
    printf '%-34s wall %7.2f s   peak %7.1f MB\n' "$1" "$seconds" "$(echo "$kb / 1024" | bc -l)"
    eval "seconds_$3=$seconds"
}

echo "1,822,800 rows, 1,200 BY groups x 1,519 days, three columns, to months (load $(cut -d' ' -f1-3 /proc/loadavg))"
run "from the CSV file" csv csv_road
run "in the procedure (NONE)" none in_procedure
run "plain road (DBMS)" dbms plain_road
grep -q "_INDB_PROXY" "$work/plain_road.log" || { echo "indb bench: the plain road did not run" >&2; exit 1; }
sql -c "select syslib.qox_install_parsedintnx('bench')" >/dev/null
run "function road (DBMS, function)" dbms function_road
grep -q "qox_parsedintnx(" "$work/function_road.log" || { echo "indb bench: the function road did not run" >&2; exit 1; }

# the four OUT= data sets hold the same rows
for m in csv_road plain_road function_road; do
    cmp -s "$work/out/in_procedure.csv" "$work/out/$m.csv" || { echo "indb bench: OUT= of $m differs" >&2; exit 1; }
done
echo "OUT= equal on all four ($(($(wc -l <"$work/out/in_procedure.csv") - 1)) rows)"
printf 'NONE road / CSV road %.2f (aim: at most 4); function road / plain road %.2f (aim: at most 1.5)\n' \
    "$(echo "$seconds_in_procedure / $seconds_csv_road" | bc -l)" "$(echo "$seconds_function_road / $seconds_plain_road" | bc -l)"
