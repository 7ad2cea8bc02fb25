// Failures of the time-ID indexing as messages of catalogue 882, and the sizes of
// the per-period arrays.
#include <cstring>

#include "reader_support.h"

namespace readertest {
namespace {

// Checks how the negative result codes of the time-ID indexing become messages, and how large the
// reader's per-period arrays are after a group is read. The first test calls report_id_check_code
// directly with hand-built names and intervals and inspects the list of issued messages, which it
// clears before each call. The second runs whole procedure steps and looks at the capacities left
// in the group structure.
class CheckCode : public ReaderTest {};

// Builds a name padded with blanks whose length counts only the text. The blanks go in first, so
// that the copy then overwrites just the leading characters; the text must fit into n.text.
ZTSNAME name_of(const char* text) {
    ZTSNAME n{};
    n.length = static_cast<int16_t>(std::strlen(text));
    std::memset(n.text, ' ', sizeof n.text);
    std::memcpy(n.text, text, static_cast<size_t>(n.length));
    return n;
}

TEST_F(CheckCode, OneMessagePerNegativeCode) {
    ZINTSPEC day{}, custom{};
    ASSERT_EQ(zint_parse_name("day", 3, &day), ZINT_PARSE_OK);
    // The custom interval is a copy of day with another code and name, so the two differ only in
    // what should select the message.
    custom = day;
    custom.code = ZINT_CUSTOM;
    std::memcpy(custom.name, "fiscal", 6);
    custom.name_length = 6;
    const ZTSNAME id = name_of("date");
    const ZTSNAME member = name_of("SALES");
    const char libref[8] = {'W', 'O', 'R', 'K', ' ', ' ', ' ', ' '};
    struct Case {
        int code;
        bool custom;
        // Says whether the ID variable's name is passed. Where the table has both forms, the short
        // message number is the full one plus 20, as with 1012 and 1032 for code -1.
        bool full;
        int number;
    } cases[] = {
        {-1, false, true, 1012},  {-1, false, false, 1032}, {-2, false, true, 1016},  {-2, true, true, 1015},
        {-2, false, false, 1036}, {-2, true, false, 1035},  {-3, false, true, 1004},  {-4, true, false, 1004},
        {-5, false, true, 1020},  {-5, true, true, 1022},   {-5, false, false, 1040}, {-5, true, false, 1042},
        {-9, false, true, 1017},  {-9, false, false, 1037},
    };
    th.begin_step();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + (c.custom ? " custom" : "") + (c.full ? " full" : " short"));
        // Without this the messages of earlier cases would add up and the check for exactly one
        // would fail.
        host::clear_issued_messages();
        const ZINTSPEC* iv = c.custom ? &custom : &day;
        int32_t r = report_id_check_code(c.full ? &id : nullptr, libref, &member, iv, c.code);
        // The return value is the same for each negative code; it is not the message number,
        // although code -5 with a full name also issues 1020.
        EXPECT_EQ(r, 1020);
        ASSERT_EQ(host::issued_messages().size(), 1u);
        EXPECT_EQ(host::issued_messages()[0].catalogue, 882);
        EXPECT_EQ(host::issued_messages()[0].number, c.number);
        const std::string& text = host::issued_messages()[0].text;
        EXPECT_NE(text.find("SALES"), std::string::npos) << text;
        EXPECT_NE(text.find(c.custom ? "fiscal" : "day"), std::string::npos) << text;
        // Message 1004 is left out because the table expects it with and without an ID name. The
        // others must show the library name without its padding blanks.
        if (c.full && c.number != 1004) {
            EXPECT_NE(text.find("date of WORK.SALES"), std::string::npos) << text;
        }
    }
    host::clear_issued_messages();
    // Zero and positive codes are no failures: they return 0 and issue nothing.
    EXPECT_EQ(report_id_check_code(&id, libref, &member, &day, 0), 0);
    EXPECT_EQ(report_id_check_code(&id, libref, &member, &day, 2), 0);
    EXPECT_TRUE(host::issued_messages().empty());
    th.end_step();
}

class Sizing : public ReaderTest {};

TEST_F(Sizing, ArraysFollowTheStatisticsModeAndOnlyGrow) {
    struct Case {
        const char* name;
        const char* statements;
        // Monthly data have 12 seasons whatever the number of periods, trends need one record for
        // each of the 3 periods, and with both the larger of 12 and 3 wins.
        int stats_records;  // capacity of the statistics records
        int stats_cells;    // observations of the statistics work array
    } cases[] = {
        {"no statistics", "; id d interval=month;", 0, 0},
        {"season statistics: one record per season", "print=seasons; id d interval=month;", 12, 3},
        {"trend statistics: one record per period", "print=trends; id d interval=month accumulate=total;", 3, 3},
        {"both: the larger", "print=(trends seasons); id d interval=month accumulate=total;", 12, 3},
    };
    csv("t", "d,x\n1960-01-15,1\n1960-02-10,2\n1960-03-01,3\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto groups = read_all(std::string("proc velmoranth data=work.t ") + c.statements + " var x;");
        ASSERT_EQ(groups.size(), 1u) << log_of_messages() << th.log();
        ASSERT_EQ(groups[0].periods, 3);
        // Capacities are read from the reader's own state, which still describes the last group
        // after read_all returns.
        const ZTSGROUP& g = s_->group;
        EXPECT_EQ(g.stats_capacity, c.stats_records);
        EXPECT_EQ(g.stats_work_capacity, c.stats_cells);
        EXPECT_GE(g.season_index_capacity, 3) << "the season index always covers the periods";
        EXPECT_NE(g.season_index, nullptr);
        EXPECT_GE(g.capacity_periods, 3);
        EXPECT_GE(g.marks_size, 3);
        EXPECT_GE(g.index_capacity, 3);
    }

    // a smaller group after a larger one keeps the arrays
    csv("t", "g,day,x\n1,1,1\n1,2,1\n1,3,1\n1,4,1\n2,1,1\n2,2,1\n");
    auto groups = read_all("proc velmoranth data=work.t; by g; id day interval=day; var x;");
    ASSERT_EQ(groups.size(), 2u);
    // Group 1 needed four periods and group 2 only two. The capacity stays at 4 while the period
    // count and times follow the smaller group.
    EXPECT_EQ(s_->group.capacity_periods, 4);
    EXPECT_EQ(s_->group.index_capacity, 4);
    EXPECT_EQ(groups[1].periods, 2);
    EXPECT_EQ(groups[1].times, D({1, 2}));
}

}  // namespace
}  // namespace readertest
