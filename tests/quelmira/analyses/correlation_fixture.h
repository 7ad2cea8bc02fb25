// Reader of the correlation fixtures written by tools/fixtures/correlation_fixtures.py,
// and the host frame the correlation tests share.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/host_calls.h"
#include "numeric/values.h"
#include "support/test_host.h"

namespace corrtest {

// Decoded from a "." token and stored in x and y. Tests should look for it with miss rather than
// ==, which is false for a NaN.
inline const double M = numeric::ordinary_missing();
inline bool miss(double v) { return numeric::is_nonfinite_value(v); }

// A case is one block of the fixture file. The numbers of the case line come first because x and y
// are rebuilt with scale and offset, while rows keep the values as written.
struct Case {
    std::string kind, name, tol;
    int n = 0, m = 0, nparms = 0, code = 0, lags = 0;
    double scale = 1, offset = 0;
    std::vector<double> x, y;
    std::vector<std::vector<double>> rows;
};

// Undoes the fixture's scaling: token / scale + offset, so 6 with scale 4 and offset 10 gives
// 11.5. A missing value skips the arithmetic. The stream holds a single line, so reading to its
// end takes that line's remaining tokens.
inline std::vector<double> decode(std::istringstream& in, double scale, double offset) {
    std::vector<double> v;
    std::string t;
    while (in >> t) v.push_back(t == "." ? M : std::strtod(t.c_str(), nullptr) / scale + offset);
    return v;
}

// Builds one case across several lines and stores it only at its "end" line. The "case" line has
// to precede "x" and "y", whose decoding uses the scale and offset read from it.
inline std::vector<Case> read_cases(const char* file) {
    const std::string path = std::string(VM_FIXTURE_DIR) + "/analyses/" + file;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<Case> cases;
    std::string line;
    Case c;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        std::string tag;
        f >> tag;
        if (tag == "case") {
            // Without this reset the rows of the previous case would stay in front of the new
            // ones, as "row" lines append.
            c = Case{};
            f >> c.kind >> c.name >> c.n >> c.m >> c.nparms >> c.scale >> c.offset >> c.code >> c.lags >> c.tol;
        } else if (tag == "x") {
            c.x = decode(f, c.scale, c.offset);
        } else if (tag == "y") {
            c.y = decode(f, c.scale, c.offset);
        } else if (tag == "row") {
            std::vector<double> row;
            std::string t;
            while (f >> t) row.push_back(std::strtod(t.c_str(), nullptr));
            c.rows.push_back(row);
        } else if (tag == "end") {
            cases.push_back(c);
        }
    }
    // An empty list would let a test that loops over the cases pass without checking anything.
    if (cases.empty()) throw std::runtime_error("no cases in " + path);
    return cases;
}

// 17 significant digits tell any two different doubles apart, which std::to_string with its six
// decimals does not.
inline std::string show(double v) {
    std::ostringstream o;
    o << std::setprecision(17) << v;
    return o.str();
}

// Both missing, or both present and within tol.
inline ::testing::AssertionResult near(double got, double want, double tol, const std::string& what) {
    // The two sides mark a gap differently: got may hold the host's missing value, want a plain
    // NaN.
    const bool gm = miss(got), wm = std::isnan(want);
    if (gm && wm) return ::testing::AssertionSuccess();
    // Written as a negated <= so that a NaN difference counts as a failure.
    if (gm != wm || !(std::fabs(got - want) <= tol))
        return ::testing::AssertionFailure() << std::setprecision(17) << what << ": got "
                                             << (gm ? "missing" : std::to_string(got) + " = " + show(got)) << ", want "
                                             << want << " (tol " << tol << ")";
    return ::testing::AssertionSuccess();
}

// A probability against the reference at the reference's own statistic, moved to
// first order to the statistic the analysis formed: the reference tail times
// exp(-hazard * (ours - theirs)).
inline ::testing::AssertionResult near_prob(double got, double want, double hazard, double delta, double rel,
                                            const std::string& what) {
    const bool gm = miss(got), wm = std::isnan(want);
    if (gm && wm) return ::testing::AssertionSuccess();
    if (gm != wm) return ::testing::AssertionFailure() << what << ": got " << got << ", want " << want;
    // The relative error below divides by the moved reference, which can be 0 this far out in the
    // tail; here it is enough that got is present.
    if (want < 1e-300) return ::testing::AssertionSuccess();
    // With want 0.05, hazard 2 and delta 0.01 the target is 0.05 * exp(-0.02), about 0.04901. A
    // NaN hazard means no correction.
    const double moved = std::isnan(hazard) ? want : want * std::exp(-hazard * delta);
    const double err = std::fabs(got - moved) / moved;
    if (err <= rel) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::setprecision(17) << what << ": got " << got << ", want " << moved
                                         << " (relative error " << err << ", tol " << rel << ")";
}

class CorrHost : public ::testing::Test {
protected:
    void SetUp() override { pool_ = host_pool_create(0, 1024, 6); }
    void TearDown() override { host_pool_destroy(pool_); }

    // The next allocation request and `count` - 1 after it fail.
    void fail_allocations(int64_t count = 1) {
        // The counter is read at this moment, so call this right before the code under test; an
        // allocation made in between would use up the failure.
        th_.host().memory().fail_from = th_.host().memory().allocations;
        th_.host().memory().fail_count = count;
    }

    vmtest::TestHost th_;
    ZTSPOOL* pool_ = nullptr;
};

}  // namespace corrtest
