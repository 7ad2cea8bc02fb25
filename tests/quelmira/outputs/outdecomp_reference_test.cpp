// OUTDECOMP= of whole programs against an independent library: the classical
// decomposition and the Hodrick-Prescott split of the trend-cycle, for several
// intervals, seasonalities and modes (fixtures from tools/fixtures/decompout_fixtures.py).
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "outdecomp_support.h"

namespace decomptest {
namespace {

// Replays reference cases from a fixture file: each case becomes a generated CSV input and a
// program text, and the written data set is compared value by value with the stored numbers.
// load_cases turns the file into Case records, period_date rebuilds the dates from the first one,
// and the single test joins them through the DecompProgram helpers. The order inside a row
// matters: column 0 is both the input series and the expected ORIGINAL, and the same index picks
// the column name and the tolerance.
struct Case {
    std::string name, mode, interval, first;
    int season = 0;
    double lambda = 0;
    std::vector<std::vector<double>> rows;  // y TCC SC IC SA TC CC
};

std::vector<Case> load_cases() {
    std::ifstream in(std::string(VM_FIXTURE_DIR) + "/decompout/programs.txt");
    std::vector<Case> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream h(line);
        std::string word;
        h >> word;
        if (word != "case") continue;
        Case c;
        int n = 0;
        std::string lambda;
        h >> c.name >> c.mode >> c.interval >> c.season >> c.first >> n >> lambda;
        c.lambda = std::stod(lambda);
        // The count is tested before the read, so the line after the last row stays for the outer
        // loop; the reverse order would swallow the next case's header.
        for (int i = 0; i < n && std::getline(in, line); ++i) {
            std::istringstream r(line);
            std::vector<double> v;
            std::string x;
            while (r >> x) v.push_back(x == "nan" ? miss() : std::stod(x));
            c.rows.push_back(v);
        }
        out.push_back(c);
    }
    return out;
}

// Days since 1970-01-01 of a civil date, and back.
int64_t days_of(int y, int m, int d) {
    // Years start in March here, so the leap day comes last: 2020-02-29 becomes year 2019, month
    // 11, and doy is 337 + 28 = 365.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 gives era 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}
std::string date_of(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The corrections take out leap days before dividing: doe 1460, the first leap day of an era,
    // gives 1459 / 365 = 3 and not 4, so it stays in its own year.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int y = static_cast<int>(yoe + era * 400 + (m <= 2));
    char b[16];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
    return b;
}

// The i-th period's date of the case's interval.
std::string period_date(const Case& c, int i) {
    int y = std::stoi(c.first.substr(0, 4)), m = std::stoi(c.first.substr(5, 2)), d = std::stoi(c.first.substr(8, 2));
    if (c.interval == "month" || c.interval == "qtr") {
        int months = (m - 1) + i * (c.interval == "qtr" ? 3 : 1);
        // Whole years carry over: a quarterly case starting in November has months = 10 + 3 = 13
        // at i = 1, which is February of the next year. The day is kept, so it must exist in each
        // month reached.
        return date_of(days_of(y + months / 12, months % 12 + 1, d));
    }
    return date_of(days_of(y, m, d) + int64_t{i} * (c.interval == "week" ? 7 : 1));
}

class Reference : public DecompProgram {};

TEST_F(Reference, ComponentsAgreeWithTheLibrary) {
    const std::vector<Case> cases = load_cases();
    // Without this count an unreadable fixture file would give no cases and the loop would pass
    // without comparing anything.
    ASSERT_EQ(cases.size(), 7u);
    const char* columns[] = {"ORIGINAL", "TCC", "SC", "IC", "SA", "TC", "CC"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string csv = "date,x\n";
        double scale = 0;
        for (size_t i = 0; i < c.rows.size(); ++i) {
            // number_text writes 17 significant digits, so the program reads back the same double;
            // rounding here would use up the 1e-12 tolerance.
            csv += period_date(c, static_cast<int>(i)) + "," + number_text(c.rows[i][0]) + "\n";
            scale = std::max(scale, std::fabs(c.rows[i][0]));
        }
        input("c", csv);
        char lambda[40];
        std::snprintf(lambda, sizeof lambda, "%.17g", c.lambda);
        // Months and quarters take their season from the interval, days and weeks
        // from SEASONALITY=.
        const bool own_season = c.interval == "day" || c.interval == "week";
        const std::string text = "proc velmoranth data=in.c outdecomp=work.d outsum=work.s" +
                                 (own_season ? " seasonality=" + std::to_string(c.season) : std::string()) +
                                 "; id date interval=" + c.interval +
                                 "; var x; decomp orig tcc sc ic sa tc cc / mode=" + c.mode + " lambda=" + lambda +
                                 "; run;";
        ASSERT_EQ(program(text), 0) << th.log();
        Table t = table("d");
        ASSERT_EQ(t.rows(), c.rows.size());
        EXPECT_EQ(t.joined_names(), "_NAME_ _MODE_ date _SEASON_ ORIGINAL TCC SC IC SA TC CC");
        const bool ratios = c.mode != "ADD";
        for (size_t r = 0; r < t.rows(); ++r) {
            EXPECT_EQ(t.text(r, "_MODE_"), c.mode);
            EXPECT_EQ(t.text(r, "_NAME_"), "x");
            for (int k = 0; k < 7; ++k) {
                const double want = c.rows[r][static_cast<size_t>(k)];
                const double got = t.num(r, columns[k]);
                SCOPED_TRACE(std::string(columns[k]) + " row " + std::to_string(r));
                if (is_miss(want)) {
                    EXPECT_TRUE(is_miss(got)) << got;
                    continue;
                }
                ASSERT_FALSE(is_miss(got));
                // Seasonal and irregular factors are ratios near 1 in the
                // multiplicative modes; everything else is on the data's scale.
                const bool ratio = ratios && (k == 2 || k == 3);
                // TC and CC get a thousand times the slack of the other data-scale columns: with a
                // largest value of 200 they may differ by 2e-7, TCC by 2e-10.
                const double tol = k >= 5 ? 1e-9 * scale : ratio ? 1e-12 : 1e-12 * scale;
                EXPECT_NEAR(got, want, tol);
            }
        }
        EXPECT_EQ(table("s").num(0, "_STATUS_"), 0);
    }
}

}  // namespace
}  // namespace decomptest
