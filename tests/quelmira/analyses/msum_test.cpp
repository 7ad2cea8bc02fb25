/*
 * Checks ztsmsum, which forms weighted or plain sums and means over a moving window, in three
 * ways: hand-computed tables, a comparison with directly computed windows on random series, and
 * windows it must reject. The window at position t runs from t - (k - lead - 1) to t + lead and is
 * cut at the ends of the series. For an accepted window the return value counts the positions
 * whose result is missing although the source value there is present. Expected arrays and results
 * are compared with missing values counted as equal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>

#include "analyses/msum.h"
#include "decomp_test_util.h"

using dtest::M;
using dtest::near_or_missing;

namespace {

// Element i holds i + 1, so the mean over a full window reaching equally far both ways is the
// centre value itself.
std::vector<double> ramp(int n) {
    std::vector<double> v(n);
    for (int i = 0; i < n; ++i) v[i] = i + 1;
    return v;
}

// One call and its outcome. A divisor d >= 0 divides the sum by the count of present values less
// d, -1 scales the sum up to min(k, n) values, and anything lower leaves the sum alone. Kind 0
// takes the values, 1 their squares and the other kinds used here their absolute values.
struct MsumCase {
    const char* name;
    std::vector<double> src;
    const double* weights;
    int k, lead, mode, divisor, kind;
    std::vector<double> want;
    int result;
};

// Powers of ten show which weight met which value. Weights belong to offsets in the uncut window:
// with k = 3 and lead = 1, position 0 of {1, 2, 3, 4} gives 10 * 1 + 100 * 2 = 210, because weight
// 1 falls on the element cut off before the start.
const double kWeights3[] = {1.0, 10.0, 100.0};

// Takes the vector by value, so the change stays in the returned copy.
std::vector<double> with(std::vector<double> v, int i, double x) {
    v[i] = x;
    return v;
}

}  // namespace

TEST(Msum, WindowsMissingModesDivisorsAndKinds) {
    // With k = 5, lead = 2 and src[4] missing, position 3 sees 2, 3, 4 and 6, and the mean is 15 /
    // 4 = 3.75. With k = 3 and divisor -1, position 0 of {1, 2, M, 4, 5} has the sum 3 from two
    // values, scaled to 3 * 3 / 2 = 4.5.
    const std::vector<MsumCase> cases = {
        {"k5 lead2 mean, ends cut", ramp(10), nullptr, 5, 2, 0, 0, 0, {2, 2.5, 3, 4, 5, 6, 7, 8, 8.5, 9}, 0},
        {"k5 lead2, src[4] missing skipped",
         with(ramp(10), 4, M),
         nullptr,
         5,
         2,
         0,
         0,
         0,
         {2, 2.5, 2.5, 3.75, 5, 6.25, 7.5, 8, 8.5, 9},
         0},
        {"missing mode 1 spoils windows holding 4",
         with(ramp(10), 4, M),
         nullptr,
         5,
         2,
         1,
         0,
         0,
         {2, 2.5, M, M, M, M, M, 8, 8.5, 9},
         4},
        {"other missing mode: all missing, present values counted",
         {1, M, 3, 4},
         nullptr,
         3,
         1,
         2,
         0,
         0,
         {M, M, M, M},
         3},
        {"all-missing window, src missing there: not counted",
         {1, M, M, M, 5},
         nullptr,
         3,
         1,
         0,
         0,
         0,
         {1, 1, M, 5, 5},
         0},
        {"k4 lead1 reaches two back",
         ramp(10),
         nullptr,
         4,
         1,
         0,
         0,
         0,
         {1.5, 2, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9},
         0},
        {"divisor 1", {1, 2, M, 4, 5}, nullptr, 3, 1, 0, 1, 0, {3, 3, 6, 9, 9}, 0},
        {"divisor larger than count gives 0", {1, 2, 3}, nullptr, 3, 1, 0, 5, 0, {0, 0, 0}, 0},
        {"divisor -1 scales to a full window", {1, 2, M, 4, 5}, nullptr, 3, 1, 0, -1, 0, {4.5, 4.5, 9, 13.5, 13.5}, 0},
        {"divisor -1 with k above n scales to n", {1, 2}, nullptr, 5, 2, 0, -1, 0, {3, 3}, 0},
        {"divisor below -1 is the sum", {1, 2, M, 4, 5}, nullptr, 3, 1, 0, -2, 0, {3, 3, 6, 9, 9}, 0},
        {"squares summed", {1, -2, 3}, nullptr, 3, 1, 0, -2, 1, {5, 14, 13}, 0},
        {"absolute values summed", {1, -2, 3}, nullptr, 3, 1, 0, -2, 7, {3, 6, 5}, 0},
        {"weights by offset in the window",
         {1, 2, 3, 4},
         kWeights3,
         3,
         1,
         0,
         -2,
         0,
         {10 + 200, 1 + 20 + 300, 2 + 30 + 400, 3 + 40},
         0},
        {"k1 values", {1, M, -3}, nullptr, 1, 0, 1, 0, 0, {1, M, -3}, 0},
        {"k1 squares", {1, M, -3}, nullptr, 1, 0, 0, 0, 1, {1, M, 9}, 0},
        {"k1 absolute values", {1, M, -3}, nullptr, 1, 0, 0, 0, 2, {1, M, 3}, 0},
        {"k above n cut at both ends", {2, 4, 6}, nullptr, 7, 3, 0, 0, 0, {4, 4, 4}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The filler differs from every expected value, so an element left unwritten shows up as a
        // mismatch.
        std::vector<double> dst(c.src.size(), -12345.0);
        const int r = ztsmsum(c.src.data(), static_cast<int>(c.src.size()), c.weights, c.k, c.lead, c.mode, c.divisor,
                              c.kind, dst.data());
        EXPECT_EQ(r, c.result);
        EXPECT_TRUE(near_or_missing(dst, c.want, 1e-12));
    }
}

// An empty series is accepted with a null source, and dst must stay untouched.
TEST(Msum, K1WithNoValuesReturnsZero) {
    double dst = 7;
    EXPECT_EQ(ztsmsum(nullptr, 0, nullptr, 1, 0, 0, 0, 0, &dst), 0);
    EXPECT_EQ(dst, 7);
}

// The running sums of the cut windows and the fresh sums of the full ones agree with a
// plain sum over each window, for every window shape, including windows wider than the
// series.
TEST(Msum, AgreesWithPlainWindowSums) {
    // The fixed seed gives the same series on each run, so a failing shape can be reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> value(-50, 50);
    for (int n : {1, 2, 3, 5, 8, 13, 40, 57}) {
        std::vector<double> src(n);
        for (int i = 0; i < n; ++i) src[i] = (rng() % 5 == 0) ? M : value(rng);
        for (int k = 2; k <= n + 3; ++k) {
            // Keeping lead below k keeps lag at 0 or more, so each window contains its own
            // position t and is never empty after cutting.
            for (int lead = 0; lead < k; ++lead) {
                for (int mode : {0, 1}) {
                    for (int divisor : {0, 2, -1, -2})
                        for (int kind : {0, 1, 2}) {
                            const int lag = k - lead - 1;
                            std::vector<double> want(n);
                            std::vector<bool> whole(n);
                            int lost = 0;
                            for (int t = 0; t < n; ++t) {
                                // For n = 5, k = 4 and lead = 1 the lag is 2: position 0 covers 0
                                // to 1, and position 4 covers 2 to 4.
                                const int lo = std::max(0, t - lag), hi = std::min(n - 1, t + lead);
                                whole[t] = t - lag >= 0 && t + lead <= n - 1;
                                double s = 0;
                                int c = 0;
                                for (int p = lo; p <= hi; ++p)
                                    if (!dtest::miss(src[p]))
                                        s += kind == 0 ? src[p] : kind == 1 ? src[p] * src[p] : std::fabs(src[p]), ++c;
                                // Mode 1 asks for every element of the cut window, not for k of
                                // them: a window of 5 cut to 3 elements still has a result when
                                // those 3 are present.
                                const bool given = mode == 0 ? c > 0 : c == hi - lo + 1;
                                if (!given) {
                                    want[t] = M;
                                    if (!dtest::miss(src[t])) ++lost;
                                } else if (divisor >= 0) {
                                    // With divisor 2 and two present values the result is 0
                                    // instead of a division by zero; five values give s / 3.
                                    want[t] = c > divisor ? s / (c - divisor) : 0;
                                } else if (divisor == -1) {
                                    // Multiplying before dividing matters for the bit comparison
                                    // below, since another order may round differently. The count
                                    // c is above 0 here because given holds.
                                    want[t] = s * std::min(k, n) / c;
                                } else {
                                    want[t] = s;
                                }
                            }
                            std::vector<double> dst(n);
                            SCOPED_TRACE(::testing::Message() << "n=" << n << " k=" << k << " lead=" << lead << " mode="
                                                              << mode << " d=" << divisor << " kind=" << kind);
                            // ASSERT stops at the first bad shape, which the trace names, instead
                            // of reporting the same failure for many shapes.
                            ASSERT_EQ(ztsmsum(src.data(), n, nullptr, k, lead, mode, divisor, kind, dst.data()), lost);
                            // This tolerance covers the cut windows too, whose running sums may
                            // round differently from the plain ones.
                            ASSERT_TRUE(near_or_missing(dst, want, 1e-9));
                            // a whole window is summed in index order: the very same bits
                            for (int t = 0; t < n; ++t)
                                if (whole[t] && !dtest::miss(want[t])) {
                                    ASSERT_EQ(std::bit_cast<uint64_t>(dst[t]), std::bit_cast<uint64_t>(want[t])) << t;
                                }
                        }
                }
            }
        }
    }
}

#include "host/host.h"
#include "support/test_host.h"

// A window is valid when both lead and lag = k - lead - 1 are at least 0. The three cases break
// this by an empty window, a negative lead, and a lead equal to k, where 3 - 3 - 1 = -1.
TEST(Msum, BadWindowIsTracedAndLeavesDst) {
    vmtest::TestHost th;
    const std::vector<double> src = {1, 2, 3};
    struct Bad {
        int k, lead;
        const char* trace;
    } bad[] = {
        {0, 0, "exptran: ztsmsum: window size k=0 lead=0 lag=-1"},
        {3, -1, "exptran: ztsmsum: window size k=3 lead=-1 lag=3"},
        {3, 3, "exptran: ztsmsum: window size k=3 lead=3 lag=-1"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.trace);
        // Cleared for each case so that the count of 1 below belongs to this call alone.
        th.host().traces().clear();
        std::vector<double> dst(3, -5.0);
        EXPECT_EQ(ztsmsum(src.data(), 3, nullptr, b.k, b.lead, 0, 0, 0, dst.data()), 3);
        EXPECT_EQ(dst, std::vector<double>(3, -5.0));
        ASSERT_EQ(th.host().traces().size(), 1u);
        EXPECT_NE(th.host().traces()[0].find(b.trace), std::string::npos) << th.host().traces()[0];
    }
}
