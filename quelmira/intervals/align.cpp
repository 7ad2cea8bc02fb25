// Alignment of periods (start, middle, end, same position) and the mapping of
// time ID values to period indexes and period maps.
#include <cmath>
#include <cstring>
#include <vector>

#include "frame/host_calls.h"
#include "intervals/intervals.h"
#include "intervals/kinds.h"
#include "intervals/zint_util.h"

using namespace zint;

namespace {

bool parse(const char* name, ZINTSPEC* out) { return zint_parse_name(name, -1, out) == 0; }

// The descriptor is copied into a custom-interval record with no table yet; a table the call
// attaches to the record belongs to this function and is released before the result goes back.
double custom_end(const ZINTSPEC* d, double x, double n) {
    ZINTCUST c{*d, nullptr};
    double r = zint_custom_advance_end(&c, x, n);
    if (c.table) zint_custom_release_table(c.table);
    return r;
}

// The same number of base units and the same offset inside the base unit, in the
// period n periods away; clamped to the last base unit of that period.
double same_position(const ZINTSPEC* d, double x, double n, double start, ZINTSPEC* base) {
    // Step 0 gives the start of the period that holds x, the origin from which the position is
    // measured.
    double p0 = zintnx2(d, x, 0);
    ZINTSPEC f;
    // A base descriptor with a nonzero code is taken as worked out already; otherwise the result
    // is stored in it to spare later calls the lookup. It must therefore not be carried from one
    // interval to another.
    if (base && base->code != 0) {
        f = *base;
    } else {
        zint_get_base_interval(d, &f);
        if (base) *base = f;
    }
    // k is the number of base units from the period start to x, g the start of the unit holding x,
    // and into the matching unit of the target period. With months counted in days, 31 January
    // 1960 (day 30) moved one month on has start 31, k 30 and into 61.
    double k = zintck2(&f, p0, x);
    double g = zintnx2(&f, p0, k);
    double into = zintnx2(&f, start, k);
    if (is_missing(p0) || is_missing(k) || is_missing(g) || is_missing(into)) return missing();
    // l1 is the start of the period after the target, l2 the start of the base unit after the
    // matched one; the smaller of those that exist is the exclusive limit. In the example l1 is 60
    // and l2 is 62, so 61 is too late and the day step below gives 59, 29 February.
    double l1 = zintnx2(d, x, n + 1), l2 = zintnx2(&f, start, k + 1);
    double r = into + (x - g);
    if (is_missing(l1) && is_missing(l2)) return r;
    double limit = is_missing(l1) ? l2 : is_missing(l2) ? l1 : std::fmin(l1, l2);
    if (r < limit) return r;
    if (f.code < ZINT_DAY) return limit - 1;
    const bool datetime = d->kind == 's';
    double day;
    if (f.code == ZINT_WEEKDAY) {
        // Multiplier 1 and no shift make the step of -1 move by one working day instead of a whole
        // group of them.
        ZINTSPEC w = f;
        w.multiplier = 1;
        w.shift_minus_one = 0;
        day = zintnx2(&w, limit, -1);
    } else {
        ZINTSPEC one;
        if (!parse(datetime ? "DTDAY" : "DAY", &one)) return missing();
        day = zintnx2(&one, limit, -1);
    }
    if (is_missing(day)) return day;
    // The day step returns midnight, so the time of day of x has to be put back.
    if (datetime) day += host_datetime_time(x);
    return day;
}

}  // namespace

// Only the first character of the alignment counts, and only as a capital; null and unknown
// letters give the start of the period.
double zint_advance_aligned(const ZINTSPEC* d, double x, double n, const char* alignment, ZINTSPEC* base) {
    if (is_missing(n) || !std::isfinite(n)) return missing();
    if (!d) return missing();
    const char a = alignment ? alignment[0] : 'B';
    const bool custom = d->code == ZINT_CUSTOM;
    double start = zintnx2(d, x, n);
    if (custom && missing_letter(start) == 'M') {
        // A custom start with missing letter M is an open side: it has no middle, but the other
        // alignments may still pass it on or work out an end.
        if (a == 'M') return missing();
    } else if (is_missing(start) && a != 'E') {
        // The end is found from x and n without the start, so a period whose start is missing can
        // still have one; the other alignments stop here.
        return start;
    }
    switch (a) {
        case 'E': {
            if (custom) return custom_end(d, x, n);
            // The end is one less than the next start: for January 1960 the next start is 31 and
            // the end 30.
            double next = zintnx2(d, x, n + 1);
            return is_missing(next) ? next : next - 1;
        }
        case 'M': {
            double end = custom ? custom_end(d, x, n) : zintnx2(d, start, 1);
            if (is_missing(end)) return end;
            // A custom end is already the last value of the period; here the next start must first
            // be reduced by one. January 1960 then gives floor((0 + 30) / 2) = 15.
            if (!custom) end -= 1;
            return std::floor((start + end) * 0.5);
        }
        case 'S':
            if (custom) return start;
            return same_position(d, x, n, start, base);
        default:
            return start;
    }
}

int32_t zint_get_base_interval(const ZINTSPEC* d, ZINTSPEC* out) {
    if (!out) return 2;
    // The output is cleared before d is read, so the two must be different descriptors. A return
    // of 2 leaves it zeroed.
    std::memset(out, 0, sizeof(ZINTSPEC));
    if (!d) return 2;
    const char* unit = nullptr;
    char weekday[16];
    switch (d->code) {
        case ZINT_WEEKDAY: {
            int n = 0;
            std::memcpy(weekday, "WEEKDAY", 7);
            n = 7;
            const uint8_t* off = d->day_off;
            // Saturday and Sunday off is what the bare name stands for. Other weeks spell out
            // their days off from 1 for Sunday: Friday and Saturday off give WEEKDAY67W. Seven
            // digits, the W and the terminator just fill the 16 bytes.
            bool standard = off[0] && off[6] && !off[1] && !off[2] && !off[3] && !off[4] && !off[5];
            if (!standard) {
                for (int i = 0; i < 7; ++i)
                    if (off[i]) weekday[n++] = static_cast<char>('1' + i);
                weekday[n++] = 'W';
            }
            weekday[n] = 0;
            unit = weekday;
            break;
        }
        case ZINT_CUSTOM: {
            // The custom name without its multiplier and shift.
            if (zint_parse_name(d->name, d->name_length, out) != 0) {
                std::memset(out, 0, sizeof(ZINTSPEC));
                return 2;
            }
            int32_t len = d->name_length;
            // With multiplier 1 and no shift, a trailing digit other than 1 belongs to the name
            // itself and must stay; otherwise trailing digits and dots are the multiplier and
            // shift.
            bool plain = d->multiplier == 1 && d->shift_minus_one == 0;
            while (len > 0) {
                char c = d->name[len - 1];
                bool strip = plain ? (c == '1' || c == '.') : ((c >= '0' && c <= '9') || c == '.');
                if (!strip) break;
                --len;
            }
            ZINTSPEC stripped;
            // The shortened name counts only if it parses; otherwise the descriptor of the full
            // name, already in the output, stands.
            if (len > 0 && len < d->name_length && zint_parse_name(d->name, len, &stripped) == 0) *out = stripped;
            return 0;
        }
        default: {
            const zint::IntervalKind* k = zint::interval_kind(d->code);
            if (!k || !k->base) return 2;
            unit = k->base;
            break;
        }
    }
    char name[24];
    int n = 0;
    if (d->kind == 's') {
        name[n++] = 'D';
        name[n++] = 'T';
    }
    size_t ul = std::strlen(unit);
    std::memcpy(name + n, unit, ul);
    n += static_cast<int>(ul);
    if (zint_parse_name(name, n, out) != 0) {
        std::memset(out, 0, sizeof(ZINTSPEC));
        return 2;
    }
    return 0;
}

// Returns 1 for a missing or infinite value, which is not counted, -1 for one beyond the bound,
// and 0 otherwise, the bound itself included. The counter is added to, not reset.
int32_t zint_test_id_magnitude(double value, double bound, int32_t* counter) {
    if (!std::isfinite(value)) return 1;
    if (std::fabs(value) > bound) {
        if (counter) ++*counter;
        return -1;
    }
    return 0;
}

namespace {

// The indexes of the values met last, a slot a value by the bits of the value: as
// many slots as values up to a bound, none for fewer than a few values.
class MetValues {
public:
    explicit MetValues(int64_t values) {
        // With no bits set the table stays off, and both find and keep return at once; that also
        // keeps slot_of from shifting by 64. For 1000 values the loop stops at 10 bits, 1024
        // slots.
        if (values < 8) return;
        while (bits_ < kMostBits && (int64_t{1} << bits_) < values) ++bits_;
        // all ones: the bits of a missing value, never a value indexed
        keys_.assign(size_t{1} << bits_, ~uint64_t{0});
        indexes_.resize(size_t{1} << bits_);
    }
    bool find(double v, int32_t& index) const {
        if (bits_ == 0) return false;
        const uint64_t key = bits_of(v);
        const uint64_t slot = slot_of(key);
        // The whole key is compared, so two values sharing a slot cause a miss, not a wrong index.
        if (keys_[slot] != key) return false;
        index = indexes_[slot];
        return true;
    }
    void keep(double v, int32_t index) {
        if (bits_ == 0) return;
        const uint64_t key = bits_of(v);
        const uint64_t slot = slot_of(key);
        // A newcomer replaces the slot's holder, which costs only a new calculation if the old
        // value returns.
        keys_[slot] = key;
        indexes_[slot] = index;
    }

private:
    // twice the slots of the days of eighty years at most
    static constexpr int kMostBits = 16;
    static uint64_t bits_of(double v) {
        uint64_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    }
    // The top bits of the product are used because whole numbers leave the low bits of a double
    // zero.
    uint64_t slot_of(uint64_t key) const { return (key * 0x9E3779B97F4A7C15ull) >> (64 - bits_); }
    int bits_ = 0;
    std::vector<uint64_t> keys_;
    std::vector<int32_t> indexes_;
};

}  // namespace

// Returns 1, 2 or 3 for the order of the indexes, or several_status in its place when that is
// nonzero and there is more than one value; negative results are failures and may leave indexes
// partly filled.
int32_t zint_index_time_ids(const ZINTSPEC* d, const char* alignment, double* values, int64_t count, double base,
                            int32_t several_status, int32_t* indexes, int32_t* largest, double* aligned_first,
                            double* aligned_last) {
    double first_tmp, last_tmp;
    int32_t largest_tmp;
    if (!aligned_first) aligned_first = &first_tmp;
    if (!aligned_last) aligned_last = &last_tmp;
    if (!largest) largest = &largest_tmp;
    *aligned_first = *aligned_last = missing();
    *largest = 0;
    if (!d) return -2;

    if (d->code == ZINT_CUSTOM) {
        if (count <= 0) return 1;
        ZINTCUST c{*d, nullptr};
        ZINTIDREQ request{base, &c, values, count};
        int32_t order = 0, bad_values = 0;
        int32_t r = zint_custom_index_time_ids(&request, alignment, 1, indexes, &order, &bad_values, aligned_first,
                                               aligned_last);
        if (c.table) zint_custom_release_table(c.table);
        if (r == -1) return -5;
        if (r == 128 || r == 32768) return -1;
        if (r == -4 || r == -3) return r;
        if (r != 0) return -1;
        if (bad_values) return -2;
        if (count <= 1) return 1;
        if (several_status) return several_status;
        return order == 0 ? 1 : order == 1 ? 2 : 3;
    }

    double smallest = 1.7976931348623157e308, biggest = -1.7976931348623157e308;
    for (int64_t i = 0; i < count; ++i) {
        double v = values[i];
        if (is_missing(v)) return -1;
        // The upper bound is exclusive, and the datetime bounds are the day bounds times 86400, so
        // every second of the last supported day passes. The negated test also refuses a NaN.
        if (d->kind == 'd' && !(v >= -138061.0 && v < 6589336.0)) return -2;
        if (d->kind == 's' && !(v >= -11928470400.0 && v < 569318630400.0)) return -2;
        if (v < smallest) smallest = v;
        if (v > biggest) biggest = v;
    }

    double first = zint_advance_aligned(d, smallest, 0, alignment, nullptr);
    if (is_missing(first)) {
        // The period holding the first supported day may begin before the range and so have no
        // start. A smallest value within that period then stands for itself as the aligned first
        // value.
        double e = zint_advance_aligned(d, -138061.0, 0, "E", nullptr);
        if (is_missing(e)) return -2;
        if (smallest <= e) first = smallest;
    }
    double last = zint_advance_aligned(d, biggest, 0, alignment, nullptr);
    if (is_missing(last)) {
        // The mirror case: the last period may run past the range, and a value at or after its
        // start is reported unaligned.
        double b = zint_advance_aligned(d, 6589335.0, 0, "B", nullptr);
        if (is_missing(b)) return -2;
        if (biggest >= b) last = biggest;
    }
    *aligned_first = first;
    *aligned_last = last;
    // Without a base the period of the smallest value gets index 0; with a given base, earlier
    // values get negative indexes.
    if (is_missing(base)) base = first;

    int32_t top = 0;
    int order = 1;  // 1 increasing, 2 with equal neighbours, 3 a decrease
    // The period of the last value found to share its period with the one before
    // it, [from, to), and its index: the values after it in that period need no
    // calendar.
    const bool runs = zint::is_calendar_code(d->code);
    // Missing bounds fail both comparisons, so no value takes the shortcut until a run has been
    // found.
    double from = missing(), to = missing();
    int32_t in_period = 0;
    // A value's index depends on the value alone: one met before (time IDs in no
    // order come back to their periods) takes the index found for it then.
    MetValues met(runs ? count : 0);
    for (int64_t i = 0; i < count; ++i) {
        const double v = values[i];
        int32_t k;
        if (v >= from && v < to) {
            k = in_period;
        } else if (!met.find(v, k)) {
            double a = zint_advance_aligned(d, v, 0, alignment, nullptr);
            if (is_missing(a)) return -2;
            double r = zintck2(d, base, a);
            if (is_missing(r)) return -2;
            // This test must precede the 32-bit one, which would also catch these counts and
            // report -4 instead.
            if (std::fabs(r) > 9.223372036854776e18) return -3;
            if (r < -2147483648.0 || r > 2147483647.0) return -4;
            k = static_cast<int32_t>(r);
            met.keep(v, k);
            // The bounds are fetched only once two neighbours share an index, so a series with one
            // value a period never pays for the two extra steps.
            if (runs && i > 0 && k == indexes[i - 1]) {
                // The bounds use the plain start whatever the caller's alignment, since they
                // decide membership. For January 1960 they are 0 and 31, and the following values
                // from 0 to below 31 reuse the index.
                const double b = zint_advance_aligned(d, v, 0, "B", nullptr);
                const double e = zint_advance_aligned(d, v, 1, "B", nullptr);
                // whole numbers: the counts floor their values
                if (!is_missing(b) && !is_missing(e) && b == std::floor(b) && e == std::floor(e) && b <= v && v < e) {
                    from = b;
                    to = e;
                    in_period = k;
                }
            }
        }
        indexes[i] = k;
        // The largest index starts from 0 and so is reported as 0 when the indexes are all
        // negative.
        if (k > top) top = k;
        // A decrease is final, while equal neighbours can still be overruled by one: 0, 1, 1, 2
        // gives 2 and 0, 2, 1 gives 3.
        if (i > 0 && order != 3) {
            if (k < indexes[i - 1])
                order = 3;
            else if (k == indexes[i - 1])
                order = 2;
        }
    }
    *largest = top;
    if (count <= 1) return 1;
    if (several_status) return several_status;
    return order;
}

// The map must come in zeroed, because a nonzero entry counts as already met. It ends with 1 for
// one value, 2 for several, 3 before the first, 4 after the last and 0 for a gap. Indexes 1, 1, 3
// with size 5 give 3, 2, 0, 1, 4, one duplicate and one gap.
int32_t zint_mark_period_index(const int32_t* indexes, int64_t count, int64_t size, uint8_t* map, int32_t* duplicates,
                               int32_t* gaps) {
    int32_t dup = 0, gap = 0;
    if (duplicates) *duplicates = 0;
    if (gaps) *gaps = 0;
    int64_t smallest = -1, biggest = 0;
    for (int64_t i = 0; i < count; ++i) {
        int64_t v = indexes[i];
        // An index outside the map stops the work with both counts at 0 and the earlier marks left
        // in place.
        if (v < 0 || v >= size) return -99;
        if (map[v]) {
            map[v] = 2;
            // Each value beyond the first in a period counts, so three in one period make two
            // duplicates.
            ++dup;
        } else {
            map[v] = 1;
        }
        if (smallest < 0 || v < smallest) smallest = v;
        if (v > biggest) biggest = v;
    }
    if (size > 0) {
        int64_t from = smallest < 0 ? size : smallest;
        for (int64_t i = 0; i < from; ++i) map[i] = 3;
        for (int64_t i = smallest < 0 ? 0 : smallest; i < size; ++i) {
            if (i > biggest)
                map[i] = 4;
            else if (map[i] == 0)
                ++gap;
        }
    }
    if (duplicates) *duplicates = dup;
    if (gaps) *gaps = gap;
    // Duplicates take precedence over gaps in the result; the two counts tell a caller when both
    // occur.
    return dup ? -1 : gap ? 1 : 0;
}
