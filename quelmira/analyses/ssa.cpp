// Singular spectrum analysis: the state record grown for each series, the centred
// span embedded by rows of lagged windows, its singular values and vectors from
// compute_svd, the components summed per group (a group's mask or the rest) and each
// sum turned back into a series by averaging its anti-diagonals, with the result
// codes mapped to their messages.
#include "analyses/ssa.h"

#include <cmath>
#include <cstring>

#include "frame/host_calls.h"
#include "numeric/svd.h"
#include "numeric/values.h"

namespace {

using numeric::is_nonfinite_value;
using numeric::ordinary_missing;

constexpr int kAllocFlags = POOL_BLOCK;
constexpr double kSumBound = 1.491668147e-154;

template <typename T>
T* take(ZTSSSA* s, int64_t count) {
    return static_cast<T*>(pool_alloc(s->pool, count * static_cast<int64_t>(sizeof(T)), kAllocFlags));
}

void release(ZTSSSA* s, void* block) {
    if (block) pool_free(s->pool, block, 0);
}

void fill_missing(double* a, int64_t n) {
    if (!a) return;
    const double m = ordinary_missing();
    for (int64_t i = 0; i < n; ++i) a[i] = m;
}

void add_failures(ZTSSSA* s, int64_t amount) {
    if (amount <= 0) return;
    const uint64_t total = static_cast<uint64_t>(s->failures) + static_cast<uint64_t>(amount);
    s->failures = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
}

// The anti-diagonal means of the K x L matrix W: out[t] = the mean of the finite
// W[i][j] with i + j = t, summed in the order of j; missing when there is none
// (the result is then false); with `span`, out[t] = (span[t] - mean) - that mean.
// *any tells whether some out[t] is not missing. The rows are read from the last to the first, so each
// sum still takes its entries in the order of j while W is read row by row; an entry
// that is not finite sends the work to the entry-by-entry pass.
bool average_diagonals(const double* W, int64_t K, int64_t L, const double* span, double mean, double* out, bool* any) {
    const int64_t T = K + L - 1;
    for (int64_t t = 0; t < T; ++t) out[t] = 0.0;
    bool finite = true;
    for (int64_t i = K - 1; i >= 0; --i) {
        const double* row = W + i * L;
        double* sums = out + i;
        for (int64_t j = 0; j < L; ++j) {
            finite = finite && !is_nonfinite_value(row[j]);
            sums[j] += row[j];
        }
    }
    bool complete = true;
    for (int64_t t = 0; t < T; ++t) {
        const int64_t j0 = t - K + 1 > 0 ? t - K + 1 : 0;
        const int64_t j1 = t < L - 1 ? t : L - 1;
        if (finite) {
            out[t] /= static_cast<double>(j1 - j0 + 1);
            if (span) out[t] = (span[t] - mean) - out[t];
            *any = true;
            continue;
        }
        double sum = 0.0;
        int64_t count = 0;
        for (int64_t j = j0; j <= j1; ++j) {
            const double w = W[(t - j) * L + j];
            if (is_nonfinite_value(w)) continue;
            sum += w;
            ++count;
        }
        if (count > 0) {
            out[t] = sum / static_cast<double>(count);
            if (span) out[t] = (span[t] - mean) - out[t];
            *any = true;
        } else {
            out[t] = ordinary_missing();
            complete = false;
        }
    }
    return complete;
}

// W = sum over the components p whose mask byte is set (clear with `rest`) of
// s_p u_p v_p^T, each entry summed in the order of p. Entry (i, j) is the product
// of row i of U, scaled, with row j of V: both rows are contiguous. Eight entries of
// a row are formed together, for a block of rows at a time, so that the eight rows
// of V stay in the cache while the block uses them. The components are taken from a
// list of at most kChunk at a time, W carrying the sums from one list to the next.
void sum_components(ZTSSSA* s, const uint8_t* mask, bool rest, int64_t K, int64_t L) {
    constexpr int kChunk = 256;
    constexpr int64_t kRowBlock = 8;
    const double* U = s->left;
    const double* V = s->right;
    const double* sigma = s->singular;
    double* W = s->work;
    int32_t list[kChunk];
    int64_t next = 0;
    bool first_list = true;
    do {
        int count = 0;
        for (; next < L && count < kChunk; ++next)
            if ((mask[next] != 0) != rest) list[count++] = static_cast<int32_t>(next);
        if (count == 0 && !first_list) break;
        for (int64_t i0 = 0; i0 < K; i0 += kRowBlock) {
            const int64_t i1 = i0 + kRowBlock < K ? i0 + kRowBlock : K;
            int64_t j = 0;
            for (; j + 8 <= L; j += 8) {
                const double* v = V + j * L;
                for (int64_t i = i0; i < i1; ++i) {
                    const double* u = U + i * L;
                    double* row = W + i * L + j;
                    double w[8];
                    for (int q = 0; q < 8; ++q) w[q] = first_list ? 0.0 : row[q];
                    for (int c = 0; c < count; ++c) {
                        const int32_t p = list[c];
                        const double scaled = u[p] * sigma[p];
                        for (int q = 0; q < 8; ++q) w[q] += scaled * v[q * L + p];
                    }
                    for (int q = 0; q < 8; ++q) row[q] = w[q];
                }
            }
            for (; j < L; ++j) {
                const double* v = V + j * L;
                for (int64_t i = i0; i < i1; ++i) {
                    const double* u = U + i * L;
                    double w = first_list ? 0.0 : W[i * L + j];
                    for (int c = 0; c < count; ++c) {
                        const int32_t p = list[c];
                        w += u[p] * sigma[p] * v[p];
                    }
                    W[i * L + j] = w;
                }
            }
        }
        first_list = false;
    } while (next < L);
}

}  // namespace

int create_ssa(ZTSPOOL* pool, int32_t n, int32_t L, int32_t groups, ZTSSSA** out) {
    if (!pool || !out || n < 0 || L < 0 || groups < 0) return SSA_BAD_ARGUMENTS;
    *out = nullptr;
    auto* s = static_cast<ZTSSSA*>(pool_alloc(pool, sizeof(ZTSSSA), kAllocFlags));
    if (!s) {
        host_note_memory_shortfall(host_get_memory_shortfall());
        return SSA_MEMORY;
    }
    std::memset(s, 0, sizeof *s);
    s->pool = pool;
    s->share_total = s->singular_sum = ordinary_missing();
    if (allocate_ssa_arrays(s, n, L, groups) != 0) {
        host_note_memory_shortfall(static_cast<int64_t>(s->failures));
        destroy_ssa(&s);
        return SSA_MEMORY;
    }
    *out = s;
    return SSA_OK;
}

int allocate_ssa_arrays(ZTSSSA* s, int32_t n, int32_t L, int32_t G) {
    if (!s || n < 0 || L < 0 || G < 0) return SSA_BAD_ARGUMENTS;
    // Only a window the series can use is allocated for.
    int64_t window = L < n / 2 ? L : n / 2;
    if (window < 1) window = 1;
    const int64_t K = n - window + 1 > 2 * window + 1 ? n - window + 1 : 2 * window + 1;
    const int64_t cells = window * K;
    s->trajectory = take<double>(s, cells);
    s->left = take<double>(s, cells);
    s->work = take<double>(s, cells);
    s->right = take<double>(s, window * window);
    s->singular = take<double>(s, window);
    s->shares = take<double>(s, window);
    s->svd_work = take<double>(s, window);
    s->masks = take<uint8_t*>(s, G);
    s->members = take<int32_t>(s, G);
    s->reconstructed = take<double*>(s, G);
    s->group_table = take<double*>(s, G);
    s->alloc_groups = G;  // the tables are freed group by group
    for (int32_t g = 0; g < G; ++g) {
        if (s->masks) s->masks[g] = take<uint8_t>(s, window);
        if (s->reconstructed) s->reconstructed[g] = take<double>(s, n > 0 ? n : 1);
    }
    const int64_t shortfall = host_get_memory_shortfall();
    add_failures(s, shortfall);
    if (shortfall != 0) return SSA_MEMORY;
    s->alloc_n = n;
    s->alloc_K = static_cast<int32_t>(K);
    s->alloc_L = static_cast<int32_t>(window);
    return SSA_OK;
}

void free_ssa_arrays(ZTSSSA* s) {
    if (!s) return;
    for (double** a : {&s->trajectory, &s->left, &s->work, &s->right, &s->singular, &s->shares, &s->svd_work}) {
        release(s, *a);
        *a = nullptr;
    }
    for (int32_t g = 0; g < s->alloc_groups; ++g) {
        if (s->masks) release(s, s->masks[g]);
        if (s->reconstructed) release(s, s->reconstructed[g]);
    }
    release(s, s->masks);
    release(s, s->members);
    release(s, s->reconstructed);
    release(s, s->group_table);
    s->masks = nullptr;
    s->members = nullptr;
    s->reconstructed = nullptr;
    s->group_table = nullptr;
    s->alloc_n = s->alloc_K = s->alloc_L = s->alloc_groups = 0;
}

void destroy_ssa(ZTSSSA** state) {
    if (!state || !*state) return;
    ZTSSSA* s = *state;
    free_ssa_arrays(s);
    pool_free(s->pool, s, sizeof *s);
    *state = nullptr;
}

int compute_ssa(ZTSSSA* s, const double* x, int32_t n, const ZTSSSAOPT* options) {
    if (!s || !x || n < 0) return SSA_BAD_ARGUMENTS;
    s->series = x;
    s->span = n;
    auto fail = [&](int code) {
        s->status = code;
        return code;
    };

    // Trim to the non-missing span.
    int32_t first = 0, last = n - 1;
    while (first < n && is_nonfinite_value(x[first])) ++first;
    while (last >= first && is_nonfinite_value(x[last])) --last;
    if (first > last) {
        s->span = 0;
        return fail(SSA_BAD_ARGUMENTS);
    }
    s->first = x + first;
    s->last = x + last;
    const int32_t span = last - first + 1;
    s->span = span;
    for (int32_t i = first; i <= last; ++i)
        if (is_nonfinite_value(x[i])) return fail(SSA_MISSING_IN_SPAN);

    if (!options || !options->valid) return fail(SSA_BAD_ARGUMENTS);
    s->settings = *options;
    s->groups = options->groups;
    const int32_t G = s->groups;

    double mean = 0.0;
    if (s->settings.centre) {
        double sum = 0.0;
        for (int32_t i = first; i <= last; ++i) sum += x[i];
        mean = sum / span;
    }
    s->mean_removed = mean;

    if (s->settings.mode == 0) s->settings.mode = 1;
    if (s->settings.mode != 1 && s->settings.mode != 2) return SSA_UNKNOWN_GROUPING;

    const int32_t length = s->settings.length;
    if (span < 1 || length < 1) return fail(SSA_BAD_ARGUMENTS);
    if (span < 3) {
        s->window = 1;
        return fail(SSA_TOO_FEW_VALUES);
    }
    int32_t L = length;
    if (span / 2 < L) L = span / 2;
    if (2147483647 / span < L) L = 2147483647 / span;
    const bool reduced = length > L;
    s->window = L;

    if (s->alloc_n < n || s->alloc_L < L || s->alloc_groups < G) {
        free_ssa_arrays(s);
        const int r = allocate_ssa_arrays(s, n, L, G);
        if (r < 0) return fail(r);
    }

    const int64_t K = static_cast<int64_t>(span) - L + 1;
    s->K = static_cast<int32_t>(K);
    fill_missing(s->trajectory, K * L);
    fill_missing(s->left, K * L);
    fill_missing(s->work, K * L);
    fill_missing(s->right, static_cast<int64_t>(L) * L);
    fill_missing(s->singular, L);
    fill_missing(s->shares, L);
    for (int32_t g = 0; g < G; ++g) {
        std::memset(s->masks[g], 0, static_cast<size_t>(L));
        s->members[g] = 0;
        fill_missing(s->reconstructed[g] + first, span);
    }
    s->share_total = s->singular_sum = ordinary_missing();

    if (L < 2 || (span + 1) / 2 < L) return fail(SSA_BAD_ARGUMENTS);
    s->status = 0;
    if (K < 3) return fail(SSA_TOO_FEW_VALUES);

    for (int64_t i = 0; i < K; ++i)
        for (int64_t j = 0; j < L; ++j) s->trajectory[i * L + j] = x[first + i + j] - mean;

    if (K < L || !s->left || !s->right || !s->singular || !s->svd_work) return fail(SSA_BAD_ARGUMENTS);
    std::memcpy(s->left, s->trajectory, static_cast<size_t>(K * L) * sizeof(double));
    if (compute_svd(s->K, L, s->left, s->right, s->singular, s->svd_work) < 0) return fail(SSA_NO_CONVERGENCE);

    double S = 0.0;
    for (int32_t k = 0; k < L; ++k) {
        if (!is_nonfinite_value(s->singular[k])) S += s->singular[k];
        s->shares[k] = S;
    }
    s->singular_sum = S;
    s->share_total = 1.0;
    if (!(std::fabs(S) >= kSumBound)) return fail(SSA_NO_SINGULAR_VALUES);
    for (int32_t k = 0; k < L; ++k)
        s->shares[k] = is_nonfinite_value(s->singular[k]) ? ordinary_missing() : s->shares[k] / S;

    if (s->settings.mode == 1) {
        const double t = s->settings.threshold;
        if (!(t >= 0.0 && t <= 1.0) || G < 1) return fail(SSA_BAD_ARGUMENTS);
        int32_t i = L;
        for (int32_t k = 0; k < L; ++k)
            if (!is_nonfinite_value(s->shares[k]) && s->shares[k] >= t) {
                i = k;
                break;
            }
        const int32_t a = i == 0 ? 1 : (i + 1 < L - 1 ? i + 1 : L - 1);
        if (G < 2) return fail(SSA_BAD_ARGUMENTS);
        for (int32_t k = a; k < L; ++k) s->masks[G - 1][k] = 1;
        const int32_t each = a / (G - 1), extra = a % (G - 1);
        int32_t next = 0;
        for (int32_t g = 0; g < G - 1; ++g) {
            const int32_t count = each + (g < extra ? 1 : 0);
            for (int32_t k = 0; k < count; ++k) s->masks[g][next + k] = 1;
            next += count;
        }
    } else {
        for (int32_t g = 0; g < G; ++g) std::memcpy(s->masks[g], s->settings.masks[g], static_cast<size_t>(L));
    }

    bool empty_group = false, missing_value = false;
    for (int32_t g = 0; g < G; ++g) {
        int32_t count = 0;
        for (int32_t k = 0; k < L; ++k) count += s->masks[g][k] ? 1 : 0;
        s->members[g] = count;
        if (count == 0) empty_group = true;
    }

    if (!s->work) return fail(SSA_BAD_ARGUMENTS);
    for (int32_t g = 0; g < G; ++g) {
        if (s->members[g] == 0) continue;
        // The components of all the groups together give back the centred span: a
        // group holding more than half of them is that span minus the rest.
        const bool rest = 2 * static_cast<int64_t>(s->members[g]) > L;
        sum_components(s, s->masks[g], rest, K, L);
        double* out = s->reconstructed[g] + first;
        bool any = false;
        if (!average_diagonals(s->work, K, L, rest ? x + first : nullptr, mean, out, &any)) missing_value = true;
        if (!any) return fail(SSA_GROUP_MISSING);
    }
    if (missing_value) return SSA_WARN_MISSING_VALUES;
    if (empty_group) return SSA_WARN_EMPTY_GROUP;
    return reduced ? SSA_WARN_WINDOW_REDUCED : SSA_OK;
}

int32_t ssa_result_message(int32_t r) {
    switch (r) {
        case SSA_OK:
            return 0;
        case SSA_WARN_MISSING_VALUES:
            return 2110;
        case SSA_WARN_EMPTY_GROUP:
            return 2111;
        case SSA_WARN_WINDOW_REDUCED:
            return 2112;
        case SSA_TOO_FEW_VALUES:
            return 2114;
        case SSA_GROUP_MISSING:
            return 2117;
        case SSA_NO_CONVERGENCE:
            return 2116;
        case SSA_FAILED:
            return 2115;
        case SSA_UNKNOWN_GROUPING:
            return 2113;
        default:
            return 2120;
    }
}
