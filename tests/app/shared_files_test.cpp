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
    // Runs p.vm with the options given: it ends with status, says `says` (in the log,
    // or on standard error for status 2), and leaves every file as it was.
    void expect_refused(const std::string& options, int status, const std::string& says) {
        fs::remove(dir_ / "log.txt");
        const auto before = files();
        EXPECT_EQ(shell("velmoranth " + options + " p.vm >stdout.txt 2>stderr.txt"), status)
            << file("log.txt") << file("stderr.txt");
        const std::string said = status == 2 ? file("stderr.txt") : file("log.txt");
        EXPECT_NE(said.find(says), std::string::npos) << said;
        EXPECT_EQ(differing(before, files()), "");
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
    // the log on a data set or on the file of a fileref is refused before it is opened
    // (and truncated), whether the program or the command line assigns the library
    fs::create_hard_link(dir_ / "out" / "r.csv", dir_ / "run.log");
    struct Refused {
        const char* args;
        const char* says;
        std::string program = document_step("out/x.xml");
    } refused[] = {
        {"--log out/r.csv", "cannot run: --log out/r.csv is the data set O.R"},
        {"--log out/r.meta.json", "cannot run: --log out/r.meta.json is the data set O.R"},
        {"--log run.log", "cannot run: --log run.log is the data set O.R"},
        {"--lib lib=bound --log out/r.csv", "cannot run: --log out/r.csv is the data set LIB.R"},
        {"--log out/x.xml", "cannot run: --log out/x.xml is the file of fileref XI"},
        {"--log alias/x.xml", "cannot run: --log alias/x.xml is the file of fileref XI"},
        {"--log log.txt", "cannot run: --log log.txt is the file of fileref XI", document_step("log.txt")},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.args);
        program(c.program);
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

// A data set is never written onto the file behind standard output or error, which
// the listing or the log writes through: by the library's name of it, or a quoted
// path through a link. What the listing or the log wrote there stays.
TEST_F(SharedFiles, AnOutputDataSetOnTheFileBehindStandardOutputOrErrorIsRefused) {
    fs::create_symlink("out/r.csv", dir_ / "link.csv");
    const std::string step = "proc velmoranth data=d.s out=o.r print=descstats; by g; id date interval=month; var x;";
    struct Case {
        const char* name;
        std::string program;
        const char* command;
        const char* log;   // the file the log is in
        const char* says;  // in the log's ERROR
    } cases[] = {
        {"the listing's file", "libname d 'in'; libname o 'out';\n" + step + " run;\n",
         "velmoranth --log log.txt p.vm >out/r.csv", "log.txt",
         "data set O.R cannot be created: out/r.csv is the file of standard output."},
        {"the log's file", "libname d 'in'; libname o 'out';\n" + step + " run;\n",
         "velmoranth --listing l.txt p.vm 2>out/r.csv", "out/r.csv",
         "data set O.R cannot be created: out/r.csv is the file of standard error."},
        {"a quoted path through a link to the listing's file",
         "libname d 'in';\nproc velmoranth data=d.s out='link.csv'; by g; id date interval=month; var x; run;\n",
         "velmoranth --log log.txt p.vm >out/r.csv", "log.txt",
         "'link.csv' cannot be created: link.csv is the file of standard output."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        program(c.program);
        fs::remove(dir_ / "out" / "r.csv");
        fs::remove(dir_ / "log.txt");
        EXPECT_EQ(shell(c.command), 1) << file(c.log);
        const std::string log = file(c.log);
        EXPECT_NE(log.find(c.says), std::string::npos) << log;
        EXPECT_NE(log.find("NOTE: Library D refers to in."), std::string::npos) << log;
        EXPECT_EQ(file("out/r.csv").find("g,date"), std::string::npos) << "the data set took the file's place";
        EXPECT_FALSE(fs::exists(dir_ / "out" / "r.meta.json"));
    }
}

// The listing, the report and the log are never a data set the program names, however
// it names it: by a quoted path, or in a library assigned after the first printed
// part; the log is refused before it is opened. Every file stays as it was.
TEST_F(SharedFiles, APrintedFileOrTheLogOnADataSetNamedAnyWayIsRefused) {
    fs::create_directories(dir_ / "in2");
    fs::copy_file(dir_ / "in" / "s.csv", dir_ / "in2" / "s.csv");
    const std::string quoted_in =
        "proc velmoranth data='in/s.csv' out=work.r print=descstats; by g; id date interval=month; var x; run;\n";
    const std::string later_library =
        "libname d 'in';\n"
        "proc velmoranth data=d.s print=descstats; by g; id date interval=month; var x; run;\n"
        "libname e 'in2';\n"
        "proc velmoranth data=e.s print=descstats; by g; id date interval=month; var x; run;\n";
    const std::string quoted_out =
        "libname d 'in';\nproc velmoranth data=d.s out='out/r'; by g; id date interval=month; var x; run;\n";
    // an old data set on the quoted output
    std::ofstream(dir_ / "out" / "r.csv") << "old\n";
    struct Case {
        const char* name;
        std::string program;
        const char* options;
        int status;
        const char* says;  // in the log, or on standard error for status 2
    } cases[] = {
        {"the listing on a quoted input", quoted_in, "--log log.txt --listing in/s.csv", 1, "in/s.csv is the listing."},
        {"the report on a quoted input", quoted_in, "--log log.txt --html in/s.csv", 1, "in/s.csv is the HTML report."},
        {"the listing in a library assigned after the first part", later_library, "--log log.txt --listing in2/s.csv",
         1, "in2/s.csv is the listing."},
        {"the report in a library assigned after the first part", later_library, "--log log.txt --html ./in2/s.csv", 1,
         "in2/s.csv is the HTML report."},
        {"the log on a quoted input", quoted_in, "--log in/s.csv", 2,
         "cannot run: --log in/s.csv is the data set 'in/s.csv'"},
        {"the log on a quoted output", quoted_out, "--log out/r.csv", 2,
         "cannot run: --log out/r.csv is the data set 'out/r'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        program(c.program);
        expect_refused(c.options, c.status, c.says);
    }
}

// A member that is a symbolic link out of its folder is that file: the listing, the
// report or the log on it (by its own path or through another link) is refused.
TEST_F(SharedFiles, APrintedFileOrTheLogOnAMemberLinkedOutOfItsFolderIsRefused) {
    fs::create_directories(dir_ / "store");
    std::ofstream(dir_ / "store" / "r.csv") << "date,x\n2020-01-01,1\n";
    fs::create_symlink("../store/r.csv", dir_ / "out" / "r.csv");
    fs::create_symlink("store/r.csv", dir_ / "lnk");
    program(
        "libname d 'in'; libname o 'out';\n"
        "proc velmoranth data=d.s print=descstats; by g; id date interval=month; var x; run;\n");
    struct Case {
        const char* options;
        int status;
        const char* says;  // in the log, or on standard error for status 2
    } cases[] = {
        {"--log log.txt --listing store/r.csv", 1,
         "ERROR: The listing cannot be written: store/r.csv is the data set O.R."},
        {"--log log.txt --html lnk", 1, "ERROR: The HTML report cannot be written: lnk is the data set O.R."},
        {"--log lnk", 2, "cannot run: --log lnk is the data set O.R"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        expect_refused(c.options, c.status, c.says);
    }
}

// What the log says at these edges: a data set named by its path is named so in the
// notes; a descriptor left open for reading only, given as an output, is said to be
// so; a refused document is one ERROR of the refusal and the step's own.
TEST_F(SharedFiles, MessagesNameWhatHappened) {
    std::ofstream(dir_ / "notes.txt") << "notes\n";
    const std::string quoted =
        "proc velmoranth data='in/s.csv' out='out/q' print=descstats; by g; id date interval=month; var x; run;\n";
    struct Case {
        const char* name;
        std::string program;
        const char* options;  // before p.vm; 3 is notes.txt, open for reading
        std::vector<std::string> says;
        size_t errors;
    } cases[] = {
        {"a data set named by its path",
         quoted,
         "--log log.txt --listing out/l.txt",
         {"NOTE: The data set 'in/s.csv' has no metadata file", "NOTE: 'out/q.csv' written: "},
         0},
        {"the listing on a descriptor open for reading",
         quoted,
         "--log log.txt --listing /dev/fd/3",
         {"ERROR: The listing cannot be written: cannot write /dev/fd/3: it is open only for reading."},
         1},
        {"a document on a descriptor open for reading",
         document_step("/dev/fd/3"),
         "--log log.txt --listing out/l.txt",
         {"ERROR: The file of fileref XI cannot be opened: cannot write /dev/fd/3: it is open only for reading.",
          "ERROR: The OUTXMLINFO= document of fileref XI cannot be opened."},
         2},
        {"a document refused as the listing",
         document_step("out/l.txt"),
         "--log log.txt --listing out/l.txt",
         {"ERROR: The file of fileref XI cannot be opened: out/l.txt is the listing."},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        program(c.program);
        fs::remove(dir_ / "log.txt");
        EXPECT_EQ(shell(std::string("velmoranth ") + c.options + " p.vm 3<notes.txt >stdout.txt"),
                  c.errors == 0 ? 0 : 1);
        const std::string log = file("log.txt");
        for (const std::string& line : c.says) EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
        size_t errors = 0;
        for (size_t at = log.find("ERROR"); at != std::string::npos; at = log.find("ERROR", at + 1)) ++errors;
        EXPECT_EQ(errors, c.errors) << log;
        EXPECT_EQ(log.find(" .S "), std::string::npos) << log;
    }
    // the log itself on it: refused before the run
    program(quoted);
    EXPECT_EQ(shell("velmoranth --log /dev/fd/3 p.vm 3<notes.txt >stdout.txt 2>stderr.txt"), 2);
    EXPECT_EQ(file("stderr.txt"), "velmoranth: cannot write log /dev/fd/3: it is open only for reading\n");
    EXPECT_EQ(file("notes.txt"), "notes\n");
}

}  // namespace
