#!/usr/bin/env bash
# Accumulation in the database against the procedure's own, through the velmoranth
# command: a table of 1,000,000 rows (1,000 BY groups x 1,000 days, three analysis
# columns) accumulated to months
#   - in the procedure (SQLGENERATION=NONE: the rows are read from the database),
#   - on the plain road (SQLGENERATION=DBMS, QOX_PARSEDINTNX not published),
#   - on the function road (the same after the function is published).
# Prints the wall time and the command's peak resident memory of each run and checks
# that the three OUT= data sets hold the same rows. Starts and stops its own server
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
  from generate_series(1, 1000) g, generate_series(0, 999) d
  order by random();
analyze bench."SALES";
SQL

quoted_password=$(printf "%s" "$password" | sed "s/'/''/g")
program() {  # $1 SQLGENERATION, $2 OUT= member
    cat <<PROGRAM
libname td teradata server=vmdb user=$user password='$quoted_password' schema='bench';
proc velmoranth data=td.SALES(sqlgeneration=$1) out=work.$2;
  id day interval=month accumulate=total notsorted;
  var a b c;
  by g;
run;
PROGRAM
}

run() {  # $1 label, $2 SQLGENERATION, $3 OUT= member
    program "$2" "$3" >"$work/$3.vm"
    local t
    t=$( { /usr/bin/time -f "%e %M" "$command" --work "$work/out" --log "$work/$3.log" "$work/$3.vm" >/dev/null; } 2>&1 | tail -1) || true
    if ! grep -q "NOTE: WORK.$(echo "$3" | tr a-z A-Z) written" "$work/$3.log"; then
        echo "indb bench: the run '$1' failed" >&2
        grep -E "ERROR|WARNING" "$work/$3.log" | head -20 >&2 || true
        exit 1
    fi
    if grep -q "$password" "$work/$3.log"; then echo "indb bench: the log of '$1' shows the password" >&2; exit 1; fi
    read -r seconds kb <<<"$t"
    printf '%-34s wall %7.2f s   peak %7.1f MB\n' "$1" "$seconds" "$(echo "$kb / 1024" | bc -l)"
}

echo "1,000,000 rows, 1,000 BY groups x 1,000 days, three columns, to months (load $(cut -d' ' -f1-3 /proc/loadavg))"
run "in the procedure (NONE)" none in_procedure
run "plain road (DBMS)" dbms plain_road
grep -q "_INDB_PROXY" "$work/plain_road.log" || { echo "indb bench: the plain road did not run" >&2; exit 1; }
sql -c "select syslib.qox_install_parsedintnx('bench')" >/dev/null
run "function road (DBMS, function)" dbms function_road
grep -q "qox_parsedintnx(" "$work/function_road.log" || { echo "indb bench: the function road did not run" >&2; exit 1; }

# the three OUT= data sets hold the same rows
for m in plain_road function_road; do
    cmp -s "$work/out/in_procedure.csv" "$work/out/$m.csv" || { echo "indb bench: OUT= of $m differs" >&2; exit 1; }
done
echo "OUT= equal on all three ($(($(wc -l <"$work/out/in_procedure.csv") - 1)) rows)"
