// A transform that leaves values outside its domain missing shortens the series: every
// output that carries the span (OUTSUM=, OUTDECOMP=, OUTCORR=, OUTSSA=, OUTSPECTRA=,
// the printed tables and the graphs) then matches the outputs of the same values given
// already transformed, with the missing values in the data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "command_support.h"

namespace {

using cmdtest::Command;

class TransformedSpan : public Command {
protected:
    // Monthly rows "date,x" from January 1949; NaN values are written as missing.
    void write_series(const std::string& folder, const std::vector<double>& x) {
        fs::create_directories(dir_ / folder);
        std::ofstream out(dir_ / folder / "t.csv");
        out << "date,x\n";
        for (size_t i = 0; i < x.size(); ++i) {
            char date[32], value[32];
            std::snprintf(date, sizeof date, "%d-%02d-01", 1949 + static_cast<int>(i / 12),
                          static_cast<int>(i % 12) + 1);
            if (std::isnan(x[i]))
                std::snprintf(value, sizeof value, ".");
            else
                std::snprintf(value, sizeof value, "%.17g", x[i]);
            out << date << "," << value << "\n";
        }
    }
    // Runs the step on library IN (folder `in`) with the VAR options `var`, every
    // output going to folder `res`; the exit status.
    int run_step(const std::string& in, const std::string& res, const std::string& var) {
        fs::create_directories(dir_ / res);
        const std::string program = "libname d '" + (dir_ / in).string() + "'; libname o '" + (dir_ / res).string() +
                                    "';\n"
                                    "proc velmoranth data=d.t out=o.out outsum=o.sm outdecomp=o.dc outcorr=o.co "
                                    "outssa=o.ssa outspectra=o.sp print=all plots=all;\n"
                                    "  id date interval=month; var x" +
                                    var +
                                    ";\n"
                                    "  decomp tcc sc / mode=add; corr / lags=(1 3); ssa / length=6; spectra p s;\n"
                                    "run;\n";
        const fs::path p = dir_ / (res + ".vm");
        std::ofstream(p) << program;
        return run("--listing " + (dir_ / res / "listing.txt").string() + " --html " +
                   (dir_ / res / "report.html").string() + " " + p.string())
            .status;
    }
    // The printed text without the description of the variable's time IDs, which
    // tells of the raw values (the first and last time ID with a value) and, in the
    // listing, widens its table and so moves its centred title.
    std::string printed(const std::string& res, const std::string& file) {
        std::string text = slurp((dir_ / res / file).string());
        text = std::regex_replace(text, std::regex(R"((First|Last) +[A-Z0-9]+\n)"), "");
        text = std::regex_replace(text, std::regex(R"( +Variable Information\n)"), "Variable Information\n");
        return std::regex_replace(text, std::regex(R"(<tr><th scope="row">(First|Last)</th><td>[^<]*</td></tr>)"), "");
    }
};

TEST_F(TransformedSpan, EveryOutputOfTheSpanMatchesTheTransformedValues) {
    const double nan = std::nan("");
    std::vector<double> body;
    for (int i = 0; i < 30; ++i) body.push_back(10 + 5 * std::sin(i * 0.7) + 0.3 * i);
    struct Case {
        const char* what;
        std::vector<double> lead, trail;  // values around the body
        bool body = true;
    } cases[] = {
        {"shortened at the start", {-3, -1, -2, -5, -4}, {}},
        {"shortened at the end", {}, {-1, -7, -2, -3}},
        {"shortened at both ends", {-2, -1}, {-4}},
        {"shortened entirely", {-3, -1, -2, -5, -4, -6, -1, -2}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> raw = c.lead;
        if (c.body) raw.insert(raw.end(), body.begin(), body.end());
        raw.insert(raw.end(), c.trail.begin(), c.trail.end());
        std::vector<double> logs;
        for (double v : raw) logs.push_back(v > 0 ? std::log(v) : nan);
        write_series("raw", raw);
        write_series("pre", logs);
        const int transformed = run_step("raw", "a", " / transform=log");
        const int given = run_step("pre", "b", "");
        EXPECT_EQ(transformed, given);
        for (const char* member : {"out", "sm", "dc", "co", "ssa", "sp"}) {
            const std::string a = slurp((dir_ / "a" / (std::string(member) + ".csv")).string());
            const std::string b = slurp((dir_ / "b" / (std::string(member) + ".csv")).string());
            EXPECT_FALSE(a.empty()) << member;
            EXPECT_EQ(a, b) << member;
        }
        EXPECT_EQ(printed("a", "listing.txt"), printed("b", "listing.txt"));
        EXPECT_EQ(printed("a", "report.html"), printed("b", "report.html"));
        // the span itself, as OUTSUM= gives it
        const std::string sum = slurp((dir_ / "a" / "sm.csv").string());
        if (c.body) {
            const std::string first = std::to_string(c.lead.size() + 1);
            const std::string last = std::to_string(c.lead.size() + body.size());
            EXPECT_NE(sum.find(",0,"), std::string::npos) << sum;
            EXPECT_NE(sum.find("," + first + "," + last + ","), std::string::npos) << sum;
        } else {
            EXPECT_NE(sum.find(",6000,"), std::string::npos) << sum;
        }
        fs::remove_all(dir_ / "a");
        fs::remove_all(dir_ / "b");
    }
}

}  // namespace
