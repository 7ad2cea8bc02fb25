// Starting a step: the procedure context, the DEBUG parse mode, the grammar
// descriptor and the parser call.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "frame/abi/parse_result.h"
#include "frame/calls.h"
#include "frame/grammar.h"
#include "frame/host_calls.h"
#include "support/test_host.h"

namespace {

// Starts steps on a test host whose parser, message and status entries are replaced by recorders,
// and checks what reaches them. The fixture resets the recording globals, which outlive each test,
// and installs the fakes before begin_step. A test then calls begin_procedure,
// make_grammar_descriptor and run_statement_parser in that order and reads the parse mode, the
// context, the messages or the status codes from the globals.
int g_mode = -1;
void* g_ctx = nullptr;
std::vector<std::string> g_msgs;
std::vector<int> g_status;

int fake_parse(void*, void* ctx, int mode, int64_t, int, int) {
    g_mode = mode;
    g_ctx = ctx;
    return 0;
}
int fake_message(int cat, int num, ...) {
    g_msgs.push_back(std::to_string(cat) + "/" + std::to_string(num));
    return 0;
}
int fake_status(int code, int) {
    g_status.push_back(code);
    return 0;
}
int failing_callback(void*, void**, void*, void*) { return -1; }

class Language : public ::testing::Test {
protected:
    void SetUp() override {
        g_mode = -1;
        g_ctx = nullptr;
        g_msgs.clear();
        g_status.clear();
        QM_HOST_SET(th.host().table(), host_parse_statements, &fake_parse);
        QM_HOST_SET(th.host().table(), host_message, &fake_message);
        QM_HOST_SET(th.host().table(), host_set_status, &fake_status);
        th.begin_step();
    }
    void TearDown() override { th.end_step(); }
    // A null pointer removes the setting, which is a different case from an empty string. The
    // procedure is begun anew after the setting has changed, and the result is the mode that
    // fake_parse was handed.
    int parse_mode_with_debug(const char* debug) {
        if (debug)
            th.host().settings().set(host::Setting::DEBUG, debug);
        else
            th.host().settings().clear(host::Setting::DEBUG);
        begin_procedure();
        ZTSGRAMMAR* g = make_grammar_descriptor();
        EXPECT_NE(g, nullptr);
        run_statement_parser(g, 0);
        return g_mode;
    }
    vmtest::TestHost th;
};

TEST_F(Language, DebugSettingGivesTheParseMode) {
    // SEM counts 1 and SYN counts 2, in either letter case and anywhere in the text. So "xsynx"
    // gives 2, and "SEMSYN" gives 1 + 2 = 3 without a separator.
    struct Case {
        const char* debug;
        int mode;
    } cases[] = {{nullptr, 0},  {"", 0},      {"    ", 0}, {"syn sem", 3},
                 {"SEMSYN", 3}, {"xsynx", 2}, {"Sem", 1},  {"other", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.debug ? c.debug : "(absent)");
        EXPECT_EQ(parse_mode_with_debug(c.debug), c.mode);
    }
    std::string long_setting(300, 'x');
    long_setting += "SYN";
    EXPECT_EQ(parse_mode_with_debug(long_setting.c_str()), 2) << "a setting longer than the local copy";
}

TEST_F(Language, ContextHangsInTheSessionAndReachesTheParser) {
    begin_procedure();
    ZTSCTX* ctx = current_procedure_context();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->startup_a, host_startup_value_a(0));
    EXPECT_EQ(ctx->startup_c, host_startup_value_c(0));
    ZTSGRAMMAR* g = make_grammar_descriptor();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->header[1], 277);
    EXPECT_EQ(g->sizes[2], 195);
    EXPECT_EQ(g->token_classes, 19);
    run_statement_parser(g, 0);
    // The parser must be handed the very context that hangs in the session, not a copy.
    EXPECT_EQ(g_ctx, ctx);
    EXPECT_NE(g->closure_a, nullptr);
    EXPECT_NE(g->closure_b, nullptr);
    EXPECT_TRUE(g_msgs.empty());
}

TEST_F(Language, ClosureFailureReports12954AndStillParses) {
    // Replaces the entry after the fixture's setup, so only this test sees callbacks fail.
    QM_HOST_SET(th.host().table(), host_make_callback, &failing_callback);
    begin_procedure();
    ZTSGRAMMAR* g = make_grammar_descriptor();
    run_statement_parser(g, 0);
    // The descriptor has two closures and each failure is reported by itself, hence the pair of
    // messages and the pair of status codes.
    EXPECT_EQ(g_msgs, (std::vector<std::string>{"129/54", "129/54"}));
    EXPECT_EQ(g_status, (std::vector<int>{1012, 1012}));
    EXPECT_EQ(g_mode, 0) << "parsing is still attempted";
}

TEST_F(Language, DescriptorThatCannotBeAllocatedGives1016) {
    begin_procedure();
    // The failure begins at the present allocation count and lasts for one allocation, so it hits
    // the descriptor. begin_procedure has to come first, or its own allocations could be hit
    // instead.
    th.host().memory().fail_from = th.host().memory().allocations;
    th.host().memory().fail_count = 1;
    EXPECT_EQ(make_grammar_descriptor(), nullptr);
    EXPECT_EQ(g_status, (std::vector<int>{1016}));
    EXPECT_GT(host_get_memory_shortfall(), 0);
}

}  // namespace
