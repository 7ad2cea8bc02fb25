// The time axis of a BY group: periods, lead-in and trailing periods, the period of
// every observation, and the stream of messages of the reader and the time-ID checks.
#include "reader_support.h"

namespace readertest {
namespace {

// Reads one BY group per scenario from a small CSV table and checks the time axis built for it:
// its periods, the period of each observation, the messages and the return code. Each AxisCase
// holds the input, the statements and the expected outcome, and OneGroup turns it into a procedure
// step through csv and read_all. Expectations left empty are skipped, except for the message list,
// which is compared even when empty. A last test reads several groups in one step to see that the
// period times of one group do not leak into the next.
struct AxisCase {
    const char* name;
    const char* data;        // CSV text of WORK.T
    const char* statements;  // after "proc velmoranth data=work.t"
    // Both ends count. Days 3, 4 and 6 make four periods, day 5 being the gap, and the values 0
    // and 86400 read as days make 86401.
    int periods;
    // The time stamped on each period, after alignment: months aligned to their end give 30, 59
    // and 90 instead of 0, 31 and 60.
    std::vector<double> times;  // empty: not checked
    // Periods that START= adds before the first time ID and END= after the last. With an axis from
    // day 1 to day 8 and data from day 3 to day 6, both are 2.
    int lead_in, trailing;
    // Indexes from 0 at the first period of the axis, lead-in included, in the order the
    // observations were read. On an axis starting at day 1, days 3, 4 and 6 give 2, 3 and 5;
    // unsorted days 5, 3 and 9 on an axis from day 3 give 2, 0 and 6.
    std::vector<int> obs_periods;   // empty: not checked
    std::vector<double> obs_times;  // empty: not checked
    // The whole vector is compared, so the order and the repeats of messages count as much as
    // their numbers.
    std::vector<std::string> messages;
    // In this table a group that stops has 1008, one that goes on with messages has 4, and one
    // without messages has 0.
    int rc;
    int stop;
};

class Axis : public ReaderTest, public ::testing::WithParamInterface<AxisCase> {};

// Messages, return code and stop flag are checked for each scenario; the axis itself only when the
// group goes on.
TEST_P(Axis, OneGroup) {
    const AxisCase& c = GetParam();
    csv("t", c.data);
    auto groups = read_all(std::string("proc velmoranth data=work.t ") + c.statements);
    // This has to be an ASSERT, because groups[0] is read next.
    ASSERT_EQ(groups.size(), 1u) << log_of_messages();
    const Group& g = groups[0];
    // Collects number and text of each message, so that a failed comparison shows what the reader
    // said.
    std::string all;
    for (size_t i = 0; i < g.texts.size(); ++i) all += g.messages[i] + " " + g.texts[i] + "\n";
    EXPECT_EQ(g.messages, c.messages) << all;
    EXPECT_EQ(g.rc, c.rc) << all;
    // Only zero against non-zero is compared, so the exact stop value is left open.
    EXPECT_EQ(g.stop != 0, c.stop != 0) << all;
    // A stopped group has no axis to compare, and the zeros in its row are placeholders.
    if (c.stop) return;
    EXPECT_EQ(g.periods, c.periods);
    // An empty vector means unchecked, not that no times are expected; the number of periods above
    // still covers a group with none.
    if (!c.times.empty()) {
        EXPECT_EQ(g.times, c.times);
    }
    EXPECT_EQ(g.lead_in, c.lead_in);
    EXPECT_EQ(g.trailing, c.trailing);
    if (!c.obs_periods.empty()) {
        EXPECT_EQ(g.obs_periods, c.obs_periods);
    }
    if (!c.obs_times.empty()) {
        EXPECT_EQ(g.obs_times, c.obs_times);
    }
    EXPECT_GE(g.lead_in, 0);
    EXPECT_GE(g.trailing, 0);
}

// Days since 1960-01-01: 1960-01-31 is day 30, 1960-02-29 day 59, 1960-03-31 day 90.
const AxisCase kCases[] = {
    {"GapGoesTheGeneralPath",
     "day,x\n3,1\n4,2\n6,3\n",
     "; id day interval=day; var x;",
     4,
     {3, 4, 5, 6},
     0,
     0,
     {0, 1, 3},
     {3, 4, 6},
     {"719/10"},
     4,
     0},
    {"StartAndEndWidenTheAxis",
     "day,x\n3,1\n4,2\n6,3\n",
     "; id day interval=day start='02jan1960'd end='09jan1960'd; var x;",
     8,
     {1, 2, 3, 4, 5, 6, 7, 8},
     2,
     2,
     {2, 3, 5},
     {},
     {"719/10"},
     4,
     0},
    {"AlignEndGivesMonthEnds",
     "d,x\n1960-01-15,1\n1960-02-10,2\n1960-03-01,3\n",
     "print=seasons; id d interval=month align=end; var x;",
     3,
     {30, 59, 90},
     0,
     0,
     {0, 1, 2},
     {},
     {},
     0,
     0},
    {"FastPathCountsFromTheLeadIn",
     "d,x\n1960-03-15,1\n1960-04-10,2\n",
     "print=seasons; id d interval=month start='01jan1960'd; var x;",
     4,
     {0, 31, 60, 91},
     2,
     0,
     {2, 3},
     {},
     {},
     0,
     0},
    {"OneObservationGetsPeriodZero", "day,x\n5,1\n", "; id day interval=day; var x;", 1, {5}, 0, 0, {0}, {}, {}, 0, 0},
    {"EndBeforeTheLastTimeIdDropsTheRest",
     "day,x\n3,1\n4,2\n5,3\n6,4\n",
     "; id day interval=day end='05jan1960'd; var x;",
     2,
     {3, 4},
     0,
     0,
     {},
     {3, 4},
     {},
     0,
     0},
    {"StartAfterTheFirstTimeIdDropsThem",
     "day,x\n1,1\n2,2\n5,3\n6,4\n",
     "; id day interval=day start='06jan1960'd; var x;",
     2,
     {5, 6},
     0,
     0,
     {},
     {5, 6},
     {},
     0,
     0},
    // the two rows of day 3 are added into one stored observation as they are read
    {"AccumulateAddsRepeatedTimeIdsIntoTheirPeriod",
     "day,x\n3,1\n3,2\n4,5\n",
     "; id day interval=day accumulate=total; var x;",
     2,
     {3, 4},
     0,
     0,
     {0, 1},
     {},
     {},
     0,
     0},
    // the two rows are added into one stored observation as they are read
    {"TwoDatesInOneMonthWithAccumulate",
     "d,x\n1960-01-05,1\n1960-01-20,2\n",
     "; id d interval=month accumulate=total; var x;",
     1,
     {0},
     0,
     0,
     {0},
     {},
     {},
     0,
     0},
    {"EveryTimeIdMissing",
     "day,x\n.,1\n.,2\n.,3\n",
     "; id day interval=day; var x;",
     0,
     {},
     0,
     0,
     {},
     {},
     {"719/5", "719/5", "719/5", "719/46"},
     4,
     0},
    {"MissingFirstTimeIdIsDropped",
     "day,x\n.,1\n3,2\n4,3\n",
     "; id day interval=day; var x;",
     2,
     {3, 4},
     0,
     0,
     {},
     {3, 4},
     {"719/5"},
     4,
     0},
    {"MonthlyGap",
     "d,x\n1960-01-15,1\n1960-03-10,2\n",
     "; id d interval=month; var x;",
     3,
     {0, 31, 60},
     0,
     0,
     {0, 2},
     {},
     {"719/10"},
     4,
     0},
    {"SameDateTwice",
     "day,x\n3,1\n3,2\n",
     "; id day interval=day; var x;",
     0,
     {},
     0,
     0,
     {},
     {},
     {"719/6", "719/38"},
     1008,
     1},
    {"TwoDatesInOneMonth",
     "d,x\n1960-01-05,1\n1960-01-20,2\n",
     "; id d interval=month; var x;",
     0,
     {},
     0,
     0,
     {},
     {},
     {"719/30", "719/33", "719/36"},
     1008,
     1},
    {"DescendingWithoutNotsorted",
     "day,x\n5,1\n3,2\n",
     "; id day interval=day; var x;",
     0,
     {},
     0,
     0,
     {},
     {},
     {"719/7"},
     1008,
     1},
    // the values are judged once the group is read: the warning follows the gap note
    {"DatetimeValuesOnADayInterval",
     "day,x\n0,1\n86400,2\n",
     "; id day interval=day; var x;",
     86401,
     {},
     0,
     0,
     {0, 86400},
     {},
     {"719/10", "719/34"},
     4,
     0},
    {"NotsortedGaps",
     "day,x\n5,1\n3,2\n9,3\n",
     "; id day interval=day notsorted; var x;",
     7,
     {3, 4, 5, 6, 7, 8, 9},
     0,
     0,
     {2, 0, 6},
     {},
     {"719/50", "719/49", "719/49", "719/52"},
     4,
     0},
    {"NotsortedSortedInputHasNoMessage",
     "day,x\n1,1\n2,2\n3,3\n",
     "; id day interval=day notsorted; var x;",
     3,
     {1, 2, 3},
     0,
     0,
     {0, 1, 2},
     {},
     {},
     0,
     0},
    {"NotsortedSeveralInOnePeriod",
     "day,x\n5,1\n3,2\n5,3\n",
     "; id day interval=day notsorted; var x;",
     0,
     {},
     0,
     0,
     {},
     {},
     {"719/50", "719/49", "719/52", "719/55", "719/56", "719/57"},
     1008,
     1},
    {"NotsortedWithAccumulateIsQuiet",
     "day,x\n5,1\n3,2\n5,3\n",
     "; id day interval=day notsorted accumulate=total; var x;",
     3,
     {3, 4, 5},
     0,
     0,
     {2, 0, 2},
     {},
     {},
     0,
     0},
    {"DatesOutsideTheCalendar",
     "day,x\n7000000,1\n",
     "; id day interval=day; var x;",
     0,
     {},
     0,
     0,
     {},
     {},
     {"719/37"},
     1008,
     1},
    {"DatetimesOutsideTheCalendar",
     "t,x\n600000000000,1\n",
     "; id t interval=dtday; var x;",
     0,
     {},
     0,
     0,
     {},
     {},
     {"719/36"},
     1008,
     1},
    {"NotsortedStartDropsEarlierTimeIds",
     "day,x\n5,1\n1,2\n3,3\n",
     "; id day interval=day notsorted start='03jan1960'd; var x;",
     4,
     {2, 3, 4, 5},
     1,
     0,
     {3, 1},
     {5, 3},
     {"719/50", "719/49", "719/52"},
     4,
     0},
    {"TooManyPeriods",
     "t,x\n0,1\n300000000,2\n",
     "; id t interval=second; var x;",
     0,
     {},
     0,
     0,
     {},
     {},
     {"719/10", "719/31"},
     1008,
     1},
    {"NoIdStatementNumbersTheObservations", "x\n1\n2\n3\n", "; var x;", 3, {0, 1, 2}, 0, 0, {}, {0, 1, 2}, {}, 0, 0},
};

// The name field becomes the suffix of the test's name, so GoogleTest needs it to be unique in the
// table and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scenarios, Axis, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AxisCase>& i) { return std::string(i.param.name); });

// Groups stepping their periods from the same first period as the group before, with
// more or fewer periods than it, after a group that left other times in the array.
TEST_F(ReaderTest, PeriodTimesOfGroupsSharingTheirFirstPeriod) {
    // Group 2 fills the times with 10 to 16. Group 3 then starts at 0 again, as group 1 did, but
    // with three periods instead of seven; group 4 grows to five, group 5 shrinks to one, and
    // group 6 moves the start to 1.
    csv("t", "g,day,x\n1,0,1\n1,6,1\n2,10,1\n2,16,1\n3,0,1\n3,2,1\n4,0,1\n4,4,1\n5,0,1\n6,1,1\n");
    auto groups = read_all("proc velmoranth data=work.t; by g; id day interval=day; var x;");
    // Each row runs from the group's first to its last day without gaps, although only the end
    // points are in the data. A time left over from an earlier group would show as a wrong value
    // or a surplus entry.
    const std::vector<std::vector<double>> want = {
        {0, 1, 2, 3, 4, 5, 6}, {10, 11, 12, 13, 14, 15, 16}, {0, 1, 2}, {0, 1, 2, 3, 4}, {0}, {1}};
    ASSERT_EQ(groups.size(), want.size()) << log_of_messages();
    for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(groups[k].times, want[k]) << "group " << k + 1;
}

}  // namespace
}  // namespace readertest
