#include <algorithm>
#include <cmath>
#include <numeric>

#include "analyses/decomp_components.h"
#include "analyses/hpfilter.h"
#include "decomp_driver_util.h"
#include "decomp_fixture.h"

using dtest::M;
using dtest::miss;
using dtest::near_or_missing;
using dtest::settings;

namespace {

class DecompCompute : public dtest::DecompHost {
protected:
    ZTSDECOMPOPT everything(uint8_t mode, double lambda = M) {
        ZTSDECOMPOPT o = settings(mode, {}, lambda);
        for (int c = 0; c < DECOMP_COMPONENT_COUNT; ++c) o.components[c] = 1;
        return o;
    }
};

double max_abs(const std::vector<double>& v) {
    double m = 0;
    for (double x : v)
        if (!miss(x)) m = std::max(m, std::fabs(x));
    return m;
}

std::vector<double> seasonal_walk(int n, int s, double level, unsigned seed) {
    std::vector<double> y(n);
    unsigned x = seed;
    for (int i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        y[i] = level + 0.4 * i + 5.0 * std::sin(6.283185307179586 * (i % s) / s) + ((x >> 16) % 100) / 40.0;
    }
    return y;
}

}  // namespace

// All six components of every fixture case, through the driver, in each mode.
TEST_F(DecompCompute, AgreesWithReferenceLibrary) {
    const auto cases = dtest::read_classical();
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.mode << " s=" << c.s << " n=" << c.n);
        const uint8_t mode = c.mode == "ADD"    ? DECOMP_MODE_ADD
                             : c.mode == "MULT" ? DECOMP_MODE_MULT
                                                : DECOMP_MODE_LOGADD;
        const auto o = everything(mode);
        // Two cycles leave no season position two values for SCSTD: warning 3.
        const int32_t r = run(o, c.s, c.y);
        ASSERT_TRUE(r == 0 || (r == 3 && c.n < 3 * c.s)) << r;
        ASSERT_EQ(d_->mode_in_effect, mode);
        const bool add = mode == DECOMP_MODE_ADD;
        const double scale = 1e-12 * max_abs(c.y), ratio = add ? scale : 1e-12;
        const int n = c.n;
        std::vector<double> sic(n), sc(n), sa(n), tcs(n);
        for (int i = 0; i < n; ++i) {
            sc[i] = c.seasonal[i % c.s];
            sic[i] = add ? c.y[i] - c.trend[i] : c.y[i] / c.trend[i];
            sa[i] = add ? c.y[i] - sc[i] : c.y[i] / sc[i];
            tcs[i] = add ? c.trend[i] + sc[i] : c.trend[i] * sc[i];
        }
        EXPECT_TRUE(near_or_missing(get(d_->tcc), c.trend, scale, "TCC"));
        EXPECT_TRUE(near_or_missing(get(d_->sic), sic, ratio, "SIC"));
        EXPECT_TRUE(near_or_missing(get(d_->sc), sc, ratio, "SC"));
        EXPECT_TRUE(near_or_missing(get(d_->ic), c.resid, ratio, "IC"));
        EXPECT_TRUE(near_or_missing(get(d_->sa), sa, scale, "SA"));
        EXPECT_TRUE(near_or_missing(get(d_->tcs), tcs, scale, "TCS"));
    }
}

// A series of s or fewer periods: warning 1, TCC is the series, SIC and SC carry the
// neutral value, SCSTD is missing.
TEST_F(DecompCompute, SeriesNotLongerThanOneSeason) {
    const struct {
        uint8_t mode;
        double neutral;
    } modes[] = {{DECOMP_MODE_ADD, 0}, {DECOMP_MODE_LOGADD, 0}, {DECOMP_MODE_MULT, 1}, {DECOMP_MODE_PSEUDOADD, 1}};
    const std::vector<double> y = {3, 4, 5, 7, 6};
    for (const auto& m : modes) {
        SCOPED_TRACE(int(m.mode));
        ASSERT_EQ(run(everything(m.mode), 5, y), 1);
        EXPECT_TRUE(near_or_missing(get(d_->tcc), y, 1e-13, "TCC"));
        // LOGADD carries exp(0) = 1 back to the scale of y.
        const double neutral = m.mode == DECOMP_MODE_LOGADD ? 1.0 : m.neutral;
        EXPECT_TRUE(near_or_missing(get(d_->sic), std::vector<double>(5, neutral), 1e-15, "SIC"));
        EXPECT_TRUE(near_or_missing(get(d_->sc), std::vector<double>(5, neutral), 1e-15, "SC"));
        EXPECT_TRUE(near_or_missing(get(d_->scstd), std::vector<double>(5, M), 0, "SCSTD"));
        EXPECT_TRUE(near_or_missing(get(d_->sa), y, 1e-13, "SA"));
    }
}

TEST_F(DecompCompute, MultOrAddChoosesFromTheData) {
    struct Case {
        const char* name;
        std::vector<double> y;
        int result, mode, value_class;
    };
    const std::vector<Case> cases = {
        {"one negative value, zeros too", {5, 0, 6, -1, 7, 0, 8, 9, 6}, 0, DECOMP_MODE_ADD, 0},
        {"a zero, no negative value", {5, 0, 6, 1, 7, 2, 8, 9, 6}, 0, DECOMP_MODE_PSEUDOADD, 2},
        {"all positive", {5, 1, 6, 1, 7, 2, 8, 9, 6}, 0, DECOMP_MODE_MULT, 1},
        {"smallest 1e-20: MULT refuses it", {5, 1e-20, 6, 1, 7, 2, 8, 9, 6}, -20, DECOMP_MODE_MULT, 1},
        {"no value at all", {M, M, M, M, M}, -10, DECOMP_MODE_MULT, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(everything(DECOMP_MODE_MULTORADD), 3, c.y), c.result);
        EXPECT_EQ(d_->mode_in_effect, c.mode);
        EXPECT_EQ(d_->value_class, c.value_class);
    }
}

TEST_F(DecompCompute, LogAdditive) {
    // A zero has no logarithm.
    EXPECT_EQ(run(everything(DECOMP_MODE_LOGADD), 3, {5, 0, 6, 1, 7, 2, 8}), -20);

    // TCC alone checks the positive bound on the logarithms: a value of 1 or below
    // fails, while the same values with SC as well are decomposed.
    const std::vector<double> y = {0.5, 1, 0.25, 2, 0.5, 4, 1, 0.125, 3};
    EXPECT_EQ(run(settings(DECOMP_MODE_LOGADD, {DECOMP_TCC}), 3, y), -20);
    EXPECT_EQ(run(settings(DECOMP_MODE_LOGADD, {DECOMP_TCC}), 3, {2, 3, 1, 4, 5}), -20);
    ASSERT_EQ(run(settings(DECOMP_MODE_LOGADD, {DECOMP_TCC, DECOMP_SC}), 3, y), 0);
    const auto with_sc = get(d_->tcc);

    // Above 1 everywhere, TCC alone is the geometric moving mean, as with SC.
    const std::vector<double> z = {1.5, 2, 1.25, 3, 1.5, 5, 2, 1.125, 4};
    ASSERT_EQ(run(settings(DECOMP_MODE_LOGADD, {DECOMP_TCC}), 3, z), 0);
    const auto tcc_only = get(d_->tcc);
    for (int t = 1; t < 8; ++t) EXPECT_NEAR(tcc_only[t], std::cbrt(z[t - 1] * z[t] * z[t + 1]), 1e-14) << t;
    for (int t = 1; t < 8; ++t) EXPECT_NEAR(with_sc[t], std::cbrt(y[t - 1] * y[t] * y[t + 1]), 1e-14) << t;
}

// Where the moving average cannot reach (s div 2 at both ends) everything formed
// from TCC is missing and SA falls back to y - SC or y / SC.
TEST_F(DecompCompute, EndsOfTheSeries) {
    for (int s : {12, 5}) {
        for (uint8_t mode : {DECOMP_MODE_ADD, DECOMP_MODE_MULT, DECOMP_MODE_PSEUDOADD}) {
            SCOPED_TRACE(::testing::Message() << "s=" << s << " mode=" << int(mode));
            const auto y = seasonal_walk(4 * s + 1, s, 100, s);
            ASSERT_EQ(run(everything(mode), s, y), 0);
            const int h = s / 2, n = static_cast<int>(y.size());
            for (int i = 0; i < n; ++i) {
                const bool end = i < h || i >= n - h;
                for (const double* a : {d_->tcc, d_->sic, d_->tcs, d_->ic}) EXPECT_EQ(miss(a[i]), end) << i;
                if (end) {
                    const double want = mode == DECOMP_MODE_ADD ? y[i] - d_->sc[i] : y[i] / d_->sc[i];
                    EXPECT_NEAR(d_->sa[i], want, 1e-13 * y[i]) << i;
                }
            }
        }
    }
}

// Identities over a series with gaps, in every mode.
TEST_F(DecompCompute, IdentitiesWithGaps) {
    const int s = 4;
    auto y = seasonal_walk(29, s, 50, 3);
    y[6] = y[7] = y[19] = M;
    for (uint8_t mode : {DECOMP_MODE_ADD, DECOMP_MODE_MULT, DECOMP_MODE_PSEUDOADD, DECOMP_MODE_LOGADD}) {
        SCOPED_TRACE(int(mode));
        ASSERT_EQ(run(everything(mode), s, y), 0);
        const bool add = mode == DECOMP_MODE_ADD;
        const double* sc = d_->sc;
        const double total = std::accumulate(sc, sc + s, 0.0);
        if (add) {
            EXPECT_NEAR(total, 0.0, 1e-12);
        } else if (mode == DECOMP_MODE_LOGADD) {
            EXPECT_NEAR(sc[0] * sc[1] * sc[2] * sc[3], 1.0, 1e-12);  // factors of a log-additive fit
        } else {
            EXPECT_NEAR(total / s, 1.0, 1e-12);
        }
        for (int i = 0; i < 29; ++i) {
            SCOPED_TRACE(i);
            const double tcc = d_->tcc[i];
            EXPECT_EQ(miss(d_->sa[i]), miss(y[i]));
            if (miss(y[i])) continue;
            if (miss(tcc)) {
                EXPECT_NEAR(d_->sa[i], add ? y[i] - sc[i] : y[i] / sc[i], 1e-12 * y[i]);
                EXPECT_TRUE(miss(d_->tcs[i]));
            } else {
                EXPECT_NEAR(d_->tcs[i], add ? tcc + sc[i] : tcc * sc[i], 1e-12 * y[i]);
                if (mode == DECOMP_MODE_PSEUDOADD) {
                    EXPECT_NEAR(d_->ic[i], 1 + d_->sic[i] - sc[i], 1e-13);
                    EXPECT_NEAR(d_->sa[i], tcc * d_->ic[i], 1e-12 * y[i]);
                } else {
                    EXPECT_NEAR(d_->sa[i], add ? y[i] - sc[i] : y[i] / sc[i], 1e-12 * y[i]);
                }
            }
        }
        // PCSA: the relative change of SA, missing at 0 and next to a missing SA.
        EXPECT_TRUE(miss(d_->pcsa[0]));
        for (int i = 1; i < 29; ++i) {
            if (miss(d_->sa[i]) || miss(d_->sa[i - 1])) {
                EXPECT_TRUE(miss(d_->pcsa[i])) << i;
            } else {
                EXPECT_NEAR(d_->pcsa[i], d_->sa[i] / d_->sa[i - 1] - 1, 1e-13) << i;
            }
        }
    }
}

// SCSTD by hand: s = 3 additive, y chosen so that SIC is easy. A linear trend makes
// TCC the line itself, so SIC is the seasonal pattern plus the disturbances.
TEST_F(DecompCompute, SeasonalStandardError) {
    const std::vector<double> pattern = {2, -1, -1};
    const std::vector<double> noise = {0, 0, 0, 0.3, 0, 0, -0.3, 0, 0, 0, 0, 0.6};
    std::vector<double> y(12);
    for (int i = 0; i < 12; ++i) y[i] = 10 + i + pattern[i % 3];
    ASSERT_EQ(run(settings(DECOMP_MODE_ADD, {DECOMP_SCSTD}), 3, y), 0);
    // Exact pattern: SIC equals the pattern where TCC exists; SC is the pattern.
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(d_->scstd[j], 0.0, 1e-13);

    // Disturb position 0 (elements 3 and 6) in opposite directions: the moving
    // averages absorb a third of each disturbance.
    for (int i = 0; i < 12; ++i) y[i] += noise[i];
    y[9] = M;  // position 0 loses element 9
    ASSERT_EQ(run(settings(DECOMP_MODE_ADD, {DECOMP_SCSTD}), 3, y), 0);
    for (int j = 0; j < 3; ++j) {
        double sum = 0;
        int c = 0;
        for (int i = j; i < 12; i += 3) {
            if (miss(d_->sic[i])) continue;
            sum += (d_->sic[i] - d_->sc[i]) * (d_->sic[i] - d_->sc[i]);
            ++c;
        }
        EXPECT_NEAR(d_->scstd[j], std::sqrt(sum / (c - 1)), 1e-13) << j;
        EXPECT_EQ(d_->scstd[j + 9], d_->scstd[j]);
    }
    EXPECT_GT(d_->scstd[0], 0.1);

    // No position with two values: warning 3, SCSTD missing.
    EXPECT_EQ(run(settings(DECOMP_MODE_ADD, {DECOMP_SCSTD}), 4, {1, 2, 3, 4, 5, 6}), 3);
    EXPECT_TRUE(near_or_missing(get(d_->scstd), std::vector<double>(6, M), 0));
}

TEST_F(DecompCompute, HodrickPrescottSplit) {
    // NONE: the filter on the series itself.
    const auto hp = dtest::read_hp();
    const auto& walk = *std::find_if(hp.begin(), hp.end(),
                                     [](const dtest::HpCase& c) { return c.name == "walk400" && c.lambda == 1600; });
    ASSERT_EQ(run(settings(DECOMP_MODE_NONE, {DECOMP_TC, DECOMP_CC}), 0, walk.y), 0);
    EXPECT_EQ(d_->mode_in_effect, DECOMP_MODE_NONE);
    const double tol = 1e-9 * max_abs(walk.y);
    EXPECT_TRUE(near_or_missing(get(d_->tc), walk.trend, tol, "TC"));
    EXPECT_TRUE(near_or_missing(get(d_->cc), walk.cycle, tol, "CC"));
    EXPECT_EQ(d_->tcc, nullptr);

    // TC alone (a mode given): TCC, SC and SA are formed and the filter runs on TCC.
    const auto y = seasonal_walk(60, 4, 20, 1);
    ASSERT_EQ(run(settings(DECOMP_MODE_MULT, {DECOMP_TC}, 100.0), 4, y), 0);
    EXPECT_EQ(d_->component_set, 16);
    std::vector<double> tcc = get(d_->tcc), trend(60), work(180);
    int32_t failed = 0;
    apply_hodrick_prescott_filter(tcc.data(), 60, 100.0, work.data(), trend.data(), nullptr, &failed);
    EXPECT_TRUE(near_or_missing(get(d_->tc), trend, 0, "TC"));
    EXPECT_EQ(d_->cc, nullptr);

    // LAMBDA 0: the trend is TCC, the cycle 0 (LOGADD: on the scale of y).
    ASSERT_EQ(run(settings(DECOMP_MODE_LOGADD, {DECOMP_TC, DECOMP_CC}, 0.0), 4, y), 0);
    EXPECT_TRUE(near_or_missing(get(d_->tc), get(d_->tcc), 0, "TC"));
    for (int i = 2; i < 58; ++i) EXPECT_EQ(d_->cc[i], 0.0);
    for (int i = 2; i < 58; ++i) EXPECT_GT(d_->tcc[i], 10.0);  // back-transformed
}

// Pseudo-additive by hand, chosen by MULTORADD because of the zeros: TCC is 2
// throughout, SIC = y / 2, SC = (1, 0, 2) per position, IC = 1 + SIC - SC = 1, so SA
// is 2 everywhere (y / SC at the ends) and TCS = TCC x SC.
TEST_F(DecompCompute, PseudoAdditiveByHand) {
    const std::vector<double> y = {2, 0, 4, 2, 0, 4, 2};
    ASSERT_EQ(run(everything(DECOMP_MODE_MULTORADD), 3, y), 0);
    EXPECT_EQ(d_->mode_in_effect, DECOMP_MODE_PSEUDOADD);
    EXPECT_TRUE(near_or_missing(get(d_->tcc), {M, 2, 2, 2, 2, 2, M}, 1e-15, "TCC"));
    EXPECT_TRUE(near_or_missing(get(d_->sic), {M, 0, 2, 1, 0, 2, M}, 1e-15, "SIC"));
    EXPECT_TRUE(near_or_missing(get(d_->sc), {1, 0, 2, 1, 0, 2, 1}, 1e-15, "SC"));
    EXPECT_TRUE(near_or_missing(get(d_->ic), {M, 1, 1, 1, 1, 1, M}, 1e-15, "IC"));
    EXPECT_TRUE(near_or_missing(get(d_->sa), std::vector<double>(7, 2.0), 1e-15, "SA"));
    EXPECT_TRUE(near_or_missing(get(d_->tcs), {M, 0, 4, 2, 0, 4, M}, 1e-15, "TCS"));
    EXPECT_TRUE(near_or_missing(get(d_->pcsa), {M, 0, 0, 0, 0, 0, 0}, 1e-15, "PCSA"));
    // Positions 1 and 2 have two equal SIC values (no spread); position 0 only one.
    EXPECT_TRUE(near_or_missing(get(d_->scstd), {M, 0, 0, M, 0, 0, M}, 1e-15, "SCSTD"));
}
