// The velmoranth command run as a user runs it: a temporary folder with a small
// input library, the command's exit status, standard output and standard error.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace cmdtest {

struct Result {
    int status = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

class Command : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vm-command-" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "data");
        std::ofstream(dir_ / "data" / "sales.csv") << "date,store,sales\n2021-01-01,a,1\n2021-02-01,a,2\n"
                                                      "2021-01-01,b,3\n2021-02-01,b,4\n";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string write_program(const std::string& text) {
        fs::path p = dir_ / "prog.vm";
        std::ofstream(p) << text;
        return p.string();
    }
    Result run(const std::string& args) {
        std::string out = (dir_ / "out.txt").string(), err = (dir_ / "err.txt").string();
        std::string cmd = std::string(VM_BINARY_DIR) + "/velmoranth " + args + " >" + out + " 2>" + err;
        Result r;
        int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }
    static std::string slurp(const std::string& path) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path dir_;
};

// The date `days` after 2020-01-01, yyyy-mm-dd.
inline std::string date_after_2020(int days) {
    using namespace std::chrono;
    const year_month_day d{sys_days{year{2020} / January / 1} + std::chrono::days{days}};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return text;
}

// Two BY groups g of 36 months: x analysed, y a cross series.
inline std::string two_groups() {
    std::string text = "g,date,x,y\n";
    for (char g : {'a', 'b'})
        for (int i = 0; i < 36; ++i) {
            char row[96];
            std::snprintf(row, sizeof row, "%c,%04d-%02d-01,%.3f,%d\n", g, 2020 + i / 12, i % 12 + 1,
                          10 + (i % 7) * 1.5 + i * 0.3 + (g == 'b' ? 3 : 0), (i * 7) % 11 + 1);
            text += row;
        }
    return text;
}

// The command with an input library in/ holding the data set s (two_groups) and an
// empty output library out/.
class InAndOut : public Command {
protected:
    void SetUp() override {
        Command::SetUp();
        fs::create_directories(dir_ / "in");
        fs::create_directories(dir_ / "out");
        std::ofstream(dir_ / "in" / "s.csv") << two_groups();
    }
};

// The first line of a sanitizer's report in a run's standard error, or "" when there
// is none.  Such a run also exits with 1, which a test of failing runs must not take
// for the run's own failure.
inline std::string sanitizer_report(const std::string& err) {
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.find("Sanitizer") != std::string::npos || line.find("runtime error:") != std::string::npos)
            return line;
    return "";
}

}  // namespace cmdtest
