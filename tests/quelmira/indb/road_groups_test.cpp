// BY groups on the database road as on the procedure's own: values the host reads as
// one (characters the session lacks, missing numbers the server tells apart, trailing
// blanks and the empty text), and a value the host reads as missing in what the
// server summed, make the road fall back, so the step gives what the NONE road gives,
// its output or its ERROR, and never fewer groups or another total.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "road_fixture.h"

namespace {

void step_default() { run_procedure_with(default_driver_calls()); }

// The road's fixture (the test's schema and library), with the real survey.
class RoadGroups : public road::Road {
protected:
    struct Run {
        int status = -1;
        std::string log, output;  // OUT= as bytes, empty when not written
        int fell_back = 0, stopped = 0;
    };
    Run step_on(const std::string& member, const std::string& generation, const std::string& statements) {
        vmtest::fs::remove(dir_ / "work" / "o.csv");
        Run r;
        r.status = vmtest::run_program(th,
                                       libname_statement() + "proc velmoranth data=td." + member +
                                           "(sqlgeneration=" + generation + ") out=work.o;" + statements + " run;\n",
                                       dir_, &step_default);
        r.log = th.log();
        r.fell_back = vmtest::count_messages(719, 59);
        r.stopped = vmtest::count_messages(719, 60);
        std::ifstream in(dir_ / "work" / "o.csv", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        r.output = text.str();
        return r;
    }
    static std::vector<std::string> lines_with(const std::string& log, const std::string& start) {
        std::vector<std::string> found;
        std::istringstream in(log);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(start, 0) == 0) found.push_back(line);
        return found;
    }
};

// Each table once through the NONE road, then through DBMS (the same status, the same
// output or none, the NONE road's ERROR, after the road's failure and message 59) and
// DBMUST (message 60, nothing written, a failure).
TEST_F(RoadGroups, ValuesTheHostReadsAsOneFallBack) {
    exec("create table cur (store varchar(4), t date, x double precision)");
    exec(
        "insert into cur values (U&'\\20AC', date '2022-01-01', 1), (U&'\\20AC', date '2022-01-01', 2),"
        " (U&'\\20B9', date '2022-01-01', 10), (U&'\\20B9', date '2022-01-01', 20)");
    exec("create table num (k double precision, t date, x double precision)");
    exec(
        "insert into num values (null, date '2022-01-01', 3), ('Infinity', date '2022-01-01', 4),"
        " ('NaN', date '2022-01-01', 2)");
    exec("create table pad (g varchar(3), t date, x double precision)");
    exec(
        "insert into pad values ('x', date '2022-01-01', 1), (E'x\\t', date '2022-01-01', 2),"
        " ('x ', date '2022-01-01', 4), ('', date '2022-02-01', 8), (null, date '2022-02-01', 16)");
    // keys the server takes for one where the host holds them apart: a collation that
    // ignores case (a type whose equality is its own, citext, the survey refuses by its
    // type; the sub-sessions' tests read one)
    exec("create collation nocase (provider = icu, locale = 'und-u-ks-level2', deterministic = false)");
    exec("create table col (g varchar(4) collate nocase, t date, x double precision)");
    exec(
        "insert into col values ('abc', date '2022-01-01', 1), ('ABC', date '2022-01-01', 2),"
        " ('b', date '2022-01-01', 4), ('c', date '2022-01-01', 8)");
    // a value the host reads as missing: the server's sum of it is not the host's
    exec("create table val (g varchar(3), t date, x double precision)");
    exec(
        "insert into val values ('a', date '2022-01-01', 1), ('a', date '2022-01-09', 'NaN'), ('a', date '2022-01-20', "
        "2)");
    struct Case {
        const char* member;
        const char* by;
        const char* none_says;  // a line of the NONE road's log
        const char* road_says;  // why the road failed
        bool written;
    };
    const Case cases[] = {
        {"cur", "store",
         "ERROR: The data set TD.CUR cannot be opened: the BY variable store of member CUR holds in row",
         "a character the session encoding lacks", false},
        {"num", "k", "WARNING: 2 values of column k of member NUM are infinite, not a number",
         "differ on the server in k, t but read here as the same values", true},
        {"pad", "g", "", "differ on the server in g, t but read here as the same values", true},
        {"val", "g", "WARNING: 1 value of column x of member VAL is infinite, not a number",
         "in x a value that is not a number, infinite or beyond", true},
        {"col", "g", "", "has the nondeterministic collation \"nocase\"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        const std::string statements = std::string(" id t interval=month accumulate=total; var x; by ") + c.by + ";";
        Run none = step_on(c.member, "none", statements);
        EXPECT_EQ(none.status, c.written ? 0 : 1) << none.log;
        EXPECT_EQ(!none.output.empty(), c.written) << none.log;
        if (*c.none_says) {
            EXPECT_NE(none.log.find(c.none_says), std::string::npos) << none.log;
        }
        Run dbms = step_on(c.member, "dbms", statements);
        EXPECT_EQ(dbms.status, none.status) << dbms.log;
        EXPECT_EQ(dbms.output, none.output) << dbms.log;
        EXPECT_EQ(dbms.fell_back, 1) << dbms.log;
        const size_t why = dbms.log.find(c.road_says), note = dbms.log.find("The in-database accumulation did not");
        EXPECT_NE(why, std::string::npos) << dbms.log;
        EXPECT_LT(why, note) << "the reason comes before the note\n" << dbms.log;
        // the NONE road's own errors follow, as they stand
        EXPECT_EQ(lines_with(dbms.log.substr(note), "ERROR:"), lines_with(none.log, "ERROR:")) << dbms.log;
        Run must = step_on(c.member, "dbmust", statements);
        EXPECT_EQ(must.status, 1) << must.log;
        EXPECT_EQ(must.stopped, 1) << must.log;
        EXPECT_EQ(must.output, "") << must.log;
    }
    // what the NONE road makes of the blanks: the empty text and null as one group, x\t
    // before x, and x and 'x ' as one
    Run pad = step_on("pad", "none", " id t interval=month accumulate=total; var x; by g;");
    ASSERT_EQ(pad.status, 0) << pad.log;
    EXPECT_EQ(pad.output, "g,t,x\n,2022-02-01,24\nx\t,2022-01-01,2\nx,2022-01-01,5\n");
    // and of the case: four groups, as the host compares bytes
    Run col = step_on("col", "none", " id t interval=month accumulate=total; var x; by g;");
    ASSERT_EQ(col.status, 0) << col.log;
    EXPECT_EQ(col.output, "g,t,x\nABC,2022-01-01,2\nabc,2022-01-01,1\nb,2022-01-01,4\nc,2022-01-01,8\n");
}

// Values the procedure reads as missing in what the server would count, add or
// compare (not a number, infinite, beyond the procedure's bound in magnitude), in a
// float or a numeric column, are looked for before the road's rows are read: the
// road falls back to the NONE road's numbers, or stops under DBMUST. Rows outside the
// road's condition (START=) do not count, integer columns are not looked at, and
// NOBS, which reads no value, runs on the server.
TEST_F(RoadGroups, ValuesReadAsMissingAreLookedForFirst) {
    exec("create table big (g varchar(2), t date, f double precision, d numeric, i integer)");
    exec(
        "insert into big values ('a', date '2022-01-03', 1e200, 1e200, 1), ('a', date '2022-01-05', 5, 5, 2),"
        " ('a', date '2022-01-07', 7, 7, 3), ('b', date '2022-01-03', 'NaN', 'NaN', 4),"
        " ('b', date '2022-01-05', 'Infinity', 'Infinity', 5), ('b', date '2022-01-07', '-Infinity', '-Infinity', 6),"
        " ('b', date '2022-01-09', 2, 2, 7), ('c', date '2021-06-01', 'NaN', 'NaN', 8),"
        " ('c', date '2022-01-02', 3, 3, 9)");
    struct Case {
        const char* statements;
        bool falls_back;
    };
    const Case cases[] = {
        {" id t interval=month; var f / accumulate=n; var d / accumulate=nmiss; by g;", true},
        {" id t interval=month; var f / accumulate=total; var i / accumulate=total; by g;", true},
        {" id t interval=month; var d / accumulate=maximum; by g;", true},
        {" id t interval=month; var d / accumulate=n; by g;", true},
        {" id t interval=month; var i / accumulate=total; by g;", false},
        {" id t interval=month accumulate=nobs; var f d; by g;", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statements);
        Run none = step_on("big", "none", c.statements);
        ASSERT_EQ(none.status, 0) << none.log;
        Run dbms = step_on("big", "dbms", c.statements);
        EXPECT_EQ(dbms.status, 0) << dbms.log;
        EXPECT_EQ(dbms.output, none.output) << dbms.log;
        EXPECT_EQ(dbms.fell_back, c.falls_back ? 1 : 0) << dbms.log;
        if (c.falls_back) {
            EXPECT_NE(dbms.log.find("a value that is not a number, infinite or beyond 1.3407807929942597e+152"),
                      std::string::npos)
                << dbms.log;
            Run must = step_on("big", "dbmust", c.statements);
            EXPECT_EQ(must.status, 1) << must.log;
            EXPECT_EQ(must.stopped, 1) << must.log;
            EXPECT_EQ(must.output, "") << must.log;
        }
    }
    // the NONE road's numbers, which the road would have changed
    Run none = step_on("big", "none", " id t interval=month; var f / accumulate=total; by g;");
    EXPECT_NE(none.output.find("a,2022-01-01,12\n"), std::string::npos) << none.output;
    // a NaN outside the road's condition is not looked for: the road runs
    exec("create table late (g varchar(2), t date, f double precision)");
    exec("insert into late values ('c', date '2021-06-01', 'NaN'), ('c', date '2022-01-02', 3)");
    const std::string ranged = " id t interval=month start='01jan2022'd; var f / accumulate=total; by g;";
    Run late_none = step_on("late", "none", ranged), late_dbms = step_on("late", "dbms", ranged);
    EXPECT_EQ(late_dbms.fell_back, 0) << late_dbms.log;
    EXPECT_EQ(late_dbms.output, late_none.output) << late_dbms.log;
}

// The host's own statements qualify every type and function they name: a table
// called citext in the library's schema (whose row type would be taken for the
// extension's type) and a function upper(name) there (a closer match for a catalogue
// name than the system's upper(text)) change nothing on either road.
TEST_F(RoadGroups, TheSchemasOwnNamesAreNotTakenForTheSystems) {
    exec("create table sales (g varchar(2), t date, x double precision)");
    exec(
        "insert into sales values ('a', date '2022-01-01', 1), ('a', date '2022-02-01', 2), ('b', date '2022-01-01', "
        "4)");
    const std::string statements = " id t interval=month accumulate=total; var x; by g;";
    Run before = step_on("sales", "dbms", statements);
    ASSERT_EQ(before.status, 0) << before.log;
    ASSERT_EQ(before.fell_back, 0) << before.log;
    exec("create table citext (x integer)");
    exec("create function upper(name) returns text language sql immutable as $$select 'none'$$");
    for (const char* generation : {"none", "dbms", "dbmust"}) {
        SCOPED_TRACE(generation);
        Run r = step_on("sales", generation, statements);
        EXPECT_EQ(r.status, 0) << r.log;
        EXPECT_EQ(r.fell_back, 0) << r.log;
        EXPECT_EQ(r.output, before.output) << r.log;
    }
}

}  // namespace
