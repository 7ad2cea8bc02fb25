// Reads the reference tables under tests/fixtures/numeric/ written by
// tools/fixtures/numeric_fixtures.py: '#' comment lines, a header line of column
// names, then whitespace-separated numbers, one case per line.
#pragma once
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace numeric_test {

struct FixtureTable {
    std::vector<std::string> columns;
    std::vector<std::vector<double>> rows;

    size_t column(const std::string& name) const {
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i] == name) return i;
        throw std::runtime_error("no column " + name);
    }
};

inline FixtureTable read_fixture(const std::string& name) {
    const std::string path = std::string(VM_FIXTURE_DIR) + "/numeric/" + name;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    FixtureTable table;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string field;
        if (table.columns.empty()) {
            while (fields >> field) table.columns.push_back(field);
            continue;
        }
        std::vector<double> row;
        while (fields >> field) row.push_back(std::strtod(field.c_str(), nullptr));
        if (row.size() != table.columns.size()) throw std::runtime_error("ragged row in " + path + ": " + line);
        table.rows.push_back(row);
    }
    if (table.rows.empty()) throw std::runtime_error("no cases in " + path);
    return table;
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

}  // namespace numeric_test
