// Spectral analysis: the work record's arrays sized for the series, the Fourier
// input prepared from the centred series, the coefficients at the Fourier
// frequencies, the periodogram, and the spectral density from the periodogram
// smoothed by a kernel (with its C= and EXPON= defaults) or by user weights.
#include "analyses/spectra.h"

#include <cmath>
#include <cstring>

#include "frame/abi/records.h"
#include "frame/host_calls.h"
#include "numeric/fft.h"
#include "numeric/values.h"

namespace {

using numeric::is_nonfinite_value;
using numeric::ordinary_missing;

constexpr int kAllocFlags = 0x2004;
// The largest int32_t: it bounds the working length, which the record stores in 32 bits, and the
// kernel width before its cast.
constexpr int32_t kWidthCap = 2147483647;

// Records, arrays and tables are all allocated from this pool and returned to it.
ZTSPOOL* spectral_pool() { return qm::host_record()->default_pool; }

// Gives the address of the k-th array pointer, so that allocation and release can loop over the
// arrays. An array added to the list needs kArrayCount raised with it, or it is neither allocated
// nor freed.
double** arrays(ZTSSPECTRA* r, int k) {
    double** all[] = {&r->re, &r->im, &r->chirp_re, &r->chirp_im, &r->period, &r->P, &r->S, &r->weights};
    return all[k];
}
constexpr int kArrayCount = 8;

// Each pointer is nulled after its release, so this also serves after an allocation loop that
// stopped halfway.
void release_arrays(ZTSSPECTRA* r) {
    for (int k = 0; k < kArrayCount; ++k) {
        double** a = arrays(r, k);
        if (*a) pool_free(spectral_pool(), *a, 0);
        *a = nullptr;
    }
}

// The length held in t is cleared with the pointers; if it stayed, tables_for would take freshly
// allocated room for tables already filled.
void release_tables(FftTables* t, int64_t* room) {
    if (t->c) pool_free(spectral_pool(), t->c, 0);
    if (t->s) pool_free(spectral_pool(), t->s, 0);
    *t = FftTables{0, nullptr, nullptr};
    *room = 0;
}

// Room in t for the tables of a length that needs `need` doubles in each; false
// when they cannot be allocated.
bool reserve_tables(FftTables* t, int64_t* room, int64_t need) {
    // A need of 0 succeeds without allocating, which is how an odd series length passes for the
    // real-data step.
    if (need <= *room) return true;
    // Growing discards the old tables instead of copying them; tables_for fills them again on
    // their next use.
    release_tables(t, room);
    const int64_t bytes = need * static_cast<int64_t>(sizeof(double));
    t->c = static_cast<double*>(pool_alloc(spectral_pool(), bytes, kAllocFlags));
    t->s = t->c ? static_cast<double*>(pool_alloc(spectral_pool(), bytes, kAllocFlags)) : nullptr;
    if (!t->s) {
        release_tables(t, room);
        return false;
    }
    *room = need;
    return true;
}

// The tables filled for length n by `fill` (refilled when they were for another
// length); null when they have no room for them.
const FftTables* tables_for(FftTables* t, int64_t room, int32_t n, int64_t (*length)(int32_t),
                            void (*fill)(FftTables*, int32_t)) {
    // The tables depend only on the length, so repeated analyses of equally long series skip the
    // fill.
    if (t->n != n) {
        const int64_t need = length(n);
        if (need == 0 || need > room) return nullptr;
        fill(t, n);
    }
    return t;
}

// Working length: twice the smallest power of two at or above n, in integers.
int64_t working_length(int32_t n) {
    // For n = 100 this gives p = 128 and a result of 256. The result is never below 2n, which
    // smooth_periodogram_by_window relies on when it lays two periods into one array. 64 bits are
    // needed because lengths above 536870912 give 2147483648 or more, which the caller then
    // refuses.
    int64_t p = 1;
    while (p < n) p *= 2;
    return 2 * p;
}

// Defaults used when C or the exponent is not given. With full_width the window spans all n
// offsets; otherwise it is cut at the bandwidth.
struct KernelRow {
    double C, expon;
    bool full_width;
};

KernelRow kernel_row(int code) {
    switch (code) {
        case 1:
            return {1.0, 0.2, false};
        case 2:
            return {0.5, 0.3333333333333333, false};
        case 3:
            return {0.6666666666666666, 0.2, false};
        case 4:
            return {0.25, 0.2, false};
        case 5:
            return {0.5, 0.2, true};
        case 6:
            return {1.0, 0.2, true};
        case 7:
            return {0.5, 0.3333333333333333, true};
        case 8:
            return {0.6666666666666666, 0.2, true};
        case 9:
            return {0.25, 0.2, true};
        case 10:
            return {0.5, 0.2, true};
        default:
            // An exponent of 0 makes the default bandwidth 1 for every length, and so a width of 1
            // + 2 * 1 = 3.
            return {1.0, 0.0, false};
    }
}

}  // namespace

int32_t prepare_spectral_work(ZTSSPECTRA** holder, int32_t n) {
    if (!holder) return SPECTRA_NO_HOLDER;
    ZTSPOOL* pool = spectral_pool();
    if (!*holder) {
        auto* r = static_cast<ZTSSPECTRA*>(pool_alloc(pool, sizeof(ZTSSPECTRA), kAllocFlags));
        if (!r) {
            host_note_memory_shortfall(host_get_memory_shortfall());
            return SPECTRA_NO_MEMORY;
        }
        // Zeroing gives null arrays and tables with no room, which the release and reserve helpers
        // depend on; the -1 in m then forces the first allocation.
        std::memset(r, 0, sizeof *r);
        r->n = -1;
        r->m = -1;
        *holder = r;
    }
    ZTSSPECTRA* r = *holder;
    if (n < 1) n = 1;
    const int64_t m = working_length(n);
    // Arrays only grow: a shorter series reuses them and r->m keeps the larger length. Growing
    // frees before it allocates, so results of an earlier analysis do not survive.
    if (r->m < 0 || m > r->m) {
        release_arrays(r);
        // Marked empty until every array exists, so that a failure below makes the next call
        // allocate afresh.
        r->m = -1;
        r->n = -1;
        // A working length beyond 32 bits fails here without trying any allocation, and the
        // shortfall is then worked out from m.
        bool ok = m <= kWidthCap;
        for (int k = 0; ok && k < kArrayCount; ++k) {
            *arrays(r, k) =
                static_cast<double*>(pool_alloc(pool, m * static_cast<int64_t>(sizeof(double)), kAllocFlags));
            ok = *arrays(r, k) != nullptr;
        }
        if (!ok) {
            // The shortfall is settled here, so that no later analysis inherits it.
            const int64_t shortfall = host_get_memory_shortfall();
            host_note_memory_shortfall(shortfall > 0 ? shortfall : m * static_cast<int64_t>(sizeof(double)));
            release_arrays(r);
            return SPECTRA_NO_MEMORY;
        }
        r->m = static_cast<int32_t>(m);
    }
    // The rotation factors of the transform that this length takes (of length L,
    // or of length m when the chirp-z transform runs instead) and, for even n, of
    // the real-data step.
    const int32_t L = n % 2 ? n : n / 2;
    // The count stays 0 for L = 1, and a count of 0 reserves the chirp tables instead of the
    // direct ones.
    int32_t factors[kFftMaxFactors], count = 0, squares = 0, largest = kFftMaxFactor, product = kFftMaxProduct;
    if (L >= 2) factor_fft_length(factors, L, &count, &squares, &largest, &product);
    // The chirp tables are sized for r->m rather than m, because kept arrays may be longer than
    // this series needs and the transform runs over r->m.
    const int64_t need = fft_table_length(count > 0 ? L : r->m), real_need = n % 2 ? 0 : real_fft_table_length(L);
    const bool reserved = (count > 0 ? reserve_tables(&r->tables, &r->tables_room, need)
                                     : reserve_tables(&r->chirp_tables, &r->chirp_tables_room, need)) &&
                          reserve_tables(&r->real_tables, &r->real_tables_room, real_need);
    if (!reserved) {
        const int64_t shortfall = host_get_memory_shortfall();
        host_note_memory_shortfall(shortfall > 0 ? shortfall
                                                 : (need + real_need) * static_cast<int64_t>(sizeof(double)));
        // Only n is invalidated; the arrays are intact and r->m still describes them, so a later
        // call retries just the tables.
        r->n = -1;
        return SPECTRA_NO_MEMORY;
    }
    // For n = 12 this records L = 6 and q = 7, for n = 7 L = 7 and q = 4. An even series is
    // transformed as L complex values, an odd one at full length.
    r->n = n;
    r->L = L;
    r->q = n / 2 + 1;
    return SPECTRA_OK;
}

// Loads the series into re and im, with missing values as 0. Without missing values the input is
// used as it stands. Otherwise the mean of the present values is subtracted from them, which puts
// the missing ones at the mean: 1, missing, 3, 5 has mean 3 and becomes -2, 0, 0, 2.
int32_t prepare_fourier_input(ZTSSPECTRA* r, const double* x) {
    const int32_t n = r->n;
    int32_t missing = 0;
    double sum = 0.0;
    auto take = [&](double v) {
        if (is_nonfinite_value(v)) {
            ++missing;
            return 0.0;
        }
        sum += v;
        return v;
    };
    if (n % 2) {
        for (int32_t t = 0; t < n; ++t) {
            r->re[t] = take(x[t]);
            r->im[t] = 0.0;
        }
    } else {
        // An even series is packed in pairs, even positions in re and odd ones in im, so that a
        // transform of half the length suffices; unscramble_real_fft separates them later.
        for (int32_t j = 0; j < n / 2; ++j) {
            r->re[j] = take(x[2 * j]);
            r->im[j] = take(x[2 * j + 1]);
        }
    }
    r->nonmissing = n - missing;
    // Leaves before the division by the count; callers must not go on to the periodogram, which
    // divides by it too.
    if (r->nonmissing == 0) return SPECTRA_ALL_MISSING;
    if (missing == 0) return SPECTRA_OK;
    const double mean = sum / r->nonmissing;
    if (n % 2) {
        for (int32_t t = 0; t < n; ++t)
            if (!is_nonfinite_value(x[t])) r->re[t] -= mean;
    } else {
        for (int32_t j = 0; j < n / 2; ++j) {
            if (!is_nonfinite_value(x[2 * j])) r->re[j] -= mean;
            if (!is_nonfinite_value(x[2 * j + 1])) r->im[j] -= mean;
        }
    }
    return SPECTRA_SOME_MISSING;
}

int32_t compute_fourier_auto(ZTSSPECTRA* r, const double* x) {
    int32_t code = prepare_fourier_input(r, x);
    if (code == SPECTRA_ALL_MISSING) return code;
    const int32_t L = r->L;
    if (compute_fft(r->re, r->im, L, L, L, 1,
                    tables_for(&r->tables, r->tables_room, L, fft_table_length, fill_fft_tables)) != 0) {
        // The transform works in re and im themselves, so the input is rebuilt from x before the
        // chirp-z route. x must therefore not be one of the record's own arrays.
        code = prepare_fourier_input(r, x);
        compute_chirp_z_dft(
            r->re, r->im, r->chirp_re, r->chirp_im, L, r->m, 1,
            tables_for(&r->chirp_tables, r->chirp_tables_room, r->m, fft_table_length, fill_fft_tables));
    }
    // Only the packed even case needs separating and halving. It turns L complex values into q = L
    // + 1 coefficients, from frequency 0 to the Nyquist frequency.
    if (r->n % 2 == 0) {
        unscramble_real_fft(
            r->re, r->im, L, 1,
            tables_for(&r->real_tables, r->real_tables_room, L, real_fft_table_length, fill_real_fft_tables));
        for (int32_t k = 0; k < r->q; ++k) {
            r->re[k] *= 0.5;
            r->im[k] *= 0.5;
        }
    }
    return code;
}

void get_fourier_coefficients(const ZTSSPECTRA* r, int32_t* n, int32_t* q, double** re, double** im) {
    *n = r->n;
    *q = r->q;
    *re = r->re;
    *im = r->im;
}

// Fills only what is asked for: with a null P the record keeps its old periodogram, which the
// smoothing would then read. S is merely handed out here and gets its values from the smoothing.
void compute_periodogram(ZTSSPECTRA* r, int32_t* q, double** period, double** P, double** S) {
    *q = r->q;
    if (period) {
        // Frequency 0 has no finite period. For n = 12 the others are 12, 6, 4, 3, 2.4 and 2.
        r->period[0] = ordinary_missing();
        for (int32_t k = 1; k < r->q; ++k) r->period[k] = static_cast<double>(r->n) / k;
        *period = r->period;
    }
    if (P) {
        // Scales by the present values, not by n: with 10 present, re = 3 and im = 4 give 0.2 * 25
        // = 5.
        const double f = 2.0 / r->nonmissing;
        for (int32_t k = 0; k < r->q; ++k) r->P[k] = f * (r->re[k] * r->re[k] + r->im[k] * r->im[k]);
        *P = r->P;
    }
    if (S) *S = r->S;
}

// Has to follow compute_periodogram, which would otherwise write P[0] again from the coefficients.
void clear_zero_frequency(ZTSSPECTRA* r) {
    if (r->q > 0) r->P[0] = r->re[0] = r->im[0] = 0.0;
}

int32_t smooth_periodogram_by_kernel(int code, bool c_given, bool expon_given, double C, double expon, ZTSSPECTRA* r) {
    const KernelRow row = kernel_row(code);
    if (!c_given) C = row.C;
    if (!expon_given) expon = row.expon;
    // Integer division comes first, so q is the number of frequencies. For code 1 and n = 100, q =
    // 51, M = 51^0.2 or about 2.2, and the width is 1 + 2 * 3 = 7.
    const double q = r->n / 2 + 1;
    const double M = C * std::pow(q, expon);
    int32_t width = r->n;
    if (!row.full_width) {
        const double w = 1 + 2 * std::ceil(M);
        // The negated test sends NaN and values below 1 to width 1, and the cap keeps the cast
        // within the range of int32_t.
        width = !(w >= 1) ? 1 : w > kWidthCap ? kWidthCap : static_cast<int32_t>(w);
    }
    // The kernel and window live on the stack, which suffices because the smoothing finishes
    // before this function returns.
    ZTSKERNEL kernel{kernel_window_function(code >= 1 && code <= 10 ? code : 0), M, r->n, width};
    ZTSWINDOW window{&kernel, get_window_width, get_window_weight};
    return smooth_periodogram_by_window(&window, r);
}

int32_t smooth_periodogram_by_weights(const double* values, int32_t count, ZTSSPECTRA* r) {
    // The values are referred to, not copied, and the final true lets weights with a negative
    // total through.
    ZTSWEIGHTS weights{values, count};
    ZTSWINDOW window{&weights, get_weights_count, get_centered_weight};
    return smooth_periodogram_by_window(&window, r, true);
}

int32_t smooth_periodogram_by_window(const ZTSWINDOW* window, ZTSSPECTRA* r, bool user_weights) {
    const int32_t c = window->width(window);
    const int32_t N = r->n;
    // No more than N slots are needed, since the extended periodogram repeats after N. Wider
    // windows are folded into them.
    const int32_t s = c < N ? c : N;
    const int32_t h = s / 2;
    double* slot = r->weights;
    for (int32_t k = 0; k < s; ++k) slot[k] = 0.0;
    // A window of width 1 is plain 1.0 without asking the weight function.
    slot[h] = c > 1 ? window->weight(window, 0) : 1.0;
    for (int32_t j = 1; j <= c / 2; ++j) {
        // An even width has one more offset below the centre than above: c = 4 uses -2 to 1. When
        // c exceeds N the remainders fold: with c = 7 and N = 4, offsets 3 and -1 both land in
        // slot 1.
        if (2 * static_cast<int64_t>(j) < c) slot[(h + static_cast<int64_t>(j)) % s] += window->weight(window, j);
        int64_t lo = (h - static_cast<int64_t>(j)) % s;
        if (lo < 0) lo += s;
        slot[lo] += window->weight(window, -j);
    }
    double sigma = 0.0, size = 0.0;
    for (int32_t k = 0; k < s; ++k) {
        sigma += slot[k];
        size += std::fabs(slot[k]);
    }
    // A kernel must sum above the bound; user weights may sum to a negative total.
    const double judged = user_weights ? std::fabs(sigma) : sigma;
    // Compares the total with the summed magnitudes, so weights that cancel are refused at any
    // scale, as is a NaN total. User weights -1, -2, -1 pass and become 0.25, 0.5, 0.25 after the
    // division.
    if (!(judged > 1e-12 * size)) {
        for (int32_t i = 0; i < r->q; ++i) r->S[i] = ordinary_missing();
        return SPECTRA_DEGENERATE_WEIGHTS;
    }
    for (int32_t k = 0; k < s; ++k) slot[k] /= sigma;

    double* P = r->P;
    // A series of one value has no P[1] for the reflection to read.
    if (N / 2 == 0) {
        r->S[0] = P[0];
        return SPECTRA_OK;
    }
    // The periodogram over two periods of N, reflected at 0 and at the Nyquist
    // frequency, with P_0 read as P_1.
    double* ext = r->chirp_re;
    // The scratch array is free once the transform is done and holds at least 2N values. For N = 5
    // one period reads P1, P1, P2, P2, P1.
    const int32_t half = N / 2;
    for (int32_t j = 0; j < N; ++j) {
        const int32_t f = j <= half ? j : N - j;
        ext[j] = ext[j + N] = f == 0 ? P[1] : P[f];
    }
    // Places slot h on ext[N + i], which is frequency i. With s = N the last read is at 2N - 1,
    // the end of the extension.
    const int64_t base = static_cast<int64_t>(N) - h;
    for (int32_t i = 0; i <= half; ++i) {
        const double* p = ext + base + i;
        double sum = 0.0;
        for (int32_t k = 0; k < s; ++k) sum += slot[k] * p[k];
        r->S[i] = sum;
    }
    return SPECTRA_OK;
}

// Runs the steps in the order they depend on one another and stops at the first that leaves
// nothing to smooth. Missing values alone do not stop it.
SpectralRun estimate_spectrum(ZTSSPECTRA** holder, const double* x, int32_t n, const ZTSSPECSET& set) {
    SpectralRun run{};
    run.prepare = prepare_spectral_work(holder, n);
    if (run.prepare != SPECTRA_OK) return run;
    ZTSSPECTRA* rec = *holder;
    run.transform = compute_fourier_auto(rec, x);
    if (run.transform != SPECTRA_OK && run.transform != SPECTRA_SOME_MISSING) return run;
    int32_t length = 0, q = 0;
    double *re = nullptr, *im = nullptr, *period = nullptr, *P = nullptr, *S = nullptr;
    get_fourier_coefficients(rec, &length, &q, &re, &im);
    compute_periodogram(rec, &q, &period, &P, &S);
    // Between periodogram and smoothing, since both share r->P. The smoothing reads P[1] in place
    // of P[0], so for two or more values this changes the periodogram but not the density.
    if (q > 0 && set.adjustmean) clear_zero_frequency(rec);
    if (set.weights_count >= 1)
        run.smoothing = smooth_periodogram_by_weights(set.weights, set.weights_count, rec);
    else
        run.smoothing =
            smooth_periodogram_by_kernel(set.kernel, set.c_given != 0, set.expon_given != 0, set.c, set.expon, rec);
    // Set even when the smoothing reported degenerate weights, so callers must look at
    // run.smoothing as well. The record still belongs to the holder, and the next analysis through
    // that holder overwrites it.
    run.record = rec;
    return run;
}

void free_spectral_work(ZTSSPECTRA** holder) {
    if (!holder || !*holder) return;
    // Arrays and tables go first, because their pointers are stored in the record freed last.
    release_arrays(*holder);
    release_tables(&(*holder)->tables, &(*holder)->tables_room);
    release_tables(&(*holder)->chirp_tables, &(*holder)->chirp_tables_room);
    release_tables(&(*holder)->real_tables, &(*holder)->real_tables_room);
    pool_free(spectral_pool(), *holder, 0);
    *holder = nullptr;
}
