// The analysis library's routines for the host's graph templates.
#include "analysis.h"

#include <algorithm>
#include <cmath>

#include "analyses/acf.h"
#include "analyses/ccf.h"
#include "analyses/decomp.h"
#include "analyses/spectra.h"
#include "frame/host_calls.h"
#include "numeric/probability.h"
#include "numeric/values.h"
#include "series/transform.h"

namespace qm_analysis {

namespace {

// The library's globals point at the host's record for the call; the pool is the
// call's own.
struct Session {
    // Stays null when no host record is installed; the routines that need a pool test it before
    // any other work.
    ZTSPOOL* pool = nullptr;
    explicit Session(ZTSHOST* host) {
        // A null host leaves the record that is already installed in place.
        if (host) qm::globals().host = host;
        if (qm::host_record()) pool = host_pool_create(0, 1024, 6);
    }
    // Runs at every return of the routine that holds the session. Records created from the pool
    // must therefore be destroyed inside the routine, before the session goes out of scope.
    ~Session() {
        if (pool) host_pool_destroy(pool);
    }
};

// A null array becomes an empty vector, which is how a statistic that was not computed reaches the
// caller.
std::vector<double> copy(const double* v, int32_t count) {
    if (!v || count < 0) return {};
    return std::vector<double>(v, v + count);
}

// Periods from the first to the last value that is not missing.
int32_t span_of(const double* x, int32_t n) {
    int32_t i = 0, j = n;
    while (i < n && numeric::is_nonfinite_value(x[i])) ++i;
    while (j > i && numeric::is_nonfinite_value(x[j - 1])) --j;
    // Inner missing values count: (., 3, ., 5, .) gives i = 1, j = 4 and a span of 3. If all
    // values are missing, i and j meet at n and the span is 0.
    return j - i;
}

}  // namespace

int32_t autocorrelations(ZTSHOST* host, const double* x, int32_t n, int32_t nparms, int32_t nlags,
                         Autocorrelations& out) {
    out = Autocorrelations{};
    // The arguments are checked before the session starts, so a rejected call does not touch the
    // global host record. The outputs were already reset above and stay empty.
    if (!x || n < 1 || nlags < 0) return -99;
    Session session(host);
    if (!session.pool) return -1;
    ZTSACFOPT settings{};
    settings.given = 1;
    // Every output is switched on, since all the statistics are copied out below.
    std::fill(std::begin(settings.out), std::end(settings.out), uint8_t{1});
    settings.count = 24;
    ZTSACF* a = nullptr;
    int32_t rc = create_autocorrelation(session.pool, static_cast<uint32_t>(nlags), 1, &settings, &a);
    if (rc < 0) return rc;
    // A span of 3 with nlags 24 gives m = 2. The inner max keeps m at 0 when the whole series is
    // missing, and m never exceeds the nlags the record was created for.
    const int32_t m = std::min(std::max(span_of(x, n) - 1, 0), nlags);
    rc = compute_autocorrelation(a, x, n, nparms, m);
    if (rc >= 0) {
        // Lag 0 is stored too, so each array holds m + 1 values.
        const int32_t k = m + 1;
        out.lags = m;
        out.acf = copy(a->values[ACF_ACF], k);
        // A statistic's slot is the base of its function plus an offset; the same STD and NORM
        // offsets serve ACF, PACF and IACF.
        out.acf_std = copy(a->values[ACF_ACF + ACF_STD], k);
        out.acf_norm = copy(a->values[ACF_ACF + ACF_NORM], k);
        out.pacf = copy(a->values[ACF_PACF], k);
        out.pacf_std = copy(a->values[ACF_PACF + ACF_STD], k);
        out.pacf_norm = copy(a->values[ACF_PACF + ACF_NORM], k);
        out.iacf = copy(a->values[ACF_IACF], k);
        out.iacf_std = copy(a->values[ACF_IACF + ACF_STD], k);
        out.iacf_norm = copy(a->values[ACF_IACF + ACF_NORM], k);
        out.wn = copy(a->values[ACF_WN], k);
        out.wn_prob = copy(a->values[ACF_WNPROB], k);
        out.wn_lprob = copy(a->values[ACF_WNLPROB], k);
    }
    // Reached whether the computation succeeded or failed, and before the session destroys the
    // pool.
    destroy_autocorrelation(&a);
    return rc;
}

int32_t cross_correlations(ZTSHOST* host, const double* x, const double* y, int32_t n, int32_t nlags,
                           CrossCorrelations& out) {
    out = CrossCorrelations{};
    if (!x || !y || n < 1 || nlags < 0) return -99;
    Session session(host);
    if (!session.pool) return -1;
    ZTSCCFOPT settings{};
    settings.given = 1;
    settings.demean = 1;
    std::fill(std::begin(settings.out), std::end(settings.out), uint8_t{1});
    settings.count = 9;
    ZTSCCF* c = nullptr;
    int32_t rc = create_cross_correlation(session.pool, n, static_cast<uint32_t>(nlags), &settings, &c);
    if (rc < 0) return rc;
    // The capped lag count drives both the computation and the copy, so the loop below reads only
    // lags that were asked for.
    const int32_t m = correlation_lag_cap(x, y, n, nlags);
    rc = compute_cross_correlation(c, x, y, n, m);
    if (rc >= 0) {
        for (int32_t l = -m; l <= m; ++l) {
            // Negative lags are kept in set 1 and lags 0 and up in set 0, both indexed by the
            // absolute lag. With m = 2 the rows run -2 .. 2, and lag -2 reads item 2 of set 1.
            const ZTSCCFSET& set = c->set[l < 0 ? 1 : 0];
            const size_t k = static_cast<size_t>(l < 0 ? -l : l);
            out.lag.push_back(l);
            out.ccf.push_back(set.values[CCF_CCF][k]);
            out.ccf_std.push_back(set.values[CCF_CCFSTD][k]);
            out.ccf_norm.push_back(set.values[CCF_CCFNORM][k]);
        }
    }
    destroy_cross_correlation(&c);
    return rc;
}

int32_t decomposition(ZTSHOST* host, const double* y, int32_t n, int32_t season_length, int32_t mode, double lambda,
                      Decomposition& out) {
    out = Decomposition{};
    if (!y || n < 1) return -99;
    Session session(host);
    if (!session.pool) return -1;
    ZTSDECOMPOPT settings{};
    settings.given = 1;
    settings.mode = static_cast<uint8_t>(mode);
    settings.lambda = lambda;
    const bool none = mode == DECOMP_MODE_NONE;
    // Without a seasonal mode only the original series, the trend-cycle TC and the cycle CC are
    // requested; the other modes request every component.
    for (int k = 0; k < DECOMP_COMPONENT_COUNT; ++k)
        settings.components[k] = !none || k == DECOMP_ORIGINAL || k == DECOMP_TC || k == DECOMP_CC ? 1 : 0;
    ZTSDECOMP* d = nullptr;
    int32_t rc = create_decomposition(session.pool, n, 0, season_length, &settings, &d);
    if (rc < 0) return rc;
    std::vector<int32_t> season(static_cast<size_t>(n));
    std::vector<double> times(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        // Positions count from 0: a season length of 4 gives 0, 1, 2, 3, 0 and so on. A length of
        // 0 or less puts every period at 0 and avoids the division by zero in the remainder.
        season[static_cast<size_t>(i)] = season_length > 0 ? i % season_length : 0;
        times[static_cast<size_t>(i)] = i + 1;
    }
    rc = compute_decomposition(d, y, times.data(), season.data(), n);
    if (rc >= 0) {
        // The order must follow the DECOMP_ component codes, because the loop below uses k for
        // both arrays. Slot 0 is null since the original comes straight from y.
        double* arrays[DECOMP_COMPONENT_COUNT] = {nullptr, d->tcc, d->sic,  d->sc, d->scstd, d->tcs,
                                                  d->ic,   d->sa,  d->pcsa, d->tc, d->cc};
        out.component[DECOMP_ORIGINAL] = copy(y, n);
        for (int k = 1; k < DECOMP_COMPONENT_COUNT; ++k) out.component[k] = copy(arrays[k], n);
        out.mode_in_effect = d->mode_in_effect;
    }
    destroy_decomposition(&d);
    return rc;
}

int32_t spectrum(ZTSHOST* host, const double* x, int32_t n, const SpectralSettings& settings, Spectrum& out) {
    out = Spectrum{};
    if (!x || n < 1) return -99;
    Session session(host);
    // The session's pool is not used in this routine, so the host record itself is what gets
    // tested.
    if (!qm::host_record()) return -1;
    ZTSSPECSET set{};
    set.adjustmean = settings.adjustmean ? 1 : 0;
    set.kernel = settings.kernel;
    set.c_given = settings.c_given ? 1 : 0;
    set.expon_given = settings.expon_given ? 1 : 0;
    set.c = settings.c;
    set.expon = settings.expon;
    // Only a pointer is handed on, so settings must stay alive and unchanged until the estimate
    // returns.
    set.weights = settings.weights.empty() ? nullptr : settings.weights.data();
    set.weights_count = static_cast<int32_t>(settings.weights.size());
    ZTSSPECTRA* rec = nullptr;
    const SpectralRun run = estimate_spectrum(&rec, x, n, set);
    // Failures of either stage are turned into negative codes: the prepare stage first, then the
    // transform when it left no record.
    int32_t rc = run.prepare != SPECTRA_OK ? -run.prepare : run.record ? 0 : -run.transform;
    if (rc == 0) {
        const ZTSSPECTRA* r = run.record;
        double sum = 0;
        // Three equal weights of 1/3 give a sum of 1/3 and nu = 6. A sum of 0 gives nu = 0, which
        // turns the band off.
        for (int32_t k = 0; k < r->m; ++k) sum += r->weights[k] * r->weights[k];
        out.nu = sum > 0 ? 2.0 / sum : 0.0;
        double lo = 0, hi = 0;
        // lo is the larger quantile, since it divides to give the lower limit. With alpha 0.05 and
        // nu = 6, lo is about 14.45 and hi about 1.24, so the band runs from about 0.42 S to 4.85
        // S. The && chain asks for no quantile when nu is 0.
        const bool band = out.nu > 0 && compute_chisq_quantile(1.0 - settings.alpha / 2, out.nu, &lo) == 0 &&
                          compute_chisq_quantile(settings.alpha / 2, out.nu, &hi) == 0 && lo > 0 && hi > 0;
        const double miss = numeric::ordinary_missing();
        for (int32_t k = 0; k < r->q; ++k) {
            out.frequency.push_back(6.283185307179586 * k / r->n);
            out.periodogram.push_back(r->P[k]);
            const double S = r->S[k];
            out.density.push_back(S);
            // Without a usable band, or where the density is missing, only the limits are missing;
            // the frequency, periodogram and density rows are still returned.
            const bool ok = band && !numeric::is_nonfinite_value(S);
            out.lower.push_back(ok ? S * out.nu / lo : miss);
            out.upper.push_back(ok ? S * out.nu / hi : miss);
        }
    }
    // The rows must be copied out first; the failure paths come through here as well.
    free_spectral_work(&rec);
    return rc;
}

// Takes no host record and opens no session, unlike the analyses above.
int32_t rescale(const double* x, int32_t n, double low, double high, double* y) {
    return rescale_series(x, n, low, high, 0, y, nullptr);
}

int32_t chisq_quantile(double p, double df, double* x) { return compute_chisq_quantile(p, df, x); }

}  // namespace qm_analysis
