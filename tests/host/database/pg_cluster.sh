#!/usr/bin/env bash
# Starts or stops the throwaway PostgreSQL server the database tests run against.
#
#   pg_cluster.sh start STATE_DIR SOURCE_DIR
#   pg_cluster.sh shard STATE_DIR
#   pg_cluster.sh stop  STATE_DIR
#
# start: initdb a cluster (locale C, UTC, scram-sha-256, 127.0.0.1 only, a free port),
# as user postgres when called as root, since the server refuses to run as root. Two
# login roles get random passwords made for this run: the owner, granted TEMPORARY, and
# the reader, without it; a third, the limited role, acts as the owner (a member of it)
# but may hold only two connections at once. Database vmdb gets the whole stand-in and
# postgres_fdw (the owner may make foreign servers), vmdict the dictionary views
# without the syslib functions, vmascii (encoding SQL_ASCII, which stores any byte)
# the whole stand-in too. STATE_DIR receives the port, the role names, the
# passwords (mode 0600) and an odbc.ini with one data source per database (no password),
# and vmdb once more as vmdb_noprepare, with the driver's server-side prepare off.
# shard: another server with few shared buffers and one role, vm_shard, owning database
# shard; STATE_DIR receives its port and the role's name and password.
# Any failure ends the script nonzero, so every test that needs the server fails.
set -euo pipefail

cmd=${1:?start or stop}
state=${2:?state directory}

find_bin() {
    local name=$1 d
    if command -v "$name" >/dev/null 2>&1; then command -v "$name"; return 0; fi
    for d in /usr/lib/postgresql/15/bin /usr/lib/postgresql/*/bin; do
        if [ -x "$d/$name" ]; then echo "$d/$name"; return 0; fi
    done
    echo "pg_cluster: $name not found (install postgresql-15)" >&2
    return 1
}

as_server() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

random_word() {
    local n=$1
    LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c "$n" || true
}

stop_cluster() {
    local data
    [ -f "$state/datadir" ] || return 0
    data=$(cat "$state/datadir")
    if [ -f "$data/postmaster.pid" ]; then
        as_server "$(find_bin pg_ctl)" -D "$data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    if [ -f "$state/datadir.temporary" ]; then
        rm -rf "$(dirname "$data")"
    else
        rm -rf "$data"
    fi
    rm -f "$state/datadir" "$state/datadir.temporary"
}

if [ "$cmd" = stop ]; then
    stop_cluster
    exit 0
fi
[ "$cmd" = start ] || [ "$cmd" = shard ] || { echo "pg_cluster: unknown command $cmd" >&2; exit 2; }

initdb=$(find_bin initdb)
pg_ctl=$(find_bin pg_ctl)
psql=$(find_bin psql)
if [ "$(id -u)" -eq 0 ] && ! id postgres >/dev/null 2>&1; then
    echo "pg_cluster: running as root needs the user postgres (package postgresql-15)" >&2
    exit 1
fi

stop_cluster
mkdir -p "$state"
chmod 0700 "$state"
rm -f "$state"/*.password "$state"/port "$state"/odbc.ini

# The cluster lives in the state directory when the server's user can reach it through
# every parent; otherwise in a fresh temporary directory that stop removes.
data="$state/cluster"
mkdir -p "$data"
if [ "$(id -u)" -eq 0 ]; then
    chown postgres "$data"
    if ! runuser -u postgres -- test -w "$data" 2>/dev/null; then
        rmdir "$data"
        tmp=$(mktemp -d /tmp/vm-pg.XXXXXX)
        chown postgres "$tmp"
        data="$tmp/cluster"
        runuser -u postgres -- mkdir "$data"
        touch "$state/datadir.temporary"
    fi
fi
echo "$data" >"$state/datadir"

superpw=$(random_word 24)
pwfile=$(as_server mktemp)
printf '%s\n' "$superpw" | as_server tee "$pwfile" >/dev/null
as_server "$initdb" -D "$data" -U vm_admin --pwfile="$pwfile" --auth=scram-sha-256 \
    --locale=C -E UTF8 --no-sync >"$state/initdb.log" 2>&1 || { cat "$state/initdb.log" >&2; as_server rm -f "$pwfile"; exit 1; }
as_server rm -f "$pwfile"

# A shard: a server of its own with few shared buffers (a table of some hundred
# kilobytes is then large enough for synchronized scans).
settings="-c max_connections=100"
[ "$cmd" = shard ] && settings="-c max_connections=20 -c shared_buffers=128kB"

# A free port: try random ones until the server starts.
started=0
for _ in 1 2 3 4 5 6 7 8 9 10; do
    port=$((20000 + RANDOM % 40000))
    if as_server "$pg_ctl" -D "$data" -w -t 60 -l "$data/server.log" \
        -o "-c listen_addresses=127.0.0.1 -p $port -c unix_socket_directories= -c timezone=UTC -c password_encryption=scram-sha-256 -c fsync=off $settings" \
        start >/dev/null 2>&1; then
        started=1
        break
    fi
done
if [ "$started" != 1 ]; then
    cat "$data/server.log" >&2 || true
    echo "pg_cluster: the server did not start" >&2
    exit 1
fi
echo "$port" >"$state/port"
sqlq() { printf "%s" "$1" | sed "s/'/''/g"; }
export PGPASSWORD="$superpw"
run_psql() { "$psql" -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U vm_admin "$@"; }

if [ "$cmd" = shard ]; then
    # one login role owning database shard
    shardpw=$(random_word 20)
    run_psql -d postgres >/dev/null <<SQL
create role vm_shard login password '$(sqlq "$shardpw")';
create database shard owner vm_shard;
SQL
    umask 077
    printf '%s' vm_shard >"$state/shard.user"
    printf '%s' "$shardpw" >"$state/shard.password"
    echo "pg_cluster: shard on 127.0.0.1:$port"
    exit 0
fi
src=${3:?source directory}
odbcinst -q -d -n "PostgreSQL Unicode" >/dev/null 2>&1 || {
    echo "pg_cluster: the ODBC driver 'PostgreSQL Unicode' is not registered (scripts/setup.sh)" >&2
    exit 1
}

# Passwords carry characters that must be quoted in a connection string and in SQL.
ownerpw="$(random_word 10)};'$(random_word 10)"
readerpw="$(random_word 10)}=;$(random_word 10)"
limitedpw=$(random_word 20)
limited_slots=2
run_psql -d postgres >/dev/null <<SQL
create role vm_owner login password '$(sqlq "$ownerpw")';
create role vm_reader login password '$(sqlq "$readerpw")';
create role vm_limited login password '$(sqlq "$limitedpw")' connection limit $limited_slots in role vm_owner;
create database vmdb owner vm_owner;
create database vmdict owner vm_owner;
create database vmascii owner vm_owner encoding 'SQL_ASCII' locale 'C' template template0;
revoke temporary on database vmdb from public;
revoke temporary on database vmdict from public;
revoke temporary on database vmascii from public;
grant temporary on database vmdb to vm_owner;
grant temporary on database vmdict to vm_owner;
grant temporary on database vmascii to vm_owner;
grant connect on database vmdb to vm_reader;
grant connect on database vmdict to vm_reader;
grant connect on database vmascii to vm_reader;
SQL
run_psql -d vmdb -f "$src/host/database/standin.sql" >"$state/standin.log" 2>&1 || { cat "$state/standin.log" >&2; exit 1; }
run_psql -d vmdict -v with_functions=false -f "$src/host/database/standin.sql" >>"$state/standin.log" 2>&1 || { cat "$state/standin.log" >&2; exit 1; }
run_psql -d vmascii -f "$src/host/database/standin.sql" >>"$state/standin.log" 2>&1 || { cat "$state/standin.log" >&2; exit 1; }
for db in vmdb vmdict vmascii; do
    run_psql -d "$db" >/dev/null <<SQL
grant usage on schema dbc, syslib to vm_reader;
SQL
done
run_psql -d vmdb >/dev/null <<SQL
create extension postgres_fdw;
grant usage on foreign data wrapper postgres_fdw to vm_owner;
SQL
unset PGPASSWORD

umask 077
printf '%s' vm_owner >"$state/owner.user"
printf '%s' "$ownerpw" >"$state/owner.password"
printf '%s' vm_reader >"$state/reader.user"
printf '%s' "$readerpw" >"$state/reader.password"
printf '%s' vm_limited >"$state/limited.user"
printf '%s' "$limitedpw" >"$state/limited.password"
printf '%s' "$limited_slots" >"$state/limited.slots"
cat >"$state/odbc.ini" <<INI
[vmdb]
Driver = PostgreSQL Unicode
Servername = 127.0.0.1
Port = $port
Database = vmdb
SSLmode = disable

[vmdb_noprepare]
Driver = PostgreSQL Unicode
Servername = 127.0.0.1
Port = $port
Database = vmdb
SSLmode = disable
UseServerSidePrepare = 0

[vmdict]
Driver = PostgreSQL Unicode
Servername = 127.0.0.1
Port = $port
Database = vmdict
SSLmode = disable

[vmascii]
Driver = PostgreSQL Unicode
Servername = 127.0.0.1
Port = $port
Database = vmascii
SSLmode = disable
INI
chmod 0600 "$state"/*.password "$state/odbc.ini"
echo "pg_cluster: server on 127.0.0.1:$port"
