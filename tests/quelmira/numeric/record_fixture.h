// The record files under tests/fixtures/spectra/ written by
// tools/fixtures/spectra_fixtures.py, read through the shared fixture reader: one
// record a line, a tag followed by its fields.
#pragma once
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace numeric_test {

struct Record {
    std::vector<std::string> fields;
    const std::string& tag() const { return fields.at(0); }
    double num(size_t i) const { return std::strtod(fields.at(i).c_str(), nullptr); }
    int64_t integer(size_t i) const { return std::strtoll(fields.at(i).c_str(), nullptr, 10); }
    // Fields i, i+1, ... as numbers, `count` of them (all the rest when negative).
    std::vector<double> numbers(size_t i, int64_t count = -1) const {
        const size_t end = count < 0 ? fields.size() : i + static_cast<size_t>(count);
        if (end > fields.size()) throw std::runtime_error("short record " + fields.at(0));
        std::vector<double> v;
        for (size_t k = i; k < end; ++k) v.push_back(num(k));
        return v;
    }
};

inline std::vector<Record> read_records(const std::string& name) {
    std::vector<Record> out;
    for (vmtest::FixtureLine& line : vmtest::fixture_lines("spectra/" + name)) out.push_back(Record{std::move(line)});
    if (out.empty()) throw std::runtime_error("no records in spectra/" + name);
    return out;
}

}  // namespace numeric_test
