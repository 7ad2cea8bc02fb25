// The interval kinds, one row a code, with every trait of a kind that the calendar
// routines ask: what a period is made of, the month-based layout, the retail
// pattern and its relatives, the default formats. A trait asked of a code is read
// here, never from a list of codes of its own.
#pragma once
#include <array>
#include <cstdint>

#include "frame/abi/zintspec.h"

namespace zint {

// A default format: its name, width and narrow width.
struct KindFormat {
    const char* name;
    int16_t width;
    int16_t narrow;
};

struct IntervalKind {
    uint8_t code;
    // The interval whose periods make up this kind's, by name; null where the
    // descriptor gives it (WEEKDAY's days off, a custom interval's name).
    const char* base;
    // Periods of `base` in one period: the largest shift is the multiplier times it.
    int16_t shift_factor;
    // Month-based kinds: months in a period (units of TENDAY and SEMIMONTH: 1), units
    // in a year, and the days of the longest unit; 0 for the other kinds.
    int16_t months;
    int16_t per_year;
    int16_t longest_unit;
    // ISO-week kinds: weeks in a period; 0 for the other kinds.
    int16_t weeks;
    // Retail kinds: the pattern of weeks in the months of a quarter, and the retail
    // quarter and year of the same pattern; 0 for the other kinds.
    int16_t retail;
    uint8_t retail_quarter;
    uint8_t retail_year;
    // Periods stepped by the calendar alone: not observation numbers, no interval,
    // nor a custom interval's table of periods.
    bool calendar;
    // The default formats of date and datetime time IDs, unshifted and shifted.
    KindFormat date, datetime, shifted_date, shifted_datetime;
};

namespace kinds {
constexpr KindFormat kDate{"DATE", 9, 7};
constexpr KindFormat kDatetime{"DATETIME", 16, 16};
constexpr KindFormat kDtDate{"DTDATE", 9, 7};
constexpr KindFormat kMinuteTime{"DATETIME", 13, 13};
constexpr KindFormat kHourTime{"DATETIME", 10, 10};
constexpr KindFormat kWeekDate{"WEEKDATX", 17, 15};
constexpr KindFormat kDtWeekDate{"DTWKDATX", 17, 15};
constexpr KindFormat kWeekV{"WEEKV", 9, 7};
constexpr KindFormat kMonYY{"MONYY", 7, 5};
constexpr KindFormat kDtMonYY{"DTMONYY", 7, 5};
constexpr KindFormat kYYQC{"YYQC", 6, 4};
constexpr KindFormat kDtYYQC{"DTYYQC", 6, 4};
constexpr KindFormat kYear{"YEAR", 4, 2};
constexpr KindFormat kDtYear{"DTYEAR", 4, 2};
}  // namespace kinds

// clang-format off
inline constexpr IntervalKind kIntervalKinds[] = {
    // code          base         shift months/year/longest weeks retail quarter   year         calendar
    {ZINT_NONE,      "NONE",      1,    0,  0,  0,          0,    0,     0,        0,           false,
     kinds::kDate, kinds::kDatetime, kinds::kDate, kinds::kDatetime},
    {ZINT_OBS,       "OBS",       1,    0,  0,  0,          0,    0,     0,        0,           false,
     kinds::kDate, kinds::kDatetime, kinds::kDate, kinds::kDatetime},
    {ZINT_SECOND,    "SECOND",    1,    0,  0,  0,          0,    0,     0,        0,           true,
     kinds::kDatetime, kinds::kDatetime, kinds::kDatetime, kinds::kDatetime},
    {ZINT_MINUTE,    "MINUTE",    1,    0,  0,  0,          0,    0,     0,        0,           true,
     kinds::kMinuteTime, kinds::kMinuteTime, kinds::kDatetime, kinds::kDatetime},
    {ZINT_HOUR,      "HOUR",      1,    0,  0,  0,          0,    0,     0,        0,           true,
     kinds::kHourTime, kinds::kHourTime, kinds::kMinuteTime, kinds::kMinuteTime},
    {ZINT_DAY,       "DAY",       1,    0,  0,  0,          0,    0,     0,        0,           true,
     kinds::kDate, kinds::kDtDate, kinds::kDate, kinds::kDtDate},
    {ZINT_WEEKDAY,   nullptr,     1,    0,  0,  0,          0,    0,     0,        0,           true,
     kinds::kDate, kinds::kDtDate, kinds::kDate, kinds::kDtDate},
    {ZINT_WEEK,      "DAY",       7,    0,  0,  0,          1,    0,     0,        0,           true,
     kinds::kWeekDate, kinds::kDtWeekDate, kinds::kWeekDate, kinds::kDtWeekDate},
    {ZINT_WEEKV,     "DAY",       7,    0,  0,  0,          1,    0,     0,        0,           true,
     kinds::kWeekV, kinds::kDtWeekDate, kinds::kWeekV, kinds::kDtWeekDate},
    {ZINT_TENDAY,    "TENDAY",    1,    1,  36, 11,         0,    0,     0,        0,           true,
     kinds::kDate, kinds::kDtDate, kinds::kDate, kinds::kDtDate},
    {ZINT_SEMIMONTH, "SEMIMONTH", 1,    1,  24, 16,         0,    0,     0,        0,           true,
     kinds::kDate, kinds::kDtDate, kinds::kDate, kinds::kDtDate},
    {ZINT_MONTH,     "MONTH",     1,    1,  12, 31,         0,    0,     0,        0,           true,
     kinds::kMonYY, kinds::kDtMonYY, kinds::kMonYY, kinds::kDtMonYY},
    {ZINT_R445MON,   "R445MON",   1,    1,  12, 31,         0,    445,   ZINT_R445QTR, ZINT_R445YR, true,
     kinds::kWeekV, kinds::kDtWeekDate, kinds::kWeekV, kinds::kDtWeekDate},
    {ZINT_R454MON,   "R454MON",   1,    1,  12, 31,         0,    454,   ZINT_R454QTR, ZINT_R454YR, true,
     kinds::kWeekV, kinds::kDtWeekDate, kinds::kWeekV, kinds::kDtWeekDate},
    {ZINT_R544MON,   "R544MON",   1,    1,  12, 31,         0,    544,   ZINT_R544QTR, ZINT_R544YR, true,
     kinds::kWeekV, kinds::kDtWeekDate, kinds::kWeekV, kinds::kDtWeekDate},
    {ZINT_QTR,       "MONTH",     3,    3,  12, 31,         0,    0,     0,        0,           true,
     kinds::kYYQC, kinds::kDtYYQC, kinds::kMonYY, kinds::kDtMonYY},
    {ZINT_R445QTR,   "R445MON",   3,    3,  12, 31,         0,    445,   ZINT_R445QTR, ZINT_R445YR, true,
     kinds::kWeekV, kinds::kDtWeekDate, kinds::kWeekV, kinds::kDtWeekDate},
    {ZINT_R454QTR,   "R454MON",   3,    3,  12, 31,         0,    454,   ZINT_R454QTR, ZINT_R454YR, true,
     kinds::kWeekV, kinds::kDtWeekDate, kinds::kWeekV, kinds::kDtWeekDate},
    {ZINT_R544QTR,   "R544MON",   3,    3,  12, 31,         0,    544,   ZINT_R544QTR, ZINT_R544YR, true,
     kinds::kWeekV, kinds::kDtWeekDate, kinds::kWeekV, kinds::kDtWeekDate},
    {ZINT_SEMIYEAR,  "MONTH",     6,    6,  12, 31,         0,    0,     0,        0,           true,
     kinds::kMonYY, kinds::kDtMonYY, kinds::kMonYY, kinds::kDtMonYY},
    {ZINT_YEAR,      "MONTH",     12,   12, 12, 31,         0,    0,     0,        0,           true,
     kinds::kYear, kinds::kDtYear, kinds::kMonYY, kinds::kDtMonYY},
    {ZINT_R445YR,    "R445MON",   12,   12, 12, 31,         0,    445,   ZINT_R445QTR, ZINT_R445YR, true,
     kinds::kWeekV, kinds::kDtWeekDate, kinds::kWeekV, kinds::kDtWeekDate},
    {ZINT_R454YR,    "R454MON",   12,   12, 12, 31,         0,    454,   ZINT_R454QTR, ZINT_R454YR, true,
     kinds::kWeekV, kinds::kDtWeekDate, kinds::kWeekV, kinds::kDtWeekDate},
    {ZINT_R544YR,    "R544MON",   12,   12, 12, 31,         0,    544,   ZINT_R544QTR, ZINT_R544YR, true,
     kinds::kWeekV, kinds::kDtWeekDate, kinds::kWeekV, kinds::kDtWeekDate},
    {ZINT_YEARV,     "WEEKV",     52,   0,  0,  0,          52,   0,     0,        0,           true,
     kinds::kWeekV, kinds::kDtWeekDate, kinds::kWeekV, kinds::kDtWeekDate},
    {ZINT_CUSTOM,    nullptr,     1,    0,  0,  0,          0,    0,     0,        0,           false,
     kinds::kDate, kinds::kDatetime, kinds::kDate, kinds::kDatetime},
};
// clang-format on

namespace kinds {

constexpr int kCount = static_cast<int>(sizeof kIntervalKinds / sizeof kIntervalKinds[0]);

constexpr std::array<int8_t, 256> make_index() {
    std::array<int8_t, 256> index{};
    for (int8_t& i : index) i = -1;
    for (int k = 0; k < kCount; ++k) index[kIntervalKinds[k].code] = static_cast<int8_t>(k);
    return index;
}
inline constexpr std::array<int8_t, 256> kIndex = make_index();

constexpr const IntervalKind* find(int code) {
    if (code < 0 || code > 255) return nullptr;
    const int k = kIndex[static_cast<size_t>(code)];
    return k < 0 ? nullptr : &kIntervalKinds[k];
}

// The rows are held to the codes and to each other.
constexpr bool rows_agree() {
    for (int k = 0; k < kCount; ++k) {
        const IntervalKind& r = kIntervalKinds[k];
        if (k > 0 && r.code <= kIntervalKinds[k - 1].code) return false;
        if ((r.retail != 0) != (r.retail_quarter != 0) || (r.retail != 0) != (r.retail_year != 0)) return false;
        if (r.retail != 0) {
            // by their indexes: a constant expression may not compare an element's address with null
            // where null pointer checks are kept (the sanitizer build)
            const int qk = kIndex[static_cast<size_t>(r.retail_quarter)],
                      yk = kIndex[static_cast<size_t>(r.retail_year)];
            if (qk < 0 || yk < 0) return false;
            const IntervalKind& q = kIntervalKinds[qk];
            const IntervalKind& y = kIntervalKinds[yk];
            if (q.retail != r.retail || y.retail != r.retail || q.months != 3 || y.months != 12) return false;
        }
        if ((r.months != 0) != (r.per_year != 0) || (r.months != 0) != (r.longest_unit != 0)) return false;
        if (r.months != 0 && r.per_year == 12 && r.months != r.shift_factor) return false;
        if (r.weeks != 0 && r.weeks * 7 != r.shift_factor && r.weeks != r.shift_factor) return false;
    }
    return true;
}
static_assert(rows_agree(), "the interval kinds' rows disagree");
static_assert(find(ZINT_NONE) == &kIntervalKinds[0] && find(ZINT_CUSTOM) == &kIntervalKinds[kCount - 1]);

}  // namespace kinds

// The row of an interval code; null for a code no kind has.
constexpr const IntervalKind* interval_kind(int code) { return kinds::find(code); }

// A trait of a code that may have no row: that of no kind (0, false, null).
constexpr int32_t retail_pattern_of(int code) {
    const IntervalKind* k = interval_kind(code);
    return k ? k->retail : 0;
}
constexpr bool is_calendar_code(int code) {
    const IntervalKind* k = interval_kind(code);
    return k && k->calendar;
}

}  // namespace zint
