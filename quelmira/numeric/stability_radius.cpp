// The stability radius: the largest damping factor, found by bisection, for which
// the damped autocorrelation sequence passes the Durbin-Levinson recursion with
// every partial autocorrelation inside (-1, 1).
#include "numeric/stability_radius.h"

#include <cmath>
#include <cstddef>

namespace {

// The recursion in prediction-error form on the damped sequence c[k - 1] = c_k; a and
// b hold the coefficient vectors of successive orders, a[j - 1] = a_j. True when
// every order passes.
bool passes(const double* c, int32_t n, double* a, double* b) {
    double v = 1.0;
    for (int32_t k = 1; k <= n; ++k) {
        double delta = c[k - 1];
        for (int32_t j = 1; j < k; ++j) delta += a[j - 1] * c[k - j - 1];
        const double t = -delta / v;
        if (!(std::fabs(t) < 1.0)) return std::isnan(t);
        for (int32_t j = 1; j < k; ++j) b[j - 1] = a[j - 1] + t * a[k - j - 1];
        b[k - 1] = t;
        v += delta * t;
        double* swap = a;
        a = b;
        b = swap;
    }
    return true;
}

}  // namespace

double find_acf_stability_radius(const double* r, int32_t n, double* work) {
    if (n <= 0) return 1.0;
    const size_t len = static_cast<size_t>(n);
    double* a = work;
    double* b = work + len;
    double* c = work + 2 * len;
    double lo = 0.0, hi = 1.0, rho = 1.0;
    for (;;) {
        double power = 1.0;
        for (size_t k = 1; k <= len; ++k) {
            power *= rho;
            c[k - 1] = r[k] * power;
        }
        if (!passes(c, n, a, b)) {
            hi = rho;
            rho = (rho + lo) / 2.0;
        } else if (std::fabs(rho - hi) > 0.05) {
            lo = rho;
            rho = (rho + hi) / 2.0;
        } else {
            return rho;
        }
    }
}
