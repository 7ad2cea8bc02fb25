// The quick road's ISO dates and datetimes against the general parsers: the same
// value for every text the quick road takes, and nothing taken that the general
// road would not read as the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/calendar.h"
#include "host/dataset/iso_cells.h"

namespace {

using host::ds::IsoDates;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string iso_date(int64_t days) {
    const host::ds::Civil c = host::ds::civil_from_days(days);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(c.year), c.month, c.day);
    return text;
}

// Every day from 1582 to 2400 in turn, each read twice (a run of one date), then
// stepping back a month now and then: each the general parser's day.
TEST(IsoCells, DatesInTurnAreTheParsersDays) {
    IsoDates dates;
    const int64_t first = host::ds::days_from_civil(1582, 1, 1), last = host::ds::days_from_civil(2400, 12, 31);
    for (int64_t d = first; d <= last; ++d) {
        for (int64_t day : {d, d, d - 31 * (d % 5 == 0)}) {
            const std::string text = iso_date(day);
            double quick = 0, general = 0;
            ASSERT_TRUE(dates.read(text.data(), text.data() + 10, quick)) << text;
            ASSERT_TRUE(host::ds::parse_iso_date(text, general)) << text;
            ASSERT_TRUE(same_bits(quick, general)) << text;
        }
    }
}

// Days from 1900 to 2100 in no order (months far more than the column keeps, so that
// they push each other out), each month's day after its last and its day 00 between
// them: each read or refused as the general parser does.
TEST(IsoCells, DatesInNoOrderAreTheParsersDays) {
    const int64_t first = host::ds::days_from_civil(1900, 1, 1), last = host::ds::days_from_civil(2100, 12, 31);
    std::vector<int64_t> days;
    for (int64_t d = first; d <= last; ++d) days.push_back(d);
    std::mt19937 rng(5);
    std::shuffle(days.begin(), days.end(), rng);
    IsoDates dates;
    for (size_t i = 0; i < days.size(); ++i) {
        std::string text = iso_date(days[i]);
        if (i % 7 == 3) {
            const host::ds::Civil c = host::ds::civil_from_days(days[i]);
            const int wrong = i % 2 ? host::ds::days_in_month(c.year, c.month) + 1 : 0;
            text[8] = static_cast<char>('0' + wrong / 10);
            text[9] = static_cast<char>('0' + wrong % 10);
        }
        double quick = 0, general = 0;
        const bool is_date = host::ds::parse_iso_date(text, general);
        ASSERT_EQ(dates.read(text.data(), text.data() + 10, quick), is_date) << text;
        if (is_date) {
            ASSERT_TRUE(same_bits(quick, general)) << text;
        }
    }
}

// Texts beside the date read before them: a day the month does not have, a day that
// is no number, a cell longer than a date; each refused as the general parser
// refuses it, and the next date still read right.
TEST(IsoCells, DatesTheMonthDoesNotHaveAreRefused) {
    struct Case {
        const char* before;
        const char* cell;
        bool date;
    };
    const Case cases[] = {
        {"2021-02-28", "2021-02-29", false},  {"2020-02-28", "2020-02-29", true},  {"1900-02-01", "1900-02-29", false},
        {"2000-02-01", "2000-02-29", true},   {"2021-04-30", "2021-04-31", false}, {"2021-04-30", "2021-04-00", false},
        {"2021-04-30", "2021-04-3x", false},  {"2021-04-30", "2021-04- 1", false}, {"2021-12-31", "2021-12-32", false},
        {"2021-12-31", "2022-01-01", true},   {"2021-12-31", "2021-13-01", false}, {"2021-01-05", "2021-01-05", true},
        {"2021-01-05", "2021-01-05x", false},
    };
    for (const Case& c : cases) {
        IsoDates dates;
        double v = 0, general = 0;
        ASSERT_TRUE(dates.read(c.before, c.before + 10, v)) << c.before;
        const char* e = c.cell + std::strlen(c.cell);
        const bool quick = dates.read(c.cell, e, v);
        EXPECT_EQ(quick, c.date) << c.before << " then " << c.cell;
        EXPECT_EQ(host::ds::parse_iso_date(c.cell, general), c.date) << c.cell;
        if (quick) {
            EXPECT_TRUE(same_bits(v, general)) << c.cell;
        }
        // the dates after it are read as they are
        ASSERT_TRUE(dates.read("2021-04-15", "2021-04-15" + 10, v));
        ASSERT_TRUE(host::ds::parse_iso_date("2021-04-15", general));
        EXPECT_TRUE(same_bits(v, general)) << "after " << c.cell;
    }
}

// Datetimes: the two forms the quick road takes give the general parser's seconds;
// the others (a fraction, a blank for the T, a time that does not exist) are not
// taken, and the general road reads those it can.
TEST(IsoCells, DatetimesAreTheParsersSeconds) {
    struct Case {
        const char* cell;
        bool quick;    // the quick road takes it
        bool general;  // the general parser reads it
    };
    const Case cases[] = {
        {"2021-03-01T13:30", true, true},       {"2021-03-01T13:30:15", true, true},
        {"1960-01-01T00:00:00", true, true},    {"1582-01-01T00:00", true, true},
        {"2021-03-01T23:59:59", true, true},    {"2021-03-01T24:00:00", false, false},
        {"2021-03-01T13:60", false, false},     {"2021-03-01T13:30:60", false, false},
        {"2021-02-29T10:00", false, false},     {"2021-03-01 13:30:15", false, true},
        {"2021-03-01T13:30:15.5", false, true}, {"2021-03-01T13:30:15.", false, false},
        {"2021-03-01T1:30:15", false, false},   {"2021-03-01T13:3015", false, false},
        {"2021-03-01T13-30", false, false},
    };
    for (const Case& c : cases) {
        IsoDates dates;
        double quick = 0, general = 0;
        long size = 0;
        const char* e = c.cell + std::strlen(c.cell);
        EXPECT_EQ(host::ds::read_iso_datetime(dates, c.cell, e, quick, size), c.quick) << c.cell;
        EXPECT_EQ(host::ds::parse_iso_datetime(c.cell, general), c.general) << c.cell;
        if (c.quick) {
            EXPECT_TRUE(same_bits(quick, general)) << c.cell;
            EXPECT_EQ(size, static_cast<long>(std::strlen(c.cell))) << c.cell;
        }
    }
    // a cell that ends at a comma, the rest of the row after it
    IsoDates dates;
    const std::string row = "2021-03-01T13:30,5";
    double v = 0;
    long size = 0;
    ASSERT_TRUE(host::ds::read_iso_datetime(dates, row.data(), row.data() + row.size(), v, size));
    EXPECT_EQ(size, 16);
}

}  // namespace
