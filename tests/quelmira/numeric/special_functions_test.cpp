// The special functions against the reference tables and their own edge cases.
#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <numbers>

#include "numeric/special_functions.h"
#include "support/fixtures.h"
#include "support/test_host.h"

using vmtest::describe;
using vmtest::read_table;
using vmtest::relative_error;
using vmtest::Worst;

namespace {

// Tolerances against the references (exact values rounded to double):
//   e^x                       1e-13 relative (the single-constant reduction costs about |x| * 1.2e-16)
//   ln Gamma                  5e-14 absolute where |ln Gamma| <= 1, else 5e-14 relative
//   ln(1 + x)                 1e-14 relative (just above |x| = 0.03125, ln(1 + x) costs up to
//                             ulp(1) / x)
//   P, Q, densities           1e-12 relative where the value exceeds 1e-300, else 1e-300 absolute;
//                             2e-12 at shapes below 0.01 (the recurrence from shape s + 1
//                             cancels by a factor of about x / s in the upper tail) and above
//                             1000 (the terms of the log density cancel over five digits)
//   I_x(a, b), its density    as P and Q; 2e-12 where both shapes exceed 1000
//   ln B(a, b)                1e-13 relative
constexpr double kExpTolerance = 1e-13;
constexpr double kLogGammaTolerance = 5e-14;
constexpr double kLog1pTolerance = 1e-14;
constexpr double kTailTolerance = 1e-12;
constexpr double kWideTailTolerance = 2e-12;
constexpr double kLogBetaTolerance = 1e-13;

double gamma_tolerance(double shape) { return shape < 0.01 || shape > 1000 ? kWideTailTolerance : kTailTolerance; }

// Relative error above 1e-300, absolute below.
double tail_error(double got, double want) {
    if (std::fabs(want) <= 1e-300) return std::fabs(got - want) <= 1e-300 ? 0.0 : INFINITY;
    return relative_error(got, want);
}

}  // namespace

// Functions whose table rows are (arguments..., reference).
TEST(SpecialFunctionFixtures, ScalarFunctionsMatchReference) {
    struct Case {
        const char* file;
        double (*value)(const std::vector<double>& row);
        double tolerance;
        double floor;  // errors are relative to max(|reference|, floor)
    };
    const Case cases[] = {
        {"exp.txt", [](const std::vector<double>& r) { return compute_exp(r[0]); }, kExpTolerance, 0.0},
        {"log_gamma.txt", [](const std::vector<double>& r) { return compute_log_gamma(r[0]); }, kLogGammaTolerance,
         1.0},
        {"log1p.txt", [](const std::vector<double>& r) { return compute_log1p(r[0]); }, kLog1pTolerance, 0.0},
        {"log_beta.txt", [](const std::vector<double>& r) { return compute_log_beta(r[0], r[1]); }, kLogBetaTolerance,
         0.0},
    };
    for (const Case& c : cases) {
        const auto table = read_table(std::string("numeric/") + c.file);
        Worst worst;
        for (const auto& r : table.rows) worst.note(relative_error(c.value(r), r.back(), c.floor), describe(r));
        EXPECT_LE(worst.error, c.tolerance) << c.file << ": " << worst.where;
    }
}

TEST(SpecialFunctionFixtures, IncompleteGammaMatchesReference) {
    const auto table = read_table("numeric/incomplete_gamma.txt");
    Worst lower, upper, density;  // errors in units of the row's tolerance
    for (const auto& r : table.rows) {
        double p = 0, q = 0, d = 0;
        ASSERT_EQ(compute_incomplete_gamma(r[0], r[1], &p, &q, &d), 0) << describe(r);
        // without the density: the same tails
        double p2 = 0, q2 = 0;
        ASSERT_EQ(compute_incomplete_gamma(r[0], r[1], &p2, &q2, nullptr), 0) << describe(r);
        EXPECT_EQ(p2, p) << describe(r);
        EXPECT_EQ(q2, q) << describe(r);
        const double tolerance = gamma_tolerance(r[1]);
        lower.note(tail_error(p, r[2]) / tolerance, describe(r));
        upper.note(tail_error(q, r[3]) / tolerance, describe(r));
        density.note(tail_error(d, r[4]) / tolerance, describe(r));
    }
    EXPECT_LE(lower.error, 1.0) << lower.where;
    EXPECT_LE(upper.error, 1.0) << upper.where;
    EXPECT_LE(density.error, 1.0) << density.where;
}

TEST(SpecialFunctionFixtures, IncompleteBetaMatchesReference) {
    const auto table = read_table("numeric/incomplete_beta.txt");
    Worst value, density;  // errors in units of the row's tolerance
    for (const auto& r : table.rows) {
        double i = 0, d = 0;
        ASSERT_EQ(compute_incomplete_beta(r[0], r[1], r[2], &i, &d), 0) << describe(r);
        const double tolerance = r[1] > 1000 && r[2] > 1000 ? kWideTailTolerance : kTailTolerance;
        value.note(tail_error(i, r[3]) / tolerance, describe(r));
        density.note(tail_error(d, r[4]) / tolerance, describe(r));
    }
    EXPECT_LE(value.error, 1.0) << value.where;
    EXPECT_LE(density.error, 1.0) << density.where;
}

TEST(SpecialFunctionFixtures, StirlingCorrectionMatchesReference) {
    const auto table = read_table("numeric/stirling.txt");
    Worst worst;
    for (const auto& r : table.rows) worst.note(relative_error(compute_stirling_correction(r[0]), r[1]), describe(r));
    EXPECT_LE(worst.error, 1e-13) << worst.where;  // the six-term series, truncated near x = 10
}

// Shapes >= 1e9 within 0.7 sqrt(s) + 0.02 s of x: the Wilson-Hilferty form with its
// correction term, against the same formula evaluated independently, and the
// approximation itself against the exact value. The density comes from the log
// density with ln(x/s), whose rounding near x = s costs about s * 1.1e-16 in the log.
TEST(SpecialFunctionFixtures, LargeShapesUseWilsonHilferty) {
    const auto table = read_table("numeric/gamma_large.txt");
    Worst formula, density, exact;
    for (const auto& r : table.rows) {
        double p = 0, q = 0, d = 0;
        ASSERT_EQ(compute_incomplete_gamma(r[0], r[1], &p, &q, &d), 0) << describe(r);
        formula.note(std::fmax(relative_error(p, r[2]), relative_error(q, r[3])), describe(r));
        density.note(relative_error(d, r[4]) / (2.5e-16 * r[1]), describe(r));
        exact.note(std::fabs(p - r[5]), describe(r));
    }
    EXPECT_LE(formula.error, 1e-12) << formula.where;
    EXPECT_LE(density.error, 1.0) << density.where;
    EXPECT_LE(exact.error, 1e-9) << exact.where;
}

// Large shapes on both sides where the continued fraction gives up: Paulson's
// approximation, against the formula and (loosely) against the exact value.
TEST(SpecialFunctionFixtures, LargeBetaShapesUsePaulson) {
    const auto table = read_table("numeric/beta_paulson.txt");
    Worst formula, density, exact;
    for (const auto& r : table.rows) {
        double i = 0, d = 0;
        ASSERT_EQ(compute_incomplete_beta(r[0], r[1], r[2], &i, &d), 0) << describe(r);
        formula.note(relative_error(i, r[3]), describe(r));
        density.note(relative_error(d, r[4]), describe(r));
        exact.note(std::fabs(i - r[5]), describe(r));
    }
    EXPECT_LE(formula.error, 1e-12) << formula.where;
    EXPECT_LE(density.error, 1e-7) << density.where;
    EXPECT_LE(exact.error, 1e-9) << exact.where;
}

// ---------------------------------------------------------------------------
// Edge cases and in-band failure values.

TEST(SpecialFunctionEdges, ExpThresholds) {
    struct Case {
        double x;
        double want;
    };
    const Case cases[] = {
        {0.0, 1.0}, {1e-20, 1.0}, {-1e-20, 1.0}, {2.7e-20, 1.0}, {-709.0, 0.0}, {-708.3964186, 0.0}, {-1e300, 0.0},
    };
    for (const Case& c : cases) EXPECT_EQ(compute_exp(c.x), c.want) << c.x;
    const double near_top = compute_exp(709.78);
    EXPECT_TRUE(std::isfinite(near_top));
    EXPECT_NEAR(near_top / DBL_MAX, std::exp(709.78 - std::log(DBL_MAX)), 1e-12);
    EXPECT_GT(compute_exp(-708.3964184), 0.0);
}

// Overflow is reported once per call through the internal trace; the result is
// +infinity and no floating-point exception is raised or unmasked.
TEST(SpecialFunctionEdges, ExpOverflowIsTraced) {
    vmtest::TestHost host;
    const double largest_finite_argument = std::nextafter(709.782712893384, 0.0);
    struct Case {
        double x;
        bool traced;
    };
    const Case cases[] = {
        {709.78, false},          {largest_finite_argument, false},
        {709.782712893384, true},  // below the threshold, but the value no longer fits
        {709.79, true},           {1e300, true},
        {HUGE_VAL, true},
    };
    for (const Case& c : cases) {
        host.clear_log();
        const double got = compute_exp(c.x);
        EXPECT_EQ(std::isinf(got), c.traced) << c.x;
        ASSERT_EQ(host.traces().size(), c.traced ? 1u : 0u) << c.x;
        if (c.traced) {
            EXPECT_EQ(host.traces()[0].rfind("compute_exp: floating-point overflow, x=", 0), 0u) << host.traces()[0];
        }
    }
    EXPECT_EQ(fegetexcept(), 0);  // every exception still masked
}

TEST(SpecialFunctionEdges, LogGamma) {
    struct Case {
        double x;
        double want;
        double tolerance;
    };
    const Case cases[] = {
        {1.0, 0.0, 0.0},
        {2.0, 0.0, 0.0},
        {1.0 + 1e-16, 0.0, 0.0},
        {0.5, 0.5723649429247001, 2e-16},  // ln sqrt(pi), through the half-integer rule
        {2.5, std::log(1.5 * std::sqrt(std::numbers::pi) / 2), 4e-16},
        {15.0, 25.19122118273868, 1e-14},  // ln 14!, Stirling's series
        {DBL_MIN * 4, -std::log(DBL_MIN * 4), 1e-13},
        {0.0, -99.0, 0.0},
        {-1.0, -99.0, 0.0},
        {-0.5, -99.0, 0.0},
        {DBL_MIN, -99.0, 0.0},
        {2.225073858507202e-308, -99.0, 0.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(compute_log_gamma(c.x), c.want, c.tolerance) << c.x;
}

TEST(SpecialFunctionEdges, IncompleteGamma) {
    struct Case {
        double x, shape;
        int32_t result;
        double lower, upper, density;
    };
    const double e = std::numbers::e;
    const Case cases[] = {
        {0.5, 1.0, 0, -std::expm1(-0.5), std::exp(-0.5), std::exp(-0.5)},
        {3.0, 1.0, 0, -std::expm1(-3.0), std::exp(-3.0), std::exp(-3.0)},
        {0.25, 0.5, 0, std::erf(0.5), std::erfc(0.5), std::exp(-0.25) / std::sqrt(0.25 * std::numbers::pi)},
        {2.0, 0.5, 0, std::erf(std::sqrt(2.0)), std::erfc(std::sqrt(2.0)),
         std::exp(-2.0) / std::sqrt(2.0 * std::numbers::pi)},
        {1.0, 2.0, 0, 1 - 2 / e, 2 / e, 1 / e},
        {0.0, 2.0, 0, 0.0, 1.0, 0.0},
        {0.0, 1.0, 0, 0.0, 1.0, 1.0},
        {3.0, 0.0, 0, 1.0, 0.0, 0.0},
        {5e8, 1e9, 0, 0.0, 1.0, 0.0},  // large shape far below: the lower continued fraction
        {2e9, 1e9, 0, 1.0, 0.0, 0.0},  // and far above: Legendre's
        {-1.0, 2.0, 1, -2.0, -2.0, 0.0},
        {1.0, -0.5, 1, -2.0, -2.0, 0.0},
        // Near the centre of shapes beyond about 5e4 the series needs more than 2000
        // terms and Legendre's fraction more than 1000 steps: in-band failure.
        {1e6, 1e6, 1, -2.0, -2.0, 0.0},
        {1.0001e6, 1e6, 1, -2.0, -2.0, 0.0},
    };
    for (const Case& c : cases) {
        double p = 7, q = 7, d = 7;
        EXPECT_EQ(compute_incomplete_gamma(c.x, c.shape, &p, &q, &d), c.result) << c.x << " " << c.shape;
        EXPECT_NEAR(p, c.lower, 2e-16) << c.x << " " << c.shape;
        EXPECT_NEAR(q, c.upper, 2e-16) << c.x << " " << c.shape;
        EXPECT_NEAR(d, c.density, 4e-16) << c.x << " " << c.shape;
        double p2 = 7, q2 = 7;
        EXPECT_EQ(compute_incomplete_gamma(c.x, c.shape, &p2, &q2, nullptr), c.result) << c.x << " " << c.shape;
        EXPECT_EQ(p2, p) << c.x << " " << c.shape;
        EXPECT_EQ(q2, q) << c.x << " " << c.shape;
    }
}

TEST(SpecialFunctionEdges, IncompleteBeta) {
    struct Case {
        double x, a, b;
        int32_t result;
        double value;
    };
    const double pi = std::numbers::pi;
    const Case cases[] = {
        {0.3, 1.0, 2.5, 0, 1 - std::pow(0.7, 2.5)},
        {0.9, 1.0, 7.0, 0, 1 - std::pow(0.1, 7.0)},
        {0.3, 2.5, 1.0, 0, std::pow(0.3, 2.5)},
        {0.6, 0.2, 1.0, 0, std::pow(0.6, 0.2)},
        {0.2, 0.5, 0.5, 0, 2 / pi * std::asin(std::sqrt(0.2))},
        {0.8, 0.5, 0.5, 0, 2 / pi * std::asin(std::sqrt(0.8))},
        {0.0, 2.0, 3.0, 0, 0.0},
        {1.0, 2.0, 3.0, 0, 1.0},
        {0.01, 3000.0, 3000.0, 0, 0.0},  // density below e^-708: the side of the mean decides
        {0.99, 3000.0, 3000.0, 0, 1.0},
        {1.5, 2.0, 3.0, -1, -1.0},
        {-0.1, 2.0, 3.0, -1, -1.0},
        {0.5, 0.0, 3.0, -1, -1.0},
        {0.5, 2.0, -1.0, -1, -1.0},
    };
    for (const Case& c : cases) {
        double i = 7, d = 7;
        EXPECT_EQ(compute_incomplete_beta(c.x, c.a, c.b, &i, &d), c.result) << c.x << " " << c.a << " " << c.b;
        EXPECT_NEAR(i, c.value, 1e-15) << c.x << " " << c.a << " " << c.b;
        if (c.result != 0 || c.x == 0 || c.x == 1 || c.value == 0 || c.value == 1) {
            EXPECT_EQ(d, 0.0);
        }
    }
    // Shapes beyond 2147483647: result 1 and the outputs untouched.
    double i = 7, d = 8;
    EXPECT_EQ(compute_incomplete_beta(0.5, 2.0, 3e9, &i, &d), 1);
    EXPECT_EQ(compute_incomplete_beta(0.5, 3e9, 2.0, &i, &d), 1);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(d, 8);
}

TEST(SpecialFunctionEdges, LogBetaAndGcd) {
    EXPECT_NEAR(compute_log_beta(100, 200), compute_log_gamma(100) + compute_log_gamma(200) - compute_log_gamma(300),
                1e-12);
    EXPECT_EQ(compute_log_beta(0, 2), 99);
    EXPECT_EQ(compute_log_beta(2, -1), 99);

    struct Case {
        int32_t a, b, want;
    };
    const Case cases[] = {
        {12, 18, 6}, {18, 12, 6}, {7, 13, 1}, {6, 6, 6},  {1, 1, 1}, {2147483647, 2147483646, 1},
        {0, 5, 0},   {5, 0, 0},   {-4, 6, 0}, {6, -4, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(compute_gcd(c.a, c.b), c.want) << c.a << " " << c.b;
}
