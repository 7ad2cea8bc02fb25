// host_parse_statements as the module calls it: the step source of the host,
// real data sets in a work folder, the module's begin_procedure,
// make_grammar_descriptor and run_statement_parser.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "frame/abi/parse_result.h"
#include "frame/abi/zintspec.h"
#include "frame/calls.h"
#include "host/dataset/datasets.h"
#include "host/lang/host_parser.h"
#include "host/messages/issued.h"
#include "support/test_host.h"

namespace fs = std::filesystem;

namespace {

// The messages of the statement parser (the data set services add notes of their own).
std::vector<host::IssuedMessage> parser_messages() {
    // Keeps the order of issue, so the tests can pick a message by its position, and returns
    // copies that stay usable after clear_issued_messages.
    std::vector<host::IssuedMessage> out;
    for (const auto& m : host::issued_messages())
        if (m.catalogue == 180) out.push_back(m);
    return out;
}

// The work folder is named after the process id alone, so each test of this fixture uses the same
// path; TearDown has to remove it, or a test would find the data sets of the one before.
class ParserService : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vm-parser-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // The columns number from 1 in file order: date 1, x 2, s 3, y 4. The dumps below show
        // variables by these numbers, and s is the one character column. The unnamed stream closes
        // at the end of the statement, so the file is complete before the library is set.
        std::ofstream(dir_ / "a.csv") << "date,x,s,y\n2020-01-01,1,u,2\n2020-02-01,2,v,3\n";
        host::clear_libraries();
        std::string err;
        ASSERT_TRUE(host::set_work_library(dir_.string(), err)) << err;
        host::set_interval_parser(reinterpret_cast<void*>(&zint_parse_name));
        host::clear_issued_messages();
    }
    void TearDown() override {
        host::clear_libraries();
        std::error_code ec;
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail the test.
        fs::remove_all(dir_, ec);
    }

    // Runs the module's start of a step on source; returns the context.
    ZTSCTX* parse(const std::string& source, const char* debug = nullptr) {
        th_.host().step_source() = source;
        th_.host().step_first_line() = 3;
        if (debug) th_.host().settings().set(host::Setting::DEBUG, debug);
        th_.begin_step();
        begin_procedure();
        ZTSGRAMMAR* g = make_grammar_descriptor();
        // EXPECT, since the ASSERT macros need a function that returns void.
        EXPECT_NE(g, nullptr);
        run_statement_parser(g, 0);
        return current_procedure_context();
    }

    vmtest::TestHost th_;
    fs::path dir_;
};

TEST_F(ParserService, FillsTheContextFromTheStepSource) {
    ZTSCTX* ctx = parse("proc velmoranth data=a out=res;\n  var x y;\n  by s;\n  id date interval=month;");
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->parse_status, 0);
    EXPECT_EQ(th_.host().step().parse_status, 0);
    // The numbers after vars are columns of a.csv: "by s" gives 3, "id date" gives 1 and "var x y"
    // gives 2 4. Names written in lower case in the source come out in upper case.
    EXPECT_EQ(host::dump_parse_result(ctx),
              "status 0\nbits\nmain\n  0:BY vars 3\n  1:DATA dataset WORK.A\n  2:OUT dataset WORK.RES\n"
              "  3:ID vars 1\n"
              "  4:ID_INTERVAL interval month kind d code 45 mult 1 shift 0\nVAR v\n  1:VARIABLES vars 2 4\n"
              "  17:FIRST_NAME name X\n");
    EXPECT_EQ(host::dump_step_parse(), host::dump_parse_result(ctx));
    EXPECT_TRUE(parser_messages().empty());
    th_.end_step();
}

TEST_F(ParserService, DefaultOutputIsTheNextFreeWorkDataSet) {
    // With data1.csv in the folder the name DATA1 is taken, so a step without OUT= gets DATA2.
    std::ofstream(dir_ / "data1.csv") << "q\n1\n";
    ZTSCTX* ctx = parse("proc velmoranth data=a;");
    ASSERT_NE(ctx, nullptr);
    EXPECT_NE(host::dump_parse_result(ctx).find("  2:OUT dataset WORK.DATA2\n"), std::string::npos)
        << host::dump_parse_result(ctx);
    th_.end_step();
}

TEST_F(ParserService, ErrorsAreIssuedWithTheirLinesAndTheResultIsEmpty) {
    // Four faults on three lines: parsing goes on after an error, so each is reported in source
    // order, while the valid nlag=1 draws no message. Columns count from 1 and point at the faulty
    // word: the 0 of seasonality=0 is the 36th character of its line.
    ZTSCTX* ctx = parse("proc velmoranth data=a seasonality=0;\nvar s nosuch;\ncorr / nlag=1 junk=2;");
    ASSERT_NE(ctx, nullptr);
    EXPECT_NE(ctx->parse_status, 0);
    EXPECT_NE(th_.host().step().parse_status, 0);
    ASSERT_NE(ctx->stmt, nullptr);
    ASSERT_NE(ctx->stmt->main, nullptr);
    static const ZTSOPTS zero{};
    // Compares every byte of the main options with zero, so no option parsed before the error may
    // be left behind.
    EXPECT_EQ(std::memcmp(ctx->stmt->main, &zero, sizeof zero), 0);
    const auto m = parser_messages();
    ASSERT_EQ(m.size(), 4u);
    // the step begins on line 3 of its program
    EXPECT_EQ(m[0].catalogue, 180);
    EXPECT_EQ(m[0].severity, 'E');
    EXPECT_EQ(m[0].text, "Line 3 column 36: the value 0 of SEASONALITY= is out of range; it must be 1 to 10000.");
    EXPECT_EQ(m[1].text,
              "Line 4 column 5: variable s in the VAR statement is character; only numeric variables can be "
              "analysed.");
    EXPECT_EQ(m[2].text, "Line 4 column 7: variable nosuch is not in data set WORK.A.");
    EXPECT_EQ(m[3].text,
              "Line 5 column 15: \"junk\" is not an option of the CORR statement; its options are NLAG=, LAGS=, "
              "TRANSPOSE= and NPARMS=.");
    th_.end_step();
}

TEST_F(ParserService, DebugSettingGivesTheParseMode) {
    // The words are found anywhere in the setting and in either case: "sem" adds 1 and "syn" adds
    // 2. ASYNC contains SYN and gives 2, and "xSemantics,Synopsis" contains both and gives 3.
    struct {
        const char* debug;
        int mode;
    } cases[] = {{"syn sem", 3}, {"xSemantics,Synopsis", 3}, {"ASYNC", 2}, {"   ", 0}, {"sem", 1}};
    for (const auto& c : cases) {
        parse("proc velmoranth data=a;", c.debug);
        EXPECT_EQ(host::last_parse_mode(), c.mode) << c.debug;
        th_.end_step();
    }
}

TEST_F(ParserService, BadDataSetOptionAndMissingInput) {
    ZTSCTX* ctx = parse("proc velmoranth data=a(where=(x>1)) out=nolib.b;");
    ASSERT_NE(ctx, nullptr);
    EXPECT_NE(ctx->parse_status, 0);
    // One message only: the bad option of DATA= is reported, and the unknown library in OUT= adds
    // nothing to it.
    ASSERT_EQ(parser_messages().size(), 1u);
    EXPECT_EQ(parser_messages()[0].text,
              "Line 3 column 24: the data set option where is not supported; use KEEP=, DROP=, RENAME=, FIRSTOBS=, "
              "OBS= or LABEL=.");
    th_.end_step();
    // The list outlasts end_step, so it is emptied for the second parse to be counted alone.
    host::clear_issued_messages();
    ctx = parse("proc velmoranth data=nothere;");
    EXPECT_NE(ctx->parse_status, 0);
    ASSERT_EQ(parser_messages().size(), 1u);
    // rfind with position 0 tests for a prefix; the reason that follows the colon is left open.
    EXPECT_EQ(parser_messages()[0].text.rfind("Line 3 column 22: data set WORK.NOTHERE cannot be opened: ", 0), 0u)
        << parser_messages()[0].text;
    th_.end_step();
}

}  // namespace
