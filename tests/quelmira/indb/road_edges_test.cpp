// The road's failures and what follows them: a code without an SQL form (61, then 59
// or with DBMUST 60 and the stop), a program the database rejects, another engine, an
// interval the plain road declines, SQLGENERATION=NONE; statistics that need the
// observations (62, 63); and a period without rows, whose counts are 0.
#include <cstring>
#include <string>
#include <vector>

#include "road_fixture.h"

namespace {

using road::answers;
using road::Road;

class Edges : public Road {
protected:
    void SetUp() override {
        Road::SetUp();
        exec("create table \"SALES\" (g varchar(3), t date, x double precision, y double precision)");
        exec(
            "insert into \"SALES\" values ('a', date '2021-01-05', 1, 2), ('a', date '2021-01-20', 3, 4),"
            " ('a', date '2021-02-07', 5, 6), ('b', date '2021-01-09', 7, 8), ('b', date '2021-02-11', 9, 10),"
            " ('b', date '2021-03-01', 11, 12)");
        vmtest::write_csv(dir_ / "in", "sales",
                          "g,t,x,y\na,2021-01-05,1,2\na,2021-01-20,3,4\na,2021-02-07,5,6\n"
                          "b,2021-01-09,7,8\nb,2021-02-11,9,10\nb,2021-03-01,11,12\n");
    }
    vmtest::DataSetContents out(const std::string& member) {
        return vmtest::read_data_set_file(dir_ / "work" / (member + ".csv"));
    }
    bool proxy_made() const { return th.log().find("NOTE: Table WORK._INDB_PROXY") != std::string::npos; }
};

// Each case runs the step on the database table and, when it goes on, compares OUT=
// with the procedure's own accumulation of the same rows.
TEST_F(Edges, FailuresFallBackOrStop) {
    struct Case {
        const char* name;
        std::string sqlgeneration;
        int udf;
        bool publish;
        std::string engine;
        std::string statements;
        int m61;
        int m59;
        int m60;
        bool stops;  // OUT= not written, return code above 0
        bool proxy;  // the program ran
    };
    const std::string median = " id t interval=month; var x / accumulate=median; var y / accumulate=total; by g;";
    const std::string total = " id t interval=month accumulate=total; var x y; by g;";
    const std::vector<Case> cases = {
        {"median falls back", "DBMS", 0, false, "TERADATA", median, 1, 1, 0, false, false},
        {"median with DBMUST stops", "DBMUST", 0, false, "TERADATA", median, 1, 0, 1, true, false},
        {"function not published falls back", "DBMS", 1, false, "TERADATA", total, 0, 1, 0, false, false},
        {"function not published with DBMUST stops", "DBMUST", 1, false, "TERADATA", total, 0, 0, 1, true, false},
        {"another engine falls back", "DBMS", 0, false, "ODBC", total, 0, 1, 0, false, false},
        {"SQLGENERATION=NONE stays in the procedure", "NONE", 0, false, "TERADATA", total, 0, 0, 0, false, false},
        {"an unknown SQLGENERATION stays in the procedure", "SOMETIMES", 0, false, "TERADATA", total, 0, 0, 0, false,
         false},
        {"weekday declined on the plain road", "DBMS", 0, false, "TERADATA",
         " id t interval=weekday accumulate=total; var x; by g;", 0, 0, 0, false, false},
        {"weekday declined with DBMUST stops", "DBMUST", 0, false, "TERADATA",
         " id t interval=weekday accumulate=total; var x; by g;", 0, 0, 0, true, false},
        {"DBMUST runs in the database", "DBMUST", 1, true, "TERADATA", total, 0, 0, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("drop function if exists qox_parsedintnx(int, int, int, int, int, bytea, text, date, int)");
        if (c.publish) publish_function();
        answers().sqlgeneration = c.sqlgeneration;
        answers().udf = c.udf;
        answers().engine = c.engine;
        vmtest::fs::remove(dir_ / "work" / "from_db.csv");
        const int rc = run("proc velmoranth data=td.SALES out=work.from_db;" + c.statements + " run;\n");
        const std::string log = th.log();
        EXPECT_EQ(vmtest::count_messages(719, 61), c.m61) << log;
        if (c.m61) {
            EXPECT_NE(vmtest::message_text(719, 61).find("median"), std::string::npos) << log;
        }
        EXPECT_EQ(vmtest::count_messages(719, 59), c.m59) << log;
        EXPECT_EQ(vmtest::count_messages(719, 60), c.m60) << log;
        EXPECT_EQ(proxy_made(), c.proxy) << log;
        EXPECT_EQ(log.find(vmdb::owner_password()), std::string::npos);
        if (c.stops) {
            EXPECT_GT(rc, 0) << log;
            EXPECT_FALSE(out("from_db").found) << "a stopped step writes nothing";
            continue;
        }
        EXPECT_EQ(rc, 0) << log;
        answers().sqlgeneration = "NONE";
        ASSERT_EQ(run("proc velmoranth data=in.sales out=work.from_file;" + c.statements + " run;\n"), 0) << th.log();
        vmtest::DataSetContents a = out("from_db"), b = out("from_file");
        ASSERT_TRUE(a.found);
        ASSERT_TRUE(b.found);
        EXPECT_EQ(a.names(), b.names());
        EXPECT_EQ(a.texts, b.texts);
        ASSERT_EQ(a.rows(), b.rows());
        for (size_t r = 0; r < a.rows(); ++r) {
            ASSERT_EQ(a.numbers[r].size(), b.numbers[r].size());
            EXPECT_EQ(std::memcmp(a.numbers[r].data(), b.numbers[r].data(), 8 * a.numbers[r].size()), 0) << r;
        }
    }
}

// OUTTREND= and OUTSEASON= need the observations: on the database road each VAR series
// gives 62 and 63 instead of rows.
TEST_F(Edges, TrendAndSeasonStatisticsNeedTheObservations) {
    publish_function();
    const int rc =
        run("proc velmoranth data=td.SALES out=work.o outtrend=work.tr outseason=work.se;"
            " id t interval=month accumulate=total; var x y; by g; run;\n");
    EXPECT_EQ(rc, 0) << th.log();
    EXPECT_TRUE(proxy_made()) << th.log();
    EXPECT_EQ(vmtest::count_messages(719, 62), 4) << "two series in two BY groups\n" << th.log();
    EXPECT_EQ(vmtest::count_messages(719, 63), 4) << th.log();
    vmtest::DataSetContents tr = out("tr");
    EXPECT_EQ(tr.rows(), 0u);
}

// A period without rows between a group's first and last counts 0 for N and NOBS, as
// in the procedure's own accumulation; periods are read back by BY group ascending.
TEST_F(Edges, EmptyPeriodCountsZero) {
    exec("delete from \"SALES\" where t = date '2021-02-11'");
    for (int udf : {0, 1}) {
        SCOPED_TRACE(udf ? "function" : "plain");
        if (udf) publish_function();
        answers().udf = udf;
        ASSERT_EQ(run("proc velmoranth data=td.SALES out=work.o; id t interval=month; var x / accumulate=n;"
                      " var y / accumulate=nobs; by g; run;\n"),
                  0)
            << th.log();
        vmtest::DataSetContents o = out("o");
        ASSERT_EQ(o.rows(), 5u) << th.log();
        // a: January (2 rows), February (1); b: January, February (none left), March
        EXPECT_EQ(o.text(0, "g"), "a");
        EXPECT_EQ(o.num(0, "x"), 2);
        EXPECT_EQ(o.num(1, "x"), 1);
        EXPECT_EQ(o.text(3, "g"), "b");
        EXPECT_EQ(o.num(3, "x"), 0);
        EXPECT_EQ(o.num(3, "y"), 0);
        EXPECT_EQ(o.num(4, "y"), 1);
    }
}

}  // namespace
