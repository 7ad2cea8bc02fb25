-- Stand-in for the target database on PostgreSQL 15: the dictionary views of schema
-- dbc and the formatting functions of schema syslib.
--
-- Install it into a database of your own server as a role that may create schemas and
-- the citext extension (a superuser, or the database owner; citext is a trusted
-- extension):
--     psql -d mydb -f host/database/standin.sql
-- Add "-v with_functions=false" to install the dictionary without the syslib
-- functions. Every connection of a TERADATA library puts its schema first on the
-- search path, then syslib, so the citext operators and the functions are found
-- without qualification.
\if :{?with_functions}
\else
\set with_functions true
\endif

create schema if not exists syslib;
create extension if not exists citext schema syslib;
create schema if not exists dbc;
set search_path = syslib, pg_catalog;

-- Two-character type codes of the dictionary, by PostgreSQL type.
create or replace function dbc.type_code(t oid) returns text
language sql immutable as $$
  select case t
    when 'bpchar'::regtype then 'CF' when 'char'::regtype then 'CF'
    when 'varchar'::regtype then 'CV' when 'text'::regtype then 'CV'
    when 'numeric'::regtype then 'D '
    when 'float4'::regtype then 'F ' when 'float8'::regtype then 'F '
    when 'int4'::regtype then 'I ' when 'int2'::regtype then 'I2'
    when 'int8'::regtype then 'I8'
    when 'date'::regtype then 'DA'
    when 'timestamp'::regtype then 'TS' when 'timestamptz'::regtype then 'SZ'
    when 'time'::regtype then 'AT' when 'timetz'::regtype then 'TZ'
    when 'interval'::regtype then 'DS'
    when 'bytea'::regtype then 'BV'
    else (select case when n.nspname = 'pg_catalog' then '??' else 'UT' end
            from pg_type y join pg_namespace n on n.oid = y.typnamespace where y.oid = t)
  end
$$;

-- Spelled-out type names, as the parameter report shows them.
create or replace function dbc.type_name(code text) returns varchar(30)
language sql immutable as $$
  select case code
    when 'AT' then 'TIME' when 'BV' then 'VARBYTE' when 'CF' then 'CHAR' when 'CV' then 'VARCHAR'
    when 'D ' then 'DECIMAL' when 'DA' then 'DATE' when 'DS' then 'INTERVAL DAY TO SECOND'
    when 'F ' then 'FLOAT' when 'I ' then 'INTEGER' when 'I2' then 'SMALLINT' when 'I1' then 'BYTEINT'
    when 'SZ' then 'TIMESTAMP WITH TIME ZONE' when 'TS' then 'TIMESTAMP'
    when 'TZ' then 'TIME WITH TIME ZONE' when 'UT' then 'UDT Type' else 'Unknown' end::varchar(30)
$$;

-- Length of a column in bytes as the dictionary gives it.
create or replace function dbc.type_length(t oid, typmod int) returns int
language sql immutable as $$
  select case
    when t in ('bpchar'::regtype, 'varchar'::regtype) and typmod > 4 then typmod - 4
    when t in ('text'::regtype, 'varchar'::regtype, 'bpchar'::regtype) then 1024
    when t = 'numeric'::regtype then 16
    when t = 'timestamp'::regtype or t = 'timestamptz'::regtype then 26
    when t = 'time'::regtype then 15
    when t = 'date'::regtype then 4
    else coalesce(nullif((select typlen from pg_type where oid = t), -1), 0)::int
  end
$$;

create or replace view dbc.columns as
  select n.nspname::citext as "DatabaseName", n.nspname::citext as databasename,
         c.relname::citext as "TableName", c.relname::citext as tablename,
         a.attname::citext as "ColumnName", a.attname::citext as columnname,
         case when c.relkind = 'v' then null else dbc.type_code(a.atttypid) end::citext as "ColumnType",
         case when c.relkind = 'v' then null else dbc.type_code(a.atttypid) end::citext as columntype,
         dbc.type_length(a.atttypid, a.atttypmod) as "ColumnLength",
         dbc.type_length(a.atttypid, a.atttypmod) as columnlength,
         case when a.atttypid = 'numeric'::regtype and a.atttypmod > 4
              then ((a.atttypmod - 4) >> 16) & 65535 end as "DecimalTotalDigits",
         case when a.atttypid = 'numeric'::regtype and a.atttypmod > 4
              then ((a.atttypmod - 4) >> 16) & 65535 end as decimaltotaldigits,
         case when a.atttypid = 'numeric'::regtype and a.atttypmod > 4
              then (a.atttypmod - 4) & 65535 end as "DecimalFractionalDigits",
         case when a.atttypid = 'numeric'::regtype and a.atttypmod > 4
              then (a.atttypmod - 4) & 65535 end as decimalfractionaldigits,
         a.attnum::int as "ColumnId", a.attnum::int as columnid,
         (case when a.attnotnull then 'N' else 'Y' end)::citext as "Nullable",
         (case when a.attnotnull then 'N' else 'Y' end)::citext as nullable
    from pg_class c
    join pg_namespace n on n.oid = c.relnamespace
    join pg_attribute a on a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped
   where c.relkind in ('r', 'v', 'm', 'p', 'f')
     and n.nspname not in ('pg_catalog', 'information_schema') and n.nspname not like 'pg_toast%';

-- Functions of every schema but the system ones.
create or replace view dbc.functions as
  select n.nspname::citext as "DatabaseName", n.nspname::citext as databasename,
         n.nspname::citext as "Database",
         upper(p.proname)::citext as "FunctionName", upper(p.proname)::citext as functionname,
         upper(p.proname)::citext as "Function",
         (upper(p.proname) || '_' || p.oid)::citext as "SpecificName",
         (upper(p.proname) || '_' || p.oid)::citext as specificname,
         'F'::citext as "FunctionType", 'F'::citext as functiontype,
         1 as "CharacterType", 1 as charactertype,
         'P'::citext as "ExecProtectionMode", 'P'::citext as execprotectionmode,
         'R'::citext as "RoutineKind", 'R'::citext as routinekind,
         'S'::citext as "ParameterStyle", 'S'::citext as parameterstyle,
         p.pronargs::int as "NumParameters", p.pronargs::int as numparameters,
         0 as "MaxOutParameters", 0 as maxoutparameters,
         (case when p.proisstrict then 'N' else 'Y' end)::citext as "NullCall",
         (case when p.proisstrict then 'N' else 'Y' end)::citext as nullcall
    from pg_proc p join pg_namespace n on n.oid = p.pronamespace
   where n.nspname not in ('pg_catalog', 'information_schema', 'dbc')
     and p.prokind = 'f'
     and not exists (select 1 from pg_depend d where d.objid = p.oid and d.deptype = 'e');

create or replace view dbc.dbcinfov as
  select k::citext as "InfoKey", k::citext as infokey, v::citext as "InfoData", v::citext as infodata
    from (values ('Release', current_setting('server_version')),
                 ('Version', current_setting('server_version')),
                 ('LanguageSupportMode', 'Standard')) as i(k, v);

create or replace view dbc.dbase as
  select n.oid::int as "DatabaseId", n.oid::int as databaseid,
         n.nspname::citext as "DatabaseName", n.nspname::citext as databasename,
         upper(n.nspname)::citext as "DatabaseNameI", upper(n.nspname)::citext as databasenamei,
         upper(n.nspname)::citext as "Database"
    from pg_namespace n
   where n.nspname not in ('pg_catalog', 'information_schema') and n.nspname not like 'pg_to%';

-- Functions as objects of the dictionary: TVM rows, their UDF details and their
-- parameters as fields.
create or replace view dbc.tvm as
  select p.pronamespace::int as "DatabaseId", p.pronamespace::int as databaseid,
         p.oid::int as "TVMId", p.oid::int as tvmid,
         p.proname::citext as "TVMName", p.proname::citext as tvmname,
         upper(p.proname)::citext as "TVMNameI", upper(p.proname)::citext as tvmnamei,
         upper(p.proname)::citext as "Function",
         'F'::citext as "TableKind", 'F'::citext as tablekind
    from pg_proc p join pg_namespace n on n.oid = p.pronamespace
   where n.nspname not in ('pg_catalog', 'information_schema', 'dbc') and p.prokind = 'f';

create or replace view dbc.udfinfo as
  select p.pronamespace::int as "DatabaseId", p.pronamespace::int as databaseid,
         p.oid::int as "FunctionId", p.oid::int as functionid,
         upper(p.proname)::citext as "FunctionName", upper(p.proname)::citext as functionname,
         p.pronargs::int as "NumParameters", p.pronargs::int as numparameters
    from pg_proc p join pg_namespace n on n.oid = p.pronamespace
   where n.nspname not in ('pg_catalog', 'information_schema', 'dbc') and p.prokind = 'f';

create or replace view dbc.tvfields as
  select p.oid::int as "TableId", p.oid::int as tableid,
         a.i::int as "FieldId", a.i::int as fieldid,
         coalesce(p.proargnames[a.i], 'p' || a.i)::citext as "FieldName",
         coalesce(p.proargnames[a.i], 'p' || a.i)::citext as fieldname,
         dbc.type_code(p.proargtypes[a.i - 1])::citext as "FieldType",
         dbc.type_code(p.proargtypes[a.i - 1])::citext as fieldtype,
         dbc.type_length(p.proargtypes[a.i - 1], -1) as "MaxLength",
         dbc.type_length(p.proargtypes[a.i - 1], -1) as maxlength,
         1 as "CharacterType", 1 as charactertype,
         'D'::citext as "CollationFlag", 'D'::citext as collationflag,
         'I'::citext as "SPParameterType", 'I'::citext as spparametertype
    from pg_proc p join pg_namespace n on n.oid = p.pronamespace
    cross join lateral generate_series(1, p.pronargs) as a(i)
   where n.nspname not in ('pg_catalog', 'information_schema', 'dbc') and p.prokind = 'f';

-- HELP TABLE: one row per column; the name, the type code, then the length and the
-- digits in columns 7 to 9.
create or replace function dbc.help_table(name text)
returns table ("Column Name" varchar(128), "Type" char(2), "Comment" varchar(255), "Nullable" char(1),
               "Format" varchar(30), "Title" varchar(60), "Max Length" int, "Decimal Total Digits" int,
               "Decimal Fractional Digits" int)
language sql stable as $$
  select a.attname::varchar(128), dbc.type_code(a.atttypid)::char(2), null, case when a.attnotnull then 'N' else 'Y' end,
         null, null, dbc.type_length(a.atttypid, a.atttypmod),
         case when a.atttypid = 'numeric'::regtype and a.atttypmod > 4 then ((a.atttypmod - 4) >> 16) & 65535 end,
         case when a.atttypid = 'numeric'::regtype and a.atttypmod > 4 then (a.atttypmod - 4) & 65535 end
    from pg_attribute a
   where a.attrelid = name::regclass and a.attnum > 0 and not a.attisdropped
   order by a.attnum
$$;

-- HELP USER and HELP DATABASE: the tables, views and functions of a schema; an exact
-- name or one matched in any case. An unknown schema is an error.
create or replace function dbc.help_database(name text, exact boolean)
returns table ("Table/View/Macro Name" varchar(128), "Kind" char(1), "Comment" varchar(255))
language plpgsql stable as $$
declare
  s oid;
begin
  select n.oid into s from pg_namespace n
   where case when exact then n.nspname = name else upper(n.nspname) = upper(name) end
   order by n.nspname limit 1;
  if s is null then
    raise exception 'Database ''%'' does not exist.', name using errcode = '3F000';
  end if;
  return query
    select c.relname::varchar(128), (case c.relkind when 'v' then 'V' else 'T' end)::char(1), null::varchar(255)
      from pg_class c where c.relnamespace = s and c.relkind in ('r', 'v', 'm', 'p', 'f')
    union all
    select p.proname::varchar(128), 'F'::char(1), null::varchar(255) from pg_proc p where p.pronamespace = s
    order by 1;
end
$$;

grant usage on schema dbc to public;
grant select on all tables in schema dbc to public;
grant execute on all functions in schema dbc to public;
grant usage on schema syslib to public;

-- MOD of double precision values, which the target computes and PostgreSQL's % does
-- not: a - q * b for the quotient q truncated toward zero, so the remainder has the
-- sign of the dividend; exact, as C's fmod. q * b is taken as the sum of two doubles
-- (the operands split in halves of 26 bits), so that a - q * b is rounded once, and
-- the remainder of a representable result is that result. When the rounded division
-- reached the next integer the remainder's sign shows it, and q is one less. A zero
-- divisor is an error, as for integers.
create or replace function syslib.vm_float8_mod(a double precision, b double precision)
returns double precision language plpgsql immutable strict parallel safe as $$
declare
  q double precision;
  r double precision;
  hi double precision;
  lo double precision;
  c double precision;
  qh double precision;
  bh double precision;
begin
  if b = 0 then
    raise exception 'division by zero' using errcode = '22012';
  end if;
  q := trunc(a / b);
  for pass in 1 .. 2 loop
    hi := q * b;
    c := 134217729.0 * q;
    qh := c - (c - q);
    c := 134217729.0 * b;
    bh := c - (c - b);
    lo := ((qh * bh - hi) + qh * (b - bh) + (q - qh) * bh) + (q - qh) * (b - bh);
    r := (a - hi) - lo;
    exit when r = 0 or (r < 0) = (a < 0);
    q := q - sign(q);
  end loop;
  return r;
end
$$;
do $$
begin
  if not exists (select 1 from pg_operator where oprname = '%' and oprnamespace = 'syslib'::regnamespace
                   and oprleft = 'float8'::regtype and oprright = 'float8'::regtype) then
    create operator syslib.% (leftarg = double precision, rightarg = double precision,
                              function = syslib.vm_float8_mod);
  end if;
end
$$;
grant execute on function syslib.vm_float8_mod(double precision, double precision) to public;

\if :with_functions
-- Formatting functions. A format is NAMEw.d; qox_put formats a value with it as the
-- host does, qox_puti takes a locale and an encoding besides, which change nothing
-- here. An unknown format raises SQLSTATE 22023.

create or replace function syslib.qox_bad_format(fmt text) returns text
language plpgsql immutable as $$
begin
  raise exception 'invalid format %', fmt using errcode = '22023';
end
$$;

-- Splits a format into its name, width and decimals (null when absent).
create or replace function syslib.qox_format_parts(fmt text, out name text, out width int, out decimals int)
language sql immutable as $$
  with m as (select regexp_match(coalesce(fmt, ''), '^\s*([^.]*)[.]([0-9]*)\s*$') as m),
       r as (select m[1] as rest, m[2] as dec, substring(m[1] from '([0-9]*)$') as w from m)
  select case when rest is null then null else nullif(upper(left(rest, length(rest) - length(w))), '') end,
         nullif(w, '')::int, nullif(dec, '')::int
    from r
   where rest is null or left(rest, length(rest) - length(w)) ~ '^([$]|[$]?[A-Za-z_][A-Za-z_0-9]*)?$'
$$;

create or replace function syslib.qox_fit(t text, w int) returns text
language sql immutable as $$
  select case when length(t) <= w then lpad(t, w) else repeat('*', w) end
$$;

-- A number in BEST w.: as many decimals as fit.
create or replace function syslib.qox_best(v double precision, w int) returns text
language plpgsql immutable as $$
declare
  t text;
  d int;
begin
  if v = trunc(v) and length(trunc(v)::numeric::text) <= w then
    return lpad(trunc(v)::numeric::text, w);
  end if;
  for d in reverse least(w - 2, 15)..0 loop
    t := rtrim(rtrim(round(v::numeric, d)::text, '0'), '.');
    if length(t) <= w then
      return lpad(t, w);
    end if;
  end loop;
  return syslib.qox_fit(trim(to_char(v, '9.' || repeat('9', greatest(w - 7, 0)) || 'EEEE')), w);
end
$$;

create or replace function syslib.qox_put(v double precision, fmt text) returns text
language plpgsql immutable as $$
declare
  f record;
  w int;
  d int;
  days int;
  secs double precision;
  dt timestamp;
begin
  select * into f from syslib.qox_format_parts(fmt);
  if f is null or (f.name is null and f.width is null) then
    return syslib.qox_bad_format(fmt);
  end if;
  d := coalesce(f.decimals, 0);
  if v is null then
    return lpad('.', coalesce(f.width, 1));
  end if;
  case coalesce(f.name, 'F')
  when 'F' then
    w := coalesce(f.width, 12);
    return syslib.qox_fit(round(v::numeric, d)::text, w);
  when 'BEST' then
    return syslib.qox_best(v, coalesce(f.width, 12));
  when 'COMMA' then
    w := coalesce(f.width, 6);
    return syslib.qox_fit(trim(to_char(round(v::numeric, d),
        'FM999G999G999G999G999G990' || case when d > 0 then 'D' || repeat('0', d) else '' end)), w);
  when 'E' then
    w := coalesce(f.width, 12);
    return syslib.qox_fit(trim(to_char(v, '9.' || repeat('0', greatest(w - 7, 1)) || 'EEEE')), w);
  when 'DATE' then
    w := coalesce(f.width, 7);
    days := floor(v)::int;
    return syslib.qox_fit(upper(to_char(date '1960-01-01' + days,
        case when w >= 9 then 'DDMonYYYY' else 'DDMonYY' end)), w);
  when 'YYMMDD' then
    w := least(coalesce(f.width, 8), 10);
    days := floor(v)::int;
    return syslib.qox_fit(to_char(date '1960-01-01' + days,
        case when w >= 10 then 'YYYY-MM-DD' when w >= 8 then 'YY-MM-DD' else 'YYMMDD' end), w);
  when 'E8601DA' then
    w := coalesce(f.width, 10);
    return syslib.qox_fit(to_char(date '1960-01-01' + floor(v)::int, 'YYYY-MM-DD'), w);
  when 'DATETIME' then
    w := coalesce(f.width, 16);
    dt := timestamp '1960-01-01' + floor(v) * interval '1 second';
    return syslib.qox_fit(upper(to_char(dt, case when w >= 18 then 'DDMonYYYY:HH24:MI:SS' else 'DDMonYY:HH24:MI' end)), w);
  when 'E8601DT' then
    w := coalesce(f.width, 19);
    secs := v;
    dt := timestamp '1960-01-01' + floor(secs) * interval '1 second';
    return syslib.qox_fit(to_char(dt, 'YYYY-MM-DD"T"HH24:MI:SS') ||
        case when d > 0 then '.' || lpad(floor((secs - floor(secs)) * 10 ^ d)::text, d, '0') else '' end, w);
  when 'TIME' then
    w := coalesce(f.width, 8);
    secs := floor(v);
    return syslib.qox_fit(trunc(secs / 3600)::text || ':' || lpad((trunc(secs / 60)::bigint % 60)::text, 2, '0')
        || ':' || lpad((secs::bigint % 60)::text, 2, '0'), w);
  else
    return syslib.qox_bad_format(fmt);
  end case;
end
$$;

create or replace function syslib.qox_put(v numeric, fmt text) returns text
language sql immutable as $$ select syslib.qox_put(v::double precision, fmt) $$;
create or replace function syslib.qox_put(v integer, fmt text) returns text
language sql immutable as $$ select syslib.qox_put(v::double precision, fmt) $$;
create or replace function syslib.qox_put(v date, fmt text) returns text
language sql immutable as $$ select syslib.qox_put((v - date '1960-01-01')::double precision, fmt) $$;
create or replace function syslib.qox_put(v timestamp, fmt text) returns text
language sql immutable as $$
  select syslib.qox_put(extract(epoch from v - timestamp '1960-01-01')::double precision, fmt) $$;

-- Character values: $w. and $CHARw.; a number format on text is refused.
create or replace function syslib.qox_put(v text, fmt text) returns text
language plpgsql immutable as $$
declare
  f record;
begin
  select * into f from syslib.qox_format_parts(fmt);
  if coalesce(f.name, '') not in ('$', '$CHAR') then
    return syslib.qox_bad_format(fmt);
  end if;
  return rpad(coalesce(v, ''), coalesce(f.width, greatest(length(coalesce(v, '')), 1)));
end
$$;
create or replace function syslib.qox_put(v varchar, fmt text) returns text
language sql immutable as $$ select syslib.qox_put(v::text, fmt) $$;
create or replace function syslib.qox_put(v char, fmt text) returns text
language sql immutable as $$ select syslib.qox_put(v::text, fmt) $$;

create or replace function syslib.qox_puti(v double precision, fmt text, loc text, enc text) returns text
language sql immutable as $$ select syslib.qox_put(v, fmt) $$;
create or replace function syslib.qox_puti(v numeric, fmt text, loc text, enc text) returns text
language sql immutable as $$ select syslib.qox_put(v, fmt) $$;
create or replace function syslib.qox_puti(v integer, fmt text, loc text, enc text) returns text
language sql immutable as $$ select syslib.qox_put(v, fmt) $$;
create or replace function syslib.qox_puti(v date, fmt text, loc text, enc text) returns text
language sql immutable as $$ select syslib.qox_put(v, fmt) $$;
create or replace function syslib.qox_puti(v timestamp, fmt text, loc text, enc text) returns text
language sql immutable as $$ select syslib.qox_put(v, fmt) $$;
create or replace function syslib.qox_puti(v text, fmt text, loc text, enc text) returns text
language sql immutable as $$ select syslib.qox_put(v, fmt) $$;
create or replace function syslib.qox_puti(v varchar, fmt text, loc text, enc text) returns text
language sql immutable as $$ select syslib.qox_put(v, fmt) $$;
create or replace function syslib.qox_puti(v char, fmt text, loc text, enc text) returns text
language sql immutable as $$ select syslib.qox_put(v, fmt) $$;

-- Period starts of the plain intervals, for qox_parsedintnx: the start of the period
-- that holds v (days for kind 'd', seconds for 's', a count for 'o'), with periods of
-- mult intervals shifted by shift (the shift minus one, in the interval's shift
-- units: seconds, minutes, hours, days or months), as the procedure's own intervals
-- align them. Other intervals raise SQLSTATE 22023.
-- stable, so that the planner never evaluates it ahead in a branch not taken; the
-- functions that call it are stable too, and without a FROM, so that the planner
-- puts their bodies in place instead of running a function per row
create or replace function syslib.qox_bad_interval(code int, kind int) returns double precision
language plpgsql stable as $$
begin
  raise exception 'interval code % of kind % is not one of qox_parsedintnx', code, chr(kind) using errcode = '22023';
end
$$;

-- u - ((u - o) mod m), the mod taken non-negative.
create or replace function syslib.qox_align(u double precision, m double precision, o double precision)
returns double precision language sql immutable as $$
  select u - ((u - o) - m * floor((u - o) / m))
$$;

-- Months since January 1960 of a day count, and the day count of a month's first day.
create or replace function syslib.qox_months(days double precision) returns double precision
language sql immutable as $$
  select (date_part('year', date '1960-01-01' + floor(days)::int) - 1960) * 12
         + date_part('month', date '1960-01-01' + floor(days)::int) - 1
$$;
create or replace function syslib.qox_month_start(months double precision) returns double precision
language sql immutable as $$
  select (make_date(1960 + floor(months / 12)::int, (months - 12 * floor(months / 12))::int + 1, 1)
          - date '1960-01-01')::double precision
$$;

-- The period start of a day count for the date intervals.
create or replace function syslib.qox_day_period(code int, mult int, shift int, kind int, days double precision)
returns double precision language sql stable as $$
  select case code
    when 25 then syslib.qox_align(floor(days), mult, shift)
    when 30 then syslib.qox_align(floor(days), 7 * mult, mod(7 * mult + shift - 6, 7 * mult) + 1)
    when 45 then syslib.qox_month_start(syslib.qox_align(syslib.qox_months(days), mult, shift))
    when 50 then syslib.qox_month_start(syslib.qox_align(syslib.qox_months(days), 3 * mult, shift))
    when 60 then syslib.qox_month_start(syslib.qox_align(syslib.qox_months(days), 12 * mult, shift))
    else syslib.qox_bad_interval(code, kind) end
$$;

create or replace function syslib.qox_period(kind int, code int, mult int, shift int, v double precision)
returns double precision language sql stable as $$
  select case
    when v is null then null
    when kind = ascii('o') and code = 1 then syslib.qox_align(floor(v), mult, shift)
    when kind = ascii('d') and code in (25, 30, 45, 50, 60) then syslib.qox_day_period(code, mult, shift, kind, v)
    when kind = ascii('s') and code = 10 then syslib.qox_align(floor(v), mult, shift)
    when kind = ascii('s') and code = 15 then 60 * syslib.qox_align(floor(v / 60), mult, shift)
    when kind = ascii('s') and code = 20 then 3600 * syslib.qox_align(floor(v / 3600), mult, shift)
    when kind = ascii('s') and code in (25, 30, 45, 50, 60)
      then 86400 * syslib.qox_day_period(code, mult, shift, kind, floor(v / 86400))
    else syslib.qox_bad_interval(code, kind) end
$$;

-- Publishes qox_parsedintnx(kind, code, mult, shift, work days, days off, interval,
-- value, 0) in a schema: the start of the value's period, of the value's type (date,
-- timestamp or a number), as qox_period gives it. The working-day arguments and the
-- interval's text are taken and not used (the plain intervals have no days off).
-- Each body is one expression over the value itself, without calls of functions of
-- our own on the row's path: the planner puts it in place and folds the branches the
-- constant arguments do not take. What a row costs is then what the branch taken
-- computes, so each computes the value's parts once: an alignment reads its value
-- once (o + m floor((u - o) / m), which equals u - ((u - o) mod m) on the integers
-- it is given), and a month, quarter or year of one interval, unshifted, is the
-- server's own truncation of the date.
--
-- The text of the body for a value of type result ('date', 'timestamp' or 'number'):
-- v is the value as a number (days, seconds or a count), d its day as a date.
drop function if exists syslib.qox_period_text(text, text);
create or replace function syslib.qox_period_text(v text, d text, result text) returns text
language plpgsql immutable as $body$
declare
  -- o + m floor((u - o) / m): u's period start for periods of m from o
  align constant text := '((%3$s) + (%2$s) * floor((%1$s - (%3$s)) / (%2$s)))';
  -- months since January 1960 of the day
  months text := format('((date_part(''year'', %1$s) - 1960) * 12 + date_part(''month'', %1$s) - 1)', d);
  week_shift constant text := 'mod(7 * mult + shift - 6, 7 * mult) + 1';
  span constant text := 'case code when 45 then mult when 50 then 3 * mult else 12 * mult end';
  fv text := format('floor(%s)', v);
  -- a number of the value's kind (days, seconds or a count) as the result
  as_result text := case result
    when 'date' then 'date ''1960-01-01'' + (%s)::int'
    when 'timestamp' then 'timestamp ''1960-01-01'' + (%s) * interval ''1 second'''
    else '%s' end;
  -- the first day of the period, a date, as the result for the date intervals and
  -- for the datetime intervals
  day_start text;
  second_start text;
  first_day text;
  branches text := '';
begin
  day_start := case result
    when 'date' then '%s'
    else format(as_result, '((%s) - date ''1960-01-01'')::double precision') end;
  second_start := case result
    when 'timestamp' then '(%s)::timestamp'
    else format(as_result, '86400 * ((%s) - date ''1960-01-01'')::double precision') end;
  -- the first day of the month (of months since January 1960, aligned), and the
  -- unshifted single month, quarter and year
  first_day := '(date ''1960-01-01'' + make_interval(months => (' || format(align, months, span, 'shift') || ')::int))::date';
  for k in 100 .. 115 by 15 loop
    branches := branches
      || format(' when kind = %s and code = 45 and mult = 1 then %s', k,
                format(case k when 100 then day_start else second_start end,
                       format('date_trunc(''month'', (%s)::timestamp)::date', d)))
      || format(' when kind = %s and code = 50 and mult = 1 and shift = 0 then %s', k,
                format(case k when 100 then day_start else second_start end,
                       format('date_trunc(''quarter'', (%s)::timestamp)::date', d)))
      || format(' when kind = %s and code = 60 and mult = 1 and shift = 0 then %s', k,
                format(case k when 100 then day_start else second_start end,
                       format('date_trunc(''year'', (%s)::timestamp)::date', d)))
      || format(' when kind = %s and code in (45, 50, 60) then %s', k,
                format(case k when 100 then day_start else second_start end, first_day));
  end loop;
  return 'case'
    || format(' when kind = 111 and code = 1 then %s', format(as_result, format(align, fv, 'mult', 'shift')))
    || format(' when kind = 100 and code = 25 then %s', format(as_result, format(align, fv, 'mult', 'shift')))
    || format(' when kind = 100 and code = 30 then %s', format(as_result, format(align, fv, '7 * mult', week_shift)))
    || format(' when kind = 115 and code = 10 then %s', format(as_result, format(align, fv, 'mult', 'shift')))
    || format(' when kind = 115 and code = 15 then %s',
              format(as_result, '60 * ' || format(align, format('floor(%s / 60)', v), 'mult', 'shift')))
    || format(' when kind = 115 and code = 20 then %s',
              format(as_result, '3600 * ' || format(align, format('floor(%s / 3600)', v), 'mult', 'shift')))
    || format(' when kind = 115 and code = 25 then %s',
              format(as_result, '86400 * ' || format(align, format('floor(%s / 86400)', v), 'mult', 'shift')))
    || format(' when kind = 115 and code = 30 then %s',
              format(as_result, '86400 * ' || format(align, format('floor(%s / 86400)', v), '7 * mult', week_shift)))
    || branches
    || format(' else %s end', format(as_result, 'syslib.qox_bad_interval(code, kind)'));
end
$body$;

create or replace function syslib.qox_install_parsedintnx(target text) returns void
language plpgsql as $body$
declare
  on_date text := syslib.qox_period_text('(x - date ''1960-01-01'')::double precision', 'x', 'date');
  on_timestamp text := syslib.qox_period_text(
    'extract(epoch from x - timestamp ''1960-01-01'')::double precision', 'x::date', 'timestamp');
  on_number text := syslib.qox_period_text(
    'x', 'date ''1960-01-01'' + floor(case kind when 115 then floor(x / 86400) else x end)::int', 'number');
begin
  execute format($f$
    create or replace function %1$I.qox_parsedintnx(kind int, code int, mult int, shift int, wdays int,
        days bytea, name text, x date, zero int) returns date
    language sql stable as $$
      select %2$s
    $$;
    create or replace function %1$I.qox_parsedintnx(kind int, code int, mult int, shift int, wdays int,
        days bytea, name text, x timestamp, zero int) returns timestamp
    language sql stable as $$
      select %3$s
    $$;
    create or replace function %1$I.qox_parsedintnx(kind int, code int, mult int, shift int, wdays int,
        days bytea, name text, x double precision, zero int) returns double precision
    language sql stable as $$
      select %4$s
    $$;
    grant execute on function %1$I.qox_parsedintnx(int, int, int, int, int, bytea, text, date, int) to public;
    grant execute on function %1$I.qox_parsedintnx(int, int, int, int, int, bytea, text, timestamp, int) to public;
    grant execute on function %1$I.qox_parsedintnx(int, int, int, int, int, bytea, text, double precision, int) to public;
  $f$, target, on_date, on_timestamp, on_number);
end
$body$;

grant execute on all functions in schema syslib to public;
\endif

reset search_path;
