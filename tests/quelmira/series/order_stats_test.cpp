// Order-statistic selection against full sorts and numpy's order statistics.
#include <algorithm>
#include <numeric>
#include <random>

#include "series/order_stats.h"
#include "series_test_util.h"

using namespace series_test;

namespace {

// Selects `ranks` from a copy of v and checks value and next against a sort.
void expect_like_sort(std::vector<double> v, std::vector<double> ranks, const std::string& what) {
    std::vector<double> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    // Selection reorders its array in place, so it works on a copy; v and sorted stay as the
    // reference.
    std::vector<double> work = v;
    // Ranks count from 0 in ascending order. out takes the value at each rank and next the value
    // one rank higher.
    std::vector<double> out(ranks.size(), -1.0), next(ranks.size(), -1.0);
    const int n = static_cast<int>(v.size());
    ASSERT_EQ(select_order_stats(n, work.data(), nullptr, static_cast<int>(ranks.size()), ranks.data(), out.data(),
                                 next.data(), nullptr, 0, nullptr),
              0)
        << what;
    for (size_t i = 0; i < ranks.size(); ++i) {
        const int r = static_cast<int>(ranks[i]);
        EXPECT_EQ(out[i], sorted[r]) << what << " rank " << r;
        // The largest value has no successor, so next is left unchecked for rank n - 1.
        if (r + 1 < n) {
            EXPECT_EQ(next[i], sorted[r + 1]) << what << " next of rank " << r;
        }
    }
    // Sorting the reordered array must give the sorted input again, which fails if a swap lost or
    // doubled a value.
    std::vector<double> perm = work;
    std::sort(perm.begin(), perm.end());
    EXPECT_EQ(perm, sorted) << what << ": the array must stay a permutation";
}

}  // namespace

TEST(SelectOrderStats, EdgeCases) {
    {  // n = 1: the value, array unchanged
        double v[] = {4.5}, r = 0, out = 0, nx = 0;
        EXPECT_EQ(select_order_stats(1, v, nullptr, 1, &r, &out, &nx, nullptr, 0, nullptr), 0);
        EXPECT_EQ(out, 4.5);
        EXPECT_EQ(v[0], 4.5);
    }
    // Both input orders, a tie and negative values: rank 0 must give the smaller value and next
    // the larger, whichever comes first.
    struct Pair {
        double a, b, value, next;
    } pairs[] = {{7, 2, 2, 7}, {2, 7, 2, 7}, {3, 3, 3, 3}, {-0.5, -1.5, -1.5, -0.5}};
    for (const Pair& p : pairs) {  // n = 2, rank 0 with next
        double v[] = {p.a, p.b}, r = 0, out = 0, nx = 0;
        EXPECT_EQ(select_order_stats(2, v, nullptr, 1, &r, &out, &nx, nullptr, 0, nullptr), 0);
        EXPECT_EQ(out, p.value);
        EXPECT_EQ(nx, p.next);
    }
    {  // all equal: every rank and every next
        std::vector<double> v(57, 2.25);
        // Rank 55 is the highest of the 57 values tested here, so each rank still has a successor
        // to check.
        std::vector<double> ranks = {0, 1, 20, 28, 55};
        std::vector<double> out(5), nx(5);
        EXPECT_EQ(
            select_order_stats(57, v.data(), nullptr, 5, ranks.data(), out.data(), nx.data(), nullptr, 0, nullptr), 0);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(out[i], 2.25);
            EXPECT_EQ(nx[i], 2.25);
        }
    }
    {  // more than 32 copies of the smallest value, scattered
        std::vector<double> v;
        for (int i = 0; i < 100; ++i) v.push_back(i % 3 == 0 ? -1.0 : 5.0 + i);
        // 34 copies of -1 at positions 0, 3, ..., 99
        double r0 = 0, out = 0, nx = 0;
        std::vector<double> w = v;
        EXPECT_EQ(select_order_stats(100, w.data(), nullptr, 1, &r0, &out, &nx, nullptr, 0, nullptr), 0);
        EXPECT_EQ(out, -1.0);
        EXPECT_EQ(nx, -1.0);
        // Ranks 0 to 33 hold -1, so the next of rank 33 is the smallest other value, 6, found at
        // position 1.
        expect_like_sort(v, {33}, "rank on the last of 34 minima");
        expect_like_sort(v, {32, 33, 34}, "ranks around the last minimum");
        std::vector<double> top = v;
        // Negated, the 34 copies of 1 take ranks 66 to 99. Rank 65 is -6 and its next is the first
        // of the copies.
        for (double& x : top) x = -x;  // 34 copies of the largest value
        expect_like_sort(top, {65, 66, 98, 99}, "ranks among 34 maxima");
    }
    {  // both ends peeled in one pass, copies of the maximum in front, of the minimum at the back
        std::vector<double> v = {9, 9, 9, 4, 5, 6, 0, 0, 9, 0, 7};
        expect_like_sort(v, {0, 1, 2, 3, 7, 8, 9, 10}, "both ends");
        // Sorted, this is 0, 0, 0, 4, 5, 6, 7, 9, 9, 9, 9. Rank 2 is the last 0 with next 4, and
        // rank 6 is 7 with next 9, so both successors lie across the edge of a run of ties.
        expect_like_sort(v, {2, 6}, "both ends, inner ranks");
        std::vector<double> many;
        for (int i = 0; i < 40; ++i) many.push_back(100.0);
        for (int i = 0; i < 10; ++i) many.push_back(50.0 + i);
        for (int i = 0; i < 40; ++i) many.push_back(-100.0);
        // The -100s take ranks 0 to 39, the values 50 to 59 ranks 40 to 49 and the 100s ranks 50
        // to 89, so ranks 39 and 49 have their next in another run.
        expect_like_sort(many, {0, 39, 40, 45, 49, 50, 89}, "more than 32 copies at both ends");
    }
    for (int n : {10, 11, 40, 41, 1000}) {  // limits of insertion sort, median of three, ninther
        std::mt19937 gen(n);
        std::vector<double> v(n);
        // At most n / 3 + 1 different values are drawn for n places, so ties are certain: for n =
        // 10 the values are 0 to 3.
        for (double& x : v) x = std::uniform_int_distribution<int>(0, n / 3)(gen);
        // The lower median: rank 4 for n = 10, rank 5 for n = 11. For even n its next is the other
        // middle value.
        double rank = (n % 2) ? (n - 1) / 2 : n / 2 - 1;
        expect_like_sort(v, {rank}, "median of " + std::to_string(n));
        std::vector<double> copy = v, sorted = v;
        std::sort(sorted.begin(), sorted.end());
        double med = 0;
        ASSERT_EQ(select_median(n, copy.data(), &med), 0);
        // For even n the median is the mean of the two middle values, ranks 4 and 5 when n = 10.
        EXPECT_EQ(med, (n % 2) ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5);
    }
}

TEST(SelectOrderStats, BadArgumentsWriteNothing) {
    const double original[] = {5, 1, 4, 2, 3};
    struct Row {
        const char* what;
        int n, nranks;
        std::vector<double> ranks;
        bool weighted_zero;
        // -1 refuses the arguments; -2 reports weights that leave nothing to select by.
        int result;
    } rows[] = {
        {"ranks out of order", 5, 2, {3, 1}, false, -1},
        {"last rank n", 5, 1, {5}, false, -1},
        {"first rank below -1", 5, 1, {-2}, false, -1},
        {"n = 0", 0, 1, {0}, false, -1},
        {"no ranks", 5, 0, {0}, false, -1},
        {"33 ranks", 5, 33, std::vector<double>(33, 0.0), false, -1},
        {"weights all zero", 5, 1, {2}, true, -2},
    };
    for (const Row& r : rows) {
        std::vector<double> v(original, original + 5);
        std::vector<double> w(5, 0.0);
        // 99 and 77 occur nowhere in the input, so a write would show. At least one element is
        // kept because the checks below read index 0 even with no ranks.
        std::vector<double> out(std::max(r.nranks, 1), 99.0), nx(std::max(r.nranks, 1), 77.0);
        int got = select_order_stats(r.n, v.data(), r.weighted_zero ? w.data() : nullptr, r.nranks, r.ranks.data(),
                                     out.data(), nx.data(), nullptr, 0, nullptr);
        EXPECT_EQ(got, r.result) << r.what;
        EXPECT_TRUE(std::equal(v.begin(), v.end(), original)) << r.what << ": reordered";
        EXPECT_EQ(nx[0], 77.0) << r.what << ": next written";
        // For -2 only the array order and next are checked, and nothing is claimed about out.
        if (r.result == -1) {
            EXPECT_EQ(out[0], 99.0) << r.what << ": out written";
        }
    }
    // A NaN among the values is refused with -1 like a bad argument.
    double nan_values[] = {1.0, std::numeric_limits<double>::quiet_NaN(), 2.0}, rank = 1, out = 0;
    EXPECT_EQ(select_order_stats(3, nan_values, nullptr, 1, &rank, &out, nullptr, nullptr, 0, nullptr), -1);
}

TEST(SelectOrderStats, MatchesSortForEveryShape) {
    std::mt19937 gen(20261215);
    // Sizes 1 to 60 one by one, then steps of 37 up to 985.
    for (int n = 1; n <= 1000; n += (n < 60 ? 1 : 37)) {
        for (int shape = 0; shape < 4; ++shape) {
            std::vector<double> v(n);
            for (int i = 0; i < n; ++i) {
                switch (shape) {
                    case 0:
                        v[i] = std::normal_distribution<double>()(gen);
                        break;
                    case 1:
                        v[i] = std::uniform_int_distribution<int>(0, 3)(gen);
                        break;  // heavy ties
                    case 2:
                        // The first half is all zeros, a long run of the minimum already in place,
                        // followed by positive values.
                        v[i] = i < n / 2 ? 0.0 : std::uniform_int_distribution<int>(1, 1000)(gen);
                        break;
                    default:
                        // A fixed pattern that repeats every 35 positions, with ties between -4
                        // and 6.
                        v[i] = (i % 7) * 1.0 - (i % 5);
                        break;
                }
            }
            std::vector<double> ranks;
            int k = std::uniform_int_distribution<int>(1, std::min(n, 32))(gen);
            // Ranks are drawn independently, so one may occur twice; they are sorted because ranks
            // out of order are refused. 32 is the most used, as 33 are refused above.
            for (int i = 0; i < k; ++i) ranks.push_back(std::uniform_int_distribution<int>(0, n - 1)(gen));
            std::sort(ranks.begin(), ranks.end());
            expect_like_sort(v, ranks, "n=" + std::to_string(n) + " shape " + std::to_string(shape));
            // every single rank of small arrays
            if (n <= 45)
                for (int r = 0; r < n; ++r) expect_like_sort(v, {double(r)}, "n=" + std::to_string(n) + " single");
        }
    }
}

TEST(SelectOrderStats, AgreesWithNumpyOrderStatistics) {
    for (const Block& b : read_blocks("ranks.txt")) {
        std::vector<double> v = nums(b.one("values"));
        // The second header field is the number of values, which guards against a block read
        // short.
        ASSERT_EQ(v.size(), std::stoul(b.header.at(1)));
        std::vector<double> ranks, value, next;
        // Each rank line holds the rank, the expected value and the expected next.
        for (const auto& line : b.all("rank")) {
            ranks.push_back(num(line.at(0)));
            value.push_back(num(line.at(1)));
            next.push_back(num(line.at(2)));
        }
        std::vector<double> out(ranks.size()), nx(ranks.size());
        ASSERT_EQ(select_order_stats(static_cast<int>(v.size()), v.data(), nullptr, static_cast<int>(ranks.size()),
                                     ranks.data(), out.data(), nx.data(), nullptr, 0, nullptr),
                  0);
        for (size_t i = 0; i < ranks.size(); ++i) {
            EXPECT_EQ(out[i], value[i]) << b.header[0] << " rank " << ranks[i];
            // A missing next in the file means there is nothing to compare, so only the value is
            // checked.
            if (!numeric::is_missing_value(next[i])) {
                EXPECT_EQ(nx[i], next[i]) << b.header[0] << " next " << ranks[i];
            }
        }
    }
}

TEST(SelectOrderStats, WeightsAndRecordsTravelWithValues) {
    std::mt19937 gen(7);
    const double choices[] = {0.5, 1.0, 1.5, 0.25, 1.75};
    // The sizes must be even, since weights are filled two at a time.
    for (int n : {8, 30, 120}) {
        // Dyadic weights in pairs (w, 2 - w) sum to exactly n, so the scale is 1 and
        // every running weight is exact.
        std::vector<double> v(n), w(n);
        std::vector<int32_t> rec(n);
        for (int i = 0; i < n; i += 2) {
            double x = choices[std::uniform_int_distribution<int>(0, 4)(gen)];
            w[i] = x;
            w[i + 1] = 2.0 - x;
        }
        for (int i = 0; i < n; ++i) {
            // The half added at odd positions keeps ties to positions of the same parity.
            v[i] = std::uniform_int_distribution<int>(0, n)(gen) + 0.5 * (i % 2);
            // Each record holds the original position of its value, so a moved element can be
            // traced back later.
            rec[i] = i;
        }
        // Reference: the first value in ascending order whose running weight reaches
        // r + 1; next is the following value when the running weight equals r + 1.
        std::vector<int> order(n);
        std::iota(order.begin(), order.end(), 0);
        // The order among equal values does not matter: a tie gives the same value and the same
        // next whichever copy is reached.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return v[a] < v[b]; });
        for (int r = 0; r < n; ++r) {
            double run = 0;
            // The weights sum to n and r + 1 is at most n, so the loop finds a position for each
            // rank.
            int at = n - 1;
            for (int j = 0; j < n; ++j) {
                run += w[order[j]];
                if (run >= r + 1) {
                    at = j;
                    break;
                }
            }
            double want = v[order[at]];
            // With smallest weights 0.5 and 1.5, rank 0 passes 1 only at the second value, where
            // the sum is 2, so next is that value itself. With weights 0.5 and 0.5 the sum is
            // exactly 1 and next is the third value.
            double want_next = (run == r + 1 && at + 1 < n) ? v[order[at + 1]] : want;
            std::vector<double> vv = v, ww = w;
            std::vector<int32_t> rr = rec;
            int32_t scratch = 0;
            double rank = r, out = 0, nx = 0;
            // 4 is the size in bytes of one int32_t record, and scratch has room for one record.
            ASSERT_EQ(select_order_stats(n, vv.data(), ww.data(), 1, &rank, &out, &nx, rr.data(), 4, &scratch), 0);
            EXPECT_EQ(out, want) << "n=" << n << " rank " << r;
            EXPECT_EQ(nx, want_next) << "n=" << n << " next of rank " << r;
            for (int i = 0; i < n; ++i) {
                // rr[i] tells where the element now at i came from, so value and weight must both
                // match the originals at that position.
                ASSERT_EQ(vv[i], v[rr[i]]) << "record moved apart from its value";
                ASSERT_EQ(ww[i], w[rr[i]]) << "weight moved apart from its value";
            }
        }
    }
}
