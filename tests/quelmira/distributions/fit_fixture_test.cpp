// The fits and the fitted distribution against the references written by
// tools/fixtures/count_fixtures.py and tools/fixtures/negbin_fixtures.py
// (tests/fixtures/distributions/).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "distributions/fit_detail.h"
#include "quelmira/distributions/fit_support.h"
#include "support/test_host.h"

namespace {

using fit_test::field;
using fit_test::is_ordinary_missing;
using fit_test::Record;

// One reference value from a fixture line. kind names the rule by which passes() judges a result,
// and scale feeds only the "ll" and "tol" rules, staying 0.0 when the line gives none. The
// information fixtures reuse the struct with just code, name and value set.
struct Value {
    int32_t code;
    std::string name, kind;
    double value = 0.0, scale = 0.0;
};

// One count vector with the references its fit must meet. A selected of -1 makes the test skip
// both the result code and the selected distribution.
struct FitCase {
    std::string name;
    std::vector<int32_t> counts;
    std::vector<Value> values;
    int32_t selected = -1;  // -1: not written
};

// Throws when the file cannot be opened. Without that, the getline loop in read_lines would simply
// run zero times.
std::ifstream open(const std::string& name) {
    const std::string path = std::string(VM_FIXTURE_DIR) + "/distributions/" + name;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    return in;
}

// "m" is the missing value, "x" a value the reference leaves unjudged.
double number(const std::string& text) {
    if (text == "m") return numeric::ordinary_missing();
    // Infinity serves as the mark for "unjudged": the p-value check in
    // FittedColumnsOnBothRecursionPaths tests for it with isinf and skips the comparison.
    // Elsewhere it is an ordinary number that no finite result comes close to.
    if (text == "x") return std::numeric_limits<double>::infinity();
    // Text that is no number comes back as 0.0 without an error.
    return std::strtod(text.c_str(), nullptr);
}

// Calls line(tag, rest) for every line of a fixture file.
template <typename Line>
void read_lines(const std::string& name, Line line) {
    std::ifstream in = open(name);
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream w(text);
        std::string tag;
        // The tag is taken off first, so the callback's stream stands at the first field after it.
        // A blank line gives an empty tag, which the readers' if chains pass over, as they do a
        // tag they don't know.
        w >> tag;
        line(tag, w);
    }
}

// The count vector of a case line: its length L, then the L counts.
std::vector<int32_t> read_counts(std::istringstream& w) {
    int32_t L = 0;
    w >> L;
    // The length sizes the vector before any count is read: "3 7 4 1" gives {7, 4, 1}. Elements
    // start at zero, so a line with too few counts leaves zeros at the end instead of failing.
    std::vector<int32_t> counts(static_cast<size_t>(L));
    for (int32_t& f : counts) w >> f;
    return counts;
}

std::vector<FitCase> read_fits() {
    std::vector<FitCase> cases;
    // Lines are tied together by order alone: a "v" or "sel" line belongs to the latest "case"
    // line. One must have come before, because cases.back() needs an element.
    read_lines("fits.txt", [&](const std::string& tag, std::istringstream& w) {
        if (tag == "case") {
            FitCase c;
            w >> c.name;
            c.counts = read_counts(w);
            cases.push_back(c);
        } else if (tag == "v") {
            Value v;
            // Both numbers are read as text because "m" and "x" would fail a direct read into a
            // double; number() translates them.
            std::string value, scale;
            w >> v.code >> v.name >> v.kind >> value >> scale;
            v.value = number(value);
            // The scale is optional. When the line ends early the string stays empty and v.scale
            // keeps its 0.0.
            if (!scale.empty()) v.scale = number(scale);
            cases.back().values.push_back(v);
        } else if (tag == "sel") {
            w >> cases.back().selected;
        }
    });
    // A file without a single case would let the tests loop over nothing and pass, so it is an
    // error here.
    if (cases.empty()) throw std::runtime_error("no cases in fits.txt");
    return cases;
}

// Whether `got` passes the reference `v`; the allowed error goes to *allowed.
bool passes(double got, const Value& v, double* allowed) {
    *allowed = 0.0;
    // Decided before anything numeric: a missing value has no distance from a reference, and the
    // next line turns away NaN and infinity for the other kinds.
    if (v.kind == "miss") return is_ordinary_missing(got);
    if (std::isnan(got) || std::isinf(got)) return false;
    const double err = std::fabs(got - v.value), mag = std::fabs(v.value);
    // Integers must match exactly, so *allowed stays 0 for the failure message.
    if (v.kind == "int") return got == v.value;
    // The two branches meet at 0.01, where 1e-13 * 0.01 is the same 1e-15. Below that the
    // allowance is absolute, so a reference near zero does not demand an impossibly small error; a
    // value of 5 allows 5e-13.
    if (v.kind == "closed") *allowed = mag < 0.01 ? 1e-15 : 1e-13 * mag;
    if (v.kind == "root" || v.kind == "se") *allowed = 1e-10 * mag;
    if (v.kind == "replay") *allowed = 1e-12 * mag;
    if (v.kind == "p") *allowed = 2e-12;
    // Scaled by the reference's own scale and not by the value: a scale of 1000 allows 1e-10 even
    // if the log-likelihood itself is near zero.
    if (v.kind == "ll") *allowed = 1e-13 * v.scale;
    if (v.kind == "tol") *allowed = v.scale;
    // A kind none of the lines above names leaves *allowed at 0 and so asks for exact equality.
    return err <= *allowed;
}

// GoogleTest builds a new fixture object for each test, so each one runs with its own host, alive
// until the test body has finished.
class FitFixtures : public ::testing::Test {
protected:
    vmtest::TestHost th;
};

TEST_F(FitFixtures, EveryFitAgainstTheReferences) {
    const std::vector<FitCase> cases = read_fits();
    int failures = 0;
    for (const FitCase& c : cases) {
        Record r;
        const int32_t result = r.fit_all(c.counts);
        for (const Value& v : c.values) {
            // References written with code 0 are looked up in the Poisson block.
            const ZTSDRES& b = r.block(v.code == 0 ? DIST_POISSON : v.code);
            const double got = field(b, v.name);
            double allowed = 0.0;
            // The counter moves only when passes() says no, since && stops early. Messages end
            // after 40, but counting goes on, and the check after the loops reports the full
            // number.
            if (!passes(got, v, &allowed) && ++failures <= 40)
                ADD_FAILURE() << c.name << " code " << v.code << " " << v.name << " (" << v.kind << "): got "
                              << std::setprecision(17) << got << ", want " << v.value << " within " << allowed;
        }
        if (c.selected >= 0) {
            EXPECT_EQ(result, 0) << c.name;
            EXPECT_EQ(r->selected, c.selected) << c.name;
        }
    }
    EXPECT_EQ(failures, 0);
}

// The cumulative logarithms give the log-likelihood of the direct sums and the same
// number of trials wherever the reference could decide it. The direct sums cost
// O(L^2) per trial, so whole searches are compared up to 300 cells and, up to 2000
// cells, the coefficient sums at the first, the selected and the last m.
TEST_F(FitFixtures, TablePathAgreesWithTheDirectSums) {
    for (const FitCase& c : read_fits()) {
        const int32_t L = static_cast<int32_t>(c.counts.size());
        if (L > 2000) continue;
        Record r;
        // The table is built once per case and then shared through r->logs by both distributions;
        // passing nullptr in its place selects the direct sums.
        ASSERT_EQ(prepare_binomial_table(r.fit, c.counts.data(), L), 0);
        for (int32_t code : {DIST_BINOMIAL, DIST_ZMBINOMIAL}) {
            // Either pointer stays null when the case has no such reference, so each use below
            // tests it first.
            const Value* m = nullptr;
            const Value* ll = nullptr;
            for (const Value& v : c.values) {
                if (v.code == code && v.name == "m") m = &v;
                if (v.code == code && v.name == "loglik") ll = &v;
            }
            if (L > 300) {
                if (!m || !ll || ll->kind != "ll") continue;
                const int32_t first = code == DIST_BINOMIAL ? 0 : 1;
                // For L = 400 the trials are 399, the reference m and 799. The tolerance needs the
                // reference's scale, which is why cases without an "ll" reference are skipped
                // above.
                for (int32_t trial : {L - 1, static_cast<int32_t>(m->value), 2 * L - 1}) {
                    EXPECT_NEAR(dfit::binomial_log_terms(c.counts.data(), L, trial, first, &r->logs),
                                dfit::binomial_log_terms(c.counts.data(), L, trial, first, nullptr), 1e-13 * ll->scale)
                        << c.name << " code " << code << " m " << trial;
                }
                continue;
            }
            // Two separate zero-filled blocks, so nothing one path writes can show up in the
            // other's result.
            ZTSDRES table{}, direct{};
            if (code == DIST_BINOMIAL) {
                // The two calls differ only in the block and the last argument, so any difference
                // in m or loglik comes from the way the sums were formed.
                fit_binomial(c.counts.data(), L, 2 * L, 0.05, &table, &r->logs);
                fit_binomial(c.counts.data(), L, 2 * L, 0.05, &direct, nullptr);
            } else {
                fit_zm_binomial(c.counts.data(), L, 2 * L, 10, 1e-12, 0.05, &table, &r->logs);
                fit_zm_binomial(c.counts.data(), L, 2 * L, 10, 1e-12, 0.05, &direct, nullptr);
            }
            if (m) {
                EXPECT_EQ(table.m, direct.m) << c.name << " code " << code;
            }
            if (ll && ll->kind == "ll") {
                EXPECT_NEAR(table.loglik, direct.loglik, 1e-13 * ll->scale) << c.name << " code " << code;
            }
            // Where the reference has no log-likelihood, both paths must report it missing;
            // agreeing on some number is not enough.
            if (ll && ll->kind == "miss") {
                EXPECT_TRUE(is_ordinary_missing(table.loglik)) << c.name;
                EXPECT_TRUE(is_ordinary_missing(direct.loglik)) << c.name;
            }
        }
    }
}

// has_maximum turns true only through an "ml" line, so a case without one is expected to fail to
// fit.
struct NegbinCase {
    std::string name;
    std::vector<int32_t> counts;
    bool has_maximum = false;
    double r = 0.0, beta = 0.0, loglik = 0.0;
};

std::vector<NegbinCase> read_negbin() {
    std::vector<NegbinCase> cases;
    read_lines("negbin_ml.txt", [&](const std::string& tag, std::istringstream& w) {
        if (tag == "case") {
            NegbinCase c;
            w >> c.name;
            c.counts = read_counts(w);
            cases.push_back(c);
        } else if (tag == "ml") {
            cases.back().has_maximum = true;
            w >> cases.back().r >> cases.back().beta >> cases.back().loglik;
        }
    });
    if (cases.empty()) throw std::runtime_error("no cases in negbin_ml.txt");
    return cases;
}

// The fit ends at the maximum of the likelihood wherever one exists, also where the
// plain Newton iteration jumps below r = 0 or climbs away from it; without a maximum
// the block is failed, its estimates missing, and it is no candidate.
TEST_F(FitFixtures, NegativeBinomialReachesTheMaximumOrFails) {
    int failures = 0;
    for (const NegbinCase& c : read_negbin()) {
        ZTSDRES b{};
        const int32_t L = static_cast<int32_t>(c.counts.size());
        const int32_t result = fit_negative_binomial(c.counts.data(), L, 10, 1e-12, 0.05, &b);
        // Collects every deviation of one case into a single message; an empty string at the end
        // means the case passed.
        std::ostringstream why;
        why << std::setprecision(17);
        if (c.has_maximum) {
            if (result != 0) why << " result " << result;
            // Stopping at the iteration limit is accepted too, since the estimates are compared
            // with the maximum just below.
            if (b.status != DSTAT_FITTED && b.status != DSTAT_ITERATION_LIMIT) why << " status " << int{b.status};
            // Written as a negated <= so that a NaN estimate is reported: any comparison with NaN
            // is false, and a plain > would let it through.
            if (!(std::fabs(b.r.estimate - c.r) <= 1e-9 * c.r)) why << " r " << b.r.estimate << " want " << c.r;
            if (!(std::fabs(b.beta.estimate - c.beta) <= 1e-9 * c.beta))
                why << " beta " << b.beta.estimate << " want " << c.beta;
            if (!(std::fabs(b.loglik - c.loglik) <= 1e-10 * std::fabs(c.loglik)))
                why << " loglik " << b.loglik << " want " << c.loglik;
        } else {
            // A failed fit must show it three ways: a negative result, the failed status, and
            // missing values in place of leftover numbers.
            if (result >= 0) why << " result " << result;
            if (b.status != DSTAT_FAILED) why << " status " << int{b.status};
            for (double v :
                 {b.r.estimate, b.r.stderr_, b.beta.estimate, b.p0, b.dist.mean, b.loglik, b.zero_loglik, b.aic, b.bic})
                if (!is_ordinary_missing(v)) why << " a value " << v << " that should be missing";
        }
        if (!why.str().empty() && ++failures <= 20) ADD_FAILURE() << c.name << ":" << why.str();
    }
    EXPECT_EQ(failures, 0);
}

struct InformationCase {
    std::string name;
    std::vector<int32_t> counts;
    std::vector<std::pair<int32_t, int32_t>> trials;  // code, m
    std::vector<Value> errors;                        // code, parameter, standard error
};

std::vector<InformationCase> read_information() {
    std::vector<InformationCase> cases;
    read_lines("information.txt", [&](const std::string& tag, std::istringstream& w) {
        if (tag == "case") {
            InformationCase c;
            w >> c.name;
            c.counts = read_counts(w);
            cases.push_back(c);
        } else if (tag == "m") {
            int32_t code = 0, m = 0;
            w >> code >> m;
            cases.back().trials.emplace_back(code, m);
        } else if (tag == "se") {
            Value v;
            // The value goes straight into a double here, so the "m" and "x" marks of number() do
            // not work in this file.
            w >> v.code >> v.name >> v.value;
            cases.back().errors.push_back(v);
        }
    });
    if (cases.empty()) throw std::runtime_error("no cases in information.txt");
    return cases;
}

// Every printed standard error is the square root of a diagonal element of the
// inverse observed information at the maximum (the binomial fits' at their selected
// number of trials).
TEST_F(FitFixtures, StandardErrorsFromTheObservedInformation) {
    for (const InformationCase& c : read_information()) {
        Record r;
        r.fit_all(c.counts);
        // Checked before the errors, because a binomial standard error belongs to one number of
        // trials and would not compare at another.
        for (const auto& [code, m] : c.trials) EXPECT_EQ(r.block(code).m, m) << c.name << " code " << code;
        for (const Value& v : c.errors) {
            // field() takes a dotted path, so a reference named "beta" is compared with
            // "beta.stderr".
            const double got = field(r.block(v.code), v.name + ".stderr");
            EXPECT_NEAR(got, v.value, 1e-6 * v.value) << c.name << " code " << v.code << " " << v.name;
        }
    }
}

// Parameters to load into a block and the columns expected from them. Rows hold either five or
// seven numbers, the last two only where limits are given.
struct FittedCase {
    std::string name;
    int32_t code = 0;
    std::vector<int32_t> counts;
    std::vector<std::pair<std::string, double>> params;
    std::vector<std::vector<double>> columns;  // u, p, expected, C, p-value [, lower, upper]
};

std::vector<FittedCase> read_fitted() {
    std::vector<FittedCase> cases;
    read_lines("fitted.txt", [&](const std::string& tag, std::istringstream& w) {
        if (tag == "fitted") {
            FittedCase c;
            w >> c.name >> c.code;
            c.counts = read_counts(w);
            cases.push_back(c);
        } else if (tag == "par") {
            std::string name, value;
            w >> name >> value;
            cases.back().params.emplace_back(name, number(value));
        } else if (tag == "col") {
            std::vector<double> row;
            std::string x;
            while (w >> x) row.push_back(number(x));
            cases.back().columns.push_back(row);
        }
    });
    if (cases.empty()) throw std::runtime_error("no cases in fitted.txt");
    return cases;
}

// A block holding the given parameter values, as the fits would leave it.
void set_params(ZTSDRES& b, const FittedCase& c) {
    // Names are matched one by one and an unknown name is ignored. The counts m and n arrive as
    // doubles like the rest and are cast back to integers.
    for (const auto& [name, value] : c.params) {
        if (name == "m") b.m = static_cast<int32_t>(value);
        if (name == "q") b.q.estimate = value;
        if (name == "p0m") b.p0m.estimate = value;
        if (name == "beta") b.beta.estimate = value;
        if (name == "lambda") b.lambda.estimate = value;
        if (name == "lower") b.lambda.lower = value;
        if (name == "upper") b.lambda.upper = value;
        if (name == "r") b.r.estimate = value;
        if (name == "p0") b.p0 = value;
        if (name == "n") b.total = static_cast<int32_t>(value);
    }
}

// Relative error 1e-10 above 1e-300 (below, only a tiny absolute error); missing
// references want the missing value.
// The cumulative chi-square also gets an absolute allowance: a cell whose expected
// count equals its count adds nothing in double and a rounding remainder exactly.
bool close(double got, double want, double rel = 1e-10, double absolute = 0.0) {
    if (is_ordinary_missing(want)) return is_ordinary_missing(got);
    if (std::isnan(got) || std::isinf(got)) return false;
    // This close to the bottom of the double range precision is lost and a relative test means
    // little; a wanted 0 accepts anything up to 1e-290.
    if (std::fabs(want) <= 1e-300) return std::fabs(got) <= 1e-290;
    return std::fabs(got - want) <= rel * std::fabs(want) + absolute;
}

TEST_F(FitFixtures, FittedColumnsOnBothRecursionPaths) {
    for (const FittedCase& c : read_fitted()) {
        Record r;
        set_params(r.block(c.code), c);
        // No fit runs in this test, so the selection that compute_fitted_distribution works from
        // is set by hand, after the parameters.
        r->selected = static_cast<uint8_t>(c.code);
        const int32_t L = static_cast<int32_t>(c.counts.size());
        ASSERT_EQ(compute_fitted_distribution(r.fit, c.counts.data(), L), 0) << c.name;
        EXPECT_EQ(r->fitted_L, L);
        EXPECT_EQ(r->fitted_code, c.code);
        EXPECT_EQ(r->fitted_k, (c.code == 1 || c.code == 3 || c.code == 5) ? 1 : 2);
        // Compares addresses, not contents: the record points at the caller's counts, which must
        // therefore outlive its use.
        EXPECT_EQ(r->observed, c.counts.data());
        int failures = 0;
        for (const std::vector<double>& col : c.columns) {
            // The first entry of a row is the cell index, stored as a double with the other
            // columns and used unchecked, so it must lie within the computed arrays.
            const auto u = static_cast<size_t>(col[0]);
            const std::string at = c.name + " u " + std::to_string(u);
            bool ok = close(r->probabilities[u], col[1]) && close(r->expected[u], col[2]) &&
                      close(r->chisq[u], col[3], 1e-10, 1e-12);
            // Three cases: a missing reference wants a missing p-value, an infinite one is not
            // judged, and any other allows an absolute error of 2e-12.
            if (is_ordinary_missing(col[4])) {
                ok = ok && is_ordinary_missing(r->pvalue[u]);
            } else if (!std::isinf(col[4])) {
                ok = ok && std::fabs(r->pvalue[u] - col[4]) <= 2e-12;
            }
            // More than five entries means both limits are present, as col[6] is read along with
            // col[5].
            if (col.size() > 5)
                ok = ok && close(r->lower_probabilities[u], col[5]) && close(r->upper_probabilities[u], col[6]);
            // Counted per case, so every case can show its own first five failing cells.
            if (!ok && ++failures <= 5)
                ADD_FAILURE() << at << ": p " << r->probabilities[u] << " / " << col[1] << ", e " << r->expected[u]
                              << " / " << col[2] << ", C " << r->chisq[u] << " / " << col[3] << ", pv " << r->pvalue[u]
                              << " / " << col[4];
        }
        EXPECT_EQ(failures, 0) << c.name;
    }
}

}  // namespace
