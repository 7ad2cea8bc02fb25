// Interval names from codes and descriptors: the descriptor of a plain interval code,
// of a code with a multiplier and a shift, and the canonical name of a descriptor.
#include <cstring>

#include "intervals/intervals.h"

namespace {

// One row of the name table. The `plain` flag is read only when a descriptor is made from a code;
// zint_write_name ignores it, so a code marked false, such as ZINT_R445YR, can still be written as
// a name but is refused as input.
struct CodeName {
    uint8_t code;
    const char* name;
    bool plain;  // has a descriptor of its own by code
};

constexpr CodeName kNames[] = {
    {ZINT_NONE, "NONE", true},           {ZINT_OBS, "OBS", true},
    {ZINT_SECOND, "SECOND", true},       {ZINT_MINUTE, "MINUTE", true},
    {ZINT_HOUR, "HOUR", true},           {ZINT_DAY, "DAY", true},
    {ZINT_WEEKDAY, "WEEKDAY", true},     {ZINT_WEEK, "WEEK", true},
    {ZINT_WEEKV, "WEEKV", true},         {ZINT_TENDAY, "TENDAY", true},
    {ZINT_SEMIMONTH, "SEMIMONTH", true}, {ZINT_MONTH, "MONTH", true},
    {ZINT_R445MON, "R445MON", true},     {ZINT_R454MON, "R454MON", true},
    {ZINT_R544MON, "R544MON", true},     {ZINT_QTR, "QTR", true},
    {ZINT_R445QTR, "R445QTR", true},     {ZINT_R454QTR, "R454QTR", true},
    {ZINT_R544QTR, "R544QTR", true},     {ZINT_SEMIYEAR, "SEMIYEAR", true},
    {ZINT_YEAR, "YEAR", true},           {ZINT_R445YR, "R445YR", false},
    {ZINT_R454YR, "R454YR", false},      {ZINT_R544YR, "R544YR", false},
    {ZINT_YEARV, "YEARV", true},
};

// Returns a pointer into the static table, so there is nothing to free. A code with no row gives
// null, which each caller has to handle.
const CodeName* name_of(int32_t code) {
    for (const CodeName& c : kNames)
        if (c.code == code) return &c;
    return nullptr;
}

// Collects the digits lowest first and then reverses them: 120 is gathered as "021" and written as
// "120". The do loop makes zero come out as "0". The value must not be negative, and no terminator
// is written, so the caller works with the returned count.
int32_t put_number(char* out, int64_t v) {
    char tmp[24];
    int32_t n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v > 0);
    for (int32_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
    return n;
}

}  // namespace

int32_t zint_spec_from_code(int32_t code, ZINTSPEC* out) {
    const CodeName* c = name_of(code);
    if (c == nullptr || !c->plain || out == nullptr) return 1;
    // The descriptor is made by parsing the table's name, so the field values are set in one
    // place, the name parser. The name is a terminated literal and -1 stands in for its length.
    return zint_parse_name(c->name, -1, out);
}

// Builds the interval's name as text and parses it. A multiplier or shift of zero means "not
// given" and is left out: MONTH with 3 and 2 becomes "MONTH3.2", with 0 and 2 "MONTH.2". Each kind
// of bad argument has its own return code.
int32_t zint_make_spec(int32_t code, int32_t multiplier, int32_t shift, ZINTSPEC* out) {
    if (multiplier < 0) return 1;
    if (shift < 0) return 2;
    const CodeName* c = name_of(code);
    if (c == nullptr || !c->plain) return 103;
    // Room for the longest case: nine letters, a ten-digit multiplier, the dot and a ten-digit
    // shift make 30. The text is not terminated; its length goes to the parser.
    char text[48];
    int32_t n = static_cast<int32_t>(std::strlen(c->name));
    std::memcpy(text, c->name, static_cast<size_t>(n));
    if (multiplier != 0) n += put_number(text + n, multiplier);
    if (shift != 0) {
        text[n++] = '.';
        n += put_number(text + n, shift);
    }
    return zint_parse_name(text, n, out);
}

// On entry *size is the room in the buffer, on success the length written without the terminator.
// When name and terminator do not fit, the result is 101 and both buffer and *size are left as
// they were.
int32_t zint_write_name(char* buffer, int32_t* size, const ZINTSPEC* d) {
    if (buffer == nullptr || size == nullptr || d == nullptr) return 1001;
    char text[64];
    int32_t n = 0;
    if (d->code == ZINT_CUSTOM) {
        n = d->name_length < 0 ? 0 : d->name_length;
        if (n >= *size) return 101;
        std::memcpy(buffer, d->name, static_cast<size_t>(n));
        buffer[n] = 0;
        *size = n;
        return 0;
    }
    if (d->code > ZINT_HOUR && d->kind == 's') {
        text[n++] = 'D';
        text[n++] = 'T';
    }
    const CodeName* c = name_of(d->code);
    const char* plain = c ? c->name : "NONE";
    const auto pl = static_cast<int32_t>(std::strlen(plain));
    std::memcpy(text + n, plain, static_cast<size_t>(pl));
    n += pl;
    // Days off other than exactly the first and the last are spelled out as digits counted from 1,
    // closed by W: only day_off[0] set gives "WEEKDAY1W".
    if (d->code == ZINT_WEEKDAY) {
        const uint8_t* off = d->day_off;
        const bool standard = off[0] && off[6] && !off[1] && !off[2] && !off[3] && !off[4] && !off[5];
        if (!standard) {
            for (int i = 0; i < 7; ++i)
                if (off[i]) text[n++] = static_cast<char>('1' + i);
            text[n++] = 'W';
        }
    }
    // The length test keeps out WEEKV and a WEEK that already has the DT prefix. A bare WEEK has
    // its multiplier written even when it is 1, giving "WEEK1.".
    const bool week = n == 4 && std::memcmp(text, "WEEK", 4) == 0;
    if (d->multiplier != 1 || week) n += put_number(text + n, d->multiplier < 0 ? 0 : d->multiplier);
    // The dot follows any written multiplier, even with no shift behind it: multiplier 3 with
    // shift_minus_one 0 gives "MONTH3.", and multiplier 1 with shift_minus_one 1 gives "MONTH.2".
    // The shift is widened before 1 is added so that the largest value cannot overflow.
    if (d->multiplier != 1 || week || d->shift_minus_one != 0) {
        text[n++] = '.';
        if (d->shift_minus_one != 0) n += put_number(text + n, int64_t{d->shift_minus_one} + 1);
    }
    if (n >= *size) return 101;
    std::memcpy(buffer, text, static_cast<size_t>(n));
    buffer[n] = 0;
    *size = n;
    return 0;
}
