// Default time formats of the intervals, the time-of-day choice for intervals
// that count from the origin, the NAMEw.d text of a format and the category of a
// format name by the catalogue of the host's formats.
#include <cmath>
#include <cstring>

#include "frame/host_calls.h"
#include "frame/runtime.h"
#include "intervals/format_catalog.h"
#include "intervals/intervals.h"
#include "intervals/kinds.h"
#include "intervals/zint_util.h"

using namespace zint;

namespace {

// Each output pointer may be null and is then skipped. Only the characters of the name are copied,
// without a terminator, so a caller that wants blank padding fills the buffer first, as
// zint_infer_interval does.
void put(const char* text, int16_t w, int16_t nw, char* name, int16_t* name_length, int16_t* width,
         int16_t* narrow_width) {
    size_t n = std::strlen(text);
    if (name) std::memcpy(name, text, n);
    if (name_length) *name_length = static_cast<int16_t>(n);
    if (width) *width = w;
    if (narrow_width) *narrow_width = nw;
}

// The custom interval's own default format, retried with the name shortened by its
// trailing digits and "." characters.
bool custom_format(const ZINTSPEC* d, char* name, int16_t* name_length, int16_t* width, int16_t* narrow_width) {
    // Works on a copy, so the retry can shorten the name and leave the caller's descriptor alone.
    // A table left in the copy is released here after each call, and the pointer is cleared so the
    // retry starts without one.
    ZINTCUST c{*d, nullptr};
    int32_t st = zint_custom_default_format(&c, name, name_length, width, narrow_width);
    if (c.table) {
        zint_custom_release_table(c.table);
        c.table = nullptr;
    }
    if (st == 0) return true;
    int32_t len = d->name_length;
    while (len > 0 && ((d->name[len - 1] >= '0' && d->name[len - 1] <= '9') || d->name[len - 1] == '.')) --len;
    // With nothing stripped the retry would repeat the same lookup, and with everything stripped
    // no name is left. ABC12.3 is retried as ABC.
    if (len == 0 || len == d->name_length) return false;
    std::memset(c.spec.name, 0, sizeof c.spec.name);
    std::memcpy(c.spec.name, d->name, static_cast<size_t>(len));
    c.spec.name_length = static_cast<int16_t>(len);
    st = zint_custom_default_format(&c, name, name_length, width, narrow_width);
    if (c.table) zint_custom_release_table(c.table);
    return st == 0;
}

}  // namespace

void zint_get_default_format(const ZINTSPEC* d, char* name, int16_t* name_length, int16_t* width,
                             int16_t* narrow_width) {
    if (!d || d->code == ZINT_NONE) return put("D", 9, 7, name, name_length, width, narrow_width);
    // Tested before the custom lookup, so kinds 'o' and 'u' get F6. whatever their code, except
    // ZINT_NONE, which has already taken D9.
    if (d->kind == 'o' || d->kind == 'u') return put("F", 6, 4, name, name_length, width, narrow_width);
    if (d->code == ZINT_CUSTOM && custom_format(d, name, name_length, width, narrow_width)) return;
    const bool date = d->kind == 'd';
    const bool shifted = d->shift_minus_one != 0;
    const IntervalKind* k = interval_kind(d->code);
    // A failed custom lookup also ends here, on the DATE or DATETIME of its own row, the same pair
    // a code without a row gets. A QTR of kind 'd' takes YYQC6 unshifted but MONYY7 shifted, since
    // a shifted quarter is no calendar quarter.
    const KindFormat& f = !k     ? (date ? kinds::kDate : kinds::kDatetime)
                          : date ? (shifted ? k->shifted_date : k->date)
                                 : (shifted ? k->shifted_datetime : k->datetime);
    put(f.name, f.width, f.narrow, name, name_length, width, narrow_width);
}

void zint_choose_time_format(const ZINTSPEC* d, double first, double last, char* name, int16_t* name_length,
                             int16_t* width, int16_t* narrow_width) {
    const bool applies = d && (d->code == ZINT_SECOND || d->code == ZINT_MINUTE || d->code == ZINT_HOUR) &&
                         std::isfinite(first) && std::isfinite(last) && d->kind != 'o' && d->kind != 'u' &&
                         d->name_length > 0 && d->name[0] != 'D' && d->name[0] != 'd';
    if (!applies) return zint_get_default_format(d, name, name_length, width, narrow_width);
    const double m = d->multiplier, s = d->shift_minus_one;
    const double unit = d->code == ZINT_SECOND ? 1 : d->code == ZINT_MINUTE ? 60 : 3600;
    // With multiplier 1 and no shift the first value may be at most 172800; a later or negative
    // start keeps the default format.
    if (!(first >= 0 && first <= 2 * (m * 86400 + s)))
        return zint_get_default_format(d, name, name_length, width, narrow_width);
    double a = zintck2(d, first, last);
    if (is_missing(a)) return zint_get_default_format(d, name, name_length, width, narrow_width);
    double span = unit * a * m;
    double h = std::floor(span / 60), l = std::floor(span / 3600);
    // The floor of log10 is one less than the number of digits: 1440 minutes give 3. Zero and
    // negative counts, as when last precedes first, must skip the logarithm, which has no finite
    // value for them.
    int32_t dm = h > 0 ? static_cast<int32_t>(std::floor(std::log10(h))) : 0;
    int32_t dh = l > 0 ? static_cast<int32_t>(std::floor(std::log10(l))) : 0;
    const char* fmt;
    int32_t w, nw;
    if (d->code == ZINT_HOUR) {
        if (a <= 1000) {
            fmt = "HHMM";
            w = dh + 3;
            nw = dh;
        } else {
            fmt = "HOUR";
            w = nw = dh;
        }
    } else if (d->code == ZINT_MINUTE) {
        fmt = "HHMM";
        // 96 periods of 15 minutes span 86400 seconds, so h is 1440, dm is 3 and dh is 1, and the
        // width is taken from the minutes: 6.
        w = nw = (a > 1000 || dh > 1) ? dh + 3 : dm + 3;
    } else if (a > 1000 || dh > 1) {
        fmt = "TIME";
        w = nw = dh + 6;
    } else {
        fmt = "MMSS";
        w = nw = dm > 1 ? dm + 3 : 5;
    }
    if (w > 20) w = 20;
    if (nw > 20) nw = 20;
    put(fmt, static_cast<int16_t>(w), static_cast<int16_t>(nw), name, name_length, width, narrow_width);
}

void write_format_spec(const ZINTFORMAT* format, ZINTFMTTEXT* text) {
    // Set before anything can fail, so a handle without a name or a failed formatting leaves
    // blanks and length 0.
    text->length = 0;
    std::memset(text->text, ' ', sizeof text->text);
    const ZTSHOST* h = qm::host_record();
    void* session_object = h && h->session ? h->session->session_object : nullptr;
    const char* name = host_get_format_name(session_object, static_cast<int>(format->handle));
    if (!name) return;
    int n = static_cast<int>(get_trimmed_length(name, 32));
    const int w = format->width, dec = format->decimals;
    char buffer[41];
    int len;
    // A zero width or zero decimals counts as not given and is left out, while the period stays in
    // all four patterns.
    if (w != 0 && dec != 0)
        len = host_format_text(buffer, 40, "%*s%i.%i", n, name, w, dec);
    else if (w != 0)
        len = host_format_text(buffer, 40, "%*s%i.", n, name, w);
    else if (dec != 0)
        len = host_format_text(buffer, 40, "%*s.%i", n, name, dec);
    else
        len = host_format_text(buffer, 40, "%*s.", n, name);
    if (len < 0) return;
    if (len > 40) len = 40;
    std::memcpy(text->text, buffer, static_cast<size_t>(len));
    text->length = static_cast<int16_t>(len);
}

int32_t zint_lookup_format_category(const char* name, int32_t length) {
    if (!name || length <= 0) return 0;
    char normal[32];
    // The first row whose normalised name matches decides. The row's kind is not consulted, so a
    // name listed as both format and informat takes the category of the earlier row.
    for (int32_t i = 0; i < kFormatCatalogRows; ++i) {
        const ZINTFMTROW& row = kFormatCatalog[i];
        int nl = 0;
        host_normalize_name(row.name, static_cast<int>(std::strlen(row.name)), normal, &nl);
        if (compare_padded(normal, 32, name, length) != 0) continue;
        const char* c = row.category;
        if (std::strcmp(c, "num") == 0) return 'o';
        if (std::strcmp(c, "date") == 0) return 'd';
        if (std::strcmp(c, "time") == 0 || std::strcmp(c, "datetime") == 0) return 's';
        return 0;
    }
    return 0;
}
