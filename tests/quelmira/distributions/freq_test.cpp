// The value-frequency table: counting, the summary, seasons and the dense vector.
#include <gtest/gtest.h>

#include <vector>

#include "distributions/freq.h"
#include "frame/host_calls.h"
#include "numeric/values.h"
#include "support/test_host.h"

namespace {

const double M = numeric::ordinary_missing();

class FreqTest : public ::testing::Test {
protected:
    // The host member is built before SetUp runs, so its pool is there. TearDown frees the table
    // while the host still exists.
    void SetUp() override { pool_ = qm::host_record()->default_pool; }
    void TearDown() override { free_frequency_table(&t_); }
    // Stores the new table in t_ without freeing the old one, so a test that makes several must
    // free t_ first.
    ZTSFREQ* make(int32_t capacity, int32_t seasons = 0) {
        EXPECT_EQ(create_frequency_table(pool_, capacity, 0, seasons, &t_), 0);
        return t_;
    }
    // The arrays can be longer than their contents; only the first distinct entries count.
    std::vector<double> values() const { return {t_->values, t_->values + t_->distinct}; }
    std::vector<int32_t> counts() const { return {t_->counts, t_->counts + t_->distinct}; }
    std::vector<int32_t> dense() const { return {t_->dense, t_->dense + t_->dense_length}; }

    vmtest::TestHost th;
    ZTSPOOL* pool_ = nullptr;
    ZTSFREQ* t_ = nullptr;
};

TEST_F(FreqTest, CountsAndSummaryOfAShortSeries) {
    make(2);  // grows to the five values
    const double x[] = {3, 1, 3, M, 2};
    ASSERT_EQ(count_value_frequencies(t_, x, 5, 1), 0);
    EXPECT_EQ(values(), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(counts(), (std::vector<int32_t>{1, 1, 2}));
    ASSERT_EQ(summarize_frequency_table(t_), 0);
    const ZTSFREQSUM& m = t_->summary;
    EXPECT_EQ(m.nobs, 5);
    EXPECT_EQ(m.n, 4);
    EXPECT_EQ(m.nmiss, 1);
    // The ratios share the numerator 3, the distinct values: 3/5 of the observations, 3/4 of the
    // nonmissing ones and 3/1 of the missing ones.
    EXPECT_DOUBLE_EQ(m.distinct_per_nobs, 0.6);
    EXPECT_DOUBLE_EQ(m.distinct_per_n, 0.75);
    EXPECT_DOUBLE_EQ(m.distinct_per_nmiss, 3.0);
    EXPECT_EQ(m.smallest_count, 1);
    // Values 1 and 2 both occur once; the first position wins a tie.
    EXPECT_EQ(m.smallest_count_pos, 0);
    EXPECT_EQ(m.largest_count, 2);
    EXPECT_EQ(m.largest_count_pos, 2);
    EXPECT_EQ(m.integer_values, 3);
    // Each distinct value weighs the same: (1 + 2 + 3) / 3 = 2, while the mean of the series is
    // 9/4.
    EXPECT_DOUBLE_EQ(m.mean_distinct, 2.0);
    EXPECT_DOUBLE_EQ(m.smallest_step, 1.0);
    EXPECT_DOUBLE_EQ(m.largest_step, 1.0);
    // A step is placed at the upper of its two values, so the step from 1 to 2 has position 1. The
    // equal step from 2 to 3 does not replace it.
    EXPECT_EQ(m.smallest_step_pos, 1);
    EXPECT_EQ(m.largest_step_pos, 1);
    EXPECT_EQ(m.smallest_value_pos, 0);
    EXPECT_EQ(m.largest_value_pos, 2);
}

TEST_F(FreqTest, OneDistinctValueEverywhere) {
    make(4);
    const double x[] = {7, 7, 7, 7};
    count_value_frequencies(t_, x, 4, 1);
    ASSERT_EQ(summarize_frequency_table(t_), 0);
    const ZTSFREQSUM& m = t_->summary;
    EXPECT_EQ(m.smallest_count, 4);
    // With a single value the largest count has a position but the smallest has none. Code that
    // indexes by this field must test for -1.
    EXPECT_EQ(m.smallest_count_pos, -1);
    EXPECT_EQ(m.largest_count, 4);
    EXPECT_EQ(m.largest_count_pos, 0);
    EXPECT_TRUE(numeric::is_missing_value(m.smallest_step));
    EXPECT_TRUE(numeric::is_missing_value(m.largest_step));
    EXPECT_EQ(m.smallest_step_pos, -1);
    // No value is missing here, so the ratio 1/0 has no value.
    EXPECT_TRUE(numeric::is_missing_value(m.distinct_per_nmiss));
}

TEST_F(FreqTest, InfinitiesAndNaNsCountAsMissing) {
    make(4);
    const double inf = std::numeric_limits<double>::infinity();
    const double x[] = {inf, 1, std::numeric_limits<double>::quiet_NaN(), -inf};
    count_value_frequencies(t_, x, 4, 1);
    EXPECT_EQ(values(), (std::vector<double>{1}));
    EXPECT_EQ(t_->summary.nmiss, 3);
}

TEST_F(FreqTest, DenseVectorCases) {
    // A missing bound is taken from the values. The vector has upper - lower + 1 cells: {0, 1, 1,
    // 4} gives five. What is left out is counted by observation, so -1, -1 and 5 make 3.
    struct Case {
        std::vector<double> x;
        double lower, upper;
        int32_t result;
        std::vector<int32_t> dense;
        int32_t left_out = 0;  // values outside the bounds
    } cases[] = {
        {{0, 1, 1, 4}, 0, M, 0, {1, 2, 0, 0, 1}},
        {{0, 0, 0}, 0, M, FREQ_NO_DISTINCT, {}},  // range of one value
        {{0, 2.5}, 0, M, FREQ_NOT_INTEGER, {}},
        {{M, M}, 0, M, FREQ_NO_DISTINCT, {}},  // nothing distinct
        {{2, 3, 3}, M, M, 0, {1, 2}},          // bounds from the values
        // negative integers with lower 0 have no cell: left out, never written outside
        {{-3, -1, 0, 2, 2}, 0, M, 0, {1, 0, 2}, 2},
        {{-1, -1, 0, 1, 5, M}, 0, 2, 0, {1, 1, 0}, 3},  // below and above, the missing one not counted
        {{-5, -2}, 0, M, FREQ_NO_DISTINCT, {}},         // upper -2: no cell at all
        {{0, 300000000}, 0, M, FREQ_TOO_LONG, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.x));
        // The table of the case before must go first, as make overwrites the pointer.
        free_frequency_table(&t_);
        make(static_cast<int32_t>(c.x.size()));
        count_value_frequencies(t_, c.x.data(), static_cast<int32_t>(c.x.size()), 1);
        summarize_frequency_table(t_);
        EXPECT_EQ(build_count_vector(t_, c.lower, c.upper), c.result);
        if (c.result == 0) {
            EXPECT_EQ(dense(), c.dense);
            EXPECT_EQ(t_->left_out, c.left_out);
        } else {
            // A refused vector has length 0, so no cells of it can be read, and the reason is also
            // kept in the status.
            EXPECT_EQ(t_->dense_length, 0);
            EXPECT_EQ(t_->status, c.result);
        }
    }
}

// The count-distribution fits take one cell per value from 0 to the largest, at most
// a million and no more than the memory figure holds at 88 bytes a cell.
TEST_F(FreqTest, CountCellBounds) {
    constexpr int64_t kDefault = (int64_t{1} << 31) - 1;
    // The value 0 takes a cell too, so the largest value is one below the number of cells. At 88
    // bytes a cell, 1000000 bytes hold 11363 cells and so reach 11362. With no memory there is no
    // cell, hence -1.
    EXPECT_EQ(largest_count_value(kDefault), 999999);
    EXPECT_EQ(largest_count_value(1000000), 11362);
    EXPECT_EQ(largest_count_value(0), -1);
    struct Case {
        std::vector<double> x;
        int64_t memory;
        bool exceeded;
        double largest;
    } cases[] = {
        {{0, 3, 999999}, kDefault, false, 0}, {{0, 1000000, 2}, kDefault, true, 1000000},
        {{M, 3e9, M}, kDefault, true, 3e9},   {{11362, 1}, 1000000, false, 0},
        {{11363, 1}, 1000000, true, 11363},   {{0.5, 3e9}, kDefault, false, 0},  // not integers: no count vector at all
        {{-5e6, 3}, kDefault, false, 0},                                         // negative values take no cell
        {{M, M}, kDefault, false, 0},         {{}, kDefault, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.x) + " memory " + std::to_string(c.memory));
        // A value no case expects: if it is still there afterwards, the function left the output
        // alone, as it must when the bound is kept.
        double largest = -7.0;
        EXPECT_EQ(count_cells_exceeded(c.x.data(), static_cast<int32_t>(c.x.size()), c.memory, &largest), c.exceeded);
        EXPECT_EQ(largest, c.exceeded ? c.largest : -7.0);
    }
}

TEST_F(FreqTest, SummaryOfAnEmptyCount) {
    make(2);
    const double x[] = {M, M};
    count_value_frequencies(t_, x, 2, 1);
    EXPECT_EQ(summarize_frequency_table(t_), FREQ_NO_DISTINCT);
    EXPECT_EQ(t_->status, FREQ_NO_DISTINCT);
}

TEST_F(FreqTest, SeasonsListTheirOwnValues) {
    make(6, 3);
    const double x[] = {1, 2, 1, 5, M, 2};
    const int32_t season[] = {0, 1, 0, 1, 2, 2};
    ASSERT_EQ(count_value_frequencies_by_season(t_, x, season, 6, 1), 0);
    EXPECT_EQ(values(), (std::vector<double>{1, 2, 5}));
    EXPECT_EQ(counts(), (std::vector<int32_t>{2, 2, 1}));
    // The seasons split the same series: season 0 has 1 and 1, season 1 has 2 and 5, season 2 a
    // missing value and 2. The value 2 is counted twice overall but once in each of its two
    // seasons.
    const ZTSFREQSEASON& s0 = t_->season_lists[0];
    const ZTSFREQSEASON& s1 = t_->season_lists[1];
    const ZTSFREQSEASON& s2 = t_->season_lists[2];
    EXPECT_EQ(std::vector<double>(s0.values, s0.values + s0.distinct), (std::vector<double>{1}));
    EXPECT_EQ(std::vector<int32_t>(s0.counts, s0.counts + s0.distinct), (std::vector<int32_t>{2}));
    EXPECT_EQ(std::vector<double>(s1.values, s1.values + s1.distinct), (std::vector<double>{2, 5}));
    EXPECT_EQ(std::vector<double>(s2.values, s2.values + s2.distinct), (std::vector<double>{2}));
    EXPECT_EQ(t_->season_summaries[2].nmiss, 1);
    EXPECT_EQ(t_->season_summaries[2].n, 1);
    // The observation counts of a season are there after counting; the steps checked below are
    // read only after this call.
    EXPECT_EQ(summarize_frequency_table(t_), 0);
    EXPECT_EQ(t_->season_summaries[1].smallest_step_pos, 1);
    EXPECT_DOUBLE_EQ(t_->season_summaries[1].largest_step, 3.0);
}

TEST_F(FreqTest, ASeasonThatNeverOccursStopsTheSeasonSummaries) {
    make(4, 3);
    const double x[] = {1, 2, 3, 4};
    const int32_t season[] = {0, 0, 2, 2};
    count_value_frequencies_by_season(t_, x, season, 4, 1);
    // Season 1 has no observations. The summaries go in season order and stop there, so season 2
    // stays missing although it has two values.
    EXPECT_EQ(summarize_frequency_table(t_), FREQ_NO_OBSERVATIONS);
    EXPECT_DOUBLE_EQ(t_->season_summaries[0].mean_distinct, 1.5);  // done before the stop
    EXPECT_TRUE(numeric::is_missing_value(t_->season_summaries[2].mean_distinct));
}

TEST_F(FreqTest, GrowingAndShrinkingSeries) {
    make(2);
    std::vector<double> x(50);
    for (int i = 0; i < 50; ++i) x[i] = i % 7;
    ASSERT_EQ(count_value_frequencies(t_, x.data(), 50, 1), 0);
    // Room is made for the length of the series, not for its 7 distinct values, which are unknown
    // before the count.
    EXPECT_EQ(t_->capacity, 50);
    EXPECT_EQ(t_->distinct, 7);
    const double shorter[] = {9, 9};
    ASSERT_EQ(count_value_frequencies(t_, shorter, 2, 1), 0);
    EXPECT_EQ(t_->capacity, 50);  // kept; the reset hides the old contents
    EXPECT_EQ(values(), (std::vector<double>{9}));
    EXPECT_EQ(counts(), (std::vector<int32_t>{2}));
}

TEST_F(FreqTest, BadArgumentsAndMemory) {
    ZTSFREQ* t = nullptr;
    EXPECT_EQ(create_frequency_table(nullptr, 1, 0, 0, &t), FREQ_BAD_ARGS);
    EXPECT_EQ(create_frequency_table(pool_, 1, 0, 0, nullptr), FREQ_BAD_ARGS);
    make(1);
    const double x[] = {1};
    const int32_t season[] = {0};
    EXPECT_EQ(count_value_frequencies(nullptr, x, 1, 1), FREQ_BAD_ARGS);
    EXPECT_EQ(count_value_frequencies(t_, x, 0, 1), FREQ_BAD_ARGS);
    // The table was made with 0 seasons, so it has no lists to fill.
    EXPECT_EQ(count_value_frequencies_by_season(t_, x, season, 1, 1), FREQ_BAD_ARGS);  // no seasons
    EXPECT_EQ(summarize_frequency_table(nullptr), FREQ_BAD_ARGS);
    EXPECT_EQ(build_count_vector(nullptr, 0, M), FREQ_BAD_ARGS);

    // creation that runs short frees everything and reports the shortfall
    host::MemoryState& m = th.host().memory();
    // Lets two requests through and fails the third, so creation has something to give back.
    m.fail_from = m.allocations + 2;
    m.fail_count = 1;
    int64_t noted = m.noted;
    EXPECT_EQ(create_frequency_table(pool_, 10, 0, 4, &t), FREQ_MEMORY);
    EXPECT_EQ(t, nullptr);
    EXPECT_GT(m.noted, noted);

    // growing that runs short: status -1, capacity 0, shortfall kept for the caller
    m.fail_from = m.allocations + 1;
    std::vector<double> many(20, 1.0);
    EXPECT_EQ(count_value_frequencies(t_, many.data(), 20, 1), FREQ_MEMORY);
    EXPECT_EQ(t_->capacity, 0);
    EXPECT_EQ(t_->status, FREQ_MEMORY);
    EXPECT_GT(t_->shortfall, 0u);
    m.fail_from = -1;
    // The table stays usable after the failure: with capacity 0 the same call allocates its arrays
    // again.
    EXPECT_EQ(count_value_frequencies(t_, many.data(), 20, 1), 0);
    EXPECT_EQ(t_->capacity, 20);
}

// The walks that fill the arrays take their state from the host: a walk that cannot
// have it fails the count, and the table keeps the shortfall (the host's is collected,
// so that it cannot end a later group).
TEST_F(FreqTest, WalkWithoutItsStateFailsTheCount) {
    const double x[] = {3, 1, 2, 1};
    const int32_t season[] = {0, 1, 0, 1};
    host::MemoryState& m = th.host().memory();
    for (int failing = 0; failing < 3; ++failing) {  // the walk over all values, then each season's
        SCOPED_TRACE(failing);
        free_frequency_table(&t_);
        // The capacity equals the length of the series, so counting needs no growth and its first
        // request is already the state of the first walk.
        make(4, 2);
        m.fail_from = m.allocations + failing;
        m.fail_count = 1;
        EXPECT_EQ(count_value_frequencies_by_season(t_, x, season, 4, 1), FREQ_MEMORY);
        m.fail_from = -1;
        EXPECT_EQ(t_->status, FREQ_MEMORY);
        EXPECT_GT(t_->shortfall, 0u);
        // Reading 0 shows that the count had already taken the shortfall over from the host.
        EXPECT_EQ(host_get_memory_shortfall(), 0);
        // The table's figure belongs to the caller, who clears it before the table is used again.
        t_->shortfall = 0;
        ASSERT_EQ(count_value_frequencies_by_season(t_, x, season, 4, 1), 0);
        EXPECT_EQ(values(), (std::vector<double>{1, 2, 3}));
        EXPECT_EQ(counts(), (std::vector<int32_t>{2, 1, 1}));
        EXPECT_EQ(t_->season_lists[1].distinct, 1);
    }
}

}  // namespace
