// The count-distribution fits on small vectors whose results are known, their edge
// cases, the options, the selection, the fitted columns and the memory paths.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/host.h"
#include "quelmira/distributions/fit_support.h"
#include "support/test_host.h"

namespace {

using fit_test::field;
using fit_test::is_ordinary_missing;
using fit_test::only;
using fit_test::Record;

// The index is the value and the entry its count: one 0, two 1s and one 2. That makes N 4, the
// mean 1 and the variance 0.5.
const std::vector<int32_t> kSmall = {1, 2, 1};
// N is 30 and the sum 51, so the mean is 1.7. The second moment 4.5 gives a variance of 1.61, just
// below the mean, which leaves NEGBINOMIAL without a maximum.
const std::vector<int32_t> kThirty = {5, 10, 8, 4, 2, 1};
// N is 48, the mean 1.625 and the variance about 4.32. Being well above the mean, it lets
// NEGBINOMIAL converge.
const std::vector<int32_t> kSkewed = {20, 10, 6, 4, 3, 2, 1, 1, 0, 1};
const double kLn2 = std::log(2.0);

class FitTest : public ::testing::Test {
protected:
    // Switches off the injected failures and the size limit. It also runs when an ASSERT leaves a
    // test early, before that test's own resets.
    void TearDown() override {
        host::MemoryState& m = th.host().memory();
        m.fail_from = -1;
        m.fail_count = 0;
        m.size = 0;
    }
    vmtest::TestHost th;
};

// One expected figure. The field is a name that fit_test::field understands. A tolerance of 0 asks
// for exact equality, and a missing value fails at any tolerance because a NaN difference is never
// within it.
struct Known {
    const std::vector<int32_t>* counts;
    int32_t code;
    const char* field;
    double value;
    double tolerance;
};

// The figures of the three worked vectors, as re-derived by hand and by independent
// libraries (with the observed-information variance of the ZMPOISSON lambda and
// Newton steps that must also be small relative to their iterate).
TEST_F(FitTest, WorkedVectors) {
    // Several kSmall figures follow by hand. POISSON has lambda 1 with standard error sqrt(1/4),
    // so t is 2 and the log-likelihood -4 - ln 2. GEOMETRIC has beta 1 and cells 1/2, 1/4, 1/8,
    // which give -(1 + 2*2 + 3) ln 2 = -8 ln 2. BINOMIAL with m 2 and q 0.5 has cells 1/4, 1/2,
    // 1/4, which give -6 ln 2.
    const Known known[] = {
        {&kSmall, 5, "lambda.t", 2.0, 1e-12},
        {&kSmall, 5, "lambda.probt", 0.139326, 1e-6},
        {&kSmall, 5, "lambda.stderr", 0.5, 1e-15},
        {&kSmall, 5, "loglik", -4.0 - kLn2, 1e-13},
        {&kSmall, 5, "zero_loglik", -1.0, 1e-15},
        {&kSmall, 3, "beta.estimate", 1.0, 0.0},
        {&kSmall, 3, "beta.stderr", std::sqrt(0.5), 1e-15},
        {&kSmall, 3, "p0", 0.5, 0.0},
        {&kSmall, 3, "dist.variance", 2.0, 0.0},
        {&kSmall, 3, "loglik", -8.0 * kLn2, 1e-13},
        {&kSmall, 1, "m", 2, 0.0},
        {&kSmall, 1, "loglik", -6.0 * kLn2, 1e-13},
        {&kSmall, 4, "loglik", -4.498681, 1e-6},
        {&kSmall, 6, "lambda.estimate", 0.6058599779, 1e-10},
        {&kSmall, 6, "iterations", 7, 0.0},
        {&kSmall, 6, "lambda.stderr", std::sqrt(0.3367252), 1e-7},
        {&kSmall, 6, "loglik", -4.398128, 1e-6},
        {&kSmall, 7, "status", DSTAT_FAILED, 0.0},  // variance below the mean: no maximum
        {&kSmall, 7, "iterations", 0, 0.0},
        {&kThirty, 5, "loglik", -47.793774, 1e-6},
        {&kThirty, 5, "aic", 5.186252, 1e-6},
        {&kThirty, 5, "bic", 9.988646, 1e-6},
        {&kThirty, 1, "m", 11, 0.0},
        {&kThirty, 1, "q.estimate", 0.154545, 1e-6},
        {&kThirty, 1, "loglik", -47.874231, 1e-6},
        {&kThirty, 2, "m", 11, 0.0},
        {&kThirty, 2, "q.estimate", 0.157188, 1e-6},
        {&kThirty, 2, "loglik", -47.859972, 1e-6},
        {&kThirty, 6, "lambda.estimate", 1.6470676648, 1e-10},
        {&kThirty, 6, "iterations", 4, 0.0},
        {&kThirty, 6, "lambda.stderr", std::sqrt(0.0876225), 1e-7},
        {&kThirty, 6, "loglik", -47.751688, 1e-6},
        {&kSkewed, 7, "r.estimate", 0.8231826, 1e-7},
        {&kSkewed, 7, "beta.estimate", 1.9740456, 1e-7},
        {&kSkewed, 7, "iterations", 6, 0.0},
        {&kSkewed, 7, "status", DSTAT_FITTED, 0.0},
        {&kSkewed, 7, "loglik", -83.601335, 1e-6},
        {&kSkewed, 4, "loglik", -83.521689, 1e-6},
    };
    for (const Known& k : known) {
        // A new record for each row keeps blocks of an earlier vector out of the check, since a
        // record holds on to blocks that a later run does not refill.
        Record r;
        r.fit_all(*k.counts);
        EXPECT_NEAR(field(r.block(k.code), k.field), k.value, k.tolerance)
            << "code " << k.code << " " << k.field << " on a vector of " << k.counts->size() << " cells";
    }
    // The default criterion is the log-likelihood. On kThirty ZMPOISSON leads with -47.7517 before
    // POISSON with -47.7938; on kSkewed ZMGEOMETRIC has -83.5217 against -83.6013 for NEGBINOMIAL.
    struct Pick {
        const std::vector<int32_t>* counts;
        int32_t code;
    };
    for (const Pick& p : {Pick{&kThirty, DIST_ZMPOISSON}, Pick{&kSkewed, DIST_ZMGEOMETRIC}}) {
        Record r;
        EXPECT_EQ(r.fit_all(*p.counts), 0);
        EXPECT_EQ(r->selected, p.code);
    }
    // BINOMIAL and ZMBINOMIAL both reach -6 ln 2: which one wins is a rounding matter
    Record r;
    EXPECT_EQ(r.fit_all(kSmall), 0);
    EXPECT_TRUE(r->selected == DIST_BINOMIAL || r->selected == DIST_ZMBINOMIAL) << int(r->selected);
}

TEST_F(FitTest, CountSummary) {
    // The middle goes by position, not by size: {1, 3, 5, 2} gives (3 + 5) / 2 = 4, where a median
    // of the sorted counts would be 2.5.
    struct Case {
        std::vector<int32_t> counts;
        double middle;
        uint8_t constant, no_zero, all_zero;
    };
    const Case cases[] = {
        {{1, 3, 5, 2}, 4.0, 0, 0, 0},  // even length: mean of the two middle cells
        {{2, 2, 2}, 2.0, 1, 0, 0},
        {{0, 4, 3}, 4.0, 0, 1, 0},
        {{0, 0}, 0.0, 1, 1, 1},
    };
    for (const Case& c : cases) {
        ZTSDRES b{};
        // Any single fit would need the summary; this one takes no iteration settings. Its result
        // is left unchecked, because the summary fields are expected even for the vector of zeros,
        // which cannot be fitted.
        fit_zm_geometric(c.counts.data(), static_cast<int32_t>(c.counts.size()), 0.05, &b);
        EXPECT_EQ(b.middle, c.middle);
        EXPECT_EQ(b.constant, c.constant);
        EXPECT_EQ(b.no_zero, c.no_zero);
        EXPECT_EQ(b.all_zero, c.all_zero);
        // The share is the zero cell over the total, so a total of 0 leaves it without a value.
        EXPECT_EQ(is_ordinary_missing(b.zero_share), c.all_zero == 1);
    }
    ZTSDRES b{};
    const int32_t small[] = {1, 2, 1};
    fit_zm_poisson(small, 3, 10, 1e-12, 0.05, &b);
    EXPECT_EQ(b.L, 3);
    EXPECT_EQ(b.total, 4);
    EXPECT_EQ(b.nonzero, 3);
    EXPECT_EQ(b.largest, 2);
    EXPECT_EQ(b.smallest, 1);
    // The moments divide by N, not by N - 1: the mean is (2*1 + 1*2) / 4 = 1, the second moment
    // (2*1 + 1*4) / 4 = 1.5 and the variance 1.5 - 1*1 = 0.5.
    EXPECT_EQ(b.mean, 1.0);
    EXPECT_EQ(b.second_moment, 1.5);
    EXPECT_EQ(b.variance, 0.5);
    EXPECT_EQ(b.zero_share, 0.25);
}

TEST_F(FitTest, EstimateRowCompletion) {
    struct Case {
        int32_t df;
        double estimate, variance;
        double stderr_, t, probt, lower, upper;  // NaN: the missing value
    };
    // Only a marker in the table. The input variance is turned into the real missing value below,
    // and the outputs are checked for its exact bits.
    const double M = NAN;
    // The upper 2.5% point of the normal distribution, for alpha 0.05. The limits use it even
    // where probt comes from a t distribution with few degrees of freedom.
    const double z = 1.959963984540054;
    // The last row in numbers: the variance 0.25 gives standard error 0.5 and t = 1 / 0.5 = 2,
    // whose two-sided probability with 3 degrees of freedom is 0.1393. The limits are 1 - 0.98 and
    // 1 + 0.98. With 0 degrees of freedom only probt is lost.
    const Case cases[] = {
        {4, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0},                     // 0/0 is 0
        {4, 2.0, 0.0, 0.0, M, M, 2.0, 2.0},                         // a plain quotient has no value
        {4, 2.0, -1.0, 0.0, M, M, 2.0, 2.0},                        // a negative variance counts as 0
        {4, 1.0, M, M, M, M, M, M},                                 // nothing without a variance
        {0, 1.0, 0.25, 0.5, 2.0, M, 1.0 - z * 0.5, 1.0 + z * 0.5},  // no degrees of freedom
        {3, 2000.0, 1.0, 1.0, 2000.0, M, 2000.0 - z, 2000.0 + z},   // |t| above 1000
        {3, 1.0, 0.25, 0.5, 2.0, 0.13932596855, 1.0 - z * 0.5, 1.0 + z * 0.5},
    };
    for (const Case& c : cases) {
        // The result fields start at 0, so an expected missing value shows that the function wrote
        // it.
        ZTSDEST row{c.df, c.estimate, std::isnan(c.variance) ? numeric::ordinary_missing() : c.variance, 0, 0, 0, 0};
        compute_estimate_row(&row, 0.05);
        const double got[] = {row.stderr_, row.t, row.probt, row.lower, row.upper};
        const double want[] = {c.stderr_, c.t, c.probt, c.lower, c.upper};
        for (int i = 0; i < 5; ++i) {
            // A missing value cannot go through EXPECT_NEAR, as a comparison with a NaN is false.
            if (std::isnan(want[i])) {
                EXPECT_TRUE(is_ordinary_missing(got[i])) << "estimate " << c.estimate << " item " << i;
            } else {
                EXPECT_NEAR(got[i], want[i], 1e-10) << "estimate " << c.estimate << " item " << i;
            }
        }
    }
}

TEST_F(FitTest, BinomialEdgeCases) {
    ZTSDRES b{};
    ASSERT_EQ(fit_binomial(kSmall.data(), 3, 6, 0.05, &b, nullptr), 0);
    // The search starts at the largest value seen, since m cannot be smaller than an observation.
    // The start q is the mean over m, 1/2, and its variance q(1 - q) / (m N) = 0.25 / 8 = 0.03125.
    EXPECT_EQ(b.start_m, 2);
    EXPECT_DOUBLE_EQ(b.start_q.stderr_ * b.start_q.stderr_, 0.03125);
    EXPECT_EQ(b.m, 2);
    EXPECT_EQ(b.q.estimate, 0.5);
    EXPECT_EQ(b.q.df, 2);
    EXPECT_EQ(b.dist.mean, 1.0);
    EXPECT_EQ(b.dist.variance, 0.5);
    EXPECT_EQ(b.p0, 0.25);
    EXPECT_NEAR(b.zero_loglik, 2.0 * std::log(0.5), 1e-15);
    // The searched m does not count as a parameter here; only q does.
    EXPECT_EQ(b.k, 1);

    // no m beyond m0 when the maximum trials is m0 + 1
    ZTSDRES capped{};
    // The maximum is exclusive, so a limit of 6 leaves m = 5 as the one candidate. With more room
    // the same vector reaches m = 11. At m = 5, q is the mean 1.7 over 5.
    fit_binomial(kThirty.data(), 6, 6, 0.05, &capped, nullptr);
    EXPECT_EQ(capped.m, 5);
    EXPECT_DOUBLE_EQ(capped.q.estimate, 1.7 / 5);

    // ZMBINOMIAL without zeros: p0M 0 and the zero split adds nothing
    const int32_t no_zero[] = {0, 4, 3, 2};
    ZTSDRES z{};
    ASSERT_EQ(fit_zm_binomial(no_zero, 4, 8, 10, 1e-12, 0.05, &z, nullptr), 0);
    EXPECT_EQ(z.p0m.estimate, 0.0);
    EXPECT_EQ(z.zero_loglik, 0.0);

    // no iterations at all: the iteration fails at m0
    ZTSDRES none{};
    // The limit is hit at the first m, so the search has no earlier result to fall back on. The
    // block keeps m0 and its start q, while the likelihood figures are missing.
    EXPECT_EQ(fit_zm_binomial(kThirty.data(), 6, 12, 0, 1e-12, 0.05, &none, nullptr), DFIT_LIMIT_AT_START);
    EXPECT_EQ(none.status, DSTAT_ITERATION_LIMIT);
    EXPECT_EQ(none.m, 5);
    EXPECT_EQ(none.q.estimate, 1.7 / 5);
    for (double v : {none.loglik, none.zero_loglik, none.aic, none.bic}) EXPECT_TRUE(is_ordinary_missing(v));
    Record r(nullptr);
    // The fits read the options from the record on each call, so they can be replaced after
    // creation. With ZMBINOMIAL alone switched on, its failure leaves no candidate.
    r->options = only({DIST_ZMBINOMIAL});
    EXPECT_EQ(r.fit_all(kThirty, 0), DFIT_NONE_SELECTED);

    // only the values 0 and 1: q reaches 1, where 0 ln 0 has no value; m = 2 and 3
    // run into the iteration limit and are passed over
    const int32_t zero_one[] = {3, 5};
    ZTSDRES zo{};
    // The maximum of 4 admits m = 1, 2 and 3. Every nonzero value is 1, so at m = 1 the
    // zero-truncated mean of 1 forces q to 1.
    ASSERT_EQ(fit_zm_binomial(zero_one, 2, 4, 10, 1e-12, 0.05, &zo, nullptr), 0);
    // The status is still fitted although the likelihood is missing, so a caller has to look at
    // both.
    EXPECT_EQ(zo.status, DSTAT_FITTED);
    EXPECT_EQ(zo.start_m, 1);
    EXPECT_EQ(zo.m, 1);
    EXPECT_EQ(zo.q.estimate, 1.0);
    for (double v : {zo.loglik, zo.aic, zo.bic}) EXPECT_TRUE(is_ordinary_missing(v));
}

TEST_F(FitTest, ZeroModifiedAndNegativeBinomialEdgeCases) {
    ZTSDRES g{};
    ASSERT_EQ(fit_zm_geometric(kSmall.data(), 3, 0.05, &g), 0);
    // One of the four values is 0, so p0M is 1/4. The three nonzero values have mean 4/3, which
    // makes beta 4/3 - 1 = 1/3 with variance beta(1 + beta) / 3 = 4/27. The unmodified geometric
    // zero probability is then 1 / (1 + beta) = 3/4.
    EXPECT_EQ(g.p0m.estimate, 0.25);
    EXPECT_DOUBLE_EQ(g.beta.estimate, 1.0 / 3);
    EXPECT_DOUBLE_EQ(g.beta.stderr_ * g.beta.stderr_, 4.0 / 27);
    EXPECT_DOUBLE_EQ(g.p0, 0.75);
    EXPECT_DOUBLE_EQ(g.truncated.mean, 4.0 / 3);
    EXPECT_DOUBLE_EQ(g.truncated.variance, 4.0 / 9);
    // The mixture puts the zero share back: the mean is 3/4 * 4/3 = 1, and the variance 3/4 * 4/9
    // + 1/4 * 3/4 * (4/3)^2 = 1/3 + 1/3 = 2/3.
    EXPECT_DOUBLE_EQ(g.dist.mean, 1.0);
    EXPECT_DOUBLE_EQ(g.dist.variance, 2.0 / 3);

    const int32_t zero_one[] = {3, 5};
    ZTSDRES zo{};
    fit_zm_geometric(zero_one, 2, 0.05, &zo);
    // All five nonzero values are 1, so beta is exactly 0, and so is its standard error. The t of
    // 0/0 is taken as 0, while the likelihood has no value.
    EXPECT_EQ(zo.beta.estimate, 0.0);
    EXPECT_EQ(zo.beta.stderr_, 0.0);
    EXPECT_EQ(zo.beta.t, 0.0);
    for (double v : {zo.loglik, zo.aic, zo.bic}) EXPECT_TRUE(is_ordinary_missing(v));
    Record r(nullptr);
    r->options = only({DIST_ZMGEOMETRIC});
    // A fit whose likelihood is missing cannot be selected, even as the only candidate.
    EXPECT_EQ(r.fit_all({3, 5}), DFIT_NONE_SELECTED);

    // no iterations: the start values stay, iteration count 1, last step 0, status 4
    ZTSDRES p{}, nb{};
    fit_zm_poisson(kThirty.data(), 6, 0, 1e-12, 0.05, &p);
    fit_negative_binomial(kSkewed.data(), 10, 0, 1e-12, 0.05, &nb);
    for (const ZTSDRES* b : {&p, &nb}) {
        EXPECT_EQ(b->status, DSTAT_ITERATION_LIMIT);
        EXPECT_EQ(b->iterations, 1);
        EXPECT_EQ(b->last_step, 0.0);
    }
    // Reaching the iteration limit keeps the last iterate, here the start value. A failed fit, as
    // below, loses its estimates instead.
    EXPECT_EQ(p.lambda.estimate, p.start_lambda.estimate);
    EXPECT_EQ(nb.r.estimate, nb.start_r.estimate);

    // a variance below the mean starts from negative moments, and the likelihood has
    // no maximum: the fit fails, with its estimates missing, and is never selected
    ZTSDRES under{};
    EXPECT_EQ(fit_negative_binomial(kSmall.data(), 3, 10, 1e-12, 0.05, &under), DFIT_FAILED);
    // The moment start for mean 1 and variance 0.5: r = 1 / (0.5 - 1) = -2 and beta = (0.5 - 1) /
    // 1 = -0.5. The start rows keep these figures after the failure.
    EXPECT_EQ(under.start_r.estimate, -2.0);
    EXPECT_EQ(under.start_beta.estimate, -0.5);
    EXPECT_EQ(under.status, DSTAT_FAILED);
    EXPECT_TRUE(is_ordinary_missing(under.r.estimate));
    EXPECT_TRUE(is_ordinary_missing(under.loglik));
    Record alone(nullptr);
    alone->options = only({DIST_NEGBINOMIAL});
    EXPECT_EQ(alone.fit_all(kSmall), DFIT_NONE_SELECTED);
}

// Values that cannot be computed hold the ordinary missing value, bit for bit.
TEST_F(FitTest, DegenerateValuesAreMissing) {
    // Each case reads one field after all the default fits have run on its vector. For {0, 0, 5}
    // the mean equals m0 = 2, so q is 1 with standard error 0, and its t of 1/0 has no value.
    struct Case {
        const char* what;
        std::vector<int32_t> counts;
        int32_t code;
        const char* field;
        int32_t max_iterations;
    };
    const Case cases[] = {
        {"q = 1 (only 0 and 1)", {3, 5}, DIST_ZMBINOMIAL, "loglik", 10},
        {"beta = 0 (only 0 and 1)", {3, 5}, DIST_ZMGEOMETRIC, "loglik", 10},
        {"all values at m0, q = 1", {0, 0, 5}, DIST_BINOMIAL, "start_q.t", 10},
        {"L = 1, beta = 0", {7}, DIST_GEOMETRIC, "loglik", 10},
        {"L = 1", {7}, DIST_ZMGEOMETRIC, "p0", 10},
        {"L = 1", {7}, DIST_NEGBINOMIAL, "loglik", 10},
        {"every count 0", {0, 0}, DIST_POISSON, "lambda.estimate", 10},
        {"every count 0", {0, 0}, DIST_GEOMETRIC, "loglik", 10},
        {"maximum iterations 0", {5, 10, 8, 4, 2, 1}, DIST_ZMBINOMIAL, "aic", 0},
    };
    for (const Case& c : cases) {
        Record r;
        r.fit_all(c.counts, c.max_iterations);
        const double v = field(r.block(c.code), c.field);
        EXPECT_TRUE(is_ordinary_missing(v)) << c.what << ": code " << c.code << " " << c.field << " = " << v;
    }
}

TEST_F(FitTest, OptionFlagsAndDefaults) {
    // The index is the code. The odd codes 1, 3, 5, 7 take positions 0 to 3 and the zero-modified
    // codes 2, 4, 6, 8 take 4 to 7. The codes 0 and 9 on either side have no position.
    const int32_t positions[] = {-1, 0, 4, 1, 5, 2, 6, 3, 7, -1};
    for (int32_t code = 0; code <= 9; ++code) EXPECT_EQ(distribution_flag_index(code), positions[code]) << code;

    for (int32_t code = DIST_BINOMIAL; code <= DIST_ZMNEGBINOMIAL; ++code) {
        const ZTSDFITOPT o = only({code});
        Record r(&o);
        const int32_t result = r.fit_all(kThirty);
        // The blocks end at NEGBINOMIAL. When the outer loop reaches ZMNEGBINOMIAL, which has a
        // flag but no block, no block may be touched.
        for (int32_t c = DIST_BINOMIAL; c <= DIST_NEGBINOMIAL; ++c)
            EXPECT_EQ(r.block(c).status != DSTAT_NOT_FITTED, c == code) << "flag " << code << ", block " << c;
        // the variance of these counts is below their mean: NEGBINOMIAL has no maximum
        const bool none = code == DIST_ZMNEGBINOMIAL || code == DIST_NEGBINOMIAL;
        EXPECT_EQ(result, none ? DFIT_NONE_SELECTED : 0);
        EXPECT_EQ(r->selected, none ? 0 : code);
    }

    ZTSDFITOPT ignored = only({DIST_POISSON}, DCRIT_BIC);
    // The struct is passed but not marked as given, so its flags and criterion must not reach the
    // record.
    ignored.given = 0;
    // The casts give both list entries one type; a bare nullptr beside a pointer would not let the
    // list's type be deduced.
    for (const ZTSDFITOPT* o : {static_cast<const ZTSDFITOPT*>(nullptr), static_cast<const ZTSDFITOPT*>(&ignored)}) {
        Record r(o);
        EXPECT_EQ(r->options.given, 0);
        for (uint8_t flag : r->options.flags) EXPECT_EQ(flag, 1);
        EXPECT_EQ(r->options.criterion, DCRIT_LOGLIK);
        EXPECT_EQ(r->options.alpha, 0.05);
    }
    ZTSDFITOPT given = only({DIST_POISSON}, DCRIT_BIC);
    // Differs from the default 0.05, so the check below can tell that the given value was taken.
    given.alpha = 0.1;
    Record r(&given);
    EXPECT_EQ(r->options.criterion, DCRIT_BIC);
    EXPECT_EQ(r->options.alpha, 0.1);
    EXPECT_EQ(r->options.flags[DFLAG_POISSON], 1);
    EXPECT_EQ(r->options.flags[DFLAG_BINOMIAL], 0);
}

TEST_F(FitTest, SelectionByEachCriterion) {
    struct Case {
        uint8_t criterion;
        int32_t result;
        int32_t selected;
    };
    // AIC and BIC here are 2k - 2 LogLik/N and 2k ln N - 2 LogLik/N
    const Case cases[] = {{DCRIT_LOGLIK, 0, DIST_ZMPOISSON},
                          {DCRIT_AIC, 0, DIST_POISSON},
                          {DCRIT_BIC, 0, DIST_POISSON},
                          {3, DFIT_NONE_SELECTED, 0}};
    // For POISSON the AIC is 2 - 2 * (-47.793774) / 30 = 5.186252. A second parameter adds 2, but
    // the better likelihood of ZMPOISSON saves less than 0.004, so POISSON wins under AIC and BIC.
    // An unknown criterion selects nothing, though the fits still run.
    for (const Case& c : cases) {
        ZTSDFITOPT o = only({1, 2, 3, 4, 5, 6, 7, 8}, c.criterion);
        Record r(&o);
        EXPECT_EQ(r.fit_all(kThirty), c.result) << int(c.criterion);
        EXPECT_EQ(r->selected, c.selected) << int(c.criterion);
        for (int32_t code = DIST_BINOMIAL; code <= DIST_NEGBINOMIAL; ++code)
            EXPECT_NE(r.block(code).status, DSTAT_NOT_FITTED) << "every block is filled";
    }
}

TEST_F(FitTest, AReusedRecordKeepsTheBlocksOfFitsThatDidNotRun) {
    Record r;
    r.fit_all(kThirty);
    const double lambda = r.block(DIST_ZMPOISSON).lambda.estimate;
    // A run does not clear the blocks it skips. After this change the ZMPOISSON block still
    // describes kThirty, with total 30, while POISSON describes kSmall with mean 1. Code that
    // reuses a record has to know which fits were switched on.
    r->options = only({DIST_POISSON});
    EXPECT_EQ(r.fit_all(kSmall), 0);
    EXPECT_EQ(r.block(DIST_POISSON).lambda.estimate, 1.0);
    EXPECT_EQ(r.block(DIST_ZMPOISSON).lambda.estimate, lambda);
    EXPECT_EQ(r.block(DIST_ZMPOISSON).total, 30);
}

TEST_F(FitTest, BadArgumentsAndNegativeCounts) {
    ZTSDFIT* f = nullptr;
    EXPECT_EQ(create_distribution_fit(nullptr, 0, nullptr, &f), DFIT_BAD_ARGS);
    EXPECT_EQ(create_distribution_fit(qm::host_record()->default_pool, 0, nullptr, nullptr), DFIT_BAD_ARGS);
    EXPECT_EQ(fit_count_distributions(nullptr, kSmall.data(), 3, 10, 1e-12, 0.05), DFIT_BAD_ARGS);
    EXPECT_EQ(compute_fitted_distribution(nullptr, kSmall.data(), 3), DFIT_BAD_ARGS);
    // Both a null address and the address of a null pointer are accepted, which lets cleanup code
    // call this without a test.
    free_distribution_fit(nullptr);
    free_distribution_fit(&f);

    ZTSDRES b{};
    EXPECT_EQ(fit_binomial(nullptr, 3, 6, 0.05, &b, nullptr), DFIT_BAD_ARGS);
    EXPECT_EQ(fit_zm_binomial(kSmall.data(), 0, 6, 10, 1e-12, 0.05, &b, nullptr), DFIT_BAD_ARGS);
    EXPECT_EQ(fit_zm_geometric(kSmall.data(), 3, 0.05, nullptr), DFIT_BAD_ARGS);
    EXPECT_EQ(fit_zm_poisson(nullptr, 3, 10, 1e-12, 0.05, &b), DFIT_BAD_ARGS);
    EXPECT_EQ(fit_negative_binomial(kSmall.data(), -1, 10, 1e-12, 0.05, &b), DFIT_BAD_ARGS);
    // Refused calls leave the block's status as it was.
    EXPECT_EQ(b.status, DSTAT_NOT_FITTED);

    Record r;
    // A null vector of length 0 is not a bad argument for the combined call: it runs no fit and
    // selects nothing. The single fits above refuse a null vector or a length below 1.
    EXPECT_EQ(fit_count_distributions(r.fit, nullptr, 0, 10, 1e-12, 0.05), DFIT_NONE_SELECTED);
    for (int32_t code = DIST_BINOMIAL; code <= DIST_NEGBINOMIAL; ++code) EXPECT_EQ(r.block(code).status, 0);

    // The combined call reports only that nothing was selected; the reason stands in each block. A
    // single fit, as at the end of this test, returns DFIT_NEGATIVE itself.
    EXPECT_EQ(r.fit_all({-1, -2, -3}), DFIT_NONE_SELECTED);
    for (int32_t code = DIST_BINOMIAL; code <= DIST_NEGBINOMIAL; ++code) {
        EXPECT_EQ(r.block(code).status, DSTAT_FAILED) << code;
        EXPECT_EQ(r.block(code).negative, 1);
    }
    const int32_t negative[] = {-1, -2};
    EXPECT_EQ(fit_negative_binomial(negative, 2, 10, 1e-12, 0.05, &b), DFIT_NEGATIVE);
}

TEST_F(FitTest, ParameterRowsShownPerCode) {
    Record r;
    r.fit_all(kThirty);
    struct Case {
        int32_t code;
        std::vector<std::string> names;
    };
    const Case cases[] = {{1, {"q", "m"}}, {2, {"p0M", "q", "m"}}, {3, {"beta"}},      {4, {"p0M", "beta"}},
                          {5, {"lambda"}}, {6, {"p0M", "lambda"}}, {7, {"r", "beta"}}, {8, {}}};
    for (const Case& c : cases) {
        // Code 8 has no block of its own, so it borrows block 7. The rows depend on the code
        // passed, and for 8 there are none.
        const ZTSDRES* b = distribution_block(r.fit, c.code == 8 ? 7 : c.code);
        // Three is enough: ZMBINOMIAL shows the most rows, p0M, q and m.
        ZTSDPARAM rows[3];
        const int32_t n = distribution_parameter_rows(b, c.code, rows);
        // Stops the test on a wrong count, since the loop indexes the names by it.
        ASSERT_EQ(n, static_cast<int32_t>(c.names.size())) << c.code;
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(rows[i].name, c.names[static_cast<size_t>(i)]);
            // The number of trials is an integer without an estimate row, so the row pointer is
            // null and the value is in m. Readers must test the pointer first.
            if (c.names[static_cast<size_t>(i)] == "m") {
                EXPECT_EQ(rows[i].row, nullptr);
                EXPECT_EQ(rows[i].m, 11);
            }
        }
    }
    ZTSDPARAM rows[3];
    distribution_parameter_rows(distribution_block(r.fit, 6), 6, rows);
    // The rows point into the record's block and are not copies, so they must not outlive the
    // record.
    EXPECT_EQ(rows[0].row, &r.block(6).p0m);
    EXPECT_EQ(rows[1].row, &r.block(6).lambda);
    EXPECT_EQ(distribution_block(r.fit, 0), nullptr);
    EXPECT_EQ(distribution_block(r.fit, 8), nullptr);
    EXPECT_EQ(distribution_block(nullptr, 1), nullptr);
}

TEST_F(FitTest, FittedGeometricColumns) {
    Record r(nullptr);
    r->options = only({DIST_GEOMETRIC});
    r.fit_all(kSmall);
    ASSERT_EQ(compute_fitted_distribution(r.fit, kSmall.data(), 3), 0);
    EXPECT_EQ(r->fitted_k, 1);
    EXPECT_EQ(r->fitted_N, 4);
    // With beta 1 and N 4, cell u has probability 1/2^(u+1). For u = 0 the expected count is 2,
    // the residual 1 - 2 = -1 and the relative residual -0.5. The chi-square column is a running
    // sum: 1/2, then + 1/1, then + 0.25/0.5 = 2. The p-value stays 0 until a degree of freedom is
    // left: u - k is 1 at u = 2.
    const double want[][6] = {
        {0.5, 2, -1, -0.5, 0.5, 0.0}, {0.25, 1, 1, 1, 1.5, 0.0}, {0.125, 0.5, 0.5, 1, 2, 0.157299}};
    for (int u = 0; u < 3; ++u) {
        EXPECT_DOUBLE_EQ(r->probabilities[u], want[u][0]);
        EXPECT_DOUBLE_EQ(r->expected[u], want[u][1]);
        EXPECT_DOUBLE_EQ(r->residual[u], want[u][2]);
        EXPECT_DOUBLE_EQ(r->relative_residual[u], want[u][3]);
        EXPECT_DOUBLE_EQ(r->chisq[u], want[u][4]);
        EXPECT_NEAR(r->pvalue[u], want[u][5], 1e-6);
        EXPECT_EQ(r->lower_probabilities[u], 0.0) << "written only for POISSON";
    }
}

TEST_F(FitTest, FittedPoissonLimitsAndOneCell) {
    // lambda 0.3 with N 10: the lower limit is negative and the probabilities at it
    // are those of lambda 0; the row keeps its limit
    const std::vector<int32_t> counts = {8, 1, 1};
    ZTSDFITOPT o = only({DIST_POISSON});
    Record r(&o);
    r.fit_all(counts);
    ASSERT_EQ(compute_fitted_distribution(r.fit, counts.data(), 3), 0);
    const ZTSDEST& lambda = r.block(DIST_POISSON).lambda;
    // The standard error is sqrt(0.3 / 10) = 0.173, so the lower limit is about 0.3 - 0.339 =
    // -0.039. For lambda 0 the whole probability lies on the value 0.
    EXPECT_LT(lambda.lower, 0.0);
    EXPECT_EQ(r->lower_probabilities[0], 1.0);
    EXPECT_EQ(r->lower_probabilities[1], 0.0);
    EXPECT_DOUBLE_EQ(r->upper_probabilities[0], std::exp(-lambda.upper));
    EXPECT_DOUBLE_EQ(r->upper_probabilities[2], std::exp(-lambda.upper) * lambda.upper * lambda.upper / 2);

    const std::vector<int32_t> one = {6};
    // A capacity of 4 gives the arrays more cells than the vector uses, so that cell 1 can be read
    // below.
    Record single(&o, 4);
    single.fit_all(one);
    ASSERT_EQ(compute_fitted_distribution(single.fit, one.data(), 1), 0);
    EXPECT_EQ(single->fitted_L, 1);
    EXPECT_EQ(single->probabilities[0], 1.0);
    EXPECT_EQ(single->expected[0], 6.0);
    EXPECT_EQ(single->probabilities[1], 0.0) << "cells past L are not written";
}

TEST_F(FitTest, FittedCellsExpectedEmptyOrWithoutProbability) {
    // BINOMIAL m 1: p(2) is exactly 0. An empty cell adds nothing; a cell with a
    // count leaves that and every later statistic without a value.
    struct Case {
        std::vector<int32_t> counts;
        bool later_missing;
    };
    for (const Case& c : {Case{{1, 1, 0, 0}, false}, Case{{1, 1, 1, 0}, true}}) {
        Record r;
        // The block is filled by hand and no fit is run: the fitted columns depend only on the
        // selected code, the block's figures and the counts.
        ZTSDRES& b = r.block(DIST_BINOMIAL);
        b.m = 1;
        b.q.estimate = 0.5;
        b.p0 = 0.5;
        b.total = 3;
        r->selected = DIST_BINOMIAL;
        ASSERT_EQ(compute_fitted_distribution(r.fit, c.counts.data(), 4), 0);
        EXPECT_EQ(r->expected[2], 0.0);
        // The chi-square is cumulative. An empty cell with expected count 0 adds 0, but 1 * 1 / 0
        // has no value, and the sum carries that on to cell 3 although that cell is empty.
        EXPECT_EQ(is_ordinary_missing(r->chisq[2]), c.later_missing);
        EXPECT_EQ(is_ordinary_missing(r->chisq[3]), c.later_missing);
        EXPECT_EQ(is_ordinary_missing(r->pvalue[3]), c.later_missing);
        if (!c.later_missing) {
            EXPECT_EQ(r->chisq[3], r->chisq[1]);
        }
    }
    // q = 1 leaves every probability without a value, so every column of every cell
    Record r;
    ZTSDRES& b = r.block(DIST_BINOMIAL);
    b.m = 2;
    b.q.estimate = 1.0;
    b.p0 = 0.0;
    b.total = 3;
    r->selected = DIST_BINOMIAL;
    const int32_t counts[] = {0, 0, 3};
    ASSERT_EQ(compute_fitted_distribution(r.fit, counts, 3), 0);
    for (int u = 0; u < 3; ++u)
        for (double v :
             {r->probabilities[u], r->expected[u], r->residual[u], r->relative_residual[u], r->chisq[u], r->pvalue[u]})
            EXPECT_TRUE(is_ordinary_missing(v)) << u;
    // nothing selected: nothing is computed
    Record none;
    // The call succeeds and still makes room for the three cells, so a zero result alone does not
    // mean that there are fitted columns.
    EXPECT_EQ(compute_fitted_distribution(none.fit, counts, 3), 0);
    EXPECT_EQ(none->fitted_code, 0);
    EXPECT_EQ(none->capacity, 3);
}

TEST_F(FitTest, MemoryShortfalls) {
    host::MemoryState& m = th.host().memory();
    ZTSPOOL* pool = qm::host_record()->default_pool;

    // MEMFAIL on the record, then on its arrays: -1, no record, shortfall reported
    for (int64_t which : {0, 1}) {
        // The failure point is an absolute request number, so it is set from the current count: +
        // 0 hits the next request and + 1 the one after it.
        m.fail_from = m.allocations + which;
        m.fail_count = 1;
        const int64_t noted = m.noted, in_use = m.in_use;
        ZTSDFIT* f = nullptr;
        EXPECT_EQ(create_distribution_fit(pool, 10, nullptr, &f), DFIT_MEMORY) << which;
        EXPECT_EQ(f, nullptr);
        EXPECT_GT(m.noted, noted);
        EXPECT_EQ(m.in_use, in_use) << "what was allocated is freed";
    }
    m.fail_from = -1;

    // a small MEMSIZE: the record itself is refused before it reaches the pool
    m.size = 1000;
    int64_t requests = m.allocations;
    ZTSDFIT* f = nullptr;
    EXPECT_EQ(create_distribution_fit(pool, 0, nullptr, &f), DFIT_MEMORY);
    // An unchanged request count shows that the size limit, not the pool, turned the record down.
    EXPECT_EQ(m.allocations, requests);

    // room for the record only: the binomial table and the fitted arrays of a wide
    // vector are refused
    std::vector<int32_t> wide(1000, 0);
    wide[0] = 3;
    wide[1] = 2;
    wide[999] = 1;
    m.size = static_cast<int64_t>(sizeof(ZTSDFIT)) + 64;
    {
        Record r;
        r.fit_all(wide);
        // A shortfall does not stop the run. The fits that need no table are still done, so the
        // record has a memory status and usable blocks side by side.
        EXPECT_EQ(r->status, DFIT_MEMORY);
        EXPECT_GE(r->shortfall, 2000u * 8);
        EXPECT_EQ(r.block(DIST_BINOMIAL).status, DSTAT_NOT_FITTED);
        EXPECT_EQ(r.block(DIST_ZMBINOMIAL).status, DSTAT_NOT_FITTED);
        EXPECT_EQ(r.block(DIST_POISSON).status, DSTAT_FITTED);
        EXPECT_EQ(r.block(DIST_NEGBINOMIAL).total, 6);
        // The shortfall adds up over calls, so the part due to the next call is the difference.
        const uint32_t before = r->shortfall;
        requests = m.allocations;
        EXPECT_EQ(compute_fitted_distribution(r.fit, wide.data(), 1000), DFIT_MEMORY);
        EXPECT_EQ(r->capacity, 0);
        // Growing asks for eight columns of 1000 eight-byte cells, 64000 bytes.
        EXPECT_GE(r->shortfall - before, 1000u * 8 * 8);
        EXPECT_EQ(m.allocations, requests) << "no request reached the pool";
    }
    m.size = 0;

    // a failed request of the pool while growing the fitted arrays
    Record r;
    r.fit_all(kThirty);
    // Fails the fourth request from here, when some of the arrays have already been replaced. A
    // capacity of 0 then marks none of them as usable, and the next call allocates them anew.
    m.fail_from = m.allocations + 3;
    m.fail_count = 1;
    EXPECT_EQ(compute_fitted_distribution(r.fit, kThirty.data(), 6), DFIT_MEMORY);
    EXPECT_EQ(r->status, DFIT_MEMORY);
    EXPECT_EQ(r->capacity, 0);
    m.fail_from = -1;
    EXPECT_EQ(compute_fitted_distribution(r.fit, kThirty.data(), 6), 0);
    EXPECT_EQ(r->capacity, 6);
}

}  // namespace
