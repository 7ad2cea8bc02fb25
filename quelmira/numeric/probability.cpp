// The distribution functions' algorithms: erf and erfc by rational approximations,
// the normal distribution function, its log tails and the Mills ratio, the normal
// quantile with a separate far-tail form, the chi-square upper tail and quantile, and
// the two-sided t probability through the incomplete beta function.
#include "numeric/probability.h"

#include <cfloat>
#include <cmath>

#include "frame/runtime.h"
#include "numeric/numeric_detail.h"
#include "numeric/special_functions.h"

namespace {

// Computes each distribution through a few shared kernels. The erfc approximation feeds the normal
// distribution function and, for |x| below 5, the log tails; from 5 on the Mills ratio supplies
// the tail as a logarithm, which stays finite where the tail itself would underflow. Those log
// tails drive the Newton iteration behind the normal quantile for p below 1e-16. The chi-square
// and t functions map their arguments onto the incomplete gamma and beta functions, and the
// chi-square quantile inverts the former iteratively. No state is kept between calls.
constexpr double kLogSqrtTwoPi = 0.9189385332046728;
constexpr double kSqrtHalf = 0.7071067811865476;
constexpr double kErfThreshold = 0.46875;
constexpr double kSmallestNormal = 2.225073858507202e-308;

// W. J. Cody's rational Chebyshev approximations of erf and erfc (CALERF).
// erf(y) = y * A(y^2) / B(y^2) for |y| <= 0.46875.
constexpr double kErfA[] = {3.16112374387056560e00, 1.13864154151050156e02, 3.77485237685302021e02,
                            3.20937758913846947e03, 1.85777706184603153e-1};
// The leading coefficient of B is 1 and is not stored; erf_small supplies it by starting den at
// ysq. In A the leading coefficient is the last entry and the constant term is entry 3.
constexpr double kErfB[] = {2.36012909523441209e01, 2.44024637934444173e02, 1.28261652607737228e03,
                            2.84423683343917062e03};
// erfc(y) = exp(-y^2) * C(y) / D(y) for 0.46875 < y <= 4.
constexpr double kErfcC[] = {5.64188496988670089e-1, 8.88314979438837594e00, 6.61191906371416295e01,
                             2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
                             2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8};
constexpr double kErfcD[] = {1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02,
                             1.62138957456669019e03, 3.29079923573345963e03, 4.36261909014324716e03,
                             3.43936767414372164e03, 1.23033935480374942e03};
// erfc(y) = exp(-y^2) / y * (1/sqrt(pi) - z P(z) / Q(z)), z = 1/y^2, for y > 4.
constexpr double kErfcP[] = {3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
                             1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2};
constexpr double kErfcQ[] = {2.56852019228982242e00, 1.87295284992346725e00, 5.27905102951428412e-1,
                             6.05183413124413191e-2, 2.33520497626869185e-3};

// erf(y) for |y| <= 0.46875.
double erf_small(double y) {
    // For tiny y the square cannot change either sum, so it is dropped before it can underflow.
    // What remains is y * 3209.378 / 2844.237 = 1.128379 y, the slope of erf at 0.
    const double ysq = std::fabs(y) > 4.2e-16 ? y * y : 0.0;
    double num = kErfA[4] * ysq;
    double den = ysq;
    for (int i = 0; i < 3; ++i) {
        num = (num + kErfA[i]) * ysq;
        den = (den + kErfB[i]) * ysq;
    }
    return y * (num + kErfA[3]) / (den + kErfB[3]);
}

// erfc(b) for b >= 0.
double erfc_nonnegative(double b) {
    // This exit only saves work: from about b = 26.62 on, b * b exceeds 708.396 and compute_exp
    // already returns 0.
    if (b > 1003.7843389117924) return 0.0;
    if (b > 4.0) {
        const double z = 1.0 / (b * b);
        double num = kErfcP[5] * z;
        double den = z;
        for (int i = 0; i < 4; ++i) {
            num = (num + kErfcP[i]) * z;
            den = (den + kErfcQ[i]) * z;
        }
        const double r = z * (num + kErfcP[4]) / (den + kErfcQ[4]);
        return (0.5641895835477563 - r) / b * compute_exp(-b * b);
    }
    if (b > kErfThreshold) {
        double num = kErfcC[8] * b;
        double den = b;
        for (int i = 0; i < 7; ++i) {
            num = (num + kErfcC[i]) * b;
            den = (den + kErfcD[i]) * b;
        }
        return (num + kErfcC[7]) / (den + kErfcD[7]) * compute_exp(-b * b);
    }
    return 1.0 - erf_small(b);
}

}  // namespace

double compute_normal_cdf(double x) {
    // Phi(x) = erfc(-x / sqrt(2)) / 2. For x <= 0 that form is used as it stands, because 1 + erf
    // would cancel and lose the digits of a small lower tail; for x > 0 the sum 1 + erf has no
    // cancellation.
    const double y = kSqrtHalf * x;
    if (x > 0) {
        const double erf = y <= kErfThreshold ? erf_small(y) : 1.0 - erfc_nonnegative(y);
        return scale_exponent(1.0 + erf, -1);
    }
    return scale_exponent(erfc_nonnegative(std::fabs(y)), -1);
}

int32_t compute_normal_mills_ratio(double x, double* ratio) {
    if (x >= 5.0) {
        // Laplace: (1/x) / (1 + (1/x^2) / (1 + (2/x^2) / (1 + ...))).
        const double inv_sq = 1.0 / (x * x);
        auto w = [inv_sq](int k) { return (k + 1) * inv_sq; };
        return numeric_detail::evaluate_continued_fraction(1.0 / x, w, 100, 5.551115123125785e-16, false, ratio) ? 0
                                                                                                                 : 1;
    }
    // Below -10, Phi(-x) differs from 1 by less than 1e-23, so the factor alone is the ratio.
    // Below about -37.65 the exponent passes 709.78 and compute_exp traces an overflow and returns
    // HUGE_VAL.
    const double factor = compute_exp(x * x / 2.0 + kLogSqrtTwoPi);
    *ratio = x < -10.0 ? factor : factor * compute_normal_cdf(-x);
    return 0;
}

int32_t compute_normal_log_tails(double x, double* log_lower, double* log_upper, double* log_density) {
    *log_density = -x * x / 2.0 - kLogSqrtTwoPi;
    const double b = std::fabs(x);
    double log_far;  // ln of the tail beyond |x|
    // From 5 on, the far tail is ratio times density, added as logarithms so that it never has to
    // exist as a number. Below 5, erfc is far from underflow and its logarithm can be taken
    // directly.
    if (b >= 5.0) {
        double ratio = 0.0;
        if (compute_normal_mills_ratio(b, &ratio) != 0) return 1;
        log_far = std::log(ratio) + *log_density;
    } else {
        log_far = std::log(erfc_nonnegative(b * kSqrtHalf) / 2.0);
    }
    // The near tail is 1 minus the far one. At x = 0, log_far is ln 0.5 and this gives ln 0.5
    // again; far out the exponential becomes 0 and so does log_near.
    const double log_near = compute_log1p(-compute_exp(log_far));
    if (x <= 0) {
        *log_lower = log_far;
        *log_upper = log_near;
    } else {
        *log_upper = log_far;
        *log_lower = log_near;
    }
    return 0;
}

namespace {

constexpr double kQuantileN3[] = {1.4756646266356057,   3.827787912267809,     3.926527220876258,
                                  2.0524292014826053,   0.5906175347671243,    0.09433047102597236,
                                  0.007748014532123519, 0.00023850990628812184};
constexpr double kQuantileD3[] = {1.0,
                                  2.757985744718407,
                                  3.0193046324086072,
                                  1.6853868285749263,
                                  0.5155497927835685,
                                  0.08675117268832777,
                                  0.007472090148248392,
                                  0.00023846672191006805};
constexpr double kQuantileN4[] = {1.3896718225467155e-05, 0.0009933095513250212, 0.021322238814693088,
                                  0.1971184884114817,     0.9208235553699621,    2.302486886454419,
                                  2.9349133839409465,     1.4756630668977935,    2.2366406817573622e-07};
constexpr double kQuantileD4[] = {1.389640654034189e-05, 0.000977052221781334, 0.020255719894916695, 0.1775558927085442,
                                  0.7785719242838022,    1.8195065884540687,   2.152916059924272,    1.0};
constexpr double kQuantileFarFailure = -37.51776241585513;

// Newton's method on ln Phi for p < 1e-16.
double far_lower_quantile(double p) {
    // Since Phi(z) is about phi(z) / |z| far out, this start overshoots outwards. For p = 1e-20,
    // log_p is -46.05 and z starts at -9.60, while the root is near -9.26.
    const double log_p = std::log(p);
    const double tolerance = 1e-12 * std::fabs(log_p);
    double z = -std::sqrt(-2.0 * log_p);
    for (int evaluation = 1; evaluation <= 30; ++evaluation) {
        double log_lower, log_upper, log_density;
        if (compute_normal_log_tails(z, &log_lower, &log_upper, &log_density) != 0) return kQuantileFarFailure;
        const double f = log_lower - log_p;
        // The derivative of ln Phi is phi / Phi, so the Newton step is f * Phi / phi, formed from
        // the difference of logarithms. The step is taken before the test, so the returned z
        // includes the last correction; settling only on evaluation 30 still counts as failure.
        z -= compute_exp(log_lower - log_density) * f;
        if (std::fabs(f) < tolerance) return evaluation < 30 ? z : kQuantileFarFailure;
    }
    return kQuantileFarFailure;
}

}  // namespace

double compute_normal_quantile(double p) {
    // Both end points must leave here, since the logarithm of a zero tail is not finite.
    if (p == 0.0) return -37.64030867301702;
    if (p == 1.0) return 7.941345326170997;
    if (p < 1e-16) return far_lower_quantile(p);
    const double a = std::fmin(p, 1.0 - p);
    // d measures the distance from the median: at p = 0.5 the root is 1.17741, so d and the
    // quantile come to about 0.
    const double d = std::sqrt(-2.0 * std::log(a)) - 1.1774100225154747;
    double q;
    if (a > 0.01) {
        q = d * numeric_detail::polynomial(kQuantileN3, d) / numeric_detail::polynomial(kQuantileD3, d);
    } else {
        // Here a <= 0.01 makes d at least 1.857, so u stays below 0.54 and the polynomials in u
        // remain well scaled however small a gets.
        const double u = 1.0 / d;
        q = d * numeric_detail::polynomial(kQuantileN4, u) / numeric_detail::polynomial(kQuantileD4, u);
    }
    return p > 0.5 ? q : -q;
}

double compute_chisq_upper_tail(double x, int32_t df) {
    double lower, upper;
    // A chi-square with df degrees of freedom is twice a gamma variable of shape df/2. For x = 2
    // and df = 2 this asks for shape 1 at 1, whose upper tail is exp(-1) = 0.3679.
    if (compute_incomplete_gamma(x / 2.0, df / 2.0, &lower, &upper, nullptr) == 1) return get_special_missing('.');
    return upper;
}

double compute_t_two_sided_prob(double x, int32_t n) {
    double value, density;
    const double dn = n;
    // The argument falls from 1 to 0 as x grows, so the lower beta tail is the wanted upper
    // probability. With n = 1 and x = 1 it is the beta function at 0.5 with shapes 0.5 and 0.5,
    // giving 0.5.
    if (compute_incomplete_beta(dn / (dn + x), dn / 2.0, 0.5, &value, &density) != 0) return -2.0;
    return value;
}

int32_t compute_chisq_quantile(double p, double df, double* x) {
    if (p < 0.0 || p >= 0.9999999999999 || df <= 0.0 || df >= 1e14) return 1;
    if (p == 0.0) {
        *x = 0.0;
        return 0;
    }
    const double a = df / 2.0;
    const double c = std::fmin(p, 1.0 - p);
    // The tolerance is relative to the smaller tail, so a quantile far out on either side is as
    // well determined as one near the median.
    const double tolerance = 1e-7 * c;
    // Normal deviate of the smaller tail (Abramowitz and Stegun 26.2.22).
    const double t = std::sqrt(-2.0 * std::log(c));
    double z = t - (2.30753 + 0.27061 * t) / (1.0 + 0.99229 * t + 0.04481 * t * t);
    if (p < 0.5) z = -z;

    // Wilson-Hilferty start, or the small-p start where it is not positive.
    const double w = 1.0 - 1.0 / (9.0 * a) + z / std::sqrt(9.0 * a);
    // h is the quantile of the gamma variable, half the result. For p = 0.5 and df = 2, z is about
    // 0, w = 0.8889 and h = 0.702, against the exact ln 2 = 0.693. The other start solves p = h^a
    // / (a Gamma(a)), the leading term of the lower tail for small h.
    double h = w > 0 ? a * w * w * w : compute_exp((compute_log_gamma(a) + std::log(a * p)) / a);
    if (h <= kSmallestNormal) h = a;

    for (int evaluation = 1; evaluation <= 11; ++evaluation) {
        if (h <= kSmallestNormal) return 1;
        double lower, upper, density;
        if (compute_incomplete_gamma(h, a, &lower, &upper, &density) != 0) return 1;
        // A vanished upper tail or density gives no usable slope, so h is halved, or doubled below
        // when the lower tail vanished. Each such move uses up one of the 11 evaluations.
        if (upper == 0.0 || density == 0.0) {
            h /= 2.0;
            continue;
        }
        if (lower == 0.0) {
            h *= 2.0;
            continue;
        }
        // The upper tail can still be positive when lower has rounded to 1; the p > 0.8 step would
        // then divide by zero.
        if (lower == 1.0) return 1;
        const double miss = p - lower;
        if (p < 0.2) {
            // Newton's step on ln P as a function of ln h. Being a multiplication by a positive
            // power, it cannot make h negative.
            h *= std::pow(p / lower, lower / (h * density));
        } else if (p > 0.8) {
            // Newton's step on the logarithm of the upper tail: 1 - p equals (1 - lower) - miss,
            // hence the log1p argument.
            h -= compute_log1p(-miss / (1.0 - lower)) * (1.0 - lower) / density;
        } else {
            // Halley's step, where (a - 1) / h - 1 is the logarithmic derivative of the gamma
            // density.
            h += miss / (density + (std::fmax(a - 1.0, 0.0) / h - 1.0) * 0.5 * miss);
        }
        // miss belongs to the h before this step, so the accepted value is one correction better
        // than the test shows.
        if (std::fabs(miss) <= tolerance) {
            *x = 2.0 * h;
            return 0;
        }
    }
    return 1;
}
