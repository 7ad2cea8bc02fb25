// What sub-sessions ask of the server: pass-through connections, the columns of a
// member, and WORK tables made from the answers.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "host/database/dialect.h"
#include "host/database/engine_parts.h"
#include "host/database/text.h"
#include "host/dataset/datasets.h"
#include "host/files/temp_files.h"
#include "host/host.h"
#include "host/text.h"
#include "host/transcoders.h"
#include "missing.h"

namespace host::db {

using namespace parts;

struct PassThrough::Impl {
    std::shared_ptr<Library> library;
};

PassThrough::PassThrough() : impl_(new Impl) {}
PassThrough::~PassThrough() = default;

std::unique_ptr<PassThrough> PassThrough::connect(const OptionList& options, std::string& err) {
    std::unique_ptr<PassThrough> p(new PassThrough);
    std::string note;
    p->impl_->library = make_library("TERA", "TERADATA", options, false, err, note);
    if (!p->impl_->library) return nullptr;
    return p;
}

bool PassThrough::execute(const std::string& raw, std::string& err) { return impl_->library->conn.run(raw, err); }

bool PassThrough::query(const std::string& raw, ResultSet& out, std::string& err) {
    Connection& conn = impl_->library->conn;
    std::vector<std::string> statements = adapt_statement(raw, [&] { return conn.citext_schema(); });
    if (statements.empty()) {
        err = "the query is empty";
        return false;
    }
    for (size_t k = 0; k + 1 < statements.size(); ++k)
        if (!conn.run(statements[k], err)) return false;
    // the query reads (a member's rows, whose row security policies run in it) in a
    // read-only transaction: the connection runs each statement in one of its own
    // (autocommit), which takes the session's default when it begins
    if (!Statement(conn).exec("set session characteristics as transaction read only", err)) return false;
    struct Writes {
        Connection& conn;
        ~Writes() {
            std::string ignored;
            Statement(conn).exec("set session characteristics as transaction read write", ignored);
        }
    } writes_again{conn};
    Statement st(conn);
    if (!st.exec(statements.back(), err)) return false;
    SQLSMALLINT count = 0;
    odbc::num_result_cols(st.h, &count);
    if (count <= 0) {
        err = "the statement gives no rows";
        return false;
    }
    std::vector<FetchColumn> fetch;
    out = ResultSet{};
    for (SQLUSMALLINT j = 1; j <= static_cast<SQLUSMALLINT>(count); ++j) {
        SQLWCHAR name[256];
        SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        odbc::describe_col(st.h, j, name, 256, &name_length, &type, &size, &digits, &nullable);
        ResultColumn c;
        c.name = utf16_to_session(reinterpret_cast<const char16_t*>(name),
                                  static_cast<size_t>(std::min<SQLSMALLINT>(name_length, 255)), session_encoding());
        Kind kind = Kind::Number;
        switch (type) {
            case SQL_SMALLINT:
            case SQL_INTEGER:
            case SQL_BIGINT:
            case SQL_TINYINT:
            case SQL_REAL:
            case SQL_FLOAT:
            case SQL_DOUBLE:
            case SQL_DECIMAL:
            case SQL_NUMERIC:
                break;
            case SQL_TYPE_DATE:
                kind = Kind::OdbcDate;
                c.format = "DATE9.";
                break;
            case SQL_TYPE_TIMESTAMP:
                kind = Kind::OdbcTimestamp;
                c.format = "DATETIME19.";
                break;
            case SQL_TYPE_TIME:
                kind = Kind::OdbcTime;
                c.format = "TIME8.";
                break;
            default:
                kind = Kind::Text;
                c.numeric = false;
                c.length = size >= 1 && size <= 32767 ? static_cast<int>(size) : kTextLength;
                break;
        }
        fetch.push_back({c.name, kind, c.length});
        out.columns.push_back(std::move(c));
    }
    return fetch_rows(
        st, fetch, "the query",
        [&](const std::vector<Cell>& row) {
            out.rows.push_back(row);
            return true;
        },
        err);
}

namespace {

// A name of the catalogue as a message shows it.
std::string shown_name(const std::string& utf8) {
    const std::u16string units = utf8_to_utf16(utf8);
    return utf16_to_session(units.data(), units.size(), session_encoding());
}

// The relation of the library's schema, as the catalogue's queries below name it.
std::string relation_of(const std::string& schema, const std::string& stored) {
    return " join pg_catalog.pg_class c on c.oid = a.attrelid"
           " join pg_catalog.pg_namespace n on n.oid = c.relnamespace"
           " where n.nspname = " +
           sql_literal(schema) + " and c.relname = " + sql_literal(stored) + " and a.attnum > 0 and not a.attisdropped";
}

// The key columns whose values the server takes for equal where the host, which
// compares their bytes, holds them apart: a column of a nondeterministic collation
// (one that may take 'abc' and 'ABC' for one value), or of a type (of a domain, its
// base type) whose default btree operator class is not the system's own, so that its
// equality is the type's (citext and the like). Grouped by the server, such a key
// makes one group of what the host reads as several. The reason, empty when none.
bool keys_compared_otherwise(Connection& conn, const std::string& schema, const std::string& stored,
                             const std::vector<std::string>& keys, const std::string& what, std::string& why,
                             std::string& err) {
    const std::string q =
        "select a.attname, case when not co.collisdeterministic then co.collname end,"
        " (select oc.opcname from pg_catalog.pg_opclass oc join pg_catalog.pg_am am on am.oid = oc.opcmethod"
        "  join pg_catalog.pg_namespace cn on cn.oid = oc.opcnamespace"
        "  where am.amname = 'btree' and oc.opcdefault and cn.nspname <> 'pg_catalog'"
        "  and oc.opcintype = case when t.typtype = 'd' then t.typbasetype else t.oid end limit 1)"
        " from pg_catalog.pg_attribute a"
        " join pg_catalog.pg_type t on t.oid = a.atttypid"
        " left join pg_catalog.pg_collation co on co.oid = a.attcollation" +
        relation_of(schema, stored) + " order by a.attnum";
    std::vector<std::vector<std::string>> rows;
    if (!text_rows(conn, q, 3, rows, err)) return false;
    for (const std::vector<std::string>& r : rows) {
        if (std::none_of(keys.begin(), keys.end(), [&](const std::string& k) { return k == r[0]; })) continue;
        if (!r[1].empty())
            why = "the ORDER BY column " + shown_name(r[0]) + " of " + what + " has the nondeterministic collation \"" +
                  shown_name(r[1]) + "\"";
        else if (!r[2].empty())
            why = "the ORDER BY column " + shown_name(r[0]) + " of " + what +
                  " is of a type whose equality is its operator class " + shown_name(r[2]) + "'s";
        else
            continue;
        why += ": the server takes values for one that the host holds apart, and would make one group of them";
        return true;
    }
    return true;
}

// The magnitude beyond which the procedure reads an analysis value as missing, as
// the exact decimal of that double (exact) or as it reads back (shown).
constexpr double kMissingBound = 1.3407807929942597e152;
std::string bound_text(const char* form) {
    char text[200];
    std::snprintf(text, sizeof text, form, kMissingBound);
    return text;
}

// The relations the server's plan of a read of each relation scans, by their names,
// one relation after another: its partitions and inheritance children as the
// catalogue holds them for the next statement, which the read's snapshot does not keep
// (a partition attached by another session meanwhile is read by a later statement).
bool planned_relations(Connection& conn, const std::vector<std::string>& relations, std::string& out,
                       std::string& err) {
    out.clear();
    for (const std::string& rel : relations) {
        std::vector<std::vector<std::string>> lines;
        if (!text_rows(conn, "explain (costs off, verbose) select 1 from " + rel, 1, lines, err)) return false;
        // a scan's line ends with "on <schema>.<name>" and an alias (whatever scan the
        // planner takes)
        std::set<std::string> scanned;
        for (const std::vector<std::string>& l : lines) {
            const size_t on = l[0].rfind(" on ");
            if (on == std::string::npos) continue;
            const std::string rest = l[0].substr(on + 4);
            scanned.insert(rest.substr(0, rest.find(' ')));
        }
        out += rel + ":";
        for (const std::string& name : scanned) out += " " + name;
        out += "\n";
    }
    return true;
}

// Whether the rows a view selects hold, in a column its query reads for a value (a
// BY key aside), a value the procedure reads as missing: of a float or numeric column,
// not a number, infinite or beyond its bound in magnitude (which are all beyond the
// bound as the server compares); of a date or timestamp column, infinite. The server
// would count, add and compare such a value. The columns come from the server's
// catalogue: those the view's rule depends on; each relation is asked once, through
// its own definition (a view of the road's applies its condition), in the read's
// snapshot and on every partition. relations: those asked, each as the statements
// name it; planned: their plans' relations (planned_relations) before the question.
bool values_read_as_missing(Connection& conn, const std::string& schema, const std::string& stored,
                            const std::vector<std::string>& keys, const std::string& what, std::string& why,
                            std::vector<std::string>& relations, std::string& planned, std::string& err) {
    const std::string deps =
        "select rn.nspname, rc.relname, ra.attname, rt.typname::pg_catalog.text from pg_catalog.pg_class v"
        " join pg_catalog.pg_namespace vn on vn.oid = v.relnamespace"
        " join pg_catalog.pg_rewrite r on r.ev_class = v.oid"
        " join pg_catalog.pg_depend d on d.classid = 'pg_catalog.pg_rewrite'::pg_catalog.regclass and d.objid = r.oid"
        "  and d.refclassid = 'pg_catalog.pg_class'::pg_catalog.regclass and d.refobjsubid > 0"
        " join pg_catalog.pg_class rc on rc.oid = d.refobjid and rc.oid <> v.oid"
        " join pg_catalog.pg_namespace rn on rn.oid = rc.relnamespace"
        " join pg_catalog.pg_attribute ra on ra.attrelid = rc.oid and ra.attnum = d.refobjsubid"
        " join pg_catalog.pg_type t2 on t2.oid = ra.atttypid"
        " join pg_catalog.pg_type rt on rt.oid = case when t2.typtype = 'd' then t2.typbasetype else t2.oid end"
        " join pg_catalog.pg_namespace tn on tn.oid = rt.typnamespace"
        " where vn.nspname = " +
        sql_literal(schema) + " and v.relname = " + sql_literal(stored) +
        " and tn.nspname = 'pg_catalog' and rt.typname in ('float4', 'float8', 'numeric', 'date', 'timestamp',"
        " 'timestamptz')"
        " group by rn.nspname, rc.relname, ra.attname, ra.attnum, rt.typname"
        " order by rn.nspname, rc.relname, ra.attnum";
    std::vector<std::vector<std::string>> rows;
    if (!text_rows(conn, deps, 4, rows, err)) return false;
    const std::string bound = bound_text("%.0f");
    std::string test, relation, names;
    for (const std::vector<std::string>& r : rows) {
        if (std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return k == r[2]; })) continue;
        const std::string rel = sql_name(r[0]) + "." + sql_name(r[1]);
        if (rel != relation) {
            test += std::string(test.empty() ? "" : ")") + (test.empty() ? "" : " or ") + "exists (select 1 from " +
                    rel + " where ";
            relation = rel;
            relations.push_back(rel);
        } else {
            test += " or ";
        }
        const bool number = r[3] == "float4" || r[3] == "float8" || r[3] == "numeric";
        test += number ? "pg_catalog.abs(" + sql_name(r[2]) + ") > " + bound
                       : "not pg_catalog.isfinite(" + sql_name(r[2]) + ")";
        names += (names.empty() ? "" : ", ") + shown_name(r[2]);
    }
    if (test.empty()) return true;
    if (!planned_relations(conn, relations, planned, err)) return false;
    bool any = false;
    if (!gives_a_row(conn, "select 1 where " + test + ")", any, err)) return false;
    if (any)
        why = "the rows " + what + " reads hold in " + names + " a value that is not a number, infinite or beyond " +
              bound_text("%.17g") +
              " in magnitude, or an infinite date or timestamp, which the procedure reads as missing and the server "
              "would count, add or compare";
    return true;
}

std::function<void()>& between_look_and_read() {
    static std::function<void()> hook;
    return hook;
}

}  // namespace

void set_between_look_and_read(std::function<void()> hook) { between_look_and_read() = std::move(hook); }

bool read_columns(const std::string& libref, const std::string& member, const std::vector<std::string>& names,
                  const std::vector<std::string>& keys, ResultSet& out, std::string& err) {
    std::shared_ptr<Library> l = library_of(libref);
    if (!l) {
        err = "the library " + upper(libref) + " is not a database library";
        return false;
    }
    // the checks below and the rows in one snapshot
    ReadTransaction read(l->conn);
    if (!read.begin(err, true)) return false;
    std::string stored;
    bool is_table = false;
    if (!find_member(l->conn, l->schema, member, stored, is_table, err)) return false;
    std::vector<SourceColumn> all;
    if (!describe_member(l->conn, l->schema, stored, all, err, false)) return false;
    std::vector<const SourceColumn*> chosen;
    for (const std::string& n : names) {
        const SourceColumn* found = nullptr;
        for (const SourceColumn& c : all)
            if (upper(c.name) == upper(n)) found = &c;
        if (found == nullptr) {
            err = "the column " + n + " is not in " + upper(libref) + "." + upper(member);
            return false;
        }
        chosen.push_back(found);
    }
    std::string q = "select ";
    std::vector<FetchColumn> fetch;
    out = ResultSet{};
    for (size_t j = 0; j < chosen.size(); ++j) {
        q += (j ? ", " : "") + select_expression(*chosen[j]);
        fetch.push_back(
            {chosen[j]->name, chosen[j]->kind == Kind::Text ? Kind::Text : Kind::Number, chosen[j]->var.length});
        fetch.back().key =
            std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return upper(k) == upper(names[j]); });
        out.columns.push_back({chosen[j]->name, chosen[j]->var.numeric, chosen[j]->var.length, chosen[j]->var.format});
    }
    // a numeric key's value also as the server's text of it, which tells apart what
    // one double may not
    std::vector<size_t> key_text(chosen.size(), 0);
    for (size_t j = 0; j < chosen.size(); ++j) {
        if (!fetch[j].key || chosen[j]->kind == Kind::Text) continue;
        key_text[j] = fetch.size();
        q += ", " + sql_name(chosen[j]->source) + "::pg_catalog.text";
        fetch.push_back({chosen[j]->name, Kind::Text, kTextLength});
    }
    q += " from " + sql_name(l->schema) + "." + sql_name(stored);
    const std::string what = upper(libref) + "." + upper(member);
    std::vector<std::string> key_columns;
    for (size_t j = 0; j < chosen.size(); ++j)
        if (fetch[j].key) key_columns.push_back(chosen[j]->source);
    std::string why, planned;
    std::vector<std::string> looked;
    if (!keys_compared_otherwise(l->conn, l->schema, stored, key_columns, what, why, err) ||
        (why.empty() &&
         !values_read_as_missing(l->conn, l->schema, stored, key_columns, what, why, looked, planned, err)))
        return false;
    if (!why.empty()) {
        err = why;
        return false;
    }
    if (const std::function<void()> hook = between_look_and_read()) hook();
    Statement st(l->conn);
    const std::vector<FetchColumn> shown(fetch.begin(), fetch.begin() + static_cast<std::ptrdiff_t>(chosen.size()));
    Unusable unusable(chosen.size());
    RawCells raw;
    std::string failed;
    const bool good = cursor_rows(
        st, q, kFetchRows, fetch, what,
        [&](const std::vector<Cell>& cells) {
            const int64_t row = static_cast<int64_t>(out.rows.size()) + 1;
            std::vector<Cell> kept(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(chosen.size()));
            std::string identity;
            for (size_t j = 0; j < chosen.size(); ++j) {
                std::string value;
                if (fetch[j].kind == Kind::Text) {
                    if (raw.substituted[j]) {
                        if (fetch[j].key) {
                            failed = lost_key_character("ORDER BY column", fetch[j].name, what, row);
                            return false;
                        }
                        ++unusable.texts[j];
                    }
                    if (!raw.null[j]) value = "t" + utf16_to_utf8(raw.text[j].data(), raw.text[j].size());
                } else {
                    double& v = kept[j].number;
                    if (!std::isfinite(v) && !qm_abi::is_missing(v)) {
                        if (!fetch[j].key) {
                            failed = "the column " + fetch[j].name + " of " + what + " holds in row " +
                                     std::to_string(row) +
                                     " a value that is not a number or infinite, which the host reads as missing: "
                                     "what the server computed with it is not what the host computes";
                            return false;
                        }
                        ++unusable.numbers[j];
                        v = qm_abi::missing_value();
                    } else if (!fetch[j].key && std::fabs(v) > kMissingBound) {
                        char shown_value[32];
                        std::snprintf(shown_value, sizeof shown_value, "%.17g", v);
                        failed = "the column " + fetch[j].name + " of " + what + " holds in row " +
                                 std::to_string(row) + " the value " + shown_value + ", beyond " + bound_text("%.17g") +
                                 " in magnitude, which the host reads as missing: the procedure's own accumulation "
                                 "of the rows keeps it";
                        return false;
                    }
                    if (fetch[j].key && !raw.null[key_text[j]])
                        value = "n" + utf16_to_utf8(raw.text[key_text[j]].data(), raw.text[key_text[j]].size());
                }
                if (fetch[j].key) identity += std::to_string(value.size()) + ":" + value;
            }
            out.rows.push_back(std::move(kept));
            if (!keys.empty()) out.identity.push_back(std::move(identity));
            return true;
        },
        err, &raw);
    if (!failed.empty()) err = failed;
    if (!good || !failed.empty()) return false;
    // the rows read must be those looked at: the same relations planned after the read
    if (!looked.empty()) {
        std::string after;
        if (!planned_relations(l->conn, looked, after, err)) return false;
        if (after != planned) {
            err = "the relations " + what + " reads changed between the look at their values and the read of its " +
                  "rows (a partition or child attached or detached meanwhile): the rows read are not those looked at";
            return false;
        }
    }
    warn_unusable(shown, unusable, what);
    return true;
}

bool write_work_data_set(const std::string& member, const ResultSet& data, std::string& err) {
    const std::string dir = library_path("WORK");
    std::vector<ds::Variable> vars;
    for (const ResultColumn& c : data.columns) {
        ds::Variable v;
        v.name = c.name;
        v.numeric = c.numeric;
        v.length = c.length;
        v.format = c.format;
        std::string why = ds::check_variable_name(v.name);
        if (!why.empty()) {
            err = "the column " + c.name + " cannot be a variable: " + why;
            return false;
        }
        vars.push_back(v);
    }
    const std::string target = dir + "/" + lower(member) + ".csv";
    const std::string temp = temporary_file_name(dir, lower(member), ".csv");
    DataSetFile file(temp, vars);
    if (!file.open(err)) return false;
    for (const std::vector<Cell>& row : data.rows)
        if (!file.row(row)) break;
    if (!file.close(err)) {
        remove_file(temp);
        remove_file(ds::metadata_path(temp));
        return false;
    }
    bool moved = true;
    for (auto [from, to] : {std::pair{ds::metadata_path(temp), ds::metadata_path(target)}, std::pair{temp, target}})
        moved = finish_temp_file(from, [&] { return std::rename(from.c_str(), to.c_str()) == 0; }) && moved;
    if (!moved) err = "WORK." + upper(member) + " cannot be written";
    return moved;
}

}  // namespace host::db
