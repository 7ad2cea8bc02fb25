// Every preparation and analysis status a series can end with, forced by its input
// or by the host's allocation-failure switch, as OUTSUM=, the step's counters
// (OUTPROCINFO=) and the summary notes report it.
#include "pipeline_support.h"

namespace pipetest {
namespace {

const double M_ = miss();

// Two BY groups of one series x: group a has a gap in March, group b none.
std::string two_groups(const std::string& a_values = "1,2,4,5", const std::string& b_values = "1,.,3,4") {
    auto rows = [](const std::string& g, const std::string& values, bool gap) {
        std::string t;
        const char* months[] = {"01", "02", "04", "05"};
        const char* plain[] = {"01", "02", "03", "04"};
        size_t i = 0, start = 0;
        for (int k = 0; k < 4; ++k) {
            size_t end = values.find(',', start);
            std::string v = values.substr(start, end == std::string::npos ? std::string::npos : end - start);
            start = end + 1;
            t += g + ",2020-" + (gap ? months[i] : plain[i]) + "-01," + v + "\n";
            ++i;
        }
        return t;
    };
    return "g,date,x\n" + rows("a", a_values, true) + rows("b", b_values, false);
}

struct Outcome {
    Table sum;
    Table out;
    Table info;
};

class Status : public PipelineTest {
protected:
    Outcome run_case(const std::string& csv, const std::string& id, const std::string& var,
                     const std::string& extra_outputs = "") {
        input("t", csv);
        run("proc velmoranth data=in.t out=work.o outsum=work.s outprocinfo=work.pi " + extra_outputs +
            "; by g; id date interval=month " + id + "; var x" + (var.empty() ? "" : " / " + var) + "; run;");
        return {table("s"), table("o"), table("pi")};
    }
    static double info(const Table& t, const std::string& name) {
        for (size_t r = 0; r < t.rows(); ++r)
            if (t.text(r, "_NAME_") == name) return t.num(r, "_VALUE_");
        ADD_FAILURE() << "no OUTPROCINFO= row " << name;
        return -1;
    }
};

TEST_F(Status, AccumulationFailureWritesMissingValues) {
    fail_plan() = {1, 0};  // the AVERAGE work array of group a
    Outcome o = run_case(two_groups(), "accumulate=average", "");
    Table a = o.sum.where("g", "a"), b = o.sum.where("g", "b");
    ASSERT_EQ(a.rows(), 1u);
    EXPECT_EQ(a.num(0, "_STATUS_"), 3000);
    EXPECT_EQ(b.num(0, "_STATUS_"), 0);
    // an empty span, whatever an earlier series had
    for (const char* c : {"START", "END", "STARTOBS", "ENDOBS"}) EXPECT_TRUE(is_miss(a.num(0, c))) << c;
    EXPECT_EQ(a.num(0, "NOBS"), 5);
    EXPECT_EQ(a.num(0, "NMISS"), 5);
    // OUT= carries missing values for the failed series, the other group its own
    expect_values(o.out.where("g", "a").column_values("x"), {M_, M_, M_, M_, M_});
    expect_values(o.out.where("g", "b").column_values("x"), {1, M_, 3, 4});
    EXPECT_EQ(info(o.info, "SERIES"), 2);
    EXPECT_EQ(info(o.info, "FAILURES"), 1);
    EXPECT_EQ(count(101), 1);
    EXPECT_EQ(text(101), "Series processed: 2.");
    EXPECT_EQ(count(102), 1);
    EXPECT_LE(max_status(), 4);
}

TEST_F(Status, ReplacementFailure) {
    fail_plan() = {2, 0};  // the MEDIAN work array of group b
    Outcome o = run_case(two_groups(), "", "setmissing=median");
    EXPECT_EQ(o.sum.where("g", "a").num(0, "_STATUS_"), 0);
    Table b = o.sum.where("g", "b");
    EXPECT_EQ(b.num(0, "_STATUS_"), 4000);
    EXPECT_EQ(b.num(0, "NMISS"), 4);
    // the accumulated series as it stood goes to OUT=
    expect_values(o.out.where("g", "b").column_values("x"), {1, M_, 3, 4});
    expect_values(o.out.where("g", "a").column_values("x"), {1, 2, 3, 4, 5});  // March got the median
    EXPECT_EQ(info(o.info, "FAILURES"), 1);
    EXPECT_EQ(count(102), 1);
}

TEST_F(Status, NoValueCountsTheAnalysisOutputs) {
    Outcome o = run_case(two_groups(".,.,.,.", "1,2,3,4"), "", "", "outfreq=work.f");
    EXPECT_EQ(o.sum.where("g", "a").num(0, "_STATUS_"), 6000);
    EXPECT_EQ(o.sum.where("g", "b").num(0, "_STATUS_"), 0);
    EXPECT_EQ(info(o.info, "FAILURES"), 0);
    EXPECT_EQ(info(o.info, "OUTFREQ"), 1);
    EXPECT_EQ(count(102), 0);
    EXPECT_EQ(count(109), 1);
    EXPECT_EQ(text(109), "The OUTFREQ= data set lacks the output of 1 series.");
    Table f = table("f");
    EXPECT_EQ(f.where("g", "a").rows(), 0u);
    EXPECT_EQ(f.where("g", "b").rows(), 8u);  // four values overall and in their four seasons
}

TEST_F(Status, TransformFailure) {
    Outcome o = run_case(two_groups("0,-1,0,-2", "1,2,3,4"), "", "transform=logistic");
    EXPECT_EQ(o.sum.where("g", "a").num(0, "_STATUS_"), 7000);
    EXPECT_EQ(o.sum.where("g", "b").num(0, "_STATUS_"), 0);
    EXPECT_EQ(info(o.info, "FAILURES"), 1);
    EXPECT_EQ(count(102), 1);
}

TEST_F(Status, FrequencyMemoryFailureEndsTheGroup) {
    fail_plan() = {1, 0};  // the frequency table of group a
    Outcome o = run_case(two_groups(), "", "", "outfreq=work.f");
    EXPECT_EQ(count(2090), 1);
    EXPECT_EQ(text(2090), "There is not enough memory for the value frequencies of the series x.");
    EXPECT_EQ(max_status(), 116);
    EXPECT_EQ(count(109), 1);
    EXPECT_GT(th.host().memory().noted, 0);
    // group a ends before its rows and group b goes on, but a step that ran short
    // of memory has failed: none of its outputs replaces a data set
    EXPECT_EQ(text(101), "Series processed: 2.");
    for (const Table* t : {&o.sum, &o.out, &o.info}) EXPECT_FALSE(t->found);
    EXPECT_FALSE(table("f").found);
}

TEST_F(Status, ErrorLimitSilencesTheFrequencyMessage) {
    fail_plan() = {1, 0};
    run_case(two_groups(), "", "", "outfreq=work.f maxerror=0");
    EXPECT_EQ(count(2090), 0);
    EXPECT_EQ(count(120), 1);  // one series with analysis errors, beyond the limit of 0
    EXPECT_EQ(max_status(), 116);
}

TEST_F(Status, StatisticsWithoutACompletePeriodAreCounted) {
    // group a has no value at all: no trend period and no season gets a complete result
    Outcome o =
        run_case(two_groups(".,.,.,.", "1,2,3,4"), "accumulate=total", "", "outtrend=work.tr outseason=work.se");
    EXPECT_EQ(info(o.info, "OUTTREND"), 1);
    EXPECT_EQ(info(o.info, "OUTSEASON"), 1);
    EXPECT_EQ(text(103), "The OUTTREND= data set lacks the output of 1 series.");
    EXPECT_EQ(text(104), "The OUTSEASON= data set lacks the output of 1 series.");
    // the rows are written all the same: one per period, one per season
    EXPECT_EQ(table("tr").where("g", "a").rows(), 5u);
    EXPECT_EQ(table("se").where("g", "a").rows(), 12u);
}

TEST_F(Status, InDatabaseAccumulationLeavesNoRawStatistics) {
    call_overrides().decide = [](ZTSPROC* s) {
        s->indb.mode = 1;
        return 0;
    };
    call_overrides().finish_indb = [](ZSQLUSE*) {};
    call_overrides().run_accumulation = [](ZTSPROC*) { return 0; };
    input("t", "g,date,x,y\na,2020-01-01,1,2\na,2020-02-01,3,4\nb,2020-01-01,5,6\n");
    run("proc velmoranth data=in.t outsum=work.s outtrend=work.tr outseason=work.se; by g;"
        " id date interval=month accumulate=total; var x; crossvar y; run;");
    EXPECT_EQ(table("tr").rows(), 0u);
    EXPECT_EQ(table("se").rows(), 0u);
    EXPECT_EQ(table("s").rows(), 2u);  // the series themselves are prepared and summarised
    // one note of each kind per VAR series and group; none for the CROSSVAR series
    EXPECT_EQ(count(62), 2);
    EXPECT_EQ(count(63), 2);
}

}  // namespace
}  // namespace pipetest
