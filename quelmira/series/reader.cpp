// The BY-group reader: every observation of the current BY group of DATA= is read
// into the group block, its time ID checked, START= and END= applied and its values
// kept (in memory for one analysis series, in the column store of file A for
// several); then the time axis is built and each observation mapped to its period.
#include "series/reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "frame/abi/dshandle.h"
#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "frame/runtime.h"
#include "frame/statements.h"
#include "intervals/intervals.h"
#include "numeric/values.h"
#include "outputs/xml.h"
#include "series/accumulate.h"
#include "series/pipeline.h"
#include "series/stats.h"
#include "series/store.h"
#include "series/timeid_checks.h"

namespace {

using numeric::is_missing_value;
using numeric::ordinary_missing;

constexpr double kValueBound = 1.3407807929942597e152;
constexpr int64_t kMaxCount = 0xFFFFFFF;  // observations and periods per group

constexpr int kBlockFlags = POOL_PROC_ARRAY;
constexpr int kMarkFlags = POOL_BLOCK;

bool given(double option) { return !is_missing_value(option); }
bool missing(double v) { return std::isnan(v); }

bool start_given(const ZTSPROC* s) { return s->id.id_given && given(s->id.start); }
bool end_given(const ZTSPROC* s) { return s->id.id_given && given(s->id.end); }

// ---- memory ----------------------------------------------------------------------

// Records a shortfall already added to the failed-allocation count: the group ends.
void memory_failure(ZTSPROC* s) {
    host_note_memory_shortfall(static_cast<int64_t>(s->failed_allocations));
    s->failed_allocations = 0;
    raise_rc(s, by_code(s, 116));
    s->stop = 1;
}

// Collects the host's shortfall; true (the group ends) when there was one.
bool shortfall(ZTSPROC* s) {
    int64_t f = host_get_memory_shortfall();
    if (f == 0) return false;
    s->failed_allocations += static_cast<uint32_t>(f);
    memory_failure(s);
    return true;
}

void* take(ZTSPOOL* pool, int64_t bytes, int flags = kBlockFlags) { return pool->fns->alloc(pool, bytes, flags); }

void give_back(ZTSPOOL* pool, void* block, int64_t bytes, int flags = 0) {
    if (pool && block) pool->fns->free(pool, block, bytes, flags);
}

// Replaces an array by a larger one; the old contents are not kept.
template <typename T>
void replace(ZTSPOOL* pool, T*& array, int64_t old_entries, int64_t entries) {
    give_back(pool, array, old_entries * static_cast<int64_t>(sizeof(T)));
    array = static_cast<T*>(take(pool, entries * static_cast<int64_t>(sizeof(T))));
}

// ---- XML writer's BY values ------------------------------------------------------

void save_xml_by_values(ZTSXML* xml) {
    for (int32_t k = 0; k < xml->by_count; ++k) {
        ZTSXMLVAR& v = xml->items[k];
        if (v.type == 1)
            v.saved_number = v.raw_number;
        else if (v.saved_text && v.raw_text && v.raw_length > 0)
            std::memcpy(v.saved_text, v.raw_text, static_cast<size_t>(v.raw_length));
    }
}

void restore_xml_by_values(ZTSXML* xml) {
    for (int32_t k = 0; k < xml->by_count; ++k) {
        ZTSXMLVAR& v = xml->items[k];
        if (v.type == 1)
            v.raw_number = v.saved_number;
        else if (v.saved_text && v.raw_text && v.raw_length > 0)
            std::memcpy(v.raw_text, v.saved_text, static_cast<size_t>(v.raw_length));
    }
}

// ---- set-up ----------------------------------------------------------------------

// The rows of the series store (several series) kept while the rows give no
// message, handed to the column store together: before any row that may tell
// something, before the input is read again and when the reading ends.
struct StoreRows {
    static constexpr int32_t kDoubles = 4096;
    double values[kDoubles];
    int32_t rows = 0;
};

uint32_t accumulation_code(const ZTSSERIES& ser) { return ser.stmt ? static_cast<uint32_t>(ser.stmt->accumulate) : 0u; }

// Whether the group's rows can be added into their periods as they are read: time
// IDs in order under accumulation by a calendar interval, and no later step that
// reads the raw observations (the trend and season statistics) or counts made in
// the database.
bool adds_rows_as_read(const ZTSPROC* s) {
    const ZTSGROUP& g = s->group;
    const uint8_t code = s->id.interval.code;
    if (g.id_variable < 1 || !s->id.id_given || s->id.accumulate == 0 || s->id.notsorted || g.stats_mode != 0 ||
        s->indb.mode_in_effect != 0 || s->nseries < 1 || s->nseries > StoreRows::kDoubles || code == ZINT_NONE ||
        code == ZINT_OBS || code == ZINT_CUSTOM)
        return false;
    for (int32_t j = 0; j < s->nseries; ++j)
        if (s->series[j].stmt && s->series[j].stmt->counted_in_database) return false;
    return true;
}

// false when the group ends (memory).
bool set_up(ZTSPROC* s) {
    ZTSGROUP& g = s->group;
    if (s->nseries > 1 && (reset_column_store(s->columns) != 0 || reset_store_file(s->store_b) != 0)) {
        host_message(719, 40);  // "The series store could not be ..."
        raise_rc(s, 1020);
        host_set_status(s->rc, 0);
    }
    g.observations = 0;
    g.stored = 0;
    g.open_rows = 0;
    g.added_count = 0;
    g.with_value = 0;
    g.repeats = 0;
    g.gaps = 0;
    g.too_large = 0;
    g.smallest = g.largest = 0;
    g.current_time = g.previous_time = g.period_next = ordinary_missing();
    g.out_of_order = 0;
    g.id_step = 0;
    g.id_near_1960 = 1;

    if (!s->reservation || !s->pool2) {
        // the input was never bound
        s->failed_allocations += 1;
        memory_failure(s);
        return false;
    }
    // The arrays themselves are checked, not only the host's shortfall report: an
    // array an earlier group could not get is asked for again, and one still
    // missing ends the group as a shortfall.
    const bool single = s->nseries == 1;
    if (!g.obs_time || (single && !g.raw_values)) {
        if (!g.obs_time) {
            g.capacity_obs = g.initial_capacity > 0 ? g.initial_capacity : 4096;
            g.obs_time = static_cast<double*>(take(s->reservation, g.capacity_obs * 8));
        }
        if (single && !g.raw_values) g.raw_values = static_cast<double*>(take(s->reservation, g.capacity_obs * 8));
        const int64_t f = host_get_memory_shortfall();
        if (f != 0 || !g.obs_time || (single && !g.raw_values)) {
            s->failed_allocations += static_cast<uint32_t>(f != 0 ? f : 8 * g.capacity_obs);
            memory_failure(s);
            return false;
        }
    }
    g.adds_rows = adds_rows_as_read(s);
    if (g.adds_rows && !g.open_cells) {
        g.open_cells = static_cast<ZTSOPENCELL*>(take(s->reservation, s->nseries * int64_t{sizeof(ZTSOPENCELL)}));
        if (shortfall(s)) return false;
        if (!g.open_cells) {
            s->failed_allocations += 1;
            memory_failure(s);
            return false;
        }
        for (int32_t j = 0; j < s->nseries; ++j)
            new (&g.open_cells[j]) ZTSOPENCELL{PeriodAdder(accumulation_code(s->series[j])), {}, 0.0, nullptr, 0};
    }
    g.keeps_open_values = 0;
    for (int32_t j = 0; g.adds_rows && j < s->nseries; ++j) {
        g.open_cells[j].failure = 0;
        if (g.open_cells[j].adder.needs_all_values()) g.keeps_open_values = 1;
    }
    for (int32_t j = 0; j < s->nseries; ++j) {
        ZTSSERIES& ser = s->series[j];
        ser.nonmissing = 0;
        ser.first_index = ser.last_index = 0;
        ser.first_time = ser.last_time = ordinary_missing();
    }
    if (s->id.boundary_start && given(s->id.start)) {
        double v = zintnx2(&s->id.interval, s->id.start, 0);
        if (!missing(v)) s->id.start = v;
    }
    if (s->id.boundary_end && given(s->id.end)) {
        double v = zint_advance_aligned(&s->id.interval, s->id.end, 0, "E", nullptr);
        if (!missing(v)) s->id.end = v;
    }
    return true;
}

// ---- reading ---------------------------------------------------------------------

int64_t current_observation_number(ZTSGROUP& g) {
    if (g.host_obs_numbers) {
        ZTSDSQUERY q{};
        q.handle = g.input.handle;
        q.item = ZDS_QUERY_OBS_NUMBER;
        if (host_ds_observation_number(&q) == 0) return q.value;
    }
    return g.obs_number + 1;
}

// Doubles the observation capacity; false (the group ends) on a shortfall.
bool grow_observation_arrays(ZTSPROC* s) {
    ZTSGROUP& g = s->group;
    int64_t c = g.capacity_obs;
    g.obs_time = static_cast<double*>(host_pool_realloc(s->reservation, g.obs_time, 8 * c, 16 * c, 4));
    if (s->nseries == 1)
        g.raw_values = static_cast<double*>(host_pool_realloc(s->reservation, g.raw_values, 8 * c, 16 * c, 4));
    int64_t f = host_get_memory_shortfall();
    if (f != 0 || !g.obs_time || (s->nseries == 1 && !g.raw_values)) {
        s->failed_allocations += static_cast<uint32_t>(f != 0 ? f : 16 * c);
        give_back(s->reservation, g.obs_time, 16 * c);
        if (s->nseries == 1) give_back(s->reservation, g.raw_values, 16 * c);
        g.obs_time = nullptr;
        if (s->nseries == 1) g.raw_values = nullptr;
        g.capacity_obs = 0;
        memory_failure(s);
        return false;
    }
    g.capacity_obs = 2 * c;
    return true;
}

// ---- the rules of a kept row -----------------------------------------------------
//
// Each rule is written once, over a span of consecutive rows. The row road applies
// them to a span of one row at a time, in the order keep_observation gives (the
// value screen before the START=/END= drop); a quiet run (rows that only add to the
// open period, see quiet_run) applies each one to all of its rows before the next.
// Each rule keeps the effects of its rows in row order.

// Extremes of the kept time IDs t[0, n), the rows from observation `obs` on.
void note_extremes(ZTSPROC* s, const double* t, int64_t n, int64_t obs) {
    ZTSGROUP& g = s->group;
    if (!s->id.notsorted) {
        if (obs == 0) g.smallest = t[0];
        g.largest = t[n - 1];
        return;
    }
    for (int64_t r = 0; r < n; ++r) {
        if (obs + r == 0) {
            g.smallest = g.largest = t[r];
            continue;
        }
        bool replaced = false;
        if (t[r] > g.largest) {
            g.largest = t[r];
            g.out_of_order = 1;
            replaced = true;
        } else if (t[r] < g.smallest) {
            g.smallest = t[r];
            g.out_of_order = 1;
            replaced = true;
        }
        // a time ID met again, not a new extreme
        if (!replaced && g.largest == t[r]) g.repeats += 1;
    }
}

// The value screen's verdict on one value: 0 when it is within the bound; else the
// value is blanked: 1 when it is missing or not finite, -1 (counted in `too_large`
// when given) when it is finite and too large.
int32_t screen_verdict(double v, int32_t* too_large) {
    // the common case without a call
    if (std::fabs(v) <= kValueBound) return 0;
    return zint_test_id_magnitude(v, kValueBound, too_large);
}

// Makes the values of x[0, n) that the screen blanks the ordinary missing value,
// counting the too large ones; true when it blanked any.
bool screen_values(double* x, int64_t n, int32_t* too_large) {
    bool blanked = false;
    for (int64_t r = 0; r < n; ++r)
        if (screen_verdict(x[r], too_large) != 0) {
            x[r] = ordinary_missing();
            blanked = true;
        }
    return blanked;
}

// Notes the first, last and count of present values of a series among its screened
// values x[0, n), the rows from observation `obs` on at times t[0, n);
// `all_present` when the caller knows that none is missing.
void count_present(ZTSSERIES& ser, const double* x, const double* t, int64_t n, int64_t obs, bool all_present) {
    int64_t first = 0, latest = n - 1, present = n;
    if (!all_present) {
        first = -1;
        present = 0;
        for (int64_t r = 0; r < n; ++r) {
            if (missing(x[r])) continue;
            if (first < 0) first = r;
            latest = r;
            ++present;
        }
        if (present == 0) return;
    }
    if (ser.nonmissing == 0) {
        ser.first_index = static_cast<int32_t>(obs + first);
        ser.first_time = t[first];
    }
    ser.nonmissing += static_cast<int32_t>(present);
    ser.last_index = static_cast<int32_t>(obs + latest);
    ser.last_time = t[latest];
}

// The rows among [0, n) with at least one present value, series j's screened values
// at x + j * stride; `all_present` when the caller knows that none is missing.
int64_t rows_with_value(const double* x, int64_t stride, int64_t n, int32_t nseries, bool all_present) {
    if (all_present) return nseries > 0 ? n : 0;
    int64_t rows = 0;
    for (int64_t r = 0; r < n; ++r)
        for (int32_t j = 0; j < nseries; ++j)
            if (!missing(x[j * stride + r])) {
                ++rows;
                break;
            }
    return rows;
}

// The START= and END= window as bounds, infinite where one is not given; a missing
// time ID lies inside it.
struct Window {
    double start;
    double end;
};

Window window_of(const ZTSPROC* s) {
    return {start_given(s) ? s->id.start : -HUGE_VAL, end_given(s) ? s->id.end : HUGE_VAL};
}

bool outside(const Window& w, double t) { return w.start > t || t > w.end; }
void store_failed(ZTSPROC* s) {
    host_message(719, 40);  // "The series store could not be ..."
    raise_rc(s, 1020);
    host_set_status(s->rc, 0);
}

// The pending rows into the column store: only here does the store write its file,
// so that a failure is told before the row or the read that comes next.
void write_store(ZTSPROC* s, StoreRows& pending) {
    if (pending.rows == 0) return;
    for (int32_t f = add_column_rows(s->columns, pending.values, pending.rows); f > 0; --f) store_failed(s);
    pending.rows = 0;
}

// The place of the next record of the series store among the pending ones.
double* next_record(ZTSPROC* s, StoreRows& pending) {
    const int32_t n = s->nseries;
    if ((pending.rows + 1) * n > StoreRows::kDoubles) write_store(s, pending);
    return pending.values + static_cast<int64_t>(pending.rows++) * n;
}

// Appends the record of the values of one stored observation to the series store.
void store_record(ZTSPROC* s, StoreRows& pending, const double* values) {
    const int32_t n = s->nseries;
    if (n > StoreRows::kDoubles) {
        if ((pending.rows + 1) * n > StoreRows::kDoubles) write_store(s, pending);
        for (int32_t f = add_column_rows(s->columns, values, 1); f > 0; --f) store_failed(s);
    } else {
        std::memcpy(next_record(s, pending), values, 8 * static_cast<size_t>(n));
    }
}

// Grows an array of a group's buffers to `entries`; false (the group ends) on a
// shortfall, the array then lost until the step's pools go.
template <typename T>
bool grow(ZTSPROC* s, T*& array, int64_t old_entries, int64_t entries) {
    const int64_t size = static_cast<int64_t>(sizeof(T));
    T* grown = static_cast<T*>(array && old_entries > 0
                                   ? host_pool_realloc(s->reservation, array, size * old_entries, size * entries, 4)
                                   : take(s->reservation, size * entries));
    const int64_t f = host_get_memory_shortfall();
    array = f != 0 ? nullptr : grown;
    if (array) return true;
    s->failed_allocations += static_cast<uint32_t>(f != 0 ? f : size * entries);
    memory_failure(s);
    return false;
}

// The rows the open period's buffers take before they must grow.
int64_t open_room(const ZTSGROUP& g) { return g.keeps_open_values ? g.open_capacity - g.open_rows : INT64_MAX; }

// Room in the open period's buffers for one more row; false when the group ended.
bool room_for_open_row(ZTSPROC* s) {
    ZTSGROUP& g = s->group;
    if (open_room(g) > 0) return true;
    const int64_t old = g.open_capacity;
    const int64_t c = old > 0 ? 2 * old : 64;
    g.open_capacity = 0;
    for (int32_t j = 0; j < s->nseries; ++j)
        if (g.open_cells[j].adder.needs_all_values() && !grow(s, g.open_cells[j].values, old, c)) return false;
    if (!grow(s, g.open_periods, old, c)) return false;
    for (int64_t i = old; i < c; ++i) g.open_periods[i] = 0;
    g.open_capacity = c;
    return true;
}

// Rows are read in blocks of this many doubles (time ID and values of each row),
// one by one when a row has more columns than a block has sinks.
constexpr int32_t kReadBlockDoubles = 4096;
constexpr int32_t kReadBlockSinks = 64;

// The sums of K series' cells over n rows, the columns in step so that their
// additions overlap; each cell's additions in row order, as add_to_total makes them.
template <int K>
void add_columns(double* cells, const double* const* x, int64_t n) {
    double c[K];
    for (int k = 0; k < K; ++k) c[k] = cells[k];
    for (int64_t r = 0; r < n; ++r)
        for (int k = 0; k < K; ++k) c[k] += x[k][r];
    for (int k = 0; k < K; ++k) cells[k] = c[k];
}

// Adds the screened rows [0, n) into the open period of every series, series j's
// values at x + j * stride, in row order; the buffers have room for them (n at most
// a read block's rows). present[j], when given, says that series j has no missing
// value among them.
void add_to_open_period(ZTSPROC* s, const double* x, int64_t stride, int64_t n, const uint8_t* present) {
    ZTSGROUP& g = s->group;
    const int64_t row = g.open_rows;
    // Totals whose cell holds a value of at most half the sum limit: n values within
    // the bound cannot take them past the limit, so add_to_total's checks all pass and
    // the sums are the plain ones.
    constexpr int kPlain = 4;
    double* plain_cells[kPlain];
    const double* plain_x[kPlain];
    double plain_sum[kPlain];
    int plain = 0;
    const auto add_plain = [&] {
        switch (plain) {
            case 1:
                add_columns<1>(plain_sum, plain_x, n);
                break;
            case 2:
                add_columns<2>(plain_sum, plain_x, n);
                break;
            case 3:
                add_columns<3>(plain_sum, plain_x, n);
                break;
            case 4:
                add_columns<4>(plain_sum, plain_x, n);
                break;
            default:
                break;
        }
        for (int k = 0; k < plain; ++k) *plain_cells[k] = plain_sum[k];
        plain = 0;
    };
    static_assert(kReadBlockDoubles * kValueBound < numeric::kSumLimit / 2);
    for (int32_t j = 0; j < s->nseries; ++j) {
        const double* xj = x + j * stride;
        ZTSOPENCELL& open = g.open_cells[j];
        if (row == 0) {
            open.first = xj[0];
            open.adder.clear(open.cell);
        }
        if (open.adder.needs_all_values()) {
            std::memcpy(open.values + row, xj, 8 * static_cast<size_t>(n));
            continue;
        }
        if (present && present[j] && open.adder.is_total() && !is_missing_value(open.cell.value) &&
            std::fabs(open.cell.value) <= numeric::kSumLimit / 2) {
            plain_cells[plain] = &open.cell.value;
            plain_x[plain] = xj;
            plain_sum[plain] = open.cell.value;
            if (++plain == kPlain) add_plain();
            continue;
        }
        // the cell in a local, so that its value stays in a register through the loop
        const PeriodAdder adder = open.adder;
        PeriodCell cell = open.cell;
        int32_t failure = open.failure;
        for (int64_t r = 0; r < n; ++r) {
            const int32_t f = adder.add(cell, xj[r]);
            if (f != 0 && failure == 0) failure = f;
        }
        open.cell = cell;
        open.failure = failure;
    }
    add_plain();
    g.open_rows = row + n;
}

// Adds the current row into the open period of every series.
bool add_row(ZTSPROC* s) {
    if (!room_for_open_row(s)) return false;
    add_to_open_period(s, s->group.in_values, 1, 1, nullptr);
    return true;
}

// Closes the open period: its stored observation gets the value of each series,
// the row's own for a period of one row, else the period's cell (a failure of the
// kernel is kept for the series, which fails at its place in the series loop).
// False when the group ended.
bool close_open_period(ZTSPROC* s, StoreRows& pending) {
    ZTSGROUP& g = s->group;
    if (g.open_rows == 0) return true;
    const bool several = g.open_rows > 1;
    if (several && g.added_count >= g.added_capacity) {
        const int32_t c = g.added_capacity > 0 ? 2 * g.added_capacity : 64;
        g.added_capacity = 0;
        if (!grow(s, g.added, g.added_count, c)) return false;
        g.added_capacity = c;
    }
    const int64_t index = g.stored - 1;
    double* values = s->nseries == 1 ? g.raw_values + index : next_record(s, pending);
    for (int32_t j = 0; j < s->nseries; ++j) {
        ZTSOPENCELL& open = g.open_cells[j];
        double v = open.first;
        if (several && open.adder.needs_all_values()) {
            const int32_t r = accumulate_periods(g.open_periods, static_cast<int32_t>(g.open_rows), open.values, 0, 1,
                                                 accumulation_code(s->series[j]), &v);
            if (r != 0) {
                // the shortfall belongs to the series, not to the group's next request
                host_get_memory_shortfall();
                if (open.failure == 0) open.failure = r;
            }
        } else if (several) {
            v = open.adder.value(open.cell);
        }
        values[j] = v;
    }
    if (several) g.added[g.added_count++] = static_cast<int32_t>(index);
    g.open_rows = 0;
    return true;
}

// Keeps the observation in the bound buffers (time ID and values); false when the
// group ended early (the stop flag says why).
bool keep_observation(ZTSPROC* s, StoreRows& pending) {
    ZTSGROUP& g = s->group;
    if (g.stored >= g.capacity_obs) {
        write_store(s, pending);
        if (!grow_observation_arrays(s)) return false;
    }

    const int32_t repeats = g.repeats;
    if (g.id_variable < 1 || !s->id.id_given) {
        g.current_time = zintnx2(&s->id.interval, 0, static_cast<double>(g.observations));
    } else if (!keep_time_id_in_period(s)) {
        write_store(s, pending);
        if (check_time_id(s) != 0) return !s->stop;
    }
    const double t = g.current_time;
    g.previous_time = t;

    // The values are checked first, so that a value too large is told of even
    // when START= or END= drop its observation. A dropped observation reaches
    // neither the extremes nor the per-series counts, so that the lead-in and
    // the trailing periods of the axis are never negative.
    screen_values(g.in_values, s->nseries, &g.too_large);
    if (outside(window_of(s), t)) return true;

    note_extremes(s, &t, 1, g.observations);
    if (s->stop) return false;
    for (int32_t j = 0; j < s->nseries; ++j) count_present(s->series[j], &g.in_values[j], &t, 1, g.observations, false);

    if (g.adds_rows) {
        // a row in the period of the kept one before it is added to that period's
        if (g.repeats == repeats || g.open_rows == 0) {
            if (!close_open_period(s, pending)) return false;
            g.obs_time[g.stored] = t;
            g.stored += 1;
        }
        if (!add_row(s)) return false;
    } else {
        g.obs_time[g.stored] = t;
        if (s->nseries == 1)
            g.raw_values[g.stored] = g.in_values[0];
        else if (s->nseries > 1)
            store_record(s, pending, g.in_values);
        g.stored += 1;
    }
    g.observations += 1;
    g.with_value += static_cast<int32_t>(rows_with_value(g.in_values, 1, 1, s->nseries, false));
    return true;
}

// The rows from `from` of a block (column by column: times, then each series'
// values, `rows` apart) that keep_observation would add to the open period without
// anything else: each time ID staying in the open period, inside START= and END=,
// no value the screen counts as too large, room for it in the open period's
// buffers. Returns the end of that run (from when there is none); missing[j] is set
// when the screen may blank a value of series j among the run's rows.
int32_t quiet_run(const ZTSPROC* s, const double* times, const double* values, int32_t rows, int32_t from, int32_t got,
                  uint8_t* missing) {
    const ZTSGROUP& g = s->group;
    if (!g.adds_rows || g.open_rows == 0 || g.observations <= 1 || g.stored >= g.capacity_obs || s->stop) return from;
    int32_t end = got;
    const int64_t room = open_room(g);
    if (room < end - from) end = from + static_cast<int32_t>(room);
    const double next = g.period_next;
    const Window window = window_of(s);
    double previous = g.previous_time;
    int32_t r = from;
    for (; r < end; ++r) {
        const double t = times[r];
        if (!stays_in_open_period(t, previous, next) || outside(window, t)) break;
        previous = t;
    }
    end = r;
    for (int32_t j = 0; j < s->nseries && end > from; ++j) {
        const double* x = values + static_cast<int64_t>(j) * rows;
        bool blanked = false;
        for (r = from; r < end; ++r) {
            const int32_t verdict = screen_verdict(x[r], nullptr);
            // too large: counted by the screen on the row road
            if (verdict < 0) break;
            blanked |= verdict != 0;
        }
        missing[j] = blanked ? 1 : 0;
        end = r;
    }
    return end;
}

// Keeps the rows [from, end) of a quiet run, with the effects keep_observation has
// on each of them in turn, each cell's additions in row order.
void keep_quiet_run(ZTSPROC* s, const double* times, double* values, int32_t rows, int32_t from, int32_t end,
                    const uint8_t* missing) {
    ZTSGROUP& g = s->group;
    const int64_t n = end - from;
    const double* t = times + from;
    double* x = values + from;
    note_time_id_looks(g, t, n, g.previous_time);
    g.repeats += static_cast<int32_t>(n);
    g.previous_time = t[n - 1];
    note_extremes(s, t, n, g.observations);
    uint8_t present[kReadBlockSinks];
    bool all_present = true;
    for (int32_t j = 0; j < s->nseries; ++j) {
        double* xj = x + static_cast<int64_t>(j) * rows;
        present[j] = !(missing[j] && screen_values(xj, n, &g.too_large));
        all_present = all_present && present[j];
        count_present(s->series[j], xj, t, n, g.observations, present[j] != 0);
    }
    add_to_open_period(s, x, rows, n, present);
    g.observations += n;
    g.with_value += static_cast<int32_t>(rows_with_value(x, rows, n, s->nseries, all_present));
    // the row read last is the current one, as the row road leaves it
    g.current_time = t[n - 1];
    for (int32_t j = 0; j < s->nseries; ++j) g.in_values[j] = x[static_cast<int64_t>(j) * rows + n - 1];
}

// The reading loop; false when the group ended early (the stop flag says why).
// Rows come in blocks where they fit, unless `by_rows` asks for one row at a time.
bool read_rows_of_group(ZTSPROC* s, StoreRows& pending, bool by_rows) {
    ZTSGROUP& g = s->group;
    const bool with_id = g.id_variable >= 1 && s->id.id_given;
    const int32_t width = s->nseries + (with_id ? 1 : 0);
    // column by column: the time IDs, then each series' values, `rows` apart
    double block[kReadBlockDoubles];
    ZTSROWSINK sinks[kReadBlockSinks];
    uint8_t missing[kReadBlockSinks];
    bool blocks = !by_rows && width <= kReadBlockSinks;
    const int32_t rows = width > 0 ? kReadBlockDoubles / width : kReadBlockDoubles;
    const double* times = block;
    double* values = block + (with_id ? rows : 0);
    if (blocks) {
        if (with_id) sinks[0] = {&g.current_time, block, 1};
        for (int32_t j = 0; j < s->nseries; ++j)
            sinks[(with_id ? 1 : 0) + j] = {&g.in_values[j], block + static_cast<int64_t>((with_id ? 1 : 0) + j) * rows,
                                            1};
    }
    bool first = true;
    for (;;) {
        // the rows kept so far are in the store before the input may tell something
        write_store(s, pending);
        // the group's first row alone: the XML writer keeps its BY values
        const int32_t got = blocks ? zds_read_rows(&g.input, first ? 1 : rows, width, sinks) : -1;
        if (got < 0) {
            blocks = false;
            if (!zds_advance(&g.input)) return true;
            zds_fill(g.input.record);
            if (first && s->xml) save_xml_by_values(s->xml);
            first = false;
            g.obs_number = current_observation_number(g);
            if (!keep_observation(s, pending)) return false;
            continue;
        }
        if (got == 0) return true;
        if (first && s->xml) save_xml_by_values(s->xml);
        first = false;
        // the rows of a block are consecutive observations, the last one current
        const int64_t last = g.input.obs_number;
        for (int32_t i = 0; i < got;) {
            if (with_id) {
                const int32_t end = quiet_run(s, times, values, rows, i, got, missing);
                if (end > i) {
                    keep_quiet_run(s, times, values, rows, i, end, missing);
                    g.obs_number = g.host_obs_numbers ? last - (got - end) : g.obs_number + (end - i);
                    i = end;
                    continue;
                }
                g.current_time = times[i];
            }
            for (int32_t j = 0; j < s->nseries; ++j) g.in_values[j] = values[static_cast<int64_t>(j) * rows + i];
            g.obs_number = g.host_obs_numbers ? last - (got - 1 - i) : g.obs_number + 1;
            if (!keep_observation(s, pending)) return false;
            ++i;
        }
    }
}

bool read_observations(ZTSPROC* s, bool by_rows) {
    StoreRows pending;
    bool whole = read_rows_of_group(s, pending, by_rows);
    if (whole && s->group.adds_rows) whole = close_open_period(s, pending);
    write_store(s, pending);
    return whole;
}

// ---- time axis -------------------------------------------------------------------

// A period count truncated toward zero, held within 32 bits (a count beyond the
// limit of periods is refused by the caller).
int32_t whole_periods(double n) {
    double t = std::trunc(n);
    if (t > 2147483647.0) return INT32_MAX;
    if (t < -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(t);
}

double period_start(const ZINTSPEC* iv, double t) {
    double v = zintnx2(iv, t, 0);
    return missing(v) ? t : v;
}

// Builds the axis; the number of periods (may exceed the limit), or -1 when the
// interval cannot count it.
int64_t build_axis(ZTSPROC* s) {
    ZTSGROUP& g = s->group;
    const ZINTSPEC* iv = &s->id.interval;
    g.lead_in = g.trailing = 0;
    if (g.observations == 0) return 0;
    if (iv->code == ZINT_NONE) {
        g.first_period = 1;
        return g.observations;
    }
    g.first_period = period_start(iv, g.smallest);
    g.last_period = period_start(iv, g.largest);
    double a = g.first_period, b = g.last_period;
    if (s->id.id_given) {
        if (start_given(s)) {
            double sv = period_start(iv, s->id.start);
            double lead = zintck2(iv, sv, g.first_period);
            if (missing(lead)) return -1;
            g.lead_in = whole_periods(lead);
            a = sv;
        }
        if (end_given(s)) {
            double ev = period_start(iv, s->id.end);
            double trail = zintck2(iv, g.last_period, ev);
            if (missing(trail)) return -1;
            g.trailing = whole_periods(trail);
            b = ev;
        }
    }
    double n = zintck2(iv, a, b);
    if (missing(n) || n < 0) return -1;
    if (n > 9.0e18) return INT64_MAX;
    return static_cast<int64_t>(std::trunc(n)) + 1;
}

// Sizes the per-observation and per-period arrays for k observations and n periods.
void size_arrays(ZTSPROC* s, int64_t k, int64_t n) {
    ZTSGROUP& g = s->group;
    ZTSPOOL* obs_pool = s->reservation;
    ZTSPOOL* period_pool = s->pool2;
    const int64_t marks = k > n ? k : n;
    if (k > g.index_capacity || g.capacity_periods < n || g.marks_size < marks) {
        give_back(obs_pool, g.period_marks, -1, 4);
        g.marks_size = marks;
        g.period_marks = static_cast<uint8_t*>(take(obs_pool, g.marks_size, kMarkFlags));
        if (k > g.index_capacity) {
            if (s->nseries > 1) replace(obs_pool, g.raw_values, g.index_capacity, k);
            replace(obs_pool, g.obs_period, g.index_capacity, k);
            g.index_capacity = static_cast<int32_t>(k);
        }
    }
    if (g.capacity_periods < n) {
        g.filled_periods = 0;
        replace(period_pool, g.period_time, g.capacity_periods, n);
        replace(period_pool, g.work, g.capacity_periods, n);
        replace(period_pool, g.cross_work, g.capacity_periods, n);
        g.capacity_periods = n;
    }
    // The season index always covers the periods: the pipeline may derive a season
    // length for the group that the statements did not know.
    if (g.season_index_capacity < n) {
        replace(period_pool, g.season_index, g.season_index_capacity, n);
        g.season_index_capacity = static_cast<int32_t>(n);
    }
    const int32_t m = g.stats_mode;
    if (m != 0 || season_index_needed(s)) {
        int64_t cells = 0, records = 0;
        const int64_t season = s->id.season_length;
        if (m != 0) {
            cells = k;
            records = m == 1 ? season : m == 2 ? n : (n > season ? n : season);
        }
        if (g.stats_work_capacity < cells) {
            give_back(obs_pool, g.stats_work, 16 * static_cast<int64_t>(g.stats_work_capacity));
            g.stats_work = static_cast<double*>(take(obs_pool, 16 * cells));
            g.stats_work_capacity = static_cast<int32_t>(cells);
        }
        if (g.stats_capacity < records) {
            replace(period_pool, g.period_stats, g.stats_capacity, records);
            g.stats_capacity = static_cast<int32_t>(records);
        }
    }
    if (!shortfall(s)) return;
    // an array that could not be had has no capacity
    if (!g.period_marks) g.marks_size = 0;
    if (!g.obs_period || (s->nseries > 1 && !g.raw_values)) g.index_capacity = 0;
    if (!g.period_time || !g.work || !g.cross_work) g.capacity_periods = 0;
    if (!g.season_index) g.season_index_capacity = 0;
    if (!g.stats_work) g.stats_work_capacity = 0;
    if (!g.period_stats) g.stats_capacity = 0;
}

void fill_period_times(ZTSPROC* s, double base) {
    ZTSGROUP& g = s->group;
    const ZINTSPEC& iv = s->id.interval;
    const char align[2] = {s->id.align ? s->id.align : 'B', '\0'};
    // the periods the group before stepped from the same base are there already
    // (a custom interval's periods are always stepped afresh)
    const bool same = g.filled_periods > 0 && iv.code != ZINT_CUSTOM && g.filled_align == align[0] &&
                      std::memcmp(&g.filled_base, &base, sizeof base) == 0 &&
                      std::memcmp(&g.filled_interval, &iv, sizeof iv) == 0;
    const int32_t made = same ? (g.filled_periods < g.periods ? g.filled_periods : g.periods) : 0;
    for (int32_t j = made; j < g.periods; ++j)
        g.period_time[j] =
            iv.code == ZINT_NONE ? static_cast<double>(j) : zint_advance_aligned(&iv, base, j, align, nullptr);
    if (iv.code == ZINT_CUSTOM) {
        g.filled_periods = 0;
        return;
    }
    if (!same || g.filled_periods < g.periods) g.filled_periods = g.periods;
    g.filled_align = align[0];
    g.filled_base = base;
    std::memcpy(&g.filled_interval, &iv, sizeof iv);
}

void gap_and_duplicate_step(ZTSPROC* s) {
    if (s->group.out_of_order && s->id.accumulate == 0) report_id_gaps_and_duplicates(s);
}

// One note per BY group when the custom interval puts observations into its open
// period before the first row or its open last period.
void note_open_custom_periods(ZTSPROC* s) {
    ZTSGROUP& g = s->group;
    int64_t before = 0, after = 0;
    double first = ordinary_missing(), open = ordinary_missing();
    if (zint_custom_count_open(&s->id.interval, g.obs_time, g.stored, &before, &after, &first, &open) != 0 ||
        before + after == 0)
        return;
    char data_set[48], first_text[41], open_text[41], name[24];
    zint_custom_data_set_name(&s->id.interval, data_set, static_cast<int32_t>(sizeof data_set));
    const int32_t n =
        s->id.interval.name_length < 0 ? 0 : (s->id.interval.name_length > 21 ? 21 : s->id.interval.name_length);
    std::memcpy(name, s->id.interval.name, static_cast<size_t>(n));
    name[n] = '\0';
    const ZTSLABEL& ds = s->ds[DS_DATA].display_name;
    const int ds_length = static_cast<int>(ds.length);
    if (after == 0)
        host_message(719, 13, name, ds_length, ds.text, data_set,  // "The custom interval %s has ..."
                     static_cast<int64_t>(before), format_time_id_text(s, first, g.id_format, first_text));
    else if (before == 0)
        host_message(719, 15, name, ds_length, ds.text, data_set,  // "The custom interval %s has ..."
                     static_cast<int64_t>(after), format_time_id_text(s, open, g.id_format, open_text));
    else
        host_message(719, 12, name, ds_length, ds.text, data_set,  // "The custom interval %s has ..."
                     static_cast<int64_t>(before), format_time_id_text(s, first, g.id_format, first_text),
                     static_cast<int64_t>(after), format_time_id_text(s, open, g.id_format, open_text));
}

void map_observations(ZTSPROC* s, double base) {
    ZTSGROUP& g = s->group;
    const ZINTSPEC* iv = &s->id.interval;
    const bool custom = iv->code == ZINT_CUSTOM;
    const bool general = g.out_of_order || g.gaps > 0 || g.repeats > 0 || g.observations == 1 || custom;
    if (!general) {
        if (g.stats_mode != 0) {
            const int32_t offset = iv->code == ZINT_NONE ? 0 : g.lead_in;
            for (int64_t j = 0; j < g.stored; ++j) g.obs_period[j] = offset + static_cast<int32_t>(j);
        }
        return;
    }
    if (custom) note_open_custom_periods(s);
    const char align[2] = {s->id.align ? s->id.align : 'B', '\0'};
    int32_t k = zint_index_time_ids(iv, align, g.obs_time, g.stored, base, custom ? 0 : 2, g.obs_period, nullptr,
                                    nullptr, nullptr);
    const int group_error = by_code(s, 108);
    if (custom && k == -2) {
        // time IDs before the first row or in the open last period are normal: the
        // order comes from the indexes themselves, and equal or falling neighbours
        // are handled as for any other custom group
        k = 1;
        for (int64_t j = 1; j < g.stored; ++j) {
            if (g.obs_period[j] < g.obs_period[j - 1]) {
                k = 3;
                break;
            }
            if (g.obs_period[j] == g.obs_period[j - 1]) k = 2;
        }
    } else if (report_id_check_code(&s->id_name, s->ds[DS_DATA].libref, &s->ds[DS_DATA].member, iv, k) != 0) {
        s->stop = 1;
        raise_rc(s, group_error);
        return;
    }
    if (k == 3) {
        if (g.out_of_order) {
            s->stop = 0;
            gap_and_duplicate_step(s);
            return;
        }
        s->stop = 1;
        const ZTSNAME& id = s->id_name;
        const ZTSNAME& member = s->ds[DS_DATA].member;
        host_message(882, 1028, static_cast<int>(id.length), id.text, 8,
                     s->ds[DS_DATA].libref,  // "The time ID variable %*s of ..."
                     static_cast<int>(member.length), member.text, static_cast<int>(iv->name_length), iv->name);
        raise_rc(s, group_error);
        return;
    }
    if (k == 2 && custom && s->id.accumulate == 0) {
        s->stop = 1;
        report_id_gaps_and_duplicates(s);
        raise_rc(s, group_error);
        return;
    }
    s->stop = 0;
    gap_and_duplicate_step(s);
}

// The finishing steps: range checks, messages, axis, arrays, period times and the
// period of every observation.
void finish_group(ZTSPROC* s) {
    ZTSGROUP& g = s->group;
    const ZINTSPEC* iv = &s->id.interval;
    const int group_error = by_code(s, 108);
    if (s->xml) restore_xml_by_values(s->xml);

    if (g.observations > 0) {
        warn_of_time_id_units(s);
        bool out_of_range = false;
        if (iv->kind == 'd')
            out_of_range =
                !(g.smallest >= -138061.0 && g.smallest < 6589336.0 && g.largest >= -138061.0 && g.largest < 6589336.0);
        if (iv->kind == 's') {
            bool bad = !(g.smallest >= -11928470400.0 && g.smallest < 569318630400.0 && g.largest >= -11928470400.0 &&
                         g.largest < 569318630400.0);
            if (bad) {
                s->stop = 1;
                host_message(719, 36);  // "The time ID values of the ..."
                s->data_errors += 1;
                raise_rc(s, group_error);
                return;
            }
        }
        if (out_of_range) {
            s->stop = 1;
            host_message(719, 37);  // "Time ID values or START=/END= values ..."
            s->data_errors += 1;
            raise_rc(s, group_error);
            return;
        }
    }
    if (g.too_large > 0 && count_data_error(s))
        host_message(719, 14, static_cast<int64_t>(g.too_large),
                     kValueBound);  // "%li values of the analysis variables ..."
    if (g.observations == 0) {
        if (count_data_error(s)) host_message(719, 46);  // "The BY group has no observation ..."
        raise_rc(s, 4);
    }
    if (g.observations > kMaxCount) {
        host_message(719, 25, static_cast<int64_t>(g.observations),
                     static_cast<int64_t>(kMaxCount));  // "The BY group has %li observations, ..."
        s->stop = 1;
        raise_rc(s, group_error);
        return;
    }
    for (int32_t j = 0; j < s->nseries; ++j) {
        ZTSSERIES& ser = s->series[j];
        ser.span = ser.nonmissing > 0 ? ser.last_index - ser.first_index + 1 : 0;
        ser.missing = ser.span - ser.nonmissing;
    }

    int64_t n = build_axis(s);
    g.periods = 0;
    if (n < 0) {
        // START= or END= outside the calendar of the interval: no axis follows.
        s->stop = 1;
        host_message(719, 37);  // "Time ID values or START=/END= values ..."
        s->data_errors += 1;
        raise_rc(s, group_error);
        return;
    }
    if (n > kMaxCount) {
        host_message(719, 31, static_cast<int64_t>(n),
                     static_cast<int64_t>(kMaxCount));  // "The time axis of the BY ..."
        s->stop = 1;
        raise_rc(s, group_error);
    } else if (n > 0) {
        g.periods = static_cast<int32_t>(n);
        size_arrays(s, g.stored, n);
    }
    if (s->stop || g.periods == 0) return;

    const double base = start_given(s) ? s->id.start : g.first_period;
    fill_period_times(s, base);
    map_observations(s, base);
}

}  // namespace

namespace {

void read_group(ZTSPROC* s, bool by_rows) {
    if (!set_up(s)) return;
    if (!read_observations(s, by_rows)) {
        // the values read up to the one that ended the group
        warn_of_time_id_units(s);
        return;
    }
    finish_group(s);
}

}  // namespace

void read_by_group(ZTSPROC* s) { read_group(s, false); }

void read_by_group_row_by_row(ZTSPROC* s) { read_group(s, true); }

int32_t report_id_check_code(const ZTSNAME* id_name, const char* libref, const ZTSNAME* member,
                             const ZINTSPEC* interval, int32_t code) {
    if (code >= 0) return 0;
    const bool custom = interval && interval->code == ZINT_CUSTOM;
    int full = 0, brief = 0;
    if (code == -1) {
        full = 1012;
        brief = 1032;
    } else if (code == -2) {
        full = custom ? 1015 : 1016;
        brief = custom ? 1035 : 1036;
    } else if (code == -3 || code == -4) {
        full = 0;
        brief = 1004;
    } else if (code == -5) {
        full = custom ? 1022 : 1020;
        brief = custom ? 1042 : 1040;
    } else {
        full = 1017;
        brief = 1037;
    }
    const int member_length = member ? member->length : 0;
    const char* member_text = member ? member->text : "";
    const int interval_length = interval ? interval->name_length : 0;
    const char* interval_text = interval ? interval->name : "";
    if (full != 0 && id_name && libref && member && interval) {
        host_message(882, full, static_cast<int>(id_name->length), id_name->text, 8, libref, member_length, member_text,
                     interval_length, interval_text);
    } else {
        host_message(882, brief, member_length, member_text, interval_length, interval_text);
    }
    return 1020;
}
