// OUTCORR= and OUTCROSSCORR= through whole programs: both layouts against the
// library's values, the series status and counts, the column collisions, every
// message of the two analyses and their error limits, and the memory failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "frame/calls.h"
#include "frame/runstate.h"
#include "host/host.h"
#include "quelmira/series/pipeline_support.h"
#include "series/pipeline.h"

namespace {

using pipetest::is_miss;
using pipetest::monthly;
using pipetest::Table;

// Seventeen significant digits are enough for a double to be read back unchanged, so the inputs
// written with it reach the program exactly. A whole number comes out bare, 1.0 as "1", which lets
// the transposed test build its lookup keys from a numeric g.
std::string number_text(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// The program fixture: input rows and the library's values.
struct Expected {
    std::string csv;  // g,date,a,b,c
    // key "group var lag" -> {N, ACOV, ACF, ACFSTD, PACF, IACF, WN, WNPROB}
    std::map<std::string, std::vector<double>> corr;
    // key "group var lag" -> {N, CCOV, CCF, CCFSTD}
    std::map<std::string, std::vector<double>> cross;
};

// Parses the fixture once, on the first call, and hands every test the same object. Each line
// starts with a tag: "data" lines build the input rows, "corr" and "cross" lines hold the wanted
// values of one group, variable and lag. If the file cannot be opened, csv is only its header and
// both maps stay empty, so a later at() throws.
const Expected& expected() {
    static Expected e = [] {
        Expected x;
        std::ifstream in(std::string(VM_FIXTURE_DIR) + "/analyses/correlation_programs.txt");
        x.csv = "g,date,a,b,c\n";
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string tag;
            f >> tag;
            if (tag == "data") {
                // Here t is the period counted from 0 at January 2020; the "corr" branch uses the
                // same name for a text token.
                int g, t;
                double a, b, c;
                f >> g >> t >> a >> b >> c;
                // For example t = 13 gives 2020 + 1 and 13 % 12 + 1, so 2021-02-01.
                const int y = 2020 + t / 12, m = t % 12 + 1;
                // The fixture stores the values times 64. Dividing by a power of two only changes
                // the exponent, so no rounding comes in before the text is made.
                x.csv += std::to_string(g) + "," + std::to_string(y) + "-" + (m < 10 ? "0" : "") + std::to_string(m) +
                         "-01," + number_text(a / 64) + "," + number_text(b / 64) + "," + number_text(c / 64) + "\n";
            } else if (tag == "corr" || tag == "cross") {
                std::string g, var, lag, t;
                // The lag stays text because it becomes part of the key. It must be spelled as
                // std::to_string spells it, as in "1 a -2", or the tests' at() finds nothing.
                f >> g >> var >> lag;
                // The numbers are read as words and converted by strtod, which also accepts "nan".
                // expect_value takes a NaN to mean that the program must write a missing value.
                std::vector<double> v;
                while (f >> t) v.push_back(std::strtod(t.c_str(), nullptr));
                (tag == "corr" ? x.corr : x.cross)[g + " " + var + " " + lag] = v;
            }
        }
        return x;
    }();
    return e;
}

// Compares one output value with the fixture. The tolerance is relative above 1 and absolute below
// it: a wanted 250 may be off by 2.5e-9, a wanted 0.01 by 1e-11. A NaN in the fixture asks for a
// missing value, since no near-comparison with NaN could pass.
void expect_value(double got, double want, const std::string& what) {
    if (std::isnan(want)) {
        EXPECT_TRUE(is_miss(got)) << what << ": " << got;
    } else {
        EXPECT_NEAR(got, want, 1e-11 * std::max(1.0, std::fabs(want))) << what;
    }
}

class CorrPrograms : public pipetest::PipelineTest {
protected:
    // Reads the written file itself, for the labels and column types that the tests check beside
    // the cell values. Each call reads the file again, so the result belongs to the latest run.
    vmtest::DataSetContents contents(const std::string& member) {
        return vmtest::read_data_set_file(dir_ / "work" / (member + ".csv"));
    }
    std::string label(const std::string& member, const std::string& column) {
        for (const auto& c : contents(member).columns)
            if (c.name == column) return c.label;
        return "<none>";
    }
};

// The full OUTCORR= column list for the normal layout, BY variable first. It is compared as one
// joined text, so a change of order fails as well as a missing or added column.
const char* kCorrColumns =
    "g _NAME_ LAG N ACOV ACF ACFSTD ACF2STD ACFNORM ACFPROB ACFLPROB PACF PACFSTD PACF2STD PACFNORM PACFPROB "
    "PACFLPROB IACF IACFSTD IACF2STD IACFNORM IACFPROB IACFLPROB WN WNPROB WNLPROB";

}  // namespace

// Checks the layout with one row for each lag. Both analyses run in one step, and every row is
// matched to the fixture by group, variable and lag.
TEST_F(CorrPrograms, NormalLayoutsMatchTheLibrary) {
    input("s", expected().csv);
    ASSERT_EQ(run("proc velmoranth data=in.s outcorr=work.co outcrosscorr=work.cc; by g; id date interval=month; "
                  "var a b; crossvar c; corr _all_ / nlag=24 nparms=1; crosscorr _all_ / nlag=3; run;"),
              0);
    const Table co = table("co");
    EXPECT_EQ(co.joined_names(), kCorrColumns);
    // Two groups, two variables and the lags 0 to 24 make 100 rows.
    ASSERT_EQ(co.rows(), 2u * 2u * 25u);
    const vmtest::DataSetContents cd = contents("co");
    for (const auto& c : cd.columns) EXPECT_EQ(c.numeric, c.name != "_NAME_") << c.name;
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the label open.
    EXPECT_EQ(cd.label.rfind("Autocorrelation analysis of", 0), 0u) << cd.label;
    EXPECT_EQ(label("co", "_NAME_"), "Variable name");
    EXPECT_EQ(label("co", "PACFSTD"), "Partial autocorrelation standard errors");
    EXPECT_EQ(label("co", "WNLPROB"), "White noise test log probability");
    // r runs on through all three loops, so the check also fixes the row order: group outermost,
    // then variable, then lag.
    size_t r = 0;
    for (const char* g : {"1", "2"})
        for (const char* var : {"a", "b"})
            for (int lag = 0; lag <= 24; ++lag, ++r) {
                const std::string key = std::string(g) + " " + var + " " + std::to_string(lag);
                SCOPED_TRACE(key);
                // An ASSERT, because once the rows are out of step every later comparison would be
                // made with the wrong key.
                ASSERT_EQ(co.text(r, "_NAME_"), var);
                EXPECT_EQ(co.num(r, "g"), std::stod(g));
                EXPECT_EQ(co.num(r, "LAG"), lag);
                const auto& e = expected().corr.at(key);
                EXPECT_EQ(co.num(r, "N"), e[0]);
                const char* cols[] = {"ACOV", "ACF", "ACFSTD", "PACF", "IACF", "WN", "WNPROB"};
                // Entry 0 of the fixture vector is N, checked above, so column i belongs to entry
                // i + 1.
                for (int i = 0; i < 7; ++i) expect_value(co.num(r, cols[i]), e[static_cast<size_t>(i) + 1], cols[i]);
            }

    const Table cc = table("cc");
    EXPECT_EQ(cc.joined_names(), "g _NAME_ _CROSS_ LAG N CCOV CCF CCFSTD CCF2STD CCFNORM CCFPROB CCFLPROB");
    EXPECT_EQ(label("cc", "_CROSS_"), "Cross variable name");
    EXPECT_EQ(contents("cc").label.rfind("Cross-correlation analysis of", 0), 0u);
    // Cross lags run to both sides of 0: nlag=3 gives -3 to 3, seven rows for each pair and 28 in
    // all.
    ASSERT_EQ(cc.rows(), 2u * 2u * 7u);
    r = 0;
    for (const char* g : {"1", "2"})
        for (const char* var : {"a", "b"})
            for (int lag = -3; lag <= 3; ++lag, ++r) {
                const std::string key = std::string(g) + " " + var + " " + std::to_string(lag);
                SCOPED_TRACE(key);
                ASSERT_EQ(cc.text(r, "_NAME_"), var);
                EXPECT_EQ(cc.text(r, "_CROSS_"), "c");
                EXPECT_EQ(cc.num(r, "LAG"), lag);
                const auto& e = expected().cross.at(key);
                EXPECT_EQ(cc.num(r, "N"), e[0]);
                expect_value(cc.num(r, "CCOV"), e[1], "CCOV");
                expect_value(cc.num(r, "CCF"), e[2], "CCF");
                expect_value(cc.num(r, "CCFSTD"), e[3], "CCFSTD");
            }
}

// Checks the layout with one row for each statistic and one column for each lag. The lags are
// picked by lags=( ), so only those become columns, and both statements leave the statistics to
// their defaults.
TEST_F(CorrPrograms, TransposedLayoutsMatchTheLibrary) {
    input("s", expected().csv);
    ASSERT_EQ(run("proc velmoranth data=in.s outcorr=work.co outcrosscorr=work.cc; by g; id date interval=month; "
                  "var a b; crossvar c; corr / lags=(0 12 24) transpose=yes; "
                  "crosscorr / lags=(-2 0 2) transpose=yes; run;"),
              0);
    const Table co = table("co");
    EXPECT_EQ(co.joined_names(), "g _NAME_ _STAT_ _LABEL_ LAG0 LAG12 LAG24");
    // The column label carries the lag itself. A minus sign cannot stand in the column name, so
    // lag -2 becomes LAGN2 further down while its label still reads "Lag -2".
    EXPECT_EQ(label("co", "LAG12"), "Lag 12");
    // The default statistics in the order they are written; 11 for each series give 44 rows.
    const std::vector<std::string> stats = {"LAG",     "N",    "ACOV",    "ACF", "ACFSTD", "PACF",
                                            "PACFSTD", "IACF", "IACFSTD", "WN",  "WNPROB"};
    ASSERT_EQ(co.rows(), 2u * 2u * stats.size());
    // Maps a statistic to its place in the fixture vector. PACFSTD and IACFSTD have no fixture
    // value. WNPROB has one but is not compared here, where the step does not set nparms=1 as the
    // normal-layout test does.
    const std::map<std::string, size_t> index = {{"N", 0},    {"ACOV", 1}, {"ACF", 2}, {"ACFSTD", 3},
                                                 {"PACF", 4}, {"IACF", 5}, {"WN", 6}};
    size_t r = 0;
    for (const char* g : {"1", "2"})
        for (const char* var : {"a", "b"})
            for (const auto& st : stats) {
                SCOPED_TRACE(std::string(g) + " " + var + " " + st);
                ASSERT_EQ(co.text(r, "_NAME_"), var);
                EXPECT_EQ(co.text(r, "_STAT_"), st);
                for (int lag : {0, 12, 24}) {
                    const double got = co.num(r, "LAG" + std::to_string(lag));
                    const auto& e = expected().corr.at(std::string(g) + " " + var + " " + std::to_string(lag));
                    if (st == "LAG") {
                        EXPECT_EQ(got, lag);
                    }
                    if (index.count(st)) expect_value(got, e[index.at(st)], st);
                }
                ++r;
            }
    // Row 3 is the fourth statistic of the first series, after LAG, N and ACOV, and so its ACF
    // row.
    EXPECT_EQ(co.text(3, "_LABEL_"), "Autocorrelations");

    const Table cc = table("cc");
    EXPECT_EQ(cc.joined_names(), "g _NAME_ _CROSS_ _STAT_ _LABEL_ LAGN2 LAG0 LAG2");
    EXPECT_EQ(label("cc", "LAGN2"), "Lag -2");
    // Five statistics for each of the four pairs make 20 rows; only the CCF rows are compared with
    // the fixture.
    ASSERT_EQ(cc.rows(), 2u * 2u * 5u);
    for (size_t row = 0; row < cc.rows(); ++row) {
        if (cc.text(row, "_STAT_") != "CCF") continue;
        const std::string g = number_text(cc.num(row, "g"));
        for (int lag : {-2, 0, 2}) {
            const std::string column = lag < 0 ? "LAGN2" : "LAG" + std::to_string(lag);
            expect_value(cc.num(row, column),
                         expected().cross.at(g + " " + cc.text(row, "_NAME_") + " " + std::to_string(lag))[2], column);
        }
    }
}

// A constant series fails its autocorrelations (11000, counted for note 107 and
// OUTPROCINFO=) and still gets its rows; the other series go on.
TEST_F(CorrPrograms, ConstantSeriesFailsAlone) {
    // x runs through 0, 2, 4, 1, 3 again and again, while k is 3 in all 30 months.
    std::string csv = "date,x,k\n";
    for (int t = 0; t < 30; ++t) {
        const int y = 2020 + t / 12, m = t % 12 + 1;
        csv += std::to_string(y) + "-" + (m < 10 ? "0" : "") + std::to_string(m) + "-01," +
               std::to_string((t * 7) % 5) + ",3\n";
    }
    input("s", csv);
    run("proc velmoranth data=in.s outcorr=work.co outsum=work.su outprocinfo=work.pi; id date interval=month; "
        "var x k; corr / nlag=4; run;");
    const Table su = table("su");
    ASSERT_EQ(su.rows(), 2u);
    EXPECT_EQ(su.num(0, "_STATUS_"), 0);
    EXPECT_EQ(su.num(1, "_STATUS_"), 11000);
    EXPECT_EQ(count(2061), 1);
    EXPECT_EQ(count(2062), 1);
    EXPECT_EQ(count(107), 1);
    EXPECT_NE(text(107).find(" 1 series"), std::string::npos) << text(107);
    const Table pi = table("pi");
    // Without this flag the test would pass if OUTPROCINFO= had no OUTCORR row at all, because the
    // check inside the loop would never run.
    bool seen = false;
    for (size_t r = 0; r < pi.rows(); ++r)
        if (pi.text(r, "_NAME_") == "OUTCORR") {
            EXPECT_EQ(pi.num(r, "_VALUE_"), 1);
            seen = true;
        }
    EXPECT_TRUE(seen);
    const Table co = table("co");
    // nlag=4 gives five rows for each series, so rows 5 to 9 belong to k: row 5 is its lag 0 and
    // row 6 its lag 1.
    ASSERT_EQ(co.rows(), 10u);
    EXPECT_EQ(co.text(5, "_NAME_"), "k");
    EXPECT_EQ(co.num(5, "N"), 30);  // formed before the constant series was found
    EXPECT_TRUE(is_miss(co.num(6, "ACF")));
    EXPECT_TRUE(not_built().empty());
}

// A BY variable named like one of the columns: the host refuses the column, the
// step stops before the first group.
TEST_F(CorrPrograms, ColumnCollisions) {
    // Each BY name matches a column of the layout under test. N is a column of the normal layouts,
    // while LAG0 exists only in the transposed ones, so those cases need transpose=yes.
    const struct {
        const char* header;
        const char* statements;
    } cases[] = {
        {"N,date,x", "outcorr=work.co; by N; id date interval=month; var x;"},
        {"LAG0,date,x", "outcorr=work.co; by LAG0; id date interval=month; var x; corr / transpose=yes;"},
        {"N,date,x,y", "outcrosscorr=work.cc; by N; id date interval=month; var x; crossvar y;"},
        {"LAG0,date,x,y",
         "outcrosscorr=work.cc; by LAG0; id date interval=month; var x; crossvar y; crosscorr / transpose=yes;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statements);
        // A header with a y column needs a third value in each row.
        const std::string extra = std::string(c.header).find(",y") != std::string::npos ? ",2" : "";
        input("s", std::string(c.header) + "\n1,2020-01-01,1" + extra + "\n1,2020-02-01,2" + extra + "\n");
        EXPECT_NE(run(std::string("proc velmoranth data=in.s ") + c.statements + " run;"), 0);
        EXPECT_EQ(vmtest::count_messages(719, 4960), 1);
        EXPECT_EQ(max_status(), 1012);
    }
}

// The messages the computations give, each forced by its series.
TEST_F(CorrPrograms, ComputationMessages) {
    struct Case {
        const char* name;
        std::vector<std::string> x, y;
        const char* statements;
        std::vector<int> issued;
        std::string text_of_first;  // part of the first message's text
    };
    // Values stand only in every second period, so no two neighbours are both present and lag 1
    // has no pair. The message therefore speaks of 0 usable lags, although lag 2 has pairs.
    const std::vector<std::string> alternate = {"1", ".", "4", ".", "2", ".", "5", ".", "3", ".", "6"};
    // In the third case the mean is -2 and the only lag 1 pair, 5 and -6, has deviations 7 and -4.
    // Their product of -28 against a mean square of 18.5 is a ratio of about -1.51. In the fourth
    // case x and y never share a period, so even lag 0 has no pair and the message says -1.
    const std::vector<Case> cases = {
        {"every other period missing",
         alternate,
         {},
         "outcorr=work.co; id date interval=month; var x; corr / nlag=4;",
         {2060},
         "4 lags were requested but only 0"},
        {"constant",
         {"2", "2", "2", "2", "2"},
         {},
         "outcorr=work.co; id date interval=month; var x; corr / nlag=2;",
         {2061, 2062},
         "series x"},
        {"autocorrelation above 1",
         {"-2", ".", "-5", ".", ".", ".", "5", "-6"},
         {},
         "outcorr=work.co; id date interval=month; var x; corr / nlag=3;",
         {2063},
         "series x"},
        {"no common period",
         {"1", ".", "3", ".", "2", ".", "4", "."},
         {".", "5", ".", "2", ".", "7", ".", "1"},
         "outcrosscorr=work.cc; id date interval=month; var x; crossvar y; crosscorr / nlag=3;",
         {2080},
         "3 lags were requested but only -1"},
        {"constant partner",
         {"1", "4", "2", "5", "3"},
         {"7", "7", "7", "7", "7"},
         "outcrosscorr=work.cc; id date interval=month; var x; crossvar y; crosscorr / nlag=2;",
         {2081, 2082},
         "series x and y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string csv = c.y.empty() ? "date,x\n" : "date,x,y\n";
        for (size_t t = 0; t < c.x.size(); ++t)
            csv += "2020-" + std::string(t + 1 < 10 ? "0" : "") + std::to_string(t + 1) + "-01," + c.x[t] +
                   (c.y.empty() ? "" : "," + c.y[t]) + "\n";
        input("s", csv);
        run(std::string("proc velmoranth data=in.s ") + c.statements + " run;");
        // All seven numbers are checked in every case, so a message that the case should not cause
        // fails it too.
        for (int number : {2060, 2061, 2062, 2063, 2080, 2081, 2082}) {
            bool want = false;
            for (int i : c.issued) want = want || i == number;
            EXPECT_EQ(count(number), want ? 1 : 0) << number;
        }
        EXPECT_NE(text(c.issued[0]).find(c.text_of_first), std::string::npos) << text(c.issued[0]);
    }
}

// The valueless pair writes lag numbers, N = 0 and missing values, never the
// numbers of the pair before it.
TEST_F(CorrPrograms, ValuelessPair) {
    // d is missing in every row, and the pair a/c runs before a/d, so values left over from a/c
    // would show in the rows of d.
    input("s", "date,a,c,d\n2020-01-01,1,2,.\n2020-02-01,3,1,.\n2020-03-01,2,4,.\n2020-04-01,5,3,.\n");
    run("proc velmoranth data=in.s outcrosscorr=work.cc; id date interval=month; var a; crossvar c d; "
        "crosscorr _all_ / nlag=1; run;");
    const Table cc = table("cc");
    ASSERT_EQ(cc.rows(), 6u);
    EXPECT_EQ(cc.text(3, "_CROSS_"), "d");
    // Row 1 is lag 0 of the pair a/c. It must have a value, or the missing values below would
    // prove nothing.
    EXPECT_FALSE(is_miss(cc.num(1, "CCF")));
    for (size_t r = 3; r < 6; ++r) {
        // Rows 3 to 5 are the lags -1, 0 and 1 of the second pair, hence the row number minus 4.
        EXPECT_EQ(cc.num(r, "LAG"), static_cast<double>(r) - 4);
        EXPECT_EQ(cc.num(r, "N"), 0);
        for (const char* col : {"CCOV", "CCF", "CCFSTD", "CCFNORM", "CCFPROB"}) EXPECT_TRUE(is_miss(cc.num(r, col)));
    }
    EXPECT_EQ(count(2081), 1);
}

// MAXERROR=: 2060 to 2063 while the count of series with analysis errors is at most
// the limit, 2080 to 2082 while it is below it (both constant series are counted
// before the pairs run).
TEST_F(CorrPrograms, ErrorLimits) {
    input("s", "date,k1,k2,x\n2020-01-01,2,3,1\n2020-02-01,2,3,4\n2020-03-01,2,3,2\n2020-04-01,2,3,5\n");
    // The autocorrelation limit looks at the count before the series at hand is added. With
    // maxerror=0, k1 meets 0 and is reported, k2 meets 1 and is not. Both pairs meet a count of 2,
    // which is below the limit only with maxerror=3.
    const struct {
        const char* option;
        int acf, ccf;
    } cases[] = {{"maxerror=0", 1, 0}, {"maxerror=1", 2, 0}, {"maxerror=2", 2, 0}, {"maxerror=3", 2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        run(std::string("proc velmoranth data=in.s outcorr=work.co outcrosscorr=work.cc ") + c.option +
            "; id date interval=month; var k1 k2; crossvar x; corr / nlag=2; crosscorr / nlag=2; run;");
        EXPECT_EQ(count(2061), c.acf);
        EXPECT_EQ(count(2081), c.ccf);
    }
}

namespace {

// The first allocation request of the cross-correlation driver fails.
void cross_with_failure(ZTSPROC* s) {
    host::MemoryState& m = host::current().memory();
    // Earlier parts of the step have already made requests, so the failure is placed at the count
    // reached now. A fail_count of 1 lets the next pair get its memory.
    m.fail_from = m.allocations;
    m.fail_count = 1;
    analyze_cross_correlations(s);
    m.fail_from = -1;
    m.fail_count = 0;
}

// Takes the default driver table and swaps one entry, so the rest of the step runs as usual.
// run_program takes a plain function pointer, so such a step cannot carry state of its own.
void run_cross_failure() {
    ZTSDRIVERCALLS calls = default_driver_calls();
    calls.analyze_cross_correlations = &cross_with_failure;
    run_procedure_with(calls);
}

// Run states the statements cannot give: a lag above the largest the records
// take, or no pool.
int g_state_change = 0;
// Alters the run state for this one call and then puts both fields back, because the rest of the
// step goes on using the same pool and settings. With g_state_change at 0 it acts like the default
// driver.
void analyze_changed(ZTSPROC* s) {
    ZTSPOOL* pool = s->pool2;
    const int32_t nlag = s->an.nlag;
    if (g_state_change == 1) s->an.nlag = 715827883;
    if (g_state_change == 2) s->pool2 = nullptr;
    analyze_series(s);
    s->pool2 = pool;
    s->an.nlag = nlag;
}
// The same for the pairs, which take their largest lag from cross_nlag and not from nlag.
void cross_changed(ZTSPROC* s) {
    ZTSPOOL* pool = s->pool2;
    const int32_t nlag = s->an.cross_nlag;
    if (g_state_change == 1) s->an.cross_nlag = 715827883;
    if (g_state_change == 2) s->pool2 = nullptr;
    analyze_cross_correlations(s);
    s->pool2 = pool;
    s->an.cross_nlag = nlag;
}
// Both drivers are replaced together, so one run shows the failures of the series and of the
// pairs.
void run_changed() {
    ZTSDRIVERCALLS calls = default_driver_calls();
    calls.analyze_series = &analyze_changed;
    calls.analyze_cross_correlations = &cross_changed;
    run_procedure_with(calls);
}

}  // namespace

// A memory shortfall of the autocorrelations ends the group (116 under BY, 1016
// without); the next group makes a new record.
TEST_F(CorrPrograms, AutocorrelationMemoryFailure) {
    input("s",
          "g,date,x\n1,2020-01-01,1\n1,2020-02-01,3\n1,2020-03-01,2\n2,2020-01-01,4\n2,2020-02-01,1\n"
          "2,2020-03-01,5\n");
    // The plan names the call of the analysis and the request within it: {1, 0} fails the very
    // first request of the first call. It is set again before the second program.
    pipetest::fail_plan() = {1, 0};
    run("proc velmoranth data=in.s outcorr=work.co outsum=work.su; by g; id date interval=month; var x; run;");
    EXPECT_EQ(count(2050), 1);
    EXPECT_EQ(max_status(), 116);
    // only the first group ran short (one 2050); the step has failed, so OUTCORR=
    // replaces no data set
    EXPECT_FALSE(table("co").found);

    // The same failure without BY, to get the other status code.
    input("t", "date,x\n2020-01-01,1\n2020-02-01,3\n2020-03-01,2\n");
    pipetest::fail_plan() = {1, 0};
    run("proc velmoranth data=in.t outcorr=work.co; id date interval=month; var x; run;");
    EXPECT_EQ(count(2050), 1);
    EXPECT_EQ(max_status(), 1016);
}

// A pair's memory shortfall: 2070 and 116 under BY, 1016 without; the loop goes on
// and the next pair makes the record again.
TEST_F(CorrPrograms, PairMemoryFailure) {
    // The same rows serve both cases: without BY, g is just an unused column and the dates still
    // form one ascending series.
    const struct {
        bool by;
        int code;
    } cases[] = {{true, 116}, {false, 1016}};
    input("s", "g,date,a,b,c\n1,2020-01-01,1,2,3\n1,2020-02-01,3,1,4\n1,2020-03-01,2,5,1\n1,2020-04-01,4,3,2\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        vmtest::run_program(th,
                            std::string("proc velmoranth data=in.s outcrosscorr=work.cc;") + (c.by ? " by g;" : "") +
                                " id date interval=month; var a b; crossvar c; run;",
                            dir_, &run_cross_failure);
        EXPECT_EQ(count(2070), 1);
        // The message must name the first pair. A count of one shows that the pair b/c, tried
        // afterwards, got its memory.
        EXPECT_NE(text(2070).find("series a and c"), std::string::npos) << text(2070);
        EXPECT_EQ(max_status(), c.code);
        // only the pair a/c ran short (one 2070); the step has failed, so OUTCROSSCORR=
        // replaces no data set
        EXPECT_FALSE(table("cc").found);
    }
}

// Creation failures: 2051 or 2052 then 2053 for a series, 2071 or 2072 then 2073 for
// a pair, whatever the count of series with analysis errors.
TEST_F(CorrPrograms, CreationFailures) {
    input("s", "date,a,b,c\n2020-01-01,1,2,3\n2020-02-01,3,1,4\n2020-03-01,2,5,1\n2020-04-01,4,3,2\n");
    // Change 1 sets a lag that is too large (2051 and 2071), change 2 takes the pool away (2052
    // and 2072). Two series and two pairs make each message appear twice.
    for (int change : {1, 2}) {
        SCOPED_TRACE(change);
        g_state_change = change;
        vmtest::run_program(th,
                            "proc velmoranth data=in.s outcorr=work.co outcrosscorr=work.cc outsum=work.su "
                            "maxerror=0; id date interval=month; var a b; crossvar c; run;",
                            dir_, &run_changed);
        // no record is kept, so the next series (and pair) asks again
        EXPECT_EQ(count(2051), change == 1 ? 2 : 0);
        EXPECT_EQ(count(2052), change == 2 ? 2 : 0);
        EXPECT_EQ(count(2053), 2);
        EXPECT_EQ(count(2071), change == 1 ? 2 : 0);
        EXPECT_EQ(count(2072), change == 2 ? 2 : 0);
        EXPECT_EQ(count(2073), 2);
        EXPECT_EQ(table("su").rows(), 0u) << "a step short of memory replaces no output";
    }
    // The switch is a global that outlives the test, so it is set back to the value that changes
    // nothing.
    g_state_change = 0;
}

// Without OUTCORR= and OUTCROSSCORR= nothing of the two analyses runs; with them
// nothing reports "not built".
TEST_F(CorrPrograms, NothingNotBuilt) {
    // The first program gives the CORR and CROSSCORR statements but neither output data set; the
    // second asks for both data sets and leaves the statements out.
    input("s", "date,a,c\n2020-01-01,1,3\n2020-02-01,3,4\n2020-03-01,2,1\n");
    EXPECT_EQ(run("proc velmoranth data=in.s out=work.o; id date interval=month; var a; crossvar c; "
                  "corr; crosscorr; run;"),
              0);
    EXPECT_TRUE(not_built().empty());
    EXPECT_EQ(run("proc velmoranth data=in.s outcorr=work.co outcrosscorr=work.cc; id date interval=month; "
                  "var a; crossvar c; run;"),
              0);
    EXPECT_TRUE(not_built().empty());
}
