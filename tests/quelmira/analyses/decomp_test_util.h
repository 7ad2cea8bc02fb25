// Helpers of the decomposition tests: missing values in expected arrays and
// tolerant comparisons that treat two missing values as equal.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analyses/decomp_values.h"
#include "support/fixtures.h"

namespace dtest {

inline const double M = qm::decomp::missing_value();
inline bool miss(double v) { return qm::decomp::is_missing(v); }

// Within tol of each other, missing where the reference is (support/fixtures.h).
inline ::testing::AssertionResult near_or_missing(const std::vector<double>& got, const std::vector<double>& want,
                                                  double tol, const std::string& what = "") {
    return vmtest::close(got, want, vmtest::Tolerance::absolute(tol), what);
}

}  // namespace dtest
