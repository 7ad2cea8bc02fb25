// Reference fixtures of the tests and the one closeness check they are judged by.
//
// Every fixture under tests/fixtures/ is a text file of whitespace-separated
// tokens, one record a line; blank lines and lines starting with '#' are comments.
// fixture_lines reads any of them; the three layouts the generators write are
// views over it:
//   - a table (read_table): a header line of column names, then one case of
//     numbers a line;
//   - blocks (read_blocks): "case ..." up to "end", the lines between kept by
//     their first token;
//   - counted cases (the decomposition fixtures): a "case ..." line followed by
//     a fixed number of rows, which the caller reads with next_line.
// In every layout "." is the ordinary missing value and "nan" a NaN.
//
// close() compares a result with its reference: an expected host missing value
// wants exactly that missing value, any other expected NaN or infinity wants a
// non-finite result, and a finite expectation wants a finite result within
// abs + rel * |expected|.
#pragma once
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/abi/missing.h"

namespace vmtest {

using FixtureLine = std::vector<std::string>;

// The token lines of tests/fixtures/<relative>; throws when the file is missing.
inline std::vector<FixtureLine> fixture_lines(const std::string& relative) {
    const std::string path = std::string(VM_FIXTURE_DIR) + "/" + relative;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open fixture " + path);
    std::vector<FixtureLine> lines;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        FixtureLine tokens;
        for (std::string t; fields >> t;) tokens.push_back(t);
        if (tokens.empty() || tokens.front()[0] == '#') continue;
        lines.push_back(std::move(tokens));
    }
    return lines;
}

// A number token: "." is the ordinary missing value, anything else as strtod reads it.
inline double fixture_number(const std::string& token) {
    return token == "." ? qm_abi::missing_value() : std::strtod(token.c_str(), nullptr);
}
inline std::vector<double> fixture_numbers(const FixtureLine& tokens, size_t from = 0) {
    std::vector<double> v;
    for (size_t i = from; i < tokens.size(); ++i) v.push_back(fixture_number(tokens[i]));
    return v;
}

// A table: named columns, one row of numbers per case.
struct FixtureTable {
    std::vector<std::string> columns;
    std::vector<std::vector<double>> rows;

    size_t column(const std::string& name) const {
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i] == name) return i;
        throw std::runtime_error("no column " + name);
    }
};

inline FixtureTable read_table(const std::string& relative) {
    FixtureTable table;
    for (const FixtureLine& line : fixture_lines(relative)) {
        if (table.columns.empty()) {
            table.columns = line;
            continue;
        }
        if (line.size() != table.columns.size()) throw std::runtime_error("ragged row in " + relative);
        table.rows.push_back(fixture_numbers(line));
    }
    if (table.rows.empty()) throw std::runtime_error("no cases in " + relative);
    return table;
}

// One block: "case ..." up to "end". Lines are kept by their first token, in order.
struct Block {
    std::vector<std::string> header;  // tokens after "case"
    std::multimap<std::string, std::vector<std::string>> lines;

    std::vector<std::vector<std::string>> all(const std::string& tag) const {
        std::vector<std::vector<std::string>> out;
        auto range = lines.equal_range(tag);
        for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
        return out;
    }
    std::vector<std::string> one(const std::string& tag) const {
        auto v = all(tag);
        return v.empty() ? std::vector<std::string>{} : v.front();
    }
};

inline std::vector<Block> read_blocks(const std::string& relative) {
    std::vector<Block> blocks;
    Block current;
    bool open = false;
    for (FixtureLine tokens : fixture_lines(relative)) {
        const std::string tag = tokens.front();
        tokens.erase(tokens.begin());
        if (tag == "case") {
            current = Block{};
            current.header = tokens;
            open = true;
        } else if (tag == "end") {
            if (open) blocks.push_back(current);
            open = false;
        } else if (open) {
            current.lines.emplace(tag, tokens);
        }
    }
    return blocks;
}

// Relative error with a floor on the scale, so that values near zero are judged by
// an absolute error of tolerance * floor.
inline double relative_error(double got, double want, double floor = 0.0) {
    if (got == want) return 0.0;
    const double scale = std::fmax(std::fabs(want), floor);
    return scale == 0.0 ? INFINITY : std::fabs(got - want) / scale;
}

// The worst error over a table, and where it happened, for a readable failure.
struct Worst {
    double error = 0.0;
    std::string where;
    void note(double e, const std::string& w) {
        if (!(e <= error)) {
            error = e;
            where = w;
        }
    }
};

inline std::string describe(const std::vector<double>& row) {
    std::ostringstream out;
    out.precision(17);
    for (double v : row) out << v << ' ';
    return out.str();
}

// How close a result must be: within abs + rel * |expected|.
struct Tolerance {
    double rel = 0.0;
    double abs = 0.0;
    static Tolerance relative(double r) { return {r, 0.0}; }
    static Tolerance absolute(double a) { return {0.0, a}; }
};

inline std::string shown(double v) {
    if (char letter = qm_abi::missing_letter(v))
        return letter == '.' ? std::string("missing") : std::string("missing .") + letter;
    std::ostringstream out;
    out.precision(17);
    out << v;
    return out.str();
}

inline ::testing::AssertionResult close(double got, double want, Tolerance tol) {
    const bool want_finite = std::isfinite(want), got_finite = std::isfinite(got);
    if (qm_abi::is_missing(want)) {
        if (std::bit_cast<uint64_t>(got) == std::bit_cast<uint64_t>(want)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "expected " << shown(want) << ", got " << shown(got);
    }
    if (!want_finite) {
        if (!got_finite) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "expected a non-finite value, got " << shown(got);
    }
    if (!got_finite) return ::testing::AssertionFailure() << "got " << shown(got) << ", expected " << shown(want);
    const double limit = tol.abs + tol.rel * std::fabs(want);
    if (std::fabs(got - want) <= limit) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << shown(got) << ", expected " << shown(want) << " (diff "
                                         << std::fabs(got - want) << ", rel tol " << tol.rel << ", abs tol " << tol.abs
                                         << ")";
}

// Element by element, with the position (and a name) in the failure.
inline ::testing::AssertionResult close(const std::vector<double>& got, const std::vector<double>& want, Tolerance tol,
                                        const std::string& what = "") {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << what << ": size " << got.size() << " vs " << want.size();
    for (size_t i = 0; i < got.size(); ++i) {
        auto r = close(got[i], want[i], tol);
        if (!r) return ::testing::AssertionFailure() << what << "[" << i << "]: " << r.message();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace vmtest
