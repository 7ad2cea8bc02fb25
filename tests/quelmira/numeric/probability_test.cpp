// The probability functions against the reference tables and their own edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "frame/runtime.h"
#include "numeric/probability.h"
#include "support/fixtures.h"

using vmtest::describe;
using vmtest::read_table;
using vmtest::relative_error;
using vmtest::Worst;

namespace {

// Tolerances against the references (exact values rounded to double):
//   Phi(x)                 1e-14 relative for |x| <= 5, 5e-16 x^2 beyond (e^(-x^2/2) carries the
//                          exponential's error of about x^2/2 * 1.2e-16)
//   Mills ratio            as Phi
//   ln Phi, ln(1 - Phi)    as Phi, floor 1e-300 (the side near 0 is log1p(-e^(other side)))
//   normal quantile        1e-14 absolute
//   chi-square upper tail  1e-12 relative where the value exceeds 1e-300; 2e-12 above 1000
//                          degrees of freedom (as the incomplete gamma function)
//   chi-square quantile    1e-11 relative (the search stops once |p - P| <= 1e-7 min(p, 1 - p)
//                          and takes one more step)
//   t probability          1e-12 relative where the value exceeds 1e-300, at the double
//                          n / (n + x) that the routine forms
double cdf_tolerance(double x) { return std::fabs(x) <= 5 ? 1e-14 : 5e-16 * x * x; }
constexpr double kQuantileTolerance = 1e-14;
constexpr double kChisqTolerance = 1e-12;
constexpr double kChisqQuantileTolerance = 1e-11;
constexpr double kTProbTolerance = 1e-12;

double tail_error(double got, double want) {
    if (std::fabs(want) <= 1e-300) return std::fabs(got - want) <= 1e-300 ? 0.0 : INFINITY;
    return relative_error(got, want);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(ProbabilityFixtures, NormalCdfMatchesReference) {
    const auto table = read_table("numeric/normal_cdf.txt");
    Worst worst;  // in units of the tolerance
    for (const auto& r : table.rows)
        worst.note(tail_error(compute_normal_cdf(r[0]), r[1]) / cdf_tolerance(r[0]), describe(r));
    EXPECT_LE(worst.error, 1.0) << worst.where;
}

TEST(ProbabilityFixtures, MillsRatioMatchesReference) {
    const auto table = read_table("numeric/normal_mills.txt");
    Worst worst;
    for (const auto& r : table.rows) {
        double ratio = 0;
        ASSERT_EQ(compute_normal_mills_ratio(r[0], &ratio), 0) << describe(r);
        worst.note(relative_error(ratio, r[1]) / cdf_tolerance(r[0]), describe(r));
    }
    EXPECT_LE(worst.error, 1.0) << worst.where;
}

TEST(ProbabilityFixtures, NormalLogTailsMatchReference) {
    const auto table = read_table("numeric/normal_log_tails.txt");
    Worst lower, upper, density;  // in units of the tolerance
    for (const auto& r : table.rows) {
        double lo = 0, up = 0, ld = 0;
        ASSERT_EQ(compute_normal_log_tails(r[0], &lo, &up, &ld), 0) << describe(r);
        const double tolerance = cdf_tolerance(r[0]);
        lower.note(relative_error(lo, r[1], 1e-300) / tolerance, describe(r));
        upper.note(relative_error(up, r[2], 1e-300) / tolerance, describe(r));
        density.note(relative_error(ld, -r[0] * r[0] / 2 - 0.5 * std::log(2 * std::numbers::pi)) / tolerance,
                     describe(r));
    }
    EXPECT_LE(lower.error, 1.0) << lower.where;
    EXPECT_LE(upper.error, 1.0) << upper.where;
    EXPECT_LE(density.error, 1.0) << density.where;
}

TEST(ProbabilityFixtures, NormalQuantileMatchesReference) {
    const auto table = read_table("numeric/normal_quantile.txt");
    Worst worst;
    for (const auto& r : table.rows) worst.note(std::fabs(compute_normal_quantile(r[0]) - r[1]), describe(r));
    EXPECT_LE(worst.error, kQuantileTolerance) << worst.where;
}

TEST(ProbabilityFixtures, ChisqUpperTailMatchesReference) {
    const auto table = read_table("numeric/chisq_upper_tail.txt");
    Worst worst;
    for (const auto& r : table.rows) {
        const double tolerance = r[1] > 1000 ? 2 * kChisqTolerance : kChisqTolerance;
        worst.note(tail_error(compute_chisq_upper_tail(r[0], static_cast<int32_t>(r[1])), r[2]) / tolerance,
                   describe(r));
    }
    EXPECT_LE(worst.error, 1.0) << worst.where;
}

TEST(ProbabilityFixtures, ChisqQuantileMatchesReference) {
    const auto table = read_table("numeric/chisq_quantile.txt");
    Worst worst;
    for (const auto& r : table.rows) {
        double x = -1;
        ASSERT_EQ(compute_chisq_quantile(r[0], r[1], &x), 0) << describe(r);
        worst.note(relative_error(x, r[2]), describe(r));
    }
    EXPECT_LE(worst.error, kChisqQuantileTolerance) << worst.where;
}

TEST(ProbabilityFixtures, TTwoSidedProbMatchesReference) {
    const auto table = read_table("numeric/t_two_sided.txt");
    Worst worst;
    for (const auto& r : table.rows)
        worst.note(tail_error(compute_t_two_sided_prob(r[0], static_cast<int32_t>(r[1])), r[2]), describe(r));
    EXPECT_LE(worst.error, kTProbTolerance) << worst.where;
}

// ---------------------------------------------------------------------------
// Edge cases and in-band failure values.

TEST(ProbabilityEdges, NormalCdf) {
    struct Case {
        double x, want, tolerance;
    };
    const Case cases[] = {
        {0.0, 0.5, 0.0},  {-40.0, 0.0, 0.0},  {40.0, 1.0, 0.0},
        {-1e4, 0.0, 0.0}, {1e-300, 0.5, 0.0}, {1.959963984540054, 0.975, 2e-16},
    };
    for (const Case& c : cases) EXPECT_NEAR(compute_normal_cdf(c.x), c.want, c.tolerance) << c.x;
}

TEST(ProbabilityEdges, NormalQuantile) {
    struct Case {
        double p, want, tolerance;
    };
    const Case cases[] = {
        {0.5, 0.0, 0.0},
        {0.975, 1.959963984540054, 1e-14},
        {1e-300, -37.0470962993612, 1e-12},  // Newton's method on ln Phi
        {0.0, -37.64030867301702, 0.0},
        {1.0, 7.941345326170997, 0.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(compute_normal_quantile(c.p), c.want, c.tolerance) << c.p;
    // The tiniest subnormal still goes through Newton's method and lies beyond the value for 0.
    EXPECT_LT(compute_normal_quantile(4.9406564584124654e-324), -37.64030867301702);
}

TEST(ProbabilityEdges, NormalLogTailsAndMillsRatio) {
    double lo = 0, up = 0, ld = 0;
    ASSERT_EQ(compute_normal_log_tails(-10.0, &lo, &up, &ld), 0);
    EXPECT_NEAR(lo, -53.23128515051247, 1e-13);  // ln Phi(-10), through the Mills ratio
    EXPECT_NEAR(up, -7.619853024160527e-24, 1e-37);
    EXPECT_NEAR(ld, -50.918938533204674, 1e-13);

    // Both forms of the Mills ratio meet at 5 and the dropped factor below -10 is 1.
    double below = 0, above = 0;
    ASSERT_EQ(compute_normal_mills_ratio(std::nextafter(5.0, 0.0), &below), 0);
    ASSERT_EQ(compute_normal_mills_ratio(5.0, &above), 0);
    EXPECT_NEAR(below, above, 1e-14);
    double r = 0;
    ASSERT_EQ(compute_normal_mills_ratio(-10.5, &r), 0);
    const double laplace = std::exp(10.5 * 10.5 / 2) * std::sqrt(2 * std::numbers::pi);
    EXPECT_NEAR(r / laplace, 1.0, 1e-14);
}

TEST(ProbabilityEdges, ChisqUpperTail) {
    struct Case {
        double x;
        int32_t df;
        double want;
    };
    const Case cases[] = {{0.0, 3, 1.0}, {5.0, 0, 0.0}, {0.0, 0, 0.0}};
    for (const Case& c : cases) EXPECT_EQ(compute_chisq_upper_tail(c.x, c.df), c.want) << c.x << " " << c.df;
    EXPECT_NEAR(compute_chisq_upper_tail(3.841458820694124, 1), 0.05, 1e-15);
    // A failing incomplete gamma function gives the ordinary missing value.
    const double missing = get_special_missing('.');
    EXPECT_TRUE(same_bits(compute_chisq_upper_tail(-1.0, 3), missing));
    EXPECT_TRUE(same_bits(compute_chisq_upper_tail(2.0, -1), missing));
    uint64_t bits = 0;
    std::memcpy(&bits, &missing, sizeof bits);
    EXPECT_EQ(bits, 0xFFFFD10000000000ull);
}

TEST(ProbabilityEdges, ChisqQuantile) {
    double x = -1;
    ASSERT_EQ(compute_chisq_quantile(0.95, 10, &x), 0);
    EXPECT_NEAR(x, 18.307038053275146, 1e-12);
    ASSERT_EQ(compute_chisq_quantile(0.0, 10, &x), 0);
    EXPECT_EQ(x, 0.0);

    struct Case {
        double p, df;
    };
    const Case outside[] = {{0.9999999999999, 10}, {1.0, 10}, {-0.1, 10}, {0.5, 0.0}, {0.5, -2.0}, {0.5, 1e14}};
    for (const Case& c : outside) {
        double untouched = 42;
        EXPECT_EQ(compute_chisq_quantile(c.p, c.df, &untouched), 1) << c.p << " " << c.df;
        EXPECT_EQ(untouched, 42) << c.p << " " << c.df;
    }
}

TEST(ProbabilityEdges, TTwoSidedProb) {
    const double pi = std::numbers::pi;
    for (double x : {0.01, 1.0, 4.0, 100.0}) {
        EXPECT_NEAR(compute_t_two_sided_prob(x, 1), 1 - 2 / pi * std::atan(std::sqrt(x)), 1e-15) << x;
        EXPECT_NEAR(compute_t_two_sided_prob(x, 2), 1 - std::sqrt(x / (2 + x)), 1e-15) << x;
    }
    EXPECT_EQ(compute_t_two_sided_prob(0.0, 5), 1.0);
    // The incomplete beta function refuses its arguments: -2.
    EXPECT_EQ(compute_t_two_sided_prob(-1.0, 5), -2.0);  // n / (n + x) > 1
    EXPECT_EQ(compute_t_two_sided_prob(1.0, 0), -2.0);   // shape n / 2 = 0
}
