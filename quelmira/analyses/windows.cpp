// The smoothing weights: the lag and spectral forms of the Parzen, Bartlett, Tukey,
// quadratic-spectral and truncated windows (the spectral forms through the Dirichlet
// kernel), the unit window, and the reader that hands the smoothing either a kernel's
// weights or the user's list.
#include "analyses/windows.h"

#include <cmath>

#include "numeric/values.h"

namespace {

// Computes the weights that smooth a periodogram, either from a kernel function or from a list of
// values. kernel_window_function turns a kernel code into a function pointer of one shared
// signature, which the lag forms and the unit window reach through small adapters. A ZTSWINDOW
// carries an untyped data pointer, so its accessors must fit its data: get_window_width and
// get_window_weight read a ZTSKERNEL, get_weights_count and get_centered_weight a ZTSWEIGHTS. Both
// weight readers give 0 for a missing weight.
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kSmallM = 1e-12;
constexpr double kSixOverPi = 1.909859317102744;
constexpr double kTwoThirds = 0.6666666666666666;
constexpr double kOneOverTwoPi = 0.15915494309189535;
constexpr double kThreeOverFourPi = 0.238732414637843;
constexpr double kThreeOverEightPi = 0.1193662073189215;

// The forms test only the upper end of b, so lag must be 0 or more; get_window_weight passes the
// absolute offset. The branch for tiny M avoids dividing by almost 0.
double ratio(int32_t lag, double M) {
    if (M < kSmallM) return lag != 0 ? 1.0 : 0.0;
    return lag / M;
}

double angle(int32_t k, int32_t N) { return kTwoPi * k / N; }

// fmod keeps the sign of theta, hence fabs. At these angles sin(theta / 2) is 0 and the closed
// forms cannot divide by it.
bool at_full_turn(double theta) { return std::fabs(std::fmod(theta, kTwoPi)) < 1e-12; }

// Dirichlet window.
double dirichlet(double theta, double M) {
    // The limit of the quotient at theta = 0: M = 2 gives 5 / (2 pi), about 0.796.
    if (at_full_turn(theta)) return (1 + 2 * M) / kTwoPi;
    return std::sin((M + 0.5) * theta) / (kTwoPi * std::sin(theta / 2));
}

// F is a template argument, so each instance is a plain function whose address fits ZTSWINDOWFN.
template <double (*F)(int32_t, double)>
double lag_form(int32_t k, double M, int32_t) {
    return F(k, M);
}

double unit_form(int32_t k, double, int32_t) { return compute_unit_weight(k); }

}  // namespace

double compute_parzen_lag_weight(int32_t lag, double M) {
    const double b = ratio(lag, M);
    // Both pieces give 0.25 at b = 0.5, so the weight has no jump there.
    if (b <= 0.5) return 1 - 6 * b * b * (1 - b);
    if (b <= 1) return 2 * (1 - b) * (1 - b) * (1 - b);
    return 0.0;
}

double compute_bartlett_lag_weight(int32_t lag, double M) {
    const double b = ratio(lag, M);
    return b <= 1 ? 1 - b : 0.0;
}

double compute_tukey_lag_weight(int32_t lag, double M) {
    const double b = ratio(lag, M);
    return b <= 1 ? (1 + std::cos(kPi * b)) / 2 : 0.0;
}

double compute_truncated_lag_weight(int32_t lag, double M) { return ratio(lag, M) <= 1 ? 1.0 : 0.0; }

double compute_qs_lag_weight(int32_t lag, double M) {
    const double z = kTwoPi * ratio(lag, M);
    // The formula is 0/0 at z = 0, where its limit is 1. Beyond b = 1 this window is not cut off
    // and may be negative: b = 1 gives about -0.076.
    if (std::fabs(z) < 1e-12) return 1.0;
    return (3 / (z * z)) * (std::sin(z) / z - std::cos(z));
}

double compute_parzen_spectral_weight(int32_t k, double M, int32_t N) {
    const double l = angle(k, N);
    const bool turn = at_full_turn(l);
    const double h = std::sin(l / 2);
    if (M < kSmallM) {
        if (turn) return kThreeOverEightPi;
        // sin(M l / 4) / h with its factor M divided out as M goes to 0; at l = 0 this q is 1/2,
        // which gives the constant above.
        const double q = l / (4 * h);
        return kSixOverPi * q * q * q * q * (1 - kTwoThirds * h * h);
    }
    // At l = 0 the quotient q tends to M / 2, and 6 / (pi M^3) times M^4 / 16 is 3 M / (8 pi).
    if (turn) return 3 * M / (8 * kPi);
    const double q = std::sin(M * l / 4) / h;
    return (kSixOverPi / (M * M * M)) * q * q * q * q * (1 - kTwoThirds * h * h);
}

double compute_bartlett_spectral_weight(int32_t k, double M, int32_t N) {
    const double l = angle(k, N);
    const bool turn = at_full_turn(l);
    const double h = std::sin(l / 2);
    if (M < kSmallM) {
        if (turn) return kOneOverTwoPi;
        const double q = (l / 2) / h;
        return kOneOverTwoPi * q * q;
    }
    // At l = 0 the quotient q tends to M, so q * q / M tends to M.
    if (turn) return M;
    const double q = std::sin(M * l / 2) / h;
    return q * q / M;
}

double compute_tukey_spectral_weight(int32_t k, double M, int32_t N) {
    // Returning here also keeps pi / M below from dividing by almost 0.
    if (M < kSmallM) return kOneOverTwoPi;
    const double l = angle(k, N);
    // The cosine in the Tukey lag weight becomes two Dirichlet windows shifted by pi / M, each
    // with half the weight of the central one.
    return 0.5 * dirichlet(l, M) + 0.25 * (dirichlet(l - kPi / M, M) + dirichlet(l + kPi / M, M));
}

double compute_truncated_spectral_weight(int32_t k, double M, int32_t N) { return dirichlet(angle(k, N), M); }

double compute_qs_spectral_weight(int32_t k, double M, int32_t N) {
    const double x = 2 * M * k / N;
    return x < 1 ? kThreeOverFourPi * (1 - x * x) : 0.0;
}

double compute_unit_weight(int32_t lag) { return lag == 0 ? 1.0 : 0.0; }

int32_t get_window_width(const ZTSWINDOW* window) { return static_cast<const ZTSKERNEL*>(window->data)->width; }

double get_window_weight(const ZTSWINDOW* window, int32_t offset) {
    const auto* k = static_cast<const ZTSKERNEL*>(window->data);
    const double w = k->function(offset < 0 ? -offset : offset, k->M, k->N);
    return numeric::is_nonfinite_value(w) ? 0.0 : w;
}

int32_t get_weights_count(const ZTSWINDOW* window) { return static_cast<const ZTSWEIGHTS*>(window->data)->count; }

double get_centered_weight(const ZTSWINDOW* window, int32_t offset) {
    const auto* w = static_cast<const ZTSWEIGHTS*>(window->data);
    // With 5 values, offsets -2 .. 2 read items 0 .. 4; with 4 values, offsets -2 .. 1 read items
    // 0 .. 3. The 64-bit sum cannot overflow for a large offset.
    const int64_t at = w->count / 2 + static_cast<int64_t>(offset);
    if (at < 0 || at >= w->count) return 0.0;
    const double v = w->values[at];
    return numeric::is_nonfinite_value(v) ? 0.0 : v;
}

// Codes 1 to 5 are the lag forms and 6 to 10 the spectral forms in the same order, the latter
// returned directly since they already take N.
ZTSWINDOWFN kernel_window_function(int code) {
    switch (code) {
        case 1:
            return lag_form<compute_parzen_lag_weight>;
        case 2:
            return lag_form<compute_bartlett_lag_weight>;
        case 3:
            return lag_form<compute_tukey_lag_weight>;
        case 4:
            return lag_form<compute_truncated_lag_weight>;
        case 5:
            return lag_form<compute_qs_lag_weight>;
        case 6:
            return compute_parzen_spectral_weight;
        case 7:
            return compute_bartlett_spectral_weight;
        case 8:
            return compute_tukey_spectral_weight;
        case 9:
            return compute_truncated_spectral_weight;
        case 10:
            return compute_qs_spectral_weight;
        default:
            return unit_form;
    }
}
