// The fit record, the selection driver with its two one-parameter fits (GEOMETRIC
// and POISSON), row completion and the helpers every fit shares.
#include "distributions/fit.h"

#include <cmath>
#include <cstring>

#include "distributions/fit_detail.h"
#include "frame/host_calls.h"
#include "frame/runtime.h"
#include "numeric/probability.h"
#include "numeric/special_functions.h"

namespace dfit {

double exp_of(double x) { return is_missing(x) ? missing() : clean(compute_exp(x)); }

double power_of(double x, double y) {
    if (is_missing(x) || is_missing(y)) return missing();
    int32_t status = 0;
    const double v = compute_power(x, y, &status);
    return status != 0 ? missing() : clean(v);
}

double log_gamma_of(double x) {
    if (is_missing(x) || !(x > kSmallestNormal)) return missing();
    const double v = compute_log_gamma(x);
    return v == -99.0 ? missing() : clean(v);
}

Sums summarize_counts(const int32_t* counts, int32_t L, ZTSDRES* b) {
    Sums s;
    int64_t n = 0;
    int32_t largest = counts[0], smallest = counts[0];
    for (int32_t k = 0; k < L; ++k) {
        const int32_t f = counts[k];
        const double dk = k, df = f;
        n += f;
        s.s1 += dk * df;
        s.s2 += dk * dk * df;
        if (f > largest) largest = f;
        if (f < smallest) smallest = f;
    }
    s.n = static_cast<double>(n);
    s.f0 = counts[0];
    b->L = L;
    b->total = static_cast<int32_t>(n);
    b->nonzero = static_cast<int32_t>(n - counts[0]);
    b->largest = largest;
    b->smallest = smallest;
    b->middle = (L % 2 == 1) ? counts[L / 2] : (static_cast<double>(counts[L / 2 - 1]) + counts[L / 2]) / 2.0;
    if (n != 0) {
        b->mean = s.s1 / s.n;
        b->second_moment = s.s2 / s.n;
        // the second moment less the squared mean, summed as squared deviations so
        // that a variance close to the mean keeps its digits
        double squares = 0.0;
        for (int32_t k = 0; k < L; ++k) {
            const double d = k - b->mean;
            squares += counts[k] * d * d;
        }
        b->variance = squares / s.n;
    } else {
        b->mean = b->second_moment = b->variance = missing();
    }
    b->negative = largest < 0;
    b->all_zero = !b->negative && largest == 0 && smallest == 0;
    b->zero_share = b->all_zero ? missing() : quotient(s.f0, s.n);
    b->no_zero = counts[0] == 0;
    b->constant = largest == smallest;
    return s;
}

bool start_fit(const int32_t* counts, int32_t L, ZTSDRES* block, Sums* s) {
    *s = summarize_counts(counts, L, block);
    if (!block->negative) return true;
    block->status = DSTAT_FAILED;
    return false;
}

double poisson_cell_terms(const int32_t* counts, int32_t L, double lambda, double log_keep) {
    const double log_lambda = log_of(lambda);
    double ll = 0.0;
    long double log_factorial = 0.0L;
    for (int32_t k = 1; k < L; ++k) {
        log_factorial += std::log(static_cast<long double>(k));
        const double term = add(add(add(mul(k, log_lambda), -lambda), -log_keep), -static_cast<double>(log_factorial));
        ll = add(ll, mul(counts[k], term));
    }
    return ll;
}

double zero_share_variance(double p0m, double n) { return quotient(mul(p0m, add(1.0, -p0m)), n); }

namespace {

// P(|T| > |t|) with df degrees of freedom. Where t^2 < df the argument df/(df + t^2)
// of the library routine lies so close to 1 that its complement loses digits, so
// the probability is taken as 1 - I_{t^2/(df + t^2)}(1/2, df/2) instead.
double two_sided_t_prob(double t, int32_t df) {
    const double t2 = t * t, n = df;
    if (t2 < n) {
        double value = 0.0, density = 0.0;
        if (compute_incomplete_beta(t2 / (n + t2), 0.5, n / 2.0, &value, &density) != 0) return missing();
        return clean(1.0 - value);
    }
    const double p = compute_t_two_sided_prob(t2, df);
    return p == -2.0 ? missing() : clean(p);
}

double normal_quantile_for(double alpha) {
    if (is_missing(alpha)) return missing();
    return clean(compute_normal_quantile(1.0 - alpha / 2.0));
}

}  // namespace

void set_row(ZTSDEST* row, int32_t df, double estimate, double variance, double alpha) {
    row->df = df;
    row->estimate = clean(estimate);
    row->stderr_ = clean(variance);
    compute_estimate_row(row, alpha);
}

void set_moments(ZTSDMOM* row, double mean, double variance, double alpha) {
    row->mean = clean(mean);
    row->variance = clean(variance);
    if (is_missing(row->variance)) {
        row->stderr_ = row->lower = row->upper = missing();
        return;
    }
    if (!(row->variance > 0.0)) {
        row->variance = 0.0;
        row->stderr_ = 0.0;
    } else {
        row->stderr_ = std::sqrt(row->variance);
    }
    const double z = normal_quantile_for(alpha);
    row->lower = add(row->mean, -mul(z, row->stderr_));
    row->upper = add(row->mean, mul(z, row->stderr_));
}

void set_criteria(ZTSDRES* b) {
    if (is_missing(b->loglik) || b->n < 1) {
        b->aic = b->bic = missing();
        return;
    }
    const double n = b->n, k = b->k;
    const double per = 2.0 * b->loglik / n;
    b->aic = clean(2.0 * k - per);
    b->bic = clean(2.0 * k * std::log(n) - per);
}

void set_zero_modified_moments(ZTSDRES* b, double p0m, double tmean, double tvariance, double alpha) {
    double tv = tvariance;
    if (!is_missing(tv) && !(tv > 0.0)) tv = 0.0;
    const double keep = add(1.0, -p0m);
    const double mean = mul(keep, tmean);
    const double variance = mul(keep, add(mul(p0m, mul(tmean, tmean)), tv));
    set_moments(&b->dist, mean, variance, alpha);
}

double zero_split_loglik(double f0, double nonzero, double p0m) {
    double v = 0.0;
    if (is_missing(p0m)) return missing();
    if (p0m > 0.0) v = add(v, mul(f0, log_of(p0m)));
    if (p0m < 1.0) v = add(v, mul(nonzero, log_of(1.0 - p0m)));
    return v;
}

double binomial_log_terms(const int32_t* counts, int32_t L, int32_t m, int32_t first, const ZTSDLOGS* logs) {
    double v = 0.0;
    binomial_log_terms_run(counts, L, m, 1, first, logs, &v);
    return v;
}

void binomial_log_terms_run(const int32_t* counts, int32_t L, int32_t m, int32_t n, int32_t first, const ZTSDLOGS* logs,
                            double* out) {
    for (int32_t i = 0; i < n; ++i) out[i] = 0.0;
    if (logs && logs->sums && logs->cells && m + n <= logs->capacity) {
        // cell by cell over the run: each cell reads the table in order, and every
        // trial still sums its cells in ascending order
        const double* t = logs->sums;
        int32_t defined = L - 1 - m;  // trials below L - 1 have a cell k > m
        if (defined < 0) defined = 0;
        for (int32_t c = 0; c < logs->cell_count; ++c) {
            const int32_t k = logs->cells[c];
            if (k < first) continue;
            const double f = counts[k];
            const double tk = t[k];
            for (int32_t i = defined; i < n; ++i) out[i] += f * (t[m + i] - t[m + i - k] - tk);
        }
        for (int32_t i = 0; i < defined && i < n; ++i) out[i] = missing();
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        const int32_t trial = m + i;
        if (L - 1 > trial) {
            out[i] = missing();
            continue;
        }
        double sum = 0.0;
        for (int32_t k = first; k < L; ++k) {
            double up = 0.0, down = 0.0;
            for (int32_t j = trial - k + 1; j <= trial; ++j) up += std::log(static_cast<double>(j));
            for (int32_t j = 2; j <= k; ++j) down += std::log(static_cast<double>(j));
            sum += static_cast<double>(counts[k]) * (up - down);
        }
        out[i] = sum;
    }
}

}  // namespace dfit

using namespace dfit;

namespace {

constexpr int kZeroFill = POOL_BLOCK;
constexpr int32_t kArrays = 8;

double** array_slot(ZTSDFIT* f, int32_t i) {
    double** slots[kArrays] = {&f->probabilities,
                               &f->expected,
                               &f->lower_probabilities,
                               &f->upper_probabilities,
                               &f->residual,
                               &f->relative_residual,
                               &f->chisq,
                               &f->pvalue};
    return slots[i];
}

// A block from the pool; a request above the host's memory figure is refused
// without reaching the pool and counted in *refused.
void* take(ZTSPOOL* pool, int64_t bytes, int64_t* refused) {
    if (bytes > host_get_memory_size()) {
        *refused += bytes;
        return nullptr;
    }
    return pool_alloc(pool, bytes, kZeroFill);
}

}  // namespace

void dfit::add_shortfall(ZTSDFIT* f, int64_t amount) {
    const uint64_t total = static_cast<uint64_t>(f->shortfall) + static_cast<uint64_t>(amount > 0 ? amount : 1);
    f->shortfall = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
}

void dfit::free_arrays(ZTSDFIT* f) {
    for (int32_t i = 0; i < kArrays; ++i) {
        double** slot = array_slot(f, i);
        if (*slot) pool_free(f->pool, *slot, static_cast<int64_t>(f->capacity) * 8);
        *slot = nullptr;
    }
    f->capacity = 0;
}

int64_t dfit::allocate_arrays(ZTSDFIT* f, int32_t n) {
    const int64_t bytes = static_cast<int64_t>(n) * 8;
    int64_t refused = 0;
    if (bytes * kArrays > host_get_memory_size()) {
        refused = bytes * kArrays;
    } else {
        for (int32_t i = 0; i < kArrays; ++i) *array_slot(f, i) = static_cast<double*>(take(f->pool, bytes, &refused));
    }
    const int64_t shortfall = refused + host_get_memory_shortfall();
    f->capacity = n;  // so that partial arrays are freed with their size
    if (shortfall != 0) {
        free_arrays(f);
        return shortfall;
    }
    return 0;
}

namespace {

void set_defaults(ZTSDFITOPT* o) {
    *o = ZTSDFITOPT{};
    for (uint8_t& flag : o->flags) flag = 1;
    o->criterion = DCRIT_LOGLIK;
    o->alpha = 0.05;
}

// GEOMETRIC, fitted by the driver. False when the counts are negative.
bool fit_geometric(const int32_t* counts, int32_t L, double alpha, ZTSDRES* b) {
    Sums s;
    if (!start_fit(counts, L, b, &s)) return false;
    const double beta = b->mean;
    set_row(&b->beta, b->total - 1, beta, quotient(mul(beta, add(1.0, beta)), s.n), alpha);
    b->p0 = quotient(1.0, add(1.0, beta));
    set_moments(&b->dist, beta, mul(beta, add(1.0, beta)), alpha);
    const double log1b = log_of(add(1.0, beta));
    b->zero_loglik = mul(-s.f0, log1b);
    b->loglik = b->all_zero ? missing() : add(mul(s.s1, log_of(beta)), -mul(s.s1 + s.n, log1b));
    b->n = b->total;
    b->k = 1;
    set_criteria(b);
    b->status = DSTAT_FITTED;
    return true;
}

// POISSON, fitted by the driver. False when the counts are negative.
bool fit_poisson(const int32_t* counts, int32_t L, double alpha, ZTSDRES* b) {
    Sums s;
    if (!start_fit(counts, L, b, &s)) return false;
    const double lambda = b->mean;
    set_row(&b->lambda, b->total - 1, lambda, quotient(lambda, s.n), alpha);
    b->p0 = exp_of(-lambda);
    set_moments(&b->dist, lambda, lambda, alpha);
    const double ll = poisson_cell_terms(counts, L, lambda, 0.0);
    b->loglik = add(ll, -mul(s.f0, lambda));
    b->zero_loglik = mul(-s.f0, lambda);
    b->n = b->total;
    b->k = 1;
    set_criteria(b);
    b->status = DSTAT_FITTED;
    return true;
}

// The criterion value of a block; missing when it is no candidate.
double criterion_value(const ZTSDRES& b, uint8_t criterion) {
    switch (criterion) {
        case DCRIT_LOGLIK:
            return b.loglik;
        case DCRIT_AIC:
            return b.aic;
        case DCRIT_BIC:
            return b.bic;
        default:
            return missing();
    }
}

}  // namespace

int32_t distribution_flag_index(int32_t code) {
    switch (code) {
        case DIST_BINOMIAL:
            return DFLAG_BINOMIAL;
        case DIST_ZMBINOMIAL:
            return DFLAG_ZMBINOMIAL;
        case DIST_GEOMETRIC:
            return DFLAG_GEOMETRIC;
        case DIST_ZMGEOMETRIC:
            return DFLAG_ZMGEOMETRIC;
        case DIST_POISSON:
            return DFLAG_POISSON;
        case DIST_ZMPOISSON:
            return DFLAG_ZMPOISSON;
        case DIST_NEGBINOMIAL:
            return DFLAG_NEGBINOMIAL;
        case DIST_ZMNEGBINOMIAL:
            return DFLAG_ZMNEGBINOMIAL;
        default:
            return -1;
    }
}

int32_t create_distribution_fit(ZTSPOOL* pool, int32_t n, const ZTSDFITOPT* options, ZTSDFIT** fit) {
    if (!pool || !fit) return DFIT_BAD_ARGS;
    *fit = nullptr;
    int64_t refused = 0;
    auto* f = static_cast<ZTSDFIT*>(take(pool, static_cast<int64_t>(sizeof(ZTSDFIT)), &refused));
    int64_t shortfall = refused + host_get_memory_shortfall();
    if (shortfall != 0 || !f) {
        if (f) pool_free(pool, f, static_cast<int64_t>(sizeof(ZTSDFIT)));
        host_note_memory_shortfall(shortfall > 0 ? shortfall : 1);
        return DFIT_MEMORY;
    }
    f->pool = pool;
    if (options && options->given)
        f->options = *options;
    else
        set_defaults(&f->options);
    if (n >= 1) {
        shortfall = allocate_arrays(f, n);
        if (shortfall != 0) {
            add_shortfall(f, shortfall);
            host_note_memory_shortfall(shortfall);
            free_distribution_fit(&f);
            return DFIT_MEMORY;
        }
    }
    *fit = f;
    return DFIT_OK;
}

void free_distribution_fit(ZTSDFIT** fit) {
    if (!fit || !*fit) return;
    ZTSDFIT* f = *fit;
    free_arrays(f);
    if (f->logs.sums) pool_free(f->pool, f->logs.sums, static_cast<int64_t>(f->logs.capacity) * 8);
    if (f->logs.cells) pool_free(f->pool, f->logs.cells, static_cast<int64_t>(f->logs.cell_capacity) * 4);
    pool_free(f->pool, f, static_cast<int64_t>(sizeof(ZTSDFIT)));
    *fit = nullptr;
}

int32_t prepare_binomial_table(ZTSDFIT* f, const int32_t* counts, int32_t L) {
    const int32_t entries = L > 0x3FFFFFFF ? 0x7FFFFFFF : 2 * L;
    int64_t refused = 0;
    if (entries > f->logs.capacity) {
        if (f->logs.sums) pool_free(f->pool, f->logs.sums, static_cast<int64_t>(f->logs.capacity) * 8);
        f->logs.sums = nullptr;
        f->logs.capacity = 0;
        auto* sums = static_cast<double*>(take(f->pool, static_cast<int64_t>(entries) * 8, &refused));
        if (sums) {
            long double total = 0.0L;
            sums[0] = 0.0;
            for (int32_t j = 1; j < entries; ++j) {
                total += std::log(static_cast<long double>(j));
                sums[j] = static_cast<double>(total);
            }
            f->logs.sums = sums;
            f->logs.capacity = entries;
        }
    }
    if (f->logs.sums && L > f->logs.cell_capacity) {
        if (f->logs.cells) pool_free(f->pool, f->logs.cells, static_cast<int64_t>(f->logs.cell_capacity) * 4);
        f->logs.cell_capacity = 0;
        f->logs.cells = static_cast<int32_t*>(take(f->pool, static_cast<int64_t>(L) * 4, &refused));
        if (f->logs.cells) f->logs.cell_capacity = L;
    }
    const int64_t shortfall = refused + host_get_memory_shortfall();
    if (shortfall != 0 || !f->logs.sums || !f->logs.cells) {
        add_shortfall(f, shortfall);
        f->status = DFIT_MEMORY;
        f->logs.cell_count = 0;
        return DFIT_MEMORY;
    }
    int32_t used = 0;
    for (int32_t k = 0; k < L; ++k)
        if (counts[k] != 0) f->logs.cells[used++] = k;
    f->logs.cell_count = used;
    return 0;
}

void compute_estimate_row(ZTSDEST* row, double alpha) {
    const double variance = row->stderr_;
    if (is_missing(variance)) {
        row->stderr_ = row->t = row->probt = row->lower = row->upper = missing();
        return;
    }
    const double se = variance > 0.0 ? std::sqrt(variance) : 0.0;
    row->stderr_ = se;
    row->t = quotient(row->estimate, se);
    if (is_missing(row->t) || std::fabs(row->t) > 1000.0 || row->df < 1) {
        row->probt = missing();
    } else {
        row->probt = two_sided_t_prob(row->t, row->df);
    }
    const double z = normal_quantile_for(alpha);
    row->lower = add(row->estimate, -mul(z, se));
    row->upper = add(row->estimate, mul(z, se));
}

int32_t fit_count_distributions(ZTSDFIT* f, const int32_t* counts, int32_t L, int32_t max_iterations, double tolerance,
                                double alpha) {
    if (!f) return DFIT_BAD_ARGS;
    const uint8_t* flags = f->options.flags;
    const bool have_counts = counts && L > 0;
    double best = missing();
    uint8_t selected = DIST_NONE;
    const int32_t trials = L <= 0 ? 0 : (L > 0x3FFFFFFF ? 0x7FFFFFFF : 2 * L);

    bool logs_ok = true;
    if (have_counts && (flags[DFLAG_BINOMIAL] || flags[DFLAG_ZMBINOMIAL]))
        logs_ok = prepare_binomial_table(f, counts, L) == 0;

    for (int32_t code = DIST_BINOMIAL; code <= DIST_NEGBINOMIAL; ++code) {
        if (!flags[distribution_flag_index(code)]) continue;
        ZTSDRES* b = &f->blocks[code - 1];
        int32_t result = DFIT_BAD_ARGS;
        switch (code) {
            case DIST_BINOMIAL:
                if (!logs_ok) continue;
                result = fit_binomial(counts, L, trials, alpha, b, &f->logs);
                break;
            case DIST_ZMBINOMIAL:
                if (!logs_ok) continue;
                result = fit_zm_binomial(counts, L, trials, max_iterations, tolerance, alpha, b, &f->logs);
                break;
            case DIST_GEOMETRIC:
                if (!have_counts) continue;
                result = fit_geometric(counts, L, alpha, b) ? 0 : DFIT_NEGATIVE;
                break;
            case DIST_ZMGEOMETRIC:
                result = fit_zm_geometric(counts, L, alpha, b);
                break;
            case DIST_POISSON:
                if (!have_counts) continue;
                result = fit_poisson(counts, L, alpha, b) ? 0 : DFIT_NEGATIVE;
                break;
            case DIST_ZMPOISSON:
                result = fit_zm_poisson(counts, L, max_iterations, tolerance, alpha, b);
                break;
            case DIST_NEGBINOMIAL:
                result = fit_negative_binomial(counts, L, max_iterations, tolerance, alpha, b);
                break;
            default:
                break;
        }
        if (result < 0) continue;
        const double value = criterion_value(*b, f->options.criterion);
        if (is_missing(value)) continue;
        const bool better = f->options.criterion == DCRIT_LOGLIK ? value > best : value < best;
        if (is_missing(best) || better) {
            best = value;
            selected = static_cast<uint8_t>(code);
        }
    }
    f->selected = selected;
    return selected != DIST_NONE ? DFIT_OK : DFIT_NONE_SELECTED;
}

const ZTSDRES* distribution_block(const ZTSDFIT* f, int32_t code) {
    if (!f || code < DIST_BINOMIAL || code > DIST_NEGBINOMIAL) return nullptr;
    return &f->blocks[code - 1];
}

int32_t distribution_parameter_rows(const ZTSDRES* b, int32_t code, ZTSDPARAM rows[3]) {
    if (!b) return 0;
    auto row = [&](int32_t i, const char* name, const ZTSDEST* r) { rows[i] = ZTSDPARAM{name, r, 0}; };
    auto trials = [&](int32_t i) { rows[i] = ZTSDPARAM{"m", nullptr, b->m}; };
    switch (code) {
        case DIST_BINOMIAL:
            row(0, "q", &b->q);
            trials(1);
            return 2;
        case DIST_ZMBINOMIAL:
            row(0, "p0M", &b->p0m);
            row(1, "q", &b->q);
            trials(2);
            return 3;
        case DIST_GEOMETRIC:
            row(0, "beta", &b->beta);
            return 1;
        case DIST_ZMGEOMETRIC:
            row(0, "p0M", &b->p0m);
            row(1, "beta", &b->beta);
            return 2;
        case DIST_POISSON:
            row(0, "lambda", &b->lambda);
            return 1;
        case DIST_ZMPOISSON:
            row(0, "p0M", &b->p0m);
            row(1, "lambda", &b->lambda);
            return 2;
        case DIST_NEGBINOMIAL:
            row(0, "r", &b->r);
            row(1, "beta", &b->beta);
            return 2;
        default:
            return 0;
    }
}
