// The level-1 vector operations and the floating-point guard around their library calls.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "frame/runtime.h"
#include "numeric/blas_wrappers.h"
#include "numeric/fp_guard.h"
#include "support/test_host.h"

namespace {

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// A stale flag left by the caller: the guard clears it before its library call (and
// so never reports it), the other paths leave it set.
constexpr int kMarker = FE_INVALID;
constexpr int kReported = FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID;

class BlasWrappers : public ::testing::Test {
protected:
    void SetUp() override {
        std::feclearexcept(FE_ALL_EXCEPT);
        std::feraiseexcept(kMarker);
    }
    bool guard_ran() const { return std::fetestexcept(kMarker) == 0; }
    const std::vector<std::string>& traces() const { return host_.traces(); }

    vmtest::TestHost host_;
};

}  // namespace

// n <= 0: values 0.0, arrays unchanged, no library call and no guard.
TEST_F(BlasWrappers, EmptyAndNegativeCountsDoNothing) {
    const std::vector<double> x = {1, 2, 3}, before = {4, 5, 6};
    for (int32_t n : {0, -3}) {
        std::vector<double> y = before;
        EXPECT_EQ(compute_dot(x.data(), y.data(), n), 0.0);
        EXPECT_EQ(compute_asum(x.data(), 1, n), 0.0);
        EXPECT_EQ(compute_dot_strided(x.data(), 1, y.data(), 1, n), 0.0);
        EXPECT_EQ(compute_dot_stride_x(x.data(), 1, y.data(), n), 0.0);
        EXPECT_EQ(find_max_abs(x.data(), n), 0.0);
        apply_axpy(y.data(), x.data(), n, 2.0);
        apply_axpy_strided(y.data(), 1, x.data(), 1, n, 2.0);
        copy_to_strided(y.data(), 1, x.data(), n);
        std::vector<double> x2 = x;
        apply_plane_rotation(x2.data(), 1, y.data(), 1, n, 0.0, 1.0);
        EXPECT_TRUE(same_bits(y, before)) << n;
        EXPECT_TRUE(same_bits(x2, x)) << n;
    }
    EXPECT_FALSE(guard_ran());
    EXPECT_TRUE(traces().empty());
}

// A zero alpha of either sign changes nothing, not even the sign of a zero in y; a NaN
// alpha is not zero and goes on.
TEST_F(BlasWrappers, ZeroAlphaLeavesYUnchanged) {
    const std::vector<double> x = {-1, -2, -3, -4};
    const std::vector<double> before = {-0.0, 1, -0.0, 3};
    for (double alpha : {0.0, -0.0}) {
        for (int32_t n : {1, 2, 4}) {
            std::vector<double> y = before;
            apply_axpy(y.data(), x.data(), n, alpha);
            EXPECT_TRUE(same_bits(y, before)) << alpha << " " << n;
            apply_axpy_strided(y.data(), 1, x.data(), 1, n, alpha);
            EXPECT_TRUE(same_bits(y, before)) << alpha << " " << n;
        }
    }
    EXPECT_FALSE(guard_ran());
    std::vector<double> y = before;
    apply_axpy(y.data(), x.data(), 4, std::numeric_limits<double>::quiet_NaN());
    for (double v : y) EXPECT_TRUE(std::isnan(v));
}

// Results over strided vectors, with whole numbers so that any summation order is exact.
TEST_F(BlasWrappers, StridedResults) {
    const std::vector<double> x = {1, -2, 3, -4, 5, -6, 7, -8, 9, -10, 11, -12, 13, -14, 15};
    const std::vector<double> y = {2, 1, 0, -1, -2, 3, 4, 5, -6, 7, 8, 9, -10, 11, 12};
    auto dot = [&](int incx, int incy, int n) {
        double s = 0;
        for (int k = 0; k < n; ++k) s += x[k * incx] * y[k * incy];
        return s;
    };
    for (int32_t n : {1, 2, 3, 5}) {
        EXPECT_EQ(compute_dot(x.data(), y.data(), n), dot(1, 1, n)) << n;
        EXPECT_EQ(compute_dot_strided(x.data(), 3, y.data(), 2, n), dot(3, 2, n)) << n;
        EXPECT_EQ(compute_dot_stride_x(x.data(), 3, y.data(), n), dot(3, 1, n)) << n;
        double asum = 0;
        for (int k = 0; k < n; ++k) asum += std::fabs(x[k * 2]);
        EXPECT_EQ(compute_asum(x.data(), 2, n), asum) << n;

        for (int32_t incx : {1, 3}) {
            for (int32_t incy : {1, 2}) {
                std::vector<double> got = y, want = y;
                for (int k = 0; k < n; ++k) want[k * incy] += 0.5 * x[k * incx];
                if (incx == 1 && incy == 1) {
                    apply_axpy(got.data(), x.data(), n, 0.5);
                } else {
                    apply_axpy_strided(got.data(), incy, x.data(), incx, n, 0.5);
                }
                EXPECT_EQ(got, want) << n << " " << incx << " " << incy;
            }
        }
    }
    EXPECT_TRUE(traces().empty());
}

// The one- and two-element cases are computed inline: no guard runs, so an overflow
// there stays with the caller's flags and nothing is traced.
TEST_F(BlasWrappers, ShortVectorsRunWithoutGuard) {
    const std::vector<double> big = {1e300, 1e300, 1e300};
    std::vector<double> y = big;
    EXPECT_EQ(compute_dot(big.data(), big.data(), 2), HUGE_VAL);
    apply_axpy(y.data(), big.data(), 2, 1e10);
    apply_axpy_strided(y.data(), 1, big.data(), 1, 1, 1e10);
    EXPECT_EQ(y[0], HUGE_VAL);
    EXPECT_EQ(y[2], 1e300);
    EXPECT_FALSE(guard_ran());
    EXPECT_TRUE(std::fetestexcept(FE_OVERFLOW));
    EXPECT_TRUE(traces().empty());
}

// A library call that raises overflow, divide-by-zero or invalid gives one trace naming
// the operation, the routine and the first event; the result is still returned, the
// flags are cleared and the exception masks are never touched. A flag the caller left
// set is not the call's and is not reported.
TEST_F(BlasWrappers, GuardedCallsReportOneEvent) {
    const double inf = HUGE_VAL;
    struct Case {
        const char* name;
        std::vector<double> x, y;
        const char* trace;
    };
    const Case cases[] = {
        {"dot overflow and invalid",
         {1e300, 1e300, inf},
         {1e300, 1, 0},
         "compute_dot: ddot raised floating-point overflow"},
        {"dot invalid", {inf, 1, 1}, {0, 1, 1}, "compute_dot: ddot raised floating-point invalid operation"},
        {"dot clean", {1, 2, 3}, {4, 5, 6}, nullptr},
        {"dot underflow only", {1e-300, 1e-300, 0}, {1e-300, 1e-300, 0}, nullptr},
    };
    for (const Case& c : cases) {
        host_.clear_log();
        std::feraiseexcept(kMarker);
        const double got = compute_dot(c.x.data(), c.y.data(), 3);
        EXPECT_TRUE(guard_ran()) << c.name;
        EXPECT_EQ(std::fetestexcept(kReported), 0) << c.name;
        if (c.trace == nullptr) {
            EXPECT_TRUE(traces().empty()) << c.name;
            continue;
        }
        ASSERT_EQ(traces().size(), 1u) << c.name;
        EXPECT_EQ(traces()[0], c.trace);
        EXPECT_TRUE(std::isnan(got) || std::isinf(got)) << c.name;
    }

    // Every guarded operation, through each of its library routines.
    const std::vector<double> huge = {1e308, 1e308, 1e308, 1e308};
    std::vector<double> y = huge;
    host_.clear_log();
    EXPECT_EQ(compute_asum(huge.data(), 1, 4), HUGE_VAL);
    EXPECT_TRUE(std::isinf(compute_dot_strided(huge.data(), 1, huge.data(), 1, 3)));
    EXPECT_TRUE(std::isinf(compute_dot_stride_x(huge.data(), 1, huge.data(), 3)));
    apply_axpy(y.data(), huge.data(), 3, 10.0);
    apply_axpy_strided(y.data(), 1, huge.data(), 1, 4, 10.0);
    std::vector<double> product(2), matrix = huge;
    compute_rows_product(2, 2, huge.data(), 2, huge.data(), 2, product.data());
    apply_rows_update(2, 2, matrix.data(), 2, huge.data(), 1, huge.data());
    const std::vector<std::string> want = {
        "compute_asum: dasum raised floating-point overflow",
        "compute_dot_strided: ddot raised floating-point overflow",
        "compute_dot_stride_x: ddot raised floating-point overflow",
        "apply_axpy: daxpy raised floating-point overflow",
        "apply_axpy_strided: daxpy raised floating-point overflow",
        "compute_rows_product: dgemv raised floating-point overflow",
        "apply_rows_update: dger raised floating-point overflow",
    };
    EXPECT_EQ(traces(), want);
    EXPECT_EQ(y[3], HUGE_VAL);
    EXPECT_EQ(fegetexcept(), 0);  // every exception still masked
}

// The two matrix operations on a matrix stored by rows, against sums in row order:
// y = A^T x with x strided, and A + x y^T; no rows gives a zero product, no columns
// or no rows leaves everything alone.
TEST_F(BlasWrappers, RowsProductAndUpdate) {
    // 3 x 2 inside a row stride of 3; x is the last column (stride 3)
    const std::vector<double> a = {1, 2, 0.5, -3, 4, 0.25, 5, -6, 2};
    std::vector<double> y(2, 99.0);
    compute_rows_product(3, 2, a.data(), 3, a.data() + 2, 3, y.data());
    EXPECT_EQ(y[0], (0.5 * 1 + 0.25 * -3) + 2 * 5);
    EXPECT_EQ(y[1], (0.5 * 2 + 0.25 * 4) + 2 * -6);
    compute_rows_product(0, 2, a.data(), 3, a.data() + 2, 3, y.data());
    EXPECT_EQ(y, std::vector<double>(2, 0.0));

    std::vector<double> m = a;
    const double z[2] = {10, -1};
    apply_rows_update(3, 2, m.data(), 3, a.data() + 2, 3, z);
    EXPECT_EQ(m, (std::vector<double>{1 + 5, 2 - 0.5, 0.5, -3 + 2.5, 4 - 0.25, 0.25, 5 + 20, -6 - 2, 2}));
    std::vector<double> same = a;
    apply_rows_update(0, 2, same.data(), 3, a.data() + 2, 3, z);
    apply_rows_update(3, 0, same.data(), 3, a.data() + 2, 3, z);
    EXPECT_TRUE(same_bits(same, a));
    EXPECT_TRUE(traces().empty());
}

// Precedence among the flags one call may raise: overflow, then divide-by-zero, then
// invalid; the denormal, underflow and inexact flags are never reported.
TEST_F(BlasWrappers, GuardPrecedence) {
    struct Case {
        int raised;
        const char* trace;
    };
    const Case cases[] = {
        {FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID, "op: routine raised floating-point overflow"},
        {FE_DIVBYZERO | FE_INVALID, "op: routine raised floating-point divide-by-zero"},
        {FE_DIVBYZERO, "op: routine raised floating-point divide-by-zero"},
        {FE_INVALID | FE_INEXACT, "op: routine raised floating-point invalid operation"},
        {FE_UNDERFLOW | FE_INEXACT, nullptr},
        {0, nullptr},
    };
    for (const Case& c : cases) {
        host_.clear_log();
        const int result = numeric_detail::run_guarded("op", "routine", [&] {
            std::feraiseexcept(c.raised);
            return 17;
        });
        EXPECT_EQ(result, 17);
        EXPECT_EQ(std::fetestexcept(kReported), 0) << c.raised;
        if (c.trace == nullptr) {
            EXPECT_TRUE(traces().empty()) << c.raised;
        } else {
            EXPECT_EQ(traces(), std::vector<std::string>{c.trace}) << c.raised;
        }
    }
}

// The first element of largest magnitude, sign cleared; no guard.
TEST_F(BlasWrappers, FindMaxAbs) {
    struct Case {
        std::vector<double> x;
        double want;
    };
    const Case cases[] = {
        {{3, -7, 7}, 7}, {{-7, 3}, 7}, {{1, -5, 2, 4}, 5}, {{-0.0}, 0.0}, {{2.5}, 2.5},
    };
    for (const Case& c : cases) {
        const double got = find_max_abs(c.x.data(), static_cast<int32_t>(c.x.size()));
        EXPECT_EQ(got, c.want);
        EXPECT_FALSE(std::signbit(got));
    }
    EXPECT_FALSE(guard_ran());
}

// Values move bit for bit, missing values and their codes included; nothing between
// the strided places is touched.
TEST_F(BlasWrappers, CopyToStrided) {
    const double fill = -123.0;
    uint64_t signalling_bits = 0x7FF0000000000001ull;
    double signalling;
    std::memcpy(&signalling, &signalling_bits, sizeof signalling);
    const std::vector<double> src = {get_special_missing('.'), get_special_missing('A'), signalling, 4.5};

    std::vector<double> dst(12, fill), want(12, fill);
    copy_to_strided(dst.data(), 3, src.data(), 4);
    for (int k = 0; k < 4; ++k) want[k * 3] = src[k];
    EXPECT_TRUE(same_bits(dst, want));

    std::vector<double> one(3, fill), want_one = {src[0], fill, fill};
    copy_to_strided(one.data(), 5, src.data(), 1);
    EXPECT_TRUE(same_bits(one, want_one));
    EXPECT_FALSE(guard_ran());
}

TEST_F(BlasWrappers, PlaneRotation) {
    // c = 0, s = 1: x takes y, y takes -x.
    std::vector<double> x = {1, 2, 3}, y = {4, 5, 6};
    apply_plane_rotation(x.data(), 1, y.data(), 1, 3, 0.0, 1.0);
    EXPECT_EQ(x, (std::vector<double>{4, 5, 6}));
    EXPECT_EQ(y, (std::vector<double>{-1, -2, -3}));

    // Strided, both results from the old values; untouched places stay.
    std::vector<double> a = {1, 9, 2, 9, 3}, b = {4, 9, 9, 5, 9, 9, 6};
    const double c = 0.6, s = 0.8;
    apply_plane_rotation(a.data(), 2, b.data(), 3, 3, c, s);
    const double old_a[] = {1, 2, 3}, old_b[] = {4, 5, 6};
    for (int k = 0; k < 3; ++k) {
        EXPECT_DOUBLE_EQ(a[2 * k], c * old_a[k] + s * old_b[k]);
        EXPECT_DOUBLE_EQ(b[3 * k], c * old_b[k] - s * old_a[k]);
    }
    EXPECT_EQ(a[1], 9);
    EXPECT_EQ(b[1], 9);
    EXPECT_EQ(b[5], 9);
    EXPECT_FALSE(guard_ran());
}

// The lagged sums of one vector: each the value of compute_dot at its lag, the last
// two lags inline; one trace for the whole set when a sum overflows.
TEST_F(BlasWrappers, LaggedDots) {
    for (int32_t n : {1, 2, 3, 7, 30}) {
        std::vector<double> x(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) x[static_cast<size_t>(i)] = std::sin(1.0 + i) * (i % 3 == 0 ? 1e3 : 1.0);
        std::vector<double> got(static_cast<size_t>(n), -7.0), want(static_cast<size_t>(n));
        for (int32_t k = 0; k < n; ++k) want[static_cast<size_t>(k)] = compute_dot(x.data(), x.data() + k, n - k);
        std::feraiseexcept(kMarker);
        compute_lagged_dots(x.data(), n, n - 1, got.data());
        EXPECT_EQ(guard_ran(), true) << n;
        EXPECT_TRUE(same_bits(got, want)) << n;
    }
    host_.clear_log();
    const std::vector<double> huge = {1e300, 1e300, 1e300, 1e300, 1e300};
    std::vector<double> got(5);
    compute_lagged_dots(huge.data(), 5, 4, got.data());
    EXPECT_EQ(traces(), std::vector<std::string>{"compute_lagged_dots: ddot raised floating-point overflow"});
    EXPECT_EQ(got[0], HUGE_VAL);
    EXPECT_EQ(std::fetestexcept(kReported), 0);
}
