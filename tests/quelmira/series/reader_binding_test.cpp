// The DATA= read binding and OUT= definition, the observation capacity and memory
// reservation, the series store, and the values the reader keeps.
#include <bit>

#include "reader_support.h"

namespace readertest {
namespace {

class Binding : public ReaderTest {};

// The ID column takes its label from the input but its format from the ID statement's interval
// handling in the run state, so the test compares it with s->id and not with the format in the
// metadata.
TEST_F(Binding, OutColumnsAreByTimeAndAnalysisVariables) {
    meta("t", R"({"variables": [
        {"name": "g", "type": "numeric"},
        {"name": "d", "type": "numeric", "label": "Day of sale", "format": "E8601DA10."},
        {"name": "x", "type": "numeric", "label": "Sales", "format": "BEST8."},
        {"name": "y", "type": "numeric"}]})");
    csv("t", "g,d,x,y\n1,1960-01-01,1,2\n");
    ZTSPROC* s = start("proc velmoranth data=work.t out=o; by g; id d interval=month; var x y;");
    EXPECT_EQ(s->stop, 0) << log_of_messages();
    auto cols = host::variables_of(static_cast<ZTSDSHANDLE*>(s->ds[DS_OUT].handle));
    ASSERT_EQ(cols.size(), 4u);
    EXPECT_EQ(cols[0].name, "g");
    EXPECT_EQ(cols[1].name, "d");
    EXPECT_EQ(cols[1].label, "Day of sale");
    std::string id_format(s->id.format_name.text, static_cast<size_t>(s->id.format_name.length));
    // rfind from position 0 is a prefix test: the column's format must begin with the name kept in
    // the run state, while a width or a closing period may follow it.
    EXPECT_EQ(cols[1].format.rfind(id_format, 0), 0u) << cols[1].format << " should use " << id_format;
    EXPECT_EQ(cols[2].name, "x");
    EXPECT_EQ(cols[2].label, "Sales");
    EXPECT_EQ(cols[2].format, "BEST8.");
    EXPECT_EQ(cols[3].name, "y");
    EXPECT_NE(s->store_a, nullptr) << "two analysis variables: a series store";
    EXPECT_NE(s->store_b, nullptr);
    // The group reader takes its rows straight from the record the DATA= handle fills, so both
    // pointers must name the same buffer.
    EXPECT_EQ(s->group.input.record, s->ds[DS_DATA].output_record);
}

TEST_F(Binding, WithoutIdStatementTheTimeColumnIsTime) {
    csv("t", "x\n1\n2\n");
    ZTSPROC* s = start("proc velmoranth data=work.t out=o; var x;");
    auto cols = host::variables_of(static_cast<ZTSDSHANDLE*>(s->ds[DS_OUT].handle));
    ASSERT_EQ(cols.size(), 2u);
    EXPECT_EQ(cols[0].name, "TIME");
    EXPECT_EQ(cols[0].label, "");
    EXPECT_EQ(cols[0].format, "");
    EXPECT_EQ(cols[1].name, "x");
    EXPECT_EQ(s->store_a, nullptr) << "one analysis variable: no store";
}

// The expected capacities lie between two limits. Three rows without BY give exactly 3, one row
// gives 4096, and 20000 rows under BY stop at 16384. In the last case 16000 bytes would hold only
// 2000 doubles, fewer than the 3000 rows, and the capacity is still 4096.
TEST_F(Binding, ObservationCapacity) {
    struct Case {
        const char* name;
        int rows;
        bool by;
        int64_t memory_cap;  // bytes; 0: none
        int capacity;
    } cases[] = {
        {"small input without BY", 3, false, 0, 3},
        {"one row without BY", 1, false, 0, 4096},
        {"BY caps the capacity", 20000, true, 0, 16384},
        {"BY with a small input", 1, true, 0, 4096},
        {"capacity not below memory / 8", 3000, false, 16000, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = "g,x\n";
        for (int k = 0; k < c.rows; ++k) data += "1," + std::to_string(k) + "\n";
        csv("t", data);
        ZTSPROC* s =
            start(std::string("proc velmoranth data=work.t; ") + (c.by ? "by g; " : "") + "var x;", [&](ZTSPROC*) {
                // The hook runs after the statements are read and before the binding, so the cap
                // is set relative to the memory in use at that moment and only the binding's own
                // allocations count against it.
                if (c.memory_cap) th.host().memory().cap = th.host().memory().in_use + c.memory_cap;
            });
        // Lifted before the checks, because the next case reads its statements through the same
        // host and must not run under this case's cap.
        th.host().memory().cap = 0;
        EXPECT_EQ(s->stop, 0) << log_of_messages();
        EXPECT_EQ(s->group.initial_capacity, c.capacity);
        EXPECT_NE(s->reservation, nullptr);
    }
}

TEST_F(Binding, ShortfallWhileBindingEndsTheStepWithMessage3) {
    csv("t", "day,x\n1,1\n");
    // The failure point is the count of allocations already made, so reading the statements
    // succeeds, as start expects, and the shortfall falls within define_output_data_sets.
    ZTSPROC* s = start("proc velmoranth data=work.t; id day interval=day; var x;",
                       [&](ZTSPROC*) { th.host().memory().fail_from = th.host().memory().allocations; });
    th.host().memory().fail_from = -1;
    EXPECT_NE(s->stop, 0);
    EXPECT_EQ(s->rc, 1016);
    // The order matters: the message from catalogue 900 comes first, then 719/3, and both are
    // issued while binding, before a group is read.
    EXPECT_EQ(setup_messages_, M({"900/6", "719/3"}));
    EXPECT_GT(th.host().memory().noted, 0);
    EXPECT_EQ(s->failed_allocations, 0u);
    EXPECT_EQ(th.host().step().max_status, 1016);
}

TEST_F(Binding, ValuesAboveTheBoundBecomeMissingWithOneMessagePerGroup) {
    csv("t",
        "g,day,x,y\n"
        "1,1,1e200,1\n1,2,2,.A\n1,3,.,3\n1,4,4,-1e153\n"
        "2,1,1.3407807929942597e152,5\n2,2,6,1e300\n");
    auto groups = read_all("proc velmoranth data=work.t; by g; id day interval=day; var x y;");
    ASSERT_EQ(groups.size(), 2u);
    // This bit pattern is a NaN, which compares unequal even to itself. Hence the comparison of
    // bits in same, which also tells the ordinary missing value from a special one.
    const double m = std::bit_cast<double>(0xFFFFD10000000000ull);
    auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::bit_cast<uint64_t>(a[i]) != std::bit_cast<uint64_t>(b[i])) return false;
        return true;
    };
    ASSERT_EQ(groups[0].records.size(), 4u);
    EXPECT_TRUE(same(groups[0].records[0], D({m, 1})));
    EXPECT_TRUE(same(groups[0].records[1], D({2, m}))) << "a special missing value becomes the ordinary one";
    EXPECT_TRUE(same(groups[0].records[2], D({m, 3})));
    EXPECT_TRUE(same(groups[0].records[3], D({4, m})));
    // Only 1e200 and -1e153 count as too large. The special missing .A and the plain missing value
    // in the same group are not counted, although all four end up as the same missing value.
    EXPECT_EQ(groups[0].too_large, 2);
    EXPECT_EQ(groups[0].messages, M({"719/14"}));
    EXPECT_EQ(groups[0].texts[0],
              "2 values of the analysis variables exceeded 1.34078e+152 in magnitude and are treated as missing.");
    // Each of the four days keeps a value in at least one series: y on days 1 and 3, x on days 2
    // and 4.
    EXPECT_EQ(groups[0].with_value, 4);
    EXPECT_EQ(groups[0].rc, 0) << "too large values do not raise the return code";

    EXPECT_EQ(groups[1].too_large, 1) << "the bound itself is kept";
    EXPECT_EQ(groups[1].messages, M({"719/14"}));
    ASSERT_EQ(groups[1].records.size(), 2u);
    EXPECT_EQ(groups[1].records[0][0], 1.3407807929942597e152);
    EXPECT_TRUE(same(groups[1].records[1], D({6, m})));

    // per-series counts of the last group
    const ZTSSERIES& x = s_->series[0];
    // In the second group x has values on days 1 and 2, so its span is 2. For y the 1e300 of day 2
    // became missing before the counts were made, so its span ends on day 1 with a length of 1.
    const ZTSSERIES& y = s_->series[1];
    EXPECT_EQ(x.nonmissing, 2);
    EXPECT_EQ(x.first_index, 0);
    EXPECT_EQ(x.last_index, 1);
    EXPECT_EQ(x.span, 2);
    EXPECT_EQ(x.missing, 0);
    EXPECT_EQ(y.nonmissing, 1);
    EXPECT_EQ(y.first_time, 1);
    EXPECT_EQ(y.last_time, 1);
    EXPECT_EQ(y.span, 1);
}

// Day 0 is 01jan1960, so START= is day 2 and END= is day 4. Days 2, 3 and 4 remain with the values
// 4, missing and 6, which gives two values, a span of 3 and one missing value inside it.
TEST_F(Binding, SeriesCountsLeaveOutDroppedObservations) {
    csv("t", "day,x\n1,1e200\n2,4\n3,.\n4,6\n5,7\n6,-1e300\n");
    auto groups =
        read_all("proc velmoranth data=work.t; id day interval=day start='03jan1960'd end='05jan1960'd; var x;");
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].messages, M({"719/14"})) << "the values are checked before START= and END= drop days 1, 6";
    EXPECT_EQ(groups[0].too_large, 2);
    EXPECT_EQ(groups[0].observations, 3);
    EXPECT_EQ(groups[0].obs_times, D({2, 3, 4}));
    const ZTSSERIES& x = s_->series[0];
    EXPECT_EQ(x.nonmissing, 2);
    EXPECT_EQ(x.first_time, 2);
    EXPECT_EQ(x.last_time, 4) << "days 5 and 6 lie after END=";
    EXPECT_EQ(x.span, 3);
    EXPECT_EQ(x.missing, 1);
    EXPECT_EQ(groups[0].periods, 3);
    // The first and last rows kept lie exactly on START= and END=, so no empty periods are added
    // on either side.
    EXPECT_EQ(groups[0].lead_in, 0);
    EXPECT_EQ(groups[0].trailing, 0);
}

// Under accumulation the rows of a period are added as they are read: each period
// is one stored observation whose values are the period's cells when it holds several
// rows and the row's own when it holds one, while the row count stays the rows'.
// Where something reads the raw observations (the trend statistics), or the time IDs
// need not be sorted, every row is stored.
TEST_F(Binding, RowsOfAPeriodAreAddedAsTheyAreRead) {
    csv("t", "day,x,y\n3,1,.\n3,2,4\n3,.,6\n4,5,7\n6,8,9\n6,1,.\n");
    const double m = std::bit_cast<double>(0xFFFFD10000000000ull);
    using Records = std::vector<std::vector<double>>;
    const Records rows = {{1, m}, {2, 4}, {m, 6}, {5, 7}, {8, 9}, {1, m}};
    // Day 3 has x = 1, 2, missing and y = missing, 4, 6. The totals are 3 and 10, the average of x
    // is 1.5 and the median of y is 5. For NOBS the missing row counts too, giving 3, and CSS of 4
    // and 6 about 5 is 2. Day 4 has a single row, so it stays 5 and 7 under every statistic, even
    // NOBS and CSS.
    struct Case {
        const char* statements;
        Records records;
    } cases[] = {
        {"; id day interval=day accumulate=total; var x y;", {{3, 10}, {5, 7}, {9, 9}}},
        {"; id day interval=day accumulate=total; var x / accumulate=average; var y / accumulate=median;",
         {{1.5, 5}, {5, 7}, {4.5, 9}}},
        {"; id day interval=day accumulate=total; var x / accumulate=nobs; var y / accumulate=css;",
         {{3, 2}, {5, 7}, {2, 0}}},
        {"; id day interval=day accumulate=total notsorted; var x y;", rows},
        {" print=trends; id day interval=day accumulate=total; var x y; trend sum;", rows},
    };
    auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::bit_cast<uint64_t>(a[i]) != std::bit_cast<uint64_t>(b[i])) return false;
        return true;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statements);
        auto groups = read_all(std::string("proc velmoranth data=work.t") + c.statements);
        ASSERT_EQ(groups.size(), 1u) << log_of_messages();
        EXPECT_EQ(groups[0].observations, 6) << "the rows";
        // A repeat is a row beyond the first of its day: two on day 3 and one on day 6.
        EXPECT_EQ(groups[0].repeats, 3);
        // snapshot sizes the records by the stored entries and not by the rows, so this tells
        // three added periods from six raw rows.
        ASSERT_EQ(groups[0].records.size(), c.records.size());
        for (size_t i = 0; i < c.records.size(); ++i)
            EXPECT_TRUE(same(groups[0].records[i], c.records[i])) << "stored observation " << i;
    }
}

TEST_F(Binding, ArraysGrowByDoublingAndKeepTheirContents) {
    std::string data = "day,x\n";
    for (int k = 0; k < 9; ++k) data += std::to_string(k) + "," + std::to_string(10 * k) + "\n";
    csv("t", data);
    // The hook runs after the binding has chosen a capacity and before the first group is read,
    // the one point where a smaller value takes effect. Nine rows then need the steps 2, 4, 8 and
    // 16.
    auto groups = read_all("proc velmoranth data=work.t; id day interval=day; var x;",
                           [](ZTSPROC* s) { s->group.initial_capacity = 2; });
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(s_->group.capacity_obs, 16);
    EXPECT_EQ(groups[0].obs_times, D({0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(groups[0].values, D({0, 10, 20, 30, 40, 50, 60, 70, 80}));
    EXPECT_EQ(groups[0].periods, 9);
}

TEST_F(Binding, ShortfallWhileGrowingEndsTheGroup) {
    std::string data = "day,x\n";
    for (int k = 0; k < 9; ++k) data += std::to_string(k) + ",1\n";
    csv("t", data);
    auto groups = read_all("proc velmoranth data=work.t; id day interval=day; var x;", [&](ZTSPROC* s) {
        s->group.initial_capacity = 2;
        // the first arrays fit, their first doubling does not
        th.host().memory().cap = th.host().memory().in_use + 40;
    });
    th.host().memory().cap = 0;
    ASSERT_EQ(groups.size(), 1u);
    // The stop flag is taken from the snapshot, because read_all clears the one in the run state
    // before it asks for the next group.
    EXPECT_NE(groups[0].stop, 0);
    EXPECT_EQ(groups[0].rc, 1016);
    // After a shortfall the group holds no arrays and its capacity is 0, so a pointer to arrays
    // that no longer exist cannot be mistaken for data.
    EXPECT_EQ(s_->group.obs_time, nullptr);
    EXPECT_EQ(s_->group.capacity_obs, 0);
    EXPECT_GT(th.host().memory().noted, 0);
    EXPECT_EQ(s_->failed_allocations, 0u);
}

TEST_F(Binding, NotsortedByGroupsAreReadAsTheyCome) {
    csv("t", "g,day,x\n2,1,1\n2,2,2\n1,1,3\n2,5,4\n");
    auto groups = read_all("proc velmoranth data=work.t; by g notsorted; id day interval=day; var x;");
    // The last row has BY value 2 again, but a row with value 1 stands between, so it forms a
    // third group and is not joined to the first.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].values, D({1, 2}));
    EXPECT_EQ(groups[1].values, D({3}));
    EXPECT_EQ(groups[2].values, D({4}));
    EXPECT_EQ(groups[2].times, D({5}));
    for (const Group& g : groups) EXPECT_EQ(g.messages, M({}));
}

}  // namespace
}  // namespace readertest
