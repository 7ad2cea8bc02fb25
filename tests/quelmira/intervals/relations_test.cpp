// Interval relations: the worked table, the choices made for the pairs whose
// periods vary in length, unknown codes, and the sign rule over a set of intervals.
#include <vector>

#include "interval_test_support.h"

using namespace itest;

namespace {

// Checks zintc, which relates two intervals by a signed number or by a missing value whose letter
// tells why there is no number. The zc helper parses two names, calls zintc and turns the answer
// into text through rel, so the tables can list numbers and letters side by side. Further tests
// build descriptors by hand for codes that the parser would not give, check the start offsets of
// working-day periods, and compare a set of intervals in both directions for the sign rule.
class RelationsTest : public IntervalTest {};

// A relation as text: the number, or "." followed by the missing value's letter.
std::string rel(double v) {
    if (!is_missing(v)) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", v);
        return buf;
    }
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    // The plain missing value has to be tested first. Its byte at bits 40 to 47 is 0xD1, above
    // 0xBE, so the calculation below would give a negative letter.
    if (bits == std::bit_cast<uint64_t>(missing())) return ".";
    // The letter byte counts down from 0xBE for A. For example 0xBD gives 1, which is B, and 0xB2
    // gives 12, which is M.
    const int letter = 0xBE - static_cast<int>((bits >> 40) & 0xFF);
    return std::string(".") + static_cast<char>('A' + letter);
}

// The sign shows the direction: QTR against MONTH is 3 because one quarter holds three months, and
// MONTH against YEAR is -12.
std::string zc(const char* a, const char* b) {
    ZINTSPEC x = spec(a), y = spec(b);
    return rel(zintc(&x, &y));
}

TEST_F(RelationsTest, WorkedPairs) {
    // In these rows .B marks bases that do not relate, .M lengths that do not divide, .S starts
    // that do not line up and .W different days off. YEAR.7 starts in July, on a quarter, and
    // gives 4; YEAR.8 starts in August and gives .S. WEEKDAY123457W leaves Friday as the one
    // working day, so its period is a week: two of them match DAY14, and one holds 168 / 6 = 28
    // periods of HOUR6.
    const struct {
        const char* a;
        const char* b;
        const char* expected;
    } cases[] = {
        {"MONTH", "MONTH", "0"},
        {"QTR", "MONTH", "3"},
        {"MONTH", "YEAR", "-12"},
        {"MONTH5", "YEAR", ".M"},
        {"QTR.2", "MONTH", "3"},
        {"MONTH2", "QTR", ".M"},
        {"YEAR.7", "QTR", "4"},
        {"YEAR.8", "QTR", ".S"},
        {"WEEK", "MONTH", ".B"},
        {"DAY", "WEEK", "-7"},
        {"HOUR", "DAY", "-24"},
        {"MONTH", "DAY", "1"},
        {"R445MON", "R454QTR", ".B"},
        {"OBS", "DAY", ".B"},
        {"WEEKDAY", "DAY", "1"},
        {"WEEKDAY5.2", "WEEK.2", "0"},
        {"WEEKDAY5", "WEEK.2", ".S"},
        {"WEEKDAY5", "WEEK", ".S"},
        {"WEEKDAY10", "WEEKDAY5", "2"},
        {"WEEKDAY", "WEEKDAY1W", ".W"},
        {"WEEKDAY123457W2", "DAY14", "0"},
        {"WEEKDAY123457W2", "DAY2", "7"},
        {"DAY", "WEEKDAY", "-1"},
        {"QTR", "SEMIYEAR.4", "-2"},
        {"QTR", "SEMIYEAR.3", ".S"},
        {"MONTH", "TENDAY", "3"},
        {"SEMIMONTH", "TENDAY", ".B"},
        {"TENDAY", "QTR.2", "-9"},
        {"SEMIMONTH", "YEAR.4", "-24"},
        {"DTHOUR2.2", "DTMINUTE30", "4"},
        {"DTHOUR2.2", "DTMINUTE30.3", ".S"},
        {"R445MON", "R445YR", "-12"},
        {"R445QTR.2", "R445MON", "3"},
        {"YEARV", "R454YR", "0"},
        {"YEARV2", "R454YR", "2"},
        {"R454YR", "YEARV.2", ".S"},
        {"R445QTR", "YEARV", ".M"},
        {"WEEK", "WEEKV", ".B"},
        {"WEEKV", "YEARV", ".B"},
        {"YEARV", "WEEKV", ".B"},
        {"OBS3", "OBS", "3"},
        {"OBS2", "OBS3", ".M"},
        {"WEEK2", "DAY7.3", "2"},
        {"WEEK2.2", "WEEK", ".S"},
        {"WEEK2.8", "WEEK.2", ".S"},
        {"WEEK2.9", "WEEK.2", "2"},
        {"WEEKDAY", "HOUR", "1"},
        {"WEEKDAY123457W", "HOUR6", "28"},
        {"WEEKDAY123457W", "HOUR7", ".M"},
        {"WEEKDAY", "HOUR48", "1"},
        {"WEEKDAY", "MONTH", ".B"},
        {"WEEKDAY", "WEEKV", ".B"},
        {"WEEKDAY5", "WEEK", ".S"},
        {"WEEKDAY5.2", "WEEK", ".S"},
        {"WEEKDAY10.2", "WEEK2.2", ".S"},
        {"WEEKDAY10.2", "WEEK2.9", "0"},
        {"WEEKDAY15.2", "WEEK.2", "3"},
    };
    for (const auto& c : cases) EXPECT_EQ(zc(c.a, c.b), c.expected) << c.a << " against " << c.b;
}

// Periods of varying length against fixed units: the answer calendar months get.
TEST_F(RelationsTest, VaryingPeriodsAgainstFixedUnits) {
    // Where the period varies, 1 or -1 says that the unit fits: 15 minutes divide a day, while 7
    // minutes do not and give a plain missing value. WEEKV has a fixed length and gets real
    // ratios, 168 hours or, for WEEKV2 against WEEKDAY1W, 2 x 6 = 12. DAY7.4 starts on Monday
    // 1960-01-04 and matches WEEKV; DAY7 starts on a Friday and does not.
    const struct {
        const char* a;
        const char* b;
        const char* expected;
    } cases[] = {
        // time units against tendays, as against months
        {"HOUR", "TENDAY", "-1"},
        {"MINUTE15", "TENDAY", "-1"},
        {"MINUTE7", "TENDAY", "."},
        {"TENDAY", "HOUR", "1"},
        {"TENDAY", "SECOND7", "."},
        {"TENDAY", "DAY", "1"},
        {"TENDAY", "DAY2", "."},
        {"DAY", "TENDAY", "-1"},
        {"DAY2", "TENDAY", "."},
        // ISO weeks against days: a fixed ratio from the Monday origin
        {"WEEKV", "DAY", "7"},
        {"WEEKV", "DAY7.4", "0"},
        {"WEEKV", "DAY7", ".S"},
        {"WEEKV2", "DAY7.4", "2"},
        {"WEEKV", "WEEKDAY", "5"},
        {"WEEKV", "WEEKDAY2", ".M"},
        {"WEEKV", "WEEKDAY12W", ".S"},
        {"WEEKV2", "WEEKDAY1W", "12"},
        // ISO years against time units, days and working days: as retail intervals
        {"YEARV", "DAY", "1"},
        {"YEARV", "DAY2", "."},
        {"YEARV", "WEEKDAY", "1"},
        {"YEARV", "HOUR", "1"},
        {"YEARV", "MINUTE7", "."},
        {"WEEKV", "HOUR", "168"},
        {"YEARV", "WEEKDAY12W", "."},
        {"YEARV", "WEEKDAY2", "."},
        // retail intervals against time units, days and working days
        {"R445MON", "HOUR", "1"},
        {"R454QTR", "MINUTE7", "."},
        {"R544YR", "DAY", "1"},
        {"R445MON", "DAY7", "."},
        {"R445MON", "WEEKDAY", "1"},
        {"R445MON", "WEEKDAY12W", "."},
        {"R445MON", "WEEKDAY2", "."},
    };
    for (const auto& c : cases) EXPECT_EQ(zc(c.a, c.b), c.expected) << c.a << " against " << c.b;
}

TEST_F(RelationsTest, CustomAndUnknownCodes) {
    ZINTSPEC fy{}, fy2{}, month = spec("MONTH");
    // Custom intervals share one code, so the name has to tell them apart: equal names give 0, and
    // FY against FZ gives the plain missing value.
    fy.code = fy2.code = ZINT_CUSTOM;
    fy.kind = fy2.kind = 'd';
    std::memcpy(fy.name, "FY", 2);
    fy.name_length = 2;
    fy2 = fy;
    EXPECT_EQ(rel(zintc(&fy, &fy2)), "0");
    fy2.name[1] = 'Z';
    EXPECT_EQ(rel(zintc(&fy, &fy2)), ".");
    EXPECT_EQ(rel(zintc(&fy, &month)), ".");
    EXPECT_EQ(rel(zintc(&month, &fy)), ".");
    EXPECT_EQ(zc("WEEKDAY", "MONTH"), ".B");

    ZINTSPEC odd = spec("MONTH");
    // The code is overwritten after parsing, so the rest of the descriptor stays valid and the
    // unknown code alone causes the result.
    odd.code = 42;
    EXPECT_EQ(rel(zintc(&odd, &month)), ".");
    // The trace text differs for the first and second argument, which shows the side that held the
    // unknown code.
    EXPECT_TRUE(traced("zintc: forgot A code: 42"));
    EXPECT_EQ(rel(zintc(&month, &odd)), ".");
    EXPECT_TRUE(traced("zintc: forgot a B code: 42"));
    ZINTSPEC weekday = spec("WEEKDAY");
    // Called directly, the special comparisons answer .E when an operand has the wrong code: MONTH
    // is not a day here, and not a working-day interval in the next call.
    EXPECT_EQ(rel(zint_compare_weekday_day(&weekday, &month)), ".E");
    EXPECT_EQ(rel(zint_compare_weekday_week(&month, &weekday)), ".E");
    EXPECT_EQ(rel(zintc(nullptr, &month)), ".");
}

TEST_F(RelationsTest, WorkingDayStartOffsets) {
    // Days from Sunday 1959-12-27 to the first period start.
    const std::pair<const char*, int32_t> cases[] = {
        {"WEEKDAY", 5},    {"WEEKDAY5", 5},   {"WEEKDAY5.2", 1},      {"WEEKDAY5.5", 4},
        {"WEEKDAY67W", 4}, {"WEEKDAY3.3", 9}, {"WEEKDAY123457W2", 5}, {"WEEKDAY10.7", 1},
    };
    for (const auto& [name, expected] : cases) {
        ZINTSPEC x = spec(name);
        // Plain WEEKDAY starts on Friday 1960-01-01, 5 days after that Sunday. WEEKDAY3.3 moves on
        // two working days, past the weekend, to Tuesday, which is 9. For WEEKDAY10.7, six working
        // days on is 15, and taking off the two-week period leaves 1.
        EXPECT_EQ(zint_get_weekday_shift_days(&x), expected) << name;
    }
}

// zintc(A, B) = -zintc(B, A) whenever both are numbers.
TEST_F(RelationsTest, ReversedPairsNegate) {
    const char* names[] = {
        "OBS",      "OBS3",       "SECOND",     "SECOND30",  "MINUTE15",        "HOUR",       "HOUR8",
        "HOUR48",   "DAY",        "DAY2",       "DAY7.4",    "DAY14",           "DTDAY",      "WEEKDAY",
        "WEEKDAY5", "WEEKDAY5.2", "WEEKDAY10",  "WEEKDAY1W", "WEEKDAY123457W2", "WEEKDAY67W", "WEEKDAY3.2",
        "WEEK",     "WEEK.2",     "WEEK2",      "WEEK4.3",   "WEEKV",           "WEEKV2",     "TENDAY",
        "TENDAY3",  "SEMIMONTH",  "SEMIMONTH2", "MONTH",     "MONTH3",          "MONTH2.2",   "QTR",
        "QTR.2",    "SEMIYEAR.4", "YEAR",       "YEAR.7",    "R445MON",         "R445MON3",   "R445QTR",
        "R445YR",   "R454MON",    "YEARV",      "YEARV2",
    };
    std::vector<std::string> broken;
    for (const char* a : names)
        for (const char* b : names) {
            ZINTSPEC x = spec(a), y = spec(b);
            const double ab = zintc(&x, &y), ba = zintc(&y, &x);
            // A pair with a number in one direction and a missing value in the other is skipped as
            // well, so this test does not report it.
            if (is_missing(ab) || is_missing(ba)) continue;
            // Failures are collected and printed together, so one run shows the full list of pairs
            // that break the rule.
            if (ab != -ba) broken.push_back(std::string(a) + "/" + b + " " + rel(ab) + " " + rel(ba));
        }
    EXPECT_TRUE(broken.empty()) << ::testing::PrintToString(broken);
}

}  // namespace
