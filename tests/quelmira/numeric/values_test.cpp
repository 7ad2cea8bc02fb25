// The two missing tests and the two guarded quotients.
#include <limits>

#include "quelmira/series/series_test_util.h"

using namespace series_test;
using numeric::divide_guarded_capped;
using numeric::divide_guarded_missing;
using numeric::is_missing_value;
using numeric::is_nonfinite_value;

// The first test tells NaNs apart by their bits: 0xFFFF000000000001 is missing, while
// 0xFFF8000000000000, also a negative NaN, is not. The second accepts every NaN and infinity in
// the table, so a value that is missing is also nonfinite, but not the reverse.
TEST(SeriesValues, MissingTestsDifferOnInfinitiesAndNaNPayloads) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char* what;
        double v;
        bool kernel_missing;
        bool nonfinite;
    } rows[] = {
        {"ordinary missing", M(), true, true},
        {".A", special('A'), true, true},
        {".Z", special('Z'), true, true},
        {"._", special('_'), true, true},
        {"negative NaN, top 16 bits set", std::bit_cast<double>(0xFFFF000000000001ull), true, true},
        {"negative quiet NaN 0xFFF8...", std::bit_cast<double>(0xFFF8000000000000ull), false, true},
        {"positive quiet NaN", std::numeric_limits<double>::quiet_NaN(), false, true},
        {"positive NaN with full payload", std::bit_cast<double>(0x7FFFFFFFFFFFFFFFull), false, true},
        {"+Inf", inf, false, true},
        {"-Inf", -inf, false, true},
        {"largest double", 1.7976931348623157e308, false, false},
        {"-0", -0.0, false, false},
        {"smallest subnormal", std::bit_cast<double>(uint64_t{1}), false, false},
    };
    for (const Row& r : rows) {
        // The label identifies the row on failure, since a printed NaN does not reveal its
        // payload.
        EXPECT_EQ(is_missing_value(r.v), r.kernel_missing) << r.what;
        EXPECT_EQ(is_nonfinite_value(r.v), r.nonfinite) << r.what;
    }
}

// The two variants differ only where the divisor is zero: one returns the cap with the dividend's
// sign, or 0 for 0/0, and the other returns missing. A nonfinite operand gives missing in both,
// even 2 / inf, which plain division would make 0.
TEST(SeriesValues, GuardedQuotients) {
    // Largest magnitude either quotient may return: 1e300 / 1e-300 would be 1e600, beyond a
    // double, and comes back as this value.
    const double cap = 1.3407807929942596e154;
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        double a, b;
        double capped;   // transform variant
        double missing;  // analysis variant
    } rows[] = {
        {6.0, 3.0, 2.0, 2.0},
        {1.0, 0.5, 2.0, 2.0},  // |a| < |b| * cap
        {-7.0, 0.25, -28.0, -28.0},
        {1.0, 0.0, cap, M()},  // zero divisor
        {-1.0, 0.0, -cap, M()},
        {-1.0, -0.0, -cap, M()},  // the dividend's sign, not a*b, for b = 0
        {0.0, 0.0, 0.0, M()},     // 0/0: 0 against missing
        {0.0, 1e-300, 0.0, 0.0},
        {1e300, 1e-300, cap, cap},  // quotient would exceed the cap
        {-1e300, 1e-300, -cap, -cap},
        {1e300, -1e-300, -cap, -cap},
        {M(), 2.0, M(), M()},
        {2.0, inf, M(), M()},
        {std::numeric_limits<double>::quiet_NaN(), 1.0, M(), M()},
    };
    for (const Row& r : rows) {
        // Zero tolerance asks for the exact quotient. A plain equality check would not do, because
        // an expected missing value is a NaN and never equals itself.
        EXPECT_TRUE(close(divide_guarded_capped(r.a, r.b), r.capped, 0.0)) << r.a << " / " << r.b;
        EXPECT_TRUE(close(divide_guarded_missing(r.a, r.b), r.missing, 0.0)) << r.a << " / " << r.b;
    }
}
