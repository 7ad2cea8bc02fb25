// The pipeline's decomposition branch through whole programs: the messages of a
// failed creation and of each result of the decomposition, the series status, the
// OUTDECOMP= failure count with its closing note, MAXERROR= and memory shortfalls.
#include <cmath>

#include "outdecomp_support.h"

namespace decomptest {
namespace {

// Monthly rows for several variables "date,v1,v2..." from 2020-01 on.
std::string monthly_columns(const std::vector<std::string>& names, const std::vector<std::vector<double>>& values) {
    std::string csv = "date";
    for (const auto& n : names) csv += "," + n;
    csv += "\n";
    const size_t n = values.front().size();
    for (size_t i = 0; i < n; ++i) {
        const int y = 2020 + static_cast<int>(i) / 12, m = static_cast<int>(i) % 12 + 1;
        csv += std::to_string(y) + "-" + (m < 10 ? "0" : "") + std::to_string(m) + "-01";
        for (const auto& v : values) csv += "," + (is_miss(v[i]) ? std::string(".") : number_text(v[i]));
        csv += "\n";
    }
    return csv;
}

std::vector<double> ramp(int n, double from, double step = 1) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(from + step * i + 3 * std::sin(0.5235987755982988 * i));
    return v;
}

std::vector<double> with(std::vector<double> v, size_t at, double value) {
    v[at] = value;
    return v;
}

class Branch : public DecompProgram {
protected:
    // The decomposition messages of the last run, in order.
    std::vector<int> decomp_messages() const {
        std::vector<int> out;
        for (const auto& m : host::issued_messages())
            if (m.catalogue == 719 && m.number >= 2000 && m.number < 2050) out.push_back(m.number);
        return out;
    }
};

// Each result of the decomposition: its messages (naming the series), the series
// status and the closing note; the rows are written whatever the result.
TEST_F(Branch, ResultsOfTheDecomposition) {
    const double m = miss();
    struct Case {
        const char* name;
        std::vector<double> values;
        const char* decomp;
        std::vector<int> messages;
        double status;
        const char* text;  // of the first message
    };
    const std::vector<Case> cases = {
        {"no more than a season",
         ramp(10, 50),
         "decomp tcc sc;",
         {2010},
         0,
         "The series x is not longer than one season: no moving average can be formed, so its trend-cycle is the "
         "series itself."},
        {"a decomposition", ramp(30, 50), "decomp tcc sc;", {}, 0, ""},
        {"MULT below 0",
         with(ramp(30, 50), 7, -1),
         "decomp tcc sc / mode=mult;",
         {2011, 2016},
         10000,
         "The series x has a value too close to 0 or below it: the multiplicative decomposition cannot be formed."},
        {"LOGADD at 0",
         with(ramp(30, 50), 7, 0),
         "decomp tcc sc / mode=logadd;",
         {2017, 2016},
         10000,
         "The series x has a value too small for the log-additive decomposition: every value must be above 0, and "
         "above 1 when TCC is the only component."},
        {"PSEUDOADD below 0",
         with(ramp(30, 50), 7, -1),
         "decomp tcc sc / mode=pseudoadd;",
         {2018, 2016},
         10000,
         "The series x has a value outside the range that the decomposition mode allows."},
        {"no candidate",
         with(ramp(30, 50), 7, -1),
         "decomp tcc sc / mode=(mult pseudoadd);",
         {2015, 2016},
         10000,
         "The seasonal decomposition of the series x could not form every value asked of it."},
        {"no moving average",
         {1, 2, m, 4, 5},
         "decomp tcc sc / mode=add;",
         {2013, 2016},
         10000,
         "The moving average of the series x formed no value."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        input("c", monthly_columns({"x"}, {c.values}));
        // the 5-value case has a season of 4: its only average drops at the ends
        const bool quarters = c.values.size() == 5;
        program(std::string("proc velmoranth data=in.c outdecomp=work.d outsum=work.s") +
                (quarters ? " seasonality=4" : "") + "; id date interval=month; var x; " + c.decomp + " run;");
        EXPECT_EQ(decomp_messages(), c.messages) << th.log();
        if (!c.messages.empty()) {
            EXPECT_EQ(text(c.messages.front()), c.text);
        }
        Table s = table("s");
        ASSERT_EQ(s.rows(), 1u);
        EXPECT_EQ(s.num(0, "_STATUS_"), c.status);
        EXPECT_EQ(s.num(0, "N"), static_cast<double>(std::count_if(c.values.begin(), c.values.end(),
                                                                   [](double v) { return !is_miss(v); })));
        Table d = table("d");
        EXPECT_EQ(d.rows(), c.values.size());
        EXPECT_EQ(count(106), c.status != 0 ? 1 : 0);
        if (c.status != 0) {
            EXPECT_EQ(text(106), "The OUTDECOMP= data set lacks the output of 1 series.");
            // a failed decomposition has no seasonal component
            for (size_t r = 0; r < d.rows(); ++r) EXPECT_TRUE(is_miss(d.num(r, "SC"))) << r;
        }
    }
}

// No season position with a seasonal value: the statements never ask for the strict
// rule (a missing value spoils every window that holds it), so the record is made
// with it before the group; the branch takes the record it finds.
TEST_F(Branch, NoSeasonalValue) {
    before_analysis() = [](ZTSPROC* s) {
        if (s->decomp) return;
        ZTSDECOMP* d = nullptr;
        ASSERT_EQ(create_decomposition(s->pool2, 1, 1, 4, &s->an.decomp, &d), 0);
        s->decomp = d;
    };
    input("q", "date,x\n2020-01-01,1\n2020-04-01,2\n2020-07-01,3\n2020-10-01,4\n2021-01-01,.\n2021-04-01,6\n");
    program(
        "proc velmoranth data=in.q outdecomp=work.d outsum=work.s; id date interval=qtr; var x; "
        "decomp tcc sc / mode=add; run;");
    EXPECT_EQ(decomp_messages(), (std::vector<int>{2014, 2016})) << th.log();
    EXPECT_EQ(text(2014), "No season position of the series x has a seasonal value.");
    EXPECT_EQ(table("s").num(0, "_STATUS_"), 10000);
    EXPECT_EQ(table("d").rows(), 6u);
}

// Settings that the decomposition cannot take: two messages for every series, whatever
// MAXERROR= says; no record is made, so each series tries again and gets no rows.
TEST_F(Branch, CreationFailures) {
    struct Case {
        const char* name;
        void (*alter)(ZTSPROC*);
        int message;
        const char* text;
    };
    const Case cases[] = {
        {"season length", [](ZTSPROC* s) { s->id.seasonality = 1; }, 2001,
         "The seasonal decomposition of the series x needs a season length of at least 2."},
        {"moving-average kind", [](ZTSPROC* s) { s->an.decomp.ma_kind = 3; }, 2002,
         "The moving-average kind of the seasonal decomposition is neither SINGLE nor DOUBLE (series x)."},
        {"mode", [](ZTSPROC* s) { s->an.decomp.mode = 7; }, 2003,
         "The decomposition mode given for the series x is not known."},
        {"NONE with components", [](ZTSPROC* s) { s->an.decomp.mode = DECOMP_MODE_NONE; }, 2004,
         "MODE=NONE cannot give the seasonal components requested for the series x; only TC and CC can be formed "
         "without a decomposition mode."},
        {"LAMBDA", [](ZTSPROC* s) { s->an.decomp.lambda = 2e6; }, 2006,
         "LAMBDA= must lie between 0 and 1000000 for the seasonal decomposition of the series x."},
        {"criterion",
         [](ZTSPROC* s) {
             s->an.decomp.mode = DECOMP_MODE_AUTO;
             s->an.decomp.criterion = 5;
         },
         2007, "The settings of the seasonal decomposition cannot be used for the series x."},
    };
    input("c", monthly_columns({"x", "y"}, {ramp(30, 50), ramp(30, 80)}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        before_analysis() = c.alter;
        program(
            "proc velmoranth data=in.c outdecomp=work.d outsum=work.s maxerror=0; id date interval=month; "
            "var x y; decomp tcc tc; run;");
        EXPECT_EQ(decomp_messages(), (std::vector<int>{c.message, 2008, c.message, 2008})) << th.log();
        EXPECT_EQ(text(c.message), c.text);
        EXPECT_EQ(text(2008), "The seasonal decomposition is skipped for the series x.");
        EXPECT_EQ(table("s").rows(), 0u) << "a step short of memory replaces no output";
        EXPECT_EQ(table("d").rows(), 0u);
        EXPECT_EQ(text(106), "The OUTDECOMP= data set lacks the output of 2 series.");
        EXPECT_EQ(max_status(), 0);
    }
}

// The messages of a failed decomposition are limited by MAXERROR=; the failures
// still count, and the series after them go on.
TEST_F(Branch, ErrorLimit) {
    const std::vector<double> bad = with(ramp(30, 50), 4, -2), good = ramp(30, 60);
    input("c", monthly_columns({"a", "b", "c", "d"}, {bad, bad, good, bad}));
    struct Case {
        int maxerror;
        int reported;  // series whose messages are issued
    };
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{50, 3}}) {
        SCOPED_TRACE(c.maxerror);
        program("proc velmoranth data=in.c outdecomp=work.d outsum=work.s maxerror=" + std::to_string(c.maxerror) +
                "; id date interval=month; var a b c d; decomp sa / mode=mult; run;");
        EXPECT_EQ(count(2011), c.reported);
        EXPECT_EQ(count(2016), c.reported);
        Table s = table("s");
        ASSERT_EQ(s.rows(), 4u);
        const double want[] = {10000, 10000, 0, 10000};
        for (size_t r = 0; r < 4; ++r) EXPECT_EQ(s.num(r, "_STATUS_"), want[r]) << r;
        Table d = table("d");
        ASSERT_EQ(d.rows(), 120u);
        // the good series is adjusted, the failed ones are not
        EXPECT_FALSE(is_miss(d.where("_NAME_", "c").num(10, "SA")));
        EXPECT_TRUE(is_miss(d.where("_NAME_", "d").num(10, "SA")));
        EXPECT_EQ(text(106), "The OUTDECOMP= data set lacks the output of 3 series.");
        EXPECT_EQ(count(120), c.maxerror < 3 ? 1 : 0);
    }
}

// A series without any value never reaches the decomposition but counts as missing
// from OUTDECOMP=; the note appears only when OUTDECOMP= is open.
TEST_F(Branch, SeriesWithoutValuesCount) {
    const double m = miss();
    input("c", monthly_columns({"x", "y"}, {ramp(30, 50), std::vector<double>(30, m)}));
    program("proc velmoranth data=in.c outdecomp=work.d outsum=work.s; id date interval=month; var x y; run;");
    Table s = table("s");
    ASSERT_EQ(s.rows(), 2u);
    EXPECT_EQ(s.num(1, "_STATUS_"), 6000);
    EXPECT_EQ(table("d").rows(), 30u);
    EXPECT_EQ(text(106), "The OUTDECOMP= data set lacks the output of 1 series.");

    program("proc velmoranth data=in.c outsum=work.s; id date interval=month; var x y; run;");
    EXPECT_EQ(count(106), 0);
}

// Memory runs short while a longer group grows the record: one message, the record
// is destroyed and the group ends there (no summary row for that series, the next
// series of the group is not handled); the next group makes a new record.
TEST_F(Branch, ShortfallWhileDecomposing) {
    std::string csv = "g,date,x,y\n";
    auto add = [&](const char* g, int n) {
        for (int i = 0; i < n; ++i) {
            const int y = 2020 + i / 12, m = i % 12 + 1;
            csv += std::string(g) + "," + std::to_string(y) + "-" + (m < 10 ? "0" : "") + std::to_string(m) + "-01," +
                   std::to_string(10 + i % 5) + "," + std::to_string(20 + i % 3) + "\n";
        }
    };
    add("a", 24);
    add("b", 36);
    add("c", 24);
    input("g", csv);
    pipetest::fail_plan() = {2, 0};
    EXPECT_EQ(program("proc velmoranth data=in.g outdecomp=work.d outsum=work.s; by g; id date interval=month; "
                      "var x y; run;"),
              1);
    EXPECT_EQ(max_status(), 116);
    EXPECT_EQ(decomp_messages(), std::vector<int>{2000});
    EXPECT_EQ(text(2000), "There is not enough memory for the seasonal decomposition of the series x.");
    EXPECT_EQ(text(106), "The OUTDECOMP= data set lacks the output of 1 series.");
    EXPECT_EQ(text(101), "Series processed: 5.");
    // the group short of memory ends, the others go on; the step has failed, so
    // neither output replaces a data set
    EXPECT_FALSE(table("s").found);
    EXPECT_FALSE(table("d").found);
}

// Memory runs short while the record is made (the record itself, or one of its
// arrays): a memory failure like any other, not a complaint about the settings.
TEST_F(Branch, ShortfallWhileCreating) {
    input("c", monthly_columns({"x", "y"}, {ramp(30, 50), ramp(30, 80)}));
    for (int64_t request : {0, 1, 3}) {
        SCOPED_TRACE(request);
        pipetest::fail_plan() = {1, request};
        EXPECT_EQ(program("proc velmoranth data=in.c outdecomp=work.d outsum=work.s; id date interval=month; "
                          "var x y; decomp tcc sc tc; run;"),
                  1);
        EXPECT_EQ(decomp_messages(), std::vector<int>{2000}) << th.log();
        EXPECT_EQ(max_status(), 1016);
        EXPECT_EQ(table("s").rows(), 0u);
        EXPECT_EQ(table("d").rows(), 0u);
        EXPECT_EQ(text(106), "The OUTDECOMP= data set lacks the output of 1 series.");
    }
}

}  // namespace
}  // namespace decomptest
