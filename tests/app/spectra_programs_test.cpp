// OUTSPECTRA= and OUTSSA= of whole programs run by the velmoranth command over two
// BY groups, against the rows tools/fixtures/spectra_fixtures.py computes with the
// numerical library for the same input (tests/fixtures/spectra/programs.txt).
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#include "command_support.h"
#include "support/fixtures.h"

namespace {

using cmdtest::Command;
using cmdtest::Result;

std::vector<std::string> split(const std::string& line, char by) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, by)) cells.push_back(cell);
    if (!line.empty() && line.back() == by) cells.push_back("");
    return cells;
}

// A written data set: its column names and rows of cells, as the CSV holds them.
struct Csv {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

Csv read_csv(const std::string& text) {
    Csv csv;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (csv.columns.empty())
            csv.columns = split(line, ',');
        else
            csv.rows.push_back(split(line, ','));
    }
    return csv;
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
    return s;
}

bool is_number(const std::string& cell) {
    char* end = nullptr;
    std::strtod(cell.c_str(), &end);
    return !cell.empty() && *end == '\0';
}

class SpectraCommand : public Command {
protected:
    void SetUp() override {
        Command::SetUp();
        fs::create_directories(dir_ / "in");
        fs::create_directories(dir_ / "out");
        std::string dated = "g,date,x\n", undated = "g,x\n";
        for (const auto& block : vmtest::fixture_lines("spectra/programs.txt")) {
            if (block.front() != "input") continue;
            dated += block[1] + "," + block[2] + "," + block[3] + "\n";
            undated += block[1] + "," + block[3] + "\n";
        }
        std::ofstream(dir_ / "in" / "t.csv") << dated;
        std::ofstream(dir_ / "in" / "n.csv") << undated;
        for (const vmtest::Block& b : vmtest::read_blocks("spectra/programs.txt")) cases_[b.header.at(0)] = b;
    }

    // Runs `statements` on in.t (or in.n without an ID) into o.r and compares o.r
    // with the fixture's case `name`: the columns, every row, the BY and name cells
    // and each value within its column's tolerance for that BY group.
    void expect_rows(const std::string& name, const std::string& data, const std::string& option,
                     const std::string& statements) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(cases_.count(name)) << "no fixture case " << name;
        const vmtest::Block& want = cases_[name];
        fs::remove(dir_ / "out" / "r.csv");
        const std::string libs = "--lib d=" + (dir_ / "in").string() + " --lib o=" + (dir_ / "out").string() +
                                 " --log " + (dir_ / "log.txt").string() + " ";
        const std::string program =
            "proc velmoranth data=d." + data + " " + option + "=o.r; by g; " + statements + " run;";
        Result r = run(libs + write_program(program));
        ASSERT_EQ(r.status, 0) << slurp((dir_ / "log.txt").string()) << r.err;
        const Csv got = read_csv(slurp((dir_ / "out" / "r.csv").string()));
        ASSERT_EQ(joined(got.columns), joined(want.one("columns")));

        std::map<std::string, std::vector<std::string>> tolerance;
        for (const auto& t : want.all("tol")) tolerance[t.at(0)] = std::vector<std::string>(t.begin() + 1, t.end());
        const auto rows = want.all("row");
        ASSERT_EQ(got.rows.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto& w = rows[i];
            const auto& g = got.rows[i];
            ASSERT_EQ(g.size(), w.size()) << "row " << i;
            EXPECT_EQ(g[0], w[0]) << "row " << i;
            EXPECT_EQ(g[1], w[1]) << "row " << i;
            const auto& tol = tolerance.at(w[0]);
            for (size_t c = 2; c < w.size(); ++c) {
                const std::string where = "row " + std::to_string(i) + " " + got.columns[c];
                if (w[c] == "." || !is_number(w[c])) {
                    EXPECT_EQ(g[c], w[c]) << where;  // missing, or a date
                    continue;
                }
                ASSERT_TRUE(is_number(g[c])) << where << ": " << g[c];
                EXPECT_TRUE(vmtest::close(std::strtod(g[c].c_str(), nullptr), std::strtod(w[c].c_str(), nullptr),
                                          vmtest::Tolerance::absolute(std::strtod(tol.at(c - 2).c_str(), nullptr))))
                    << where;
            }
        }
    }

    std::map<std::string, vmtest::Block> cases_;
};

const char* const kMonthly = "id date interval=month; var x;";

TEST_F(SpectraCommand, OutspectraMatchesTheLibrary) {
    struct Case {
        const char* name;
        const char* spectra;
    } cases[] = {
        // PERIOD and P by default; group b's lead-in and trailing missing values at the mean
        {"spectra_default", ""},
        // the items in their own order whatever order they are listed in
        {"spectra_all_parzen_time", "spectra s p sin _all_ cos / parzen domain=time;"},
        {"spectra_weights_adjustmean", "spectra sin p cos s / adjustmean weights 4 1 0.5 2;"},
    };
    for (const Case& c : cases) expect_rows(c.name, "t", "outspectra", std::string(kMonthly) + " " + c.spectra);
}

TEST_F(SpectraCommand, OutssaMatchesTheLibrary) {
    struct Case {
        const char* name;
        const char* data;
        const char* ssa;
    } cases[] = {
        // the span of each group dated, with cycle and season from its first month
        {"ssa_lists", "t", "ssa / length=12 groups=(1)(2 3)(4 5 6 7 8 9 10 11 12);"},
        {"ssa_threshold", "t", "ssa / length=12 threshold=80 adjustmean;"},
        // NPERIODS= windows: the first 45 positions (b's span of 41 leaves the last
        // four missing), then the last 43 (b's right-aligned)
        {"ssa_transposed_first", "t",
         "ssa / length=12 groups=(1)(2 3)(4 5 6 7 8 9 10 11 12) transpose=yes nperiods=45;"},
        {"ssa_transposed_last", "t", "ssa / length=12 adjustmean transpose=yes nperiods=-43;"},
        // without an ID the rows count from the span's first value
        {"ssa_without_id", "n", "ssa / adjustmean;"},
    };
    for (const Case& c : cases) {
        const bool dated = std::string(c.data) == "t";
        expect_rows(c.name, c.data, "outssa", std::string(dated ? kMonthly : "var x;") + " " + c.ssa);
    }
}

}  // namespace
