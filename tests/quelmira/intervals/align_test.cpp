// Alignment, base intervals, time-ID indexing and period maps.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "interval_test_support.h"

using namespace itest;

namespace {

class AlignTest : public IntervalTest {};

// A row is one call: start at x, move n intervals, then place the result by alignment. x is in the
// interval's own unit, so days for MONTH, seconds for DTHOUR and an observation number for OBS5.
// An expected value of missing() means the call must give no date.
struct AlignCase {
    const char* interval;
    double x;
    double n;
    const char* alignment;
    double expected;
};

TEST_F(AlignTest, Alignments) {
    // An unknown alignment such as "X" and a null one both act as "B". The middle is rounded down:
    // the hour holding 5400 runs from 3600 to 7199, so "M" gives 5399. "S" keeps the position
    // inside the period: 7 is 2 into the OBS5 period 5 to 9, so one step lands 2 into 10 to 14, on
    // 12. A position the target month lacks is cut to its last day, as January 31 becomes February
    // 29. Near the range limits a week can lack a valid beginning yet still have a valid end.
    const AlignCase cases[] = {
        {"MONTH", day(1960, 2, 15), 0, "B", day(1960, 2, 1)},
        {"MONTH", day(1960, 2, 15), 0, "E", day(1960, 2, 29)},
        {"MONTH", day(1960, 2, 15), 0, "M", day(1960, 2, 15)},
        {"MONTH", day(1960, 2, 15), 1, "E", day(1960, 3, 31)},
        {"MONTH", day(1960, 2, 15), 0, "BEGINNING", day(1960, 2, 1)},
        {"MONTH", day(1960, 2, 15), 0, "ENDING", day(1960, 2, 29)},
        {"MONTH", day(1960, 2, 15), 0, "MIDDLE", day(1960, 2, 15)},
        {"MONTH", day(1960, 2, 15), 0, "X", day(1960, 2, 1)},
        {"MONTH", day(1960, 2, 15), 0, nullptr, day(1960, 2, 1)},
        {"DTHOUR", 5400, 0, "E", 7199},
        {"DTHOUR", 5400, 0, "M", 5399},
        {"QTR", day(1960, 2, 20), 1, "S", day(1960, 5, 20)},
        {"MONTH", day(1960, 1, 31), 1, "S", day(1960, 2, 29)},
        {"WEEK", day(1582, 1, 1), 0, "B", missing()},
        {"WEEK", day(1582, 1, 1), 0, "M", missing()},
        {"WEEK", day(1582, 1, 1), 0, "E", day(1582, 1, 2)},
        {"DAY", day(20000, 12, 26), 0, "E", missing()},
        {"MONTH", day(1960, 2, 15), missing(), "B", missing()},
        {"TENDAY", day(2023, 2, 21), 0, "E", day(2023, 2, 28)},
        {"MONTH", day(2023, 2, 10), 0, "M", day(2023, 2, 14)},
        {"MONTH", day(2023, 1, 31), 1, "S", day(2023, 2, 28)},
        {"QTR", day(2023, 3, 31), 1, "S", day(2023, 6, 30)},
        {"YEAR", day(2024, 2, 29), 1, "S", day(2025, 2, 28)},
        {"YEAR", day(2024, 2, 29), -4, "S", day(2020, 2, 29)},
        {"WEEK", day(2024, 1, 10), 2, "S", day(2024, 1, 24)},
        {"DTMONTH", 86400.0 * day(1960, 1, 31) + 36000, 1, "S", 86400.0 * day(1960, 2, 29) + 36000},
        {"DTHOUR2", 7300, 1, "S", 14500},
        {"OBS5", 7, 1, "S", 12},
        // Saturday is one day after its period's Friday; one day after the target
        // period's first working day is no longer in it: the working day before.
        {"WEEKDAY3", day(1960, 1, 2), 1, "S", day(1960, 1, 6)},
        {"WEEKDAY3", day(1960, 1, 1), 1, "S", day(1960, 1, 6)},
        {"OBS5", 7, 0, "E", 9},
    };
    for (const AlignCase& c : cases) {
        ZINTSPEC d = spec(c.interval);
        double r = zint_advance_aligned(&d, c.x, c.n, c.alignment, nullptr);
        // Missing results go through is_missing; the others are compared exactly, with no
        // tolerance.
        if (is_missing(c.expected))
            EXPECT_TRUE(is_missing(r)) << c.interval << " " << date_text(c.x) << " "
                                       << (c.alignment ? c.alignment : "");
        else
            EXPECT_EQ(r, c.expected) << c.interval << " " << date_text(c.x) << " " << c.n << " "
                                     << (c.alignment ? c.alignment : "") << " gave " << date_text(r);
    }
}

TEST_F(AlignTest, SamePositionFillsAndUsesTheBaseDescriptor) {
    ZINTSPEC qtr = spec("QTR");
    // A zeroed descriptor counts as not given, so the call picks the base of QTR itself and writes
    // it here.
    ZINTSPEC base{};
    EXPECT_EQ(zint_advance_aligned(&qtr, day(1960, 2, 20), 1, "S", &base), day(1960, 5, 20));
    EXPECT_EQ(base.code, ZINT_MONTH);
    // A base that is given is used as it is: with days the position is counted in
    // days, 50 days into the quarter.
    ZINTSPEC days = spec("DAY");
    // February 20 is 31 + 19 = 50 days after January 1, and April 1 plus 50 days is May 21.
    // Counting in months gave May 20 above.
    EXPECT_EQ(zint_advance_aligned(&qtr, day(1960, 2, 20), 1, "S", &days), day(1960, 5, 21));
    EXPECT_EQ(days.code, ZINT_DAY);
    // March 31 is 90 days into its quarter. The second quarter has 91 days, so offset 90 is still
    // inside it, on June 30.
    EXPECT_EQ(zint_advance_aligned(&qtr, day(1960, 3, 31), 1, "S", &days), day(1960, 6, 30));
}

struct BaseCase {
    const char* interval;
    const char* base;
};

TEST_F(AlignTest, BaseIntervals) {
    // Multiples and shifts are dropped, so MONTH2 and YEAR.4 both lead to MONTH, while datetime
    // intervals keep a datetime base. Week-based years rest on WEEKV, yet WEEKV itself rests on
    // DAY. Some intervals, such as TENDAY and SEMIMONTH, are their own base.
    const BaseCase cases[] = {
        {"NONE", "NONE"},
        {"OBS3", "OBS"},
        {"SECOND5", "DTSECOND"},
        {"MINUTE", "DTMINUTE"},
        {"HOUR", "DTHOUR"},
        {"DAY2", "DAY"},
        {"DTDAY", "DTDAY"},
        {"WEEK", "DAY"},
        {"WEEKV", "DAY"},
        {"WEEKDAY", "WEEKDAY"},
        {"WEEKDAY67W3", "WEEKDAY67W"},
        {"WEEKDAY71W", "WEEKDAY"},
        {"TENDAY", "TENDAY"},
        {"SEMIMONTH", "SEMIMONTH"},
        {"MONTH2", "MONTH"},
        {"QTR", "MONTH"},
        {"SEMIYEAR", "MONTH"},
        {"YEAR.4", "MONTH"},
        {"DTYEAR", "DTMONTH"},
        {"R445QTR", "R445MON"},
        {"R454YR", "R454MON"},
        {"R544MON", "R544MON"},
        {"YEARV", "WEEKV"},
    };
    for (const BaseCase& c : cases) {
        ZINTSPEC d = spec(c.interval);
        ZINTSPEC out;
        // The filler makes any byte the call leaves unwritten show up in the memcmp below.
        std::memset(&out, 0x33, sizeof out);
        EXPECT_EQ(zint_get_base_interval(&d, &out), 0) << c.interval;
        EXPECT_EQ(std::string(out.name, out.name_length), c.base) << c.interval;
        ZINTSPEC expected = spec(c.base);
        // The whole struct is compared, padding and unused name bytes included, so the call and
        // spec() must fill a descriptor in the same way.
        EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0) << c.interval;
    }
    ZINTSPEC odd = spec("MONTH");
    // With this code the call returns 2, and it must still clear the code and name length so that
    // the filler is not taken for a descriptor.
    odd.code = 33;
    ZINTSPEC out;
    std::memset(&out, 0x33, sizeof out);
    EXPECT_EQ(zint_get_base_interval(&odd, &out), 2);
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.name_length, 0);
}

TEST_F(AlignTest, IdMagnitude) {
    int32_t counter = 4;
    // Only the size matters, not the sign. A value beyond the limit gives -1 and adds one to the
    // counter if there is one. Missing and infinite values give 1 and are not counted, although
    // infinity is beyond the limit too.
    EXPECT_EQ(zint_test_id_magnitude(2e152, 1.3407807929942597e152, &counter), -1);
    EXPECT_EQ(counter, 5);
    EXPECT_EQ(zint_test_id_magnitude(-2e152, 1.3407807929942597e152, nullptr), -1);
    EXPECT_EQ(zint_test_id_magnitude(missing(), 1.3407807929942597e152, &counter), 1);
    EXPECT_EQ(zint_test_id_magnitude(INFINITY, 1.3407807929942597e152, &counter), 1);
    EXPECT_EQ(zint_test_id_magnitude(1e152, 1.3407807929942597e152, &counter), 0);
    EXPECT_EQ(counter, 5);
}

// A missing base means that indexes count from the earliest period among the values. A given base
// moves the origin, so values before it get negative indexes.
struct IndexCase {
    const char* interval;
    std::vector<double> values;
    double base;
    int32_t several;
    int32_t result;
    std::vector<int32_t> indexes;  // checked when the result is not negative
    int32_t largest;
};

TEST_F(AlignTest, IndexTimeIds) {
    // Result 1 stands for rising periods, with gaps allowed, 2 for a repeated period and 3 for
    // values out of order. Periods are compared, not values: March 10 and March 24 repeat a month.
    // Negative results are failures: -1 for a missing value, -2 for one outside the date range.
    // For OBS, 5e9 is too large for a 32-bit index and gives -4, while 1e20 exceeds even 64 bits
    // and gives -3.
    const IndexCase cases[] = {
        {"DAY", {3, 5, 5}, missing(), 0, 2, {0, 2, 2}, 2},
        {"DAY", {5, 3}, missing(), 0, 3, {2, 0}, 2},
        {"DAY", {3, 4, 6}, missing(), 0, 1, {0, 1, 3}, 3},
        {"DAY", {3, 4, 6}, 4, 0, 1, {-1, 0, 2}, 2},
        {"DAY", {3, 4, 6}, missing(), 2, 2, {0, 1, 3}, 3},
        {"MONTH", {day(2024, 5, 5)}, missing(), 2, 1, {0}, 0},
        {"MONTH", {}, missing(), 0, 1, {}, 0},
        {"DAY", {3, missing(), 5}, missing(), 0, -1, {}, 0},
        {"DAY", {3, 6589336}, missing(), 0, -2, {}, 0},
        {"DAY", {-138062}, missing(), 0, -2, {}, 0},
        {"DTDAY", {0, 569318630400.0}, missing(), 0, -2, {}, 0},
        {"SECOND", {0, 1e12}, 0, 0, -2, {}, 0},
        {"OBS", {0, 5e9}, missing(), 0, -4, {}, 0},
        {"OBS", {0, 1e20}, missing(), 0, -3, {}, 0},
        {"WEEK", {day(2024, 1, 3), day(2024, 1, 10), day(2024, 1, 24)}, missing(), 0, 1, {0, 1, 3}, 3},
        {"MONTH", {day(2024, 1, 3), day(2024, 3, 10), day(2024, 3, 24)}, missing(), 0, 2, {0, 2, 2}, 2},
    };
    for (const IndexCase& c : cases) {
        ZINTSPEC d = spec(c.interval);
        std::vector<double> values = c.values;
        // The extra element keeps data() usable when there are no values; it is cut off again
        // before the comparison.
        std::vector<int32_t> idx(values.size() + 1, -77);
        int32_t largest = -9;
        double first = 0, last = 0;
        int32_t r = zint_index_time_ids(&d, "B", values.data(), static_cast<int64_t>(values.size()), c.base, c.several,
                                        idx.data(), &largest, &first, &last);
        EXPECT_EQ(r, c.result) << c.interval << " " << values.size();
        if (r < 0) continue;
        idx.resize(values.size());
        EXPECT_EQ(idx, c.indexes) << c.interval;
        EXPECT_EQ(largest, c.largest) << c.interval;
        EXPECT_EQ(values, c.values) << "values are left as they are";
    }
}

// Time IDs in no order, many of them met again (more than the indexing's memory of
// values met holds): each index is the one the value gets alone.
TEST_F(AlignTest, IndexOfValuesInNoOrderIsEachValuesOwn) {
    std::mt19937 rng(11);
    for (const char* interval : {"DAY", "WEEK", "MONTH", "QTR", "YEAR", "MONTH2.2", "WEEKDAY", "DTDAY", "DTHOUR"}) {
        ZINTSPEC d = spec(interval);
        const bool seconds = d.kind == 's';
        for (int64_t count : {5, 9, 300, 20000}) {
            std::vector<double> values;
            // Draws come from about half as many days as there are values, plus 41, so 20000
            // values share 10041 days and many must repeat.
            std::uniform_int_distribution<int> pick(0, static_cast<int>(count / 2 + 40));
            for (int64_t i = 0; i < count; ++i) {
                const double v = day(2001, 3, 1) + pick(rng);
                // The added 0 to 4 hours stay within the day, so DTDAY indexes are unaffected
                // while DTHOUR gets different periods on one day.
                values.push_back(seconds ? v * 86400.0 + 3600.0 * static_cast<double>(i % 5) : v);
            }
            std::vector<int32_t> idx(values.size());
            double first = 0, last = 0;
            ASSERT_GT(
                zint_index_time_ids(&d, "B", values.data(), count, missing(), 0, idx.data(), nullptr, &first, &last), 0)
                << interval << " " << count;
            int32_t one = 0;
            for (int64_t i = 0; i < count; ++i) {
                // Passing first as the base gives the single value the same origin as the full
                // run. Without it the value would be its own origin and always get index 0.
                ASSERT_EQ(zint_index_time_ids(&d, "B", &values[static_cast<size_t>(i)], 1, first, 0, &one, nullptr,
                                              nullptr, nullptr),
                          1);
                ASSERT_EQ(idx[static_cast<size_t>(i)], one) << interval << " value " << i << " of " << count;
            }
        }
    }
}

TEST_F(AlignTest, IndexReportsAlignedEnds) {
    ZINTSPEC month = spec("MONTH");
    double values[] = {day(2024, 3, 10), day(2024, 1, 20), day(2024, 2, 5)};
    int32_t idx[3];
    double first, last;
    // The ends follow the earliest and latest periods, not the input order, and take the requested
    // alignment: January 20 is reported as January 31.
    EXPECT_EQ(zint_index_time_ids(&month, "E", values, 3, missing(), 0, idx, nullptr, &first, &last), 3);
    EXPECT_EQ(first, day(2024, 1, 31));
    EXPECT_EQ(last, day(2024, 3, 31));
    EXPECT_EQ(idx[0], 2);
    EXPECT_EQ(idx[1], 0);
    EXPECT_EQ(idx[2], 1);
    // At the range ends the aligned first and last fall back to the values themselves.
    ZINTSPEC week = spec("WEEK");
    double ends[] = {day(1582, 1, 1), day(1582, 1, 2)};
    // Both values then lie in a week that starts before the range: no index.
    EXPECT_EQ(zint_index_time_ids(&week, "B", ends, 2, missing(), 0, idx, nullptr, &first, &last), -2);
    // The ends are written even though the call returned a negative result.
    EXPECT_EQ(first, day(1582, 1, 1));
    EXPECT_TRUE(is_missing(last));
}

struct MarkCase {
    std::vector<int32_t> indexes;
    int64_t size;
    int32_t result;
    std::vector<uint8_t> map;
    int32_t duplicates, gaps;
};

TEST_F(AlignTest, MarkPeriods) {
    // In the map, 1 marks a period met once, 2 one met repeatedly, 0 a gap between met periods, 3
    // a slot before the first met period and 4 one after the last. Only inner gaps are counted,
    // and duplicates count the extra hits, so three zeros make 2. Duplicates decide the result
    // (-1) ahead of gaps (1). With no indexes, slot 0 gets 3 and the rest 4. An index outside 0 to
    // size - 1 gives -99.
    const MarkCase cases[] = {
        {{1, 3, 3}, 6, -1, {3, 1, 0, 2, 4, 4}, 1, 1},
        {{0, 1}, 2, 0, {1, 1}, 0, 0},
        {{0, 1, 3}, 4, 1, {1, 1, 0, 1}, 0, 1},
        {{2, 0}, 4, 1, {1, 0, 1, 4}, 0, 1},
        {{0, 0, 0}, 1, -1, {2}, 2, 0},
        {{}, 3, 0, {3, 4, 4}, 0, 0},
        {{0, 4}, 4, -99, {}, 0, 0},
        {{-1}, 4, -99, {}, 0, 0},
    };
    for (const MarkCase& c : cases) {
        std::vector<uint8_t> map(static_cast<size_t>(c.size), 0);
        // Neither count can be negative, so -5 reveals one that was never written.
        int32_t dup = -5, gap = -5;
        int32_t r = zint_mark_period_index(c.indexes.data(), static_cast<int64_t>(c.indexes.size()), c.size, map.data(),
                                           &dup, &gap);
        EXPECT_EQ(r, c.result);
        if (r == -99) continue;
        EXPECT_EQ(map, c.map);
        EXPECT_EQ(dup, c.duplicates);
        EXPECT_EQ(gap, c.gaps);
    }
}

TEST_F(AlignTest, UndefinedCustomIntervalsHaveNoPeriods) {
    ZINTSPEC d = spec("MONTH");
    // Only the code is switched to custom, with no definition behind it. Indexing reports this
    // with its own result, -5, while advancing can only return missing.
    d.code = ZINT_CUSTOM;
    double values[] = {1, 2};
    int32_t idx[2];
    EXPECT_EQ(zint_index_time_ids(&d, "B", values, 2, missing(), 0, idx, nullptr, nullptr, nullptr), -5);
    EXPECT_TRUE(is_missing(zint_advance_aligned(&d, 1, 0, "E", nullptr)));
}

}  // namespace
