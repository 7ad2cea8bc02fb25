// Whole programs on real CSV inputs: BY groups, several VAR and CROSSVAR series
// through the series store, the series kinds, and what an ordinary run leaves in
// the log and the trace.
#include "pipeline_support.h"

namespace pipetest {
namespace {

const double M = miss();

// Stores a and b, three months each, values x, y and z; store b lacks February of z.
const char* kStores =
    "store,date,x,y,z\n"
    "a,2021-01-01,1,10,100\n"
    "a,2021-02-01,2,20,200\n"
    "a,2021-03-01,3,30,300\n"
    "b,2021-01-01,4,40,400\n"
    "b,2021-02-01,5,50,.\n"
    "b,2021-03-01,6,60,600\n";

class Programs : public PipelineTest {};

TEST_F(Programs, VarAndCrossvarSeriesThroughTheStore) {
    input("t", kStores);
    EXPECT_EQ(run("proc velmoranth data=in.t out=work.o outsum=work.s;\n"
                  "  by store; id date interval=month; var x y / transform=log; crossvar z / dif=1;\n"
                  "run;\n"),
              0);
    Table o = table("o");
    ASSERT_TRUE(o.found);
    EXPECT_EQ(o.joined_names(), "store date x y z");
    ASSERT_EQ(o.rows(), 6u);
    expect_values(o.column_values("x"), {0, std::log(2.0), std::log(3.0), std::log(4.0), std::log(5.0), std::log(6.0)});
    expect_values(o.column_values("y"),
                  {std::log(10.0), std::log(20.0), std::log(30.0), std::log(40.0), std::log(50.0), std::log(60.0)});
    // the CROSSVAR series is prepared too: differenced within each group
    expect_values(o.column_values("z"), {M, 100, 100, M, M, M});

    Table s = table("s");
    ASSERT_EQ(s.rows(), 4u);  // VAR series only, in series order per group
    EXPECT_EQ(s.text(0, "store"), "a");
    EXPECT_EQ(s.text(0, "_NAME_"), "x");
    EXPECT_EQ(s.text(1, "_NAME_"), "y");
    EXPECT_EQ(s.text(2, "store"), "b");
    EXPECT_NEAR(s.num(2, "MEAN"), std::log(120.0) / 3, 1e-12);
    EXPECT_EQ(s.num(3, "N"), 3);
    EXPECT_EQ(text(101), "Series processed: 6.");
    EXPECT_TRUE(not_built().empty()) << not_built().front();
}

TEST_F(Programs, OnlyCrossvarStatementsAnalyseEverySeries) {
    input("t", kStores);
    run("proc velmoranth data=in.t outsum=work.s; by store; id date interval=month; crossvar x z; run;");
    Table s = table("s");
    ASSERT_EQ(s.rows(), 4u);
    EXPECT_EQ(s.text(1, "_NAME_"), "z");
    EXPECT_EQ(s.num(3, "NMISS"), 1);
    EXPECT_EQ(s.num(3, "STARTOBS"), 1);
    EXPECT_EQ(s.num(3, "ENDOBS"), 3);
}

TEST_F(Programs, AFailedSeriesBesideAGoodOne) {
    // ACCUMULATE=AVERAGE takes work memory; TOTAL does not. The first request of the
    // pipeline is y's, and it fails.
    input("t", "date,x,y\n2021-01-01,1,1\n2021-01-01,2,2\n2021-03-01,3,3\n");
    fail_plan() = {1, 0};
    run("proc velmoranth data=in.t out=work.o outsum=work.s; id date interval=month accumulate=total;\n"
        "  var x; var y / accumulate=average; run;");
    Table s = table("s");
    ASSERT_EQ(s.rows(), 2u);
    EXPECT_EQ(s.num(0, "_STATUS_"), 0);
    EXPECT_EQ(s.num(0, "STARTOBS"), 1);
    EXPECT_EQ(s.num(1, "_STATUS_"), 3000);
    for (const char* c : {"START", "END", "STARTOBS", "ENDOBS"}) EXPECT_TRUE(is_miss(s.num(1, c))) << c;
    Table o = table("o");
    expect_values(o.column_values("x"), {3, M, 3});
    expect_values(o.column_values("y"), {M, M, M});
    EXPECT_EQ(text(102), "Series that could not be processed: 1.");
}

TEST_F(Programs, OrdinaryRunLeavesNoTrace) {
    input("t", kStores);
    EXPECT_EQ(run("proc velmoranth data=in.t out=work.o outsum=work.s outfreq=work.f outtrend=work.tr\n"
                  "  outseason=work.se outprocinfo=work.pi;\n"
                  "  by store; id date interval=month accumulate=total setmissing=0;\n"
                  "  var x y; crossvar z; run;"),
              0);
    EXPECT_TRUE(not_built().empty()) << not_built().front();
    for (const char* member : {"o", "s", "f", "tr", "se", "pi"}) EXPECT_TRUE(table(member).found) << member;
    EXPECT_EQ(count(102), 0);
    EXPECT_LE(max_status(), 4);
}

TEST_F(Programs, FrequenciesPerSeason) {
    // quarterly seasons of a monthly series: OUTFREQ= lists the values overall and by season
    input("t", monthly({"1", "2", "1", "2", "2", "2"}));
    run("proc velmoranth data=in.t outfreq=work.f seasonality=3; id date interval=month; var x; run;");
    Table f = table("f");
    ASSERT_TRUE(f.found);
    ASSERT_GE(f.rows(), 2u);
    EXPECT_EQ(f.num(0, "VALUES"), 1);
    EXPECT_EQ(f.num(0, "COUNTS"), 2);
    EXPECT_EQ(f.num(1, "VALUES"), 2);
    EXPECT_EQ(f.num(1, "COUNTS"), 4);
    EXPECT_TRUE(is_miss(f.num(0, "_SEASON_")));
    // season 1 holds January and April (1, 2), season 2 February and May (2, 2)
    std::vector<std::pair<double, double>> season1, season2;
    for (size_t r = 2; r < f.rows(); ++r) {
        if (f.num(r, "_SEASON_") == 1) season1.push_back({f.num(r, "VALUES"), f.num(r, "COUNTS")});
        if (f.num(r, "_SEASON_") == 2) season2.push_back({f.num(r, "VALUES"), f.num(r, "COUNTS")});
    }
    EXPECT_EQ(season1, (std::vector<std::pair<double, double>>{{1, 1}, {2, 1}}));
    EXPECT_EQ(season2, (std::vector<std::pair<double, double>>{{2, 2}}));
}

}  // namespace
}  // namespace pipetest
