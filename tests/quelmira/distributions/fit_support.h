// Shared pieces of the count-distribution tests: a record made in the test host's
// pool, the fields of a result block by name and the missing-value bit test.
#pragma once
#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "distributions/fit.h"
#include "frame/host_calls.h"
#include "numeric/values.h"

namespace fit_test {

// Compares bits, not values: a NaN is unequal even to itself, and std::isnan would also accept a
// NaN with another payload.
inline bool is_ordinary_missing(double v) { return std::bit_cast<uint64_t>(v) == numeric::kOrdinaryMissingBits; }

// A fit record freed at the end of the scope.
struct Record {
    ZTSDFIT* fit = nullptr;
    // Throws when creation reports an error, so a test never goes on with a null fit. The
    // destructor does not run after such a throw.
    explicit Record(const ZTSDFITOPT* options = nullptr, int32_t n = 0) {
        if (create_distribution_fit(qm::host_record()->default_pool, n, options, &fit) != 0)
            throw std::runtime_error("no fit record");
    }
    ~Record() { free_distribution_fit(&fit); }
    // A copy would hold the same pointer, and both destructors would free it.
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ZTSDFIT* operator->() const { return fit; }
    // Codes count from 1, so code 1 is blocks[0]. There is no range check here: callers keep to 1
    // through 7, as code 8 has an option flag but no block.
    ZTSDRES& block(int32_t code) const { return fit->blocks[code - 1]; }
    // Runs the fits that are switched on in the record's options and returns the selection result.
    // The tolerance 1e-12 and alpha 0.05 are the same for each caller.
    int32_t fit_all(const std::vector<int32_t>& f, int32_t max_iterations = 10) const {
        return fit_count_distributions(fit, f.data(), static_cast<int32_t>(f.size()), max_iterations, 1e-12, 0.05);
    }
};

// Options with only the flags given on (as option positions).
inline ZTSDFITOPT only(std::initializer_list<int32_t> codes, uint8_t criterion = DCRIT_LOGLIK) {
    ZTSDFITOPT o{};
    // Without given the record ignores this struct and takes its defaults, with every flag on.
    o.given = 1;
    // Flags are not in code order: code 2 goes to position 4. Codes outside 1 to 8 give index -1,
    // so they must not be passed.
    for (int32_t code : codes) o.flags[distribution_flag_index(code)] = 1;
    o.criterion = criterion;
    o.alpha = 0.05;
    return o;
}

inline const ZTSDEST* row_named(const ZTSDRES& b, const std::string& name) {
    if (name == "p0m") return &b.p0m;
    if (name == "q") return &b.q;
    if (name == "beta") return &b.beta;
    if (name == "lambda") return &b.lambda;
    if (name == "r") return &b.r;
    if (name == "start_p0m") return &b.start_p0m;
    if (name == "start_q") return &b.start_q;
    if (name == "start_lambda") return &b.start_lambda;
    if (name == "start_r") return &b.start_r;
    if (name == "start_beta") return &b.start_beta;
    return nullptr;
}

// A field of the block by its fixture name ("loglik", "q.stderr", "dist.mean" ...).
inline double field(const ZTSDRES& b, const std::string& name) {
    // A dotted name is split once: "q.stderr" gives the row "q" and the part "stderr".
    const size_t dot = name.find('.');
    if (dot != std::string::npos) {
        const std::string head = name.substr(0, dot), part = name.substr(dot + 1);
        if (head == "dist" || head == "truncated") {
            const ZTSDMOM& m = head == "dist" ? b.dist : b.truncated;
            if (part == "mean") return m.mean;
            if (part == "variance") return m.variance;
            if (part == "stderr") return m.stderr_;
            if (part == "lower") return m.lower;
            if (part == "upper") return m.upper;
        }
        // An unknown row or part falls through to the throw below, so a misspelt fixture name
        // cannot pass as a number.
        if (const ZTSDEST* r = row_named(b, head)) {
            if (part == "estimate") return r->estimate;
            if (part == "stderr") return r->stderr_;
            if (part == "t") return r->t;
            if (part == "probt") return r->probt;
            if (part == "lower") return r->lower;
            if (part == "upper") return r->upper;
            if (part == "df") return r->df;
        }
        throw std::runtime_error("no field " + name);
    }
    if (name == "loglik") return b.loglik;
    if (name == "zero_loglik") return b.zero_loglik;
    if (name == "aic") return b.aic;
    if (name == "bic") return b.bic;
    if (name == "p0") return b.p0;
    if (name == "m") return b.m;
    if (name == "start_m") return b.start_m;
    // Integer fields come back as double, which is exact for 32-bit values, so one table can check
    // both kinds.
    if (name == "status") return b.status;
    if (name == "iterations") return b.iterations;
    if (name == "mean") return b.mean;
    if (name == "variance") return b.variance;
    if (name == "zero_share") return b.zero_share;
    if (name == "middle") return b.middle;
    throw std::runtime_error("no field " + name);
}

}  // namespace fit_test
