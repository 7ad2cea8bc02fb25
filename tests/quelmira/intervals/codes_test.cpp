// Interval names from codes and descriptors, and Sunday-based week-year dates.
#include <fstream>
#include <sstream>
#include <vector>

#include "interval_test_support.h"

using namespace itest;

namespace {

class CodesTest : public IntervalTest {};

std::string written(const ZINTSPEC& d, int32_t room = 64) {
    char buf[64];
    int32_t size = room;
    int32_t st = zint_write_name(buf, &size, &d);
    if (st != 0) return "status " + std::to_string(st);
    EXPECT_EQ(static_cast<size_t>(size), std::strlen(buf));
    return buf;
}

TEST_F(CodesTest, CanonicalNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"MONTH", "MONTH"},           {"MONTH3", "MONTH3."},  {"WEEK", "WEEK1."},
        {"DTDAY", "DTDAY"},           {"DTHOUR", "HOUR"},     {"WEEKDAY17W", "WEEKDAY"},
        {"WEEKDAY1W", "WEEKDAY1W"},   {"WEEK.4", "WEEK1.4"},  {"QTR3.2", "QTR3.2"},
        {"DTMONTH2.2", "DTMONTH2.2"}, {"R445MON", "R445MON"}, {"R445YR", "R445YR"},
        {"YEARV.52", "YEARV.52"},     {"OBS3", "OBS3."},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(written(spec(in)), out) << in;
    ZINTSPEC shifted = spec("MONTH");
    shifted.shift_minus_one = 1;  // a shift the parser would refuse is still written
    EXPECT_EQ(written(shifted), "MONTH.2");
    EXPECT_EQ(written(spec("MONTH"), 5), "status 101");
    EXPECT_EQ(written(spec("MONTH"), 6), "MONTH");
    int32_t size = 8;
    EXPECT_EQ(zint_write_name(nullptr, &size, nullptr), 1001);
    ZINTSPEC unknown = spec("DAY");
    unknown.code = 26;
    EXPECT_EQ(written(unknown), "NONE");
}

TEST_F(CodesTest, DescriptorsFromCodes) {
    ZINTSPEC d{};
    ASSERT_EQ(zint_make_spec(ZINT_MONTH, 3, 2, &d), 0);
    EXPECT_EQ(d.code, ZINT_MONTH);
    EXPECT_EQ(d.multiplier, 3);
    EXPECT_EQ(d.shift_minus_one, 1);
    ASSERT_EQ(zint_make_spec(ZINT_MONTH, 0, 0, &d), 0);
    EXPECT_EQ(d.multiplier, 1);
    EXPECT_EQ(zint_make_spec(ZINT_MONTH, -1, 0, &d), 1);
    EXPECT_EQ(zint_make_spec(ZINT_MONTH, 1, -1, &d), 2);
    EXPECT_EQ(zint_make_spec(ZINT_R445YR, 1, 0, &d), 103);
    EXPECT_EQ(zint_make_spec(ZINT_MONTH, 3, 4, &d), 2) << "the parser's status";
    EXPECT_EQ(zint_spec_from_code(ZINT_R445YR, &d), 1);
    EXPECT_EQ(zint_spec_from_code(ZINT_CUSTOM, &d), 1);
    EXPECT_EQ(zint_spec_from_code(99, &d), 1);
    ASSERT_EQ(zint_spec_from_code(ZINT_WEEKV, &d), 0);
    EXPECT_EQ(d.code, ZINT_WEEKV);
}

// The written name parses back into the same interval for every built-in code.
TEST_F(CodesTest, WrittenNamesParseBack) {
    const char* bases[] = {"SECOND",    "MINUTE",   "HOUR",    "DAY",     "WEEKDAY", "WEEK",   "WEEKV",   "TENDAY",
                           "SEMIMONTH", "MONTH",    "R445MON", "R454MON", "R544MON", "QTR",    "R445QTR", "R454QTR",
                           "R544QTR",   "SEMIYEAR", "YEAR",    "R445YR",  "R454YR",  "R544YR", "YEARV",   "OBS"};
    const char* suffixes[] = {"", "2", "3.2", ".2", "4.3"};
    const char* prefixes[] = {"", "DT"};
    int checked = 0;
    for (const char* base : bases) {
        for (const char* prefix : prefixes) {
            for (const char* suffix : suffixes) {
                for (const char* days : {"", "1W", "237W"}) {
                    if (*days && std::string(base) != "WEEKDAY") continue;
                    if (*prefix && std::string(base) == "OBS") continue;
                    const std::string name = std::string(prefix) + base + days + suffix;
                    ZINTSPEC d{};
                    if (zint_parse_name(name.c_str(), -1, &d) != 0) continue;
                    const std::string w = written(d);
                    ZINTSPEC back{};
                    ASSERT_EQ(zint_parse_name(w.c_str(), -1, &back), ZINT_PARSE_OK) << name << " -> " << w;
                    EXPECT_EQ(back.code, d.code) << name << " -> " << w;
                    EXPECT_EQ(back.kind, d.kind) << name << " -> " << w;
                    EXPECT_EQ(back.multiplier, d.multiplier) << name << " -> " << w;
                    EXPECT_EQ(back.shift_minus_one, d.shift_minus_one) << name << " -> " << w;
                    EXPECT_EQ(back.work_days, d.work_days) << name << " -> " << w;
                    EXPECT_EQ(std::memcmp(back.day_off, d.day_off, 7), 0) << name << " -> " << w;
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 150);
}

TEST_F(CodesTest, WeekYearDates) {
    EXPECT_EQ(zint_uweek_to_date(2010, 1, 1), day(2010, 1, 3));
    EXPECT_EQ(zint_uweek_to_date(2009, 1, 1), day(2009, 1, 4));
    EXPECT_TRUE(is_missing(zint_uweek_to_date(2010, 54, 1)));
    EXPECT_TRUE(is_missing(zint_uweek_to_date(2010, 1, 8)));
    EXPECT_TRUE(is_missing(zint_uweek_to_date(2010, 0, 1)));
    EXPECT_EQ(zint_uweek_to_date(2014, 53, 7), day(2015, 1, 3));
    EXPECT_TRUE(is_missing(zint_uweek_to_date(2015, 53, 1))) << "2015 has 52 Sunday weeks";

    // every week-year from 1600 to 9999 against Python's calendar
    std::ifstream in(std::string(VM_FIXTURE_DIR) + "/intervals/uweeks.tsv");
    ASSERT_TRUE(in) << "fixture missing";
    std::string line;
    int years = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        int year = 0, week53 = 0;
        double start = 0;
        f >> year >> start >> week53;
        ASSERT_EQ(zint_uweek_to_date(year, 1, 1), start) << year;
        ASSERT_EQ(zint_uweek_to_date(year, 52, 7), start + 52 * 7 - 1) << year;
        const double w53 = zint_uweek_to_date(year, 53, 1);
        if (week53) {
            ASSERT_EQ(w53, start + 52 * 7) << year;
        } else {
            ASSERT_TRUE(is_missing(w53)) << year;
        }
        ++years;
    }
    EXPECT_EQ(years, 8400);
}

}  // namespace
