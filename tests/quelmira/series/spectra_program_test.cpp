// The spectral analysis in whole programs without OUTSPECTRA=: PLOTS= asks for it,
// and its messages name the series. The singular spectrum step reports each result
// of compute_ssa as the printed output does.
#include <algorithm>
#include <cstring>

#include "analyses/ssa.h"
#include "host/output/delivery.h"
#include "pipeline_support.h"
#include "series/analysis_step.h"
#include "series/pipeline.h"

namespace pipetest {
namespace {

class SpectraPrograms : public PipelineTest {
protected:
    void TearDown() override {
        host::out::reset();
        PipelineTest::TearDown();
    }
    // A listing, and an HTML report when graphics are on (the plots need one).
    void graphics(bool on) {
        host::out::Settings o;
        o.listing_path = (dir_ / "listing.txt").string();
        if (on) o.html_path = (dir_ / "report.html").string();
        std::string err;
        ASSERT_TRUE(host::out::configure(o, err)) << err;
    }
};

// With an HTML report, PLOTS=PERIODOGRAM runs the spectral analysis without
// OUTSPECTRA=: its messages name the series, and the step writes OUTSUM=.
TEST_F(SpectraPrograms, PeriodogramPlotsAnalyseWithoutRows) {
    graphics(true);
    struct Case {
        const char* name;
        std::vector<std::string> values;
        const char* spectra;
        std::vector<int> issued, silent;
        const char* text_2094;
    };
    const std::vector<Case> cases = {
        {"complete series", {"3", "1", "4", "1", "5", "9", "2", "6"}, "", {}, {2091, 2092, 2093, 2094}, ""},
        {"a missing value", {"3", "1", ".", "1", "5", "9", "2", "6"}, "", {2092}, {2094}, ""},
        {"WEIGHTS 1 -1",
         {"3", "1", "4", "1", "5", "9", "2", "6"},
         "spectra / weights 1 -1;",
         {2094},
         {2092},
         "WEIGHTS"},
        {"QS with C=0 on 15 values",
         {"3", "1", "4", "1", "5", "9", "2", "6", "5", "3", "5", "8", "9", "7", "9"},
         "spectra / qs c=0;",
         {2094},
         {},
         "QS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        input("t", monthly(c.values));
        run(std::string("proc velmoranth data=in.t outsum=work.s plots=periodogram; id date interval=month; var x; ") +
            c.spectra + " run;");
        for (int m : c.issued) EXPECT_EQ(count(m), 1) << m;
        for (int m : c.silent) EXPECT_EQ(count(m), 0) << m;
        if (*c.text_2094) {
            EXPECT_NE(text(2094).find(c.text_2094), std::string::npos) << text(2094);
            EXPECT_NE(text(2094).find(" x"), std::string::npos) << text(2094);
        }
        // the spectral graphs are drawn: the step ends and writes OUTSUM=
        EXPECT_TRUE(table("s").found);
        EXPECT_TRUE(not_built().empty());
    }
}

// Without a report the plots are left out (note 3090), and with them the spectral
// analysis that only they asked for.
TEST_F(SpectraPrograms, PeriodogramPlotsWithoutAReportAnalyseNothing) {
    graphics(false);
    input("t", monthly({"3", "1", ".", "1", "5", "9", "2", "6"}));
    run("proc velmoranth data=in.t outsum=work.s plots=periodogram; id date interval=month; var x; run;");
    EXPECT_EQ(count(3090), 1);
    for (int m : {2091, 2092, 2093, 2094}) EXPECT_EQ(count(m), 0) << m;
    Table s = table("s");
    ASSERT_EQ(s.rows(), 1u);
    EXPECT_EQ(s.num(0, "_STATUS_"), 0);
}

// The step's table gives each result of compute_ssa the message of
// ssa_result_message; only 2112 carries the window numbers.
TEST(SsaStep, ReportsEveryResultAsThePrintedOutput) {
    const AnalysisStep* ssa = nullptr;
    for (const AnalysisStep& step : series_analysis_steps())
        if (std::strcmp(step.name, "singular spectrum analysis") == 0) ssa = &step;
    ASSERT_NE(ssa, nullptr);
    EXPECT_EQ(ssa->data_set, DS_OUTSSA);
    EXPECT_EQ(ssa->compute_messages.after_failure, kSsaFailedMessage);
    for (int32_t r : {3, 2, 1, -1, -2, -3, -4, -5, -6, -7, -11, -99, 4}) {
        SCOPED_TRACE(r);
        const StepMessage* found = nullptr;
        for (const StepMessage& e : ssa->compute_messages.entries)
            if (e.result == kAnyResult || e.result == r) {
                found = &e;
                break;
            }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->number, ssa_result_message(r));
        EXPECT_EQ(found->counted, found->number == 2112);
    }
}

}  // namespace
}  // namespace pipetest
