// Interval names: the parser that turns a name such as MONTH, DTHOUR2, WEEK.2,
// WEEKDAY17W, R445QTR or 3 into an interval descriptor.
#include <cstring>

#include "frame/abi/export.h"
#include "frame/host_calls.h"
#include "intervals/custom.h"
#include "intervals/intervals.h"
#include "intervals/kinds.h"

namespace {

struct BaseName {
    const char* text;
    uint8_t code;
};

// Every accepted spelling of a base name, grouped by first letter.
constexpr BaseName kBaseNames[] = {
    {"ANNUAL", ZINT_YEAR},
    {"ANNUALS", ZINT_YEAR},
    {"ANNUALLY", ZINT_YEAR},
    {"DAY", ZINT_DAY},
    {"DAYS", ZINT_DAY},
    {"DAILY", ZINT_DAY},
    {"HOUR", ZINT_HOUR},
    {"HOURS", ZINT_HOUR},
    {"HOURLY", ZINT_HOUR},
    {"HR", ZINT_HOUR},
    {"MINUTE", ZINT_MINUTE},
    {"MINUTES", ZINT_MINUTE},
    {"MIN", ZINT_MINUTE},
    {"MONTH", ZINT_MONTH},
    {"MONTHS", ZINT_MONTH},
    {"MONTHLY", ZINT_MONTH},
    {"MON", ZINT_MONTH},
    {"NONE", ZINT_NONE},
    {"OBS", ZINT_OBS},
    {"QTR", ZINT_QTR},
    {"QTRS", ZINT_QTR},
    {"QTRLY", ZINT_QTR},
    {"QUARTER", ZINT_QTR},
    {"QUARTERS", ZINT_QTR},
    {"QUARTERLY", ZINT_QTR},
    {"R445MON", ZINT_R445MON},
    {"R454MON", ZINT_R454MON},
    {"R544MON", ZINT_R544MON},
    {"R445QTR", ZINT_R445QTR},
    {"R454QTR", ZINT_R454QTR},
    {"R544QTR", ZINT_R544QTR},
    {"R445YR", ZINT_R445YR},
    {"R454YR", ZINT_R454YR},
    {"R544YR", ZINT_R544YR},
    {"SECOND", ZINT_SECOND},
    {"SECONDS", ZINT_SECOND},
    {"SEC", ZINT_SECOND},
    {"SEMIMONTH", ZINT_SEMIMONTH},
    {"SEMIMONTHS", ZINT_SEMIMONTH},
    {"SEMIMONTHLY", ZINT_SEMIMONTH},
    {"SEMIMON", ZINT_SEMIMONTH},
    {"SEMIYEAR", ZINT_SEMIYEAR},
    {"SEMIYEARS", ZINT_SEMIYEAR},
    {"SEMIYEARLY", ZINT_SEMIYEAR},
    {"SEMIYR", ZINT_SEMIYEAR},
    {"SEMIANNUAL", ZINT_SEMIYEAR},
    {"SEMIANN", ZINT_SEMIYEAR},
    {"TENDAY", ZINT_TENDAY},
    {"WEEKDAY", ZINT_WEEKDAY},
    {"WEEKDAYS", ZINT_WEEKDAY},
    {"WEEK", ZINT_WEEK},
    {"WEEKS", ZINT_WEEK},
    {"WEEKLY", ZINT_WEEK},
    {"WEEKV", ZINT_WEEKV},
    {"YEAR", ZINT_YEAR},
    {"YEARS", ZINT_YEAR},
    {"YEARLY", ZINT_YEAR},
    {"YR", ZINT_YEAR},
    {"YEARV", ZINT_YEARV},
};

// The largest shift is the multiplier times this factor.
int32_t shift_factor(int code) {
    const zint::IntervalKind* k = zint::interval_kind(code);
    return k ? k->shift_factor : 1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Letters by the host's character classes: 0x1 upper case, 0x2 lower case.
bool is_letter(char c) {
    const ZTSHOST* h = qm::host_record();
    unsigned char b = static_cast<unsigned char>(c);
    if (h && h->char_class) return (h->char_class[b] & 0x3) != 0;
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

// Upper-case working copy, multi-byte aware when the session encoding is.
void upper_copy(const char* text, int32_t length, char* out) {
    std::memcpy(out, text, static_cast<size_t>(length));
    const ZTSHOST* h = qm::host_record();
    if (h && h->nls && h->nls->encoding && h->nls->encoding->multibyte) {
        host_upcase(out, length);
        return;
    }
    for (int32_t i = 0; i < length; ++i) {
        unsigned char b = static_cast<unsigned char>(out[i]);
        if (h && h->upcase)
            out[i] = static_cast<char>(h->upcase[b]);
        else if (b >= 'a' && b <= 'z')
            out[i] = static_cast<char>(b - 'a' + 'A');
    }
}

// Position of the retail marker (the digits of R445, R454, R544 before YR, QTR or MON), or -1.
int32_t find_retail_marker(const char* u, int32_t length) {
    static const char* const patterns[] = {"445", "454", "544"};
    for (const char* p : patterns) {
        for (int32_t t = 0; t + 3 <= length; ++t) {
            if (std::memcmp(u + t, p, 3) != 0) continue;
            // First occurrence of this pattern decides.
            if (t == 0 || u[t - 1] != 'R') return -1;
            if (t + 5 <= length && std::memcmp(u + t + 3, "YR", 2) == 0) return t;
            if (t + 6 <= length && (std::memcmp(u + t + 3, "QTR", 3) == 0 || std::memcmp(u + t + 3, "MON", 3) == 0))
                return t;
            return -1;
        }
    }
    return -1;
}

// Reads a positive count from u[from, to): no digits gives `empty`; a non-digit gives
// ZINT_PARSE_SYNTAX; a value above 32767 or 0 gives `bad`.
int32_t read_count(const char* u, int32_t from, int32_t to, int32_t empty, int32_t bad, int32_t* value) {
    if (from >= to) {
        *value = empty;
        return ZINT_PARSE_OK;
    }
    int32_t v = 0;
    for (int32_t i = from; i < to; ++i) {
        if (!is_digit(u[i])) return ZINT_PARSE_SYNTAX;
        v = v * 10 + (u[i] - '0');
        if (v > 32767) return bad;
    }
    if (v == 0) return bad;
    *value = v;
    return ZINT_PARSE_OK;
}

// Multiplier from u[from, to) and shift from u[dot+1, length) (dot < 0: none).
int32_t read_multiplier_and_shift(const char* u, int32_t from, int32_t to, int32_t dot, int32_t length, ZINTSPEC* d) {
    int32_t m = 1;
    int32_t st = read_count(u, from, to, 1, ZINT_PARSE_MULTIPLIER, &m);
    if (st) return st;
    d->multiplier = m;
    if (dot < 0) return ZINT_PARSE_OK;
    int32_t s = 0;
    st = read_count(u, dot + 1, length, 0, ZINT_PARSE_SHIFT, &s);
    if (st) return st;
    if (s == 0) return ZINT_PARSE_OK;  // a trailing "." means no shift
    if (static_cast<int64_t>(s) > static_cast<int64_t>(m) * shift_factor(d->code)) return ZINT_PARSE_SHIFT;
    d->shift_minus_one = s - 1;
    return ZINT_PARSE_OK;
}

// 65 when the text names a registered custom interval.
bool is_custom(const char* text, int32_t length) { return zint_custom_is_defined(text, length) == 65; }

// Kind of the descriptor and, for a custom interval, the proof that its table loads.
int32_t finish(ZINTSPEC* d) {
    if (d->code == ZINT_CUSTOM) {
        d->kind = 0;
        char name[32];
        int16_t len = 0, width = 0, narrow = 0;
        zint_get_default_format(d, name, &len, &width, &narrow);
        d->kind = static_cast<char>(zint_lookup_format_category(name, len));
    }
    if (!d->kind) {
        if (d->code == ZINT_NONE) {
            d->kind = 'u';
        } else if (d->code == ZINT_OBS) {
            d->kind = 'o';
            return ZINT_PARSE_OK;
        } else {
            d->kind = d->code < ZINT_DAY ? 's' : 'd';
        }
    }
    if (d->code == ZINT_CUSTOM) {
        ZINTCUST c{*d, nullptr};
        ZINTCTAB* table = nullptr;
        int32_t st = zint_custom_load_table(&c, &table);
        if (st < 0) {
            if (st != kZintStRowsRefused) host_report_status(0, st);
            return ZINT_PARSE_NO_TABLE;
        }
        if (table) zint_custom_release_table(table);
    }
    return ZINT_PARSE_OK;
}

// Names holding characters outside the regular grammar: NAMEmult.shift with a custom NAME.
int32_t parse_irregular(const char* text, int32_t length, const char* u, ZINTSPEC* d) {
    int32_t last_dot = -1;
    for (int32_t i = 0; i < length; ++i)
        if (u[i] == '.') last_dot = i;
    int32_t name_end = length;
    if (last_dot >= 0) {
        for (int32_t i = last_dot + 1; i < length; ++i)
            if (!is_digit(u[i])) return ZINT_PARSE_SYNTAX;
        name_end = last_dot;
    }
    int32_t k = name_end;
    while (k > 0 && is_digit(u[k - 1])) --k;
    d->code = ZINT_CUSTOM;
    // the whole text is a name first (multiplier 1, no shift), then the letter prefix
    if (is_custom(text, length)) return finish(d);
    if (!is_custom(text, k)) {
        d->code = 0;
        return ZINT_PARSE_UNKNOWN;
    }
    int32_t st = read_multiplier_and_shift(u, k, name_end, last_dot, length, d);
    if (st) return st;
    return finish(d);
}

}  // namespace

int32_t zint_lookup_base_name(const char* name, int32_t length) {
    if (!name || length < 1) return -1;
    for (const BaseName& b : kBaseNames) {
        if (b.text[0] != name[0]) continue;
        if (static_cast<int32_t>(std::strlen(b.text)) != length) continue;
        if (std::memcmp(b.text + 1, name + 1, static_cast<size_t>(length - 1)) == 0) return b.code;
    }
    return -1;
}

QM_EXPORT int32_t zint_parse_name(const char* text, int32_t length, ZINTSPEC* d) {
    if (!text || !d) return ZINT_PARSE_NULL;
    if (length < 0) length = static_cast<int32_t>(strnlen(text, 64));
    if (length < 1 || length > 21) return ZINT_PARSE_LENGTH;

    std::memset(d, 0, sizeof(ZINTSPEC));
    std::memcpy(d->name, text, static_cast<size_t>(length));
    d->name_length = static_cast<int16_t>(length);
    d->multiplier = 1;

    char u[21];
    upper_copy(text, length, u);

    // Letter part; the digits of a retail marker count as letters.
    int32_t marker = find_retail_marker(u, length);
    int32_t letters = 0;
    while (letters < length) {
        if (letters == marker) {
            letters += 3;
        } else if (is_letter(u[letters])) {
            ++letters;
        } else {
            break;
        }
    }

    // The rest: digits, one "." and one "W" before it.
    int32_t dot = -1, w = -1;
    for (int32_t i = letters; i < length; ++i) {
        char c = u[i];
        if (is_digit(c)) continue;
        if (c == '.') {
            if (dot >= 0) return ZINT_PARSE_SYNTAX;
            dot = i;
            continue;
        }
        if (c == 'W' && w < 0 && dot < 0) {
            w = i;
            continue;
        }
        return parse_irregular(text, length, u, d);
    }

    // A bare number: observation interval.
    if (letters == 0) {
        if (w >= 0) return ZINT_PARSE_SYNTAX;
        int32_t m = 1;
        int32_t st = read_count(u, 0, dot < 0 ? length : dot, 1, ZINT_PARSE_MULTIPLIER, &m);
        if (st) return st;
        if (dot >= 0 && dot + 1 < length) return ZINT_PARSE_SHIFT;
        d->kind = 'o';
        d->code = ZINT_OBS;
        d->multiplier = m;
        return ZINT_PARSE_OK;
    }

    // DT or T prefix.
    int32_t prefix = 0;
    if (letters >= 2 && u[0] == 'D' && u[1] == 'T') {
        d->kind = 's';
        prefix = 2;
    } else if (u[0] == 'T' && !(letters >= 2 && u[1] == 'E')) {
        d->kind = 's';
        prefix = 1;
    }

    int32_t base_length = letters - prefix;
    int32_t code = -1;
    if (base_length >= 2) {
        code = zint_lookup_base_name(u + prefix, base_length);
        // A "W" right after a base name is the day-off marker, which needs day digits
        // before it (WEEKDAYW) and belongs to WEEKDAY alone (MONTHW).
        if (code < 0 && base_length >= 3 && u[letters - 1] == 'W' &&
            zint_lookup_base_name(u + prefix, base_length - 1) >= 0)
            return ZINT_PARSE_SYNTAX;
    }
    if (code < 0) {
        // the whole text is a name first (FY2 registered beside FY means FY2)
        if (letters != length && is_custom(text, length)) {
            d->code = ZINT_CUSTOM;
            return finish(d);
        } else if (is_custom(text, letters)) {
            code = ZINT_CUSTOM;
        } else {
            return ZINT_PARSE_UNKNOWN;
        }
    }
    d->code = static_cast<uint8_t>(code);

    int32_t pos = letters;
    if (code == ZINT_WEEKDAY) {
        if (w < 0) {
            d->day_off[0] = d->day_off[6] = 1;
            d->work_days = 5;
        } else {
            int32_t digits = w - letters;
            if (digits < 1 || digits > 6) return ZINT_PARSE_SYNTAX;
            for (int32_t i = letters; i < w; ++i) {
                if (u[i] < '1' || u[i] > '7') return ZINT_PARSE_SYNTAX;
                d->day_off[u[i] - '1'] = 1;
            }
            int32_t work = 0;
            for (uint8_t f : d->day_off) work += f == 0;
            if (work == 0) return ZINT_PARSE_SYNTAX;
            d->work_days = static_cast<uint8_t>(work);
            pos = w + 1;
        }
    } else if (w >= 0) {
        return ZINT_PARSE_SYNTAX;
    }

    if (pos < length) {
        if (code == ZINT_NONE) return ZINT_PARSE_UNKNOWN;
        int32_t st = read_multiplier_and_shift(u, pos, dot < 0 ? length : dot, dot, length, d);
        if (st) return st;
    }
    return finish(d);
}
