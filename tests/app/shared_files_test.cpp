// One file, one role: an output never lands on another output, an input, the
// program or the log, however its path reaches that file (another spelling, a
// symbolic or hard link, two librefs on one folder, a bind mount); paths to
// descriptors mean what the caller left open; closed standard descriptors never
// take a file of the run; any name of the file behind standard output is written
// through it.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "command_support.h"

namespace {

using cmdtest::two_groups;

// A step reading D.S and writing O.R, its document to fileref XI at `target`.
std::string document_step(const std::string& target) {
    return "libname d 'in'; libname o 'out'; filename xi '" + target +
           "';\n"
           "proc velmoranth data=d.s out=o.r outxmlinfo=xi print=all; by g; id date interval=month; var x; run;\n";
}

class SharedFiles : public cmdtest::InAndOut {
protected:
    void TearDown() override {
        if (mounted_) ::umount((dir_ / "bound").c_str());
        InAndOut::TearDown();
    }
    std::string path(const std::string& rel) const { return (dir_ / rel).string(); }
    std::string file(const std::string& rel) const { return slurp(path(rel)); }
    void program(const std::string& text) { std::ofstream(dir_ / "p.vm") << text; }
    // Runs a command line of bash in the test's folder ("velmoranth" is the command).
    int shell(const std::string& line) const {
        std::string text = line;
        const std::string bin = std::string(VM_BINARY_DIR) + "/velmoranth";
        for (size_t at = text.find("velmoranth"); at != std::string::npos;
             at = text.find("velmoranth", at + bin.size()))
            text.replace(at, 10, bin);
        const std::string cmd = "cd " + dir_.string() + " && " + text;
        const int raw = std::system(("bash -c '" + cmd + "'").c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    // Every file of the test's folder with its bytes, but the run's log and the test's
    // captures of standard output and error.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(dir_)) {
            const std::string rel = fs::relative(e.path(), dir_).string();
            if (rel == "log.txt" || rel == "stdout.txt" || rel == "stderr.txt" || rel == "err.txt") continue;
            found[rel] = e.is_symlink()        ? "-> " + fs::read_symlink(e.path()).string()
                         : e.is_regular_file() ? slurp(e.path().string())
                                               : "<folder>";
        }
        return found;
    }
    // Names of the files two snapshots differ in.
    static std::string differing(const std::map<std::string, std::string>& a,
                                 const std::map<std::string, std::string>& b) {
        std::string names;
        for (const auto& [name, bytes] : a)
            if (!b.count(name) || b.at(name) != bytes) names += name + " ";
        for (const auto& [name, bytes] : b)
            if (!a.count(name)) names += name + " ";
        return names;
    }
    // Another name of the folder out: a bind mount where the test may mount one, else
    // a symbolic link.
    void bind_out() {
        fs::create_directories(dir_ / "bound");
        mounted_ = ::mount((dir_ / "out").c_str(), (dir_ / "bound").c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (!mounted_) {
            fs::remove(dir_ / "bound");
            fs::create_directory_symlink(dir_ / "out", dir_ / "bound");
        }
    }
    bool mounted_ = false;
};

const char kRun[] = "velmoranth --log log.txt --listing out/l.txt --html out/r.html p.vm >stdout.txt 2>stderr.txt";

TEST_F(SharedFiles, AnOutputOnAnotherFileOfTheRunIsRefusedAndChangesNothing) {
    // every output exists: a run before wrote them
    program(document_step("out/x.xml"));
    ASSERT_EQ(shell(kRun), 0) << file("log.txt");
    fs::create_symlink("s.csv", dir_ / "in" / "link.csv");
    fs::create_hard_link(dir_ / "in" / "s.csv", dir_ / "hard.csv");
    bind_out();
    fs::create_directory_symlink(dir_ / "out", dir_ / "alias");
    struct Case {
        const char* name;
        std::string program;
        std::string says;
    } cases[] = {
        {"document on OUT=", document_step("out/r.csv"),
         "fileref XI cannot be opened: out/r.csv is the data set O.R, another output of the step."},
        {"document on the metadata of OUT=", document_step("out/r.meta.json"),
         "out/r.meta.json is the metadata file of the data set O.R, another output of the step."},
        {"document on the report", document_step("out/r.html"), "out/r.html is the HTML report."},
        {"document on the listing", document_step("./out/l.txt"), "./out/l.txt is the listing."},
        {"document on the program", document_step("p.vm"), "p.vm is the program."},
        {"document on the log", document_step("log.txt"), "log.txt is the log."},
        {"document on the input", document_step("in/s.csv"), "in/s.csv is the data set D.S, which the step reads."},
        {"document on a symbolic link to the input", document_step("in/link.csv"),
         "in/link.csv is the data set D.S, which the step reads."},
        {"document on a hard link to the input", document_step("hard.csv"),
         "hard.csv is the data set D.S, which the step reads."},
        {"one member through a libref on a bind mount of the folder",
         "libname d 'in'; libname a 'out'; libname b 'bound';\n"
         "proc velmoranth data=d.s out=a.r outsum=b.r; by g; id date interval=month; var x; run;\n",
         "data set B.R cannot be created: bound/r.csv is the data set A.R, another output of the step."},
        {"one member through a libref on a link to the folder",
         "libname d 'in'; libname a 'out'; libname b 'alias';\n"
         "proc velmoranth data=d.s out=a.r outsum=b.r; by g; id date interval=month; var x; run;\n",
         "data set B.R cannot be created: alias/r.csv is the data set A.R, another output of the step."},
        {"a document on the input through another spelling of its folder", document_step("./in//s.csv"),
         "./in//s.csv is the data set D.S, which the step reads."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        program(c.program);
        const auto before = files();
        EXPECT_EQ(shell(kRun), 1) << file("log.txt");
        EXPECT_NE(file("log.txt").find(c.says), std::string::npos) << file("log.txt");
        EXPECT_EQ(file("log.txt").find("written:"), std::string::npos) << file("log.txt");
        EXPECT_EQ(differing(before, files()), "");
    }
    // the log on a data set is refused before it is opened (and truncated), whether
    // the program or the command line assigns the library
    fs::create_hard_link(dir_ / "out" / "r.csv", dir_ / "run.log");
    program(document_step("out/x.xml"));
    struct Refused {
        const char* args;
        const char* says;
    } refused[] = {
        {"--log out/r.csv", "cannot run: --log out/r.csv is the data set O.R"},
        {"--log out/r.meta.json", "cannot run: --log out/r.meta.json is the data set O.R"},
        {"--log run.log", "cannot run: --log run.log is the data set O.R"},
        {"--lib lib=bound --log out/r.csv", "cannot run: --log out/r.csv is the data set LIB.R"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.args);
        const auto before = files();
        EXPECT_EQ(shell(std::string("velmoranth ") + c.args + " p.vm >stdout.txt 2>stderr.txt"), 2);
        const std::string err = file("stderr.txt");
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(differing(before, files()), "");
    }
}

TEST_F(SharedFiles, AStepMayReplaceTheDataSetItReads) {
    fs::create_directory_symlink(dir_ / "in", dir_ / "alias");
    struct Case {
        const char* name;
        const char* program;
    } cases[] = {
        {"one libref", "libname d 'in'; proc velmoranth data=d.s out=d.s; by g; id date interval=month; var x; run;"},
        {"two librefs on one folder",
         "libname d 'in'; libname e 'alias'; proc velmoranth data=d.s out=e.s; by g; id date interval=month; var x; "
         "run;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir_ / "in" / "s.csv") << two_groups();
        fs::remove(dir_ / "in" / "s.meta.json");
        program(c.program);
        EXPECT_EQ(shell("velmoranth --log log.txt p.vm >stdout.txt"), 0) << file("log.txt");
        EXPECT_TRUE(fs::exists(dir_ / "in" / "s.meta.json")) << "the data set was replaced";
    }
}

TEST_F(SharedFiles, PathsToDescriptorsMeanWhatTheCallerLeftOpen) {
    // what a run writes to files, to compare with what it writes through descriptors
    program(document_step("doc.xml"));
    ASSERT_EQ(shell("velmoranth --log log.txt --listing listing.txt p.vm"), 0) << file("log.txt");
    const std::string listing = file("listing.txt"), doc = file("doc.xml");
    ASSERT_FALSE(listing.empty());
    ASSERT_NE(doc.find("<?xml"), std::string::npos);
    fs::remove_all(dir_ / "out");
    struct Case {
        const char* name;
        std::string target;     // the document's path
        const char* args;       // the command's options
        const char* redirects;  // what the caller opens
        std::string says;       // the ERROR when the descriptor is not open
        const std::string* expected;
    } cases[] = {
        {"listing", "doc.xml", "--listing /dev/fd/4", "4>got.txt",
         "ERROR: The listing cannot be written: cannot write /dev/fd/4", &listing},
        {"listing through /proc/self/fd", "doc.xml", "--listing /proc/self/fd/5", "5>got.txt",
         "ERROR: The listing cannot be written: cannot write /proc/self/fd/5", &listing},
        {"document", "/dev/fd/11", "--listing listing.txt", "11>got.txt",
         "ERROR: The file of fileref XI cannot be opened: /dev/fd/11 names the descriptor 11, which was not open "
         "when the run started.",
         &doc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        program(document_step(c.target));
        // not open: refused, and the step's outputs are not written (closed here, as
        // the test's own caller may have left it open)
        fs::create_directories(dir_ / "out");
        const std::string redirect = c.redirects, closed = redirect.substr(0, redirect.find('>')) + ">&-";
        EXPECT_EQ(shell(std::string("velmoranth --log log.txt ") + c.args + " p.vm " + closed), 1) << file("log.txt");
        EXPECT_NE(file("log.txt").find(c.says), std::string::npos) << file("log.txt");
        EXPECT_TRUE(fs::is_empty(dir_ / "out"));
        // open in the caller: written there
        EXPECT_EQ(shell(std::string("velmoranth --log log.txt ") + c.args + " p.vm " + c.redirects), 0)
            << file("log.txt");
        EXPECT_EQ(file("got.txt"), *c.expected);
        EXPECT_TRUE(fs::exists(dir_ / "out" / "r.csv"));
        fs::remove_all(dir_ / "out");
    }
}

// Where descriptors 0 to 2 of a running process lead ("" for a closed one).
std::vector<std::string> standard_descriptors(pid_t pid) {
    std::vector<std::string> found;
    for (int fd = 0; fd <= 2; ++fd) {
        std::error_code ec;
        const fs::path link = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
        found.push_back(ec ? "" : link.string());
    }
    return found;
}

TEST_F(SharedFiles, ClosedStandardDescriptorsNeverHoldAFileOfTheRun) {
    // long enough a run for its descriptors to be seen while it runs
    {
        std::ofstream in(dir_ / "in" / "s.csv");
        in << "g,date,x\n";
        for (int g = 0; g < 300; ++g)
            for (int m = 0; m < 60; ++m)
                in << g << ",20" << 10 + m / 12 << "-" << (m % 12 < 9 ? "0" : "") << m % 12 + 1 << "-01,"
                   << g * 0.5 + m + (m * 7 % 5) << "\n";
    }
    program(
        "libname d 'in'; libname o 'out'; filename xi 'out/x.xml';\n"
        "proc velmoranth data=d.s out=o.r outsum=o.sm outxmlinfo=xi print=descstats; by g; id date interval=month; "
        "var x; run;\n");
    const std::vector<std::string> args = {"--log",  "log.txt",    "--listing", "out/l.txt",
                                           "--html", "out/r.html", "p.vm"};
    auto outputs = [&] {
        std::map<std::string, std::string> found;
        for (const auto& e : fs::directory_iterator(dir_ / "out")) found[e.path().filename()] = slurp(e.path());
        return found;
    };
    ASSERT_EQ(shell("velmoranth --log log.txt --listing out/l.txt --html out/r.html p.vm"), 0) << file("log.txt");
    const auto normal = outputs();
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");

    const std::string bin = std::string(VM_BINARY_DIR) + "/velmoranth";
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir_.c_str()) != 0) ::_exit(126);
        for (int fd = 0; fd < 256; ++fd) ::close(fd);
        std::vector<char*> argv{const_cast<char*>(bin.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(bin.c_str(), argv.data());
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    // every look at 0 to 2 while the run lasts: none leads to a file of the run
    std::set<std::string> seen;
    int raw = 0, looks = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &raw, WNOHANG) == 0) {
        for (const std::string& target : standard_descriptors(pid)) seen.insert(target);
        ++looks;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &raw, 0);
            FAIL() << "the run did not end";
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0) << file("log.txt");
    EXPECT_GT(looks, 5) << "the run ended before it could be looked at";
    for (const std::string& target : seen)
        EXPECT_EQ(target.find(dir_.string()), std::string::npos) << "a file of the run on 0-2: " << target;
    EXPECT_TRUE(seen.count("/dev/null")) << "the closed descriptors are held";
    EXPECT_EQ(outputs(), normal);

    // an output aimed at a closed descriptor fails as on the closed descriptor
    struct Case {
        const char* args;
        const char* says;
    } cases[] = {
        {"p.vm >&-", "ERROR: The listing cannot be written: cannot write standard output: Bad file descriptor."},
        {"--listing out/l.txt --html /dev/stdout p.vm >&-",
         "ERROR: The HTML report cannot be written: cannot write "
         "/dev/stdout: Bad file descriptor."},
        {"--listing /dev/fd/1 p.vm >&-", "ERROR: The listing cannot be written: cannot write /dev/fd/1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(shell(std::string("velmoranth --log log.txt ") + c.args), 1) << file("log.txt");
        EXPECT_NE(file("log.txt").find(c.says), std::string::npos) << file("log.txt");
    }
}

TEST_F(SharedFiles, AnyNameOfTheFileBehindStandardOutputIsWrittenThroughIt) {
    program(document_step("out/x.xml"));
    ASSERT_EQ(shell("velmoranth --log log.txt --listing listing.txt --html report.html p.vm"), 0) << file("log.txt");
    const std::string listing = file("listing.txt"), report = file("report.html");
    fs::create_symlink("linked.txt", dir_ / "link.txt");
    struct Case {
        const char* name;
        const char* command;
        const char* written;  // the file behind standard output
    } cases[] = {
        {"report by name", "velmoranth --log log.txt --html out.txt p.vm >out.txt", "out.txt"},
        {"report through a link", "velmoranth --log log.txt --html link.txt p.vm >linked.txt", "linked.txt"},
        {"report by another spelling", "velmoranth --log log.txt --html ./out.txt p.vm >out.txt", "out.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(shell(c.command), 0) << file("log.txt");
        EXPECT_EQ(file(c.written), listing + report);
    }
    struct LogCase {
        const char* name;
        const char* command;
        const char* written;
    } logs[] = {
        {"log by name", "velmoranth --log run.txt p.vm >run.txt", "run.txt"},
        {"log through a link", "velmoranth --log link.txt p.vm >linked.txt", "linked.txt"},
    };
    for (const LogCase& c : logs) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(shell(c.command), 0) << file(c.written);
        // the log's lines and the listing, one after another, none over another
        const std::string got = file(c.written);
        for (const char* line :
             {"NOTE: Library D refers to in.", "proc velmoranth data=d.s", "NOTE: O.R written:", "NOTE: Step 1 ended:"})
            EXPECT_NE(got.find(line), std::string::npos) << line << " in\n" << got;
        EXPECT_NE(got.find(listing), std::string::npos) << got;
    }
}

}  // namespace
