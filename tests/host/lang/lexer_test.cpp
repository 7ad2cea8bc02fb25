/*
 * Feeds short program texts to the tokenizer and the statement splitter and compares the results
 * with hand-written expectations. A helper flattens a token list into one string, so a whole line
 * of input is checked with a single comparison, while positions, original text and errors are
 * checked field by field. Where valid input is given an error list, the list must stay empty; each
 * bad input must give exactly one error.
 */
#include "host/lang/lexer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using host::lang::LexError;
using host::lang::Statement;
using host::lang::Token;
using host::lang::TokKind;

namespace {

// "kind:value" for each token, blank-separated; numbers print their value.
std::string describe(const std::vector<Token>& toks) {
    std::string r;
    for (const Token& t : toks) {
        if (!r.empty()) r += ' ';
        switch (t.kind) {
            case TokKind::Name:
                r += "N:" + t.value;
                break;
            case TokKind::TwoLevel:
                r += "L:" + t.value;
                break;
            case TokKind::Format:
                r += "F:" + t.value;
                break;
            case TokKind::Number: {
                char b[64];
                std::snprintf(b, sizeof b, "%s:%.10g", t.is_integer ? "I" : "R", t.number);
                r += b;
                break;
            }
            case TokKind::Missing:
                r += "M:" + t.value;
                break;
            case TokKind::String:
                r += "S:" + t.value;
                break;
            case TokKind::NameLit:
                r += "NL:" + t.value;
                break;
            case TokKind::DateLit:
            case TokKind::TimeLit:
            case TokKind::DateTimeLit: {
                char b[64];
                const char* k = t.kind == TokKind::DateLit ? "D" : t.kind == TokKind::TimeLit ? "T" : "DT";
                std::snprintf(b, sizeof b, "%s:%.10g", k, t.number);
                r += b;
                break;
            }
            case TokKind::Op:
                r += "O:" + t.value;
                break;
            case TokKind::Semicolon:
                r += ";";
                break;
        }
    }
    return r;
}

struct LexCase {
    const char* src;
    const char* tokens;
};

// Dates count days from 1 January 1960, times count seconds from midnight, and datetimes count
// seconds from the start of 1960: '01JAN2020:10:30'dt is 21915 x 86400 + 37800 = 1893493800.
// Two-digit years fall in a window of a hundred years: 25 is read as 2025 (23742) but 26 as 1926
// (-12418). A suffix counts only when no further name character follows it, so 'x'dollar is a
// string and then a name.
TEST(Lexer, TokenClasses) {
    const LexCase cases[] = {
        {"proc velmoranth data=work.a out=b;", "N:proc N:velmoranth N:data O:= L:work.a N:out O:= N:b ;"},
        {"x1-x10 a--b c-numeric-d pre:", "N:x1 O:- N:x10 N:a O:- O:- N:b N:c O:- N:numeric O:- N:d N:pre O::"},
        {"12 1.5 .5 1e3 2.5E-2 7.", "I:12 R:1.5 R:0.5 R:1000 R:0.025 R:7"},
        {"format=date9. best12.3 $char8. $8. week.2 a.",
         "N:format O:= F:date9. F:best12.3 F:$char8. F:$8. F:week.2 F:a."},
        {"'it''s' \"say \"\"hi\"\"\" 'a\"b'", "S:it's S:say \"hi\" S:a\"b"},
        {"'my var'n 'x'N", "NL:my var NL:x"},
        {"'01JAN1960'd '02jan1960'D '31DEC1959'd", "D:0 D:1 D:-1"},
        {"'01JAN2020'd '1jan20'd '01JAN25'd '01JAN26'd", "D:21915 D:21915 D:23742 D:-12418"},
        {"'10:30't '00:00:01.5't '23:59:59'T", "T:37800 T:1.5 T:86399"},
        {"'01JAN2020:10:30'dt '01JAN1960:00:00:00'DT '01jan1960 00:01'dt", "DT:1893493800 DT:0 DT:60"},
        {". .A ._ (a,b)/*c*/=d", "M:. M:.A M:._ O:( N:a O:, N:b O:) O:= N:d"},
        {"a /* x ; y */ b; c", "N:a N:b ; N:c"},
        {"'x'dollar 'y'nx", "S:x N:dollar S:y N:nx"},
        {"$ x", "O:$ N:x"},
    };
    for (const LexCase& c : cases) {
        std::vector<LexError> errs;
        EXPECT_EQ(describe(host::lang::tokenize(c.src, &errs)), c.tokens) << c.src;
        EXPECT_TRUE(errs.empty()) << c.src << ": " << (errs.empty() ? "" : errs[0].message);
    }
}

TEST(Lexer, PositionsAreLineAndColumn) {
    auto toks = host::lang::tokenize("proc v\n  data = 'x' ;\n\tvar a;");
    ASSERT_EQ(toks.size(), 9u);
    EXPECT_EQ(toks[0].line, 1);
    EXPECT_EQ(toks[0].col, 1);
    EXPECT_EQ(toks[1].col, 6);
    EXPECT_EQ(toks[2].line, 2);
    EXPECT_EQ(toks[2].col, 3);
    EXPECT_EQ(toks[4].col, 10);
    // text keeps the quotes as written, while value holds the contents without them.
    EXPECT_EQ(toks[4].text, "'x'");
    EXPECT_EQ(toks[6].line, 3);
    // The tab before var counts as one column.
    EXPECT_EQ(toks[6].col, 2);
}

TEST(Lexer, BadLiteralsAndUnclosedTextAreReported) {
    struct Bad {
        const char* src;
        int line, col;
        const char* message;
    } cases[] = {
        {"x = '31FEB2020'd;", 1, 5, "invalid date literal"},        {"x = '25:00't;", 1, 5, "invalid time literal"},
        {"x =\n '01JAN2020'dt;", 2, 2, "invalid datetime literal"}, {"x = 'abc;", 1, 5, "quoted string is not closed"},
        {"a /* never closed", 1, 3, "comment is not closed"},
    };
    for (const Bad& b : cases) {
        std::vector<LexError> errs;
        host::lang::tokenize(b.src, &errs);
        ASSERT_EQ(errs.size(), 1u) << b.src;
        // The position is where the literal or comment opens, even if the trouble only shows at
        // the end of the input.
        EXPECT_EQ(errs[0].line, b.line) << b.src;
        EXPECT_EQ(errs[0].col, b.col) << b.src;
        EXPECT_EQ(errs[0].message, b.message) << b.src;
    }
}

// A star that opens a statement starts a comment running to the next semicolon, and a quote inside
// it opens nothing; otherwise the quote in the first line would swallow the PROC statement. Empty
// statements are dropped, which leaves three.
TEST(Lexer, SplitStatementsKeepsQuotedAndCommentedSemicolons) {
    const char* src =
        "* a comment with 'quote;\n"
        "proc velmoranth data='a;b' /* ; */;\n"
        ";;\n"
        "  * another;var x ; by 'n;m'n\n";
    std::vector<LexError> errs;
    std::vector<Statement> st = host::lang::split_statements(src, &errs);
    EXPECT_TRUE(errs.empty());
    ASSERT_EQ(st.size(), 3u);
    EXPECT_EQ(describe(st[0].tokens), "N:proc N:velmoranth N:data O:= S:a;b");
    EXPECT_TRUE(st[0].terminated);
    EXPECT_EQ(st[0].line, 2);
    EXPECT_EQ(st[0].col, 1);
    // begin and end are offsets into the source. end lies just past the semicolon, so the slice
    // holds the comment and the terminator although neither is among the tokens.
    EXPECT_EQ(std::string(src + st[0].begin, st[0].end - st[0].begin), "proc velmoranth data='a;b' /* ; */;");
    EXPECT_EQ(describe(st[1].tokens), "N:var N:x");
    EXPECT_EQ(st[1].line, 4);
    EXPECT_EQ(st[1].col, 13);
    EXPECT_EQ(describe(st[2].tokens), "N:by NL:n;m");
    // The source ends with no semicolon here, and the last statement is still returned.
    EXPECT_FALSE(st[2].terminated);
}

// Only the star that opens a statement starts a comment: "*c;" vanishes, while the one between a
// and b stays a token.
TEST(Lexer, StarInsideAStatementIsAnOperator) {
    auto st = host::lang::split_statements("a * b; *c; d");
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(describe(st[0].tokens), "N:a O:* N:b");
    EXPECT_EQ(describe(st[1].tokens), "N:d");
}

}  // namespace
