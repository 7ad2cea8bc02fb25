// Macro variables: %LET, &name and &name. in programs, and the session-variable
// services that read them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/lang/macro_variables.h"
#include "host/program.h"
#include "support/test_host.h"

namespace {

// A %LET statement is replaced by as many blanks as it had characters, with its line breaks kept,
// so later text stays at its line and column: the twelve characters of "%let a = 1 ;" become
// twelve blanks. One dot after a name ends the reference and disappears, so &lib..t with lib=work
// gives work.t. References in a value are resolved when it is set, so b from &a.y holds xy.
TEST(MacroVariables, ResolveOutsideSingleQuotesAndComments) {
    struct Case {
        const char* text;
        const char* resolved;
        std::vector<std::string> unknown;
    } cases[] = {
        {"%let a = 1 ;x=&a;", "            x=1;", {}},
        {"%LET Lib=work;data=&lib..t;", "              data=work.t;", {}},
        {"%let a=1;y=&a.b &ab;", "         y=1b &ab;", {"ab"}},
        {"%let a=1;'&a' \"&a\"", "         '&a' \"1\"", {}},
        {"%let a=1;'it''s &a' &a", "         'it''s &a' 1", {}},
        // a double-quoted text ends at its own quote: a single quote in it opens nothing
        {"%let v=1;pwd=\"it's &v\" password=&v", "         pwd=\"it's 1\" password=1", {}},
        {"%let v=1;\"a\"\"'\" &v", "         \"a\"\"'\" 1", {}},
        {"%let a=1;/* &a */&a", "         /* &a */1", {}},
        {"%let a=x;%let b=&a.y;&b", "                     xy", {}},
        {"%let a=1;%let a=2;&a", "                  2", {}},
        {"&nothere and & alone", "&nothere and & alone", {"nothere"}},
        {"%let a=;[&a]", "        []", {}},
        {"%let a=1;\n%let b=2\n;&a&b", "         \n        \n 12", {}},
        {"%letter=1;", "%letter=1;", {}},
        {"%let 9a=1;&9a", "          &9a", {}},
        {"%let a='%QOX_PUT%';&a", "                   '%QOX_PUT%'", {}},
    };
    for (const Case& c : cases) {
        // A new map for each case, so that no case sees a variable set by an earlier one.
        std::map<std::string, std::string> vars;
        std::vector<host::lang::MacroWarning> unknown;
        EXPECT_EQ(host::lang::resolve_macro_variables(c.text, vars, &unknown), c.resolved) << c.text;
        std::vector<std::string> names;
        for (const auto& u : unknown) names.push_back(u.name);
        EXPECT_EQ(names, c.unknown) << c.text;
    }
}

TEST(MacroVariables, UnknownNamesAreWarnedWithTheirLine) {
    std::map<std::string, std::string> vars;
    std::vector<host::lang::MacroWarning> unknown;
    host::lang::resolve_macro_variables("a;\n'\n';\n&x;\n", vars, &unknown);
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].line, 4);
}

TEST(MacroVariables, ProgramsSetThemAndTheServicesReadThem) {
    vmtest::TestHost th;
    host::ProgramOptions options;
    std::string err;
    EXPECT_EQ(host::run_program(th.host(), "%let indconn = server=x user=u;\n%let Empty=;\n", options, err), 0)
        << err << th.log();
    // Names are stored in upper case, so this lookup must use INDCONN although the program wrote
    // indconn.
    EXPECT_EQ(th.host().macro_variables()["INDCONN"], "server=x user=u");
    struct Case {
        const char* name;
        int length;
        int status;
        const char* value;
    } cases[] = {
        {"indconn", 7, 0, "server=x user=u"},
        {"INDCONNxyz", 7, 0, "server=x user=u"},
        {"empty", 5, 0, ""},
        {"other", 5, -2, nullptr},
    };
    for (const Case& c : cases) {
        char* value = nullptr;
        int length = -1;
        // The name is taken by its length, not up to a terminator: INDCONNxyz with length 7 finds
        // INDCONN. An undefined name gives -2, while a variable set to nothing is found and gives
        // status 0.
        EXPECT_EQ(host_get_session_variable(nullptr, c.name, c.length, &value, &length, 78, 0), c.status) << c.name;
        if (c.value) {
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(std::string(value, static_cast<size_t>(length)), c.value);
            EXPECT_EQ(host_free_value(nullptr, value), 0);
        }
    }
    host::MemoryState& m = th.host().memory();
    // Places a single failure at the current allocation count, so it hits the next allocation, the
    // one the service needs for the value.
    m.fail_from = m.allocations;
    m.fail_count = 1;
    char* value = nullptr;
    int length = 0;
    EXPECT_EQ(host_get_session_variable(nullptr, "indconn", 7, &value, &length, 78, 0), -3);
    // Switched off again so that the program run below is not disturbed.
    m.fail_from = -1;

    // With the log emptied, a warning found below must come from the second program.
    th.clear_log();
    EXPECT_EQ(host::run_program(th.host(), "options &nothere;\n", options, err), 1);
    EXPECT_NE(th.log().find("WARNING: line 1: the macro variable nothere is not defined; &nothere stays as written."),
              std::string::npos)
        << th.log();
}

}  // namespace
