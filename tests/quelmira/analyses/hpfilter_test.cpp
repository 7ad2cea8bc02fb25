#include <gtest/gtest.h>

#include <random>

#include "analyses/hpfilter.h"
#include "decomp_test_util.h"

using dtest::M;
using dtest::miss;
using dtest::near_or_missing;

namespace {

struct Hp {
    std::vector<double> trend, cycle;
    int32_t failed = -1;
    int32_t result = 0;
};

Hp run(const std::vector<double>& y, double lambda, bool want_trend = true, bool want_cycle = true) {
    Hp h;
    const int n = static_cast<int>(y.size());
    h.trend.assign(n, -7.0);
    h.cycle.assign(n, -7.0);
    std::vector<double> work(3 * n + 3);
    h.result = apply_hodrick_prescott_filter(y.data(), n, lambda, work.data(), want_trend ? h.trend.data() : nullptr,
                                             want_cycle ? h.cycle.data() : nullptr, &h.failed);
    return h;
}

// (I + lambda K'K) tau for a run, by the definition of the penalty.
std::vector<double> apply_system(const std::vector<double>& tau, double lambda) {
    const int m = static_cast<int>(tau.size());
    std::vector<double> d2(m > 2 ? m - 2 : 0), out(tau);
    for (int i = 0; i + 2 < m; ++i) d2[i] = tau[i] - 2 * tau[i + 1] + tau[i + 2];
    for (int i = 0; i + 2 < m; ++i) {
        out[i] += lambda * d2[i];
        out[i + 1] -= 2 * lambda * d2[i];
        out[i + 2] += lambda * d2[i];
    }
    return out;
}

std::vector<double> walk(int n, unsigned seed, double scale = 1.0) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> step(0.2, 3.0);
    std::vector<double> y(n);
    double v = 100;
    for (int i = 0; i < n; ++i) y[i] = (v += step(rng)) * scale;
    return y;
}

}  // namespace

TEST(HodrickPrescott, BadArguments) {
    std::vector<double> y = {1, 2, 3}, out(3, 5.0), work(9);
    int32_t failed = 9;
    EXPECT_EQ(apply_hodrick_prescott_filter(nullptr, 3, 1.0, work.data(), out.data(), nullptr, &failed), -99);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(apply_hodrick_prescott_filter(y.data(), 0, 1.0, work.data(), out.data(), nullptr, &failed), -99);
    EXPECT_EQ(apply_hodrick_prescott_filter(y.data(), 3, -1.0, work.data(), out.data(), nullptr, &failed), -99);
    EXPECT_EQ(apply_hodrick_prescott_filter(y.data(), 3, 1.0, work.data(), nullptr, nullptr, &failed), -99);
    EXPECT_EQ(out, std::vector<double>(3, 5.0));
}

// The trend solves the normal equations of the penalised least squares for runs of
// every length; the cycle is y - trend.
TEST(HodrickPrescott, TrendSolvesTheSystem) {
    for (int m : {3, 4, 5, 6, 17, 250}) {
        for (double lambda : {1e-3, 1.0, 1600.0, 1e6}) {
            SCOPED_TRACE(::testing::Message() << "m=" << m << " lambda=" << lambda);
            const auto y = walk(m, m);
            const Hp h = run(y, lambda);
            ASSERT_EQ(h.result, 0);
            EXPECT_EQ(h.failed, 0);
            const auto back = apply_system(h.trend, lambda);
            double top = 0;
            for (double v : y) top = std::max(top, std::fabs(v));
            EXPECT_TRUE(near_or_missing(back, y, 1e-13 * (1 + 16 * lambda) * top, "A tau"));
            for (int i = 0; i < m; ++i) EXPECT_DOUBLE_EQ(h.cycle[i], y[i] - h.trend[i]);
        }
    }
}

TEST(HodrickPrescott, EdgeCases) {
    // lambda 0 (below the tiny bound): the series itself, cycle 0.
    const auto y = walk(10, 3);
    Hp h = run(y, 0.0);
    EXPECT_TRUE(near_or_missing(h.trend, y, 0));
    EXPECT_TRUE(near_or_missing(h.cycle, std::vector<double>(10, 0.0), 0));

    // Gaps at 4 and 9: three runs filtered separately; the last (two values) copied.
    std::vector<double> g = walk(12, 5);
    g[4] = g[9] = M;
    h = run(g, 1600.0);
    ASSERT_EQ(h.result, 0);
    EXPECT_TRUE(miss(h.trend[4]) && miss(h.cycle[4]) && miss(h.trend[9]) && miss(h.cycle[9]));
    const Hp first = run({g.begin(), g.begin() + 4}, 1600.0);
    const Hp second = run({g.begin() + 5, g.begin() + 9}, 1600.0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(h.trend[i], first.trend[i]);
        EXPECT_EQ(h.trend[5 + i], second.trend[i]);
    }
    EXPECT_EQ(h.trend[10], g[10]);
    EXPECT_EQ(h.trend[11], g[11]);
    EXPECT_EQ(h.cycle[10], 0.0);
    EXPECT_EQ(h.cycle[11], 0.0);

    // Constant and linear runs pass through: the penalty vanishes on lines.
    std::vector<double> c(20, 7.25), line(20);
    for (int i = 0; i < 20; ++i) line[i] = 3 - 0.5 * i;
    h = run(c, 1600.0);
    EXPECT_TRUE(near_or_missing(h.trend, c, 1e-9));
    h = run(line, 1e4);
    EXPECT_TRUE(near_or_missing(h.trend, line, 1e-8));
    EXPECT_TRUE(near_or_missing(h.cycle, std::vector<double>(20, 0.0), 1e-8));

    // Only the cycle requested: the cycle array alone holds y - trend.
    const auto w = walk(40, 9);
    const Hp both = run(w, 1600.0);
    h = run(w, 1600.0, false, true);
    EXPECT_TRUE(near_or_missing(h.cycle, both.cycle, 0));
    EXPECT_EQ(h.trend, std::vector<double>(40, -7.0));
    h = run(w, 1600.0, true, false);
    EXPECT_TRUE(near_or_missing(h.trend, both.trend, 0));
    EXPECT_EQ(h.cycle, std::vector<double>(40, -7.0));
}

// Pivots are judged against the matrix, not the data: a run near 1e13 decomposes like
// the same run in units.
TEST(HodrickPrescott, LargeDataDecomposesLikeUnits) {
    const auto unit = walk(120, 11);
    std::vector<double> big(unit);
    for (double& v : big) v *= 1e11;
    const Hp a = run(unit, 1600.0), b = run(big, 1600.0);
    ASSERT_EQ(b.failed, 0);
    for (int i = 0; i < 120; ++i) EXPECT_NEAR(b.trend[i], a.trend[i] * 1e11, 1e-12 * 1e13);
}

// A smoothing parameter far beyond any accepted value makes the last pivots vanish
// against the matrix scale: the run fails and is counted; other runs go on.
TEST(HodrickPrescott, FailedFactorisationLeavesTheRunMissing) {
    std::vector<double> y = walk(30, 4);
    y[20] = M;
    const Hp h = run(y, 1e30);
    EXPECT_EQ(h.result, 0);
    EXPECT_EQ(h.failed, 29);
    for (int i = 0; i < 30; ++i) {
        EXPECT_TRUE(miss(h.trend[i])) << i;
        EXPECT_TRUE(miss(h.cycle[i])) << i;
    }
}
