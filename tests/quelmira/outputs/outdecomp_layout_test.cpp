// OUTDECOMP= columns, labels and rows of both layouts, written by whole programs.
#include <cmath>

#include "outdecomp_support.h"

namespace decomptest {
namespace {

// 36 positive monthly values with a clear season.
std::vector<double> seasonal_values(int n, double level = 100) {
    std::vector<double> y;
    for (int i = 0; i < n; ++i) y.push_back(level + i + 10 * std::sin(0.5235987755982988 * i));
    return y;
}

class Layout : public DecompProgram {
protected:
    void SetUp() override {
        DecompProgram::SetUp();
        input("m", monthly(seasonal_values(36)));
        std::string q = "g,date,x\n";
        for (const char* g : {"a", "b"})
            for (int i = 0; i < 10; ++i) {
                int m = 3 + 3 * i;  // from 2019-04 on
                q += std::string(g) + "," + std::to_string(2019 + m / 12) + "-" + (m % 12 + 1 < 10 ? "0" : "") +
                     std::to_string(m % 12 + 1) + "-01," + std::to_string(50 + i * (g[0] == 'a' ? 1 : 2) + (i % 4)) +
                     "\n";
            }
        input("q", q);
    }
};

TEST_F(Layout, ColumnsFollowTheRequest) {
    struct Case {
        const char* statements;
        const char* columns;
    };
    const Case cases[] = {
        {"data=in.m outdecomp=work.d; id date interval=month; var x;",
         "_NAME_ _MODE_ date _SEASON_ ORIGINAL TCC SC IC SA"},
        {"data=in.m outdecomp=work.d; id date interval=month; var x; decomp tcc;", "_NAME_ _MODE_ date _SEASON_ TCC"},
        {"data=in.m outdecomp=work.d; id date interval=month; var x; decomp _all_;",
         "_NAME_ _MODE_ date _SEASON_ ORIGINAL TCC SIC SC SCSTD TCS IC SA PCSA TC CC"},
        {"data=in.m outdecomp=work.d; id date interval=month; var x; decomp cc pcsa sa orig seasonstderr;",
         "_NAME_ _MODE_ date _SEASON_ ORIGINAL SCSTD SA PCSA CC"},
        {"data=in.m outdecomp=work.d seasonality=4; var x; decomp trendcycle seasonal;",
         "_NAME_ _MODE_ _TIMEID_ _SEASON_ TCC SC"},
        {"data=in.q outdecomp=work.d; by g; id date interval=qtr; var x; decomp ic;",
         "g _NAME_ _MODE_ date _SEASON_ IC"},
        {"data=in.m outdecomp=work.d; id date interval=month; var x; decomp tcc / transpose=yes nperiods=3;",
         "_NAME_ _MODE_ _COMP_ _LABEL_ PERIOD1 PERIOD2 PERIOD3"},
        // NPERIODS=0 reads as not given: the last season's worth of periods.
        {"data=in.m outdecomp=work.d; id date interval=month; var x; decomp tcc / transpose=yes nperiods=0;",
         "_NAME_ _MODE_ _COMP_ _LABEL_ PERIOD1 PERIOD2 PERIOD3 PERIOD4 PERIOD5 PERIOD6 PERIOD7 PERIOD8 PERIOD9 "
         "PERIOD10 PERIOD11 PERIOD12"},
        {"data=in.q outdecomp=work.d; by g; id date interval=qtr; var x; decomp / transpose=yes nperiods=-2;",
         "g _NAME_ _MODE_ _COMP_ _LABEL_ PERIOD1 PERIOD2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statements);
        program(std::string("proc velmoranth ") + c.statements + " run;");
        Table t = table("d");
        ASSERT_TRUE(t.found) << th.log();
        EXPECT_EQ(t.joined_names(), c.columns);
        EXPECT_EQ(data_set_label("d"),
                  std::string("Seasonal decomposition of ") +
                      (std::string(c.statements).find("in.q") != std::string::npos ? "IN.Q" : "IN.M"));
    }
}

TEST_F(Layout, Labels) {
    program("proc velmoranth data=in.m outdecomp=work.d; id date interval=month; var x; decomp _all_; run;");
    const std::pair<const char*, const char*> labels[] = {
        {"_NAME_", "Variable name"},
        {"_MODE_", "Decomposition mode"},
        {"_SEASON_", "Season index"},
        {"ORIGINAL", "Original series"},
        {"TCC", "Trend-cycle component"},
        {"SIC", "Seasonal-irregular component"},
        {"SC", "Seasonal component"},
        {"SCSTD", "Standard errors of the seasonal component"},
        {"TCS", "Trend-cycle-seasonal component"},
        {"IC", "Irregular component"},
        {"SA", "Seasonally adjusted series"},
        {"PCSA", "Percent change of the seasonally adjusted series"},
        {"TC", "Trend component"},
        {"CC", "Cycle component"},
    };
    for (const auto& l : labels) EXPECT_EQ(label_of("d", l.first), l.second) << l.first;
    for (const host::VariableInfo& v : columns_of("d")) {
        if (v.name == "date") {
            EXPECT_EQ(v.format, "MONYY7.");
        }
        const bool text = v.name == "_NAME_" || v.name == "_MODE_";
        EXPECT_EQ(v.numeric, !text) << v.name;
        EXPECT_EQ(v.length, text ? 32 : 8) << v.name;
    }

    program("proc velmoranth data=in.m outdecomp=work.d seasonality=12; var x; run;");
    EXPECT_EQ(label_of("d", "_TIMEID_"), "Time index");

    program(
        "proc velmoranth data=in.m outdecomp=work.d; id date interval=month; var x; "
        "decomp / transpose=yes nperiods=2; run;");
    EXPECT_EQ(label_of("d", "_COMP_"), "Component");
    EXPECT_EQ(label_of("d", "_LABEL_"), "Component label");
    EXPECT_EQ(label_of("d", "PERIOD1"), "Period 1");
    EXPECT_EQ(label_of("d", "PERIOD2"), "Period 2");
    for (const host::VariableInfo& v : columns_of("d"))
        if (v.name == "_LABEL_") {
            EXPECT_EQ(v.length, 64);
        }

    // With START= the labels carry each period's start in the ID variable's format.
    program(
        "proc velmoranth data=in.m outdecomp=work.d; id date interval=month start='01nov2019'd; var x; "
        "decomp / transpose=yes nperiods=2; run;");
    EXPECT_EQ(label_of("d", "PERIOD1"), "Period 1 starting 2019-11-01");
    EXPECT_EQ(label_of("d", "PERIOD2"), "Period 2 starting 2019-12-01");
}

// Normal layout: one row per period of the group with its time and season; the BY
// values follow the group.
TEST_F(Layout, NormalRows) {
    ASSERT_EQ(program("proc velmoranth data=in.q outdecomp=work.d; by g; id date interval=qtr; var x; "
                      "decomp orig tcc; run;"),
              0)
        << th.log();
    Table t = table("d");
    ASSERT_EQ(t.rows(), 20u);
    const double first = 21640;  // 2019-04-01
    for (size_t r = 0; r < 20; ++r) {
        const size_t i = r % 10;
        EXPECT_EQ(t.text(r, "g"), r < 10 ? "a" : "b");
        EXPECT_EQ(t.text(r, "_NAME_"), "x");
        EXPECT_EQ(t.num(r, "_SEASON_"), static_cast<double>((1 + i) % 4 + 1)) << r;  // from the second quarter on
        EXPECT_EQ(t.num(r, "ORIGINAL"), 50.0 + static_cast<double>(i) * (r < 10 ? 1 : 2) + static_cast<double>(i % 4));
        // centred 2x4 average: missing on the first two and the last two periods
        EXPECT_EQ(is_miss(t.num(r, "TCC")), i < 2 || i > 7) << r;
    }
    EXPECT_EQ(t.num(0, "date"), first);
    EXPECT_EQ(t.num(1, "date"), first + 91);
    EXPECT_EQ(t.num(10, "date"), first);

    // Without an ID variable the periods are numbered from 1.
    program("proc velmoranth data=in.m outdecomp=work.d seasonality=12; var x; decomp sa; run;");
    t = table("d");
    ASSERT_EQ(t.rows(), 36u);
    for (size_t r = 0; r < 36; ++r) {
        EXPECT_EQ(t.num(r, "_TIMEID_"), static_cast<double>(r + 1));
        EXPECT_FALSE(is_miss(t.num(r, "SA")));
    }
}

// Transposed layout: one row per requested component in the fixed order, its name
// and label; the NPERIODS= window decides which periods land in which columns.
TEST_F(Layout, TransposedRowsAndWindow) {
    const std::vector<double> y = seasonal_values(10);
    input("t", monthly(y));
    struct Case {
        int nperiods;
        std::vector<int> positions;  // the period in PERIODj, -1: missing
    };
    const Case cases[] = {
        {-12, {-1, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {-3, {7, 8, 9}},
        {4, {0, 1, 2, 3}},
        {12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nperiods);
        program(
            "proc velmoranth data=in.t outdecomp=work.d; id date interval=month; var x; "
            "decomp sc tcc orig / transpose=yes nperiods=" +
            std::to_string(c.nperiods) + "; run;");
        Table t = table("d");
        ASSERT_EQ(t.rows(), 3u) << th.log();
        ASSERT_EQ(t.names.size(), 4 + c.positions.size());
        const char* comps[] = {"ORIGINAL", "TCC", "SC"};
        const char* labels[] = {"Original series", "Trend-cycle component", "Seasonal component"};
        for (size_t r = 0; r < 3; ++r) {
            EXPECT_EQ(t.text(r, "_COMP_"), comps[r]);
            EXPECT_EQ(t.text(r, "_LABEL_"), labels[r]);
            EXPECT_EQ(t.text(r, "_NAME_"), "x");
            EXPECT_EQ(t.text(r, "_MODE_"), "MULT");
        }
        for (size_t j = 0; j < c.positions.size(); ++j) {
            const std::string col = "PERIOD" + std::to_string(j + 1);
            const int p = c.positions[j];
            if (p < 0) {
                for (size_t r = 0; r < 3; ++r) EXPECT_TRUE(is_miss(t.num(r, col))) << col;
                continue;
            }
            // Ten periods are not more than a season: the trend-cycle is the series
            // and the seasonal factor 1.
            EXPECT_NEAR(t.num(0, col), y[static_cast<size_t>(p)], 1e-9) << col;
            EXPECT_NEAR(t.num(1, col), y[static_cast<size_t>(p)], 1e-9) << col;
            EXPECT_EQ(t.num(2, col), 1.0) << col;
        }
    }
}

// The transposed window is filled anew for each series: a short series after a
// long one leaves no values of the long one behind.
TEST_F(Layout, TransposedRowsPerByGroup) {
    std::string csv = "g,date,x\n";
    auto add = [&](const char* g, int n, double base) {
        for (int i = 0; i < n; ++i) {
            int y = 2020 + i / 12, m = i % 12 + 1;
            csv += std::string(g) + "," + std::to_string(y) + "-" + (m < 10 ? "0" : "") + std::to_string(m) + "-01," +
                   number_text(base + i) + "\n";
        }
    };
    add("a", 30, 10);
    add("b", 3, 500);
    input("bg", csv);
    ASSERT_EQ(program("proc velmoranth data=in.bg outdecomp=work.d; by g; id date interval=month; var x; "
                      "decomp orig / transpose=yes nperiods=5; run;"),
              0)
        << th.log();
    Table t = table("d");
    ASSERT_EQ(t.rows(), 2u);
    for (int j = 0; j < 5; ++j) EXPECT_EQ(t.num(0, "PERIOD" + std::to_string(j + 1)), 10 + j);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(t.num(1, "PERIOD" + std::to_string(j + 1)), 500 + j);
    EXPECT_TRUE(is_miss(t.num(1, "PERIOD4")));
    EXPECT_TRUE(is_miss(t.num(1, "PERIOD5")));
    EXPECT_EQ(t.text(0, "g"), "a");
    EXPECT_EQ(t.text(1, "g"), "b");
}

// _MODE_ names the mode in effect; without one (MODE=NONE) it keeps what the
// previous series left.
TEST_F(Layout, ModeInEffect) {
    std::string csv = "date,up,down,zero,flat\n";
    for (int i = 0; i < 24; ++i) {
        int y = 2020 + i / 12, m = i % 12 + 1;
        csv += std::to_string(y) + "-" + (m < 10 ? "0" : "") + std::to_string(m) + "-01," + std::to_string(10 + i) +
               "," + std::to_string(i - 5) + "," + (i == 3 ? "0" : std::to_string(i + 1)) + "," + std::to_string(i) +
               "\n";
    }
    input("modes", csv);
    struct Case {
        const char* decomp;
        std::vector<std::string> modes;  // per variable up, down, zero
    };
    const Case cases[] = {
        {"decomp orig;", {"MULT", "ADD", "PSEUDOADD"}},
        {"decomp orig / mode=multoradd;", {"MULT", "ADD", "PSEUDOADD"}},
        {"decomp orig / mode=add;", {"ADD", "ADD", "ADD"}},
        {"decomp orig / mode=logadd;", {"LOGADD", "LOGADD", "LOGADD"}},
        {"decomp orig / mode=pseudoadd;", {"PSEUDOADD", "PSEUDOADD", "PSEUDOADD"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decomp);
        program(
            std::string("proc velmoranth data=in.modes outdecomp=work.d; id date interval=month; var up down zero; ") +
            c.decomp + " run;");
        Table t = table("d");
        ASSERT_EQ(t.rows(), 72u) << th.log();
        for (size_t v = 0; v < 3; ++v) EXPECT_EQ(t.text(v * 24, "_MODE_"), c.modes[v]);
    }

    // NONE: only the trend and cycle of the series itself; without a mode in effect
    // the first series has no mode text.
    program(
        "proc velmoranth data=in.modes outdecomp=work.d; id date interval=month; var up; "
        "decomp orig tc cc / mode=none; run;");
    Table t = table("d");
    ASSERT_EQ(t.rows(), 24u);
    EXPECT_EQ(t.text(0, "_MODE_"), "");
    for (size_t r = 0; r < 24; ++r) {
        EXPECT_NEAR(t.num(r, "TC") + t.num(r, "CC"), t.num(r, "ORIGINAL"), 1e-9);
        EXPECT_NEAR(t.num(r, "TC"), 10.0 + static_cast<double>(r), 1e-9);  // a straight line is its own trend
    }

    // A series whose candidates all fail has no mode in effect: its rows keep the
    // text of the series before it.
    program(
        "proc velmoranth data=in.modes outdecomp=work.d; id date interval=month; var up down; "
        "decomp orig / mode=(mult pseudoadd); run;");
    t = table("d");
    ASSERT_EQ(t.rows(), 48u);
    EXPECT_EQ(count(2015), 1);
    const std::string first = t.text(0, "_MODE_");
    EXPECT_TRUE(first == "MULT" || first == "PSEUDOADD") << first;
    for (size_t r = 24; r < 48; ++r) EXPECT_EQ(t.text(r, "_MODE_"), first);
}

// A shortfall while OUTDECOMP= is defined: no columns, message 3, return code 1016,
// and the step ends before the first BY group.
TEST_F(Layout, ShortfallWhileDefining) {
    for (const char* layout : {"", " / transpose=yes nperiods=4"}) {
        SCOPED_TRACE(layout);
        EXPECT_EQ(program(std::string("proc velmoranth data=in.m outdecomp=work.d; id date interval=month; "
                                      "var x; decomp tcc") +
                              layout + "; run;",
                          &vmtest::step_with_definition_short_of_memory),
                  1);
        EXPECT_EQ(max_status(), 1016);
        EXPECT_EQ(count(3), 1) << th.log();
        Table t = table("d");
        EXPECT_TRUE(!t.found || (t.names.empty() && t.rows() == 0)) << t.joined_names();
        EXPECT_EQ(count(101), 1);
        EXPECT_EQ(text(101), "Series processed: 0.");
    }
}

}  // namespace
}  // namespace decomptest
