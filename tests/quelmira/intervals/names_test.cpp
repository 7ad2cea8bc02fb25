// Interval names: the parser's statuses and descriptors, and for every accepted
// base name the descriptor, default format and season cycle it leads to.
#include <cstring>
#include <string>
#include <vector>

#include "interval_test_support.h"

using namespace itest;

namespace {

// Pins down how interval names are read: which status a text gives, how an accepted text fills the
// descriptor, and which default format and season cycle follow from it. Tables of names go through
// zint_parse_name, and the resulting descriptor is then passed to zint_get_default_format and
// zint_get_season_cycle. Separate tests cover text lengths and null arguments, the working-day
// digits, and the exact matching of zint_lookup_base_name. Rows expecting a failure use zeros as
// fillers, because the descriptor is compared only after a successful parse.
struct ParseCase {
    const char* text;
    int32_t status;
    uint8_t code;
    char kind;
    int32_t multiplier;
    int32_t shift_minus_one;
};

class NamesTest : public IntervalTest {};

TEST_F(NamesTest, StatusesAndFields) {
    // The number after the point is stored minus one, so MONTH2.2 gives 1. Its upper limit is the
    // number of smaller units in the period: MONTH2 holds two months, so .3 fails; YEAR counts
    // months, YEARV weeks up to 52, WEEK days up to 7, and QTR2 six months. HOUR has kind 's' by
    // itself, while DAY needs the DT or T prefix for that; TENDAY is a name of its own and not T
    // plus a rest. The huge numbers exceed 32 bits and must still end in the multiplier status.
    const ParseCase cases[] = {
        {"1", ZINT_PARSE_OK, ZINT_OBS, 'o', 1, 0},
        {"3", ZINT_PARSE_OK, ZINT_OBS, 'o', 3, 0},
        {"3.", ZINT_PARSE_OK, ZINT_OBS, 'o', 3, 0},
        {"3.2", ZINT_PARSE_SHIFT, 0, 0, 0, 0},
        {"0", ZINT_PARSE_MULTIPLIER, 0, 0, 0, 0},
        {"40000", ZINT_PARSE_MULTIPLIER, 0, 0, 0, 0},
        {"3W", ZINT_PARSE_SYNTAX, 0, 0, 0, 0},
        {"month", ZINT_PARSE_OK, ZINT_MONTH, 'd', 1, 0},
        {"Month", ZINT_PARSE_OK, ZINT_MONTH, 'd', 1, 0},
        {"MONTHLY", ZINT_PARSE_OK, ZINT_MONTH, 'd', 1, 0},
        {"DTDAY", ZINT_PARSE_OK, ZINT_DAY, 's', 1, 0},
        {"TDAY", ZINT_PARSE_OK, ZINT_DAY, 's', 1, 0},
        {"dtmonth", ZINT_PARSE_OK, ZINT_MONTH, 's', 1, 0},
        {"TENDAY", ZINT_PARSE_OK, ZINT_TENDAY, 'd', 1, 0},
        {"DTTENDAY", ZINT_PARSE_OK, ZINT_TENDAY, 's', 1, 0},
        {"HOUR", ZINT_PARSE_OK, ZINT_HOUR, 's', 1, 0},
        {"MONTH2.2", ZINT_PARSE_OK, ZINT_MONTH, 'd', 2, 1},
        {"MONTH2.3", ZINT_PARSE_SHIFT, 0, 0, 0, 0},
        {"MONTH.1", ZINT_PARSE_OK, ZINT_MONTH, 'd', 1, 0},
        {"MONTH.2", ZINT_PARSE_SHIFT, 0, 0, 0, 0},
        {"MONTH.0", ZINT_PARSE_SHIFT, 0, 0, 0, 0},
        {"MONTH0", ZINT_PARSE_MULTIPLIER, 0, 0, 0, 0},
        {"MONTH2.", ZINT_PARSE_OK, ZINT_MONTH, 'd', 2, 0},
        {"MONTH2..1", ZINT_PARSE_SYNTAX, 0, 0, 0, 0},
        {"YEAR.7", ZINT_PARSE_OK, ZINT_YEAR, 'd', 1, 6},
        {"YEARV.52", ZINT_PARSE_OK, ZINT_YEARV, 'd', 1, 51},
        {"YEARV.53", ZINT_PARSE_SHIFT, 0, 0, 0, 0},
        {"WEEK.7", ZINT_PARSE_OK, ZINT_WEEK, 'd', 1, 6},
        {"WEEK.8", ZINT_PARSE_SHIFT, 0, 0, 0, 0},
        {"QTR2.6", ZINT_PARSE_OK, ZINT_QTR, 'd', 2, 5},
        {"QTR2.7", ZINT_PARSE_SHIFT, 0, 0, 0, 0},
        {"SEMIYEAR.6", ZINT_PARSE_OK, ZINT_SEMIYEAR, 'd', 1, 5},
        {"R445QTR.3", ZINT_PARSE_OK, ZINT_R445QTR, 'd', 1, 2},
        {"R544YR.13", ZINT_PARSE_SHIFT, 0, 0, 0, 0},
        {"DTHOUR2.2", ZINT_PARSE_OK, ZINT_HOUR, 's', 2, 1},
        {"WEEKDAYW", ZINT_PARSE_SYNTAX, 0, 0, 0, 0},
        {"WEEKDAY1234567W", ZINT_PARSE_SYNTAX, 0, 0, 0, 0},
        {"WEEKDAY8W", ZINT_PARSE_SYNTAX, 0, 0, 0, 0},
        {"WEEKDAY0W", ZINT_PARSE_SYNTAX, 0, 0, 0, 0},
        {"MONTHW", ZINT_PARSE_SYNTAX, 0, 0, 0, 0},
        {"DTMONTHW2", ZINT_PARSE_SYNTAX, 0, 0, 0, 0},
        {"MONTH2W", ZINT_PARSE_SYNTAX, 0, 0, 0, 0},
        {"R445MON", ZINT_PARSE_OK, ZINT_R445MON, 'd', 1, 0},
        {"R454QTR", ZINT_PARSE_OK, ZINT_R454QTR, 'd', 1, 0},
        {"R544YR", ZINT_PARSE_OK, ZINT_R544YR, 'd', 1, 0},
        {"r445mon2", ZINT_PARSE_OK, ZINT_R445MON, 'd', 2, 0},
        {"R445", ZINT_PARSE_UNKNOWN, 0, 0, 0, 0},
        {"X445MON", ZINT_PARSE_UNKNOWN, 0, 0, 0, 0},
        {"NONE", ZINT_PARSE_OK, ZINT_NONE, 'u', 1, 0},
        {"NONE2", ZINT_PARSE_UNKNOWN, 0, 0, 0, 0},
        {"OBS5.3", ZINT_PARSE_OK, ZINT_OBS, 'o', 5, 2},
        {"OBS5.6", ZINT_PARSE_SHIFT, 0, 0, 0, 0},
        {"DAY32767", ZINT_PARSE_OK, ZINT_DAY, 'd', 32767, 0},
        {"DAY32768", ZINT_PARSE_MULTIPLIER, 0, 0, 0, 0},
        {"DAY99999999999", ZINT_PARSE_MULTIPLIER, 0, 0, 0, 0},
        {"DAY2.99999999", ZINT_PARSE_SHIFT, 0, 0, 0, 0},
        {"DT", ZINT_PARSE_UNKNOWN, 0, 0, 0, 0},
        {"T", ZINT_PARSE_UNKNOWN, 0, 0, 0, 0},
        {"MONTHX", ZINT_PARSE_UNKNOWN, 0, 0, 0, 0},
        {"FY_A3.X", ZINT_PARSE_SYNTAX, 0, 0, 0, 0},
        {"FY_A3.2", ZINT_PARSE_UNKNOWN, 0, 0, 0, 0},
        {"MONTH-2", ZINT_PARSE_UNKNOWN, 0, 0, 0, 0},
    };
    for (const ParseCase& c : cases) {
        ZINTSPEC d;
        // The pattern stands in for leftover memory, so the zero checks below prove that the
        // parser clears those bytes itself.
        std::memset(&d, 0x5A, sizeof d);
        int32_t st = zint_parse_name(c.text, -1, &d);
        EXPECT_EQ(st, c.status) << c.text;
        // After a failure the descriptor is not examined; the status is the whole result.
        if (st != 0 || c.status != 0) continue;
        EXPECT_EQ(d.code, c.code) << c.text;
        EXPECT_EQ(d.kind, c.kind) << c.text;
        EXPECT_EQ(d.multiplier, c.multiplier) << c.text;
        EXPECT_EQ(d.shift_minus_one, c.shift_minus_one) << c.text;
        // The descriptor keeps the text as typed: month stays in lower case and MONTHLY is not
        // shortened to MONTH, although both give the same code.
        EXPECT_EQ(d.name_length, static_cast<int16_t>(std::strlen(c.text))) << c.text;
        EXPECT_EQ(std::memcmp(d.name, c.text, std::strlen(c.text)), 0) << c.text;
        // Reserved bytes and the unused part of the name are cleared.
        EXPECT_EQ(d.reserved2[0] | d.reserved2[1] | d.reserved41, 0) << c.text;
        for (uint8_t b : d.reserved44) EXPECT_EQ(b, 0) << c.text;
        // The tail is checked to the end of the array, which matters to code that compares or
        // copies the whole name field.
        for (size_t i = std::strlen(c.text); i < sizeof d.name; ++i) EXPECT_EQ(d.name[i], 0) << c.text;
        // Working-day fields belong to WEEKDAY; for other codes they must be zero. The accepted
        // working-day forms are checked in WorkingDayForms.
        if (c.code != ZINT_WEEKDAY) {
            EXPECT_EQ(d.work_days, 0) << c.text;
            for (uint8_t f : d.day_off) EXPECT_EQ(f, 0) << c.text;
        }
    }
}

TEST_F(NamesTest, LengthsAndNulls) {
    ZINTSPEC d{};
    // A length of -1 makes the parser measure the text up to its terminator. An explicit 0 is
    // refused as a length error even when the text itself is a valid name.
    EXPECT_EQ(zint_parse_name("", -1, &d), ZINT_PARSE_LENGTH);
    EXPECT_EQ(zint_parse_name("MONTH", 0, &d), ZINT_PARSE_LENGTH);
    EXPECT_EQ(zint_parse_name("ABCDEFGHIJKLMNOPQRSTUV", -1, &d), ZINT_PARSE_LENGTH);  // 22 characters
    // A null text or a null descriptor is reported with its own status, also when the length given
    // is valid.
    EXPECT_EQ(zint_parse_name(nullptr, 3, &d), ZINT_PARSE_NULL);
    EXPECT_EQ(zint_parse_name("DAY", 3, nullptr), ZINT_PARSE_NULL);
    // An explicit length takes only that many characters.
    EXPECT_EQ(zint_parse_name("MONTHLY", 5, &d), ZINT_PARSE_OK);
    // Five characters of MONTHLY leave MONTH, and the stored length follows the characters taken,
    // not the whole string.
    EXPECT_EQ(d.name_length, 5);
    EXPECT_EQ(d.code, ZINT_MONTH);
    // 21 characters is the longest name.
    EXPECT_EQ(zint_parse_name("SEMIMONTHLY0000000002", -1, &d), ZINT_PARSE_OK);
    // SEMIMONTHLY has 11 letters and is followed by 10 digits, which makes 21 characters. The
    // leading zeros count towards the length but not towards the value.
    EXPECT_EQ(d.multiplier, 2);
}

// The off array has one flag for each weekday, starting with Sunday: digit 1 in a name sets off[0]
// and digit 7 sets off[6]. The work_days column is 7 minus the number of flags set.
struct WeekdayCase {
    const char* text;
    uint8_t off[7];
    uint8_t work_days;
    int32_t multiplier;
};

TEST_F(NamesTest, WorkingDayForms) {
    // Without digits, WEEKDAY takes Sunday and Saturday off, the same as WEEKDAY17W. The order of
    // the digits does not matter, and a repeated digit counts once: WEEKDAY11W still has 6 working
    // days. Naming six days leaves one, which is accepted, while all seven are a syntax error in
    // the table above. The number after W is the multiplier, so weekdays3w4.3 gives 4.
    const WeekdayCase cases[] = {
        {"WEEKDAY", {1, 0, 0, 0, 0, 0, 1}, 5, 1},        {"WEEKDAY17W", {1, 0, 0, 0, 0, 0, 1}, 5, 1},
        {"WEEKDAY71W", {1, 0, 0, 0, 0, 0, 1}, 5, 1},     {"WEEKDAY1W", {1, 0, 0, 0, 0, 0, 0}, 6, 1},
        {"WEEKDAY67W2", {0, 0, 0, 0, 0, 1, 1}, 5, 2},    {"WEEKDAY11W", {1, 0, 0, 0, 0, 0, 0}, 6, 1},
        {"WEEKDAY123456W", {1, 1, 1, 1, 1, 1, 0}, 1, 1}, {"weekdays3w4.3", {0, 0, 1, 0, 0, 0, 0}, 6, 4},
    };
    for (const WeekdayCase& c : cases) {
        ZINTSPEC d{};
        // Parsing must succeed before the flags mean anything, so a failure here ends the test.
        ASSERT_EQ(zint_parse_name(c.text, -1, &d), ZINT_PARSE_OK) << c.text;
        EXPECT_EQ(d.code, ZINT_WEEKDAY) << c.text;
        EXPECT_EQ(std::memcmp(d.day_off, c.off, 7), 0) << c.text;
        EXPECT_EQ(d.work_days, c.work_days) << c.text;
        EXPECT_EQ(d.multiplier, c.multiplier) << c.text;
    }
}

// Every accepted spelling, by code: the descriptor, its default format and its
// season cycle.
struct FamilyCase {
    // The spellings of one row share one code, and the remaining columns must hold for each of
    // them.
    std::vector<const char*> spellings;
    uint8_t code;
    char kind;
    const char* format;
    // The two widths returned with the format, for example 7 and 5 for MONYY.
    int16_t width, narrow;
    // When this is not 0 there is no season cycle, and the expected code and length are both 0.
    int32_t cycle_status;
    uint8_t cycle_code;
    int32_t season_length;
};

TEST_F(NamesTest, EveryBaseNameGivesDescriptorFormatAndCycle) {
    // The season length is the number of periods in the cycle: 36 tendays, 24 half months or 4
    // quarters in a year, and 5 working days in a week. The yearly intervals are their own cycle
    // with length 1. The R445, R454 and R544 families each stay within their own year, so R445MON
    // leads to R445YR and not to YEAR.
    const FamilyCase families[] = {
        {{"NONE"}, ZINT_NONE, 'u', "D", 9, 7, 2, 0, 0},
        {{"OBS", "1"}, ZINT_OBS, 'o', "F", 6, 4, 1, 0, 0},
        {{"SECOND", "SECONDS", "SEC"}, ZINT_SECOND, 's', "DATETIME", 16, 16, 0, ZINT_MINUTE, 60},
        {{"MINUTE", "MINUTES", "MIN"}, ZINT_MINUTE, 's', "DATETIME", 13, 13, 0, ZINT_HOUR, 60},
        {{"HOUR", "HOURS", "HOURLY", "HR"}, ZINT_HOUR, 's', "DATETIME", 10, 10, 0, ZINT_DAY, 24},
        {{"DAY", "DAYS", "DAILY"}, ZINT_DAY, 'd', "DATE", 9, 7, 0, ZINT_WEEK, 7},
        {{"WEEKDAY", "WEEKDAYS"}, ZINT_WEEKDAY, 'd', "DATE", 9, 7, 0, ZINT_WEEK, 5},
        {{"WEEK", "WEEKS", "WEEKLY"}, ZINT_WEEK, 'd', "WEEKDATX", 17, 15, 0, ZINT_YEAR, 52},
        {{"WEEKV"}, ZINT_WEEKV, 'd', "WEEKV", 9, 7, 0, ZINT_YEARV, 52},
        {{"TENDAY"}, ZINT_TENDAY, 'd', "DATE", 9, 7, 0, ZINT_YEAR, 36},
        {{"SEMIMONTH", "SEMIMONTHS", "SEMIMONTHLY", "SEMIMON"}, ZINT_SEMIMONTH, 'd', "DATE", 9, 7, 0, ZINT_YEAR, 24},
        {{"MONTH", "MONTHS", "MONTHLY", "MON"}, ZINT_MONTH, 'd', "MONYY", 7, 5, 0, ZINT_YEAR, 12},
        {{"R445MON"}, ZINT_R445MON, 'd', "WEEKV", 9, 7, 0, ZINT_R445YR, 12},
        {{"R454MON"}, ZINT_R454MON, 'd', "WEEKV", 9, 7, 0, ZINT_R454YR, 12},
        {{"R544MON"}, ZINT_R544MON, 'd', "WEEKV", 9, 7, 0, ZINT_R544YR, 12},
        {{"QTR", "QTRS", "QTRLY", "QUARTER", "QUARTERS", "QUARTERLY"}, ZINT_QTR, 'd', "YYQC", 6, 4, 0, ZINT_YEAR, 4},
        {{"R445QTR"}, ZINT_R445QTR, 'd', "WEEKV", 9, 7, 0, ZINT_R445YR, 4},
        {{"R454QTR"}, ZINT_R454QTR, 'd', "WEEKV", 9, 7, 0, ZINT_R454YR, 4},
        {{"R544QTR"}, ZINT_R544QTR, 'd', "WEEKV", 9, 7, 0, ZINT_R544YR, 4},
        {{"SEMIYEAR", "SEMIYEARS", "SEMIYEARLY", "SEMIYR", "SEMIANNUAL", "SEMIANN"},
         ZINT_SEMIYEAR,
         'd',
         "MONYY",
         7,
         5,
         0,
         ZINT_YEAR,
         2},
        {{"YEAR", "YEARS", "YEARLY", "YR", "ANNUAL", "ANNUALS", "ANNUALLY"},
         ZINT_YEAR,
         'd',
         "YEAR",
         4,
         2,
         0,
         ZINT_YEAR,
         1},
        {{"R445YR"}, ZINT_R445YR, 'd', "WEEKV", 9, 7, 0, ZINT_R445YR, 1},
        {{"R454YR"}, ZINT_R454YR, 'd', "WEEKV", 9, 7, 0, ZINT_R454YR, 1},
        {{"R544YR"}, ZINT_R544YR, 'd', "WEEKV", 9, 7, 0, ZINT_R544YR, 1},
        {{"YEARV"}, ZINT_YEARV, 'd', "WEEKV", 9, 7, 0, ZINT_YEARV, 1},
    };
    // Counts the spellings tried, so that a row or spelling lost from the table is noticed at the
    // end. A new spelling needs the total below raised as well.
    int spellings = 0;
    for (const FamilyCase& f : families) {
        for (const char* s : f.spellings) {
            ++spellings;
            ZINTSPEC d{};
            ASSERT_EQ(zint_parse_name(s, -1, &d), ZINT_PARSE_OK) << s;
            EXPECT_EQ(d.code, f.code) << s;
            EXPECT_EQ(d.kind, f.kind) << s;
            // The text 1 is accepted by the parser as a bare number meaning OBS; it is not a base
            // name, so the lookup is skipped for it.
            if (std::strcmp(s, "1") != 0) {
                EXPECT_EQ(zint_lookup_base_name(s, static_cast<int32_t>(std::strlen(s))), f.code) << s;
            }

            char name[32];
            int16_t len = 0, w = 0, nw = 0;
            zint_get_default_format(&d, name, &len, &w, &nw);
            // The format name is read by its returned length, so the test does not depend on a
            // terminator in the buffer.
            EXPECT_EQ(std::string(name, len), f.format) << s;
            EXPECT_EQ(w, f.width) << s;
            EXPECT_EQ(nw, f.narrow) << s;

            ZINTSPEC cycle{};
            // Starting from -1 shows that the length is set to 0 even for NONE and OBS, where the
            // call returns a status other than 0.
            int32_t length = -1;
            EXPECT_EQ(zint_get_season_cycle(&d, 0, &cycle, &length), f.cycle_status) << s;
            EXPECT_EQ(cycle.code, f.cycle_code) << s;
            EXPECT_EQ(length, f.season_length) << s;
            if (f.cycle_status == 0) {
                // A cycle stays in the unit of its interval: the DAY cycle of HOUR has kind 's',
                // that is, a day counted in seconds.
                EXPECT_EQ(cycle.kind, d.kind) << s;
            }
        }
    }
    EXPECT_EQ(spellings, 60);
    // None of the accepted names may cause a message to the host, so a trace from the format or
    // cycle step fails the test here.
    EXPECT_TRUE(host_.traces().empty());
}

// The length decides how much is compared: MONTH cut to 4 characters matches nothing, and MONTHS
// cut to 5 is found as MONTH. Lower case is refused here although zint_parse_name accepts month,
// so direct callers have to pass upper case. A null name gives -1 like an unknown one, whatever
// the length.
TEST_F(NamesTest, LookupIsExactAndCaseSensitive) {
    EXPECT_EQ(zint_lookup_base_name("MONTH", 5), ZINT_MONTH);
    EXPECT_EQ(zint_lookup_base_name("MONTH", 4), -1);
    EXPECT_EQ(zint_lookup_base_name("month", 5), -1);
    EXPECT_EQ(zint_lookup_base_name("MONTHS", 5), ZINT_MONTH);
    EXPECT_EQ(zint_lookup_base_name("WEEKDAYS", 8), ZINT_WEEKDAY);
    EXPECT_EQ(zint_lookup_base_name("X", 1), -1);
    EXPECT_EQ(zint_lookup_base_name(nullptr, 3), -1);
}

// Names the grammar cannot place ask the custom-interval check, which says no
// when INTERVALDS defines nothing.
TEST_F(NamesTest, UnknownNamesAskForCustomIntervals) {
    ZINTSPEC d{};
    // The multiplier and shift are well formed, so the answer is the unknown status and not the
    // syntax one that FY_A3.X gets.
    EXPECT_EQ(zint_parse_name("FY3.2", -1, &d), ZINT_PARSE_UNKNOWN);
}

}  // namespace
