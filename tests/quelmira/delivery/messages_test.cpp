// Messages of the printed-output driver: the decomposition's results and failed
// settings (not counted against MAXERROR=, and not again when OUTDECOMP= already
// reported them), the singular spectrum's (within MAXERROR=, and again after
// OUTSSA=), memory shortfalls, and the statistics under in-database accumulation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "analyses/decomp.h"
#include "analyses/ssa_options.h"
#include "frame/calls.h"
#include "host/messages/issued.h"
#include "host/output/delivery.h"
#include "support/program_fixture.h"
#include "support/test_host.h"

namespace {

namespace fs = std::filesystem;

std::function<void(ZTSPROC*)>& before_print() {
    static std::function<void(ZTSPROC*)> hook;
    return hook;
}

void print_hooked(ZTSPROC* s) {
    if (before_print()) before_print()(s);
    print_by_group(s);
}

void run_hooked() {
    ZTSDRIVERCALLS calls = default_driver_calls();
    calls.print_by_group = &print_hooked;
    run_procedure_with(calls);
}

// Monthly values from January 2020 on.
std::string monthly(const std::vector<double>& x) {
    std::string t = "date,x\n";
    for (size_t k = 0; k < x.size(); ++k) {
        int y = 2020 + static_cast<int>(k / 12), m = 1 + static_cast<int>(k % 12);
        t += std::to_string(y) + "-" + (m < 10 ? "0" : "") + std::to_string(m) + "-01,";
        char v[32];
        std::snprintf(v, sizeof v, "%.17g", x[k]);  // every bit kept
        t += std::isnan(x[k]) ? std::string(".") : std::string(v);
        t += "\n";
    }
    return t;
}

std::vector<double> ramp(int n, double base) {
    std::vector<double> v;
    for (int k = 0; k < n; ++k) v.push_back(base + k + 5 * ((k * 7) % 4));
    return v;
}

std::vector<double> with(std::vector<double> v, size_t at, double x) {
    v[at] = x;
    return v;
}

class Messages : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = vmtest::fresh_folder("vm-print-msg");
        fs::create_directories(dir_ / "in");
        fs::create_directories(dir_ / "work");
    }
    void TearDown() override {
        before_print() = nullptr;
        th.host().settings().clear(host::Setting::MEMFAIL);
        host::out::reset();
        vmtest::remove_folder(dir_);
    }
    int run(const std::string& data, const std::string& program) {
        vmtest::write_csv(dir_ / "in", "c", data);
        return vmtest::run_program(th, program, dir_, &run_hooked);
    }
    // 719 messages of the decomposition and the count output, in order.
    std::vector<int> printed_messages() const {
        std::vector<int> out;
        for (const auto& m : host::issued_messages())
            if (m.catalogue == 719 && ((m.number >= 2000 && m.number < 2020) || m.number == 2090 || m.number == 62 ||
                                       m.number == 63 || (m.number >= 2100 && m.number <= 2121)))
                out.push_back(m.number);
        return out;
    }
    vmtest::TestHost th;
    fs::path dir_;
};

TEST_F(Messages, DecompositionResultsWithoutOutdecomp) {
    const double m = std::nan("");
    struct Case {
        const char* name;
        std::vector<double> values;
        const char* decomp;
        std::vector<int> messages;
        bool table;
    };
    const std::vector<Case> cases = {
        {"no more than a season", ramp(10, 50), "decomp tcc sc;", {2010}, true},
        {"a decomposition", ramp(30, 50), "decomp tcc sc;", {}, true},
        {"MULT below 0", with(ramp(30, 50), 7, -1), "decomp tcc sc / mode=mult;", {2011, 2016}, true},
        {"LOGADD at 0", with(ramp(30, 50), 7, 0), "decomp tcc sc / mode=logadd;", {2017, 2016}, true},
        // TCC alone: the logarithms must be above 0 as well
        {"LOGADD TCC at 1", with(ramp(30, 50), 7, 1), "decomp tcc / mode=logadd;", {2017, 2016}, true},
        {"LOGADD TCC and SC at 1", with(ramp(30, 50), 7, 1), "decomp tcc sc / mode=logadd;", {}, true},
        // two seasons leave no position two values for SCSTD: a warning, the rest kept
        {"no SCSTD", ramp(24, 50), "decomp scstd;", {2015}, true},
        {"PSEUDOADD below 0", with(ramp(30, 50), 7, -1), "decomp tcc sc / mode=pseudoadd;", {2018, 2016}, true},
        {"no candidate", with(ramp(30, 50), 7, -1), "decomp tcc sc / mode=(mult pseudoadd);", {2015, 2016}, false},
        {"no moving average", {1, 2, m, 4, 5}, "decomp tcc sc / mode=add;", {2013, 2016}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool quarters = c.values.size() == 5;
        // MAXERROR=0: the printed decomposition's messages are not limited
        run(monthly(c.values), std::string("proc velmoranth data=in.c print=decomp maxerror=0") +
                                   (quarters ? " seasonality=4" : "") + "; id date interval=month; var x; " + c.decomp +
                                   " run;");
        EXPECT_EQ(printed_messages(), c.messages) << th.log();
        const host::out::Store* s = host::out::last_step_store();
        ASSERT_NE(s, nullptr);
        bool table = false;
        for (const auto& o : s->objects()) table |= o.name == "SeasonalDecomposition";
        EXPECT_EQ(table, c.table) << "the table follows whatever the result, while a mode is in effect";
    }
    // with OUTDECOMP= the pipeline reported the result: printing does not repeat it
    run(monthly(with(ramp(30, 50), 7, -1)),
        "proc velmoranth data=in.c print=decomp outdecomp=work.d; id date interval=month; var x; "
        "decomp tcc sc / mode=mult; run;");
    EXPECT_EQ(printed_messages(), (std::vector<int>{2011, 2016}));
}

TEST_F(Messages, DecompositionCreationFailures) {
    struct Case {
        const char* name;
        void (*alter)(ZTSPROC*);
        int message;
    };
    const Case cases[] = {
        {"season length", [](ZTSPROC* s) { s->id.seasonality = 1; }, 2001},
        {"moving-average kind", [](ZTSPROC* s) { s->an.decomp.ma_kind = 3; }, 2002},
        {"mode", [](ZTSPROC* s) { s->an.decomp.mode = 7; }, 2003},
        {"NONE with components", [](ZTSPROC* s) { s->an.decomp.mode = DECOMP_MODE_NONE; }, 2004},
        {"LAMBDA", [](ZTSPROC* s) { s->an.decomp.lambda = 2e6; }, 2006},
        {"criterion",
         [](ZTSPROC* s) {
             s->an.decomp.mode = DECOMP_MODE_AUTO;
             s->an.decomp.criterion = 5;
         },
         2007},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        before_print() = c.alter;
        run(monthly(ramp(30, 50)),
            "proc velmoranth data=in.c print=decomp; id date interval=month; var x; "
            "decomp tcc tc; run;");
        EXPECT_EQ(printed_messages(), (std::vector<int>{c.message, 2008})) << th.log();
        for (const auto& o : host::out::last_step_store()->objects()) EXPECT_NE(o.name, "SeasonalDecomposition");
    }
}

TEST_F(Messages, NoSeasonalValue) {
    // the strict rule (a missing value spoils every window holding it) is never asked
    // for by the statements: the record is made with it before printing
    before_print() = [](ZTSPROC* s) {
        if (s->decomp) return;
        ZTSDECOMP* d = nullptr;
        ASSERT_EQ(create_decomposition(s->pool2, 1, 1, 4, &s->an.decomp, &d), 0);
        s->decomp = d;
    };
    vmtest::write_csv(dir_ / "in", "q",
                      "date,x\n2020-01-01,1\n2020-04-01,2\n2020-07-01,3\n2020-10-01,4\n"
                      "2021-01-01,.\n2021-04-01,6\n");
    vmtest::run_program(th,
                        "proc velmoranth data=in.q print=decomp; id date interval=qtr; var x; "
                        "decomp tcc sc / mode=add; run;",
                        dir_, &run_hooked);
    EXPECT_EQ(printed_messages(), (std::vector<int>{2014, 2016})) << th.log();
}

// The singular spectrum's results, by program: once for the printing alone, again
// after OUTSSA= reported them, and silenced past MAXERROR=. A failed analysis gets no
// results table. Some reconstructed values missing, a group without any, and the
// analysis failing otherwise cannot come from a series: its values are finite, and
// where the decomposition converges every reconstructed value is finite too.
TEST_F(Messages, SingularSpectrumResults) {
    std::vector<double> gap = ramp(30, 50);
    gap[14] = std::nan("");
    std::vector<double> tiny;
    for (double v : ramp(30, 50)) tiny.push_back(v * 1e-202);
    // a seasonal series near 1e-152: squares of its smaller singular values underflow
    std::vector<double> small;
    for (int k = 0; k < 30; ++k) small.push_back((10 + std::sin(k * 0.5236) + 1e-12 * ((k * 7919) % 13)) * 1e-152);
    struct Case {
        const char* name;
        std::vector<double> values;
        const char* ssa;
        std::vector<int> messages;
    };
    const std::vector<Case> cases = {
        {"an analysis", ramp(30, 50), "ssa / length=6;", {}},
        {"a group without a component in the window", ramp(30, 50), "ssa / length=6 groups=(1 2)(8);", {2111}},
        {"a window longer than the series allows", ramp(20, 50), "ssa / length=12;", {2112}},
        {"two values", {4, 5}, "ssa / length=6;", {2114, 2121}},
        {"a missing value inside the span", gap, "ssa / length=6;", {2120, 2121}},
        {"values near 1e-152", small, "ssa / length=6;", {}},
        // the singular values sum to less than 1.49e-154
        {"values near 1e-200", tiny, "ssa / length=6;", {2120, 2121}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = std::string("; id date interval=month; var x; ") + c.ssa + " run;";
        run(monthly(c.values), "proc velmoranth data=in.c print=ssa" + body);
        EXPECT_EQ(printed_messages(), c.messages) << th.log();
        bool tables = false;
        for (const auto& o : host::out::last_step_store()->objects()) tables |= o.name == "SSAResults";
        EXPECT_EQ(tables, c.messages.empty() || c.messages.back() != 2121);
        // OUTSSA= reported the result first: printing reports it again
        run(monthly(c.values), "proc velmoranth data=in.c print=ssa outssa=work.s" + body);
        std::vector<int> twice = c.messages;
        twice.insert(twice.end(), c.messages.begin(), c.messages.end());
        EXPECT_EQ(printed_messages(), twice);
    }
    // MAXERROR=1: the pipeline's failure of the series counts, so printing says nothing
    run(monthly({4, 5}),
        "proc velmoranth data=in.c print=ssa outssa=work.s maxerror=1; id date interval=month; "
        "var x; ssa / length=6; run;");
    EXPECT_EQ(printed_messages(), (std::vector<int>{2114, 2121}));
}

TEST_F(Messages, SingularSpectrumCreationFailures) {
    struct Case {
        const char* name;
        void (*alter)(ZTSPROC*);
        std::vector<int> messages;
    };
    const Case cases[] = {
        {"a negative window", [](ZTSPROC* s) { s->an.ssa->length = -1; }, {2101, 2102}},
        {"an unknown grouping", [](ZTSPROC* s) { s->an.ssa->mode = 7; }, {2113, 2121}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        before_print() = c.alter;
        run(monthly(ramp(30, 50)),
            "proc velmoranth data=in.c print=ssa; id date interval=month; var x; "
            "ssa / length=6; run;");
        EXPECT_EQ(printed_messages(), c.messages) << th.log();
        for (const auto& o : host::out::last_step_store()->objects()) EXPECT_NE(o.name, "SSAResults");
    }
}

TEST_F(Messages, StatisticsUnderInDatabaseAccumulation) {
    before_print() = [](ZTSPROC* s) { s->indb.mode_in_effect = 1; };
    run(monthly(ramp(24, 10)),
        "proc velmoranth data=in.c print=(trends seasons); id date interval=month accumulate=total; var x; run;");
    EXPECT_EQ(printed_messages(), (std::vector<int>{62, 63})) << th.log();
    for (const auto& o : host::out::last_step_store()->objects()) {
        EXPECT_NE(o.name, "TrendStatistics");
        EXPECT_NE(o.name, "SeasonStatistics");
    }
}

// A shortfall while printing: the variable's message, 116/1016, and the remaining
// variables are still printed.
TEST_F(Messages, MemoryShortfalls) {
    std::string two = "date,x,y\n";
    for (int k = 0; k < 30; ++k)
        two += "20" + std::to_string(20 + k / 12) + "-" + (k % 12 < 9 ? "0" : "") + std::to_string(k % 12 + 1) +
               "-01," + std::to_string(k % 7) + "," + std::to_string((k * 3) % 5) + "\n";
    struct Case {
        const char* name;
        const char* options;
        int message;
    };
    const Case cases[] = {
        {"value frequencies", "countplots=all", 2090},
        {"decomposition", "print=decomp", 2000},
        {"singular spectrum", "print=ssa", 2100},
    };
    // graphics on, so that the count output runs
    host::out::Settings o;
    o.listing_path = (dir_ / "listing.txt").string();
    o.html_path = (dir_ / "report.html").string();
    std::string err;
    ASSERT_TRUE(host::out::configure(o, err)) << err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // find an allocation of the printing that fails: the first run that gives the message
        bool seen = false;
        for (int n = 1; n < 400 && !seen; ++n) {
            th.host().settings().set(host::Setting::MEMFAIL, std::to_string(n));
            before_print() = nullptr;
            vmtest::write_csv(dir_ / "in", "c", two);
            vmtest::run_program(th,
                                std::string("proc velmoranth data=in.c ") + c.options +
                                    "; id date interval=month; var x y; decomp tcc; run;",
                                dir_, &run_hooked);
            if (vmtest::count_messages(719, c.message) >= 1) {
                seen = true;
                EXPECT_EQ(th.host().step().max_status, 1016) << th.log();
                // both variables were tried: the first failure did not end the printing
                const char* of_y = c.message == 2090   ? "frequencies of the series y"
                                   : c.message == 2000 ? "decomposition of the series y"
                                                       : "singular spectrum analysis of the series y";
                EXPECT_NE(th.log().find(of_y), std::string::npos) << th.log();
            }
        }
        EXPECT_TRUE(seen);
    }
}

}  // namespace
