// Evaluation helpers shared by the special and probability functions.
#pragma once
#include <cmath>

namespace numeric_detail {

// Polynomial with coefficients lowest power first, by Horner's rule.
template <int N>
double polynomial(const double (&c)[N], double x) {
    double sum = c[N - 1];
    for (int i = N - 2; i >= 0; --i) sum = sum * x + c[i];
    return sum;
}

// Evaluates lead / (1 + w(0) / (1 + w(1) / (1 + w(2) / ...))) by the forward
// three-term recurrence of numerators and denominators. The first convergent is
// `lead`; each of at most `max_steps` steps adds one partial numerator. Stops when a
// convergent changes by at most tolerance times its magnitude. With `rescale`, the
// four kept terms are brought back by a power of two whenever the last numerator
// leaves [1.491668147e-154, 1.3407807929943e154]. Returns true when converged; *value
// holds the last convergent either way.
template <typename PartialNumerator>
bool evaluate_continued_fraction(double lead, PartialNumerator w, int max_steps, double tolerance, bool rescale,
                                 double* value) {
    double num_prev = 0.0, num = lead;
    double den_prev = 1.0, den = 1.0;
    double convergent = lead;
    for (int k = 0; k < max_steps; ++k) {
        if (rescale) {
            const double magnitude = std::fabs(num);
            if (magnitude != 0.0 && (magnitude < 1.491668147e-154 || magnitude > 1.3407807929943e154)) {
                int exponent = 0;
                std::frexp(num, &exponent);
                num = std::ldexp(num, -exponent);
                num_prev = std::ldexp(num_prev, -exponent);
                den = std::ldexp(den, -exponent);
                den_prev = std::ldexp(den_prev, -exponent);
            }
        }
        const double wk = w(k);
        const double num_next = num + wk * num_prev;
        const double den_next = den + wk * den_prev;
        num_prev = num;
        num = num_next;
        den_prev = den;
        den = den_next;
        const double next = num / den;
        const bool settled = std::fabs(next - convergent) <= tolerance * std::fabs(next);
        convergent = next;
        if (settled) {
            *value = convergent;
            return true;
        }
    }
    *value = convergent;
    return false;
}

}  // namespace numeric_detail
