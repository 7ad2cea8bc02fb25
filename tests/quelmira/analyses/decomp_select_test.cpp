#include <cmath>

#include "analyses/decomp_components.h"
#include "analyses/decomp_select.h"
#include "decomp_driver_util.h"
#include "host/messages/issued.h"

using dtest::M;
using dtest::miss;
using dtest::near_or_missing;
using dtest::settings;

TEST(SeasonalAutocorrelation, HandComputedValues) {
    struct Case {
        const char* name;
        std::vector<double> x;
        int difference, s;
        double want;
    };
    const std::vector<Case> cases = {
        {"ramp", {1, 2, 3, 4, 5, 6}, 0, 2, 1.0 / 17.5},
        {"a gap lowers the divisor", {1, 2, M, 4, 5, 6}, 0, 2, 0.08 / 3.44},
        {"differenced", {1, 2, 4, 7, 11, 16}, 1, 2, -0.1},
        {"constant: 0 / 0 is 0", {3, 3, 3, 3, 3}, 0, 2, 0.0},
        {"shorter than a season", {1, 2}, 0, 3, M},
        {"no lag", {1, 2}, 0, 0, M},
        {"no value", {M, M, M}, 0, 2, M},
        {"one value differenced away", {5, M, M}, 1, 2, M},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto x = c.x;
        const double r = compute_seasonal_autocorrelation(x.data(), static_cast<int>(x.size()), c.difference, c.s);
        EXPECT_TRUE(near_or_missing({r}, {c.want}, 1e-15));
    }
    // The differences replace the values; the first element never takes part.
    std::vector<double> x = {1, 2, 4, 7, M, 16};
    compute_seasonal_autocorrelation(x.data(), 6, 1, 2);
    EXPECT_TRUE(near_or_missing(x, {M, 1, 2, 3, M, M}, 0));
}

TEST(ReadjustmentError, Criteria) {
    const std::vector<double> sa = {1, 2, 3, M, 5}, sa2 = {1.5, 2, 2, 4, M}, y = {2, 4, M, 8, 10};
    const struct {
        int criterion;
        double want;
    } cases[] = {{10, 0.5}, {11, 0.125}, {12, 1.25 / 3}, {13, 0.03125}, {14, M}, {1, M}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.criterion);
        EXPECT_TRUE(near_or_missing({compute_readjustment_error(sa.data(), sa2.data(), y.data(), 5, c.criterion)},
                                    {c.want}, 1e-15));
    }
    // Nothing to compare; an error relative to y = 0 reaches the cap, and its square
    // passes the sum limit.
    const std::vector<double> none = {M, M};
    EXPECT_TRUE(miss(compute_readjustment_error(none.data(), sa.data(), y.data(), 2, 10)));
    const std::vector<double> a = {1, 1}, b = {0, 1}, zero = {0, 2};
    EXPECT_DOUBLE_EQ(compute_readjustment_error(a.data(), b.data(), zero.data(), 2, 11), 1.3407807929942596e154 / 2);
    EXPECT_TRUE(miss(compute_readjustment_error(a.data(), b.data(), zero.data(), 2, 13)));
}

namespace {

class DecompSelect : public dtest::DecompHost {
protected:
    // The candidate statistic by composing the kernels as the criterion says.
    double expected(uint8_t mode, uint8_t criterion, const std::vector<double>& y, int s) {
        const int n = static_cast<int>(y.size());
        std::vector<double> base(y), tcc(n), sc(n), a(n), b(n);
        const bool logs = mode == DECOMP_MODE_LOGADD;
        auto family = [&](auto add, auto mult, auto pseudo) {
            return mode == DECOMP_MODE_MULT ? mult : mode == DECOMP_MODE_PSEUDOADD ? pseudo : add;
        };
        auto ln = [](std::vector<double> v) {
            for (double& x : v) x = (miss(x) || x <= 0) ? M : std::log(x);
            return v;
        };
        auto ex = [](std::vector<double>& v) {
            for (double& x : v)
                if (!miss(x)) x = std::exp(x);
        };
        const auto adjust =
            family(compute_additive_adjusted, compute_multiplicative_adjusted, compute_pseudoadditive_adjusted);
        if (criterion == 1) {
            const auto comp = family(compute_additive_components, compute_multiplicative_components,
                                     compute_pseudoadditive_components);
            if (logs) base = ln(base);
            if (comp(base.data(), n, s, 0, tcc.data(), a.data(), sc.data()) < 0) return M;
            for (int i = 0; i < n; ++i) {
                if (miss(a[i]) || miss(sc[i])) {
                    a[i] = M;
                } else {
                    a[i] = mode == DECOMP_MODE_MULT        ? a[i] / sc[i]
                           : mode == DECOMP_MODE_PSEUDOADD ? 1 + a[i] - sc[i]
                                                           : a[i] - sc[i];
                }
            }
            return compute_seasonal_autocorrelation(a.data(), n, 0, s);
        }
        if (criterion == 2) {
            if (logs) base = ln(base);
            if (adjust(base.data(), n, s, 0, tcc.data(), sc.data(), a.data()) < 0) return M;
            if (logs) ex(a);
            return compute_seasonal_autocorrelation(a.data(), n, 1, s);
        }
        if (logs) base = ln(base);
        if (adjust(base.data(), n, s, 0, tcc.data(), sc.data(), a.data()) < 0) return M;
        if (logs) ex(a);
        std::vector<double> second = logs ? ln(a) : a;
        if (adjust(second.data(), n, s, 0, tcc.data(), sc.data(), b.data()) < 0) return M;
        if (logs) ex(b);
        return compute_readjustment_error(a.data(), b.data(), y.data(), n, criterion);
    }
};

std::vector<double> growing_season(int n, int s) {
    std::vector<double> y(n);
    unsigned x = 99;
    for (int i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        const double level = 20 + 0.8 * i;
        y[i] = level * (1 + 0.3 * std::cos(6.283185307179586 * (i % s) / s)) + ((x >> 16) % 100) / 25.0;
    }
    return y;
}

}  // namespace

// Every criterion through the settings record: the statistics of the candidates, the
// smallest one chosen, and the final decomposition done in the chosen mode.
TEST_F(DecompSelect, CriteriaThroughTheSettings) {
    const int s = 4;
    const auto y = growing_season(40, s);
    for (uint8_t criterion : std::initializer_list<uint8_t>{1, 2, 10, 11, 12, 13}) {
        SCOPED_TRACE(int(criterion));
        const auto o = settings(DECOMP_MODE_AUTO, {DECOMP_SA}, M, {1, 2, 3, 4}, criterion);
        ASSERT_EQ(run(o, s, y), 0);
        int best = -1;
        for (int k = 0; k < 4; ++k) {
            const double want = expected(static_cast<uint8_t>(k + 1), criterion, y, s);
            ASSERT_FALSE(miss(want));
            EXPECT_NEAR(d_->candidate_stats[k], want, 1e-12 * std::fabs(want) + 1e-14) << k;
            if (best < 0 || want < expected(static_cast<uint8_t>(best + 1), criterion, y, s)) best = k;
        }
        EXPECT_EQ(d_->mode_in_effect, best + 1);
        EXPECT_EQ(d_->candidate_error, 0);

        // The final arrays are those of a fixed-mode decomposition in that mode.
        const auto chosen = get(d_->sa), chosen_tcc = get(d_->tcc);
        ZTSDECOMP* fixed = nullptr;
        auto f = settings(d_->mode_in_effect, {DECOMP_SA});
        f.components[DECOMP_TCS] = 1;  // set 10, as the automatic mode uses
        ASSERT_EQ(create_decomposition(pool_, 40, 0, s, &f, &fixed), 0);
        ASSERT_EQ(compute_decomposition(fixed, y.data(), nullptr, nullptr, 40), 0);
        EXPECT_TRUE(near_or_missing(chosen, std::vector<double>(fixed->sa, fixed->sa + 40), 1e-12 * 60, "SA"));
        EXPECT_TRUE(near_or_missing(chosen_tcc, std::vector<double>(fixed->tcc, fixed->tcc + 40), 1e-12 * 60));
        destroy_decomposition(&fixed);
    }
}

TEST_F(DecompSelect, ChoiceRules) {
    // Equal statistics: the earlier candidate wins (a constant series leaves 0 / 0).
    ASSERT_EQ(run(settings(DECOMP_MODE_AUTO, {DECOMP_SA}, M, {2, 1}), 3, std::vector<double>(12, 5.0)), 0);
    EXPECT_EQ(d_->candidate_stats[0], d_->candidate_stats[1]);
    EXPECT_EQ(d_->mode_in_effect, DECOMP_MODE_ADD);

    // A negative value: ADD and LOGADD get statistics (LOGADD on logarithms missing
    // where y is not positive); MULT and PSEUDOADD fail and keep MULT's code.
    auto y = growing_season(32, 4);
    y[9] = -3;
    const int32_t r = run(settings(DECOMP_MODE_AUTO, {DECOMP_SA}, M, {1, 2, 3, 4}), 4, y);
    EXPECT_FALSE(miss(d_->candidate_stats[0]));
    EXPECT_TRUE(miss(d_->candidate_stats[1]));
    EXPECT_FALSE(miss(d_->candidate_stats[2]));
    EXPECT_TRUE(miss(d_->candidate_stats[3]));
    EXPECT_EQ(d_->candidate_error, -20);
    EXPECT_NEAR(d_->candidate_stats[2], expected(DECOMP_MODE_LOGADD, 1, y, 4), 1e-13);
    // LOGADD chosen fails on the logarithm of the negative value.
    const bool logadd = d_->candidate_stats[2] < d_->candidate_stats[0];
    EXPECT_EQ(d_->mode_in_effect, logadd ? DECOMP_MODE_LOGADD : DECOMP_MODE_ADD);
    EXPECT_EQ(r, logadd ? -20 : 0);

    // LOGADD chosen on a series holding 0: the final decomposition fails.
    y[9] = 0;
    EXPECT_EQ(run(settings(DECOMP_MODE_AUTO, {DECOMP_SA}, M, {2, 3}), 4, y), -20);
    EXPECT_EQ(d_->mode_in_effect, DECOMP_MODE_LOGADD);
    EXPECT_TRUE(miss(d_->candidate_stats[0]));

    // Fewer values than a season: no statistic, -30, no mode in effect.
    EXPECT_EQ(run(settings(DECOMP_MODE_AUTO, {DECOMP_SA}, M, {1, 2}), 6, {1, 2, 3, 4, 5}), -30);
    EXPECT_EQ(d_->mode_in_effect, 0);

    // The criterion NONE cannot choose.
    EXPECT_EQ(run(settings(DECOMP_MODE_AUTO, {DECOMP_SA}, M, {1, 2}, 99), 4, y), -99);
}

// The statistic is signed: the most negative value wins even when another candidate's
// value lies closer to 0.
TEST_F(DecompSelect, MostNegativeStatisticWins) {
    // A season position whose value flips sign from cycle to cycle leaves the
    // irregular strongly anti-correlated at the seasonal lag in both families.
    std::vector<double> y(48);
    for (int i = 0; i < 48; ++i) y[i] = 100 + (i % 4 == 0 ? ((i / 4) % 2 ? 12 : -12) : 0) + ((i * 7) % 5) * 0.1;
    ASSERT_EQ(run(settings(DECOMP_MODE_AUTO, {DECOMP_SA}, M, {1, 4}), 4, y), 0);
    const double add = d_->candidate_stats[0], pseudo = d_->candidate_stats[1];
    ASSERT_FALSE(miss(add));
    ASSERT_FALSE(miss(pseudo));
    const int winner = d_->mode_in_effect == DECOMP_MODE_ADD ? 0 : 1;
    const double w = d_->candidate_stats[winner], other = d_->candidate_stats[1 - winner];
    EXPECT_LT(w, other) << "add " << add << " pseudo " << pseudo;
    EXPECT_LT(other, 0.0);  // so the value closer to 0 loses
}

TEST(DecompMessages, CatalogueHoldsEveryDecompositionMessage) {
    vmtest::TestHost th;
    host::clear_issued_messages();
    const char name[] = "SALES";
    const int numbers[] = {2000, 2001, 2002, 2003, 2004, 2006, 2007, 2008, 2010,
                           2011, 2012, 2013, 2014, 2015, 2016, 2017, 2018};
    for (int number : numbers) host_message(719, number, 5, name);
    const auto& issued = host::issued_messages();
    ASSERT_EQ(issued.size(), std::size(numbers));
    for (const auto& m : issued) {
        EXPECT_NE(m.severity, '?') << m.number;
        EXPECT_NE(m.text.find("SALES"), std::string::npos) << m.number << ": " << m.text;
    }
}
