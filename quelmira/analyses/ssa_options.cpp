// The SSA statement's settings: group masks set from a list of component numbers,
// the components split evenly into groups when none are given, and the settings'
// memory released to their pool.
#include "analyses/ssa_options.h"

#include <cmath>
#include <cstring>

#include "frame/host_calls.h"

namespace {

// Also takes a half-built record: a null mask row is skipped, and the rows go before the table
// that holds their pointers. The sizes passed back are computed from length and groups, so both
// must still hold their allocation values.
void release(ZTSPOOL* pool, ZTSSSAOPT* o) {
    if (!o) return;
    if (o->masks) {
        for (int32_t g = 0; g < o->groups; ++g)
            if (o->masks[g]) pool_free(pool, o->masks[g], o->length);
        pool_free(pool, o->masks, static_cast<int64_t>(o->groups) * sizeof(uint8_t*));
    }
    pool_free(pool, o, sizeof *o);
}

}  // namespace

int create_ssa_options(ZTSPOOL* pool, int32_t length, int32_t groups, double threshold, int mode, int centre,
                       ZTSSSAOPT** out) {
    if (!pool || !out || length < 0 || groups < 0) return -99;
    *out = nullptr;
    // Written as a negated range test so that a NaN threshold is rejected too.
    if (!(threshold >= 0.0 && threshold <= 1.0)) return -10;
    if (mode != 1 && mode != 2) return -11;
    auto* o = static_cast<ZTSSSAOPT*>(pool_alloc(pool, sizeof(ZTSSSAOPT), POOL_BLOCK));
    if (!o) {
        int64_t shortfall = host_get_memory_shortfall();
        // When the host reports a shortfall of 0, the record's own size is noted instead.
        host_note_memory_shortfall(shortfall ? shortfall : static_cast<int64_t>(sizeof(ZTSSSAOPT)));
        return -1;
    }
    o->pool = pool;
    o->length = length;
    o->groups = groups;
    o->masks = static_cast<uint8_t**>(pool_alloc(pool, static_cast<int64_t>(groups) * sizeof(uint8_t*), POOL_BLOCK));
    if (o->masks)
        for (int32_t g = 0; g < groups; ++g) o->masks[g] = static_cast<uint8_t*>(pool_alloc(pool, length, POOL_BLOCK));
    // The row allocations are not tested one by one; a failure among them is expected to show in
    // this shortfall, read after the loop.
    int64_t shortfall = host_get_memory_shortfall();
    if (shortfall != 0 || (groups > 0 && !o->masks)) {
        host_note_memory_shortfall(shortfall);
        if (!o->masks) o->groups = 0;
        release(pool, o);
        return -1;
    }
    o->threshold = threshold;
    o->mode = static_cast<uint8_t>(mode);
    o->centre = static_cast<uint8_t>(centre ? 1 : 0);
    // compute_ssa refuses options whose valid flag is 0, so it is set only after every allocation
    // has succeeded.
    o->valid = 1;
    *out = o;
    return 0;
}

int set_ssa_group_members(ZTSSSAOPT* o, int32_t g, const double* c, int32_t m) {
    if (!o || !c || g < 0 || m < 1) return -99;
    if (g >= o->groups) return -12;
    uint8_t* mask = o->masks[g];
    // Each call replaces the group's earlier list.
    std::memset(mask, 0, static_cast<size_t>(o->length));
    int result = 0;
    for (int32_t i = 0; i < m; ++i) {
        double k = std::trunc(c[i]) - 1;
        // Compared as a double before the cast to an index: 2.9 sets byte 1, while 0.5, NaN or a
        // huge value gives -13.
        if (k >= 0 && k < o->length)
            mask[static_cast<int64_t>(k)] = 1;
        else
            result = -13;
    }
    return result;
}

int split_ssa_groups_evenly(ZTSSSAOPT* o) {
    if (!o || o->length < 1 || o->groups < 1) return -99;
    // The first r groups take one extra component: length 10 in 3 groups gives runs of 4, 3 and 3.
    int32_t q = o->length / o->groups, r = o->length % o->groups;
    int32_t next = 0;
    int result = 0;
    for (int32_t g = 0; g < o->groups; ++g) {
        int32_t n = q + (g < r ? 1 : 0);
        std::memset(o->masks[g], 0, static_cast<size_t>(o->length));
        for (int32_t k = 0; k < n; ++k) o->masks[g][next + k] = 1;
        next += n;
        // Group sizes never increase, so the last group's result covers them all: length 2 in 3
        // groups gives 1, 1, 0 and -99, with the masks already written.
        result = n > 0 ? 0 : -99;
    }
    return result;
}
