// The Hodrick-Prescott filter: each run of consecutive present values is solved as a
// symmetric pentadiagonal system by an LDL' factorisation in the caller's work
// array; missing values separate the runs.
#include "analyses/hpfilter.h"

#include <algorithm>
#include <cmath>

#include "analyses/decomp_values.h"

namespace {

using namespace qm::decomp;

// Solves (I + lambda K'K) tau = y for one run of m >= 3 values; tau holds y on entry.
// The matrix is symmetric positive definite with every pivot at least 1, so the
// pivots are judged against the size of the matrix entries, never the data's.
bool solve_run(double lambda, int32_t m, double* work, double* tau) {
    double* d = work;           // diagonal, then the pivots
    double* e1 = work + m;      // entry i couples i and i+1, then l(i+1, i)
    double* e2 = work + 2 * m;  // entry i couples i and i+2, then l(i+2, i)
    if (m == 3) {
        d[0] = 1 + lambda;
        d[1] = 1 + 4 * lambda;
        d[2] = 1 + lambda;
        e1[0] = e1[1] = -2 * lambda;
    } else {
        for (int32_t i = 0; i < m; ++i) d[i] = 1 + 6 * lambda;
        d[0] = d[m - 1] = 1 + lambda;
        d[1] = d[m - 2] = 1 + 5 * lambda;
        for (int32_t i = 0; i < m - 1; ++i) e1[i] = -4 * lambda;
        e1[0] = e1[m - 2] = -2 * lambda;
    }
    for (int32_t i = 0; i < m - 2; ++i) e2[i] = lambda;

    const double tol = 1e-12 * (1 + 6 * lambda);
    auto multiplier = [&](double g, double pivot) { return std::fabs(pivot) < tol ? 0.0 : g / pivot; };
    for (int32_t i = 0; i < m; ++i) {
        double di = d[i];
        double g2 = 0.0, l2 = 0.0;  // column i-2
        if (i >= 2) {
            g2 = e2[i - 2];
            l2 = multiplier(g2, d[i - 2]);
            e2[i - 2] = l2;
            di -= g2 * l2;
        }
        if (i >= 1) {
            double g1 = e1[i - 1];
            if (i >= 2) g1 -= g2 * e1[i - 2];
            double l1 = multiplier(g1, d[i - 1]);
            e1[i - 1] = l1;
            di -= g1 * l1;
        }
        if (!(di >= tol)) return false;
        d[i] = di;
    }
    for (int32_t i = 1; i < m; ++i) {
        tau[i] -= e1[i - 1] * tau[i - 1];
        if (i >= 2) tau[i] -= e2[i - 2] * tau[i - 2];
    }
    for (int32_t i = 0; i < m; ++i) tau[i] /= d[i];
    for (int32_t i = m - 2; i >= 0; --i) {
        tau[i] -= e1[i] * tau[i + 1];
        if (i + 2 < m) tau[i] -= e2[i] * tau[i + 2];
    }
    return true;
}

}  // namespace

int32_t apply_hodrick_prescott_filter(const double* y, int32_t n, double lambda, double* work, double* trend,
                                      double* cycle, int32_t* failed_count) {
    if (failed_count) *failed_count = 0;
    if (!y || n < 1 || !(lambda >= 0) || (!trend && !cycle)) return -99;
    double* tau = trend ? trend : cycle;
    int32_t t = 0;
    while (t < n) {
        if (is_missing(y[t])) {
            if (trend) trend[t] = missing_value();
            if (cycle) cycle[t] = missing_value();
            ++t;
            continue;
        }
        int32_t e = t;
        while (e < n && is_present(y[e])) ++e;
        const int32_t m = e - t;
        for (int32_t i = t; i < e; ++i) tau[i] = y[i];
        bool ok = true;
        if (lambda >= kTiny && m >= 3) ok = solve_run(lambda, m, work, tau + t);
        if (!ok) {
            for (int32_t i = t; i < e; ++i) {
                if (trend) trend[i] = missing_value();
                if (cycle) cycle[i] = missing_value();
            }
            if (failed_count) *failed_count += m;
        } else if (cycle) {
            for (int32_t i = t; i < e; ++i) cycle[i] = y[i] - tau[i];
        }
        t = e;
    }
    return 0;
}
