// The special functions against the reference tables and their own edge cases.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <numbers>

#include "fixture_table.h"
#include "numeric/special_functions.h"
#include "support/test_host.h"

using numeric_test::describe;
using numeric_test::read_fixture;
using numeric_test::relative_error;
using numeric_test::Worst;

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

double gamma_tolerance(double shape) {
    return shape < 0.01 || shape > 1000 ? kWideTailTolerance : kTailTolerance;
}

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
        {"log_beta.txt", [](const std::vector<double>& r) { return compute_log_beta(r[0], r[1]); },
         kLogBetaTolerance, 0.0},
    };
    for (const Case& c : cases) {
        const auto table = read_fixture(c.file);
        Worst worst;
        for (const auto& r : table.rows) worst.note(relative_error(c.value(r), r.back(), c.floor), describe(r));
        EXPECT_LE(worst.error, c.tolerance) << c.file << ": " << worst.where;
    }
}

TEST(SpecialFunctionFixtures, IncompleteGammaMatchesReference) {
    const auto table = read_fixture("incomplete_gamma.txt");
    Worst lower, upper, density;  // errors in units of the row's tolerance
    for (const auto& r : table.rows) {
        double p = 0, q = 0, d = 0;
        ASSERT_EQ(compute_incomplete_gamma(r[0], r[1], &p, &q, &d), 0) << describe(r);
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
    const auto table = read_fixture("incomplete_beta.txt");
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
