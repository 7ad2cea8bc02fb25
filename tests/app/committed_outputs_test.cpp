// Every output of a step is committed whole or not at all: data sets, XML documents,
// the listing and the report keep what they held when the step fails, when a file
// cannot take its place, when the disk is full or when a memory request of the step
// fails; two runs writing the same files leave one run's files, whole.
#include <sys/mount.h>
#include <sys/wait.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "command_support.h"
#include "support/xml_doc.h"

namespace {

using cmdtest::Result;

// One step asking for everything: every output data set, both documents, every
// printed table and graph.
const char kEverything[] =
    "libname d 'in'; libname o 'out'; filename xi 'out/info.xml'; filename xt 'out/tree.xml';\n"
    "proc velmoranth data=d.s out=o.r outsum=o.sm outfreq=o.f outtrend=o.t outseason=o.se outdecomp=o.dc\n"
    "     outcorr=o.co outcrosscorr=o.cc outssa=o.ssa outspectra=o.sp outprocinfo=o.pi outxmlinfo=xi\n"
    "     outxmltree=xt xml=all print=all plots=all;\n"
    "  by g; id date interval=month accumulate=total; var x; crossvar y;\n"
    "  trend n mean; season n mean; decomp tcc sc / mode=add; corr / lags=(1 3); crosscorr / nlag=2;\n"
    "  ssa / length=6; spectra p s;\n"
    "run;\n";

class CommittedOutputs : public cmdtest::InAndOut {
protected:
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string program(const std::string& text, const std::string& name = "p.vm") {
        std::ofstream(dir_ / name) << text;
        return path(name);
    }
    // Runs the command in the test's folder (the programs name 'in' and 'out').
    Result run_here(const std::string& args, const std::string& prefix = "") {
        const std::string cmd = "cd " + dir_.string() + " && " + prefix + std::string(VM_BINARY_DIR) +
                                "/velmoranth --log log.txt " + args + " >stdout.txt 2>stderr.txt";
        Result r;
        const int raw = std::system(("bash -c '" + cmd + "'").c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(path("stdout.txt"));
        r.err = slurp(path("stderr.txt"));
        return r;
    }
    std::string log() const { return slurp(path("log.txt")); }
    // Every file of out/ by name, with its bytes.
    std::map<std::string, std::string> outputs() const {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(dir_ / "out"))
            files[e.path().filename().string()] = fs::is_regular_file(e.path()) ? slurp(e.path().string()) : "<dir>";
        return files;
    }
};

// Names of the files two maps differ in.
std::string differing(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    std::string names;
    for (const auto& [name, bytes] : a) {
        auto it = b.find(name);
        if (it == b.end() || it->second != bytes) names += name + " ";
    }
    for (const auto& [name, bytes] : b)
        if (!a.count(name)) names += name + " ";
    return names;
}

const char kPrinted[] = "--listing out/l.txt --html out/r.html ";

TEST_F(CommittedOutputs, AFailedStepLeavesEveryOutputAsItWas) {
    const std::string p = program(kEverything);
    ASSERT_EQ(run_here(kPrinted + p).status, 0) << log();
    const auto before = outputs();
    ASSERT_TRUE(before.count("info.xml") && before.count("tree.xml") && before.count("l.txt") &&
                before.count("r.html") && before.count("r.csv"));
    struct Case {
        const char* setting;
    } cases[] = {{"MEMFAIL=32"}, {"MEMFAIL=35"}, {"MEMFAIL=300"}, {"DLVFAIL=40"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        Result r = run_here(std::string("--set ") + c.setting + " " + kPrinted + p);
        EXPECT_EQ(r.status, 1) << log();
        EXPECT_EQ(differing(before, outputs()), "");
        EXPECT_EQ(log().find("written:"), std::string::npos) << log();
    }
}

// A step that prints and then fails (its input leaves BY order after three BY groups)
// adds nothing to the listing or the report, whether it is the last step or others
// follow it: they hold the parts of the steps that succeeded, whole.
TEST_F(CommittedOutputs, AFailedStepLeavesThePrintedFilesAsBeforeIt) {
    std::string unsorted = "g,date,x\n";
    for (const char* g : {"q1", "q2", "q3", "q1"})
        for (int m = 1; m <= 12; ++m)
            unsorted += std::string(g) + ",2020-" + (m < 10 ? "0" : "") + std::to_string(m) + "-01," +
                        std::to_string(m * 3 % 7 + 1) + "\n";
    std::ofstream(dir_ / "in" / "bad.csv") << unsorted;
    const std::string good = "proc velmoranth data=d.s print=descstats; by g; id date interval=month; var x; run;\n";
    const std::string bad = "proc velmoranth data=d.bad print=descstats; by g; id date interval=month; var x; run;\n";
    ASSERT_EQ(run_here(kPrinted + program("libname d 'in';\n" + good)).status, 0) << log();
    const auto one = outputs();
    ASSERT_EQ(run_here(kPrinted + program("libname d 'in';\n" + good + good)).status, 0) << log();
    const auto two = outputs();
    struct Case {
        const char* name;
        std::string steps;
        const std::map<std::string, std::string>& as;  // the listing and report of the steps that succeeded
    } cases[] = {{"the last step", good + bad, one}, {"between two others", good + bad + good, two}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
        Result r = run_here(kPrinted + program("libname d 'in';\n" + c.steps));
        EXPECT_EQ(r.status, 1);
        ASSERT_NE(log().find("is not in BY order"), std::string::npos) << log();
        const auto now = outputs();
        EXPECT_EQ(now.at("l.txt"), c.as.at("l.txt"));
        EXPECT_EQ(now.at("r.html").find("q1"), std::string::npos) << "the failed step's part is in the report";
        // the sections are numbered by the program's steps
        if (&c.as == &one) {
            EXPECT_EQ(now.at("r.html"), c.as.at("r.html"));
        }
        EXPECT_EQ(now.at("r.html").substr(now.at("r.html").size() - 16), "</body>\n</html>\n");
        EXPECT_EQ(now.size(), 2u) << differing(now, c.as);
    }
}

TEST_F(CommittedOutputs, AnOutputThatCannotTakeItsPlacePutsTheOthersBack) {
    const std::string p = program(kEverything);
    ASSERT_EQ(run_here(kPrinted + p).status, 0) << log();
    struct Case {
        const char* blocked;  // made a folder: the rename onto it fails
        const char* hooks;    // files exchanged, or the old ones kept under a second name
    } cases[] = {
        {"r.csv", ""}, {"sp.csv", ""}, {"tree.xml", ""}, {"r.html", ""}, {"sp.csv", "VELMORANTH_TEST_NO_EXCHANGE=1 "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.blocked) + " " + c.hooks);
        fs::remove(dir_ / "out" / c.blocked);
        fs::create_directories(dir_ / "out" / c.blocked / "x");
        const auto before = outputs();
        Result r = run_here(kPrinted + p, c.hooks);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(differing(before, outputs()), "") << log();
        EXPECT_NE(log().find("ERROR: "), std::string::npos);
        fs::remove_all(dir_ / "out" / c.blocked);
        ASSERT_EQ(run_here(kPrinted + p).status, 0) << log();
    }
}

// A small disk: a 4 KiB tmpfs mounted on out/ where the test may mount one, else
// files limited to 4 KiB (with SIGXFSZ ignored a write past it fails with EFBIG).
class FullDisk : public CommittedOutputs {
protected:
    void TearDown() override {
        if (mounted_) ::umount((dir_ / "out").c_str());
        CommittedOutputs::TearDown();
    }
    // The prefix that runs the command on the small disk; the old outputs are moved
    // onto it first.
    std::string small_disk() {
        const auto old = outputs();
        if (!mounted_ && ::mount("tmpfs", (dir_ / "out").c_str(), "tmpfs", 0, "size=4k") == 0) mounted_ = true;
        if (mounted_) {
            for (const auto& [name, bytes] : old) std::ofstream(dir_ / "out" / name) << bytes;
            return "";
        }
        return "trap \"\" XFSZ; ulimit -f 8; ";
    }
    bool mounted_ = false;
};

TEST_F(FullDisk, AnOutputThatDoesNotFitLeavesTheOldOne) {
    // one small old output of each kind; the new ones do not fit
    std::string big = "g,date,x\n";
    for (int g = 0; g < 300; ++g)
        for (int m = 1; m <= 3; ++m) big += "g" + std::to_string(g) + ",2020-0" + std::to_string(m) + "-01,1\n";
    std::ofstream(dir_ / "in" / "big.csv") << big;
    struct Case {
        const char* name;
        const char* args;
        const char* old_file;
        const char* says;
    } cases[] = {
        {"listing", "--listing out/l.txt", "l.txt", "ERROR: The listing cannot be written"},
        {"report", "--listing /dev/null --html out/r.html", "r.html", "ERROR: The HTML report cannot be written"},
        {"document", "--listing /dev/null", "info.xml", "ERROR: Writing to the file of fileref XI failed"},
    };
    const std::string p = program(
        "libname d 'in'; filename xi 'out/info.xml';\n"
        "proc velmoranth data=d.big outxmlinfo=xi xml=all print=all; by g; id date interval=month; var x; run;\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
        std::ofstream(dir_ / "out" / c.old_file) << "old " << c.name << "\n";
        const std::string prefix = small_disk();
        const auto before = outputs();
        Result r = run_here(std::string(c.args) + " " + p, prefix);
        EXPECT_EQ(r.status, 1) << log();
        EXPECT_EQ(slurp(path(std::string("out/") + c.old_file)), std::string("old ") + c.name + "\n");
        EXPECT_NE(log().find(c.says), std::string::npos) << log();
        EXPECT_EQ(differing(before, outputs()), "") << "no temporary file is left";
        if (mounted_) {
            ::umount((dir_ / "out").c_str());
            mounted_ = false;
        }
    }
}

// A run killed at each change its commit makes to the folder (the record written,
// each file exchanged or renamed, the record removed, each old file removed) leaves
// the step's two data sets old or new as a whole once the next run, or `show`, has
// swept the folder (also when the runs doing it are killed in turn): never one data
// set old and the other new, nor a CSV without its metadata, and nothing of the
// killed run left. Where files cannot be exchanged the old ones keep a second name
// meanwhile.
TEST_F(CommittedOutputs, AKillAtAnyInstantOfTheRenamesLeavesTheStepsOutputsOldOrNew) {
    // the old outputs have one column fewer than the new: a torn pair does not read
    const std::string old_program = program(
        "libname d 'in'; libname o 'out';\n"
        "proc velmoranth data=d.s out=o.r outsum=o.sm; by g; id date interval=month; var x; run;\n",
        "old.vm");
    const std::string new_program = program(
        "libname d 'in'; libname o 'out';\n"
        "proc velmoranth data=d.s out=o.r outsum=o.sm; by g; id date interval=month; var x y; run;\n",
        "new.vm");
    const std::string reader = program(
        "libname o 'out';\n"
        "proc velmoranth data=o.r; by g; id date interval=month; var x; run;\n"
        "proc velmoranth data=o.sm; var mean; run;\n",
        "reader.vm");
    // what `show` prints of both data sets, named in the library (which sweeps the
    // folder) or by their paths (which finishes a step's renames alone)
    auto shown = [&](const std::string& how = "--lib o=out show o.") {
        std::string text;
        for (const char* member : {"r", "sm"}) {
            Result r = run_here(how + member);
            EXPECT_EQ(r.status, 0) << member << ": " << r.err;
            text += r.out;
        }
        return text;
    };
    ASSERT_EQ(run_here(new_program).status, 0) << log();
    const auto fresh = outputs();
    const std::string by_path = "show out/";
    const std::string fresh_shown = shown(), fresh_by_path = shown(by_path);
    ASSERT_EQ(run_here(old_program).status, 0) << log();
    const auto old = outputs();
    const std::string old_shown = shown(), old_by_path = shown(by_path);
    ASSERT_EQ(old.size(), 4u);
    ASSERT_NE(old.at("r.meta.json"), fresh.at("r.meta.json"));
    ASSERT_NE(old.at("sm.csv"), fresh.at("sm.csv"));
    struct Case {
        const char* name;
        const char* hooks;
    } cases[] = {{"exchanged", ""}, {"kept under a second name", "VELMORANTH_TEST_NO_EXCHANGE=1 "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int seen_old = 0, seen_new = 0, k = 1;
        for (;; ++k) {
            SCOPED_TRACE("killed before change " + std::to_string(k));
            fs::remove_all(dir_ / "out");
            fs::create_directories(dir_ / "out");
            for (const auto& [name, bytes] : old) std::ofstream(dir_ / "out" / name) << bytes;
            Result killed =
                run_here(new_program, std::string(c.hooks) + "VELMORANTH_TEST_COMMIT_KILL=" + std::to_string(k) + " ");
            if (killed.status == 0) break;  // past the commit's last change
            ASSERT_TRUE(killed.status == 137 || killed.status == -1) << killed.status << log();
            ASSERT_LT(k, 40);
            // the runs that put the step back together killed in turn, each at one more
            // of its own changes, until one is left to finish
            if (k % 2 == 0)
                for (int j = 1;; ++j) {
                    ASSERT_LT(j, 40);
                    Result r =
                        run_here("--lib o=out show o.r", "VELMORANTH_TEST_COMMIT_KILL=" + std::to_string(j) + " ");
                    if (r.status == 0) break;
                    ASSERT_TRUE(r.status == 137 || r.status == -1) << r.status << r.err;
                }
            // found by show, by its library or by the paths, or by the next run that
            // assigns the library, which reads both
            if (k % 3 == 0) {
                const std::string now = shown();
                EXPECT_TRUE(now == old_shown || now == fresh_shown) << now;
            } else if (k % 3 == 1) {
                const std::string now = shown(by_path);
                EXPECT_TRUE(now == old_by_path || now == fresh_by_path) << now;
                // the killed run's temporary files go with the library's sweep
                shown();
            } else {
                EXPECT_EQ(run_here(reader).status, 0) << log();
            }
            const auto now = outputs();
            EXPECT_TRUE(now == old || now == fresh) << differing(now, old) << "/ " << differing(now, fresh);
            seen_old += now == old;
            seen_new += now == fresh;
            EXPECT_EQ(now.size(), 4u) << "a file of the killed run is left";
            EXPECT_EQ(shown(), now == old ? old_shown : fresh_shown);
        }
        EXPECT_GT(seen_old, 0);
        EXPECT_GT(seen_new, 0);
        std::printf("%s: killed at %d changes, %d left the old outputs and %d the new\n", c.name, k - 1, seen_old,
                    seen_new);
        EXPECT_EQ(outputs(), fresh);
    }
}

TEST_F(CommittedOutputs, PrintedFilesAreReplacedOnlyWithSomethingToWrite) {
    const std::string p = program(kEverything);
    std::ofstream(dir_ / "notes.txt") << "my notes\n";
    // a program without a step writes no listing
    Result r = run_here("--listing notes.txt " + program("libname d 'in';", "lib.vm"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(slurp(path("notes.txt")), "my notes\n");
    // refused at the start: the program, or one file for two of the outputs
    struct Refused {
        const char* args;
        const char* says;
    } refused[] = {
        {"--html p.vm p.vm", "--html p.vm is the program"},
        {"--listing notes.txt --html notes.txt p.vm", "--html notes.txt is the file of --listing notes.txt"},
        {"--log notes.txt --listing ./notes.txt p.vm", "--listing ./notes.txt is the file of --log notes.txt"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.args);
        const std::string cmd = "cd " + dir_.string() + " && " + std::string(VM_BINARY_DIR) + "/velmoranth " + c.args +
                                " >stdout.txt 2>stderr.txt";
        const int raw = std::system(cmd.c_str());
        EXPECT_EQ(WEXITSTATUS(raw), 2);
        const std::string err = slurp(path("stderr.txt"));
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(slurp(path("notes.txt")), "my notes\n");
        EXPECT_EQ(slurp(p), kEverything);
    }
    // the report on a data set the step reads: the step is refused its input
    const std::string input = slurp(path("in/s.csv"));
    r = run_here("--html in/s.csv " + p);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(log().find("data set D.S cannot be opened: in/s.csv is the HTML report."), std::string::npos) << log();
    EXPECT_EQ(slurp(path("in/s.csv")), input);
}

TEST_F(CommittedOutputs, PrintedOutputThatCannotBeWrittenFailsTheRun) {
    const std::string p = program(kEverything);
    fs::create_directories(dir_ / "adir");
    struct Case {
        const char* args;
        const char* says;
    } cases[] = {
        {"--html /dev/full", "ERROR: The HTML report cannot be written: cannot write /dev/full"},
        {"--html adir", "ERROR: The HTML report cannot be written: adir is a folder"},
        {"--listing /dev/full", "ERROR: The listing cannot be written: cannot write /dev/full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Result r = run_here(std::string(c.args) + " " + p);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(log().find(c.says), std::string::npos) << log();
    }
    EXPECT_TRUE(fs::is_empty(dir_ / "adir"));
}

TEST_F(CommittedOutputs, AnUnassignedFilerefFailsTheStep) {
    struct Case {
        const char* option;
    } cases[] = {{"outxmlinfo=nofile"}, {"outxmltree=nofile"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        Result r = run_here(program(std::string("libname d 'in'; proc velmoranth data=d.s ") + c.option +
                                    "; by g; id date interval=month; var x; run;"));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(log().find("ERROR: The fileref NOFILE is not assigned"), std::string::npos) << log();
    }
}

TEST_F(CommittedOutputs, BytesWindows1252LeavesUndefinedAreReplacementCharacters) {
    std::string data = "g,date,x\n";
    for (char b : {'\x80', '\x81', '\x8D', '\x8F', '\x90', '\x9D'})
        for (int m = 1; m <= 2; ++m) data += std::string("k") + b + ",2020-0" + std::to_string(m) + "-01,1\n";
    std::ofstream(dir_ / "in" / "w.csv", std::ios::binary) << data;
    Result r = run_here("--set ENCODING=wlatin1 " +
                        program("libname d 'in'; filename xi 'out/info.xml'; filename xt 'out/tree.xml';\n"
                                "proc velmoranth data=d.w outxmlinfo=xi outxmltree=xt xml=all; by g; id date "
                                "interval=month; var x; run;"));
    ASSERT_EQ(r.status, 0) << log();
    for (const char* name : {"info.xml", "tree.xml"}) {
        SCOPED_TRACE(name);
        const std::string text = slurp(path(std::string("out/") + name));
        vmtest::XmlDoc doc = vmtest::XmlDoc::parse(text);
        EXPECT_TRUE(doc.ok()) << doc.error();
        for (char b : {'\x81', '\x8D', '\x8F', '\x90', '\x9D'})
            EXPECT_EQ(text.find(std::string("k") + b), std::string::npos);
    }
    // the euro sign is defined: it stays the byte it is
    EXPECT_NE(slurp(path("out/info.xml")).find("k\x80"), std::string::npos);
    EXPECT_NE(slurp(path("out/info.xml")).find("&#xFFFD;"), std::string::npos);
}

TEST_F(CommittedOutputs, TwoWritersLeaveOneRunsDocumentAndReport) {
    // two programs of different outputs write the same document and report
    std::ofstream(dir_ / "in" / "t.csv") << "g,date,x\na,2020-01-01,1\na,2020-02-01,2\nb,2020-01-01,3\n";
    const char* programs[2] = {
        "libname d 'in'; filename xi 'out/info.xml';\n"
        "proc velmoranth data=d.s outxmlinfo=xi; by g; id date interval=month; var x; run;\n",
        "libname d 'in'; filename xi 'out/info.xml';\n"
        "proc velmoranth data=d.t outxmlinfo=xi print=all; by g; id date interval=month; var x; run;\n"};
    std::string own_doc[2], own_report[2], args[2];
    for (int k = 0; k < 2; ++k) {
        args[k] = "cd " + dir_.string() + " && " + std::string(VM_BINARY_DIR) + "/velmoranth --listing /dev/null " +
                  "--html out/r.html " + program(programs[k], "w" + std::to_string(k) + ".vm") + " 2>/dev/null";
        ASSERT_EQ(std::system(args[k].c_str()), 0);
        own_doc[k] = slurp(path("out/info.xml"));
        own_report[k] = slurp(path("out/r.html"));
    }
    ASSERT_NE(own_doc[0], own_doc[1]);
    ASSERT_NE(own_report[0], own_report[1]);
    std::atomic<int> failed = 0;  // counted by both threads
    for (int round = 0; round < 50; ++round) {
        std::thread a([&] { failed += std::system(args[0].c_str()) != 0; });
        std::thread b([&] { failed += std::system(args[1].c_str()) != 0; });
        a.join();
        b.join();
        const std::string doc = slurp(path("out/info.xml")), report = slurp(path("out/r.html"));
        ASSERT_TRUE(doc == own_doc[0] || doc == own_doc[1]) << "round " << round << ":\n" << doc;
        ASSERT_TRUE(report == own_report[0] || report == own_report[1]) << "round " << round;
        ASSERT_TRUE(vmtest::XmlDoc::parse(doc).ok());
    }
    EXPECT_EQ(failed, 0);
    for (const auto& e : fs::directory_iterator(dir_ / "out"))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// Every allocation request of the step fails in turn, from the first until the run
// no longer fails: either the run succeeds with the normal run's outputs or it fails
// with exit status 1 and every earlier output unchanged.
TEST_F(CommittedOutputs, EveryFailedAllocationLeavesTheOutputsWhole) {
    const std::string p = program(kEverything);
    ASSERT_EQ(run_here(kPrinted + p).status, 0) << log();
    const auto normal = outputs();
    int n = 1;
    for (; n < 100000; ++n) {
        SCOPED_TRACE("MEMFAIL=" + std::to_string(n));
        Result r = run_here("--set MEMFAIL=" + std::to_string(n) + " " + kPrinted + p);
        ASSERT_EQ(cmdtest::sanitizer_report(r.err), "") << r.err;
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << r.err << log();
        ASSERT_EQ(differing(normal, outputs()), "") << log();
        if (r.status == 0) break;
        ASSERT_NE(log().find("ERROR: "), std::string::npos) << log();
    }
    EXPECT_GT(n, 1);
    std::printf("the run fails for MEMFAIL=1..%d and succeeds from %d on\n", n - 1, n);
}

}  // namespace
