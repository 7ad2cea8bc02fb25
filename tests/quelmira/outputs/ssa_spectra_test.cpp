// OUTSSA= in both layouts and OUTSPECTRA= through whole programs over two BY groups.
#include <cmath>
#include <string>
#include <vector>

#include "frame/calls.h"
#include "host/host.h"
#include "numeric/values.h"
#include "out_support.h"

namespace {

using outtest::ProgramTest;
using outtest::Written;

bool missing(double v) { return numeric::is_nonfinite_value(v); }

// Group a: 30 months from March 2020; group b the same with May 2021 missing.
std::vector<double> values(bool gap) {
    std::vector<double> v;
    for (int t = 0; t < 30; ++t) v.push_back(gap && t == 14 ? NAN : 10 + (t % 12) * 0.5 + ((t * 7) % 5) * 0.25);
    return v;
}

// A series of n months without a gap, other than values().
std::vector<double> longer(int n) {
    std::vector<double> v;
    for (int t = 0; t < n; ++t) v.push_back(20 + (t % 12) * 0.75 - ((t * 5) % 7) * 0.5);
    return v;
}

// Groups a and b of 30 months each from March 2020 (b with its gap), or b with
// `b_length` months of its own.
std::string csv(bool with_id = true, int b_length = 0) {
    std::string t = with_id ? "g,date,x\n" : "g,x\n";
    for (const char* g : {"a", "b"}) {
        const bool b = std::string(g) == "b";
        auto v = values(b && b_length == 0);
        if (b && b_length > 0) v = longer(b_length);
        for (int i = 0; i < static_cast<int>(v.size()); ++i) {
            const int m = 2 + i;  // months from January 2020, 0-based
            char line[64];
            const std::string x =
                std::isnan(v[static_cast<size_t>(i)]) ? "." : std::to_string(v[static_cast<size_t>(i)]);
            if (with_id)
                std::snprintf(line, sizeof line, "%s,%d-%02d-01,%s\n", g, 2020 + m / 12, m % 12 + 1, x.c_str());
            else
                std::snprintf(line, sizeof line, "%s,%s\n", g, x.c_str());
            t += line;
        }
    }
    return t;
}

class SsaSpectra : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        input("t", csv());
    }
};

// Periodogram by the direct sums, for the series of group a.
std::vector<double> periodogram(const std::vector<double>& x) {
    const size_t n = x.size();
    std::vector<double> P;
    for (size_t k = 0; k <= n / 2; ++k) {
        double re = 0, im = 0;
        for (size_t t = 0; t < n; ++t) {
            re += x[t] * std::cos(2 * M_PI * static_cast<double>(t * k) / static_cast<double>(n));
            im += x[t] * std::sin(2 * M_PI * static_cast<double>(t * k) / static_cast<double>(n));
        }
        P.push_back(2.0 / static_cast<double>(n) * (re * re + im * im));
    }
    return P;
}

}  // namespace

TEST_F(SsaSpectra, OutspectraDefaultItems) {
    ASSERT_EQ(run("proc velmoranth data=in.t outspectra=work.sp; by g; id date interval=month; var x; run;"), 0);
    Written w = written("sp");
    EXPECT_EQ(w.names(), "g _NAME_ PERIOD P");
    ASSERT_EQ(w.rows(), 32u);
    const auto P = periodogram(values(false));
    for (size_t k = 0; k < 16; ++k) {
        EXPECT_EQ(w.text(k, "g"), "a");
        EXPECT_EQ(w.text(k, "_NAME_"), "x");
        EXPECT_NEAR(w.num(k, "P"), P[k], 1e-9 * P[0]);
        if (k == 0)
            EXPECT_TRUE(missing(w.num(k, "PERIOD")));
        else
            EXPECT_EQ(w.num(k, "PERIOD"), 30.0 / static_cast<double>(k));
    }
    EXPECT_EQ(w.text(16, "g"), "b");
    EXPECT_EQ(count(719, 2092), 1);  // group b's gap
}

TEST_F(SsaSpectra, OutspectraAllItemsInTheirOrder) {
    ASSERT_EQ(run("proc velmoranth data=in.t outspectra=work.sp; by g; id date interval=month; var x; "
                  "spectra s p sin _all_ cos / parzen domain=time; run;"),
              0);
    Written w = written("sp");
    EXPECT_EQ(w.names(), "g _NAME_ FREQ PERIOD COS SIN P S");
    ASSERT_EQ(w.rows(), 32u);
    EXPECT_EQ(w.num(0, "FREQ"), 0);
    EXPECT_NEAR(w.num(1, "FREQ"), 6.283185307179586 / 30, 1e-15);
    for (size_t k = 0; k < 32; ++k) EXPECT_FALSE(missing(w.num(k, "S"))) << k;
}

TEST_F(SsaSpectra, OutspectraWeightsSummingToZero) {
    ASSERT_EQ(run("proc velmoranth data=in.t outspectra=work.sp outsum=work.s; by g; id date interval=month; "
                  "var x; spectra p s / weights 1 -1; run;"),
              0);
    Written w = written("sp");
    ASSERT_EQ(w.rows(), 32u);
    for (size_t k = 0; k < 32; ++k) {
        EXPECT_TRUE(missing(w.num(k, "S"))) << k;
        EXPECT_FALSE(missing(w.num(k, "P"))) << k;
    }
    EXPECT_EQ(count(719, 2094), 2);
    Written s = written("s");
    EXPECT_EQ(s.num(0, "_STATUS_"), 0);
    EXPECT_EQ(s.num(1, "_STATUS_"), 0);
}

TEST_F(SsaSpectra, OutssaNormalLayout) {
    ASSERT_EQ(run("proc velmoranth data=in.t outssa=work.ssa outsum=work.s; by g; id date interval=month; var x; "
                  "ssa / length=6; run;"),
              0);
    Written w = written("ssa");
    EXPECT_EQ(w.names(), "g _NAME_ date _CYCLE_ _SEASON_ ORIGINAL GROUP1 GROUP2");
    ASSERT_EQ(w.rows(), 60u);
    // the span starts in March: cycle 1, season 3; January 2021 opens cycle 2
    EXPECT_EQ(w.num(0, "_CYCLE_"), 1);
    EXPECT_EQ(w.num(0, "_SEASON_"), 3);
    EXPECT_EQ(w.num(10, "_CYCLE_"), 2);
    EXPECT_EQ(w.num(10, "_SEASON_"), 1);
    const auto x = values(false);
    for (size_t i = 0; i < 30; ++i) {
        // not centred without ADJUSTMEAN
        EXPECT_NEAR(w.num(i, "ORIGINAL"), x[i], 1e-12);
        // every component in one of the two groups: they add up to the span
        EXPECT_NEAR(w.num(i, "GROUP1") + w.num(i, "GROUP2"), w.num(i, "ORIGINAL"), 1e-10);
    }
    // group b has a gap inside its span: the analysis fails, its groups are missing
    for (size_t i = 30; i < 60; ++i) {
        EXPECT_TRUE(missing(w.num(i, "GROUP1")));
        EXPECT_TRUE(missing(w.num(i, "GROUP2")));
    }
    EXPECT_FALSE(missing(w.num(30, "ORIGINAL")));
    EXPECT_EQ(count(719, 2120), 1);
    EXPECT_EQ(count(719, 2121), 1);
    Written s = written("s");
    EXPECT_EQ(s.num(0, "_STATUS_"), 0);
    EXPECT_EQ(s.num(1, "_STATUS_"), 15000);
}

TEST_F(SsaSpectra, OutssaTransposedLayoutAndGroups) {
    ASSERT_EQ(run("proc velmoranth data=in.t outssa=work.ssa; by g; id date interval=month; var x; "
                  "ssa / length=6 groups=(1)(2 3)(4 5 6) transpose=yes nperiods=4; run;"),
              0);
    Written w = written("ssa");
    EXPECT_EQ(w.names(), "g _NAME_ _GROUP_ PERIOD1 PERIOD2 PERIOD3 PERIOD4");
    ASSERT_EQ(w.rows(), 6u);
    EXPECT_EQ(w.num(2, "_GROUP_"), 3);
    for (size_t r = 0; r < 3; ++r) EXPECT_FALSE(missing(w.num(r, "PERIOD1")));
    for (size_t r = 3; r < 6; ++r) EXPECT_TRUE(missing(w.num(r, "PERIOD4")));
}

TEST_F(SsaSpectra, OutssaWithoutIdAndAReducedWindow) {
    input("n", csv(false));
    ASSERT_EQ(run("proc velmoranth data=in.n outssa=work.ssa; by g; var x; ssa / length=20; run;"), 0);
    Written w = written("ssa");
    EXPECT_EQ(w.names(), "g _NAME_ _TIMEID_ ORIGINAL GROUP1 GROUP2");
    ASSERT_EQ(w.rows(), 60u);
    EXPECT_EQ(w.num(0, "_TIMEID_"), 1);
    EXPECT_EQ(w.num(29, "_TIMEID_"), 30);
    // 30 values allow a window of 15
    EXPECT_EQ(count(719, 2112), 1);
    EXPECT_NE(text(719, 2112).find("LENGTH=20"), std::string::npos) << text(719, 2112);
    EXPECT_NE(text(719, 2112).find(" 15 "), std::string::npos) << text(719, 2112);
}

// Group b is longer than group a: the spectral record grows, and b's periodogram is
// that of its own 45 values.
TEST_F(SsaSpectra, OutspectraForALongerSeries) {
    input("l", csv(true, 45));
    ASSERT_EQ(run("proc velmoranth data=in.l outspectra=work.sp; by g; id date interval=month; var x; "
                  "spectra freq p; run;"),
              0);
    Written w = written("sp");
    ASSERT_EQ(w.rows(), 16u + 23u);
    const auto P = periodogram(longer(45));
    for (size_t k = 0; k < 23; ++k) {
        EXPECT_EQ(w.text(16 + k, "g"), "b");
        EXPECT_NEAR(w.num(16 + k, "FREQ"), static_cast<double>(k) * 6.283185307179586 / 45, 1e-15) << k;
        EXPECT_NEAR(w.num(16 + k, "P"), P[k], 1e-9 * P[0]) << k;
    }
}

// Grouping by the cumulative share of the singular values: the groups together
// hold every component once, so they add up to the span.
TEST_F(SsaSpectra, OutssaThresholdGrouping) {
    ASSERT_EQ(run("proc velmoranth data=in.t outssa=work.ssa; by g; id date interval=month; var x; "
                  "ssa / length=6 threshold=80; run;"),
              0);
    Written w = written("ssa");
    EXPECT_EQ(w.names(), "g _NAME_ date _CYCLE_ _SEASON_ ORIGINAL GROUP1 GROUP2");
    ASSERT_EQ(w.rows(), 60u);
    for (size_t i = 0; i < 30; ++i) {
        EXPECT_NEAR(w.num(i, "GROUP1") + w.num(i, "GROUP2"), w.num(i, "ORIGINAL"), 1e-10) << i;
        EXPECT_NE(w.num(i, "GROUP2"), 0.0) << i;
    }
}

namespace {

// A memory shortfall that the host holds when the definitions begin: OUTSPECTRA=
// checks none when it begins, and the closing check of its definition ends the
// step with message 3 and 1016.
// The columns OUTSPECTRA= holds once the definitions have run ("-" when it has no
// column record): the failed step writes no data set to read them from.
std::string& outspectra_columns() {
    static std::string names;
    return names;
}
void define_with_shortfall_pending(ZTSPROC* s) {
    host::current().memory().shortfall += 64;
    define_output_data_sets(s);
    const auto columns = host::variables_of(static_cast<ZTSDSHANDLE*>(s->ds[DS_OUTSPECTRA].handle));
    outspectra_columns() = columns.empty() ? "-" : "";
    for (const auto& c : columns) outspectra_columns() += (outspectra_columns().empty() ? "" : " ") + c.name;
}
void step_with_pending_shortfall() {
    ZTSDRIVERCALLS calls = default_driver_calls();
    calls.define_output_data_sets = &define_with_shortfall_pending;
    run_procedure_with(calls);
}

}  // namespace

TEST_F(SsaSpectra, OutspectraShortfallBeforeTheDefinitions) {
    EXPECT_NE(run("proc velmoranth data=in.t outspectra=work.sp; by g; id date interval=month; var x; run;",
                  &step_with_pending_shortfall),
              0);
    EXPECT_EQ(count(719, 3), 1);
    EXPECT_EQ(max_status(), 1016);
    // defined to its end, then no BY group is read; the failed step replaces no
    // data set
    EXPECT_EQ(outspectra_columns(), "g _NAME_ PERIOD P");
    EXPECT_FALSE(exists("sp"));

    // an earlier definition meets the shortfall first and stays undefined; OUTSPECTRA=
    // is still defined, and the step ends with one message 3
    EXPECT_NE(run("proc velmoranth data=in.t outsum=work.s outspectra=work.sp2; by g; id date interval=month; "
                  "var x; run;",
                  &step_with_pending_shortfall),
              0);
    EXPECT_EQ(count(719, 3), 1);
    EXPECT_EQ(max_status(), 1016);
    EXPECT_EQ(outspectra_columns(), "g _NAME_ PERIOD P");
    for (const char* member : {"s", "sp2"}) EXPECT_FALSE(exists(member)) << member;
}
