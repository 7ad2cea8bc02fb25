/*
 * Checks the cross-correlation code at three levels: the object that is created, computed into and
 * destroyed, the function that limits the lag count, and the bare covariance routine. The fixture
 * holds one object, which make replaces and run fills; at and n_at then read a signed lag from it,
 * so make has to succeed before run, and run before the readers mean anything. Expected values
 * come from a reference file, from small series whose outcome is known beforehand, or from
 * defined, which sums the covariances directly in long double. Failures are tested as closely as
 * results: return codes, cleared outputs and memory given back.
 */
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

// Requests each output item, so that at can read whichever it is asked for. An item that was not
// requested has a null values pointer, as CreationAndGrowth shows for CCFNORM.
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
        // The object was created from pool_, so it is released before the base class does its own
        // teardown.
        destroy_cross_correlation(&c_);
        CorrHost::TearDown();
    }
    int32_t make(const ZTSCCFOPT* o, uint32_t lag) {
        // A test may call make several times; the previous object is released before c_ is
        // overwritten. On the first call c_ is still null, and destroying must accept that.
        destroy_cross_correlation(&c_);
        return create_cross_correlation(pool_, 1, lag, o, &c_);
    }
    int32_t run(const std::vector<double>& x, const std::vector<double>& y, int32_t m) {
        // The computation works on the fixture's copies, so a caller can pass the same vectors
        // again, as the failing-pairs test does with good_x and good_y.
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
    // The mean needs a full pass of its own before the squares can be summed. For {1, M, 3} the
    // sum is 4 over 2 values, the squared deviations add up to 2, and the result is sqrt(2 / 2) =
    // 1.
    for (size_t i = first; i <= last; ++i)
        if (!miss(v[i])) {
            s += v[i];
            ++c;
        }
    for (size_t i = first; i <= last; ++i)
        if (!miss(v[i])) q += (v[i] - s / c) * (v[i] - s / c);
    // The divisor is the number of values, not that number less one. With no value at all the
    // result is 0 instead of a division by zero.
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
        // A negative code means there are no statistics to compare; the code itself has been
        // checked by now.
        if (r < 0) continue;
        EXPECT_EQ(c_->lags_computed, c.lags);
        // Narrows the range to the pair's span: from the first to the last period where either
        // series has a value. The two loops carry no bound of their own and rely on a pair with at
        // least one value, the valueless one having ended with a negative code.
        size_t first = 0, last = c.x.size() - 1;
        while (miss(c.x[first]) && miss(c.y[first])) ++first;
        while (miss(c.x[last]) && miss(c.y[last])) --last;
        // Rounding errors in a covariance grow with the size of both series, so its tolerance is
        // taken relative to the product of their standard deviations.
        const double scale = spread(c.x, first, last) * spread(c.y, first, last);
        const int32_t n0 = n_at(0);
        // The expected standard error uses the pair count at lag 0 for each lag, whatever that
        // lag's own count is. With 16 pairs it is 1 / 4 = 0.25 throughout.
        const double unit = 1.0 / std::sqrt(static_cast<double>(n0));
        for (const auto& row : c.rows) {
            const int l = static_cast<int>(row[0]);
            const std::string where = " at lag " + std::to_string(l);
            if (c_->set[0].lag) {
                EXPECT_EQ(c_->set[l < 0 ? 1 : 0].lag[std::abs(l)], l);
            }
            EXPECT_EQ(n_at(l), static_cast<int32_t>(row[1])) << where;
            EXPECT_TRUE(near(at(CCF_CCOV, l), row[2], 1e-13 * scale, "CCOV" + where));
            // The reference is held to [-1, 1], as rounding can push it slightly beyond. A NaN
            // must bypass this: fmin and fmax return the other argument, so it would turn into 1.
            const double ccf = std::isnan(row[3]) ? row[3] : std::fmax(-1.0, std::fmin(1.0, row[3]));
            EXPECT_TRUE(near(at(CCF_CCF, l), ccf, 1e-13, "CCF" + where));
            const double se = at(CCF_CCFSTD, l);
            if (std::isnan(row[4])) {
                EXPECT_TRUE(miss(se)) << where;
            } else {
                // Allows a difference of one step to the next larger double, no more.
                EXPECT_LE(std::fabs(se - unit), std::nextafter(unit, 2.0) - unit) << where;
            }
            const double z = at(CCF_CCFNORM, l), zr = row[5];
            // The tolerance is the CCF's 1e-13 carried through a division by the standard error,
            // plus a small relative part. With se = 0.1 the first part becomes 1e-12. A missing
            // standard error leaves no tolerance.
            EXPECT_TRUE(near(z, zr, miss(se) ? 0 : 1e-13 / se + 1e-14 * std::fabs(zr), "CCFNORM" + where));
            // A normal tail falls off like exp(-z * z / 2), so the relative error of a probability
            // grows with the square of z. At 5 the second form gives 1.25e-14, close to the
            // constant used below it; at 10 it gives 5e-14.
            const double rel = std::fabs(zr) <= 5 ? 1e-14 : 5e-16 * zr * zr;
            const double p = at(CCF_CCFPROB, l);
            EXPECT_TRUE(
                near_prob(p, row[6], row[7], miss(z) ? 0 : std::fabs(z) - std::fabs(zr), rel, "CCFPROB" + where));
            // The logarithm is checked against the computed p, not the reference, so an error in p
            // is not reported twice. A p of 0 is left out because its logarithm is infinite.
            if (!miss(p) && p > 0) {
                EXPECT_NEAR(at(CCF_CCFLPROB, l), -std::log10(p), 1e-14 * -std::log10(p));
            }
        }
        if (c.name == "lagged") {
            // y(t) = x(t - 2): x earlier than y by two periods
            int best = 0;
            for (int l = -c.m; l <= c.m; ++l)
                if (std::fabs(at(CCF_CCF, l)) > std::fabs(at(CCF_CCF, best))) best = l;
            // The second set pairs x[t] with y[t + k]. At k = 2 that is x[t] with itself, so the
            // peak must lie at lag -2 and not at +2.
            EXPECT_EQ(best, -2);
            EXPECT_GT(at(CCF_CCF, -2), 0.9);
        }
    }
}

// With one series on both sides, the two sets multiply the same numbers at each lag, so they are
// compared exactly and not within a tolerance. Eight complete values leave 8 - k pairs: 8, 7, 6
// and 5.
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
        // A good pair goes first, so that the arrays hold real numbers that the failing pair would
        // expose if it left them in place.
        ASSERT_EQ(run(good_x, good_y, 2), 0);
        EXPECT_EQ(run(c.x, c.y, 2), c.code);
        for (int l = -2; l <= 2; ++l) {
            EXPECT_EQ(c_->set[l < 0 ? 1 : 0].lag[std::abs(l)], l);
            // The covariance is not part of this loop: a constant partner still has complete
            // pairs, so only the items from CCF_CCF onwards must be missing in all three cases.
            for (int item = CCF_CCF; item < CCF_ITEM_COUNT; ++item) EXPECT_TRUE(miss(at(item, l))) << item;
            // Code -12 is shared by two cases, so the name has to tell them apart. It is wrapped
            // in a string because comparing two char pointers would compare addresses.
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
    // The same kind of pair gave -12 above, when the correlation was requested too.
    EXPECT_EQ(run({M, M, M, M, M}, good_y, 2), -10);
    // The values alternate, so no period has both. With lag 0 as the only lag there is no pair to
    // sum, which is reported as -11, apart from a series without values.
    EXPECT_EQ(run({1, M, 2, M, 3}, {M, 1, M, 2, M}, 0), -11);
}

TEST_F(Ccf, CreationAndGrowth) {
    EXPECT_EQ(create_cross_correlation(nullptr, 1, 3, nullptr, &c_), -99);
    EXPECT_EQ(create_cross_correlation(pool_, 1, 3, nullptr, nullptr), -99);
    // One lag above the limit is refused, and c_ stays null, so the next make starts clean.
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
    // The object was made for 2 lags; asking for 6 over 30 periods makes the compute call enlarge
    // it. The lag numbers must be filled in for the new lags too.
    ASSERT_EQ(run(x, y, 6), 0);
    EXPECT_EQ(c_->max_lag, 6);
    EXPECT_GE(c_->length, 30);
    EXPECT_EQ(c_->set[1].lag[6], -6);
    EXPECT_EQ(compute_cross_correlation(c_, nullptr, y.data(), 30, 1), -99);
    EXPECT_EQ(compute_cross_correlation(c_, x.data(), y.data(), 0, 1), -99);
    EXPECT_EQ(compute_cross_correlation(c_, x.data(), y.data(), 30, -1), -99);

    // Taken while the object still exists. Since make destroys it before creating another, this
    // figure is an upper bound for what may remain in use after a failed creation.
    const int64_t before = th_.host().memory().in_use;
    fail_allocations(1);
    EXPECT_EQ(make(nullptr, 3), -1);
    EXPECT_EQ(c_, nullptr);
    // Places a single failure relative to the allocations counted so far, later than the next one,
    // so that creation has to give back what it already obtained.
    th_.host().memory().fail_from = th_.host().memory().allocations + 2;
    th_.host().memory().fail_count = 1;
    EXPECT_EQ(make(nullptr, 3), -1);
    EXPECT_LE(th_.host().memory().in_use, before);
    th_.host().memory().fail_from = -1;
}

// The cap is the smaller of NLAG and the joint span's length less one. In "spans joined" x has
// values at 2 and 3 and y at 1, so the span runs from 1 to 3 and the cap is 2. Without values it
// is 0.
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
    // A null y leaves x alone to set the span: values at 1 and 2 allow one lag.
    EXPECT_EQ(correlation_lag_cap(x, nullptr, 4, 24), 1);
}

namespace {

// The two sets of cross-covariances as their definition reads, summed in long double:
// the first set pairs (x[t+k], y[t]), the second (x[t], y[t+k]); each lag's sum of
// complete products over its own pair count when the series were centred and either
// has a gap inside its values, else over the pair count of the set's first lag that
// has a pair.
struct Covariances {
    // The means stay 0 when the series are not centred. Both ccov and n are indexed by set and
    // then by lag.
    double x_mean = 0, y_mean = 0;
    std::vector<double> ccov[2];
    std::vector<int32_t> n[2];
};

// Only a missing value between two present ones counts: {1, M, 2} has a gap, {M, 1, 2, M} has
// none. A series without values yields false, as the trimmed range is empty.
bool has_gap(const std::vector<double>& v) {
    size_t first = 0, last = v.size();
    while (first < v.size() && miss(v[first])) ++first;
    while (last > first && miss(v[last - 1])) --last;
    for (size_t t = first; t < last; ++t)
        if (miss(v[t])) return true;
    return false;
}

// The series are taken by value, so centring here leaves the test's own data as it was.
Covariances defined(std::vector<double> x, std::vector<double> y, int32_t L, bool centre) {
    Covariances c;
    // Each series is centred by the mean of its own values, including those whose partner is
    // missing. It needs at least one value, since the sum is divided by the count.
    auto centre_one = [](std::vector<double>& v) {
        long double s = 0;
        int count = 0;
        for (double e : v)
            if (!miss(e)) {
                s += e;
                ++count;
            }
        const double mean = static_cast<double>(s / count);
        for (double& e : v)
            if (!miss(e)) e -= mean;
        return mean;
    };
    if (centre) {
        c.x_mean = centre_one(x);
        c.y_mean = centre_one(y);
    }
    const bool per_lag = centre && (has_gap(x) || has_gap(y));
    const int32_t h = static_cast<int32_t>(x.size());
    for (int set = 0; set < 2; ++set) {
        const std::vector<double>& lead = set == 0 ? x : y;  // the member at t + k
        const std::vector<double>& other = set == 0 ? y : x;
        // The common divisor is found separately for each set, as the two can have their first
        // pair at different lags.
        int32_t n0 = 0;
        for (int32_t k = 0; k <= L; ++k) {
            long double s = 0;
            int32_t count = 0;
            for (int32_t t = 0; t + k < h; ++t)
                if (!miss(lead[t + k]) && !miss(other[t])) {
                    s += static_cast<long double>(lead[t + k]) * other[t];
                    ++count;
                }
            if (count > 0 && n0 == 0) n0 = count;
            c.n[set].push_back(count);
            // In "no pair at lag 0" the means are 2 and 3, and lag 0 is missing. At lag 1 the
            // first set has one product, 1 * -1, giving -1; the second has two, -1 * -1 and 1 * 1,
            // giving 2 / 2 = 1.
            c.ccov[set].push_back(count == 0 ? M : static_cast<double>(s / (per_lag ? count : n0)));
        }
    }
    return c;
}

}  // namespace

// The covariances alone, as an entry of their own: with and without the means removed,
// complete series, missing values at the ends (the divisor stays that of the first
// lag) and inside (each lag over its own pairs once centred), a lag without pairs,
// and the failures.
TEST(CrossCovariances, AsTheirDefinitionReads) {
    struct Case {
        const char* name;
        std::vector<double> x, y;
        int32_t L;
        bool centre;
    };
    const std::vector<Case> cases = {
        {"complete", {1.5, -2, 3.25, 4, 0.5, 7, -1}, {2, 1, -3, 0.75, 5, 6.5, 2}, 4, false},
        {"complete, centred", {1.5, -2, 3.25, 4, 0.5, 7, -1}, {2, 1, -3, 0.75, 5, 6.5, 2}, 4, true},
        {"to a lag without pairs", {1, 2, 4, 8}, {3, -1, 2, 5}, 4, true},
        {"missing at the ends, centred", {M, 1, 2, 4, 3, 7, M}, {0.5, M, 2, 9, 1, 4, 6}, 3, true},
        {"a gap, centred", {1, 2, M, 4, 3, 7, 5}, {0.5, 1, 2, 9, M, 4, 6}, 5, true},
        {"a gap, not centred", {1, 2, M, 4, 3, 7, 5}, {0.5, 1, 2, 9, M, 4, 6}, 5, false},
        {"no pair at lag 0", {1, M, 3, M}, {M, 2, M, 4}, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t h = static_cast<int32_t>(c.x.size());
        std::vector<double> x = c.x, y = c.y;
        // The arrays start at -7, so an element the routine fails to write shows up in the
        // comparison.
        std::vector<double> ccov1(c.L + 1, -7), ccov2(c.L + 1, -7);
        std::vector<int32_t> n1(c.L + 1, -7), n2(c.L + 1, -7);
        double x_mean = -7, y_mean = -7;
        // A null mean pointer is how a caller asks for a series to be left uncentred.
        ASSERT_EQ(
            compute_cross_covariances(x.data(), y.data(), h, c.L, c.centre ? &x_mean : nullptr,
                                      c.centre ? &y_mean : nullptr, ccov1.data(), n1.data(), ccov2.data(), n2.data()),
            0);
        // Takes the case's original series, because x and y may have been centred in place by the
        // call above.
        const Covariances want = defined(c.x, c.y, c.L, c.centre);
        if (c.centre) {
            EXPECT_TRUE(near(x_mean, want.x_mean, 1e-14, "x mean"));
            EXPECT_TRUE(near(y_mean, want.y_mean, 1e-14, "y mean"));
            // the series are left centred
            for (int32_t t = 0; t < h; ++t) {
                EXPECT_TRUE(near(x[t], c.x[t] - want.x_mean, 1e-14, "centred x at " + std::to_string(t)));
                EXPECT_TRUE(near(y[t], c.y[t] - want.y_mean, 1e-14, "centred y at " + std::to_string(t)));
            }
        } else {
            EXPECT_EQ(x_mean, -7);
            for (int32_t t = 0; t < h; ++t) EXPECT_TRUE(near(x[t], c.x[t], 0, "x at " + std::to_string(t)));
        }
        for (int32_t k = 0; k <= c.L; ++k) {
            const std::string lag = " at lag " + std::to_string(k);
            EXPECT_EQ(n1[k], want.n[0][k]) << lag;
            EXPECT_EQ(n2[k], want.n[1][k]) << lag;
            EXPECT_TRUE(near(ccov1[k], want.ccov[0][k], 1e-13, "first set" + lag));
            EXPECT_TRUE(near(ccov2[k], want.ccov[1][k], 1e-13, "second set" + lag));
        }
    }

    double x[] = {1, M, M}, y[] = {M, M, 3}, none[] = {M, M, M};
    double c1[3], c2[3], mean = 0;
    int32_t n1[3], n2[3];
    EXPECT_EQ(compute_cross_covariances(x, none, 3, 1, nullptr, nullptr, c1, n1, c2, n2), -10);
    // The mean is written even when the call fails, and is then missing, not the 0 it started
    // with.
    EXPECT_EQ(compute_cross_covariances(none, y, 3, 1, &mean, nullptr, c1, n1, c2, n2), -10);
    EXPECT_TRUE(miss(mean));
    // x's one value pairs with y's only two periods apart
    EXPECT_EQ(compute_cross_covariances(x, y, 3, 1, nullptr, nullptr, c1, n1, c2, n2), -11);
    // Raising the limit to 2 brings in the single pair x[0] and y[2], which belongs to the second
    // set; the call succeeds although the lags before it have no pairs.
    EXPECT_EQ(compute_cross_covariances(x, y, 3, 2, nullptr, nullptr, c1, n1, c2, n2), 0);
    EXPECT_EQ(n2[2], 1);
    EXPECT_EQ(compute_cross_covariances(nullptr, y, 3, 1, nullptr, nullptr, c1, n1, c2, n2), -99);
    EXPECT_EQ(compute_cross_covariances(x, y, 0, 1, nullptr, nullptr, c1, n1, c2, n2), -99);
    EXPECT_EQ(compute_cross_covariances(x, y, 3, -1, nullptr, nullptr, c1, n1, c2, n2), -99);
    EXPECT_EQ(compute_cross_covariances(x, y, 3, 1, nullptr, nullptr, nullptr, n1, c2, n2), -99);
}
