// The accumulation road end to end: OUT= of a database table accumulated in the
// database equals OUT= of the same rows, as a sorted CSV file, accumulated by the
// procedure; over every interval the road knows, on both roads, with and without BY
// variables and START=/END=, and the ten SQL statistics at once.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "road_fixture.h"

namespace {

using road::answers;
using road::Road;

// Days since 1960-01-01 as ddMONyyyy.
std::string date_literal(long days) {
    long z = days - 3653 + 719468;  // days since 1970, then the civil algorithm
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long y = yoe + era * 400;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    long d = doy - (153 * mp + 2) / 5 + 1;
    long m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    char out[64];
    std::snprintf(out, sizeof out, "%02ld%s%04ld", d, kMonths[m - 1], y);
    return out;
}

// A bound as the ID statement writes it.
std::string bound(char kind, double v) {
    if (kind == 'o') return std::to_string(static_cast<long>(v));
    if (kind == 'd') return "'" + date_literal(static_cast<long>(v)) + "'d";
    const long secs = static_cast<long>(v);
    const long day = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
    const long rest = secs - day * 86400;
    char hms[64];
    std::snprintf(hms, sizeof hms, ":%02ld:%02ld:%02ld", rest / 3600, rest / 60 % 60, rest % 60);
    return "'" + date_literal(day) + hms + "'dt";
}

// The rows of a case: each time `repeat` times, the times `step` apart from `first`
// (host units), so that every period of the span holds a row.
struct Layout {
    const char* interval;
    char kind;  // 'd' date, 's' datetime, 'o' observation number
    double first;
    double step;
    int times;
    int repeat;
    const char* type = nullptr;  // the time ID's column type, when not that of the kind
};

const Layout kLayouts[] = {
    {"day", 'd', 22000, 1, 30, 2},
    {"week", 'd', 22001, 3, 40, 1},
    {"week2", 'd', 22003, 4, 40, 1},
    {"week.2", 'd', 22000, 3, 40, 1},
    {"month", 'd', 21990, 10, 40, 1},
    {"qtr", 'd', 21950, 25, 40, 1},
    {"year", 'd', 20000, 100, 30, 1},
    {"year.7", 'd', 20100, 100, 30, 1},
    {"hour", 's', 1.9e9, 1100, 40, 1},
    {"minute", 's', 1.9e9 + 17, 25, 40, 1},
    {"second", 's', 1.9e9 + 3, 1, 30, 2},
    {"obs", 'o', 1, 1, 40, 2},
    {"dtday", 's', 1.9e9 + 500, 30000, 40, 1},
    {"dtmonth", 's', 1.9e9, 864000, 40, 1},
    // a double precision time ID: the database's mod of floating values, below zero too
    {"obs", 'o', -25, 1, 40, 2, "double precision"},
    {"obs3", 'o', -31, 2, 40, 1, "double precision"},
};

std::string time_type(const Layout& l) {
    if (l.type) return l.type;
    return l.kind == 'd' ? "date" : l.kind == 's' ? "timestamp" : "integer";
}
std::string time_value(char kind, double v) {
    char buf[64];
    if (kind == 'd')
        std::snprintf(buf, sizeof buf, "date '1960-01-01' + %ld", static_cast<long>(v));
    else if (kind == 's')
        std::snprintf(buf, sizeof buf, "timestamp '1960-01-01' + interval '%ld seconds'", static_cast<long>(v));
    else
        std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(v));
    return buf;
}
std::string time_text_sql(char kind) {
    return kind == 'd'   ? "to_char(t, 'YYYY-MM-DD')"
           : kind == 's' ? "to_char(t, 'YYYY-MM-DD\"T\"HH24:MI:SS')"
                         : "t::text";
}

class Differential : public Road {
protected:
    // Fills table SALES (g varchar, k integer, t, x1..xn) in shuffled order and writes
    // the same rows sorted as in/sales.csv.
    void fill(const Layout& l, int columns, bool by) {
        exec("drop table if exists \"SALES\" cascade");
        std::string cols = "g varchar(3), k integer, t " + time_type(l);
        for (int c = 1; c <= columns; ++c) cols += ", x" + std::to_string(c) + " double precision";
        exec("create table \"SALES\" (" + cols + ")");
        std::vector<std::string> rows;
        const char* groups[] = {"b", "a"};
        int n = 0;
        for (int gi = 0; gi < (by ? 2 : 1); ++gi)
            for (int k : by ? std::vector<int>{2, 1} : std::vector<int>{1})
                for (int i = 0; i < l.times; ++i)
                    for (int r = 0; r < l.repeat; ++r) {
                        ++n;
                        std::string row = "('" + std::string(groups[gi]) + "', " + std::to_string(k) + ", " +
                                          time_value(l.kind, l.first + l.step * i);
                        for (int c = 1; c <= columns; ++c) {
                            // multiples of 0.25 below 65,536; now and then missing, never a whole period
                            const long q = (n * 7919L + c * 104729L + k * 13L) % 200000L;
                            const bool null = c > 1 && r == 0 && (n + c) % 9 == 0 && l.repeat > 1;
                            row += null ? std::string(", null") : ", " + std::to_string(static_cast<double>(q) * 0.25);
                        }
                        rows.push_back(row + ")");
                    }
        // shuffled, the same way every run
        for (size_t i = rows.size(); i > 1; --i) std::swap(rows[i - 1], rows[(i * 2654435761u) % i]);
        for (size_t a = 0; a < rows.size(); a += 200) {
            std::string values;
            for (size_t i = a; i < std::min(rows.size(), a + 200); ++i) values += (i > a ? ", " : "") + rows[i];
            exec("insert into \"SALES\" values " + values);
        }
        std::string select = "select g, k::text, " + time_text_sql(l.kind);
        for (int c = 1; c <= columns; ++c) select += ", coalesce(x" + std::to_string(c) + "::text, '')";
        std::string csv = "g,k,t";
        for (int c = 1; c <= columns; ++c) csv += ",x" + std::to_string(c);
        csv += "\n";
        std::string body = s_->query(select + " from \"SALES\" order by g collate \"C\", k, \"SALES\".t");
        for (char& ch : body)
            if (ch == '|') ch = ',';
        vmtest::write_csv(dir_ / "in", "sales", csv + body);
    }

    // Compares OUT= of the two steps: counts and sums exactly, spreads within 1e-12.
    void compare(const std::string& what, const std::vector<std::string>& inexact = {}) {
        vmtest::DataSetContents a = vmtest::read_data_set_file(dir_ / "work" / "from_db.csv");
        vmtest::DataSetContents b = vmtest::read_data_set_file(dir_ / "work" / "from_file.csv");
        ASSERT_TRUE(a.found) << what;
        ASSERT_TRUE(b.found) << what;
        EXPECT_EQ(a.names(), b.names()) << what;
        ASSERT_EQ(a.rows(), b.rows()) << what;
        EXPECT_GT(a.rows(), 3u) << what;
        for (size_t r = 0; r < a.rows(); ++r) {
            EXPECT_EQ(a.texts[r], b.texts[r]) << what << " row " << r;
            for (size_t j = 0; j < a.numbers[r].size() && j < b.numbers[r].size(); ++j) {
                const double x = a.numbers[r][j], y = b.numbers[r][j];
                const std::string col = a.columns[j].name;
                if (std::find(inexact.begin(), inexact.end(), col) != inexact.end() && !std::isnan(x) &&
                    !std::isnan(y)) {
                    EXPECT_LE(std::fabs(x - y), 1e-12 * std::max(1.0, std::fabs(y)))
                        << what << " row " << r << " " << col;
                } else {
                    EXPECT_EQ(std::memcmp(&x, &y, 8), 0)
                        << what << " row " << r << " " << col << ": " << x << " vs " << y;
                }
            }
        }
    }
};

// Every interval on both roads; BY none or two; START=/END= none, START, END or both,
// rotated so that every form meets both roads.
TEST_F(Differential, IntervalsOnBothRoads) {
    int index = 0;
    for (const Layout& l : kLayouts) {
        const bool by = index % 2 == 1;
        fill(l, 1, by);
        for (int udf : {0, 1}) {
            if (udf) publish_function();
            answers().udf = udf;
            // START= and END= take dates and datetimes only
            const int form = l.kind == 'o' ? 0 : (index + udf) % 4;
            const double span = l.step * (l.times - 1);
            std::string range;
            if (form & 1) range += " start=" + bound(l.kind, l.first + std::floor(span * 0.2 / l.step) * l.step);
            if (form & 2) range += " end=" + bound(l.kind, l.first + std::floor(span * 0.8 / l.step) * l.step);
            const std::string step = std::string(" id t interval=") + l.interval + range +
                                     " accumulate=total; var x1;" + (by ? " by g k;" : "") + " run;\n";
            const std::string what = std::string(l.interval) + (udf ? " function" : " plain") + " form " +
                                     std::to_string(form) + (by ? " by" : "");
            SCOPED_TRACE(what);
            int rc = run("proc velmoranth data=td.SALES out=work.from_db;" + step +
                         "proc velmoranth data=in.sales out=work.from_file;" + step);
            EXPECT_EQ(rc, 0) << th.log();
            EXPECT_EQ(vmtest::count_messages(719, 59), 0) << th.log();
            compare(what);
            EXPECT_EQ(th.log().find(vmdb::owner_password()), std::string::npos);
        }
        ++index;
    }
}

// The ten statistics with an SQL form, each on its own column, on both roads.
TEST_F(Differential, TenStatistics) {
    const Layout l{"month", 'd', 21990, 5, 60, 3};
    fill(l, 10, true);
    const char* stats[] = {"total", "average", "minimum", "maximum", "stddev", "uss", "css", "nobs", "n", "nmiss"};
    std::string vars;
    for (int c = 1; c <= 10; ++c) vars += " var x" + std::to_string(c) + " / accumulate=" + stats[c - 1] + ";";
    for (int udf : {0, 1}) {
        if (udf) publish_function();
        answers().udf = udf;
        SCOPED_TRACE(udf ? "function" : "plain");
        const std::string step = " id t interval=month;" + vars + " by g k; run;\n";
        int rc = run("proc velmoranth data=td.SALES out=work.from_db;" + step +
                     "proc velmoranth data=in.sales out=work.from_file;" + step);
        EXPECT_EQ(rc, 0) << th.log();
        EXPECT_EQ(vmtest::count_messages(719, 59), 0) << th.log();
        compare("ten statistics", {"x5", "x7"});
    }
}

}  // namespace

namespace {

// The whole road with the procedure's own survey and function check: eligible with
// SQLGENERATION=DBMS, on the plain road and, once the function is published, on the
// function road; the end-of-set-up note says so and nothing falls back.
TEST_F(Differential, TheSurveyDecides) {
    const Layout l{"qtr", 'd', 21950, 25, 40, 1};
    fill(l, 1, true);
    for (bool published : {false, true}) {
        SCOPED_TRACE(published ? "function" : "plain");
        if (published) publish_function();
        const std::string step = " id t interval=qtr accumulate=total; var x1; by g k; run;\n";
        int rc = vmtest::run_program(th,
                                     libname_statement() +
                                         "proc velmoranth data=td.SALES(sqlgeneration=dbms) out=work.from_db;" + step +
                                         "proc velmoranth data=in.sales out=work.from_file;" + step,
                                     dir_, [] { run_procedure_with(default_driver_calls()); });
        EXPECT_EQ(rc, 0) << th.log();
        EXPECT_NE(th.log().find("DATA=TD.SALES is accumulated in the database"), std::string::npos) << th.log();
        EXPECT_NE(th.log().find("NOTE: Table WORK._INDB_PROXY"), std::string::npos) << th.log();
        EXPECT_EQ(th.log().find("qox_parsedintnx(") != std::string::npos, published) << th.log();
        EXPECT_EQ(vmtest::count_messages(719, 59), 0) << th.log();
        compare("survey");
    }
}

}  // namespace
