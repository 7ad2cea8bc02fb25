// The decomposition state's life cycle and the per-series driver: default settings,
// the choice of the mode in effect (as asked, from the values under MULTORADD, or by
// the automatic selection), the record's arrays grown for longer series, the
// component set computed from the series, the log-additive back-transforms, PCSA and
// the Hodrick-Prescott trend and cycle.
#include "analyses/decomp.h"

#include <cmath>
#include <cstring>

#include "analyses/decomp_components.h"
#include "analyses/decomp_family.h"
#include "analyses/decomp_select.h"
#include "analyses/decomp_values.h"
#include "analyses/hpfilter.h"
#include "frame/abi/records.h"
#include "frame/host_calls.h"
#include "series/transform.h"

namespace {

using namespace qm::decomp;

constexpr int kAllocFlags = POOL_BLOCK;
constexpr double kDefaultLambda = 1600.0;
constexpr double kMaxLambda = 1e6;

// Used when the caller passes no settings or leaves their given byte at 0. The criterion stays 0
// here and create_decomposition turns it into DECOMP_CRITERION_IC. With TCC, SC, IC and SA all on,
// derive_component_set yields 10, the full set.
void default_settings(ZTSDECOMPOPT& o) {
    o = ZTSDECOMPOPT{};
    o.mode = DECOMP_MODE_MULTORADD;
    o.candidate_count = 4;
    // Relies on the four plain modes having consecutive codes: ADD + 0 .. 3 gives 1, 2, 3, 4.
    for (int i = 0; i < 4; ++i) o.candidates[i] = static_cast<uint8_t>(DECOMP_MODE_ADD + i);
    o.ma_kind = 1;
    o.criterion = 0;
    for (int c : {DECOMP_ORIGINAL, DECOMP_TCC, DECOMP_SC, DECOMP_IC, DECOMP_SA}) o.components[c] = 1;
    o.lambda = kDefaultLambda;
}

// Code 0 is not accepted here, so create_decomposition must replace it by MULTORADD before it
// asks.
bool known_mode(int m) {
    return m == DECOMP_MODE_ADD || m == DECOMP_MODE_MULT || m == DECOMP_MODE_LOGADD || m == DECOMP_MODE_PSEUDOADD ||
           m == DECOMP_MODE_MULTORADD || m == DECOMP_MODE_AUTO || m == DECOMP_MODE_NONE;
}

bool known_criterion(int c) { return c == 1 || c == 2 || (c >= 10 && c <= 13) || c == 99; }

// Reduces the component flags to one code that decides which arrays are allocated and which kernel
// runs. The last flag set in walk order wins, then combinations that one narrow set cannot serve
// are widened to 10. TCC with SC gives 13, TCC with SA gives 16, IC with SA gives 10. No flag at
// all gives 16, or 99 under NONE; ORIGINAL, TC and CC play no part.
uint8_t derive_component_set(const ZTSDECOMPOPT& o, uint8_t mode) {
    const uint8_t* f = o.components;
    uint8_t set = mode == DECOMP_MODE_NONE ? 99 : 16;
    const struct {
        int flag;
        uint8_t code;
    } walk[] = {{DECOMP_TCC, 11}, {DECOMP_SIC, 12}, {DECOMP_SC, 13}, {DECOMP_SCSTD, 13},
                {DECOMP_TCS, 14}, {DECOMP_IC, 15},  {DECOMP_SA, 16}, {DECOMP_PCSA, 16}};
    for (const auto& w : walk)
        if (f[w.flag]) set = w.code;
    const bool tcs = f[DECOMP_TCS], scstd = f[DECOMP_SCSTD], ic = f[DECOMP_IC], sa = f[DECOMP_SA],
               pcsa = f[DECOMP_PCSA], sic = f[DECOMP_SIC];
    // SCSTD needs SIC and SC side by side, and sets 14, 15 and 16 keep no SIC array, so SCSTD with
    // TCS, IC, SA or PCSA has to become 10. SIC asked for together with one of those components
    // becomes 10 for the same reason.
    if ((tcs && (scstd || ic || sa || pcsa)) || (pcsa && scstd) || (sa && scstd) ||
        (sic && (tcs || ic || sa || pcsa)) || (ic && (scstd || sa || pcsa)))
        set = 10;
    // The automatic mode takes the full set whatever the flags say, since the candidates use TCC,
    // SC, SA and TCS as scratch and these arrays must exist.
    if (mode == DECOMP_MODE_AUTO) set = 10;
    return set;
}

bool known_component_set(uint8_t set) { return set == 99 || (set >= 10 && set <= 16); }
bool known_hp_set(uint8_t set) { return set == 99 || (set >= 20 && set <= 22); }

double* take(ZTSDECOMP* d, int64_t count) {
    return static_cast<double*>(pool_alloc(d->pool, count * static_cast<int64_t>(sizeof(double)), kAllocFlags));
}

// A null array is skipped because the component set leaves some arrays unallocated. The count is
// 64-bit since the Hodrick-Prescott work area is cleared with 6 x n.
void fill_missing(double* a, int64_t n) {
    if (!a) return;
    const double m = missing_value();
    for (int64_t i = 0; i < n; ++i) a[i] = m;
}

// MULTORADD: a negative value gives ADD, a value near 0 PSEUDOADD, else MULT.
uint8_t choose_from_data(const double* y, int32_t n) {
    // Remembered instead of returned at once, because a negative value further on must still win:
    // 5, 0, 3 gives PSEUDOADD, but 5, 0, -1 gives ADD. A series with only missing values ends as
    // MULT.
    bool near_zero = false;
    for (int32_t i = 0; i < n; ++i) {
        if (is_missing(y[i])) continue;
        if (y[i] < 0) return DECOMP_MODE_ADD;
        if (y[i] < kTiny) near_zero = true;
    }
    return near_zero ? DECOMP_MODE_PSEUDOADD : DECOMP_MODE_MULT;
}

// Standard deviation of SIC about SC per season position. Returns true when some
// position received a value.
bool seasonal_spread(ZTSDECOMP* d, int32_t n, int32_t s) {
    // With no more than one season there is no position with two values to compare. The array
    // keeps the missing values reset_for_series put there.
    if (n <= s) return false;
    // Position j occurs q times, and once more when j < r. With n = 14 and s = 4, q is 3 and r is
    // 2, so positions 0 and 1 have 4 values and positions 2 and 3 have 3. The loop below takes one
    // off for each pair with a missing part.
    const int32_t q = n / s, r = n % s;
    bool any = false;
    for (int32_t j = 0; j < s; ++j) {
        int32_t c = q + (j < r ? 1 : 0);
        double sum = 0.0;
        for (int32_t i = j; i < n; i += s) {
            if (is_missing(d->sic[i]) || is_missing(d->sc[i])) {
                --c;
                continue;
            }
            const double e = d->sic[i] - d->sc[i];
            sum += e * e;
        }
        // The divisor is c - 1, so at least two deviations are needed. Deviations 0.1, -0.1 and
        // 0.2 sum to 0.06 squared, and 0.06 / 2 = 0.03 gives about 0.173.
        if (c >= 2) {
            const double v = sum / (c - 1);
            d->scstd[j] = v < 0 ? 0.0 : std::sqrt(v);
            any = true;
        } else {
            d->scstd[j] = missing_value();
        }
    }
    // Repeats the first season over the rest of the series; i % s stays below s, so only finished
    // entries are read.
    for (int32_t i = s; i < n; ++i) d->scstd[i] = d->scstd[i % s];
    return any;
}

}  // namespace

// Builds the record in stages: the block, a private copy of the settings, the checks that also
// normalise that copy, the derived sets, and the arrays last. The order matters, as the component
// set depends on the final mode and the allocation on both sets.
int32_t create_decomposition(ZTSPOOL* pool, int32_t initial_length, uint8_t missing_flag, int32_t season_length,
                             const ZTSDECOMPOPT* settings, ZTSDECOMP** out) {
    if (!pool || !out) return DECOMP_BAD_ARGUMENTS;
    if (season_length < 0) {
        *out = nullptr;
        return DECOMP_CREATE_SEASON_LENGTH;
    }
    // Nothing below sets the array pointers, capacity or shortfall before they are first read, so
    // the code counts on the block arriving zeroed: destroy_decomposition frees each array pointer
    // that is not null, and shortfall is added to.
    auto* d = static_cast<ZTSDECOMP*>(pool_alloc(pool, sizeof(ZTSDECOMP), kAllocFlags));
    if (!d) {
        host_note_memory_shortfall(host_get_memory_shortfall());
        *out = nullptr;
        return DECOMP_CREATE_MEMORY;
    }
    *out = d;
    // Must be stored before fail can be used, because destroy_decomposition returns the block to
    // the pool named in the record.
    d->pool = pool;
    d->missing_flag = missing_flag;
    d->season_length = season_length;
    if (settings && settings->given)
        d->settings = *settings;
    else
        default_settings(d->settings);
    // Refers to the record's own copy, so the normalising below leaves the caller's settings
    // unchanged and later calls see the corrected values.
    ZTSDECOMPOPT& o = d->settings;

    // Releases the record and nulls *out. After it d and o no longer refer to live memory, so its
    // result has to be returned at once.
    auto fail = [&](int32_t code) {
        destroy_decomposition(out);
        return code;
    };

    if (o.ma_kind == 0) o.ma_kind = 1;
    if (o.ma_kind != 1 && o.ma_kind != 2) return fail(DECOMP_CREATE_MA_KIND);
    d->ma_kind = o.ma_kind;

    uint8_t mode = o.mode == 0 ? static_cast<uint8_t>(DECOMP_MODE_MULTORADD) : o.mode;
    if (!known_mode(mode)) return fail(DECOMP_CREATE_MODE);
    // Season lengths 0 and 1 are accepted only for NONE, which forms no moving average.
    if (mode != DECOMP_MODE_NONE && season_length < 2) return fail(DECOMP_CREATE_SEASON_LENGTH);

    if (mode == DECOMP_MODE_AUTO) {
        if (o.candidate_count < 1) {
            o.candidate_count = 4;
            for (int i = 0; i < 6; ++i) o.candidates[i] = i < 4 ? static_cast<uint8_t>(DECOMP_MODE_ADD + i) : 0;
        } else {
            bool found[5] = {};
            // The scan is limited to the six slots of the array, while the unlimited count is
            // still compared with distinct below, so a count above 6 fails there.
            const int given = o.candidate_count < 6 ? o.candidate_count : 6;
            for (int i = 0; i < given; ++i)
                if (o.candidates[i] >= 1 && o.candidates[i] <= 4) found[o.candidates[i]] = true;
            int distinct = 0;
            uint8_t rebuilt[6] = {};
            for (uint8_t m = 1; m <= 4; ++m)
                if (found[m]) rebuilt[distinct++] = m;
            // Fewer distinct valid codes than announced means a duplicate, an unknown code or too
            // large a count. The list 2, 1 with count 2 becomes 1, 2; the list 2, 2, 1 with count
            // 3 has only two distinct codes and is refused.
            if (o.candidate_count > distinct) return fail(DECOMP_CREATE_CANDIDATES);
            std::memcpy(o.candidates, rebuilt, sizeof rebuilt);
            o.candidate_count = distinct;
            // A single candidate is that mode, as the statement reader makes it.
            if (distinct == 1) mode = rebuilt[0];
        }
    }
    // Written back so that the settings and the record agree. With the single candidate 3 both now
    // hold LOGADD, and the component set and the arrays are chosen for LOGADD, not for AUTO.
    o.mode = mode;
    d->mode = mode;

    if (o.criterion == 0) o.criterion = DECOMP_CRITERION_IC;
    if (!known_criterion(o.criterion)) return fail(DECOMP_CREATE_CRITERION);

    d->component_set = derive_component_set(o, mode);
    // Under NONE a flag from TCC to PCSA moves the set away from 99 and is refused here. TC and CC
    // are not part of that set, so the Hodrick-Prescott filter may still be asked for.
    if (mode == DECOMP_MODE_NONE && d->component_set != 99) return fail(DECOMP_CREATE_NONE_WITH_COMPONENTS);

    const bool tc = o.components[DECOMP_TC], cc = o.components[DECOMP_CC];
    d->hp_set = tc && cc ? DECOMP_HP_BOTH : tc ? DECOMP_HP_TREND : cc ? DECOMP_HP_CYCLE : DECOMP_HP_NONE;

    if (d->hp_set == DECOMP_HP_NONE) {
        d->lambda = missing_value();
    } else {
        // Only a missing LAMBDA becomes 1600; a 0 is kept as 0. The range test is negated so that
        // a NaN, for which both comparisons are false, is refused too.
        d->lambda = is_missing(o.lambda) ? kDefaultLambda : o.lambda;
        if (!(d->lambda >= 0 && d->lambda <= kMaxLambda)) return fail(DECOMP_CREATE_LAMBDA);
    }
    for (double& v : d->candidate_stats) v = missing_value();

    // With an initial length below 1 the capacity stays 0, and the first compute_decomposition
    // allocates for its own series.
    if (initial_length >= 1 && allocate_decomposition_arrays(d, initial_length) != 0) {
        // The shortfall has to be passed on before fail, which releases the record that holds it.
        host_note_memory_shortfall(d->shortfall);
        return fail(DECOMP_CREATE_MEMORY);
    }
    return DECOMP_OK;
}

// Overwrites the array pointers without releasing what they held, so arrays from an earlier length
// must first go through free_decomposition_arrays, as reset_for_series does.
int32_t allocate_decomposition_arrays(ZTSDECOMP* d, int32_t n) {
    if (!d || n < 1 || !known_component_set(d->component_set) || !known_hp_set(d->hp_set)) return DECOMP_BAD_ARGUMENTS;
    const uint8_t set = d->component_set;
    const uint8_t* f = d->settings.components;
    if (set != 99) d->tcc = take(d, n);
    // Sets 14, 15 and 16 have no SIC array: their kernels write SIC into TCS, IC or SA, which is
    // then turned into the wanted component in place.
    if (set == 10 || set == 12 || set == 13) d->sic = take(d, n);
    if (set != 11 && set != 99) d->sc = take(d, n);
    if (set == 10 || set == 14) d->tcs = take(d, n);
    if (set == 10 || set == 15) d->ic = take(d, n);
    if (set == 10 || set == 16) d->sa = take(d, n);
    // Set 10 gets this array even when PCSA was not asked for. In both cases SA exists as well,
    // which percent_change_of_adjusted needs.
    if (set == 10 || (set == 16 && f[DECOMP_PCSA])) d->pcsa = take(d, n);
    if (f[DECOMP_SCSTD]) d->scstd = take(d, n);
    if (d->hp_set == DECOMP_HP_BOTH || d->hp_set == DECOMP_HP_TREND) d->tc = take(d, n);
    if (d->hp_set == DECOMP_HP_BOTH || d->hp_set == DECOMP_HP_CYCLE) d->cc = take(d, n);
    if (d->hp_set != DECOMP_HP_NONE) d->hp_work = take(d, 6 * static_cast<int64_t>(n));
    // AUTO needs the room too, since LOGADD may turn out to be the mode in effect.
    if (d->mode == DECOMP_MODE_LOGADD || d->mode == DECOMP_MODE_AUTO) d->log_work = take(d, n);
    // The single requests are not tested; one look at the host's shortfall covers them together.
    // On failure capacity is not raised to n, so the next series goes through freeing and
    // allocating again.
    const int64_t shortfall = host_get_memory_shortfall();
    if (shortfall != 0) {
        d->shortfall += shortfall;
        return DECOMP_MEMORY;
    }
    d->capacity = n;
    return DECOMP_OK;
}

// Nulls each pointer after freeing it, so a second call finds nothing to free. Capacity 0 makes
// reset_for_series allocate for the next series of any length.
void free_decomposition_arrays(ZTSDECOMP* d) {
    if (!d) return;
    for (double** a : {&d->tcc, &d->sic, &d->sc, &d->scstd, &d->tcs, &d->ic, &d->sa, &d->pcsa, &d->tc, &d->cc,
                       &d->hp_work, &d->log_work}) {
        if (*a) pool_free(d->pool, *a, -1);
        *a = nullptr;
    }
    d->capacity = 0;
}

void destroy_decomposition(ZTSDECOMP** d) {
    if (!d || !*d) return;
    // The arrays go first, because their pointers and the pool are read from the record itself.
    free_decomposition_arrays(*d);
    pool_free((*d)->pool, *d, -1);
    *d = nullptr;
}

namespace {

// The record made ready for a series of n values: the arrays grown when needed, every
// result missing again, the caller's arrays taken.
int32_t reset_for_series(ZTSDECOMP* d, const double* y, const double* time_ids, const int32_t* season_index,
                         int32_t n) {
    // Arrays only grow; a shorter series reuses the larger ones. Nothing is copied over, as no
    // result of the previous series is kept.
    if (n > d->capacity) {
        free_decomposition_arrays(d);
        const int32_t r = allocate_decomposition_arrays(d, n);
        if (r != 0) return r;
    }
    d->n = n;
    // Only the first n entries are cleared, so in a record that held a longer series the entries
    // from n on may still show old values.
    for (double* a : {d->tcc, d->sic, d->sc, d->scstd, d->tcs, d->ic, d->sa, d->pcsa, d->tc, d->cc, d->log_work})
        fill_missing(a, n);
    fill_missing(d->hp_work, 6 * static_cast<int64_t>(n));
    for (double& v : d->candidate_stats) v = missing_value();
    d->mode_in_effect = 0;
    d->value_class = 0;
    d->candidate_error = 0;
    d->warning = 0;
    // The pointers are kept, not the data, so the caller's arrays must stay valid for as long as
    // they are read through the record.
    d->series = y;
    d->time_ids = time_ids;
    d->season_index = season_index;
    return DECOMP_OK;
}

// The mode in effect: the one asked for, the one the values call for (MULTORADD), or
// the best candidate by the criterion (the automatic mode). Without a mode the
// Hodrick-Prescott filter works on the series itself.
int32_t settle_mode(ZTSDECOMP* d, const double* y, int32_t n, const double*& hp_input) {
    switch (d->mode) {
        case DECOMP_MODE_ADD:
        case DECOMP_MODE_MULT:
        case DECOMP_MODE_LOGADD:
        case DECOMP_MODE_PSEUDOADD:
            d->mode_in_effect = d->mode;
            break;
        case DECOMP_MODE_MULTORADD:
            d->mode_in_effect = choose_from_data(y, n);
            break;
        // This case does not store a winner itself: it counts on the selection having set
        // mode_in_effect, which value_class_of reads below. The criterion decides the method, 1
        // and 2 by autocorrelation, 10 to 13 by readjustment; 99 passes creation but is refused
        // here.
        case DECOMP_MODE_AUTO: {
            int32_t r;
            const uint8_t c = d->settings.criterion;
            if (c == DECOMP_CRITERION_IC || c == DECOMP_CRITERION_SA)
                r = select_mode_by_autocorrelation(d);
            else if (c >= DECOMP_CRITERION_ABS_ERROR && c <= DECOMP_CRITERION_SQ_REL_ERROR)
                r = select_mode_by_readjustment(d);
            else
                return DECOMP_BAD_ARGUMENTS;
            if (r < 0) return r;
            // The candidates left their scratch in these arrays.
            for (double* a : {d->tcc, d->sc, d->sa, d->tcs}) fill_missing(a, n);
            break;
        }
        case DECOMP_MODE_NONE:
            d->mode_in_effect = DECOMP_MODE_NONE;
            // NONE allocates no TCC, so the input the driver chose beforehand would be null.
            hp_input = y;
            break;
        default:
            return DECOMP_BAD_ARGUMENTS;
    }
    d->value_class = value_class_of(d->mode_in_effect);
    return DECOMP_OK;
}

// The arrays of the record's component set (10 .. 16; 99 none) from the values y,
// in the kernel family fam. Returns the kernels' result: below 0 a failure, above 0
// no moving average could be formed.
int32_t compute_component_set(ZTSDECOMP* d, const double* y, int32_t n, uint8_t fam) {
    const int32_t s = d->season_length;
    const int32_t mf = d->missing_flag;
    int32_t r = 0;
    switch (d->component_set) {
        case 16:
            r = adjusted_of(fam)(y, n, s, mf, d->tcc, d->sc, d->sa);
            break;
        case 15:
            // IC first receives SIC, then each entry is replaced by the irregular component. A
            // result of 1 goes through the loop too, since the kernel then leaves neutral SIC and
            // SC values.
            r = components_of(fam)(y, n, s, mf, d->tcc, d->ic, d->sc);
            if (r >= 0)
                for (int32_t i = 0; i < n; ++i) d->ic[i] = irregular(fam, d->ic[i], d->sc[i]);
            break;
        case 14:
            // TCS serves as the SIC scratch here; the loop overwrites it with TCC and SC combined.
            r = components_of(fam)(y, n, s, mf, d->tcc, d->tcs, d->sc);
            if (r >= 0)
                for (int32_t i = 0; i < n; ++i)
                    d->tcs[i] = is_missing(d->tcc[i]) || is_missing(d->sc[i]) ? missing_value()
                                                                              : combine(fam, d->tcc[i], d->sc[i]);
            break;
        case 12:
        case 13:
            // One kernel call forms both SIC and SC, so the two sets share it and differ only in
            // what was asked for.
            r = components_of(fam)(y, n, s, mf, d->tcc, d->sic, d->sc);
            break;
        case 11: {
            // The moving average checks the bound of the mode in effect; for LOGADD the
            // positive bound holds for the logarithms, so a value of 1 or below fails.
            r = compute_centered_moving_average(y, n, s, d->value_class, mf, d->tcc);
            break;
        }
        case 10:
            r = components_of(fam)(y, n, s, mf, d->tcc, d->sic, d->sc);
            if (r >= 0) {
                for (int32_t i = 0; i < n; ++i) {
                    const double sc = d->sc[i], tcc = d->tcc[i];
                    // SC is missing when no SIC value exists for the season position, and then
                    // none of the three derived components can be formed.
                    if (is_missing(sc)) {
                        d->tcs[i] = d->ic[i] = d->sa[i] = missing_value();
                        continue;
                    }
                    d->tcs[i] = is_missing(tcc) ? missing_value() : combine(fam, tcc, sc);
                    const double ic = irregular(fam, d->sic[i], sc);
                    d->ic[i] = ic;
                    // At both ends of the series the moving average is missing while y and SC may
                    // be present. SA is then taken from y and SC directly, so it reaches further
                    // than TCC does.
                    if (is_present(tcc) && is_present(ic))
                        d->sa[i] = combine(fam, tcc, ic);
                    else if (is_missing(y[i]))
                        d->sa[i] = missing_value();
                    else
                        d->sa[i] = fam == DECOMP_MODE_ADD ? y[i] - sc : checked_quotient(y[i], sc);
                }
            }
            break;
        case 99:
            break;
        default:
            return DECOMP_BAD_ARGUMENTS;
    }
    return r;
}

// LOGADD: the wanted components back from the logarithms. A back-transform that
// reports an error is kept as a warning.
void back_transform_logadd(ZTSDECOMP* d, int32_t n) {
    // TCC is also brought back when only TC or CC is wanted, because the Hodrick-Prescott filter
    // reads it afterwards, and SA when only PCSA is wanted. Arrays of set 10 that nobody asked for
    // stay logarithms, and so does SCSTD, which is not in the list.
    const uint8_t* f = d->settings.components;
    const struct {
        double* a;
        bool wanted;
    } back[] = {
        {d->tcc, f[DECOMP_TCC] || f[DECOMP_TC] || f[DECOMP_CC]},
        {d->sic, f[DECOMP_SIC] != 0},
        {d->sc, f[DECOMP_SC] != 0},
        {d->tcs, f[DECOMP_TCS] != 0},
        {d->ic, f[DECOMP_IC] != 0},
        {d->sa, f[DECOMP_SA] || f[DECOMP_PCSA]},
    };
    // Works in place and goes on after an error, so one bad component does not hold back the
    // others. The warning replaces an earlier one.
    for (const auto& b : back)
        if (b.a && b.wanted && inverse_transform_series(b.a, n, TRANSFORM_LOG, 0.0, b.a) < 0)
            d->warning = DECOMP_WARN_LOGADD_BACK_TRANSFORM;
}

// PCSA: the change of the seasonally adjusted series against the value before.
void percent_change_of_adjusted(ZTSDECOMP* d, int32_t n) {
    // The first value has no predecessor.
    d->pcsa[0] = missing_value();
    for (int32_t i = 1; i < n; ++i) {
        const double a = d->sa[i - 1], b = d->sa[i];
        // The result is a fraction, not multiplied by 100: 100 followed by 110 gives 10 / 100 =
        // 0.1.
        d->pcsa[i] = is_missing(a) || is_missing(b) ? missing_value() : guarded_quotient(b - a, a);
    }
}

// The Hodrick-Prescott trend and cycle the record's set asks for.
int32_t apply_hp_set(ZTSDECOMP* d, const double* hp_input, int32_t n) {
    int32_t failed = 0;
    double* trend = d->hp_set == DECOMP_HP_CYCLE ? nullptr : d->tc;
    double* cycle = d->hp_set == DECOMP_HP_TREND ? nullptr : d->cc;
    const int32_t h = apply_hodrick_prescott_filter(hp_input, n, d->lambda, d->hp_work, trend, cycle, &failed);
    // Only negative codes are passed on; a positive result of the filter counts as success.
    return h < 0 ? h : DECOMP_OK;
}

}  // namespace

// The steps depend on their order: the arrays are cleared, the mode is settled, the components are
// computed (on logarithms for LOGADD), the spread is taken, the logarithms are undone, and PCSA
// and the Hodrick-Prescott filter then work on the restored SA and TCC.
int32_t compute_decomposition(ZTSDECOMP* d, const double* y, const double* time_ids, const int32_t* season_index,
                              int32_t n) {
    if (!d || !y || n < 1) return DECOMP_BAD_ARGUMENTS;
    if (const int32_t r = reset_for_series(d, y, time_ids, season_index, n); r != DECOMP_OK) return r;
    // Read only after the reset, which may have replaced the TCC array by a larger one.
    const double* hp_input = d->tcc;
    if (const int32_t r = settle_mode(d, y, n, hp_input); r != DECOMP_OK) return r;

    const bool logadd = d->mode_in_effect == DECOMP_MODE_LOGADD;
    if (logadd) {
        if (transform_series(y, n, TRANSFORM_LOG, 0.0, d->log_work) != 0) return DECOMP_VALUE_OUT_OF_RANGE;
        // From here on only the local y means the logarithms; d->series still points to the
        // caller's values.
        y = d->log_work;
    }

    const int32_t r = compute_component_set(d, y, n, kernel_family(d->mode_in_effect));
    if (r < 0) return r;
    if (r > 0) d->warning = DECOMP_WARN_NO_MOVING_AVERAGE;

    // Runs before the back-transform, so under LOGADD the deviations are differences of
    // logarithms. Its warning yields to one already set: with n <= s the missing moving average is
    // reported, not the missing standard error.
    if (d->scstd) {
        if (!seasonal_spread(d, n, d->season_length) && d->warning == 0) d->warning = DECOMP_WARN_NO_SEASON_STDERR;
    }
    if (logadd) back_transform_logadd(d, n);
    if (d->pcsa) percent_change_of_adjusted(d, n);
    if (d->hp_set != DECOMP_HP_NONE) {
        // A filter failure replaces the warning as the result, but the components computed so far
        // stay in the record.
        if (const int32_t h = apply_hp_set(d, hp_input, n); h < 0) return h;
    }
    return d->warning;
}
