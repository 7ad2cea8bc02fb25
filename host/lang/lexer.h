// Lexer of the velmoranth command language.
//
// One lexer serves both the command (which splits a program file into
// global statements and procedure steps) and the statement parser of the
// host.  It knows the token classes of the language, comments, and the
// literal forms:
//
//   names            abc  _x  x1           (letters, digits, underscore)
//   two-level names  work.a  lib.member
//   format-like      date9.  best12.3  $char8.  week.2  a.
//   numbers          12  1.5  .5  1e-3      (integers flagged)
//   missing values   .  .A  ._
//   strings          'it''s'  "say ""hi"""  (doubled quotes stand for one)
//   name literals    'my var'n
//   date/time        '01JAN2020'd  '10:30't  '01JAN2020:10:30'dt
//   operators        any other single character: ( ) , - / : = * . ...
//   semicolon        ends a statement
//
// Comments: /* ... */ anywhere outside quotes; a statement that begins with
// "*" is a comment up to the next semicolon (quotes inside it are not
// matched, so "* don't;" is a whole comment).
//
// Date literals give days since 1960-01-01, time literals seconds, and
// datetime literals seconds since 1960-01-01 00:00:00.  Two-digit years
// are placed in the hundred years starting at 1926.
//
// Lines and columns are 1-based; columns count bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace host::lang {

enum class TokKind {
    Name,         // abc
    TwoLevel,     // lib.member
    Format,       // date9.  best12.3  $char8.
    Number,       // 12  1.5  (see Token::is_integer)
    Missing,      // .  .A
    String,       // 'text' or "text"
    NameLit,      // 'text'n
    DateLit,      // 'ddMONyyyy'd
    TimeLit,      // 'hh:mm[:ss]'t
    DateTimeLit,  // 'ddMONyyyy:hh:mm[:ss]'dt
    Op,           // a single punctuation character
    Semicolon,
};

struct Token {
    TokKind kind = TokKind::Op;
    std::string text;         // the characters as written in the source
    std::string value;        // strings and name literals: the content, doubled quotes
                              // undone; every other kind: same as text
    double number = 0;        // numbers and date/time/datetime literals
    bool is_integer = false;  // Number: written without a point or exponent
    bool broken = false;      // the lexer reported an error on this token
    int line = 0, col = 0;
    std::size_t offset = 0, length = 0;  // position in the source text

    // Upper-cased text, for keyword comparison.
    std::string upper() const;
    bool is_op(char c) const { return kind == TokKind::Op && text.size() == 1 && text[0] == c; }
    // A Name whose upper-cased text equals kw (kw given in upper case).
    bool is_word(std::string_view kw) const;
};

struct LexError {
    int line = 0, col = 0;
    std::string text;     // the offending text (shortened)
    std::string message;  // what is wrong
};

// The tokens of one statement, without its semicolon.
struct Statement {
    std::vector<Token> tokens;
    int line = 0, col = 0;    // position of the first token
    std::size_t begin = 0;    // offset of the first token
    std::size_t end = 0;      // offset just past the semicolon (or end of text)
    bool terminated = false;  // ended by a semicolon
};

// Tokenizes the whole text (comments removed).  Semicolons are tokens.
// "*" comment statements are removed as well.  Errors are appended to
// *errors when given; the lexer always goes on after an error.
std::vector<Token> tokenize(std::string_view text, std::vector<LexError>* errors = nullptr);

// Splits the text into statements.  Empty statements (a lone ";") and
// comment statements are dropped.  A last statement without semicolon is
// returned with terminated = false.
std::vector<Statement> split_statements(std::string_view text, std::vector<LexError>* errors = nullptr);

// Date helpers shared with the parser: days since 1960-01-01 of a valid
// civil date; false when the date is invalid.
bool days_from_civil(int year, int month, int day, long long* days);

// Parses literal contents: "01JAN2020" (also 1JAN20), "10:30[:15[.5]]",
// "01JAN2020:10:30[:15]" (also with a blank for the colon).  False when
// the text is not a valid literal of that kind.
bool parse_date_text(std::string_view s, double* days);
bool parse_time_text(std::string_view s, double* seconds);
bool parse_datetime_text(std::string_view s, double* seconds);

}  // namespace host::lang
