// Program submission in a sub-session: the answers for no text, a program that runs
// and one that fails; the relay drops the echoed program and writes the other lines;
// without the relay the host's own routing echoes the program.
#include <gtest/gtest.h>

#include <string>

#include "host/lang/subsession.h"
#include "indb/submit.h"
#include "support/program_fixture.h"
#include "support/test_host.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Submit : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = vmtest::fresh_folder("vmsubmit");
        std::string err;
        ASSERT_TRUE(vmtest::use_work_library(dir_, err)) << err;
        host::sub::set_listing(&listing_);
    }
    void TearDown() override {
        host::sub::set_listing(nullptr);
        vmtest::remove_folder(dir_);
    }
    vmtest::TestHost th;
    vmtest::fs::path dir_;
    std::string listing_;
};

TEST_F(Submit, AnswersAndRelay) {
    EXPECT_EQ(zsql_submit_code(nullptr, -1, 0), 1);
    EXPECT_EQ(zsql_submit_code("", -1, 0), 1);
    EXPECT_EQ(zsql_submit_code("title 'x';", 0, 0), 1);
    EXPECT_EQ(th.log(), "") << "no sub-session for an empty text";

    const char* good = "title 'Relayed title';";
    const char* bad = "title 'ok'; proc nosuchproc; run;";
    struct Case {
        const char* program;
        int no_relay;
        int answer;
        bool echo_in_log;
    } cases[] = {
        {good, 0, 0, false},
        {good, 1, 0, true},
        {bad, 0, 1, false},
        {bad, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + (c.no_relay ? " without relay" : " with relay"));
        th.clear_log();
        EXPECT_EQ(zsql_submit_code(c.program, -1, c.no_relay), c.answer);
        const std::string log = th.log();
        // the echo is the program's first line, numbered
        EXPECT_EQ(contains(log, "1  title"), c.echo_in_log) << log;
        EXPECT_EQ(contains(log, "ERROR:"), c.answer != 0) << log;
    }
    // a length shorter than the text runs only that part
    th.clear_log();
    EXPECT_EQ(zsql_submit_code(bad, 11, 0), 0) << th.log();
}

TEST_F(Submit, RelayDropsTheEchoOnly) {
    zsql_relay_log_line(nullptr, 'n', "    1  secret program line", 27);
    EXPECT_EQ(th.log(), "");
    zsql_relay_log_line(nullptr, 'N', "NOTE: kept", 10);
    zsql_relay_log_line(nullptr, 'E', "ERROR: kept too", 15);
    EXPECT_EQ(th.log(), "NOTE: kept\nERROR: kept too\n");
}

}  // namespace
