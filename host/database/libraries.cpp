// The libraries of the TERADATA engine: LIBNAME's options, the connection, DBCONINIT=
// and DBCONTERM=, and what host_check_library gives.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>

#include "credentials.h"
#include "host/database/engine_parts.h"
#include "host/database/text.h"
#include "host/dataset/datasets.h"
#include "host/host.h"
#include "host/log.h"
#include "host/text.h"

namespace host::db {

using namespace parts;

namespace parts {

namespace {

std::map<std::string, std::shared_ptr<Library>>& libraries() {
    static std::map<std::string, std::shared_ptr<Library>> l;
    return l;
}

std::u16string wide(const std::string& s) { return utf8_to_utf16(s); }

// A name quoted for the connection string the module connects with, whose
// ConnSettings the driver splits at every ";" and ends at the first "}" whatever the
// quoting: every character but a letter, a digit or "_" is written as a Unicode
// escape, so that the text holds none of the name's own characters but those.
std::string escaped_sql_name(const std::string& name) {
    const std::u16string units = wide(name);
    bool plain = !units.empty();
    for (char16_t c : units)
        if (!(c < 0x80 && (std::isalnum(static_cast<unsigned char>(c)) || c == '_'))) plain = false;
    if (plain) return sql_name(name);
    std::string out = "U&\"";
    char hex[16];
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        if (c < 0x80 && (std::isalnum(static_cast<int>(c)) || c == '_')) {
            out += static_cast<char>(c);
            continue;
        }
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(units[++i]) - 0xDC00);
        if (c < 0x10000)
            std::snprintf(hex, sizeof hex, "\\%04X", static_cast<unsigned>(c));
        else
            std::snprintf(hex, sizeof hex, "\\+%06X", static_cast<unsigned>(c));
        out += hex;
    }
    return out + "\"";
}

// The statements the module's connection runs first: the library's schema first on
// the search path, then syslib; the query timeout also on the server (a server that
// stops a statement itself frees what it holds).
std::string module_settings(const Library& l) {
    std::string s = "set search_path to " + escaped_sql_name(l.schema) + ", syslib";
    if (l.conn.query_timeout > 0) s += "; set statement_timeout = " + std::to_string(l.conn.query_timeout * 1000);
    return s;
}

// Seconds of a timeout: a whole number from 0 (no limit) to a day's worth.
bool timeout_seconds(const std::string& text, int& out) {
    const std::optional<int64_t> v = whole_number(trim(text), 0, 86400L * 365, 9);
    if (v) out = static_cast<int>(*v);
    return v.has_value();
}

const char* const kReadOnly = "set session characteristics as transaction read only";
const char* const kReadWrite = "set session characteristics as transaction read write";

// The engine's own connection string holds the login alone: the driver reads DSN
// and UID bare (they hold none of ";{}", refused at LIBNAME), the password braced.
// Queries fetch through the driver's cursor in blocks of `fetch` rows, so the client's
// memory does not grow with the rows; the member reads, through a cursor of their own
// (cursor_rows) in blocks of the same size.
std::u16string engine_connection(const Library& l, int fetch = kFetchRows) {
    std::string s = "DSN=" + l.server + ";UID=" + l.user + ";PWD=" + braced(l.password) +
                    ";UseDeclareFetch=1;Fetch=" + std::to_string(fetch) + ";";
    std::u16string w = wide(s);
    std::fill(s.begin(), s.end(), '\0');
    return w;
}

bool run_own(Connection& c, const std::string& sql, std::string& err) {
    Statement st(c);
    return st.exec(sql, err);
}

// What an engine's connection runs once connected: the library's schema first on the
// search path, then syslib; the query timeout also on the server (a server that stops
// a statement itself frees what it holds); no compilation of queries to machine code
// (for the reads and aggregations sent here it costs more than it saves).
bool set_up_session(Connection& c, const Library& l, std::string& err) {
    c.search_path = sql_name(l.schema) + ", syslib";
    return c.set_search_path(false, err) &&
           (c.query_timeout <= 0 ||
            run_own(c, "set statement_timeout = " + std::to_string(c.query_timeout * 1000), err)) &&
           run_own(c, "set jit = off", err);
}

// Makes a connection a reading one: read-only by default, and each read in a
// transaction that is read-only from its start with the timeout and the search path
// set for it alone, rolled back at its end (whatever a condition does to the
// session's settings ends with its read). A read adds the rows in one order on every
// run: no parallel workers, and no scan that starts where another one of the table is
// (the in-database road's sums are read through this connection). With UseDeclareFetch
// the driver opens transactions itself: autocommit off, it begins one before a read's
// first statement.
bool make_reading(Connection& c, std::string& err) {
    if (!run_own(c, kReadOnly, err)) return false;
    if (!odbc::succeeded(odbc::set_connect_attr(c.dbc, SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF))) {
        err = odbc::message(c.dbc);
        return false;
    }
    c.reads = true;
    c.read_start = {"set transaction read only", "set local synchronize_seqscans = off",
                    "set local max_parallel_workers_per_gather = 0"};
    if (c.query_timeout > 0)
        c.read_start.push_back("set local statement_timeout = " + std::to_string(c.query_timeout * 1000));
    return true;
}

const char* const kUnsafeOdbc = ";{}";

}  // namespace

Library::~Library() {
    if (conn.connected && !conterm.empty()) {
        // DBCONTERM= runs as DBCONINIT= did, on a connection that may write
        std::string err;
        if (conn.reads) {
            conn.end_read();
            conn.reads = false;
            odbc::set_connect_attr(conn.dbc, SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON);
        }
        if ((reading && !conn.run(kReadWrite, err)) || !conn.run(conterm, err))
            host::log().line("WARNING: DBCONTERM= of library " + libref + " failed: " + err);
    }
    conn.close();
    std::fill(password.begin(), password.end(), '\0');
    std::fill(connection.begin(), connection.end(), u'\0');
    std::fill(passthrough.begin(), passthrough.end(), '\0');
}

bool open_reading_connection(const Library& l, Connection& c, std::string& err, int fetch) {
    c.libref = l.libref;
    c.login_timeout = l.conn.login_timeout;
    c.query_timeout = l.conn.query_timeout;
    return c.open(engine_connection(l, fetch), err) && set_up_session(c, l, err) && make_reading(c, err);
}

std::shared_ptr<Library> library_of(const std::string& libref) {
    auto it = libraries().find(upper(libref));
    return it == libraries().end() ? nullptr : it->second;
}

const Library* library_of_connection(const std::u16string& text) {
    for (const auto& [name, l] : libraries())
        if (l->connection == text) return l.get();
    return nullptr;
}

std::shared_ptr<Library> make_library(const std::string& libref, const std::string& engine, const OptionList& options,
                                      bool reading, std::string& err, std::string& note) {
    const std::string lib = upper(libref);
    if (upper(engine) != "TERADATA") {
        err = "The engine " + engine + " of library " + lib + " is not known; the database engine is TERADATA.";
        return nullptr;
    }
    auto l = std::make_shared<Library>();
    l->libref = lib;
    l->reading = reading;
    l->conn.libref = lib;
    // the host settings give the timeouts (their fallbacks when not given), the options
    // override them
    for (const Setting s : {Setting::LOGIN_TIMEOUT, Setting::QUERY_TIMEOUT}) {
        const SettingValue& v = setting_value(s);
        if (v.bad) {
            err = "The host setting " + std::string(setting_row(s).name) + "=" + v.given->substr(0, 200) + " is not " +
                  std::string(setting_row(s).form) + ".";
            return nullptr;
        }
        (s == Setting::LOGIN_TIMEOUT ? l->conn.login_timeout : l->conn.query_timeout) = static_cast<int>(*v.number);
    }
    note.clear();
    for (const auto& [name, value] : options) {
        note += (note.empty() ? "" : " ") + name + "=" + sql_literal(value);
        if (name == "PORT") {
            err = "PORT= is not an option of the TERADATA engine: SERVER= names an ODBC data source.";
            return nullptr;
        }
        if (name == "LOGIN_TIMEOUT" || name == "QUERY_TIMEOUT") {
            // the host's own options: not in the records the in-database survey reads
            int& target = name == "LOGIN_TIMEOUT" ? l->conn.login_timeout : l->conn.query_timeout;
            if (!timeout_seconds(value, target)) {
                err = "The option " + name + "= of library " + lib + " takes a whole number of seconds (0 for no " +
                      "limit), not " + value.substr(0, 200) + ".";
                return nullptr;
            }
            l->timeouts_given = true;
            continue;
        }
        if (name == "SQLGENERATION") {
            if (sqlgeneration_code(value) < 0) {
                err = "SQLGENERATION=" + value.substr(0, 200) + " is not NONE, DBMS, DBMUST or ALL.";
                return nullptr;
            }
            l->sqlgeneration = upper(value);
            continue;
        }
        const OptionDef* d = find_option(name, false);
        if (d == nullptr) {
            err = "The option " + name + "= is not a LIBNAME option of the TERADATA engine.";
            return nullptr;
        }
        std::string v = value;
        if (d->type == kYesNo) {
            std::string u = upper(v);
            if (u != "YES" && u != "NO") {
                err = "The option " + name + "= takes YES or NO, not " + v.substr(0, 200) + ".";
                return nullptr;
            }
            v = u;
        }
        const std::string canonical = d->names[0];
        if (canonical == "USER")
            l->user = v;
        else if (canonical == "PASSWORD")
            l->password = v;
        else if (canonical == "SERVER")
            l->server = v;
        else if (canonical == "DATABASE")
            l->database = v;
        else if (canonical == "SCHEMA")
            l->schema = v;
        else if (canonical == "DBCONINIT")
            l->coninit = v;
        else if (canonical == "DBCONTERM")
            l->conterm = v;
        l->options->put(*d, v, true);
    }
    note = qm::mask_credentials(note);
    if (l->server.empty()) {
        err = "The library " + lib + " needs SERVER=, the ODBC data source of its server.";
        return nullptr;
    }
    if (l->server.find_first_of(kUnsafeOdbc) != std::string::npos ||
        l->user.find_first_of(kUnsafeOdbc) != std::string::npos) {
        err = "SERVER= and USER= of library " + lib + " cannot hold the characters ; { }.";
        return nullptr;
    }
    if (l->schema.empty()) l->schema = !l->database.empty() ? l->database : l->user;

    std::string why;
    if (!l->conn.open(engine_connection(*l), why)) {
        err = "The library " + lib + " cannot connect to the data source " + l->server + ": " + why;
        return nullptr;
    }
    if (!set_up_session(l->conn, *l, why)) {
        err = "The library " + lib + " cannot set up its connection: " + why;
        return nullptr;
    }
    if (!l->coninit.empty() && !l->conn.run(l->coninit, why)) {
        err = "DBCONINIT= of library " + lib + " failed: " + why;
        return nullptr;
    }
    // advisory locks DBCONINIT= took are the connection's own: its reads keep them
    if (!l->coninit.empty()) {
        Statement st(l->conn);
        bool any = false;
        if (st.exec("select 1 from pg_catalog.pg_locks where locktype = 'advisory' and pid = "
                    "pg_catalog.pg_backend_pid() limit 1",
                    why)) {
            const SQLRETURN rc = odbc::fetch(st.h);
            any = rc != SQL_NO_DATA;
        }
        l->conn.own_locks = any;
    }
    // what a library reads with cannot write, whatever a condition says
    if (reading && !make_reading(l->conn, why)) {
        err = "The library " + lib + " cannot make its connection read-only: " + why;
        return nullptr;
    }

    // the records the data set handles and host_check_library give out
    l->engine.pool_id = current().record()->default_pool;
    put_padded(l->engine.engine, 8, "TERADATA");
    put_padded(l->record.libref, 8, lib);
    l->record.options = l->options->record();
    put_padded(l->info.engine, 8, "TERADATA");
    put_padded(l->info.dbms_name, 32, l->conn.info(SQL_DBMS_NAME));
    put_padded(l->info.dbms_version, 32, l->conn.info(SQL_DBMS_VER));
    put_padded(l->info.data_source, 32, l->server);
    std::string c = "DSN=" + braced(l->server) + ";UID=" + braced(l->user) + ";PWD=" + braced(l->password) +
                    ";ConnSettings=" + braced(module_settings(*l)) + ";";
    l->connection = wide(c);
    std::fill(c.begin(), c.end(), '\0');
    l->passthrough = "SERVER=" + sql_literal(l->server) + " USER=" + sql_literal(l->user) +
                     " PASSWORD=" + sql_literal(l->password) +
                     (l->database.empty() ? std::string() : " DATABASE=" + sql_literal(l->database)) +
                     " SCHEMA=" + sql_literal(l->schema);
    if (l->timeouts_given)
        l->passthrough += " LOGIN_TIMEOUT=" + std::to_string(l->conn.login_timeout) +
                          " QUERY_TIMEOUT=" + std::to_string(l->conn.query_timeout);
    return l;
}

}  // namespace parts

// ---------------------------------------------------------------- public

int32_t sqlgeneration_code(const std::string& value) {
    std::string v = upper(value);
    if (v.empty()) return 0;
    if (v == "NONE") return 0x8000;
    if (v == "DBMS") return 0x1000;
    if (v == "DBMUST") return 0x2000;
    if (v == "ALL") return 0x4000;
    return -1;
}

bool assign_database_library(const std::string& libref, const std::string& engine, const OptionList& options,
                             std::string& err, std::string& note) {
    std::shared_ptr<Library> l = make_library(libref, engine, options, true, err, note);
    if (!l) return false;
    libraries()[upper(libref)] = std::move(l);
    return true;
}

bool is_database_library(const std::string& libref) { return library_of(libref) != nullptr; }

void release_database_library(const std::string& libref) { libraries().erase(upper(libref)); }
void release_database_libraries() { libraries().clear(); }

int32_t check_library(ZSQLLIBREC* record) {
    std::string lib(record->libref, 8);
    while (!lib.empty() && (lib.back() == ' ' || lib.back() == '\0')) lib.pop_back();
    record->library_count = 0;
    record->connection_length = 0;
    record->connection = nullptr;
    record->passthrough_length = 0;
    record->passthrough = nullptr;
    std::shared_ptr<Library> l = library_of(lib);
    if (!l) {
        if (library_path(lib).empty()) return -1;
        record->library_count = 1;  // a folder: no connection
        return 0;
    }
    record->library_count = 1;
    record->connection_length = static_cast<int32_t>(l->connection.size());
    record->connection = l->connection.c_str();
    record->passthrough_length = static_cast<int32_t>(l->passthrough.size());
    record->passthrough = l->passthrough.c_str();
    return 0;
}

}  // namespace host::db
