// Custom intervals through the command: what an interval data set must hold, the one
// message a user gets for a definition that cannot be used, and the notes and errors
// of time IDs outside the rows.
#include <vector>

#include "command_support.h"

namespace {

using cmdtest::Command;
using cmdtest::Result;

// Six monthly observations, x = 1 .. 6, from January 2020.
constexpr const char* kSixMonths =
    "date,x\n2020-01-01,1\n2020-02-01,2\n2020-03-01,3\n2020-04-01,4\n2020-05-01,5\n2020-06-01,6\n";

// Shares one folder between the test and the command: write_in() puts data sets into in/, step()
// runs one procedure step on them, and log() and out_file() read back what that run wrote. Cases
// in a loop reuse the same file names, so each case overwrites iv.csv and depends on step() to
// clear the earlier result.
class CustomIntervals : public Command {
protected:
    void SetUp() override {
        // Comes first because the lines below build on dir_, which this class inherits.
        Command::SetUp();
        fs::create_directories(dir_ / "in");
        fs::create_directories(dir_ / "out");
        write_in("s.csv", kSixMonths);
    }
    // The stream is a temporary, so the file is flushed and closed when the statement ends, before
    // any command reads it. An existing file of that name is replaced.
    void write_in(const std::string& name, const std::string& text) { std::ofstream(dir_ / "in" / name) << text; }
    std::string log() const { return slurp((dir_ / "log.txt").string()); }
    std::string out_file(const std::string& name) const { return slurp((dir_ / "out" / name).string()); }
    // One step accumulating x by the interval, with `options` before it.
    Result step(const std::string& options, const std::string& statements = "", const std::string& interval = "iv") {
        // Without this, a refused step could leave the r.csv of an earlier case in place, and a
        // check on the output would look at the wrong run. Removing a file that does not exist is
        // no error.
        fs::remove(dir_ / "out" / "r.csv");
        // The librefs make d.s the file in/s.csv and o.r the file out/r.csv. The options stand
        // before PROC, so the INTERVALDS entries are known when interval= is read.
        const std::string program = "libname d '" + (dir_ / "in").string() + "'; libname o '" +
                                    (dir_ / "out").string() + "';\n" + options +
                                    "\nproc velmoranth data=d.s out=o.r; id date interval=" + interval +
                                    " accumulate=total; var x; " + statements + " run;\n";
        // The tests count messages exactly, also inside loops, which relies on each run starting
        // log.txt afresh.
        return run("--log " + (dir_ / "log.txt").string() + " " + write_program(program));
    }
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        // The search resumes one character after the last hit, so overlapping hits count too: "aa"
        // is found twice in "aaa".
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
};

// Ties the name iv, the default interval of step(), to in/iv.csv.
constexpr const char* kIntervalds = "options intervalds=(iv=d.iv);";

// Every definition below is refused when the data set is read: one ERROR naming the
// data set and what is wrong with it, the interval does not parse and the step stops.
TEST_F(CustomIntervals, DataSetsThatCannotBeTakenInTheirOrderAreRefused) {
    struct Case {
        const char* iv;
        const char* meta;  // metadata of iv, or null
        const char* says;
        const char* also = "";
    } cases[] = {
        {"begin\n2020-01-01\n2020-04-01\noops\n", nullptr,
         "in/iv.csv holds \"oops\" in column 1, which is neither a number",
         "its column BEGIN is character: line 4 of "},
        {"begin\n2020-01-01\n2020-04-01\n", R"({"variables":[{"name":"begin","type":"character","length":10}]})",
         "its column BEGIN is character (so its metadata declares it)"},
        {"begin\n2020-01-01\nlater\n", R"({"variables":[{"name":"begin","type":"character","length":10}]})",
         "its column BEGIN is character: row 2 holds \"later\", which is neither a date"},
        {"begin,end\n2020-01-01,2020-03-31\n2020-04-01,oops\n", nullptr,
         "in/iv.csv holds \"oops\" in column 2, which is neither a number", "its column END is character: line 3 of "},
        {"begin\n2020-04-01\n2020-01-01\n2020-07-01\n", nullptr,
         "row 2 has BEGIN 2020-01-01, not after the BEGIN 2020-04-01 of row 1"},
        {"begin\n2020-01-01\n2020-01-01\n", nullptr, "row 2 has BEGIN 2020-01-01, not after the BEGIN 2020-01-01"},
        {"begin,end\n2020-01-01,2020-04-30\n2020-03-01,2020-06-30\n", nullptr,
         "row 2 begins (BEGIN 2020-03-01) within the period of row 1, which ends at 2020-04-30"},
        {"begin,end\n2020-01-01,2019-01-01\n2020-04-01,2019-06-01\n", nullptr,
         "row 1 ends (END 2019-01-01) before it begins (BEGIN 2020-01-01)"},
        {"begin\n2020-01-01\n.\n", nullptr, "row 2 has no BEGIN value"},
        {"begin,end\n2020-01-01,\n", nullptr, "row 1 has no END value"},
        {"begin,season\n2020-01-01,1\n2020-03-01,10000000\n", nullptr, "row 2 has SEASON 10000000; a season is"},
        {"begin,season\n2020-01-01,1\n2020-03-01,10001\n", nullptr, "row 2 has SEASON 10001"},
        {"begin,season\n2020-01-01,-3\n", nullptr, "row 1 has SEASON -3"},
        {"begin,season\n2020-01-01,1\n2020-03-01,0\n", nullptr, "row 2 has SEASON 0"},
        {"begin,season\n2020-01-01,1\n2020-03-01,1.5\n", nullptr, "row 2 has SEASON 1.5"},
        {"begin,season\n2020-01-01,1\n2020-03-01,2147483648\n", nullptr, "row 2 has SEASON 2147483648"},
        {"begin\n", nullptr, "it has no rows"},
        {"start\n2020-01-01\n", nullptr, "it has no variable BEGIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iv);
        write_in("iv.csv", c.iv);
        // A metadata file left by the case before would declare BEGIN as character for this one
        // too, and would suppress the note counted below.
        fs::remove(dir_ / "in" / "iv.meta.json");
        if (c.meta) write_in("iv.meta.json", c.meta);
        Result r = step(kIntervalds, "season n;");
        EXPECT_EQ(r.status, 1);
        const std::string text = log();
        EXPECT_EQ(count(text, "ERROR: The interval data set D.IV of the custom interval IV cannot be used: "), 1u)
            << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_NE(text.find(c.also), std::string::npos) << text;
        EXPECT_EQ(count(text, "ERROR:"), 2u) << "the refusal and the interval that does not parse\n" << text;
        EXPECT_EQ(text.find("Host status"), std::string::npos) << text;
        // This note serves as a counter of reads: a data set without metadata gives it at every
        // read, so exactly one means one read. With a metadata file the note cannot appear, and
        // the expected count is 0.
        EXPECT_EQ(count(text, "The data set D.IV has no metadata file"), c.meta ? 0u : 1u)
            << "the data set is read once\n"
            << text;
        EXPECT_FALSE(fs::exists(dir_ / "out" / "r.csv"));
    }
}

// Definitions that can be taken in their order: missing SEASON values keep their
// meaning, and the open periods at both ends keep the observations outside the rows.
TEST_F(CustomIntervals, UsableDefinitionsAndTheirOpenPeriods) {
    // The whole output file is compared. With BEGIN in March and May, x = 1 and 2 fall before the
    // first row and go to the period shown as .M (3), then 3 + 4 = 7 and 5 + 6 = 11. With a last
    // END of 2020-03-31, the open period begins the day after, 2020-04-01, and takes 4 + 5 + 6 =
    // 15.
    struct Case {
        const char* iv;
        const char* out;
        const char* note;  // a piece of the note on the open periods, or "" for none
    } cases[] = {
        {"begin\n2020-01-01\n2020-04-01\n2020-07-01\n", "date,x\n2020-01-01,6\n2020-04-01,15\n", ""},
        {"begin,end\n2020-01-01,2020-02-29\n2020-03-01,2020-06-30\n", "date,x\n2020-01-01,3\n2020-03-01,18\n", ""},
        {"begin,season\n2020-01-01,1\n2020-03-01,.\n2020-05-01,2\n",
         "date,x\n2020-01-01,3\n2020-03-01,7\n2020-05-01,11\n",
         "outside the rows of its data set D.IV: 2 in its last period, which begins at 2020-05-01 and has no end."},
        {"begin\n2020-03-01\n2020-05-01\n", "date,x\n.M,3\n2020-03-01,7\n2020-05-01,11\n",
         "has observations of D.S outside the rows of its data set D.IV: 2 before the first BEGIN (2020-03-01), in "
         "its period without start, and 2 from 2020-05-01 on, in its last period, which has no end."},
        {"begin\n2020-03-01\n", "date,x\n.M,3\n2020-03-01,18\n",
         "2 before the first BEGIN (2020-03-01), in its period without start, and 4 from 2020-03-01 on"},
        {"begin\n2019-06-01\n", "date,x\n2019-06-01,21\n",
         "outside the rows of its data set D.IV: 6 in its last period, which begins at 2019-06-01 and has no end."},
        {"begin,end\n2020-02-01,2020-12-31\n", "date,x\n.M,1\n2020-02-01,20\n",
         "outside the rows of its data set D.IV: 1 before the first BEGIN (2020-02-01), in its period without "
         "start."},
        {"begin,end\n2019-01-01,2020-03-31\n", "date,x\n2019-01-01,6\n2020-04-01,15\n",
         "outside the rows of its data set D.IV: 3 in its last period, which begins at 2020-04-01 and has no end."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iv);
        write_in("iv.csv", c.iv);
        Result r = step(kIntervalds);
        EXPECT_EQ(r.status, 0) << log();
        EXPECT_EQ(out_file("r.csv"), c.out) << log();
        const std::string text = log();
        if (*c.note) {
            // Observations at both ends still give a single note that carries both counts. The
            // first check pins the number of notes, the next one their details.
            EXPECT_EQ(count(text, "NOTE: The custom interval iv has observations of D.S outside the rows"), 1u) << text;
            EXPECT_NE(text.find(c.note), std::string::npos) << text;
        } else {
            // An open period alone is no reason for a note: in the first case the period from July
            // has no observations, so it gives neither an output row nor a note.
            EXPECT_EQ(text.find("NOTE: The custom interval"), std::string::npos) << text;
        }
    }
}

TEST_F(CustomIntervals, ATimeIdInAGapNamesItAndTheIntervalDataSet) {
    // February lies between the END of row 1 and the BEGIN of row 2. Open periods exist only
    // before the first row and after the last, so the second observation has nowhere to go and the
    // step fails.
    write_in("iv.csv", "begin,end\n2020-01-01,2020-01-31\n2020-03-01,2020-06-30\n");
    Result r = step(kIntervalds);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(log().find("ERROR: The time ID date = 2020-02-01 in observation 2 of D.S lies in no period of the "
                         "custom interval iv: no row of its data set D.IV holds it."),
              std::string::npos)
        << log();
    // The definition itself is usable, so no second error about the interval follows, unlike in
    // the refusals above.
    EXPECT_EQ(count(log(), "ERROR:"), 1u) << log();
}

// Entries that cannot be used: one ERROR naming the entry or its data set when the
// interval is used, and the other entries still work.
TEST_F(CustomIntervals, ABadEntryGivesOneErrorAndLeavesTheOthers) {
    write_in("iv.csv", "begin\n2020-01-01\n2020-04-01\n");
    // The last text stops after eight letters of the libref, so it matches whether the message
    // shows the name whole or cut there.
    struct Case {
        const char* entry;
        const char* says;
    } cases[] = {
        {"bad=d.nope",
         "ERROR: The interval data set D.NOPE of the custom interval BAD cannot be used: the data set "
         "does not exist."},
        {"bad=zz.iv",
         "ERROR: The interval data set ZZ.IV of the custom interval BAD cannot be used: the library ZZ "
         "is not assigned."},
        {"bad='in/iv.csv'", "ERROR: The INTERVALDS entry BAD='IN/IV.CSV' is refused: its libref is not a name"},
        {"bad=toolonglib.iv", "ERROR: The INTERVALDS entry BAD=TOOLONGL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // The bad entry stands before the good one, so reading that gave up at the first bad entry
        // would lose iv as well.
        const std::string options = std::string("options intervalds=(") + c.entry + " iv=d.iv);";
        Result r = step(options);
        EXPECT_EQ(r.status, 0) << "an entry not used says nothing\n" << log();
        EXPECT_EQ(out_file("r.csv"), "date,x\n2020-01-01,6\n2020-04-01,15\n") << log();
        EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();

        // The same options again, now with the bad entry in use: only this turns its fault into an
        // error.
        r = step(options, "", "bad");
        EXPECT_EQ(r.status, 1);
        const std::string text = log();
        EXPECT_EQ(count(text, c.says), 1u) << text;
        EXPECT_EQ(count(text, "ERROR:"), 2u) << "the entry and the interval that does not parse\n" << text;
        EXPECT_EQ(text.find("Host status"), std::string::npos) << text;
        // The cause must stand alone, without follow-on messages that blame a variable or the
        // opening of a file.
        EXPECT_EQ(text.find("The variable is not in the data set"), std::string::npos) << text;
        EXPECT_EQ(text.find("cannot be opened"), std::string::npos) << text;
    }
}

// A step that replaces the interval data set it uses (OUT= onto it) reads the old one;
// a later step reads the new one: here a single row, one period open to the right.
TEST_F(CustomIntervals, ALaterStepReadsTheIntervalDataSetAsAnEarlierStepLeftIt) {
    write_in("iv.csv", "begin\n2020-01-01\n2020-04-01\n2020-07-01\n");
    write_in("q1.csv", "begin,x\n2020-01-01,1\n2020-02-01,2\n2020-03-01,3\n");
    std::string nine = "begin,x\n";
    // The single 0 before the month gives valid dates only for months 1 to 9.
    for (int m = 1; m <= 9; ++m) nine += "2020-0" + std::to_string(m) + "-01," + std::to_string(m) + "\n";
    write_in("t.csv", nine);
    // Both steps have to run in one command, since a definition kept from the first step would
    // only show there; step() writes a single PROC and cannot do this. The ID variable is named
    // begin so that the first step's output is itself a usable interval data set.
    const std::string program =
        "libname d '" + (dir_ / "in").string() + "'; libname o '" + (dir_ / "out").string() + "';\n" + kIntervalds +
        "\nproc velmoranth data=d.q1 out=d.iv; id begin interval=iv accumulate=total; var x; "
        "run;\n"
        "proc velmoranth data=d.t out=o.r; id begin interval=iv accumulate=total; var x; run;\n";
    Result r = run("--log " + (dir_ / "log.txt").string() + " " + write_program(program));
    EXPECT_EQ(r.status, 0) << log();
    // The old definition puts January to March into its first period, 1 + 2 + 3 = 6, which leaves
    // one row in iv.csv.
    EXPECT_EQ(slurp((dir_ / "in" / "iv.csv").string()), "begin,x\n2020-01-01,6\n") << log();
    // That one row is a single period without end, so all nine months add up to 45. The old three
    // rows would have given 6, 15 and 24.
    EXPECT_EQ(out_file("r.csv"), "begin,x\n2020-01-01,45\n") << log();
}

}  // namespace
