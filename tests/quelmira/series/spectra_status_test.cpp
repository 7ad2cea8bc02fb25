// The singular spectrum and spectral steps in whole programs: each result of the
// singular spectrum analysis as its message, _STATUS_ and note 110 report it; memory
// failures of both analyses forced by the host's allocation-failure switch; a failed
// OUTSPECTRA= write.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "frame/calls.h"
#include "frame/runstate.h"
#include "host/dataset/dataset.h"
#include "pipeline_support.h"

namespace pipetest {
namespace {

// "1,2,...": the values of one series as CSV cells.
std::vector<std::string> cells(const std::vector<double>& v) {
    std::vector<std::string> out;
    for (double x : v) out.push_back(std::isnan(x) ? "." : std::to_string(x));
    return out;
}

std::vector<double> wave(int n) {
    std::vector<double> v;
    for (int t = 0; t < n; ++t) v.push_back(10 + (t % 12) * 0.5 + ((t * 7) % 5) * 0.25);
    return v;
}

// Two BY groups of one monthly series x: a with `a` values, b with 30 ordinary ones.
std::string groups(const std::vector<double>& a, const std::vector<double>& b = wave(30)) {
    std::string t = "g,date,x\n";
    auto add = [&t](const char* g, const std::vector<double>& v) {
        const std::string rows = monthly(cells(v), "h");
        size_t start = rows.find('\n') + 1;
        while (start < rows.size()) {
            const size_t end = rows.find('\n', start);
            t += std::string(g) + "," + rows.substr(start, end - start) + "\n";
            start = end + 1;
        }
    };
    add("a", a);
    add("b", b);
    return t;
}

class SpectralSteps : public PipelineTest {
protected:
    double info(const std::string& name) {
        Table t = table("pi");
        for (size_t r = 0; r < t.rows(); ++r)
            if (t.text(r, "_NAME_") == name) return t.num(r, "_VALUE_");
        return -1;
    }
};

const std::vector<int> kSsaMessages = {2100, 2101, 2102, 2110, 2111, 2112, 2113, 2114, 2115, 2116, 2117, 2120, 2121};

// What the values of group a do to its singular spectrum analysis; group b is
// analysed whatever happens to a.
TEST_F(SpectralSteps, SingularSpectrumResults) {
    const double nan = std::nan("");
    std::vector<double> gap = wave(30);
    gap[14] = nan;
    struct Case {
        const char* name;
        std::vector<double> a;
        const char* ssa;
        std::vector<int> issued;
        double status;
        const char* text = "";
        int times = 1;  // a setting's message comes for both groups
    };
    const std::vector<Case> cases = {
        {"ordinary", wave(30), "ssa / length=6;", {}, 0},
        {"a group without a component in the window",
         wave(30),
         "ssa / length=6 groups=(1 2)(8);",
         {2111},
         0,
         "A group of the singular spectrum analysis of the series x has no component within the window.",
         2},
        {"a window longer than the series allows",
         wave(20),
         "ssa / length=12;",
         {2112},
         0,
         "LENGTH=12 is longer than the series allows; the window length 10 is used for the series x."},
        {"two values",
         {4, 5},
         "ssa / length=6;",
         {2114, 2121},
         15000,
         "The series x has fewer than 3 values for the singular spectrum analysis."},
        {"a missing value inside the span",
         gap,
         "ssa / length=6;",
         {2120, 2121},
         15000,
         "The singular spectrum analysis cannot be computed for the series x: it has a missing value inside its "
         "span (SETMISSING= fills it), fewer than 4 values, or no variation."},
        {"a constant series with ADJUSTMEAN",
         std::vector<double>(30, 7.0),
         "ssa / length=6 adjustmean;",
         {2120, 2121},
         15000},
        {"a span of 3", {4, 6, 5}, "ssa / length=6;", {2120, 2121}, 15000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        input("t", groups(c.a));
        run(std::string("proc velmoranth data=in.t outssa=work.ssa outsum=work.s outprocinfo=work.pi; by g; "
                        "id date interval=month; var x; ") +
            c.ssa + " run;");
        for (int m : kSsaMessages) {
            const bool wanted = std::find(c.issued.begin(), c.issued.end(), m) != c.issued.end();
            EXPECT_EQ(count(m), wanted ? c.times : 0) << m;
        }
        if (*c.text) {
            EXPECT_EQ(text(c.issued.front()), c.text);
        }
        if (count(2121) > 0) {
            EXPECT_EQ(text(2121), "The singular spectrum analysis of the series x failed.");
        }
        Table s = table("s");
        ASSERT_EQ(s.rows(), 2u);
        EXPECT_EQ(s.where("g", "a").num(0, "_STATUS_"), c.status);
        EXPECT_EQ(s.where("g", "b").num(0, "_STATUS_"), 0);
        // a failed series still gets its rows, with missing groups
        Table o = table("ssa");
        EXPECT_EQ(o.where("g", "a").rows(), c.a.size());
        EXPECT_EQ(o.where("g", "b").rows(), 30u);
        const bool failed = c.status != 0;
        EXPECT_EQ(count(110), failed ? 1 : 0);
        if (failed) {
            EXPECT_EQ(text(110), "The OUTSSA= data set lacks the output of 1 series.");
            EXPECT_TRUE(is_miss(o.where("g", "a").num(0, "GROUP1")));
        }
        EXPECT_EQ(info("FAILURES"), 0);
        EXPECT_EQ(max_status(), 0);
        EXPECT_TRUE(not_built().empty()) << not_built().front();
    }
}

// The error limit silences the computation's messages, not the failure.
TEST_F(SpectralSteps, ErrorLimitSilencesSingularSpectrumMessages) {
    input("t", groups({4, 5}, {4, 5}));
    run("proc velmoranth data=in.t outssa=work.ssa outsum=work.s maxerror=1; by g; id date interval=month; "
        "var x; ssa / length=6; run;");
    EXPECT_EQ(count(2114), 1);  // group a; group b is beyond the limit
    EXPECT_EQ(count(2121), 1);
    Table s = table("s");
    EXPECT_EQ(s.num(0, "_STATUS_"), 15000);
    EXPECT_EQ(s.num(1, "_STATUS_"), 15000);
    EXPECT_EQ(text(110), "The OUTSSA= data set lacks the output of 2 series.");
}

// Memory of the singular spectrum analysis runs short in group a, for its record
// or for its arrays: 2100, 116, the group ends, the shortfall is noted; group b is
// analysed, and the step fails.
TEST_F(SpectralSteps, SingularSpectrumMemoryEndsTheGroup) {
    for (int64_t request : {0, 1}) {
        SCOPED_TRACE(request);
        fail_plan() = {1, request};
        input("t", groups(wave(30)));
        run("proc velmoranth data=in.t outssa=work.ssa outsum=work.s; by g; id date interval=month; var x; "
            "ssa / length=6; run;");
        EXPECT_EQ(count(2100), 1);
        EXPECT_EQ(text(2100), "There is not enough memory for the singular spectrum analysis of the series x.");
        EXPECT_EQ(max_status(), 116);
        EXPECT_GT(th.host().memory().noted, 0);
        EXPECT_EQ(th.host().memory().shortfall, 0);
        EXPECT_EQ(count(110), 1);
        // group a ends and group b goes on, but a step that ran short of memory has
        // failed: none of its outputs replaces a data set
        EXPECT_EQ(text(101), "Series processed: 2.");
        EXPECT_FALSE(table("s").found);
        EXPECT_FALSE(table("ssa").found);
    }
}

// The spectral work of series x cannot be had: 2091, the series keeps its status,
// the group goes on and the shortfall is settled, so that the next series' analyses
// (y's singular spectrum record) do not take it for theirs. The host's report of the
// shortfall is an error: the step fails and none of its outputs replaces a data set.
// The failing request is the first one after x's singular spectrum analysis that
// gives 2091.
TEST_F(SpectralSteps, SpectralMemoryFailsNoSeries) {
    std::string csv = "date,x,y\n";
    for (int t = 0; t < 24; ++t) {
        const int m = t % 12 + 1;
        csv += std::to_string(2020 + t / 12) + "-" + (m < 10 ? "0" : "") + std::to_string(m) + "-01," +
               std::to_string(3 + t % 5) + "," + std::to_string(7 + t % 3) + "\n";
    }
    input("t", csv);
    bool reached = false;
    for (int64_t request = 0; request < 200 && !reached; ++request) {
        fail_plan() = {1, request};
        run("proc velmoranth data=in.t outspectra=work.sp outssa=work.ssa outsum=work.s; id date interval=month; "
            "var x y; ssa / length=6; run;");
        reached = count(2091) > 0;
    }
    ASSERT_TRUE(reached);
    EXPECT_EQ(count(2091), 1);
    EXPECT_EQ(text(2091), "There is not enough memory for the spectral analysis of the series x.");
    EXPECT_EQ(count(2100), 0);
    EXPECT_EQ(count(111), 0);
    EXPECT_GT(th.host().memory().noted, 0);
    EXPECT_EQ(th.host().memory().shortfall, 0);
    EXPECT_NE(max_status(), 116);
    EXPECT_EQ(count(102), 0) << "no series failed";
    EXPECT_TRUE(th.host().step().error_detected);
    for (const char* member : {"s", "sp", "ssa"}) EXPECT_FALSE(table(member).found) << member;
}

// A failed write of OUTSPECTRA= in group b: note 111 counts its series (16000) and
// the step fails.
void fail_spectra_writes_in_second_group(ZTSPROC* s) {
    if (groups_seen() == 1)
        if (host::ds::DataSet* d = host::ds::data_set_of(s->ds[DS_OUTSPECTRA].handle)) {
            d->failed = true;
            d->fail_reason = "the disk is full";
        }
    analyze_with_failure(s);
}
void step_failing_spectra_writes() {
    ZTSDRIVERCALLS calls = default_driver_calls();
    calls.analyze_series = &fail_spectra_writes_in_second_group;
    groups_seen() = 0;
    run_procedure_with(calls);
}

TEST_F(SpectralSteps, FailedSpectraWriteFailsTheSeries) {
    input("t", groups(wave(30)));
    vmtest::run_program(th,
                        "proc velmoranth data=in.t outspectra=work.sp outsum=work.s outprocinfo=work.pi; by g; "
                        "id date interval=month; var x; run;",
                        dir_, &step_failing_spectra_writes);
    EXPECT_EQ(count(111), 1);
    EXPECT_EQ(text(111), "The OUTSPECTRA= data set lacks the output of 1 series.");
    // the unwritten data set fails the step: none of its outputs replaces a data set
    EXPECT_EQ(text(101), "Series processed: 2.");
    for (const char* member : {"s", "sp", "pi"}) EXPECT_FALSE(table(member).found) << member;
}

}  // namespace
}  // namespace pipetest
