// The members of a TERADATA library: their columns as variables, and their rows read
// through a query into a temporary data set file.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "host/database/engine_parts.h"
#include "host/database/text.h"
#include "host/dataset/datasets.h"
#include "host/files/temp_files.h"
#include "host/host.h"
#include "host/log.h"
#include "host/text.h"
#include "host/transcoders.h"
#include "missing.h"

namespace host::db {

using namespace parts;

// Opens a table or view of a PostgreSQL database as a host data set: link_member checks the data
// set options and the DBCONDITION= text, open_member gives the columns with no rows, and
// read_member fills them. The latter two run in a ReadTransaction and go through find_source,
// which looks up the condition's functions, the stored name, the columns and, for a table, the
// order of its partitions or children. Rows come through read_in_slices or a server cursor, and
// load_rows turns them into a temporary file opened as the table. An EngineLink carries library,
// options and condition between these calls, and find_source writes the stored name back to it.
struct EngineLink {
    std::shared_ptr<Library> library;
    OptionArrays options{true};
    ZSQLOPENSTR open{};
    std::string schema;     // SCHEMA= of the data set, else the library's
    std::string condition;  // DBCONDITION=
    std::string sqlgeneration;
    std::string member;  // the member's name as the database stores it, once read
};

const std::string& stored_member(const EngineLink& link) { return link.member; }

namespace {

// The cast to unsigned char is needed because isalnum is undefined for a negative char, which a
// byte from 0x80 can be.
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// What keeps a DBCONDITION= text from being one condition, read as the server reads
// it with backslashes escaping in string literals (escapes) or only in E'' literals.
// The text is taken only where that reading is beyond doubt: no ";" anywhere (not
// even in a literal: no lexer can then find a second statement); outside literals
// and quoted names only ASCII and no "$" (the server takes the bytes from 0x80 and a
// "$" within a name as letters of a name, and "$" also starts dollar quotes and
// parameters), no comment, no ODBC escape braces (the driver rewrites them), a quote
// opening a literal only after nothing, E or N (a bit string's literal ends at its
// second quote, whatever follows); the parentheses balanced, never closing more than
// they opened. Empty when there is nothing.
std::string scan_fault(const std::string& t, bool escapes) {
    // Tested on the raw text before any scanning, so a ";" inside a literal is refused as well.
    if (t.find(';') != std::string::npos) return "a \";\", which a condition never holds";
    int depth = 0;
    size_t i = 0;
    while (i < t.size()) {
        const char c = t[i];
        if (c == '\'' || c == '"') {
            bool backslash = false;
            if (c == '\'') {
                // Walks back over the word that touches the quote. In date'2020-01-01' the prefix
                // is "date" and the text is refused, while date '2020-01-01' has a blank before
                // the quote, an empty prefix, and passes.
                size_t run = i;
                while (run > 0 && name_char(t[run - 1])) --run;
                const std::string prefix = t.substr(run, i - run);
                if (prefix.size() > 1 || (prefix.size() == 1 && std::string("eEnN").find(prefix) == std::string::npos))
                    return "a quote right after a name or a number";
                // An E prefix turns backslash escapes on whichever reading is being tried; an N
                // prefix leaves them to the escapes argument. Quoted names do not come here, so a
                // backslash in them stays an ordinary character.
                backslash = escapes || prefix == "e" || prefix == "E";
            }
            size_t j = i + 1;
            for (;; ++j) {
                if (j >= t.size()) return c == '"' ? "a quoted name is not closed" : "a string is not closed";
                // Steps over the escaped character too, so that in E'a\'b' the middle quote does
                // not end the literal.
                if (backslash && t[j] == '\\') {
                    ++j;
                    continue;
                }
                if (t[j] == c) {
                    // A doubled quote stands for one quote inside the text: 'it''s' is one
                    // literal, not two side by side.
                    if (j + 1 < t.size() && t[j + 1] == c) {
                        ++j;
                        continue;
                    }
                    break;
                }
            }
            i = j + 1;
            continue;
        }
        if (static_cast<unsigned char>(c) >= 0x80) return "a character other than ASCII outside quotes";
        if (c == '$') return "a \"$\" outside quotes";
        if (c == '{' || c == '}') return "a brace outside quotes";
        // A comment would also swallow the closing parenthesis that find_source puts after the
        // condition.
        if (c == '-' && i + 1 < t.size() && t[i + 1] == '-') return "a comment \"--\"";
        if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') return "a comment \"/*\"";
        if (c == '(') ++depth;
        // The depth is tested at each closing parenthesis and not just at the end. In "a) or (b"
        // the counts balance, but wrapped in parentheses it would become "(a) or (b)" and split
        // the WHERE clause; here the depth falls to -1 and the text is refused.
        if (c == ')' && --depth < 0) return "a \")\" without its \"(\"";
        ++i;
    }
    if (depth > 0) return "a \"(\" without its \")\"";
    return std::string();
}

// Reads exactly n hexadecimal digits from position at; "00e9" gives 233. The value is meaningful
// only when the result is true, since a bad digit leaves it half built.
bool hex_digits(const std::string& t, size_t at, size_t n, uint32_t& value) {
    if (at + n > t.size()) return false;
    value = 0;
    for (size_t k = at; k < at + n; ++k) {
        const char h = t[k];
        if (!std::isxdigit(static_cast<unsigned char>(h))) return false;
        value = value * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(h))
                                                       ? h - '0'
                                                       : std::tolower(static_cast<unsigned char>(h)) - 'a' + 10);
    }
    return true;
}

// Goes through UTF-16 because append_utf8 takes code units. U+1F600 becomes the pair D83D DE00:
// 0x1F600 - 0x10000 is 0xF600, whose upper bits give 0x3D and lower ten bits 0x200. Below 0x10000
// the second unit is computed but not passed on. A value past the last code point becomes U+FFFD.
void append_code_point(uint32_t c, std::string& out) {
    if (c >= 0x110000) c = 0xFFFD;
    const char16_t units[2] = {static_cast<char16_t>(c < 0x10000 ? c : 0xD800 + ((c - 0x10000) >> 10)),
                               static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
    append_utf8(units, c < 0x10000 ? 1 : 2, out);
}

// The name of a U&"..." identifier: each escape (the escape character, four hex
// digits, or "+" and six; the escape character twice for itself) made its character.
std::string unicode_name(const std::string& inner, char escape) {
    std::string out;
    for (size_t i = 0; i < inner.size(); ++i) {
        uint32_t c = 0;
        if (inner[i] != escape) {
            out += inner[i];
        } else if (i + 1 < inner.size() && inner[i + 1] == escape) {
            out += escape;
            ++i;
        } else if (i + 1 < inner.size() && inner[i + 1] == '+' && hex_digits(inner, i + 2, 6, c)) {
            append_code_point(c, out);
            // Skips the "+" and six digits; the loop's own step takes the escape character.
            i += 7;
        } else if (hex_digits(inner, i + 1, 4, c)) {
            // Two escapes that form a surrogate pair make one character: D83D followed by DE00
            // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra 5 added here, the 4 below
            // and the loop's step cover the ten characters written. A high half without its low
            // half is passed on by itself.
            if (c >= 0xD800 && c < 0xDC00 && i + 5 < inner.size() && inner[i + 5] == escape) {
                uint32_t low = 0;
                if (hex_digits(inner, i + 6, 4, low) && low >= 0xDC00 && low < 0xE000) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    i += 5;
                }
            }
            append_code_point(c, out);
            i += 4;
        } else {
            // An escape character that starts none of the known forms is kept as an ordinary
            // character.
            out += inner[i];
        }
    }
    return out;
}

// A token of a condition as the server reads it (the text is one that scan_fault
// takes in the same reading): names as the server stores them.
struct ConditionToken {
    enum Kind { Name, Literal, Number, Punct } kind;
    std::string text;   // a name as stored; a punctuation character
    // Half-open offsets into the condition. condition_calls uses them to cut a call out as the
    // user wrote it, because text may have been lower-cased or unescaped.
    size_t begin, end;  // where it is written
};

// Splits the condition by trying a word first, then a quote, a number, and last a single
// punctuation character. Words come first because a literal or name may begin with a prefix letter
// (E, N, U&) that belongs to the quote after it. The escapes argument must be the one scan_fault
// accepted the text with, or the quotes may pair up differently.
std::vector<ConditionToken> condition_tokens(const std::string& t, bool escapes) {
    std::vector<ConditionToken> out;
    size_t i = 0;
    // a quoted literal or name from t[i] (the quote), its inner text undoubled
    auto quoted = [&](char q, bool backslash, std::string& inner) {
        size_t j = i + 1;
        for (; j < t.size(); ++j) {
            // The backslash and the character after it are kept as written, not decoded. That is
            // enough here, since condition_calls looks at a literal's kind and place but not at
            // its text.
            if (backslash && t[j] == '\\') {
                inner += t[j];
                if (++j < t.size()) inner += t[j];
                continue;
            }
            if (t[j] == q) {
                if (j + 1 < t.size() && t[j + 1] == q) {
                    inner += q;
                    ++j;
                    continue;
                }
                break;
            }
            inner += t[j];
        }
        // The index just after the closing quote, held to the text's end if the quote is not
        // closed.
        return std::min(j + 1, t.size());
    };
    while (i < t.size()) {
        const auto c = static_cast<unsigned char>(t[i]);
        if (std::isspace(c)) {
            ++i;
            continue;
        }
        const size_t begin = i;
        if (std::isalpha(c) || c == '_') {
            size_t j = i;
            while (j < t.size() && (std::isalnum(static_cast<unsigned char>(t[j])) || t[j] == '_')) ++j;
            std::string word = t.substr(i, j - i);
            // The server folds unquoted names to lower case, so F(x) has to be looked up as f.
            // Quoted names take another branch and keep their case.
            for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // Only a quote directly after the letter makes it a prefix. A column called n or e,
            // followed by anything else, goes on as a name.
            if (j < t.size() && t[j] == '\'' && (word == "e" || word == "n")) {
                i = j;
                std::string inner;
                i = quoted('\'', escapes || word == "e", inner);
                out.push_back({ConditionToken::Literal, inner, begin, i});
                continue;
            }
            // U&"..." and U&'...' do not use backslash as a quote escape, so the body is read with
            // that turned off. The name form then has its escapes resolved, so that a function
            // spelled with them is looked up under its real name.
            if (word == "u" && j + 1 < t.size() && t[j] == '&' && (t[j + 1] == '"' || t[j + 1] == '\'')) {
                const char q = t[j + 1];
                i = j + 1;
                std::string inner;
                i = quoted(q, false, inner);
                if (q == '\'') {
                    out.push_back({ConditionToken::Literal, inner, begin, i});
                    continue;
                }
                // UESCAPE 'c' after the name sets its escape character
                char escape = '\\';
                size_t k = i;
                while (k < t.size() && std::isspace(static_cast<unsigned char>(t[k]))) ++k;
                std::string next;
                // Gathers the next word without moving i. If it is not UESCAPE, the main loop
                // reads it again as a token of its own.
                for (size_t m = k; m < t.size() && std::isalpha(static_cast<unsigned char>(t[m])); ++m)
                    next += static_cast<char>(std::tolower(static_cast<unsigned char>(t[m])));
                if (next == "uescape") {
                    k += next.size();
                    while (k < t.size() && std::isspace(static_cast<unsigned char>(t[k]))) ++k;
                    // The escape character must be a single byte between quotes. When it is not,
                    // the backslash stays the escape character and UESCAPE is read as a name.
                    if (k + 2 < t.size() && t[k] == '\'' && t[k + 2] == '\'') {
                        escape = t[k + 1];
                        i = k + 3;
                    }
                }
                out.push_back({ConditionToken::Name, unicode_name(inner, escape), begin, i});
                continue;
            }
            out.push_back({ConditionToken::Name, word, begin, j});
            i = j;
            continue;
        }
        if (c == '"' || c == '\'') {
            std::string inner;
            i = quoted(static_cast<char>(c), c == '\'' && escapes, inner);
            out.push_back({c == '"' ? ConditionToken::Name : ConditionToken::Literal, inner, begin, i});
            continue;
        }
        if (std::isdigit(c) || (c == '.' && i + 1 < t.size() && std::isdigit(static_cast<unsigned char>(t[i + 1])))) {
            // digits, a fraction, an exponent only when digits follow it
            size_t j = i;
            while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) ++j;
            // One dot belongs to the number, two do not: 1.5 is a single token, while 1..2 gives
            // 1, then a dot, then .2.
            if (j < t.size() && t[j] == '.' && !(j + 1 < t.size() && t[j + 1] == '.')) {
                ++j;
                while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) ++j;
            }
            // k looks ahead so that j moves only when digits really follow. 1.5e-3 is one number,
            // but 1e is the number 1 followed by the name e.
            if (j < t.size() && (t[j] == 'e' || t[j] == 'E')) {
                size_t k = j + 1;
                if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
                if (k < t.size() && std::isdigit(static_cast<unsigned char>(t[k]))) {
                    while (k < t.size() && std::isdigit(static_cast<unsigned char>(t[k]))) ++k;
                    j = k;
                }
            }
            out.push_back({ConditionToken::Number, t.substr(i, j - i), begin, j});
            i = j;
            continue;
        }
        // An operator such as <= comes out as two tokens. This does no harm, because the callers
        // look only for dots and parentheses.
        out.push_back({ConditionToken::Punct, std::string(1, t[i]), begin, i + 1});
        ++i;
    }
    return out;
}

// False past the end of the list, which lets callers look ahead without testing the size.
bool is_punct(const std::vector<ConditionToken>& t, size_t k, char c) {
    return k < t.size() && t[k].kind == ConditionToken::Punct && t[k].text[0] == c;
}

}  // namespace

namespace parts {

// The text must pass under both meanings of a backslash, since the server's setting decides which
// applies. For example, x = 'a\' is closed when the backslash is plain, but in the escaping
// reading the last quote belongs to the string and the text is refused as unclosed.
std::string condition_fault(const std::string& text) {
    std::string fault = scan_fault(text, false);
    return fault.empty() ? scan_fault(text, true) : fault;
}

// Lists the names that may call a function, in both backslash readings. In "s.f(a.g)" it finds f
// in schema s, as a name before "(", and g in column notation, since a.g may be a column or a
// function of the row a. Keywords before a parenthesis, as in "x in (1, 2)", are listed too;
// condition_calls_allowed refuses a name only if the catalogue has a matching volatile function.
std::vector<ConditionCall> condition_calls(const std::string& text) {
    std::vector<ConditionCall> calls;
    // The two readings usually give the same calls, so repeats are dropped; otherwise each would
    // cost another catalogue query. The written form of the first one met is kept.
    auto add = [&](ConditionCall c) {
        for (const ConditionCall& d : calls)
            if (d.schema == c.schema && d.name == c.name && d.column_notation == c.column_notation) return;
        calls.push_back(std::move(c));
    };
    for (bool escapes : {false, true}) {
        const std::vector<ConditionToken> t = condition_tokens(text, escapes);
        for (size_t k = 0; k < t.size(); ++k) {
            // A name after a dot was already taken as part of the chain that began before it, or
            // belongs to the (row).f form handled in the second loop.
            if (t[k].kind != ConditionToken::Name || (k > 0 && is_punct(t, k - 1, '.'))) continue;
            // a name, qualified or not: name [. name [. name]]
            std::vector<size_t> parts = {k};
            while (is_punct(t, parts.back() + 1, '.') && parts.back() + 2 < t.size() &&
                   t[parts.back() + 2].kind == ConditionToken::Name)
                parts.push_back(parts.back() + 2);
            const size_t last = parts.back();
            ConditionCall c;
            c.written = text.substr(t[k].begin, t[last].end - t[k].begin);
            if (is_punct(t, last + 1, '(')) {
                c.name = t[last].text;
                // The schema is the name just before the function's, so db.s.f( gives the schema
                // s. Without a qualifier it stays empty, and the lookup then goes by the search
                // path.
                if (parts.size() >= 2) c.schema = t[parts[parts.size() - 2]].text;
                add(c);
            } else if (parts.size() >= 2) {
                // a.f, the function f of a row written as a column of it
                c.name = t[last].text;
                c.column_notation = true;
                add(c);
            }
        }
        // (row).f likewise
        for (size_t k = 0; k + 2 < t.size(); ++k)
            if (is_punct(t, k, ')') && is_punct(t, k + 1, '.') && t[k + 2].kind == ConditionToken::Name &&
                !is_punct(t, k + 3, '(')) {
                ConditionCall c;
                c.name = t[k + 2].text;
                c.column_notation = true;
                c.written = text.substr(t[k + 2].begin, t[k + 2].end - t[k + 2].begin);
                add(c);
            }
    }
    return calls;
}

}  // namespace parts

// Returns null with err set when the libref is not a database library or an option is refused. It
// sends no SQL itself, so whether the member exists is found out at the first read.
std::shared_ptr<EngineLink> link_member(const std::string& libref, const DataSetOptions& o, std::string& err) {
    auto link = std::make_shared<EngineLink>();
    link->library = library_of(libref);
    if (!link->library) {
        err = "the library " + upper(libref) + " is not a database library";
        return nullptr;
    }
    // The library's schema is the starting value, which a SCHEMA= option met in the loop replaces.
    link->schema = link->library->schema;
    for (const auto& [name, value] : o.engine_options) {
        if (name == "SQLGENERATION") {
            // Checked here so that sqlgeneration_of can later turn the stored text into a code
            // without an error path. The value is kept on the link and does not go into the
            // options record.
            if (sqlgeneration_code(value) < 0) {
                err = "the data set option SQLGENERATION=" + value.substr(0, 200) + " is not NONE, DBMS, DBMUST or ALL";
                return nullptr;
            }
            link->sqlgeneration = upper(value);
            continue;
        }
        if (name == "TYPE") continue;
        const OptionDef* d = find_option(name, true);
        if (d == nullptr) continue;  // the parser takes only known names
        std::string v = value;
        if (d->type == kYesNo) {
            // YES and NO are stored in upper case, so readers of the record see one spelling.
            v = upper(v);
            if (v != "YES" && v != "NO") {
                err = "the data set option " + name + "= takes YES or NO, not " + value.substr(0, 200);
                return nullptr;
            }
        }
        if (name == "SCHEMA") link->schema = v;
        if (name == "DBCONDITION") {
            // The condition is later pasted into SQL as text, not bound as a parameter, so it must
            // pass this check before it is kept on the link.
            const std::string fault = condition_fault(v);
            if (!fault.empty()) {
                err = "DBCONDITION= takes one SQL condition, and its text holds " + fault;
                return nullptr;
            }
            link->condition = v;
        }
        link->options.put(*d, v, true);
    }
    // Taken after the loop, when every accepted option has been put.
    link->open.options = link->options.record();
    return link;
}

// These pointers reach into the link or the library it shares, so they must not be used after the
// link is released.
ZSQLDBIXOE* engine_record(EngineLink& link) { return &link.library->engine; }
ZSQLLIBSTR* library_record(EngineLink& link) { return &link.library->record; }
ZSQLOPENSTR* open_record(EngineLink& link) { return &link.open; }
ZSQLENGINEINFO* engine_info(EngineLink& link) { return &link.library->info; }
int32_t sqlgeneration_of(const EngineLink& link) {
    // The data set option wins over the library's setting.
    return sqlgeneration_code(!link.sqlgeneration.empty() ? link.sqlgeneration : link.library->sqlgeneration);
}

namespace parts {

namespace {

// Maps a server type to the variable's kind, length and format. Numeric kinds are 8-byte doubles;
// a type not named here, such as bool or uuid, is read as text. typmod is the column's atttypmod,
// where a value below 4 means no declared size.
void describe(SourceColumn& c, const std::string& type, int32_t typmod) {
    c.var.name = c.name;
    c.var.numeric = true;
    c.var.length = 8;
    if (type == "int2" || type == "int4" || type == "int8" || type == "float4" || type == "float8" || type == "oid") {
        c.kind = Kind::Number;
    } else if (type == "numeric") {
        c.kind = Kind::Number;
        c.decimal = true;
        // The modifier packs precision and scale with 4 added: numeric(10,2) is (10 << 16 | 2) + 4
        // = 655366, which gives p = 10, s = 2 and the format F12.2, two wider for the sign and the
        // point. numeric(5,0) has no point and gets F6. An unconstrained numeric has no modifier
        // and gets no format.
        if (typmod >= 4) {
            int p = ((typmod - 4) >> 16) & 0xffff, s = (typmod - 4) & 0xffff;
            int w = std::min(32, s == 0 ? p + 1 : p + 2);
            c.var.format = "F" + std::to_string(w) + "." + (s == 0 ? std::string() : std::to_string(s));
        }
    } else if (type == "date") {
        c.kind = Kind::Date;
        c.var.format = "DATE9.";
    } else if (type == "timestamp") {
        c.kind = Kind::Timestamp;
        c.var.format = "DATETIME19.";
    } else if (type == "timestamptz") {
        c.kind = Kind::TimestampUtc;
        c.var.format = "DATETIME19.";
    } else if (type == "time" || type == "interval") {
        c.kind = Kind::Seconds;
        c.var.format = "TIME8.";
    } else {
        c.kind = Kind::Text;
        c.var.numeric = false;
        // varchar(20) has the modifier 24, so the length is 20 and the format $20.; char(5) gives
        // $CHAR5. A text without a declared length gets kTextLength, and a value that does not fit
        // is an error at the read, not cut short.
        bool sized = (type == "bpchar" || type == "varchar") && typmod >= 4;
        c.var.length = sized ? typmod - 4 : kTextLength;
        if (c.var.length < 1) c.var.length = 1;
        c.var.format = (type == "bpchar" && sized ? "$CHAR" : "$") + std::to_string(c.var.length) + ".";
    }
}

// Shared by the whole process and atomic, so reads in several threads get different numbers.
// load_rows puts the number into its file names.
std::atomic<int> g_read_number{0};

// Works in years that begin in March, which puts the leap day at the end of the year and lets the
// month lengths follow one formula.
int64_t days_from_1960(int y, unsigned m, unsigned d) {
    // days of the proleptic Gregorian calendar, counted from 1960-01-01
    y -= m <= 2;
    // Rounds down for negative years as well: y = -1 gives era -1 and year 399 of that era, so the
    // unsigned arithmetic below stays in range.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 moves the origin to 1970-01-01 and 3653 (ten years with three leap days) on to
    // 1960-01-01. For 1960-01-01 the shifted year is 1959, era 4, doe 131427, and 584388 + 131427
    // - 719468 + 3653 = 0.
    return static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468 + 3653;
}

}  // namespace

int next_read_number() { return ++g_read_number; }

// Gives the SQL that turns a column into what fetch_rows can bind: a float8 for the numeric kinds,
// text for the others. Dates become days and timestamps seconds from 1960-01-01. The casts are
// written with pg_catalog so that types of the same name elsewhere on the search path do not take
// their place.
std::string select_expression(const SourceColumn& c) {
    const std::string n = sql_name(c.source);
    // a value no double holds: not-a-number
    auto finite = [&](const std::string& test, const std::string& value) {
        // Three results: the value when the test holds, NaN when it does not, and null for a null,
        // since neither branch then applies. The NaN lets read_member count such values apart from
        // nulls.
        return "case when " + test + " then " + value + " when " + n + " is not null then 'NaN'::pg_catalog.float8 end";
    };
    switch (c.kind) {
        case Kind::Number:
            // Casting a numeric beyond the range of a double is an error in PostgreSQL and would
            // end the whole query, so the size is tested first. A numeric NaN also fails the test,
            // because PostgreSQL ranks it above every other number.
            return c.decimal ? finite("pg_catalog.abs(" + n + ") <= 1.7976931348623157e308", n + "::pg_catalog.float8")
                             : n + "::pg_catalog.float8";
        case Kind::Date:
            return finite("pg_catalog.isfinite(" + n + ")",
                          "(" + n + " - pg_catalog.date '1960-01-01')::pg_catalog.float8");
        case Kind::Timestamp:
            return finite("pg_catalog.isfinite(" + n + ")",
                          "extract(epoch from (" + n + " - timestamp '1960-01-01'))::pg_catalog.float8");
        case Kind::TimestampUtc:
            // Brings the value to UTC before the subtraction, so the result does not depend on the
            // session's time zone.
            return finite("pg_catalog.isfinite(" + n + ")", "extract(epoch from ((" + n +
                                                                " at time zone 'UTC') - timestamp "
                                                                "'1960-01-01'))::pg_catalog.float8");
        case Kind::Seconds:
            return "extract(epoch from " + n + ")::pg_catalog.float8";
        case Kind::Text:
            return n + "::pg_catalog.text";
        default:
            return n;
    }
}

// Sort key that agrees with how the host compares values. Text is padded with blanks to the
// variable's length, so 'a' and 'a ' are equal and a null equals a blank, and collation "C"
// compares bytes instead of following a locale. For numbers, NaN and the infinities become null,
// so they sort together with the missing values they are read as.
std::string order_expression(const SourceColumn& c) {
    if (c.kind == Kind::Text)
        return "pg_catalog.rpad(coalesce(" + sql_name(c.source) + "::pg_catalog.text, ''), " +
               std::to_string(c.var.length) + ") collate \"C\"";
    const std::string e = "(" + select_expression(c) + ")";
    return "case when " + e +
           " in ('NaN'::pg_catalog.float8, 'Infinity'::pg_catalog.float8, '-Infinity'::pg_catalog.float8)"
           " then null else " +
           e + " end";
}

// Writes one warning for each column and kind of loss, with the number of values. The loop is
// bounded by the size of numbers, so texts must be of the same length.
void warn_unusable(const std::vector<FetchColumn>& columns, const Unusable& unusable, const std::string& member) {
    auto values = [](int64_t n) { return std::to_string(n) + (n == 1 ? " value" : " values"); };
    for (size_t j = 0; j < columns.size() && j < unusable.numbers.size(); ++j) {
        if (unusable.numbers[j] > 0)
            host::log().line("WARNING: " + values(unusable.numbers[j]) + " of column " + columns[j].name +
                             " of member " + member + (unusable.numbers[j] == 1 ? " is" : " are") +
                             " infinite, not a number or beyond the range of a double, read as missing.");
        if (unusable.texts[j] > 0)
            host::log().line("WARNING: " + values(unusable.texts[j]) + " of column " + columns[j].name + " of member " +
                             member + (unusable.texts[j] == 1 ? " holds" : " hold") +
                             " characters the session encoding lacks, each read as \"?\".");
    }
}

std::string lost_key_character(const std::string& what, const std::string& column, const std::string& member,
                               int64_t row) {
    return "the " + what + " " + column + " of member " + member + " holds in row " + std::to_string(row) +
           " a character the session encoding lacks: read as \"?\", its value could join another's group";
}

// Finds a relation by name without regard to case. When several differ only in case, the exact
// spelling sorts first, then the alphabetical order decides. is_table is true for ordinary and
// partitioned tables; views, materialized views and foreign tables get no stored order later.
bool find_member(Connection& conn, const std::string& schema, const std::string& member, std::string& stored,
                 bool& is_table, std::string& err) {
    Statement st(conn);
    std::string q =
        "select c.relname, c.relkind in ('r', 'p')::pg_catalog.int4 from pg_catalog.pg_class c join "
        "pg_catalog.pg_namespace n on "
        "n.oid = c.relnamespace"
        " where n.nspname = " +
        sql_literal(schema) + " and pg_catalog.upper(c.relname) = pg_catalog.upper(" + sql_literal(member) +
        ") and c.relkind in ('r', 'v', 'm', 'p', 'f')"
        " order by (c.relname = " +
        sql_literal(member) + ") desc, c.relname";
    if (!st.exec(q, err)) return false;
    SQLWCHAR name[256];
    SQLLEN ind = 0, kind_ind = 0;
    SQLINTEGER table = 0;
    odbc::bind_col(st.h, 1, SQL_C_WCHAR, name, sizeof name, &ind);
    odbc::bind_col(st.h, 2, SQL_C_SLONG, &table, 0, &kind_ind);
    if (odbc::fetch(st.h) != SQL_SUCCESS || ind < 0) {
        err = "no table or view " + member + " in schema " + schema;
        return false;
    }
    // The indicator counts bytes and the conversion takes two-byte units, hence the halving.
    stored = utf16_to_utf8(reinterpret_cast<const char16_t*>(name), static_cast<size_t>(ind) / 2);
    is_table = table == 1;
    return true;
}

// Reads the columns in their declared order, leaving out system columns (attnum of 0 or less) and
// dropped ones, which stay in the catalogue. A domain is replaced by its base type, so a domain
// over int4 is read as a number. The member must be given as stored, because the comparison here
// is exact. Columns are added to the vector, not put in place of what it holds.
bool describe_member(Connection& conn, const std::string& schema, const std::string& member,
                     std::vector<SourceColumn>& columns, std::string& err, bool host_names) {
    Statement st(conn);
    std::string q =
        "select a.attname, t.typname, a.atttypmod from pg_catalog.pg_attribute a"
        " join pg_catalog.pg_class c on c.oid = a.attrelid"
        " join pg_catalog.pg_namespace n on n.oid = c.relnamespace"
        " join pg_catalog.pg_type t2 on t2.oid = a.atttypid"
        " join pg_catalog.pg_type t on t.oid = case when t2.typtype = 'd' then t2.typbasetype else t2.oid end"
        " where n.nspname = " +
        sql_literal(schema) + " and c.relname = " + sql_literal(member) +
        " and a.attnum > 0 and not a.attisdropped order by a.attnum";
    if (!st.exec(q, err)) return false;
    SQLWCHAR name[256], type[256];
    SQLLEN ni = 0, ti = 0, mi = 0;
    SQLINTEGER typmod = 0;
    odbc::bind_col(st.h, 1, SQL_C_WCHAR, name, sizeof name, &ni);
    odbc::bind_col(st.h, 2, SQL_C_WCHAR, type, sizeof type, &ti);
    odbc::bind_col(st.h, 3, SQL_C_SLONG, &typmod, 0, &mi);
    std::unordered_map<std::string, std::string> seen;  // upper-case name -> name
    while (odbc::fetch(st.h) == SQL_SUCCESS) {
        SourceColumn c;
        // Two forms of the name are kept: in the session encoding for the variable and messages,
        // and in UTF-8 for building SQL.
        c.name =
            utf16_to_session(reinterpret_cast<const char16_t*>(name), static_cast<size_t>(ni) / 2, session_encoding());
        c.source = utf16_to_utf8(reinterpret_cast<const char16_t*>(name), static_cast<size_t>(ni) / 2);
        std::string t = utf16_to_utf8(reinterpret_cast<const char16_t*>(type), static_cast<size_t>(ti) / 2);
        // The server may hold both "Id" and "id", but the host's names ignore case, so such a
        // member is refused with both spellings in the message.
        auto [it, fresh] = seen.emplace(upper(c.name), c.name);
        if (!fresh) {
            err = "its columns " + it->second + " and " + c.name + " have the same name ignoring case";
            return false;
        }
        std::string why = host_names ? ds::check_variable_name(c.name) : std::string();
        if (!why.empty()) {
            err = "its column " + c.name + " cannot be a variable: " + why;
            return false;
        }
        describe(c, t, mi < 0 ? -1 : typmod);
        columns.push_back(std::move(c));
    }
    if (columns.empty()) {
        err = "it has no columns";
        return false;
    }
    return true;
}

// A file that is already gone counts as removed, so this can be called for a path that was never
// created, as load_rows does after a failure.
void remove_file(const std::string& path) {
    finish_temp_file(path, [&] { return ::unlink(path.c_str()) == 0 || errno == ENOENT; });
}

std::string long_value_message(const FetchColumn& column, const std::string& what) {
    return "a value of column " + column.name + " of " + what + " is longer than " + std::to_string(column.length) +
           " characters";
}

// Reads the open result of a statement that has already run. The columns must match the result's
// columns in number and order, since they are bound by position. True means the end was reached or
// the callback asked to stop; a caller that needs to tell these apart must note it in its
// callback, as cursor_rows does.
bool fetch_rows(Statement& statement, const std::vector<FetchColumn>& columns, const std::string& what,
                const std::function<bool(const std::vector<Cell>&)>& row, std::string& err, RawCells* raw) {
    odbc::Handle& st = statement.h;
    // rows come in blocks, each column into an array of its own; a block holds at most
    // kBlockRows rows and about kBlockBytes bytes
    constexpr size_t kBlockRows = 2048, kBlockBytes = size_t{4} << 20;
    // The arrays of one result column. Only the one that fits the column's kind is sized, beside
    // ind, which holds a length or a null mark for each row.
    struct Bound {
        size_t width = 0;  // text: characters a row, the terminator included
        std::vector<SQLWCHAR> text;
        std::vector<char> ascii;
        std::vector<double> number;
        std::vector<SQL_DATE_STRUCT> date;
        std::vector<SQL_TIMESTAMP_STRUCT> stamp;
        std::vector<SQL_TIME_STRUCT> time;
        std::vector<SQLLEN> ind;
    };
    size_t row_bytes = 0;
    for (const FetchColumn& c : columns)
        row_bytes +=
            sizeof(SQLLEN) + (c.ascii                ? static_cast<size_t>(c.length) + 2
                              : c.kind == Kind::Text ? (static_cast<size_t>(c.length) * 2 + 2) * sizeof(SQLWCHAR)
                                                     : sizeof(SQL_TIMESTAMP_STRUCT));
    // With a 2-byte SQLWCHAR and an 8-byte SQLLEN, one text column of length 32767 takes 131080
    // bytes a row, so 31 rows fit in 4 MiB. A text of length 200 takes 812 bytes, and the limit of
    // 2048 rows applies. A row larger than the limit is still read, one at a time.
    const size_t block = std::max<size_t>(1, std::min(kBlockRows, kBlockBytes / std::max<size_t>(row_bytes, 1)));
    std::vector<Bound> bound(columns.size());
    auto failed = [&](const std::string& why) {
        err = "reading " + what + " failed: " + why;
        return false;
    };
    // fetched, status and bound are declared before the Unbound object, so they are destroyed
    // after it and the driver lets go of their addresses while they still exist.
    SQLULEN fetched = 0;
    std::vector<SQLUSMALLINT> status(block);
    // the driver keeps the pointers and the bindings past the call: they go with the
    // buffers, before a later statement of the handle runs (a cursor's next block)
    struct Unbound {
        odbc::Handle& st;
        ~Unbound() {
            // The cleanup calls below would replace the handle's diagnostics and last return code,
            // which a caller may still want in order to report the failure; they are set aside and
            // put back.
            std::vector<odbc::Diagnostic> kept = std::move(st.diagnostics);
            const SQLRETURN last = st.last;
            odbc::free_stmt(st, SQL_UNBIND);
            odbc::set_stmt_attr_pointer(st, SQL_ATTR_ROWS_FETCHED_PTR, nullptr);
            odbc::set_stmt_attr_pointer(st, SQL_ATTR_ROW_STATUS_PTR, nullptr);
            st.diagnostics = std::move(kept);
            st.last = last;
        }
    } unbound{st};
    if (!odbc::succeeded(odbc::set_stmt_attr(st, SQL_ATTR_ROW_BIND_TYPE, SQL_BIND_BY_COLUMN)) ||
        !odbc::succeeded(odbc::set_stmt_attr(st, SQL_ATTR_ROW_ARRAY_SIZE, block)) ||
        !odbc::succeeded(odbc::set_stmt_attr_pointer(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched)) ||
        !odbc::succeeded(odbc::set_stmt_attr_pointer(st, SQL_ATTR_ROW_STATUS_PTR, status.data())))
        return failed(odbc::message(st));
    for (size_t j = 0; j < columns.size(); ++j) {
        auto col = static_cast<SQLUSMALLINT>(j + 1);
        Bound& b = bound[j];
        b.ind.resize(block);
        SQLRETURN rc = SQL_SUCCESS;
        if (columns[j].ascii) {
            // room for one byte more than the cell may hold, so a longer value shows
            b.width = static_cast<size_t>(columns[j].length) + 2;
            b.ascii.resize(b.width * block);
            if (!odbc::succeeded(
                    odbc::bind_col(st, col, SQL_C_CHAR, b.ascii.data(), static_cast<SQLLEN>(b.width), b.ind.data())))
                return failed(odbc::message(st));
            continue;
        }
        switch (columns[j].kind) {
            case Kind::Text:
                // room for one character more than the variable holds, so a longer value shows
                b.width = static_cast<size_t>(columns[j].length) * 2 + 2;
                b.text.resize(b.width * block);
                rc = odbc::bind_col(st, col, SQL_C_WCHAR, b.text.data(),
                                    static_cast<SQLLEN>(b.width * sizeof(SQLWCHAR)), b.ind.data());
                break;
            case Kind::OdbcDate:
                b.date.resize(block);
                rc = odbc::bind_col(st, col, SQL_C_TYPE_DATE, b.date.data(), sizeof(SQL_DATE_STRUCT), b.ind.data());
                break;
            case Kind::OdbcTimestamp:
                b.stamp.resize(block);
                rc = odbc::bind_col(st, col, SQL_C_TYPE_TIMESTAMP, b.stamp.data(), sizeof(SQL_TIMESTAMP_STRUCT),
                                    b.ind.data());
                break;
            case Kind::OdbcTime:
                b.time.resize(block);
                rc = odbc::bind_col(st, col, SQL_C_TYPE_TIME, b.time.data(), sizeof(SQL_TIME_STRUCT), b.ind.data());
                break;
            default:
                b.number.resize(block);
                rc = odbc::bind_col(st, col, SQL_C_DOUBLE, b.number.data(), sizeof(double), b.ind.data());
                break;
        }
        if (!odbc::succeeded(rc)) return failed(odbc::message(st));
    }
    const int encoding = session_encoding();
    std::vector<Cell> cells(columns.size());
    if (raw != nullptr) {
        // The views given through raw point into the bound buffers. They hold only during the
        // callback, because the next fetch overwrites the buffers and the return frees them.
        raw->null.assign(columns.size(), 0);
        raw->text.assign(columns.size(), std::u16string_view());
        raw->ascii.assign(columns.size(), std::string_view());
        raw->substituted.assign(columns.size(), 0);
    }
    for (;;) {
        // Cleared before each fetch so that an old count cannot be taken for the new block's.
        fetched = 0;
        SQLRETURN rc = odbc::fetch(st);
        if (rc == SQL_NO_DATA) return true;
        if (!odbc::succeeded(rc)) return failed(statement.conn.failure(st));
        for (size_t r = 0; r < fetched && r < block; ++r) {
            // A block can succeed as a whole while one of its rows failed, so each row's status is
            // checked before its cells are used.
            if (status[r] == SQL_ROW_ERROR) return failed(odbc::message(st));
            for (size_t j = 0; j < columns.size(); ++j) {
                Bound& b = bound[j];
                Cell& c = cells[j];
                // The cells are reused from row to row, so what the previous row left is cleared
                // first.
                c.number = 0;
                c.text.clear();
                const SQLLEN ind = b.ind[r];
                const bool null = ind == SQL_NULL_DATA;
                if (raw != nullptr) {
                    raw->null[j] = null;
                    raw->substituted[j] = 0;
                }
                if (columns[j].ascii) {
                    if (null) continue;
                    // SQL_NO_TOTAL says the value was cut without giving its length; taking the
                    // full width makes the test below refuse it. For a length of 8 the width is
                    // 10: 8 bytes pass (9 < 10), 9 bytes are refused (10 >= 10).
                    const size_t bytes = ind == SQL_NO_TOTAL ? b.width : static_cast<size_t>(ind);
                    if (bytes + 1 >= b.width) {
                        err = long_value_message(columns[j], what);
                        return false;
                    }
                    if (raw != nullptr) raw->ascii[j] = std::string_view(b.ascii.data() + r * b.width, bytes);
                    continue;
                }
                switch (columns[j].kind) {
                    case Kind::Text: {
                        if (null) break;
                        // The buffer holds two units for each character, because a character
                        // outside the basic plane needs a surrogate pair. A cut value reports its
                        // full length or SQL_NO_TOTAL, and both reach the width.
                        size_t units = ind == SQL_NO_TOTAL ? b.width : static_cast<size_t>(ind) / sizeof(SQLWCHAR);
                        const auto* got = reinterpret_cast<const char16_t*>(b.text.data() + r * b.width);
                        // A column marked raw_units is handed over as UTF-16 with no conversion.
                        // It is held only to the buffer's width, not to the column's length.
                        if (units < b.width && columns[j].raw_units) {
                            if (raw != nullptr) raw->text[j] = std::u16string_view(got, units);
                            break;
                        }
                        if (units < b.width) {
                            bool substituted = false;
                            c.text = utf16_to_session(got, units, encoding, &substituted);
                            if (raw != nullptr) {
                                raw->text[j] = std::u16string_view(got, units);
                                raw->substituted[j] = substituted;
                            }
                        }
                        // There are two limits: the units must have fitted the buffer, and the
                        // converted text must fit the variable's length in the session encoding,
                        // where one character may take several bytes.
                        if (units >= b.width || c.text.size() > static_cast<size_t>(columns[j].length)) {
                            err = long_value_message(columns[j], what);
                            return false;
                        }
                        break;
                    }
                    case Kind::OdbcDate: {
                        const SQL_DATE_STRUCT& d = b.date[r];
                        c.number = null ? qm_abi::missing_value()
                                        : static_cast<double>(days_from_1960(d.year, d.month, d.day));
                        break;
                    }
                    case Kind::OdbcTimestamp: {
                        const SQL_TIMESTAMP_STRUCT& t = b.stamp[r];
                        // Seconds from 1960-01-01, with the fraction given in nanoseconds:
                        // 1960-01-02 01:00:00.5 is 86400 + 3600 + 0.5 = 90000.5.
                        c.number = null ? qm_abi::missing_value()
                                        : static_cast<double>(days_from_1960(t.year, t.month, t.day)) * 86400.0 +
                                              t.hour * 3600.0 + t.minute * 60.0 + t.second + t.fraction / 1e9;
                        break;
                    }
                    case Kind::OdbcTime: {
                        const SQL_TIME_STRUCT& t = b.time[r];
                        c.number = null ? qm_abi::missing_value() : t.hour * 3600.0 + t.minute * 60.0 + t.second;
                        break;
                    }
                    default:
                        c.number = null ? qm_abi::missing_value() : b.number[r];
                        break;
                }
            }
            if (!row(cells)) return true;
        }
    }
}

// Reads a query through a server cursor, block rows at a time, so a large result is not held in
// memory at once. The cursor is declared without HOLD, so a transaction must be open on the
// connection; read_member's ReadTransaction provides it. The result is also true when the callback
// stopped the read, and a refusal by the callback must reach the caller in another way.
bool cursor_rows(Statement& statement, const std::string& query, int block, const std::vector<FetchColumn>& columns,
                 const std::string& what, const std::function<bool(const std::vector<Cell>&)>& row, std::string& err,
                 RawCells* raw) {
    Connection& conn = statement.conn;
    // The connection's counter keeps the name different from the other cursors opened here on the
    // same connection.
    const std::string cursor = "vm_rows_" + std::to_string(++conn.cursors);
    const std::string next = "fetch forward " + std::to_string(std::max(block, 1)) + " from " + cursor;
    // the first block with the query, in one statement (which the server's list of
    // its sessions' statements shows while it runs); its rows are the second result
    std::string why;
    if (!statement.exec("declare " + cursor + " no scroll cursor for " + query + "; " + next, why)) {
        err = "the query of " + what + " failed: " + why;
        return false;
    }
    SQLSMALLINT results = 0;
    // The DECLARE may come first as a result without columns, and is then stepped over to reach
    // the rows of the FETCH. If the first result already has columns, nothing is skipped.
    if (odbc::succeeded(odbc::num_result_cols(statement.h, &results)) && results == 0 &&
        !odbc::succeeded(odbc::more_results(statement.h))) {
        err = "the query of " + what + " failed: " + conn.failure(statement.h);
        return false;
    }
    bool stopped = false;
    for (bool first = true;; first = false) {
        if (!first && !statement.exec(next, why)) {
            err = "reading " + what + " failed: " + why;
            return false;
        }
        size_t got = 0;
        if (!fetch_rows(
                statement, columns, what,
                [&](const std::vector<Cell>& cells) {
                    ++got;
                    stopped = !row(cells);
                    return !stopped;
                },
                err, raw))
            return false;
        // The result must be closed before the same handle can run the next FETCH.
        odbc::free_stmt(statement.h, SQL_CLOSE);
        // a block short of its size is the last
        if (stopped || got < static_cast<size_t>(std::max(block, 1))) break;
    }
    return statement.exec("close " + cursor, err);
}

// writer_ is built from the member vars_, not from the parameter, which has been moved from by
// then. This needs vars_ to be declared before writer_ in the class.
DataSetFile::DataSetFile(std::string path, std::vector<ds::Variable> vars)
    : path_(std::move(path)), vars_(std::move(vars)), writer_(vars_) {}

// Closes the stream when a failure kept close() from being reached. The file itself stays on disk
// for load_rows to remove.
DataSetFile::~DataSetFile() {
    if (f_ != nullptr) std::fclose(f_);
}

// The header only goes into the buffer here and reaches the file with the first flush, so a full
// disk shows up later, in row, lines or close.
bool DataSetFile::open(std::string& err) {
    f_ = create_temp_file(path_);
    if (f_ == nullptr) {
        err = "no temporary file can be made in the WORK folder";
        return false;
    }
    writer_.header(out_);
    return true;
}

// Cells are matched to variables by position, and the variable's type decides which half of the
// cell is used.
void write_row(ds::CsvWriter& writer, const std::vector<ds::Variable>& vars, const std::vector<Cell>& cells,
               std::string& out) {
    for (size_t j = 0; j < vars.size(); ++j) {
        if (vars[j].numeric)
            writer.number(out, j, cells[j].number);
        else
            writer.text(out, j, cells[j].text);
    }
    writer.end_row(out);
}

bool DataSetFile::row(const std::vector<Cell>& cells) {
    write_row(writer_, vars_, cells, out_);
    // Rows gather in memory and are written about 1 MiB at a time. A failed write leaves good_
    // false for good, and the false result tells the reader to stop.
    if (out_.size() > (1u << 20)) flush();
    return good_;
}

// Appends n ready-made rows using several threads. line is called twice for every row, once to
// size it and once to write it, and from different threads at once; it must give the same text
// both times and be fit for concurrent calls.
bool DataSetFile::lines(size_t n, const std::function<std::string_view(size_t)>& line, int threads) {
    flush();
    // Everything buffered so far must be in the file before its end is measured, since the threads
    // write by position and go past the stream's own buffer.
    if (!good_ || std::fflush(f_) != 0) return good_ = false;
    const off_t start = ::ftello(f_);
    if (start < 0) return good_ = false;
    const int fd = ::fileno(f_);
    // One part for about every 4096 rows, up to the given number of threads and at least one:
    // 10000 rows give at most 3 parts.
    const size_t parts = std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(threads), n / 4096 + 1));
    // each part sizes its rows, then writes them where the parts before it end
    std::vector<uint64_t> bytes(parts, 0);
    // A vector of char, not of bool: bool elements share bytes, and threads that set neighbouring
    // ones would race.
    std::vector<char> good(parts, 1);
    auto size_part = [&](size_t p) {
        // The ranges meet without gaps or overlap: 10 rows in 3 parts are 0 to 2, 3 to 5 and 6 to
        // 9.
        for (size_t r = n * p / parts, end = n * (p + 1) / parts; r < end; ++r) bytes[p] += line(r).size();
    };
    auto write_part = [&](size_t p) {
        uint64_t offset = 0;
        for (size_t q = 0; q < p; ++q) offset += bytes[q];
        std::string buffer;
        buffer.reserve(size_t{1} << 20);
        auto put = [&] {
            size_t done = 0;
            while (done < buffer.size()) {
                const ssize_t w =
                    ::pwrite(fd, buffer.data() + done, buffer.size() - done, start + static_cast<off_t>(offset + done));
                // An interrupted write is tried again and a short one continues where it stopped.
                // A result of zero counts as failure, since repeating it might not end.
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return false;
                done += static_cast<size_t>(w);
            }
            offset += buffer.size();
            buffer.clear();
            return true;
        };
        for (size_t r = n * p / parts, end = n * (p + 1) / parts; r < end && good[p]; ++r) {
            buffer.append(line(r));
            if (buffer.size() >= (size_t{1} << 20)) good[p] = put();
        }
        if (good[p]) good[p] = put();
    };
    // Two passes, with all threads joined in between, because a part can work out where it starts
    // only when the sizes of all parts before it are final.
    for (const auto& task : {std::function<void(size_t)>(size_part), std::function<void(size_t)>(write_part)}) {
        std::vector<std::thread> workers;
        size_t started = 1;
        try {
            for (; started < parts; ++started) workers.emplace_back(task, started);
        } catch (const std::exception&) {
            // When no more threads can be started, the parts left over run on this one, so the
            // rows are complete in either case.
            for (size_t p = started; p < parts; ++p) task(p);
        }
        // Part 0 belongs to the calling thread, which is why started begins at 1.
        task(0);
        for (std::thread& t : workers) t.join();
    }
    uint64_t total = 0;
    for (uint64_t b : bytes) total += b;
    // pwrite does not move the stream's position, so it is set past the new rows; otherwise the
    // next flush would overwrite them.
    if (std::find(good.begin(), good.end(), 0) != good.end() ||
        ::fseeko(f_, start + static_cast<off_t>(total), SEEK_SET) != 0)
        good_ = false;
    return good_;
}

// Needs a file that open() has made. An earlier failed write is reported here too, through good_,
// so a caller may stop feeding rows on false and leave the message to this call. The metadata file
// is written last, and only when the rows were written in full.
bool DataSetFile::close(std::string& err) {
    flush();
    good_ = std::fclose(f_) == 0 && good_;
    f_ = nullptr;
    if (good_) {
        std::FILE* m = create_temp_file(ds::metadata_path(path_));
        const std::string text = ds::metadata_text("", vars_);
        good_ = m != nullptr && std::fwrite(text.data(), 1, text.size(), m) == text.size();
        if (m != nullptr) good_ = std::fclose(m) == 0 && good_;
    }
    if (!good_) err = "a temporary file in the WORK folder cannot be written";
    return good_;
}

void DataSetFile::flush() {
    if (!out_.empty() && std::fwrite(out_.data(), 1, out_.size(), f_) != out_.size()) good_ = false;
    // The buffer is emptied after a failed write as well, which keeps it from growing; good_
    // remembers the loss.
    out_.clear();
}

}  // namespace parts

namespace {

// ---- a table's stored order

// A relation holding rows of a table: the table itself, a partition or an inheritance
// child, at any depth.
struct Relation {
    // Held as doubles because they are fetched as numbers. An oid has 32 bits, so it is exact. A
    // parent of 0 marks the table the walk starts from.
    double oid = 0, parent = 0;
    std::string name, schema;  // UTF-8
    char kind = 'r';
    bool is_default = false;  // the default partition of its parent
    char strategy = 0;        // of the relation when it is partitioned: 'r' range, 'l' list, 'h' hash
};

// One name as EXPLAIN writes it (quoted when it is not a plain lower-case name), from
// text[i]; false when there is none.
bool explained_name(const std::string& text, size_t& i, std::string& name) {
    name.clear();
    if (i < text.size() && text[i] == '"') {
        for (++i; i < text.size(); ++i) {
            if (text[i] == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    name += '"';
                    ++i;
                    continue;
                }
                ++i;
                return true;
            }
            name += text[i];
        }
        return false;
    }
    while (i < text.size() && (std::islower(static_cast<unsigned char>(text[i])) ||
                               std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '_'))
        name += text[i++];
    return !name.empty();
}

// The relations of a range-partitioned table whose rows the server's plan of a read of
// it scans, in the order it scans them: the order of the partitions' bounds, the
// default partition last, each sub-partition's own relations where it stands.
bool planned_order(Connection& conn, const Relation& table, std::vector<std::pair<std::string, std::string>>& scans,
                   std::string& err) {
    // a plan that scans each relation whole, without parallel workers (a parallel
    // append orders its scans by their costs), as the rest of the read does
    if (!in_block_order(conn, err)) return false;
    Statement st(conn);
    // EXPLAIN without ANALYZE only plans, so the table is not read. VERBOSE writes the schema in
    // front of each relation, which is needed to tell apart relations of the same name.
    if (!st.exec("explain (costs off, verbose) select 1 from " + sql_name(table.schema) + "." + sql_name(table.name),
                 err))
        return false;
    const std::vector<FetchColumn> columns = {{"plan", Kind::Text, kTextLength}};
    RawCells raw;
    return fetch_rows(
        st, columns, "the plan",
        [&](const std::vector<Cell>&) {
            if (raw.null[0]) return true;
            const std::string line = utf16_to_utf8(raw.text[0].data(), raw.text[0].size());
            const size_t on = line.find(" Scan on ");
            if (on == std::string::npos) return true;
            // Moves past " Scan on ", which is 9 characters long. From a line such as "Seq Scan on
            // public.t_1" the schema public and the name t_1 are taken, and an alias after them is
            // ignored.
            size_t i = on + 9;
            std::string schema, name;
            if (explained_name(line, i, schema) && i < line.size() && line[i] == '.' && explained_name(line, ++i, name))
                scans.emplace_back(schema, name);
            return true;
        },
        err, &raw);
}

// The relations that hold the rows of the table, in its stored order: the table's own
// rows first (a partitioned table has none), then its partitions or children, each in
// turn the same way: range partitions in the order of their bounds with the default
// partition last, list and hash partitions and inheritance children by name. A child
// of two parents is read where it is first met.
bool stored_relations(Connection& conn, const std::string& schema, const std::string& table,
                      std::vector<Relation>& order, std::string& err) {
    Statement st(conn);
    // The recursive query starts at the table with parent 0 and follows pg_inherits downward.
    // UNION, unlike UNION ALL, drops repeated pairs, but a child of two parents still appears once
    // under each of them.
    const std::string q =
        "with recursive tree(oid, parent) as (select c.oid, 0::pg_catalog.oid from pg_catalog.pg_class c join "
        "pg_catalog.pg_namespace n on n.oid = c.relnamespace where n.nspname = " +
        sql_literal(schema) + " and c.relname = " + sql_literal(table) +
        " union select i.inhrelid, i.inhparent from pg_catalog.pg_inherits i join tree t on i.inhparent = t.oid)"
        " select t.oid::pg_catalog.int8, t.parent::pg_catalog.int8, c.relname::pg_catalog.text, "
        "n.nspname::pg_catalog.text, c.relkind::pg_catalog.text,"
        " coalesce(c.relispartition and pg_catalog.pg_get_expr(c.relpartbound, c.oid) = 'DEFAULT', "
        "false)::pg_catalog.int4,"
        " coalesce(p.partstrat::pg_catalog.text, '') from tree t join pg_catalog.pg_class c on c.oid = t.oid"
        " join pg_catalog.pg_namespace n on n.oid = c.relnamespace"
        " left join pg_catalog.pg_partitioned_table p on p.partrelid = t.oid";
    if (!st.exec(q, err)) return false;
    const std::vector<FetchColumn> columns = {
        {"oid", Kind::Number, 8}, {"parent", Kind::Number, 8},  {"name", Kind::Text, 256},  {"schema", Kind::Text, 256},
        {"kind", Kind::Text, 4},  {"default", Kind::Number, 8}, {"strategy", Kind::Text, 4}};
    std::vector<Relation> all;
    RawCells raw;
    auto text = [&](size_t j) {
        return raw.null[j] ? std::string() : utf16_to_utf8(raw.text[j].data(), raw.text[j].size());
    };
    if (!fetch_rows(
            st, columns, "the catalogue",
            [&](const std::vector<Cell>& cells) {
                Relation r;
                r.oid = cells[0].number;
                r.parent = cells[1].number;
                r.name = text(2);
                r.schema = text(3);
                const std::string kind = text(4), strategy = text(6);
                r.kind = kind.empty() ? 'r' : kind[0];
                r.is_default = cells[5].number != 0;
                r.strategy = strategy.empty() ? 0 : strategy[0];
                all.push_back(std::move(r));
                return true;
            },
            err, &raw))
        return false;
    order.clear();
    // The oids already visited, so that a child reached through two parents has its rows read
    // once.
    std::vector<double> seen;
    // Works from the list read above and returns false only when a plan could not be read. It
    // visits a relation before its children, which puts a parent's own rows first.
    std::function<bool(const Relation&)> walk = [&](const Relation& r) {
        if (std::find(seen.begin(), seen.end(), r.oid) != seen.end()) return true;
        seen.push_back(r.oid);
        // A partitioned table holds no rows itself; its leaves do.
        if (r.kind != 'p') order.push_back(r);
        std::vector<const Relation*> children;
        for (const Relation& c : all)
            if (c.parent == r.oid && r.oid != 0) children.push_back(&c);
        if (children.empty()) return true;
        // a range partition's place: where the plan first scans a relation of it
        std::vector<size_t> place(children.size(), SIZE_MAX);
        // The plan is asked for only when there are several range partitions to order, as each
        // request is one more statement for the server.
        if (r.strategy == 'r' && children.size() > 1) {
            std::vector<std::pair<std::string, std::string>> scans;
            if (!planned_order(conn, r, scans, err)) return false;
            // each scanned relation's ancestor among the children
            for (size_t at = 0; at < scans.size(); ++at) {
                const Relation* x = nullptr;
                for (const Relation& y : all)
                    if (y.schema == scans[at].first && y.name == scans[at].second) x = &y;
                // The plan names the leaves, so each is followed up to the child of r it lies
                // under. If the child p1 has the leaves p1a and p1b, scanned at 0 and 1, both lead
                // to p1, and its place is the first of them, 0. The limit of 64 steps keeps the
                // climb finite.
                for (int depth = 0; x != nullptr && x->parent != r.oid && depth < 64; ++depth) {
                    const double up = x->parent;
                    x = nullptr;
                    for (const Relation& y : all)
                        if (y.oid == up) x = &y;
                }
                if (x == nullptr) continue;
                for (size_t k = 0; k < children.size(); ++k)
                    if (children[k]->oid == x->oid && place[k] == SIZE_MAX) place[k] = at;
            }
        }
        std::vector<size_t> by(children.size());
        for (size_t k = 0; k < by.size(); ++k) by[k] = k;
        // The default partition goes last, then the place in the plan decides, then the name.
        // List, hash and inheritance children have no place, all being at SIZE_MAX, and so sort by
        // name alone; so does a range child without a leaf to scan, after those that have one.
        std::stable_sort(by.begin(), by.end(), [&](size_t a, size_t b) {
            const Relation& x = *children[a];
            const Relation& y = *children[b];
            if (x.is_default != y.is_default) return y.is_default;
            if (place[a] != place[b]) return place[a] < place[b];
            return x.name < y.name;
        });
        for (size_t k : by)
            if (!walk(*children[k])) return false;
        return true;
    };
    // The walk begins at the entry without a parent, the table itself. If the catalogue returned
    // no rows, order stays empty and the result is still true.
    for (const Relation& r : all)
        if (r.parent == 0) return walk(r);
    return true;
}

// The member's stored name and columns, and the FROM and WHERE of its reads.
struct MemberSource {
    std::string stored;
    bool is_table = false;
    std::vector<SourceColumn> columns;
    std::string from;  // " from schema.member[ where condition]"
    // of a table: the relations that hold its rows, in its stored order
    std::vector<Relation> relations;
};

// Whether the server's catalogue marks every function the condition may call
// immutable or stable, looked up as the read's own search path finds them (pg_temp
// the session's own temporary schema); false with err naming the first that is not.
// A name the catalogue does not hold as a function's is the server's to read.
bool condition_calls_allowed(Connection& conn, const std::string& condition, std::string& err) {
    // Looks for a volatile function with the call's name, whatever its arguments. One volatile
    // overload is therefore enough to refuse the name, even if the server would have chosen
    // another.
    for (const ConditionCall& c : condition_calls(condition)) {
        Statement st(conn);
        std::u16string name = utf8_to_utf16(c.name), schema = utf8_to_utf16(c.schema);
        SQLLEN name_length = 0, schema_length = 0, again_length = 0, temp_length = 0;
        // The query has four markers and three of them take the schema. Each binding gets its own
        // buffer and length, and these must stay alive until the statement has run.
        std::u16string again = schema, temp = schema;
        if (st.h.valid() && (!odbc::succeeded(odbc::bind_text_parameter(st.h, 1, name, name_length)) ||
                             !odbc::succeeded(odbc::bind_text_parameter(st.h, 2, schema, schema_length)) ||
                             !odbc::succeeded(odbc::bind_text_parameter(st.h, 3, again, again_length)) ||
                             !odbc::succeeded(odbc::bind_text_parameter(st.h, 4, temp, temp_length)))) {
            err = odbc::message(st.h);
            return false;
        }
        // Without a schema, the search path decides, including the schemas searched implicitly. In
        // column notation the function must be callable with one argument: with two parameters of
        // which one has a default, 2 - 1 = 1 and it counts.
        const std::string q =
            std::string(
                "select 1 from pg_catalog.pg_proc p join pg_catalog.pg_namespace n on n.oid = p.pronamespace"
                " where p.proname = ? and p.provolatile = 'v' and case when ? = '' then n.nspname = any"
                " (pg_catalog.current_schemas(true)) else n.nspname = ? or (? = 'pg_temp' and n.oid ="
                " pg_catalog.pg_my_temp_schema()) end") +
            (c.column_notation ? " and p.pronargs >= 1 and p.pronargs - p.pronargdefaults <= 1" : "") + " limit 1";
        if (!st.exec(q, err)) return false;
        const SQLRETURN rc = odbc::fetch(st.h);
        if (rc != SQL_NO_DATA && !odbc::succeeded(rc)) {
            err = conn.failure(st.h);
            return false;
        }
        // A row means that a volatile function of that name exists. The message shows the call as
        // the user wrote it.
        if (rc != SQL_NO_DATA) {
            err = "DBCONDITION= calls the function " + c.written +
                  ", which the server marks volatile: a condition may call only functions marked immutable or "
                  "stable";
            return false;
        }
    }
    return true;
}

// Everything a read needs to know before it builds its query. The condition is checked first,
// since the queries built from m.from will run it. In open_member and read_member this happens
// inside their transaction.
bool find_source(EngineLink& link, const std::string& member, MemberSource& m, std::string& err) {
    Library& l = *link.library;
    std::string why;
    if (!link.condition.empty() && !condition_calls_allowed(l.conn, link.condition, err)) return false;
    if (!find_member(l.conn, link.schema, member, m.stored, m.is_table, why)) {
        err = why;
        return false;
    }
    link.member = m.stored;
    if (!describe_member(l.conn, link.schema, m.stored, m.columns, why)) {
        err = "the member " + upper(member) + " cannot be read: " + why;
        return false;
    }
    m.from = " from " + sql_name(link.schema) + "." + sql_name(m.stored);
    // The parentheses keep an OR in the condition together.
    if (!link.condition.empty()) m.from += " where (" + link.condition + ")";
    if (m.is_table && !stored_relations(l.conn, link.schema, m.stored, m.relations, why)) {
        err = "the member " + upper(member) + " cannot be read: " + why;
        return false;
    }
    return true;
}

// select_expression has already turned dates, times and timestamps into float8, so whatever is not
// text is fetched as a number.
std::vector<FetchColumn> fetch_columns(const std::vector<SourceColumn>& columns) {
    std::vector<FetchColumn> fetch;
    for (const SourceColumn& c : columns)
        fetch.push_back({c.name, c.kind == Kind::Text ? Kind::Text : Kind::Number, c.var.length});
    return fetch;
}

// Writes the rows fill gives (none when it is empty) to a temporary data set file and
// opens it into table.
bool load_rows(const std::vector<SourceColumn>& columns, const std::string& member, ds::Table& table,
               const std::function<bool(DataSetFile&, std::string&)>& fill, std::string& err) {
    std::vector<ds::Variable> vars;
    for (const SourceColumn& c : columns) vars.push_back(c.var);
    const std::string dir = library_path("WORK");
    // The process id and the read number keep reads running at the same time from sharing a file.
    const std::string csv =
        dir + "/.dbread-" + std::to_string(::getpid()) + "-" + std::to_string(next_read_number()) + ".csv";
    const std::string meta = ds::metadata_path(csv);
    DataSetFile file(csv, vars);
    std::string why;
    // Each step runs only if the one before it succeeded. If fill fails, close is skipped, and the
    // destructor of file closes the stream when this returns.
    bool good = file.open(err) && (!fill || fill(file, err)) && file.close(err);
    if (good && !ds::load_table(csv, table, why)) {
        err = "the rows of member " + upper(member) + " cannot be read back: " + why;
        good = false;
    }
    // the table keeps its file open; the names go now, and with them the check of a
    // file changed under its name (the host's own, which nothing else writes)
    remove_file(csv);
    remove_file(meta);
    table.path.clear();
    return good;
}

}  // namespace

// A text query's rows, each cell's text in UTF-8 (empty for a null).
bool parts::text_rows(Connection& conn, const std::string& q, size_t columns,
                      std::vector<std::vector<std::string>>& out, std::string& err) {
    Statement st(conn);
    if (!st.exec(q, err)) return false;
    // The texts are taken in UTF-16 and given back as UTF-8, but a value longer than kTextLength
    // still fails the whole call. Rows are added to out, which is not cleared.
    const std::vector<FetchColumn> fetch(columns, FetchColumn{"", Kind::Text, kTextLength});
    RawCells raw;
    return fetch_rows(
        st, fetch, "the catalogue",
        [&](const std::vector<Cell>&) {
            out.emplace_back();
            for (const std::u16string_view t : raw.text) out.back().push_back(utf16_to_utf8(t.data(), t.size()));
            return true;
        },
        err, &raw);
}

// any is set only when the result is true; on failure it keeps its old value.
bool parts::gives_a_row(Connection& conn, const std::string& q, bool& any, std::string& err) {
    Statement st(conn);
    if (!st.exec(q, err)) return false;
    const SQLRETURN rc = odbc::fetch(st.h);
    if (rc != SQL_NO_DATA && !odbc::succeeded(rc)) {
        err = st.conn.failure(st.h);
        return false;
    }
    any = rc != SQL_NO_DATA;
    return true;
}

// Gives the table with its variables and no rows, and tells through has_rows whether a read would
// find any. The query is run with a limit of one row, so an error in the condition shows up now
// and not at the read.
bool open_member(EngineLink& link, const std::string& member, ds::Table& table, bool& has_rows, std::string& err) {
    ReadTransaction read(link.library->conn);
    if (!read.begin(err)) return false;
    MemberSource m;
    if (!find_source(link, member, m, err)) return false;
    Connection& conn = link.library->conn;
    std::string why;
    if (!gives_a_row(conn, "select 1" + m.from + " limit 1", has_rows, why)) {
        err = "the query of member " + upper(member) + " failed: " + why;
        return false;
    }
    // a text without a length of its own may hold more than its variable: said now, as
    // the read of the rows would
    const std::string within = " from " + sql_name(link.schema) + "." + sql_name(m.stored) + " where " +
                               (link.condition.empty() ? std::string() : "(" + link.condition + ") and ");
    for (const SourceColumn& c : m.columns) {
        // A column with a declared length cannot hold more than its variable, so only those at
        // kTextLength are tested, and none when there are no rows. Each test is a query of its
        // own, which may scan the table when no value is too long.
        if (!has_rows || c.kind != Kind::Text || c.var.length != kTextLength) continue;
        bool any = false;
        const std::string q = "select 1" + within + "pg_catalog.length(" + sql_name(c.source) +
                              "::pg_catalog.text) > " + std::to_string(kTextLength) + " limit 1";
        if (!gives_a_row(conn, q, any, why)) {
            err = "the query of member " + upper(member) + " failed: " + why;
            return false;
        }
        if (any) {
            err = "a value of column " + c.name + " of member " + upper(member) + " is longer than " +
                  std::to_string(c.var.length) + " characters";
            return false;
        }
    }
    // With no fill function the file gets its header and metadata but no rows.
    return load_rows(m.columns, member, table, nullptr, err);
}

// Reads all rows into table, in BY order when by is given and in stored order otherwise.
// read_in_slices gets the first try; when it returns neither Failed nor Done, the same query goes
// through a cursor.
bool read_member(EngineLink& link, const std::string& member, const std::vector<ByVariable>* by, ds::Table& table,
                 std::string& err) {
    ReadTransaction read(link.library->conn);
    if (!read.begin(err)) return false;
    MemberSource m;
    if (!find_source(link, member, m, err)) return false;
    // Describes the read for read_in_slices in parts, while q below holds the same read as one
    // statement for the cursor. A change to one has to be made to the other, or the two paths give
    // different rows.
    SliceSource slices;
    slices.schema = link.schema;
    slices.table = m.stored;
    slices.condition = link.condition;
    slices.columns = fetch_columns(m.columns);
    slices.member = upper(member);
    std::string q = "select ";
    for (size_t j = 0; j < m.columns.size(); ++j) {
        slices.expressions.push_back(select_expression(m.columns[j]));
        q += (j ? ", " : "") + slices.expressions.back();
    }
    // ONLY keeps a parent's arm from returning its children's rows, which have arms of their own.
    // The alias gives each arm the member's name, so a condition that writes member.column still
    // resolves.
    if (m.relations.size() > 1 && (!by || by->empty())) {
        // each relation in turn, in block order
        const std::string select = q;
        q.clear();
        for (const Relation& r : m.relations)
            q += (q.empty() ? "" : " union all ") + select + " from only " + sql_name(r.schema) + "." +
                 sql_name(r.name) + " as " + sql_name(m.stored) +
                 (link.condition.empty() ? std::string() : " where (" + link.condition + ")");
    } else {
        q += m.from;
    }
    if (by && !by->empty()) {
        q += " order by ";
        for (size_t k = 0; k < by->size(); ++k) {
            const ByVariable& b = (*by)[k];
            // Starts one past the last column, which stands for not found. describe_member refused
            // names that differ only in case, so at most one column matches.
            size_t c = m.columns.size();
            for (size_t j = 0; j < m.columns.size(); ++j)
                if (upper(m.columns[j].name) == upper(b.name)) c = j;
            if (c == m.columns.size()) {
                err = "the BY variable " + b.name + " is not a column of the member";
                return false;
            }
            // the order the host's BY processing holds them in, which a read in slices
            // gives them in too
            const SourceColumn& s = m.columns[c];
            // PostgreSQL ranks nulls above all values unless told otherwise; the host ranks
            // missing lowest, so the place of nulls is written out for both directions.
            q += (k ? ", " : "") + order_expression(s) + (b.descending ? " desc nulls last" : " nulls first");
            slices.order.push_back({c, b.descending});
            // A key that loses a character in the session encoding is an error and not a warning,
            // since two different values could then fall into one group.
            slices.columns[c].key = true;
        }
        // within a group a table's rows keep their stored order, as a sorted file's do
        if (m.relations.size() > 1) {
            std::string oids;
            for (const Relation& r : m.relations)
                oids += (oids.empty() ? "" : ",") + std::to_string(static_cast<int64_t>(r.oid));
            // In this query the relations are read together, so tableoid tells where a row came
            // from, and its position in the list restores the order that stored_relations worked
            // out.
            q += ", pg_catalog.array_position('{" + oids + "}'::oid[], tableoid)";
        }
        // ctid is the row's physical place in its relation, which settles the order among equal
        // keys.
        if (m.is_table) q += ", ctid";
    }

    Unusable unusable(slices.columns.size());
    std::vector<ds::Variable> vars;
    for (const SourceColumn& c : m.columns) vars.push_back(c.var);
    // Set when the fill given to load_rows has already written the warnings. If the slices filled
    // the table without it, they are written after the read, so they come once in either case.
    bool warned = false;
    const SliceRead sliced = read_in_slices(
        *link.library, slices, vars, table,
        [&](const FillFile& fill) {
            return load_rows(
                m.columns, member, table,
                [&](DataSetFile& file, std::string& e) {
                    if (!fill(file, e)) return false;
                    warn_unusable(slices.columns, unusable, upper(member));
                    warned = true;
                    return true;
                },
                err);
        },
        unusable, err);
    if (sliced == SliceRead::Failed) return false;
    if (sliced == SliceRead::Done) {
        if (!warned) warn_unusable(slices.columns, unusable, upper(member));
        return true;
    }
    return load_rows(
        m.columns, member, table,
        [&](DataSetFile& file, std::string& e) {
            Statement st(link.library->conn);
            std::string why;
            // without BY the rows come in their stored order, the order of the blocks
            const bool stored_order = !by || by->empty();
            if (stored_order && !in_block_order(link.library->conn, why)) {
                e = "the query of member " + upper(member) + " failed: " + why;
                return false;
            }
            RawCells raw;
            int64_t rows = 0;
            bool good = cursor_rows(
                st, q, kFetchRows, slices.columns, "member " + upper(member),
                [&](const std::vector<Cell>& row) {
                    ++rows;
                    for (size_t j = 0; j < row.size(); ++j) {
                        if (slices.columns[j].kind != Kind::Text) {
                            // A null arrives as the missing value and is not counted. What is
                            // counted are infinities and the NaN that select_expression puts in
                            // place of a value no double can hold.
                            if (!std::isfinite(row[j].number) && !qm_abi::is_missing(row[j].number))
                                ++unusable.numbers[j];
                            continue;
                        }
                        if (!raw.substituted[j]) continue;
                        if (slices.columns[j].key) {
                            e = lost_key_character("BY variable", slices.columns[j].name, upper(member), rows);
                            return false;
                        }
                        ++unusable.texts[j];
                    }
                    // A false from here means a write failed. The read then stops without a
                    // message in e, and file.close reports the loss afterwards.
                    return file.row(row);
                },
                e, &raw);
            // cursor_rows returns true when the callback stops it, so a refused key is known only
            // by the message in e. This relies on err being empty when read_member is called.
            good = good && e.empty();
            if (good) warn_unusable(slices.columns, unusable, upper(member));
            return good;
        },
        err);
}

}  // namespace host::db
