/*
 * Tests the numeric helpers beneath the correlations: lagged sums of products, mean removal and
 * division of a vector by one number. Where a helper has a plain and a vector form, both run on
 * the same data and must agree bit for bit, and the plain result is then checked against a direct
 * calculation. Lengths and lags are varied so that leftover elements are covered as well as full
 * blocks. Data come from a seeded generator, so a failing case can be repeated.
 */
#include "analyses/correlation_detail.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "quelmira/numeric/lcg.h"

namespace {

using numeric_test::Lcg;

// The same seed and length give the same series; offset shifts each element.
std::vector<double> values(int32_t n, uint64_t seed, double offset) {
    Lcg g(seed);
    std::vector<double> x(static_cast<size_t>(n));
    for (double& v : x) v = offset + g.next();
    return x;
}

}  // namespace

// Every lag, for spans around the blocks of four and the groups of eight lags: the
// plain and the vector forms give the same bits, and both the sums of the products.
TEST(LaggedProducts, PlainAndVectorFormsAgree) {
    for (int32_t h = 1; h <= 75; ++h) {
        // The seeds lie 1000 apart while h stays below 76, so a and b are not drawn from the same
        // seed.
        const auto a = values(h, static_cast<uint64_t>(h), 0.25), b = values(h, static_cast<uint64_t>(h) + 1000, -0.5);
        for (int32_t L : {0, 1, 7, 8, 9, 16, 24, 40, 74}) {
            // Each lag needs at least one product, so L must stay below h; L = 74 is reached only
            // at h = 75.
            if (L >= h) continue;
            // Starting at lag 1 must leave the slot for lag 0 untouched.
            for (int32_t first : {0, 1}) {
                if (first > L) continue;
                SCOPED_TRACE("h=" + std::to_string(h) + " L=" + std::to_string(L) + " first=" + std::to_string(first));
                const double unset = -7.0;
                // One slot more than lags 0 to L need, so that a write just past the end is
                // noticed.
                std::vector<double> plain(static_cast<size_t>(L) + 2, unset), vector = plain;
                qm::corr::lagged_products_plain(a.data(), b.data(), h, first, L, plain.data());
                qm::corr::lagged_products_vector(a.data(), b.data(), h, first, L, vector.data());
                for (int32_t k = 0; k <= L + 1; ++k) {
                    const auto i = static_cast<size_t>(k);
                    // Compares bits, not values, so that 0.0 and -0.0 count as different.
                    ASSERT_EQ(std::memcmp(&plain[i], &vector[i], sizeof(double)), 0) << k;
                    if (k < first || k > L) {
                        EXPECT_EQ(plain[i], unset) << "lag " << k << " was written";
                        continue;
                    }
                    long double sum = 0, size = 0;
                    for (int32_t t = 0; t + k < h; ++t) {
                        const long double p =
                            static_cast<long double>(a[static_cast<size_t>(t + k)]) * b[static_cast<size_t>(t)];
                        sum += p;
                        size += std::fabs(p);
                    }
                    // The tolerance follows the sum of the absolute products: terms of opposite
                    // sign can cancel to a small sum while their rounding errors remain. The tiny
                    // constant keeps it above zero.
                    EXPECT_NEAR(plain[i], static_cast<double>(sum), 1e-15 * static_cast<double>(size) + 1e-300) << k;
                }
            }
        }
    }
}

// Mean removal into another array or in place, with and without missing values.
TEST(RemoveMean, PlainAndVectorFormsAgree) {
    const double missing = qm::corr::missing();
    for (int32_t n = 1; n <= 40; ++n) {
        for (int gaps = 0; gaps < 3; ++gaps) {
            SCOPED_TRACE("n=" + std::to_string(n) + " gaps=" + std::to_string(gaps));
            auto x = values(n, static_cast<uint64_t>(n) * 7 + static_cast<uint64_t>(gaps), 1e4);
            if (gaps == 1)
                for (size_t i = 0; i < x.size(); i += 3) x[i] = missing;
            // Infinities must be handled as missing here. If they counted as values, x[i] - m1
            // would be infinity less infinity, a NaN that equals nothing, and the check at the end
            // would fail.
            if (gaps == 2) x.assign(x.size(), std::numeric_limits<double>::infinity());
            long double sum = 0;
            int32_t want = 0;
            for (double v : x)
                if (!qm::corr::is_missing(v)) {
                    sum += v;
                    ++want;
                }
            std::vector<double> plain(x.size()), vector(x.size()), in_place = x;
            // Starting at -1 shows a count that was not written, as 0 is a valid result.
            int32_t c1 = -1, c2 = -1, c3 = -1;
            const double m1 = qm::corr::remove_mean_plain(x.data(), plain.data(), n, &c1);
            const double m2 = qm::corr::remove_mean_vector(x.data(), vector.data(), n, &c2);
            // Source and destination are the same array, so each element has to be read before it
            // is overwritten.
            const double m3 = qm::corr::remove_mean_vector(in_place.data(), in_place.data(), n, &c3);
            EXPECT_EQ(c1, want);
            EXPECT_EQ(c2, want);
            EXPECT_EQ(c3, want);
            // The means are compared as bits, so that two missing results can match even if they
            // are NaN.
            ASSERT_EQ(std::memcmp(&m1, &m2, sizeof m1), 0);
            ASSERT_EQ(std::memcmp(&m1, &m3, sizeof m1), 0);
            ASSERT_EQ(std::memcmp(plain.data(), vector.data(), plain.size() * sizeof(double)), 0);
            ASSERT_EQ(std::memcmp(plain.data(), in_place.data(), plain.size() * sizeof(double)), 0);
            if (want == 0) {
                EXPECT_TRUE(qm::corr::is_missing(m1));
                // With no value to average, the input must come through unchanged, bit for bit.
                ASSERT_EQ(std::memcmp(plain.data(), x.data(), plain.size() * sizeof(double)), 0);
                continue;
            }
            // Allows about one rounding error per element at a magnitude of 1e4; for n = 40 that
            // is 4.8e-11.
            EXPECT_NEAR(m1, static_cast<double>(sum / want), 1e4 * n * 1.2e-16);
            // The difference is a single rounded subtraction from the returned mean, so it must
            // match exactly.
            for (size_t i = 0; i < x.size(); ++i) {
                if (qm::corr::is_missing(x[i]))
                    EXPECT_TRUE(qm::corr::is_missing(plain[i])) << i;
                else
                    EXPECT_EQ(plain[i], x[i] - m1) << i;
            }
        }
    }
}

// Quotients of a vector by one divisor: each the guarded quotient, into another array
// or in place, whether or not some element needs the guard.
TEST(DivideAll, GuardedQuotients) {
    const double missing = qm::corr::missing(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<double> a;
        double b;
    };
    // Nine elements leave one over after blocks of four or eight. In huge that last one, index 8,
    // is the element needing the guard.
    const std::vector<double> plain = {1.5, -2.25, 3e-300, 0.0, -7.0, 1e300, 2.0, 5.5, -0.125};
    std::vector<double> with_missing = plain, huge = plain;
    with_missing[6] = missing;
    huge[8] = 1e160;  // beyond |b| times the cap for b = 1e-5
    const Case cases[] = {
        {"a divisor of at least 1", plain, 3.0},
        {"a small divisor", plain, 1e-5},
        {"a small divisor and a value beyond the cap", huge, 1e-5},
        {"a missing value", with_missing, 2.0},
        {"an infinite value", {1, 2, 3, inf, 5}, 2.0},
        {"a zero divisor", plain, 0.0},
        {"a missing divisor", plain, missing},
        {"a negative divisor", plain, -0.5},
        {"three values", {1, 2, 3}, 7.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto n = static_cast<int32_t>(c.a.size());
        std::vector<double> want(c.a.size()), got(c.a.size()), in_place = c.a;
        // The expected values come from quotient, one element at a time, so this test ties
        // divide_all to that function and does not judge the guard itself.
        for (size_t i = 0; i < c.a.size(); ++i) want[i] = qm::corr::quotient(c.a[i], c.b);
        qm::corr::divide_all(c.a.data(), c.b, got.data(), n);
        qm::corr::divide_all(in_place.data(), c.b, in_place.data(), n);
        ASSERT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(double)), 0);
        ASSERT_EQ(std::memcmp(in_place.data(), want.data(), want.size() * sizeof(double)), 0);
    }
}
