// The analysis steps of the pipeline: their messages against the catalogue and the
// severity rule, a series whose values an analysis cannot take among many BY
// groups, and the routine run for a pair of series.
#include <cstring>
#include <memory>
#include <vector>

#include "frame/runstate.h"
#include "host/messages/catalog/catalog.h"
#include "host/messages/issued.h"
#include "pipeline_support.h"
#include "series/analysis_step.h"
#include "series/pipeline.h"

namespace pipetest {
namespace {

const host::catalog::Message* message(int number) { return host::catalog::host_catalog().find(719, number); }

// Every message of every step is in the catalogue with the severity the step gives
// it; a memory shortfall is an ERROR, what the series' values do to an analysis is
// a WARNING or a NOTE.
TEST(AnalysisSteps, MessagesFollowTheSeverityRule) {
    ASSERT_FALSE(series_analysis_steps().empty());
    std::vector<const AnalysisStep*> steps;
    for (const AnalysisStep& step : series_analysis_steps()) steps.push_back(&step);
    for (const AnalysisStep* each : steps) {
        const AnalysisStep& step = *each;
        SCOPED_TRACE(step.name);
        ASSERT_NE(message(step.memory_message), nullptr);
        EXPECT_EQ(message(step.memory_message)->severity, 'E');
        EXPECT_NE(step.compute, nullptr);
        EXPECT_EQ(step.create == nullptr, step.has_record == nullptr);
        auto check = [](const StepMessages& m, bool data) {
            for (const StepMessage& e : m.entries) {
                SCOPED_TRACE(e.number);
                const host::catalog::Message* c = message(e.number);
                ASSERT_NE(c, nullptr);
                EXPECT_EQ(c->severity, e.severity);
                if (data) {
                    EXPECT_NE(e.severity, 'E');
                }
            }
            if (m.after_failure != 0) {
                ASSERT_NE(message(m.after_failure), nullptr);
                EXPECT_EQ(message(m.after_failure)->severity, 'N');
            }
        };
        check(step.create_messages, false);
        check(step.compute_messages, true);
    }
}

// The pair step stands once in the table, apart from the steps of each series: it has
// no _STATUS_ and a series without a value is no failure of it.
TEST(AnalysisSteps, OnePairStepTheCrossCorrelation) {
    int pairs = 0;
    for (const AnalysisStep& step : series_analysis_steps()) {
        SCOPED_TRACE(step.name);
        if (!(step.traits & kStepForPairs)) {
            EXPECT_NE(step.status, 0);
            continue;
        }
        ++pairs;
        EXPECT_EQ(&step, &cross_correlation_step());
        EXPECT_EQ(step.data_set, DS_OUTCROSSCORR);
        EXPECT_EQ(step.status, 0);
        EXPECT_EQ(step.traits & (kStepCountsSeriesWithoutValue | kStepNeedsSeasons), 0);
    }
    EXPECT_EQ(pairs, 1);
}

class StepPrograms : public PipelineTest {};

// One series that a multiplicative decomposition cannot take, in one BY group of
// many: a warning naming it, its status and its count; every other group is
// decomposed and the step succeeds.
TEST_F(StepPrograms, OneBadSeriesAmongManyGroupsIsNoFailure) {
    std::string csv = "g,date,x\n";
    const int groups = 40, bad = 17;
    for (int g = 0; g < groups; ++g)
        for (int i = 0; i < 24; ++i) {
            const int v = (g == bad && i == 5) ? -3 : 50 + g + (i % 12) * 2 + i;
            const int month = i % 12 + 1;
            csv += "g" + std::to_string(100 + g) + "," + std::to_string(2020 + i / 12) + "-" + (month < 10 ? "0" : "") +
                   std::to_string(month) + "-01," + std::to_string(v) + "\n";
        }
    input("m", csv);
    EXPECT_EQ(run("proc velmoranth data=in.m outdecomp=work.d outsum=work.s; by g; id date interval=month; "
                  "var x; decomp sa / mode=mult; run;"),
              0)
        << th.log();
    EXPECT_EQ(max_status(), 0);
    EXPECT_EQ(count(2011), 1);
    EXPECT_EQ(
        text(2011),
        "The series x has a value too close to 0 or below it: the multiplicative decomposition cannot be formed.");
    EXPECT_EQ(count(2016), 1);
    for (const auto& m : host::issued_messages())
        if (m.number == 2011) {
            EXPECT_EQ(m.severity, 'W');
        }
    Table s = table("s");
    ASSERT_EQ(s.rows(), static_cast<size_t>(groups));
    for (int g = 0; g < groups; ++g) EXPECT_EQ(s.num(static_cast<size_t>(g), "_STATUS_"), g == bad ? 10000 : 0) << g;
    Table d = table("d");
    ASSERT_EQ(d.rows(), static_cast<size_t>(groups * 24));
    EXPECT_TRUE(is_miss(d.where("g", "g117").num(10, "SA")));
    EXPECT_FALSE(is_miss(d.where("g", "g118").num(10, "SA")));
    EXPECT_EQ(text(106), "The OUTDECOMP= data set lacks the output of 1 series.");
    EXPECT_EQ(text(101), "Series processed: 40.");
}

// A pair of series runs through the same routine: the messages name both series,
// the failure counts against the pair's data set, and no series status is set.
class PairStep : public ::testing::Test {
protected:
    void SetUp() override {
        th.begin_step();
        host::clear_issued_messages();
        s.reset(new ZTSPROC{});
        s->max_error = 50;
        set(a, "X");
        set(b, "Y");
    }
    void TearDown() override { th.end_step(); }
    static void set(ZTSNAME& n, const char* text) {
        std::memset(n.text, ' ', sizeof n.text);
        n.length = static_cast<int16_t>(std::strlen(text));
        std::memcpy(n.text, text, std::strlen(text));
    }

    vmtest::TestHost th;
    std::unique_ptr<ZTSPROC> s;
    ZTSNAME a{}, b{};
};

int32_t g_result = 0;
int g_written = 0;

StepResult fake_compute(ZTSPROC*, const AnalysisSubject& subject) {
    EXPECT_TRUE(subject.is_pair());
    return {g_result, 0, 0};
}
void fake_write(ZTSPROC*) { ++g_written; }

// a catalogue message with two names stands in for a pair message
constexpr StepMessage kPairMessages[] = {{kAnyResult, 4960, 'E'}};

const AnalysisStep kPairStep = {"pair", DS_OUTCROSSCORR, STATUS_CORRELATION, kStepForPairs, 4960,   nullptr, nullptr,
                                {},     &fake_compute,   {kPairMessages},    &fake_write,   nullptr};

TEST_F(PairStep, FailureCountsAgainstThePairAndNamesBoth) {
    int32_t pairs_failed = 0;
    const AnalysisSubject pair{&a, &b, &pairs_failed};
    bool error = false;
    g_written = 0;

    g_result = 0;
    EXPECT_TRUE(run_analysis_step(s.get(), kPairStep, pair, &error));
    EXPECT_FALSE(error);
    EXPECT_EQ(pairs_failed, 0);
    EXPECT_TRUE(host::issued_messages().empty());

    g_result = -4;
    EXPECT_TRUE(run_analysis_step(s.get(), kPairStep, pair, &error));
    EXPECT_TRUE(error);
    EXPECT_EQ(pairs_failed, 1);
    EXPECT_EQ(s->fail_crosscorr, 0);
    EXPECT_EQ(s->cur.status, 0.0);
    EXPECT_EQ(g_written, 2);
    ASSERT_EQ(host::issued_messages().size(), 1u);
    EXPECT_EQ(host::issued_messages()[0].text, "The column X cannot be added to the output data set Y.");
}

}  // namespace
}  // namespace pipetest
