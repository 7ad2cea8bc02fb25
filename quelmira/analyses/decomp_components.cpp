// The decomposition's component arithmetic per mode family (additive, multiplicative,
// pseudo-additive): trend-cycle by the centred moving average, the seasonal-irregular
// ratios or differences, seasonal components normalised over the season, the
// irregular component, the seasonally adjusted series and the trend-cycle-seasonal
// series.
#include "analyses/decomp_components.h"

#include <cmath>

#include "analyses/decomp_values.h"
#include "analyses/msum.h"

namespace {

using namespace qm::decomp;

enum class Family { Additive, Multiplicative, Pseudoadditive };

constexpr double kPositiveBound = 1.110223024625157e-16;

void fill_missing(double* a, int32_t n) {
    const double m = missing_value();
    for (int32_t i = 0; i < n; ++i) a[i] = m;
}

// Ties each family to the values it can take: the multiplicative one needs values above 0, the
// pseudo-additive one also admits 0, the additive one takes either sign.
int32_t family_class(Family f) {
    switch (f) {
        case Family::Additive:
            return DECOMP_CLASS_ANY;
        case Family::Multiplicative:
            return DECOMP_CLASS_POSITIVE;
        case Family::Pseudoadditive:
            return DECOMP_CLASS_NONNEG;
    }
    return DECOMP_CLASS_ANY;
}

// Forms TCC, then SIC from y and TCC, then SC as the normalised mean of SIC per season position.
// The sic array may be any scratch the caller has; adjusted passes its sa.
int32_t components(Family f, const double* y, int32_t n, int32_t s, int32_t missing_flag, double* tcc, double* sic,
                   double* sc) {
    const int32_t r = compute_centered_moving_average(y, n, s, family_class(f), missing_flag, tcc);
    if (r < 0) {
        fill_missing(sic, n);
        fill_missing(sc, n);
        return r;
    }
    // TCC is then y itself, so 0 for differences or 1 for ratios makes the components recombine to
    // the series.
    if (r == 1) {
        const double neutral = f == Family::Additive ? 0.0 : 1.0;
        for (int32_t i = 0; i < n; ++i) sic[i] = sc[i] = neutral;
        return 1;
    }
    for (int32_t i = 0; i < n; ++i) {
        if (is_missing(y[i]) || is_missing(tcc[i]))
            sic[i] = missing_value();
        else
            sic[i] = f == Family::Additive ? y[i] - tcc[i] : checked_quotient(y[i], tcc[i]);
    }
    // Season-position means.
    int32_t positions = 0;
    double total = 0.0;
    for (int32_t j = 0; j < s; ++j) {
        double sum = 0.0;
        int32_t c = 0;
        // Every position below s exists in the series, because s >= n has already returned above.
        for (int32_t i = j; i < n; i += s) {
            if (is_missing(sic[i])) continue;
            sum += sic[i];
            ++c;
        }
        if (c > 0) {
            sc[j] = sum / c;
            total += sc[j];
            ++positions;
        } else {
            sc[j] = missing_value();
        }
    }
    if (positions == 0) return -12;
    // Averages only the positions that have a value. Additive means 3, -1, 0, 2 give m = 1 and
    // become 2, -2, -1, 1, which sum to 0. Ratios 0.9, 1.1, 1.2, 1.2 give m = 1.1 and are divided
    // by it, so they average 1. Ratios whose mean is within kTiny of 0 stay as they are.
    const double m = total / positions;
    for (int32_t j = 0; j < s; ++j) {
        if (is_missing(sc[j])) continue;
        if (f == Family::Additive)
            sc[j] -= m;
        else if (std::fabs(m) > kTiny)
            sc[j] = checked_quotient(sc[j], m);
    }
    for (int32_t i = s; i < n; ++i) sc[i] = sc[i % s];
    return 0;
}

int32_t adjusted(Family f, const double* y, int32_t n, int32_t s, int32_t missing_flag, double* tcc, double* sc,
                 double* sa) {
    // SA doubles as the SIC array, which saves a work array. After a negative result it holds only
    // missing values.
    const int32_t r = components(f, y, n, s, missing_flag, tcc, sa, sc);
    if (r < 0) return r;
    for (int32_t i = 0; i < n; ++i) {
        // sa holds SIC; turn it into the irregular component.
        if (is_missing(sa[i]) || is_missing(sc[i])) {
            sa[i] = missing_value();
            continue;
        }
        switch (f) {
            case Family::Additive:
                sa[i] = sa[i] - sc[i];
                break;
            case Family::Multiplicative:
                sa[i] = checked_quotient(sa[i], sc[i]);
                break;
            case Family::Pseudoadditive:
                sa[i] = 1.0 + sa[i] - sc[i];
                break;
        }
    }
    // Where TCC and the irregular are present SA is rebuilt from them, otherwise from y and SC.
    // For the first two families both ways agree apart from rounding, but not for the
    // pseudo-additive one: TCC 100, y 130 and SC 1.2 give 100 x (1 + 1.3 - 1.2) = 110, against 130
    // / 1.2, about 108.3.
    for (int32_t i = 0; i < n; ++i) {
        if (is_present(tcc[i]) && is_present(sa[i])) {
            sa[i] = f == Family::Additive ? tcc[i] + sa[i] : tcc[i] * sa[i];
        } else if (is_missing(y[i]) || is_missing(sc[i])) {
            sa[i] = missing_value();
        } else {
            sa[i] = f == Family::Additive ? y[i] - sc[i] : guarded_quotient(y[i], sc[i]);
        }
    }
    return r;
}

}  // namespace

int32_t compute_centered_moving_average(const double* y, int32_t n, int32_t s, int32_t value_class,
                                        int32_t missing_flag, double* out) {
    if (n < 1 || s < 0) return -99;
    // This copy comes before the bound check, so a short series is never refused for its values,
    // and missing values are copied along.
    if (s >= n || s == 1) {
        for (int32_t i = 0; i < n; ++i) out[i] = y[i];
        return 1;
    }
    // Keeps the sum of up to n values within kHalfMax. A value too large is only counted as lost,
    // while one at or below the lower bound ends the computation with -20.
    const double upper = kHalfMax / n;
    double lower;
    if (value_class == DECOMP_CLASS_POSITIVE)
        lower = kPositiveBound;
    else if (value_class == DECOMP_CLASS_NONNEG)
        lower = -kTiny;
    else
        lower = -kHalfMax / n;

    int32_t missing = 0, lost = 0;
    bool violation = false;
    for (int32_t i = 0; i < n; ++i) {
        if (is_missing(y[i])) {
            ++missing;
        } else if (y[i] <= lower) {
            violation = true;
            ++lost;
        } else if (y[i] >= upper) {
            ++lost;
        }
    }
    if (missing == n) {
        fill_missing(out, n);
        return -10;
    }
    if (violation) {
        fill_missing(out, n);
        return -20;
    }
    // An even window cannot be centred, so it reaches one value further back than ahead: s = 4
    // gives lead 1 and covers i-2 .. i+1, s = 5 gives lead 2 and covers i-2 .. i+2.
    const int32_t lead = (s % 2) ? s / 2 : s / 2 - 1;
    if (lead < 0) fill_missing(out, n);  // a window the moving sum refuses leaves out as it was
    lost += ztsmsum(y, n, nullptr, s, lead, missing_flag, 0 /* the mean */, MSUM_VALUES, out);

    // Counts a position only if it still held a value, so one that was already missing is not
    // counted again here.
    auto drop = [&](int32_t i) {
        if (is_present(out[i])) ++lost;
        out[i] = missing_value();
    };
    // The first s / 2 and the last lead positions lack a full window.
    for (int32_t i = 0; i < s / 2 && i < n; ++i) drop(i);
    for (int32_t i = n - lead; i < n; ++i)
        if (i >= 0) drop(i);

    // The mean of two neighbouring windows is centred on j: for s = 4 it covers j-2 .. j+2 with
    // half weight at both ends. The loop must run upwards, because out[j + 1] has to be still the
    // plain window mean when it is read.
    if (s % 2 == 0 && s > 0) {
        const int32_t h = s / 2;
        for (int32_t j = h; j <= n - h - 1; ++j) {
            const bool a = is_present(out[j]), b = is_present(out[j + 1]);
            if (a && b)
                out[j] = (out[j] + out[j + 1]) * 0.5;
            else if (missing_flag)
                out[j] = missing_value();
            else if (!a)
                out[j] = out[j + 1];  // missing when both are
        }
        // The last plain mean has no right-hand neighbour. With n = 10 and s = 4, positions 0, 1
        // and 9 went above, 8 goes here, and 2 to 7 remain.
        drop(n - h);
    }
    return (missing + lost >= n) ? -11 : 0;
}

// The public entries below only fix the family, so the Family type stays private to this source.
int32_t compute_additive_components(const double* y, int32_t n, int32_t s, int32_t missing_flag, double* tcc,
                                    double* sic, double* sc) {
    return components(Family::Additive, y, n, s, missing_flag, tcc, sic, sc);
}
int32_t compute_multiplicative_components(const double* y, int32_t n, int32_t s, int32_t missing_flag, double* tcc,
                                          double* sic, double* sc) {
    return components(Family::Multiplicative, y, n, s, missing_flag, tcc, sic, sc);
}
int32_t compute_pseudoadditive_components(const double* y, int32_t n, int32_t s, int32_t missing_flag, double* tcc,
                                          double* sic, double* sc) {
    return components(Family::Pseudoadditive, y, n, s, missing_flag, tcc, sic, sc);
}
int32_t compute_additive_adjusted(const double* y, int32_t n, int32_t s, int32_t missing_flag, double* tcc, double* sc,
                                  double* sa) {
    return adjusted(Family::Additive, y, n, s, missing_flag, tcc, sc, sa);
}
int32_t compute_multiplicative_adjusted(const double* y, int32_t n, int32_t s, int32_t missing_flag, double* tcc,
                                        double* sc, double* sa) {
    return adjusted(Family::Multiplicative, y, n, s, missing_flag, tcc, sc, sa);
}
int32_t compute_pseudoadditive_adjusted(const double* y, int32_t n, int32_t s, int32_t missing_flag, double* tcc,
                                        double* sc, double* sa) {
    return adjusted(Family::Pseudoadditive, y, n, s, missing_flag, tcc, sc, sa);
}
