// The members of a TERADATA library: their columns as variables, and their rows read
// through a query into a temporary data set file.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "host/database/engine_parts.h"
#include "host/database/text.h"
#include "host/dataset/datasets.h"
#include "host/dataset/temp_files.h"
#include "host/host.h"
#include "host/text.h"
#include "host/transcoders.h"
#include "missing.h"

namespace host::db {

using namespace parts;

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

std::shared_ptr<EngineLink> link_member(const std::string& libref, const DataSetOptions& o, std::string& err) {
    auto link = std::make_shared<EngineLink>();
    link->library = library_of(libref);
    if (!link->library) {
        err = "the library " + upper(libref) + " is not a database library";
        return nullptr;
    }
    link->schema = link->library->schema;
    for (const auto& [name, value] : o.engine_options) {
        if (name == "SQLGENERATION") {
            link->sqlgeneration = upper(value);
            continue;
        }
        if (name == "TYPE") continue;
        const OptionDef* d = find_option(name, true);
        if (d == nullptr) continue;  // the parser takes only known names
        std::string v = value;
        if (d->type == kYesNo) {
            v = upper(v);
            if (v != "YES" && v != "NO") {
                err = "the data set option " + name + "= takes YES or NO, not " + value.substr(0, 200);
                return nullptr;
            }
        }
        if (name == "SCHEMA") link->schema = v;
        if (name == "DBCONDITION") link->condition = v;
        link->options.put(*d, v, true);
    }
    link->open.options = link->options.record();
    return link;
}

ZSQLDBIXOE* engine_record(EngineLink& link) { return &link.library->engine; }
ZSQLLIBSTR* library_record(EngineLink& link) { return &link.library->record; }
ZSQLOPENSTR* open_record(EngineLink& link) { return &link.open; }
ZSQLENGINEINFO* engine_info(EngineLink& link) { return &link.library->info; }
int32_t sqlgeneration_of(const EngineLink& link) {
    return sqlgeneration_code(!link.sqlgeneration.empty() ? link.sqlgeneration : link.library->sqlgeneration);
}

namespace parts {

namespace {

void describe(SourceColumn& c, const std::string& type, int32_t typmod) {
    c.var.name = c.name;
    c.var.numeric = true;
    c.var.length = 8;
    if (type == "int2" || type == "int4" || type == "int8" || type == "float4" || type == "float8" || type == "oid") {
        c.kind = Kind::Number;
    } else if (type == "numeric") {
        c.kind = Kind::Number;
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
        bool sized = (type == "bpchar" || type == "varchar") && typmod >= 4;
        c.var.length = sized ? typmod - 4 : kTextLength;
        if (c.var.length < 1) c.var.length = 1;
        c.var.format = (type == "bpchar" && sized ? "$CHAR" : "$") + std::to_string(c.var.length) + ".";
    }
}

std::atomic<int> g_read_number{0};

int64_t days_from_1960(int y, unsigned m, unsigned d) {
    // days of the proleptic Gregorian calendar, counted from 1960-01-01
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468 + 3653;
}

}  // namespace

int next_read_number() { return ++g_read_number; }

std::string select_expression(const SourceColumn& c) {
    const std::string n = sql_name(c.source);
    switch (c.kind) {
        case Kind::Number:
            return n + "::float8";
        case Kind::Date:
            return "(" + n + " - date '1960-01-01')::float8";
        case Kind::Timestamp:
            return "extract(epoch from (" + n + " - timestamp '1960-01-01'))::float8";
        case Kind::TimestampUtc:
            return "extract(epoch from ((" + n + " at time zone 'UTC') - timestamp '1960-01-01'))::float8";
        case Kind::Seconds:
            return "extract(epoch from " + n + ")::float8";
        case Kind::Text:
            return n + "::text";
        default:
            return n;
    }
}

bool find_member(Connection& conn, const std::string& schema, const std::string& member, std::string& stored,
                 bool& is_table, std::string& err) {
    Statement st(conn);
    std::string q =
        "select c.relname, c.relkind in ('r', 'p')::int from pg_catalog.pg_class c join pg_catalog.pg_namespace n on "
        "n.oid = c.relnamespace"
        " where n.nspname = " +
        sql_literal(schema) + " and upper(c.relname) = upper(" + sql_literal(member) +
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
    stored = utf16_to_utf8(reinterpret_cast<const char16_t*>(name), static_cast<size_t>(ind) / 2);
    is_table = table == 1;
    return true;
}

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
        c.name =
            utf16_to_session(reinterpret_cast<const char16_t*>(name), static_cast<size_t>(ni) / 2, session_encoding());
        c.source = utf16_to_utf8(reinterpret_cast<const char16_t*>(name), static_cast<size_t>(ni) / 2);
        std::string t = utf16_to_utf8(reinterpret_cast<const char16_t*>(type), static_cast<size_t>(ti) / 2);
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

void remove_file(const std::string& path) {
    finish_temp_file(path, [&] { return ::unlink(path.c_str()) == 0 || errno == ENOENT; });
}

bool fetch_rows(odbc::Handle& st, const std::vector<FetchColumn>& columns, const std::string& what,
                const std::function<bool(const std::vector<Cell>&)>& row, std::string& err) {
    struct Bound {
        std::vector<SQLWCHAR> text;
        double number = 0;
        SQL_DATE_STRUCT date{};
        SQL_TIMESTAMP_STRUCT stamp{};
        SQL_TIME_STRUCT time{};
        SQLLEN ind = 0;
    };
    std::vector<Bound> bound(columns.size());
    for (size_t j = 0; j < columns.size(); ++j) {
        auto col = static_cast<SQLUSMALLINT>(j + 1);
        Bound& b = bound[j];
        switch (columns[j].kind) {
            case Kind::Text:
                // room for one character more than the variable holds, so a longer value shows
                b.text.resize(static_cast<size_t>(columns[j].length) * 2 + 2);
                odbc::bind_col(st, col, SQL_C_WCHAR, b.text.data(),
                               static_cast<SQLLEN>(b.text.size() * sizeof(SQLWCHAR)), &b.ind);
                break;
            case Kind::OdbcDate:
                odbc::bind_col(st, col, SQL_C_TYPE_DATE, &b.date, sizeof b.date, &b.ind);
                break;
            case Kind::OdbcTimestamp:
                odbc::bind_col(st, col, SQL_C_TYPE_TIMESTAMP, &b.stamp, sizeof b.stamp, &b.ind);
                break;
            case Kind::OdbcTime:
                odbc::bind_col(st, col, SQL_C_TYPE_TIME, &b.time, sizeof b.time, &b.ind);
                break;
            default:
                odbc::bind_col(st, col, SQL_C_DOUBLE, &b.number, 0, &b.ind);
                break;
        }
    }
    const int encoding = session_encoding();
    std::vector<Cell> cells(columns.size());
    for (;;) {
        SQLRETURN rc = odbc::fetch(st);
        if (rc == SQL_NO_DATA) return true;
        if (!odbc::succeeded(rc)) {
            err = "reading " + what + " failed: " + odbc::message(st);
            return false;
        }
        for (size_t j = 0; j < columns.size(); ++j) {
            Bound& b = bound[j];
            Cell& c = cells[j];
            c = Cell{};
            const bool null = b.ind == SQL_NULL_DATA;
            switch (columns[j].kind) {
                case Kind::Text: {
                    if (null) break;
                    size_t units =
                        b.ind == SQL_NO_TOTAL ? b.text.size() : static_cast<size_t>(b.ind) / sizeof(SQLWCHAR);
                    if (units < b.text.size())
                        c.text = utf16_to_session(reinterpret_cast<const char16_t*>(b.text.data()), units, encoding);
                    if (units >= b.text.size() || c.text.size() > static_cast<size_t>(columns[j].length)) {
                        err = "a value of column " + columns[j].name + " of " + what + " is longer than " +
                              std::to_string(columns[j].length) + " characters";
                        return false;
                    }
                    break;
                }
                case Kind::OdbcDate:
                    c.number = null ? qm_abi::missing_value()
                                    : static_cast<double>(days_from_1960(b.date.year, b.date.month, b.date.day));
                    break;
                case Kind::OdbcTimestamp:
                    c.number =
                        null ? qm_abi::missing_value()
                             : static_cast<double>(days_from_1960(b.stamp.year, b.stamp.month, b.stamp.day)) * 86400.0 +
                                   b.stamp.hour * 3600.0 + b.stamp.minute * 60.0 + b.stamp.second +
                                   b.stamp.fraction / 1e9;
                    break;
                case Kind::OdbcTime:
                    c.number =
                        null ? qm_abi::missing_value() : b.time.hour * 3600.0 + b.time.minute * 60.0 + b.time.second;
                    break;
                default:
                    c.number = null ? qm_abi::missing_value() : b.number;
                    break;
            }
        }
        if (!row(cells)) return true;
    }
}

DataSetFile::DataSetFile(std::string path, std::vector<ds::Variable> vars)
    : path_(std::move(path)), vars_(std::move(vars)), writer_(vars_) {}

DataSetFile::~DataSetFile() {
    if (f_ != nullptr) std::fclose(f_);
}

bool DataSetFile::open(std::string& err) {
    f_ = create_temp_file(path_);
    if (f_ == nullptr) {
        err = "no temporary file can be made in the WORK folder";
        return false;
    }
    writer_.header(out_);
    return true;
}

bool DataSetFile::row(const std::vector<Cell>& cells) {
    for (size_t j = 0; j < vars_.size(); ++j) {
        if (vars_[j].numeric)
            writer_.number(out_, j, cells[j].number);
        else
            writer_.text(out_, j, cells[j].text);
    }
    writer_.end_row(out_);
    if (out_.size() > (1u << 20)) flush();
    return good_;
}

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
    out_.clear();
}

}  // namespace parts

namespace {

// The member's stored name and columns, and the FROM and WHERE of its reads.
struct MemberSource {
    std::string stored;
    bool is_table = false;
    std::vector<SourceColumn> columns;
    std::string from;  // " from schema.member[ where condition]"
};

bool find_source(EngineLink& link, const std::string& member, MemberSource& m, std::string& err) {
    Library& l = *link.library;
    std::string why;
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
    if (!link.condition.empty()) m.from += " where " + link.condition;
    return true;
}

// Writes the rows of an executed statement (all of them, or none when st is null) to
// a temporary data set file and opens it into table.
bool load_rows(odbc::Handle* st, const std::vector<SourceColumn>& columns, const std::string& member, ds::Table& table,
               std::string& err) {
    std::vector<FetchColumn> fetch;
    std::vector<ds::Variable> vars;
    for (const SourceColumn& c : columns) {
        fetch.push_back({c.name, c.kind == Kind::Text ? Kind::Text : Kind::Number, c.var.length});
        vars.push_back(c.var);
    }
    const std::string dir = library_path("WORK");
    const std::string csv =
        dir + "/.dbread-" + std::to_string(::getpid()) + "-" + std::to_string(next_read_number()) + ".csv";
    const std::string meta = ds::metadata_path(csv);
    DataSetFile file(csv, vars);
    std::string why;
    bool good = file.open(err) &&
                (st == nullptr || fetch_rows(
                                      *st, fetch, "member " + upper(member),
                                      [&](const std::vector<Cell>& row) { return file.row(row); }, err)) &&
                file.close(err);
    if (good && !ds::load_table(csv, table, why)) {
        err = "the rows of member " + upper(member) + " cannot be read back: " + why;
        good = false;
    }
    // the table keeps its file open; the names go now
    remove_file(csv);
    remove_file(meta);
    return good;
}

// Whether a query gives a row; false with err when it fails.
bool gives_a_row(Connection& conn, const std::string& q, bool& any, std::string& err) {
    Statement st(conn);
    if (!st.exec(q, err)) return false;
    const SQLRETURN rc = odbc::fetch(st.h);
    if (rc != SQL_NO_DATA && !odbc::succeeded(rc)) {
        err = odbc::message(st.h);
        return false;
    }
    any = rc != SQL_NO_DATA;
    return true;
}

}  // namespace

bool open_member(EngineLink& link, const std::string& member, ds::Table& table, bool& has_rows, std::string& err) {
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
        if (!has_rows || c.kind != Kind::Text || c.var.length != kTextLength) continue;
        bool any = false;
        const std::string q = "select 1" + within + "length(" + sql_name(c.source) + "::text) > " +
                              std::to_string(kTextLength) + " limit 1";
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
    return load_rows(nullptr, m.columns, member, table, err);
}

bool read_member(EngineLink& link, const std::string& member, const std::vector<ByVariable>* by, ds::Table& table,
                 std::string& err) {
    MemberSource m;
    if (!find_source(link, member, m, err)) return false;
    std::string q = "select ";
    for (size_t j = 0; j < m.columns.size(); ++j) q += (j ? ", " : "") + select_expression(m.columns[j]);
    q += m.from;
    if (by && !by->empty()) {
        q += " order by ";
        for (size_t k = 0; k < by->size(); ++k) {
            const ByVariable& b = (*by)[k];
            const SourceColumn* c = nullptr;
            for (const SourceColumn& s : m.columns)
                if (upper(s.name) == upper(b.name)) c = &s;
            if (c == nullptr) {
                err = "the BY variable " + b.name + " is not a column of the member";
                return false;
            }
            q += (k ? ", " : "") +
                 (c->kind == Kind::Text ? sql_name(c->source) + "::text collate \"C\"" : sql_name(c->source)) +
                 (b.descending ? " desc nulls last" : " nulls first");
        }
        // within a group a table's rows keep their stored order, as a sorted file's do
        if (m.is_table) q += ", ctid";
    }

    Statement st(link.library->conn);
    std::string why;
    if (!st.exec(q, why)) {
        err = "the query of member " + upper(member) + " failed: " + why;
        return false;
    }
    return load_rows(&st.h, m.columns, member, table, err);
}

}  // namespace host::db
