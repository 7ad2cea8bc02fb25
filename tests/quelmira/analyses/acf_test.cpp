/*
 * Checks autocorrelation statistics against reference rows, then the creation, memory and
 * edge-case behaviour of the record that holds them, and last the recursion, the autocovariances
 * and the significance values by direct calls with results that can be worked by hand. Tests on
 * the fixture first call make(), which settles the statistics wanted and the lags allocated, then
 * run() to compute, and read the arrays through v(). One record often serves several runs, so
 * traces of an earlier series would show. Missing values go in as M and are recognised with
 * miss(); expected values mark them by NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analyses/acf.h"
#include "correlation_fixture.h"

using corrtest::M;
using corrtest::miss;
using corrtest::near;
using corrtest::near_prob;

namespace {

ZTSACFOPT all_items() {
    ZTSACFOPT o{};
    // Without this flag the item flags are ignored and the defaults apply, as
    // CreationResultsAndArrays checks.
    o.given = 1;
    for (auto& f : o.out) f = 1;
    o.count = ACF_ITEM_COUNT;
    return o;
}

// The count is the length of the list, so an item named twice would be flagged once but counted
// twice; the indexes are not checked.
ZTSACFOPT items(std::initializer_list<int> list) {
    ZTSACFOPT o{};
    o.given = 1;
    for (int i : list) o.out[i] = 1;
    o.count = static_cast<int32_t>(list.size());
    return o;
}

class Acf : public corrtest::CorrHost {
protected:
    void TearDown() override {
        // The record was created from pool_, so it goes before the base class takes its own set-up
        // down.
        destroy_autocorrelation(&a_);
        CorrHost::TearDown();
    }
    int32_t make(const ZTSACFOPT* o, uint32_t lag, uint8_t demean = 1) {
        // Releasing the previous record first lets a test call make() repeatedly, as the loops
        // over cases do.
        destroy_autocorrelation(&a_);
        return create_autocorrelation(pool_, lag, demean, o, &a_);
    }
    // Takes the lag before nparms, the reverse of compute_autocorrelation. The series is copied to
    // x_, so a braced list can be passed and its data outlives the call.
    int32_t run(const std::vector<double>& x, int32_t m, int32_t nparms = 0) {
        x_ = x;
        return compute_autocorrelation(a_, x_.data(), static_cast<int32_t>(x_.size()), nparms, m);
    }
    // Has no null check: the item must be one that make() allocated, and k within the allocated
    // lags.
    double v(int item, int k) const { return a_->values[item][k]; }

    ZTSACF* a_ = nullptr;
    std::vector<double> x_;
};

// The gap to the next double above v, for instance 2^-52 at 1.
double ulp(double v) { return std::nextafter(v, INFINITY) - v; }

}  // namespace

// Every case of the fixtures, all statistics requested: the library cases on
// complete series and the transcription cases (gaps, the cut, clipping, damping,
// constant and valueless series).
TEST_F(Acf, AgreesWithTheReferences) {
    const auto o = all_items();
    for (const auto& c : corrtest::read_cases("correlation_acf.txt")) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(make(&o, static_cast<uint32_t>(c.m)), 0);
        const int32_t r = run(c.x, c.m, c.nparms);
        EXPECT_EQ(r, c.code);
        // On a failure the lag numbers 0 to m must still stand, and no reference rows are
        // compared.
        if (r < 0) {
            for (int32_t k = 0; k <= c.m; ++k) EXPECT_EQ(a_->lag[k], k);
            continue;
        }
        EXPECT_EQ(a_->lags_computed, c.lags);
        // "big" cases get a hundredfold tolerance throughout; "ar2" loosens the partial and
        // inverse values alone, for example PACF from 2e-13 to 5e-10.
        const double f = c.tol == "big" ? 100.0 : 1.0;
        const bool ar2 = c.tol == "ar2";
        // Autocovariances carry the squared scale of the series, so their tolerance follows the
        // variance: a variance of 400 allows 4e-11.
        const double acov0 = c.rows.at(0)[2];
        const int32_t n0 = a_->n[0];
        // Expected standard error of PACF and IACF, from the values present at lag 0: 100 of them
        // give 0.1. One ulp of difference is allowed.
        const double unit = 1.0 / std::sqrt(static_cast<double>(n0));
        double abs_acf_sum = 0;
        for (const auto& row : c.rows) {
            const int k = static_cast<int>(row[0]);
            const std::string at = " at lag " + std::to_string(k);
            EXPECT_EQ(a_->lag[k], k);
            EXPECT_EQ(a_->n[k], static_cast<int32_t>(row[1])) << at;
            EXPECT_TRUE(near(v(ACF_ACOV, k), row[2], 1e-13 * acov0 * f, "ACOV" + at));
            // clipping comes after the significance values
            const double acf = std::isnan(row[3]) ? row[3] : std::fmax(-1.0, std::fmin(1.0, row[3]));
            // A reference of 1.2 is compared as 1 here, while the normalised value and the
            // indicator below still go by 1.2. NaN is passed through beforehand because fmin and
            // fmax would replace it by a bound.
            EXPECT_TRUE(near(v(ACF_ACF, k), acf, 1e-13 * f, "ACF" + at));
            EXPECT_TRUE(near(v(ACF_ACF + ACF_STD, k), row[4], 1e-13 * f, "ACFSTD" + at));
            const double tol_value[] = {1e-13 * f, (ar2 ? 5e-10 : 2e-13) * f, (ar2 ? 1e-9 : 2e-12) * f};
            const int family[] = {ACF_ACF, ACF_PACF, ACF_IACF};
            for (int i = 0; i < 3; ++i) {
                const int base = family[i];
                const char* name = i == 0 ? "ACF" : i == 1 ? "PACF" : "IACF";
                // Each family takes five columns: ACF starts at 3, PACF at 8 and IACF at 13, which
                // leaves the white-noise columns from 18 on.
                const size_t col = 3 + 5 * static_cast<size_t>(i);
                // The ACF value and its standard error were compared above, with clipping and with
                // their own reference column.
                if (i > 0) {
                    EXPECT_TRUE(near(v(base, k), row[col], tol_value[i], std::string(name) + at));
                    const double se = v(base + ACF_STD, k);
                    if (std::isnan(row[col + 1])) {
                        EXPECT_TRUE(miss(se)) << name << "STD" << at;
                    } else {
                        EXPECT_LE(std::fabs(se - unit), ulp(unit)) << name << "STD" << at;
                    }
                }
                const double s = v(base + ACF_STD, k);
                const double z = v(base + ACF_NORM, k), zr = row[col + 2];
                // An error in the value is magnified by the division by s: 1e-13 at s = 0.1
                // becomes 1e-12 in z. The second term covers rounding of z itself.
                const double ztol = miss(s) || s == 0 ? 0 : tol_value[i] / s + 1e-14 * std::fabs(zr) * f;
                EXPECT_TRUE(near(z, zr, ztol, std::string(name) + "NORM" + at));
                // The logarithm of a normal tail falls like z^2 / 2, so rounding costs relative
                // accuracy in proportion to z^2: z = 20 allows 2e-13.
                const double rel = std::fabs(zr) <= 5 ? 1e-14 : 5e-16 * zr * zr;
                const double p = v(base + ACF_PROB, k);
                // The shift in |z| is passed along because far tails magnify it: at z = 20 a shift
                // of 1e-12 moves the probability by about 2e-11 relative.
                EXPECT_TRUE(near_prob(p, row[col + 3], row[col + 4], miss(z) ? 0 : std::fabs(z) - std::fabs(zr), rel,
                                      std::string(name) + "PROB" + at));
                const double lp = v(base + ACF_LPROB, k);
                // LPROB is held against the computed probability, not the reference: 0.001 must
                // give 3. A probability of 0 has no finite logarithm, so LPROB must be missing.
                if (!miss(p) && p > 0) {
                    EXPECT_NEAR(lp, -std::log10(p), 1e-14 * std::fabs(lp)) << name << "LPROB" << at;
                } else {
                    EXPECT_TRUE(miss(lp)) << name << "LPROB" << at;
                }
                const double two = v(base + ACF_2STD, k);
                const double value = v(base, k);
                if (miss(s) || miss(value)) {
                    EXPECT_TRUE(miss(two));
                } else if (k <= c.lags) {
                    // Uses the unclipped reference and strict comparisons: 0.3 with s = 0.1 gives
                    // 1, -0.3 gives -1, and a value at exactly two standard errors gives 0.
                    EXPECT_EQ(two, row[col] - 2 * s > 0 ? 1.0 : row[col] + 2 * s < 0 ? -1.0 : 0.0) << at;
                }
            }
            // relative, plus what the rounding of the autocorrelations (about 1e-15
            // each) carries into h (h + 2) r^2 / (h - k) where r is tiny
            if (!std::isnan(row[3]) && k > 0) abs_acf_sum += std::fabs(row[3]);
            const double wn = v(ACF_WN, k);
            const double wn_tol = (2e-13 * std::fabs(row[18]) + 2e-15 * (c.n + 2) * abs_acf_sum) * f;
            EXPECT_TRUE(near(wn, row[18], wn_tol, "WN" + at));
            const int df = k - c.nparms;
            // The tolerance grows with the degrees of freedom once they pass 500; below that, and
            // for zero or negative ones, 1e-12 holds.
            const double wrel = std::fmax(1e-12, 2e-15 * df);
            // The difference is halved because a chi-square tail falls like exp(-x / 2).
            EXPECT_TRUE(near_prob(v(ACF_WNPROB, k), row[19], row[20], miss(wn) ? 0 : (wn - row[18]) / 2, wrel * f,
                                  "WNPROB" + at));
            const double wp = v(ACF_WNPROB, k), wl = v(ACF_WNLPROB, k);
            if (!miss(wp) && wp > 0) {
                EXPECT_NEAR(wl, -std::log10(wp), 1e-14 * std::fabs(wl)) << "WNLPROB" << at;
            } else {
                EXPECT_TRUE(miss(wl)) << "WNLPROB" << at;
            }
        }
        // lags beyond the span hold the reset values
        for (int32_t k = c.lags + 1; k <= c.m && k >= 1; ++k)
            if (k >= static_cast<int32_t>(c.rows.size())) {
                // Reached just for lags without a reference row; those with one were compared in
                // the loop above.
                EXPECT_TRUE(miss(v(ACF_PACF, k)));
            }
    }
}

TEST_F(Acf, CreationResultsAndArrays) {
    EXPECT_EQ(create_autocorrelation(nullptr, 3, 1, nullptr, &a_), -99);
    EXPECT_EQ(create_autocorrelation(pool_, 3, 1, nullptr, nullptr), -99);
    EXPECT_EQ(make(nullptr, kMaxCorrelationLag + 1), -2);
    EXPECT_EQ(a_, nullptr);
    // A negative lag wraps to 4294967295 and so meets the same upper limit.
    EXPECT_EQ(make(nullptr, static_cast<uint32_t>(-1)), -2);

    struct Case {
        const char* name;
        bool given;
        ZTSACFOPT o;
        std::vector<int> present;
        bool work;
    };
    // The expected arrays include those a requested item is computed from: WNLPROB needs WNPROB,
    // that needs WN, then ACF and ACOV. N has an array of its own outside values, so asking for it
    // lists ACOV alone. Work space is expected where PACF or IACF is formed.
    const std::vector<Case> cases = {
        {"defaults",
         false,
         ZTSACFOPT{},
         {ACF_ACOV, ACF_ACF, ACF_ACF + ACF_STD, ACF_PACF, ACF_PACF + ACF_STD, ACF_IACF, ACF_IACF + ACF_STD, ACF_WN,
          ACF_WNPROB},
         true},
        {"N only", true, items({ACF_N}), {ACF_ACOV}, false},
        {"ACFPROB",
         true,
         items({ACF_ACF + ACF_PROB}),
         {ACF_ACOV, ACF_ACF, ACF_ACF + ACF_STD, ACF_ACF + ACF_PROB},
         false},
        {"WNLPROB", true, items({ACF_WNLPROB}), {ACF_ACOV, ACF_ACF, ACF_WN, ACF_WNPROB, ACF_WNLPROB}, false},
        {"IACF2STD",
         true,
         items({ACF_IACF + ACF_2STD}),
         {ACF_ACOV, ACF_ACF, ACF_PACF, ACF_IACF, ACF_IACF + ACF_STD, ACF_IACF + ACF_2STD},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(make(c.given ? &c.o : nullptr, 5), 0);
        // Goes through the whole range of items, so an array allocated needlessly fails as well as
        // one left out.
        for (int item = 0; item < ACF_ITEM_COUNT; ++item) {
            bool want = false;
            for (int p : c.present) want = want || p == item;
            EXPECT_EQ(a_->values[item] != nullptr, want) << "item " << item;
        }
        EXPECT_EQ(a_->pacf_work != nullptr, c.work);
        EXPECT_EQ(a_->lag != nullptr, !c.given);
    }
    // settings whose given flag is 0 are the defaults
    ZTSACFOPT off = items({ACF_N});
    // N alone is flagged, yet the white-noise probability must exist, which shows that the flags
    // were ignored.
    off.given = 0;
    ASSERT_EQ(make(&off, 2), 0);
    EXPECT_NE(a_->values[ACF_WNPROB], nullptr);
}

TEST_F(Acf, MemoryFailures) {
    // Noted before any record exists, to show later that failed creations gave back what they had
    // taken.
    const int64_t before = th_.host().memory().in_use;
    const auto o = all_items();
    fail_allocations(1);
    EXPECT_EQ(make(&o, 4), -1);  // the record itself
    EXPECT_EQ(a_, nullptr);
    fail_allocations(0);
    // Counted from the allocations made so far, so the failure strikes when part of the record is
    // already there and has to be released.
    th_.host().memory().fail_from = th_.host().memory().allocations + 3;  // an array
    EXPECT_EQ(make(&o, 4), -1);
    EXPECT_EQ(a_, nullptr);
    EXPECT_EQ(th_.host().memory().in_use, before);
    th_.host().memory().fail_from = -1;

    // the demeaned copy
    ASSERT_EQ(make(&o, 4), 0);
    // Creation has succeeded by now; demeaning needs a further allocation, and its failure leaves
    // the record readable, with the failure counted.
    fail_allocations(1);
    EXPECT_EQ(run({1, 2, 4, 3, 5, 2}, 4), -1);
    EXPECT_GT(a_->failures, 0u);
    th_.host().memory().fail_from = -1;
}

TEST_F(Acf, ComputationEdges) {
    const auto o = all_items();
    ASSERT_EQ(make(&o, 3), 0);
    EXPECT_EQ(compute_autocorrelation(nullptr, x_.data(), 1, 0, 0), -99);
    EXPECT_EQ(compute_autocorrelation(a_, nullptr, 1, 0, 0), -99);
    // A length of 0 and a negative lag are refused with the same code as null pointers.
    const double one = 1;
    EXPECT_EQ(compute_autocorrelation(a_, &one, 0, 0, 0), -99);
    EXPECT_EQ(compute_autocorrelation(a_, &one, 1, 0, -1), -99);

    // a series without values: every array missing, N 0, the lag numbers kept
    ASSERT_EQ(run({1, 2, 3, 1, 2}, 3), 0);
    // The run before this one filled the arrays, so the checks show that old values are cleared,
    // not merely left unwritten.
    EXPECT_EQ(run({M, M, M}, 3), -10);
    for (int k = 0; k <= 3; ++k) {
        EXPECT_EQ(a_->lag[k], k);
        EXPECT_EQ(a_->n[k], 0);
        for (int item = ACF_ACOV; item < ACF_ITEM_COUNT; ++item) EXPECT_TRUE(miss(v(item, k))) << item;
    }

    // a constant series: ACOV and N formed, ACF[0] 1 and ACFSTD[0] 0, nothing else
    EXPECT_EQ(run({7, 7, 7, 7}, 2), -10);
    // A variance of 0 cannot be divided by, hence the code of a series without values, though the
    // four values are still counted.
    EXPECT_EQ(a_->n[0], 4);
    EXPECT_EQ(v(ACF_ACOV, 0), 0.0);
    EXPECT_EQ(v(ACF_ACF, 0), 1.0);
    EXPECT_EQ(v(ACF_ACF + ACF_STD, 0), 0.0);
    EXPECT_TRUE(miss(v(ACF_PACF + ACF_STD, 0)));

    // more lags than allocated: the arrays grow
    ASSERT_EQ(run({1, 3, 2, 5, 4, 6, 5, 8, 7, 9}, 7), 0);
    // The record was made for 3 lags; asking for 7 enlarges it without another make().
    EXPECT_EQ(a_->max_lag, 7);
    EXPECT_EQ(a_->lag[7], 7);

    // NPARMS=2: no white-noise probability at lags 1 and 2, k - 2 degrees after
    ASSERT_EQ(run({1, 3, 2, 5, 4, 6, 5, 8, 7, 9}, 5, 2), 0);
    // The degrees of freedom are -1 and 0 at lags 1 and 2, and first positive, at 1, on lag 3.
    EXPECT_TRUE(miss(v(ACF_WNPROB, 1)));
    EXPECT_TRUE(miss(v(ACF_WNPROB, 2)));
    EXPECT_FALSE(miss(v(ACF_WNPROB, 3)));

    // a white-noise statistic above 100 times the lag: probability 0, no LPROB
    std::vector<double> trend;
    for (int i = 0; i < 200; ++i) trend.push_back(i);
    ASSERT_EQ(run(trend, 3), 0);
    // The lag 1 autocorrelation of this trend is about 0.985, so the statistic is near 200 * 202 *
    // 0.97 / 199 = 197, beyond the limit of 100.
    EXPECT_GT(v(ACF_WN, 1), 100.0);
    EXPECT_EQ(v(ACF_WNPROB, 1), 0.0);
    EXPECT_TRUE(miss(v(ACF_WNLPROB, 1)));
    // the significance of a far tail is not lost: z near 14 at lag 1
    EXPECT_GT(v(ACF_ACF + ACF_NORM, 1), 9.0);
    // The normal probability has no such cut-off: at this z it is of the order of 1e-44, which a
    // double still holds.
    EXPECT_GT(v(ACF_ACF + ACF_PROB, 1), 0.0);
    EXPECT_FALSE(miss(v(ACF_ACF + ACF_LPROB, 1)));

    // a second, shorter series leaves nothing of the first beyond its lags
    EXPECT_EQ(run({M, 1, 4, 2, M}, 3), 1);
    // Without its missing ends the series is 1, 4, 2, which reaches lag 2 at most. Falling short
    // of the 3 lags asked for gives the warning, returned as 1.
    EXPECT_EQ(a_->lags_computed, 2);
    EXPECT_EQ(a_->warning, 1);
    EXPECT_EQ(a_->n[3], 0);
    for (int item = ACF_ACOV; item < ACF_ITEM_COUNT; ++item) EXPECT_TRUE(miss(v(item, 3))) << item;

    // without demeaning the series is used as it stands
    ASSERT_EQ(make(&o, 1, 0), 0);
    ASSERT_EQ(run({1, 3}, 1), 0);
    // The mean is reported as 0 when it is not removed: (1 + 9) / 2 = 5 at lag 0 and 1 * 3 / 2 =
    // 1.5 at lag 1.
    EXPECT_EQ(a_->mean, 0.0);
    EXPECT_EQ(v(ACF_ACOV, 0), 5.0);
    EXPECT_EQ(v(ACF_ACOV, 1), 1.5);
}

// Two different values with one lag: d and -d after demeaning.
TEST_F(Acf, TwoValues) {
    const auto o = all_items();
    ASSERT_EQ(make(&o, 1), 0);
    ASSERT_EQ(run({5, 1}, 1), 0);
    // The series becomes 2 and -2: (4 + 4) / 2 = 4 at lag 0, -4 / 2 = -2 at lag 1, and so an
    // autocorrelation of -0.5.
    EXPECT_EQ(a_->mean, 3.0);
    EXPECT_EQ(v(ACF_ACOV, 0), 4.0);
    EXPECT_EQ(v(ACF_ACOV, 1), -2.0);
    EXPECT_EQ(v(ACF_ACF, 1), -0.5);
    EXPECT_DOUBLE_EQ(v(ACF_ACF + ACF_STD, 1), 1 / std::sqrt(2.0));
    EXPECT_EQ(v(ACF_PACF, 1), -0.5);
    EXPECT_TRUE(miss(v(ACF_PACF, 0)));
    EXPECT_EQ(v(ACF_IACF, 0), 1.0);
    EXPECT_TRUE(miss(v(ACF_IACF, 1)));
    EXPECT_TRUE(miss(v(ACF_IACF + ACF_STD, 0)));
    // From n (n + 2) r^2 / (n - k): 2 * 4 * 0.25 / 1 = 2.
    EXPECT_DOUBLE_EQ(v(ACF_WN, 1), 2.0);
    EXPECT_TRUE(miss(v(ACF_WN, 0)));
    // lag 0: ACF 1, ACFSTD 0, indicator 1, no normalised value
    EXPECT_EQ(v(ACF_ACF + ACF_2STD, 0), 1.0);
    EXPECT_TRUE(miss(v(ACF_ACF + ACF_NORM, 0)));
    EXPECT_TRUE(miss(v(ACF_PACF + ACF_2STD, 0)));
}

TEST(AcfRecursion, DampedSequence) {
    // r1 = 1.2 is damped by 0.828125 before the recursion
    double r[] = {1.0, 1.2};
    double w[6] = {}, v[6] = {}, iacf[1] = {};
    EXPECT_EQ(compute_partial_inverse_autocorrelations(r, 10, 1, w, iacf, v), 0);
    // Undamped, the recursion would meet 1 - 1.44, a negative prediction variance; 0.99375 keeps
    // it positive.
    EXPECT_EQ(w[1], 1.2 * 0.828125);
    EXPECT_DOUBLE_EQ(w[1], 0.99375);
    EXPECT_EQ(r[1], 1.2);  // the autocorrelations themselves stay

    // a missing value becomes 0, in the results too
    double r2[] = {1.0, 0.5, M};
    double w2[9] = {}, v2[9] = {}, iacf2[2] = {};
    EXPECT_EQ(compute_partial_inverse_autocorrelations(r2, 10, 2, w2, iacf2, v2), 0);
    // Unlike damping, this replacement is made in the caller's own array.
    EXPECT_EQ(r2[2], 0.0);
    EXPECT_DOUBLE_EQ(w2[1], 0.5);
    // The partial value at lag 2 is (r2 - r1^2) / (1 - r1^2), here (0 - 0.25) / 0.75.
    EXPECT_DOUBLE_EQ(w2[2], -0.25 / 0.75);
    // order-2 fit: phi = (2/3, -1/3); the MA autocorrelation of (-1, 2/3, -1/3)
    EXPECT_DOUBLE_EQ(iacf2[0], (-2.0 / 3 - 2.0 / 9) / (1 + 4.0 / 9 + 1.0 / 9));
    // The inverse values start at lag 1 in element 0, one place lower than in w2; the two come to
    // -4/7 and 3/14.
    EXPECT_DOUBLE_EQ(iacf2[1], (1.0 / 3) / (1 + 4.0 / 9 + 1.0 / 9));

    double none[] = {1.0};
    // With no lags to compute, the call still succeeds.
    EXPECT_EQ(compute_partial_inverse_autocorrelations(none, 10, 0, w, iacf, v), 0);
}

TEST(AcfAutocovariances, DivisorFollowsTheGaps) {
    // a gap at index 2: lag 0 and 1 have incomplete pairs, lag 3 does not
    const double y[] = {1, -1, M, 2, -2};
    double acov[5];
    int32_t n[5];
    EXPECT_EQ(compute_autocovariances(y, 5, 4, acov, n), 4);
    EXPECT_EQ(n[0], 4);
    // The squares 1, 1, 4 and 4 are divided by the four values present, not by the length 5.
    EXPECT_EQ(acov[0], 10.0 / 4);
    EXPECT_EQ(n[1], 2);
    // Of the four pairs, two touch the gap; the other two give -1 and -4, divided by 2.
    EXPECT_EQ(acov[1], (-1.0 - 4.0) / 2);
    EXPECT_EQ(n[2], 1);
    EXPECT_EQ(acov[2], -2.0);  // the one complete pair (-1, 2)
    EXPECT_EQ(n[3], 2);
    // Both pairs at this lag are complete, so the divisor is the full length: 4 / 5, not 4 / 2.
    // Lag 4 follows the same rule with its single pair.
    EXPECT_EQ(acov[3], (1.0 * 2 + -1.0 * -2) / 5);
    EXPECT_EQ(n[4], 1);
    EXPECT_EQ(acov[4], -2.0 / 5);
    const double empty[] = {M, M};
    EXPECT_EQ(compute_autocovariances(empty, 2, 1, acov, n), 0);
    EXPECT_TRUE(miss(acov[0]));
}

TEST(AcfSignificance, Table) {
    struct Case {
        double r, s;
        double two, norm, prob;  // NaN: missing
    };
    const double nan = NAN;
    // The first row has no z, since s is 0, yet its indicator is 1. In the fourth the value lies
    // within two standard errors, giving 0. The fifth checks that a tail near 5.5e-89 does not
    // collapse to 0.
    const std::vector<Case> cases = {
        {1.0, 0.0, 1, nan, nan},
        {0.3, 0.1, 1, 3.0, 0.002699796063260189},
        {-0.3, 0.1, -1, -3.0, 0.002699796063260189},
        {0.1, 0.1, 0, 1.0, 0.3173105078629141},
        {2.0, 0.1, 1, 20.0, 5.5072482372124675e-89},
        {M, 0.1, nan, nan, nan},
        {0.1, M, nan, nan, nan},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.r) + " / " + std::to_string(c.s));
        // Filled with 7 so that an element the call should leave alone can be recognised.
        double two[2] = {7, 7}, norm[2] = {7, 7}, prob[2] = {7, 7}, lprob[2] = {7, 7};
        compute_correlation_significance(c.r, c.s, 1, two, norm, prob, lprob);
        EXPECT_EQ(two[0], 7.0);  // only lag 1 is written
        EXPECT_TRUE(near(two[1], c.two, 0, "2STD"));
        EXPECT_TRUE(near(norm[1], c.norm, 1e-15 * std::fabs(c.norm), "NORM"));
        const double rel = std::fabs(c.norm) <= 5 ? 1e-14 : 5e-16 * c.norm * c.norm;
        EXPECT_TRUE(near(prob[1], c.prob, rel * std::fabs(c.prob), "PROB"));
        if (std::isnan(c.prob)) {
            EXPECT_TRUE(miss(lprob[1]));
        } else {
            EXPECT_NEAR(lprob[1], -std::log10(c.prob), 1e-14 * -std::log10(c.prob));
        }
    }
    // null arrays are skipped
    double two[1] = {5};
    // Also shows that lag 0 writes to element 0: 0.5 - 2 * 0.1 is positive, so the 5 becomes 1.
    compute_correlation_significance(0.5, 0.1, 0, two, nullptr, nullptr, nullptr);
    EXPECT_EQ(two[0], 1.0);
}
