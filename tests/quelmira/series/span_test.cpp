// The non-missing span of the work series and the step extremes it keeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <vector>

#include "frame/runstate.h"
#include "numeric/values.h"
#include "series/pipeline.h"

namespace {

const double M = numeric::ordinary_missing();

// Each call of span() points the group at the fixture's own vectors and runs find_nonmissing_span
// on the same s_, so calls within one test accumulate their extremes there.
class Span : public ::testing::Test {
protected:
    // Zeroed extremes count as not yet set: the first series of StepExtremesOverSeveralSeries is
    // expected to give min_start 10, not 0.
    void SetUp() override { s_ = static_cast<ZTSPROC*>(std::calloc(1, sizeof(ZTSPROC))); }
    void TearDown() override { std::free(s_); }
    // The work series w over periods whose times are first, first + 1, ...
    int32_t span(std::vector<double> w, double first, std::vector<double> times = {}) {
        // Kept in members because group.work and cur.span_start still point into the vector after
        // span() returns.
        work_ = std::move(w);
        times_ = std::move(times);
        if (times_.empty())
            for (size_t i = 0; i < work_.size(); ++i) times_.push_back(first + static_cast<double>(i));
        s_->group.periods = static_cast<int32_t>(work_.size());
        s_->group.work = work_.data();
        s_->group.period_time = times_.data();
        return find_nonmissing_span(s_);
    }
    ZTSPROC* s_ = nullptr;
    std::vector<double> work_, times_;
};

TEST_F(Span, FirstAndLastNonMissingValue) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<double> w;
        int32_t result, first, length;
    } cases[] = {
        {{M, 1, M, 2, M}, 0, 1, 3},
        {{1, 2, 3}, 0, 0, 3},
        {{M, M}, -1, 0, 0},
        {{inf, 4, std::numeric_limits<double>::quiet_NaN()}, 0, 1, 1},  // the analyses' test: infinities are missing
        {{M, 0}, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.w));
        // A fresh zeroed state for each case; the last one is left to TearDown. References into s_
        // must be taken after this.
        std::free(s_);
        SetUp();
        EXPECT_EQ(span(c.w, 100), c.result);
        const ZTSCUR& cur = s_->cur;
        EXPECT_EQ(cur.span_first, c.first);
        EXPECT_EQ(cur.span_length, c.length);
        // With no value at all, first is 0, so the start is expected at the beginning of the work
        // series, not null.
        EXPECT_EQ(cur.span_start, work_.data() + c.first);
        EXPECT_EQ(cur.nobs, static_cast<double>(c.w.size()));
        if (c.length > 0) {
            // For {M, 1, M, 2, M} the times are 101 and 103: the missing value between them stays
            // inside the span.
            EXPECT_EQ(cur.span_first_time, 100 + c.first);
            EXPECT_EQ(cur.span_last_time, 100 + c.first + c.length - 1);
        } else {
            EXPECT_TRUE(numeric::is_missing_value(cur.span_first_time));
            EXPECT_TRUE(numeric::is_missing_value(cur.span_last_time));
        }
    }
}

TEST_F(Span, StepExtremesOverSeveralSeries) {
    // Stays valid throughout because this test never replaces s_.
    const ZTSEXTREMES& x = s_->cur.extremes;
    span({M, 1, 2, M}, 10);  // periods 10..13, span 11..12
    EXPECT_EQ(x.max_periods, 4);
    EXPECT_EQ(x.max_span, 2);
    EXPECT_EQ(x.min_start, 10);
    EXPECT_EQ(x.max_end, 13);
    EXPECT_EQ(x.data_min_start, 11);
    EXPECT_EQ(x.data_max_end, 12);

    span({M, M}, 5);  // no span: only the period extremes move
    EXPECT_EQ(x.max_periods, 4);
    EXPECT_EQ(x.min_start, 5);
    EXPECT_EQ(x.max_end, 13);
    EXPECT_EQ(x.max_span, 2);
    EXPECT_EQ(x.data_min_start, 11);

    // Periods 12..17 raise both ends to 17, while data_min_start keeps the earlier 11.
    span({1, 2, 3, 4, 5, 6}, 12);
    EXPECT_EQ(x.max_periods, 6);
    EXPECT_EQ(x.max_span, 6);
    EXPECT_EQ(x.max_end, 17);
    EXPECT_EQ(x.data_min_start, 11);
    EXPECT_EQ(x.data_max_end, 17);

    // a missing time makes the extreme missing, and it stays so
    span({1, 2}, 0, {M, 30});
    EXPECT_TRUE(numeric::is_missing_value(x.min_start));
    EXPECT_TRUE(numeric::is_missing_value(x.data_min_start));
    EXPECT_EQ(x.max_end, 30);
    // Time 3 is below the earlier minimum of 5, yet it must not replace the missing one.
    span({1}, 3);
    EXPECT_TRUE(numeric::is_missing_value(x.min_start));
}

}  // namespace
