// The texts of the accumulation road: the decision's mode table and the interval
// copy, the quoting of names, the START=/END= condition, and the KWRSQL program as the
// SOURCE listing shows it (options masked) for three configurations.
#include <regex>
#include <string>
#include <vector>

#include "indb/code_text.h"
#include "intervals/intervals.h"
#include "road_fixture.h"

namespace {

using road::answers;
using road::Road;

// Two steps are checked: the option's text gives an index, and the index with the function flag
// gives a mode and a must value. DBMS is index 1, which becomes mode 1 with the function and 2
// without it. Trailing blanks are ignored, but case counts: "dbms" gets 4, like unknown, empty and
// null texts, and ends in mode 0 as NONE does.
TEST(AccumulationDecision, ModeTable) {
    struct Case {
        const char* value;
        int32_t index;
        uint8_t udf;
        int32_t mode;
        int32_t must;
    };
    const Case cases[] = {
        {"NONE", 0, 1, 0, 0},   {"DBMS", 1, 1, 1, 0},   {"DBMS", 1, 0, 2, 0},   {"ALL", 2, 0, 2, 0},
        {"ALL", 2, 1, 1, 0},    {"DBMUST", 3, 0, 2, 3}, {"DBMUST", 3, 1, 1, 3}, {"dbms", 4, 1, 0, 0},
        {"DBMS  ", 1, 0, 2, 0}, {"", 4, 1, 0, 0},       {nullptr, 4, 0, 0, 0},  {"DBMUSTX", 4, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(null)");
        EXPECT_EQ(zsql_sqlgeneration_index(c.value), c.index);
        // Preset to -1 because 0 is a valid result, so an output that was never written cannot
        // pass.
        int32_t mode = -1, must = -1;
        zsql_mode_of_index(c.index, c.udf, &mode, &must);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(must, c.must);
    }
}

// The plain road's interval copy and back-conversion, and the intervals declined.
TEST(AccumulationDecision, IntervalCopyAndDeclines) {
    struct Case {
        const char* name;
        int32_t multiplier;  // of the copy
        int32_t shift;       // shift minus one of the copy
        const char* back;    // back-conversion, null when none
        bool plain_declined;
        bool function_declined;
    };
    // Weeks are copied as days and quarters as months. WEEK becomes 7 days with shift 2, WEEK.2
    // adds one to the shift, and WEEK2 has 14 days with shift 2 + 7 = 9. YEAR stays as it is, but
    // YEAR.7 needs 12 months with shift 6. The last three intervals are declined on the plain road
    // and accepted on the function road.
    const Case cases[] = {
        {"week", 7, 2, "day", false, false},       {"week2", 14, 9, "day", false, false},
        {"week.2", 7, 3, "day", false, false},     {"qtr", 3, 0, "month", false, false},
        {"qtr2.2", 6, 1, "month", false, false},   {"year", 1, 0, "year", false, false},
        {"year.7", 12, 6, "month", false, false},  {"dtyear", 1, 0, "dtyear", false, false},
        {"dtweek", 7, 2, "dtday", false, false},   {"dtqtr", 3, 0, "dtmonth", false, false},
        {"month3", 3, 0, "month", false, false},   {"hour6.3", 6, 2, "hour", false, false},
        {"obs", 1, 0, "obs", false, false},        {"weekday", 1, 0, nullptr, true, false},
        {"semimonth", 1, 0, nullptr, true, false}, {"tenday", 1, 0, nullptr, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZINTSPEC spec{};
        // An assertion, since the checks below mean nothing for a spec that was not parsed.
        ASSERT_EQ(zint_parse_name(c.name, static_cast<int>(std::strlen(c.name)), &spec), ZINT_PARSE_OK);
        // The adjustment works in place, so it gets a copy. The back-conversion and the decline
        // checks take the spec as parsed.
        ZINTSPEC copy = spec;
        zsql_adjust_interval(&copy);
        EXPECT_EQ(copy.multiplier, c.multiplier);
        EXPECT_EQ(copy.shift_minus_one, c.shift);
        const char* back = zsql_backconversion_name(spec);
        if (c.back) {
            ASSERT_NE(back, nullptr);
            EXPECT_STREQ(back, c.back);
        } else {
            EXPECT_EQ(back, nullptr);
        }
        // A non-null result means the interval is declined on that road.
        EXPECT_EQ(zsql_interval_declined(spec, ZSQL_MODE_PLAIN) != nullptr, c.plain_declined);
        EXPECT_EQ(zsql_interval_declined(spec, ZSQL_MODE_FUNCTION) != nullptr, c.function_declined);
    }
    // Built by hand from a zeroed spec, to set a kind and code directly and not through a parsed
    // name.
    ZINTSPEC none{};
    none.kind = 'u';
    none.code = ZINT_DAY;
    EXPECT_NE(zsql_interval_declined(none, ZSQL_MODE_FUNCTION), nullptr) << "a kind without literal form";
    ZINTSPEC custom{};
    custom.kind = 'd';
    custom.code = ZINT_CUSTOM;
    EXPECT_NE(zsql_interval_declined(custom, ZSQL_MODE_FUNCTION), nullptr);
}

// An identifier is put in double quotes with inner ones doubled: a"b c becomes "a""b c". A host
// name stays bare if it is a plain name, and otherwise becomes a single-quoted literal with the
// suffix n, as 'a"b c'n. A leading digit, a blank, a quote or too great a length (36 characters
// here) rules out the bare form.
TEST(AccumulationTexts, Quoting) {
    struct Case {
        const char* name;
        const char* identifier;
        const char* host;
    };
    const Case cases[] = {
        {"units", "\"units\"", "units"},
        {"Mixed_Case9", "\"Mixed_Case9\"", "Mixed_Case9"},
        {"a\"b c", "\"a\"\"b c\"", "'a\"b c'n"},
        {"it's", "\"it's\"", "'it''s'n"},
        {"9lives", "\"9lives\"", "'9lives'n"},
        {"sql_abcdefghijklmnopqrstuvwxyz012345", "\"sql_abcdefghijklmnopqrstuvwxyz012345\"",
         "'sql_abcdefghijklmnopqrstuvwxyz012345'n"},  // longer than a host name
        {"\");drop table x;--", "\"\"\");drop table x;--\"", "'\");drop table x;--'n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zsql_identifier(c.name), c.identifier);
        EXPECT_EQ(zsql_host_name(c.name), c.host);
    }
    // The inner quote is doubled, so the words after it stay inside the literal.
    EXPECT_EQ(zsql_literal("week'; drop"), "'week''; drop'");
}

// The listing of the program in the log, from its heading to "quit;", with the session
// identity and the test's schema and role written as placeholders.
std::string listing(const std::string& log, const std::string& schema) {
    const std::string head = "DEBUG: Equivalent PROC SQL query for accumulation operation:\n";
    // Takes the first heading it finds, so the log passed in should hold the listing of one step.
    size_t a = log.find(head);
    // A missing listing comes back as a marker text, which then shows up in the caller's
    // comparison with the expected program.
    if (a == std::string::npos) return "(no listing)";
    size_t e = log.find("\nquit;\n", a);
    if (e == std::string::npos) return "(no end)";
    // The end mark "\nquit;\n" is 7 characters long, so the cut includes the last line and its
    // newline.
    std::string text = log.substr(a, e + 7 - a);
    // The hexadecimal part of the proxy name belongs to the session, so it is replaced by # to
    // allow a fixed expected text.
    text = std::regex_replace(text, std::regex("_indb_proxy[0-9a-f]+_"), "_indb_proxy#_");
    // The inner search starts from the beginning after each replacement. It ends only if the name
    // is not empty and does not occur in its own placeholder.
    for (const std::string& from : {schema, vmdb::read_state("owner.user")})
        for (size_t p; (p = text.find(from)) != std::string::npos;)
            text.replace(p, from.size(), from == schema ? "<schema>" : "<owner>");
    return text;
}

class Programs : public Road {};

TEST_F(Programs, ListingsOfThreeConfigurations) {
    // The fourth column has a double quote and a blank in its name, for the last of the three
    // programs.
    exec("create table \"SALES\" (g varchar(3), k integer, t date, \"a\"\"b c\" double precision, x double precision)");
    exec(
        "insert into \"SALES\" values ('a', 1, date '2021-01-05', 1, 2), ('a', 1, date '2021-02-07', 3, 4),"
        " ('b', 2, date '2021-03-09', 5, 6), ('b', 2, date '2021-04-11', 7, 8)");
    // Turns on the program listing that listing() looks for in the log.
    answers().source = true;
    // Ends in a blank and a newline. The expected texts cut these two characters off and add the
    // newline again, since the listed line has no blank at its end.
    const std::string connect =
        "   connect to TERADATA as tera (SERVER='vmdb' USER='<owner>' PASSWORD='********' "
        "SCHEMA='<schema>'); \n";
    // the road's views held for the connection
    const std::string locking =
        "   execute ( locking view elapsed_time for exclusive locking view teraview for exclusive ) by tera;\n";
    // the end of the first view and the period column of the second, multiplier 1 and no shift
    const std::string plain_teraview =
        "   ) by tera;\n   execute ( commit ) by tera;\n   execute (\n   replace view teraview as\n      select \n"
        "         case\n         when  \"t\" >= 0 then  \"t\" - (( \"t\" - 0) mod 1)\n"
        "         else  \"t\" - ((((\"t\" - 0) mod 1) + 1) mod 1)\n         end as \"sql_t\",";
    // udf is both the answer given to the step and the sign to publish the function first: 1 leads
    // to the function road and 0 to the plain one.
    struct Case {
        const char* name;
        int udf;
        std::string step;
        std::string expected;
    };
    // On the plain road dates become period numbers: 2021-02-07 gives (2021 - 1960) * 12 + 2 - 1 =
    // 733, and intnx('month',0,733) turns that back into February 2021. The CASE rounds down to a
    // multiple, with its own branch because mod of a negative number is not positive. With
    // multiplier 1 it leaves the value unchanged. The function road groups by the function's
    // result in a single view.
    const std::vector<Case> cases = {
        {"plain road, no BY, START= and END=", 0,
         "proc velmoranth data=td.SALES out=work.o; id t interval=month accumulate=total start='01jan2021'd "
         "end='15mar2021'd; var x; run;\n",
         "DEBUG: Equivalent PROC SQL query for accumulation operation:\n"
         "proc sql;\n" +
             connect.substr(0, connect.size() - 2) + "\n" + locking +
             "   execute (\n"
             "   replace view elapsed_time as\n"
             "      select \"x\",(extract(year from \"t\") - 1960)*12+ extract(month from \"t\") - 1 as \"t\"\n"
             "      from \"<schema>\".\"SALES\"\n"
             "      where \"t\" >= date'2021-01-01' and \"t\" <= date'2021-03-15' \n" +
             plain_teraview +
             "sum(\"x\") as \"x\"\n"
             "      from elapsed_time\n"
             "      group by \"sql_t\"\n"
             "   ) by tera;\n"
             "   execute ( commit ) by tera;\n"
             "   create table work._indb_proxy#_ as\n"
             "      select intnx('month',0,sql_t) as t,x from TD.teraview order by t;\n"
             "   disconnect from tera;\n"
             "quit;\n"},
        {"function road, two BY, WEEK2", 1,
         "proc velmoranth data=td.SALES out=work.o; id t interval=week2 accumulate=average; var x; by g k; run;\n",
         "DEBUG: Equivalent PROC SQL query for accumulation operation:\n"
         "proc sql;\n" +
             connect.substr(0, connect.size() - 2) + "\n" + locking +
             "   execute (\n"
             "   replace view teraview as\n"
             "      select \"g\",\"k\",qox_parsedintnx(100,30,2,0,0,'00000000000000'xb,'week2',\"t\",0) as \"sql_t\","
             "avg(\"x\") as \"x\"\n"
             "      from \"<schema>\".\"SALES\"\n"
             "      group by \"g\",\"k\",\"sql_t\"\n"
             "   ) by tera;\n"
             "   execute ( commit ) by tera;\n"
             "   create table work._indb_proxy#_ as\n"
             "      select g,k,sql_t as t,x from TD.teraview order by g,k,t;\n"
             "   disconnect from tera;\n"
             "quit;\n"},
        {"a name with a double quote and a blank", 0,
         "options validvarname=any;\nproc velmoranth data=td.SALES out=work.o; id t interval=day accumulate=maximum "
         "end='01mar2021'd; var 'a\"b c'n; run;\n",
         "DEBUG: Equivalent PROC SQL query for accumulation operation:\n"
         "proc sql;\n" +
             connect.substr(0, connect.size() - 2) + "\n" + locking +
             "   execute (\n"
             "   replace view elapsed_time as\n"
             "      select \"a\"\"b c\",cast ( \"t\" as  date) - date'1960-01-01' as \"t\"\n"
             "      from \"<schema>\".\"SALES\"\n"
             "      where \"t\" <= date'2021-03-01' \n" +
             plain_teraview +
             "max(\"a\"\"b c\") as \"a\"\"b c\"\n"
             "      from elapsed_time\n"
             "      group by \"sql_t\"\n"
             "   ) by tera;\n"
             "   execute ( commit ) by tera;\n"
             "   create table work._indb_proxy#_ as\n"
             "      select intnx('day',0,sql_t) as t,'a\"b c'n from TD.teraview order by t;\n"
             "   disconnect from tera;\n"
             "quit;\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The view of the function road calls the function inside the database, so it has to be
        // there before the step runs.
        if (c.udf) publish_function();
        answers().udf = c.udf;
        EXPECT_EQ(run(c.step), 0) << th.log();
        EXPECT_EQ(listing(th.log(), schema_.name()), c.expected) << th.log();
        EXPECT_EQ(vmtest::count_messages(719, 59), 0) << th.log();
        EXPECT_NE(th.log().find("NOTE: Table WORK._INDB_PROXY"), std::string::npos) << th.log();
        // The step connects with the real password, so this checks that it appears nowhere in the
        // log, not just that the listing masks it.
        EXPECT_EQ(th.log().find(vmdb::owner_password()), std::string::npos);
        vmtest::DataSetContents o = vmtest::read_data_set_file(dir_ / "work" / "o.csv");
        EXPECT_TRUE(o.found);
        // The rows fall into different months, so a correct result has more than one period.
        EXPECT_GT(o.rows(), 1u);
    }
}

// A datetime bound is the database's timestamp literal; each bound keeps its own length.
TEST_F(Programs, DatetimeBoundsAsTimestampLiterals) {
    exec("create table \"EVENTS\" (t timestamp, x double precision)");
    exec("insert into \"EVENTS\" values (timestamp '2021-01-05 10:20:30', 1)");
    std::string err, note;
    // The library is assigned through the host directly, because the steps below are read and
    // decided without running a whole program.
    ASSERT_TRUE(host::db::assign_database_library("td", "teradata",
                                                  {{"SERVER", "vmdb"},
                                                   {"USER", vmdb::read_state("owner.user")},
                                                   {"PASSWORD", vmdb::owner_password()},
                                                   {"SCHEMA", schema_.name()}},
                                                  err, note))
        << err;
    struct Case {
        const char* range;
        const char* condition;
    };
    // The second case lies one second before 1960 began, so its value is negative and must still
    // give the right date and time. A missing bound leaves out its half of the condition, and with
    // neither bound the condition is empty.
    const Case cases[] = {
        {"start='05jan2021:10:20:30'dt end='06jan2021:00:00:00'dt",
         "\"t\" >= timestamp'2021-01-05 10:20:30.0' and \"t\" <= timestamp'2021-01-06 00:00:00.0'"},
        {"end='31dec1959:23:59:59'dt", "\"t\" <= timestamp'1959-12-31 23:59:59.0'"},
        {"start='01jan2021:00:00:00'dt", "\"t\" >= timestamp'2021-01-01 00:00:00.0'"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        ZTSPROC* s = vmtest::read_step(
            th, std::string("proc velmoranth data=td.EVENTS; id t interval=hour ") + c.range + "; var x;");
        ASSERT_NE(s, nullptr);
        // The decision is made on the step before its time range is built.
        road::decide(s);
        // Checks for the datetime kind first, since the date intervals in the programs above
        // produce date literals instead.
        ASSERT_EQ(s->id.interval.kind, 's') << th.log();
        ZSQLBUF out{};
        zsql_build_time_range(&out, s);
        // The text may be null when nothing was appended, and the length is passed so that no
        // terminator is needed.
        EXPECT_EQ(std::string(out.text ? out.text : "", out.length), c.condition);
        vmtest::end_step(th, s);
    }
}

}  // namespace
