/*
 * Checks lag windows, spectral windows and the two ways of reading a window as weights, against
 * values worked out by hand or by direct summation. The bandwidth M is tested at 0, where dividing
 * by it is impossible, as well as at ordinary sizes. ZTSWINDOW joins a data pointer with a width
 * and a weight function, so a list of weights and a kernel are read through the same two calls.
 */
#include "analyses/windows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace {
constexpr double kPi = 3.141592653589793;
}

TEST(Windows, LagWindowValues) {
    struct Case {
        const char* name;
        double (*f)(int32_t, double);
        int32_t lag;
        double M, want;
    };
    // The sine vanishes, leaving -3 / (4 pi^2), about -0.076: a QS weight can be negative, and
    // with M = 0 a nonzero lag does not give 0 as it does for Parzen, Bartlett and Tukey.
    const double qs_off = (3 / (4 * kPi * kPi)) * (std::sin(2 * kPi) / (2 * kPi) - 1);
    // With b = lag / M, Parzen's weight is 2(1 - b)^3 from b = 0.5 to 1, so 0.75 gives 2 / 64 =
    // 0.03125. The truncated window with M = 0 is 1 even at lag 7, unlike the cut at b > 1 for M =
    // 2.
    const std::vector<Case> cases = {
        {"parzen b=0.5", compute_parzen_lag_weight, 1, 2, 0.25},
        {"parzen b=0.75", compute_parzen_lag_weight, 3, 4, 0.03125},
        {"parzen b=1", compute_parzen_lag_weight, 2, 2, 0},
        {"parzen b>1", compute_parzen_lag_weight, 3, 2, 0},
        {"bartlett lag 0", compute_bartlett_lag_weight, 0, 2, 1},
        {"bartlett lag 1", compute_bartlett_lag_weight, 1, 2, 0.5},
        {"bartlett lag 2", compute_bartlett_lag_weight, 2, 2, 0},
        {"bartlett lag 3", compute_bartlett_lag_weight, 3, 2, 0},
        {"tukey b=0.5", compute_tukey_lag_weight, 1, 2, 0.5},
        {"truncated b=1", compute_truncated_lag_weight, 2, 2, 1},
        {"truncated b>1", compute_truncated_lag_weight, 3, 2, 0},
        {"parzen M=0 lag 0", compute_parzen_lag_weight, 0, 0, 1},
        {"parzen M=0 lag 1", compute_parzen_lag_weight, 1, 0, 0},
        {"bartlett M=0 lag 5", compute_bartlett_lag_weight, 5, 0, 0},
        {"tukey M=0 lag 1", compute_tukey_lag_weight, 1, 0, 0},
        {"truncated M=0 lag 7", compute_truncated_lag_weight, 7, 0, 1},
        {"qs M=0 lag 0", compute_qs_lag_weight, 0, 0, 1},
        {"qs M=0 lag 3", compute_qs_lag_weight, 3, 0, qs_off},
        {"qs lag 0", compute_qs_lag_weight, 0, 3, 1},
    };
    for (const auto& c : cases) EXPECT_NEAR(c.f(c.lag, c.M), c.want, 1e-15) << c.name;
    EXPECT_EQ(compute_unit_weight(0), 1.0);
    EXPECT_EQ(compute_unit_weight(-1), 0.0);
}

TEST(Windows, SpectralWindowsAtZeroAndQsCut) {
    const double M = 2.5;
    // Not defined at t = 0, where it is 0 / 0; it is called only at plus and minus pi / M.
    auto D = [&](double t) { return std::sin((M + 0.5) * t) / (2 * kPi * std::sin(t / 2)); };
    EXPECT_NEAR(compute_parzen_spectral_weight(0, M, 20), 3 * M / (8 * kPi), 1e-15);
    EXPECT_NEAR(compute_bartlett_spectral_weight(0, M, 20), M, 1e-15);
    EXPECT_NEAR(compute_truncated_spectral_weight(0, M, 20), (1 + 2 * M) / (2 * kPi), 1e-15);
    EXPECT_NEAR(compute_tukey_spectral_weight(0, M, 20),
                0.5 * (1 + 2 * M) / (2 * kPi) + 0.25 * (D(-kPi / M) + D(kPi / M)), 1e-15);
    EXPECT_NEAR(compute_qs_spectral_weight(0, M, 20), 3 / (4 * kPi), 1e-15);
    // QS: every k with 2Mk/N >= 1 gets 0
    EXPECT_EQ(compute_qs_spectral_weight(4, M, 20), 0.0);
    EXPECT_GT(compute_qs_spectral_weight(3, M, 20), 0.0);
    // M = 0 branches
    EXPECT_NEAR(compute_parzen_spectral_weight(0, 0, 20), 0.1193662073189215, 1e-16);
    // The constant here and in the Tukey line is 1 / (2 pi); Parzen's above is 3 / (8 pi).
    EXPECT_NEAR(compute_bartlett_spectral_weight(0, 0, 20), 0.15915494309189535, 1e-16);
    EXPECT_NEAR(compute_tukey_spectral_weight(3, 0, 20), 0.15915494309189535, 1e-16);
}

// Bartlett's spectral window is (1/M)|sum_{j<M} e^{ij lambda}|^2 and the truncated
// one (1/2pi) sum_{|j|<=M} e^{ij lambda} for integer M.
TEST(Windows, ClosedFormsOfIntegerBandwidths) {
    for (int32_t N : {7, 64, 240, 1001}) {
        for (int32_t M : {1, 2, 5, 12}) {
            // Both windows peak at frequency 0, with M and (1 + 2M) / (2 pi). The tolerances are
            // scaled by that peak and not by the local value, which can be near 0.
            const double peak_b = M, peak_t = (1 + 2.0 * M) / (2 * kPi);
            for (int32_t k = 0; k < N; ++k) {
                const long double l = 2.0L * 3.14159265358979323846264338327950288L * k / N;
                std::complex<long double> b = 0;
                long double t = 0;
                for (int j = 0; j < M; ++j) b += std::polar(1.0L, j * l);
                for (int j = -M; j <= M; ++j) t += std::cos(j * l);
                const double want_b = static_cast<double>(std::norm(b) / M);
                const double want_t = static_cast<double>(t / (2.0L * 3.14159265358979323846264338327950288L));
                EXPECT_NEAR(compute_bartlett_spectral_weight(k, M, N), want_b, 1e-15 * (N + M) * peak_b)
                    << N << " " << M << " " << k;
                EXPECT_NEAR(compute_truncated_spectral_weight(k, M, N), want_t, 1e-15 * (N + M) * peak_t)
                    << N << " " << M << " " << k;
            }
        }
    }
}

TEST(Windows, Interface) {
    const double values[] = {10, 20, 30, 40};
    ZTSWEIGHTS w{values, 4};
    ZTSWINDOW win{&w, get_weights_count, get_centered_weight};
    EXPECT_EQ(win.width(&win), 4);
    EXPECT_EQ(win.weight(&win, -2), 10);
    // Offset 0 falls on position count / 2, so four weights cover offsets -2 to 1. With three, the
    // NaN lands on offset 0, where it reads as 0.
    EXPECT_EQ(win.weight(&win, 0), 30);
    EXPECT_EQ(win.weight(&win, 1), 40);
    const double with_missing[] = {1, std::numeric_limits<double>::quiet_NaN(), 3};
    ZTSWEIGHTS wm{with_missing, 3};
    ZTSWINDOW winm{&wm, get_weights_count, get_centered_weight};
    EXPECT_EQ(winm.weight(&winm, 0), 0.0);

    ZTSKERNEL k{kernel_window_function(2), 2.0, 10, 5};
    ZTSWINDOW kw{&k, get_window_width, get_window_weight};
    EXPECT_EQ(kw.width(&kw), 5);
    EXPECT_EQ(kw.weight(&kw, -1), 0.5);
    EXPECT_EQ(kw.weight(&kw, 1), 0.5);
    // a missing value of the function counts as 0: Parzen's spectral window at a
    // full turn with M = 0 is finite, but an infinite bandwidth is not
    ZTSKERNEL inf{kernel_window_function(7), std::numeric_limits<double>::infinity(), 10, 10};
    ZTSWINDOW iw{&inf, get_window_width, get_window_weight};
    EXPECT_EQ(iw.weight(&iw, 0), 0.0);
}
