// Output data sets of whole programs on CSV inputs: BY variables, the OUT= time
// column with ALIGN=, the one-series and store paths, column
// collisions and a memory shortfall while the data sets are defined.
#include <cstring>

#include "frame/abi/entry.h"
#include "frame/calls.h"
#include "numeric/values.h"
#include "out_support.h"

namespace {

using outtest::ProgramTest;
using outtest::Written;

namespace fs = std::filesystem;

// Runs whole programs on small CSV inputs and checks the data sets they write, then makes the
// definition of those data sets fail. The Programs fixture puts the sales data and its metadata in
// place before each test; run() executes a program, written() reads one result, and count(),
// text() and max_status() examine the messages. Expected dates come from day(), and expect_value
// compares cells that may be missing. The failure tests finish with exists(), because a step that
// fails while defining must leave none of its data sets behind.
bool missing(double v) { return numeric::is_missing_value(v); }

// A wanted missing value is met by whatever is_missing_value accepts. Other values must match
// exactly, which the small whole numbers of the input allow.
void expect_value(double got, double want) {
    if (missing(want))
        EXPECT_TRUE(missing(got)) << got;
    else
        EXPECT_EQ(got, want);
}

// Two regions, east with three months (a gap in February) and west with two.
const char* kSales =
    "region,date,x,y\n"
    "east,2020-01-15,1,10\n"
    "east,2020-03-10,3,30\n"
    "east,2020-04-02,4,.\n"
    "west,2020-02-01,5,50\n"
    "west,2020-03-01,6,60\n";
// The labels and formats given here are what the tests look for in the output. The DATE9. of date
// is there to be replaced: OUT= must show the format of the interval instead.
const char* kSalesMeta =
    R"({"variables":[{"name":"region","type":"character","length":5,"label":"Sales region"},)"
    R"({"name":"date","type":"numeric","label":"Day of sale","format":"DATE9."},)"
    R"({"name":"x","type":"numeric","label":"Units","format":"F8.2"},{"name":"y","type":"numeric"}]})";

class Programs : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        input("sales", kSales);
        vmtest::write_meta(dir_ / "in", "sales", kSalesMeta);
    }
};

// Counts whole years from 1960, so y must not be earlier. For 2020-02-29 the sum is 21915 + 31 +
// 28 = 21974; the leap day is added from March on.
double day(int y, int m, int d) {
    // days since 1960-01-01
    static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    int days = 0;
    for (int k = 1960; k < y; ++k) days += (k % 4 == 0 && (k % 100 != 0 || k % 400 == 0)) ? 366 : 365;
    days += before[m - 1] + d - 1;
    if (m > 2 && y % 4 == 0) days += 1;
    return days;
}

TEST_F(Programs, OutWithSeveralSeriesAndBy) {
    // ALIGN=END matters for the dates below: 2020-01-15 falls in January, whose row is dated
    // 2020-01-31.
    ASSERT_EQ(run("proc velmoranth data=in.sales out=work.o; by region; id date interval=month accumulate=total "
                  "align=end; var x y; run;"),
              0);
    Written w = written("o");
    ASSERT_TRUE(w.found);
    EXPECT_EQ(w.names(), "region date x y");
    EXPECT_EQ(w.label, "");
    EXPECT_FALSE(w.columns[0].numeric);
    EXPECT_EQ(w.columns[0].label, "Sales region");
    EXPECT_EQ(w.columns[1].label, "Day of sale");
    EXPECT_EQ(w.columns[1].format, "MONYY7.") << "the interval's format, 0 decimals";
    EXPECT_EQ(w.columns[2].label, "Units");
    EXPECT_EQ(w.columns[2].format, "F8.2");
    struct Row {
        const char* region;
        double date, x, y;
    };
    const double m = numeric::ordinary_missing();
    // Each group runs from its own first month to its own last, so west has no January row. East's
    // February has no observation and still gets a row, with missing values. East's April y is a
    // total over a missing value only, and it stays missing rather than becoming 0.
    const Row rows[] = {
        {"east", day(2020, 1, 31), 1, 10}, {"east", day(2020, 2, 29), m, m},  {"east", day(2020, 3, 31), 3, 30},
        {"east", day(2020, 4, 30), 4, m},  {"west", day(2020, 2, 29), 5, 50}, {"west", day(2020, 3, 31), 6, 60},
    };
    // The row count is asserted first because the loop below indexes the written rows by position.
    ASSERT_EQ(w.numbers.size(), std::size(rows));
    for (size_t r = 0; r < std::size(rows); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(w.text(r, "region"), rows[r].region);
        EXPECT_EQ(w.num(r, "date"), rows[r].date) << "period end with ALIGN=END";
        expect_value(w.num(r, "x"), rows[r].x);
        expect_value(w.num(r, "y"), rows[r].y);
    }
}

TEST_F(Programs, OutWithOneSeriesAndNoId) {
    ASSERT_EQ(run("proc velmoranth data=in.sales out=work.o; by region; var x; run;"), 0);
    Written w = written("o");
    ASSERT_TRUE(w.found);
    // With no ID variable the time column is called TIME and has neither label nor format.
    EXPECT_EQ(w.names(), "region TIME x");
    EXPECT_EQ(w.columns[1].label, "");
    EXPECT_EQ(w.columns[1].format, "");
    // Without an interval no gap is filled: east gives its three observations and west its two.
    ASSERT_EQ(w.numbers.size(), 5u);
    const double x[] = {1, 3, 4, 5, 6};
    const char* region[] = {"east", "east", "east", "west", "west"};
    for (size_t r = 0; r < 5; ++r) {
        EXPECT_EQ(w.text(r, "region"), region[r]);
        EXPECT_EQ(w.num(r, "x"), x[r]);
    }
}

// Every statistics data set with BY variables first and each group's own values.
TEST_F(Programs, StatisticsDataSetsCarryTheByValues) {
    ASSERT_EQ(run("proc velmoranth data=in.sales outsum=work.s outtrend=work.t outseason=work.se outfreq=work.f; "
                  "by region; id date interval=month accumulate=total; var x; run;"),
              0);
    for (const char* member : {"s", "t", "se", "f"}) {
        SCOPED_TRACE(member);
        Written w = written(member);
        ASSERT_TRUE(w.found);
        ASSERT_FALSE(w.columns.empty());
        EXPECT_EQ(w.columns[0].name, "region");
        EXPECT_EQ(w.columns[0].label, "Sales region");
        EXPECT_EQ(w.columns[1].name, "_NAME_");
    }
    Written s = written("s");
    ASSERT_EQ(s.numbers.size(), 2u);
    EXPECT_EQ(s.text(0, "region"), "east");
    // NOBS counts the months from January to April, including the empty February, while east has
    // only three input rows.
    EXPECT_EQ(s.num(0, "NOBS"), 4);
    // The first observation is dated the 15th, but START is the first day of its month.
    EXPECT_EQ(s.num(0, "START"), day(2020, 1, 1));
    EXPECT_EQ(s.num(0, "END"), day(2020, 4, 1));
    EXPECT_EQ(s.num(0, "SUM"), 8);
    EXPECT_EQ(s.text(1, "region"), "west");
    // Observation numbers start again at 1 in each BY group.
    EXPECT_EQ(s.num(1, "STARTOBS"), 1);
    EXPECT_EQ(s.num(1, "ENDOBS"), 2);
    EXPECT_EQ(s.num(1, "SUM"), 11);

    Written t = written("t");
    // Four months of east and two of west make six rows, so row 3 is east's April and row 4 is
    // west's February.
    ASSERT_EQ(t.numbers.size(), 6u);
    EXPECT_EQ(t.text(3, "region"), "east");
    EXPECT_EQ(t.num(3, "date"), day(2020, 4, 1)) << "not moved by ALIGN=";
    EXPECT_EQ(t.num(3, "_SEASON_"), 4);
    EXPECT_EQ(t.text(4, "region"), "west");
    EXPECT_EQ(t.num(4, "SUM"), 5);

    Written se = written("se");
    ASSERT_EQ(se.numbers.size(), 24u) << "twelve seasons per group";
    EXPECT_EQ(se.text(12, "region"), "west");
    // West's seasons begin at row 12, so row 13 is February, where west has its value of 5.
    EXPECT_EQ(se.num(13, "_SEASON_"), 2);
    EXPECT_EQ(se.num(13, "SUM"), 5);

    Written f = written("f");
    EXPECT_EQ(f.names(), "region _NAME_ _SEASON_ VALUES COUNTS");
    ASSERT_GE(f.numbers.size(), 2u);
    EXPECT_EQ(f.text(0, "region"), "east");
    EXPECT_TRUE(missing(f.num(0, "_SEASON_")));
}

TEST_F(Programs, TransposedLayoutsWithDatedLabels) {
    // START= puts the first period in December 2019, a month before any data, so PERIOD2 is
    // January.
    ASSERT_EQ(run("proc velmoranth data=in.sales outtrend=work.t outseason=work.se; by region; "
                  "id date interval=month accumulate=total start='01dec2019'd; var x; "
                  "trend n sum / transpose=yes nperiods=3; season sum / transpose=yes; run;"),
              0);
    Written t = written("t");
    EXPECT_EQ(t.names(), "region _NAME_ _STAT_ _LABEL_ PERIOD1 PERIOD2 PERIOD3");
    // Four columns stand before the periods, so index 4 is PERIOD1 and index 6 is PERIOD3.
    EXPECT_EQ(t.columns[4].label, "Period 1 starting 01DEC2019");
    EXPECT_EQ(t.columns[6].label, "Period 3 starting 01FEB2020");
    // Two statistics for each of two groups: rows 0 and 1 are N and SUM of east, rows 2 and 3
    // those of west.
    ASSERT_EQ(t.numbers.size(), 4u);
    EXPECT_EQ(t.text(1, "_STAT_"), "SUM");
    EXPECT_EQ(t.num(1, "PERIOD2"), 1) << "east: December is a lead-in period";
    EXPECT_EQ(t.text(3, "region"), "west");

    Written se = written("se");
    ASSERT_EQ(se.columns.size(), 4u + 12u);
    EXPECT_EQ(se.columns.back().name, "SEASON12");
    ASSERT_EQ(se.numbers.size(), 2u);
    // Season 3 is March, where east has 3 and west has 6.
    EXPECT_EQ(se.num(0, "SEASON3"), 3);
    EXPECT_EQ(se.num(1, "SEASON3"), 6);
}

// A column the host refuses because the name is taken (a BY or ID variable named
// like a column of ours): one message naming the column and the data set, 1012,
// the step stops and the data set is not written.
TEST_F(Programs, ColumnNameCollisions) {
    struct Case {
        const char* header;
        const char* program;
        const char* message;
    };
    // Names collide whatever their case: the variable time meets the column TIME. The message
    // spells the name as the column being added does, so BY variable mean is reported as MEAN and
    // the series time as time.
    const Case cases[] = {
        {"MEAN,date,x", "outsum=work.c; by mean; id date interval=month; var x;",
         "The column MEAN cannot be added to the output data set WORK.C."},
        {"_SEASON_,date,x", "outseason=work.c; by _season_; id date interval=month; var x;",
         "The column _SEASON_ cannot be added to the output data set WORK.C."},
        {"g,_NAME_,x", "outtrend=work.c; by g; id _name_ interval=month accumulate=total; var x;",
         "The column _NAME_ cannot be added to the output data set WORK.C."},
        {"g,date,x", "out=work.c; by date; id date interval=month; var x;",
         "The column date cannot be added to the output data set WORK.C."},
        {"g,date,time", "out=work.c; by g; var time;",
         "The column time cannot be added to the output data set WORK.C."},
        {"ORIGINAL,date,x", "outssa=work.c; by original; id date interval=month; var x;",
         "The column ORIGINAL cannot be added to the output data set WORK.C."},
        {"P,date,x", "outspectra=work.c; by p; id date interval=month; var x;",
         "The column P cannot be added to the output data set WORK.C."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // Each case writes to the same member c, so the folder is emptied first; otherwise a file
        // from an earlier case could decide the exists() check.
        fs::remove_all(dir_ / "work");
        fs::create_directories(dir_ / "work");
        input("k", std::string(c.header) + "\n1,2020-01-01,5\n1,2020-02-01,6\n");
        // The header changes with the case but the two data lines do not, so the same three values
        // serve under different column names.
        EXPECT_NE(run(std::string("proc velmoranth data=in.k ") + c.program + " run;"), 0);
        EXPECT_EQ(count(719, 4960), 1);
        EXPECT_EQ(text(719, 4960), c.message);
        EXPECT_EQ(max_status(), 1012);
        EXPECT_FALSE(exists("c"));
    }
}

// A memory shortfall that the host reports when OUTSUM= is begun: OUTSUM= and
// every data set after it stay without columns, message 3 and 1016, no group is read.
void define_with_shortfall_pending(ZTSPROC* s) {
    // The shortfall has to be raised before the real definitions run, since they are what must
    // meet it.
    host::current().memory().shortfall += 64;
    define_output_data_sets(s);
}
void step_with_failing_definitions() {
    // Starting from the default calls and replacing one entry leaves the rest of the step as in an
    // ordinary run.
    ZTSDRIVERCALLS calls = default_driver_calls();
    calls.define_output_data_sets = &define_with_shortfall_pending;
    run_procedure_with(calls);
}

TEST_F(Programs, ShortfallWhileDefining) {
    EXPECT_NE(run("proc velmoranth data=in.sales out=work.o outsum=work.s outtrend=work.t outfreq=work.f; "
                  "id date interval=month accumulate=total; var x; run;",
                  &step_with_failing_definitions),
              0);
    // Four data sets are requested, yet the shortfall is to be reported once, not once for each of
    // them.
    EXPECT_EQ(count(719, 3), 1);
    EXPECT_EQ(max_status(), 1016);
    // none of them was ended, so none is written
    for (const char* member : {"o", "s", "t", "f"}) EXPECT_FALSE(exists(member)) << member;
}

// The first allocation of the definitions (the OUTTREND= buffers) fails: the step
// fails, so OUTSUM=, defined before, is not written either.
TEST_F(Programs, AllocationFailureWhileDefining) {
    EXPECT_NE(run("proc velmoranth data=in.sales out=work.o outsum=work.s outtrend=work.t outfreq=work.f; "
                  "id date interval=month accumulate=total; var x; run;",
                  &vmtest::step_with_definition_short_of_memory),
              0);
    EXPECT_EQ(count(719, 3), 1);
    EXPECT_EQ(max_status(), 1016);
    for (const char* member : {"s", "o", "t", "f"}) EXPECT_FALSE(exists(member)) << member;
}

// An ordinary run issues no "not built" trace.
TEST_F(Programs, OrdinaryRunIsQuiet) {
    ASSERT_EQ(run("proc velmoranth data=in.sales out=work.o outsum=work.s outprocinfo=work.p; by region; "
                  "id date interval=month accumulate=total; var x y; run;"),
              0);
    // The text after the check is evaluated only when the check fails, and then the list has at
    // least one element, so front() is valid.
    EXPECT_TRUE(not_built().empty()) << not_built().front();
}

}  // namespace
