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
    int rl, rh;     // run of ranks (indexes into the rank arrays)
    double before;  // count (scaled weight) of the values below the range
};

// One selection: the arrays, the rank targets and where the results go.
struct Run {
    Selector s;
    const double* ranks;
    const double* t;  // targets: rank r is reached when the running count gets to r + 1
    double* out;
    double* next;
    double total;

    // Rank i takes value, the value at the following position being after.
    void put(int i, double value, double after) {
        out[i] = value;
        if (next) next[i] = after;
    }
};

// What the peeling stage has taken off the ends so far, and what it leaves: the
// range [lo, hi] with its ranks rl..rh.
struct Peeling {
    int64_t lo, hi;
    int rl, rh;
    double below = 0.0, above = 0.0;  // counts taken off the low and the high end
    bool have_high = false;
    double high_value = 0.0;  // smallest value peeled off the high end so far
    double low_value = 0.0;   // largest value peeled off the low end so far
};

// The two end blocks of a range: the smallest value m with its copies and the next
// larger value m2, the largest value big with its copies.
struct EndBlocks {
    double m, m2, big;
    bool have_m2 = false;
    int64_t low_pos[kTieSlots], high_pos[kTieSlots];
    int64_t low_count = 0, high_count = 0;
    double low_weight = 0.0, high_weight = 0.0;
};

// Both end blocks of [lo, hi] in one pass.
void find_end_blocks(const Selector& s, int64_t lo, int64_t hi, EndBlocks& b) {
    const double* values = s.v;
    b.m = values[lo];
    b.m2 = 0.0;
    b.big = values[lo];
    for (int64_t i = lo; i <= hi; ++i) {
        double x = values[i];
        if (x < b.m) {
            b.m2 = b.m;
            b.have_m2 = true;
            b.m = x;
            b.low_count = 0;
            b.low_weight = 0.0;
        } else if (x > b.m && (!b.have_m2 || x < b.m2)) {
            b.m2 = x;
            b.have_m2 = true;
        }
        if (x == b.m) {
            if (b.low_count < kTieSlots) b.low_pos[b.low_count] = i;
            ++b.low_count;
            b.low_weight += s.weight(i);
        }
        if (x > b.big) {
            b.big = x;
            b.high_count = 0;
            b.high_weight = 0.0;
        }
        if (x == b.big) {
            if (b.high_count < kTieSlots) b.high_pos[b.high_count] = i;
            ++b.high_count;
            b.high_weight += s.weight(i);
        }
    }
}

// Every value left equals m: the remaining ranks all take it.
void resolve_constant_range(Run& run, const Peeling& p, double m, double range_weight) {
    for (int i = p.rl; i <= p.rh; ++i) {
        bool last = run.t[i] >= p.below + range_weight || run.s.on_boundary(p.below + range_weight, run.t[i]);
        run.put(i, m, (last && p.have_high) ? p.high_value : m);
    }
}

// Takes the block of the smallest value off the low end: the ranks it covers take
// it, and its copies move to the front of the range.
void take_low_block(Run& run, Peeling& p, const EndBlocks& b) {
    Selector& s = run.s;
    double end = p.below + b.low_weight;
    int i = p.rl;
    for (; i <= p.rh && (run.t[i] <= end || s.on_boundary(end, run.t[i])); ++i)
        run.put(i, b.m, s.on_boundary(end, run.t[i]) ? b.m2 : b.m);
    p.rl = i;
    if (b.low_count <= kTieSlots) {
        for (int64_t k = 0; k < b.low_count; ++k) s.swap(p.lo + k, b.low_pos[k]);
    } else {
        int64_t dst = p.lo;
        for (int64_t j = p.lo; j <= p.hi; ++j)
            if (s.v[j] == b.m) s.swap(j, dst++);
    }
    p.lo += b.low_count;
    p.below = end;
    p.low_value = b.m;
}

// Takes the block of the largest value off the high end: the ranks it covers take
// it, and its copies move to the back of the range. When the low block was taken in
// the same round its recorded positions are stale, so the copies are searched again.
void take_high_block(Run& run, Peeling& p, const EndBlocks& b, bool low_taken) {
    Selector& s = run.s;
    double start = run.total - p.above - b.high_weight;  // running count before the block
    double end = run.total - p.above;
    int i = p.rh;
    for (; i >= p.rl && run.t[i] > start && !s.on_boundary(start, run.t[i]); --i) {
        bool last = run.t[i] >= end || s.on_boundary(end, run.t[i]);
        run.put(i, b.big, (last && p.have_high) ? p.high_value : b.big);
    }
    p.rh = i;
    if (b.high_count <= kTieSlots && !low_taken) {
        for (int64_t k = 0; k < b.high_count; ++k) s.swap(p.hi - k, b.high_pos[b.high_count - 1 - k]);
    } else {
        int64_t dst = p.hi;
        for (int64_t j = p.hi; j >= p.lo; --j)
            if (s.v[j] == b.big) s.swap(j, dst--);
    }
    p.hi -= b.high_count;
    p.above += b.high_weight;
    p.high_value = b.big;
    p.have_high = true;
}

// Peeling stage: while the lowest or the highest rank left sits in the block of the
// smallest or the largest value, that block is taken off its end. Returns true when
// every rank was resolved on the way.
bool peel_end_blocks(Run& run, Peeling& p) {
    while (p.rl <= p.rh) {
        if (p.lo > p.hi) {
            // Only reachable with weights whose scaled sum falls short of a target
            // through rounding: the remaining ranks take the nearest value peeled.
            double val = p.have_high ? p.high_value : p.low_value;
            for (int i = p.rl; i <= p.rh; ++i) run.put(i, val, val);
            return true;
        }
        const bool low_due = run.ranks[p.rl] <= p.below;
        const bool high_due = run.ranks[p.rh] >= run.total - 1.0 - p.above;
        if (!low_due && !high_due) break;

        EndBlocks b;
        find_end_blocks(run.s, p.lo, p.hi, b);
        if (b.m == b.big) {
            resolve_constant_range(run, p, b.m, b.low_weight);
            return true;
        }
        if (low_due) take_low_block(run, p, b);
        if (high_due && p.rl <= p.rh) take_high_block(run, p, b, low_due);
    }
    return p.rl > p.rh;
}

// A range of at most ten values: sorted by insertion, each rank read off by position
// (without weights) or by walking the weights.
void resolve_by_insertion(Run& run, const Task& task) {
    Selector& s = run.s;
    const double* values = s.v;
    for (int64_t i = task.lo + 1; i <= task.hi; ++i)
        for (int64_t j = i; j > task.lo && values[j - 1] > values[j]; --j) s.swap(j - 1, j);
    for (int r = task.rl; r <= task.rh; ++r) {
        if (!s.w) {
            int64_t pos = task.lo + static_cast<int64_t>(std::ceil(run.t[r] - task.before)) - 1;
            if (pos < task.lo) pos = task.lo;
            if (pos > task.hi) pos = task.hi;
            run.put(r, values[pos], pos < task.hi ? values[pos + 1] : values[pos]);
            continue;
        }
        double remaining = run.t[r] - task.before;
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
        run.put(r, values[j], (take_next && j < task.hi) ? values[j + 1] : values[j]);
    }
}

// Pivot: median of three up to 40 values, Tukey's ninther above.
double choose_pivot(const double* values, int64_t lo, int64_t hi) {
    const int64_t size = hi - lo + 1, mid = lo + size / 2;
    if (size <= 40) return median_of_three(values[lo], values[mid], values[hi]);
    const int64_t e = size / 8, q = size / 4;
    return median_of_three(median_of_three(values[lo], values[lo + e], values[lo + q]),
                           median_of_three(values[mid - e], values[mid], values[mid + e]),
                           median_of_three(values[hi - q], values[hi - e], values[hi]));
}

// The range split around a pivot: [lo, small_lo) and (great_hi, hi] hold its copies,
// [small_lo, small_hi] the smaller values, [great_lo, great_hi] the greater ones.
struct Partition {
    int64_t small_lo, small_hi, great_lo, great_hi;
};

// Split-end three-way partition: [lo,a) pivot copies, [a,b) smaller, (c,d] greater,
// (d,hi] pivot copies.
Partition partition_three_way(Selector& s, int64_t lo, int64_t hi, double pivot) {
    const double* values = s.v;
    int64_t a = lo, b = lo, c = hi, d = hi;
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
    return Partition{a, b - 1, c + 1, d};
}

// Selection stage: a three-way quickselect over an explicit task stack; each task's
// ranks go to the smaller part, resolve at the pivot, or go to the greater part.
void select_middle_ranks(Run& run, const Peeling& p) {
    Selector& s = run.s;
    const double* values = s.v;
    Task stack[kMaxRanks];
    int top = 0;
    stack[top++] = Task{p.lo, p.hi, p.rl, p.rh, p.below};
    while (top > 0) {
        Task task = stack[--top];
        const int64_t size = task.hi - task.lo + 1;

        if (size == 1) {
            for (int i = task.rl; i <= task.rh; ++i) run.put(i, values[task.lo], values[task.lo]);
            continue;
        }
        if (size <= 10) {
            resolve_by_insertion(run, task);
            continue;
        }

        const int64_t lo_i = task.lo, hi_i = task.hi;
        const double pivot = choose_pivot(values, lo_i, hi_i);
        const Partition part = partition_three_way(s, lo_i, hi_i, pivot);
        const int64_t small_lo = part.small_lo, small_hi = part.small_hi, great_lo = part.great_lo,
                      great_hi = part.great_hi;
        const bool have_small = small_hi >= small_lo, have_great = great_hi >= great_lo;
        const double small_weight = have_small ? s.weight_of(small_lo, small_hi) : 0.0;
        double copy_weight = 0.0;
        if (small_lo > lo_i) copy_weight += s.weight_of(lo_i, small_lo - 1);
        if (hi_i > great_hi) copy_weight += s.weight_of(great_hi + 1, hi_i);
        const double bs = task.before + small_weight, bse = bs + copy_weight;

        if (!have_small && !have_great) {
            for (int i = task.rl; i <= task.rh; ++i) run.put(i, pivot, pivot);
            continue;
        }

        const double* t = run.t;
        int small_rl = task.rl, small_rh = task.rl - 1;
        int great_rl = task.rh + 1, great_rh = task.rh;
        for (int i = task.rl; i <= task.rh; ++i) {
            if (have_small && t[i] <= bs && !s.on_boundary(bs, t[i])) {
                small_rh = i;
            } else if (have_small && s.on_boundary(bs, t[i])) {
                double largest = values[small_lo];
                for (int64_t j = small_lo + 1; j <= small_hi; ++j)
                    if (values[j] > largest) largest = values[j];
                run.put(i, largest, pivot);
            } else if (!have_great || t[i] <= bse || s.on_boundary(bse, t[i])) {
                run.out[i] = pivot;
                if (run.next) {
                    double after = pivot;
                    if (have_great && s.on_boundary(bse, t[i])) {
                        after = values[great_lo];
                        for (int64_t j = great_lo + 1; j <= great_hi; ++j)
                            if (values[j] < after) after = values[j];
                    }
                    run.next[i] = after;
                }
            } else {
                if (great_rl > i) great_rl = i;
            }
        }
        if (great_rl <= great_rh) stack[top++] = Task{great_lo, great_hi, great_rl, great_rh, bse};
        if (small_rl <= small_rh) stack[top++] = Task{small_lo, small_hi, small_rl, small_rh, task.before};
    }
}

// The argument checks of select_order_stats (see its header), before anything is
// written or moved.
bool arguments_valid(int32_t n, const double* values, const double* weights, int32_t nranks, const double* ranks,
                     const double* out, const void* records, int32_t record_size, const void* scratch) {
    if (n <= 0 || nranks <= 0 || nranks > kMaxRanks || !values || !ranks || !out) return false;
    if (records && (record_size <= 0 || !scratch)) return false;
    if (std::isnan(ranks[0]) || ranks[0] < -1.0) return false;
    for (int i = 1; i < nranks; ++i)
        if (std::isnan(ranks[i]) || ranks[i] < ranks[i - 1]) return false;
    if (!weights && ranks[nranks - 1] > n - 1) return false;
    for (int32_t i = 0; i < n; ++i)
        if (std::isnan(values[i])) return false;
    return true;
}

}  // namespace

int32_t select_order_stats(int32_t n, double* values, double* weights, int32_t nranks, const double* ranks, double* out,
                           double* next, void* records, int32_t record_size, void* scratch) {
    if (!arguments_valid(n, values, weights, nranks, ranks, out, records, record_size, scratch)) return -1;

    double t[kMaxRanks];
    for (int i = 0; i < nranks; ++i) t[i] = out[i] = ranks[i] + 1.0;

    Selector s{values, weights, static_cast<unsigned char*>(records), record_size, static_cast<unsigned char*>(scratch),
               1.0};
    if (weights) {
        double sum = 0.0;
        for (int32_t i = 0; i < n; ++i) sum += weights[i];
        if (!(sum > 1e-12)) return -2;
        s.scale = n / sum;
    }
    Run run{s, ranks, t, out, next, static_cast<double>(n)};
    Peeling p{0, n - 1, 0, nranks - 1};
    if (peel_end_blocks(run, p)) return 0;
    select_middle_ranks(run, p);
    return 0;
}

int32_t select_median(int32_t n, double* values, double* median) {
    double rank = (n % 2 == 1) ? (n - 1) / 2 : n / 2 - 1;
    double selected = 0.0, after = 0.0;
    int32_t r = select_order_stats(n, values, nullptr, 1, &rank, &selected, (n % 2 == 0) ? &after : nullptr, nullptr, 0,
                                   nullptr);
    if (r != 0) return r;
    *median = (n % 2 == 1) ? selected : (selected + after) * 0.5;
    return 0;
}
