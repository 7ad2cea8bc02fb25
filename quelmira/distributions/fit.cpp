// The fit record, the selection driver with its two one-parameter fits (GEOMETRIC
// and POISSON) and the estimate rows.
#include "distributions/fit.h"

#include <cmath>
#include <cstring>

#include "distributions/fit_detail.h"
#include "frame/host_calls.h"
#include "frame/runtime.h"
#include "numeric/probability.h"
#include "numeric/special_functions.h"

using namespace dfit;

namespace {

// Fits count distributions to a table of frequencies and selects the best one. A fit record is
// created from a pool with given or default options, then the driver runs the enabled families in
// code order, each writing its own result block, and keeps the code with the best criterion value.
// Blocks and parameter rows are read from the record afterwards, so it must not be freed before
// they have been used. Logarithm tables for the binomial families live in the record and are
// reused between calls.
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
    // The fourth argument is the variance of the estimate, not its standard error: beta 2 with 24
    // observations gives 2 * 3 / 24 = 0.25, a standard error of 0.5.
    set_row(&b->beta, b->total - 1, beta, quotient(mul(beta, add(1.0, beta)), s.n), alpha);
    b->p0 = quotient(1.0, add(1.0, beta));
    set_moments(&b->dist, beta, mul(beta, add(1.0, beta)), alpha);
    const double log1b = log_of(add(1.0, beta));
    b->zero_loglik = mul(-s.f0, log1b);
    // With only zeros beta is 0 and its logarithm does not exist, so the log likelihood is set to
    // missing, which keeps the block from being selected by that criterion.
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
    // The cell terms leave out the zero cell, whose share is -lambda for each zero observation, so
    // it is added here.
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

// Maps a distribution code to its position in the option flags. The result for an unknown code is
// -1, which must not be used as a subscript.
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

// On success the caller owns the record and gives it back with free_distribution_fit. On a memory
// failure *fit is null, since it is set only at the very end. With n below 1 the record is made
// without its arrays.
int32_t create_distribution_fit(ZTSPOOL* pool, int32_t n, const ZTSDFITOPT* options, ZTSDFIT** fit) {
    if (!pool || !fit) return DFIT_BAD_ARGS;
    *fit = nullptr;
    int64_t refused = 0;
    auto* f = static_cast<ZTSDFIT*>(take(pool, static_cast<int64_t>(sizeof(ZTSDFIT)), &refused));
    int64_t shortfall = refused + host_get_memory_shortfall();
    if (shortfall != 0 || !f) {
        if (f) pool_free(pool, f, static_cast<int64_t>(sizeof(ZTSDFIT)));
        // A failed request may come without an amount, so at least 1 is noted and the failure does
        // not pass as a shortfall of zero.
        host_note_memory_shortfall(shortfall > 0 ? shortfall : 1);
        return DFIT_MEMORY;
    }
    f->pool = pool;
    // The caller's options count only when their given field is set; otherwise the defaults apply
    // even if a structure was passed.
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

// The pool wants the size of each block back, so sizes are computed from the stored capacities.
// The record goes last because it holds the pool pointer and those capacities.
void free_distribution_fit(ZTSDFIT** fit) {
    if (!fit || !*fit) return;
    ZTSDFIT* f = *fit;
    free_arrays(f);
    if (f->logs.sums) pool_free(f->pool, f->logs.sums, static_cast<int64_t>(f->logs.capacity) * 8);
    if (f->logs.cells) pool_free(f->pool, f->logs.cells, static_cast<int64_t>(f->logs.cell_capacity) * 4);
    pool_free(f->pool, f, static_cast<int64_t>(sizeof(ZTSDFIT)));
    *fit = nullptr;
}

// Prepares sums[j] = log(j!) for j below 2 * L, so sums[4] is log 24, about 3.178, and lists the
// cells that are not empty. The caller must pass a non-null table and a positive L.
int32_t prepare_binomial_table(ZTSDFIT* f, const int32_t* counts, int32_t L) {
    // Doubling is capped: 0x3FFFFFFF is the largest L whose double still fits in 32 bits.
    const int32_t entries = L > 0x3FFFFFFF ? 0x7FFFFFFF : 2 * L;
    int64_t refused = 0;
    if (entries > f->logs.capacity) {
        // The old table is dropped before the new one is requested, since it is rebuilt in full.
        // Clearing pointer and capacity first keeps the record consistent if the request fails.
        if (f->logs.sums) pool_free(f->pool, f->logs.sums, static_cast<int64_t>(f->logs.capacity) * 8);
        f->logs.sums = nullptr;
        f->logs.capacity = 0;
        auto* sums = static_cast<double*>(take(f->pool, static_cast<int64_t>(entries) * 8, &refused));
        if (sums) {
            // The running total is kept in long double and rounded only when stored, so rounding
            // errors do not build up along the table.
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
    // Rebuilt on each call because the counts change even when the arrays are reused. Counts {5,
    // 0, 2} give cells {0, 2} and a cell_count of 2.
    int32_t used = 0;
    for (int32_t k = 0; k < L; ++k)
        if (counts[k] != 0) f->logs.cells[used++] = k;
    f->logs.cell_count = used;
    return 0;
}

// Expects the variance in stderr_ and replaces it with the standard error, so it must run once per
// row. Estimate 2 with variance 0.25 gives a standard error of 0.5 and t = 4; a z of 1.96 then
// gives limits 1.02 and 2.98.
void compute_estimate_row(ZTSDEST* row, double alpha) {
    const double variance = row->stderr_;
    if (is_missing(variance)) {
        row->stderr_ = row->t = row->probt = row->lower = row->upper = missing();
        return;
    }
    // A variance of zero or below gives a standard error of 0, and both limits then fall on the
    // estimate.
    const double se = variance > 0.0 ? std::sqrt(variance) : 0.0;
    row->stderr_ = se;
    row->t = quotient(row->estimate, se);
    if (is_missing(row->t) || std::fabs(row->t) > 1000.0 || row->df < 1) {
        row->probt = missing();
    } else {
        row->probt = two_sided_t_prob(row->t, row->df);
    }
    // The limits use the normal quantile while the probability uses the t distribution, so the
    // degrees of freedom affect only probt.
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

    // If the table cannot be prepared, only the two binomial families are skipped; the others
    // still compete.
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
                // The two local fits hand counts on unchecked, so an empty or null table is
                // stopped here.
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
        // A larger log likelihood wins, but a smaller AIC or BIC: -120 beats -125, and 244 beats
        // 250. The comparison is strict, so a tie keeps the family with the lower code.
        const bool better = f->options.criterion == DCRIT_LOGLIK ? value > best : value < best;
        if (is_missing(best) || better) {
            best = value;
            selected = static_cast<uint8_t>(code);
        }
    }
    // Stored even when nothing qualified, so the choice of an earlier call does not linger.
    f->selected = selected;
    return selected != DIST_NONE ? DFIT_OK : DFIT_NONE_SELECTED;
}

// The range test guards the subscript code - 1. The pointer leads into the record, and the block
// is returned whether or not its family was fitted.
const ZTSDRES* distribution_block(const ZTSDFIT* f, int32_t code) {
    if (!f || code < DIST_BINOMIAL || code > DIST_NEGBINOMIAL) return nullptr;
    return &f->blocks[code - 1];
}

// Returns the number of rows written and leaves the rest of the array untouched. Estimate rows
// point into b, so b must outlive them; the trials row "m" has a null pointer and carries its
// value directly.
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
