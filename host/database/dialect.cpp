// Dialect rewrites:
//   replace view v as ...        one server-side block: create or replace view v as ...
//                                offset 0; when the server refuses because the columns
//                                change, drop view v (never cascade) and create it, after
//                                dropping the views the session holds that depend on v;
//                                a dependent object of anyone else stops it, named in the
//                                error (the view's columns computed once a row: the server
//                                would put each expression in place at every use of its
//                                column in the query over the view; a view that limits
//                                its rows already is a query of its own)
//   locking view a for exclusive locking view b for exclusive   (nothing else)
//                                the session holds a and b until it ends: an advisory lock
//                                on a key of the current schema and the names, waited for
//   create volatile table        create temporary table
//   select top n ...             ... limit n at the end of the enclosing query
//   a mod b                      a % b (double precision operands: the stand-in's %)
//   extract(year from x)         cast(date_part('year', x) as integer), likewise month,
//                                day, hour and minute: integers, as the target gives them
//   'hex'xb                      '\xhex'::pg_catalog.bytea
//   DATABASE (bare)              pg_catalog.upper(pg_catalog.current_schema())::s.citext, s
//                                the schema the citext extension is in (no cast without it)
// Every type and function the rewrites name is qualified, so that nothing of the same
// name in a schema of the search path is taken for it.
//   help table|user|database X   catalogue queries
// A trailing ";" is dropped from HELP statements.
#include "host/database/dialect.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

#include "host/text.h"

namespace host::db {

namespace {

enum class Kind { Word, Quoted, String, Number, Punct, Space, Comment };

struct Token {
    Kind kind;
    std::string text;
};

bool is_word_start(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool is_word_char(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

bool tokenize(const std::string& s, std::vector<Token>& out) {
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t j = i;
        Kind k;
        if (std::isspace(c)) {
            while (j < n && std::isspace(static_cast<unsigned char>(s[j]))) ++j;
            k = Kind::Space;
        } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            while (j < n && s[j] != '\n') ++j;
            k = Kind::Comment;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            size_t e = s.find("*/", i + 2);
            if (e == std::string::npos) return false;
            j = e + 2;
            k = Kind::Comment;
        } else if (c == '\'' || c == '"') {
            j = i + 1;
            for (;;) {
                if (j >= n) return false;
                if (s[j] == static_cast<char>(c)) {
                    if (j + 1 < n && s[j + 1] == static_cast<char>(c)) {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            k = c == '\'' ? Kind::String : Kind::Quoted;
        } else if (is_word_start(c)) {
            while (j < n && is_word_char(static_cast<unsigned char>(s[j]))) ++j;
            k = Kind::Word;
        } else if (std::isdigit(c) || (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            while (j < n && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
            k = Kind::Number;
        } else {
            j = i + 1;
            k = Kind::Punct;
        }
        out.push_back({k, s.substr(i, j - i)});
        i = j;
    }
    return true;
}

using host::upper;

bool is_word(const Token& t, const char* w) { return t.kind == Kind::Word && upper(t.text) == w; }
bool significant(const Token& t) { return t.kind != Kind::Space && t.kind != Kind::Comment; }

// Index of the next (or previous) significant token, or -1.
long next_sig(const std::vector<Token>& t, long i) {
    for (++i; i < static_cast<long>(t.size()); ++i)
        if (significant(t[static_cast<size_t>(i)])) return i;
    return -1;
}
long prev_sig(const std::vector<Token>& t, long i) {
    for (--i; i >= 0; --i)
        if (significant(t[static_cast<size_t>(i)])) return i;
    return -1;
}

std::string join(const std::vector<Token>& t, size_t from = 0, size_t to = std::string::npos) {
    std::string s;
    if (to > t.size()) to = t.size();
    for (size_t i = from; i < to; ++i) s += t[i].text;
    return s;
}

std::string sql_literal(const std::string& text) {
    std::string s = "'";
    for (char c : text) {
        if (c == '\'') s += '\'';
        s += c;
    }
    return s + "'";
}

bool is_operand_end(const Token& t) {
    return t.kind == Kind::Word || t.kind == Kind::Quoted || t.kind == Kind::Number || t.kind == Kind::String ||
           (t.kind == Kind::Punct && t.text == ")");
}

// The object name of a HELP statement: the significant tokens after the keyword,
// joined (a bare, quoted or qualified name).
std::string help_name(const std::vector<Token>& t, long from) {
    std::string name;
    for (long i = from; i >= 0; i = next_sig(t, i)) {
        const Token& k = t[static_cast<size_t>(i)];
        if (k.kind == Kind::Punct && k.text == ";") break;
        name += k.text;
    }
    return name;
}

// A quoted name of HELP USER/DATABASE is exact, a bare one matches in any case.
std::string schema_arguments(const std::string& name) {
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        std::string inner;
        for (size_t i = 1; i + 1 < name.size(); ++i) {
            if (name[i] == '"' && i + 2 < name.size() && name[i + 1] == '"') ++i;
            inner += name[i];
        }
        return sql_literal(inner) + ", true";
    }
    return sql_literal(name) + ", false";
}

bool help_statement(const std::vector<Token>& t, std::string& out) {
    long a = next_sig(t, -1);
    if (a < 0 || !is_word(t[static_cast<size_t>(a)], "HELP")) return false;
    long b = next_sig(t, a);
    if (b < 0) return false;
    long c = next_sig(t, b);
    std::string name = c >= 0 ? help_name(t, c) : std::string();
    if (name.empty()) return false;
    const Token& what = t[static_cast<size_t>(b)];
    if (is_word(what, "TABLE")) {
        out = "select * from dbc.help_table(" + sql_literal(name) + ")";
        return true;
    }
    if (is_word(what, "USER") || is_word(what, "DATABASE")) {
        out = "select * from dbc.help_database(" + schema_arguments(name) + ")";
        return true;
    }
    return false;
}

// Moves "top n" of each select to a "limit n" at the end of its query: the closing
// parenthesis of the enclosing group, else the statement's end (before a final ";").
void rewrite_top(std::vector<Token>& t) {
    for (long i = 0; i < static_cast<long>(t.size()); ++i) {
        if (!is_word(t[static_cast<size_t>(i)], "SELECT")) continue;
        long k = next_sig(t, i);
        if (k < 0 || !is_word(t[static_cast<size_t>(k)], "TOP")) continue;
        long v = next_sig(t, k);
        if (v < 0 || t[static_cast<size_t>(v)].kind != Kind::Number) continue;
        std::string count = t[static_cast<size_t>(v)].text;
        // find the end of the enclosing query
        int depth = 0;
        long end = static_cast<long>(t.size());
        for (long j = v + 1; j < static_cast<long>(t.size()); ++j) {
            const Token& x = t[static_cast<size_t>(j)];
            if (x.kind != Kind::Punct) continue;
            if (x.text == "(")
                ++depth;
            else if (x.text == ")") {
                if (depth == 0) {
                    end = j;
                    break;
                }
                --depth;
            } else if (x.text == ";" && depth == 0) {
                end = j;
                break;
            }
        }
        t.insert(t.begin() + end, Token{Kind::Word, " limit " + count + " "});
        // drop "top n" (and the blanks after each)
        t[static_cast<size_t>(k)].text.clear();
        t[static_cast<size_t>(v)].text.clear();
    }
}

// Ends a view's query with "offset 0", unless it limits its rows itself: at its end
// (before a final ";"), outside parentheses.
void keep_view_columns(std::vector<Token>& t) {
    int depth = 0;
    long end = static_cast<long>(t.size());
    for (long j = 0; j < static_cast<long>(t.size()); ++j) {
        const Token& x = t[static_cast<size_t>(j)];
        if (x.kind == Kind::Punct && x.text == "(")
            ++depth;
        else if (x.kind == Kind::Punct && x.text == ")")
            --depth;
        else if (depth == 0 && x.kind == Kind::Punct && x.text == ";") {
            end = j;
            break;
        } else if (depth == 0 && (is_word(x, "OFFSET") || is_word(x, "LIMIT") || is_word(x, "TOP") ||
                                  (x.kind == Kind::Word && x.text.find(" limit ") != std::string::npos))) {
            return;
        }
    }
    t.insert(t.begin() + end, Token{Kind::Word, " offset 0"});
}

// The fields whose extract() the target answers as an integer.
bool integer_field(const Token& t) {
    return is_word(t, "YEAR") || is_word(t, "MONTH") || is_word(t, "DAY") || is_word(t, "HOUR") || is_word(t, "MINUTE");
}

// extract(field from x) -> cast(date_part('field', x) as integer) for the integer
// fields: the server's extract() answers numeric, whose arithmetic (and the mod
// of the periods built from it) costs several times that of integers.
void rewrite_extract(std::vector<Token>& t) {
    for (long i = 0; i < static_cast<long>(t.size()); ++i) {
        if (!is_word(t[static_cast<size_t>(i)], "EXTRACT")) continue;
        long open = next_sig(t, i);
        if (open < 0 || t[static_cast<size_t>(open)].text != "(") continue;
        long field = next_sig(t, open);
        if (field < 0 || !integer_field(t[static_cast<size_t>(field)])) continue;
        long from = next_sig(t, field);
        if (from < 0 || !is_word(t[static_cast<size_t>(from)], "FROM")) continue;
        int depth = 0;
        long close = -1;
        for (long j = from + 1; j < static_cast<long>(t.size()) && close < 0; ++j) {
            const Token& x = t[static_cast<size_t>(j)];
            if (x.kind != Kind::Punct) continue;
            if (x.text == "(")
                ++depth;
            else if (x.text == ")" && depth-- == 0)
                close = j;
        }
        if (close < 0) continue;
        std::string name = t[static_cast<size_t>(field)].text;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        t[static_cast<size_t>(i)].text = "cast(pg_catalog.date_part";
        t[static_cast<size_t>(field)].text = "'" + name + "'";
        t[static_cast<size_t>(from)].text = ",";
        t[static_cast<size_t>(close)].text = ") as integer)";
    }
}

bool is_hex(const std::string& s) {
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The session setting that lists the views a session holds.
constexpr const char* kHeldViews = "velmoranth.held_views";

// A name as the server stores it: a bare name in lower case, a quoted one as written.
std::string stored_name(const Token& t) {
    if (t.kind != Kind::Quoted) {
        std::string n = t.text;
        for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return n;
    }
    std::string inner;
    for (size_t i = 1; i + 1 < t.text.size(); ++i) {
        if (t.text[i] == '"') ++i;
        inner += t.text[i];
    }
    return inner;
}

// A request of LOCKING clauses only ("locking [view|table] name for exclusive", one or
// more, a final ";"): the session takes and keeps an advisory lock on the current
// schema and the names, and lists the names as the views it holds.
bool locking_request(const std::vector<Token>& t, std::string& out) {
    std::vector<std::string> names;
    long i = next_sig(t, -1);
    while (i >= 0 && is_word(t[static_cast<size_t>(i)], "LOCKING")) {
        long n = next_sig(t, i);
        if (n >= 0 && (is_word(t[static_cast<size_t>(n)], "VIEW") || is_word(t[static_cast<size_t>(n)], "TABLE")))
            n = next_sig(t, n);
        if (n < 0 || (t[static_cast<size_t>(n)].kind != Kind::Word && t[static_cast<size_t>(n)].kind != Kind::Quoted))
            return false;
        long f = next_sig(t, n);
        long m = f >= 0 ? next_sig(t, f) : -1;
        if (m < 0 || !is_word(t[static_cast<size_t>(f)], "FOR") ||
            !(is_word(t[static_cast<size_t>(m)], "EXCLUSIVE") || is_word(t[static_cast<size_t>(m)], "WRITE")))
            return false;
        names.push_back(stored_name(t[static_cast<size_t>(n)]));
        i = next_sig(t, m);
    }
    if (names.empty()) return false;
    if (i >= 0 &&
        !(t[static_cast<size_t>(i)].kind == Kind::Punct && t[static_cast<size_t>(i)].text == ";" && next_sig(t, i) < 0))
        return false;
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ",") + n;
    out = "select pg_catalog.pg_advisory_lock(pg_catalog.hashtextextended(pg_catalog.current_schema() || ':' || " +
          sql_literal(list) + ", 0)), pg_catalog.set_config('" + kHeldViews + "', " + sql_literal(list) + ", false)";
    return true;
}

// The block that replaces view `name` with `replace` ("create or replace view name as
// ...") or else `create` ("create view name as ..."): the
// columns kept, or the view dropped without cascade and made again; the views the
// session holds that depend on it go first. Anything else that depends on it stops the
// replacement with an error naming it.
std::string replace_view_block(const std::string& name, std::string create, std::string replace) {
    for (std::string* text : {&create, &replace})
        while (!text->empty() && (std::isspace(static_cast<unsigned char>(text->back())) || text->back() == ';'))
            text->pop_back();
    const std::string body =
        "\ndeclare\n"
        "   v pg_catalog.regclass := pg_catalog.to_regclass(" +
        sql_literal(name) +
        ");\n"
        "   d pg_catalog.regclass;\n"
        "   detail pg_catalog.text;\n"
        "begin\n"
        "   begin\n"
        "      execute " +
        sql_literal(replace) +
        ";\n"
        "   exception when invalid_table_definition then\n"
        "      for d in select distinct r.ev_class::pg_catalog.regclass from pg_catalog.pg_depend p\n"
        "               join pg_catalog.pg_rewrite r on r.oid = p.objid\n"
        "               join pg_catalog.pg_class c on c.oid = r.ev_class\n"
        "               where p.classid = 'pg_catalog.pg_rewrite'::pg_catalog.regclass\n"
        "                 and p.refclassid = 'pg_catalog.pg_class'::pg_catalog.regclass\n"
        "                 and p.refobjid = v and r.ev_class <> v\n"
        "                 and c.relnamespace = (select relnamespace from pg_catalog.pg_class where oid = v)\n"
        "                 and c.relname = any(pg_catalog.string_to_array(pg_catalog.current_setting('" +
        std::string(kHeldViews) +
        "', true), ','))\n"
        "      loop\n"
        "         execute 'drop view ' || d::pg_catalog.text;\n"
        "      end loop;\n"
        "      execute " +
        sql_literal("drop view " + name) +
        ";\n"
        "      execute " +
        sql_literal(create) +
        ";\n"
        "   end;\n"
        "exception when dependent_objects_still_exist then\n"
        "   get stacked diagnostics detail = pg_exception_detail;\n"
        "   raise exception using errcode = 'dependent_objects_still_exist',\n"
        "      message = " +
        sql_literal("The view " + name + " is not replaced, since other objects depend on it: ") +
        " || pg_catalog.replace(detail, pg_catalog.chr(10), '; ');\n"
        "end\n";
    std::string tag = "$vm$";
    for (int k = 1; body.find(tag) != std::string::npos; ++k) tag = "$vm" + std::to_string(k) + "$";
    return "do " + tag + body + tag;
}

}  // namespace

const char* const kCitextSchemaQuery =
    "select pg_catalog.quote_ident(n.nspname) from pg_catalog.pg_extension e"
    " join pg_catalog.pg_namespace n on n.oid = e.extnamespace where e.extname = 'citext'";

std::vector<std::string> adapt_statement(const std::string& text, const std::function<std::string()>& citext_schema) {
    std::vector<Token> t;
    if (!tokenize(text, t)) return {text};

    std::string help;
    if (help_statement(t, help)) return {help};
    std::string locking;
    if (locking_request(t, locking)) return {locking};

    // replace view
    long first = next_sig(t, -1);
    std::string view;
    bool is_view = false;
    if (first >= 0 && is_word(t[static_cast<size_t>(first)], "REPLACE")) {
        long v = next_sig(t, first);
        long name = v >= 0 ? next_sig(t, v) : -1;
        if (v >= 0 && is_word(t[static_cast<size_t>(v)], "VIEW") && name >= 0) {
            for (long i = name;
                 i >= 0 && !is_word(t[static_cast<size_t>(i)], "AS") &&
                 !(t[static_cast<size_t>(i)].kind == Kind::Punct && t[static_cast<size_t>(i)].text == "(");
                 i = next_sig(t, i))
                view += t[static_cast<size_t>(i)].text;
            t[static_cast<size_t>(first)].text = "create";
            is_view = true;
        }
    }

    for (long i = 0; i < static_cast<long>(t.size()); ++i) {
        Token& x = t[static_cast<size_t>(i)];
        if (x.kind == Kind::Word) {
            long p = prev_sig(t, i), q = next_sig(t, i);
            const Token* prev = p >= 0 ? &t[static_cast<size_t>(p)] : nullptr;
            const Token* next = q >= 0 ? &t[static_cast<size_t>(q)] : nullptr;
            std::string u = upper(x.text);
            if (u == "VOLATILE" && prev && is_word(*prev, "CREATE") && next && is_word(*next, "TABLE")) {
                x.text = "temporary";
            } else if (u == "MOD" && prev && is_operand_end(*prev) && !is_word(*prev, "SELECT") &&
                       !(next && next->kind == Kind::Punct && next->text == "(")) {
                x.text = "%";
            } else if (u == "DATABASE" &&
                       !(prev && (prev->kind == Kind::Word && !is_word(*prev, "AND") && !is_word(*prev, "OR") &&
                                  !is_word(*prev, "IN") && !is_word(*prev, "SELECT") && !is_word(*prev, "THEN") &&
                                  !is_word(*prev, "ELSE") && !is_word(*prev, "WHEN") && !is_word(*prev, "NOT"))) &&
                       !(prev && prev->kind == Kind::Punct && prev->text == ".") &&
                       !(next && next->kind == Kind::Punct && (next->text == "(" || next->text == "."))) {
                const std::string schema = citext_schema ? citext_schema() : std::string();
                x.text = "pg_catalog.upper(pg_catalog.current_schema())" +
                         (schema.empty() ? std::string() : "::" + schema + ".citext");
            }
        } else if (x.kind == Kind::String && i + 1 < static_cast<long>(t.size())) {
            Token& y = t[static_cast<size_t>(i + 1)];
            std::string inner = x.text.substr(1, x.text.size() - 2);
            if (y.kind == Kind::Word && upper(y.text) == "XB" && is_hex(inner) && inner.size() % 2 == 0) {
                x.text = "'\\x" + inner + "'::pg_catalog.bytea";
                y.text.clear();
            }
        }
    }
    rewrite_top(t);
    rewrite_extract(t);
    if (is_view) keep_view_columns(t);

    if (is_view) {
        const std::string create = join(t);
        t[static_cast<size_t>(first)].text = "create or replace";
        return {replace_view_block(view, create, join(t))};
    }
    return {join(t)};
}

}  // namespace host::db
