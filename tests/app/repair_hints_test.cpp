// Messages of common input mistakes that say how to put them right: the texts a
// user reads in the log and the command's exit status.
#include <string>
#include <vector>

#include "command_support.h"

namespace {

using cmdtest::Command;
using cmdtest::Result;

class RepairHints : public Command {
protected:
    // Runs one step over data/d.csv holding `csv` and returns the result; the log
    // is kept in log_.
    // An input out of BY order, and the one ERROR it must give.
    struct ByOrderCase {
        const char* what;
        const char* csv;
        const char* by;
        const char* says;
    };
    void expect_by_order_error(const ByOrderCase& c) {
        SCOPED_TRACE(c.what);
        Result r = run_step(c.csv, std::string("by ") + c.by + "; id date interval=month; var sales;");
        EXPECT_EQ(r.status, 1) << log_;
        EXPECT_EQ(lines_starting({"ERROR: "}), std::vector<std::string>{c.says}) << log_;
    }
    Result run_step(const std::string& csv, const std::string& step) {
        std::ofstream(dir_ / "data" / "d.csv") << csv;
        std::string lib = "--lib ex=" + (dir_ / "data").string() + " --log " + (dir_ / "log.txt").string() + " ";
        Result r = run(lib + write_program("proc velmoranth data=ex.d; " + step + " run;"));
        log_ = slurp((dir_ / "log.txt").string());
        return r;
    }
    // The log's lines that start with one of the prefixes, in order.
    std::vector<std::string> lines_starting(std::initializer_list<const char*> prefixes) const {
        std::vector<std::string> found;
        std::istringstream in(log_);
        for (std::string line; std::getline(in, line);)
            for (const char* p : prefixes)
                if (line.rfind(p, 0) == 0) found.push_back(line);
        return found;
    }
    std::string log_;
};

// Each message of several rows in one period, in order; the repeated time ID gets
// the hint to ACCUMULATE= once in the step, the clash within one period keeps its
// own sequence.
TEST_F(RepairHints, ARepeatedTimeIdPointsToAccumulateOnceAStep) {
    const std::string csv =
        "date,store,sales\n"
        "2021-01-01,a,1\n2021-01-01,a,2\n2021-02-01,a,3\n"
        "2021-01-01,b,4\n2021-01-01,b,5\n"
        "2021-01-01,c,6\n2021-01-15,c,7\n";
    Result r = run_step(csv, "by store; id date interval=month; var sales;");
    EXPECT_EQ(r.status, 1) << log_;
    const std::string hint =
        "NOTE: When several observations share a value of the time ID variable date, give ACCUMULATE= on the ID "
        "statement to combine them into one per period (ACCUMULATE=TOTAL adds them, ACCUMULATE=AVERAGE "
        "averages them).";
    const std::vector<std::string> expected = {
        "ERROR: The time ID variable date repeats the value 2021-01-01 in observation 2 of EX.D; the BY group is "
        "not processed.",
        hint,
        "ERROR: The time ID variable date repeats the value 2021-01-01 in observation 5 of EX.D; the BY group is "
        "not processed.",
        "ERROR: Observation 7 of EX.D falls into the same month period as the observation before it: date = "
        "2021-01-15 and date = 2021-01-01 lie in one month period.",
        "ERROR: To combine several observations in one month period, give ACCUMULATE= on the ID statement of date.",
        "ERROR: The time ID values of the BY group cannot be used with the interval; the group is not processed.",
    };
    EXPECT_EQ(lines_starting({"ERROR: ", "NOTE: When several"}), expected) << log_;

    // what the hint says is enough: the same step with ACCUMULATE= runs cleanly
    r = run_step(csv, "by store; id date interval=month accumulate=total; var sales;");
    EXPECT_EQ(r.status, 0) << log_;
    EXPECT_EQ(log_.find("ACCUMULATE="), std::string::npos) << log_;
}

// The input out of BY order: the message names the two values and tells both
// ways out, naming the BY statement's variables as a sort takes them.
TEST_F(RepairHints, AnUnsortedByNamesTheValuesAndTheWayOut) {
    const ByOrderCase cases[] = {
        {"character", "date,store,sales\n2021-01-01,b,1\n2021-02-01,b,2\n2021-01-01,a,3\n", "store",
         "ERROR: The data set EX.D is not in BY order at observation 3: the BY variable store has the value \"a\" "
         "after \"b\". The input ends there: sort the data set by store, or give NOTSORTED when equal values are "
         "together but not in order."},
        {"numeric, second of two, one descending",
         "date,region,year,sales\n2021-01-01,n,2021,1\n"
         "2021-01-01,n,2020,2\n2021-01-01,n,2022,3\n",
         "region descending year",
         "ERROR: The data set EX.D is not in BY order at observation 3: the BY variable year has the value 2022 "
         "after 2020. The input ends there: sort the data set by region DESCENDING year, or give NOTSORTED when "
         "equal values are together but not in order."},
    };
    for (const ByOrderCase& c : cases) expect_by_order_error(c);
}

// A file written with another separator, and dates in a form the data sets do not
// take: the host says what it saw, so the user is not left with "not in data set"
// or "is character" alone.
TEST_F(RepairHints, AnotherSeparatorOrDateFormIsNamed) {
    const std::string dates = "which looks like a date but is not in a form the data sets take";
    const std::string numbers =
        "which looks like a number written with a thousands separator or a currency sign: a number is written "
        "without them (1120.5, not 1,120.5 or $1,120.50).";
    struct Case {
        const char* what;
        std::string csv;
        const char* step;
        std::vector<std::string> says;  // each in the log
    } cases[] = {
        {"semicolons",
         "date;sales\n2021-01-01;1\n2021-02-01;2\n",
         "id date interval=month; var sales;",
         {"NOTE: The header of the data set EX.D is one column that holds a semicolon: the file seems to use "
          "another separator. Data sets are comma-separated files.",
          "ERROR: Line 1 column 31: variable date is not in data set EX.D."}},
        {"tabs",
         "date\tsales\n2021-01-01\t1\n",
         "id date interval=month; var sales;",
         {"NOTE: The header of the data set EX.D is one column that holds a tab"}},
        {"a header too long for one name",
         "date;store;product;units;revenue;price\n2021-01-01;a;b;1;2;3\n",
         "id date interval=month; var units;",
         {"(\"date;store;product;units;revenue;price\"): the name is longer than 32 bytes; the file seems to use "
          "another separator: data sets are comma-separated files."}},
        {"month first",
         "date,sales\n01/31/2021,1\n02/28/2021,2\n",
         "id date interval=month; var sales;",
         {"the ID variable date is character; a time ID must be numeric (a date, a datetime or a number); the "
          "column is character because line 2 of ",
          "holds \"01/31/2021\" in column 1, " + dates +
              ": a date is written 2021-03-01, a datetime "
              "2021-03-01T13:30 or 2021-03-01T13:30:15 (docs/data.md lists every form)."}},
        {"no leading zeros",
         "date,sales\n2021-1-5,1\n",
         "id date interval=day; var sales;",
         {"holds \"2021-1-5\" in column 1, " + dates}},
        {"a good date, then one of another form",
         "date,sales\n2021-01-01,1\n2021-02-01,2\n15MAR2021,3\n",
         "id date interval=month; var sales;",
         {"line 4 of ", "holds \"15MAR2021\" in column 1, " + dates}},
        {"a word is no date",
         "date,sales\nsoon,1\n",
         "id date interval=month; var sales;",
         {"the ID variable date is character; a time ID must be numeric (a date, a datetime or a number)."}},
        {"thousands separators in every cell: one comma reads two ways",
         "date,passengers\n2021-01-01,\"1,120\"\n2021-02-01,\"1,245\"\n",
         "id date interval=month; var passengers;",
         {"variable passengers in the VAR statement is character; only numeric variables can be analysed. The "
          "column is character because line 2 of ",
          "holds \"1,120\" in column 2, which looks like a number written with a thousands separator or with a "
          "decimal comma: a number is written without a separator and with a decimal point (1120 or 1.12, not "
          "1,120)."}},
        {"a thousands separator of millions",
         "date,passengers\n2021-01-01,\"1,245,000\"\n",
         "id date interval=month; var passengers;",
         {"holds \"1,245,000\" in column 2, " + numbers}},
        {"a currency sign in every cell",
         "date,passengers\n2021-01-01,$112\n2021-02-01,$118.50\n",
         "id date interval=month; var passengers;",
         {"holds \"$112\" in column 2, " + numbers}},
        {"the euro sign after the number, in UTF-8",
         "date,passengers\n2021-01-01,112 \xE2\x82\xAC\n",
         "id date interval=month; var passengers;",
         {"in column 2, " + numbers}},
        {"a plain number, then one with a separator",
         "date,passengers\n2021-01-01,112\n2021-02-01,\"12,118.5\"\n",
         "id date interval=month; var passengers;",
         {"line 3 of ", "holds \"12,118.5\" in column 2, " + numbers}},
        {"a number among words is not taken for one",
         "date,passengers\n2021-01-01,many 12\n",
         "id date interval=month; var passengers;",
         {"variable passengers in the VAR statement is character; only numeric variables can be analysed."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = run_step(c.csv, c.step);
        EXPECT_EQ(r.status, 1) << log_;
        for (const std::string& part : c.says) EXPECT_NE(log_.find(part), std::string::npos) << part << "\n" << log_;
    }
    // a comma-separated file whose one column holds no separator is not warned of
    Result r = run_step("sales\n1\n2\n", "var sales;");
    EXPECT_EQ(r.status, 0) << log_;
    EXPECT_EQ(log_.find("another separator"), std::string::npos) << log_;
}

// A European export's decimal commas and a date that does not exist: the ERROR names
// the first such cell and what it should be.
TEST_F(RepairHints, DecimalCommasAndDatesThatDoNotExistAreNamed) {
    const std::string csv_path = (dir_ / "data" / "d.csv").string();
    const auto character = [&](int line, const std::string& cell, int column, const std::string& why) {
        return " is character; only numeric variables can be analysed. The column is character because line " +
               std::to_string(line) + " of " + csv_path + " holds \"" + cell + "\" in column " +
               std::to_string(column) + ", " + why + ".";
    };
    const std::string passengers = "ERROR: Line 1 column 56: variable passengers in the VAR statement";
    const auto id_because = [&](int line, const std::string& cell, const std::string& why) {
        return "ERROR: Line 1 column 31: the ID variable date is character; a time ID must be numeric (a date, a "
               "datetime or a number); the column is character because line " +
               std::to_string(line) + " of " + csv_path + " holds \"" + cell +
               "\" in column 1, which is written as a " + why + ".";
    };
    const std::string decimal =
        "which looks like a number written with a decimal comma: a decimal point is written 112.5, not 112,5";
    const std::string either =
        "which looks like a number written with a thousands separator or with a decimal comma: a number is written "
        "without a separator and with a decimal point (1120 or 1.12, not 1,120)";
    // 20,000 days one after another, the one at line 15,002 (2021-02-28) written 2021-02-29
    std::string days = "date,x\n";
    for (int i = 0; i < 20000; ++i)
        days += (i == 15000 ? std::string("2021-02-29") : cmdtest::date_after_2020(i - 15000 + 424)) + ",1\n";
    struct Case {
        const char* what;
        std::string csv;
        const char* step;
        std::string error;
    } cases[] = {
        {"decimal commas in every cell", "date,passengers\n2021-01-01,\"112,5\"\n2021-02-01,\"118,25\"\n",
         "id date interval=month; var passengers;", passengers + character(2, "112,5", 2, decimal)},
        {"points between the thousands", "date,passengers\n2021-01-01,\"1.120,50\"\n",
         "id date interval=month; var passengers;", passengers + character(2, "1.120,50", 2, decimal)},
        {"a decimal comma after numbers", "date,passengers\n2021-01-01,112\n2021-02-01,\"-0,5\"\n",
         "id date interval=month; var passengers;", passengers + character(3, "-0,5", 2, decimal)},
        {"three digits after one comma", "date,passengers\n2021-01-01,\"112,500\"\n",
         "id date interval=month; var passengers;", passengers + character(2, "112,500", 2, either)},
        {"a leap day in a year without one, deep in the file", days, "id date interval=day; var x;",
         id_because(15002, "2021-02-29", "date but does not exist: February 2021 has 28 days")},
        {"the 30th of February in a leap year", "date,x\n2020-02-30,1\n", "id date interval=day; var x;",
         id_because(2, "2020-02-30", "date but does not exist: February 2020 has 29 days")},
        {"a 31st of April after dates", "date,x\n2021-03-31,1\n2021-04-31,2\n", "id date interval=day; var x;",
         id_because(3, "2021-04-31", "date but does not exist: April 2021 has 30 days")},
        {"a 13th month", "date,x\n2021-13-01,1\n", "id date interval=month; var x;",
         id_because(2, "2021-13-01", "date but does not exist: a year has 12 months")},
        {"an hour 24", "date,x\n2021-01-01T23:00,1\n2021-01-02T24:00,2\n", "id date interval=hour; var x;",
         id_because(3, "2021-01-02T24:00",
                    "datetime but does not exist: hours run from 00 to 23, minutes and seconds from 00 to 59")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = run_step(c.csv, c.step);
        EXPECT_EQ(r.status, 1) << log_.substr(0, 2000);
        EXPECT_EQ(lines_starting({"ERROR: "}), std::vector<std::string>{c.error}) << log_.substr(0, 2000);
    }
    // with a metadata file the cell is refused as it is read, and the reason is the same
    std::ofstream(dir_ / "data" / "d.meta.json")
        << R"({"variables": [{"name": "date", "type": "numeric", "length": 8, "format": "E8601DA10."},
              {"name": "x", "type": "numeric", "length": 8}]})";
    Result r = run_step("date,x\n2021-01-01,1\n2021-02-29,\"2,5\"\n", "id date interval=month; var x;");
    fs::remove(dir_ / "data" / "d.meta.json");
    EXPECT_EQ(r.status, 1) << log_;
    EXPECT_EQ(
        lines_starting({"ERROR: "}),
        std::vector<std::string>{"ERROR: Line 1 column 22: data set EX.D cannot be opened: line 3 of " + csv_path +
                                 ", column 1 (date): \"2021-02-29\" is written as a date but does not exist: "
                                 "February 2021 has 28 days; the variable is numeric."})
        << log_;
}

// Codes written with leading zeros in a column read as numbers lose them: a NOTE once
// a step names the first such cell and the metadata that keeps them; zeros that are
// part of a number are no code.
TEST_F(RepairHints, CodesWithLeadingZerosAreNotedOnceAStep) {
    const std::string csv_path = (dir_ / "data" / "d.csv").string();
    const auto note = [&](int line, const char* cell) {
        return "NOTE: The column store of the data set EX.D is read as numbers, but line " + std::to_string(line) +
               " of " + csv_path + " holds \"" + std::string(cell) +
               "\" in column 2: its leading zeros are lost (007 is read as 7). A metadata file that gives the column "
               "\"type\": \"character\" keeps the codes as written.";
    };
    const std::string step = "by store; id date interval=month; var x;";
    struct Case {
        const char* what;
        std::string csv;
        std::vector<std::string> notes;
    } cases[] = {
        {"store codes", "date,store,x\n2021-01-01,007,1\n2021-01-01,012,2\n", {note(2, "007")}},
        {"after codes without one, signed",
         "date,store,x\n2021-01-01,-100,1\n2021-01-01,-007,2\n2021-01-01,+00,2\n",
         {note(3, "-007")}},
        {"a plus sign", "date,store,x\n2021-01-01,+007,1\n", {note(2, "+007")}},
        {"among blanks", "date,store,x\n2021-01-01,\" 007 \",1\n", {note(2, "007")}},
        {"two columns of codes: once", "date,store,x\n2021-01-01,007,01\n2021-02-01,007,02\n", {note(2, "007")}},
        {"zeros that are numbers", "date,store,x\n2021-01-01,-0.5,1\n2021-01-01,0,2\n2021-01-01,0.25,3\n", {}},
        {"codes that became text", "date,store,x\n2021-01-01,007,1\n2021-01-01,A12,2\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = run_step(c.csv, step);
        EXPECT_EQ(r.status, 0) << log_;
        EXPECT_EQ(lines_starting({"NOTE: The column"}), c.notes) << log_;
    }
    // the metadata the note gives keeps the codes
    std::ofstream(dir_ / "data" / "d.meta.json")
        << R"({"variables": [{"name": "date", "type": "numeric", "length": 8, "format": "E8601DA10."},
              {"name": "store", "type": "character", "length": 3}, {"name": "x", "type": "numeric", "length": 8}]})";
    std::ofstream(dir_ / "data" / "d.csv") << "date,store,x\n2021-01-01,007,1\n2021-01-01,012,2\n";
    Result r = run("--lib ex=" + (dir_ / "data").string() + " --log " + (dir_ / "log.txt").string() + " " +
                   write_program("proc velmoranth data=ex.d outsum=ex.s; by store; id date interval=month; var x; "
                                 "run;"));
    log_ = slurp((dir_ / "log.txt").string());
    EXPECT_EQ(r.status, 0) << log_;
    EXPECT_EQ(lines_starting({"NOTE: The column"}), std::vector<std::string>{}) << log_;
    const std::string summary = slurp((dir_ / "data" / "s.csv").string());
    EXPECT_NE(summary.find("\n007,"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\n012,"), std::string::npos) << summary;
}

// A single-valued option given twice in one statement: the last value is used and a
// WARNING names the option and that value; lists and switches add up as before.
TEST_F(RepairHints, AnOptionGivenTwiceNamesTheValueUsed) {
    const std::string csv = "date,sales,units\n2021-01-01,1,5\n2021-02-01,2,6\n2021-03-01,4,7\n";
    const auto data = dir_ / "data";
    Result r = run_step(csv, "id date interval=month accumulate=total accumulate=average; var sales;");
    EXPECT_EQ(r.status, 0) << log_;
    EXPECT_EQ(lines_starting({"WARNING: "}),
              std::vector<std::string>{"WARNING: Line 1 column 68: ACCUMULATE= is given more than once in the "
                                       "statement; the value given last, average, is used."})
        << log_;

    std::ofstream(data / "d.csv") << csv;
    std::string lib = "--lib ex=" + data.string() + " --log " + (dir_ / "log.txt").string() + " ";
    r = run(lib + write_program("proc velmoranth data=ex.d outsum=ex.s1 OUTSUM = ex.s2 (label='b') plots=series "
                                "plots=acf; id date interval=month; var sales; run;"));
    log_ = slurp((dir_ / "log.txt").string());
    EXPECT_EQ(r.status, 0) << log_;
    EXPECT_EQ(lines_starting({"WARNING: "}),
              std::vector<std::string>{"WARNING: Line 1 column 40: OUTSUM= is given more than once in the "
                                       "statement; the value given last, ex.s2 (label='b'), is used."})
        << log_;
    EXPECT_TRUE(std::filesystem::exists(data / "s2.csv"));
    EXPECT_FALSE(std::filesystem::exists(data / "s1.csv"));

    // twice in one VAR statement's options; once more in another VAR statement,
    // which holds options of its own
    r = run_step(csv,
                 "id date interval=month; var sales / setmissing=0 setmissing=average; var units / "
                 "setmissing=0;");
    EXPECT_EQ(r.status, 0) << log_;
    EXPECT_EQ(lines_starting({"WARNING: "}),
              std::vector<std::string>{"WARNING: Line 1 column 77: SETMISSING= is given more than once in the "
                                       "statement; the value given last, average, is used."})
        << log_;
}

// A message given while a BY group is processed is followed, once per group, by a
// line naming the group; a group that says nothing gets no line, and what the step
// says after its last group is about no group.
TEST_F(RepairHints, TheMessagesOfABYGroupAreFollowedByItsName) {
    const std::string csv =
        "date,store,year,amount\n"
        "2021-01-01,a,2021,1\n2021-02-01,a,2021,\n2021-03-01,a,2021,3\n2021-04-01,a,2021,\n"
        "2021-01-01,b,2021,1\n2021-02-01,b,2021,2\n2021-03-01,b,2021,3\n"
        "2021-01-01,\"c\x01\",2022,1\n2021-02-01,\"c\x01\",2022,\n2021-03-01,\"c\x01\",2022,3\n";
    std::ofstream(dir_ / "data" / "d.csv") << csv;
    Result r = run("--lib ex=" + (dir_ / "data").string() + " --log " + (dir_ / "log.txt").string() + " " +
                   write_program("proc velmoranth data=ex.d outspectra=ex.sp; by store year; id date "
                                 "interval=month; var amount; spectra p; run;"));
    log_ = slurp((dir_ / "log.txt").string());
    EXPECT_EQ(r.status, 0) << log_;
    const std::string missing =
        "NOTE: The series amount has missing values; the spectral analysis puts them at the mean of the other "
        "values.";
    const std::vector<std::string> expected = {
        missing,
        "NOTE: The messages above are about the BY group store=\"a\" year=2021.",
        missing,
        "NOTE: The messages above are about the BY group store=\"c\\x01\" year=2022.",
        "NOTE: Series processed: 3.",
    };
    EXPECT_EQ(lines_starting({"NOTE: The series", "NOTE: The messages above", "NOTE: Series processed"}), expected)
        << log_;

    // an ERROR that ends the step inside a group is followed by the group's line too
    r = run_step("date,store,amount\n2021-01-01,a,1\n2021-02-01,a,2\n2021-02-01,b,1\n2021-01-01,b,2\n",
                 "by store; id date interval=month; var amount;");
    EXPECT_EQ(r.status, 1) << log_;
    const std::vector<std::string> lines = lines_starting({"ERROR: ", "NOTE: The messages above"});
    ASSERT_EQ(lines.size(), 2u) << log_;
    EXPECT_EQ(lines[1], "NOTE: The messages above are about the BY group store=\"b\".") << log_;
}

// Text of another encoding than the session's is named once per input read, with the
// setting or the conversion that reads it right; the session's own letters are not.
TEST_F(RepairHints, TextOfAnotherEncodingIsNamedOnce) {
    const std::string utf8 =
        "NOTE: The text of the data set EX.D reads as UTF-8 (line 3, column 2: \"Caf\xc3\xa9 Nord\"), which the "
        "session encoding ISO-8859-1 shows as other characters: data sets hold single-byte text. Convert the file, "
        "for example with iconv -f UTF-8 -t WINDOWS-1252, and read it with --set ENCODING=WLATIN1.";
    const std::string windows =
        "NOTE: The text of the data set EX.D holds bytes that ISO-8859-1 reads as control characters (line 2, column "
        "2: \"\x93Nord\x94\"): the file seems to be in windows-1252, which --set ENCODING=WLATIN1 reads.";
    struct Case {
        const char* what;
        const char* csv;
        const char* meta;  // the metadata file, or none
        const char* set;
        std::vector<std::string> notes;
    } cases[] = {
        {"UTF-8", "date,store,amount\n2021-01-01,North,1\n2021-02-01,Caf\xc3\xa9 Nord,2\n", nullptr, "", {utf8}},
        {"UTF-8 with metadata",
         "date,store,amount\n2021-01-01,North,1\n2021-02-01,Caf\xc3\xa9 Nord,2\n",
         R"({"variables": [{"name": "date", "type": "numeric", "length": 8, "format": "DATE9."},
             {"name": "store", "type": "character", "length": 20}, {"name": "amount", "type": "numeric", "length": 8}]})",
         "",
         {utf8}},
        {"windows-1252", "date,store,amount\n2021-01-01,\x93Nord\x94,1\n", nullptr, "", {windows}},
        {"windows-1252 read as such",
         "date,store,amount\n2021-01-01,\x93Nord\x94,1\n",
         nullptr,
         "--set ENCODING=WLATIN1 ",
         {}},
        {"ISO-8859-1", "date,store,amount\n2021-01-01,Caf\xe9,1\n", nullptr, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto data = dir_ / "data";
        std::ofstream(data / "d.csv") << c.csv;
        std::filesystem::remove(data / "d.meta.json");
        if (c.meta) std::ofstream(data / "d.meta.json") << c.meta;
        Result r =
            run(std::string(c.set) + "--lib ex=" + data.string() + " --log " + (dir_ / "log.txt").string() + " " +
                write_program("proc velmoranth data=ex.d out=ex.o; id date interval=month; var amount; run;"));
        log_ = slurp((dir_ / "log.txt").string());
        EXPECT_EQ(r.status, 0) << log_;
        EXPECT_EQ(lines_starting({"NOTE: The text of"}), c.notes) << log_;
    }
}

// A program saved by an editor as "UTF-8 with BOM" runs as the same program without
// the mark; one saved as UTF-16 is refused with the mark named.
TEST_F(RepairHints, AProgramsByteOrderMarkIsReadOrNamed) {
    std::ofstream(dir_ / "data" / "d.csv") << "date,sales\n2021-01-01,1\n2021-02-01,2\n";
    const std::string lib = "--lib ex=" + (dir_ / "data").string() + " --log " + (dir_ / "log.txt").string() + " ";
    const std::string program = "proc velmoranth data=ex.d out=ex.o; id date interval=month; var sales; run;\n";
    Result r = run(lib + write_program("\xEF\xBB\xBF" + program));
    log_ = slurp((dir_ / "log.txt").string());
    EXPECT_EQ(r.status, 0) << log_;
    EXPECT_EQ(lines_starting({"ERROR", "WARNING"}), std::vector<std::string>{}) << log_;
    EXPECT_TRUE(fs::exists(dir_ / "data" / "o.csv"));

    const struct {
        const char* mark;
        const char* named;
    } utf16[] = {{"\xFF\xFE", "little-endian byte-order mark FF FE"}, {"\xFE\xFF", "big-endian byte-order mark FE FF"}};
    for (const auto& c : utf16) {
        SCOPED_TRACE(c.named);
        const std::string path = write_program(c.mark + std::string("p\0r\0o\0c\0", 8));
        r = run(lib + path);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "velmoranth: cannot read program " + path + ": it is saved as UTF-16 (it starts with the " +
                             c.named + "); save it as UTF-8\n");
    }
}

// Quotes pasted from a word processor, wherever a plain quote belongs: the character
// is named once for each quoted text, and the statement's own message follows.
TEST_F(RepairHints, TypographicQuotesAreNamed) {
    const auto named = [](const char* code) {
        return std::string("the character ") + code + " is a typographic quote; write a plain quote (' or \") instead";
    };
    std::ofstream(dir_ / "data" / "d.csv") << "date,sales\n2021-01-01,1\n";
    const std::string lib = "--lib ex=" + (dir_ / "data").string() + " --log " + (dir_ / "log.txt").string() + " ";
    struct Case {
        const char* what;
        std::string program;
        std::vector<std::string> errors;
    } cases[] = {
        {"a LIBNAME folder",
         "libname d \xE2\x80\x98" + (dir_ / "data").string() + "\xE2\x80\x99;\n",
         {"ERROR: line 1, column 11: " + named("U+2018") + " at \"\xE2\x80\x98\"",
          "ERROR: line 1: LIBNAME needs a library name and a quoted folder, or an engine and its options"}},
        {"double quotes in windows-1252 bytes",
         "libname d \x93" + (dir_ / "data").string() + "\x94;\n",
         {"ERROR: line 1, column 11: " + named("U+201C") + " at \"\x93\"",
          "ERROR: line 1: LIBNAME needs a library name and a quoted folder, or an engine and its options"}},
        {"an option's value and a name literal in a step",
         "proc velmoranth data=\xE2\x80\x98"
         "ex.d\xE2\x80\x99; id date interval=month; var \xE2\x80\x9C"
         "a b\xE2\x80\x9Dn; run;\n",
         {"ERROR: Line 1 column 22: \xE2\x80\x98: " + named("U+2018") + ".",
          "ERROR: Line 1 column 62: \xE2\x80\x9C: " + named("U+201C") + "."}},
        {"a closing quote alone",
         "proc velmoranth data=ex.d\xE2\x80\x99; id date interval=month; var sales; run;\n",
         {"ERROR: Line 1 column 26: \xE2\x80\x99: " + named("U+2019") + "."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = run(lib + write_program(c.program));
        log_ = slurp((dir_ / "log.txt").string());
        EXPECT_EQ(r.status, 1) << log_;
        const std::vector<std::string> errors = lines_starting({"ERROR: "});
        ASSERT_GE(errors.size(), c.errors.size()) << log_;
        EXPECT_EQ(std::vector<std::string>(errors.begin(), errors.begin() + c.errors.size()), c.errors) << log_;
    }
    // inside a quoted text the characters are text like any other
    Result r = run(lib + write_program("proc velmoranth data=ex.d out=ex.o (label='\xE2\x80\x9Cq\xE2\x80\x9D'); id "
                                       "date interval=month; var sales; run;\n"));
    log_ = slurp((dir_ / "log.txt").string());
    EXPECT_EQ(r.status, 0) << log_;
}

// A non-breaking space saved by a word processor between words is named by its code
// point; a character of several bytes is quoted whole wherever a message quotes it.
TEST_F(RepairHints, ANonBreakingSpaceIsNamedAndCharactersQuotedWhole) {
    const std::string nbsp = "the character U+00A0 is a non-breaking space; write a plain space";
    std::ofstream(dir_ / "data" / "d.csv") << "date,sales\n2021-01-01,1\n";
    const std::string lib = "--lib ex=" + (dir_ / "data").string() + " --log " + (dir_ / "log.txt").string() + " ";
    const std::string step = "proc velmoranth data=ex.d; id date interval=month; var";
    struct Case {
        const char* what;
        std::string program;
        std::vector<std::string> errors;
    } cases[] = {
        {"in UTF-8 inside a step",
         step + "\xC2\xA0sales; run;\n",
         {"ERROR: Line 1 column 55: \xC2\xA0: " + nbsp + "."}},
        {"as the windows-1252 byte in a LIBNAME statement",
         "libname d\xA0'" + (dir_ / "data").string() + "';\n",
         {"ERROR: line 1, column 10: " + nbsp + " at \"\xA0\"",
          "ERROR: line 1: LIBNAME needs a library name and a quoted folder, or an engine and its options"}},
        {"a letter of two bytes where a name belongs",
         step + " \xC3\xA9sales; run;\n",
         {"ERROR: Line 1 column 56: syntax error at \"\xC3\xA9\"; expected a variable or \"/\"."}},
        {"a quoted text cut where a letter of two bytes crosses the cut",
         "proc velmoranth data=ex.d out=ex.o (label='" + std::string(38, 'x') + "\xC3\xA9); run;\n",
         {"ERROR: Line 1 column 43: '" + std::string(38, 'x') + ": quoted string is not closed."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = run(lib + write_program(c.program));
        log_ = slurp((dir_ / "log.txt").string());
        EXPECT_EQ(r.status, 1) << log_;
        EXPECT_EQ(lines_starting({"ERROR: "}), c.errors) << log_;
    }
    // a value of the data cut where a letter of two bytes crosses the cut loses it whole
    const std::string store = std::string(199, 'x') + "\xC3\xA9z";
    std::ofstream(dir_ / "data" / "d.csv")
        << "date,store,amount\n2021-01-01," + store + ",1\n2021-02-01," + store + ",\n2021-03-01," + store + ",3\n";
    Result r = run(lib + write_program("proc velmoranth data=ex.d outspectra=ex.sp; by store; id date interval=month; "
                                       "var amount; spectra p; run;"));
    log_ = slurp((dir_ / "log.txt").string());
    EXPECT_EQ(r.status, 0) << log_;
    EXPECT_EQ(lines_starting({"NOTE: The messages above"}),
              std::vector<std::string>{"NOTE: The messages above are about the BY group store=\"" +
                                       std::string(199, 'x') + "\"... (cut at 199 of its 202 bytes)."})
        << log_;
}

// A mistyped option or value: the ERROR lists the valid ones, the nearest first when
// one is close; a word that starts a statement where an option or a variable
// belongs points to a missing ";", a member written with its file's extension to the
// name without it.
TEST_F(RepairHints, MistypedOptionsAndValuesListTheValidOnes) {
    const std::string print_values = "ALL, SUMMARY, DESCSTATS, TRENDS, SEASONS, DECOMP, SSA, INTERNAL and NONE.";
    const std::string csv = "date,sales\n2021-01-01,1\n2021-02-01,2\n";
    struct Case {
        const char* what;
        std::string step;  // after "proc velmoranth data="
        std::vector<std::string> says;
    } cases[] = {
        {"a value's beginning",
         "ex.d print=summ; id date interval=month; var sales;",
         {"ERROR: Line 1 column 33: \"summ\" is not a valid value of PRINT=; did you mean SUMMARY? Its values are " +
          print_values}},
        {"a value far from every one",
         "ex.d print=xyz; id date interval=month; var sales;",
         {"ERROR: Line 1 column 33: \"xyz\" is not a valid value of PRINT=; its values are " + print_values}},
        {"a value of a list option, misspelt",
         "ex.d; id date interval=month; var sales; decomp / mode=mul;",
         {"ERROR: Line 1 column 77: \"mul\" is not a valid value of MODE=; did you mean MULT? Its values are ADD, "
          "MULT, LOGADD, PSEUDOADD, MULTORADD and NONE."}},
        {"a letter left out of a value",
         "ex.d plots=seris; id date interval=month; var sales;",
         {"ERROR: Line 1 column 33: \"seris\" is not a valid value of PLOTS=; did you mean SERIES? Its values are "
          "ALL, BASIC, SERIES, RESIDUAL, HISTOGRAM, CYCLES, CORR, ACF, PACF, IACF, WN, DECOMP, SA, PCSA, TCC, SIC, SC, "
          "TCS, IC, TC, CC, SSA, PERIODOGRAM, SPECTRUM and NONE."}},
        {"an option's beginning that begins two",
         "ex.d outs=ex.s; id date interval=month; var sales;",
         {"ERROR: Line 1 column 27: \"outs\" is not an option of the PROC statement; did you mean OUTSUM= or "
          "OUTSSA=? Its options are DATA=, OUT=, OUTSUM=, OUTFREQ=, OUTTREND=, OUTSEASON=, OUTDECOMP=, OUTSSA=, "
          "OUTCORR=, OUTCROSSCORR=, OUTSPECTRA=, OUTPROCINFO=, OUTXMLINFO=, OUTXMLTREE=, SEASONALITY=, MAXERROR=, "
          "MAXDATAERROR=, PRINT=, PLOTS=, THUMBPLOTS=, CROSSPLOTS=, VECTORPLOTS=, BYVECTORPLOTS=, COUNTPLOTS=, XML=, "
          "MAXVARLENGTH, SORTNAMES, LABEL, UDF, PRINTDETAILS, DEBUG, DEBUGD and DEBUGX."}},
        {"an item where items and options stand",
         "ex.d; id date interval=month; var sales; decomp orgi;",
         {"ERROR: Line 1 column 70: \"orgi\" is not an option of the DECOMP statement; did you mean ORIG? Its items "
          "are _ALL_, ORIG, TCC, SIC, SC, SCSTD, TCS, IC, SA, TC, CC and PCSA, and its options, after \"/\", are "
          "MODE=, LAMBDA=, TRANSPOSE= and NPERIODS=."}},
        {"an option after the slash",
         "ex.d; id date interval=month; var sales; corr / nlgs=2;",
         {"ERROR: Line 1 column 70: \"nlgs\" is not an option of the CORR statement; did you mean NLAG=? Its "
          "options are NLAG=, LAGS=, TRANSPOSE= and NPARMS=."}},
        {"no semicolon before RUN",
         "ex.d; id date interval=month; var sales; decomp run;",
         {"ERROR: Line 1 column 70: \"run\" is not an option of the DECOMP statement; a \";\" may be missing before "
          "it."}},
        {"no semicolon before RUN on the next line, after a variable",
         "ex.d; id date interval=month; var sales\nrun;",
         {"ERROR: Line 2 column 1: variable run is not in data set EX.D.",
          "NOTE: Line 2 column 1: a \";\" may be missing before RUN."}},
        {"a member with its file's extension",
         "ex.d.csv; id date interval=month; var sales;",
         {"ERROR: Line 1 column 22: the data set ex.d.csv is named with its file's extension .csv: a member is named "
          "without it, ex.d."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(dir_ / "data" / "d.csv") << csv;
        Result r = run("--lib ex=" + (dir_ / "data").string() + " --log " + (dir_ / "log.txt").string() + " " +
                       write_program("proc velmoranth data=" + c.step + " run;"));
        log_ = slurp((dir_ / "log.txt").string());
        EXPECT_EQ(r.status, 1) << log_;
        EXPECT_EQ(lines_starting({"ERROR: ", "NOTE: Line"}), c.says) << log_;
    }
}

// A singular spectrum analysis that cannot be computed says why and what fills a gap;
// with SETMISSING= the same series is analysed.
TEST_F(RepairHints, AFailedSingularSpectrumAnalysisSaysWhy) {
    std::string gap = "date,amount\n", flat = "date,amount\n";
    for (int i = 0; i < 36; ++i) {
        const std::string date =
            std::to_string(2019 + i / 12) + "-" + (i % 12 < 9 ? "0" : "") + std::to_string(i % 12 + 1) + "-01,";
        gap += date + (i == 20 ? "" : std::to_string(100 + (i * 7) % 11)) + "\n";
        flat += date + "5\n";
    }
    const std::vector<std::string> failed = {
        "WARNING: The singular spectrum analysis cannot be computed for the series amount: it has a missing value "
        "inside its span (SETMISSING= fills it), fewer than 4 values, or no variation.",
        "NOTE: The singular spectrum analysis of the series amount failed.",
    };
    const struct {
        const char* what;
        const std::string& csv;
        const char* step;
        std::vector<std::string> says;
    } cases[] = {
        {"one missing month", gap, "id date interval=month; var amount; ssa;", failed},
        {"no variation", flat, "id date interval=month; var amount; ssa / adjustmean;", failed},
        {"the gap filled", gap, "id date interval=month setmissing=average; var amount; ssa;", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(dir_ / "data" / "d.csv") << c.csv;
        Result r = run("--lib ex=" + (dir_ / "data").string() + " --log " + (dir_ / "log.txt").string() + " " +
                       write_program("proc velmoranth data=ex.d outssa=ex.ssa; " + std::string(c.step) + " run;"));
        log_ = slurp((dir_ / "log.txt").string());
        EXPECT_EQ(r.status, 0) << log_;
        EXPECT_EQ(lines_starting({"WARNING: The singular", "NOTE: The singular"}), c.says) << log_;
    }
}

// Time IDs an interval wider than the one given apart: when every gap noted is of the
// same n - 1 periods, at observations next to each other, one NOTE names the wider
// interval, after the tenth note or at the end of the step; gaps of a series that
// only misses some periods get none.
TEST_F(RepairHints, GapsOfOneSizeNameTheWiderInterval) {
    const auto rows = [](int count, int step, const char* group, int first = 0) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += std::string(group) + cmdtest::date_after_2020(first + i * step) + ",1\n";
        return text;
    };
    std::string quarters = "store,date,amount\n";
    for (int q = 0; q < 11; ++q)
        quarters += "a," + std::to_string(2020 + q / 4) + "-" + (q % 4 < 3 ? "0" : "") + std::to_string(q % 4 * 3 + 1) +
                    "-01,1\n";
    const std::string quarterly =
        "NOTE: Every gap noted is of 2 periods: the time IDs lie 3 periods of the interval month apart, which looks "
        "like the interval QTR. If the data are so, give INTERVAL=QTR on the ID statement.";
    const std::string ten = "NOTE: Ten gaps between time IDs have been noted; further gaps in this step are not noted.";
    const std::string weekly =
        "NOTE: Every gap noted is of 6 periods: the time IDs lie 7 periods of the interval day apart, which looks "
        "like the interval WEEK. If the data are so, give INTERVAL=WEEK on the ID statement.";
    struct Case {
        const char* what;
        std::string csv;
        const char* interval;
        std::vector<std::string> notes;  // "Ten gaps" and the hint
    } cases[] = {
        {"quarters under MONTH: the hint follows the tenth note", quarters, "month", {ten, quarterly}},
        {"weeks under DAY in two BY groups, at the step's end",
         "store,date,amount\n" + rows(4, 7, "a,") + rows(4, 7, "b,"),
         "day",
         {weekly}},
        {"fortnights under DAY: a multiple without a name",
         "store,date,amount\n" + rows(3, 14, "a,"),
         "day",
         {"NOTE: Every gap noted is of 13 periods: the time IDs lie 14 periods of the interval day apart, which looks "
          "like the interval DAY14. If the data are so, give INTERVAL=DAY14 on the ID statement."}},
        {"every other day",
         "store,date,amount\n" + rows(3, 2, "a,"),
         "day",
         {"NOTE: Every gap noted is of 1 period: the time IDs lie 2 periods of the interval day apart, which looks "
          "like the interval DAY2. If the data are so, give INTERVAL=DAY2 on the ID statement."}},
        {"one gap", "store,date,amount\n" + rows(2, 1, "a,") + rows(2, 1, "a,", 5), "day", {}},
        {"gaps of one size between runs of days",
         "store,date,amount\n" + rows(2, 1, "a,") + rows(2, 1, "a,", 5) + rows(2, 1, "a,", 10),
         "day",
         {}},
        {"gaps of two sizes", "store,date,amount\n" + rows(2, 3, "a,") + rows(2, 4, "a,", 10), "day", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = run_step(c.csv, std::string("by store; id date interval=") + c.interval + "; var amount;");
        EXPECT_EQ(r.status, 0) << log_;
        EXPECT_NE(log_.find("NOTE: A gap of "), std::string::npos) << log_;  // each case has its gap notes
        EXPECT_EQ(lines_starting({"NOTE: Ten gaps", "NOTE: Every gap"}), c.notes) << log_;
    }
}

// Each step's inputs are named in the log with the rows read; a step that reads a data
// set a later step of the program writes is noted, naming both steps, on every run:
// it reads what the run before left.
TEST_F(RepairHints, AStepReadingWhatALaterStepWritesIsNoted) {
    fs::create_directories(dir_ / "res");
    std::ofstream(dir_ / "data" / "d.csv") << "date,amount\n2021-01-01,1\n2021-02-01,2\n2021-03-01,4\n";
    const std::string lib = "--lib ex=" + (dir_ / "data").string() + " --lib res=" + (dir_ / "res").string() +
                            " --log " + (dir_ / "log.txt").string() + " ";
    const std::string summary =
        "proc velmoranth data=res.monthly outsum=res.summary; id date interval=month; var "
        "amount; run;\n";
    const std::string monthly = "proc velmoranth data=ex.d out=res.monthly; id date interval=month; var amount; run;\n";
    const std::string noted =
        "NOTE: Step 1 reads RES.MONTHLY, which step 2 of the program writes after it: step 1 reads the data set as "
        "it was before the program ran.";
    struct Case {
        const char* what;
        std::string program;
        int status;
        std::vector<std::string> says;  // the notes of steps reading and of data sets read
    } cases[] = {
        {"the first run: nothing to read", summary + monthly, 1, {noted, "NOTE: EX.D read: 3 rows."}},
        {"the second run reads the first run's rows",
         summary + monthly,
         0,
         {noted, "NOTE: RES.MONTHLY read: 3 rows.", "NOTE: EX.D read: 3 rows."}},
        {"in the right order", monthly + summary, 0, {"NOTE: EX.D read: 3 rows.", "NOTE: RES.MONTHLY read: 3 rows."}},
        {"a step reading and writing one data set",
         "proc velmoranth data=res.monthly out=res.monthly; id date interval=month; var amount; run;\n",
         0,
         {"NOTE: RES.MONTHLY read: 3 rows."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = run(lib + write_program(c.program));
        log_ = slurp((dir_ / "log.txt").string());
        EXPECT_EQ(r.status, c.status) << log_;
        EXPECT_EQ(lines_starting({"NOTE: Step 1 reads", "NOTE: EX.D read", "NOTE: RES.MONTHLY read"}), c.says) << log_;
    }
}

// A header name with blanks a reader cannot see, or two names written for one column
// that holds a blank: the ERROR stays, and a NOTE after it names the column and how it
// is written.
TEST_F(RepairHints, AColumnThatDiffersByBlanksIsNamed) {
    struct Case {
        const char* what;
        const char* csv;
        const char* step;
        std::vector<std::string> says;
    } cases[] = {
        {"a trailing blank",
         "date,passengers \n2021-01-01,1\n",
         "id date interval=month; var passengers;",
         {"ERROR: Line 1 column 56: variable passengers is not in data set EX.D.",
          "NOTE: Line 1 column 56: the data set has the column \"passengers \", which differs from passengers only by "
          "blanks: a name with blanks is written as a name literal, 'passengers 'n."}},
        {"a leading blank, in another case",
         "date, Passengers\n2021-01-01,1\n",
         "id date interval=month; var passengers;",
         {"ERROR: Line 1 column 56: variable passengers is not in data set EX.D.",
          "NOTE: Line 1 column 56: the data set has the column \" Passengers\", which differs from passengers only by "
          "blanks: a name with blanks is written as a name literal, ' Passengers'n."}},
        {"two words for one column",
         "date,passenger count\n2021-01-01,1\n",
         "id date interval=month; var passenger count;",
         {"ERROR: Line 1 column 56: variable passenger is not in data set EX.D.",
          "ERROR: Line 1 column 66: variable count is not in data set EX.D.",
          "NOTE: Line 1 column 66: the data set has the column \"passenger count\", which is passenger count written "
          "as one name: a name with blanks is written as a name literal, 'passenger count'n."}},
        {"a name that is simply not there",
         "date,sales\n2021-01-01,1\n",
         "id date interval=month; var units;",
         {"ERROR: Line 1 column 56: variable units is not in data set EX.D."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = run_step(c.csv, c.step);
        EXPECT_EQ(r.status, 1) << log_;
        EXPECT_EQ(lines_starting({"ERROR: Line", "NOTE: Line"}), c.says) << log_;
    }
    // the name literal the note gives is read
    Result r =
        run_step("date,passengers \n2021-01-01,1\n2021-02-01,2\n", "id date interval=month; var 'passengers 'n;");
    EXPECT_EQ(r.status, 0) << log_;
}

// A column of percentages, as a spreadsheet writes them: the cell is named and the
// way a number is written.
TEST_F(RepairHints, APercentCellIsNamed) {
    const std::string percent =
        "which looks like a number written with a percent sign: a number is written without it (11.2 or 0.112, not "
        "11.2%).";
    const struct {
        const char* csv;
        const char* says;
    } cases[] = {
        {"date,share\n2021-01-01,11.2%\n2021-02-01,12%\n", "line 2 of "},
        {"date,share\n2021-01-01,0.5\n2021-02-01,-3.5 %\n", "line 3 of "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.csv);
        Result r = run_step(c.csv, "id date interval=month; var share;");
        EXPECT_EQ(r.status, 1) << log_;
        EXPECT_NE(log_.find("variable share in the VAR statement is character; only numeric variables can be "
                            "analysed. The column is character because "),
                  std::string::npos)
            << log_;
        EXPECT_NE(log_.find(c.says), std::string::npos) << log_;
        EXPECT_NE(log_.find(percent), std::string::npos) << log_;
    }
}

// A missing BY value among others out of order: NOTSORTED would make two groups of one
// value, so the ERROR says where the missing values start and does not offer it; with
// NOTSORTED given, a NOTE says once when a value comes back.
TEST_F(RepairHints, AMissingByValueIsNamedAndAValueComingBackIsNoted) {
    const ByOrderCase cases[] = {
        {"a missing text after a value",
         "date,store,sales\n2021-01-01,a,1\n2021-02-01,a,2\n2021-01-01,,3\n2021-02-01,,4\n2021-03-01,a,5\n", "store",
         "ERROR: The data set EX.D is not in BY order at observation 3: the BY variable store has a missing value "
         "after \"a\"; it is missing first at observation 3. The input ends there: give store a value in every "
         "observation, or sort the data set by store."},
        {"a value after missing numbers, descending",
         "date,year,sales\n2021-01-01,2021,1\n2021-01-01,.,2\n2021-02-01,.,3\n2021-01-01,2020,4\n", "descending year",
         "ERROR: The data set EX.D is not in BY order at observation 4: the BY variable year has the value 2020 "
         "after a missing value; it is missing first at observation 2. The input ends there: give year a value in "
         "every observation, or sort the data set by DESCENDING year."},
    };
    for (const ByOrderCase& c : cases) expect_by_order_error(c);

    // NOTSORTED: "a" comes back after the missing values, and again after "b"; one NOTE
    const std::string csv =
        "date,store,sales\n2021-01-01,a,1\n2021-02-01,a,2\n2021-01-01,,3\n2021-01-01,a,5\n"
        "2021-01-01,b,6\n2021-01-01,a,7\n";
    Result r = run_step(csv, "by store notsorted; id date interval=month; var sales;");
    EXPECT_EQ(r.status, 0) << log_;
    EXPECT_EQ(lines_starting({"NOTE: The BY value"}),
              std::vector<std::string>{"NOTE: The BY value store=\"a\" comes back at observation 4 after another "
                                       "value: it starts a second group."})
        << log_;
    // values that do not come back are grouped without a word
    r = run_step("date,store,sales\n2021-01-01,b,1\n2021-01-01,a,2\n2021-01-01,c,3\n",
                 "by store notsorted; id date interval=month; var sales;");
    EXPECT_EQ(r.status, 0) << log_;
    EXPECT_EQ(log_.find("comes back"), std::string::npos) << log_;
}

// Whole numbers with no date format under a date interval are days from 1960-01-01: a
// spreadsheet's serial dates read so are 60 years off, and a NOTE says once in the step
// what they were read as. A time ID with a date format, an observation interval or
// numbers that cannot be serial dates get none.
TEST_F(RepairHints, SerialDatesAreNotedOnceAStep) {
    const std::string note =
        "NOTE: Line 1 column 38: the time ID variable date has no date format and holds whole numbers: they are "
        "read as days counted from 1960-01-01, which gives the dates 2009-01-02 to 2009-03-02. A spreadsheet's "
        "serial dates count days from 1899-12-30: less 21916, they are the days the time ID takes.";
    const std::string serial = "date,store,sales\n17899,a,1\n17930,a,2\n17958,a,3\n17899,b,4\n17930,b,5\n";
    struct Case {
        const char* what;
        std::string csv;
        const char* meta;
        const char* step;
        std::vector<std::string> notes;
    } cases[] = {
        {"serial dates in two BY groups", serial, nullptr, "by store; id date interval=month; var sales;", {note}},
        {"a date format in the metadata",
         serial,
         R"({"variables": [{"name": "date", "type": "numeric", "length": 8, "format": "DATE9."},
             {"name": "store", "type": "character", "length": 1}, {"name": "sales", "type": "numeric", "length": 8}]})",
         "by store; id date interval=month; var sales;",
         {}},
        {"ISO dates", "date,sales\n2021-01-01,1\n2021-02-01,2\n", nullptr, "id date interval=month; var sales;", {}},
        {"a datetime interval", serial, nullptr, "by store; id date interval=dtmonth; var sales;", {}},
        {"numbers with fractions",
         "date,sales\n17899.5,1\n17930,2\n",
         nullptr,
         "id date interval=month; var sales;",
         {}},
        {"a zero", "date,sales\n0,1\n31,2\n", nullptr, "id date interval=month; var sales;", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir_ / "data" / "d.meta.json");
        if (c.meta) std::ofstream(dir_ / "data" / "d.meta.json") << c.meta;
        run_step(c.csv, c.step);
        EXPECT_EQ(lines_starting({"NOTE: Line"}), c.notes) << log_;
    }
}

}  // namespace
