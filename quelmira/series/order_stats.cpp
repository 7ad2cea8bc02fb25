// Order-statistic selection: tie blocks are peeled off the ends while a requested
// rank sits there, the middle ranks are resolved by a three-way quickselect over an
// explicit task stack.
#include "series/order_stats.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace {

constexpr int kMaxRanks = 32;
constexpr int kTieSlots = 32;
// Relative tolerance under which a running weight counts as equal to a target.
constexpr double kWeightTolerance = 1.0000000000002274;

struct Selector {
    double* v;
    double* w;
    unsigned char* rec;
    int64_t rsize;
    unsigned char* scratch;
    double scale;

    double weight(int64_t i) const { return w ? w[i] * scale : 1.0; }

    void swap(int64_t i, int64_t j) {
        if (i == j) return;
        std::swap(v[i], v[j]);
        if (w) std::swap(w[i], w[j]);
        if (rec) {
            std::memcpy(scratch, rec + i * rsize, rsize);
            std::memcpy(rec + i * rsize, rec + j * rsize, rsize);
            std::memcpy(rec + j * rsize, scratch, rsize);
        }
    }

    // True when the running count `run` reaches target t exactly (without weights)
    // or within the relative tolerance (with weights).
    bool on_boundary(double run, double t) const {
        if (!w) return run == t;
        return run >= t && run <= t * kWeightTolerance;
    }

    double weight_of(int64_t lo, int64_t hi) const {
        if (!w) return static_cast<double>(hi - lo + 1);
        double s = 0.0;
        for (int64_t i = lo; i <= hi; ++i) s += weight(i);
        return s;
    }
};

double median_of_three(double a, double b, double c) {
    if (a < b) {
        if (b < c) return b;
        return a < c ? c : a;
    }
    if (a < c) return a;
    return b < c ? c : b;
}

struct Task {
    int64_t lo, hi;
    int rl, rh;      // run of ranks (indexes into the rank arrays)
    double before;   // count (scaled weight) of the values below the range
};

}  // namespace

int32_t select_order_stats(int32_t n, double* values, double* weights, int32_t nranks,
                           const double* ranks, double* out, double* next, void* records,
                           int32_t record_size, void* scratch) {
    if (n <= 0 || nranks <= 0 || nranks > kMaxRanks || !values || !ranks || !out) return -1;
    if (records && (record_size <= 0 || !scratch)) return -1;
    if (std::isnan(ranks[0]) || ranks[0] < -1.0) return -1;
    for (int i = 1; i < nranks; ++i)
        if (std::isnan(ranks[i]) || ranks[i] < ranks[i - 1]) return -1;
    if (!weights && ranks[nranks - 1] > n - 1) return -1;
    for (int32_t i = 0; i < n; ++i)
        if (std::isnan(values[i])) return -1;

    // Targets: rank r is reached when the running count gets to r + 1.
    double t[kMaxRanks];
    for (int i = 0; i < nranks; ++i) t[i] = out[i] = ranks[i] + 1.0;

    Selector s{values, weights, static_cast<unsigned char*>(records), record_size,
               static_cast<unsigned char*>(scratch), 1.0};
    if (weights) {
        double sum = 0.0;
        for (int32_t i = 0; i < n; ++i) sum += weights[i];
        if (!(sum > 1e-12)) return -2;
        s.scale = n / sum;
    }
    const double total = static_cast<double>(n);

    // Peeling stage.
    int64_t lo = 0, hi = n - 1;
    double below = 0.0, above = 0.0;
    int rl = 0, rh = nranks - 1;
    bool have_high = false;
    double high_value = 0.0;  // smallest value peeled off the high end so far
    double low_value = 0.0;   // largest value peeled off the low end so far
    bool have_low = false;

    while (rl <= rh) {
        if (lo > hi) {
            // Only reachable with weights whose scaled sum falls short of a target
            // through rounding: the remaining ranks take the nearest value peeled.
            double val = have_high ? high_value : low_value;
            for (int i = rl; i <= rh; ++i) {
                out[i] = val;
                if (next) next[i] = val;
            }
            return 0;
        }
        const bool low_due = ranks[rl] <= below;
        const bool high_due = ranks[rh] >= total - 1.0 - above;
        if (!low_due && !high_due) break;

        // One pass: smallest m with its copies and the next larger m2; largest M
        // with its copies.
        double m = values[lo], m2 = 0.0, big = values[lo];
        bool have_m2 = false;
        int64_t low_pos[kTieSlots], high_pos[kTieSlots];
        int64_t low_count = 0, high_count = 0;
        double low_weight = 0.0, high_weight = 0.0;
        for (int64_t i = lo; i <= hi; ++i) {
            double x = values[i];
            if (x < m) {
                m2 = m;
                have_m2 = true;
                m = x;
                low_count = 0;
                low_weight = 0.0;
            } else if (x > m && (!have_m2 || x < m2)) {
                m2 = x;
                have_m2 = true;
            }
            if (x == m) {
                if (low_count < kTieSlots) low_pos[low_count] = i;
                ++low_count;
                low_weight += s.weight(i);
            }
            if (x > big) {
                big = x;
                high_count = 0;
                high_weight = 0.0;
            }
            if (x == big) {
                if (high_count < kTieSlots) high_pos[high_count] = i;
                ++high_count;
                high_weight += s.weight(i);
            }
        }

        if (m == big) {
            // Every value left equals m.
            double range_weight = low_weight;
            for (int i = rl; i <= rh; ++i) {
                out[i] = m;
                if (next) {
                    bool last = t[i] >= below + range_weight || s.on_boundary(below + range_weight, t[i]);
                    next[i] = (last && have_high) ? high_value : m;
                }
            }
            return 0;
        }

        if (low_due) {
            double end = below + low_weight;
            int i = rl;
            for (; i <= rh && (t[i] <= end || s.on_boundary(end, t[i])); ++i) {
                out[i] = m;
                if (next) next[i] = s.on_boundary(end, t[i]) ? m2 : m;
            }
            rl = i;
            if (low_count <= kTieSlots) {
                for (int64_t k = 0; k < low_count; ++k) s.swap(lo + k, low_pos[k]);
            } else {
                int64_t dst = lo;
                for (int64_t j = lo; j <= hi; ++j)
                    if (values[j] == m) s.swap(j, dst++);
            }
            lo += low_count;
            below = end;
            low_value = m;
            have_low = true;
        }

        if (high_due && rl <= rh) {
            double start = total - above - high_weight;  // running count before the block
            double end = total - above;
            int i = rh;
            for (; i >= rl && t[i] > start && !s.on_boundary(start, t[i]); --i) {
                out[i] = big;
                if (next) {
                    bool last = t[i] >= end || s.on_boundary(end, t[i]);
                    next[i] = (last && have_high) ? high_value : big;
                }
            }
            rh = i;
            if (high_count <= kTieSlots && !low_due) {
                for (int64_t k = 0; k < high_count; ++k) s.swap(hi - k, high_pos[high_count - 1 - k]);
            } else {
                int64_t dst = hi;
                for (int64_t j = hi; j >= lo; --j)
                    if (values[j] == big) s.swap(j, dst--);
            }
            hi -= high_count;
            above += high_weight;
            high_value = big;
            have_high = true;
        }
    }
    if (rl > rh) return 0;
    (void)have_low;

    // Selection stage.
    Task stack[kMaxRanks];
    int top = 0;
    stack[top++] = Task{lo, hi, rl, rh, below};
    while (top > 0) {
        Task task = stack[--top];
        const int64_t size = task.hi - task.lo + 1;

        if (size == 1) {
            for (int i = task.rl; i <= task.rh; ++i) {
                out[i] = values[task.lo];
                if (next) next[i] = values[task.lo];
            }
            continue;
        }

        if (size <= 10) {
            for (int64_t i = task.lo + 1; i <= task.hi; ++i)
                for (int64_t j = i; j > task.lo && values[j - 1] > values[j]; --j) s.swap(j - 1, j);
            for (int r = task.rl; r <= task.rh; ++r) {
                if (!weights) {
                    int64_t pos = task.lo + static_cast<int64_t>(std::ceil(t[r] - task.before)) - 1;
                    if (pos < task.lo) pos = task.lo;
                    if (pos > task.hi) pos = task.hi;
                    out[r] = values[pos];
                    if (next) next[r] = pos < task.hi ? values[pos + 1] : values[pos];
                    continue;
                }
                double remaining = t[r] - task.before;
                int64_t j = task.lo;
                bool take_next = false;
                for (; j < task.hi; ++j) {
                    double wj = s.weight(j);
                    if (s.on_boundary(wj, remaining)) {
                        take_next = true;
                        break;
                    }
                    if (wj > remaining) break;
                    remaining -= wj;
                }
                out[r] = values[j];
                if (next) next[r] = (take_next && j < task.hi) ? values[j + 1] : values[j];
            }
            continue;
        }

        // Pivot: median of three up to 40 values, Tukey's ninther above.
        const int64_t lo_i = task.lo, hi_i = task.hi, mid = lo_i + size / 2;
        double pivot;
        if (size <= 40) {
            pivot = median_of_three(values[lo_i], values[mid], values[hi_i]);
        } else {
            const int64_t e = size / 8, q = size / 4;
            pivot = median_of_three(median_of_three(values[lo_i], values[lo_i + e], values[lo_i + q]),
                                    median_of_three(values[mid - e], values[mid], values[mid + e]),
                                    median_of_three(values[hi_i - q], values[hi_i - e], values[hi_i]));
        }

        // Split-end three-way partition: [lo,a) pivot copies, [a,b) smaller,
        // (c,d] greater, (d,hi] pivot copies.
        int64_t a = lo_i, b = lo_i, c = hi_i, d = hi_i;
        for (;;) {
            while (b <= c && values[b] <= pivot) {
                if (values[b] == pivot) s.swap(a++, b);
                ++b;
            }
            while (c >= b && values[c] >= pivot) {
                if (values[c] == pivot) s.swap(c, d--);
                --c;
            }
            if (b > c) break;
            s.swap(b++, c--);
        }
        const int64_t small_lo = a, small_hi = b - 1, great_lo = c + 1, great_hi = d;
        const bool have_small = small_hi >= small_lo, have_great = great_hi >= great_lo;
        const double small_weight = have_small ? s.weight_of(small_lo, small_hi) : 0.0;
        double copy_weight = 0.0;
        if (a > lo_i) copy_weight += s.weight_of(lo_i, a - 1);
        if (hi_i > d) copy_weight += s.weight_of(d + 1, hi_i);
        const double bs = task.before + small_weight, bse = bs + copy_weight;

        if (!have_small && !have_great) {
            for (int i = task.rl; i <= task.rh; ++i) {
                out[i] = pivot;
                if (next) next[i] = pivot;
            }
            continue;
        }

        int small_rl = task.rl, small_rh = task.rl - 1;
        int great_rl = task.rh + 1, great_rh = task.rh;
        for (int i = task.rl; i <= task.rh; ++i) {
            if (have_small && t[i] <= bs && !s.on_boundary(bs, t[i])) {
                small_rh = i;
            } else if (have_small && s.on_boundary(bs, t[i])) {
                double largest = values[small_lo];
                for (int64_t j = small_lo + 1; j <= small_hi; ++j)
                    if (values[j] > largest) largest = values[j];
                out[i] = largest;
                if (next) next[i] = pivot;
            } else if (!have_great || t[i] <= bse || s.on_boundary(bse, t[i])) {
                out[i] = pivot;
                if (next) {
                    double after = pivot;
                    if (have_great && s.on_boundary(bse, t[i])) {
                        after = values[great_lo];
                        for (int64_t j = great_lo + 1; j <= great_hi; ++j)
                            if (values[j] < after) after = values[j];
                    }
                    next[i] = after;
                }
            } else {
                if (great_rl > i) great_rl = i;
            }
        }
        if (great_rl <= great_rh) stack[top++] = Task{great_lo, great_hi, great_rl, great_rh, bse};
        if (small_rl <= small_rh) stack[top++] = Task{small_lo, small_hi, small_rl, small_rh, task.before};
    }
    return 0;
}

int32_t select_median(int32_t n, double* values, double* median) {
    double rank = (n % 2 == 1) ? (n - 1) / 2 : n / 2 - 1;
    double selected = 0.0, after = 0.0;
    int32_t r = select_order_stats(n, values, nullptr, 1, &rank, &selected, (n % 2 == 0) ? &after : nullptr,
                                   nullptr, 0, nullptr);
    if (r != 0) return r;
    *median = (n % 2 == 1) ? selected : (selected + after) * 0.5;
    return 0;
}
