// The target dialect on the live server: each text of the table runs through the
// table services, which adapt it, and gives the rows PostgreSQL answers.
#include <gtest/gtest.h>

#include <string>

#include "host/database/dialect.h"
#include "support/pg_server.h"
#include "support/test_host.h"

namespace {

using vmdb::upper;

TEST(Dialect, TargetTextsRunOnTheServer) {
    vmtest::TestHost th;
    vmdb::Schema schema;
    vmdb::Session s(vmdb::connection_string("vmdb", false, schema.name()));
    ASSERT_EQ(s.exec("create table src (id int, name varchar(4))"), 0u) << s.diagnostics(s.stmt);
    ASSERT_EQ(s.exec("insert into src values (1, 'a'), (2, 'b'), (3, 'c')"), 0u);
    struct Case {
        const char* sql;
        const char* rows;
    } cases[] = {
        {"replace view v as select id from src", ""},
        {"REPLACE VIEW v AS select id, name, id * 2 as twice from src", ""},
        {"select twice from v where id = 2", "4\n"},
        {"create volatile table vt as (select top 1 * from src) with no data", ""},
        {"select count(*) from vt", "0\n"},
        {"help table vt;",
         "id|I |<null>|Y|<null>|<null>|4|<null>|<null>\nname|CV|<null>|Y|<null>|<null>|4|<null>|<null>\n"},
        {"select * from (select top 2 id from src order by id) s order by id desc", "2\n1\n"},
        {"select top 1 name from src order by id desc;", "c\n"},
        {"select -7 mod 3, 7 mod -3, (10) MOD 4, mod(9, 4)", "-1|1|2|1\n"},
        // floating operands: the remainder with the dividend's sign, exact where the
        // rounded quotient reaches the next integer (0.03 / 0.01 rounds to 3)
        {"select cast(7.5 as float) mod 2, cast(-7.5 as float) mod 2, cast(7 as float) mod cast(-2.5 as float),"
         " cast(0.03 as float) mod cast(0.01 as float), cast(-0.009 as float) mod cast(0.001 as float),"
         " cast(-1000000000000003 as float) mod 7, cast(5 as float) mod 7",
         "1.5|-1.5|2|0.009999999999999998|-0.0009999999999999992|-2|5\n"},
        // the integer fields of extract() are integers, so their mod is too
        {"select extract(year from date '2021-03-04'), pg_typeof(extract(MONTH from date '2021-03-04')),"
         " extract(day from timestamp '2021-03-04 05:06:07.5') + 1, extract(hour from timestamp '2021-03-04 "
         "05:06:07.5'),"
         " extract(minute from (timestamp '2021-03-04 05:06:07.5')), extract(second from timestamp '2021-03-04 "
         "05:06:07.5'),"
         " (extract(year from date '2021-03-04') - 1960)*12 mod 5",
         "2021|integer|5|5|6|7.500000|2\n"},
        {"select length('00ff'xb), '00ff'xb = '\\x00ff'::bytea", "2|1\n"},
        {"select 'top 1 mod xb', \"id\" from src where id = 1 -- select top 9", "top 1 mod xb|1\n"},
        {"select DATABASE = upper(current_schema()), (select count(*) from dbc.dbase where databasename=DATABASE)",
         "1|1\n"},
        {"commit work", ""},
        {"commit", ""},
    };
    for (const Case& c : cases) {
        uint32_t status = 0;
        std::string rows = s.query(c.sql, &status);
        EXPECT_TRUE(status == 0 || status == QJTS_INFO) << c.sql << "\n" << rows;
        // boolean cells come back as 1/0
        EXPECT_EQ(rows, c.rows) << c.sql;
    }
}

TEST(Dialect, HelpDatabaseAndUserMatchBareNamesInAnyCase) {
    vmtest::TestHost th;
    vmdb::Schema schema;
    vmdb::Session s(vmdb::connection_string("vmdb", false, schema.name()));
    ASSERT_EQ(s.exec("create table src (id int)"), 0u);
    ASSERT_EQ(s.exec("create view vw as select id from src"), 0u);
    std::string quoted = "\"" + schema.name() + "\"";
    const std::string listing = "src|T|<null>\nvw|V|<null>\n";
    EXPECT_EQ(s.query("help database " + quoted + ";"), listing);
    EXPECT_EQ(s.query("help user " + upper(schema.name())), listing);
    EXPECT_EQ(s.query("help database " + upper(schema.name())), listing) << "bare names match in any case";
    uint32_t status = 0;
    s.query("help database \"" + upper(schema.name()) + "\"", &status);
    EXPECT_EQ(status, QJTS_ERROR) << "quoted names are exact";
    EXPECT_EQ(s.diagnostics(s.stmt).substr(0, 6), "3F000:");
}

TEST(Dialect, TextsThatAreNotTargetDialectPassUnchanged) {
    const char* same[] = {
        "select a from t",
        "select 'replace view' from t /* create volatile table */",
        "select \"DATABASE\" from t",
        "select x.database from t x",
        "create database foo",
        "select 'unterminated",
    };
    for (const char* sql : same) {
        auto out = host::db::adapt_statement(sql);
        ASSERT_EQ(out.size(), 1u) << sql;
        EXPECT_EQ(out[0], sql);
    }
    // a replaced view is never dropped with what depends on it
    auto view = host::db::adapt_statement("replace view \"My View\" as select 1");
    ASSERT_EQ(view.size(), 1u);
    EXPECT_EQ(view[0].find("cascade"), std::string::npos) << view[0];
    EXPECT_NE(view[0].find("'create or replace view \"My View\" as select 1 offset 0'"), std::string::npos) << view[0];
    EXPECT_NE(view[0].find("'drop view \"My View\"'"), std::string::npos) << view[0];
    // a HELP name cannot end the literal it is placed in
    auto help = host::db::adapt_statement("help table \"x');drop table y;--\"");
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0], "select * from dbc.help_table('\"x'');drop table y;--\"')");
}

}  // namespace

namespace {

// A view's query ends with "offset 0", so that the server computes each of its
// columns once a row; a view that limits its rows keeps its own limit.
TEST(Dialect, ViewsKeepTheirColumns) {
    const struct {
        const char* sql;
        const char* create;
    } cases[] = {
        {"replace view v as select a, b * 2 as c from t", "create view v as select a, b * 2 as c from t offset 0"},
        {"replace view v as select a from t where (a > 1);",
         "create view v as select a from t where (a > 1) offset 0;"},
        {"replace view v as select a from (select a from t offset 5) s",
         "create view v as select a from (select a from t offset 5) s offset 0"},
        {"replace view v as select top 2 a from t", "create view v as select   a from t limit 2 "},
        {"replace view v as select a from t limit 3", "create view v as select a from t limit 3"},
    };
    for (const auto& c : cases) {
        auto out = host::db::adapt_statement(c.sql);
        ASSERT_EQ(out.size(), 1u) << c.sql;
        // the block creates the view as given, or replaces it keeping its columns (a
        // final ";" and blanks are left out of the statements it runs)
        std::string create = c.create;
        while (create.back() == ' ' || create.back() == ';') create.pop_back();
        EXPECT_NE(out[0].find("'" + create + "'"), std::string::npos) << out[0];
        EXPECT_NE(out[0].find("'create or replace" + create.substr(6) + "'"), std::string::npos) << out[0];
    }
}

// A request of LOCKING clauses only holds the named views for the session: one key of
// the current schema and the names in any order, the names kept as the server stores
// them; anything else after the clauses is not such a request.
TEST(Dialect, LockingRequestHoldsTheViews) {
    const char* key_ab =
        "select pg_catalog.pg_advisory_lock(pg_catalog.hashtextextended(pg_catalog.current_schema() || ':' || 'a,b', "
        "0)), pg_catalog.set_config('velmoranth.held_views', 'a,b', false)";
    const struct {
        const char* sql;
        const char* out;
    } cases[] = {
        {"locking view a for exclusive locking view b for exclusive", key_ab},
        {"LOCKING VIEW B FOR EXCLUSIVE LOCKING A FOR WRITE;", key_ab},
        {"locking view \"My\"\"V\" for exclusive",
         "select pg_catalog.pg_advisory_lock(pg_catalog.hashtextextended(pg_catalog.current_schema() || ':' || "
         "'My\"V', 0)), pg_catalog.set_config('velmoranth.held_views', 'My\"V', false)"},
        {"locking view a for access select * from a", "locking view a for access select * from a"},
        {"locking view a for exclusive select 1", "locking view a for exclusive select 1"},
        {"locking view for exclusive", "locking view for exclusive"},
    };
    for (const auto& c : cases) {
        auto out = host::db::adapt_statement(c.sql);
        ASSERT_EQ(out.size(), 1u) << c.sql;
        EXPECT_EQ(out[0], c.out) << c.sql;
    }
}

}  // namespace
