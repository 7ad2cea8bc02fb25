// BY groups on custom intervals: time IDs before the first row and in the open last
// period go on (with a note), while equal time IDs and gaps stop the group and an
// unordered table does not make an interval.
#include "reader_support.h"

namespace readertest {
namespace {

struct CustomCase {
    const char* name;
    const char* data;
    const char* id;                // the ID statement
    std::vector<int> obs_periods;  // checked when the group goes on
    std::vector<std::string> messages;
    int stop;
};

class CustomGroups : public ReaderTest, public ::testing::WithParamInterface<CustomCase> {};

TEST_P(CustomGroups, OneGroup) {
    const CustomCase& c = GetParam();
    csv("cal", "begin\n0\n10\n20\n30\n");
    csv("unordered", "begin,end\n0,9\n20,29\n10,19\n30,39\n");
    csv("gaps", "begin,end\n0,5\n10,15\n30,40\n");
    th.host().settings().set(host::Setting::INTERVALDS, "(P=WORK.CAL U=WORK.UNORDERED G=WORK.GAPS)");
    csv("t", c.data);
    auto groups = read_all(std::string("proc velmoranth data=work.t; ") + c.id + " var x;");
    ASSERT_EQ(groups.size(), 1u) << log_of_messages();
    const Group& g = groups[0];
    std::string all;
    for (size_t i = 0; i < g.texts.size(); ++i) all += g.messages[i] + " " + g.texts[i] + "\n";
    EXPECT_EQ(g.messages, c.messages) << all;
    EXPECT_EQ(g.stop != 0, c.stop != 0) << all;
    if (!c.stop) {
        EXPECT_EQ(g.obs_periods, c.obs_periods) << all;
        EXPECT_EQ(g.rc, 0) << all;
    } else {
        EXPECT_EQ(g.rc, 1008) << all;
    }
}

const CustomCase kCases[] = {
    {"InOrder", "t,x\n0,1\n12,2\n25,3\n", "id t interval=p;", {0, 1, 2}, {}, 0},
    {"BeforeTheFirstRowAndInTheOpenPeriod",
     "t,x\n-5,1\n5,2\n35,3\n99,4\n",
     "id t interval=p accumulate=total;",
     {0, 1, 4, 4},
     {"719/12"},
     0},
    {"BeforeTheFirstRow", "t,x\n-5,1\n5,2\n", "id t interval=p;", {0, 1}, {"719/13"}, 0},
    {"InTheOpenPeriod", "t,x\n25,1\n35,2\n", "id t interval=p;", {0, 1}, {"719/15"}, 0},
    {"EqualTimeIdsUnderNotsorted",
     "t,x\n12,1\n15,2\n25,3\n",
     "id t interval=p notsorted;",
     {},
     {"719/55", "719/56", "719/57"},
     1},
    {"EqualTimeIdsInTheOpenPeriod",
     "t,x\n25,1\n35,2\n45,3\n",
     "id t interval=p notsorted;",
     {},
     {"719/15", "719/55", "719/56", "719/57"},
     1},
    // a time ID in a gap between rows has no period: the range check of the group
    // finds it before the periods of the observations are mapped
    {"TimeIdInAGap", "t,x\n7,1\n", "id t interval=g start='01jan1960'd end='05feb1960'd;", {}, {"719/37"}, 1},
    {"StepIntoAGap", "t,x\n3,1\n7,2\n", "id t interval=g;", {}, {"719/9"}, 1},
};

TEST_F(ReaderTest, AnUnorderedTableIsNoInterval) {
    csv("unordered", "begin,end\n0,9\n20,29\n10,19\n30,39\n");
    th.host().settings().set(host::Setting::INTERVALDS, "(U=WORK.UNORDERED)");
    csv("t", "t,x\n5,1\n15,2\n");
    ZTSPROC* s = vmtest::read_step(th, "proc velmoranth data=work.t; id t interval=u accumulate=total; var x;");
    EXPECT_NE(th.log().find("ERROR: The interval data set WORK.UNORDERED of the custom interval U cannot be used: row "
                            "3 has BEGIN 10, not after the BEGIN 20 of row 2"),
              std::string::npos)
        << th.log();
    vmtest::end_step(th, s);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CustomGroups, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CustomCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace readertest
