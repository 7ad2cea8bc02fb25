// The stand-in's qox_parsedintnx against the procedure's own intervals: on dates and
// datetimes from 1950 to 2050 it gives zintnx2(x, 0) for every plain interval code,
// multipliers 1 to 3 and every shift; other intervals raise 22023.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "frame/abi/zintspec.h"
#include "intervals/intervals.h"
#include "support/pg_server.h"
#include "support/test_host.h"

namespace {

// Compares the server function qox_parsedintnx with zintnx2 for a shift count of 0. For each
// Family, check builds the interval names, parses them with zint_parse_name and gives the same
// descriptor to both sides, the server working on a whole series of x in one query. SetUp must
// first install the function in the schema of the test, or the queries have nothing to call. The
// last test covers observation numbers and the intervals that are refused.
struct Family {
    const char* name;
    int shifts_per_multiple;  // the shift units one interval holds
};

// Values of x for which the server's answer is compared, as server expressions and
// as the host's numbers.
std::vector<double> split_numbers(const std::string& text) {
    std::vector<double> out;
    std::stringstream in(text);
    std::string cell;
    while (std::getline(in, cell, ',')) out.push_back(std::stod(cell));
    return out;
}

class ParsedIntnx : public ::testing::Test {
protected:
    void SetUp() override {
        s_ = std::make_unique<vmdb::Session>(vmdb::connection_string("vmdb", false, schema_.name()));
        ASSERT_EQ(s_->exec("select syslib.qox_install_parsedintnx('" + schema_.name() + "')"), 0u)
            << s_->diagnostics(s_->stmt);
    }
    // Every interval of the family with multipliers 1-3 and every shift, on a series of x.
    void check(const Family& f, bool datetime) {
        for (int m = 1; m <= 3; ++m)
            for (int shift = 1; shift <= f.shifts_per_multiple * m; ++shift) {
                // Leaves out a multiplier or shift of 1, as in plain WEEK; multiplier 2 with shift
                // 3 gives WEEK2.3.
                std::string name = std::string(f.name) + (m > 1 ? std::to_string(m) : "") +
                                   (shift > 1 ? "." + std::to_string(shift) : "");
                SCOPED_TRACE(name);
                ZINTSPEC d{};
                ASSERT_EQ(zint_parse_name(name.c_str(), -1, &d), ZINT_PARSE_OK);
                // Passes the descriptor to the server as separate numbers. The shift counts from
                // 0, so WEEK2.3 sends a 2, and the trailing comma leaves room for x.
                const std::string args = std::to_string(static_cast<int>(d.kind)) + ", " + std::to_string(d.code) +
                                         ", " + std::to_string(d.multiplier) + ", " +
                                         std::to_string(d.shift_minus_one) + ", 0, '\\x00000000000000'::bytea, '" +
                                         name + "', ";
                // x and the answer, 60 values to a row (the test session reads cells of up to 2,048 bytes)
                const std::string pair =
                    datetime
                        ? "extract(epoch from x - timestamp '1960-01-01')::text as a, extract(epoch from "
                          "qox_parsedintnx(" +
                              args +
                              "x, 0) - timestamp '1960-01-01')::text as b from generate_series(timestamp "
                              "'1950-01-01 00:00:07', timestamp '2050-12-31', interval '1471 hours 13 minutes 7 "
                              "seconds') x"
                        : "(x::date - date '1960-01-01')::text as a, (qox_parsedintnx(" + args +
                              "x::date, 0) - date '1960-01-01')::text as b from generate_series(date '1950-01-01', "
                              "date '2050-12-31', interval '61 days') x";
                // Numbers the rows and gathers them by (n - 1) / 60, an integer division, so rows
                // 1 to 60 form the first group and 61 to 120 the second. Both lists are ordered by
                // n, which keeps each answer at the same position as its x.
                const std::string q =
                    "select string_agg(a, ',' order by n), string_agg(b, ',' order by n) from "
                    "(select row_number() over () as n, " +
                    pair + ") t group by (n - 1) / 60 order by min(n)";
                std::string rows = s_->query(q);
                std::vector<double> xs, got;
                std::stringstream lines(rows);
                std::string line;
                while (std::getline(lines, line)) {
                    // The two cells of a row come back separated by a bar, and the numbers hold
                    // none, so the first one found is the border.
                    size_t bar = line.find('|');
                    ASSERT_NE(bar, std::string::npos) << line.substr(0, 300);
                    for (double v : split_numbers(line.substr(0, bar))) xs.push_back(v);
                    for (double v : split_numbers(line.substr(bar + 1))) got.push_back(v);
                }
                ASSERT_EQ(xs.size(), got.size());
                // Guards against a comparison of nothing. The series of dates gives 605 values,
                // 36,889 days in steps of 61, and that of datetimes 602.
                ASSERT_GT(xs.size(), 590u);
                int wrong = 0;
                // Stops after three differences for an interval, so that one wrong formula does
                // not flood the report with hundreds of lines.
                for (size_t k = 0; k < xs.size() && wrong < 3; ++k) {
                    const double want = zintnx2(&d, xs[k], 0);
                    // Compared without a tolerance: both sides are whole days or whole seconds,
                    // which a double holds exactly.
                    if (want != got[k]) {
                        ++wrong;
                        ADD_FAILURE() << "x=" << xs[k] << ": zintnx2 " << want << ", server " << got[k];
                    }
                }
            }
    }

    vmtest::TestHost th;
    vmdb::Schema schema_;
    std::unique_ptr<vmdb::Session> s_;
};

TEST_F(ParsedIntnx, DatesEqualTheProceduresIntervals) {
    // The shifts per multiple add up to 24, and multipliers 1 to 3 give six times that: 144
    // intervals, each on its own query.
    for (const Family& f :
         {Family{"DAY", 1}, Family{"WEEK", 7}, Family{"MONTH", 1}, Family{"QTR", 3}, Family{"YEAR", 12}})
        check(f, false);
}

TEST_F(ParsedIntnx, DatetimesEqualTheProceduresIntervals) {
    // By the same count these eight families make 162 intervals.
    for (const Family& f : {Family{"SECOND", 1}, Family{"MINUTE", 1}, Family{"HOUR", 1}, Family{"DTDAY", 1},
                            Family{"DTWEEK", 7}, Family{"DTMONTH", 1}, Family{"DTQTR", 3}, Family{"DTYEAR", 12}})
        check(f, true);
}

TEST_F(ParsedIntnx, ObservationsAndOtherIntervals) {
    // OBS3.2 is passed split up as check does it, with multiplier 3 and shift 2 less one, here on
    // a double precision x.
    EXPECT_EQ(s_->query("select qox_parsedintnx(111, 1, 3, 1, 0, '\\x00'::bytea, 'OBS3.2', 10::double precision, 0)"),
              "10\n");
    for (const char* call :
         {"qox_parsedintnx(100, 35, 1, 0, 0, '\\x00'::bytea, 'TENDAY', date '2020-01-05', 0)",
          "qox_parsedintnx(100, 20, 1, 0, 0, '\\x00'::bytea, 'HOUR', date '2020-01-05', 0)",
          "qox_parsedintnx(115, 27, 1, 0, 5, '\\x41000000000041'::bytea, 'DTWEEKDAY', timestamp '2020-01-05', 0)"}) {
        uint32_t status = 0;
        // A failed query hands back its diagnostics as the text, so the SQLSTATE is searched for
        // there and the status is not looked at. HOUR, which the datetimes above accept, is
        // refused for a date.
        std::string r = s_->query(std::string("select ") + call, &status);
        EXPECT_NE(r.find("22023"), std::string::npos) << call << ": " << r;
    }
    // the function is published in the test's schema only
    EXPECT_EQ(s_->query("select count(*) from dbc.functions where upper(functionname) = 'QOX_PARSEDINTNX' and "
                        "databasename = '" +
                        schema_.name() + "'"),
              "3\n");
}

}  // namespace
