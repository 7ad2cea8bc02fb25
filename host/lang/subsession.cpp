// Sub-sessions and their interpreter (see subsession.h).
#include "host/lang/subsession.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>

#include "credentials.h"
#include "host/database/engine.h"
#include "host/dataset/dataset.h"
#include "host/dataset/datasets.h"
#include "host/formats/catalogue.h"
#include "host/lang/macro_variables.h"
#include "host/log.h"
#include "host/output/delivery.h"
#include "host/program.h"
#include "host/status.h"
#include "host/text.h"
#include "interval_store.h"
#include "missing.h"

namespace host::sub {

namespace {

using Relay = void (*)(void* closure, int kind, const char* text, int length);

// One program held by its handle between the service calls: svc_set_text fills in text,
// svc_set_attr the routing, and a run leaves completion and last_table behind for svc_status and
// last_table(). It outlives the Runner that interprets it, so a later run of the same session
// still knows the last table created.
struct SubSession {
    std::string name;
    std::string text;
    void* closure = nullptr;  // routing: null writes to the log
    int completion = 0;
    // Set once a CREATE TABLE has been written; PROC PRINT without DATA= falls back to it. Empty
    // until then.
    std::string last_table;  // WORK member
};

// The registry of live sessions: svc_create inserts, svc_free erases. A pointer that is not in it
// is not a handle.
std::set<SubSession*>& sessions() {
    static std::set<SubSession*> s;
    return s;
}

// Looks the pointer up by its value before anything is read through it, so null, a freed session
// or a foreign pointer gives nullptr rather than a bad access.
SubSession* session_of(void* handle) {
    auto* s = static_cast<SubSession*>(handle);
    return sessions().count(s) ? s : nullptr;
}

// Borrowed from the caller of set_listing, which must keep the string alive until it sets another
// one or null. While it is null, printed output goes to the host's listing.
std::string* g_listing = nullptr;

void listing(const std::string& text) {
    if (g_listing)
        *g_listing += text;
    else
        out::write_listing_text(text);
}

// With the top bit set these are negative as int32_t, while success is 0. Their message texts are
// registered in install_subsession_services.
constexpr int32_t kBadHandle = static_cast<int32_t>(0x80000850u);
constexpr int32_t kNoText = static_cast<int32_t>(0x80000851u);

// At most 200 bytes of program text for a message.
std::string shown(const std::string& text) {
    // Masking comes before the trimming and the cut: a credential cut in half by the 200-byte
    // limit might no longer be recognised as one.
    std::string t = qm::mask_credentials(text);
    for (char& c : t)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    // A text of nothing but blanks gives npos for a and becomes empty, which also avoids a substr
    // from npos.
    const size_t a = t.find_first_not_of(' '), b = t.find_last_not_of(' ');
    t = a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
    return t.size() <= 200 ? t : t.substr(0, utf8_cut(t, 200)) + "...";
}

// ---------------------------------------------------------------- statements

struct Statement {
    std::string text;  // without the ";"
    // Counted in the resolved text that was split, not within this statement; echo_to turns it
    // into a line number.
    size_t end = 0;    // offset just past the ";"
};

// Splits at ";" outside quotes, comments and parentheses; a statement that begins
// with "*" is a comment up to the next ";".
std::vector<Statement> split(const std::string& s, std::string& err) {
    // On an unclosed quote or comment, err is set and the statements completed before it are still
    // returned; run() executes those and reports err afterwards.
    std::vector<Statement> out;
    size_t i = 0, begin = 0;
    int depth = 0;
    // True until the first character of a statement that is not a blank. A "*" opens a comment
    // only then; elsewhere, as in "select *", it is ordinary text.
    bool at_start = true;
    while (i < s.size()) {
        char c = s[i];
        if (at_start && std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        if (at_start && c == '*') {
            size_t e = s.find(';', i);
            // Without a closing ";" the comment takes the rest of the program: e + 1 becomes
            // s.size() and the loop ends.
            if (e == std::string::npos) e = s.size() - 1;
            out.push_back({s.substr(i, e - i), e + 1});
            i = begin = e + 1;
            continue;
        }
        at_start = false;
        if (c == '\'' || c == '"') {
            size_t j = i + 1;
            for (; j < s.size(); ++j) {
                if (s[j] != c) continue;
                // A doubled quote stands for one quote inside the text, so the scan steps over
                // both: in 'it''s; ok' neither the middle quotes nor the ";" end anything.
                if (j + 1 < s.size() && s[j + 1] == c) {
                    ++j;
                    continue;
                }
                break;
            }
            if (j >= s.size()) {
                err = "a quoted text that is not closed";
                return out;
            }
            i = j + 1;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            size_t e = s.find("*/", i + 2);
            if (e == std::string::npos) {
                err = "a comment that is not closed";
                return out;
            }
            i = e + 2;
        } else if (c == '(') {
            ++depth;
            ++i;
        } else if (c == ')') {
            --depth;
            ++i;
        } else if (c == ';' && depth <= 0) {
            // A stray ")" takes depth below 0, and <= still lets the ";" split there. Resetting
            // depth keeps that imbalance out of the next statement. After an unclosed "(" no ";"
            // splits, so the remaining text stays one statement.
            out.push_back({s.substr(begin, i - begin), i + 1});
            depth = 0;
            at_start = true;
            begin = ++i;
        } else {
            ++i;
        }
    }
    // A last statement without its ";" still counts, unless only blanks are left after the last
    // split.
    bool rest = false;
    for (size_t k = begin; k < s.size(); ++k) rest |= !std::isspace(static_cast<unsigned char>(s[k]));
    if (rest) out.push_back({s.substr(begin), s.size()});
    return out;
}

// A scanner over one statement: words, quoted texts, punctuation, raw parentheses.
class Scanner {
public:
    // Keeps a reference, not a copy: the string must outlive the scanner, and a temporary must not
    // be passed.
    explicit Scanner(const std::string& t) : t_(t) {}

    void blanks() {
        for (;;) {
            while (p_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[p_]))) ++p_;
            if (p_ + 1 < t_.size() && t_[p_] == '/' && t_[p_ + 1] == '*') {
                // An unclosed comment runs to the end of the text, so done() is true after it.
                size_t e = t_.find("*/", p_ + 2);
                p_ = e == std::string::npos ? t_.size() : e + 2;
                continue;
            }
            return;
        }
    }
    bool done() {
        blanks();
        return p_ >= t_.size();
    }
    // A name (letters, digits, underscores), or a name literal 'x'n; empty when none.
    std::string name() {
        // On failure the position has moved past blanks and comments at most, so the caller can
        // try another reading at the same place. A quoted text without the trailing n also gives
        // an empty name here, and quoted() can then still read it.
        blanks();
        size_t q = p_;
        if (q < t_.size() && t_[q] == '\'') {
            std::string v;
            size_t e = quoted_end(q, v);
            if (e != std::string::npos && e < t_.size() && (t_[e] == 'n' || t_[e] == 'N')) {
                p_ = e + 1;
                return v;
            }
            return "";
        }
        while (q < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[q])) || t_[q] == '_')) ++q;
        std::string w = t_.substr(p_, q - p_);
        // A name may not begin with a digit: "9a" gives an empty name and p_ stays before the 9,
        // while "a9" is taken whole.
        if (!w.empty() && std::isdigit(static_cast<unsigned char>(w[0]))) return "";
        p_ = q;
        return w;
    }
    // Takes the next name only if it equals w, which must be given in upper case; otherwise the
    // position is put back, which lets the callers try one keyword after another. Whole names are
    // compared, so DESC does not match "DESCENDING".
    bool word(const char* w) {
        size_t keep = p_;
        std::string n = name();
        if (upper(n) == w) return true;
        p_ = keep;
        return false;
    }
    bool punct(char c) {
        blanks();
        if (p_ < t_.size() && t_[p_] == c) {
            ++p_;
            return true;
        }
        return false;
    }
    // A quoted text ('...' or "...", the doubled quote undone); false when none.
    bool quoted(std::string& v) {
        blanks();
        if (p_ >= t_.size() || (t_[p_] != '\'' && t_[p_] != '"')) return false;
        // quoted_end writes to v even when the quote is not closed, so v means something only when
        // this returns true.
        size_t e = quoted_end(p_, v);
        if (e == std::string::npos) return false;
        p_ = e;
        return true;
    }
    // libref.member or member: the two parts (libref empty for a one-level name).
    bool data_set(std::string& lib, std::string& member) {
        lib.clear();
        member = name();
        if (member.empty()) return false;
        // Only a "." shows that the name already read was the libref, so it moves to lib and the
        // member is read after it. "work.a" gives work and a; "a" gives an empty lib and a.
        if (punct('.')) {
            lib = member;
            member = name();
            return !member.empty();
        }
        return true;
    }
    // The text inside balanced parentheses, quotes respected; false when none.
    bool raw(std::string& v) {
        blanks();
        if (p_ >= t_.size() || t_[p_] != '(') return false;
        // Inner parentheses are counted and kept: "(select f(x) from t) by db" gives "select f(x)
        // from t" and leaves the position before "by". If the outer pair never closes, the
        // position stays on the "(".
        int depth = 0;
        for (size_t i = p_; i < t_.size(); ++i) {
            char c = t_[i];
            if (c == '\'' || c == '"') {
                std::string ignored;
                size_t e = quoted_end(i, ignored);
                if (e == std::string::npos) return false;
                // quoted_end gives the offset just past the closing quote; the loop's own ++i adds
                // the one taken off here. Parentheses inside quotes are thus not counted.
                i = e - 1;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')' && --depth == 0) {
                v = t_.substr(p_ + 1, i - p_ - 1);
                p_ = i + 1;
                return true;
            }
        }
        return false;
    }
    // The number 0.
    bool zero() {
        blanks();
        // The character after the 0 must not continue a number or word: "0," is taken, "01" and
        // "0a" are not.
        if (p_ < t_.size() && t_[p_] == '0' &&
            (p_ + 1 >= t_.size() || !std::isalnum(static_cast<unsigned char>(t_[p_ + 1])))) {
            ++p_;
            return true;
        }
        return false;
    }
    // A bare value: up to a blank or ")".
    std::string bare() {
        blanks();
        size_t q = p_;
        while (q < t_.size() && !std::isspace(static_cast<unsigned char>(t_[q])) && t_[q] != ')' && t_[q] != '(') ++q;
        std::string v = t_.substr(p_, q - p_);
        p_ = q;
        return v;
    }
    // A format as written after FORMAT=: NAMEw.d, w.d, $w. and the like; empty when none.
    std::string format_text() {
        blanks();
        size_t q = p_;
        while (q < t_.size() &&
               (std::isalnum(static_cast<unsigned char>(t_[q])) || t_[q] == '_' || t_[q] == '$' || t_[q] == '.'))
            ++q;
        // Only the characters are gathered here, so "..$" would pass; whether it is a format is
        // settled by the caller with parse_format_spec and find_format_def.
        std::string f = t_.substr(p_, q - p_);
        p_ = q;
        return f;
    }
    std::string rest() const { return t_.substr(p_); }

private:
    // Reads the quoted text that begins at q into v and gives the offset just past its closing
    // quote, or npos if it is not closed. A doubled quote adds one: 'it''s' puts it's into v.
    size_t quoted_end(size_t q, std::string& v) const {
        char c = t_[q];
        v.clear();
        for (size_t j = q + 1; j < t_.size(); ++j) {
            if (t_[j] != c) {
                v += t_[j];
                continue;
            }
            if (j + 1 < t_.size() && t_[j + 1] == c) {
                v += c;
                ++j;
                continue;
            }
            return j + 1;
        }
        return std::string::npos;
    }
    const std::string& t_;
    size_t p_ = 0;
};

// ---------------------------------------------------------------- intervals

// The start of the period n intervals after 0 (intnx(name, 0, n)); false for a name
// it does not know.
bool interval_start(const std::string& interval, double n, double& out) {
    const std::string i = lower(interval);
    // A missing value stays the same missing value. The name is still checked, so an unknown
    // interval fails whatever n is.
    if (qm_abi::is_missing(n)) {
        out = n;
        return i == "day" || i == "dtday" || i == "month" || i == "dtmonth" || i == "year" || i == "dtyear" ||
               i == "second" || i == "minute" || i == "hour" || i == "obs";
    }
    // A fraction counts for the period it lies in: 2.7 becomes 2 and -0.5 becomes -1.
    const double k = std::floor(n);
    auto month_start = [](double months) {
        // the first day of month `months` after January 1960, in days
        const double y = 1960 + std::floor(months / 12.0);
        // With floor, months before 1960 work too: -1 gives year 1959 and m = -1 + 12 + 1 = 12,
        // December 1959.
        const double m = months - std::floor(months / 12.0) * 12.0 + 1;
        int yy = static_cast<int>(y);
        unsigned mm = static_cast<unsigned>(m);
        // Years are counted from March here, so that the leap day is the last day of the counted
        // year and doy needs no leap test. January and February belong to the year before.
        yy -= mm <= 2;
        const int era = (yy >= 0 ? yy : yy - 399) / 400;
        const auto yoe = static_cast<unsigned>(yy - era * 400);
        const unsigned doy = (153 * (mm > 2 ? mm - 3 : mm + 9) + 2) / 5;
        // Month 14 is March 1961: yy 1961, era 4, yoe 361, doy 0, doe 361 * 365 + 90 - 3 = 131852.
        // The return below gives 4 * 146097 + 131852 - 719468 + 3653 = 425, which is 366 days of
        // 1960 plus 59 of 1961. Month 0 gives 0.
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return static_cast<double>(static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468 + 3653);
    };
    // Results are in days for the date intervals and in seconds for the time and "dt" ones; the
    // source value counts periods. An hour value of 2 becomes 7200, a dtday value of 2 becomes
    // 172800, and obs keeps its count.
    if (i == "day" || i == "obs" || i == "second")
        out = k;
    else if (i == "dtday")
        out = k * 86400.0;
    else if (i == "minute")
        out = k * 60.0;
    else if (i == "hour")
        out = k * 3600.0;
    else if (i == "month")
        out = month_start(k);
    else if (i == "dtmonth")
        out = month_start(k) * 86400.0;
    else if (i == "year")
        out = month_start(k * 12.0);
    else if (i == "dtyear")
        out = month_start(k * 12.0) * 86400.0;
    else
        return false;
    return true;
}

// ---------------------------------------------------------------- the interpreter

class Runner {
public:
    // Interprets one session's program, once: the flags, counters, title and connections start
    // fresh with each Runner, and connections still open are dropped with it. What has to last
    // longer is written to s_.
    Runner(Host& h, SubSession& s) : h_(h), s_(s) {}

    void run() {
        // macro variables are the parent's; the echo shows the program as written. The
        // procedure writes stored names in double quotes and stored values in single
        // quotes: neither is resolved, so a name holding "&" reaches the server as stored.
        const std::string text = lang::resolve_macro_variables(s_.text, h_.macro_variables(), nullptr, true);
        // The echo is cut from this masked copy of the text as set, while the statements come from
        // the resolved text; the two are matched by line number.
        masked_ = qm::mask_credentials(s_.text);
        lines_ = 1 + static_cast<int>(std::count(masked_.begin(), masked_.end(), '\n'));
        // A final line break does not begin another line: "a;\nb;\n" has 2 lines, not 3.
        if (!masked_.empty() && masked_.back() == '\n') --lines_;
        std::string err;
        std::vector<Statement> statements = split(text, err);
        // a statement that fails ends the program: what follows it (the views replaced
        // after a lock that was not had, a copy of what is not there) is not run
        bool ended = false;
        for (const Statement& st : statements) {
            // Echoed before it runs, so that its notes and errors follow its source line. This
            // goes on after a failure, and the log still shows the whole program.
            echo_to(st.end, text);
            // Tested before the next statement and guarded by ended, so the note appears once, and
            // not at all when the failing statement was the last.
            if (failed_ && !ended) {
                ended = true;
                note("The statements after the error are not run.");
            }
            if (!ended) statement(st.text);
        }
        echo_to(text.size(), text);
        // These checks can themselves set failed_, so completion has to be worked out after them.
        // A PROC SQL without QUIT is accepted and gets its closing note here.
        if (!err.empty()) error("the program ends inside " + err);
        if (in_print_) error("PROC PRINT is not ended by RUN");
        if (in_sql_) step_note("SQL");
        s_.completion = failed_ ? 1 : 0;
    }

private:
    // Echoes the lines up to the one holding offset `end` of the (resolved) text,
    // numbered as a program's echo.
    void echo_to(size_t end, const std::string& text) {
        const auto upto = text.begin() + static_cast<std::ptrdiff_t>(std::min(end, text.size()));
        const int last = std::min(lines_, 1 + static_cast<int>(std::count(text.begin(), upto, '\n')));
        if (last <= echoed_) return;
        const std::string block = numbered_lines(masked_, echoed_ + 1, last);
        size_t b = 0;
        for (;;) {
            // Emitted line by line, since a routing routine or the log takes one line per call.
            size_t e = block.find('\n', b);
            emit('n', block.substr(b, e == std::string::npos ? std::string::npos : e - b));
            if (e == std::string::npos) break;
            b = e + 1;
        }
        echoed_ = last;
    }

    void emit(char kind, const std::string& text) {
        // The closure is handed back to its own routine as the first argument. The text is passed
        // with its length and lives only for the call, so a routine that wants to keep it must
        // copy it.
        if (s_.closure != nullptr) {
            auto* c = static_cast<ZTSCLOSURE*>(s_.closure);
            reinterpret_cast<Relay>(c->routine)(s_.closure, kind, text.data(), static_cast<int>(text.size()));
            return;
        }
        log().line(text);
    }
    void note(const std::string& t) { emit('N', "NOTE: " + t); }
    void warning(const std::string& t) { emit('W', "WARNING: " + t); }
    void error(const std::string& t) {
        emit('E', "ERROR: " + t);
        // This flag both stops the statements that follow and makes completion 1; notes and
        // warnings leave it alone.
        failed_ = true;
    }
    // The step's closing note, as a program's steps have it.
    void step_note(const char*) {
        // Measured from the last PROC statement, or from the Runner's creation if there was none.
        // The processor time is that of the whole process, so work on other threads counts in it.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - step_started_).count();
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        const double cpu = static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec) - cpu_started_;
        char text[128];
        std::snprintf(text, sizeof text, "Step %d ended: %.2f s elapsed, %.2f s processor time.", ++steps_, seconds,
                      cpu < 0 ? 0.0 : cpu);
        note(text);
    }
    // The starting value that step_note subtracts; both must read the same clock for the
    // difference to mean anything.
    static double cpu_now() {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
    }

    // Runs one statement. PROC, QUIT, RUN and TITLE are tried first, whichever procedure is open;
    // other statements go to the open PROC PRINT or PROC SQL. The two are not open together, since
    // PROC closes whatever came before it.
    void statement(const std::string& text) {
        Scanner sc(text);
        if (sc.done()) return;
        if (text.find_first_not_of(" \t\r\n") != std::string::npos && text[text.find_first_not_of(" \t\r\n")] == '*')
            return;  // a comment statement
        if (sc.word("PROC")) {
            if (in_print_) error("PROC PRINT is not ended by RUN");
            in_print_ = false;
            // A new PROC ends an open PROC SQL just as QUIT does: closing note first, then its
            // connections go.
            if (in_sql_) {
                step_note("SQL");
                end_sql();
            }
            // Restarted only after the previous step's note, which still needs the old starting
            // values.
            step_started_ = std::chrono::steady_clock::now();
            cpu_started_ = cpu_now();
            if (sc.word("SQL")) {
                if (!sc.done()) warning("the options of PROC SQL are not used: " + shown(sc.rest()));
                in_sql_ = true;
            } else if (sc.word("PRINT")) {
                begin_print(sc);
            } else {
                error("the procedure " + shown(sc.rest()) + " is not one that sub-sessions run");
            }
            return;
        }
        if (sc.word("QUIT")) {
            if (in_sql_) {
                step_note("SQL");
                end_sql();
            }
            return;
        }
        if (sc.word("RUN")) {
            // PROC PRINT does its work here: the statements before RUN only collect settings in
            // print_. Under PROC SQL a RUN has no effect, because SQL statements run as they are
            // read.
            if (in_print_) {
                in_print_ = false;
                print();
                step_note("PRINT");
            }
            return;
        }
        if (sc.word("TITLE")) {
            std::string t;
            // TITLE alone clears the title. A title set here holds for the later PROC PRINT steps
            // of this run.
            if (sc.done())
                title_.clear();
            else if (sc.quoted(t) && sc.done())
                title_ = t;
            else
                error("TITLE takes one quoted text: " + shown(text));
            return;
        }
        if (in_print_) {
            print_statement(sc, text);
            return;
        }
        if (in_sql_) {
            sql_statement(sc, text);
            return;
        }
        error("the statement " + shown(text) + " is not one that sub-sessions run");
    }

    // ---- PROC SQL

    void end_sql() {
        in_sql_ = false;
        // Destroys the PassThrough objects, so an alias has to be connected again in the next PROC
        // SQL.
        connections_.clear();
    }

    // Gives a borrowed pointer, or nullptr for an unknown alias; aliases match in any case. It is
    // good until the alias is disconnected or connected anew, or PROC SQL ends.
    db::PassThrough* connection(const std::string& alias) {
        auto it = connections_.find(upper(alias));
        return it == connections_.end() ? nullptr : it->second.get();
    }

    // Carries out a statement as soon as its whole form has been checked, so a misspelt one has no
    // effect on the server or in WORK. A failure is reported through error(), which ends the
    // program.
    void sql_statement(Scanner& sc, const std::string& text) {
        if (sc.word("CONNECT")) {
            std::string engine, alias, raw;
            if (!sc.word("TO") || (engine = sc.name()).empty())
                return error("CONNECT TO needs an engine: " + shown(text));
            // Without AS the engine's own name serves as the alias.
            alias = engine;
            if (sc.word("AS") && (alias = sc.name()).empty())
                return error("CONNECT TO ... AS needs an alias: " + shown(text));
            if (upper(engine) != "TERADATA") return error("the engine " + engine + " is not TERADATA");
            if (!sc.raw(raw) || !sc.done()) return error("CONNECT TO needs its options in parentheses: " + shown(text));
            db::OptionList options;
            // The options are scanned apart from the statement. For "a=1 b='x y'" the list becomes
            // A with 1 and B with "x y"; a value holding blanks or parentheses needs the quotes,
            // because bare() stops at them.
            Scanner os(raw);
            while (!os.done()) {
                std::string key = os.name(), value;
                if (key.empty() || !os.punct('='))
                    return error("the connection options are not name=value: " + shown(raw));
                if (!os.quoted(value)) value = os.bare();
                options.emplace_back(upper(key), value);
            }
            std::string err;
            std::unique_ptr<db::PassThrough> p = db::PassThrough::connect(options, err);
            if (!p) return error(err);
            // Connecting under an alias in use replaces the earlier connection, and does so only
            // after the new one has succeeded.
            connections_[upper(alias)] = std::move(p);
            return;
        }
        if (sc.word("DISCONNECT")) {
            std::string alias;
            if (!sc.word("FROM") || (alias = sc.name()).empty() || !sc.done())
                return error("DISCONNECT FROM needs an alias: " + shown(text));
            // Only a warning: the program goes on, since there is nothing left to disconnect.
            if (connections_.erase(upper(alias)) == 0) warning("no connection is named " + alias);
            return;
        }
        if (sc.word("EXECUTE")) {
            std::string raw, alias;
            if (!sc.raw(raw) || !sc.word("BY") || (alias = sc.name()).empty() || !sc.done())
                return error("EXECUTE needs (statement) BY alias: " + shown(text));
            db::PassThrough* p = connection(alias);
            if (p == nullptr) return error("no connection is named " + alias);
            std::string err;
            if (!p->execute(raw, err)) return error(err);
            return;
        }
        if (sc.word("CREATE")) {
            std::string lib, member;
            if (!sc.word("TABLE") || !sc.data_set(lib, member) || !sc.word("AS") || !sc.word("SELECT"))
                return error("CREATE TABLE needs lib.table AS SELECT: " + shown(text));
            if (!lib.empty() && upper(lib) != "WORK") return error("tables are created in WORK, not " + upper(lib));
            db::ResultSet rows;
            std::string err;
            // "*" means a query sent to the server through an open connection; anything else is a
            // column list read from a member of a database library.
            if (sc.punct('*')) {
                std::string alias, raw;
                if (!sc.word("FROM") || !sc.word("CONNECTION") || !sc.word("TO") || (alias = sc.name()).empty() ||
                    !sc.raw(raw) || !sc.done())
                    return error("SELECT * needs FROM CONNECTION TO alias (query): " + shown(text));
                db::PassThrough* p = connection(alias);
                if (p == nullptr) return error("no connection is named " + alias);
                // Inside the parentheses a ";" does not end the statement, so it arrives as part
                // of the query and is taken off here, with the blanks around it.
                while (!raw.empty() && (std::isspace(static_cast<unsigned char>(raw.back())) || raw.back() == ';'))
                    raw.pop_back();
                if (!p->query(raw, rows, err)) return error(err);
            } else if (!select_from_member(sc, text, rows)) {
                // The reason has already been reported by select_from_member.
                return;
            }
            if (!db::write_work_data_set(member, rows, err)) return error(err);
            // Set only after the write has succeeded, so that PROC PRINT without DATA= and
            // last_table() do not name a table that was not made.
            s_.last_table = member;
            note("Table WORK." + upper(member) + " created, with " + std::to_string(rows.rows.size()) + " rows and " +
                 std::to_string(rows.columns.size()) + " columns.");
            return;
        }
        error("the statement " + shown(text) + " is not one that PROC SQL runs in a sub-session");
    }

    struct Item {
        std::string source;    // the column read
        std::string name;      // the column written
        std::string interval;  // intnx(interval, 0, source); empty for the value itself
        std::string format;    // FORMAT=; empty for the column's own
    };

    // Fills `out` for CREATE TABLE ... AS SELECT from a member. The statement is parsed to its end
    // before anything is read; then the columns are read once, converted, and sorted here. False
    // means that the error has been reported and `out` is not to be used.
    bool select_from_member(Scanner& sc, const std::string& text, db::ResultSet& out) {
        std::vector<Item> items;
        do {
            Item it;
            if (sc.word("INTNX")) {
                if (!sc.punct('(') || !sc.quoted(it.interval) || !sc.punct(',') || !sc.zero() || !sc.punct(',') ||
                    (it.source = sc.name()).empty() || !sc.punct(')')) {
                    error("intnx takes ('interval', 0, name): " + shown(text));
                    return false;
                }
                // Tries the interval on 0 merely to learn whether the name is known. The
                // conversion of the rows further down relies on this and ignores the result.
                double probe;
                if (!interval_start(it.interval, 0, probe)) {
                    error("intnx does not know the interval " + it.interval.substr(0, 32));
                    return false;
                }
            } else if ((it.source = sc.name()).empty()) {
                error("a column name is expected in " + shown(text));
                return false;
            }
            // Without AS the column keeps its source name, also when it goes through intnx.
            it.name = it.source;
            if (sc.word("AS") && (it.name = sc.name()).empty()) {
                error("AS needs a name: " + shown(text));
                return false;
            }
            if (!it.interval.empty() && upper(it.name) == upper(it.source) && it.name.size() > 32) {
                error("intnx(...) needs AS name");
                return false;
            }
            if (sc.word("FORMAT")) {
                ds::FormatSpec spec;
                if (!sc.punct('=') || (it.format = sc.format_text()).empty() ||
                    !ds::parse_format_spec(it.format, spec) || !ds::find_format_def(spec.name)) {
                    error("FORMAT= needs a format: " + shown(text));
                    return false;
                }
            }
            items.push_back(it);
        } while (sc.punct(','));
        std::string lib, member;
        if (!sc.word("FROM") || !sc.data_set(lib, member) || lib.empty()) {
            error("SELECT needs FROM libref.member: " + shown(text));
            return false;
        }
        std::vector<std::pair<std::string, bool>> order;  // name, descending
        if (sc.word("ORDER")) {
            if (!sc.word("BY")) {
                error("ORDER needs BY: " + shown(text));
                return false;
            }
            do {
                std::string n = sc.name();
                if (n.empty()) {
                    error("ORDER BY needs names: " + shown(text));
                    return false;
                }
                // DESC applies to the one name before it: "a desc, b" sorts a downwards and b
                // upwards.
                order.emplace_back(n, sc.word("DESC"));
            } while (sc.punct(','));
        }
        if (!sc.done()) {
            error("the statement does not end after " + shown(text.substr(0, text.size() - sc.rest().size())));
            return false;
        }
        // one read of the member for every column named; the columns the rows are
        // ordered by are its keys
        std::vector<std::string> sources, key_sources;
        // Two items may share a source, such as a period and its intnx date; it is read once and
        // both are filled from it.
        for (const Item& it : items)
            if (std::find_if(sources.begin(), sources.end(),
                             [&](const std::string& s) { return upper(s) == upper(it.source); }) == sources.end())
                sources.push_back(it.source);
        // ORDER BY uses the names written, but the server knows the names read: with
        // intnx('month', 0, m) as d and order by d, the key column is m. A name that is not
        // selected adds nothing here and is refused when the sort keys are built.
        for (const auto& o : order)
            for (const Item& it : items)
                if (upper(it.name) == upper(o.first)) key_sources.push_back(it.source);
        db::ResultSet in;
        std::string err;
        if (!db::is_database_library(lib)) {
            error("the library " + upper(lib) + " is not a database library");
            return false;
        }
        if (!db::read_columns(lib, member, sources, key_sources, in, err)) {
            error(err);
            return false;
        }
        out = db::ResultSet{};
        // One entry for each row, in the order read. It is compared after the sort to tell apart
        // rows whose keys look equal here.
        out.identity = std::move(in.identity);
        std::vector<size_t> from;
        for (const Item& it : items) {
            // The search has no end test: it relies on read_columns returning every column asked
            // for.
            size_t j = 0;
            while (upper(in.columns[j].name) != upper(it.source)) ++j;
            from.push_back(j);
            db::ResultColumn c = in.columns[j];
            c.name = it.name;
            if (!it.interval.empty()) {
                if (!c.numeric) {
                    error("intnx needs a numeric column, not " + it.source);
                    return false;
                }
                const std::string i = lower(it.interval);
                // The default format follows the unit of the result: days for day, month and year,
                // a plain count for obs, seconds for the others. An explicit FORMAT= replaces it
                // just below.
                c.format = i == "day" || i == "month" || i == "year" ? "DATE9." : i == "obs" ? "" : "DATETIME19.";
            }
            if (!it.format.empty()) c.format = upper(it.format);
            out.columns.push_back(c);
        }
        for (const std::vector<db::Cell>& row : in.rows) {
            std::vector<db::Cell> r;
            for (size_t k = 0; k < items.size(); ++k) {
                db::Cell cell = row[from[k]];
                // The number goes in by value and comes back through the reference, so using the
                // same field for both is fine. A missing value passes through unchanged.
                if (!items[k].interval.empty()) interval_start(items[k].interval, cell.number, cell.number);
                r.push_back(cell);
            }
            out.rows.push_back(std::move(r));
        }
        struct Key {
            size_t column;
            bool numeric;
            bool descending;  // the whole order reversed: missing values last
        };
        std::vector<Key> keys;
        // Looked up among the written columns, so the sort compares the converted values and not
        // those read.
        for (const auto& [n, descending] : order) {
            size_t j = 0;
            while (j < out.columns.size() && upper(out.columns[j].name) != upper(n)) ++j;
            if (j == out.columns.size()) {
                error("ORDER BY names " + n + ", which is not selected");
                return false;
            }
            keys.push_back({j, out.columns[j].numeric, descending});
        }
        // in the order the host's BY processing holds the values in
        auto compare = [&](const std::vector<db::Cell>& a, const std::vector<db::Cell>& b) {
            for (const Key& k : keys) {
                // Descending swaps the two sides instead of negating the result, which reverses
                // missing values along with the rest. The first key that differs decides.
                const db::Cell& p = k.descending ? b[k.column] : a[k.column];
                const db::Cell& q = k.descending ? a[k.column] : b[k.column];
                const int c =
                    k.numeric ? ds::compare_numbers(p.number, q.number) : ds::compare_padded_text(p.text, q.text);
                if (c != 0) return c;
            }
            return 0;
        };
        // Row numbers are sorted, not rows, so that each number still leads to its entry in
        // out.identity. The stable sort keeps rows with equal keys in the order read.
        std::vector<size_t> at(out.rows.size());
        for (size_t r = 0; r < at.size(); ++r) at[r] = r;
        std::stable_sort(at.begin(), at.end(),
                         [&](size_t a, size_t b) { return compare(out.rows[a], out.rows[b]) < 0; });
        // rows the server tells apart by their keys that read here as one key: the
        // values of both would be taken for one
        if (!keys.empty())
            for (size_t r = 1; r < at.size(); ++r)
                if (compare(out.rows[at[r - 1]], out.rows[at[r]]) == 0 &&
                    out.identity[at[r - 1]] != out.identity[at[r]]) {
                    // Comparing neighbours is enough, since sorting has put equal keys side by
                    // side. The message counts rows from 1 in the order read, the smaller first:
                    // positions 4 and 2 are reported as rows 3 and 5.
                    std::string names;
                    for (const auto& o : order) names += (names.empty() ? "" : ", ") + o.first;
                    error("the rows " + std::to_string(std::min(at[r - 1], at[r]) + 1) + " and " +
                          std::to_string(std::max(at[r - 1], at[r]) + 1) + " of " + upper(lib) + "." + upper(member) +
                          " differ on the server in " + names +
                          " but read here as the same values: one would be taken for the other");
                    return false;
                }
        std::vector<std::vector<db::Cell>> sorted;
        sorted.reserve(at.size());
        // The rows are moved out only now, after the last comparison that reads them. `at` holds
        // each row number once, so none is moved twice.
        for (size_t r : at) sorted.push_back(std::move(out.rows[r]));
        out.rows = std::move(sorted);
        // It is still in the order read and would no longer match the sorted rows.
        out.identity.clear();
        return true;
    }

    // ---- PROC PRINT

    void begin_print(Scanner& sc) {
        // Starts from a clean set of options, so that ID, BY or NOOBS of an earlier PROC PRINT do
        // not carry over.
        print_ = Print{};
        in_print_ = true;
        while (!sc.done()) {
            if (sc.word("NOOBS")) {
                print_.noobs = true;
            } else if (sc.word("DATA")) {
                if (!sc.punct('=') || !sc.data_set(print_.lib, print_.member)) {
                    error("PROC PRINT DATA= needs a data set name");
                    // Closed again on a bad option; otherwise run() would add a second error about
                    // the missing RUN.
                    in_print_ = false;
                    return;
                }
            } else {
                error("PROC PRINT does not take " + shown(sc.rest()));
                in_print_ = false;
                return;
            }
        }
        if (print_.member.empty()) {
            if (s_.last_table.empty()) {
                error("PROC PRINT has no DATA= and no table was created");
                in_print_ = false;
                return;
            }
            // lib stays empty, which stands for WORK, where CREATE TABLE puts its tables. The
            // table may come from an earlier run of the same session.
            print_.member = s_.last_table;
        }
    }

    void print_statement(Scanner& sc, const std::string& text) {
        if (sc.word("FORMAT")) {
            if (!sc.word("_CHARACTER_") || !sc.done())
                return error("FORMAT in PROC PRINT takes _CHARACTER_: " + shown(text));
            print_.plain_character = true;
        } else if (sc.word("ID")) {
            // Stops at the first thing that is not a name, which the done() test then refuses. A
            // second ID statement adds to the list; whether the names exist is checked in print().
            for (std::string n = sc.name(); !n.empty(); n = sc.name()) print_.id.push_back(n);
            if (!sc.done() || print_.id.empty()) return error("ID needs names: " + shown(text));
        } else if (sc.word("BY")) {
            print_.by = sc.name();
            if (print_.by.empty()) return error("BY needs a name: " + shown(text));
            // Accepted but without effect: print() forms its groups from neighbouring rows and
            // asks for no sorted order.
            sc.word("NOTSORTED");
            if (!sc.done()) return error("PROC PRINT takes one BY variable: " + shown(text));
        } else {
            error("the statement " + shown(text) + " is not one that PROC PRINT runs in a sub-session");
        }
    }

    void print() {
        std::string err;
        // From here on h is open, and each way out of this method has to close it.
        ZTSDSHANDLE* h = open_input(print_.lib, print_.member, DataSetOptions{}, err);
        if (h == nullptr)
            return error("PROC PRINT cannot open " + upper(print_.lib.empty() ? "WORK" : print_.lib) + "." +
                         upper(print_.member) + ": " + err);
        ds::DataSet* d = ds::data_set_of(h);
        if (!ds::ensure_rows(d)) {
            close_data_set(h);
            return error("PROC PRINT cannot read the rows of " + d->display);
        }
        std::vector<VariableInfo> vars = variables_of(h);
        std::vector<int> order;
        // The position of a variable by name in any case, or -1.
        auto find = [&](const std::string& n) {
            for (size_t j = 0; j < vars.size(); ++j)
                if (upper(vars[j].name) == upper(n)) return static_cast<int>(j);
            return -1;
        };
        int by = -1;
        if (!print_.by.empty() && (by = find(print_.by)) < 0) {
            close_data_set(h);
            return error("the BY variable " + print_.by + " is not in the data set");
        }
        for (const std::string& n : print_.id) {
            int j = find(n);
            if (j < 0) {
                close_data_set(h);
                return error("the ID variable " + n + " is not in the data set");
            }
            order.push_back(j);
        }
        // The remaining variables follow the ID ones in data set order, without the BY variable,
        // which stands in the group heading. With a, b, c, d, ID c and BY b the columns are c, a,
        // d.
        for (size_t j = 0; j < vars.size(); ++j)
            if (std::find(order.begin(), order.end(), static_cast<int>(j)) == order.end() && static_cast<int>(j) != by)
                order.push_back(static_cast<int>(j));
        // ID variables take the place of the Obs column.
        const bool obs = !print_.noobs && print_.id.empty();
        // The text of one value without padding, as the widths are worked out later: trailing
        // blanks go from character values, leading ones from formatted numbers. A number whose
        // format is absent or unknown is written with BEST at width 12.
        auto cell = [&](int j, int64_t row) {
            const VariableInfo& v = vars[static_cast<size_t>(j)];
            if (!v.numeric) {
                std::string t(d->char_value(j, row));
                while (!t.empty() && t.back() == ' ') t.pop_back();
                return t;
            }
            const double x = d->num_value(j, row);
            ds::FormatSpec spec;
            const ds::FormatDef* def = nullptr;
            if (!v.format.empty() && ds::parse_format_spec(v.format, spec)) def = ds::find_format_def(spec.name);
            std::string t = def ? ds::format_number(*def, spec.width, spec.decimals, x)
                                : ds::format_number(*ds::find_format_def("BEST"), 12, 0, x);
            size_t a = t.find_first_not_of(' ');
            return a == std::string::npos ? std::string() : t.substr(a);
        };
        std::string out = title_.empty() ? std::string() : title_ + "\n\n";
        // The rows run from first up to but not including end. With no rows the loop is skipped
        // and only the title, if there is one, is listed.
        int64_t first = d->first, end = d->end;
        int64_t group_start = first;
        while (group_start < end) {
            // A group is a run of neighbouring rows whose BY values print alike, since formatted
            // texts are compared. A value that comes back later starts a new group; without BY all
            // rows form one.
            int64_t group_end = group_start + 1;
            if (by >= 0)
                while (group_end < end && cell(by, group_end) == cell(by, group_start)) ++group_end;
            else
                group_end = end;
            if (by >= 0)
                out += "---- " + vars[static_cast<size_t>(by)].name + "=" + cell(by, group_start) + " ----\n\n";
            std::vector<std::vector<std::string>> table;
            std::vector<std::string> head;
            if (obs) head.push_back("Obs");
            for (int j : order) head.push_back(vars[static_cast<size_t>(j)].name);
            table.push_back(head);
            for (int64_t r = group_start; r < group_end; ++r) {
                std::vector<std::string> line;
                // Counted from the first row of the data set, so the numbers run on from one BY
                // group to the next.
                if (obs) line.push_back(std::to_string(r - first + 1));
                for (int j : order) line.push_back(cell(j, r));
                table.push_back(line);
            }
            // Worked out for each group from the heading and its rows, so the groups may differ in
            // layout. The widths count bytes.
            std::vector<size_t> width(head.size(), 0);
            for (const auto& line : table)
                for (size_t k = 0; k < line.size(); ++k) width[k] = std::max(width[k], line[k].size());
            for (const auto& line : table) {
                std::string l;
                for (size_t k = 0; k < line.size(); ++k) {
                    const bool obs_column = obs && k == 0;
                    // The Obs column has no entry in `order`, so with it the others are shifted by
                    // one: k = 3 belongs to order[2].
                    const size_t column = obs ? (k == 0 ? 0 : k - 1) : k;
                    const bool right = obs_column || vars[static_cast<size_t>(order[column])].numeric;
                    const std::string pad(width[k] - line[k].size(), ' ');
                    l += (k ? "  " : "") + (right ? pad + line[k] : line[k] + pad);
                }
                while (!l.empty() && l.back() == ' ') l.pop_back();
                out += l + "\n";
            }
            out += "\n";
            group_start = group_end;
        }
        close_data_set(h);
        listing(out);
    }

    // What PROC PRINT and the statements after it have asked for, kept until RUN. An empty lib
    // means WORK, an empty `by` no grouping.
    struct Print {
        std::string lib, member;
        bool noobs = false;
        bool plain_character = false;
        std::vector<std::string> id;
        std::string by;
    };

    Host& h_;
    SubSession& s_;
    std::string masked_;
    int lines_ = 0;
    // The last line already echoed; it only grows, so no line is shown twice.
    int echoed_ = 0;
    int steps_ = 0;
    double cpu_started_ = cpu_now();
    bool in_sql_ = false, in_print_ = false, failed_ = false;
    std::string title_;
    Print print_;
    // Open connections by upper-case alias. The map owns them: erasing or replacing an entry
    // destroys its connection.
    std::map<std::string, std::unique_ptr<db::PassThrough>> connections_;
    std::chrono::steady_clock::time_point step_started_ = std::chrono::steady_clock::now();
};

// ---------------------------------------------------------------- services

int svc_create(void*, void*, const char* name, int length, int, void** handle) {
    // Checked before anything is allocated, since without a place for the handle nobody could free
    // the session.
    if (handle == nullptr) return kBadHandle;
    auto* s = new SubSession;
    if (name != nullptr && length > 0) s->name.assign(name, static_cast<size_t>(length));
    sessions().insert(s);
    *handle = s;
    return 0;
}

int svc_init(void* handle, int, int, int) { return session_of(handle) ? 0 : kBadHandle; }

// Copies the bytes, so the caller's buffer may go afterwards; a later call replaces the text. It
// is taken by length and needs no terminating zero.
int svc_set_text(void* handle, const char* text, int length, void*) {
    SubSession* s = session_of(handle);
    if (s == nullptr) return kBadHandle;
    if (text == nullptr || length <= 0) return kNoText;
    s->text.assign(text, static_cast<size_t>(length));
    return 0;
}

int svc_prepare(void* handle, void*) {
    SubSession* s = session_of(handle);
    if (s == nullptr) return kBadHandle;
    return s->text.empty() ? kNoText : 0;
}

// Lets a caller keep the present routing and put it back later through svc_set_attr. Null is a
// valid answer and means the log.
int svc_get_routing(void* handle, void** saved) {
    SubSession* s = session_of(handle);
    if (s == nullptr || saved == nullptr) return kBadHandle;
    *saved = s->closure;
    return 0;
}

int svc_set_attr(void* handle, int attribute, void* value) {
    SubSession* s = session_of(handle);
    if (s == nullptr) return kBadHandle;
    // Both accepted attributes set the same field, the routing closure; a null value sends the
    // output back to the log. The closure is not copied, so it has to live through svc_run.
    if (attribute != 2 && attribute != 542) return static_cast<int32_t>(0x80000852u);
    s->closure = value;
    return 0;
}

int svc_run(void* handle, int) {
    SubSession* s = session_of(handle);
    if (s == nullptr) return kBadHandle;
    // The result 0 says that the program was interpreted, not that it succeeded: errors in it show
    // in svc_status, as completion 1.
    Runner(current(), *s).run();
    return 0;
}

// Gives the completion of the last run, 0 or 1. It is also 0 before the first run, so it tells
// something only after svc_run.
int svc_status(void* handle, int* completion) {
    SubSession* s = session_of(handle);
    if (s == nullptr || completion == nullptr) return kBadHandle;
    *completion = s->completion;
    return 0;
}

int svc_free(void* handle) {
    SubSession* s = session_of(handle);
    if (s == nullptr) return kBadHandle;
    // Taken out of the registry before it is deleted, so that a second free or a late call with
    // this handle gets kBadHandle.
    sessions().erase(s);
    std::fill(s->text.begin(), s->text.end(), '\0');
    delete s;
    return 0;
}

}  // namespace

// An empty result can mean an unknown handle as well as a session that has created no table.
std::string last_table(void* handle) {
    SubSession* s = session_of(handle);
    return s ? s->last_table : std::string();
}

// Null ends the capture. The setting is shared by all sub-sessions, and text is appended to what
// the string already holds.
void set_listing(std::string* capture) { g_listing = capture; }

// Registers the services together with the message texts of the codes they return; a new code
// needs its text here too.
void install_subsession_services(ServiceTable& t) {
    ask_last_tables_of(&last_table);
    define_status_text(static_cast<uint32_t>(kBadHandle), "The sub-session handle is not valid.");
    define_status_text(static_cast<uint32_t>(kNoText), "The sub-session has no program text.");
    define_status_text(0x80000852u, "The sub-session attribute is not known.");
    QM_HOST_SET(t, host_subsession_create, &svc_create);
    QM_HOST_SET(t, host_subsession_init, &svc_init);
    QM_HOST_SET(t, host_subsession_set_text, &svc_set_text);
    QM_HOST_SET(t, host_subsession_prepare, &svc_prepare);
    QM_HOST_SET(t, host_subsession_get_routing, &svc_get_routing);
    QM_HOST_SET(t, host_subsession_set_attr, &svc_set_attr);
    QM_HOST_SET(t, host_subsession_run, &svc_run);
    QM_HOST_SET(t, host_subsession_status, &svc_status);
    QM_HOST_SET(t, host_subsession_free, &svc_free);
}

}  // namespace host::sub
