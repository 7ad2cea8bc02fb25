// The fits and the fitted distribution against the references written by
// tools/fixtures/count_fixtures.py (tests/fixtures/distributions/).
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

struct Value {
    int32_t code;
    std::string name, kind;
    double value = 0.0, scale = 0.0;
};

struct FitCase {
    std::string name;
    std::vector<int32_t> counts;
    std::vector<Value> values;
    int32_t selected = -1;  // -1: not written
};

std::ifstream open(const std::string& name) {
    const std::string path = std::string(VM_FIXTURE_DIR) + "/distributions/" + name;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    return in;
}

// "m" is the missing value, "x" a value the reference leaves unjudged.
double number(const std::string& text) {
    if (text == "m") return numeric::ordinary_missing();
    if (text == "x") return std::numeric_limits<double>::infinity();
    return std::strtod(text.c_str(), nullptr);
}

std::vector<FitCase> read_fits() {
    std::ifstream in = open("fits.txt");
    std::vector<FitCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string tag;
        w >> tag;
        if (tag == "case") {
            FitCase c;
            int32_t L = 0;
            w >> c.name >> L;
            c.counts.resize(static_cast<size_t>(L));
            for (int32_t& f : c.counts) w >> f;
            cases.push_back(c);
        } else if (tag == "v") {
            Value v;
            std::string value, scale;
            w >> v.code >> v.name >> v.kind >> value >> scale;
            v.value = number(value);
            if (!scale.empty()) v.scale = number(scale);
            cases.back().values.push_back(v);
        } else if (tag == "sel") {
            w >> cases.back().selected;
        }
    }
    if (cases.empty()) throw std::runtime_error("no cases in fits.txt");
    return cases;
}

// Whether `got` passes the reference `v`; the allowed error goes to *allowed.
bool passes(double got, const Value& v, double* allowed) {
    *allowed = 0.0;
    if (v.kind == "miss") return is_ordinary_missing(got);
    if (std::isnan(got) || std::isinf(got)) return false;
    const double err = std::fabs(got - v.value), mag = std::fabs(v.value);
    if (v.kind == "int") return got == v.value;
    if (v.kind == "closed") *allowed = mag < 0.01 ? 1e-15 : 1e-13 * mag;
    if (v.kind == "root" || v.kind == "se") *allowed = 1e-10 * mag;
    if (v.kind == "replay") *allowed = 1e-12 * mag;
    if (v.kind == "p") *allowed = 2e-12;
    if (v.kind == "ll") *allowed = 1e-13 * v.scale;
    return err <= *allowed;
}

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
            const ZTSDRES& b = r.block(v.code == 0 ? DIST_POISSON : v.code);
            const double got = field(b, v.name);
            double allowed = 0.0;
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
        ASSERT_EQ(prepare_binomial_table(r.fit, c.counts.data(), L), 0);
        for (int32_t code : {DIST_BINOMIAL, DIST_ZMBINOMIAL}) {
            const Value* m = nullptr;
            const Value* ll = nullptr;
            for (const Value& v : c.values) {
                if (v.code == code && v.name == "m") m = &v;
                if (v.code == code && v.name == "loglik") ll = &v;
            }
            if (L > 300) {
                if (!m || !ll || ll->kind != "ll") continue;
                const int32_t first = code == DIST_BINOMIAL ? 0 : 1;
                for (int32_t trial : {L - 1, static_cast<int32_t>(m->value), 2 * L - 1}) {
                    EXPECT_NEAR(dfit::binomial_log_terms(c.counts.data(), L, trial, first, &r->logs),
                                dfit::binomial_log_terms(c.counts.data(), L, trial, first, nullptr), 1e-13 * ll->scale)
                        << c.name << " code " << code << " m " << trial;
                }
                continue;
            }
            ZTSDRES table{}, direct{};
            if (code == DIST_BINOMIAL) {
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
            if (ll && ll->kind == "miss") {
                EXPECT_TRUE(is_ordinary_missing(table.loglik)) << c.name;
                EXPECT_TRUE(is_ordinary_missing(direct.loglik)) << c.name;
            }
        }
    }
}

struct FittedCase {
    std::string name;
    int32_t code = 0;
    std::vector<int32_t> counts;
    std::vector<std::pair<std::string, double>> params;
    std::vector<std::vector<double>> columns;  // u, p, expected, C, p-value [, lower, upper]
};

std::vector<FittedCase> read_fitted() {
    std::ifstream in = open("fitted.txt");
    std::vector<FittedCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string tag;
        w >> tag;
        if (tag == "fitted") {
            FittedCase c;
            int32_t L = 0;
            w >> c.name >> c.code >> L;
            c.counts.resize(static_cast<size_t>(L));
            for (int32_t& f : c.counts) w >> f;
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
    }
    if (cases.empty()) throw std::runtime_error("no cases in fitted.txt");
    return cases;
}

// A block holding the given parameter values, as the fits would leave it.
void set_params(ZTSDRES& b, const FittedCase& c) {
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
    if (std::fabs(want) <= 1e-300) return std::fabs(got) <= 1e-290;
    return std::fabs(got - want) <= rel * std::fabs(want) + absolute;
}

TEST_F(FitFixtures, FittedColumnsOnBothRecursionPaths) {
    for (const FittedCase& c : read_fitted()) {
        Record r;
        set_params(r.block(c.code), c);
        r->selected = static_cast<uint8_t>(c.code);
        const int32_t L = static_cast<int32_t>(c.counts.size());
        ASSERT_EQ(compute_fitted_distribution(r.fit, c.counts.data(), L), 0) << c.name;
        EXPECT_EQ(r->fitted_L, L);
        EXPECT_EQ(r->fitted_code, c.code);
        EXPECT_EQ(r->fitted_k, (c.code == 1 || c.code == 3 || c.code == 5) ? 1 : 2);
        EXPECT_EQ(r->observed, c.counts.data());
        int failures = 0;
        for (const std::vector<double>& col : c.columns) {
            const auto u = static_cast<size_t>(col[0]);
            const std::string at = c.name + " u " + std::to_string(u);
            bool ok = close(r->probabilities[u], col[1]) && close(r->expected[u], col[2]) &&
                      close(r->chisq[u], col[3], 1e-10, 1e-12);
            if (is_ordinary_missing(col[4])) {
                ok = ok && is_ordinary_missing(r->pvalue[u]);
            } else if (!std::isinf(col[4])) {
                ok = ok && std::fabs(r->pvalue[u] - col[4]) <= 2e-12;
            }
            if (col.size() > 5)
                ok = ok && close(r->lower_probabilities[u], col[5]) && close(r->upper_probabilities[u], col[6]);
            if (!ok && ++failures <= 5)
                ADD_FAILURE() << at << ": p " << r->probabilities[u] << " / " << col[1] << ", e " << r->expected[u]
                              << " / " << col[2] << ", C " << r->chisq[u] << " / " << col[3] << ", pv " << r->pvalue[u]
                              << " / " << col[4];
        }
        EXPECT_EQ(failures, 0) << c.name;
    }
}

}  // namespace
