// The kernels against fixtures from an independent statistics library
// (tools/fixtures/decomp_fixtures.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "analyses/decomp_components.h"
#include "analyses/hpfilter.h"
#include "decomp_fixture.h"
#include "decomp_test_util.h"

using dtest::miss;
using dtest::near_or_missing;

namespace {

// Missing values are skipped, so they cannot inflate a tolerance derived from the result. An empty
// or wholly missing vector gives 0.
double max_abs(const std::vector<double>& v) {
    double m = 0;
    for (double x : v)
        if (!miss(x)) m = std::max(m, std::fabs(x));
    return m;
}

// The static local reads the file once, on the first call, and later calls share that vector.
const std::vector<dtest::ClassicalCase>& classical() {
    static const auto cases = dtest::read_classical();
    return cases;
}

}  // namespace

// The tests below loop over the fixtures and would pass without checking anything if the lists
// were empty.
TEST(DecompReference, FixturesPresent) {
    EXPECT_GE(classical().size(), 80u);
    EXPECT_GE(dtest::read_hp().size(), 12u);
}

// The kernels of the additive and multiplicative families: TCC, SIC, SC and SA.
TEST(DecompReference, AdditiveAndMultiplicativeKernels) {
    for (const auto& c : classical()) {
        // The selection below knows two families only; a LOGADD case would otherwise be run
        // through the multiplicative kernels.
        if (c.mode == "LOGADD") continue;
        SCOPED_TRACE(::testing::Message() << c.mode << " s=" << c.s << " n=" << c.n);
        const bool add = c.mode == "ADD";
        const int n = c.n, s = c.s;
        std::vector<double> tcc(n), sic(n), sc(n), tcc2(n), sc2(n), sa(n);
        const auto comp = add ? compute_additive_components : compute_multiplicative_components;
        const auto adj = add ? compute_additive_adjusted : compute_multiplicative_adjusted;
        ASSERT_EQ(comp(c.y.data(), n, s, 0, tcc.data(), sic.data(), sc.data()), 0);
        ASSERT_EQ(adj(c.y.data(), n, s, 0, tcc2.data(), sc2.data(), sa.data()), 0);
        const double scale = 1e-12 * max_abs(c.y);
        // TCC and SA are in the units of y, so their tolerance grows with the data. SIC and SC
        // share those units only in the additive family; in the multiplicative one they are
        // ratios, and a fixed 1e-12 applies.
        const double ratio = add ? scale : 1e-12;
        std::vector<double> want_sic(n), want_sc(n), want_sa(n);
        for (int i = 0; i < n; ++i) {
            want_sic[i] = add ? c.y[i] - c.trend[i] : c.y[i] / c.trend[i];
            // Repeats the seasonal figures over the series: with s = 4, element 5 takes
            // seasonal[1].
            want_sc[i] = c.seasonal[i % s];
            want_sa[i] = add ? c.y[i] - want_sc[i] : c.y[i] / want_sc[i];
        }
        EXPECT_TRUE(near_or_missing(tcc, c.trend, scale, "TCC"));
        EXPECT_TRUE(near_or_missing(sic, want_sic, ratio, "SIC"));
        EXPECT_TRUE(near_or_missing(sc, want_sc, ratio, "SC"));
        EXPECT_TRUE(near_or_missing(sa, want_sa, scale, "SA"));
    }
}

// Trend and cycle per run of present values, for three smoothing parameters; the
// runs near 1e13 included.
TEST(DecompReference, HodrickPrescott) {
    for (const auto& c : dtest::read_hp()) {
        SCOPED_TRACE(::testing::Message() << c.name << " lambda=" << c.lambda);
        std::vector<double> trend(c.n), cycle(c.n), work(3 * c.n);
        // Starts at -1 so that the check for 0 also proves that the filter wrote the count.
        int32_t failed = -1;
        ASSERT_EQ(
            apply_hodrick_prescott_filter(c.y.data(), c.n, c.lambda, work.data(), trend.data(), cycle.data(), &failed),
            0);
        EXPECT_EQ(failed, 0);
        // Relative to the largest value: a run near 1e13 is allowed a difference of about 1e4.
        const double tol = 1e-9 * max_abs(c.y);
        EXPECT_TRUE(near_or_missing(trend, c.trend, tol, "TC"));
        EXPECT_TRUE(near_or_missing(cycle, c.cycle, tol, "CC"));
    }
}
