/*
 * Runs the radius search on short hand-built sequences and compares each returned damping factor
 * exactly, then confirms that orders of zero or below return 1.0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numeric/stability_radius.h"

TEST(StabilityRadius, Table) {
    struct Case {
        const char* name;
        std::vector<double> r;  // r[0] is not read
        double want;
    };
    const std::vector<Case> cases = {
        {"passes as it is", {9, 0.5, 0.1, -0.2}, 1.0},
        {"r1 = 1.2 after seven trials", {9, 1.2}, 0.828125},
        {"r1 = 1 is not inside", {9, 1.0}, 0.96875},
        {"r1 = -1.2 fails the same way", {9, -1.2}, 0.828125},
        {"not a number ends the test as a pass", {9, NAN, 5.0}, 1.0},
        {"an order-2 failure", {9, 0.9, -0.9}, 0.62890625},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t n = static_cast<int32_t>(c.r.size()) - 1;
        // The search gets three doubles of scratch space per order, so {9, 0.5, 0.1, -0.2} has n =
        // 3 and needs 9.
        std::vector<double> work(3 * static_cast<size_t>(n));
        const double rho = find_acf_stability_radius(c.r.data(), n, work.data());
        // Exact equality works because the expected radii are fractions over powers of two:
        // 0.828125 is 53/64, and 1.2 times it is 0.99375, just inside 1.
        EXPECT_EQ(rho, c.want);
        // the damped sequence passes: its order-1 coefficient lies inside (-1, 1)
        if (!std::isnan(c.r[1])) {
            EXPECT_LT(std::fabs(c.r[1] * rho), 1.0);
        }
    }
    double untouched = 42;
    const double r0[] = {1};
    EXPECT_EQ(find_acf_stability_radius(r0, 0, &untouched), 1.0);
    EXPECT_EQ(untouched, 42);
    EXPECT_EQ(find_acf_stability_radius(r0, -3, &untouched), 1.0);
}
