// Periods of custom intervals on small tables, through the store's table and again
// by reading the data set directly, with identical results.
#include <functional>
#include <vector>

#include "custom_support.h"

using namespace itest;

namespace {

// Renders a result as text so that numbers and missing values can be compared as strings. An
// ordinary number gets up to ten significant digits, a plain missing becomes "." and a lettered
// one a dot and its letter, so special_missing('M') reads ".M".
std::string t(double v) {
    if (!is_missing(v)) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.10g", v);
        return buf;
    }
    const char c = letter(v);
    return c == '.' ? "." : std::string(".") + c;
}

// Season uses both arguments of a case, a value and a lead; SeasonLength uses neither, so its
// cases carry zeros.
enum class Op { Find, Get, Advance, End, Season, Count, SeasonLength };

// The meaning of a depends on op: for Find it is the value to locate, for Get the period number
// itself, for Advance, End and Season the starting value with b as the number of periods, and for
// Count the two ends of the span.
struct Case {
    Op op;
    double a;
    double b;
    const char* expected;  // find/get: "number begin end season" or "fail"; others the value
};

// The bool parameter picks the route: true lets the store keep its tables, false makes the same
// calls read the data set directly. An expectation that differs between the two has to test
// GetParam().
class CustomPeriods : public CustomTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        // The base goes first because it creates the folder and the CAL library that the csv calls
        // below write into.
        CustomTest::SetUp();
        // Must come before the first lookup of a test. The base TearDown turns the setting on
        // again, so a direct run does not change the tests after it.
        host::set_interval_store_keeps_tables(GetParam());
        csv("ta", "begin\n0\n10\n20\n30\n");
        csv("tb", "begin,end,season\n0,9,1\n10,19,2\n20,25,3\n");
        csv("tc", "begin\n0\n10\n20\n30\n40\n50\n60\n");
        csv("td", "begin,end\n0,9\n10,19\n20,29\n30,39\n40,49\n");
        csv("gaps", "begin,end\n0,5\n10,15\n30,40\n");
        csv("unordered", "begin,end\n20,29\n0,9\n10,19\n");
        csv("one", "begin\n10\n");
        intervalds("(A=CAL.TA B=CAL.TB C=CAL.TC D=CAL.TD G=CAL.GAPS U=CAL.UNORDERED O=CAL.ONE)");
    }

    // Runs one case on a newly parsed descriptor with no table attached, so no case depends on
    // what an earlier one loaded. A nonzero status of find or get becomes "fail" and the outputs
    // are then ignored.
    std::string run(const char* name, const Case& c) {
        ZINTSPEC d = custom(name);
        ZINTCUST cust{d, nullptr};
        std::string out;
        double n = 0, b = 0, e = 0, s = 0;
        switch (c.op) {
            case Op::Find:
            case Op::Get: {
                int32_t st = c.op == Op::Find ? zint_custom_find_period(&cust, c.a, &n, &b, &e, &s)
                                              : zint_custom_get_period(&cust, c.a, &b, &e, &s);
                if (c.op == Op::Get) n = c.a;
                // The period number is printed for Find alone, since Get was given it. Find of 5
                // in table A thus reads "1 0 9 .": period 1, from 0 to 9, without a season.
                out = st != 0 ? "fail" : (c.op == Op::Find ? t(n) + " " : "") + t(b) + " " + t(e) + " " + t(s);
                break;
            }
            case Op::Advance:
                out = t(zint_custom_advance(&cust, c.a, c.b));
                break;
            case Op::End:
                out = t(zint_custom_advance_end(&cust, c.a, c.b));
                break;
            case Op::Season:
                out = t(zint_custom_season_of(&cust, c.a, c.b));
                break;
            case Op::Count:
                out = t(zint_custom_count(&cust, c.a, c.b));
                break;
            case Op::SeasonLength:
                out = t(zint_custom_season_length(&cust, 0));
                break;
        }
        // A call may have attached a table to cust, and the caller has to give it back. The
        // pointer stays null when none was attached.
        if (cust.table) zint_custom_release_table(cust.table);
        return out;
    }

    void check(const char* name, const std::vector<Case>& cases) {
        for (size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(run(name, cases[i]), cases[i].expected) << name << " case " << i;
    }
};

// Without an END column a period ends one before the next BEGIN, so the row at 0 ends at 9, and
// the last row is open up to .I. Values below the first BEGIN belong to period 0, which runs from
// .M to -1. As input, .F and .L stand for the first and last row and .M for period 0, while .I is
// refused because no row has an end after which an extra period could start.
TEST_P(CustomPeriods, TableAWithoutEnd) {
    // Advance moves by period number: 15 lies in period 2, so 2 steps reach period 4 at 30 and 3
    // steps leave the table and give missing. Going back 2 steps lands on period 0, whose begin is
    // .M, and 3 steps are too many. Count is the difference of the numbers: 5 is in period 1 and
    // 35 in period 4, hence 3.
    check("A", {
                   {Op::Find, -5, 0, "0 .M -1 ."},
                   {Op::Find, 0, 0, "1 0 9 ."},
                   {Op::Find, 5, 0, "1 0 9 ."},
                   {Op::Find, 29, 0, "3 20 29 ."},
                   {Op::Find, 30, 0, "4 30 .I ."},
                   {Op::Find, 1000, 0, "4 30 .I ."},
                   {Op::Find, L(), 0, "4 30 .I ."},
                   {Op::Find, F(), 0, "1 0 9 ."},
                   {Op::Find, M(), 0, "0 .M -1 ."},
                   {Op::Find, I(), 0, "fail"},
                   {Op::Find, zint::special_missing('_'), 0, "fail"},
                   {Op::Get, 5, 0, "fail"},
                   {Op::Get, L(), 0, "30 .I ."},
                   {Op::Get, -1, 0, "fail"},
                   {Op::Advance, 15, 1, "20"},
                   {Op::Advance, 15, 2, "30"},
                   {Op::Advance, 15, 3, "."},
                   {Op::Advance, 15, -2, ".M"},
                   {Op::Advance, 15, -3, "."},
                   {Op::End, 15, 0, "19"},
                   {Op::Count, 5, 35, "3"},
                   {Op::Count, I(), 35, "."},
                   {Op::SeasonLength, 0, 0, "."},
               });
}

TEST_P(CustomPeriods, TableBWithEndAndSeason) {
    // The last row ends at 25, so an open period 4 without a season starts at 26. Here .I names
    // that open period and .L the last real row: advancing .I by -1 gives 20, and advancing .L by
    // 1 gives 26. A season follows the period reached, so 5 moved by 1 lands in row 2 and yields
    // 2.
    check("B", {
                   {Op::Find, 22, 0, "3 20 25 3"},
                   {Op::Find, 26, 0, "4 26 .I ."},
                   {Op::Find, 100, 0, "4 26 .I ."},
                   {Op::Find, L(), 0, "3 20 25 3"},
                   {Op::Advance, I(), 0, "26"},
                   {Op::Advance, I(), -1, "20"},
                   {Op::Advance, I(), 1, "."},
                   {Op::Advance, L(), 0, "20"},
                   {Op::Advance, L(), 1, "26"},
                   {Op::Advance, F(), 0, "0"},
                   {Op::Advance, M(), 0, ".M"},
                   {Op::Advance, M(), 1, "0"},
                   {Op::Season, 5, 1, "2"},
                   {Op::SeasonLength, 0, 0, "3"},
               });
}

// One row without END: a single period open to the right, period 0 before it.
TEST_P(CustomPeriods, OneRowIsOneOpenPeriod) {
    // The single BEGIN of 10 also fixes the end of period 0 at 9. Count from 10 to 1000 is 0
    // because both lie in the open period, while 5 to 20 crosses from period 0 to 1.
    check("O", {
                   {Op::Find, 5, 0, "0 .M 9 ."},
                   {Op::Find, 10, 0, "1 10 .I ."},
                   {Op::Find, 1000, 0, "1 10 .I ."},
                   {Op::Count, 10, 1000, "0"},
                   {Op::Count, 5, 20, "1"},
                   {Op::Advance, 5, 1, "10"},
                   {Op::End, 500, 0, ".I"},
               });
}

// The largest SEASON of a multiplied interval: none from the table (a period of
// several rows has no season of its own), every row's when read directly.
TEST_P(CustomPeriods, SeasonLengthOfAMultipliedInterval) {
    check("B2", {{Op::SeasonLength, 0, 0, GetParam() ? "." : "3"}});
    // Without a multiplier a period is one row and keeps that row's season, so both routes agree
    // on 3.
    check("B", {{Op::SeasonLength, 0, 0, "3"}});
}

TEST_P(CustomPeriods, TableCMultipliedAndShifted) {
    // Multiplier 2 joins rows in pairs and shift 2 starts the pairing at the second row. The row
    // at 0 therefore falls into period 0, which ends at 9; rows 2 and 3 give 10 to 29, rows 4 and
    // 5 give 30 to 49, and rows 6 and 7 form period 3, open because the last row has no end.
    check("C2.2", {
                      {Op::Get, 0, 0, ".M 9 ."},
                      {Op::Get, 1, 0, "10 29 ."},
                      {Op::Get, 2, 0, "30 49 ."},
                      {Op::Get, 3, 0, "50 .I ."},
                      {Op::Get, 4, 0, "fail"},
                      {Op::Find, 5, 0, "0 .M 9 ."},
                      {Op::Find, 12, 0, "1 10 29 ."},
                      {Op::Find, 25, 0, "1 10 29 ."},
                      {Op::Find, 61, 0, "3 50 .I ."},
                      {Op::SeasonLength, 0, 0, "."},
                  });
}

TEST_P(CustomPeriods, TableDMultiplied) {
    // Five rows in pairs leave the fifth without a partner. That unfinished period 3 begins at 40
    // and is open to the right, so 55 still belongs to it although the last END in the table is
    // 49.
    check("D2", {
                    {Op::Get, 1, 0, "0 19 ."},
                    {Op::Get, 2, 0, "20 39 ."},
                    {Op::Get, 3, 0, "40 .I ."},
                    {Op::Find, L(), 0, "3 40 .I ."},
                    {Op::Find, 45, 0, "3 40 .I ."},
                    {Op::Find, 55, 0, "3 40 .I ."},
                    {Op::Count, 0, 45, "2"},
                });
}

TEST_P(CustomPeriods, GapsUnorderedRowsAndBadShifts) {
    // A value between two rows, such as 7 between 5 and 10, belongs to no period, and a count with
    // one end in a gap is missing. Beyond the last END of 40 there is no gap: the open period 4
    // starts at 41.
    check("G", {
                   {Op::Find, 7, 0, "fail"},
                   {Op::Find, 20, 0, "fail"},
                   {Op::Count, 7, 12, "."},
                   {Op::Find, 12, 0, "2 10 15 ."},
                   {Op::Find, 41, 0, "4 41 .I ."},
               });
    // rows out of order: the store refuses them, so the name does not parse; read
    // directly (the store keeping no table), the first match in table order and the
    // bounds of table order
    if (GetParam()) {
        ZINTSPEC u{};
        EXPECT_EQ(zint_parse_name("U", -1, &u), ZINT_PARSE_NO_TABLE);
    } else {
        // The value 5 matches the second row, so its number is 2 although its dates come first.
        // For 40 no row matches, and the open period starts one after the END of the last row as
        // stored, 19, which gives 20.
        check("U", {
                       {Op::Find, 5, 0, "2 0 9 ."},
                       {Op::Find, 25, 0, "1 20 29 ."},
                       {Op::Find, 40, 0, "4 20 .I ."},
                   });
    }
    // a shift minus one that is not below the multiplier fails everywhere (direct
    // reading takes the multiplier and shift the name itself carries)
    if (!GetParam()) return;
    ZINTSPEC d = custom("C2");
    // Changed after parsing, because custom() expects the name itself to parse. With multiplier 2
    // the accepted values are 0 and 1, so 2 is the first one out of range.
    d.shift_minus_one = 2;
    ZINTCUST c{d, nullptr};
    double n, b, e, s;
    // The two lookups report the bad shift through their status; the two functions that return a
    // number can only answer with a missing value.
    EXPECT_EQ(zint_custom_find_period(&c, 15, &n, &b, &e, &s), -1);
    EXPECT_EQ(zint_custom_get_period(&c, 1, &b, &e, &s), -1);
    EXPECT_TRUE(is_missing(zint_custom_advance(&c, 15, 1)));
    EXPECT_TRUE(is_missing(zint_custom_count(&c, 15, 25)));
    if (c.table) zint_custom_release_table(c.table);
}

TEST_P(CustomPeriods, RangeAndDefaultFormat) {
    // The begins are 86400 apart, the number of seconds in a day, and these are expected to give
    // DATETIME where the small numbers of the other tables give DATE.
    csv("secs", "begin\n0\n86400\n172800\n");
    // Replaces the list made in SetUp. The list is accepted with or without the surrounding
    // parentheses.
    intervalds("A=CAL.TA S=CAL.SECS B=CAL.TB");
    for (const char* name : {"A", "S", "B"}) {
        ZINTSPEC d = custom(name);
        ZINTCUST c{d, nullptr};
        char fmt[32];
        int16_t len = 0, w = 0, nw = 0;
        ASSERT_EQ(zint_custom_default_format(&c, fmt, &len, &w, &nw), 0) << name;
        // The name is cut by the returned length, so the test does not rely on a terminator in
        // fmt.
        const std::string got =
            std::string(fmt, static_cast<size_t>(len)) + " " + std::to_string(w) + "/" + std::to_string(nw);
        EXPECT_EQ(got, std::string(name) == "S" ? "DATETIME 16/16" : "DATE 9/7") << name;
        double first, last;
        ASSERT_EQ(zint_custom_get_range(&c, 0, &first, &last, nullptr), 0);
        // The range stops at the END of the last row, 25; the open period that follows from 26
        // does not extend it.
        if (std::string(name) == "B") {
            EXPECT_EQ(first, 0);
            EXPECT_EQ(last, 25);
        }
        if (std::string(name) == "A") {
            EXPECT_EQ(last, 30) << "the last row has no end: its BEGIN";
        }
        if (c.table) zint_custom_release_table(c.table);
    }
}

TEST_P(CustomPeriods, TimeIdIndexing) {
    ZINTSPEC d = custom("A");
    // Shared by several blocks below, so a table attached by one call serves the next and is
    // released once, at the end of the test.
    ZINTCUST c{d, nullptr};
    {
        double values[] = {3, 15, 15};
        // The first field is the base for the indexes. When it is missing they count from the
        // first time ID: 3 and 15 lie in periods 1 and 2, which become 0 and 1. The values array
        // is overwritten with the aligned dates, here the begins because of "B".
        ZINTIDREQ q{missing(), &c, values, 3};
        int32_t idx[3], order = 0, flags = 0;
        double first = 0, last = 0;
        EXPECT_EQ(zint_custom_index_time_ids(&q, "B", 1, idx, &order, &flags, &first, &last), 0);
        EXPECT_EQ(idx[0], 0);
        EXPECT_EQ(idx[1], 1);
        EXPECT_EQ(idx[2], 1);
        EXPECT_EQ(values[0], 0);
        EXPECT_EQ(values[1], 10);
        EXPECT_EQ(values[2], 10);
        EXPECT_EQ(order, 1);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(last, 10);
    }
    {
        // a missing time ID with stop count 1: the scan stops there
        double values[] = {3, missing(), 25};
        ZINTIDREQ q{missing(), &c, values, 3};
        int32_t idx[3], order = 0, flags = 0;
        // The 77s are markers that show whether the call wrote to first and last; after an early
        // stop it must not.
        double first = 77, last = 77;
        EXPECT_EQ(zint_custom_index_time_ids(&q, "B", 1, idx, &order, &flags, &first, &last), 128);
        // The scan had already stored the absolute period number 1 for the value 3. The base is
        // not subtracted after the stop, and the entries from the missing value on hold -1.
        EXPECT_EQ(idx[0], 1) << "no relative indexes are formed";
        EXPECT_EQ(idx[1], -1);
        EXPECT_EQ(idx[2], -1);
        EXPECT_EQ(first, 77);
        EXPECT_EQ(last, 77);
    }
    {
        // before the first row: period 0 with BEGIN .M; after the last: the open period
        double values[] = {-4, 35, 12};
        // With base 0, which lies in period 1, the periods 0, 4 and 2 of the three values become
        // -1, 3 and 1. "E" aligns to the ends, so 12 becomes 19.
        ZINTIDREQ q{0, &c, values, 3};
        int32_t idx[3], order = 0, flags = 0;
        double first = 0, last = 0;
        EXPECT_EQ(zint_custom_index_time_ids(&q, "E", 1, idx, &order, &flags, &first, &last), 0);
        EXPECT_EQ(flags, 1 | 4);
        EXPECT_EQ(idx[0], -1);
        EXPECT_EQ(idx[1], 3);
        EXPECT_EQ(idx[2], 1);
        EXPECT_EQ(order, 2);
        EXPECT_EQ(values[0], -1);
        EXPECT_EQ(letter(values[1]), 'I');
        EXPECT_EQ(values[2], 19);
        // First and last are the earliest and latest aligned values, not the ends of the array:
        // last is .I, although the final element is 19.
        EXPECT_EQ(first, -1);
        EXPECT_EQ(letter(last), 'I');
    }
    {
        double values[] = {1};
        // A count of zero has a status of its own, 32768, whereas a null array with a nonzero
        // count is an error that also sets order to -1.
        ZINTIDREQ q{missing(), &c, values, 0};
        int32_t idx[1], order = 0, flags = 0;
        double first, last;
        EXPECT_EQ(zint_custom_index_time_ids(&q, "B", 1, idx, &order, &flags, &first, &last), 32768);
        ZINTIDREQ bad{missing(), &c, nullptr, 1};
        EXPECT_EQ(zint_custom_index_time_ids(&bad, "B", 1, idx, &order, &flags, &first, &last), -1);
        EXPECT_EQ(order, -1);
    }
    {
        // a value in a gap: a failure
        ZINTSPEC g = custom("G");
        // Needs its own handle, because the table attached to c belongs to another interval.
        ZINTCUST cg{g, nullptr};
        double values[] = {3, 7};
        ZINTIDREQ q{missing(), &cg, values, 2};
        int32_t idx[2], order = 0, flags = 0;
        double first, last;
        EXPECT_EQ(zint_custom_index_time_ids(&q, "B", 1, idx, &order, &flags, &first, &last), -1);
        EXPECT_EQ(flags, 10);
        if (cg.table) zint_custom_release_table(cg.table);
    }
    if (c.table) zint_custom_release_table(c.table);
}

INSTANTIATE_TEST_SUITE_P(TableAndDirect, CustomPeriods, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Table" : "Direct"; });

}  // namespace

namespace {

// The bisection over a table found ascending at build time answers as the scan.
TEST_F(CustomTest, BisectionAnswersAsTheScan) {
    // A fixed seed repeats the same tables from run to run with a given C library, so a failing
    // round can be reproduced.
    std::srand(7);
    for (int round = 0; round < 20; ++round) {
        const bool with_end = round % 2 == 0;
        std::string text = with_end ? "begin,end\n" : "begin\n";
        double b = -50 + std::rand() % 20;
        const int rows = 1 + std::rand() % 30;
        for (int r = 0; r < rows; ++r) {
            // Lengths run from 1 to 9. A row with END sometimes stops one unit early to leave a
            // hole, but not at length 1, where the end would fall before the begin.
            const double len = 1 + std::rand() % 9;
            text += std::to_string(static_cast<int>(b));
            if (with_end)
                text += "," + std::to_string(static_cast<int>(b + len - 1 - (len > 1 && std::rand() % 3 == 0 ? 1 : 0)));
            text += "\n";
            // About one row in four is followed by three more units, which is a gap in tables with
            // END and just a longer period in those without.
            b += len + (std::rand() % 4 == 0 ? 3 : 0);
        }
        const std::string member = "r" + std::to_string(round);
        csv(member, text);
        intervalds("(R=CAL." + member + ")");
        host_.host().end_program();  // a new store for the new setting
        ZINTSPEC d = custom("R");
        ZINTCUST c{d, nullptr};
        double n, bb, e, s;
        // Called only to get the table attached. Its status is not checked, since 0 may lie in a
        // gap.
        zint_custom_find_period(&c, 0, &n, &bb, &e, &s);
        ASSERT_NE(c.table, nullptr);
        // A single row without END is left out, so the test claims nothing about the flag for such
        // a table.
        if (rows >= 2 || with_end) {
            ASSERT_EQ(c.table->ascending, 1) << text;
        }
        // Starts below the lowest possible BEGIN of -50 and goes past the last row. The half steps
        // also probe between an END and the BEGIN one unit later.
        for (double x = -60; x < b + 10; x += 0.5) {
            double n1, b1, e1, s1, n2, b2, e2, s2;
            // Both searches use the same table; the flag alone decides between bisection and scan.
            c.table->ascending = 1;
            const int32_t r1 = zint_custom_find_period(&c, x, &n1, &b1, &e1, &s1);
            c.table->ascending = 0;
            const int32_t r2 = zint_custom_find_period(&c, x, &n2, &b2, &e2, &s2);
            ASSERT_EQ(r1, r2) << x << "\n" << text;
            // After a failure the outputs may be unset, so they are compared only on success.
            if (r1 == 0) {
                // Bit patterns are compared so that .M and .I must match exactly; == on a NaN is
                // false even for the same value.
                ASSERT_EQ(std::bit_cast<uint64_t>(n1), std::bit_cast<uint64_t>(n2)) << x;
                ASSERT_EQ(std::bit_cast<uint64_t>(b1), std::bit_cast<uint64_t>(b2)) << x;
                ASSERT_EQ(std::bit_cast<uint64_t>(e1), std::bit_cast<uint64_t>(e2)) << x;
            }
        }
        // The scan left the flag at 0. It is set again before the release, because the store may
        // go on holding this table.
        c.table->ascending = 1;
        zint_custom_release_table(c.table);
    }
}

}  // namespace
