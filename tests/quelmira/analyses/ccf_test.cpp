#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analyses/acf.h"
#include "analyses/ccf.h"
#include "correlation_fixture.h"

using corrtest::M;
using corrtest::miss;
using corrtest::near;
using corrtest::near_prob;

namespace {

ZTSCCFOPT all_items() {
    ZTSCCFOPT o{};
    o.given = 1;
    o.demean = 1;
    for (auto& f : o.out) f = 1;
    o.count = CCF_ITEM_COUNT;
    return o;
}

class Ccf : public corrtest::CorrHost {
protected:
    void TearDown() override {
        destroy_cross_correlation(&c_);
        CorrHost::TearDown();
    }
    int32_t make(const ZTSCCFOPT* o, uint32_t lag) {
        destroy_cross_correlation(&c_);
        return create_cross_correlation(pool_, 1, lag, o, &c_);
    }
    int32_t run(const std::vector<double>& x, const std::vector<double>& y, int32_t m) {
        x_ = x;
        y_ = y;
        return compute_cross_correlation(c_, x_.data(), y_.data(), static_cast<int32_t>(x_.size()), m);
    }
    // The statistic at lag l (negative: the second set).
    double at(int item, int l) const { return c_->set[l < 0 ? 1 : 0].values[item][std::abs(l)]; }
    int32_t n_at(int l) const { return c_->set[l < 0 ? 1 : 0].n[std::abs(l)]; }

    ZTSCCF* c_ = nullptr;
    std::vector<double> x_, y_;
};

// Standard deviation of the values of v over [first, last] (the pair's span).
double spread(const std::vector<double>& v, size_t first, size_t last) {
    double s = 0, q = 0;
    int c = 0;
    for (size_t i = first; i <= last; ++i)
        if (!miss(v[i])) {
            s += v[i];
            ++c;
        }
    for (size_t i = first; i <= last; ++i)
        if (!miss(v[i])) q += (v[i] - s / c) * (v[i] - s / c);
    return c ? std::sqrt(q / c) : 0;
}

}  // namespace

TEST_F(Ccf, AgreesWithTheReferences) {
    const auto o = all_items();
    for (const auto& c : corrtest::read_cases("correlation_ccf.txt")) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(make(&o, static_cast<uint32_t>(c.m)), 0);
        const int32_t r = run(c.x, c.y, c.m);
        EXPECT_EQ(r, c.code);
        if (r < 0) continue;
        EXPECT_EQ(c_->lags_computed, c.lags);
        size_t first = 0, last = c.x.size() - 1;
        while (miss(c.x[first]) && miss(c.y[first])) ++first;
        while (miss(c.x[last]) && miss(c.y[last])) --last;
        const double scale = spread(c.x, first, last) * spread(c.y, first, last);
        const int32_t n0 = n_at(0);
        const double unit = 1.0 / std::sqrt(static_cast<double>(n0));
        for (const auto& row : c.rows) {
            const int l = static_cast<int>(row[0]);
            const std::string where = " at lag " + std::to_string(l);
            if (c_->set[0].lag) {
                EXPECT_EQ(c_->set[l < 0 ? 1 : 0].lag[std::abs(l)], l);
            }
            EXPECT_EQ(n_at(l), static_cast<int32_t>(row[1])) << where;
            EXPECT_TRUE(near(at(CCF_CCOV, l), row[2], 1e-13 * scale, "CCOV" + where));
            const double ccf = std::isnan(row[3]) ? row[3] : std::fmax(-1.0, std::fmin(1.0, row[3]));
            EXPECT_TRUE(near(at(CCF_CCF, l), ccf, 1e-13, "CCF" + where));
            const double se = at(CCF_CCFSTD, l);
            if (std::isnan(row[4])) {
                EXPECT_TRUE(miss(se)) << where;
            } else {
                EXPECT_LE(std::fabs(se - unit), std::nextafter(unit, 2.0) - unit) << where;
            }
            const double z = at(CCF_CCFNORM, l), zr = row[5];
            EXPECT_TRUE(near(z, zr, miss(se) ? 0 : 1e-13 / se + 1e-14 * std::fabs(zr), "CCFNORM" + where));
            const double rel = std::fabs(zr) <= 5 ? 1e-14 : 5e-16 * zr * zr;
            const double p = at(CCF_CCFPROB, l);
            EXPECT_TRUE(
                near_prob(p, row[6], row[7], miss(z) ? 0 : std::fabs(z) - std::fabs(zr), rel, "CCFPROB" + where));
            if (!miss(p) && p > 0) {
                EXPECT_NEAR(at(CCF_CCFLPROB, l), -std::log10(p), 1e-14 * -std::log10(p));
            }
        }
        if (c.name == "lagged") {
            // y(t) = x(t - 2): x earlier than y by two periods
            int best = 0;
            for (int l = -c.m; l <= c.m; ++l)
                if (std::fabs(at(CCF_CCF, l)) > std::fabs(at(CCF_CCF, best))) best = l;
            EXPECT_EQ(best, -2);
            EXPECT_GT(at(CCF_CCF, -2), 0.9);
        }
    }
}

TEST_F(Ccf, SameSeriesGivesEqualSets) {
    const auto o = all_items();
    ASSERT_EQ(make(&o, 3), 0);
    const std::vector<double> x = {1, 4, 2, 6, 3, 5, 2, 7};
    ASSERT_EQ(run(x, x, 3), 0);
    EXPECT_DOUBLE_EQ(at(CCF_CCF, 0), 1.0);
    for (int k = 0; k <= 3; ++k) {
        EXPECT_EQ(at(CCF_CCF, k), at(CCF_CCF, -k));
        EXPECT_EQ(n_at(k), 8 - k);
    }
}

// A pair that has nothing to correlate writes lag numbers, N 0 and missing values,
// never the numbers of the pair before it.
TEST_F(Ccf, FailingPairsLeaveNothingOfThePreviousPair) {
    const auto o = all_items();
    ASSERT_EQ(make(&o, 2), 0);
    const std::vector<double> good_x = {1, 3, 2, 5, 4}, good_y = {2, 1, 4, 3, 6};
    struct Case {
        const char* name;
        std::vector<double> x, y;
        int32_t code;
    };
    const std::vector<Case> cases = {
        {"valueless pair", {M, M, M, M, M}, {M, M, M, M, M}, -10},
        {"x without values", {M, M, M, M, M}, good_y, -12},
        {"constant partner", good_x, {3, 3, 3, 3, 3}, -12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(good_x, good_y, 2), 0);
        EXPECT_EQ(run(c.x, c.y, 2), c.code);
        for (int l = -2; l <= 2; ++l) {
            EXPECT_EQ(c_->set[l < 0 ? 1 : 0].lag[std::abs(l)], l);
            for (int item = CCF_CCF; item < CCF_ITEM_COUNT; ++item) EXPECT_TRUE(miss(at(item, l))) << item;
            if (c.code == -10 || c.name == std::string("x without values")) {
                EXPECT_EQ(n_at(l), 0);
                EXPECT_TRUE(miss(at(CCF_CCOV, l)));
            }
        }
    }
    // without the CCF need, the covariance codes are returned as they are
    ZTSCCFOPT cov{};
    cov.given = 1;
    cov.demean = 1;
    cov.out[CCF_CCOV] = 1;
    ASSERT_EQ(make(&cov, 2), 0);
    EXPECT_EQ(c_->set[0].values[CCF_CCF], nullptr);
    EXPECT_EQ(run({M, M, M, M, M}, good_y, 2), -10);
    EXPECT_EQ(run({1, M, 2, M, 3}, {M, 1, M, 2, M}, 0), -11);
}

TEST_F(Ccf, CreationAndGrowth) {
    EXPECT_EQ(create_cross_correlation(nullptr, 1, 3, nullptr, &c_), -99);
    EXPECT_EQ(create_cross_correlation(pool_, 1, 3, nullptr, nullptr), -99);
    EXPECT_EQ(make(nullptr, kMaxCorrelationLag + 1), -2);
    EXPECT_EQ(c_, nullptr);
    // defaults: LAG N CCOV CCF CCFSTD, demeaned
    ASSERT_EQ(make(nullptr, 2), 0);
    EXPECT_EQ(c_->demean, 1);
    EXPECT_NE(c_->set[1].values[CCF_CCFSTD], nullptr);
    EXPECT_EQ(c_->set[1].values[CCF_CCFNORM], nullptr);
    EXPECT_EQ(c_->set[1].lag[2], -2);
    // a longer span and more lags grow the arrays
    std::vector<double> x, y;
    for (int i = 0; i < 30; ++i) {
        x.push_back(std::sin(i));
        y.push_back(std::cos(0.7 * i));
    }
    ASSERT_EQ(run(x, y, 6), 0);
    EXPECT_EQ(c_->max_lag, 6);
    EXPECT_GE(c_->length, 30);
    EXPECT_EQ(c_->set[1].lag[6], -6);
    EXPECT_EQ(compute_cross_correlation(c_, nullptr, y.data(), 30, 1), -99);
    EXPECT_EQ(compute_cross_correlation(c_, x.data(), y.data(), 0, 1), -99);
    EXPECT_EQ(compute_cross_correlation(c_, x.data(), y.data(), 30, -1), -99);

    const int64_t before = th_.host().memory().in_use;
    fail_allocations(1);
    EXPECT_EQ(make(nullptr, 3), -1);
    EXPECT_EQ(c_, nullptr);
    th_.host().memory().fail_from = th_.host().memory().allocations + 2;
    th_.host().memory().fail_count = 1;
    EXPECT_EQ(make(nullptr, 3), -1);
    EXPECT_LE(th_.host().memory().in_use, before);
    th_.host().memory().fail_from = -1;
}

TEST(CorrelationLagCap, PairSpan) {
    struct Case {
        const char* name;
        std::vector<double> x, y;
        int32_t nlag, want;
    };
    const std::vector<Case> cases = {
        {"both complete", {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, 24, 4},
        {"NLAG smaller", {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, 2, 2},
        {"spans joined", {M, M, 1, 2, M, M}, {M, 3, M, M, M, M}, 24, 2},
        {"y ends late", {1, M, M, M}, {M, M, M, 4}, 24, 3},
        {"one value", {M, 1, M}, {M, M, M}, 24, 0},
        {"no value", {M, M}, {M, M}, 24, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(correlation_lag_cap(c.x.data(), c.y.data(), static_cast<int32_t>(c.x.size()), c.nlag), c.want);
    }
    const double x[] = {M, 1, 2, M};
    EXPECT_EQ(correlation_lag_cap(x, nullptr, 4, 24), 1);
}
