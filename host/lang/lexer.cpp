// The lexer's token rules, the date, time and datetime literals ('01JAN2020'd,
// '10:30't, '01JAN2020:10:30'dt) read into the host's day and second counts, and the
// splitting of a program into statements with the line of each.
#include "host/lang/lexer.h"
#include "credentials.h"
#include "host/text.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace host::lang {

static char up(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

std::string Token::upper() const {
    std::string s = text;
    for (char& c : s) c = up(c);
    return s;
}

// Compares without upper-casing the whole text first, so kw must already be in upper case: a
// lower-case kw never matches. A name literal does not count as a word, so 'proc'n can be a
// variable where a plain proc is the keyword.
bool Token::is_word(std::string_view kw) const {
    if (kind != TokKind::Name || text.size() != kw.size()) return false;
    for (std::size_t i = 0; i < kw.size(); ++i)
        if (up(text[i]) != kw[i]) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Dates and times

bool days_from_civil(int y, int m, int d, long long* days) {
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes mdays below. Years outside 1582 to 20000 are refused,
    // and *days is left untouched on any refusal.
    if (m < 1 || m > 12 || d < 1 || y < 1582 || y > 20000) return false;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    int lim = mdays[m - 1] + (m == 2 && leap ? 1 : 0);
    if (d > lim) return false;
    // days since 1970-01-01 (proleptic Gregorian), then shift to 1960.
    long long yy = y - (m <= 2 ? 1 : 0);
    // Works in 400-year eras of years that begin in March, so a leap day falls at the end of its
    // year. For 2020-01-01: yy is 2019, era 5, yoe 19, mp 10, doy 306 and doe 7245.
    long long era = (yy >= 0 ? yy : yy - 399) / 400;
    long long yoe = yy - era * 400;
    long long mp = (m + 9) % 12;
    long long doy = (153 * mp + 2) / 5 + d - 1;
    long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 Gregorian years and 719468 moves the zero point to
    // 1970-01-01. The example goes on as 730485 + 7245 - 719468 = 18262, and the shift of 3653
    // gives 21915 days since 1960-01-01.
    long long from1970 = era * 146097 + doe - 719468;
    *days = from1970 + 3653;  // 1960-01-01 .. 1970-01-01
    return true;
}

// Reads 1..max digits at s[*i]; false when none.
static bool read_digits(std::string_view s, std::size_t* i, int maxd, long long* v, int* nd) {
    long long r = 0;
    int n = 0;
    // Stops at maxd digits even when more follow, so the caller meets the surplus digit as the
    // next character. With maxd 2, "123" gives 12 and leaves *i on the 3.
    while (*i < s.size() && n < maxd && std::isdigit(static_cast<unsigned char>(s[*i]))) {
        r = r * 10 + (s[*i] - '0');
        ++*i;
        ++n;
    }
    if (n == 0) return false;
    *v = r;
    if (nd) *nd = n;
    return true;
}

// ddMONyy[yy]; *i is advanced past it.
static bool parse_date_at(std::string_view s, std::size_t* i, double* days) {
    static const char* months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    long long d, y;
    int nd;
    if (!read_digits(s, i, 2, &d, nullptr)) return false;
    // All three letters of the month must be there before the loop reads them, since s is a view
    // with no terminator to stop at.
    if (*i + 3 > s.size()) return false;
    int m = 0;
    for (int k = 0; k < 12; ++k)
        if (up(s[*i]) == months[k][0] && up(s[*i + 1]) == months[k][1] && up(s[*i + 2]) == months[k][2]) m = k + 1;
    if (m == 0) return false;
    *i += 3;
    // The digit count decides how the year is read: two digits are placed in 1926 to 2025 (26
    // gives 1926, 25 gives 2025), four are taken as they stand, and one or three are refused.
    if (!read_digits(s, i, 4, &y, &nd)) return false;
    if (nd == 2)
        y += (y >= 26 ? 1900 : 2000);
    else if (nd != 4)
        return false;
    long long r;
    if (!days_from_civil(static_cast<int>(y), m, static_cast<int>(d), &r)) return false;
    *days = static_cast<double>(r);
    return true;
}

// hh:mm[:ss[.fff]]
static bool parse_time_at(std::string_view s, std::size_t* i, double* secs) {
    long long h, mi, sec = 0;
    // The hour may have one digit, but minutes and seconds need exactly two: "9:05" is read and
    // "9:5" is not. The hour limit of 23 is tested further down, after the whole time has been
    // read.
    if (!read_digits(s, i, 2, &h, nullptr)) return false;
    if (*i >= s.size() || s[*i] != ':') return false;
    ++*i;
    int nd;
    if (!read_digits(s, i, 2, &mi, &nd) || nd != 2 || mi > 59) return false;
    double frac = 0;
    if (*i < s.size() && s[*i] == ':') {
        ++*i;
        if (!read_digits(s, i, 2, &sec, &nd) || nd != 2 || sec > 59) return false;
        if (*i < s.size() && s[*i] == '.') {
            std::size_t st = *i;
            ++*i;
            while (*i < s.size() && std::isdigit(static_cast<unsigned char>(s[*i]))) ++*i;
            // The piece handed to strtod starts at the point, so ".5" gives 0.5. "10:30:15.5"
            // becomes 37815 + 0.5 seconds, and a point with no digits after it adds 0.
            frac = std::strtod(std::string(s.substr(st, *i - st)).c_str(), nullptr);
        }
    }
    if (h > 23) return false;
    *secs = static_cast<double>(h * 3600 + mi * 60 + sec) + frac;
    return true;
}

// The blanks around the text are dropped, then the date must use up the rest. With text left over
// the result is false although *days may have been set, so a caller has to test the result before
// using the number.
bool parse_date_text(std::string_view s, double* days) {
    s = trim(s, kWhiteSpace);
    std::size_t i = 0;
    return parse_date_at(s, &i, days) && i == s.size();
}

bool parse_time_text(std::string_view s, double* seconds) {
    s = trim(s, kWhiteSpace);
    std::size_t i = 0;
    return parse_time_at(s, &i, seconds) && i == s.size();
}

// The date reader stops after four year digits, which leaves i on the separator. "01JAN2020:10:30"
// gives 21915 days and 37800 seconds, so 21915 * 86400 + 37800 = 1893493800. *seconds is written
// only when the whole text fits.
bool parse_datetime_text(std::string_view s, double* seconds) {
    s = trim(s, kWhiteSpace);
    std::size_t i = 0;
    double days, t;
    if (!parse_date_at(s, &i, &days)) return false;
    if (i >= s.size() || (s[i] != ':' && s[i] != ' ')) return false;
    ++i;
    if (!parse_time_at(s, &i, &t) || i != s.size()) return false;
    *seconds = days * 86400.0 + t;
    return true;
}

// ---------------------------------------------------------------------------
// Scanner

namespace {

bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// One pass over s, with i, line and col moved together by advance. A scan method notes the start
// of its token, advances past the last character and then calls push, which takes everything from
// the start to i as the token's text. Views of s are kept here, so the text must outlive the scan.
struct Scanner {
    std::string_view s;
    std::vector<LexError>* errors = nullptr;
    std::size_t i = 0;
    int line = 1, col = 1;
    bool at_statement_start = true;
    bool curly_open_ = false;  // a typographic opening quote was reported in this statement
    std::vector<Token> out;

    // Past the end this gives a zero byte, which is no digit, name character or quote, so the scan
    // loops end there without a bounds test of their own.
    char peek(std::size_t k = 0) const { return i + k < s.size() ? s[i + k] : '\0'; }

    // The one place where the position moves. A line break starts a new line at column 1, and n
    // may reach past the end, where the move simply stops.
    void advance(std::size_t n = 1) {
        for (std::size_t k = 0; k < n && i < s.size(); ++k, ++i) {
            if (s[i] == '\n') {
                ++line;
                col = 1;
            } else {
                ++col;
            }
        }
    }

    // The quoted text is cut to 40 bytes at a character boundary before it is stored. When
    // secret_at finds that it belongs to a secret value, the mask is stored in its place, so the
    // value does not get into a message.
    void error(int l, int c, std::string_view text, std::string msg) {
        if (!errors) return;
        text = text.substr(0, utf8_cut(text, 40));
        errors->push_back(LexError{l, c, secret_at(text) ? qm::kMaskedValue : std::string(text), std::move(msg)});
    }

    // Whether a text the message quotes starts in the value of PASSWORD= (or PWD= ...):
    // right after "key =", or after the piece of a value that ends where it starts.
    bool secret_at(std::string_view text) const {
        // Looks back over the tokens already in out, so it has to run before the faulty token is
        // pushed. For PASSWORD='abc with no closing quote, the last two tokens are PASSWORD and
        // "=". For PASSWORD=ab'cd, the token ab ends where the text starts, so it is stepped over
        // first and the same two are found.
        const std::size_t at = static_cast<std::size_t>(text.data() - s.data());
        std::size_t k = out.size();
        if (k > 0 && out[k - 1].offset + out[k - 1].length == at && !out[k - 1].is_op('=')) --k;
        return k >= 2 && out[k - 1].is_op('=') && out[k - 2].kind == TokKind::Name &&
               qm::mask_detail::is_secret_key(out[k - 2].text);
    }

    // Skips blanks and /* */ comments.
    void skip_space() {
        for (;;) {
            while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) advance();
            if (peek() == '/' && peek(1) == '*') {
                int l = line, c = col;
                std::size_t st = i;
                std::size_t e = s.find("*/", i + 2);
                // The rest of the text is swallowed after an unclosed comment, so one message is
                // given instead of an error for each odd character in the comment's text.
                if (e == std::string_view::npos) {
                    error(l, c, s.substr(st, 2), "comment is not closed");
                    advance(s.size() - i);
                    return;
                }
                advance(e + 2 - i);
                continue;
            }
            return;
        }
    }

    // value starts as a copy of the text; scan_quoted overwrites it with the content between the
    // quotes. The other fields that differ by kind, such as number, is_integer and broken, are set
    // by the caller on out.back() afterwards.
    void push(TokKind k, std::size_t st, int l, int c) {
        Token t;
        t.kind = k;
        t.text = std::string(s.substr(st, i - st));
        t.value = t.text;
        t.line = l;
        t.col = c;
        t.offset = st;
        t.length = i - st;
        out.push_back(std::move(t));
    }

    void scan_quoted(std::size_t st, int l, int c) {
        char q = peek();
        advance();
        std::string val;
        bool closed = false;
        while (i < s.size()) {
            if (s[i] == q) {
                // A doubled quote adds one quote to the value and the string goes on: 'it''s' has
                // the value it's. The test comes before the closing one, as the first quote of
                // such a pair would otherwise end the string.
                if (peek(1) == q) {
                    val += q;
                    advance(2);
                    continue;
                }
                advance();
                closed = true;
                break;
            }
            val += s[i];
            advance();
        }
        // An unclosed quote takes the text up to its end, semicolons included. The token is still
        // pushed, marked broken, so the parser can tell that the statement around it was not read
        // properly.
        if (!closed) {
            error(l, c, s.substr(st, i - st), "quoted string is not closed");
            push(TokKind::String, st, l, c);
            out.back().value = val;
            out.back().broken = true;
            return;
        }
        // suffix: n, d, t, dt (any case), not followed by a name character
        TokKind k = TokKind::String;
        std::size_t suf = 0;
        // A suffix letter counts only when no name character follows it: 'x'd is a date literal,
        // while 'x'data is a string followed by the name data. Without a suffix suf stays 0 and
        // the advance below does nothing.
        char a = up(peek()), b = up(peek(1));
        if (a == 'D' && b == 'T' && !name_char(peek(2))) {
            k = TokKind::DateTimeLit;
            suf = 2;
        } else if (a == 'D' && !name_char(peek(1))) {
            k = TokKind::DateLit;
            suf = 1;
        } else if (a == 'T' && !name_char(peek(1))) {
            k = TokKind::TimeLit;
            suf = 1;
        } else if (a == 'N' && !name_char(peek(1))) {
            k = TokKind::NameLit;
            suf = 1;
        }
        advance(suf);
        push(k, st, l, c);
        Token& t = out.back();
        t.value = val;
        bool ok = true;
        if (k == TokKind::DateLit) ok = parse_date_text(val, &t.number);
        if (k == TokKind::TimeLit) ok = parse_time_text(val, &t.number);
        if (k == TokKind::DateTimeLit) ok = parse_datetime_text(val, &t.number);
        if (!ok) {
            const char* what = k == TokKind::DateLit ? "date" : k == TokKind::TimeLit ? "time" : "datetime";
            error(l, c, t.text, std::string("invalid ") + what + " literal");
            t.number = std::nan("");
            t.broken = true;
        }
    }

    // An integer is a number written without point or exponent, so "12." and "1e3" are not flagged
    // although their values are whole. No sign is taken here: "-5" is an operator and a number,
    // which the parser joins.
    void scan_number(std::size_t st, int l, int c) {
        bool integer = true;
        while (digit(peek())) advance();
        if (peek() == '.') {
            integer = false;
            advance();
            while (digit(peek())) advance();
        }
        // The e is taken only when digits, or a sign and digits, follow it. "3e" therefore becomes
        // the number 3 and the name e, and "1e-3" one number.
        if ((peek() == 'e' || peek() == 'E') &&
            (digit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && digit(peek(2))))) {
            integer = false;
            advance(2);
            while (digit(peek())) advance();
        }
        push(TokKind::Number, st, l, c);
        out.back().number = std::strtod(out.back().text.c_str(), nullptr);
        out.back().is_integer = integer;
    }

    // A name, possibly continued into a two-level name or a format.
    void scan_name(std::size_t st, int l, int c) {
        bool dollar = peek() == '$';
        if (dollar) advance();
        while (name_char(peek())) advance();
        // What follows the point tells the kinds apart. A letter or underscore makes a two-level
        // name (work.a); digits or nothing make a format, as in date9., best12.3 or week.2. After
        // a "$" the result is a format even if a letter follows the point.
        if (peek() != '.') {
            push(TokKind::Name, st, l, c);
            return;
        }
        if (!dollar && name_start(peek(1))) {
            advance();
            while (name_char(peek())) advance();
            push(TokKind::TwoLevel, st, l, c);
            return;
        }
        advance();  // the point
        while (digit(peek())) advance();
        push(TokKind::Format, st, l, c);
    }

    // A typographic quote pasted from a word processor, in UTF-8 or in windows-1252:
    // its length in bytes, or 0; `code` is its code point, `opening` whether it opens.
    std::size_t curly_quote_ahead(unsigned* code, bool* opening) const {
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(peek(k)); };
        // In UTF-8 these quotes share their first two bytes and differ in the third; a
        // windows-1252 byte is mapped to that same third byte. So 0x93 becomes 0x9C, and both
        // spellings give the code point 0x201C.
        unsigned low = 0;
        std::size_t n = 0;
        if (b(0) == 0xE2 && b(1) == 0x80 && (b(2) == 0x98 || b(2) == 0x99 || b(2) == 0x9C || b(2) == 0x9D)) {
            low = b(2);
            n = 3;
        } else if (b(0) >= 0x91 && b(0) <= 0x94 && (i == 0 || static_cast<unsigned char>(s[i - 1]) < 0x80)) {
            // (a byte after another non-ASCII one is part of a UTF-8 character)
            low = b(0) == 0x91 ? 0x98 : b(0) == 0x92 ? 0x99 : b(0) == 0x93 ? 0x9C : 0x9D;
            n = 1;
        }
        if (n > 0) {
            *code = 0x2000 + (low - 0x80);
            *opening = low == 0x98 || low == 0x9C;
        }
        return n;
    }

    // Reports a typographic quote where a plain one belongs; a closing one right after
    // the reported opening one of its statement says nothing more.
    void scan_curly_quote(std::size_t st, int l, int c, std::size_t n, unsigned code, bool opening) {
        // A pasted pair such as an opening and a closing quote around a word gives one message, at
        // the opening one. The flag is cleared by the closing quote and at each semicolon, so a
        // later pair is reported again.
        advance(n);
        const bool reported = !opening && curly_open_;
        curly_open_ = opening;
        if (!reported) {
            char name[8];
            std::snprintf(name, sizeof name, "U+%04X", code);
            error(l, c, s.substr(st, n),
                  std::string("the character ") + name +
                      " is a typographic quote; write a plain quote (' or \") instead");
        }
        push(TokKind::Op, st, l, c);
        out.back().broken = true;
    }

    // A non-breaking space, as a word processor saves one between words: in UTF-8
    // (C2 A0) or as the single byte A0 of windows-1252 and ISO-8859-1; its length in
    // bytes, or 0.
    std::size_t non_breaking_space_ahead() const {
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(peek(k)); };
        // The two-byte form is tested first so that both bytes go into one token.
        if (b(0) == 0xC2 && b(1) == 0xA0) return 2;
        return b(0) == 0xA0 ? 1 : 0;
    }

    // "$" followed by name characters and a point: a character format.
    bool dollar_format_ahead() const {
        std::size_t k = 1;
        while (name_char(peek(k))) ++k;
        // Lets run decide, before anything is consumed, whether a "$" begins a format. A "$"
        // without a point after its name characters becomes a plain operator token.
        return peek(k) == '.';
    }

    void run() {
        for (;;) {
            skip_space();
            if (i >= s.size()) break;
            int l = line, c = col;
            std::size_t st = i;
            char ch = peek();
            if (at_statement_start && ch == '*') {
                // comment statement up to the next semicolon
                std::size_t e = s.find(';', i);
                advance((e == std::string_view::npos ? s.size() : e + 1) - i);
                continue;
            }
            at_statement_start = false;
            unsigned code = 0;
            bool opening = false;
            if (ch == ';') {
                advance();
                push(TokKind::Semicolon, st, l, c);
                at_statement_start = true;
                curly_open_ = false;
            } else if (std::size_t n = curly_quote_ahead(&code, &opening); n > 0) {
                scan_curly_quote(st, l, c, n, code, opening);
            } else if (ch == '\'' || ch == '"') {
                scan_quoted(st, l, c);
            } else if (digit(ch) || (ch == '.' && digit(peek(1)))) {
                // A point followed by a digit must be tried here, ahead of the missing-value
                // branch below, or ".5" would turn into a missing value and the number 5.
                scan_number(st, l, c);
            } else if (name_start(ch) || (ch == '$' && dollar_format_ahead())) {
                scan_name(st, l, c);
            } else if (ch == '.') {
                advance();
                // One letter or underscore that stands alone after the point belongs to the
                // missing value, as in .A or ._. In lib.member.csv the second point is followed by
                // several letters, so it stays a bare "." with csv as a name of its own.
                if ((name_start(peek())) && !name_char(peek(1))) advance();
                push(TokKind::Missing, st, l, c);
            } else if (std::size_t nb = non_breaking_space_ahead(); nb > 0) {
                advance(nb);
                error(l, c, s.substr(st, nb), "the character U+00A0 is a non-breaking space; write a plain space");
                push(TokKind::Op, st, l, c);
                out.back().broken = true;
            } else {
                // Control characters are reported and marked broken; other characters pass as
                // operators, and it is left to the parser to refuse those it has no use for.
                bool bad = static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f;
                if (bad) error(l, c, s.substr(st, 1), "character not allowed here");
                // a character of several bytes is one token, so that a message quotes it whole
                advance(utf8_length(s.substr(i, 4)));
                push(TokKind::Op, st, l, c);
                out.back().broken = bad;
            }
        }
    }
};

}  // namespace

std::vector<Token> tokenize(std::string_view text, std::vector<LexError>* errors) {
    Scanner sc;
    sc.s = text;
    sc.errors = errors;
    sc.run();
    // out is a member, not a local variable, so it would be copied without the move.
    return std::move(sc.out);
}

std::vector<Statement> split_statements(std::string_view text, std::vector<LexError>* errors) {
    std::vector<Token> toks = tokenize(text, errors);
    std::vector<Statement> out;
    Statement cur;
    for (Token& t : toks) {
        if (t.kind == TokKind::Semicolon) {
            // A semicolon with no tokens before it leaves nothing to store, which is how empty
            // statements vanish. cur is replaced in either case, so the next statement starts with
            // fresh positions.
            if (!cur.tokens.empty()) {
                cur.end = t.offset + 1;
                cur.terminated = true;
                out.push_back(std::move(cur));
            }
            cur = Statement{};
            continue;
        }
        if (cur.tokens.empty()) {
            cur.line = t.line;
            cur.col = t.col;
            cur.begin = t.offset;
        }
        cur.tokens.push_back(std::move(t));
    }
    // Tokens left over after the last semicolon form a final statement that ends with its last
    // token, so blanks or comments behind it are not part of the range.
    if (!cur.tokens.empty()) {
        const Token& last = cur.tokens.back();
        cur.end = last.offset + last.length;
        cur.terminated = false;
        out.push_back(std::move(cur));
    }
    return out;
}

}  // namespace host::lang
