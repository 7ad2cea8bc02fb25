// The debug-word test of the in-database road against the host's debug-word option.
#include <gtest/gtest.h>

#include <string>

#include "host/options.h"
#include "indb/debug_words.h"
#include "support/test_host.h"

namespace {

// Runs zsql_test_debug_word over a table of option texts and words, each on a fresh host, and
// compares its answer and session setting 28.
TEST(DebugWords, MatchingByCaseWildcardAndNumber) {
    struct Case {
        const char* option;  // null: the option is not set
        const char* word;
        // A miss gives 0, a bare word 1, and a word with a number that number. The last match
        // counts: zqjts_pad=8 zqjts_pad=3 gives 3, and qox_put=2 followed by a bare qox_put gives
        // 1.
        int answer;
    } cases[] = {
        {nullptr, "-zqjts", 0},
        {"", "-zqjts", 0},
        {"zqjts", "-zqjts", 1},
        {"ZQJTS", "zqjts", 1},
        {"  zqjtsm  zqjts ", "-zqjts", 1},
        {"zqjtsm", "-zqjts", 0},
        {"zqjts", "-zqjtsm", 0},
        {"zqjts_x", "-zqjts", 0},
        {"zqjts*", "-zqjtsme", 1},
        {"zq*", "qox_put", 0},
        {"zqjts_pad=8", "zqjts_pad", 8},
        {"zqjts_pad=8 zqjts_pad=3", "zqjts_pad", 3},
        {"zqjts_pad=8 other=5", "zqjts_pad", 8},
        {"qox_put=2 qox_put", "qox_put", 1},
        {"zqjtsac=3", "zqjtsbc", 0},
        {"sql_user", "-  sql_user", 1},
        {"sql_user", "sql_user tail", 1},
    };
    for (const Case& c : cases) {
        vmtest::TestHost th;
        if (c.option) th.host().options().set(host::SystemOption::DEBUGWORDS, c.option);
        // Removed before the call, so that the count checked afterwards can only come from this
        // word.
        host::session_items().erase(28);
        EXPECT_EQ(zsql_test_debug_word(c.word), c.answer)
            << "option '" << (c.option ? c.option : "<unset>") << "' word '" << c.word << "'";
        EXPECT_EQ(host::session_items().count(28), c.answer != 0 ? 1u : 0u)
            << "a word found sets session setting 28: " << c.word;
    }
}

}  // namespace
