// Reader of the decomposition fixtures written by tools/fixtures/decomp_fixtures.py.
#pragma once
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dtest {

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

inline double parse_number(const std::string& t) { return std::strtod(t.c_str(), nullptr); }

// n rows of three numbers ("nan" where there is none).
inline void read_rows(std::istream& in, int n, std::vector<double>& a, std::vector<double>& b,
                      std::vector<double>& c) {
    std::string line, x, y, z;
    for (int i = 0; i < n && std::getline(in, line); ++i) {
        std::istringstream row(line);
        row >> x >> y >> z;
        a.push_back(parse_number(x));
        b.push_back(parse_number(y));
        c.push_back(parse_number(z));
    }
}

inline std::string fixture_path(const char* name) { return std::string(VM_FIXTURE_DIR) + "/analyses/" + name; }

inline std::vector<ClassicalCase> read_classical() {
    std::ifstream in(fixture_path("decomp_classical.txt"));
    std::vector<ClassicalCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("case ", 0) != 0) continue;
        ClassicalCase c;
        std::istringstream head(line.substr(5));
        head >> c.mode >> c.s >> c.n;
        std::getline(in, line);
        std::istringstream seas(line);
        std::string tok;
        seas >> tok;  // "seasonal"
        while (seas >> tok) c.seasonal.push_back(parse_number(tok));
        read_rows(in, c.n, c.y, c.trend, c.resid);
        cases.push_back(std::move(c));
    }
    return cases;
}

inline std::vector<HpCase> read_hp() {
    std::ifstream in(fixture_path("decomp_hp.txt"));
    std::vector<HpCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("case ", 0) != 0) continue;
        HpCase c;
        std::istringstream head(line.substr(5));
        std::string lam;
        head >> c.name >> c.n >> lam;
        c.lambda = parse_number(lam);
        read_rows(in, c.n, c.y, c.trend, c.cycle);
        cases.push_back(std::move(c));
    }
    return cases;
}

}  // namespace dtest
