// Reads the record files under tests/fixtures/spectra/ written by
// tools/fixtures/spectra_fixtures.py: '#' comment lines, then one record per line,
// a tag followed by whitespace-separated fields.
#pragma once
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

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
    const std::string path = std::string(VM_FIXTURE_DIR) + "/spectra/" + name;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<Record> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        Record r;
        std::string w;
        while (words >> w) r.fields.push_back(w);
        out.push_back(std::move(r));
    }
    if (out.empty()) throw std::runtime_error("no records in " + path);
    return out;
}

}  // namespace numeric_test
