// The host's threads change nothing a user sees: every data set and the log of the
// example program and of a large generated input are the same bytes for 1, 2 and
// 8 threads, a failed write behind fails the step as a failed direct write does,
// and a thread count that is not one is refused.
#include <map>

#include "command_support.h"
#include "support/log_mask.h"

namespace {

using cmdtest::Command;
using cmdtest::Result;

class Threads : public Command {
protected:
    // Every file of a folder by name, with its bytes.
    static std::map<std::string, std::string> files_of(const fs::path& folder) {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(folder))
            out[e.path().filename().string()] = slurp(e.path().string());
        return out;
    }
    // Runs the program text with THREADS=n, its outputs (the library RES and the
    // files it names in build/example/) going to a folder of their own: the exit
    // status, the outputs and the masked log.
    struct Run {
        int status;
        std::map<std::string, std::string> outputs;
        std::string log;
    };
    Run run_with(int n, const std::string& libs, std::string text) {
        fs::path out = dir_ / ("out" + std::to_string(n));
        fs::create_directories(out);
        const std::string from = "'build/example/", to = "'" + out.string() + "/";
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        fs::path program = dir_ / ("prog" + std::to_string(n) + ".vm");
        std::ofstream(program) << text;
        std::string log = (dir_ / ("log" + std::to_string(n) + ".txt")).string();
        Result r = run("--set THREADS=" + std::to_string(n) + " " + libs + " --lib res=" + out.string() + " --log " +
                       log + " " + program.string());
        return {r.status, files_of(out), vmtest::mask_step_times(slurp(log))};
    }
    void expect_same_for_all_thread_counts(const std::string& libs, const std::string& program) {
        Run one = run_with(1, libs, program);
        EXPECT_EQ(one.status, 0) << one.log;
        EXPECT_FALSE(one.outputs.empty());
        for (int n : {2, 8}) {
            SCOPED_TRACE("THREADS=" + std::to_string(n));
            Run many = run_with(n, libs, program);
            EXPECT_EQ(many.status, one.status);
            EXPECT_TRUE(many.log == one.log) << many.log;
            ASSERT_EQ(many.outputs.size(), one.outputs.size());
            for (const auto& [name, bytes] : one.outputs) {
                SCOPED_TRACE(name);
                EXPECT_EQ(many.outputs[name].size(), bytes.size());
                EXPECT_TRUE(many.outputs[name] == bytes);
            }
        }
    }
};

TEST_F(Threads, TheExampleProgramIsTheSameForAnyThreadCount) {
    expect_same_for_all_thread_counts("--lib ex=" + std::string(VM_SOURCE_DIR) + "/examples/data",
                                      slurp(std::string(VM_SOURCE_DIR) + "/examples/monthly.vm"));
}

// 3,000 BY groups of 36 months (108,000 rows): BY values with commas and quotes,
// empty, "." and special missing values, and a row without its time ID.
void write_generated_input(const fs::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("region,store,date,units,price\n", f);
    for (int g = 0; g < 3000; ++g)
        for (int m = 0; m < 36; ++m) {
            char units[32], date[16];
            std::snprintf(units, sizeof units, "%g", ((g * 37 + m * 11) % 500) / 4.0);
            if (m % 17 == 0) units[0] = '\0';
            if (m % 23 == 0) std::snprintf(units, sizeof units, ".%c", 'A' + g % 26);
            if (m % 29 == 0) std::snprintf(units, sizeof units, ".");
            std::snprintf(date, sizeof date, "%d-%02d-01", 2000 + m / 12, m % 12 + 1);
            if (g == 1234 && m == 5) std::snprintf(date, sizeof date, ".");
            std::fprintf(f, "R%02d,\"S%04d, \"\"%c\"\"\",%s,%s,%d.%d\n", g / 100, g, g % 2 ? 'x' : 'y', date, units,
                         g % 90, m);
        }
    std::fclose(f);
}

TEST_F(Threads, ALargeInputIsTheSameForAnyThreadCount) {
    fs::create_directories(dir_ / "gen");
    write_generated_input(dir_ / "gen" / "big.csv");
    std::string program =
        ("proc velmoranth data=gen.big out=res.out outsum=res.sum outdecomp=res.dec;\n"
         "  by region store;\n"
         "  id date interval=month accumulate=total;\n"
         "  var units / setmissing=average;\n"
         "  var price;\n"
         "  decomp tcc sc ic sa;\n"
         "run;\n");
    Run one = run_with(1, "--lib gen=" + (dir_ / "gen").string(), program);
    EXPECT_NE(one.log.find("WARNING: The time ID variable date is missing in observation 44430 of GEN.BIG"),
              std::string::npos)
        << one.log;
    expect_same_for_all_thread_counts("--lib gen=" + (dir_ / "gen").string(), program);
}

// The listing and the report are rendered behind the step, in batches of BY groups
// taken up by whichever thread is free, the graphs among them on the host's thread:
// the printed files are the same bytes for any thread count, for tables and
// factoids alone over many batches and with every graph between them.
TEST_F(Threads, ThePrintedOutputIsTheSameForAnyThreadCount) {
    fs::create_directories(dir_ / "gen");
    {
        std::ofstream csv(dir_ / "gen" / "shops.csv");
        csv << "shop,date,units,price\n";
        for (int g = 0; g < 2500; ++g)
            for (int m = 0; m < 8; ++m)
                csv << "S" << 1000 + g << ",20" << (10 + m / 12) << "-" << (m % 12 < 9 ? "0" : "") << m % 12 + 1
                    << "-01," << (g * 7 + m * 13) % 97 << "." << m << "," << (g + m) % 11 << "\n";
    }
    struct Case {
        const char* name;
        const char* options;
        int shops;
    };
    for (const Case& c :
         {Case{"tables", "print=(summary descstats)", 2500}, Case{"graphs", "print=all plots=all", 40}}) {
        SCOPED_TRACE(c.name);
        std::string program = "proc velmoranth data=gen.shops out=work.out " + std::string(c.options) +
                              ";\n  by shop;\n  id date interval=month;\n  var units price;\nrun;\n";
        if (c.shops < 2500) {
            // the first BY groups only
            std::ifstream in(dir_ / "gen" / "shops.csv");
            std::ofstream few(dir_ / "gen" / "few.csv");
            std::string line;
            for (int k = 0; k <= c.shops * 8 && std::getline(in, line); ++k) few << line << "\n";
            program.replace(program.find("gen.shops"), 9, "gen.few");
        }
        const std::string prog = write_program(program);
        std::map<std::string, std::string> first;
        for (int n : {1, 2, 8}) {
            SCOPED_TRACE("THREADS=" + std::to_string(n));
            const fs::path out = dir_ / (std::string(c.name) + std::to_string(n));
            fs::create_directories(out);
            Result r = run("--set THREADS=" + std::to_string(n) + " --lib gen=" + (dir_ / "gen").string() +
                           " --listing " + (out / "listing.txt").string() + " --html " +
                           (out / "report.html").string() + " --log " + (out / "log.txt").string() + " " + prog);
            ASSERT_EQ(r.status, 0) << slurp((out / "log.txt").string());
            std::map<std::string, std::string> files = {{"listing", slurp((out / "listing.txt").string())},
                                                        {"report", slurp((out / "report.html").string())}};
            EXPECT_NE(files["listing"].find("-------- shop=S" + std::to_string(999 + c.shops) + " --------"),
                      std::string::npos);
            if (n == 1) {
                first = files;
                continue;
            }
            for (const auto& [name, bytes] : first) {
                SCOPED_TRACE(name);
                EXPECT_EQ(files[name].size(), bytes.size());
                EXPECT_TRUE(files[name] == bytes);
            }
        }
    }
}

TEST_F(Threads, AWriteBehindThatFailsFailsTheStep) {
    fs::create_directories(dir_ / "in");
    std::string text = "date,x\n";
    for (int i = 0; i < 30000; ++i)
        text +=
            std::to_string(1900 + i / 12) + "-" + (i % 12 < 9 ? "0" : "") + std::to_string(i % 12 + 1) + "-01,1.5\n";
    std::ofstream(dir_ / "in" / "s.csv") << text;
    std::string program =
        write_program("proc velmoranth data=d.s out=o.r outsum=o.sm; id date interval=month; var x; run;");
    for (int n : {1, 2, 8}) {
        SCOPED_TRACE("THREADS=" + std::to_string(n));
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
        std::string log = (dir_ / "log.txt").string();
        // at most 256 KiB per file: the first rows fit, the rest of OUT= does not
        std::string cmd = "trap \"\" XFSZ; ulimit -f 256; " + std::string(VM_BINARY_DIR) +
                          "/velmoranth --set THREADS=" + std::to_string(n) + " --lib d=" + (dir_ / "in").string() +
                          " --lib o=" + (dir_ / "out").string() + " --log " + log + " " + program;
        int raw = std::system(("bash -c '" + cmd + "' >/dev/null 2>&1").c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 1);
        EXPECT_NE(slurp(log).find("ERROR: The data set O.R was not written because a write to"), std::string::npos)
            << slurp(log);
        // nothing replaces a data set, nothing is left behind
        EXPECT_TRUE(fs::is_empty(dir_ / "out"));
    }
}

TEST_F(Threads, AThreadCountThatIsNotOneIsRefused) {
    for (const char* value : {"0", "-2", "two", "1025", ""}) {
        SCOPED_TRACE(value);
        Result r = run(std::string("--set THREADS=") + value + " " + write_program("run;"));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("THREADS must be a whole number from 1 to 1024"), std::string::npos) << r.err;
    }
}

}  // namespace
