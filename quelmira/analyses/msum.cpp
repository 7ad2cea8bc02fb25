// Moving sums: each position's window summed over its present values (weighted
// when weights are given), with the caller's rule for missing values and divisor;
// windows that lie wholly inside the series share one running sum.
#include "analyses/msum.h"

#include <algorithm>
#include <cmath>

#include "analyses/decomp_values.h"
#include "frame/host_calls.h"

namespace {

using qm::decomp::is_missing;

inline double by_kind(double x, int32_t kind) {
    if (kind == MSUM_VALUES) return x;
    if (kind == MSUM_SQUARES) return x * x;
    return std::fabs(x);
}

struct Window {
    double sum = 0.0;
    int32_t count = 0;  // present values
};

// Four whole windows of k values starting at first, first - 1, first - 2 and
// first - 3, unweighted, each summed in index order as a window on its own would be;
// the four sums run side by side.
template <int32_t Kind>
void four_windows(const double* src, int32_t first, int32_t k, Window* w) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int32_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
    const double* p = src + first - 3;
    for (int32_t i = 0; i < k; ++i, ++p) {
        const double x3 = p[0], x2 = p[1], x1 = p[2], x0 = p[3];
        if (!is_missing(x0)) s0 += by_kind(x0, Kind), ++c0;
        if (!is_missing(x1)) s1 += by_kind(x1, Kind), ++c1;
        if (!is_missing(x2)) s2 += by_kind(x2, Kind), ++c2;
        if (!is_missing(x3)) s3 += by_kind(x3, Kind), ++c3;
    }
    w[0] = {s0, c0};
    w[1] = {s1, c1};
    w[2] = {s2, c2};
    w[3] = {s3, c3};
}

}  // namespace

int32_t ztsmsum(const double* src, int32_t n, const double* weights, int32_t k, int32_t lead, int32_t missing_mode,
                int32_t divisor, int32_t value_kind, double* dst) {
    const int32_t lag = k - lead - 1;
    if (k < 1 || lead < 0 || lag < 0) {
        host_internal_error("exptran: ztsmsum: window size k=%i lead=%i lag=%i", k, lead, lag);
        return n;
    }
    if (k == 1) {
        for (int32_t t = 0; t < n; ++t)
            dst[t] = is_missing(src[t]) ? qm::decomp::missing_value() : by_kind(src[t], value_kind);
        return 0;
    }
    if (n <= 0) return 0;

    const double full = static_cast<double>(std::min(k, n));
    auto add = [&](Window& w, int32_t p, int32_t window_start) {
        double x = src[p];
        if (is_missing(x)) return;
        double v = by_kind(x, value_kind);
        if (weights) v *= weights[p - window_start];
        w.sum += v;
        ++w.count;
    };
    auto remove = [&](Window& w, int32_t p) {
        double x = src[p];
        if (is_missing(x)) return;
        w.sum -= by_kind(x, value_kind);
        --w.count;
    };

    int32_t lost = 0;
    auto finish = [&](int32_t t, const Window& w, int32_t present_span) {
        const bool given = (missing_mode == MSUM_ANY_PRESENT && w.count > 0) ||
                           (missing_mode == MSUM_ALL_PRESENT && w.count == present_span);
        if (!given) {
            dst[t] = qm::decomp::missing_value();
            if (!is_missing(src[t])) ++lost;
            return;
        }
        if (divisor >= 0)
            dst[t] = w.count > divisor ? w.sum / static_cast<double>(w.count - divisor) : 0.0;
        else if (divisor == MSUM_SCALED_MEAN)
            dst[t] = w.sum * full / static_cast<double>(w.count);
        else
            dst[t] = w.sum;
    };
    Window running;
    bool have_running = false;
    int32_t run_lo = 0, run_hi = -1;
    for (int32_t t = n - 1; t >= 0; --t) {
        const int32_t lo = t - lag, hi = t + lead;
        if (!weights && hi <= n - 1 && lo - 3 >= 0) {
            // the whole windows of t, t - 1, t - 2 and t - 3 together
            Window four[4];
            if (value_kind == MSUM_VALUES)
                four_windows<MSUM_VALUES>(src, lo, k, four);
            else if (value_kind == MSUM_SQUARES)
                four_windows<MSUM_SQUARES>(src, lo, k, four);
            else
                four_windows<MSUM_ABSOLUTE>(src, lo, k, four);
            for (int32_t q = 0; q < 4; ++q) finish(t - q, four[q], k);
            have_running = false;
            running = Window{};
            t -= 3;
            continue;
        }
        const int32_t lo_c = std::max(lo, 0), hi_c = std::min(hi, n - 1);
        Window w;
        if ((lo >= 0 && hi <= n - 1) || weights) {
            // A full window (or a weighted one) is summed afresh in index order.
            for (int32_t p = lo_c; p <= hi_c; ++p) add(w, p, lo);
            have_running = false;
        } else if (!have_running) {
            for (int32_t p = lo_c; p <= hi_c; ++p) add(running, p, lo);
            run_lo = lo_c;
            run_hi = hi_c;
            have_running = true;
            w = running;
        } else {
            while (run_lo > lo_c) add(running, --run_lo, lo);
            while (run_hi > hi_c) remove(running, run_hi--);
            w = running;
        }
        if (!have_running) running = Window{};
        finish(t, w, hi_c - lo_c + 1);
    }
    return lost;
}
