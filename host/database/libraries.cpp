// The libraries of the TERADATA engine: LIBNAME's options, the connection, DBCONINIT=
// and DBCONTERM=, and what host_check_library gives.
#include <algorithm>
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

// A name quoted for a text the driver reads between braces, which it ends at the first
// "}" whatever follows: a name holding a brace or a backslash is written with Unicode
// escapes, so that the text holds no brace.
std::string braced_sql_name(const std::string& name) {
    if (name.find_first_of("{}\\") == std::string::npos) return sql_name(name);
    std::string out = "U&\"";
    for (char c : name) {
        if (c == '{')
            out += "\\007B";
        else if (c == '}')
            out += "\\007D";
        else if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\"\"";
        else
            out += c;
    }
    return out + "\"";
}

// The statements a connection runs first: the library's schema first on the search
// path, then syslib; the query timeout also on the server (a server that stops a
// statement itself frees what it holds); for the engine's own reads, no compilation
// of queries to machine code.
std::string connection_settings(const Library& l, bool own) {
    std::string s = "set search_path to " + braced_sql_name(l.schema) + ", syslib";
    if (l.conn.query_timeout > 0) s += "; set statement_timeout = " + std::to_string(l.conn.query_timeout * 1000);
    if (own) s += "; set jit = off";
    return s;
}

// Seconds of a timeout: a whole number from 0 (no limit) to a day's worth.
bool timeout_seconds(const std::string& text, int& out) {
    std::string t = text;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    while (!t.empty() && t.front() == ' ') t.erase(t.begin());
    if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos) return false;
    const long v = std::stol(t);
    if (v > 86400L * 365) return false;
    out = static_cast<int>(v);
    return true;
}

const char* const kReadOnly = "set session characteristics as transaction read only";
const char* const kReadWrite = "set session characteristics as transaction read write";

// The engine's own connection string: the driver reads DSN and UID bare (they hold
// none of ";{}", refused at LIBNAME), the password braced.  Member reads fetch through
// a cursor in blocks, so the client's memory does not grow with the rows.  The
// server compiles no query to machine code: for the reads and aggregations sent here
// the compilation costs more than it saves.
std::u16string engine_connection(const Library& l) {
    std::string s = "DSN=" + l.server + ";UID=" + l.user + ";PWD=" + braced(l.password) +
                    ";ConnSettings=" + braced(connection_settings(l, true)) + ";UseDeclareFetch=1;Fetch=4096;";
    std::u16string w = wide(s);
    std::fill(s.begin(), s.end(), '\0');
    return w;
}

const char* const kUnsafeOdbc = ";{}";

}  // namespace

Library::~Library() {
    if (conn.connected && !conterm.empty()) {
        // DBCONTERM= runs as DBCONINIT= did, on a connection that may write
        std::string err;
        if ((reading && !conn.run(kReadWrite, err)) || !conn.run(conterm, err))
            host::log().line("WARNING: DBCONTERM= of library " + libref + " failed: " + err);
    }
    conn.close();
    std::fill(password.begin(), password.end(), '\0');
    std::fill(connection.begin(), connection.end(), u'\0');
    std::fill(passthrough.begin(), passthrough.end(), '\0');
}

bool open_reading_connection(const Library& l, Connection& c, std::string& err) {
    c.libref = l.libref;
    c.login_timeout = l.conn.login_timeout;
    c.query_timeout = l.conn.query_timeout;
    return c.open(engine_connection(l), err) && c.run(kReadOnly, err);
}

std::shared_ptr<Library> library_of(const std::string& libref) {
    auto it = libraries().find(upper(libref));
    return it == libraries().end() ? nullptr : it->second;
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
    // the host settings give the timeouts, the options override them
    for (const char* name : {"LOGIN_TIMEOUT", "QUERY_TIMEOUT"}) {
        auto it = current().settings().find(name);
        if (it == current().settings().end()) continue;
        int& target = std::string(name) == "LOGIN_TIMEOUT" ? l->conn.login_timeout : l->conn.query_timeout;
        if (!timeout_seconds(it->second, target)) {
            err = "The host setting " + std::string(name) + "=" + it->second.substr(0, 200) +
                  " is not a whole number of seconds (0 for no limit).";
            return nullptr;
        }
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
    if (!l->coninit.empty() && !l->conn.run(l->coninit, why)) {
        err = "DBCONINIT= of library " + lib + " failed: " + why;
        return nullptr;
    }
    // what a library reads with cannot write, whatever a condition says
    if (reading && !l->conn.run(kReadOnly, why)) {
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
                    ";ConnSettings=" + braced(connection_settings(*l, false)) + ";";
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
