// The value-frequency table: distinct values through the host's balanced tree
// (double keys), walked in ascending order into the count and value arrays.
#include "distributions/freq.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "frame/host_calls.h"
#include "numeric/values.h"

namespace {

constexpr int kZeroFill = POOL_BLOCK;
constexpr int kDoubleKey = -7;
constexpr double kLargestDouble = 1.7976931348623157e308;

bool is_missing(double v) { return numeric::is_nonfinite_value(v); }

// The rest of the code relies on the zero fill: a new table starts with null pointers and zero
// capacities, and a newly allocated dense vector is used without being cleared.
void* take(ZTSFREQ* t, int64_t bytes) { return pool_alloc(t->pool, bytes, kZeroFill); }

void give(ZTSFREQ* t, void* block, int64_t bytes) {
    if (block) pool_free(t->pool, block, bytes);
}

// Frees the per-value arrays; the capacity becomes 0.
void free_value_arrays(ZTSFREQ* t) {
    // The pool takes the byte size back with each block, so the sizes are recomputed from capacity
    // and seasons. Both must still hold the values used at allocation when this runs.
    const int64_t c = t->capacity > 0 ? t->capacity : 0;
    const int64_t k = t->seasons > 1 ? t->seasons : 0;
    give(t, t->counts, c * 4);
    give(t, t->values, c * 8);
    give(t, t->nodes, c * static_cast<int64_t>(sizeof(ZTSFREQNODE)));
    give(t, t->season_counters, c * k * 4);
    t->counts = nullptr;
    t->values = nullptr;
    t->nodes = nullptr;
    t->season_counters = nullptr;
    // Only the arrays inside each season's list go; the list records themselves stay, so that
    // allocate_value_arrays can fill them again at a new capacity.
    if (t->season_lists) {
        for (int64_t s = 0; s < k; ++s) {
            give(t, t->season_lists[s].counts, c * 4);
            give(t, t->season_lists[s].values, c * 8);
            t->season_lists[s].counts = nullptr;
            t->season_lists[s].values = nullptr;
            t->season_lists[s].distinct = 0;
        }
    }
    t->capacity = 0;
    // The tree's nodes live in the nodes array just freed, so the root must not outlive it.
    t->root = nullptr;
    t->distinct = 0;
}

// Allocates the per-value arrays for n values. The shortfall of the requests, or 0.
int64_t allocate_value_arrays(ZTSFREQ* t, int32_t n) {
    // Every array gets room for n entries because, in the worst case, all n values are distinct.
    const int64_t c = n;
    const int64_t k = t->seasons > 1 ? t->seasons : 0;
    t->counts = static_cast<int32_t*>(take(t, c * 4));
    t->values = static_cast<double*>(take(t, c * 8));
    t->nodes = static_cast<ZTSFREQNODE*>(take(t, c * static_cast<int64_t>(sizeof(ZTSFREQNODE))));
    if (k > 0) {
        t->season_counters = static_cast<int32_t*>(take(t, c * k * 4));
        for (int64_t s = 0; s < k; ++s) {
            t->season_lists[s].counts = static_cast<int32_t*>(take(t, c * 4));
            t->season_lists[s].values = static_cast<double*>(take(t, c * 8));
        }
    }
    // The shortfall is read once after the whole group of requests, and it alone decides whether
    // the group is kept.
    int64_t shortfall = host_get_memory_shortfall();
    if (shortfall != 0) {
        t->capacity = n;  // so that the partial arrays are freed with their sizes
        free_value_arrays(t);
        return shortfall;
    }
    // Node i owns row i of the shared counter block: with 4 seasons, node 2 uses counters 8 to 11.
    // The pointers are set once per allocation, which is why insert resets the other node fields
    // but leaves season_counts alone.
    if (k > 0)
        for (int64_t i = 0; i < c; ++i) t->nodes[i].season_counts = t->season_counters + i * k;
    t->capacity = n;
    return 0;
}

void add_shortfall(ZTSFREQ* t, int64_t amount) {
    // An amount of 0 or less counts as 1, so a failure always leaves a non-zero total. The sum is
    // formed in 64 bits and then capped: 0xFFFFFFF0 plus 32 would wrap to 16 in 32 bits, but is
    // stored as 0xFFFFFFFF.
    uint64_t total = static_cast<uint64_t>(t->shortfall) + static_cast<uint64_t>(amount > 0 ? amount : 1);
    t->shortfall = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
}

// Visits the nodes in ascending value order. false when the walk could not get its
// state: the table's status is -1 and it holds the shortfall, collected from the host.
template <typename Visit>
bool walk_values(ZTSFREQ* t, Visit visit) {
    // A null node ends the loop both at the end of the tree and on a failed walk, and only status
    // tells the two apart. The cast in the loop needs the tree link to sit at the very start of
    // ZTSFREQNODE.
    int32_t status = ZTRE_END;
    while (ZTRENODE* r = ztreord_next(t->root, &status)) visit(reinterpret_cast<const ZTSFREQNODE*>(r));
    if (status != ZTRE_NO_MEMORY) return true;
    add_shortfall(t, host_get_memory_shortfall());
    t->status = FREQ_MEMORY;
    return false;
}

// Counts start at 0, values without a result at the missing value, and positions at -1, since 0 is
// a valid index.
void reset_summary(ZTSFREQSUM* m) {
    const double miss = numeric::ordinary_missing();
    *m = ZTSFREQSUM{};
    m->distinct_per_nobs = m->distinct_per_n = m->distinct_per_nmiss = miss;
    m->smallest_value = m->largest_value = m->mean_distinct = miss;
    m->smallest_step = m->largest_step = miss;
    m->smallest_count_pos = m->largest_count_pos = -1;
    m->smallest_value_pos = m->largest_value_pos = -1;
    m->smallest_step_pos = m->largest_step_pos = -1;
}

// Grows the table to n values when needed. 0 or -1.
int32_t ensure_capacity(ZTSFREQ* t, int32_t n) {
    // The arrays grow but never shrink. Growing discards their contents, so this has to run before
    // reset_counts and the first insert. After a failure the capacity is 0, and a later call
    // starts the allocation afresh.
    if (n <= t->capacity) return 0;
    free_value_arrays(t);
    int64_t shortfall = allocate_value_arrays(t, n);
    if (shortfall != 0) {
        add_shortfall(t, shortfall);
        t->status = FREQ_MEMORY;
        return FREQ_MEMORY;
    }
    return 0;
}

void reset_counts(ZTSFREQ* t, int32_t skip_missing) {
    t->distinct = 0;
    reset_summary(&t->summary);
    if (t->seasons > 1) {
        for (int32_t s = 0; s < t->seasons; ++s) {
            t->season_lists[s].distinct = 0;
            reset_summary(&t->season_summaries[s]);
        }
        // The whole capacity is cleared, not just the rows the coming run needs, so no counts
        // survive from an earlier, longer run.
        std::memset(t->season_counters, 0, static_cast<size_t>(t->capacity) * t->seasons * 4);
    }
    t->skip_missing = skip_missing;
    // Dropping the root is enough to empty the tree, because its nodes are slots of the nodes
    // array and are reused from index 0.
    t->root = nullptr;
}

// Offers node `d` (holding v) to the tree. The node the value belongs to.
ZTSFREQNODE* insert(ZTSFREQ* t, double v) {
    // The next unused slot serves as the search key. If the value is new, the tree links this slot
    // and distinct moves past it; if not, the existing node is counted and the slot is offered
    // again next time. At most one slot is used per input value, so a capacity of n suffices.
    ZTSFREQNODE* fresh = &t->nodes[t->distinct];
    fresh->link = ZTRENODE{};
    fresh->value = v;
    fresh->count = 0;
    auto* found = static_cast<ZTSFREQNODE*>(
        host_tree_find_insert(reinterpret_cast<void**>(&t->root), fresh, kDoubleKey, t->key_position));
    if (found == fresh) {
        ++t->distinct;
        fresh->count = 1;
    } else if (found) {
        ++found->count;
    }
    return found;
}

// Counts in two stages: each value goes into the tree, then ordered walks copy the nodes into the
// arrays. Entries of season_index must lie in 0 to seasons - 1; they are not checked here.
int32_t count_values(ZTSFREQ* t, const double* values, const int32_t* season_index, int32_t n, int32_t skip_missing) {
    if (ensure_capacity(t, n) != 0) return FREQ_MEMORY;
    reset_counts(t, skip_missing);
    int32_t nmiss = 0;
    for (int32_t i = 0; i < n; ++i) {
        const double v = values[i];
        const bool miss = is_missing(v);
        ZTSFREQSUM* season = season_index ? &t->season_summaries[season_index[i]] : nullptr;
        if (season) {
            ++season->nobs;
            if (miss)
                ++season->nmiss;
            else
                ++season->n;
        }
        // Missing values enter nobs and nmiss even when skipped; skip_missing only decides whether
        // they also become an entry of the table.
        if (miss) {
            ++nmiss;
            if (skip_missing) continue;
        }
        // distinct grows only when insert links a new node, so comparing it before and after
        // recognises the first occurrence of a value.
        const int32_t before = t->distinct;
        ZTSFREQNODE* node = insert(t, v);
        if (node && season) {
            if (t->distinct > before)
                node->season_counts[season_index[i]] = 1;
            else
                ++node->season_counts[season_index[i]];
        }
    }
    t->summary.nobs = n;
    t->summary.nmiss = nmiss;
    t->summary.n = n - nmiss;

    int32_t i = 0;
    bool walked = walk_values(t, [&](const ZTSFREQNODE* node) {
        if (i < t->distinct) {
            t->counts[i] = node->count;
            t->values[i] = node->value;
        }
        ++i;
    });
    // Each season takes its own walk over the one shared tree and keeps the nodes it has counted,
    // so its list is ascending too. The first failed walk ends the loop.
    for (int32_t s = 0; walked && season_index && s < t->seasons; ++s) {
        ZTSFREQSEASON& list = t->season_lists[s];
        int32_t d = 0;
        walked = walk_values(t, [&](const ZTSFREQNODE* node) {
            if (node->season_counts[s] > 0) {
                list.counts[d] = node->season_counts[s];
                list.values[d] = node->value;
                ++d;
            }
        });
        list.distinct = d;
    }
    // walk_values has already stored the memory status and the shortfall in the table.
    if (!walked) return FREQ_MEMORY;
    t->status = FREQ_OK;
    return FREQ_OK;
}

// Steps 2 to 6 of the summary over one list.
void summarize_list(ZTSFREQSUM* m, const int32_t* counts, const double* values, int32_t d) {
    const double miss = numeric::ordinary_missing();
    m->distinct_per_nobs = m->nobs >= 1 ? static_cast<double>(d) / m->nobs : miss;
    m->distinct_per_n = m->n >= 1 ? static_cast<double>(d) / m->n : miss;
    m->distinct_per_nmiss = m->nmiss >= 1 ? static_cast<double>(d) / m->nmiss : miss;
    // The comparisons below are strict, so the first of several equal counts keeps the position. A
    // single value that makes up all nobs observations is not below this start, and its
    // smallest_count_pos stays -1.
    m->smallest_count = m->nobs;
    m->smallest_count_pos = -1;
    m->largest_count = 0;
    m->largest_count_pos = -1;
    m->integer_values = 0;
    m->smallest_value = values[0];
    m->smallest_value_pos = 0;
    m->largest_value = values[d - 1];
    m->largest_value_pos = d - 1;
    double smallest_step = kLargestDouble, largest_step = -kLargestDouble;
    int32_t smallest_pos = -1, largest_pos = -1;
    double previous = miss;
    double sum = 0.0;
    int32_t nonmissing = 0;
    for (int32_t i = 0; i < d; ++i) {
        if (counts[i] < m->smallest_count) {
            m->smallest_count = counts[i];
            m->smallest_count_pos = i;
        }
        if (counts[i] > m->largest_count) {
            m->largest_count = counts[i];
            m->largest_count_pos = i;
        }
        const double v = values[i];
        if (is_missing(v)) continue;
        sum += v;
        ++nonmissing;
        if (v == std::floor(v)) ++m->integer_values;
        // Steps run between neighbouring non-missing values, and the position is that of the upper
        // one. Values 1, 3, 4, 8 have steps 2, 1, 4: the smallest is 1 at position 2, the largest
        // 4 at position 3.
        if (!is_missing(previous)) {
            const double step = v - previous;
            if (step < smallest_step) {
                smallest_step = step;
                smallest_pos = i;
            }
            if (step > largest_step) {
                largest_step = step;
                largest_pos = i;
            }
        }
        previous = v;
    }
    m->mean_distinct = nonmissing > 0 ? sum / nonmissing : miss;
    // With fewer than two non-missing values there is no step, and the starting limits must not
    // reach the summary.
    if (smallest_pos < 0) {
        m->smallest_step = m->largest_step = miss;
        m->smallest_step_pos = m->largest_step_pos = -1;
    } else {
        m->smallest_step = smallest_step;
        m->smallest_step_pos = smallest_pos;
        m->largest_step = largest_step;
        m->largest_step_pos = largest_pos;
    }
}

}  // namespace

// The calls build on each other: create, count, summarize, then build_count_vector, which reads
// results of the summary. With seasons of 1 or less no season arrays exist.
int32_t create_frequency_table(ZTSPOOL* pool, int32_t capacity, int32_t dense_capacity, int32_t seasons,
                               ZTSFREQ** table) {
    if (!pool || !table) return FREQ_BAD_ARGS;
    *table = nullptr;
    auto* t = static_cast<ZTSFREQ*>(pool_alloc(pool, sizeof(ZTSFREQ), kZeroFill));
    int64_t shortfall = host_get_memory_shortfall();
    if (!t || shortfall != 0) {
        if (t) pool_free(pool, t, sizeof(ZTSFREQ));
        // There is no table to hold the shortfall when creation fails, so it is handed back to the
        // host for the caller to find.
        host_note_memory_shortfall(shortfall != 0 ? shortfall : static_cast<int64_t>(sizeof(ZTSFREQ)));
        return FREQ_MEMORY;
    }
    t->pool = pool;
    t->seasons = seasons;
    // The tree reads its key at this byte offset within a node.
    t->key_position = static_cast<int32_t>(offsetof(ZTSFREQNODE, value));
    if (seasons > 1) {
        t->season_lists = static_cast<ZTSFREQSEASON*>(take(t, int64_t{seasons} * sizeof(ZTSFREQSEASON)));
        t->season_summaries = static_cast<ZTSFREQSUM*>(take(t, int64_t{seasons} * sizeof(ZTSFREQSUM)));
        shortfall = host_get_memory_shortfall();
    }
    if (shortfall == 0 && capacity >= 1) shortfall = allocate_value_arrays(t, capacity);
    if (shortfall == 0 && dense_capacity > 0) {
        t->dense = static_cast<int32_t*>(take(t, int64_t{dense_capacity} * 4));
        shortfall = host_get_memory_shortfall();
        if (shortfall == 0) t->dense_capacity = dense_capacity;
    }
    if (shortfall != 0) {
        host_note_memory_shortfall(shortfall);
        ZTSFREQ* doomed = t;
        free_frequency_table(&doomed);
        return FREQ_MEMORY;
    }
    reset_summary(&t->summary);
    *table = t;
    return FREQ_OK;
}

void free_frequency_table(ZTSFREQ** table) {
    if (!table || !*table) return;
    ZTSFREQ* t = *table;
    // This must come before the season lists are released, since it reads the array pointers
    // stored in them.
    free_value_arrays(t);
    if (t->seasons > 1) {
        give(t, t->season_lists, int64_t{t->seasons} * sizeof(ZTSFREQSEASON));
        give(t, t->season_summaries, int64_t{t->seasons} * sizeof(ZTSFREQSUM));
    }
    give(t, t->dense, int64_t{t->dense_capacity} * 4);
    pool_free(t->pool, t, sizeof(ZTSFREQ));
    *table = nullptr;
}

int32_t count_value_frequencies(ZTSFREQ* t, const double* values, int32_t n, int32_t skip_missing) {
    if (!t || !values || n < 1) return FREQ_BAD_ARGS;
    return count_values(t, values, nullptr, n, skip_missing);
}

int32_t count_value_frequencies_by_season(ZTSFREQ* t, const double* values, const int32_t* season_index, int32_t n,
                                          int32_t skip_missing) {
    // A table created with one season or fewer has no season counters to write to, so it is
    // refused.
    if (!t || !values || !season_index || n < 1 || t->seasons <= 1) return FREQ_BAD_ARGS;
    return count_values(t, values, season_index, n, skip_missing);
}

int32_t summarize_frequency_table(ZTSFREQ* t) {
    if (!t) return FREQ_BAD_ARGS;
    int32_t r = FREQ_OK;
    if (t->summary.nobs < 1)
        r = FREQ_NO_OBSERVATIONS;
    else if (t->distinct < 1)
        r = FREQ_NO_DISTINCT;
    else
        summarize_list(&t->summary, t->counts, t->values, t->distinct);
    // The overall summary is already written at this point. The first season without observations
    // or values stops the loop, and the seasons after it are not summarized.
    if (r == FREQ_OK && t->seasons > 1 && t->season_lists) {
        for (int32_t s = 0; s < t->seasons; ++s) {
            ZTSFREQSUM* m = &t->season_summaries[s];
            const ZTSFREQSEASON& list = t->season_lists[s];
            if (m->nobs < 1) {
                r = FREQ_NO_OBSERVATIONS;
                break;
            }
            if (list.distinct < 1) {
                r = FREQ_NO_DISTINCT;
                break;
            }
            summarize_list(m, list.counts, list.values, list.distinct);
        }
    }
    t->status = r;
    return r;
}

// Turns the sparse table into a vector in which cell i holds the count of the value lower + i. A
// missing bound is replaced by the smallest or largest value of the summary.
int32_t build_count_vector(ZTSFREQ* t, double lower, double upper) {
    if (!t) return FREQ_BAD_ARGS;
    t->left_out = 0;
    int32_t r = FREQ_OK;
    // integer_values is filled by summarize_frequency_table, so that call must come first. It
    // leaves out missing values, so a table that kept one as an entry is refused as not integer.
    if (!t->counts || !t->values || t->distinct < 1)
        r = FREQ_NO_DISTINCT;
    else if (t->summary.n < 1)
        r = FREQ_NO_VALUE;
    else if (t->summary.integer_values != t->distinct)
        r = FREQ_NOT_INTEGER;
    if (r != FREQ_OK) {
        t->status = r;
        return r;
    }
    if (is_missing(lower)) lower = t->summary.smallest_value;
    if (is_missing(upper)) upper = t->summary.largest_value;
    t->lower = lower;
    t->upper = upper;
    // The number of cells with both ends included: bounds 0 and 9 give 10. Equal bounds give 1 and
    // are refused below.
    const double span = 1.0 - lower + upper;
    if (!(span > 1.0)) {
        t->status = FREQ_NO_DISTINCT;
        return FREQ_NO_DISTINCT;
    }
    // Tested while still a double, so that the conversion to int32_t below cannot overflow.
    if (span > 268435455.875) {
        t->status = FREQ_TOO_LONG;
        return FREQ_TOO_LONG;
    }
    const int32_t length = static_cast<int32_t>(span);
    if (length > t->dense_capacity) {
        // The old vector is released before the new one is requested, as none of its contents are
        // needed. Pointer and capacity are reset together so that they agree if the request fails.
        give(t, t->dense, int64_t{t->dense_capacity} * 4);
        t->dense = nullptr;
        t->dense_capacity = 0;
        t->dense = static_cast<int32_t*>(take(t, int64_t{length} * 4));
        int64_t shortfall = host_get_memory_shortfall();
        if (shortfall != 0 || !t->dense) {
            if (t->dense) give(t, t->dense, int64_t{length} * 4);
            t->dense = nullptr;
            add_shortfall(t, shortfall);
            t->status = FREQ_MEMORY;
            return FREQ_MEMORY;
        }
        t->dense_capacity = length;
    } else {
        std::memset(t->dense, 0, static_cast<size_t>(length) * 4);
    }
    // A value below lower or above upper has no cell (negative integers with lower 0):
    // it is left out of the vector, and counted.
    for (int32_t i = 0; i < t->distinct; ++i) {
        // With lower -2 the value 1 goes to cell 3. The values are distinct integers, so no two
        // share a cell and the count can be assigned rather than added.
        const double offset = t->values[i] - lower;
        if (!(offset >= 0.0) || offset >= length) {
            if (!is_missing(t->values[i])) t->left_out += t->counts[i];
            continue;
        }
        t->dense[static_cast<int32_t>(offset)] = t->counts[i];
    }
    t->dense_length = length;
    return FREQ_OK;
}

int32_t largest_count_value(int64_t memory) {
    const int64_t cells = memory > 0 ? memory / kCountCellBytes : 0;
    // A vector up to value v needs cells 0 to v, hence the minus 1: room for 10 cells allows
    // values up to 9. Without memory the result is -1, which even the value 0 exceeds.
    return static_cast<int32_t>(std::min<int64_t>(cells, kCountCellLimit)) - 1;
}

bool count_cells_exceeded(const double* values, int32_t n, int64_t memory, double* largest) {
    bool any = false;
    double top = 0.0;
    for (int32_t i = 0; values && i < n; ++i) {
        const double v = values[i];
        if (is_missing(v)) continue;
        // One fractional value settles the answer as false, since such data gets no count vector
        // whatever its size.
        if (v != std::floor(v)) return false;
        // The flag lets the first value replace the initial 0, so that -5 and -3 give -3 and not
        // 0.
        if (!any || v > top) top = v;
        any = true;
    }
    if (!any || !(top > largest_count_value(memory))) return false;
    if (largest) *largest = top;
    return true;
}
