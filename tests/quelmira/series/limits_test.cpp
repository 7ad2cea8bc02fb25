// Step-wide limits of the reader: the gap notes, MAXDATAERROR=, the return codes
// with and without BY variables, observation numbers across BY groups.
#include "reader_support.h"

namespace readertest {
namespace {

// Each test writes a small CSV table, runs one step over it with read_all and compares what comes
// back for each BY group: messages, return code, stop flag and series. What belongs to the whole
// step, such as the data error count and the gap note counter, is read from s_ after the run, so
// it must be checked before the next read_all. Most inputs are built so that one more or one fewer
// observation would change the expected result.
class Limits : public ReaderTest {};

TEST_F(Limits, TenGapNotesPerStepThenOneMoreNoteAndSilence) {
    // two BY groups with six gaps each
    std::string data = "g,day,x\n";
    // Days 0, 2, ..., 12: seven observations with six single-day holes between them, spanning 13
    // days, which gives the 6 gaps and 13 periods expected below.
    for (int k = 0; k < 7; ++k) data += "1," + std::to_string(2 * k) + ",1\n";
    for (int k = 0; k < 7; ++k) data += "2," + std::to_string(2 * k) + ",1\n";
    csv("t", data);
    auto groups = read_all("proc velmoranth data=work.t; by g; id day interval=day; var x;");
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].messages, std::vector<std::string>(6, "719/10"));
    // The allowance of ten notes is shared by the BY groups. The first group used six, so four are
    // left here; the fifth gap draws the closing note 719/11 and the sixth draws nothing.
    std::vector<std::string> second(4, "719/10");
    second.push_back("719/11");
    second.push_back("900/40");  // the host's: every gap noted is of one day, the days two apart
    EXPECT_EQ(groups[1].messages, second);
    EXPECT_EQ(groups[0].gaps, 6);
    EXPECT_EQ(groups[1].gaps, 6) << "silent gaps are still counted";
    EXPECT_EQ(groups[1].periods, 13);
    EXPECT_EQ(groups[1].rc, 4);
    // Twelve gaps were found, but the counter stays at ten once the notes fall silent.
    EXPECT_EQ(s_->group.gap_notes, 10);
}

TEST_F(Limits, GroupCodesFollowTheByStatement) {
    struct Case {
        const char* step;
        int rc;
    } cases[] = {
        {"proc velmoranth data=work.t; by g; id day interval=day; var x;", 108},
        {"proc velmoranth data=work.t; id day interval=day; var x;", 1008},
    };
    // The same day twice in a row stops the group in both steps with the same messages; only the
    // return code depends on BY, 108 with it and 1008 without.
    csv("t", "g,day,x\n1,3,1\n1,3,2\n");
    for (const Case& c : cases) {
        auto groups = read_all(c.step);
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0].messages, M({"719/6", "719/38"}));
        EXPECT_EQ(groups[0].rc, c.rc) << c.step;
        EXPECT_NE(groups[0].stop, 0);
    }
}

TEST_F(Limits, TimeIdsOutsideTheCalendarAreOneDataErrorEach) {
    // date and datetime twins: each stops its group, counts one data error and
    // is issued whatever the limit
    csv("t", "g,d,x\n1,7000000,1\n2,5,1\n3,-200000,1\n");
    // Under a limit of 0 a second counted message would be held back, so the 719/37 of group 3 is
    // the one that proves this message ignores the limit.
    auto groups = read_all("proc velmoranth data=work.t maxdataerror=0; by g; id d interval=day; var x;");
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].messages, M({"719/37"}));
    EXPECT_NE(groups[0].stop, 0);
    EXPECT_EQ(groups[0].rc, 108);
    EXPECT_EQ(groups[1].stop, 0);
    EXPECT_EQ(groups[1].times, D({5}));
    EXPECT_EQ(groups[2].messages, M({"719/37"}));
    EXPECT_EQ(s_->data_errors, 2);

    // As a datetime this is in seconds, about -231481 days, so even further back than the -200000
    // days refused above.
    csv("t", "g,t,x\n1,-20000000000,1\n");
    groups = read_all("proc velmoranth data=work.t maxdataerror=0; by g; id t interval=dtday; var x;");
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].messages, M({"719/36"}));
    EXPECT_EQ(groups[0].rc, 108);
    // The count is 1 and not 3, because data errors are counted afresh for each step.
    EXPECT_EQ(s_->data_errors, 1);
}

TEST_F(Limits, StoppedGroupDoesNotStopTheNext) {
    // Group 1 goes back from day 5 to day 3 without NOTSORTED, which stops it; group 2 must still
    // be read from its own first observation.
    csv("t", "g,day,x\n1,5,1\n1,3,2\n2,3,1\n2,4,2\n");
    auto groups = read_all("proc velmoranth data=work.t; by g; id day interval=day; var x;");
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].messages, M({"719/7"}));
    EXPECT_NE(groups[0].stop, 0);
    EXPECT_EQ(groups[1].stop, 0);
    EXPECT_EQ(groups[1].messages, M({}));
    EXPECT_EQ(groups[1].times, D({3, 4}));
    EXPECT_EQ(groups[1].values, D({1, 2}));
}

TEST_F(Limits, MaxDataErrorCountsEveryErrorAndIssuesWhileNotExceeded) {
    // every missing time ID is one data error; message 719/46 closes the group as one more
    struct Case {
        int limit;
        int missing_ids;
        // A message is issued while the errors before it do not exceed the limit, so limit 2 lets
        // three through. With two missing IDs the third is 719/46; with three missing IDs 719/46
        // comes fourth and is dropped.
        int issued_5;
        bool issued_46;
    } cases[] = {
        {0, 1, 1, false}, {0, 2, 1, false}, {2, 2, 2, true}, {2, 3, 3, false}, {2, 4, 3, false}, {50, 3, 3, true},
    };
    for (const Case& c : cases) {
        std::string data = "day,x\n";
        for (int k = 0; k < c.missing_ids; ++k) data += ".,1\n";
        csv("t", data);
        auto groups = read_all("proc velmoranth data=work.t maxdataerror=" + std::to_string(c.limit) +
                               "; id day interval=day; var x;");
        ASSERT_EQ(groups.size(), 1u);
        int fives = 0;
        bool forty_six = false;
        for (const auto& m : groups[0].messages) {
            fives += m == "719/5";
            forty_six |= m == "719/46";
        }
        SCOPED_TRACE("limit " + std::to_string(c.limit) + ", errors " + std::to_string(c.missing_ids));
        EXPECT_EQ(fives, c.issued_5);
        EXPECT_EQ(forty_six, c.issued_46);
        // Errors whose message was held back are counted too, and the extra one is 719/46.
        EXPECT_EQ(s_->data_errors, c.missing_ids + 1);
        EXPECT_EQ(groups[0].periods, 0);
    }
}

TEST_F(Limits, MessagesNameTheObservationOfTheInput) {
    // The missing ID is the second observation of group 2 but the fourth of the table, and the
    // text must give the number in the table.
    csv("t", "g,day,x\n1,3,1\n1,4,1\n2,3,1\n2,.,1\n");
    auto groups = read_all("proc velmoranth data=work.t; by g; id day interval=day; var x;");
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(groups[1].messages, M({"719/5"}));
    EXPECT_EQ(groups[1].texts[0],
              "The time ID variable day is missing in observation 4 of WORK.T; the observation is not used.");
    EXPECT_EQ(groups[1].periods, 1);
}

TEST_F(Limits, TimeIdsAreShownWithTheirFormat) {
    struct Case {
        const char* data;
        const char* statements;
        // January to March leaves out February, one period. Days 5, 3, 9 in order are 3, 5, 9, so
        // days 6, 7 and 8 are missing before day 9, which is shown as 10JAN60.
        const char* text;
    } cases[] = {
        {"d,x\n1960-01-15,1\n1960-03-10,2\n", "id d interval=month;",
         "A gap of 1 periods lies before observation 2 of WORK.T for the interval month: d = 1960-03-10 follows d = "
         "1960-01-15."},
        {"d,x\n5,1\n3,2\n9,3\n", "id d interval=day notsorted;",
         "3 periods without an observation precede d = 10JAN60."},
    };
    for (const Case& c : cases) {
        csv("t", c.data);
        auto groups = read_all(std::string("proc velmoranth data=work.t; ") + c.statements + " var x;");
        ASSERT_EQ(groups.size(), 1u);
        bool found = false;
        for (const auto& t : groups[0].texts) found |= t == c.text;
        std::string all;
        for (const auto& t : groups[0].texts) all += t + "\n";
        EXPECT_TRUE(found) << all;
    }
}

TEST_F(Limits, NotsortedCountsOnlyTimeIdsMetAgainAsRepeated) {
    // new largest time IDs are not repeats; with ACCUMULATE= nothing recounts them later
    struct Case {
        const char* data;
        // In these rows a repeat is an ID equal to the largest so far: 1, 2, 3, 3 gives 1, but the
        // second 2 of 4, 2, 2 gives 0. The out-of-order flag is expected wherever the IDs differ,
        // even if they ascend.
        int repeats;
        bool out_of_order;
    } cases[] = {
        {"day,x\n1,1\n2,1\n3,1\n", 0, true},
        {"day,x\n1,1\n2,1\n3,1\n3,1\n", 1, true},
        {"day,x\n4,1\n4,1\n", 1, false},
        {"day,x\n4,1\n2,1\n2,1\n", 0, true},
    };
    for (const Case& c : cases) {
        csv("t", c.data);
        auto groups = read_all("proc velmoranth data=work.t; id day interval=day notsorted accumulate=total; var x;");
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0].repeats, c.repeats) << c.data;
        EXPECT_EQ(s_->group.out_of_order != 0, c.out_of_order) << c.data;
        EXPECT_EQ(groups[0].messages, M({})) << c.data;
    }
}

}  // namespace
}  // namespace readertest
