// How a run ends when the world around it misbehaves: librefs that spell one folder
// differently, pipes whose readers go away or stop reading, and signals at every
// moment of a step and after the last one. Each run is a child process watched with a deadline, so that a
// run that hangs fails its test instead of blocking the suite.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// A child's end: its exit status, or the signal that ended it (-1 for none), and
// whether it had to be killed at the deadline.
struct Ending {
    int status = -1;
    int signal = -1;
    bool hung = false;
    double seconds = 0;
};

// Waits for pid until the deadline; a child still running then is killed.
Ending wait_for(pid_t pid, std::chrono::milliseconds deadline) {
    const auto start = Clock::now();
    Ending e;
    int raw = 0;
    for (;;) {
        const pid_t got = ::waitpid(pid, &raw, WNOHANG);
        if (got == pid) break;
        if (Clock::now() - start > deadline) {
            e.hung = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &raw, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    e.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (WIFEXITED(raw)) e.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) e.signal = WTERMSIG(raw);
    return e;
}

class RunEnds : public cmdtest::Command {
protected:
    void SetUp() override {
        Command::SetUp();
        fs::create_directories(dir_ / "in");
        fs::create_directories(dir_ / "out");
        fs::create_directories(dir_ / "tmp");
        std::ofstream(dir_ / "in" / "s.csv") << "date,x\n2020-01-01,1\n2020-02-01,2\n2020-03-01,4\n2020-04-01,3\n";
    }
    // Starts the command in the test's folder with its own temporary folder; the
    // standard output and error go to the descriptors given (-1: a file of the test).
    pid_t start(const std::vector<std::string>& args, int out_fd = -1, int err_fd = -1,
                const std::function<void()>& in_child = {}) {
        const std::string bin = std::string(VM_BINARY_DIR) + "/velmoranth";
        const std::string out = (dir_ / "out.txt").string(), err = (dir_ / "err.txt").string();
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
        if (::chdir(dir_.c_str()) != 0) ::_exit(126);
        const int o = out_fd >= 0 ? out_fd : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = err_fd >= 0 ? err_fd : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, 1);
        ::dup2(e, 2);
        // the test's own pipe ends stay out of the child
        for (int fd = 3; fd < 256; ++fd) ::close(fd);
        std::vector<char*> argv{const_cast<char*>(bin.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (in_child) in_child();
        ::execv(bin.c_str(), argv.data());
        ::_exit(127);
    }
    Ending run_within(const std::vector<std::string>& args, int seconds = 60) {
        return wait_for(start(args), std::chrono::seconds(seconds));
    }
    std::string program(const std::string& text) {
        std::ofstream(dir_ / "p.vm") << text;
        return "p.vm";
    }
    std::string file(const std::string& rel) const { return slurp((dir_ / rel).string()); }
    // An input of groups BY g, long enough a step for a signal to find it running.
    void write_groups(int groups) {
        std::ofstream in(dir_ / "in" / "g.csv");
        in << "g,date,x\n";
        for (int g = 0; g < groups; ++g)
            for (int m = 0; m < 60; ++m)
                in << g << ",20" << 10 + m / 12 << "-" << (m % 12 < 9 ? "0" : "") << m % 12 + 1 << "-01,"
                   << g * 0.5 + m + (m * 7 % 5) << "\n";
    }
    // Every file of the output library and its contents.
    std::map<std::string, std::string> outputs() const {
        std::map<std::string, std::string> found;
        // a temporary file is no output (the test looks for those of its own)
        for (const auto& e : fs::directory_iterator(dir_ / "out"))
            if (e.path().filename().string()[0] != '.') found[e.path().filename().string()] = slurp(e.path().string());
        return found;
    }
    void put_outputs(const std::map<std::string, std::string>& files) {
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
        for (const auto& [name, text] : files) std::ofstream(dir_ / "out" / name) << text;
    }
    // The temporary files left in a folder, and in the run's temporary folder.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        for (const char* folder : {"out", "in", "tmp"})
            for (const auto& e : fs::directory_iterator(dir_ / folder))
                if (std::string(folder) == "tmp" || e.path().filename().string().find(".tmp-") != std::string::npos)
                    found.push_back(e.path().string());
        return found;
    }
};

TEST_F(RunEnds, LibrefsSpellingOneFolderDifferentlyCommitTogether) {
    fs::create_symlink(dir_ / "out", dir_ / "link");
    const std::string abs = (dir_ / "out").string();
    struct Case {
        const char* name;
        std::string libnames;
        std::vector<std::string> options;
    } cases[] = {
        {"trailing slash", "libname a 'out'; libname b 'out/';", {}},
        {"dot", "libname a 'out'; libname b './out';", {}},
        {"absolute", "libname a 'out'; libname b '" + abs + "';", {}},
        {"symbolic link", "libname a 'out'; libname b 'link';", {}},
        {"three spellings", "libname a 'out/'; libname b 'link/';", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ / "out" / "r.csv");
        fs::remove(dir_ / "out" / "sm.csv");
        Ending e = run_within({"--log", "log.txt",
                               program("libname d 'in'; " + c.libnames +
                                       " proc velmoranth data=d.s out=a.r outsum=b.sm; id date interval=month; "
                                       "var x; run;")});
        ASSERT_FALSE(e.hung) << "the run waited at its commit: " << file("log.txt");
        EXPECT_EQ(e.status, 0) << file("log.txt");
        EXPECT_TRUE(fs::exists(dir_ / "out" / "r.csv"));
        EXPECT_TRUE(fs::exists(dir_ / "out" / "sm.csv"));
    }
    // the WORK library named by another spelling of a libref's folder
    fs::remove(dir_ / "out" / "r.csv");
    Ending e = run_within({"--work", "./out", "--log", "log.txt",
                           program("libname d 'in'; libname o 'out'; proc velmoranth data=d.s out=work.r outsum=o.sm; "
                                   "id date interval=month; var x; run;")});
    ASSERT_FALSE(e.hung) << "the run waited at its commit: " << file("log.txt");
    EXPECT_EQ(e.status, 0) << file("log.txt");
    EXPECT_TRUE(fs::exists(dir_ / "out" / "r.csv"));
}

// A program of two steps, the first printing (and writing the document of fileref XI
// when XI is named), both writing to the output library.
std::string two_steps(const std::string& document = "") {
    return "libname d 'in'; libname o 'out';" + (document.empty() ? "" : " filename xi '" + document + "';") +
           "\n"
           "proc velmoranth data=d.g out=o.r print=descstats" +
           (document.empty() ? "" : " outxmlinfo=xi xml=all") +
           "; by g; id date interval=month; var x; run;\n"
           "proc velmoranth data=d.s out=o.second; id date interval=month; var x; run;\n";
}

// Every output on a pipe whose reader went away, before the start or while it is
// read, fails its step before the step's files take their places, and no later step
// runs: the listing, the log, an XML document.
TEST_F(RunEnds, AClosedPipeFailsTheStepAndEndsTheRun) {
    write_groups(400);
    ASSERT_EQ(::mkfifo((dir_ / "x.fifo").c_str(), 0600), 0);
    put_outputs({{"r.csv", "old\n"}});
    enum Closed { ListingBeforeStart, ListingWhileRead, LogBeforeStart, DocumentBeforeStart, DocumentWhileRead };
    for (Closed closed :
         {ListingBeforeStart, ListingWhileRead, LogBeforeStart, DocumentBeforeStart, DocumentWhileRead}) {
        SCOPED_TRACE(closed);
        const bool document = closed == DocumentBeforeStart || closed == DocumentWhileRead;
        // the document goes to standard output, or to a FIFO read as `head` reads
        const std::string doc = closed == DocumentWhileRead ? "x.fifo" : "/dev/stdout";
        std::vector<std::string> args = {program(two_steps(document ? doc : ""))};
        if (closed == LogBeforeStart)
            args.insert(args.begin(), {"--listing", "listing.txt"});
        else if (document)
            args.insert(args.begin(), {"--log", "log.txt", "--listing", "listing.txt"});
        else
            args.insert(args.begin(), {"--log", "log.txt"});
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        if (closed == DocumentWhileRead) {
            ::close(fds[0]);
            fds[0] = ::open((dir_ / "x.fifo").c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(fds[0], 0);
            ::fcntl(fds[0], F_SETPIPE_SZ, 4096);
        }
        const pid_t pid = closed == LogBeforeStart ? start(args, -1, fds[1]) : start(args, fds[1], -1);
        ::close(fds[1]);
        if (closed == ListingWhileRead || closed == DocumentWhileRead) {
            // the reader takes the output's first bytes and goes, as `head` does
            char buf[256];
            ssize_t got = -1;
            for (int i = 0; i < 60000 && got <= 0; ++i) {
                got = ::read(fds[0], buf, sizeof buf);
                if (got <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_GT(got, 0) << "nothing came: " << file("log.txt");
        }
        ::close(fds[0]);
        Ending e = wait_for(pid, std::chrono::seconds(60));
        ASSERT_FALSE(e.hung);
        EXPECT_EQ(e.signal, -1) << "ended by a signal";
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(file("out/r.csv"), "old\n") << "a failed step replaces nothing";
        EXPECT_FALSE(fs::exists(dir_ / "out" / "second.csv")) << "no later step runs";
        EXPECT_TRUE(leftovers().empty()) << leftovers().front();
        if (closed != LogBeforeStart) {
            const std::string log = file("log.txt");
            const std::string what = document ? "the document of fileref XI" : "the listing";
            EXPECT_NE(log.find(document ? "ERROR: Writing to the file of fileref XI failed: " + doc + ": Broken pipe."
                                        : "ERROR: The listing cannot be written: cannot write standard output: "
                                          "Broken pipe."),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find("ERROR: The pipe of " + what + " was closed; no later step ran."), std::string::npos)
                << log;
            EXPECT_EQ(log.find("data=d.s"), std::string::npos) << "the second step's echo: " << log;
            EXPECT_EQ(log.find("NOTE: O.R written"), std::string::npos) << log;
        }
        if (closed == LogBeforeStart || document) {
            EXPECT_FALSE(fs::exists(dir_ / "listing.txt")) << "the failed step's listing replaces nothing";
        }
    }
}

TEST_F(RunEnds, AReportOnAClosedPipeSaysThePipeWasClosed) {
    write_groups(400);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // the report, far larger than the pipe holds, goes to a pipe nobody reads any more
    const pid_t pid = start(
        {"--html", "/dev/stdout", "--listing", "listing.txt", "--log", "log.txt", program(two_steps())}, fds[1], -1);
    ::close(fds[1]);
    ::close(fds[0]);
    Ending e = wait_for(pid, std::chrono::seconds(60));
    ASSERT_FALSE(e.hung);
    EXPECT_EQ(e.signal, -1) << "ended by a signal";
    EXPECT_EQ(e.status, 1);
    const std::string log = file("log.txt");
    EXPECT_NE(log.find("ERROR: The HTML report cannot be written: cannot write /dev/stdout: Broken pipe."),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Illegal seek"), std::string::npos) << log;
}

// Waits (a minute at most) until a pipe that no one reads is full but for its last
// bytes: its writer waits; false when it never fills.
bool wait_until_full(int reader) {
    const int room = ::fcntl(reader, F_GETPIPE_SZ);
    int held = 0;
    for (int i = 0; i < 60000 && held < room - 256; ++i) {
        ::ioctl(reader, FIONREAD, &held);
        if (held < room - 256) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return held >= room - 256;
}

// Writes to a pipe cannot be taken back: a signal while an output goes to a pipe
// whose reader has stopped (the report after the last step, a document at its step's
// end, the listing during its step) ends the run at once with 128 + n and an ERROR
// naming the output cut short; the files of the run hold what they would otherwise.
TEST_F(RunEnds, ASignalWhileAPipeTakesAnOutputSaysItWasCutShort) {
    write_groups(400);
    ASSERT_EQ(::mkfifo((dir_ / "p.fifo").c_str(), 0600), 0);
    const std::string step =
        "proc velmoranth data=d.g out=o.r outxmlinfo=xi xml=all print=descstats; by g; id date interval=month; var "
        "x; run;\n";
    auto prog = [&](const std::string& doc) {
        return program("libname d 'in'; libname o 'out'; filename xi '" + doc + "';\n" + step);
    };
    // the listing of the step and its data set, from a run that is left alone
    ASSERT_EQ(run_within({"--log", "log.txt", "--listing", "out/l.txt", "--html", "ref.html", prog("x.xml")}).status, 0)
        << file("log.txt");
    const std::string listing = file("out/l.txt"), data = file("out/r.csv");
    const std::string after = "every step had run and the HTML report was cut short.\n";
    const std::string in_step = "the step in progress replaced no output, ";
    struct Case {
        const char* name;
        bool fifo;  // else a pipe on standard output
        std::vector<std::string> args;
        const char* doc;   // the document's file
        std::string says;  // after "signal SIGxxx: "
        bool step_done;
    } cases[] = {
        {"the report on a FIFO after the last step",
         true,
         {"--listing", "out/l.txt", "--html", "p.fifo"},
         "x.xml",
         after,
         true},
        {"the report on standard output after the last step",
         false,
         {"--listing", "out/l.txt", "--html", "/dev/stdout"},
         "x.xml",
         after,
         true},
        {"a document on a FIFO at its step's end",
         true,
         {"--listing", "out/l.txt"},
         "p.fifo",
         in_step + "the document of fileref XI was cut short and no later step ran.\n",
         false},
        {"the listing on standard output during its step",
         false,
         {},
         "x.xml",
         in_step + "the listing was cut short and no later step ran.\n",
         false},
    };
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    const char* names[] = {"SIGTERM", "SIGINT", "SIGHUP"};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int sig = signals[round % 3];
        const std::string name = names[round++ % 3];
        put_outputs({{"r.csv", "old\n"}, {"l.txt", "old\n"}});
        fs::remove(dir_ / "log.txt");
        std::vector<std::string> args = {"--log", "log.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(prog(c.doc));
        // a reader that takes nothing: the pipe's smallest room fills and the writer waits
        int reader = -1;
        pid_t pid = -1;
        if (c.fifo) {
            reader = ::open((dir_ / "p.fifo").c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
            ::fcntl(reader, F_SETPIPE_SZ, 4096);
            pid = start(args);
        } else {
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            ::fcntl(fds[0], F_SETPIPE_SZ, 4096);
            reader = fds[0];
            pid = start(args, fds[1]);
            ::close(fds[1]);
        }
        ASSERT_TRUE(wait_until_full(reader)) << "the output never filled the pipe: " << file("log.txt");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(pid, sig);
        Ending e = wait_for(pid, std::chrono::seconds(30));
        ::close(reader);
        ASSERT_FALSE(e.hung);
        EXPECT_LT(e.seconds, 2.0);
        EXPECT_EQ(e.status, 128 + sig);
        const std::string log = file("log.txt");
        const std::string line = "ERROR: The run was interrupted by signal " + name + ": " + c.says;
        ASSERT_GE(log.size(), line.size()) << log;
        EXPECT_EQ(log.substr(log.size() - line.size()), line) << log;
        EXPECT_EQ(file("out/r.csv"), c.step_done ? data : "old\n");
        if (!c.args.empty()) {
            EXPECT_EQ(file("out/l.txt"), c.step_done ? listing : "old\n");
        }
        EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    }
}

// Whether the process of /proc/PID has ended (or is gone).
bool has_ended(const fs::path& proc) {
    std::ifstream stat(proc / "stat");
    std::string pid_text, name, state;
    stat >> pid_text >> name >> state;
    return !stat || state == "Z";
}

// Makes in/NAME a data set whose metadata file is a FIFO that no one writes: a step
// that reads it waits in the metadata's opening until the test ends the run, a
// point of the step the test controls whatever the machine's speed.
void hold_input(const fs::path& dir, const std::string& name) {
    std::ofstream(dir / "in" / (name + ".csv")) << "date,x\n2020-01-01,1\n2020-02-01,2\n";
    ASSERT_EQ(::mkfifo((dir / "in" / (name + ".meta.json")).c_str(), 0600), 0);
}

// Waits until a thread of the child waits for a FIFO's other end (the held input's
// opening); false when the child ended first.
bool wait_until_held(pid_t pid) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    for (int i = 0; i < 600000; ++i) {
        std::error_code ec;
        for (fs::directory_iterator it(proc / "task", ec), end; !ec && it != end; it.increment(ec)) {
            std::ifstream wchan(it->path() / "wchan");
            std::string where;
            if (std::getline(wchan, where) && where == "wait_for_partner") return true;
        }
        if (has_ended(proc)) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

// The listing and the report grow beside their files through the run: a signal puts
// in place those of the steps done, whole; a kill leaves the old files. The second
// step is held at its input's opening when the signal comes.
TEST_F(RunEnds, ASignalLeavesThePrintedFilesOfTheStepsDoneAndAKillTheOldOnes) {
    write_groups(200);
    hold_input(dir_, "h");
    const std::string first =
        "libname d 'in'; libname o 'out';\n"
        "proc velmoranth data=d.s out=o.first print=descstats; id date interval=month; var x; run;\n"
        "proc velmoranth data=d.g out=o.groups print=descstats; by g; id date interval=month; var x; run;\n";
    const std::vector<std::string> printed = {"--log", "log.txt", "--listing", "out/l.txt", "--html", "out/r.html"};
    auto with = [&](const std::string& prog) {
        std::vector<std::string> args = printed;
        args.push_back(program(prog));
        return args;
    };
    ASSERT_EQ(run_within(with(first)).status, 0) << file("log.txt");
    const std::string listing = file("out/l.txt"), report = file("out/r.html");
    ASSERT_FALSE(listing.empty());
    const auto held_step =
        with(first + "proc velmoranth data=d.h out=o.r print=descstats; id date interval=month; var x; run;\n");
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig);
        put_outputs({{"l.txt", "old listing\n"}, {"r.html", "old report\n"}});
        fs::remove(dir_ / "log.txt");
        const pid_t pid = start(held_step);
        ASSERT_TRUE(wait_until_held(pid)) << file("log.txt");
        // the held step is the third: the first two took their places
        ASSERT_TRUE(fs::exists(dir_ / "out" / "first.csv") && fs::exists(dir_ / "out" / "groups.csv"))
            << file("log.txt");
        ::kill(pid, sig);
        Ending e = wait_for(pid, std::chrono::seconds(30));
        ASSERT_FALSE(e.hung);
        EXPECT_FALSE(fs::exists(dir_ / "out" / "r.csv"));
        if (sig == SIGKILL) {
            EXPECT_EQ(e.signal, SIGKILL);
            EXPECT_EQ(file("out/l.txt"), "old listing\n");
            EXPECT_EQ(file("out/r.html"), "old report\n");
            for (const std::string& f : leftovers()) fs::remove_all(f);
            continue;
        }
        EXPECT_EQ(e.status, 128 + sig);
        EXPECT_NE(file("log.txt").find("ERROR: The run was interrupted by signal SIGTERM: the step in progress "
                                       "replaced no output and no later step ran."),
                  std::string::npos)
            << file("log.txt");
        EXPECT_EQ(file("out/l.txt"), listing);
        EXPECT_EQ(file("out/r.html"), report);
        EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    }
}

// A report another process cuts while the run grows it is an ERROR naming the report
// at the run's end, never a death by SIGBUS nor a report with a hole where the cut
// was: the old report stays and no temporary file is left. Cut beside its file while
// the second step is held at its input's opening (the step then writes its part),
// and, for a report on a FIFO, the scratch file it is kept in cut while the run
// writes it to the FIFO.
TEST_F(RunEnds, AReportCutWhileTheRunHasItIsAnError) {
    write_groups(400);
    hold_input(dir_, "h");
    const std::string groups =
        "libname d 'in'; libname o 'out';\n"
        "proc velmoranth data=d.g out=o.groups print=descstats; by g; id date interval=month; var x; run;\n";
    const std::string cut_error = "ERROR: The HTML report cannot be written: cannot read ";
    auto expect_cut = [&](const Ending& e, const std::string& what) {
        ASSERT_FALSE(e.hung);
        EXPECT_EQ(e.signal, -1) << "ended by a signal";
        EXPECT_EQ(e.status, 1);
        EXPECT_NE(file("log.txt").find(cut_error + what + ": another process cut it short."), std::string::npos)
            << file("log.txt");
        EXPECT_EQ(cmdtest::sanitizer_report(file("err.txt")), "");
        EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    };
    {
        SCOPED_TRACE("beside its file");
        put_outputs({{"r.html", "old report\n"}});
        const pid_t pid = start({"--log", "log.txt", "--html", "out/r.html",
                                 program(groups + "proc velmoranth data=d.h out=o.r print=descstats; id date "
                                                  "interval=month; var x; run;\n")});
        ASSERT_TRUE(wait_until_held(pid)) << file("log.txt");
        std::vector<fs::path> grown;
        for (const auto& e : fs::directory_iterator(dir_ / "out"))
            if (e.path().filename().string().rfind(".r.html.tmp-", 0) == 0) grown.push_back(e.path());
        ASSERT_EQ(grown.size(), 1u);
        ASSERT_EQ(::truncate(grown[0].c_str(), static_cast<off_t>(fs::file_size(grown[0]) / 2)), 0);
        // the held input's metadata: the step goes on and writes its part after the cut
        std::ofstream(dir_ / "in" / "h.meta.json")
            << R"({"variables":[{"name":"date","type":"numeric","format":"E8601DA10."},{"name":"x","type":"numeric"}]})";
        expect_cut(wait_for(pid, std::chrono::seconds(60)), "out/" + grown[0].filename().string());
        EXPECT_EQ(file("out/r.html"), "old report\n");
        EXPECT_TRUE(fs::exists(dir_ / "out" / "r.csv")) << "the step itself succeeded";
    }
    {
        SCOPED_TRACE("on a FIFO");
        ASSERT_EQ(::mkfifo((dir_ / "p.fifo").c_str(), 0600), 0);
        const int reader = ::open((dir_ / "p.fifo").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        ::fcntl(reader, F_SETPIPE_SZ, 4096);
        const pid_t pid = start({"--log", "log.txt", "--html", "p.fifo", program(groups)});
        // the reader takes nothing until the writer waits with the report's first bytes
        ASSERT_TRUE(wait_until_full(reader)) << "the report never filled the pipe: " << file("log.txt");
        // the scratch file that holds the report: the run's open file that begins as it does
        int cut = 0;
        const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
        for (const auto& e : fs::directory_iterator(fds)) {
            const int fd = ::open(e.path().c_str(), O_RDWR | O_CLOEXEC);
            char start[15] = {};
            if (fd >= 0 && ::pread(fd, start, sizeof start, 0) == 15 && std::string(start, 15) == "<!DOCTYPE html>" &&
                ::ftruncate(fd, 0) == 0)
                ++cut;
            if (fd >= 0) ::close(fd);
        }
        ASSERT_EQ(cut, 1);
        // what the run still writes is read to its end
        ::fcntl(reader, F_SETFL, 0);
        std::string got;
        char chunk[65536];
        for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<size_t>(n));
        ::close(reader);
        expect_cut(wait_for(pid, std::chrono::seconds(60)), "a scratch file");
        EXPECT_EQ(got.rfind("<!DOCTYPE html>", 0), 0u);
        EXPECT_EQ(got.find("</html>"), std::string::npos) << "the report is not ended";
    }
}

// A temporary name of this program, of the boot id given (this kernel's by default).
std::string our_temporary_name(const std::string& base, std::string boot = "") {
    if (boot.empty()) std::getline(std::ifstream("/proc/sys/kernel/random/boot_id"), boot);
    return "." + base + ".tmp-velmoranth-" + boot + "-0123456789abcdef";
}

// Holds an open file description lock on path, as a running run holds its files'.
int hold_lock(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A leftover is a file of this program that no running run holds: a user's files of
// a like shape, names of another boot and files whose lock is held stay; a killed
// run's files and work folder go with the next run.
TEST_F(RunEnds, LeftoversAreKnownByTheirLock) {
    const std::string prog = program(
        "libname d 'in'; libname o 'out';\n"
        "proc velmoranth data=d.s out=o.r; id date interval=month; var x; run;\n");
    const std::vector<std::string> users = {".sales.tmp-2024-06.csv", ".report.tmp-1999-final.html",
                                            ".x.tmp-123456789-a", ".r.csv.tmp-1-1"};
    for (const std::string& f : users) std::ofstream(dir_ / "in" / f) << "mine\n";
    const std::string other_boot = our_temporary_name("r.csv", "00000000-0000-4000-8000-000000000000");
    const std::string held = our_temporary_name("held.csv"), stale = our_temporary_name("stale.csv");
    for (const std::string& f : {other_boot, held, stale, stale + ".meta.json"})
        std::ofstream(dir_ / "out" / f) << "x\n";
    const int lock = hold_lock(dir_ / "out" / held);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(run_within({"--log", "log.txt", prog}).status, 0) << file("log.txt");
    ::close(lock);
    for (const std::string& f : users) {
        EXPECT_EQ(file("in/" + f), "mine\n") << f;
        fs::remove(dir_ / "in" / f);
    }
    EXPECT_TRUE(fs::exists(dir_ / "out" / other_boot)) << "a name of another boot is left for a run there";
    EXPECT_TRUE(fs::exists(dir_ / "out" / held)) << "a file whose lock is held is kept";
    EXPECT_FALSE(fs::exists(dir_ / "out" / stale));
    EXPECT_FALSE(fs::exists(dir_ / "out" / (stale + ".meta.json")));
    for (const std::string& f : {other_boot, held}) fs::remove(dir_ / "out" / f);

    // a run killed with its printed files growing and its work folder made
    hold_input(dir_, "h");
    std::ofstream(dir_ / "k.vm") << "libname d 'in'; libname o 'out';\n"
                                    "proc velmoranth data=d.s out=o.r print=descstats; id date interval=month; "
                                    "var x; run;\n"
                                    "proc velmoranth data=d.h out=o.h; id date interval=month; var x; run;\n";
    const pid_t pid = start({"--log", "log.txt", "--listing", "out/l.txt", "--html", "out/r.html", "k.vm"});
    ASSERT_TRUE(wait_until_held(pid)) << file("log.txt");
    ::kill(pid, SIGKILL);
    ASSERT_EQ(wait_for(pid, std::chrono::seconds(30)).signal, SIGKILL);
    ASSERT_GE(leftovers().size(), 3u) << "the listing's and the report's files and the work folder";
    ASSERT_EQ(run_within({"--log", "log.txt", prog}).status, 0) << file("log.txt");
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

// A run in another process id namespace (a container on the same kernel) sees no
// process of a running run's id, but the run's locks: its files stay.
TEST_F(RunEnds, ARunInAnotherPidNamespaceLeavesARunningRunsFilesAlone) {
    ASSERT_EQ(::geteuid(), 0u) << "a new process id namespace is made as root";
    hold_input(dir_, "h");
    const pid_t pid = start({"--log", "log.txt", "--listing", "out/l.txt", "--html", "out/r.html",
                             program("libname d 'in'; libname o 'out';\n"
                                     "proc velmoranth data=d.s out=o.r print=descstats; id date interval=month; "
                                     "var x; run;\n"
                                     "proc velmoranth data=d.h out=o.h; id date interval=month; var x; run;\n")});
    ASSERT_TRUE(wait_until_held(pid)) << file("log.txt");
    const std::vector<std::string> held = leftovers();
    ASSERT_GE(held.size(), 3u);
    std::ofstream(dir_ / "q.vm") << "libname d 'in'; libname o 'out';\n"
                                    "proc velmoranth data=d.s out=o.q; id date interval=month; var x; run;\n";
    const std::string other = "cd " + dir_.string() + " && TMPDIR=" + (dir_ / "tmp").string() +
                              " unshare -p -f --mount-proc " + VM_BINARY_DIR + "/velmoranth --log q.log q.vm";
    EXPECT_EQ(std::system(other.c_str()), 0) << file("q.log");
    EXPECT_TRUE(fs::exists(dir_ / "out" / "q.csv")) << file("q.log");
    EXPECT_EQ(leftovers(), held);
    ::kill(pid, SIGTERM);
    Ending e = wait_for(pid, std::chrono::seconds(30));
    EXPECT_EQ(e.status, 128 + SIGTERM) << file("log.txt");
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

// Two runs on one library and one temporary folder, each sweeping while the other
// makes its files: no run loses one.
TEST_F(RunEnds, TwoRunsSweepingEachOtherLoseNoFile) {
    std::ofstream(dir_ / "a.vm") << "libname d 'in'; libname o 'out';\n"
                                    "proc velmoranth data=d.s out=o.a outsum=o.as; id date interval=month; var x; "
                                    "run;\n";
    std::ofstream(dir_ / "b.vm") << "libname d 'in'; libname o 'out';\n"
                                    "proc velmoranth data=d.s out=o.b outsum=o.bs; id date interval=month; var x; "
                                    "run;\n";
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const pid_t a = start({"--log", "a.log", "a.vm"});
        const pid_t b = start({"--log", "b.log", "b.vm"});
        const Ending ea = wait_for(a, std::chrono::seconds(60)), eb = wait_for(b, std::chrono::seconds(60));
        ASSERT_EQ(ea.status, 0) << file("a.log");
        ASSERT_EQ(eb.status, 0) << file("b.log");
        for (const char* f : {"a.csv", "as.csv", "b.csv", "bs.csv"}) ASSERT_TRUE(fs::exists(dir_ / "out" / f)) << f;
    }
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

// Starts the long step with its log going to the test's file, and signals it once
// its outputs' temporary files exist.
TEST_F(RunEnds, SIGHUPEndsTheRunLikeSIGTERM) {
    write_groups(2000);
    const pid_t pid = start({"--log", "log.txt", program(two_steps())});
    bool seen = false;
    for (int i = 0; i < 20000 && !seen; ++i) {
        for (const auto& e : fs::directory_iterator(dir_ / "out"))
            seen |= e.path().filename().string().find(".tmp-") != std::string::npos;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(seen) << "the run wrote no temporary file";
    ::kill(pid, SIGHUP);
    Ending e = wait_for(pid, std::chrono::seconds(60));
    ASSERT_FALSE(e.hung);
    EXPECT_EQ(e.status, 128 + SIGHUP);
    const std::string log = file("log.txt");
    const std::string line =
        "\nERROR: The run was interrupted by signal SIGHUP: the step in progress replaced no output and no later step "
        "ran.\n";
    ASSERT_GE(log.size(), line.size());
    EXPECT_EQ(log.substr(log.size() - line.size()), line) << log;
    EXPECT_FALSE(fs::exists(dir_ / "out" / "r.csv"));
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

TEST_F(RunEnds, ASignalEndsARunWhoseLogPipeIsFull) {
    // a step whose echo alone fills the smallest pipe the system gives
    std::string filler;
    for (int i = 0; i < 400; ++i) filler += "  /* a line of the program that the log echoes */\n";
    write_groups(2000);
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ::fcntl(fds[0], F_SETPIPE_SZ, 4096);
        const int room = ::fcntl(fds[0], F_GETPIPE_SZ);
        const pid_t pid = start({program("libname d 'in'; libname o 'out';\nproc velmoranth data=d.g out=o.r;\n" +
                                         filler + " by g; id date interval=month; var x; run;\n")},
                                -1, fds[1]);
        ::close(fds[1]);
        // the reader never reads: wait until the pipe is full
        int held = 0;
        for (int i = 0; i < 10000 && held < room - 256; ++i) {
            ::ioctl(fds[0], FIONREAD, &held);
            if (held < room - 256) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GE(held, room - 256) << "the log never filled the pipe";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(pid, sig);
        Ending e = wait_for(pid, std::chrono::seconds(30));
        ::close(fds[0]);
        ASSERT_FALSE(e.hung);
        EXPECT_LT(e.seconds, 2.0);
        EXPECT_EQ(e.status, 128 + sig);
        EXPECT_FALSE(fs::exists(dir_ / "out" / "r.csv"));
        EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    }
}

// Waits until the child holds `file` open (the read of it has begun), or has ended;
// false when it never opened it.
bool wait_until_open(pid_t pid, const fs::path& file) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    for (int i = 0; i < 600000; ++i) {
        std::error_code ec;
        for (fs::directory_iterator it(proc / "fd", ec), end; !ec && it != end; it.increment(ec))
            if (fs::read_symlink(it->path(), ec) == file) return true;
        if (has_ended(proc)) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

// An input of four million rows that changes while the step reads it: cut short,
// a byte written over in place, or the whole file written again through its name,
// at moments from the opening pass over its rows to the step reading them back,
// with the workers and without. Each is an ERROR naming the file and the output is
// left as it was: never an exit 0 with what was lost, never a death by SIGBUS. The
// sanitizer build runs it too: its SIGBUS handler lets the program install its own
// (handle_sigbus=1, stated here for the child).
TEST_F(RunEnds, AnInputThatChangesWhileItIsReadFailsTheStep) {
    write_groups(66667);
    const fs::path input = fs::canonical(dir_ / "in" / "g.csv");
    const std::string whole = file("in/g.csv");
    const char* before = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", ((before && *before ? std::string(before) + ":" : "") + "handle_sigbus=1").c_str(), 1);
    const std::string prog = program(
        "libname d 'in'; libname o 'out';\n"
        "proc velmoranth data=d.g out=o.r; by g; id date interval=month; var x; run;\n");
    // the read's length, from the file's opening to the run's end, when nothing changes
    std::map<int, double> read_seconds;
    for (int threads : {1, 4}) {
        put_outputs({{"r.csv", "old\n"}});
        const pid_t pid = start({"--set", "THREADS=" + std::to_string(threads), "--log", "log.txt", prog});
        ASSERT_TRUE(wait_until_open(pid, input));
        Ending e = wait_for(pid, std::chrono::seconds(600));
        ASSERT_EQ(e.status, 0) << file("log.txt");
        ASSERT_NE(file("out/r.csv"), "old\n");
        read_seconds[threads] = e.seconds;
    }
    enum Change { Cut, WrittenOver, WrittenAgain };
    auto change = [&](Change c) {
        if (c == Cut) {
            ASSERT_EQ(::truncate(input.c_str(), static_cast<off_t>(whole.size() * 2 / 5)), 0);
        } else if (c == WrittenOver) {
            // a digit of a value made another: the file still reads as a good data set
            size_t at = whole.size() * 3 / 5;
            while (whole[at] < '0' || whole[at] > '9' || whole[at - 1] != ',') ++at;
            const char other = whole[at] == '9' ? '1' : static_cast<char>(whole[at] + 1);
            const int fd = ::open(input.c_str(), O_WRONLY);
            ASSERT_EQ(::pwrite(fd, &other, 1, static_cast<off_t>(at)), 1);
            ::close(fd);
        } else {
            std::ofstream(input, std::ios::binary | std::ios::trunc) << whole;
        }
    };
    struct Case {
        Change change;
        int threads;
    } cases[] = {{Cut, 4}, {WrittenOver, 4}, {WrittenAgain, 4}, {Cut, 1}};
    for (const Case& c : cases)
        for (double moment : {0.0, 0.15, 0.5}) {
            SCOPED_TRACE("change " + std::to_string(c.change) + ", THREADS=" + std::to_string(c.threads) + ", at " +
                         std::to_string(moment) + " of the read");
            Ending e;
            // on a loaded machine the read may be over before a later change comes: a
            // run that ended well is tried again with the change sooner (at the file's
            // opening, the last try, it never is)
            for (double at = moment;; at = at > 0.02 ? at / 2 : 0.0) {
                std::ofstream(input, std::ios::binary | std::ios::trunc) << whole;
                put_outputs({{"r.csv", "old\n"}});
                const pid_t pid = start({"--set", "THREADS=" + std::to_string(c.threads), "--log", "log.txt", prog});
                ASSERT_TRUE(wait_until_open(pid, input));
                std::this_thread::sleep_for(std::chrono::duration<double>(at * read_seconds[c.threads]));
                change(c.change);
                e = wait_for(pid, std::chrono::seconds(600));
                if (e.status != 0 || at == 0.0) break;
            }
            ASSERT_FALSE(e.hung);
            EXPECT_EQ(e.signal, -1) << "ended by a signal";
            EXPECT_EQ(e.status, 1);
            const std::string log = file("log.txt");
            EXPECT_NE(log.find("the file in/g.csv changed while"), std::string::npos) << log.substr(0, 3000);
            EXPECT_EQ(cmdtest::sanitizer_report(file("err.txt")), "");
            EXPECT_EQ(file("out/r.csv"), "old\n") << "nothing is replaced";
            EXPECT_TRUE(leftovers().empty()) << leftovers().front();
        }
    if (before)
        ::setenv("ASAN_OPTIONS", before, 1);
    else
        ::unsetenv("ASAN_OPTIONS");
}

// Signals at every moment of a run, the log's last line set against the outputs it
// leaves (the data sets, the listing and the report): the new ones where it says
// they were replaced, the step ended or the run ended by itself, the old ones
// everywhere else, never a mix.
TEST_F(RunEnds, WhatASignalLeavesMatchesWhatTheLogSays) {
    write_groups(150);
    const std::string prog = program(
        "libname d 'in'; libname o 'out';\n"
        "proc velmoranth data=d.g out=o.r outsum=o.sm print=descstats; by g; id date interval=month; var x; "
        "run;\n");
    // the data sets, the listing and the report
    const std::vector<std::string> args = {"--log", "log.txt", "--listing", "out/l.txt", "--html", "out/r.html", prog};
    // the new outputs, from a run left alone; the old ones from another input
    ASSERT_EQ(run_within(args).status, 0);
    const auto fresh = outputs();
    ASSERT_GE(fresh.size(), 4u);
    write_groups(3);
    ASSERT_EQ(run_within(args).status, 0);
    const auto old = outputs();
    ASSERT_NE(old, fresh);
    write_groups(150);
    ASSERT_EQ(run_within(args).status, 0);
    // the step's own time, from its last NOTE
    const std::string timed = file("log.txt");
    const size_t ended = timed.find("ended: ");
    ASSERT_NE(ended, std::string::npos) << timed;
    const double whole = std::stod(timed.substr(ended + 7));

    const std::string replaced = "the step in progress replaced its outputs and no later step ran.\n";
    const std::string kept = "the step in progress replaced no output and no later step ran.\n";
    const std::string before = "no step was in progress and no later step ran.\n";
    const std::string step_ended = "step 1 ended and no later step ran.\n";
    std::mt19937 random(20261217);
    std::map<std::string, int> seen;
    constexpr int kRounds = 120;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        put_outputs(old);
        fs::remove(dir_ / "log.txt");
        const int sig = round % 2 == 0 ? SIGINT : SIGTERM;
        const pid_t pid = start(args);
        // the signal comes once the log holds a mark: its first line, the step's last
        // NOTE before its outputs are renamed into place, the first of them written
        static const char* const marks[] = {"NOTE: Library", "NOTE: Series processed", " written: "};
        const char* mark = marks[round % 3];
        for (int i = 0; i < 200000 && file("log.txt").find(mark) == std::string::npos; ++i) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
                break;  // ended before the mark: the signal finds it gone
            std::this_thread::yield();
        }
        if (round % 3 == 0) {
            // anywhere in the rest of the run, and a little past it
            std::uniform_real_distribution<double> at(0, whole * 1.1);
            std::this_thread::sleep_for(std::chrono::duration<double>(at(random)));
        }
        ::kill(pid, sig);
        Ending e = wait_for(pid, std::chrono::seconds(60));
        ASSERT_FALSE(e.hung);
        const std::string log = file("log.txt");
        const auto now = outputs();
        EXPECT_TRUE(leftovers().empty()) << leftovers().front();
        const std::string interrupted =
            std::string("ERROR: The run was interrupted by signal ") + (sig == SIGINT ? "SIGINT" : "SIGTERM") + ": ";
        auto ends_with = [&](const std::string& tail) {
            return log.size() >= tail.size() && log.compare(log.size() - tail.size(), tail.size(), tail) == 0;
        };
        if (e.signal == sig) {
            // before the command set its handling up: it never began the run
            ++seen["not begun"];
            EXPECT_TRUE(log.empty()) << log;
            EXPECT_TRUE(now == old);
        } else if (e.status == 0) {
            ++seen["ran to its end"];
            EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
            EXPECT_TRUE(now == fresh) << log;
        } else if (ends_with(interrupted + replaced)) {
            ++seen["replaced"];
            EXPECT_EQ(e.status, 128 + sig);
            EXPECT_TRUE(now == fresh) << log;
        } else if (ends_with(interrupted + step_ended)) {
            // after the step's end line, before the run's end
            ++seen["step ended"];
            EXPECT_EQ(e.status, 128 + sig);
            EXPECT_NE(log.find("NOTE: Step 1 ended"), std::string::npos) << log;
            EXPECT_TRUE(now == fresh) << log;
        } else if (ends_with(interrupted + kept) || ends_with(interrupted + before)) {
            ++seen["kept"];
            EXPECT_EQ(e.status, 128 + sig);
            EXPECT_TRUE(now == old) << log;
        } else {
            ADD_FAILURE() << "status " << e.status << ", signal " << e.signal << ", the log: " << log;
        }
    }
    for (const auto& [what, count] : seen) std::printf("%s: %d of %d rounds\n", what.c_str(), count, kRounds);
}

// The sanitizer build's SIGBUS handler gives way to the command's own (handle_sigbus=1,
// stated for the children started while this lives).
class SigbusHandledByTheCommand {
public:
    SigbusHandledByTheCommand() {
        const char* before = std::getenv("ASAN_OPTIONS");
        if (before) before_ = before;
        had_ = before != nullptr;
        ::setenv("ASAN_OPTIONS", (before_.empty() ? "" : before_ + ":").append("handle_sigbus=1").c_str(), 1);
    }
    ~SigbusHandledByTheCommand() {
        if (had_)
            ::setenv("ASAN_OPTIONS", before_.c_str(), 1);
        else
            ::unsetenv("ASAN_OPTIONS");
    }

private:
    std::string before_;
    bool had_ = false;
};

// Reads what the pipe holds until its writers are gone (or a minute passed).
std::string drain(int fd) {
    std::string got;
    char buf[65536];
    for (const auto start = Clock::now(); Clock::now() - start < std::chrono::seconds(60);) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// A SIGBUS sent to the run (kill -BUS) ends it as SIGTERM does, with 128 + 7 and the
// ERROR, before the first step and during one: held while it logs its global
// statements, while it echoes the step's statements, while the step prints its listing
// (each on a pipe the test fills, then drains once the signal is sent).
TEST_F(RunEnds, ASentSIGBUSEndsTheRunLikeSIGTERM) {
    SigbusHandledByTheCommand sigbus;
    write_groups(400);
    std::string libnames, filler;
    for (int i = 0; i < 300; ++i) libnames += "libname l" + std::to_string(i) + " 'in';\n";
    for (int i = 0; i < 400; ++i) filler += "  /* a line of the program that the log echoes */\n";
    const std::string step = "proc velmoranth data=d.g out=o.r print=descstats; by g; id date interval=month; var x;";
    const std::string kept = "the step in progress replaced no output";
    struct Case {
        const char* name;
        std::string program;
        bool log_on_pipe;  // else the listing, on standard output
        std::string says;  // after "signal SIGBUS: "
    } cases[] = {
        {"logging the global statements", "libname d 'in'; libname o 'out';\n" + libnames + step + " run;\n", true,
         "no step was in progress and no later step ran."},
        {"echoing the step", "libname d 'in'; libname o 'out';\n" + step + "\n" + filler + "run;\n", true,
         kept + " and no later step ran."},
        {"printing the listing", "libname d 'in'; libname o 'out';\n" + step + " run;\n", false,
         kept + ", the listing was cut short and no later step ran."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put_outputs({{"r.csv", "old\n"}});
        fs::remove(dir_ / "log.txt");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ::fcntl(fds[0], F_SETPIPE_SZ, 4096);
        const int room = ::fcntl(fds[0], F_GETPIPE_SZ);
        std::vector<std::string> args;
        if (!c.log_on_pipe) args = {"--log", "log.txt"};
        args.push_back(program(c.program));
        const pid_t pid = c.log_on_pipe ? start(args, -1, fds[1]) : start(args, fds[1]);
        ::close(fds[1]);
        // the pipe full: the run waits to write more
        int held = 0;
        for (int i = 0; i < 60000 && held < room - 256; ++i) {
            ::ioctl(fds[0], FIONREAD, &held);
            if (held < room - 256) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GE(held, room - 256) << "the run never filled the pipe: " << file("log.txt");
        ASSERT_EQ(::kill(pid, SIGBUS), 0);
        // the pipe read only once the run has taken the signal up (its work folder is
        // removed before the ERROR is written): read sooner, it would let the run go on
        // past the moment the case is about
        for (int i = 0; i < 10000 && !fs::is_empty(dir_ / "tmp") && !has_ended("/proc/" + std::to_string(pid)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::string piped = drain(fds[0]);
        ::close(fds[0]);
        Ending e = wait_for(pid, std::chrono::seconds(30));
        ASSERT_FALSE(e.hung);
        EXPECT_EQ(e.signal, -1);
        EXPECT_EQ(e.status, 128 + SIGBUS);
        const std::string log = c.log_on_pipe ? piped : file("log.txt");
        const std::string line = "\nERROR: The run was interrupted by signal SIGBUS: " + c.says + "\n";
        if (c.log_on_pipe) {
            // the step's own lines may still come after it, but never into it
            EXPECT_NE(log.find(line), std::string::npos) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
        } else {
            ASSERT_GE(log.size(), line.size()) << log;
            EXPECT_EQ(log.substr(log.size() - line.size()), line) << log;
        }
        EXPECT_EQ(file("out/r.csv"), "old\n");
        EXPECT_EQ(cmdtest::sanitizer_report(file("err.txt")), "");
        EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    }
}

// Two steps each reading an input cut short as soon as the step opens it: each step
// fails with the ERROR naming its file (the handler that served the first cut still
// serves the second), never a death by SIGBUS.
TEST_F(RunEnds, InputsCutInTwoStepsAreTwoErrors) {
    SigbusHandledByTheCommand sigbus;
    write_groups(30000);
    fs::rename(dir_ / "in" / "g.csv", dir_ / "in" / "a.csv");
    fs::copy_file(dir_ / "in" / "a.csv", dir_ / "in" / "b.csv");
    const auto size = fs::file_size(dir_ / "in" / "a.csv");
    put_outputs({{"a.csv", "old\n"}, {"b.csv", "old\n"}});
    const pid_t pid = start({"--log", "log.txt",
                             program("libname d 'in'; libname o 'out';\n"
                                     "proc velmoranth data=d.a out=o.a; by g; id date interval=month; var x; run;\n"
                                     "proc velmoranth data=d.b out=o.b; by g; id date interval=month; var x; run;\n")});
    for (const char* name : {"a.csv", "b.csv"}) {
        const fs::path input = fs::canonical(dir_ / "in" / name);
        ASSERT_TRUE(wait_until_open(pid, input)) << file("log.txt");
        ASSERT_EQ(::truncate(input.c_str(), static_cast<off_t>(size * 2 / 5)), 0);
    }
    Ending e = wait_for(pid, std::chrono::seconds(600));
    ASSERT_FALSE(e.hung);
    EXPECT_EQ(e.signal, -1) << "ended by a signal";
    EXPECT_EQ(e.status, 1);
    const std::string log = file("log.txt");
    for (const char* name : {"a", "b"}) {
        EXPECT_NE(log.find("the file in/" + std::string(name) + ".csv changed while"), std::string::npos) << log;
        EXPECT_EQ(file("out/" + std::string(name) + ".csv"), "old\n");
    }
    EXPECT_EQ(cmdtest::sanitizer_report(file("err.txt")), "");
}

// `show` of a data set whose file is cut short, or renamed over by another file,
// while show reads it: exit status 2 and an error worded for show on standard error,
// and not one row printed (nor the rows as missing values past a cut); a change after
// the read is over leaves the whole data set printed. The change comes at moments of
// the read, sooner on a run the change missed.
TEST_F(RunEnds, ShowOfAnInputThatChangesWhileItIsReadPrintsNothing) {
    SigbusHandledByTheCommand sigbus;
    write_groups(13334);
    const fs::path input = fs::canonical(dir_ / "in" / "g.csv");
    const std::string whole = file("in/g.csv");
    const std::vector<std::string> show = {"--lib", "d=in", "show", "d.g"};
    Ending e = wait_for(start(show), std::chrono::seconds(120));
    ASSERT_EQ(e.status, 0) << file("err.txt");
    const std::string shown = file("out.txt");
    ASSERT_NE(shown.find("\n13333,2014-12-01,"), std::string::npos);
    const double seconds = e.seconds;
    int in_rows = 0;  // changes that came while the rows were read
    for (const bool cut : {true, false}) {
        for (const double moment : {0.2, 0.4, 0.6}) {
            SCOPED_TRACE(std::string(cut ? "cut" : "renamed over") + " at " + std::to_string(moment));
            for (double at = moment;; at = at > 0.02 ? at / 2 : 0.0) {
                std::ofstream(input, std::ios::binary | std::ios::trunc) << whole;
                std::ofstream(dir_ / "in" / "other.csv", std::ios::binary) << whole;
                const pid_t pid = start(show);
                ASSERT_TRUE(wait_until_open(pid, input));
                std::this_thread::sleep_for(std::chrono::duration<double>(at * seconds));
                if (cut)
                    ASSERT_EQ(::truncate(input.c_str(), static_cast<off_t>(whole.size() * 2 / 5)), 0);
                else
                    fs::rename(dir_ / "in" / "other.csv", input);
                e = wait_for(pid, std::chrono::seconds(120));
                ASSERT_FALSE(e.hung);
                EXPECT_EQ(e.signal, -1) << "ended by a signal";
                EXPECT_EQ(cmdtest::sanitizer_report(file("err.txt")), "");
                if (e.status == 0) {
                    // the change came after the read: the data set as it was; or before
                    // show held the folder: the file as it is now, opened again
                    const std::string out = file("out.txt");
                    if (out != shown) {
                        ASSERT_EQ(wait_for(start(show), std::chrono::seconds(120)).status, 0) << file("err.txt");
                        ASSERT_TRUE(out == file("out.txt")) << "neither the data set as it was nor as it is";
                    }
                    if (at > 0.0) continue;
                    break;
                }
                const std::string err = file("err.txt");
                EXPECT_EQ(e.status, 2);
                EXPECT_EQ(file("out.txt").size(), 0u) << "no row printed";
                EXPECT_NE(err.find(cut ? "changed while it was read: its size went from"
                                       : "changed while it was read: another file took its name"),
                          std::string::npos)
                    << err;
                EXPECT_EQ(err.find("ERROR"), std::string::npos) << "no step's message: " << err;
                if (err.find("velmoranth: the data set D.G cannot be shown: the file in/g.csv changed") !=
                    std::string::npos)
                    ++in_rows;
                break;
            }
        }
    }
    EXPECT_GT(in_rows, 0) << "no change came while the rows were read";
}

// An input cut short while the step reads its rows back (held by its listing on a
// FIFO the test fills): one ERROR, that its file changed, never a BY order broken by
// what was cut away.
TEST_F(RunEnds, AnInputCutWhileItsRowsAreReadIsOnlyTheChange) {
    SigbusHandledByTheCommand sigbus;
    write_groups(30000);
    const auto size = fs::file_size(dir_ / "in" / "g.csv");
    ASSERT_EQ(::mkfifo((dir_ / "l.fifo").c_str(), 0600), 0);
    const int reader = ::open((dir_ / "l.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ::fcntl(reader, F_SETPIPE_SZ, 4096);
    const int room = ::fcntl(reader, F_GETPIPE_SZ);
    put_outputs({{"r.csv", "old\n"}});
    const pid_t pid = start({"--log", "log.txt", "--listing", "l.fifo",
                             program("libname d 'in'; libname o 'out';\n"
                                     "proc velmoranth data=d.g out=o.r print=descstats; by g; id date interval=month; "
                                     "var x; run;\n")});
    int held = 0;
    for (int i = 0; i < 60000 && held < room - 256; ++i) {
        ::ioctl(reader, FIONREAD, &held);
        if (held < room - 256) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(held, room - 256) << "the listing never filled the pipe: " << file("log.txt");
    ASSERT_EQ(::truncate((dir_ / "in" / "g.csv").c_str(), static_cast<off_t>(size * 2 / 5)), 0);
    drain(reader);
    ::close(reader);
    Ending e = wait_for(pid, std::chrono::seconds(120));
    ASSERT_FALSE(e.hung);
    EXPECT_EQ(e.status, 1);
    const std::string log = file("log.txt");
    EXPECT_NE(log.find("the file in/g.csv changed while the step read it"), std::string::npos) << log;
    EXPECT_EQ(log.find("BY order"), std::string::npos) << log;
    EXPECT_EQ(file("out/r.csv"), "old\n");
}

// Writes into folder the record of the renames of a step whose run ended (a run of
// this machine and boot that holds no lock on it): its items after the first line.
void write_left_record(const fs::path& folder, const std::string& items) {
    std::string machine, boot;
    std::getline(std::ifstream("/etc/machine-id"), machine);
    std::getline(std::ifstream("/proc/sys/kernel/random/boot_id"), boot);
    if (machine.size() != 32) machine = "0";
    std::ofstream(folder / (".velmoranth-commit-" + machine + ".tmp-velmoranth-" + boot + "-00000000000000ab"))
        << "velmoranth commit record 1\n"
        << items << "end\n";
}

// A name as the record writes it: its length, a colon, its bytes.
std::string record_name(const std::string& name) { return std::to_string(name.size()) + ":" + name; }

// A signal after a step's end line and before the next step says that step ended and
// no later one ran, and leaves that step's outputs in place. The run is held between
// the steps at a LIBNAME whose folder holds a record left by a killed run: finishing
// it waits for the folder's lock, which the test holds as a run renaming there does.
// Waits (half a minute at most) until process pid is blocked on an flock: a line
// "N: -> FLOCK  ADVISORY  WRITE PID ..." of /proc/locks.
bool waits_for_a_flock(pid_t pid) {
    const std::string id = std::to_string(pid);
    for (int i = 0; i < 30000; ++i) {
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);) {
            std::istringstream words(line);
            std::string number, arrow, kind, advisory, mode, holder;
            if (words >> number >> arrow >> kind >> advisory >> mode >> holder && arrow == "->" && kind == "FLOCK" &&
                holder == id)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST_F(RunEnds, ASignalAfterAStepsEndLineSaysThatStepEnded) {
    fs::create_directories(dir_ / "locked");
    write_left_record(dir_ / "locked", "folder " + record_name((dir_ / "locked").string()) + "\n");
    const int folder = ::open((dir_ / "locked").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    put_outputs({{"r.csv", "old\n"}});
    const pid_t pid = start({"--log", "log.txt",
                             program("libname d 'in'; libname o 'out';\n"
                                     "proc velmoranth data=d.s out=o.r; id date interval=month; var x; run;\n"
                                     "libname l 'locked';\n"
                                     "proc velmoranth data=d.s out=o.r2; id date interval=month; var x; run;\n")});
    // the run past step 1's end line once it waits for the folder's lock, as the
    // kernel's table of locks shows it
    ASSERT_TRUE(waits_for_a_flock(pid)) << file("log.txt");
    ASSERT_NE(file("log.txt").find("NOTE: Step 1 ended"), std::string::npos) << file("log.txt");
    ::kill(pid, SIGTERM);
    Ending e = wait_for(pid, std::chrono::seconds(30));
    ::close(folder);
    ASSERT_FALSE(e.hung);
    EXPECT_EQ(e.status, 128 + SIGTERM);
    const std::string log = file("log.txt");
    const std::string tail =
        "s processor time.\nERROR: The run was interrupted by signal SIGTERM: step 1 ended and "
        "no later step ran.\n";
    ASSERT_GE(log.size(), tail.size()) << log;
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
    EXPECT_NE(file("out/r.csv"), "old\n");
    EXPECT_FALSE(fs::exists(dir_ / "out" / "r2.csv"));
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    // the record is finished by the next run
    ASSERT_EQ(run_within({"--log", "log.txt", program("libname l 'locked';\n")}).status, 0) << file("log.txt");
    EXPECT_TRUE(fs::is_empty(dir_ / "locked"));
}

// A log that loses a line (files limited to N bytes, for every N up to the whole
// log): a line lost before a step's outputs take their places fails that step, which
// replaces nothing; a line lost after them (the NOTEs naming the data sets read and
// written and the step's end line) leaves that step's outputs in place. Either way
// no later step runs, the exit status is 1 and standard error says the log lost a
// line.
TEST_F(RunEnds, ALogThatLosesALineFailsWhereTheTableSays) {
    // the first step's echo long enough that the data sets and the record of their
    // renames fit under every cut that falls in a step's last lines
    std::string comment;
    for (int i = 0; i < 16; ++i) comment += "  /* a line of the step that the log echoes */\n";
    const std::string prog = program(
        "libname d 'in'; libname o 'out';\n"
        "proc velmoranth data=d.s out=o.a; id date interval=month; var x;\n" +
        comment + "run;\nproc velmoranth data=d.s out=o.b; id date interval=month; var x; run;\n");
    ASSERT_EQ(run_within({"--log", "log.txt", prog}).status, 0) << file("log.txt");
    const auto fresh = outputs();
    const std::string whole = file("log.txt");
    // where each step's lines after its renames begin, and where the step's lines end
    struct Span {
        size_t after_renames, end;
    };
    std::vector<Span> steps;
    for (const char* written : {"NOTE: O.A written", "NOTE: O.B written"}) {
        const size_t from = steps.empty() ? 0 : steps.back().end;
        const size_t at = whole.find("NOTE: D.S read", from);
        ASSERT_NE(at, std::string::npos) << whole;
        ASSERT_LT(at, whole.find(written, from)) << whole;
        const size_t ended = whole.find("\n", whole.find("NOTE: Step", at));
        steps.push_back({at, ended + 1});
    }
    for (const auto& [name, bytes] : fresh) ASSERT_LT(bytes.size() + 700, steps[0].after_renames) << name;
    std::map<std::string, std::string> old;
    for (const auto& [name, bytes] : fresh) old[name] = "old " + name + "\n";
    auto timeless = [](const std::string& text) { return std::regex_replace(text, std::regex("[0-9]"), "9"); };
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        SCOPED_TRACE("the log limited to " + std::to_string(cut) + " bytes");
        put_outputs(old);
        fs::remove(dir_ / "log.txt");
        int err[2];
        ASSERT_EQ(::pipe(err), 0);
        const pid_t pid = start({"--log", "log.txt", prog}, -1, err[1], [cut] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{cut, cut};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        ::close(err[1]);
        Ending e = wait_for(pid, std::chrono::seconds(60));
        const std::string said = drain(err[0]);
        ::close(err[0]);
        ASSERT_FALSE(e.hung);
        // the log holds the first `cut` bytes of the whole one (but the times, which
        // take as many digits in runs this short)
        const std::string log = file("log.txt");
        ASSERT_EQ(timeless(log), timeless(whole.substr(0, cut)));
        ASSERT_EQ(log.size(), cut);
        const auto now = outputs();
        if (cut == whole.size()) {
            EXPECT_EQ(e.status, 0) << said;
            EXPECT_EQ(now, fresh);
            continue;
        }
        EXPECT_EQ(e.status, 1);
        EXPECT_NE(said.find("velmoranth: cannot write log log.txt: File too large"), std::string::npos) << said;
        // the first line lost is the one holding byte `cut`
        const struct {
            const char* member;
            size_t step;
        } members[] = {{"a", 0}, {"b", 1}};
        for (const auto& m : members) {
            const bool replaced = cut >= steps[m.step].after_renames;
            for (const std::string& name : {std::string(m.member) + ".csv", std::string(m.member) + ".meta.json"})
                EXPECT_EQ(now.at(name), replaced ? fresh.at(name) : old.at(name)) << name << "\n" << log;
        }
        EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    }
}

// A record of renames that cannot be finished (here a place that cannot be looked
// at: a path through a link to itself) keeps every file it names: `show` refuses the
// library with exit status 2 and a LIBNAME fails, removing nothing; once the place
// can be looked at again, the next sweep finishes it and the leftovers go.
TEST_F(RunEnds, ARecordThatCannotBeFinishedKeepsItsFiles) {
    put_outputs({{"r.csv", "date,x\n2020-01-01,1\n"}});
    const fs::path out = dir_ / "out";
    fs::create_symlink("loop", out / "loop");
    const std::string temp = our_temporary_name("x.csv");
    std::ofstream(out / temp) << "date,x\n";
    struct stat st {};
    ASSERT_EQ(::stat((out / temp).c_str(), &st), 0);
    write_left_record(out, "folder " + record_name(out.string()) + "\nfile " +
                               record_name((out / "loop" / "x.csv").string()) + " " +
                               record_name((out / temp).string()) + " " + std::to_string(st.st_dev) + " " +
                               std::to_string(st.st_ino) + " - -\n");
    auto files = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto before = files();
    ASSERT_EQ(before.size(), 4u);
    Ending e = run_within({"--lib", "o=out", "show", "o.r"});
    EXPECT_EQ(e.status, 2);
    const std::string err = file("err.txt");
    EXPECT_NE(err.find("The folder out of library O holds the record out/.velmoranth-commit-"), std::string::npos)
        << err;
    EXPECT_NE(err.find(" of a step's outputs interrupted while they took their places, which cannot be finished: "
                       "cannot look at " +
                       (out / "loop" / "x.csv").string() +
                       ": Too many levels of symbolic links; the files it names are left as they are."),
              std::string::npos)
        << err;
    EXPECT_EQ(file("out.txt"), "");
    EXPECT_EQ(files(), before);
    e = run_within({"--log", "log.txt", program("libname o 'out';\n")});
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(file("log.txt").find("The folder out of library O holds the record"), std::string::npos)
        << file("log.txt");
    EXPECT_EQ(files(), before);
    fs::remove(out / "loop");
    e = run_within({"--lib", "o=out", "show", "o.r"});
    EXPECT_EQ(e.status, 0) << file("err.txt");
    EXPECT_EQ(files(), std::vector<std::string>{"r.csv"});
    // a record cut short (its run ended while writing it, before any rename) goes
    // with the sweep, and so do the files it began to name
    std::ofstream(out / temp) << "date,x\n";
    write_left_record(out, "folder " + record_name(out.string()) + "\nfile " + record_name((out / "x.csv").string()) +
                               " " + record_name((out / temp).string()) + "\n");
    ASSERT_EQ(files().size(), 3u);
    for (const std::string& name : files())
        if (name.find("commit") != std::string::npos) {
            const std::string whole = file("out/" + name);
            std::ofstream(out / name) << whole.substr(0, whole.size() - 4);  // without its "end"
        }
    e = run_within({"--lib", "o=out", "show", "o.r"});
    EXPECT_EQ(e.status, 0) << file("err.txt");
    EXPECT_EQ(files(), std::vector<std::string>{"r.csv"});
}

// Files limited to a size the data set's files fit in but the record of their
// renames does not: the step fails before renaming anything, and the old pair stays.
TEST_F(RunEnds, ARecordThatCannotBeWrittenLeavesTheOldPair) {
    put_outputs({{"r.csv", "date,x\n2020-01-01,1\n"}});
    const auto before = outputs();
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    const pid_t pid = start({program("libname d 'in'; libname o 'out';\n"
                                     "proc velmoranth data=d.s out=o.r; id date interval=month; var x; run;\n")},
                            -1, err[1], [] {
                                ::signal(SIGXFSZ, SIG_IGN);
                                const rlimit limit{400, 400};
                                ::setrlimit(RLIMIT_FSIZE, &limit);
                            });
    ::close(err[1]);
    const Ending e = wait_for(pid, std::chrono::seconds(60));
    const std::string log = drain(err[0]);
    ::close(err[0]);
    EXPECT_EQ(e.status, 1) << log;
    EXPECT_NE(log.find("ERROR: The data set O.R was not written because cannot write " + (dir_ / "out").string() +
                       "/.velmoranth-commit-"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(": File too large; an existing data set of that name is unchanged."), std::string::npos) << log;
    EXPECT_EQ(outputs(), before);
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
}

}  // namespace
