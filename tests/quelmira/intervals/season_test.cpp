// Season cycles and season indexes.
#include <numeric>
#include <string>
#include <vector>

#include "interval_test_support.h"

using namespace itest;

namespace {

// Checks zint_get_season_cycle and zint_get_season_indexes, mostly from tables of interval names
// with expected outputs. spec turns a name into a ZINTSPEC, the call fills buffers preset to
// values no case expects, and the loops compare status, length and contents. run and join only
// build the long expected index lists. The later tests take a negative season length, mode -2 and
// the single-week variant one at a time.
class SeasonTest : public IntervalTest {};

// In the table, status 0 comes with a named cycle, 1 marks an interval without one, and 2 is the
// result for NONE. The length is how many intervals fill the cycle: MONTH3 gives 12 / 3 = 4, while
// 5 does not divide 12, so MONTH5 gives status 1 and length 0.
struct CycleCase {
    const char* interval;
    double reference;
    int32_t status;
    const char* cycle;  // name of the cycle, or "" when cleared
    int32_t length;
};

TEST_F(SeasonTest, Cycles) {
    const CycleCase cases[] = {
        {"MONTH", 0, 0, "YEAR", 12},
        {"MONTH3", 0, 0, "YEAR", 4},
        {"MONTH5", 0, 1, "", 0},
        {"MONTH12", 0, 0, "YEAR", 1},
        {"MONTH24", 0, 1, "", 0},
        {"DTHOUR", 0, 0, "DTDAY", 24},
        {"WEEKDAY", 0, 0, "WEEK", 5},
        {"WEEKDAY1W3", 0, 0, "WEEK", 6},
        {"OBS", 0, 1, "", 0},
        {"NONE", 0, 2, "", 0},
        {"HOUR8", 0, 0, "DTDAY", 3},
        {"HOUR5", 0, 1, "", 0},
        {"QTR4", 0, 0, "YEAR", 1},
        {"WEEK4", 0, 0, "YEAR", 13},
        {"WEEK3", 0, 1, "", 0},
        {"SECOND15", 0, 0, "DTMINUTE", 4},
        {"SECOND7", 0, 1, "", 0},
        {"MINUTE30", 0, 0, "DTHOUR", 2},
        {"HOUR48", 0, 1, "", 0},
        {"DAY", 0, 0, "WEEK", 7},
        {"DAY7", 0, 1, "", 0},
        {"DAY7", -5, 1, "", 0},
        {"DTDAY", 0, 0, "DTWEEK", 7},
        {"WEEKV26", 0, 0, "YEARV", 2},
        {"TENDAY9", 0, 0, "YEAR", 4},
        {"SEMIMONTH8", 0, 0, "YEAR", 3},
        {"R454MON6", 0, 0, "R454YR", 2},
        {"R544QTR2", 0, 0, "R544YR", 2},
        {"SEMIYEAR", 0, 0, "YEAR", 2},
        {"SEMIYEAR2", 0, 0, "YEAR", 1},
        {"YEAR", 0, 0, "YEAR", 1},
        {"YEAR2", 0, 1, "", 0},
        {"YEAR2", day(1961, 5, 5), 1, "", 0},
        {"YEARV", 0, 0, "YEARV", 1},
        {"R445YR", 0, 0, "R445YR", 1},
        {"QTR.2", 0, 0, "YEAR", 4},
    };
    for (const CycleCase& c : cases) {
        ZINTSPEC d = spec(c.interval);
        ZINTSPEC cycle;
        // The fill pattern exposes bytes the call leaves unwritten, both in a returned cycle and
        // in one that should be cleared.
        std::memset(&cycle, 0x44, sizeof cycle);
        int32_t length = -3;
        EXPECT_EQ(zint_get_season_cycle(&d, c.reference, &cycle, &length), c.status) << c.interval;
        EXPECT_EQ(length, c.length) << c.interval;
        EXPECT_EQ(std::string(cycle.name, cycle.name_length), c.cycle) << c.interval;
        if (*c.cycle) {
            ZINTSPEC expected = spec(c.cycle);
            // The whole struct is compared, including any bytes after the end of the name, so the
            // call must build the cycle exactly as spec does.
            EXPECT_EQ(std::memcmp(&cycle, &expected, sizeof cycle), 0) << c.interval;
        } else {
            EXPECT_EQ(cycle.code, 0) << c.interval;
        }
    }
    int32_t length = 0;
    ZINTSPEC cycle;
    // A null interval or a null cycle buffer gives the same status as NONE.
    EXPECT_EQ(zint_get_season_cycle(nullptr, 0, &cycle, &length), 2);
    ZINTSPEC month = spec("MONTH");
    EXPECT_EQ(zint_get_season_cycle(&month, 0, nullptr, &length), 2);
}

// Both ends are included, so run(2, 11) holds ten values. A last below first - 1 would turn into a
// huge size.
std::vector<int32_t> run(int32_t first, int32_t last) {
    std::vector<int32_t> v(static_cast<size_t>(last - first + 1));
    std::iota(v.begin(), v.end(), first);
    return v;
}

std::vector<int32_t> join(std::vector<std::vector<int32_t>> parts) {
    std::vector<int32_t> v;
    for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// The size of indexes is also the number of indexes requested from the call.
struct IndexCase {
    const char* interval;
    double x;
    int32_t mode;
    int32_t length;
    int32_t result;
    std::vector<int32_t> indexes;
};

TEST_F(SeasonTest, Indexes) {
    // The week-year that begins on 2013-12-29 has 53 weeks, so its position 52 falls outside a
    // season of 52. Mode 0 puts 0 there, mode 7 puts 7, and mode 60, itself outside the season,
    // gives 0. Mode -1 runs on modulo 52 with no index repeated in a row. Result 1 goes with a
    // season length of 1.
    const IndexCase cases[] = {
        {"MONTH", day(1960, 3, 1), 0, 12, 0, join({run(2, 11), run(0, 3)})},
        {"OBS", 1, 0, 2, 0, {0, 1, 0, 1, 0}},
        {"OBS", 1, 0, 1, 1, {0, 0, 0, 0, 0}},
        {"WEEKV", day(2008, 12, 29), 0, 52, 0, join({run(0, 51), {0, 0}})},
        {"WEEK", day(1960, 1, 3), -1, 52, 0, join({run(0, 51), {0, 1, 2}})},
        {"WEEK", day(2013, 12, 29), 0, 52, 0, join({run(0, 51), {0, 0, 1}})},
        {"WEEK", day(2013, 12, 29), -1, 52, 0, join({{51}, run(0, 50), {51, 0, 1}})},
        {"WEEK", day(2013, 12, 29), 7, 52, 0, join({run(0, 51), {7, 0, 1}})},
        {"WEEK", day(2013, 12, 29), 60, 52, 0, join({run(0, 51), {0, 0, 1}})},
        {"QTR", day(1960, 7, 1), 0, 4, 0, {2, 3, 0, 1, 2, 3}},
        {"MONTH", day(1960, 3, 1), 0, 5, 0, {2, 3, 4, 0, 1}},
        {"MONTH5", day(1960, 3, 1), 0, 1, 1, {0, 0, 0}},
        {"MONTH5", day(1960, 6, 1), 0, 3, 0, {0, 1, 2}},  // no cycle: counted from x
        {"DTHOUR", 3600 * 22, 0, 24, 0, {22, 23, 0, 1}},
        {"WEEKDAY", day(2024, 1, 5), 0, 5, 0, {4, 0, 1, 2, 3, 4, 0}},
    };
    for (const IndexCase& c : cases) {
        ZINTSPEC d = spec(c.interval);
        std::vector<int32_t> idx(c.indexes.size(), -9);
        int32_t length = c.length;
        EXPECT_EQ(zint_get_season_indexes(&d, c.x, c.mode, static_cast<int64_t>(idx.size()), idx.data(), &length),
                  c.result)
            << c.interval << " " << date_text(c.x);
        EXPECT_EQ(idx, c.indexes) << c.interval << " " << date_text(c.x) << " mode " << c.mode;
        // A positive length is input only and must come back unchanged.
        EXPECT_EQ(length, c.length);
    }
}

TEST_F(SeasonTest, NegativeLengthTakesTheCycle) {
    ZINTSPEC month = spec("MONTH");
    int32_t idx[3];
    int32_t length = -1;
    EXPECT_EQ(zint_get_season_indexes(&month, day(1960, 11, 1), -1, 3, idx, &length), 0);
    EXPECT_EQ(length, 12);
    EXPECT_EQ(idx[0], 10);
    EXPECT_EQ(idx[2], 0);
    ZINTSPEC none = spec("NONE");
    // A usable length is put back so that the -1 results below come from the interval and not from
    // the length.
    length = 4;
    EXPECT_EQ(zint_get_season_indexes(&none, 0, 0, 3, idx, &length), -1);
    EXPECT_EQ(zint_get_season_indexes(nullptr, 0, 0, 3, idx, &length), -1);
}

// Multiplied cycles (mode -2) come with interval multiplication.
TEST_F(SeasonTest, MultipliedCycleMatchesTheCalendarCycle) {
    ZINTSPEC month = spec("MONTH");
    int32_t idx[3];
    int32_t length = 12;
    EXPECT_EQ(zint_get_season_indexes(&month, day(1960, 11, 1), -2, 3, idx, &length), 0);
    EXPECT_EQ(idx[0], 10);
    EXPECT_EQ(idx[1], 11);
    EXPECT_EQ(idx[2], 0);
    EXPECT_TRUE(host_.traces().empty());
}

// A stored shift minus one of 83 counts calendar weeks in single weeks.
TEST_F(SeasonTest, SingleWeekVariant) {
    ZINTSPEC week = spec("WEEK12.84");
    // The shift in the name counts from 1, so .84 is stored as 83. The indexes below hold only for
    // this variant, hence the assertion that stops the test.
    ASSERT_EQ(week.shift_minus_one, 83);
    int32_t idx[3];
    int32_t length = 4;
    // Single weeks 11, 12 and 13 after 2013-12-29 (the week of 2014-01-04), divided by 12.
    EXPECT_EQ(zint_get_season_indexes(&week, day(2014, 3, 16), 0, 3, idx, &length), 0);
    EXPECT_EQ(idx[0], 0);
    EXPECT_EQ(idx[1], 1);
    EXPECT_EQ(idx[2], 1);
    // Week 50 gives 4, which is the season length: the mode's index instead.
    EXPECT_EQ(zint_get_season_indexes(&week, day(2014, 12, 14), 3, 1, idx, &length), 0);
    EXPECT_EQ(idx[0], 3);
}

}  // namespace
