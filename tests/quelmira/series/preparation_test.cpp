// Preparation of one series, end to end: accumulation on both paths, ZEROMISS=,
// SETMISSING=, transforms and differencing, as OUT= and OUTSUM= show them.
#include "pipeline_support.h"

namespace pipetest {
namespace {

const double M = miss();

struct Prepared {
    Table out;
    Table sum;
};

class Preparation : public PipelineTest {
protected:
    // One series x; `id` is the ID statement after "id date", `var` the VAR options.
    Prepared prepare(const std::string& csv, const std::string& id, const std::string& var) {
        input("t", csv);
        run("proc velmoranth data=in.t out=work.o outsum=work.s; id date interval=month " + id + "; var x " +
            (var.empty() ? "" : "/ " + var) + "; run;");
        return {table("o"), table("s")};
    }
};

TEST_F(Preparation, ZeroMissBlanksLeadingAndTrailingZeros) {
    struct Case {
        const char* option;
        std::vector<std::string> x;
        std::vector<double> want;
    } cases[] = {
        {"zeromiss=left", {"0", "0", "5", "0", "7", "0"}, {M, M, 5, 0, 7, 0}},
        {"zeromiss=right", {"0", "0", "5", "0", "7", "0"}, {0, 0, 5, 0, 7, M}},
        {"zeromiss=both", {"0", "0", "5", "0", "7", "0"}, {M, M, 5, 0, 7, M}},
        {"zeromiss=right", {"4", "0", "0"}, {4, M, M}},
        {"zeromiss=both", {"0", "0", "0"}, {0, 0, 0}},
        {"zeromiss=left", {"0", "0", "0"}, {0, 0, 0}},
        {"zeromiss=both", {"0", ".", "3", "."}, {M, M, 3, M}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        Prepared p = prepare(monthly(c.x), "", c.option);
        ASSERT_TRUE(p.out.found);
        expect_values(p.out.column_values("x"), c.want);
        EXPECT_EQ(p.sum.num(0, "_STATUS_"), 0);
    }
}

TEST_F(Preparation, DifferencingOnTheSpan) {
    struct Case {
        const char* option;
        std::vector<std::string> x;
        std::vector<double> want;
        double status;
    } cases[] = {
        {"dif=1", {"3", "5", "9"}, {M, 2, 4}, 0},
        {"dif=(1 1)", {"3", "5", "9"}, {M, M, 2}, 0},
        // the span starts at the first value: leading missing periods stay out of it
        {"dif=1", {".", "3", "5", "9"}, {M, M, 2, 4}, 0},
        {"dif=2", {"1", "2", "4", "8", "16"}, {M, M, 3, 6, 12}, 0},
        {"dif=1", {"3"}, {M}, 6000},
        {"dif=5", {"3", "5", "9"}, {M, M, M}, 6000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " on " + std::to_string(c.x.size()));
        Prepared p = prepare(monthly(c.x), "", c.option);
        expect_values(p.out.column_values("x"), c.want);
        EXPECT_EQ(p.sum.num(0, "_STATUS_"), c.status);
    }
}

TEST_F(Preparation, SeasonalDifferencesFollowTheOrdinaryOnes) {
    // SDIF=1 with a season of two periods is a difference at lag 2, after DIF=1
    input("t", monthly({"1", "2", "4", "8", "16", "32"}));
    run("proc velmoranth data=in.t out=work.o seasonality=2; id date interval=month; var x / sdif=1 dif=1; run;");
    expect_values(table("o").column_values("x"), {M, M, M, 3, 6, 12});
}

TEST_F(Preparation, AccumulationOneObservationPerPeriod) {
    // START= and END= reach two months beyond the data on each side: the lead-in and
    // trailing periods have no observation and are missing whatever the statistic.
    const std::string id = "start='01NOV2019'd end='01JUN2020'd accumulate=";
    const std::vector<std::string> x = {"2", ".", "3", "4"};
    struct Case {
        const char* code;
        std::vector<double> want;
    } cases[] = {
        {"total", {M, M, 2, M, 3, 4, M, M}}, {"n", {M, M, 1, 0, 1, 1, M, M}},   {"nmiss", {M, M, 0, 1, 0, 0, M, M}},
        {"nobs", {M, M, 1, 1, 1, 1, M, M}},  {"std", {M, M, M, M, M, M, M, M}}, {"css", {M, M, 0, M, 0, 0, M, M}},
        {"uss", {M, M, 4, M, 9, 16, M, M}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Prepared p = prepare(monthly(x), id + c.code, "");
        expect_values(p.out.column_values("x"), c.want);
    }
}

TEST_F(Preparation, AccumulationWithGapsAndRepeats) {
    // Jan (two rows), Mar, Apr: a gap in February and a repeated January, with two
    // periods of lead-in and trailing. Every period without an observation, the
    // empty February as the lead-in and trailing ones, counts 0.
    const std::string csv = "date,x\n2020-01-01,1\n2020-01-15,.\n2020-03-01,5\n2020-04-01,4\n";
    const std::string id = "start='01NOV2019'd end='01JUN2020'd accumulate=";
    struct Case {
        const char* code;
        std::vector<double> want;
    } cases[] = {
        {"total", {M, M, 1, M, 5, 4, M, M}}, {"nobs", {0, 0, 2, 0, 1, 1, 0, 0}},  {"n", {0, 0, 1, 0, 1, 1, 0, 0}},
        {"nmiss", {0, 0, 1, 0, 0, 0, 0, 0}}, {"first", {M, M, 1, M, 5, 4, M, M}}, {"average", {M, M, 1, M, 5, 4, M, M}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Prepared p = prepare(csv, id + c.code, "");
        expect_values(p.out.column_values("x"), c.want);
        EXPECT_EQ(p.sum.num(0, "_STATUS_"), 0);
    }
}

TEST_F(Preparation, SetMissingFillsThePeriods) {
    struct Case {
        const char* option;
        std::vector<double> want;
    } cases[] = {
        {"setmissing=average", {3, 2, 3, 4, 3}},  {"setmissing=first", {2, 2, 2, 4, 2}},
        {"setmissing=last", {4, 2, 4, 4, 4}},     {"setmissing=min", {2, 2, 2, 4, 2}},
        {"setmissing=max", {4, 2, 4, 4, 4}},      {"setmissing=median", {3, 2, 3, 4, 3}},
        {"setmissing=previous", {M, 2, 2, 4, 4}}, {"setmissing=next", {2, 2, 4, 4, M}},
        {"setmissing=0", {0, 2, 0, 4, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        Prepared p = prepare(monthly({".", "2", ".", "4", "."}), "", c.option);
        expect_values(p.out.column_values("x"), c.want);
    }
}

TEST_F(Preparation, TransformsOnTheSpan) {
    struct Case {
        const char* option;
        std::vector<std::string> x;
        std::vector<double> want;
        double status;
    } cases[] = {
        // values outside the domain become missing without a failure
        {"transform=log", {"1", "0", "-2"}, {0, M, M}, 0},
        {"transform=sqrt", {"4", "9"}, {2, 3}, 0},
        // LOGISTIC takes its scale from the span, whatever the statement says
        {"transform=logistic", {".", "0.5", "80"}, {M, -5.293306, 1.386289}, 0},
        {"transform=boxcox(0.5)", {"4"}, {2}, 0},
        {"transform=boxcox(2)", {"-2"}, {1.5}, 0},
        // no value above 0: no LOGISTIC scale, a transform failure
        {"transform=logistic", {"0", "-1"}, {0, -1}, 7000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        Prepared p = prepare(monthly(c.x), "", c.option);
        expect_values(p.out.column_values("x"), c.want, 1e-6);
        EXPECT_EQ(p.sum.num(0, "_STATUS_"), c.status);
    }
}

TEST_F(Preparation, ASeriesWithoutValues) {
    Prepared p = prepare(monthly({".", ".", "."}), "", "");
    expect_values(p.out.column_values("x"), {M, M, M});
    ASSERT_EQ(p.sum.rows(), 1u);
    EXPECT_EQ(p.sum.num(0, "_STATUS_"), 6000);
    EXPECT_EQ(p.sum.num(0, "NOBS"), 3);
    EXPECT_EQ(p.sum.num(0, "N"), 0);
    EXPECT_EQ(p.sum.num(0, "NMISS"), 3);
    for (const char* c : {"START", "END", "STARTOBS", "ENDOBS", "MIN", "MAX", "MEAN", "STDDEV", "SUM"})
        EXPECT_TRUE(is_miss(p.sum.num(0, c))) << c;
    // 6000 is not a failed series: note 102 stays away
    EXPECT_EQ(count(101), 1);
    EXPECT_EQ(count(102), 0);
}

TEST_F(Preparation, SpanAndDescriptiveStatisticsInOutsum) {
    Prepared p = prepare(monthly({".", "1", ".", ".", "2", "."}), "", "");
    ASSERT_EQ(p.sum.rows(), 1u);
    EXPECT_EQ(p.sum.num(0, "STARTOBS"), 2);
    EXPECT_EQ(p.sum.num(0, "ENDOBS"), 5);
    EXPECT_EQ(p.sum.num(0, "NOBS"), 6);
    EXPECT_EQ(p.sum.num(0, "N"), 2);
    EXPECT_EQ(p.sum.num(0, "NMISS"), 4);
    EXPECT_DOUBLE_EQ(p.sum.num(0, "MEAN"), 1.5);
    EXPECT_NEAR(p.sum.num(0, "STDDEV"), 0.70710678, 1e-7);
    // START and END are the times of the span's first and last period (Feb and May 2020)
    EXPECT_EQ(p.sum.num(0, "START"), 21946);
    EXPECT_EQ(p.sum.num(0, "END"), 22036);
}

}  // namespace
}  // namespace pipetest
