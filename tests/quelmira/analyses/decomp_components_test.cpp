/*
 * Checks the moving average and the component and adjusted-series functions of the three
 * decomposition families directly on plain arrays, without a host or a driver. The family tests
 * mostly loop over one table of function pointers, so a single body covers additive,
 * multiplicative and pseudo-additive arithmetic, with the neutral value telling differences from
 * ratios. Expected values are recomputed in the test from y or from the returned SIC and SC.
 * Return codes matter as much as the arrays: 0 is a full result, 1 a series too short to split,
 * and negative codes a refusal or a result without usable values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>

#include "analyses/decomp_components.h"
#include "decomp_test_util.h"

using dtest::M;
using dtest::miss;
using dtest::near_or_missing;

namespace {

using ComponentsFn = int32_t (*)(const double*, int32_t, int32_t, int32_t, double*, double*, double*);

// Both functions share one signature, but their output arguments differ: components fills TCC,
// SIC, SC and adjusted fills TCC, SC, SA. The neutral value is what a factor without effect
// equals, 0 for differences and 1 for ratios, and the tests also use it to choose between the two
// kinds of arithmetic.
struct Family {
    const char* name;
    ComponentsFn components;
    ComponentsFn adjusted;
    double neutral;
};

const Family kFamilies[] = {
    {"additive", compute_additive_components, compute_additive_adjusted, 0.0},
    {"multiplicative", compute_multiplicative_components, compute_multiplicative_adjusted, 1.0},
    {"pseudo-additive", compute_pseudoadditive_components, compute_pseudoadditive_adjusted, 1.0},
};

// Trend, a season pattern and a small disturbance of period 5. For s = 4 the pattern adds 0, 9, 6,
// 3 over a cycle. No value is below 50, so the positive bound of the multiplicative family holds
// until a test plants a small value.
std::vector<double> seasonal_series(int n, int s) {
    std::vector<double> y(n);
    for (int i = 0; i < n; ++i) y[i] = 50 + 0.7 * i + 3.0 * ((i * 7) % s) + ((i * 13) % 5) * 0.25;
    return y;
}

}  // namespace

// An even season needs s + 1 values with half weights at both ends to stay centred, an odd one
// just s. For s = 4, t = 2 gives (1.5 + 1 + 4 + 1 + 2.5) / 4 = 2.5; for s = 3, t = 1 gives (3 + 1
// + 4) / 3. The first and last s / 2 positions stay missing.
TEST(CenteredMovingAverage, EvenAndOddSeasons) {
    const std::vector<double> y = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3};
    std::vector<double> tcc(10);
    ASSERT_EQ(compute_centered_moving_average(y.data(), 10, 4, 0, 0, tcc.data()), 0);
    std::vector<double> want(10, M);
    for (int t = 2; t <= 7; ++t) want[t] = (y[t - 2] / 2 + y[t - 1] + y[t] + y[t + 1] + y[t + 2] / 2) / 4;
    EXPECT_TRUE(near_or_missing(tcc, want, 1e-14));

    std::vector<double> tcc3(7);
    ASSERT_EQ(compute_centered_moving_average(y.data(), 7, 3, 0, 0, tcc3.data()), 0);
    std::vector<double> want3(7, M);
    for (int t = 1; t <= 5; ++t) want3[t] = (y[t - 1] + y[t] + y[t + 1]) / 3;
    EXPECT_TRUE(near_or_missing(tcc3, want3, 1e-14));
}

TEST(CenteredMovingAverage, Codes) {
    struct Case {
        const char* name;
        std::vector<double> y;
        int s, value_class, missing_flag, result;
    };
    // Value class 0 has no bound, class 1 refuses 1e-17, and class 2 accepts 0 and 1e-17 but not
    // -1e-10. In the two missing-flag cases the gap sits in the middle of five values, so with s =
    // 3 the windows at 1, 2 and 3 all contain it and flag 1 leaves no average.
    const std::vector<Case> cases = {
        {"n below 1", {}, 3, 0, 0, -99},
        {"s below 0", {1, 2, 3}, -1, 0, 0, -99},
        {"s = 1 copies", {1, M, 3}, 1, 0, 0, 1},
        {"s = n copies", {1, 2, 3}, 3, 1, 0, 1},
        {"all missing", {M, M, M, M}, 3, 0, 0, -10},
        {"multiplicative bound", {1, 2, 1e-17, 4, 5}, 3, 1, 0, -20},
        {"pseudo-additive bound passes 1e-17 and 0", {1, 0, 1e-17, 4, 5}, 3, 2, 0, 0},
        {"pseudo-additive bound refuses a negative", {1, 2, -1e-10, 4, 5}, 3, 2, 0, -20},
        {"missing flag spoils every window", {1, 2, M, 4, 5}, 3, 0, 1, -11},
        {"missing flag 0 skips the gap", {1, 2, M, 4, 5}, 3, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The -1 fill shows whether a failing call really wrote missing values or just left the
        // array alone.
        std::vector<double> out(c.y.size(), -1.0);
        EXPECT_EQ(compute_centered_moving_average(c.y.data(), static_cast<int>(c.y.size()), c.s, c.value_class,
                                                  c.missing_flag, out.data()),
                  c.result);
        // Code 1 hands the series back unchanged, gaps included. Codes -10, -11 and -20 must fill
        // the output with missing values. After 0 and -99 only the code is checked.
        if (c.result == 1) {
            EXPECT_TRUE(near_or_missing(out, c.y, 0));
        } else if (c.result == -10 || c.result == -20 || c.result == -11) {
            EXPECT_TRUE(near_or_missing(out, std::vector<double>(c.y.size(), M), 0));
        }
    }
}

TEST(DecompComponents, SeriesNotLongerThanOneSeason) {
    for (const auto& f : kFamilies) {
        SCOPED_TRACE(f.name);
        // 12 is the boundary n = s and 8 lies below it; both count as too short for a season of
        // 12.
        for (int n : {12, 8}) {
            const auto y = seasonal_series(n, 12);
            std::vector<double> tcc(n), sic(n), sc(n), sa(n);
            EXPECT_EQ(f.components(y.data(), n, 12, 0, tcc.data(), sic.data(), sc.data()), 1);
            EXPECT_TRUE(near_or_missing(tcc, y, 0, "TCC"));
            EXPECT_TRUE(near_or_missing(sic, std::vector<double>(n, f.neutral), 0, "SIC"));
            EXPECT_TRUE(near_or_missing(sc, std::vector<double>(n, f.neutral), 0, "SC"));
            EXPECT_EQ(f.adjusted(y.data(), n, 12, 0, tcc.data(), sc.data(), sa.data()), 1);
            EXPECT_TRUE(near_or_missing(sa, y, 1e-13, "SA"));
        }
    }
}

// A gap at position 5: the averages around it use the other values, SIC is missing
// there and its season position averages one value fewer.
TEST(DecompComponents, GapInsideTheSeries) {
    const int n = 16, s = 4;
    auto y = seasonal_series(n, s);
    y[5] = M;
    for (const auto& f : kFamilies) {
        SCOPED_TRACE(f.name);
        std::vector<double> tcc(n), sic(n), sc(n);
        ASSERT_EQ(f.components(y.data(), n, s, 0, tcc.data(), sic.data(), sc.data()), 0);
        // TCC[4]: window 2..6 with half weights at 2 and 6; position 5 skipped. The
        // 4-term means of 2..5 and 3..6 lose y[5] and average three values.
        const double a = (y[2] + y[3] + y[4]) / 3, b = (y[3] + y[4] + y[6]) / 3;
        // Averaging the two means gives y[3] and y[4] the weight 1/3 and y[2] and y[6] the weight
        // 1/6, so the weights still add up to 1 without y[5].
        EXPECT_NEAR(tcc[4], (a + b) / 2, 1e-12);
        // The average bridges the gap because its window holds other values; SIC needs y[5] itself
        // and cannot.
        EXPECT_FALSE(miss(tcc[5]));
        EXPECT_TRUE(miss(sic[5]));
        // Position 1 holds elements 1, 5, 9, 13; TCC is missing at 0, 1, 14 and 15, so
        // only 9 and 13 remain once 5 is gone.
        double raw1 = 0;
        for (int i : {9, 13}) raw1 += sic[i];
        raw1 /= 2;
        // Raw position means from the returned SIC. The count is never 0 here: TCC exists at 2 to
        // 13, which leaves each position at least two values even without element 5.
        double raw[4];
        for (int j = 0; j < s; ++j) {
            double sum = 0;
            int c = 0;
            for (int i = j; i < n; i += s)
                if (!miss(sic[i])) sum += sic[i], ++c;
            raw[j] = sum / c;
        }
        EXPECT_NEAR(raw[1], raw1, 1e-13);
        const double mean = (raw[0] + raw[1] + raw[2] + raw[3]) / 4;
        // Normalisation takes the mean of the position means out of each one, by subtraction for
        // differences and by division for ratios.
        const double want1 = f.neutral == 0.0 ? raw1 - mean : raw1 / mean;
        EXPECT_NEAR(sc[1], want1, 1e-12);
        // Exact equality, as SC repeats one value per position instead of computing it again.
        EXPECT_EQ(sc[13], sc[1]);
    }
}

TEST(DecompComponents, BoundsOfTheFamilies) {
    std::vector<double> y = seasonal_series(12, 3);
    // Positive, but too small a divisor for the multiplicative family, which then has to blank its
    // three outputs. The pseudo-additive family takes the same series.
    y[6] = 1e-17;
    std::vector<double> tcc(12), sic(12), sc(12);
    EXPECT_EQ(compute_multiplicative_components(y.data(), 12, 3, 0, tcc.data(), sic.data(), sc.data()), -20);
    for (double v : tcc) EXPECT_TRUE(miss(v));
    for (double v : sic) EXPECT_TRUE(miss(v));
    for (double v : sc) EXPECT_TRUE(miss(v));
    EXPECT_EQ(compute_pseudoadditive_components(y.data(), 12, 3, 0, tcc.data(), sic.data(), sc.data()), 0);
}

// Normalisation: additive factors sum to 0 over a cycle, the others average 1.
TEST(DecompComponents, SeasonalFactorsAreNormalised) {
    for (int s : {2, 3, 4, 7, 12}) {
        // Three values beyond five cycles make the positions differ in how many values they
        // average for most of these seasons, and the gap at s + 1 takes one more from position 1.
        // The factors must be normalised all the same.
        const int n = 5 * s + 3;
        auto y = seasonal_series(n, s);
        y[s + 1] = M;
        for (const auto& f : kFamilies) {
            SCOPED_TRACE(::testing::Message() << f.name << " s=" << s);
            std::vector<double> tcc(n), sic(n), sc(n);
            ASSERT_EQ(f.components(y.data(), n, s, 0, tcc.data(), sic.data(), sc.data()), 0);
            const double total = std::accumulate(sc.begin(), sc.begin() + s, 0.0);
            // The target is 0 for the additive family and s for the other two, which is the same
            // as a mean of 1.
            EXPECT_NEAR(total, f.neutral * s, 1e-12);
            for (int i = s; i < n; ++i) EXPECT_EQ(sc[i], sc[i % s]);
        }
    }
}

// A position without any seasonal-irregular value keeps SC missing, and the adjusted
// series has no fallback there.
TEST(DecompComponents, SeasonPositionWithoutValues) {
    // With 8 values and s = 4, TCC reaches only 2 to 5, so each position has a single candidate
    // for SIC: elements 4, 5, 2 and 3. Losing element 4 therefore empties position 0 and no other.
    const int n = 8, s = 4;
    auto y = seasonal_series(n, s);
    y[4] = M;  // position 0: SIC[0] has no TCC, SIC[4] no y
    for (const auto& f : kFamilies) {
        SCOPED_TRACE(f.name);
        std::vector<double> tcc(n), sc(n), sa(n);
        ASSERT_EQ(f.adjusted(y.data(), n, s, 0, tcc.data(), sc.data(), sa.data()), 0);
        EXPECT_TRUE(miss(sc[0]) && miss(sc[4]));
        EXPECT_TRUE(miss(sa[0]) && miss(sa[4]));
        // Elements 1, 6 and 7 have no TCC either, yet they get a value through y and SC. It is the
        // missing SC, not the missing trend, that leaves 0 and 4 without one.
        for (int i : {1, 2, 3, 5, 6, 7}) EXPECT_FALSE(miss(sa[i])) << i;
    }
}

// Every ratio y / TCC overflows to the cap where the trend is an exact 0: no season
// position gets a value. TCC and SIC keep their values, SC's first s entries are
// missing and the rest untouched.
TEST(DecompComponents, NoSeasonPositionHasAValue) {
    // Both windows of three, -x + 2x - x and 2x - x - x, cancel to an exact 0. The negative values
    // are tiny enough to pass the bound that refuses -1e-10, so the call gets as far as the
    // ratios.
    const double x = 1e-160;
    const std::vector<double> y = {-x, 2 * x, -x, -x};
    // The 42 marks what the function leaves alone: with s = 3 the entry at index 3 must survive.
    std::vector<double> tcc(4), sic(4), sc(4, 42.0);
    EXPECT_EQ(compute_pseudoadditive_components(y.data(), 4, 3, 0, tcc.data(), sic.data(), sc.data()), -12);
    EXPECT_TRUE(near_or_missing(tcc, {M, 0, 0, M}, 0, "TCC"));
    EXPECT_TRUE(near_or_missing(sic, {M, M, M, M}, 0, "SIC"));
    EXPECT_TRUE(near_or_missing(sc, {M, M, M, 42.0}, 0, "SC"));
    std::vector<double> sa(4);
    EXPECT_EQ(compute_pseudoadditive_adjusted(y.data(), 4, 3, 0, tcc.data(), sc.data(), sa.data()), -12);
}

// The adjusted series: TCC + IC (or TCC x IC) where both exist, the y - SC (or y / SC)
// fallback at the ends.
TEST(DecompComponents, AdjustedSeriesIdentities) {
    const int n = 30, s = 6;
    auto y = seasonal_series(n, s);
    y[11] = M;
    for (const auto& f : kFamilies) {
        SCOPED_TRACE(f.name);
        std::vector<double> tcc(n), sic(n), sc(n), tcc2(n), sc2(n), sa(n);
        ASSERT_EQ(f.components(y.data(), n, s, 0, tcc.data(), sic.data(), sc.data()), 0);
        // Separate arrays, so that the adjusted function's own TCC and SC can be compared with
        // those of the components call without any tolerance.
        ASSERT_EQ(f.adjusted(y.data(), n, s, 0, tcc2.data(), sc2.data(), sa.data()), 0);
        EXPECT_TRUE(near_or_missing(tcc2, tcc, 0, "TCC"));
        EXPECT_TRUE(near_or_missing(sc2, sc, 0, "SC"));
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            if (miss(y[i])) {
                EXPECT_TRUE(miss(sa[i]));
                continue;
            }
            double want;
            if (f.neutral == 0.0) {
                // One formula serves the middle and the ends: TCC + IC = TCC + (y - TCC - SC) = y
                // - SC.
                want = y[i] - sc[i];
            } else if (miss(tcc[i])) {
                want = y[i] / sc[i];
            } else {
                // Both ratio families have the neutral value 1, so the function pointer tells them
                // apart. With SIC 1.2 and SC 1.1 the irregular part is about 1.091 when
                // multiplicative and 1.1 when pseudo-additive.
                const double ic =
                    f.components == compute_multiplicative_components ? sic[i] / sc[i] : 1 + sic[i] - sc[i];
                want = tcc[i] * ic;
            }
            EXPECT_NEAR(sa[i], want, 1e-12 * std::fabs(y[i]));
        }
    }
}
