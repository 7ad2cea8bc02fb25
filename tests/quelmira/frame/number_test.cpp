// compute_power, scale_exponent and invoke_method.
#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "bits.h"
#include "frame/abi/dlvobj.h"
#include "frame/runtime.h"

namespace {

using rtest::bits;
using rtest::from_bits;

// Checks compute_power against a table and std::pow, scale_exponent against a table and
// std::ldexp, and invoke_method on a hand-built chain of classes. Powers are compared by ratio;
// scaled numbers are compared by bit pattern, because sign of zero and NaN payload matter there.
// The constant is the pattern compute_power returns along with a nonzero status, and one that
// scale_exponent must pass through unchanged. The two fake methods log into g_calls, which is
// cleared before each invocation.
constexpr uint64_t kMissingBits = 0xFFFFD10000000000ull;

TEST(ComputePower, Table) {
    // In the table, status 1 goes with a result too large for a double, 2 with a negative base and
    // an exponent not taken as an integer, and 3 with a zero base and an exponent of zero or
    // below. A result too small is no error: it is 0 with status 0.
    struct Case {
        double x, y;
        int32_t status;
        double expected;  // ignored when the status is not 0
    };
    // The t in the remarks is y * ln(x): for 1e10 and 30 it is 30 * 23.026 = 690.8. The exponent
    // 3e9 is a whole number but exceeds 2147483647, so a negative base with it gets status 2.
    const Case cases[] = {
        {-8, 1.0 / 3, 2, 0}, {-2, 3, 0, -8},       {0, -1, 3, 0},      {0, 0, 3, 0},     {0, 2.5, 0, 0},
        {2, 2000, 1, 0},     {10, -400, 0, 0},     {2, 10, 0, 1024},   {2, -2, 0, 0.25}, {-2, -3, 0, -0.125},
        {-2, 2, 0, 4},       {-3.5, 1, 0, -3.5},   {7.25, 0, 0, 1},    {-1, 3, 0, -1},   {-1, 4, 0, 1},
        {-1, 2.5, 2, 0},     {1, 1e300, 0, 1},     {0.5, 1e155, 0, 0}, {2, 1e155, 1, 0}, {2, -1e155, 0, 0},
        {0.5, -1e155, 1, 0}, {-2, 3e9, 2, 0},       // beyond the 32-bit integers: taken as not an integer
        {4, 0.5, 0, 2},      {1e10, 30, 0, 1e300},  // t = 690.8: below the overflow bound, by the library power
        {1e-200, 4, 0, 0},                          // t below -708.396: 0
        {10, 308, 0, 1e308},
    };
    for (const auto& c : cases) {
        // Starts at a value no case expects, so a status left unset is caught.
        int32_t status = -1;
        const double r = compute_power(c.x, c.y, &status);
        EXPECT_EQ(status, c.status) << c.x << " ^ " << c.y;
        if (c.status != 0) {
            // The pattern is a NaN, which compares unequal even to itself, so the bits are
            // compared instead.
            EXPECT_EQ(bits(r), kMissingBits) << c.x << " ^ " << c.y;
        } else if (c.expected == 0) {
            // A ratio is impossible with an expected 0, and this comparison accepts a zero of
            // either sign.
            EXPECT_EQ(r, 0.0) << c.x << " ^ " << c.y;
        } else {
            EXPECT_NEAR(r / c.expected, 1.0, 1e-14) << c.x << " ^ " << c.y;
        }
    }
}

TEST(ComputePower, IntegerPowersAgreeWithTheLibrary) {
    for (double x : {3.0, -3.0, 1.1, -0.7, 123.456}) {
        for (int n = -40; n <= 40; ++n) {
            int32_t status = -1;
            const double r = compute_power(x, n, &status);
            ASSERT_EQ(status, 0);
            const double expected = std::pow(x, n);
            // The bound is relative, about 1.4e-14, so it holds for tiny and huge powers alike. A
            // wrong sign for an odd power of a negative base would give a ratio of -1 and fail.
            EXPECT_NEAR(r / expected, 1.0, 64 * DBL_EPSILON) << x << " ^ " << n;
        }
    }
}

// scale_exponent must be std::ldexp for every x and n, including the rounding of
// subnormal results, signs of zeros, NaNs and infinities.
TEST(ScaleExponent, Table) {
    struct Case {
        double x;
        int32_t n;
        double expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double tmin = std::numeric_limits<double>::denorm_min();
    // Half-way results go to the even neighbour. 0x1.fffffffffffffp-1 scaled by -1022 lies at 2^52
    // - 0.5 units of the smallest subnormal and rounds up to 2^52 units, which is DBL_MIN. The
    // next smaller input lands on 2^52 - 1 units exactly and stays subnormal.
    const Case cases[] = {
        {1.0, 1, 2.0},
        {-3.0, 4, -48.0},
        {1.0, -1022, DBL_MIN},
        {1.0, -1023, DBL_MIN / 2},  // a subnormal result (exponent field 0)
        {DBL_MIN, -1, DBL_MIN / 2},
        {tmin, 1074, 1.0},  // subnormal input
        {-tmin, 1, -2 * tmin},
        {tmin, -1, 0.0},           // half the smallest subnormal rounds to even: 0
        {3 * tmin, -1, 2 * tmin},  // 1.5 units rounds to even: 2
        {1.5, -1074, 2 * tmin},
        {1.0, -1075, 0.0},
        {-1.0, -1075, -0.0},
        {1.0, -1074, tmin},
        {-0.0, 5, -0.0},  // either zero keeps its sign
        {0.0, -3, 0.0},
        {-0.0, INT_MAX, -0.0},
        {DBL_MAX, 1, inf},
        {-DBL_MAX, 1, -inf},
        {1.0, 1024, inf},
        {-1.0, 1024, -inf},
        {1.0, 1023, 0x1p1023},
        {tmin, INT_MAX, inf},
        {1.0, INT_MIN, 0.0},
        {-DBL_MAX, INT_MIN, -0.0},
        {inf, -5, inf},
        {-inf, -5000, -inf},
        {0x1.fffffffffffffp-1, -1022, DBL_MIN},  // rounds up into the normal range
        {0x1.ffffffffffffep-1, -1022, 0x0.fffffffffffffp-1022},
    };
    for (const auto& c : cases) {
        const double r = scale_exponent(c.x, c.n);
        // Compared by bits because 0.0 and -0.0 are equal as numbers.
        EXPECT_EQ(bits(r), bits(c.expected)) << c.x << " * 2^" << c.n << " gave " << r;
    }
    // NaNs stay NaN, the host's missing values with their bits
    for (uint64_t b : {uint64_t{kMissingBits}, uint64_t{0xFFFFAE0000000000ull}, uint64_t{0x7FF8000000000001ull}}) {
        for (int32_t n : {-2000, -1, 0, 1, 3000}) {
            EXPECT_EQ(bits(scale_exponent(from_bits(b), n)), b);
        }
    }
    // Arithmetic turns a signaling NaN into a quiet one and so changes a bit, which is why only
    // being a NaN is required here.
    EXPECT_TRUE(std::isnan(scale_exponent(std::numeric_limits<double>::signaling_NaN(), -3)));
}

TEST(ScaleExponent, SweepAgreesWithLdexp) {
    // The fixed seed gives the same inputs on every run, so a mismatch can be reproduced.
    std::mt19937_64 rng(20261215);
    std::vector<double> xs = {0.0,
                              -0.0,
                              1.0,
                              -1.0,
                              DBL_MIN,
                              -DBL_MIN,
                              DBL_MAX,
                              -DBL_MAX,
                              std::numeric_limits<double>::denorm_min(),
                              0x0.8p-1022,
                              0x0.fffffffffffffp-1022,
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              0x1.8p0,
                              0x1.0000000000001p0,
                              0x1.fffffffffffffp0};
    for (int i = 0; i < 400; ++i) xs.push_back(from_bits(rng()));                          // any pattern
    // The mask keeps the sign and the 52 fraction bits and clears the exponent field.
    for (int i = 0; i < 200; ++i) xs.push_back(from_bits(rng() & 0x800FFFFFFFFFFFFFull));  // subnormals
    std::vector<int32_t> ns = {INT_MIN, INT_MIN + 1, -100000, INT_MAX, INT_MAX - 1, 100000};
    // The smallest subnormal is 2^-1074 and the largest power of two 2^1023, a span of 2097, so
    // 2200 steps either way reach past both ends. Values are taken densely where numbers near 1
    // become subnormal or overflow and where the shift is small; elsewhere every seventh keeps the
    // run short.
    for (int n = -2200; n <= 2200; n += 1) {
        if (n % 7 == 0 || (n > -1200 && n < -1000) || (n > 1000 && n < 1100) || (n > -60 && n < 60)) ns.push_back(n);
    }
    int mismatches = 0;
    for (double x : xs) {
        for (int32_t n : ns) {
            // Exception flags accumulate until cleared. Without clearing between the two calls,
            // those raised by ldexp would be counted as raised by scale_exponent as well.
            std::feclearexcept(FE_ALL_EXCEPT);
            const double expected = std::ldexp(x, n);
            const int expected_flags = std::fetestexcept(FE_OVERFLOW | FE_UNDERFLOW | FE_INEXACT | FE_INVALID);
            std::feclearexcept(FE_ALL_EXCEPT);
            const double r = scale_exponent(x, n);
            const int flags = std::fetestexcept(FE_OVERFLOW | FE_UNDERFLOW | FE_INEXACT | FE_INVALID);
            std::feclearexcept(FE_ALL_EXCEPT);
            const bool same =
                std::isnan(expected) ? std::isnan(r) && bits(r) == bits(expected) : bits(r) == bits(expected);
            if (!same || flags != expected_flags) {
                // Only the first ten mismatches are printed, but all are counted, so a broad
                // failure stays readable and still fails below.
                if (++mismatches <= 10) {
                    ADD_FAILURE() << std::hexfloat << x << " * 2^" << std::dec << n << ": " << std::hexfloat << r
                                  << " flags " << std::dec << flags << ", ldexp " << std::hexfloat << expected
                                  << " flags " << std::dec << expected_flags;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// A hand-made class chain: child -> parent -> (none).
struct Call {
    ZDLVOBJ* object;
    void* context;
    int32_t operation;
    int64_t count;
    void* items;
};
std::vector<Call> g_calls;

// Returns a different status from method_b, and its record carries operation 21 instead of 22, so
// a test can tell which method ran.
int32_t method_a(ZDLVOBJ* o, void* ctx, int32_t op, int64_t count, void* items) {
    g_calls.push_back({o, ctx, op, count, items});
    return 11;
}
int32_t method_b(ZDLVOBJ* o, void* ctx, int32_t op, int64_t count, void* items) {
    g_calls.push_back({o, ctx, op, count, items});
    return -7;  // a failing method's status comes back as it is
}

// The search order is child, bare, parent. The records point at members of the same object, so an
// instance has to stay where it was built: a copy would still point into the original.
struct ClassChain {
    int ctx_parent5 = 0, ctx_parent9 = 0, ctx_child2 = 0, ctx_child6 = 0;
    ZDLVOPREC op_a{&method_a, {}, 21, 0};
    ZDLVOPREC op_b{&method_b, {}, 22, 0};
    // parent: mask 3; bucket 1 holds 9 then 5 (both & 3 == 1)
    ZDLVMETHOD parent5{nullptr, &ctx_parent5, &op_a, 5, 0};
    ZDLVMETHOD parent9{&parent5, &ctx_parent9, &op_b, 9, 0};
    const ZDLVMETHOD* parent_buckets[4] = {nullptr, &parent9, nullptr, nullptr};
    ZDLVCLASS parent{};
    // child: mask 1; bucket 0 holds 2 and 6 in one chain; no 5 or 9
    ZDLVMETHOD child6{nullptr, &ctx_child6, &op_b, 6, 0};
    // Both numbers are even, so & 1 puts them into bucket 0; number 6 is reached only by following
    // the link from 2.
    ZDLVMETHOD child2{&child6, &ctx_child2, &op_a, 2, 0};
    const ZDLVMETHOD* child_buckets[2] = {&child2, nullptr};
    ZDLVCLASS child{};
    // a class without buckets between the child and its parent
    ZDLVCLASS bare{};
    ZDLVOBJ object{};

    ClassChain() {
        parent.buckets = parent_buckets;
        parent.bucket_mask = 3;
        // bare keeps a null bucket array from its initialisation, so the search has to go on to
        // its parent without indexing any bucket.
        bare.parent = &parent;
        bare.bucket_mask = 0;
        child.buckets = child_buckets;
        child.bucket_mask = 1;
        child.parent = &bare;
        object.cls = &child;
    }
};

TEST(InvokeMethod, WalksBucketsAndParents) {
    ClassChain k;
    int items[3] = {1, 2, 3};
    // A null cls starts at the object's own class. Number 13 finds the child's bucket 1 empty,
    // then shares the parent's bucket 1 with 9 and 5 (13 & 3 = 1) without matching either. Number
    // 4 walks the child's chain of 2 and 6 in vain and finds the parent's bucket 0 empty.
    struct Case {
        const ZDLVCLASS* cls;
        int32_t number;
        int32_t status;
        void* context;
        int32_t operation;
    };
    const Case cases[] = {
        {nullptr, 2, 11, &k.ctx_child2, 21},   // the object's own class
        {nullptr, 6, -7, &k.ctx_child6, 22},   // second in its bucket chain
        {nullptr, 5, 11, &k.ctx_parent5, 21},  // found in the parent, past a class without buckets
        {nullptr, 9, -7, &k.ctx_parent9, 22},
        {nullptr, 13, DLV_NO_METHOD, nullptr, 0},  // same bucket, no record
        {nullptr, 4, DLV_NO_METHOD, nullptr, 0},
        {&k.parent, 2, DLV_NO_METHOD, nullptr, 0},  // a given class starts the search there
        {&k.parent, 5, 11, &k.ctx_parent5, 21},
    };
    for (const auto& c : cases) {
        g_calls.clear();
        EXPECT_EQ(invoke_method(&k.object, c.cls, c.number, 3, items), c.status) << c.number;
        // When no method is found, nothing may have been called on the way.
        if (c.status == DLV_NO_METHOD) {
            EXPECT_TRUE(g_calls.empty());
            continue;
        }
        ASSERT_EQ(g_calls.size(), 1u) << c.number;
        // A method found in a parent still receives the original object, together with the context
        // and operation of the record that matched.
        EXPECT_EQ(g_calls[0].object, &k.object);
        EXPECT_EQ(g_calls[0].context, c.context);
        EXPECT_EQ(g_calls[0].operation, c.operation);
        EXPECT_EQ(g_calls[0].count, 3);
        EXPECT_EQ(g_calls[0].items, items);
    }
}

TEST(InvokeMethod, ChildRecordHidesTheParents) {
    ClassChain k;
    // Since 5 & 1 = 1, the new record belongs in the child's second bucket, which was empty. The
    // parent's record for 5 would give 11 and operation 21; the child's gives -7 and 22, so the
    // first match ends the search.
    ZDLVMETHOD child5{nullptr, &k.ctx_child2, &k.op_b, 5, 0};
    const ZDLVMETHOD* buckets[2] = {&k.child2, &child5};
    k.child.buckets = buckets;
    g_calls.clear();
    EXPECT_EQ(invoke_method(&k.object, nullptr, 5, 0, nullptr), -7);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].operation, 22);
}

}  // namespace
