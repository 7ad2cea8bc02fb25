// The statement readers, driven through the host's parser on real program text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "analyses/ssa_options.h"
#include "frame/abi/parse_result.h"
#include "frame/abi/zintspec.h"
#include "frame/calls.h"
#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "host/dataset/datasets.h"
#include "host/lang/host_parser.h"
#include "host/messages/issued.h"
#include "support/program_fixture.h"
#include "support/test_host.h"

namespace fs = std::filesystem;

namespace {

// Each test writes a few statements as program text, has the host parse them, runs the readers on
// the result, and then checks the fields of the run state and the messages that were issued. SetUp
// makes a fresh folder the work library and puts one small table in it, which the statements name
// as work.t. All tests of the fixture go through read(), which ends the step before it and starts
// a new one, so a pointer kept from an earlier read must not be used afterwards. Messages are
// expected to belong to the latest step only. The two tests outside the fixture call the
// accumulation name and SSA option routines directly.
class Readers : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = vmtest::fresh_folder("vm-readers");
        std::string csv = "date,region,x,y,z,b,a,c\n";
        // The 24 rows hold x = 1 to 24, y = 2x and z cycling through 1, 2, 0. Region changes after
        // row 12. The last three columns stand in the order b, a, c, so that neither column order
        // nor statement order passes for name order in the SORTNAMES test.
        for (int m = 1; m <= 24; ++m)
            csv += "2020-01-01," + std::string(m <= 12 ? "east" : "west") + "," + std::to_string(m) + "," +
                   std::to_string(2 * m) + "," + std::to_string(m % 3) + ",1,2,3\n";
        vmtest::write_csv(dir_, "t", csv);
        std::string err;
        ASSERT_TRUE(vmtest::use_work_library(dir_, err)) << err;
    }
    void TearDown() override {
        // The log is printed first, while the step that failed is still open.
        if (HasFailure()) std::fprintf(stderr, "log of the failing step:\n%s\n", th.log().c_str());
        // The last read() of a test leaves its step open, so it is ended here before the folder
        // with its table is removed.
        vmtest::end_step(th, s_);
        vmtest::remove_folder(dir_);
    }

    // Reads one step's statements into a fresh run state; `before` runs between the
    // parse and the readers.
    ZTSPROC* read(const std::string& statements, const std::function<void()>& before = nullptr) {
        // A test may call read() many times on one host, so the step before is ended first. On the
        // first call s_ is still null.
        vmtest::end_step(th, s_);
        // The caller's text directly follows the DATA= option. Whatever stands before its first
        // semicolon is therefore an option of the PROC statement, as in "sortnames; var b a c;",
        // and a text that begins with a semicolon gives no further options.
        s_ = vmtest::read_step(th, "proc velmoranth data=work.t " + statements, before);
        return s_;
    }
    std::vector<int> messages() const { return vmtest::message_numbers(); }
    bool issued(int number) const { return vmtest::issued(number); }
    // The length field decides where the name ends, not a terminator.
    static std::string name(const ZTSNAME& n) { return std::string(n.text, n.length); }

    vmtest::TestHost th;
    fs::path dir_;
    ZTSPROC* s_ = nullptr;
};

TEST_F(Readers, StepWithoutIdStatementHasDefaults) {
    ZTSPROC* s = read("; var x;");
    EXPECT_EQ(s->id.id_given, 0);
    // An absent START= or END= is held as NaN, so it has to be tested with isnan; an equality test
    // would fail even against NaN itself.
    EXPECT_TRUE(std::isnan(s->id.start));
    EXPECT_TRUE(std::isnan(s->id.end));
    EXPECT_EQ(s->id.align, 'B');
    EXPECT_EQ(std::string(s->id.interval.name, s->id.interval.name_length), "1");
    EXPECT_EQ(s->max_error, 50);
    EXPECT_EQ(s->max_data_error, 50);
    EXPECT_EQ(s->nseries, 1);
    EXPECT_EQ(s->rc, 0);
    ASSERT_NE(s->ds[DS_OUT].handle, nullptr) << "a default OUT= is supplied";
}

TEST_F(Readers, IdIntervalSeasonalityAndLimits) {
    // A limit of 0 is a real value and must not be mistaken for "not given", which would bring
    // back the default of 50. The other limit keeps its own default.
    ZTSPROC* s = read("maxdataerror=0; id date interval=month; var x;");
    EXPECT_EQ(s->id.id_given, 1);
    EXPECT_EQ(s->id.seasonality, 12);
    EXPECT_EQ(s->id.season_length, 12);
    EXPECT_EQ(s->max_data_error, 0);
    EXPECT_EQ(s->max_error, 50);
    EXPECT_EQ(name(s->id_name), "date");

    // The same SEASONALITY=52 gives season_mode -1 with WEEK but 0 with WEEKV, so the mode depends
    // on the interval as well as on the number.
    s = read("seasonality=52; id date interval=week; var x;");
    EXPECT_EQ(s->id.season_mode, -1);
    EXPECT_EQ(s->id.season_length, 52);
    s = read("seasonality=52; id date interval=weekv; var x;");
    EXPECT_EQ(s->id.season_mode, 0);
}

TEST_F(Readers, PlotsAllDependsOnTheSeasonality) {
    ZTSPROC* s = read("plots=all; id date interval=month; var x;");
    EXPECT_EQ(s->req.plots_tcc, 1);
    EXPECT_EQ(s->req.plots_cycles, 1);
    // PLOTS=ALL leaves out the seasonal plots for yearly data, which has no cycle within the year,
    // but keeps the series plot.
    s = read("plots=all; id date interval=year; var x;");
    EXPECT_EQ(s->req.plots_tcc, 0);
    EXPECT_EQ(s->req.plots_series, 1);
}

TEST_F(Readers, PrintNoneWithSummaryKeepsSummary) {
    // SUMMARY beside NONE wins: print_none is cleared again and summary_only records that nothing
    // else was asked for.
    ZTSPROC* s = read("print=(none summary); var x;");
    EXPECT_EQ(s->req.print_summary, 1);
    EXPECT_EQ(s->req.print_none, 0);
    EXPECT_EQ(s->req.summary_only, 1);
}

TEST_F(Readers, CorrelationLags) {
    // The list is sorted and repeats are dropped, so 12 1 6 1 becomes 1 6 12, and nlag is taken
    // from the largest lag.
    ZTSPROC* s = read("; var x; corr / lags=(12 1 6 1);");
    EXPECT_EQ(s->an.nlag, 12);
    ASSERT_EQ(s->an.nlags, 3);
    EXPECT_EQ(std::vector<int>(s->an.lags, s->an.lags + 3), (std::vector<int>{1, 6, 12}));
    EXPECT_EQ(s->an.corr.count, 11) << "no items: the default list";

    // Cross lags may be negative. cross_nlag is the largest distance from zero, here 3 from the
    // lag -3, not the largest signed value 2.
    s = read("; var x y; crosscorr / lags=(-3 2);");
    EXPECT_EQ(s->an.cross_nlag, 3);
    ASSERT_EQ(s->an.cross_nlags, 2);
    EXPECT_EQ(s->an.cross_lags[0], -3);
    EXPECT_EQ(s->an.cross_lags[1], 2);

    // NLAG=2 alone expands to both sides of zero: -2, -1, 0, 1, 2, which makes five lags.
    s = read("; var x y; crosscorr / nlag=2;");
    ASSERT_EQ(s->an.cross_nlags, 5);
    EXPECT_EQ(s->an.cross_lags[0], -2);
    EXPECT_EQ(s->an.cross_lags[4], 2);

    s = read("; id date interval=month; var x;");
    EXPECT_EQ(s->an.nlag, 24) << "min(3 x 12, 24)";
    // Quarterly data has seasonality 4, so the same rule gives min(3 x 4, 24) = 12.
    s = read("; id date interval=qtr; var x;");
    EXPECT_EQ(s->an.nlag, 12);
}

TEST_F(Readers, TrendAndDecompositionItems) {
    ZTSPROC* s = read("; id date interval=month accumulate=total; var x; trend _all_;");
    EXPECT_EQ(s->an.trend_count, 12);
    EXPECT_EQ(s->an.trend_stats[STAT_VAR], 0);
    // Naming N beside _ALL_ raises the count from 12 to 13, so _ALL_ does not cover every
    // statistic; the check above shows that VAR is left out too.
    s = read("; id date interval=month accumulate=total; var x; trend n _all_;");
    EXPECT_EQ(s->an.trend_count, 13);

    s = read("; id date interval=month; var x; decomp tc cc;");
    EXPECT_EQ(s->an.decomp_components, 2);
    EXPECT_EQ(s->an.decomp.lambda, 1600.0);

    // MODE=NONE is accepted only when the items allow it. With no items it is replaced by mode 10
    // and message 3032 is issued; with SCSTD it stays as mode 99 without a message.
    s = read("; id date interval=month; var x; decomp / mode=none;");
    EXPECT_TRUE(issued(3032));
    EXPECT_EQ(s->an.decomp.mode, 10);
    s = read("; id date interval=month; var x; decomp scstd / mode=none;");
    EXPECT_FALSE(issued(3032));
    EXPECT_EQ(s->an.decomp.mode, 99);
    // Two different modes are kept as candidates under mode 20. A repeated mode counts once, so
    // (mult mult) below ends as plain mode 2.
    s = read("; id date interval=month; var x; decomp / mode=(add mult);");
    EXPECT_EQ(s->an.decomp.mode, 20);
    EXPECT_EQ(s->an.decomp.candidate_count, 2);
    s = read("; id date interval=month; var x; decomp / mode=(mult mult);");
    EXPECT_EQ(s->an.decomp.mode, 2);
}

TEST_F(Readers, NperiodsRule) {
    // NPERIODS= without TRANSPOSE=YES is reported and set back to 0.
    ZTSPROC* s = read("; id date interval=month accumulate=total; var x; trend / nperiods=5;");
    EXPECT_TRUE(issued(3038));
    EXPECT_EQ(s->an.trend_nperiods, 0);
    // Both ends count, so January to December 2020 by month is 12 periods, not 11.
    s = read(
        "; id date interval=month accumulate=total start='01jan2020'd end='01dec2020'd; var x; "
        "trend / transpose=yes;");
    EXPECT_EQ(s->an.trend_nperiods, 12);
    // A request beyond the limit is cut to 12 periods with a message, and its sign is kept: -40
    // becomes -12.
    s = read(
        "; id date interval=month accumulate=total start='01jan2020'd end='01dec2020'd; var x; "
        "trend / transpose=yes nperiods=-40;");
    EXPECT_EQ(s->an.trend_nperiods, -12);
    EXPECT_TRUE(issued(3041));
    s = read("; id date interval=month accumulate=total start='01jan2020'd; var x; trend / transpose=yes;");
    EXPECT_EQ(s->an.trend_nperiods, 12) << "START= only: the seasonality";
    // With neither START= nor END= the default is negative, -12, where START= alone gives +12.
    s = read("; id date interval=month accumulate=total; var x; trend / transpose=yes;");
    EXPECT_EQ(s->an.trend_nperiods, -12);
}

TEST_F(Readers, TimeOptionConflicts) {
    // Every check of START= and END= is made: a value of the wrong kind does not
    // hide their order or the number of periods between them.
    struct Case {
        const char* id;
        std::vector<int> messages;  // of 3020 .. 3026, in order
    } cases[] = {
        {"interval=obs start='01jan2020'd", {3021, 3026}},
        {"interval=obs start='01jan2020'd end='01mar2020'd", {3021, 3023, 3026, 3025}},
        {"interval=month start='01jan2020:00:00'dt", {3020}},
        {"interval=month end='01jan2020:00:00'dt", {3022}},
        {"interval=month start='01jan2021'd end='01jan2020'd", {3024, 3025}},
        {"interval=month start='01jan2020:00:00'dt end='01jan2020'd", {3020, 3024, 3025}},
        {"interval=month start='01jan2019'd end='01jan2020:00:00'dt", {3022, 3025}},
    };
    // The expected lists follow the order of issue, which is not numeric: 3026 comes before 3025.
    // A datetime counts seconds and a date counts days, so a datetime START= is far larger than a
    // date END= and also draws the order message 3024. With the kinds the other way round, START=
    // is the smaller number and 3024 is absent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ZTSPROC* s = read(std::string("; id date ") + c.id + "; var x; trend / transpose=yes;");
        std::vector<int> got;
        // Other messages of the step are ignored, so the comparison covers the time checks alone.
        for (int m : messages())
            if (m >= 3020 && m <= 3026) got.push_back(m);
        EXPECT_EQ(got, c.messages);
        EXPECT_EQ(s->rc, 3000);
        EXPECT_EQ(s->id.time_checks_failed, 1);
    }
}

TEST_F(Readers, SpectraKernelAndWeights) {
    ZTSPROC* s = read("; var x; spectra / parzen domain=time;");
    EXPECT_EQ(s->an.kernel, 6);
    // A kernel name after WEIGHTS overrides the weights: message 3092 is issued and the count
    // returns to 0. Weights on their own leave kernel at 0 and keep all five values.
    s = read("; var x; spectra / weights 1 2 1 parzen;");
    EXPECT_TRUE(issued(3092));
    EXPECT_EQ(s->an.weights_count, 0);
    s = read("; var x; spectra / weights 1 2 3 2 1;");
    EXPECT_EQ(s->an.kernel, 0);
    EXPECT_EQ(s->an.weights_count, 5);
    // Without a SPECTRA statement the default outputs and alpha must still be filled in.
    s = read("; var x;");
    EXPECT_EQ(s->an.spectra_out[1], 1);
    EXPECT_EQ(s->an.spectra_out[4], 1);
    EXPECT_EQ(s->an.alpha, 0.5);
}

TEST_F(Readers, VarStatements) {
    // Naming y again in CROSSVAR adds no third series; the repeat is reported and nseries stays at
    // 2.
    ZTSPROC* s = read("; var x y; crossvar y;");
    EXPECT_EQ(s->nseries, 2);
    EXPECT_TRUE(issued(3002));
    EXPECT_TRUE(issued(3003));
    EXPECT_EQ(s->an.statements[0].kind, 0);
    EXPECT_EQ(s->an.statements[1].kind, 0);
    EXPECT_EQ(s->nvar, 2);
    EXPECT_EQ(s->ncross, 2);

    // _ALL_ silently skips the BY and ID variables, so the eight columns give six series and no
    // messages. Naming the ID variable outright, as in "var date x" further down, is reported and
    // raises rc to 4.
    s = read("; by region; id date interval=month; var _all_;");
    EXPECT_FALSE(issued(3001));
    EXPECT_FALSE(issued(3003));
    EXPECT_EQ(s->nseries, 6);

    // Simple differences come first, then seasonal ones multiplied by the seasonality: (1 1) and
    // (1) at 12 give 1, 1, 12. The repeated 1 stays, because differencing twice is not the same as
    // once; CORR lags drop repeats.
    s = read("; id date interval=month; var x / dif=(1 1) sdif=(1);");
    const ZTSVARSTMT& v = s->an.statements[0];
    ASSERT_EQ(v.lag_count, 3);
    EXPECT_EQ(std::vector<int>(v.lags, v.lags + 3), (std::vector<int>{1, 1, 12}));

    s = read("; var x / index=3; var y / index=3; var z; crossvar a;");
    EXPECT_EQ(s->an.statements[2].group, 3);
    EXPECT_EQ(s->an.statements[3].group, 0);

    // INDEX=0 counts as a statement with INDEX=, then takes the next free group
    s = read("; var x / index=0; var y / index=2; var z;");
    EXPECT_EQ(s->an.statements[0].group, 3);
    EXPECT_EQ(s->an.statements[1].group, 2);
    EXPECT_EQ(s->an.statements[2].group, 3);
    // The count matches the highest group number, although no statement is in group 1.
    EXPECT_EQ(s->index_groups, 3);

    s = read("; id date interval=month; var date x;");
    EXPECT_TRUE(issued(3001));
    EXPECT_TRUE(issued(3003));
    EXPECT_EQ(s->nseries, 1);
    EXPECT_EQ(s->rc, 4);

    s = read("sortnames; var b a c;");
    ASSERT_EQ(s->nseries, 3);
    EXPECT_EQ(name(s->series[0].name), "a");
    EXPECT_EQ(name(s->series[1].name), "b");
    EXPECT_EQ(name(s->series[2].name), "c");
}

TEST_F(Readers, AccumulationAndCrossChecks) {
    // ACCUMULATE= has no effect without an ID statement, so it is reported and cleared.
    ZTSPROC* s = read("; var x / accumulate=total;");
    EXPECT_TRUE(issued(3009));
    EXPECT_EQ(s->an.statements[0].accumulate, 0);
    // One VAR statement gives ACCUMULATE= and the other does not, which draws message 3010.
    s = read("; id date interval=month; var x / accumulate=total; var y;");
    EXPECT_TRUE(issued(3010));
    // The ID statement gives no accumulation here, so the value in id.accumulate comes from the
    // VAR statement.
    s = read("; id date interval=month; var x / accumulate=total;");
    EXPECT_EQ(s->id.accumulate, 100);
    s = read("outcrosscorr=work.cc; var x;");
    EXPECT_NE(vmtest::message_text(3070).find("add a CROSSVAR variable"), std::string::npos)
        << "the message says what is missing";
    EXPECT_TRUE(issued(3072));
    // An output that cannot be filled must end without a handle, so later code can test the handle
    // alone.
    EXPECT_EQ(s->ds[DS_OUTCROSSCORR].handle, nullptr);
    s = read("outtrend=work.tr; id date interval=month; var x;");
    EXPECT_TRUE(issued(3011));
    EXPECT_TRUE(issued(3012));
    EXPECT_EQ(s->ds[DS_OUTTREND].handle, nullptr);
}

TEST_F(Readers, UnusableXmlFilerefIsDropped) {
    ZTSPROC* s = read("outxmlinfo=badref; var x;");
    EXPECT_TRUE(issued(3017));
    EXPECT_EQ(s->xmlinfo_given, 0);
    // The fileref is a field of eight bytes padded with blanks, so a dropped one is eight blanks,
    // not an empty string.
    EXPECT_EQ(std::string(s->xmlinfo_fileref, 8), "        ");
    EXPECT_EQ(s->rc, 8) << "an unassigned fileref is an error";
}

TEST_F(Readers, LagArrayShortfallEndsTheStep) {
    // the lag array of NLAG=10000 is the one large request of the readers
    auto& m = th.host().memory();
    // The cap is set after the parse, so only the readers meet it. An array of 10000 four-byte
    // integers needs 40000 bytes, twice the 20000 left.
    ZTSPROC* s = read("; var x; corr / nlag=10000;", [&m] { m.cap = m.in_use + 20000; });
    // The cap is lifted before the checks and TearDown, so later requests are not refused as well.
    m.cap = 0;
    // The count must be 0 when the array could not be had, or a later loop would walk lags that do
    // not exist.
    EXPECT_EQ(s->an.nlags, 0);
    EXPECT_EQ(s->abort, 1);
    EXPECT_GE(s->rc, 1016);
}

TEST_F(Readers, SsaGroups) {
    ZTSPROC* s = read("; id date interval=month; var x; ssa;");
    ASSERT_NE(s->an.ssa, nullptr);
    EXPECT_EQ(s->an.ssa_length, 24);
    EXPECT_EQ(s->an.ssa->groups, 2);
    // Masks count from 0: a length of 24 in two groups puts members 0 to 11 in the first and 12 to
    // 23 in the second, so these two lines check both sides of the border.
    EXPECT_EQ(s->an.ssa->masks[0][11], 1);
    EXPECT_EQ(s->an.ssa->masks[1][12], 1);
    // Member 9 lies beyond the length of 6 and is reported, yet its group still counts.
    s = read("; var x; ssa / length=6 groups=(1 2)(3)(9);");
    EXPECT_EQ(s->an.ssa_groups, 3);
    EXPECT_TRUE(issued(8042));
}

TEST(AccumulationName, CodesNamesAndLabels) {
    vmtest::TestHost th;
    ZTSNAME name{};
    ZTSLABEL label{};
    EXPECT_EQ(get_accumulation_name(4, &name, &label), 0);
    EXPECT_EQ(std::string(name.text, name.length), "LAST");
    EXPECT_GT(label.length, 0);
    // An unknown code returns -1 but still fills in a usable name, and the label may be null.
    EXPECT_EQ(get_accumulation_name(14, &name, nullptr), -1);
    EXPECT_EQ(std::string(name.text, name.length), "UNKNOWN");
}

struct SplitCase {
    int length, groups;
    std::vector<int> sizes;
    int result;
};

TEST(SsaOptions, SplitEvenlyAndMembers) {
    vmtest::TestHost th;
    ZTSPOOL* pool = host_pool_create(0, 1024, 6);
    // Members left over go to the first groups, so 7 in 3 is 3, 2, 2. With more groups than
    // members the call returns -99 but still hands out what there is: 1, 1, 0.
    for (const SplitCase& c :
         std::vector<SplitCase>{{12, 2, {6, 6}, 0}, {7, 3, {3, 2, 2}, 0}, {2, 3, {1, 1, 0}, -99}}) {
        ZTSSSAOPT* o = nullptr;
        ASSERT_EQ(create_ssa_options(pool, c.length, c.groups, 0.9, 1, 0, &o), 0);
        EXPECT_EQ(split_ssa_groups_evenly(o), c.result);
        // Start of the current group's block. The sizes 3, 2, 2 give starts 0, 3 and 5, which
        // shows that the groups are contiguous.
        int first = 0;
        for (int g = 0; g < c.groups; ++g) {
            int n = 0;
            for (int k = 0; k < c.length; ++k) n += o->masks[g][k];
            EXPECT_EQ(n, c.sizes[g]);
            // An empty group has no first member. For length 2 in 3 groups, first is already 2 at
            // the last group, past the end of the mask.
            if (c.sizes[g]) {
                EXPECT_EQ(o->masks[g][first], 1);
            }
            first += c.sizes[g];
        }
    }
    ZTSSSAOPT* o = nullptr;
    // Each failing call has one bad argument and its own code: -10 for the 1.5, -11 for the 3, -99
    // for the null pool.
    EXPECT_EQ(create_ssa_options(pool, 4, 1, 1.5, 1, 0, &o), -10);
    EXPECT_EQ(create_ssa_options(pool, 4, 1, 0.5, 3, 0, &o), -11);
    EXPECT_EQ(create_ssa_options(nullptr, 4, 1, 0.5, 1, 0, &o), -99);
    ASSERT_EQ(create_ssa_options(pool, 4, 2, 0.5, 2, 1, &o), 0);
    // Members count from 1 and fractions are cut off, so 4.9 is member 4, at mask index 3. Member
    // 5 exceeds the length of 4 and gives -13, but the members before it stay set.
    const double members[] = {1, 4.9, 5};
    EXPECT_EQ(set_ssa_group_members(o, 0, members, 3), -13);
    EXPECT_EQ(o->masks[0][0], 1);
    EXPECT_EQ(o->masks[0][3], 1);
    // Groups count from 0, so 2 is already out of range when there are two groups.
    EXPECT_EQ(set_ssa_group_members(o, 2, members, 1), -12);
    EXPECT_EQ(set_ssa_group_members(o, 0, members, 0), -99);
    host_pool_destroy(pool);
}

}  // namespace
