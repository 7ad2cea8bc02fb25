/*
 * Drives the decomposition of a series into singular values, shares and group reconstructions, and
 * checks the numbers, the return codes and the behaviour when memory runs out. options() builds
 * the grouping, either explicit component lists or a threshold, and run() creates a new state for
 * the series and computes into it; the tests then read state_ directly. Both helpers use the pool
 * that SetUp creates. run() destroys the previous state first, so a test must copy results it
 * wants to compare across runs.
 */
#include "analyses/ssa.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "frame/host_calls.h"
#include "host/host.h"
#include "numeric/values.h"
#include "quelmira/numeric/lcg.h"
#include "quelmira/numeric/record_fixture.h"
#include "support/test_host.h"

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
bool miss(double v) { return numeric::is_nonfinite_value(v); }

class Ssa : public ::testing::Test {
protected:
    void SetUp() override { pool_ = host_pool_create(0, 1024, 6); }
    // The state was created in pool_, so it goes first, while the pool still exists.
    void TearDown() override {
        destroy_ssa(&state_);
        host_pool_destroy(pool_);
    }

    // Options: GROUPS= lists (mode 2) or threshold grouping (mode 1, `groups` groups).
    ZTSSSAOPT* options(int32_t length, const std::vector<std::vector<int>>& lists, bool centre, int groups = 2,
                       double threshold = 0.9) {
        ZTSSSAOPT* o = nullptr;
        // A non-empty lists argument sets both the mode and the group count, and groups is then
        // ignored; the threshold is passed along in either mode.
        const int32_t g = lists.empty() ? groups : static_cast<int32_t>(lists.size());
        EXPECT_EQ(create_ssa_options(pool_, length, g, threshold, lists.empty() ? 1 : 2, centre ? 1 : 0, &o), 0);
        // Groups are indexed from 0, but the component numbers in a list start at 1, as in
        // range(1, a).
        for (size_t k = 0; k < lists.size(); ++k) {
            std::vector<double> c(lists[k].begin(), lists[k].end());
            set_ssa_group_members(o, static_cast<int32_t>(k), c.data(), static_cast<int32_t>(c.size()));
        }
        return o;
    }

    int run(const std::vector<double>& x, const ZTSSSAOPT* o) {
        x_ = x;
        destroy_ssa(&state_);
        EXPECT_EQ(create_ssa(pool_, static_cast<int32_t>(x.size()), o ? o->length : 2, o ? o->groups : 2, &state_), 0);
        return compute_ssa(state_, x_.data(), static_cast<int32_t>(x_.size()), o);
    }

    // Copies span values, which is fewer than x.size() when missing values at the ends are
    // trimmed.
    std::vector<double> group(int g) const {
        return {state_->reconstructed[g], state_->reconstructed[g] + state_->span};
    }

    vmtest::TestHost th_;
    ZTSPOOL* pool_ = nullptr;
    ZTSSSA* state_ = nullptr;
    std::vector<double> x_;
};

std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int k = from; k <= to; ++k) v.push_back(k);
    return v;
}

}  // namespace

// Singular values, shares and group reconstructions against the reference.
TEST_F(Ssa, AgreesWithReference) {
    const auto records = numeric_test::read_records("ssa.txt");
    // Each case takes five records: the case line, singular values, shares and one per group. The
    // loop's ++i covers one and the i += 4 below the rest.
    for (size_t i = 0; i < records.size(); ++i) {
        const auto& c = records[i];
        ASSERT_EQ(c.tag(), "case");
        const auto n = static_cast<int32_t>(c.integer(1)), L = static_cast<int32_t>(c.integer(2));
        const bool centre = c.integer(3) != 0;
        const std::string mode = c.fields.at(4);
        const auto a = static_cast<int>(c.integer(5));
        SCOPED_TRACE("n=" + std::to_string(n) + " L=" + std::to_string(L) + " " + mode);
        const auto x = numeric_test::series_values(n, static_cast<uint64_t>(n) * 31 + static_cast<uint64_t>(L));
        ZTSSSAOPT* o =
            mode == "threshold" ? options(L, {}, centre) : options(L, {range(1, a), range(a + 1, L)}, centre);
        ASSERT_EQ(run(x, o), 0);
        EXPECT_EQ(state_->window, L);
        EXPECT_EQ(state_->K, n - L + 1);
        EXPECT_EQ(state_->share_total, 1.0);
        EXPECT_EQ(state_->members[0], a);
        EXPECT_EQ(state_->members[1], L - a);

        const auto sv = records[i + 1].numbers(1), shares = records[i + 2].numbers(1);
        const double s1 = sv[0];
        // The two bounds meet at 2000, where 2000 * 5e-16 is 1e-12. Above that the allowance grows
        // with the larger matrix dimension, so 4000 gives 2e-12, relative to the largest singular
        // value.
        const double tol = std::max(n - L + 1, L) <= 2000 ? 1e-12 * s1 : std::max(n - L + 1, L) * 5e-16 * s1;
        double maxx = 0;
        for (double v : x) maxx = std::max(maxx, std::fabs(v));
        for (int32_t k = 0; k < L; ++k) {
            EXPECT_NEAR(state_->singular[k], sv[static_cast<size_t>(k)], tol) << k;
            EXPECT_NEAR(state_->shares[k], shares[static_cast<size_t>(k)], L * tol / s1) << k;
        }
        for (int g = 0; g < 2; ++g) {
            const auto& r = records[i + 3 + static_cast<size_t>(g)];
            // The reference keeps only every step-th point of a reconstruction, so its k-th number
            // belongs to position k * step.
            const auto step = static_cast<size_t>(r.integer(2));
            const auto want = r.numbers(3);
            const auto got = group(g);
            for (size_t k = 0; k < want.size(); ++k)
                ASSERT_NEAR(got[k * step], want[k], 1e-12 * maxx) << "group " << g + 1 << " at " << k * step;
        }
        // every component once: the groups add up to the span minus the mean
        const auto g1 = group(0), g2 = group(1);
        for (size_t t = 0; t < x.size(); ++t)
            ASSERT_NEAR(g1[t] + g2[t], x[t] - state_->mean_removed, 1e-12 * maxx) << t;
        i += 4;
    }
}

TEST_F(Ssa, Codes) {
    const auto x20 = numeric_test::series_values(20, 1);
    struct Case {
        const char* name;
        std::vector<double> x;
        int32_t length;
        std::vector<std::vector<int>> lists;
        bool centre;
        int want;
        int32_t window;
    };
    const std::vector<double> constant(12, 4.5);
    std::vector<double> tiny;
    // Squares of these carry a factor 1e-400, far below the smallest positive double, about
    // 4.9e-324.
    for (double v : x20) tiny.push_back(v * 1e-200);
    // Each value fits in a double, but the first two already add up to 3.45e308, above the maximum
    // near 1.8e308, so a plain sum for the mean overflows.
    const std::vector<double> huge = {1.7e308, 1.75e308, 1.78e308, 1.6e308, 1.79e308, 1.7e308};
    // The window is cut to half the span: 12 on 20 becomes 10 with code 1, and 3 on 4 becomes 2.
    // In that second case component 3 no longer exists, so its group is empty and the code is 2
    // instead of 1. Missing values at the ends shorten the span, while one inside it is an error.
    const std::vector<Case> cases = {
        {"span of 2", {1, 2}, 2, {}, false, -2, 1},
        {"span of 3", {1, 2, 3}, 2, {}, false, -99, 1},
        {"span of 4", {1, 3, 2, 5}, 2, {}, false, 0, 2},
        {"LENGTH=12 on 20", x20, 12, {}, false, 1, 10},
        {"LENGTH=3 GROUPS=(1 2)(3) on 4", {1, 3, 2, 5}, 3, {{1, 2}, {3}}, false, 2, 2},
        {"gap inside the span", {1, 2, NaN, 4, 5, 6}, 2, {}, false, -3, 0},
        {"leading and trailing missing trimmed", {NaN, 1, 3, 2, 5, NaN}, 2, {}, false, 0, 2},
        {"constant with centring", constant, 4, {}, true, -6, 4},
        {"mean overflows", huge, 2, {}, true, -5, 2},
        {"values near 1e-200: the singular values sum to nothing", tiny, 4, {}, false, -6, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZTSSSAOPT* o = options(c.length, c.lists, c.centre);
        EXPECT_EQ(run(c.x, o), c.want);
        if (c.window) {
            EXPECT_EQ(state_->window, c.window);
        }
        if (c.want < 0 && c.want != -11) {
            EXPECT_EQ(state_->status, c.want);
        }
        // Positive codes are notes on a result that was still computed, so the status stays 0;
        // negative ones are stored as they are, apart from -11.
        if (c.want >= 0) {
            EXPECT_EQ(state_->status, 0);
        }
    }
    {
        // the second group of LENGTH=3 GROUPS=(1 2)(3) stays missing
        ZTSSSAOPT* o = options(3, {{1, 2}, {3}}, false);
        ASSERT_EQ(run({1, 3, 2, 5}, o), 2);
        for (double v : group(1)) EXPECT_TRUE(miss(v));
        EXPECT_FALSE(miss(group(0)[0]));
    }
    {
        // without centring the first share of a constant series is 1
        ZTSSSAOPT* o = options(4, {}, false);
        // All rows of the matrix are equal, so one singular value carries everything; it passes
        // the 0.9 threshold at once, which leaves groups of 1 and 3 members.
        ASSERT_EQ(run(constant, o), 0);
        EXPECT_NEAR(state_->shares[0], 1.0, 1e-14);
        EXPECT_EQ(state_->members[0], 1);
        EXPECT_EQ(state_->members[1], 3);
    }
    {
        // an unknown grouping mode: -11, not stored as the status
        ZTSSSAOPT* o = options(4, {}, false);
        o->mode = 7;
        EXPECT_EQ(run(x20, o), -11);
        EXPECT_EQ(state_->status, 0);
    }
    {
        // threshold mode with one group, and a threshold outside [0, 1]
        ZTSSSAOPT* o = options(4, {}, false, 1);
        EXPECT_EQ(run(x20, o), -99);
        o = options(4, {}, false);
        o->threshold = 1.5;
        EXPECT_EQ(run(x20, o), -99);
    }
    {
        // threshold mode: three groups split the leading components
        ZTSSSAOPT* o = options(6, {}, false, 3, 1.0);
        ASSERT_EQ(run(x20, o), 0);
        // the threshold is reached at the last component at the latest: a = L - 1 = 5
        EXPECT_EQ(state_->members[0] + state_->members[1], 5);
        // The five leading components are split 3 and 2, the odd one going to the earlier group,
        // and the last group gets the single component left.
        EXPECT_EQ(state_->members[0], 3);
        EXPECT_EQ(state_->members[2], 1);
    }
    EXPECT_EQ(compute_ssa(nullptr, x20.data(), 20, nullptr), -99);
    EXPECT_EQ(compute_ssa(state_, nullptr, 20, nullptr), -99);
    EXPECT_EQ(compute_ssa(state_, x20.data(), 20, nullptr), -99);
    EXPECT_EQ(compute_ssa(state_, x20.data(), -1, nullptr), -99);
    {
        const std::vector<double> none = {NaN, NaN};
        ZTSSSAOPT* o = options(2, {}, false);
        EXPECT_EQ(run(none, o), -99);
    }
}

TEST_F(Ssa, AllocationAndLifecycle) {
    ZTSSSA* s = nullptr;
    EXPECT_EQ(create_ssa(nullptr, 10, 2, 2, &s), -99);
    EXPECT_EQ(create_ssa(pool_, -1, 2, 2, &s), -99);
    EXPECT_EQ(create_ssa(pool_, 10, 2, 2, nullptr), -99);
    // A window longer than the series can use is allocated for what it can use.
    ASSERT_EQ(create_ssa(pool_, 100, 5000, 2, &s), 0);
    EXPECT_EQ(s->alloc_L, 50);
    EXPECT_EQ(s->alloc_K, 101);
    destroy_ssa(&s);
    EXPECT_EQ(s, nullptr);
    // The call above has set s to null, so a second call with the same handle, or one with no
    // handle at all, has to return quietly.
    destroy_ssa(&s);
    destroy_ssa(nullptr);

    // The arrays regrow for a longer series.
    ZTSSSAOPT* o = options(6, {}, false);
    ASSERT_EQ(create_ssa(pool_, 12, 6, 2, &s), 0);
    const auto x = numeric_test::series_values(40, 2);
    EXPECT_EQ(compute_ssa(s, x.data(), 40, o), 0);
    EXPECT_EQ(s->alloc_n, 40);
    destroy_ssa(&s);

    // Memory: create reports -1 with the shortfall settled; compute gives -1 and counts it.
    auto& mem = th_.host().memory();
    const int64_t noted = mem.noted;
    // The third allocation fails when earlier ones have succeeded; s must still come back null, so
    // there is nothing left for the caller to destroy.
    mem.fail_from = mem.allocations + 3;
    mem.fail_count = 1;
    EXPECT_EQ(create_ssa(pool_, 12, 6, 2, &s), -1);
    EXPECT_EQ(s, nullptr);
    EXPECT_GT(mem.noted, noted);
    EXPECT_EQ(host_get_memory_shortfall(), 0);
    mem.fail_from = -1;
    ASSERT_EQ(create_ssa(pool_, 12, 6, 2, &s), 0);
    // Here the state exists and is sized for 12 values, so the allocation that fails belongs to
    // the growth for 40. The state survives with status -1 and still has to be destroyed.
    mem.fail_from = mem.allocations + 1;
    mem.fail_count = 1;
    EXPECT_EQ(compute_ssa(s, x.data(), 40, o), -1);
    EXPECT_EQ(s->status, -1);
    EXPECT_GT(s->failures, 0u);
    mem.fail_from = -1;
    destroy_ssa(&s);
}

// A series times a power of two far from 1 (its decomposition scaled to stay clear of
// underflow and overflow) gives the same shares and groups, and values, sums and
// reconstructions exactly that power times the unscaled series' results.
TEST_F(Ssa, ScaledSeries) {
    std::vector<double> x;
    for (int k = 0; k < 30; ++k) x.push_back(10 + std::sin(k * 0.5236) + 1e-12 * ((k * 7919) % 13));
    for (bool centre : {false, true}) {
        ZTSSSAOPT* o = options(6, {{1}, {2, 3, 4, 5, 6}}, centre);
        ASSERT_EQ(run(x, o), 0);
        const std::vector<double> singular(state_->singular, state_->singular + 6),
            shares(state_->shares, state_->shares + 6);
        const std::vector<double> first = group(0), second = group(1);
        const double sum = state_->singular_sum, mean = state_->mean_removed;
        // about 1e-152 and 1e153
        for (int k : {-505, 508}) {
            SCOPED_TRACE(std::string(centre ? "centred" : "not centred") + " times 2^" + std::to_string(k));
            std::vector<double> scaled = x;
            for (double& v : scaled) v = std::ldexp(v, k);
            ASSERT_EQ(run(scaled, o), 0);
            for (size_t i = 0; i < 6; ++i) {
                // Multiplying by a power of two is exact while nothing overflows or underflows, so
                // equality is demanded rather than a tolerance; shares are relative and must not
                // change at all.
                EXPECT_EQ(state_->singular[i], std::ldexp(singular[i], k)) << i;
                EXPECT_EQ(state_->shares[i], shares[i]) << i;
            }
            EXPECT_EQ(state_->singular_sum, std::ldexp(sum, k));
            EXPECT_EQ(state_->mean_removed, std::ldexp(mean, k));
            EXPECT_EQ(state_->members[0], 1);
            const std::vector<double> g1 = group(0), g2 = group(1);
            for (size_t t = 0; t < x.size(); ++t) {
                EXPECT_EQ(g1[t], std::ldexp(first[t], k)) << t;
                EXPECT_EQ(g2[t], std::ldexp(second[t], k)) << t;
            }
        }
    }
}

TEST(SsaMessages, ResultToMessage) {
    // Three distinct codes, -3, -6 and -99, share message 2120, so the message alone does not tell
    // them apart.
    const std::vector<std::pair<int32_t, int32_t>> table = {{0, 0},      {1, 2112},  {2, 2111},  {3, 2110},
                                                            {-2, 2114},  {-4, 2117}, {-5, 2116}, {-7, 2115},
                                                            {-11, 2113}, {-3, 2120}, {-6, 2120}, {-99, 2120}};
    for (auto [r, m] : table) EXPECT_EQ(ssa_result_message(r), m) << r;
}
