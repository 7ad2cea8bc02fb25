// The stand-in dictionary and formatting functions on the live server, queried as
// the in-database road queries them.
#include <gtest/gtest.h>

#include <string>

#include "support/pg_server.h"
#include "support/test_host.h"

namespace {

using vmdb::lower;

// The result has one line per column in the order they are declared, because the query sorts by
// ColumnId. A column added to the table needs its line at the same place in the expected text. The
// quoted table name keeps its mixed case, and the first query spells the schema and the table
// exactly so, while the last one spells both differently.
TEST(Dictionary, EachTypeGivesItsCode) {
    vmtest::TestHost th;
    vmdb::Schema schema;
    vmdb::Session s(vmdb::connection_string("vmdb", false, schema.name()));
    // A domain is reported as itself and not as the type beneath it: column m gives UT with length
    // 0 and no digits, although money2 is numeric(8,2).
    ASSERT_EQ(s.exec("create domain money2 as numeric(8,2)"), 0u);
    ASSERT_EQ(s.exec("create table \"Types\" (i4 int, i2 smallint, i8 bigint, d numeric(9,2), n numeric, f float8, "
                     "r real, c char(3), v varchar(10), t text, da date, ts timestamp, tz timestamptz, tm time, "
                     "ttz timetz, iv interval, b bytea, m money2, bo boolean)"),
              0u)
        << s.diagnostics(s.stmt);
    // the column query of the type check, unchanged
    std::string q =
        "select \"ColumnType\", \"ColumnName\", \"ColumnLength\", \"DecimalTotalDigits\", "
        "\"DecimalFractionalDigits\" from DBC.Columns where DatabaseName='" +
        schema.name() + "' and TableName='Types' order by ColumnId";
    // The codes are two characters wide, so the one-letter ones carry a trailing blank. Digits
    // come only from a declared precision: numeric(9,2) gives 9 and 2, while the bare numeric
    // gives two nulls with the same length of 16. Both floating types share the code F and differ
    // in length alone, 8 against 4, and the unbounded text is given the length 1024.
    EXPECT_EQ(s.query(q),
              "I |i4|4|<null>|<null>\n"
              "I2|i2|2|<null>|<null>\n"
              "I8|i8|8|<null>|<null>\n"
              "D |d|16|9|2\n"
              "D |n|16|<null>|<null>\n"
              "F |f|8|<null>|<null>\n"
              "F |r|4|<null>|<null>\n"
              "CF|c|3|<null>|<null>\n"
              "CV|v|10|<null>|<null>\n"
              "CV|t|1024|<null>|<null>\n"
              "DA|da|4|<null>|<null>\n"
              "TS|ts|26|<null>|<null>\n"
              "SZ|tz|26|<null>|<null>\n"
              "AT|tm|15|<null>|<null>\n"
              "TZ|ttz|12|<null>|<null>\n"
              "DS|iv|16|<null>|<null>\n"
              "BV|b|0|<null>|<null>\n"
              "UT|m|0|<null>|<null>\n"
              "??|bo|1|<null>|<null>\n");
    // names match in any case, in both spellings of each column
    EXPECT_EQ(s.query("select count(*) from dbc.columns where databasename='" + lower(schema.name()) +
                      "' and \"TableName\"='TYPES' and columnname='I4'"),
              "1\n");
}

// The column of the view has the same integer type as the table's, yet its ColumnType is null, so
// a caller cannot learn a view's types from this query. The bare word DATABASE stands for the
// session's schema, and the sort by name puts t before w.
TEST(Dictionary, AViewHasNullTypes) {
    vmtest::TestHost th;
    vmdb::Schema schema;
    vmdb::Session s(vmdb::connection_string("vmdb", false, schema.name()));
    ASSERT_EQ(s.exec("create table t (a int)"), 0u);
    ASSERT_EQ(s.exec("create view w as select a from t"), 0u);
    EXPECT_EQ(s.query("select tablename, \"ColumnType\" from dbc.columns where databasename=DATABASE order by 1"),
              "t|I \nw|<null>\n");
}

TEST(Dictionary, BareDatabaseInTheThreeFormsAgainstAMixedCaseSchema) {
    vmtest::TestHost th;
    vmdb::Schema schema;  // mixed case: "Tst_..."
    vmdb::Session s(vmdb::connection_string("vmdb", false, schema.name()));
    // This function lives in the session's own schema under a name that SYSLIB has too, so the
    // queries below must tell the two places apart or merge them. The name is created in lower
    // case and must be reported in upper case.
    ASSERT_EQ(s.exec("create function qox_put(v int, f text) returns text language sql as $$ select 'x' $$"), 0u);
    // Each query is compared with its whole result as text, in which a newline ends every row. The
    // first yields one row although both places hold the name, because of its distinct. The second
    // counts nine specific names: the one created above, which the third query counts alone, and
    // eight of SYSLIB. DATABASE has to match the mixed-case schema as it stands, with both sides
    // put in upper case, and with only the column's side in upper case.
    struct Case {
        const char* sql;
        const char* rows;
    } cases[] = {
        {"select distinct functionname from dbc.functions where upper(functionname) in ('QOX_PUT') and "
         "(databasename=DATABASE or databasename='SYSLIB');",
         "QOX_PUT\n"},
        {"select count(distinct specificname) from dbc.functions where (upper(functionname)='QOX_PUT') and "
         "(upper(databasename)=upper(DATABASE) or upper(databasename)='SYSLIB');",
         "9\n"},
        {"select count(*) from dbc.functions where upper(\"Database\") in (DATABASE, 'SYSLIB') and \"Function\" like "
         "'%QOX_PUT%' and databasename=DATABASE",
         "1\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(s.query(c.sql), c.rows) << c.sql;
}

TEST(Dictionary, TheFunctionChecksAndReportsRun) {
    vmtest::TestHost th;
    vmdb::Schema schema;
    vmdb::Session s(vmdb::connection_string("vmdb", false, schema.name()));
    // The Release row of dbc.dbcinfov serves here merely as something to select a constant from,
    // which turns each name into a row. The left join keeps a name that has no function, and the
    // case expression then makes it a No.
    std::string one_by_one =
        "select all_names.functionname, (case when published_names.functionname is not null then 'Yes' else 'No' "
        "end) as yes_or_no from (select cast( 'QOX_PUT' as varchar(30)) as functionname from dbc.dbcinfov where "
        "infokey='Release' union select cast( 'QOX_NOPE' as varchar(30)) as functionname from dbc.dbcinfov where "
        "infokey='Release') as all_names left outer join (select distinct functionname from dbc.functions where "
        "functionname in ('QOX_PUT', 'QOX_NOPE') and (databasename=DATABASE or databasename='SYSLIB')) as "
        "published_names on all_names.functionname=published_names.functionname order by 1";
    EXPECT_EQ(s.query(one_by_one), "QOX_NOPE|No\nQOX_PUT|Yes\n");
    std::string functions =
        "select \"DatabaseName\" as \"Database\", \"FunctionName\" as \"Function\", \"SpecificName\", "
        "\"FunctionType\" as \"FuncType\", case \"CharacterType\" when 1 then 'Latin' when 2 then 'Unicode' when 3 "
        "then 'KanjiSJIS' when 4 then 'Graphic' when 5 then 'Kanji1' when 0 then 'Other' else 'Unknown' end as "
        "\"CharType\", \"ExecProtectionMode\" as \"Protect\", \"RoutineKind\", \"ParameterStyle\" as \"ParamStyle\", "
        "\"NumParameters\" as \"NumberParams\", \"MaxOutParameters\" as \"MaxOutParams\", \"NullCall\" from "
        "dbc.functions where upper(\"Database\") in (DATABASE, 'SYSLIB') and \"Function\" like '%QOX_PUTI%' order "
        "by \"Database\", \"Function\", \"SpecificName\"";
    uint32_t status = 0;
    std::string rows = s.query(functions, &status);
    EXPECT_EQ(status, 0u) << rows;
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 8) << rows;
    // The prefix is 16 characters long: six of the schema, eight of the function and two
    // separators. DatabaseName comes in lower case here, whereas DatabaseNameI in the parameter
    // query below comes in upper case.
    EXPECT_EQ(rows.substr(0, 16), "syslib|QOX_PUTI|") << rows;
    // The four dictionary tables are joined through their ids: database to function, function to
    // its entry in UdfInfo, and function to its fields. An id that disagreed between two of them
    // would lose rows, which the count of 32 below would show.
    std::string parameters =
        "select d.DatabaseNameI as \"Database\", t.TVMNameI as \"Function\", f.FieldName as \"Parameter\", "
        "row_number() over(partition by \"Database\", \"Function\" order by f.\"FieldId\") as \"ParmNo\", case "
        "f.FieldType when 'CF' then 'CHAR' when 'CV' then 'VARCHAR' when 'D ' then 'DECIMAL' when 'DA' then 'DATE' "
        "when 'F ' then 'FLOAT' when 'I ' then 'INTEGER' when 'TS' then 'TIMESTAMP' when 'UT' then 'UDT Type' else "
        "'?' end as \"DataType\", f.MaxLength, case f.\"CharacterType\" when 1 then 'Latin' else 'Unknown' end as "
        "\"CharType\", case f.\"CollationFlag\" when 'D' then 'Default (Client)' else 'Unknown' end as "
        "\"Collation\", case f.\"SPParameterType\" when 'I' then 'In' else 'In?' end as \"In-Out\" from DBC.Dbase "
        "d, DBC.UdfInfo u, DBC.TVM t, DBC.TVFields f where d.DatabaseId = t.DatabaseId and t.TVMId = u.FunctionId "
        "and t.TVMId = f.TableId and upper(d.DatabaseNameI) in (DATABASE, 'SYSLIB') and t.TVMNameI like "
        "'%QOX_PUTI%' order by \"Database\", \"Function\", f.FieldId";
    rows = s.query(parameters, &status);
    EXPECT_EQ(status, 0u) << rows;
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 32) << "four parameters of eight functions\n" << rows;
    EXPECT_NE(rows.find("SYSLIB|QOX_PUTI|fmt|"), std::string::npos) << rows;
    EXPECT_NE(rows.find("|VARCHAR|1024|Latin|Default (Client)|In\n"), std::string::npos) << rows;
}

TEST(Formats, QoxPutFormatsAsTheHostDoes) {
    vmtest::TestHost th;
    vmdb::Schema schema;
    vmdb::Session s(vmdb::connection_string("vmdb", false, schema.name()));
    // The value is an SQL expression, placed in the statement as it is, and the cast in it decides
    // which type the formatting function receives. The text includes the padding: F7.1 gives 12.5
    // with three blanks before it, and $CHAR4. gives ab with two blanks after it.
    struct Case {
        const char* value;
        const char* format;
        const char* text;
    } cases[] = {
        {"date '2020-03-01'", "DATE9.", "01MAR2020"},
        {"timestamp '2020-03-01 10:11:12'", "DATETIME19.", " 01MAR2020:10:11:12"},
        {"time '12:34:56'::interval", "TIME8.", "12:34:56"},
        {"12.5::numeric(5,1)", "F7.1", "   12.5"},
        {"12::numeric(3,0)", "F4.", "  12"},
        {"3.14159::float8", "8.2", "    3.14"},
        {"1::float8 / 3", "BEST12.", "0.3333333333"},
        {"1e-5::float8", "BEST12.", "     0.00001"},
        {"1234567.891::float8", "COMMA12.2", "1,234,567.89"},
        {"123456::float8", "E10.", " 1.235e+05"},
        {"date '2020-03-01'", "YYMMDD21.", "2020-03-01"},
        {"date '2020-03-01'", "YYMMDD8.", "20-03-01"},
        {"date '2020-03-01'", "E8601DA.", "2020-03-01"},
        {"timestamp '2020-03-01 10:11:12.5'", "E8601DT21.1", "2020-03-01T10:11:12.5"},
        {"'ab'::varchar(4)", "$CHAR4.", "ab  "},
        {"'ab'::char(2)", "$2.", "ab"},
    };
    for (const Case& c : cases) {
        std::string expr = c.value;
        // An interval is passed as its number of seconds, so 12:34:56 becomes 12*3600 + 34*60 + 56
        // = 45296 before TIME8. formats it. The blank and the quote in the prefix matter: without
        // them the timestamp cases would match too.
        if (expr.rfind("time '", 0) == 0) expr = "extract(epoch from " + expr + ")::float8";
        // Both functions are called on the same value in one row. The bar appended to each result
        // makes blanks at its end visible in the comparison.
        std::string sql = "select qox_put(" + expr + ", '" + c.format + "') || '|', qox_puti(" + expr + ", '" +
                          c.format + "', 'en_US', 'latin1') || '|'";
        // Two bars stand in the middle, the first appended by the statement and the second
        // separating the columns. The first case therefore expects 01MAR2020||01MAR2020| and a
        // newline.
        std::string want = std::string(c.text) + "||" + c.text + "|\n";
        EXPECT_EQ(s.query(sql), want) << sql;
    }
    // an unknown format, or a number format on text, raises 22023
    const char* bad[] = {"select qox_puti(1::float8, 'FOO8.', 'en_US', 'latin1')",
                         "select qox_put('a'::text, 'BEST8.')", "select qox_put(1::float8, 'nonsense')"};
    for (const char* sql : bad) {
        uint32_t status = 0;
        s.query(sql, &status);
        EXPECT_EQ(status, QJTS_ERROR) << sql;
        // The diagnostics begin with the five characters of the SQLSTATE and a colon, hence the
        // six compared. Checking the state as well as the status keeps a failure of another kind,
        // such as a missing function, from passing.
        EXPECT_EQ(s.diagnostics(s.stmt).substr(0, 6), "22023:") << sql;
    }
}

TEST(Formats, TheDictionaryDatabaseHasNoFormattingFunctions) {
    vmtest::TestHost th;
    vmdb::Schema schema("vmdict");
    vmdb::Session s(vmdb::connection_string("vmdict", false, schema.name()));
    EXPECT_EQ(s.query("select count(*) from dbc.functions where functionname like 'QOX%'"), "0\n");
    // The dictionary lists its own columns view here, which shows that the zero above comes from
    // absent functions and not from an empty dictionary. The comparison's true is returned as 1.
    EXPECT_EQ(s.query("select count(*) > 0 from dbc.columns where databasename = 'dbc' and tablename = 'columns'"),
              "1\n");
    uint32_t status = 0;
    s.query("select qox_put(1::float8, 'BEST8.')", &status);
    EXPECT_EQ(status, QJTS_ERROR);
    // 42883 is PostgreSQL's state for an undefined function, so the call fails because the name
    // does not resolve and not because of its arguments' contents.
    EXPECT_EQ(s.diagnostics(s.stmt).substr(0, 6), "42883:");
}

}  // namespace
