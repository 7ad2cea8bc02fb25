// Every component of every mode through a program, checked against the identities
// that tie them together (a series with a gap included), and the automatic choice
// against the mode it chose.
#include <cmath>

#include "outdecomp_support.h"

namespace decomptest {
namespace {

// Runs the whole program on one 40-month series with a gap and recomputes each component from the
// others in the output table. The fixture writes the input once per test, and both tests read it
// as in.m. The first test goes through the four modes and checks row identities, then the
// normalisation of the factors, their spread and the period changes. The second lets the program
// choose from a list, reads the choice from _MODE_ and runs that mode alone. Both runs write
// work.d, so the first result is read into a Table before the second starts.
class Components : public DecompProgram {
protected:
    void SetUp() override {
        DecompProgram::SetUp();
        std::string csv = "date,x\n";
        for (int i = 0; i < 40; ++i) {
            const int y = 2020 + i / 12, m = i % 12 + 1;
            // The sine repeats every 12 rows and the cosine does not, so there is both a season
            // and an irregular part. Values stay at 50 or more, which keeps ratios and logarithms
            // defined.
            const double v = 60 + 0.7 * i + 8 * std::sin(0.5235987755982988 * i) + 2 * std::cos(1.3 * i);
            // Row 20 is 2021-09, well inside the rows that have a trend-cycle, so the gap is
            // tested apart from the ends.
            csv += std::to_string(y) + "-" + (m < 10 ? "0" : "") + std::to_string(m) + "-01," +
                   (i == 20 ? std::string(".") : number_text(v)) + "\n";
        }
        input("m", csv);
    }
};

TEST_F(Components, IdentitiesOfEveryMode) {
    for (const char* mode : {"ADD", "MULT", "PSEUDOADD", "LOGADD"}) {
        SCOPED_TRACE(mode);
        const std::string m = mode;
        ASSERT_EQ(program("proc velmoranth data=in.m outdecomp=work.d; id date interval=month; var x; "
                          "decomp _all_ / mode=" +
                          m + " lambda=1600; run;"),
                  0)
            << th.log();
        Table t = table("d");
        ASSERT_EQ(t.rows(), 40u);
        // Only ADD combines by sums; PSEUDOADD also multiplies for TCS and SA and differs in IC.
        const bool add = m == "ADD";
        auto v = [&](size_t r, const char* c) { return t.num(r, c); };
        int tcc_values = 0;
        for (size_t r = 0; r < 40; ++r) {
            SCOPED_TRACE(r);
            EXPECT_EQ(t.text(r, "_MODE_"), m);
            const double y = v(r, "ORIGINAL"), tcc = v(r, "TCC"), sic = v(r, "SIC"), sc = v(r, "SC"), ic = v(r, "IC"),
                         sa = v(r, "SA"), tcs = v(r, "TCS");
            EXPECT_EQ(is_miss(y), r == 20);
            ASSERT_FALSE(is_miss(sc));  // every season position has a factor
            // The factors repeat exactly: row 27 must equal row 3, and the gap row has one too.
            EXPECT_EQ(sc, v(r % 12, "SC"));
            // the 2x12 average needs six periods on either side
            EXPECT_EQ(is_miss(tcc), r < 6 || r > 33);
            if (!is_miss(tcc)) {
                ++tcc_values;
                EXPECT_NEAR(tcs, add ? tcc + sc : tcc * sc, 1e-9);
                EXPECT_NEAR(v(r, "TC") + v(r, "CC"), tcc, 1e-9);
            } else {
                EXPECT_TRUE(is_miss(tcs));
                EXPECT_TRUE(is_miss(v(r, "TC")));
                EXPECT_TRUE(is_miss(v(r, "CC")));
            }
            // TCC was already checked above, so the gap row must have a trend-cycle although SIC
            // and SA are missing.
            if (is_miss(y)) {
                EXPECT_TRUE(is_miss(sic));
                EXPECT_TRUE(is_miss(sa));
                continue;
            }
            if (is_miss(tcc)) {
                EXPECT_TRUE(is_miss(sic));
                EXPECT_TRUE(is_miss(ic));
                // where there is no trend-cycle the series is adjusted by its factor
                EXPECT_NEAR(sa, add ? y - sc : y / sc, 1e-9);
                continue;
            }
            // The tolerance grows with the series: 6e-11 at y = 60.
            EXPECT_NEAR(sic, add ? y - tcc : y / tcc, 1e-12 * y);
            if (m == "PSEUDOADD")
                EXPECT_NEAR(ic, 1 + sic - sc, 1e-12);
            else
                EXPECT_NEAR(ic, add ? sic - sc : sic / sc, 1e-12);
            EXPECT_NEAR(sa, add ? tcc + ic : tcc * ic, 1e-9);
            // With TCC 100, SIC 1.10 and SC 1.08, PSEUDOADD gives IC 1.02 and SA 102, while y / SC
            // is about 101.85, so this identity is left out for it.
            if (m != "PSEUDOADD") {
                EXPECT_NEAR(sa, add ? y - sc : y / sc, 1e-9);
            }
        }
        // Rows 6 to 33, the gap at row 20 included.
        EXPECT_EQ(tcc_values, 28);

        // the factors of a cycle: sum 0 (ADD), mean 1 (MULT, PSEUDOADD), product 1 (LOGADD)
        double sum = 0, logs = 0;
        for (size_t r = 0; r < 12; ++r) {
            sum += v(r, "SC");
            // ADD has factors at or below zero, whose logarithm is no finite number; the sum is
            // read only for LOGADD.
            logs += std::log(v(r, "SC"));
        }
        if (add)
            EXPECT_NEAR(sum, 0, 1e-9);
        else if (m == "LOGADD")
            EXPECT_NEAR(logs, 0, 1e-12);
        else
            EXPECT_NEAR(sum / 12, 1, 1e-12);

        // the spread of SIC about SC per season position (on the logarithms for LOGADD)
        for (size_t j = 0; j < 12; ++j) {
            double squares = 0;
            int c = 0;
            for (size_t r = j; r < 40; r += 12) {
                // Position 8 has rows 8, 20 and 32; the gap drops row 20 and leaves c = 2.
                if (is_miss(v(r, "SIC"))) continue;
                const double e =
                    m == "LOGADD" ? std::log(v(r, "SIC")) - std::log(v(r, "SC")) : v(r, "SIC") - v(r, "SC");
                squares += e * e;
                ++c;
            }
            // Rows without a SIC of their own still carry the value of their position.
            for (size_t r = j; r < 40; r += 12) {
                if (c < 2)
                    EXPECT_TRUE(is_miss(v(r, "SCSTD"))) << j;
                else
                    EXPECT_NEAR(v(r, "SCSTD"), std::sqrt(squares / (c - 1)), 1e-12) << j;
            }
        }

        // the period-to-period change of the adjusted series, as a fraction
        EXPECT_TRUE(is_miss(v(0, "PCSA")));
        // SA is missing at row 20, so PCSA is missing at rows 20 and 21.
        for (size_t r = 1; r < 40; ++r) {
            const double a = v(r - 1, "SA"), b = v(r, "SA");
            if (is_miss(a) || is_miss(b))
                EXPECT_TRUE(is_miss(v(r, "PCSA"))) << r;
            else
                EXPECT_NEAR(v(r, "PCSA"), (b - a) / a, 1e-12) << r;
        }
    }
}

// The automatic choice decomposes the series as the chosen mode does, whatever the
// candidates; a list of one mode is that mode.
TEST_F(Components, AutomaticChoiceMatchesTheChosenMode) {
    const char* lists[] = {"(add mult logadd pseudoadd)", "(mult add)", "(logadd pseudoadd)", "(mult)"};
    const char* columns[] = {"ORIGINAL", "TCC", "SIC", "SC", "TCS", "IC", "SA", "PCSA", "TC", "CC"};
    for (const char* list : lists) {
        SCOPED_TRACE(list);
        ASSERT_EQ(program(std::string("proc velmoranth data=in.m outdecomp=work.d; id date interval=month; var x; "
                                      "decomp orig tcc sic sc tcs ic sa pcsa tc cc / mode=") +
                          list + "; run;"),
                  0)
            << th.log();
        Table chosen = table("d");
        ASSERT_EQ(chosen.rows(), 40u);
        const std::string mode = chosen.text(0, "_MODE_");
        std::string lower;
        // The cast matters because std::tolower is undefined for negative values other than EOF.
        for (char ch : mode) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        ASSERT_NE(std::string(list).find(lower), std::string::npos) << mode;
        ASSERT_EQ(program("proc velmoranth data=in.m outdecomp=work.d; id date interval=month; var x; "
                          "decomp orig tcc sic sc tcs ic sa pcsa tc cc / mode=" +
                          lower + "; run;"),
                  0);
        Table direct = table("d");
        for (size_t r = 0; r < 40; ++r)
            for (const char* c : columns) {
                const double a = chosen.num(r, c), b = direct.num(r, c);
                EXPECT_EQ(is_miss(a), is_miss(b)) << c << " " << r;
                if (!is_miss(a) && !is_miss(b)) {
                    // Relative above 1 and absolute below: 1e-7 at 100, 1e-9 at 0.02.
                    EXPECT_NEAR(a, b, 1e-9 * std::max(1.0, std::fabs(b))) << c << " " << r;
                }
            }
    }
}

}  // namespace
}  // namespace decomptest
