// The velmoranth command: options, exit statuses and what it writes.
#include <algorithm>

#include "command_support.h"

namespace {

using cmdtest::Command;
using cmdtest::Result;

// The output is compared whole, newline included, so a banner or a second line on standard output
// fails the test as much as a wrong version does.
TEST_F(Command, VersionComesFromTheLoadedModule) {
    Result r = run("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "quelmira 1.0\n");
}

// Help exits with 0 and writes to standard output. Each refused command line exits with 2 and
// explains itself on standard error, which keeps it apart from the 1 that a failed step gives in
// StepOutcomeGivesTheExitStatus.
TEST_F(Command, HelpAndUsageErrors) {
    Result r = run("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: velmoranth"), std::string::npos);

    // The test writes no x.vm, so the rows naming it also fix an order: the bad option, module or
    // setting has to be reported before the program is looked for. The memcap row shows that a
    // setting's name is taken in lower case and reported in upper case.
    struct Case {
        const char* args;
        const char* says;
    } cases[] = {
        {"--bogus", "unknown option --bogus"},
        {"", "no program given"},
        {"/nonexistent/program.vm", "cannot read program"},
        {"--lib nodir", "needs NAME=VALUE"},
        {"--module /nonexistent/lib.so x.vm", "cannot load module"},
        {"/", "it is a folder"},
        // settings the host cannot use are refused before anything runs
        {"--set THREADS=0 x.vm", "THREADS must be a whole number from 1 to 1024"},
        {"--set MEMSIZE=lots x.vm", "MEMSIZE must be a whole number of bytes above 0, not \"lots\""},
        {"--set memcap=-5 x.vm", "MEMCAP must be a whole number of bytes above 0"},
        {"--set MEMFAIL=abc x.vm", "MEMFAIL must be n or n:count, whole numbers above 0, not \"abc\""},
        {"--set DLVFAIL=3: x.vm", "DLVFAIL must be n or n:count"},
        {"--set ENCODING=utf8 x.vm", "ENCODING must be WLATIN1 or LATIN1"},
        {"--set QUERY_TIMEOUT=1.5 x.vm",
         "QUERY_TIMEOUT must be a whole number of seconds (0 for no limit), not \"1.5\""},
        {"--set NOSUCH=1 x.vm", "unknown setting NOSUCH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Result e = run(c.args);
        EXPECT_EQ(e.status, 2);
        EXPECT_NE(e.err.find(c.says), std::string::npos) << e.err;
        // Exactly one line feed means the message ends its line and nothing follows it, such as a
        // usage text.
        EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 1) << "one clear line";
    }
}

// The rows of sales.csv are sorted by store and then by date. With BY store each group's dates
// rise; without it the dates run 2021-01-01, 2021-02-01, 2021-01-01, so the second program fails
// on the same data that the first one accepts.
TEST_F(Command, StepOutcomeGivesTheExitStatus) {
    // The trailing space matters, since the program's path is appended straight after these
    // options.
    std::string lib = "--lib ex=" + (dir_ / "data").string() + " --log " + (dir_ / "log.txt").string() + " ";
    struct Case {
        const char* program;
        int status;
    } cases[] = {
        {"proc velmoranth data=ex.sales; by store; id date interval=month; var sales; run;", 0},
        {"proc velmoranth data=ex.sales; id date interval=month; var sales; run;", 1},  // not sorted by date
        {"proc velmoranth data=ex.sales; id date interval=month; run;", 1},             // no VAR: 2000
        {"proc velmoranth data=ex.sales; var nosuchvar; run;", 1},                      // parse error
        {"proc other; run;", 1},                                                        // unknown procedure
        {"libname toolongname 'x'; proc velmoranth data=ex.sales; var sales; run;", 1},
        {"options nosuchoption=1;", 1},
        {"/* only a comment; */ run;", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        // write_program overwrites the same prog.vm for each case, so a case has to finish before
        // the next is written.
        Result r = run(lib + write_program(c.program));
        EXPECT_EQ(r.status, c.status) << slurp((dir_ / "log.txt").string());
    }
}

TEST_F(Command, ShowPrintsADataSet) {
    Result r = run("--lib ex=" + (dir_ / "data").string() + " show ex.sales");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("store"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2021-02-01"), std::string::npos) << r.out;
    // This run has no --lib, so the library ex is unknown as well as the member. It ends like a
    // usage error, with 2 and a single line.
    Result e = run("show ex.nosuch");
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 1) << e.err;
}

TEST_F(Command, WorkFolderSettingsAndParseDump) {
    // The test only names this folder and doesn't create it, so the run has to make it for
    // copy.csv to be there afterwards.
    std::string work = (dir_ / "work").string();
    std::string log = (dir_ / "log.txt").string();
    std::string program = write_program("proc velmoranth data=ex.sales out=work.copy; by store; var sales; run;");
    std::string base = "--lib ex=" + (dir_ / "data").string() + " --log " + log + " ";
    Result r = run(base + "--work " + work + " --dump-parse " + program);
    EXPECT_EQ(r.status, 0) << slurp(log);
    EXPECT_TRUE(fs::exists(fs::path(work) / "copy.csv")) << "WORK is the named folder, kept after the run";
    EXPECT_NE(slurp(log).find("dataset WORK.COPY"), std::string::npos) << "the parse result is in the log";

    // an allocation that fails at once: the step reports insufficient memory
    r = run(base + "--set MEMFAIL=1 " + program);
    // The setting itself is well formed, so the run starts and fails in its step with 1, where a
    // malformed MEMFAIL gives 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(slurp(log).find("Insufficient memory"), std::string::npos) << slurp(log);
}

// A step without OUT= writes the WORK.DATAn after the highest n in the WORK folder
// (any case of the file's name), and each later such step the next one.
TEST_F(Command, StepsWithoutOutTakeTheNextWorkNumbers) {
    const fs::path work = dir_ / "work";
    // The folder must exist before the run, because the files placed in it decide the first
    // number. The highest is 3, from the upper-case name, so three steps take 4, 5 and 6. A search
    // that minded case would see only data1.csv and start at data2.csv, which the check on that
    // name would catch.
    fs::create_directories(work);
    std::ofstream(work / "data1.csv") << "x\n1\n";
    std::ofstream(work / "DATA3.CSV") << "x\n3\n";
    std::ofstream(work / "data03x.csv") << "x\n9\n";  // not a number after DATA
    std::string log = (dir_ / "log.txt").string();
    std::string step = "proc velmoranth data=ex.sales; by store; var sales; run;\n";
    std::string program = write_program(step + step + step);
    Result r =
        run("--lib ex=" + (dir_ / "data").string() + " --log " + log + " --work " + work.string() + " " + program);
    ASSERT_EQ(r.status, 0) << slurp(log);
    for (const char* name : {"data4.csv", "data5.csv", "data6.csv"})
        EXPECT_TRUE(fs::exists(work / name)) << name << "\n" << slurp(log);
    EXPECT_FALSE(fs::exists(work / "data2.csv")) << "a gap below the highest number is left as it is";
    EXPECT_EQ(slurp((work / "DATA3.CSV").string()), "x\n3\n");
    EXPECT_NE(slurp(log).find("WORK.DATA6"), std::string::npos) << slurp(log);
}

TEST_F(Command, LogGoesToTheNamedFile) {
    std::string log = (dir_ / "log.txt").string();
    Result r = run("--lib ex=" + (dir_ / "data").string() + " --log " + log + " " +
                   write_program("proc velmoranth data=ex.sales; var sales; run;"));
    EXPECT_EQ(r.status, 0);
    std::string text = slurp(log);
    EXPECT_NE(text.find("NOTE:"), std::string::npos) << text;
    // An empty standard error shows that the log isn't also copied there when --log names a file.
    EXPECT_EQ(r.err, "");
}

TEST_F(Command, ExampleProgramWritesWellFormedXmlDocuments) {
    std::ifstream in(std::string(VM_SOURCE_DIR) + "/examples/monthly.vm");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string program = ss.str();
    // The opening quote is part of the searched text, so only quoted paths that begin with this
    // folder are redirected into the test's own folder.
    const std::string from = "'build/example/";
    const std::string to = "'" + dir_.string() + "/";
    // The search resumes after the inserted path, so replaced text is never scanned again and the
    // loop ends whatever the temporary folder is called.
    for (size_t at = program.find(from); at != std::string::npos; at = program.find(from, at + to.size()))
        program.replace(at, from.size(), to);
    fs::create_directories(dir_ / "res");
    Result r = run("--lib ex=" + std::string(VM_SOURCE_DIR) + "/examples/data --lib res=" + (dir_ / "res").string() +
                   " " + write_program(program));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"info.xml", "tree.xml"}) {
        const std::string path = (dir_ / name).string();
        ASSERT_TRUE(fs::exists(path)) << name;
        // --noout keeps the document itself from being printed and --nonet forbids fetching
        // anything over the network, leaving the exit status as the answer.
        const std::string cmd = "xmllint --noout --nonet '" + path + "' 2>&1";
        const int raw = std::system(cmd.c_str());
        // A shell that can't find xmllint returns a nonzero status too, so a machine without the
        // tool fails here instead of skipping the check.
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << name << ": xmllint is needed (libxml2-utils)";
    }
    // The fiscal step: twelve fiscal quarters (FY2021 Q3 to FY2024 Q2) for each of the
    // six series, dated by the calendar's DATE9. format.
    const std::string quarters = slurp((dir_ / "res" / "fiscal_quarters.csv").string());
    // One header line and 6 * 12 = 72 rows make 73 line feeds. The twelve quarters are two of
    // FY2021, four each of FY2022 and FY2023, and two of FY2024.
    EXPECT_EQ(std::count(quarters.begin(), quarters.end(), '\n'), 1 + 6 * 12);
    // The CSV holds the date as yyyy-mm-dd whatever its display format, so DATE9. has to be looked
    // for in the metadata file beside it.
    EXPECT_NE(quarters.find("harbour,coffee,2020-12-27,"), std::string::npos) << quarters.substr(0, 200);
    EXPECT_NE(slurp((dir_ / "res" / "fiscal_quarters.meta.json").string()).find("DATE9."), std::string::npos);
}

}  // namespace
