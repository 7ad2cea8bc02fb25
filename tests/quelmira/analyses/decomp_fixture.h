// The decomposition fixtures written by tools/fixtures/decomp_fixtures.py, read through
// the shared fixture reader: a "case" line, then (classical only) a "seasonal" line,
// then n rows of three numbers.
#pragma once
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace dtest {

// The seasonal figures hold one value per season position, whereas y, trend and resid run in
// parallel with one value per observation.
struct ClassicalCase {
    std::string mode;  // ADD, MULT, LOGADD
    int s = 0, n = 0;
    std::vector<double> seasonal;  // s values
    std::vector<double> y, trend, resid;
};

struct HpCase {
    std::string name;
    int n = 0;
    double lambda = 0;
    std::vector<double> y, trend, cycle;
};

// The inner steps advance the same index as the outer loop. With a case line at index 0 and n = 3,
// the seasonal line is at 1 and the rows at 2 to 4, so the outer loop resumes at 5.
inline std::vector<ClassicalCase> read_classical() {
    const auto lines = vmtest::fixture_lines("analyses/decomp_classical.txt");
    std::vector<ClassicalCase> cases;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].front() != "case" || lines[i].size() < 4) continue;
        ClassicalCase c;
        c.mode = lines[i][1];
        c.s = std::stoi(lines[i][2]);
        c.n = std::stoi(lines[i][3]);
        // The second argument skips the leading label, leaving only the numbers.
        if (++i < lines.size()) c.seasonal = vmtest::fixture_numbers(lines[i], 1);  // "seasonal" ...
        // Input that ends early gives a case with fewer than n rows instead of reading past the
        // last line. A row with fewer than three numbers makes at() throw.
        for (int k = 0; k < c.n && i + 1 < lines.size(); ++k) {
            const auto row = vmtest::fixture_numbers(lines[++i]);
            c.y.push_back(row.at(0));
            c.trend.push_back(row.at(1));
            c.resid.push_back(row.at(2));
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

// Works like read_classical but without a seasonal line: for a case at index 0 with n = 3, the
// rows are at 1 to 3.
inline std::vector<HpCase> read_hp() {
    const auto lines = vmtest::fixture_lines("analyses/decomp_hp.txt");
    std::vector<HpCase> cases;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].front() != "case" || lines[i].size() < 4) continue;
        HpCase c;
        c.name = lines[i][1];
        c.n = std::stoi(lines[i][2]);
        c.lambda = vmtest::fixture_number(lines[i][3]);
        for (int k = 0; k < c.n && i + 1 < lines.size(); ++k) {
            const auto row = vmtest::fixture_numbers(lines[++i]);
            c.y.push_back(row.at(0));
            c.trend.push_back(row.at(1));
            c.cycle.push_back(row.at(2));
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

}  // namespace dtest
