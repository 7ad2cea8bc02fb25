// The spectral analysis in whole programs without OUTSPECTRA=: PLOTS= asks for it,
// and its messages name the series. The singular spectrum step reports each result
// of compute_ssa as the printed output does.
#include <cstring>

#include "analyses/ssa.h"
#include "pipeline_support.h"
#include "series/analysis_step.h"
#include "series/pipeline.h"

namespace pipetest {
namespace {

class SpectraPrograms : public PipelineTest {};

TEST_F(SpectraPrograms, PeriodogramPlotsAnalyseWithoutRows) {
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
        {"WEIGHTS 1 -1", {"3", "1", "4", "1", "5", "9", "2", "6"}, "spectra / weights 1 -1;", {2094}, {2092}, "WEIGHTS"},
        {"QS with C=0 on 15 values",
         {"3", "1", "4", "1", "5", "9", "2", "6", "5", "3", "5", "8", "9", "7", "9"},
         "spectra / qs c=0;", {2094}, {}, "QS"},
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
        // the graphs are not built, so the step fails and OUTSUM= replaces no data
        // set; the spectral messages above are all the analysis leaves
        EXPECT_FALSE(table("s").found);
        for (const auto& t : not_built()) EXPECT_EQ(t.find("analyze_spectra"), std::string::npos) << t;
    }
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
