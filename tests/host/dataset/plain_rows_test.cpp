// The plain rows' road: the exact decimal reader against std::from_chars, the
// splitting of runs of plain rows, and a file of plain rows mixed with rows and cells
// that go the general road, read back as the general reader reads each cell.
#include <charconv>
#include <cstdio>
#include <limits>
#include <random>

#include "ds_support.h"
#include "host/calendar.h"
#include "host/dataset/plain_rows.h"
#include "host/dataset/table.h"

namespace dstest {
namespace {

// std::from_chars of a whole number text (a leading '+', which it does not take,
// left out): false when it does not read all of it or finds it out of range.
bool from_chars_of(const std::string& text, double& v) {
    const char* b = text.data();
    const char* e = b + text.size();
    if (b < e && *b == '+') ++b;
    auto r = std::from_chars(b, e, v);
    return r.ptr == e && r.ec == std::errc();
}

TEST(ExactDecimal, ReadsTheDoubleFromCharsGivesOrRefuses) {
    struct Case {
        const char* text;
        bool read;  // by the exact reader; else left to the general one
    } cases[] = {
        {"0", true},
        {"-0", true},
        {"-0.000", true},
        {"+0", true},
        {".5", true},
        {"-.5", true},
        {"5.", true},
        {"+1", true},
        {"+.25", true},
        {"007", true},
        {"000123.4500", true},
        {"0.1", true},
        {"12.30", true},
        {"9007199254740992", true},         // 2^53
        {"9007199254740993", false},        // above 2^53: a rounding of its own
        {"12345678901234567", false},       // 17 digits
        {"1.2345678901234567", false},      // 17 digits
        {"0.00000000000000000001", false},  // 21 digits with the zeros
        {"1234567890123456789", false},     // 19 digits above 2^53
        {"1e5", true},
        {"1E+05", true},
        {"2.5e-3", true},
        {"-7e0", true},
        {"1e22", true},
        {"1e23", false},
        {"1e-22", true},
        {"1e-23", false},
        {"123456789e-30", false},
        {"0e999", true},
        {"-0e-99999999999", true},
        {"4.9e-324", false},
        {"1.7976931348623157e308", false},
        {"1e400", false},
        {"", false},
        {".", false},
        {"-", false},
        {"+", false},
        {"+-1", false},
        {"--1", false},
        {"1e", false},
        {"1e+", false},
        {"e5", false},
        {".e5", false},
        {"1..2", false},
        {"1.2.3", false},
        {" 5", false},
        {"5 ", false},
        {"0x10", false},
        {"inf", false},
        {"nan", false},
        {".A", false},
        {"2020-01-01", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string t = c.text;
        double v = 7;
        const bool read = host::ds::read_exact_decimal(t.data(), t.data() + t.size(), v);
        EXPECT_EQ(read, c.read);
        if (!read) continue;
        double expected;
        ASSERT_TRUE(from_chars_of(t, expected));
        EXPECT_EQ(bits(v), bits(expected));
    }
    // numbers of every shape: whatever the reader takes is from_chars' double, and
    // the general road's (the value a cell had before there was an exact reader)
    std::mt19937_64 rng(73);
    auto digits = [&](std::string& t, int n) {
        for (int k = 0; k < n; ++k) t.push_back(static_cast<char>('0' + rng() % 10));
    };
    int read = 0, tried = 0;
    for (; tried < 300000; ++tried) {
        std::string t = rng() % 4 == 0 ? "-" : rng() % 8 == 0 ? "+" : "";
        if (rng() % 6 == 0) t += std::string(rng() % 4, '0');
        digits(t, static_cast<int>(rng() % 21));
        if (rng() % 2) {
            t.push_back('.');
            digits(t, static_cast<int>(rng() % 21));
        }
        if (rng() % 3 == 0) {
            t.push_back(rng() % 2 ? 'e' : 'E');
            if (rng() % 2) t.push_back(rng() % 2 ? '-' : '+');
            digits(t, static_cast<int>(rng() % 3) + 1);
        }
        double v;
        if (!host::ds::read_exact_decimal(t.data(), t.data() + t.size(), v)) continue;
        ++read;
        double expected, general;
        char kind;
        ASSERT_TRUE(from_chars_of(t, expected)) << t;
        ASSERT_EQ(bits(v), bits(expected)) << t;
        ASSERT_TRUE(host::ds::parse_numeric_cell(t, general, kind)) << t;
        ASSERT_EQ(bits(v), bits(general)) << t;
    }
    // most of them are within the reader's reach (a reader that refused all would pass)
    EXPECT_GT(read, tried / 4);
}

// Runs stop before the first row that is not plain, and after `most` rows.
TEST(PlainRows, RunsStopBeforeARowThatIsNotPlain) {
    struct Case {
        const char* text;
        size_t most;
        size_t rows;  // in the run
        size_t next;  // where the row after it starts
    } cases[] = {
        {"a,1\nb,2\n", 10, 2, 8},
        {"a,1\nb,2", 10, 2, 7},        // no line feed at the end
        {"a,1\nb,2\n", 1, 1, 4},       // at most one row
        {"a,1\n\"b\",2\n", 10, 1, 4},  // a quote
        {"a,1\nb,2\r\n", 10, 1, 4},    // a carriage return
        {"a,1\n\nb,2\n", 10, 1, 4},    // a blank line
        {"a,1\nb\n", 10, 1, 4},        // too few cells
        {"a,1\nb,2,3\n", 10, 1, 4},    // too many
        {"a,1,\n", 10, 0, 0},
        {",\n,\n", 10, 2, 4},  // empty cells
        {"", 10, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string t = c.text;
        std::vector<uint32_t> starts;
        size_t next = 99;
        EXPECT_EQ(host::ds::split_plain_rows(t.data(), 0, t.size(), 2, c.most, starts, next), c.rows);
        EXPECT_EQ(next, c.next);
    }
    // the cells' bounds over runs longer than a stretch of the splitter, from an offset
    std::string t = "skip\n";
    std::vector<std::string> cells;
    for (int i = 0; i < 50; ++i) {
        cells.push_back(std::string(static_cast<size_t>(i % 7), 'x'));
        cells.push_back(std::to_string(i * 1013));
        cells.push_back(i % 5 ? "" : "2020-01-01");
        t += cells[cells.size() - 3] + "," + cells[cells.size() - 2] + "," + cells.back() + "\n";
    }
    std::vector<uint32_t> starts;
    size_t next = 0;
    ASSERT_EQ(host::ds::split_plain_rows(t.data(), 5, t.size(), 3, 100, starts, next), 50u);
    EXPECT_EQ(next, t.size());
    for (size_t k = 0; k < cells.size(); ++k)
        EXPECT_EQ(t.substr(starts[k], starts[k + 1] - 1 - starts[k]), cells[k]) << k;
}

std::string iso_date(int64_t days) {
    const host::ds::Civil c = host::ds::civil_from_days(days);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(c.year), c.month, c.day);
    return text;
}

using PlainFile = DataSetTest;

// Three blocks' worth of rows: plain ones, and now and then a quoted cell, a CRLF
// line end or a blank line; number cells of every shape, among them ones only the
// general road reads, missing values and special missing values. Every cell reads
// back as the general reader reads it alone, a number as std::from_chars reads it.
TEST_F(PlainFile, EveryCellIsTheGeneralReadersValue) {
    const std::vector<std::string> numbers = {"0",
                                              "-0",
                                              ".5",
                                              "-.5",
                                              "+1",
                                              "5.",
                                              "007",
                                              "000123.4500",
                                              "12.30",
                                              "9007199254740992",
                                              "9007199254740993",
                                              "12345678901234567",
                                              "1.2345678901234567",
                                              "123456789012345678901234567890",
                                              "1e5",
                                              "1E+05",
                                              "2.5e-3",
                                              "1e22",
                                              "1e23",
                                              "1e-23",
                                              "4.9e-324",
                                              "1e-400",
                                              "-1e-400",
                                              "1.7976931348623157e308",
                                              "1e400",
                                              "0e999",
                                              ".",
                                              ".A",
                                              "._",
                                              "",
                                              " 5",
                                              "5 ",
                                              "3.14159265358979323846"};
    const int64_t first_day = host::ds::days_from_civil(2019, 12, 20);
    std::string csv = "name,day,stamp,x,y\n";
    struct Row {
        std::string name, day, stamp, x, y;
    };
    std::vector<Row> rows;
    for (size_t i = 0; i < 3 * 4096 + 77; ++i) {
        Row w;
        w.name = i % 1000 < 500 ? "north" : "south";
        w.day = i % 97 == 5 ? "" : iso_date(first_day + static_cast<int64_t>(i / 40));
        w.stamp = w.day.empty() ? "" : w.day + (i % 2 ? "T10:30:15" : "T23:59");
        if (i % 301 == 7) w.stamp = w.day + "T00:00:01.5";  // a fraction: the general road
        w.x = numbers[i % numbers.size()];
        w.y = std::to_string(i % 7 + 1) + "." + std::to_string(i % 10);
        rows.push_back(w);
        const bool quoted = i % 613 == 11, crlf = i % 389 == 3;
        csv += (quoted ? "\"" + w.name + "\"" : w.name) + "," + w.day + "," + w.stamp + "," + w.x + "," + w.y;
        csv += crlf ? "\r\n" : "\n";
        if (i % 1499 == 8) csv += "\n";
    }
    write_file("plain.csv", csv);
    ReadBack r = read_data_set("plain");
    ASSERT_EQ(r.rows, static_cast<int64_t>(rows.size()));
    ASSERT_EQ(r.numeric, (std::vector<bool>{false, true, true, true, true}));
    auto general = [](const std::string& cell) {
        double v;
        char kind;
        EXPECT_TRUE(host::ds::parse_numeric_cell(cell, v, kind)) << cell;
        return v;
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& w = rows[i];
        SCOPED_TRACE("row " + std::to_string(i) + ": " + w.x);
        ASSERT_EQ(r.texts[0][i], w.name);
        ASSERT_EQ(bits(r.numbers[1][i]), bits(general(w.day)));
        ASSERT_EQ(bits(r.numbers[2][i]), bits(general(w.stamp)));
        ASSERT_EQ(bits(r.numbers[3][i]), bits(general(w.x)));
        ASSERT_EQ(bits(r.numbers[4][i]), bits(general(w.y)));
        double v;
        if (from_chars_of(w.x, v)) {
            ASSERT_EQ(bits(r.numbers[3][i]), bits(v));
        }
        ASSERT_TRUE(from_chars_of(w.y, v));
        ASSERT_EQ(bits(r.numbers[4][i]), bits(v));
    }
    // the values the general reader alone gives
    EXPECT_EQ(bits(general("")), bits(qm_abi::missing_value()));
    EXPECT_EQ(bits(general(".")), bits(qm_abi::missing_value()));
    EXPECT_EQ(bits(general(".A")), bits(qm_abi::special_missing('A')));
    EXPECT_EQ(bits(general("1e400")), bits(std::numeric_limits<double>::max()));
    EXPECT_EQ(bits(general("-1e-400")), bits(-0.0));
}

}  // namespace
}  // namespace dstest
