// The interval descriptor: a fixed 56-byte record that drives every calendar
// computation. The host's statement parser builds INTERVAL= values through the
// exported zint_parse_name, so this header is shared by the module and the host.
#pragma once
#include <cstddef>
#include <cstdint>

// Interval codes.
enum : uint8_t {
    ZINT_NONE = 0,
    ZINT_OBS = 1,
    ZINT_SECOND = 10,
    ZINT_MINUTE = 15,
    ZINT_HOUR = 20,
    ZINT_DAY = 25,
    ZINT_WEEKDAY = 27,
    ZINT_WEEK = 30,
    ZINT_WEEKV = 31,
    ZINT_TENDAY = 35,
    ZINT_SEMIMONTH = 40,
    ZINT_MONTH = 45,
    ZINT_R445MON = 46,
    ZINT_R454MON = 47,
    ZINT_R544MON = 48,
    ZINT_QTR = 50,
    ZINT_R445QTR = 51,
    ZINT_R454QTR = 52,
    ZINT_R544QTR = 53,
    ZINT_SEMIYEAR = 55,
    ZINT_YEAR = 60,
    ZINT_R445YR = 61,
    ZINT_R454YR = 62,
    ZINT_R544YR = 63,
    ZINT_YEARV = 64,
    ZINT_CUSTOM = 65,
};

struct ZINTSPEC {
    char kind;                // 0: 'd' days, 's' seconds, 'o' observations, 'u' none
    uint8_t code;             // 1: interval code
    uint8_t reserved2[2];     // 2
    int32_t multiplier;       // 4: 1..32767
    int32_t shift_minus_one;  // 8: 0 unshifted, s-1 for shift s
    uint8_t work_days;        // 12: working days per week (WEEKDAY only)
    uint8_t day_off[7];       // 13: Sunday..Saturday, 1 = day off (WEEKDAY only)
    char name[21];            // 20: the name as written, not terminated
    uint8_t reserved41;       // 41
    int16_t name_length;      // 42: 1..21
    uint8_t reserved44[12];   // 44
};
static_assert(sizeof(ZINTSPEC) == 56);
static_assert(offsetof(ZINTSPEC, code) == 1);
static_assert(offsetof(ZINTSPEC, multiplier) == 4);
static_assert(offsetof(ZINTSPEC, shift_minus_one) == 8);
static_assert(offsetof(ZINTSPEC, work_days) == 12);
static_assert(offsetof(ZINTSPEC, day_off) == 13);
static_assert(offsetof(ZINTSPEC, name) == 20);
static_assert(offsetof(ZINTSPEC, name_length) == 42);

// Period table of a custom interval, owned by the interval store.
struct ZINTCTAB;

// A descriptor extended by the custom interval's period table (null until loaded).
struct ZINTCUST {
    ZINTSPEC spec;
    ZINTCTAB* table;
};
static_assert(offsetof(ZINTCUST, table) == 56);

// What zint_parse_name gives.
enum : int32_t {
    ZINT_PARSE_OK = 0,
    ZINT_PARSE_MULTIPLIER = 1,  // a multiplier of 0 or above 32767
    ZINT_PARSE_SHIFT = 2,       // a shift of 0 or beyond the periods of the next larger interval
    ZINT_PARSE_LENGTH = 101,    // a name of no character or more than 21
    ZINT_PARSE_SYNTAX = 102,    // not written as an interval name
    ZINT_PARSE_UNKNOWN = 103,   // no interval of that name
    ZINT_PARSE_NULL = 1001,     // a null text or descriptor
    ZINT_PARSE_NO_TABLE = -1,   // a custom interval whose period table cannot be loaded
};

// Parses an interval name (length < 0: NUL-terminated) into the descriptor; one of
// the ZINT_PARSE_ results.
extern "C" int32_t zint_parse_name(const char* text, int32_t length, ZINTSPEC* descriptor);

// Interval code of an upper-case base name of exactly `length` bytes, or -1.
int32_t zint_lookup_base_name(const char* name, int32_t length);
