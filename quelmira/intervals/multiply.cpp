// Interval multiplication and the extended season cycles: n times an interval under
// its natural name (52 weeks make a year, 3 retail months a retail quarter), and the
// season cycle with the weeks of a year chosen by the caller.
#include <cstdio>
#include <cstring>

#include "intervals/custom.h"
#include "intervals/intervals.h"
#include "intervals/kinds.h"
#include "intervals/zint_util.h"

using namespace zint;

namespace {

// The INTERVALDS= entry name of a custom interval (false when it has none).
bool entry_name(const ZINTSPEC* d, char* name, int32_t* length) {
    ZINTDSENT e{};
    // The lookup takes a writable descriptor, so it gets a copy and the caller's const one stays
    // as it was.
    ZINTSPEC copy = *d;
    int32_t m = -1, h = -1;
    zint_custom_find_entry(&e, &copy, &m, &h);
    if (m < 0 || e.name_length <= 0) return false;
    // The copied name carries no terminating zero, so callers must go by *length. Both callers
    // pass a 32-byte buffer.
    std::memcpy(name, e.name, static_cast<size_t>(e.name_length));
    *length = e.name_length;
    return true;
}

// Parses NAME followed by the digits of `number` when it is at least `from`.
int32_t parse_with_number(const char* name, int32_t length, int64_t number, int64_t from, ZINTSPEC* out) {
    char text[64];
    int n = std::snprintf(text, sizeof text, "%.*s", static_cast<int>(length), name);
    // Below `from` the bare name is parsed and the multiplier defaults to 1. With `from` 2, MONTH
    // and 1 give MONTH, while MONTH and 3 give MONTH3. The parser then refuses texts over 21
    // characters and counts above 32767.
    if (number >= from)
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%lld", static_cast<long long>(number));
    return zint_parse_name(text, n, out);
}

// Builds the season cycle of a custom interval out of its own entry name. The season length is
// measured on the interval with multiplier 1, then scaled: multiplier 2 with 12 seasons gives the
// cycle NAME24 and length 12. Without a usable season length the cycle is the interval itself and
// the length is 1. Returns 1 when there is no entry name or a name does not parse.
int32_t custom_cycle(const ZINTSPEC* d, ZINTSPEC* cycle, int32_t* length) {
    char name[32];
    int32_t n = 0;
    if (!entry_name(d, name, &n)) return 1;
    ZINTCUST single{};
    if (zint_parse_name(name, n, &single.spec) != 0) return 1;
    const double seasons = zint_custom_season_length(&single, 0);
    // Only the season length is needed from here on, so the table is released before the early
    // returns below.
    if (single.table) zint_custom_release_table(single.table);
    const int64_t m = d->multiplier < 1 ? 1 : d->multiplier;
    if (!is_missing(seasons) && seasons > 1 && seasons < 32768.0) {
        *length = static_cast<int32_t>(seasons);
        return parse_with_number(name, n, m * *length, 1, cycle) == 0 ? 0 : 1;
    }
    *length = 1;
    return parse_with_number(name, n, m, 2, cycle) == 0 ? 0 : 1;
}

int32_t cycle_ext(const ZINTSPEC* d, double reference, ZINTSPEC* cycle, int32_t* length) {
    if (d == nullptr || cycle == nullptr || length == nullptr) return 2;
    // *length is input as well as output: the caller's choice of 52 or 53 weeks must be read
    // before the lookup overwrites it.
    const int32_t wanted = *length;
    if (d->code == ZINT_OBS) {
        std::memset(cycle, 0, sizeof *cycle);
        *length = 1;
        return parse_with_number("OBS", 3, d->multiplier, 2, cycle) == 0 ? 0 : 1;
    }
    if (d->code == ZINT_CUSTOM) {
        std::memset(cycle, 0, sizeof *cycle);
        *length = 0;
        return custom_cycle(d, cycle, length);
    }
    const int32_t found = zint_get_season_cycle(d, reference, cycle, length);
    if (found == 0 && d->multiplier <= 1) {
        // Any request other than 53 gives WEEK 52 weeks, and any other than 52 gives WEEKV 53, so
        // a length of 0 selects the default. Larger multipliers keep the length the lookup found.
        if (d->code == ZINT_WEEK) *length = wanted == 53 ? 53 : 52;
        if (d->code == ZINT_WEEKV) *length = wanted == 52 ? 52 : 53;
    }
    return found;
}

// The retail kinds multiplication renames without inference.
const IntervalKind* retail_kind(int32_t code) {
    const IntervalKind* k = interval_kind(code);
    return k && k->retail != 0 ? k : nullptr;
}
bool is_retail_month(int32_t c) { return retail_kind(c) && retail_kind(c)->months == 1; }
bool is_retail_quarter(int32_t c) { return retail_kind(c) && retail_kind(c)->months == 3; }
bool is_retail_year(int32_t c) { return retail_kind(c) && retail_kind(c)->months == 12; }

// Sets code and multiplier first because zint_write_name derives the text from them. The stored
// name is blank padded, and it is replaced only when the new text fits the field.
void rename(ZINTSPEC* d, int32_t code, int64_t multiplier) {
    d->code = static_cast<uint8_t>(code);
    d->multiplier = static_cast<int32_t>(multiplier);
    char text[64];
    int32_t size = sizeof text;
    if (zint_write_name(text, &size, d) == 0 && size <= static_cast<int32_t>(sizeof d->name)) {
        std::memset(d->name, ' ', sizeof d->name);
        std::memcpy(d->name, text, static_cast<size_t>(size));
        d->name_length = static_cast<int16_t>(size);
    }
}

// The name inference gives the multiplied interval, when it is the same interval.
void rename_by_inference(const ZINTSEAS* source, ZINTSEAS* out, int32_t flags) {
    ZINTSEAS inner = *source;
    inner.cycle = nullptr;
    // Two neighbouring period starts of the multiplied interval are enough input for the
    // inference; a missing one leaves the name as it is.
    const double v = zint_seasonal_advance(out, 0, 0, &inner);
    const double w = zint_seasonal_advance(out, 0, 1, &inner);
    if (is_missing(v) || is_missing(w)) return;
    ZINTSPEC inferred{};
    ZINTINFER season{};
    if (zint_infer_interval(v, w, source, &inferred, &season) != 0) return;
    const bool by_days = (flags & 16) != 0;
    const int32_t sc = source->spec.code;
    const double relation = zintc(&inferred, &out->spec);
    if (relation == 0.0) {
        // With flag 16, an unshifted DAY or WEEKDAY source turns a shifted WEEK into the plain
        // one. DAY times 7 has the periods of WEEK.6, for instance, and would be named WEEK. The
        // default format is fetched again because the descriptor has changed.
        if (by_days && (sc == ZINT_DAY || sc == ZINT_WEEKDAY) && source->spec.shift_minus_one == 0 &&
            inferred.code == ZINT_WEEK && inferred.shift_minus_one != 0) {
            ZINTSPEC plain{};
            if (zint_make_spec(ZINT_WEEK, inferred.multiplier == 1 ? 0 : inferred.multiplier, 0, &plain) == 0) {
                plain.kind = inferred.kind;
                inferred = plain;
                zint_get_default_format(&inferred, season.format_name, &season.format_name_length, &season.format_width,
                                        &out->format_narrow_width);
            }
        }
    } else if (!by_days || sc != ZINT_DAY || inferred.code <= ZINT_WEEK) {
        // Unequal periods are accepted only with flag 16, a DAY source and an inferred code above
        // WEEK.
        return;
    }
    out->spec = inferred;
    std::memcpy(out->format_name, season.format_name, sizeof out->format_name);
    out->format_name_length = season.format_name_length;
    out->format_width = season.format_width;
}

}  // namespace

int32_t zint_get_season_cycle_ext(ZINTSEAS* interval, double reference, ZINTSPEC* cycle, int32_t* length) {
    if (interval == nullptr) return 2;
    return cycle_ext(&interval->spec, reference, cycle, length);
}

int32_t zint_get_season_cycle_weeks(const ZINTSPEC* descriptor, double /*reference*/, ZINTSPEC* cycle,
                                    int32_t* length) {
    return cycle_ext(descriptor, 0, cycle, length);
}

// Multiplies in three steps: parse the plain name with the new multiplier, replace it by a more
// natural name where the flags allow, then fill the caller's cycle if out->cycle points to one.
// Returns 2 for null arguments and 1 when no valid interval results; by then *out has already been
// overwritten.
int32_t zint_multiply(const ZINTSEAS* source, int32_t n, ZINTSEAS* out, int32_t flags) {
    if (source == nullptr || out == nullptr) return 2;
    // Must be saved before the structure copy, which would replace the caller's cycle pointer with
    // the source's.
    ZINTSEAS* const own_cycle = out->cycle;
    *out = *source;
    out->cycle = own_cycle;
    out->season_length = 0;
    const ZINTSPEC* s = &source->spec;
    // The product is formed in 64 bits, so a large n cannot wrap round before the parser checks
    // its range.
    const int64_t m = int64_t{s->multiplier < 1 ? 1 : s->multiplier} * n;

    // The plain name (or the INTERVALDS= entry) with the new multiplier; neither a
    // shift nor a DT prefix is carried over.
    int32_t status;
    if (s->code == ZINT_CUSTOM) {
        char name[32];
        int32_t length = 0;
        status = entry_name(s, name, &length) ? parse_with_number(name, length, m, 1, &out->spec) : 1;
    } else {
        ZINTSPEC plain{};
        status = zint_spec_from_code(s->code, &plain);
        if (status == 0)
            status = parse_with_number(plain.name, plain.name_length, m, 2, &out->spec);
        else if (is_retail_year(s->code)) {
            // A retail year with no plain descriptor gets its name written from a copy without
            // multiplier and shift.
            char text[24];
            int32_t size = sizeof text;
            ZINTSPEC named = *s;
            named.multiplier = 1;
            named.shift_minus_one = 0;
            status = zint_write_name(text, &size, &named);
            if (status == 0) status = parse_with_number(text, size, m, 2, &out->spec);
        }
    }
    // The test on m is needed besides the status: for n = 0 the number is left out, so MONTH would
    // parse successfully.
    if (status != 0 || m < 1) return 1;

    if (m != 1) {
        const int32_t code = out->spec.code;
        bool renamed = false;
        if ((flags & 4) == 0) {
            // WEEK tries 52 first and WEEKV 53, but both accept either: WEEK times 104 or 106
            // becomes YEAR2.
            if (code == ZINT_WEEK && (m % 52 == 0 || m % 53 == 0)) {
                rename(&out->spec, ZINT_YEAR, m % 52 == 0 ? m / 52 : m / 53);
                renamed = true;
            } else if (code == ZINT_WEEKV && (m % 53 == 0 || m % 52 == 0)) {
                rename(&out->spec, ZINT_YEARV, m % 53 == 0 ? m / 53 : m / 52);
                renamed = true;
            }
        }
        // Flag 8, or any bit above the five known ones, turns the calendar renaming off.
        const bool calendar = (flags & 8) == 0 && (flags & ~0x1F) == 0;
        if (!renamed && calendar && code != ZINT_WEEKV && code != ZINT_YEARV && !is_retail_year(code)) {
            // Twelve is tested before three because every multiple of 12 is also one of 3. Twelve
            // retail months become a year, six become two quarters, and five keep their name.
            if (is_retail_month(code) && m % 12 == 0)
                rename(&out->spec, retail_kind(code)->retail_year, m / 12);
            else if (is_retail_month(code) && m % 3 == 0)
                rename(&out->spec, retail_kind(code)->retail_quarter, m / 3);
            else if (is_retail_quarter(code) && m % 4 == 0)
                rename(&out->spec, retail_kind(code)->retail_year, m / 4);
            else if (!is_retail_month(code) && !is_retail_quarter(code))
                rename_by_inference(source, out, flags);
        }
    }

    if (own_cycle != nullptr) {
        const int32_t handling = flags & 3;
        if (handling == 1) {
            // season_length was set to 0 above, so a WEEK result takes 52 weeks here.
            zint_get_season_cycle_weeks(&out->spec, 0, &own_cycle->spec, &out->season_length);
        } else if (source->cycle != nullptr) {
            // The cycle's own nested pointer belongs to the caller's structure and has to survive
            // the copy.
            ZINTSEAS* const keep = own_cycle->cycle;
            *own_cycle = *source->cycle;
            own_cycle->cycle = keep;
            out->season_length = source->season_length;
            // Either the cycle grows or the season shrinks. For MONTH with a YEAR cycle of 12 and
            // n = 3, handling 2 gives a three-year cycle of 12 periods; otherwise the cycle stays
            // a year and the length becomes 12 / 3 = 4, rounded down when n does not divide it.
            if (handling == 2)
                own_cycle->spec.multiplier *= n;
            else
                out->season_length = n != 0 ? source->season_length / n : 0;
        }
    }
    return 0;
}
