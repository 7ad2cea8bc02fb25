// What a run leaves behind when something goes wrong: a failed step replaces no
// data set, an output that could not be written fails the step, the CSV and its
// metadata are replaced as one pair even under concurrent writers and readers, an
// interrupted run removes its temporary files, and the messages a user gets for
// inputs that cannot be what they seem.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "command_support.h"

namespace {

using cmdtest::Command;
using cmdtest::Result;

class Reliability : public Command {
protected:
    void SetUp() override {
        Command::SetUp();
        fs::create_directories(dir_ / "in");
        fs::create_directories(dir_ / "out");
    }
    std::string libs() const {
        return "--lib d=" + (dir_ / "in").string() + " --lib o=" + (dir_ / "out").string() + " --log " + log_path() +
               " ";
    }
    std::string log_path() const { return (dir_ / "log.txt").string(); }
    std::string log() const { return slurp(log_path()); }
    void write_in(const std::string& name, const std::string& text) { std::ofstream(dir_ / "in" / name) << text; }
    std::string out_file(const std::string& name) const { return slurp((dir_ / "out" / name).string()); }
    std::vector<std::string> temp_files(const fs::path& folder) const {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().find(".tmp-") != std::string::npos)
                found.push_back(e.path().filename().string());
        return found;
    }
};

// Monthly rows 2020-01 ... from `first` values.
std::string monthly(const std::vector<double>& values) {
    std::string text = "date,x\n";
    for (size_t i = 0; i < values.size(); ++i) {
        char date[48];
        std::snprintf(date, sizeof date, "%04zu-%02zu-01", 2020 + i / 12, i % 12 + 1);
        text += std::string(date) + "," + std::to_string(values[i]) + "\n";
    }
    return text;
}

TEST_F(Reliability, CharacterTimeIdIsRefusedNamingTheCell) {
    struct Case {
        const char* csv;
        const char* says;
    } cases[] = {
        {"date,x\nabc,1\ndef,2\nghi,3\n", "the ID variable date is character"},
        {"date,x\n2020-01-01,1\n2020-13-01,2\n2020-03-01,3\n", "line 3 of "},
        {"date,x\n2020-01-01,1\n2020-02-01,2\n5,3\n", "a number where the values above it are dates"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.csv);
        write_in("s.csv", c.csv);
        Result r = run(libs() + write_program("proc velmoranth data=d.s out=o.r outsum=o.sm; id date interval=day "
                                              "accumulate=total; var x; run;"));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(log().find(c.says), std::string::npos) << log();
        EXPECT_FALSE(fs::exists(dir_ / "out" / "r.csv"));
    }
    // the VAR statement says which cell made its variable character, too
    write_in("s.csv", "date,x\n2020-01-01,1\n2020-02-01,oops\n");
    Result r = run(libs() + write_program("proc velmoranth data=d.s out=o.r; id date interval=month; var x; run;"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(log().find("The column is character because line 3 of"), std::string::npos) << log();
    EXPECT_NE(log().find("\"oops\" in column 2"), std::string::npos) << log();
    // a control byte in the cell is shown, never the end of the message
    write_in("s.csv", std::string("date,x\n2020-01-01,1\n2020-02-01,o") + '\0' + "o\tps\n");
    r = run(libs() + write_program("proc velmoranth data=d.s out=o.r; id date interval=month; var x; run;"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(log().find("\"o\\x00o\\x09ps\" in column 2, which is"), std::string::npos) << log();
    EXPECT_EQ(log().find('\0'), std::string::npos);
}

// A cell a message quotes reads alike on every path, with metadata or without: its
// control bytes as \xNN, never a byte that ends or breaks the line, and a long cell
// cut after 200 bytes with a mark that says so.
TEST_F(Reliability, ACellIsQuotedAlikeOnEveryPath) {
    const std::string nul = std::string("o") + '\0' + "o\tps\x7f";
    const std::string shown_nul = "\"o\\x00o\\x09ps\\x7f\"";
    const std::string big(1000000, 'v');
    const std::string shown_big = "\"" + std::string(200, 'v') + "\"... (cut at 200 of its 1000000 bytes)";
    const std::string numeric_meta =
        R"({"variables":[{"name":"date","type":"numeric","format":"DATE9."},{"name":"x","type":"numeric"}]})";
    struct Case {
        const char* name;
        std::string cell;
        std::string meta;  // "" without a metadata file
        std::string says;
    } cases[] = {
        {"NUL with metadata", nul, numeric_meta, shown_nul + " is not a number, but the variable is numeric"},
        {"NUL without metadata", nul, "", shown_nul + " in column 2, which is neither"},
        {"1 MB with metadata", big, numeric_meta, shown_big + " is not a number"},
        {"1 MB without metadata", big, "", shown_big + " in column 2, which is neither"},
        {"too long for its length", nul,
         R"({"variables":[{"name":"date","type":"numeric"},{"name":"x","type":"character","length":2}]})",
         shown_nul + " is longer than the variable's length 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ / "in" / "s.meta.json");
        write_in("s.csv", "date,x\n2020-01-01,1\n2020-02-01," + c.cell + "\n");
        if (!c.meta.empty()) write_in("s.meta.json", c.meta);
        Result r = run(libs() + write_program("proc velmoranth data=d.s out=o.r; id date interval=month; var x; run;"));
        EXPECT_EQ(r.status, 1);
        const std::string text = log();
        EXPECT_NE(text.find(c.says), std::string::npos) << text.substr(0, 2000);
        EXPECT_EQ(text.find('\0'), std::string::npos);
        EXPECT_LT(text.size(), 4000u) << "the cell is quoted short";
    }
    // the BY-order message quotes its values the same way
    fs::remove(dir_ / "in" / "s.meta.json");
    write_in("s.csv", "g,date,x\nz,2020-01-01,1\n" + nul + ",2020-01-01,2\n");
    Result r =
        run(libs() + write_program("proc velmoranth data=d.s out=o.r; by g; id date interval=month; var x; run;"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(log().find("the BY variable g has the value " + shown_nul + " after \"z\""), std::string::npos) << log();
    EXPECT_EQ(log().find('\0'), std::string::npos);
    write_in("s.csv", "g,date,x\n" + big + ",2020-01-01,1\na,2020-01-01,2\n");
    r = run(libs() + write_program("proc velmoranth data=d.s out=o.r; by g; id date interval=month; var x; run;"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(log().find("the BY variable g has the value \"a\" after " + shown_big), std::string::npos)
        << log().substr(0, 2000);
    EXPECT_LT(log().size(), 4000u);
}

// Numbers beyond the double's range are numbers: one too small reads as the nearest
// double (a zero of its sign, so -1e-400 is -0 and its copy says so), one too large as
// the largest double, which the procedure treats as missing and counts with the
// values above its bound; with metadata or without, and in a column of no other value.
TEST_F(Reliability, NumbersBeyondTheDoubleRangeAreNumbers) {
    const char* const cells[] = {
        "1e-400",  "2.4703282292062327e-324", "1e400", "1.7976931348623159e308", "-1e-400", "1e308", "-1e400",
        "4.9e-324"};
    const char* const copied[] = {"0", "0", ".", ".", "-0", ".", ".", "5e-324"};
    const std::string meta =
        R"({"variables":[{"name":"date","type":"numeric","format":"E8601DA10."},{"name":"x","type":"numeric"}]})";
    const std::string program = write_program("proc velmoranth data=d.s out=o.r; id date interval=month; var x; run;");
    for (const bool with_meta : {false, true}) {
        SCOPED_TRACE(with_meta ? "with metadata" : "without metadata");
        fs::remove(dir_ / "in" / "s.meta.json");
        if (with_meta) write_in("s.meta.json", meta);
        std::string csv = "date,x\n", expected = "date,x\n";
        for (size_t i = 0; i < std::size(cells); ++i) {
            const std::string date = "2020-" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) + "-01";
            csv += date + "," + cells[i] + "\n";
            expected += date + "," + copied[i] + "\n";
        }
        write_in("s.csv", csv);
        Result r = run(libs() + program);
        EXPECT_EQ(r.status, 0) << log();
        EXPECT_EQ(out_file("r.csv"), expected);
        EXPECT_NE(log().find("WARNING: 4 values of the analysis variables exceeded"), std::string::npos) << log();
    }
    // each alone in its column, and 1e308 as it always read
    fs::remove(dir_ / "in" / "s.meta.json");
    for (size_t i = 0; i < std::size(cells); ++i) {
        SCOPED_TRACE(cells[i]);
        write_in("s.csv", "date,x\n2020-01-01,\n2020-02-01," + std::string(cells[i]) + "\n");
        Result r = run(libs() + program);
        EXPECT_EQ(r.status, 0) << log();
        EXPECT_EQ(out_file("r.csv"), "date,x\n2020-01-01,.\n2020-02-01," + std::string(copied[i]) + "\n");
        const bool over = std::string(copied[i]) == ".";
        EXPECT_EQ(log().find("WARNING: 1 values of the analysis variables exceeded 1.34078e+152 in magnitude and are "
                             "treated as missing.") != std::string::npos,
                  over)
            << log();
    }
}

TEST_F(Reliability, AFailedStepReplacesNoDataSet) {
    std::ofstream(dir_ / "out" / "r.csv") << "date,x\n2019-01-01,42\n";
    struct Case {
        const char* name;
        const char* csv;
    } cases[] = {
        {"repeated time ID", "date,x\n2020-01-01,1\n2020-01-01,2\n2020-02-01,3\n"},
        {"unsorted time IDs", "date,x\n2020-03-01,1\n2020-01-01,2\n"},
        {"a date before 1582", "date,x\n2020-01-01,1\n1500-02-01,2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_in("s.csv", c.csv);
        Result r = run(libs() + write_program("proc velmoranth data=d.s out=o.r outsum=o.sm; id date interval=month; "
                                              "var x; run;"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(out_file("r.csv"), "date,x\n2019-01-01,42\n") << "the old data set stays";
        EXPECT_FALSE(fs::exists(dir_ / "out" / "sm.csv"));
        EXPECT_NE(log().find("WARNING: The data set O.R was not written because the step ended with an error"),
                  std::string::npos)
            << log();
        EXPECT_NE(log().find("WARNING: The data set O.SM was not written"), std::string::npos) << log();
        EXPECT_TRUE(temp_files(dir_ / "out").empty());
    }
}

// Every allocation of a step made to fail in turn, from the first until the step
// no longer fails: the run either ends as the normal run does or fails with exit 1,
// never crashes, never reports an ERROR as a success, and a failed step leaves the
// earlier outputs as they were.
TEST_F(Reliability, EveryFailedAllocationFailsTheStepAndReplacesNothing) {
    std::string two_series = "date,y,z\n";
    for (int i = 0; i < 144; ++i) {
        char row[64];
        std::snprintf(row, sizeof row, "%04d-%02d-01,%d,%d\n", 2000 + i / 12, i % 12 + 1, i % 7, 100 - i % 5);
        two_series += row;
    }
    struct Case {
        const char* name;
        std::string csv;
        const char* program;
        std::vector<const char*> outputs;
    } cases[] = {
        {"BY groups of one series",
         "g,date,x\na,2020-01-01,1\na,2020-02-01,2\nb,2020-01-01,3\nb,2020-02-01,4\n",
         "proc velmoranth data=d.s out=o.r outprocinfo=o.pi; by g; id date interval=month; var x; run;",
         {"r.csv", "pi.csv"}},
        {"two series through the series store",
         two_series,
         "proc velmoranth data=d.s out=o.r outsum=o.sm; id date interval=month; var y z; run;",
         {"r.csv", "sm.csv"}},
    };
    const std::string old = "date,x\n2019-01-01,42\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_in("s.csv", c.csv);
        const std::string program = write_program(c.program);
        auto plant_old = [&] {
            for (const char* o : c.outputs) std::ofstream(dir_ / "out" / o) << old;
        };
        plant_old();
        Result normal = run(libs() + program);
        ASSERT_EQ(normal.status, 0) << log();
        std::vector<std::string> expected;
        for (const char* o : c.outputs) expected.push_back(out_file(o));
        bool succeeded = false;
        for (int n = 1; n <= 2000 && !succeeded; ++n) {
            SCOPED_TRACE("MEMFAIL=" + std::to_string(n));
            plant_old();
            Result r = run(libs() + "--set MEMFAIL=" + std::to_string(n) + " " + program);
            const std::string text = log();
            ASSERT_EQ(cmdtest::sanitizer_report(r.err), "") << r.err;
            ASSERT_TRUE(r.status == 0 || r.status == 1) << "exit " << r.status << "\n" << text;
            if (text.find("ERROR") != std::string::npos) {
                EXPECT_EQ(r.status, 1) << text;
            }
            for (size_t k = 0; k < c.outputs.size(); ++k)
                EXPECT_EQ(out_file(c.outputs[k]), r.status == 0 ? expected[k] : old) << c.outputs[k] << "\n" << text;
            succeeded = r.status == 0;
            if (HasFailure()) break;
        }
        EXPECT_TRUE(succeeded);
    }
}

TEST_F(Reliability, AnOutputThatCannotBeWrittenFailsTheStep) {
    write_in("s.csv", monthly(std::vector<double>(3000, 1.5)));
    // at most 8 KiB per file: the OUT= rows do not fit, the summary does
    std::string cmd =
        "trap \"\" XFSZ; ulimit -f 16; " + std::string(VM_BINARY_DIR) + "/velmoranth " + libs() +
        write_program("proc velmoranth data=d.s out=o.r outsum=o.sm; id date interval=month; var x; run;");
    int raw = std::system(("bash -c '" + cmd + "' >/dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    EXPECT_NE(log().find("ERROR: The data set O.R was not written because a write to"), std::string::npos) << log();
    // nothing of the step replaces a data set when one of its outputs is lost
    EXPECT_FALSE(fs::exists(dir_ / "out" / "r.csv"));
    EXPECT_FALSE(fs::exists(dir_ / "out" / "sm.csv"));
    EXPECT_TRUE(temp_files(dir_ / "out").empty());
}

TEST_F(Reliability, ACsvThatCannotTakeItsPlaceKeepsTheOldPair) {
    write_in("s.csv", monthly({1, 2, 3}));
    std::string program = write_program("proc velmoranth data=d.s out=o.r; id date interval=month; var x; run;");
    ASSERT_EQ(run(libs() + program).status, 0);
    std::string old_meta = out_file("r.meta.json");
    // the CSV's place is now taken by a folder: the rename of the CSV fails
    fs::remove(dir_ / "out" / "r.csv");
    fs::create_directories(dir_ / "out" / "r.csv" / "blocker");
    write_in("s.csv", "date,x,y\n2020-01-01,1,2\n");
    Result r = run(libs() + write_program("proc velmoranth data=d.s out=o.r; id date interval=month; var x y; run;"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(out_file("r.meta.json"), old_meta) << "the metadata goes back with the CSV";
    EXPECT_NE(log().find("ERROR: The data set O.R was not written because renaming"), std::string::npos) << log();
    EXPECT_TRUE(temp_files(dir_ / "out").empty());
}

TEST_F(Reliability, WritersAndReadersNeverSeeATornPair) {
    // two data sets of different structure take turns in o.same while readers read it
    write_in("a.csv", monthly({1, 2, 3, 4}));
    write_in("b.csv", "date,x,y,z\n2020-01-01,1,2,3\n2020-02-01,4,5,6\n");
    std::string pa = (dir_ / "a.vm").string(), pb = (dir_ / "b.vm").string();
    std::ofstream(pa) << "proc velmoranth data=d.a out=o.same; id date interval=month; var x; run;";
    std::ofstream(pb) << "proc velmoranth data=d.b out=o.same; id date interval=month; var x y z; run;";
    const std::string bin = std::string(VM_BINARY_DIR) + "/velmoranth --lib d=" + (dir_ / "in").string() +
                            " --lib o=" + (dir_ / "out").string() + " ";
    ASSERT_EQ(std::system((bin + pa + " 2>/dev/null").c_str()), 0);
    constexpr int kRounds = 40;
    std::atomic<int> failed_writes{0}, failed_reads{0}, reads{0};
    std::atomic<bool> writing{true};
    auto writer = [&](const std::string& program) {
        for (int i = 0; i < kRounds; ++i)
            if (std::system((bin + program + " 2>/dev/null").c_str()) != 0) ++failed_writes;
    };
    auto reader = [&] {
        while (writing) {
            if (std::system((bin + "show o.same >/dev/null 2>&1").c_str()) != 0) ++failed_reads;
            ++reads;
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(writer, pa);
    threads.emplace_back(writer, pb);
    for (int k = 0; k < 3; ++k) threads.emplace_back(reader);
    threads[0].join();
    threads[1].join();
    writing = false;
    for (size_t k = 2; k < threads.size(); ++k) threads[k].join();
    EXPECT_EQ(failed_writes, 0);
    EXPECT_EQ(failed_reads, 0) << "of " << reads << " reads";
    EXPECT_GT(reads, 0);
    EXPECT_EQ(std::system((bin + "show o.same >/dev/null 2>&1").c_str()), 0);
    EXPECT_TRUE(temp_files(dir_ / "out").empty());
}

TEST_F(Reliability, AnInterruptedRunRemovesItsTemporaryFiles) {
    // long enough an input that the run is still writing when the signal comes
    std::string text = "g,date,x\n";
    for (int g = 0; g < 4000; ++g)
        for (int m = 0; m < 120; ++m)
            text += std::to_string(g) + ",20" + std::to_string(10 + m / 12) + "-" + (m % 12 < 9 ? "0" : "") +
                    std::to_string(m % 12 + 1) + "-01," + std::to_string(g * 0.5 + m) + "\n";
    write_in("big.csv", text);
    std::string program = write_program(
        "proc velmoranth data=d.big out=o.r outdecomp=o.dc; by g; "
        "id date interval=month; var x; decomp tcc sc ic sa; run;");
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        fs::path tmp = dir_ / ("tmp" + std::to_string(sig));
        fs::create_directories(tmp);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setenv("TMPDIR", tmp.c_str(), 1);
            std::string bin = std::string(VM_BINARY_DIR) + "/velmoranth";
            std::string d = (dir_ / "in").string(), o = (dir_ / "out").string(), l = log_path();
            ::execl(bin.c_str(), bin.c_str(), "--lib", ("d=" + d).c_str(), "--lib", ("o=" + o).c_str(), "--log",
                    l.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // wait until the outputs' temporary files exist, then interrupt
        bool seen = false;
        for (int i = 0; i < 20000 && !seen; ++i) {
            seen = !temp_files(dir_ / "out").empty();
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(seen) << "the run wrote no temporary file";
        ::kill(pid, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        // the log ends with the interrupt, on a line of its own
        const std::string logged = log();
        const std::string note = std::string("ERROR: The run was interrupted by signal ") +
                                 (sig == SIGINT ? "SIGINT" : "SIGTERM") +
                                 ": the step in progress replaced no output and no later step ran.\n";
        ASSERT_GE(logged.size(), note.size()) << logged;
        EXPECT_EQ(logged.substr(logged.size() - note.size()), note) << logged;
        EXPECT_TRUE(logged.size() == note.size() || logged[logged.size() - note.size() - 1] == '\n') << logged;
        EXPECT_TRUE(temp_files(dir_ / "out").empty());
        EXPECT_TRUE(fs::is_empty(tmp)) << "the work folder is gone";
    }
}

TEST_F(Reliability, StaleTemporaryFilesOfEndedRunsAreRemoved) {
    // a file of this program that no run holds (its run ended without removing it),
    // and one that a running run holds locked
    std::string boot;
    std::getline(std::ifstream("/proc/sys/kernel/random/boot_id"), boot);
    const std::string stale = ".r.csv.tmp-velmoranth-" + boot + "-00000000000000aa";
    const std::string live = ".r.csv.tmp-velmoranth-" + boot + "-00000000000000bb";
    std::ofstream(dir_ / "out" / stale) << "x\n";
    std::ofstream(dir_ / "out" / (stale + ".meta.json")) << "{}";
    std::ofstream(dir_ / "out" / live) << "x\n";
    const int held = ::open((dir_ / "out" / live).c_str(), O_RDWR | O_CLOEXEC);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &whole), 0);
    write_in("s.csv", monthly({1, 2}));
    ASSERT_EQ(
        run(libs() + write_program("proc velmoranth data=d.s out=o.r; id date interval=month; var x; run;")).status, 0);
    ::close(held);
    EXPECT_FALSE(fs::exists(dir_ / "out" / stale));
    EXPECT_FALSE(fs::exists(dir_ / "out" / (stale + ".meta.json")));
    EXPECT_TRUE(fs::exists(dir_ / "out" / live)) << "a running run's file stays";
}

TEST_F(Reliability, SeveralOutputOptionsNamingOneDataSetAreRefused) {
    write_in("s.csv", monthly({1, 2, 3}));
    Result r = run(libs() + write_program("proc velmoranth data=d.s out=o.r outsum=o.R outtrend=o.r; "
                                          "id date interval=month accumulate=total; var x; trend n; run;"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(log().find("the options OUT=, OUTSUM= and OUTTREND= name the same data set O.R"), std::string::npos)
        << log();
    EXPECT_FALSE(fs::exists(dir_ / "out" / "r.csv"));
}

TEST_F(Reliability, DatesUnderADatetimeIntervalAreWarnedOf) {
    write_in("s.csv", monthly({1, 2, 3, 4, 5, 6}));
    Result r = run(libs() + write_program("proc velmoranth data=d.s out=o.h; id date interval=hour accumulate=total; "
                                          "var x; run;"));
    EXPECT_NE(log().find("WARNING: The interval hour counts seconds, but the values of the time ID variable date "
                         "look like dates (its format: E8601DA)"),
              std::string::npos)
        << log();
    EXPECT_EQ(r.status, 0) << "a warning";
}

// Two seasonal cycles leave no season position with two irregular values, so there
// is no standard error of the seasonal component; the other components are complete.
TEST_F(Reliability, NoSeasonalStandardErrorIsAWarningAndKeepsTheComponents) {
    std::vector<double> values;
    for (int i = 0; i < 24; ++i) values.push_back(100 + i + (i % 12) * 3 + (i % 5));
    write_in("s.csv", monthly(values));
    Result r = run(libs() + write_program("proc velmoranth data=d.s outdecomp=o.dc outsum=o.sm; id date "
                                          "interval=month; var x; decomp sa scstd; run;"));
    EXPECT_EQ(r.status, 0) << log();
    EXPECT_NE(log().find("WARNING: The seasonal decomposition of the series x could not form every value asked of it."),
              std::string::npos)
        << log();
    EXPECT_EQ(log().find("failed"), std::string::npos) << log();
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
    EXPECT_EQ(out_file("sm.csv").substr(0, 19), "_NAME_,_STATUS_,STA") << out_file("sm.csv");
    EXPECT_NE(out_file("sm.csv").find("\nx,0,"), std::string::npos) << "the series keeps the status 0";
    // every one of the 24 rows has its seasonally adjusted value; SCSTD is missing
    std::istringstream in(out_file("dc.csv"));
    std::string line;
    std::getline(in, line);
    ASSERT_EQ(line, "_NAME_,_MODE_,date,_SEASON_,SCSTD,SA");
    int lines = 0, adjusted = 0;
    while (std::getline(in, line)) {
        ++lines;
        const size_t last = line.rfind(',');
        if (line.substr(last + 1) != ".") ++adjusted;
        EXPECT_NE(line.find(",.,"), std::string::npos) << line;
    }
    EXPECT_EQ(lines, 24);
    EXPECT_EQ(adjusted, 24);
}

// After a statement error the log holds that error and the step's failure, not the
// errors of what the parser could not read.
TEST_F(Reliability, AStatementErrorIsNotFollowedByFalseErrors) {
    write_in("s.csv", monthly({1, 2, 3}));
    Result r = run(libs() + write_program("proc velmoranth data=d.s out=o.r; id date interval=month; var xx; run;"));
    EXPECT_EQ(r.status, 1);
    const std::string text = log();
    EXPECT_NE(text.find("xx"), std::string::npos) << text;
    for (const char* false_error : {"No analysis variables", "DATA= is required", "INTERNAL", "no output data set"})
        EXPECT_EQ(text.find(false_error), std::string::npos) << false_error << "\n" << text;
    size_t errors = 0;
    for (size_t at = 0; (at = text.find("ERROR", at)) != std::string::npos; ++at) ++errors;
    EXPECT_EQ(errors, 1u) << text;
    EXPECT_FALSE(fs::exists(dir_ / "out" / "r.csv"));
}

TEST_F(Reliability, LibraryFoldersThatAreNotFoldersSaySo) {
    std::ofstream(dir_ / "afile") << "x";
    std::string long_path = "/" + std::string(5000, 'd');
    struct Case {
        std::string folder;
        const char* says;
    } cases[] = {
        {(dir_ / "afile").string(), "is a file, not a folder"},
        {long_path, "is too long"},
        {(dir_ / "nope").string(), "does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        Result r = run("--log " + log_path() + " " + write_program("libname o '" + c.folder + "';"));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(log().find(c.says), std::string::npos) << log().substr(0, 400);
        EXPECT_LT(log().size(), 1000u) << "the path is quoted short";
    }
}

TEST_F(Reliability, LongTokensAreQuotedShort) {
    write_in("s.csv", monthly({1, 2}));
    Result r = run(libs() + write_program("proc velmoranth data=d.s; id date interval=month; var " +
                                          std::string(100000, 'v') + "; run;"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(log().find(std::string(200, 'v') + "..."), std::string::npos);
    EXPECT_LT(log().size(), 2000u);
}

// A log that takes no more lines (a full disk, /dev/full, standard error closed)
// fails the step it is lost in, as a closed pipe does: the step replaces nothing, no
// later step runs, exit status 1 (2 is for a log that cannot be opened).
TEST_F(Reliability, ALogThatCannotBeWrittenFailsTheStepAndEndsTheRun) {
    write_in("s.csv", monthly({1, 2, 3, 4, 5, 6}));
    const std::string prog = write_program(
        "proc velmoranth data=d.s out=o.r; id date interval=month; var x; run;\n"
        "proc velmoranth data=d.s out=o.second; id date interval=month; var x; run;\n");
    const std::string lib = "--lib d=" + (dir_ / "in").string() + " --lib o=" + (dir_ / "out").string() + " ";
    // a small disk the log fills: a tmpfs where the test may mount one
    const fs::path full = dir_ / "full";
    fs::create_directories(full);
    const bool mounted = ::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=4k") == 0;
    const std::shared_ptr<void> unmount(nullptr, [&](void*) {
        if (mounted) ::umount(full.c_str());
    });
    if (mounted) {
        std::ofstream filler(full / "filler", std::ios::binary);
        const std::string page(4096, 'f');
        for (int i = 0; i < 64 && filler; ++i) filler.write(page.data(), page.size()), filler.flush();
    }
    struct Case {
        const char* name;
        std::string command;  // after the command and its libraries
        const char* says;     // on standard error ("" when it is closed)
    } cases[] = {
        {"a full disk", "--log " + (full / "log.txt").string() + " " + prog + " 2>" + (dir_ / "err.txt").string(),
         "velmoranth: cannot write log "},
        {"/dev/full", "--log /dev/full " + prog + " 2>" + (dir_ / "err.txt").string(),
         "velmoranth: cannot write log /dev/full: No space left on device\n"},
        {"standard error closed", prog + " 2>&-", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "a full disk" && !mounted) continue;
        std::ofstream(dir_ / "out" / "r.csv") << "old\n";
        fs::remove(dir_ / "out" / "second.csv");
        fs::remove(dir_ / "err.txt");
        const std::string cmd = std::string(VM_BINARY_DIR) + "/velmoranth " + lib + c.command;
        const int raw = std::system(("bash -c '" + cmd + "'").c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 1);
        EXPECT_EQ(out_file("r.csv"), "old\n") << "the step replaced its output";
        EXPECT_FALSE(fs::exists(dir_ / "out" / "second.csv")) << "a later step ran";
        EXPECT_TRUE(temp_files(dir_ / "out").empty());
        if (*c.says != 0) {
            const std::string err = slurp((dir_ / "err.txt").string());
            EXPECT_EQ(err.find(c.says), 0u) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
    }
}

}  // namespace
