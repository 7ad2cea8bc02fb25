// Interval and calendar engine: counting and stepping periods of every built-in
// interval, alignment and time-ID indexing, seasonality and default time formats.
//
// Values are doubles: days since 1960-01-01 (day 0, a Friday) for kind 'd',
// seconds since 1960-01-01T00:00 for kind 's', observation numbers for kind 'o'.
// Dates are supported from day -138061 (1582-01-01) to day 6589335 (20000-12-26);
// every failure gives the ordinary missing value.
#pragma once
#include <cstdint>

#include "frame/abi/zintspec.h"

// ---- Calendar arithmetic --------------------------------------------------------

// Period index of b minus period index of a, or missing.
double zintck2(const ZINTSPEC* descriptor, double a, double b);
// Start of the period n periods after the one that holds x, or missing.
double zintnx2(const ZINTSPEC* descriptor, double x, double n);
// Start day of the month-based period n away (codes 35..63), or missing.
double yearbase(int32_t code, double day, int64_t n, int32_t multiplier, int32_t shift_minus_one);
// Start day of the working-day period n periods away, or missing.
double zint_step_weekdays(const ZINTSPEC* descriptor, int32_t day, int32_t n, int32_t multiplier,
                          int32_t shift_minus_one);
// Month, day of month and year of a date: Gregorian for pattern 0 (the host's status),
// retail calendar for 445, 454, 544 (0, or -1 when the week date cannot be had);
// -2 for any other pattern.
int32_t zint_split_date(int32_t* month, int32_t* day, int32_t* year, double date, int32_t pattern);
// ISO 8601 week date: week-based year, week 1..53, weekday 1 (Monday)..7 (Sunday).
// The outputs are -1 when the date cannot be split. Always returns 0.
int32_t zint_get_week_number(double date, double* year, double* week, double* weekday);
// Day number of an ISO week date; weeks beyond the year's last continue into the next.
double zint_iso_week_to_date(int32_t year, int32_t week, int32_t weekday);
// Days from the first Gregorian date to the second, and the same span as days in
// common years / 365 + days in leap years / 366. Returns the days.
int32_t zint_count_days(int32_t month1, int32_t day1, int32_t year1, int32_t month2, int32_t day2, int32_t year2,
                        int32_t* days, double* year_fraction);

// ---- Alignment and time-ID indexing --------------------------------------------

// The period n periods after the one that holds x, reported at its start ("B"),
// middle ("M"), end ("E") or same position ("S"); any other letter means "B".
// `base` is used by "S" only: when given with code 0 it receives the base interval.
double zint_advance_aligned(const ZINTSPEC* descriptor, double x, double n, const char* alignment, ZINTSPEC* base);
// The unit in which the interval's shift is counted. 0, or 2 (output cleared).
int32_t zint_get_base_interval(const ZINTSPEC* descriptor, ZINTSPEC* base);
// 1 not finite, -1 |value| > bound (counter raised), 0 otherwise.
int32_t zint_test_id_magnitude(double value, double bound, int32_t* counter);
// Period index of every value counted from the base. 1/2/3 order (or the status for
// several values), -1 missing, -2 range, -3/-4 index overflow, -5 custom search failed.
int32_t zint_index_time_ids(const ZINTSPEC* descriptor, const char* alignment, double* values, int64_t count,
                            double base, int32_t several_status, int32_t* indexes, int32_t* largest,
                            double* aligned_first, double* aligned_last);
// Period map bytes: 0 gap, 1 one value, 2 several, 3 before the first, 4 after the last.
// -99 index outside the map, -1 duplicates, 1 gaps, 0 neither.
int32_t zint_mark_period_index(const int32_t* indexes, int64_t count, int64_t size, uint8_t* map, int32_t* duplicates,
                               int32_t* gaps);

// ---- Seasonality ----------------------------------------------------------------

// The next larger calendar interval and the periods per cycle.
// 0 found; 1 no seasonal cycle (cleared, length 0); 2 null argument or NONE.
int32_t zint_get_season_cycle(const ZINTSPEC* descriptor, double reference, ZINTSPEC* cycle, int32_t* length);
// Season index of `count` consecutive periods from the one that holds x.
// mode >= 0 calendar weeks, -1 plain cycling, -2 cycle by multiplication.
// *length: in, the length to use when >= 0; negative: take the cycle's (written back).
// 0 filled; 1 no seasonality (all 0); -1 failure.
int32_t zint_get_season_indexes(const ZINTSPEC* descriptor, double x, int32_t mode, int64_t count, int32_t* indexes,
                                int32_t* length);

// An interval with its season cycle and length, as interval multiplication works on it.
struct ZINTSEAS {
    ZINTSPEC spec;
    ZINTCTAB* table;       // the custom period table, null until loaded
    char format_name[32];  // default display format, blank-padded
    int16_t format_name_length;
    int16_t format_width;
    int16_t format_narrow_width;
    int32_t season_length;  // periods per cycle; 0: not yet computed
    ZINTSEAS* cycle;        // the season cycle, or null
};
// What inference reports beside the interval: its season cycle and default format.
struct ZINTINFER {
    ZINTSPEC cycle;
    int32_t season_length;
    int16_t format_width;
    int16_t format_name_length;
    char format_name[32];
};

// n times the source interval, renamed. Flags: bits 0-1 the cycle handling (1
// recompute, 2 copy with the multiplier times n, 0 or 3 copy with the length divided
// by n); bit 2 keeps weeks from becoming years; bit 3 or any bit above 4 keeps the
// calendar name; bit 4 lets a day-based result take an inferred name.
// 0; 1 the product has no name (multiplier beyond the parser's); 2 a null argument.
int32_t zint_multiply(const ZINTSEAS* source, int32_t n, ZINTSEAS* out, int32_t flags);
// The season cycle as zint_get_season_cycle finds it, except: OBS cycles in itself
// (length 1, result 0); WEEK and WEEKV take 52 or 53 weeks a year from *length on
// entry; custom cycles are named after the INTERVALDS= entry.
int32_t zint_get_season_cycle_ext(ZINTSEAS* interval, double reference, ZINTSPEC* cycle, int32_t* length);
int32_t zint_get_season_cycle_weeks(const ZINTSPEC* descriptor, double reference, ZINTSPEC* cycle, int32_t* length);

// ---- Week-year stepping and counting -------------------------------------------

// zintnx2 and zintck2 for intervals inside a season cycle: weeks in years of the
// season length's weeks, ISO weeks in ISO years, years of whole weeks and periods
// that begin on a working day. `inner` may be null.
double zint_seasonal_advance(ZINTSEAS* interval, double x, double n, ZINTSEAS* inner);
double zint_seasonal_count(ZINTSEAS* interval, double a, double b, ZINTSEAS* inner);

// ---- Inference -------------------------------------------------------------------

// The interval whose consecutive period starts a and b are. Only the source's kind
// is read. 0 found; 1 nothing fits (kind 'u', code 0, multiplier 1); 2 a or b not
// finite; 3 floor(b) - floor(a) below 1. `season` may be null.
int32_t zint_infer_interval(double a, double b, const ZINTSEAS* source, ZINTSPEC* out, ZINTINFER* season);
// Fits the candidate's multiplier and shift (in units of `base`) to a and b: 0 when
// they are consecutive period starts of the fitted candidate, 1 otherwise.
int32_t zint_fit_interval(ZINTSPEC* candidate, const ZINTSPEC* base, double a, double b);

// ---- Names from codes ----------------------------------------------------------

// The descriptor of a plain interval code: 0, or 1 for a code without a plain name.
int32_t zint_spec_from_code(int32_t code, ZINTSPEC* out);
// The descriptor of code, multiplier (0: none) and shift as written (0: none): the
// parser's status, 1 negative multiplier, 2 negative shift, 103 no plain name.
int32_t zint_make_spec(int32_t code, int32_t multiplier, int32_t shift, ZINTSPEC* out);
// The canonical name (NUL-terminated; *size in: the room, out: the length).
// 0, 101 the name does not fit, 1001 a null argument.
int32_t zint_write_name(char* buffer, int32_t* size, const ZINTSPEC* descriptor);

// ---- Relations -------------------------------------------------------------------

// How A relates to B: 0 the same periods; +n every A period is n B periods; -n the
// reverse; +1 / -1 B nests in A (A in B) a varying number of times; .M widths that
// do not nest; .S shifts that do not align; .B no common base; .W working-day
// patterns that cannot be matched; .E a working-day routine given other codes;
// the ordinary missing value for a pair without a relation or an unknown code.
double zintc(const ZINTSPEC* a, const ZINTSPEC* b);
// The working-day relations, the WEEKDAY interval x first.
double zint_compare_b_code(const ZINTSPEC* x, const ZINTSPEC* b, int32_t x_multiplier, int32_t x_shift_minus_one,
                           int32_t b_code, int32_t b_multiplier, int32_t b_shift_minus_one);
double zint_compare_weekday_day(const ZINTSPEC* x, const ZINTSPEC* day);
double zint_compare_weekday_week(const ZINTSPEC* x, const ZINTSPEC* week);
// Days from Sunday 1959-12-27 to the start of the interval's first period.
int32_t zint_get_weekday_shift_days(const ZINTSPEC* x);
// One day against a SECOND, MINUTE or HOUR interval b.
double zint_compare_day_units(const ZINTSPEC* day, const ZINTSPEC* b, int32_t b_code, int32_t b_multiplier,
                              int32_t b_shift_minus_one);

// ---- Week-year dates -------------------------------------------------------------

// Day number of a Sunday-based week date: week 1 holds January 4, day 1 is Sunday.
// Missing for a week outside 1..53, a day outside 1..7, or a week 53 that would lie
// in the next year's first week.
double zint_uweek_to_date(int32_t year, int32_t week, int32_t day);

// ---- Default time formats -------------------------------------------------------

// Format reference as the run state keeps it.
struct ZINTFORMAT {
    int16_t width;
    int16_t decimals;
    uint32_t handle;
};
// Format text NAMEw.d: a 16-bit length and 40 characters.
struct ZINTFMTTEXT {
    int16_t length;
    char text[40];
};

// Default display format of the interval: name (up to 32 characters, not
// terminated), its length, width and narrow width.
void zint_get_default_format(const ZINTSPEC* descriptor, char* name, int16_t* name_length, int16_t* width,
                             int16_t* narrow_width);
// A time-of-day format for SECOND, MINUTE and HOUR written without DT when the data
// start near the origin; else the default format. The last output is the narrow
// width, never a number of decimals: callers that need decimals use 0.
void zint_choose_time_format(const ZINTSPEC* descriptor, double first, double last, char* name, int16_t* name_length,
                             int16_t* width, int16_t* narrow_width);
// Writes the format as the text NAMEw.d.
void write_format_spec(const ZINTFORMAT* format, ZINTFMTTEXT* text);
// 'o' numeric, 'd' date, 's' time or datetime, 0 otherwise or not found.
int32_t zint_lookup_format_category(const char* name, int32_t length);

// ---- Custom intervals (INTERVALDS=) ----------------------------------------------

// Request handed to the custom time-ID indexing.
struct ZINTIDREQ {
    double base;
    ZINTCUST* interval;
    double* values;
    int64_t count;
};

// Periods of a custom interval (0 or -1; the outputs missing on failure).  n is a
// whole number or .L; x a value or .F, .M, .L.
int32_t zint_custom_get_period(ZINTCUST* interval, double n, double* begin, double* end, double* season);
int32_t zint_custom_first_period(ZINTCUST* interval, double ignored, double* begin, double* end, double* season);
int32_t zint_custom_get_period_zero(ZINTCUST* interval, double ignored, double* begin, double* end, double* season);
int32_t zint_custom_find_period(ZINTCUST* interval, double x, double* number, double* begin, double* end,
                                double* season);
// The first and last values the rows hold; 0 or -1.
int32_t zint_custom_get_range(ZINTCUST* interval, double ignored, double* first, double* last, void* open_context);

// 65 when the name is a registered custom interval, 0 when not, negative on failure.
int32_t zint_custom_is_defined(const char* name, int32_t length);
int32_t zint_custom_load_table(ZINTCUST* interval, ZINTCTAB** table);
int32_t zint_custom_release_table(ZINTCTAB* table);
double zint_custom_count(ZINTCUST* interval, double a, double b);
double zint_custom_advance(ZINTCUST* interval, double x, double n);
double zint_custom_advance_end(ZINTCUST* interval, double x, double n);
double zint_custom_season_of(ZINTCUST* interval, double x, double n);
double zint_custom_season_length(ZINTCUST* interval, double ignored);
int32_t zint_custom_default_format(ZINTCUST* interval, char* name, int16_t* name_length, int16_t* width,
                                   int16_t* narrow_width);
// How many of the values lie before the first row's BEGIN (in period 0, which has
// no start) and how many in the open last period (which has no end), with the first
// period's BEGIN and the open period's BEGIN for the messages.  0 or -1.
int32_t zint_custom_count_open(const ZINTSPEC* interval, const double* values, int64_t count, int64_t* before,
                               int64_t* after, double* first_begin, double* open_begin);
// LIBREF.MEMBER of the data set that defines a custom interval, NUL-terminated in
// `out` (room of at least 42 bytes); its length, 0 when no entry defines it.
int32_t zint_custom_data_set_name(const ZINTSPEC* interval, char* out, int32_t room);
int32_t zint_custom_index_time_ids(ZINTIDREQ* request, const char* alignment, int32_t stop_count, int32_t* indexes,
                                   int32_t* order_flags, int32_t* value_flags, double* aligned_first,
                                   double* aligned_last);
