// The special functions' algorithms: the exponential with its overflow trap, the log
// gamma function by Stirling's series with its argument shifted upwards, the log
// beta function, the incomplete gamma function by series and continued fraction (the
// Wilson-Hilferty form for large shapes, a few tabled shapes exactly), the
// incomplete beta function by its continued fraction, log(1 + x) and Euclid's gcd.
#include "numeric/special_functions.h"

#include <cfloat>
#include <cmath>

#include "frame/host_calls.h"
#include "frame/runtime.h"
#include "numeric/numeric_detail.h"
#include "numeric/probability.h"

namespace {

// Supplies the functions that the distributions are built on, with logarithms as the common
// currency. The incomplete gamma and beta functions first form the log density from the log gamma
// or log beta function, then multiply its exponential by a series or continued fraction to get one
// tail, and take the other as its complement. Small shapes are raised by 1 and brought back by a
// recurrence. The normal distribution function is used as an approximation for very large shapes,
// and it calls compute_exp here in turn. The only state kept between calls is a table of gamma
// shapes built on first use.
constexpr double kExpOverflow = 709.78271289339;
// Below this compute_exp returns 0 instead of a subnormal number, and the incomplete beta function
// treats its density as vanished.
constexpr double kExpUnderflow = -708.3964185;
constexpr double kLogSqrtTwoPi = 0.9189385332046728;
constexpr double kSmallestNormal = 2.225073858507202e-308;
// A relative tolerance of 2.5 times DBL_EPSILON. One below the rounding error of a convergent
// could keep the iterations from ever settling.
constexpr double kGammaTolerance = 5.551115123125785e-16;
constexpr double kBetaTolerance = 8.881784197001256e-16;
// Lies just under kExpOverflow, so a density clamped against it never reaches the overflow trace
// in compute_exp.
constexpr double kLogDensityLimit = 709.782712893384;

void trace_exp_overflow(double x) { host_internal_error("compute_exp: floating-point overflow, x=%.15g", x); }

// S(b) of Stirling's series, b = 1/x^2.
double stirling_series(double b) {
    return 0.08333333333333333 +
           b * (-0.002777777777777778 +
                b * (0.0007936507936507937 +
                     b * (-0.0005952380952380953 + b * (0.0008417508417508417 + b * -0.0019175269175269176))));
}

constexpr double kLogGammaN1[] = {-0.5772156649015329, -0.8017986934675778, 0.2079812846119617,  0.7494577256954738,
                                  0.36252537533106266, 0.05692342633165193, 0.002126546376940967};
constexpr double kLogGammaD1[] = {1.0,
                                  2.8139668163177345,
                                  2.9550965510668346,
                                  1.4276752135116328,
                                  0.31469269123782706,
                                  0.026724016735058816,
                                  0.0005124543681927987};
constexpr double kLogGammaN2[] = {0.42278433509846713, 0.9712118746069075,   0.8058203645027399,   0.3098673634213962,
                                  0.05678875296955259, 0.004410493669232917, 9.627912858833401e-05};
constexpr double kLogGammaD2[] = {1.0,
                                  1.5344580849517535,
                                  0.8949255863507323,
                                  0.24611091348667924,
                                  0.03194668377437606,
                                  0.0016767266689027731,
                                  2.1326962979603636e-05};

// -2 lies outside [0, 1], so it cannot be mistaken for a tail.
void set_gamma_failure(double* lower, double* upper, double* density) {
    *lower = -2.0;
    *upper = -2.0;
    if (density) *density = 0.0;
}

// Sets the tail that was computed, clamped to [0, 1], and the other as 1 minus it.
void set_tails(bool lower_computed, double tail, double* lower, double* upper) {
    // Rounding, or the recurrence for shapes below 1, can carry a tail slightly past either end. A
    // NaN becomes 0 here, because fmax returns its other operand.
    tail = std::fmin(std::fmax(tail, 0.0), 1.0);
    if (lower_computed) {
        *lower = tail;
        *upper = 1.0 - tail;
    } else {
        *upper = tail;
        *lower = 1.0 - tail;
    }
}

// Wilson-Hilferty approximation with a correction term, for shapes >= 1e9 near the centre.
void gamma_wilson_hilferty(double x, double f, double log_density, double* lower, double* upper, double* density) {
    const double h = x / f;
    const double nine_f = 9.0 * f;
    // The cube root of x / f is nearly normal with mean 1 - 1/(9f) and variance 1/(9f); z is its
    // standardized value.
    const double z = (std::cbrt(h) - 1.0 + 1.0 / nine_f) * std::sqrt(nine_f);
    const double v = z * z;
    const double phi = compute_exp(-v / 2.0) * 0.3989422804014327;
    const double k = phi * ((v / 3.0 - 1.0) * z / 4.0 - (7.0 - v * (4.0 + v)) / (15.0 * std::sqrt(nine_f))) / nine_f;
    // Taking the normal tail on the far side of z keeps its digits; the correction k then enters
    // with opposite signs for the two tails, as z > 0 makes this the upper one.
    const double t = compute_normal_cdf(-std::fabs(z));
    double p, q;
    if (z > 0) {
        q = t - k;
        p = 1.0 - q;
    } else {
        p = t + k;
        q = 1.0 - p;
    }
    // The smaller tail is clamped and the larger derived from it, so both lie in [0, 1] and agree
    // with each other.
    if (p < q) {
        p = std::fmin(std::fmax(p, 0.0), 1.0);
        q = 1.0 - p;
    } else {
        q = std::fmin(std::fmax(q, 0.0), 1.0);
        p = 1.0 - q;
    }
    *lower = p;
    *upper = q;
    if (density) *density = compute_exp(log_density);
}

// ln Gamma(f), ln f and Stirling's correction of f (from 10 on) for the halves of the
// integers 1 .. 256, the shapes of the chi-square tails of up to 256 degrees of
// freedom, asked for again and again: the values computed once; null for another f.
struct Shape {
    // stirling is stored as 0 for shapes below 10; the incomplete gamma function reads it only in
    // its branch for f >= 10.
    double log_gamma, log, stirling;
};

const Shape* tabled_shape(double f) {
    constexpr int kHalves = 256;
    struct Table {
        Shape value[kHalves + 1];
        Table() {
            value[0] = {0.0, 0.0, 0.0};
            for (int j = 1; j <= kHalves; ++j) {
                const double s = j / 2.0;
                value[j] = {compute_log_gamma(s), std::log(s), s >= 10.0 ? compute_stirling_correction(s) : 0.0};
            }
        }
    };
    // Doubling is exact, so the floor test accepts just the whole and half shapes from 0.5 to 128:
    // f = 2.5 reads entry 5, while f = 2.3 gets null. A NaN fails the comparisons and also gets
    // null.
    const double twice = 2.0 * f;
    if (twice >= 1.0 && twice <= kHalves && twice == std::floor(twice)) {
        // Initialized once, on the first hit, with concurrent callers waiting. The constructor
        // calls compute_log_gamma and compute_stirling_correction; neither may come to use this
        // table, as re-entering the initialization is undefined.
        static const Table table;
        return &table.value[static_cast<int>(twice)];
    }
    return nullptr;
}

}  // namespace

double compute_exp(double x) {
    // NaN must leave before the conversion of n to an integer, which is undefined for it.
    if (std::isnan(x)) return x;
    if (x > kExpOverflow) {
        trace_exp_overflow(x);
        return HUGE_VAL;
    }
    if (x < kExpUnderflow) return 0.0;
    if (std::fabs(x) < 2.710505e-20) return 1.0;
    // n is x / ln 2 rounded to nearest, which leaves g within about 0.347 of 0, where the rational
    // form holds. For x = 1, n = 1 and g = 0.30685.
    double n = std::trunc(std::fabs(x) * 1.4426950408889634 + 0.5);
    if (x < 0) n = -n;
    const double g = x - n * 0.6931471805599453;
    const double z = g * g;
    const double p = g * (0.25 + z * (0.006943600015117929 + z * 1.6520330026827912e-05));
    const double q = 0.5 + z * (0.05555386669690012 + z * 0.0004958628849054413);
    // exp(g) is 2 * (0.5 + p / (q - p)), hence the exponent n + 1. For x = 1 the bracket is
    // 0.67957, and times 2^2 this is 2.71828.
    const double result = scale_exponent(0.5 + p / (q - p), static_cast<int32_t>(n) + 1);
    // Arguments a few units in the last place below the threshold still overflow.
    if (result == HUGE_VAL) trace_exp_overflow(x);
    return result;
}

// What ln Gamma(x) has beyond (x - 0.5) ln x - x + ln sqrt(2 pi). The series is asymptotic and
// fails for small x; callers here pass at least 10, where it gives about 0.0083306.
double compute_stirling_correction(double x) { return (1.0 / x) * stirling_series(1.0 / (x * x)); }

double compute_log_gamma(double x) {
    // -99 marks failure: ln Gamma does not fall below about -0.1215 for positive x. The bound also
    // keeps 1 / x finite in the loop below.
    if (x <= kSmallestNormal) return -99.0;
    if (std::fabs(x - 1.0) < 1.110223024625157e-16 || std::fabs(x - 2.0) < 1.110223024625157e-16) return 0.0;
    if (x >= 15.0) return kLogSqrtTwoPi - x + (x - 0.5) * std::log(x) + compute_stirling_correction(x);
    // Gamma(x) = factor * Gamma(y) holds throughout, while y is moved into [1, 2]. For x = 5, y
    // goes down to 2 and factor becomes 4 * 3 * 2 = 24.
    double factor = 1.0;
    double y = x;
    while (y < 1.0) {
        factor /= y;
        y += 1.0;
    }
    while (y > 2.0) {
        y -= 1.0;
        factor *= y;
    }
    // For a half-integer x, y has ended at 1.5 and the constant is ln Gamma(1.5). For x = 3.5,
    // factor is 2.5 * 1.5 = 3.75 and the result is 1.32176 - 0.12078 = 1.20097.
    if (std::fabs(x - 0.5 - std::trunc(x)) < 1.110223024625157e-16) return std::log(factor) - 0.12078223763524522;
    double core;
    // ln Gamma is 0 at both 1 and 2. Each form carries the distance to its nearer zero as a
    // factor, so relative accuracy survives close to it.
    if (y < 1.5) {
        const double d = y - 1.0;
        core = d * numeric_detail::polynomial(kLogGammaN1, d) / numeric_detail::polynomial(kLogGammaD1, d);
    } else {
        const double d = y - 2.0;
        core = d * numeric_detail::polynomial(kLogGammaN2, d) / numeric_detail::polynomial(kLogGammaD2, d);
    }
    return std::log(factor) + core;
}

double compute_log1p(double x) {
    // For small x, forming x + 1 would round away digits of x. With s = x / (1 + x/2), ln(1 + x) =
    // s + s^3/12 + ...; for x = 0.01, s = 0.00995025 and the cubic term adds 0.00000008.
    if (std::fabs(x) > 0.03125) return std::log(x + 1.0);
    const double s = x / (1.0 + x / 2.0);
    const double s2 = s * s;
    return s + s * s2 * (0.08333333333333427 - 0.0023812878804825234 * s2) / (1.0 - 0.178575454351365 * s2);
}

double compute_log_beta(double a, double b) {
    if (a <= 0.0 || b <= 0.0) return 99.0;
    const double m = std::fmin(a, b);
    const double big = std::fmax(a, b);
    if (big < 15.0) return compute_log_gamma(big) + compute_log_gamma(m) - compute_log_gamma(big + m);
    // Stirling's forms of the two large log gammas are merged so that their leading terms cancel
    // on paper. For 1e6 and 0.5 each is near 1.28e7, while their difference is only about -6.9.
    return (big - 0.5 + m) * compute_log1p(-m / (big + m)) + m - m * std::log(big) + compute_log_gamma(m) +
           compute_stirling_correction(big) - compute_stirling_correction(big + m);
}

int32_t compute_gcd(int32_t a, int32_t b) {
    if (a <= 0 || b <= 0) return 0;
    // When a > b the first remainder is b itself, so the loop begins by exchanging them. For 12
    // and 18 the remainders are 6 and 0, giving 6.
    int32_t r = b % a;
    while (r != 0) {
        b = a;
        a = r;
        r = b % a;
    }
    return a;
}

int32_t compute_incomplete_gamma(double x, double shape, double* lower, double* upper, double* density) {
    if (shape < 0.0 || x < 0.0) {
        set_gamma_failure(lower, upper, density);
        return 1;
    }
    // Shape 0 is taken as all mass at 0, so the lower tail is 1 even at x = 0; this test must
    // therefore precede the one for x.
    if (shape == 0.0) {
        *lower = 1.0;
        *upper = 0.0;
        if (density) *density = 0.0;
        return 0;
    }
    if (x == 0.0) {
        *lower = 0.0;
        *upper = 1.0;
        if (density) *density = shape == 1.0 ? 1.0 : 0.0;
        return 0;
    }

    const bool shifted = shape < 1.0;
    // Work is done at f >= 1 throughout; tail and density of a shape below 1 are recovered at the
    // end.
    const double f = shifted ? shape + 1.0 : shape;
    double log_density;
    const Shape* tabled = tabled_shape(f);
    // Near the centre of a large shape the plain form subtracts numbers far larger than the
    // result. The second form puts Stirling's series in place of ln Gamma(f), leaving (f - 1) ln(x
    // / f) and f - x, which are small there.
    if (f < 10.0 || std::fabs(x / f - 1.0) > 0.3) {
        log_density = (f - 1.0) * std::log(x) - x - (tabled ? tabled->log_gamma : compute_log_gamma(f));
    } else {
        log_density = f - kLogSqrtTwoPi - x + (f - 1.0) * std::log(x / f) - 0.5 * (tabled ? tabled->log : std::log(f)) -
                      (tabled ? tabled->stirling : compute_stirling_correction(f));
    }
    const bool lower_due = x <= f || x <= 1.0;

    // With x near such an f, the ratio x / (f + i) stays so close to 1 that the series would need
    // far more than its 2000 terms. At f = 1e9 the band is about 2 percent to each side.
    if (f >= 1e9 && std::fabs(x - f) <= 0.7 * std::sqrt(f) + 0.02 * f) {
        gamma_wilson_hilferty(x, f, log_density, lower, upper, density);
        return 0;
    }
    double ratio = 0.0;
    bool ok = false;
    if (lower_due && f >= 1e9) {
        // i = k + 1: x (i/2) / ((f+i-1)(f+i)) for even i, -x (f + (i-1)/2) / ((f+i-1)(f+i)) for odd i.
        auto w = [x, f](int k) {
            const double i = k + 1.0;
            const double denominator = (f + i - 1.0) * (f + i);
            return (k % 2 == 1) ? x * (i / 2.0) / denominator : -x * (f + (i - 1.0) / 2.0) / denominator;
        };
        ok = numeric_detail::evaluate_continued_fraction(x / f, w, 1000, kGammaTolerance, true, &ratio);
    } else if (lower_due) {
        double term = 1.0 / f;
        double sum = term;
        for (int i = 1; i <= 2000 && !ok; ++i) {
            // Adds x^i / (f (f+1) ... (f+i)). All terms are positive and, as x <= f, decreasing,
            // so nothing cancels.
            term *= x / (f + i);
            sum += term;
            ok = term / sum <= kGammaTolerance;
        }
        ratio = x * sum;
    } else {
        // Legendre: w0 = (1-f)/x, w1 = 1/x, w2 = (2-f)/x, w3 = 2/x, ...
        auto w = [x, f](int k) {
            const double j = static_cast<double>(k / 2 + 1);
            return (k % 2 == 0) ? (j - f) / x : j / x;
        };
        // For f = 1 the first numerator is 0 and the fraction settles at 1 in one step; with x = 2
        // the upper tail is then exp(-2) = 0.1353.
        ok = numeric_detail::evaluate_continued_fraction(1.0, w, 1000, kGammaTolerance, true, &ratio);
    }
    if (!ok) {
        set_gamma_failure(lower, upper, density);
        return 1;
    }

    // ratio is the tail divided by the density at f; adding logarithms avoids an underflow or
    // overflow of either factor alone.
    double tail = compute_exp(std::log(ratio) + log_density);
    // Without a density to report or a shape to bring back, the second exponential is not needed.
    if (!density && !shifted) {
        set_tails(lower_due, tail, lower, upper);
        return 0;
    }
    double dens;
    if (log_density < -kLogDensityLimit) {
        dens = 0.0;
    } else if (log_density > kLogDensityLimit) {
        dens = DBL_MAX;
    } else {
        dens = compute_exp(log_density);
    }
    if (shifted) {
        // P(shape) = P(shape + 1) + x^shape e^-x / Gamma(shape + 1), and that last term is exactly
        // the density at f. It must be used before the next line rescales it to the density of the
        // original shape.
        tail = lower_due ? tail + dens : tail - dens;
        dens = dens * shape / x;
    }
    set_tails(lower_due, tail, lower, upper);
    if (density) *density = dens;
    return 0;
}

int32_t compute_incomplete_beta(double x, double a, double b, double* value, double* density) {
    // This refusal writes neither *value nor *density, unlike the -1 returns, so a caller has to
    // look at the return value first.
    if (a > 2147483647.0 || b > 2147483647.0) return 1;
    if (x < 0.0 || x > 1.0 || a <= 0.0 || b <= 0.0) {
        *value = -1.0;
        *density = 0.0;
        return -1;
    }
    if (x == 0.0 || x == 1.0) {
        *value = x;
        *density = 0.0;
        return 0;
    }
    const double log_density = (a - 1.0) * std::log(x) + (b - 1.0) * compute_log1p(-x) - compute_log_beta(a, b);
    // With the density vanished, x lies far out in a tail, and the side of the mean a / (a + b)
    // decides between 0 and 1.
    if (log_density < kExpUnderflow) {
        *density = 0.0;
        *value = x > a / (a + b) ? 1.0 : 0.0;
        return 0;
    }
    const double dens = compute_exp(log_density);

    // The fraction converges well below the mean. Past the mean plus two standard deviations, or
    // past (a + 3) / (a + b + 6), the identity I_x(a, b) = 1 - I_{1-x}(b, a) is used; with a = b =
    // 0.5, x = 0.6 is swapped to 0.4. The density is the same for both forms.
    const bool swapped = x * (a + b) > a + 2.0 * std::sqrt(a * b / (a + b + 1.0)) || 6.0 * x + x * (a + b) > 3.0 + a;
    const double t = swapped ? 1.0 - x : x;
    const double p = swapped ? b : a;
    const double q = swapped ? a : b;
    const bool shifted = p < 1.0;
    const double r = shifted ? p + 1.0 : p;

    // Two partial terms of the continued fraction per step.
    const double u = 1.0 - t;
    const double k2 = 2.0 * u / t;
    // The loop advances all coefficients by differences. At step k, counted from 0, c is (r +
    // 2k)(r + 2k + 1) u / t, aa is (r + k)(k + 1 - q) and e is (k + 1)(r + q + k).
    double v = r * k2;
    const double w = r + q;
    double aa = -(q - 1.0) * r;
    double c = r * (r + 1.0) * u / t;
    double d = w, e = w;
    double ip = r - q;
    double val = 1.0;
    double f = 1.0, g = 1.0, h = 1.0, s = 0.0;
    double previous = 0.0;
    bool converged = false;
    for (int step = 0; step < 399; ++step) {
        // The test precedes the step, and previous starts at 0, so at least one step is made. With
        // a = b = 1 and x = 0.5, aa is 0, val stays 1 and the result is 0.5.
        if (std::fabs(val - previous) < kBetaTolerance * val) {
            converged = true;
            break;
        }
        previous = val;
        const double lp = e / (c + v + k2);
        const double ratio = aa / c;
        h = h * ratio + f;
        f = f * lp + h;
        s = g + ratio * s;
        g = s + lp * g;
        if (f != 0.0) {
            int n = 0;
            const double m = std::frexp(f, &n);
            // Scaling all four terms by the same power of two leaves g / f unchanged and keeps the
            // recurrence within range.
            if (n > 354 || n < -354) {
                f = m;
                s = std::ldexp(s, -n);
                g = std::ldexp(g, -n);
                h = std::ldexp(h, -n);
            }
            val = g / f;
        } else {
            val = DBL_MAX;
        }
        const double mm = v + 2.0 * k2;
        ip += 2.0;
        d += 2.0;
        // c needs the old v as well as the new one, so v may be replaced only after this; likewise
        // ip and d advance before aa and e take them in.
        c = c + (v + k2) + mm;
        aa += ip;
        v = mm;
        e += d;
    }

    if (converged) {
        // For p < 1, I_t(p, q) = t^p u^q / (p B(p, q)) + I_t(p + 1, q). Here r - 1 is p and w - 1
        // is p + q, which turns the density of the original shapes into that of the raised one.
        const double j = shifted ? (u + (w - 1.0) * t * val / r) / (r - 1.0) : val / r;
        double result = t * dens * j;
        if (swapped) result = 1.0 - result;
        *value = std::fmin(std::fmax(result, 0.0), 1.0);
        *density = dens;
        return 0;
    }
    if ((a > 5000.0 && b > 100.0) || (b > 5000.0 && a > 100.0)) {
        // Paulson's normal approximation on the unswapped arguments.
        const double k = std::cbrt(b * x / (a * (1.0 - x)));
        const double alpha = (1.0 / 9.0) / a;
        const double beta = (1.0 / 9.0) / b;
        // At the mean, x = a / (a + b), k is 1 and z is close to 0; z grows with x, so its normal
        // distribution function is the lower tail.
        const double z = ((1.0 - beta) * k - 1.0 + alpha) / std::sqrt(alpha + k * k * beta);
        *value = std::fmin(std::fmax(compute_normal_cdf(z), 0.0), 1.0);
        *density = dens;
        return 0;
    }
    *value = -1.0;
    *density = 0.0;
    return -1;
}
