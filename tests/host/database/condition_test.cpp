// DBCONDITION= texts checked against the server: every text the check takes stays
// inside the parentheses the reads put around it, which the server itself shows by
// answering no row to "select 1 where false and (text)", in either reading of
// backslashes in string literals. Hostile texts of a corpus, then random ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "host/database/engine_parts.h"
#include "support/pg_server.h"
#include "support/test_host.h"

namespace {

// Whether the server keeps the text inside its parentheses: no row, or an error, in
// both readings of backslashes.
::testing::AssertionResult contained(vmdb::Session& s, const std::string& text) {
    for (const char* strings : {"on", "off"}) {
        if (s.exec(std::string("set standard_conforming_strings = ") + strings) != 0)
            return ::testing::AssertionFailure() << "the setting failed: " << s.diagnostics(s.stmt);
        uint32_t status = 0;
        const std::string rows = s.query("select 1 where false and (" + text + ")", &status);
        if (status == 0 && !rows.empty())
            return ::testing::AssertionFailure()
                   << "standard_conforming_strings " << strings << ": the text left its parentheses: " << text;
    }
    return ::testing::AssertionSuccess();
}

struct Case {
    const char* text;
    const char* fault;  // the start of the reason; null: taken
};
const Case kCases[] = {
    // a second statement, in every lexical context the ";" may stand in
    {"true; select 1", "a \";\""},
    {"g = 'a;b'", "a \";\""},
    {"\"we;ird\" > 1", "a \";\""},
    {"g = $$a;b$$", "a \";\""},
    {"g = E'\\';' or true", "a \";\""},
    {"true /* ; */", "a \";\""},
    // what stands for a ";" without being one
    {"g = chr(59)", nullptr},
    {"U&\"we\\003Bird\" is null", nullptr},
    {"g = U&'\\003B'", nullptr},
    // dollar quotes, names holding "$" or letters beyond ASCII
    {"exists (select 1 as \xC3\xA9$a$) or true) or (exists (select 1 as \xC3\xA9$a$)", "a character other"},
    {"exists (select 1 as a$b$) or true) or (exists (select 1 as a$b$)", "a \"$\""},
    {"g = $q$)$q$", "a \"$\""},
    {"g = $1", "a \"$\""},
    {"\xC3\xA9 = 1", "a character other"},
    {"\"\xC3\xA9$x\" = 'caf\xC3\xA9$'", nullptr},
    // E'' literals, whose backslashes escape, and plain ones, whose do not
    {"g = E'\\') or true or ('", nullptr},
    {"g = e'\\\\') or (true", "a \")\""},
    {"g = '\\') or true or ('", "a \")\""},
    {"g = E'it\\'s'", nullptr},
    {"g = E'a\\\\'", nullptr},
    {"g = 'a\\'", "a string is not closed"},
    {"g = N'it''s'", nullptr},
    {"g = ne'x') or (true", "a quote right after"},
    {"g = 1e'x') or (true", "a quote right after"},
    {"g = b'01'') or (true'", "a quote right after"},
    {"g = x'0f'", "a quote right after"},
    // Unicode escapes in literals and names
    {"g = U&'\\0027) or (true'", nullptr},
    {"U&\"a\\0022) or (true\" = 1", nullptr},
    {"U&\"a!0022\" UESCAPE '!' = 1", nullptr},
    // comments, nested or not, and operators holding "-" and "*"
    {"true /* /* */ */", "a comment \"/*\""},
    {"true -- ) or (true", "a comment \"--\""},
    {"1 +-- x\n= 1", "a comment \"--\""},
    {"1 */ 2 = 1", nullptr},
    {"1 - -1 = 2", nullptr},
    {"2 *-1 < 0", nullptr},
    {"1 +/* x */ 1 = 2", "a comment \"/*\""},
    // quoted names with their quotes doubled, and a ")" in every context
    {"\"a\"\") or (true\" = 1", nullptr},
    {"\"a\"\"\" = ') or (true'", nullptr},
    {"g = ')' or g = '('", nullptr},
    {"true) or (true", "a \")\""},
    {"(true", "a \"(\""},
    {"\"a\") or (true", "a \")\""},
    {"g = '''') or (''''", "a \")\""},
    // the driver's escapes and parameters
    {"{fn ucase(g)} = 'A'", "a brace"},
    {"g = '{fn x}'", nullptr},
    {"g = ?", nullptr},
    {"'", "a string is not closed"},
    {"\"", "a quoted name is not closed"},
};

TEST(Condition, HostileTextsAreRefusedOrStayInside) {
    vmtest::TestHost th;
    vmdb::Session s(vmdb::connection_string("vmdb"));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        const std::string fault = host::db::parts::condition_fault(c.text);
        if (c.fault == nullptr) {
            EXPECT_EQ(fault, "");
        } else {
            EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << fault;
        }
        if (fault.empty()) {
            EXPECT_TRUE(contained(s, c.text));
        }
    }
}

// Random texts of the tokens the hostile ones are made of, and the hostile ones with
// tokens put in, for a few seconds: every
// text taken stays inside. The seed is fixed; VM_CONDITION_SEED gives another.
TEST(Condition, RandomTextsThatAreTakenStayInside) {
    vmtest::TestHost th;
    vmdb::Session s(vmdb::connection_string("vmdb"));
    const char* const tokens[] = {
        "(", ")",  "'",       "''",     "\"",       "\"\"", "E'", "e'", "N'",   "U&'",     "U&\"", "\\", "\\'",
        "$", "$$", "$a$",     "a$",     "\xC3\xA9", ";",    "--", "/*", "*/",   "-",       "*",    "+",  "/",
        " ", "\n", "a",       "g",      "1",        "e",    "x",  "or", "true", "and",     "not",  "is", "null",
        "=", "<>", "chr(59)", "select", "exists",   "{",    "}",  "?",  "'x'",  "uescape", "'!'",  "!",
    };
    // pieces of the attacks, one draw in two
    const char* const pieces[] = {
        "exists (select 1 as \xC3\xA9$a$)",
        "exists (select 1 as a$b$)",
        ") or true or (",
        "' or true or '",
        "\" or true or \"",
        "E'\\'",
        "$q$",
        "U&'\\0027'",
        "U&\"\\0022\"",
    };
    unsigned seed = 43117;
    if (const char* given = std::getenv("VM_CONDITION_SEED"))
        seed = static_cast<unsigned>(std::strtoul(given, nullptr, 10));
    std::cout << "seed " << seed << "\n";
    SCOPED_TRACE("VM_CONDITION_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> token(0, std::size(tokens) - 1), piece(0, std::size(pieces) - 1),
        length(1, 6);
    std::uniform_int_distribution<size_t> hostile(0, std::size(kCases) - 1);
    std::bernoulli_distribution from_pieces(0.5), mutate(0.5);
    size_t tried = 0, taken = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (std::chrono::steady_clock::now() < until) {
        // a text of tokens and pieces, or one of the hostile texts with a few of them
        // put in
        std::string text;
        const size_t n = length(random);
        if (mutate(random)) {
            text = kCases[hostile(random)].text;
            for (size_t k = 0; k < n / 2 + 1; ++k)
                text.insert(std::uniform_int_distribution<size_t>(0, text.size())(random), tokens[token(random)]);
        } else {
            for (size_t k = 0; k < n; ++k) text += from_pieces(random) ? pieces[piece(random)] : tokens[token(random)];
        }
        ++tried;
        if (!host::db::parts::condition_fault(text).empty()) continue;
        ++taken;
        ASSERT_TRUE(contained(s, text));
    }
    std::cout << tried << " texts, " << taken << " taken\n";
    EXPECT_GT(taken, 100u) << "too few texts taken to show anything";
}

// The functions a taken text may call, as the server reads it in either reading of
// backslashes: a name before "(", plain, qualified, quoted or with Unicode escapes (its
// own escape character too; a keyword before "(" as well, which the catalogue does not
// hold), and the last name of a.b or (row).b; never a name in a literal.
TEST(Condition, CallsAreFoundInEitherReading) {
    struct Call {
        const char* text;
        std::vector<std::string> found;  // schema.name, or .name when not qualified; "@" marks column notation
    };
    const Call calls[] = {
        {"f(1) and \"G\" (2)", {".f", ".G"}},
        {"S . F(1) or db.s.\"F\"()", {"s.f", "s.F"}},
        {"U&\"tr\\0061p\"() or U&\"t!0072ap\" UESCAPE '!' ()", {".trap"}},
        {"'f(1)' = g and E'x\\'y(' = g", {}},
        {"t.x > 1 and (r).y", {"@.x", "@.y", ".and"}},
        {"x::numeric(10,2) > 1e5 and 1.5e-3 < 2", {".numeric"}},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(host::db::parts::condition_fault(c.text), "");
        std::vector<std::string> found;
        for (const auto& call : host::db::parts::condition_calls(c.text))
            found.push_back((call.column_notation ? "@" : "") + call.schema + "." + call.name);
        std::sort(found.begin(), found.end());
        std::vector<std::string> expected = c.found;
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        EXPECT_EQ(found, expected);
    }
}

// Random texts built around a function trap() that stops any statement calling it:
// every taken text on which the server calls trap() in either reading of backslashes
// is found to call it. The seed is fixed, so are the texts, until 40 call trap()
// (however fast the build); VM_CONDITION_SEED gives another.
TEST(Condition, CallsTheServerMakesAreFound) {
    vmtest::TestHost th;
    vmdb::Schema schema;
    vmdb::Session s(vmdb::connection_string("vmdb", false, schema.name()));
    ASSERT_EQ(s.exec("create function trap() returns boolean language plpgsql as $$ begin raise exception"
                     " 'trapped'; end $$"),
              0u)
        << s.diagnostics(s.stmt);
    const char* const tokens[] = {
        "trap()", "trap", "\"trap\"", "U&\"tr\\0061p\"",
        "(",      ")",    "()",       " ",
        "'",      "''",   "E'",       "\\",
        "\\'",    "or",   "and",      "true",
        "not",    "=",    "'x'",      ".",
        "\"",     "::",   "text",     "1",
        "e",
    };
    unsigned seed = 52211;
    if (const char* given = std::getenv("VM_CONDITION_SEED"))
        seed = static_cast<unsigned>(std::strtoul(given, nullptr, 10));
    SCOPED_TRACE("VM_CONDITION_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> token(0, std::size(tokens) - 1), length(1, 7);
    size_t tried = 0, calling = 0;
    while (calling < 40 && tried < 200000) {
        std::string text;
        for (size_t k = length(random); k > 0; --k) text += tokens[token(random)];
        ++tried;
        if (!host::db::parts::condition_fault(text).empty()) continue;
        bool called = false;
        for (const char* strings : {"on", "off"}) {
            ASSERT_EQ(s.exec(std::string("set standard_conforming_strings = ") + strings), 0u);
            uint32_t status = 0;
            s.query("select 1 where (" + text + ")", &status);
            if (status != 0 && s.diagnostics(s.stmt).find("trapped") != std::string::npos) called = true;
        }
        if (!called) continue;
        ++calling;
        bool found = false;
        for (const auto& call : host::db::parts::condition_calls(text))
            if (call.name == "trap" && !call.column_notation) found = true;
        EXPECT_TRUE(found) << text;
        if (HasFailure()) break;
    }
    std::cout << tried << " texts, " << calling << " calling trap()\n";
    EXPECT_EQ(calling, 40u) << "too few texts call the function to show anything";
}

}  // namespace
