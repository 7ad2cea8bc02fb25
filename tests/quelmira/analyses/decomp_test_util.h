// Helpers of the decomposition tests: missing values in expected arrays and
// tolerant comparisons that treat two missing values as equal.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analyses/decomp_values.h"

namespace dtest {

inline const double M = qm::decomp::missing_value();
inline bool miss(double v) { return qm::decomp::is_missing(v); }

// Both missing, or both present and within tol.
inline ::testing::AssertionResult near_or_missing(const std::vector<double>& got, const std::vector<double>& want,
                                                  double tol, const std::string& what = "") {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << what << ": size " << got.size() << " vs " << want.size();
    for (size_t i = 0; i < got.size(); ++i) {
        const bool gm = miss(got[i]), wm = miss(want[i]);
        if (gm != wm)
            return ::testing::AssertionFailure()
                   << what << "[" << i << "]: got " << (gm ? "missing" : std::to_string(got[i])) << ", want "
                   << (wm ? "missing" : std::to_string(want[i]));
        if (!gm && !(std::fabs(got[i] - want[i]) <= tol))
            return ::testing::AssertionFailure() << what << "[" << i << "]: got " << got[i] << ", want " << want[i]
                                                 << " (diff " << std::fabs(got[i] - want[i]) << ", tol " << tol << ")";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace dtest
