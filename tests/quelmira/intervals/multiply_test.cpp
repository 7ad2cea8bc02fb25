// Interval multiplication, the extended season cycles, season indexes built by
// multiplication, and inference of an interval from two period starts.
#include <random>
#include <vector>

#include "interval_test_support.h"

using namespace itest;

namespace {

// Checks multiplication of intervals by a whole number, and the reverse step of working out an
// interval from two period starts. Names are parsed by spec, wrapped in a ZINTSEAS by seas and
// handed to the module, and the results are compared as names, codes and multipliers. The two
// directions are also checked against other calls: zintc must relate a product to its source by
// the factor, and starts computed by zintnx2 must lead zint_infer_interval back to an equal
// interval. GoogleTest builds a new fixture, and so a new host, for each test.
class MultiplyTest : public IntervalTest {};

// Value-initialises the record first, so the cycle pointer is null and the season length 0 until a
// test sets them. A name that fails to parse is reported by spec but does not stop the test.
ZINTSEAS seas(const char* name) {
    ZINTSEAS s{};
    s.spec = spec(name);
    return s;
}

// Builds the text from name_length instead of searching for a terminator, so the result is right
// even if the name is not followed by a zero byte.
std::string name_of(const ZINTSPEC& d) { return std::string(d.name, static_cast<size_t>(d.name_length)); }

// A failed product is recorded with EXPECT, so the function still returns and the caller goes on
// to compare whatever out holds.
ZINTSEAS times(const char* name, int32_t n, int32_t flags) {
    ZINTSEAS source = seas(name), out{};
    EXPECT_EQ(zint_multiply(&source, n, &out, flags), 0) << name << " x " << n;
    return out;
}

TEST_F(MultiplyTest, NamesOfProducts) {
    // The flags decide how far a product is renamed. MONTH x 3 becomes QTR with flags 0 but stays
    // MONTH3 with 8 or 32, and WEEK x 52 stays WEEK52 with 4. DAY x 7 becomes WEEK.6 with flags 0,
    // because day 0 (1960-01-01) is a Friday, the sixth day counted from Sunday; with 17 it
    // becomes plain WEEK. The product column is the exact text, including the trailing point of
    // names such as YEAR2.
    const struct {
        const char* name;
        int32_t n;
        int32_t flags;
        const char* product;
        uint8_t code;
        int32_t m;
        char kind;
    } cases[] = {
        {"WEEK", 52, 0, "YEAR", ZINT_YEAR, 1, 'd'},
        {"WEEK", 104, 0, "YEAR2.", ZINT_YEAR, 2, 'd'},
        {"WEEK", 53, 0, "YEAR", ZINT_YEAR, 1, 'd'},
        {"WEEKV", 53, 0, "YEARV", ZINT_YEARV, 1, 'd'},
        {"WEEKV", 104, 0, "YEARV2.", ZINT_YEARV, 2, 'd'},
        {"R445MON", 12, 0, "R445YR", ZINT_R445YR, 1, 'd'},
        {"R454MON", 6, 0, "R454QTR2.", ZINT_R454QTR, 2, 'd'},
        {"R544QTR", 4, 0, "R544YR", ZINT_R544YR, 1, 'd'},
        {"R445MON", 5, 0, "R445MON5", ZINT_R445MON, 5, 'd'},
        {"MONTH", 3, 0, "QTR", ZINT_QTR, 1, 'd'},
        {"MONTH", 12, 0, "YEAR", ZINT_YEAR, 1, 'd'},
        {"MONTH", 5, 0, "MONTH5", ZINT_MONTH, 5, 'd'},
        {"MONTH", 3, 8, "MONTH3", ZINT_MONTH, 3, 'd'},
        {"MONTH", 3, 32, "MONTH3", ZINT_MONTH, 3, 'd'},
        {"TENDAY", 3, 0, "MONTH", ZINT_MONTH, 1, 'd'},
        {"SEMIMONTH", 2, 0, "MONTH", ZINT_MONTH, 1, 'd'},
        {"HOUR", 24, 0, "DTDAY", ZINT_DAY, 1, 's'},
        {"DTDAY", 7, 0, "DAY7", ZINT_DAY, 7, 'd'},
        {"DAY", 7, 17, "WEEK", ZINT_WEEK, 1, 'd'},
        {"DAY", 7, 0, "WEEK.6", ZINT_WEEK, 1, 'd'},
        {"WEEK", 52, 4, "WEEK52", ZINT_WEEK, 52, 'd'},
        {"MONTH2.2", 3, 0, "SEMIYEAR", ZINT_SEMIYEAR, 1, 'd'},
        {"QTR", 4, 0, "YEAR", ZINT_YEAR, 1, 'd'},
        {"DAY", 1, 0, "DAY", ZINT_DAY, 1, 'd'},
        {"YEARV", 2, 0, "YEARV2", ZINT_YEARV, 2, 'd'},
        {"WEEKDAY", 5, 17, "WEEK", ZINT_WEEK, 1, 'd'},
    };
    for (const auto& c : cases) {
        const ZINTSEAS out = times(c.name, c.n, c.flags);
        EXPECT_EQ(name_of(out.spec), c.product) << c.name << " x " << c.n;
        EXPECT_EQ(out.spec.code, c.code) << c.name << " x " << c.n;
        EXPECT_EQ(out.spec.multiplier, c.m) << c.name << " x " << c.n;
        EXPECT_EQ(out.spec.kind, c.kind) << c.name << " x " << c.n;
    }
    // Status 2 stands for a null argument on either side, and status 1 for a product that cannot
    // be formed. The parser stops at 32767, so 40000 is out of range.
    ZINTSEAS source = seas("MONTH"), out{};
    EXPECT_EQ(zint_multiply(nullptr, 2, &out, 0), 2);
    EXPECT_EQ(zint_multiply(&source, 2, nullptr, 0), 2);
    EXPECT_EQ(zint_multiply(&source, 40000, &out, 0), 1) << "a multiplier beyond the parser's";
}

TEST_F(MultiplyTest, NestingProductsRelateByTheFactor) {
    const std::pair<const char*, int32_t> products[] = {
        {"MONTH", 3}, {"MONTH", 12},  {"TENDAY", 3},  {"SEMIMONTH", 2}, {"DAY", 7},
        {"HOUR", 24}, {"R445MON", 3}, {"R454QTR", 4}, {"MINUTE", 15},   {"MONTH", 6},
    };
    // The relation must hold whether or not the product was renamed. MONTH x 3 gives QTR, and
    // zintc(QTR, MONTH) is 3; DAY x 7 gives a week with a different start under flags 0 and 17,
    // yet both contain 7 days.
    for (const auto& [name, n] : products)
        for (int32_t flags : {0, 17}) {
            const ZINTSEAS out = times(name, n, flags);
            ZINTSPEC inner = spec(name);
            EXPECT_EQ(zintc(&out.spec, &inner), n)
                << name << " x " << n << " flags " << flags << " gave " << name_of(out.spec);
        }
}

TEST_F(MultiplyTest, CycleRecordOfTheProduct) {
    ZINTSEAS source = seas("MONTH"), source_cycle = seas("YEAR");
    // The source needs a cycle record and a length here, since the test follows how both are
    // carried into the product: 12 months in a YEAR.
    source.cycle = &source_cycle;
    source.season_length = 12;
    for (int32_t handling : {0, 1, 2, 3}) {
        // The caller owns the chain of records and links it before the call. The beyond record is
        // there to show that the inner cycle pointer survives too.
        ZINTSEAS out{}, cycle{}, beyond{};
        cycle.cycle = &beyond;
        out.cycle = &cycle;
        // Flag 8 keeps the product as MONTH3, and the low bits choose the handling of the season.
        ASSERT_EQ(zint_multiply(&source, 3, &out, 8 | handling), 0);
        EXPECT_EQ(out.cycle, &cycle) << "the output keeps its own cycle record";
        EXPECT_EQ(cycle.cycle, &beyond) << "the cycle record keeps its own cycle pointer";
        EXPECT_EQ(cycle.spec.code, ZINT_YEAR) << handling;
        // Handling 2 keeps the 12 periods and lengthens the cycle instead: 12 periods of three
        // months span YEAR3. The other values keep one YEAR and shorten the season to 12 / 3 = 4.
        EXPECT_EQ(out.season_length, handling == 2 ? 12 : 4) << handling;
        EXPECT_EQ(cycle.spec.multiplier, handling == 2 ? 3 : 1) << handling;
    }
}

TEST_F(MultiplyTest, ExtendedSeasonCycles) {
    // The entry column is the length passed in and the length column is the one read back. A WEEK
    // cycle keeps an entry of 52 or 53 and takes 52 for 0, while WEEKV takes 53 for 0. WEEK2 with
    // 53 gives 26, the whole part of 53 / 2. MONTH5 has no cycle because 5 does not divide 12. OBS
    // succeeds here as its own cycle of length 1, whereas zint_get_season_cycle returns 1 for it.
    const struct {
        const char* name;
        int32_t entry;
        int32_t result;
        const char* cycle;
        int32_t length;
    } cases[] = {
        {"WEEK", 53, 0, "YEAR", 53},  {"WEEK", 52, 0, "YEAR", 52},   {"WEEK", 0, 0, "YEAR", 52},
        {"WEEKV", 0, 0, "YEARV", 53}, {"WEEKV", 52, 0, "YEARV", 52}, {"WEEK2", 53, 0, "YEAR", 26},
        {"OBS3", 0, 0, "OBS3", 1},    {"OBS", 0, 0, "OBS", 1},       {"MONTH", 0, 0, "YEAR", 12},
        {"MONTH5", 0, 1, "", 0},      {"DTHOUR", 0, 0, "DTDAY", 24},
    };
    for (const auto& c : cases) {
        ZINTSEAS s = seas(c.name);
        ZINTSPEC cycle{};
        // The length is both input and output, so each call needs its own copy of the entry value.
        int32_t length = c.entry;
        EXPECT_EQ(zint_get_season_cycle_ext(&s, 0, &cycle, &length), c.result) << c.name;
        EXPECT_EQ(name_of(cycle), c.cycle) << c.name;
        EXPECT_EQ(length, c.length) << c.name;
        // The second function takes the bare descriptor instead of the season record and must
        // agree on status and length.
        ZINTSPEC again{};
        int32_t l2 = c.entry;
        EXPECT_EQ(zint_get_season_cycle_weeks(&s.spec, 0, &again, &l2), c.result) << c.name;
        EXPECT_EQ(l2, c.length) << c.name;
    }
}

// Season indexes whose cycle is built by multiplication.
TEST_F(MultiplyTest, SeasonIndexesByMultiplication) {
    // An empty expected list means that the test computes the sequence itself, which is done for
    // WEEK.
    struct Case {
        const char* name;
        double x;
        int64_t count;
        int32_t length;
        std::vector<int32_t> expected;
    };
    // Indexes count from 0 within the cycle: March is 2, the third quarter is 2, Friday 1960-01-01
    // is 5 counted from Sunday, and 22 hours after midnight is 22. The counts run past the end of
    // the cycle so that the wrap to 0 is covered.
    const Case cases[] = {
        {"MONTH", day(1960, 3, 1), 14, 12, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 2, 3}},
        {"QTR", day(1960, 7, 1), 6, 4, {2, 3, 0, 1, 2, 3}},
        {"DAY", day(1960, 1, 1), 9, 7, {5, 6, 0, 1, 2, 3, 4, 5, 6}},
        {"HOUR", 3600.0 * 22, 4, 24, {22, 23, 0, 1}},
        // 52 weeks stay a cycle of weeks counted from the Sunday before day 0
        {"WEEK", day(1960, 1, 3), 54, 52, {}},
    };
    for (const Case& c : cases) {
        ZINTSPEC d = spec(c.name);
        // The fill value -7 is not a valid index, so a slot that the call leaves unwritten shows
        // up in the comparison.
        std::vector<int32_t> got(static_cast<size_t>(c.count), -7);
        int32_t length = c.length;
        ASSERT_EQ(zint_get_season_indexes(&d, c.x, -2, c.count, got.data(), &length), 0) << c.name;
        std::vector<int32_t> expected = c.expected;
        // 1960-01-03 is one week after the Sunday that starts the cycle, so the first index is 1.
        // At i = 51 the value wraps to 0, and the 54 entries end with 2.
        if (expected.empty())
            for (int64_t i = 0; i < c.count; ++i) expected.push_back(static_cast<int32_t>((i + 1) % 52));
        EXPECT_EQ(got, expected) << c.name;
    }
    // A product without a cycle of two periods or more is not seasonal.
    ZINTSPEC d = spec("YEAR");
    // The output must be zeroed even though the call returns 1, which the -7 fill makes visible.
    std::vector<int32_t> got(3, -7);
    int32_t length = 1;
    EXPECT_EQ(zint_get_season_indexes(&d, 0, -2, 3, got.data(), &length), 1);
    EXPECT_EQ(got, (std::vector<int32_t>{0, 0, 0}));
}

// ---- Inference --------------------------------------------------------------------

std::string inferred(double a, double b, const char* kind_of, int32_t* status = nullptr) {
    // The kind_of interval tells the inference how to read the two numbers: as days for DAY, as
    // seconds for DTDAY, as observation numbers for OBS.
    ZINTSEAS source = seas(kind_of);
    ZINTSPEC out{};
    const int32_t st = zint_infer_interval(a, b, &source, &out, nullptr);
    if (status) *status = st;
    // A failure is returned as text, so one string comparison covers both outcomes.
    if (st != 0) return "status " + std::to_string(st);
    char buf[64];
    int32_t size = sizeof buf;
    zint_write_name(buf, &size, &out);
    return buf;
}

TEST_F(MultiplyTest, InferenceFromTwoStarts) {
    // The start fixes the shift as well as the length. 1960-01-05 is day 4, and 4 mod 3 = 1, so a
    // gap of three days gives DAY3.2. From 900 to 2700 is 30 minutes starting at minute 15, hence
    // MINUTE30.16. Friday to Monday is read as WEEKDAY before DAY3, and January 31 to February 29
    // as MONTH because both are month ends.
    const struct {
        double a;
        double b;
        const char* kind_of;
        const char* expected;
    } cases[] = {
        {day(1960, 1, 1), day(1960, 1, 2), "DAY", "DAY"},
        {day(1960, 1, 1), day(1960, 1, 4), "DAY", "WEEKDAY"},
        {day(1960, 1, 4), day(1960, 1, 7), "DAY", "DAY3."},
        {day(1960, 1, 5), day(1960, 1, 8), "DAY", "DAY3.2"},
        {day(1960, 1, 3), day(1960, 1, 10), "DAY", "WEEK1."},
        {day(1960, 1, 3), day(1960, 1, 17), "DAY", "WEEK2.8"},
        {day(1960, 1, 1), day(1960, 4, 1), "DAY", "QTR"},
        {day(1960, 1, 31), day(1960, 2, 29), "DAY", "MONTH"},
        {day(1960, 7, 1), day(1961, 7, 1), "DAY", "YEAR.7"},
        {day(1960, 1, 11), day(1960, 1, 21), "DAY", "TENDAY"},
        {day(1960, 2, 16), day(1960, 3, 1), "DAY", "SEMIMONTH"},
        {day(1960, 1, 6), day(1960, 1, 11), "DAY", "DAY5."},
        {0, 3600, "DTDAY", "HOUR"},
        {0, 86400, "DTDAY", "DTDAY"},
        {30, 45, "DTDAY", "SECOND15."},
        {900, 2700, "DTDAY", "MINUTE30.16"},
        {86400.0 * 3, 86400.0 * 10, "DTDAY", "DTWEEK.2"},
        {4, 7, "OBS", "OBS3.2"},
    };
    for (const auto& c : cases) EXPECT_EQ(inferred(c.a, c.b, c.kind_of), c.expected) << date_text(c.a);

    // Starts that are equal or less than one unit apart give 3; a missing or infinite start gives
    // 2.
    EXPECT_EQ(inferred(5, 5, "DAY"), "status 3");
    EXPECT_EQ(inferred(5, 5.5, "DAY"), "status 3");
    EXPECT_EQ(inferred(missing(), 5, "DAY"), "status 2");
    EXPECT_EQ(inferred(5, std::numeric_limits<double>::infinity(), "DAY"), "status 2");
    ZINTSEAS none{};
    ZINTSPEC out{};
    // Without a usable source kind the call returns 1, but it still fills the output with an
    // interval of kind 'u' and multiplier 1.
    ASSERT_EQ(zint_infer_interval(1, 5, &none, &out, nullptr), 1);
    EXPECT_EQ(out.kind, 'u');
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.multiplier, 1);
}

TEST_F(MultiplyTest, InferenceReportsCycleAndFormat) {
    ZINTSEAS source = seas("DAY");
    ZINTSPEC out{};
    ZINTINFER season;
    // The fill makes a field that the call forgets to set differ from the expected value. The
    // season record is optional, and the other inference tests pass null for it.
    std::memset(&season, 0x5a, sizeof season);
    ASSERT_EQ(zint_infer_interval(day(1999, 1, 1), day(1999, 2, 1), &source, &out, &season), 0);
    EXPECT_EQ(out.code, ZINT_MONTH);
    EXPECT_EQ(season.cycle.code, ZINT_YEAR);
    EXPECT_EQ(season.season_length, 12);
    EXPECT_EQ(std::string(season.format_name, static_cast<size_t>(season.format_name_length)), "MONYY");
    EXPECT_EQ(season.format_width, 7);
}

TEST_F(MultiplyTest, FittingOneCandidate) {
    // The candidate is changed in place, so it is parsed again before the next call. February 2024
    // is 769 months after January 1960, an odd number, so a two-month period starting there needs
    // shift 2.
    ZINTSPEC c = spec("MONTH"), base = spec("MONTH");
    EXPECT_EQ(zint_fit_interval(&c, &base, day(2024, 2, 1), day(2024, 4, 1)), 0);
    EXPECT_EQ(name_of(c), "MONTH2.2");
    EXPECT_EQ(c.multiplier, 2);
    EXPECT_EQ(c.shift_minus_one, 1);
    c = spec("MONTH");
    EXPECT_EQ(zint_fit_interval(&c, &base, day(2024, 2, 1), day(2024, 2, 1)), 1) << "no period between";
    c = spec("MONTH");
    EXPECT_EQ(zint_fit_interval(&c, &base, day(2024, 2, 3), day(2024, 4, 1)), 1) << "positions differ";
    ZINTSPEC year = spec("YEAR"), week = spec("WEEK");
    EXPECT_EQ(zint_fit_interval(&year, &week, day(2010, 1, 1), day(2010, 1, 1)), 1);
}

// J inferred from two consecutive starts of I is the same interval as I.
TEST_F(MultiplyTest, InferredIntervalIsTheSame) {
    const char* names[] = {
        "DAY",      "DAY2",     "WEEK",        "WEEK.4",  "TENDAY",     "SEMIMONTH", "MONTH",
        "MONTH2.2", "QTR.3",    "SEMIYEAR",    "YEAR.7",  "DTDAY",      "DTDAY2",    "DTWEEK",
        "DTWEEK.4", "DTTENDAY", "DTSEMIMONTH", "DTMONTH", "DTMONTH2.2", "DTQTR.3",   "DTSEMIYEAR",
        "DTYEAR.7", "DTSECOND", "DTMINUTE15",  "DTHOUR2", "OBS3",
    };
    // A fixed seed repeats the same raw random numbers on each run, so a failure can be reproduced
    // with the same library.
    std::mt19937_64 rng(19);
    for (const char* name : names) {
        const ZINTSPEC d = spec(name);
        // Kind 's' counts seconds, so a drawn day number is scaled by 86400.
        const double scale = d.kind == 's' ? 86400.0 : 1.0;
        std::uniform_real_distribution<double> days(day(1900, 1, 1), day(2100, 1, 1));
        for (int i = 0; i < 200; ++i) {
            double x = std::floor(days(rng)) * scale;
            // Intervals shorter than a day also get a random second of the day; otherwise the
            // samples would start at midnight only.
            if (d.kind == 's' && (d.code == ZINT_SECOND || d.code == ZINT_MINUTE || d.code == ZINT_HOUR))
                x += static_cast<double>(rng() % 86400);
            if (d.kind == 'o') x = static_cast<double>(rng() % 100000);
            // Offsets 0 and 1 give the start of the period holding x and the start of the next
            // one.
            const double a = zintnx2(&d, x, 0), b = zintnx2(&d, x, 1);
            ZINTSEAS source{};
            source.spec = d;
            ZINTSPEC j{};
            ASSERT_EQ(zint_infer_interval(a, b, &source, &j, nullptr), 0) << name << " at " << x;
            // A missing relation is a NaN and does not compare equal to 0.0, so this also fails
            // when zintc finds no relation.
            ASSERT_EQ(zintc(&j, &d), 0.0) << name << " at " << x << " inferred " << name_of(j);
        }
    }
}

}  // namespace
