// The TERADATA library engine over unixODBC (see engine.h).
#include "host/database/engine.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <unordered_map>

#include "credentials.h"
#include "host/database/dialect.h"
#include "host/database/text.h"
#include "host/dataset/datasets.h"
#include "host/dataset/table.h"
#include "host/dataset/temp_files.h"
#include "host/host.h"
#include "host/log.h"
#include "host/text.h"
#include "host/transcoders.h"
#include "missing.h"

namespace host::db {

namespace {

// ---------------------------------------------------------------- option items

enum Array { kEngineLib, kPortableLib, kEngineDso, kPortableDso };

// One row ties an option's spelling to the place its value takes in the records. The same name can
// stand in two rows, as SCHEMA does for a library and for a data set, so a lookup needs the side
// as well as the name.
struct OptionDef {
    const char* names[2];  // the name and its alias (null when none)
    Array array;
    // Index into the array that the field above selects. OptionArrays::item uses it unchecked, so
    // it must be below the item count that the constructor takes for that array and side.
    int32_t slot;
    int32_t type;
    const char* default_value;  // null: not set by default
};

constexpr int32_t kText = ZSQLOPT_TYPE_TEXT;
constexpr int32_t kYesNo = ZSQLOPT_TYPE_YES_NO;

// Names are in upper case because find_option compares them exactly. The records point straight at
// these name arrays through their aliases field, which works because the table has static storage.
// Adding a row is enough for an option to be accepted and recorded, but one that this code must
// act on also needs a branch in make_library or link_member.
const OptionDef kOptions[] = {
    {{"USER", nullptr}, kEngineLib, ZSQL_TD_LIB_USER, kText, nullptr},
    {{"PASSWORD", "PWD"}, kEngineLib, ZSQL_TD_LIB_PASSWORD, kText, nullptr},
    {{"SERVER", nullptr}, kEngineLib, ZSQL_TD_LIB_SERVER, kText, nullptr},
    {{"ACCOUNT", nullptr}, kEngineLib, ZSQL_TD_LIB_ACCOUNT, kText, nullptr},
    {{"DATABASE", nullptr}, kEngineLib, ZSQL_TD_LIB_DATABASE, kText, nullptr},
    {{"MODE", nullptr}, kEngineLib, ZSQL_TD_LIB_MODE, kText, nullptr},
    {{"SCHEMA", nullptr}, kEngineLib, ZSQL_TD_LIB_SCHEMA, kText, nullptr},
    {{"PRESERVE_COL_NAMES", nullptr}, kPortableLib, ZSQL_LIB_PRESERVE_COL_NAMES, kYesNo, "YES"},
    {{"CONNECTION", nullptr}, kPortableLib, ZSQL_LIB_CONNECTION, kText, "SHAREDREAD"},
    {{"CONNECTION_GROUP", nullptr}, kPortableLib, ZSQL_LIB_CONNECTION_GROUP, kText, nullptr},
    {{"DBCONINIT", nullptr}, kPortableLib, ZSQL_LIB_DBCONINIT, kText, nullptr},
    {{"DBCONTERM", nullptr}, kPortableLib, ZSQL_LIB_DBCONTERM, kText, nullptr},
    {{"PRESERVE_TAB_NAMES", nullptr}, kPortableLib, ZSQL_LIB_PRESERVE_TAB_NAMES, kYesNo, "YES"},
    {{"DBGEN_NAME", nullptr}, kPortableLib, ZSQL_LIB_DBGEN_NAME, kText, "DBMS"},
    {{"PRESERVE_NAMES", nullptr}, kPortableLib, ZSQL_LIB_PRESERVE_NAMES, kYesNo, "YES"},
    {{"DBQOXLABEL", nullptr}, kPortableLib, ZSQL_LIB_DBQOXLABEL, kYesNo, nullptr},
    {{"DBMSTEMP", nullptr}, kPortableLib, ZSQL_LIB_DBMSTEMP, kYesNo, "NO"},
    {{"SCHEMA", nullptr}, kEngineDso, ZSQL_TD_DSO_SCHEMA, kText, nullptr},
    {{"DBTYPE", nullptr}, kPortableDso, ZSQL_DSO_DBTYPE, kText, nullptr},
    {{"DBNULL", nullptr}, kPortableDso, ZSQL_DSO_DBNULL, kText, nullptr},
    {{"NULLCHAR", nullptr}, kPortableDso, ZSQL_DSO_NULLCHAR, kText, nullptr},
    {{"NULLCHARVAL", nullptr}, kPortableDso, ZSQL_DSO_NULLCHARVAL, kText, nullptr},
    {{"DBFORCE", nullptr}, kPortableDso, ZSQL_DSO_DBFORCE, kYesNo, nullptr},
    {{"DBCONDITION", nullptr}, kPortableDso, ZSQL_DSO_DBCONDITION, kText, nullptr},
    {{"DBGEN_NAME", nullptr}, kPortableDso, ZSQL_DSO_DBGEN_NAME, kText, nullptr},
    {{"PRESERVE_COL_NAMES", nullptr}, kPortableDso, ZSQL_DSO_PRESERVE_COL_NAMES, kYesNo, nullptr},
    {{"PRESERVE_TAB_NAMES", nullptr}, kPortableDso, ZSQL_DSO_PRESERVE_TAB_NAMES, kYesNo, nullptr},
    {{"DBQOXLABEL", nullptr}, kPortableDso, ZSQL_DSO_DBQOXLABEL, kYesNo, nullptr},
};

// Returns a pointer into the static table, so it stays valid, or null for a name unknown on the
// asked side. SCHEMA with data_set false gives the kEngineLib row, with true the kEngineDso row.
const OptionDef* find_option(const std::string& name, bool data_set) {
    for (const OptionDef& d : kOptions) {
        bool dso = d.array == kEngineDso || d.array == kPortableDso;
        if (dso != data_set) continue;
        for (const char* n : d.names)
            if (n != nullptr && name == n) return &d;
    }
    return nullptr;
}

// The engine's and the portable array of one options record, with the values the
// items point at.
class OptionArrays {
public:
    // Both arrays get their full size here and are not resized later, since record_ keeps raw
    // pointers to their elements. Rows of the other side are skipped: their slots are numbered for
    // different arrays.
    OptionArrays(bool data_set)
        : engine_(static_cast<size_t>(data_set ? ZSQL_TERADATA_DSO_ITEMS : ZSQL_TERADATA_LIBNAME_ITEMS)),
          portable_(static_cast<size_t>(data_set ? ZSQL_PORTABLE_DSO_ITEMS : ZSQL_PORTABLE_LIBNAME_ITEMS)) {
        for (const OptionDef& d : kOptions) {
            bool dso = d.array == kEngineDso || d.array == kPortableDso;
            if (dso != data_set) continue;
            ZSQLOPTITEM& it = item(d);
            // PASSWORD has the alias PWD and so counts 2; USER has a null second name and counts
            // 1, which keeps a reader of the record off the null pointer.
            it.alias_count = static_cast<int16_t>(d.names[1] ? 2 : 1);
            it.aliases = d.names;
            it.category = ZSQLOPT_SINGLE_VALUED;
            it.type = d.type;
            // A default marks its item as set but not as set by the user. CONNECTION therefore
            // starts as SHAREDREAD with set_by_user 0, and a later put by the user turns that to
            // 1.
            if (d.default_value) put(d, d.default_value, false);
        }
        record_.engine = engine_.data();
        record_.engine_count = static_cast<int32_t>(engine_.size());
        record_.portable = portable_.data();
        record_.portable_count = static_cast<int32_t>(portable_.size());
    }
    // A copy would carry record_ and item pointers that still lead into the source object, so
    // copying is ruled out.
    OptionArrays(const OptionArrays&) = delete;
    OptionArrays& operator=(const OptionArrays&) = delete;
    // The texts include the value of PASSWORD=, so each one is overwritten with zeros before its
    // memory is given back.
    ~OptionArrays() {
        for (std::string& t : texts_) std::fill(t.begin(), t.end(), '\0');
    }

    // Stores the value and points the option's item at it. Calling it again for the same option
    // repoints the item, so the last value counts; the earlier text stays in texts_ until the
    // destructor clears it.
    void put(const OptionDef& d, const std::string& value, bool by_user) {
        texts_.push_back(value);
        ZSQLOPTVALUE v{};
        v.length = static_cast<int32_t>(texts_.back().size());
        v.text = texts_.back().data();
        values_.push_back(v);
        ZSQLOPTITEM& it = item(d);
        it.set = 1;
        it.set_by_user = by_user ? 1 : 0;
        it.value = &values_.back();
    }
    const ZSQLOPTIONS* record() const { return &record_; }

private:
    ZSQLOPTITEM& item(const OptionDef& d) {
        auto& a = d.array == kEngineLib || d.array == kEngineDso ? engine_ : portable_;
        return a[static_cast<size_t>(d.slot)];
    }
    std::vector<ZSQLOPTITEM> engine_, portable_;
    // Deques, not vectors: push_back on a deque leaves the existing elements where they are. The
    // items hold addresses of elements in values_, and those hold addresses of characters in
    // texts_, so a container that moves its elements when it grows would leave them dangling.
    std::deque<std::string> texts_;
    std::deque<ZSQLOPTVALUE> values_;
    ZSQLOPTIONS record_{};
};

// Fills a fixed-width field without a terminator. A shorter text is padded with blanks, so "TERA"
// in a field of 8 is followed by four of them; a longer one is cut at the width.
void put_padded(char* field, size_t width, const std::string& text) {
    size_t n = std::min(width, text.size());
    std::memcpy(field, text.data(), n);
    std::memset(field + n, ' ', width - n);
}

// ---------------------------------------------------------------- ODBC

std::u16string wide(const std::string& s) { return utf8_to_utf16(s); }

// Joins up to nine diagnostic records of a handle into one line, stopping at the first number that
// has no record. It must be called before the handle is freed or used for another call, because
// ODBC keeps the records with the handle. The text goes through mask_credentials since a driver's
// message may repeat parts of the connection string.
std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    std::string out;
    for (SQLSMALLINT i = 1; i < 10; ++i) {
        SQLWCHAR state[6] = {0};
        SQLINTEGER native = 0;
        SQLWCHAR text[2048];
        SQLSMALLINT n = 0;
        SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, text, 2048, &n);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
        // ODBC reports the full length of a message even when it had to cut it. The buffer of 2048
        // holds at most 2047 units and a terminator, so the length is limited to what was written.
        if (n > 2047) n = 2047;
        if (!out.empty()) out += " ";
        out += "SQLSTATE " + utf16_to_utf8(reinterpret_cast<const char16_t*>(state), 5) + ": " +
               utf16_to_session(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(n), session_encoding());
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return qm::mask_credentials(out);
}

// SQL_NO_DATA does not count as success here. Callers for which an empty result is normal test for
// it themselves.
bool ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

struct Connection {
    SQLHENV env = SQL_NULL_HANDLE;
    SQLHDBC dbc = SQL_NULL_HANDLE;
    bool connected = false;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { close(); }

    // Takes the string by value so that it can blank its own copy on success and on failure. After
    // a failure the handles already allocated stay in the object, and close() frees them.
    bool open(std::u16string text, std::string& err) {
        if (!ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)) ||
            !ok(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
            !ok(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
            err = "the ODBC driver manager cannot be used";
            std::fill(text.begin(), text.end(), u'\0');
            return false;
        }
        // Receives the completed connection string that the driver hands back; nothing reads it,
        // and it is cleared with the input.
        std::vector<SQLWCHAR> out(1024);
        SQLSMALLINT produced = 0;
        SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()),
                                         static_cast<SQLSMALLINT>(text.size()), out.data(),
                                         static_cast<SQLSMALLINT>(out.size()), &produced, SQL_DRIVER_NOPROMPT);
        // both strings hold the password
        std::fill(out.begin(), out.end(), SQLWCHAR{0});
        // Done before the result is tested, so a refused connection leaves neither string behind.
        std::fill(text.begin(), text.end(), u'\0');
        if (!ok(rc)) {
            err = diagnostics(SQL_HANDLE_DBC, dbc);
            return false;
        }
        connected = true;
        return true;
    }

    // Runs one statement of the target dialect (adapted); false with the server's message.
    bool run(const std::string& sql, std::string& err) {
        // The statements run in order and the first failure ends the loop; those already run are
        // not undone here. Each one gets a handle of its own, so no cursor or result is carried
        // from one to the next.
        for (const std::string& s : adapt_statement(sql)) {
            SQLHSTMT st = SQL_NULL_HANDLE;
            if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st))) {
                err = diagnostics(SQL_HANDLE_DBC, dbc);
                return false;
            }
            std::u16string w = wide(s);
            SQLRETURN rc = SQLExecDirectW(st, reinterpret_cast<SQLWCHAR*>(w.data()), static_cast<SQLINTEGER>(w.size()));
            // ODBC answers SQL_NO_DATA when an update or delete touches no row. That is a normal
            // outcome for DBCONINIT=, DBCONTERM= or a pass-through statement, so it is accepted.
            bool good = ok(rc) || rc == SQL_NO_DATA;
            // The message belongs to the statement handle and has to be read before the next line
            // frees it.
            if (!good) err = diagnostics(SQL_HANDLE_STMT, st);
            SQLFreeHandle(SQL_HANDLE_STMT, st);
            if (!good) return false;
        }
        return true;
    }

    // SQLGetInfoW counts in bytes, both for the buffer size and for the returned length, so the
    // length is halved to get UTF-16 units: a name of 10 characters comes back as 20. A failed
    // call gives an empty string, which put_padded turns into blanks.
    std::string info(SQLUSMALLINT item) {
        SQLWCHAR buffer[256];
        SQLSMALLINT n = 0;
        if (!ok(SQLGetInfoW(dbc, item, buffer, sizeof buffer, &n))) return "";
        return utf16_to_utf8(reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(n) / 2);
    }

    // The order is fixed by ODBC: disconnect, free the connection, then free the environment it
    // was made from. The handles are reset at the end, so a second call does nothing; that happens
    // whenever a Library ends, as its destructor calls close() and the member's own destructor
    // calls it again.
    void close() {
        if (dbc != SQL_NULL_HANDLE) {
            if (connected) SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env != SQL_NULL_HANDLE) SQLFreeHandle(SQL_HANDLE_ENV, env);
        dbc = env = SQL_NULL_HANDLE;
        connected = false;
    }
};

// A statement handle freed on every path.
struct Statement {
    SQLHSTMT h = SQL_NULL_HANDLE;
    // A constructor has no result to return, so a failed allocation leaves h null and exec reports
    // it. Callers therefore bind and fetch only after exec has succeeded.
    explicit Statement(SQLHDBC dbc) {
        if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h))) h = SQL_NULL_HANDLE;
    }
    ~Statement() {
        if (h != SQL_NULL_HANDLE) SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    // Sends the text as it stands, without adapt_statement: the queries built here are already
    // PostgreSQL, and PassThrough::query adapts its text beforehand. Unlike Connection::run it
    // takes SQL_NO_DATA as a failure, so it suits queries rather than updates.
    bool exec(const std::string& sql, std::string& err) {
        if (h == SQL_NULL_HANDLE) {
            err = "no statement handle";
            return false;
        }
        std::u16string w = wide(sql);
        if (!ok(SQLExecDirectW(h, reinterpret_cast<SQLWCHAR*>(w.data()), static_cast<SQLINTEGER>(w.size())))) {
            err = diagnostics(SQL_HANDLE_STMT, h);
            return false;
        }
        return true;
    }
};

// ---------------------------------------------------------------- quoting

std::string sql_name(const std::string& name) { return enclosed(name, '"', '"'); }
std::string sql_literal(const std::string& text) { return enclosed(text, '\'', '\''); }
// ODBC reads a value in braces as one piece, so it may hold a semicolon without ending the
// keyword.
std::string braced(const std::string& value) { return enclosed(value, '{', '}'); }

// ---------------------------------------------------------------- libraries

struct Library {
    std::string libref;
    std::string server, user, password, database, schema, coninit, conterm, sqlgeneration;
    std::unique_ptr<OptionArrays> options{new OptionArrays(false)};
    // engine_record, library_record and engine_info give out the addresses of these three records.
    // The library must not move while one is in use, which is why it is not copyable and lives
    // behind a shared_ptr.
    ZSQLDBIXOE engine{};
    ZSQLLIBSTR record{};
    ZSQLENGINEINFO info{};
    // Both strings hold the password, and check_library gives out pointers to their characters.
    // They are set once in make_library and must not be changed afterwards, or those pointers
    // would go stale.
    std::u16string connection;  // the library record's connection string
    std::string passthrough;    // the library record's pass-through options
    Connection conn;

    Library() = default;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    // Runs when the last holder lets go: a member link still open keeps the connection alive after
    // its libref is released. DBCONTERM= needs the live connection, so it comes before close().
    // Its failure can only be logged, as a destructor has no caller to tell. It also runs when
    // make_library connected but DBCONINIT= then failed.
    ~Library() {
        if (conn.connected && !conterm.empty()) {
            std::string err;
            if (!conn.run(conterm, err))
                host::log().line("WARNING: DBCONTERM= of library " + libref + " failed: " + err);
        }
        conn.close();
        std::fill(password.begin(), password.end(), '\0');
        std::fill(connection.begin(), connection.end(), u'\0');
        std::fill(passthrough.begin(), passthrough.end(), '\0');
    }
};

// Keyed by the libref in upper case; each access has to convert the name first, as library_of
// does.
std::map<std::string, std::shared_ptr<Library>>& libraries() {
    static std::map<std::string, std::shared_ptr<Library>> l;
    return l;
}

// Returns a shared pointer rather than a reference, so a caller can go on using the library even
// if the libref is released or assigned again meanwhile.
std::shared_ptr<Library> library_of(const std::string& libref) {
    auto it = libraries().find(upper(libref));
    return it == libraries().end() ? nullptr : it->second;
}

// The engine's own connection string: the driver reads DSN and UID bare (they hold
// none of ";{}", refused at LIBNAME), the password braced.  Member reads fetch through
// a cursor in blocks, so the client's memory does not grow with the rows.  The
// server compiles no query to machine code: for the reads and aggregations sent here
// the compilation costs more than it saves.
std::u16string engine_connection(const Library& l) {
    // The settings are braced because they hold a semicolon themselves, before "set jit". With the
    // schema SALES they put SALES first in the search path and syslib second, so an unqualified
    // name is looked for in the library's schema before syslib.
    std::string s = "DSN=" + l.server + ";UID=" + l.user + ";PWD=" + braced(l.password) +
                    ";ConnSettings=" + braced("set search_path to " + sql_name(l.schema) + ", syslib; set jit = off") +
                    ";UseDeclareFetch=1;Fetch=4096;";
    std::u16string w = wide(s);
    // This clears the UTF-8 copy of the password; the returned UTF-16 string is cleared by
    // Connection::open, which takes it over.
    std::fill(s.begin(), s.end(), '\0');
    return w;
}

// A semicolon ends a value in a connection string and braces quote one, so a bare DSN or UID with
// one of them would change how the rest of the string is read.
const char* const kUnsafeOdbc = ";{}";

}  // namespace

// ---------------------------------------------------------------- public

int32_t sqlgeneration_code(const std::string& value) {
    // An empty value gives 0, so "not given" differs from NONE. An unknown word gives -1, which
    // make_library turns into an error.
    std::string v = upper(value);
    if (v.empty()) return 0;
    if (v == "NONE") return 0x8000;
    if (v == "DBMS") return 0x1000;
    if (v == "DBMUST") return 0x2000;
    if (v == "ALL") return 0x4000;
    return -1;
}

// The name must already be in upper case. SQLGENERATION and TYPE have no row in the table, so the
// answer for them is false, although link_member handles both.
bool is_engine_data_set_option(const std::string& upper_name) { return find_option(upper_name, true) != nullptr; }

namespace {

// A connected library of the options; null with the reason in err.
std::shared_ptr<Library> make_library(const std::string& libref, const std::string& engine, const OptionList& options,
                                      std::string& err, std::string& note) {
    // Checks that need no server come first, then the connection, then DBCONINIT=, then the
    // records. The library is not entered in libraries() here. Each failure returns null and drops
    // the half-built object, whose destructor closes whatever was opened.
    const std::string lib = upper(libref);
    if (upper(engine) != "TERADATA") {
        err = "The engine " + engine + " of library " + lib + " is not known; the database engine is TERADATA.";
        return nullptr;
    }
    auto l = std::make_shared<Library>();
    l->libref = lib;
    note.clear();
    for (const auto& [name, value] : options) {
        note += (note.empty() ? "" : " ") + name + "=" + sql_literal(value);
        if (name == "PORT") {
            err = "PORT= is not an option of the TERADATA engine: SERVER= names an ODBC data source.";
            return nullptr;
        }
        // This option has no row in kOptions and no item in the record. It is kept in the library
        // for sqlgeneration_of, and the loop moves on before find_option could refuse it.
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
            // Stored in upper case, so readers of the record meet only YES or NO however the user
            // wrote it.
            v = u;
        }
        // An alias is mapped to the main name first: PWD= finds the PASSWORD row, whose first name
        // is PASSWORD, and so fills the password below.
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
        // The fields set above are for this engine's own use; this call also records the option
        // for those who read the options record. An option without a branch above, such as
        // ACCOUNT=, is only recorded.
        l->options->put(*d, v, true);
    }
    note = qm::mask_credentials(note);
    // Checked after the loop, since the options may come in any order.
    if (l->server.empty()) {
        err = "The library " + lib + " needs SERVER=, the ODBC data source of its server.";
        return nullptr;
    }
    if (l->server.find_first_of(kUnsafeOdbc) != std::string::npos ||
        l->user.find_first_of(kUnsafeOdbc) != std::string::npos) {
        err = "SERVER= and USER= of library " + lib + " cannot hold the characters ; { }.";
        return nullptr;
    }
    // The schema falls back to DATABASE= and then to USER=. With DATABASE=sales and no SCHEMA=,
    // members are looked up in the schema sales. This must be settled before connecting, because
    // the connection string sets the search path from it.
    if (l->schema.empty()) l->schema = !l->database.empty() ? l->database : l->user;

    std::string why;
    if (!l->conn.open(engine_connection(*l), why)) {
        err = "The library " + lib + " cannot connect to the data source " + l->server + ": " + why;
        return nullptr;
    }
    // Runs once, on the new connection, before anyone else can reach the library. A failure
    // refuses the whole assignment.
    if (!l->coninit.empty() && !l->conn.run(l->coninit, why)) {
        err = "DBCONINIT= of library " + lib + " failed: " + why;
        return nullptr;
    }

    // the records the data set handles and host_check_library give out
    l->engine.pool_id = current().record()->default_pool;
    put_padded(l->engine.engine, 8, "TERADATA");
    put_padded(l->record.libref, 8, lib);
    // Points into the options object that the same library owns, so both last equally long.
    l->record.options = l->options->record();
    put_padded(l->info.engine, 8, "TERADATA");
    // The name and version come from the driver and so need the open connection. They are cut or
    // padded to 32 characters.
    put_padded(l->info.dbms_name, 32, l->conn.info(SQL_DBMS_NAME));
    put_padded(l->info.dbms_version, 32, l->conn.info(SQL_DBMS_VER));
    put_padded(l->info.data_source, 32, l->server);
    // The string given out by check_library. It differs from the engine's own in that it braces
    // the DSN and UID as well and leaves out both the jit setting and the cursor options. Both set
    // the same search path, so unqualified names resolve alike on either connection.
    std::string c = "DSN=" + braced(l->server) + ";UID=" + braced(l->user) + ";PWD=" + braced(l->password) +
                    ";ConnSettings=" + braced("set search_path to " + sql_name(l->schema) + ", syslib") + ";";
    l->connection = wide(c);
    std::fill(c.begin(), c.end(), '\0');
    // Each value is written as an SQL literal. DATABASE= appears only if it was given, while
    // SCHEMA= shows the schema actually in use, including one that came from the fallback.
    l->passthrough = "SERVER=" + sql_literal(l->server) + " USER=" + sql_literal(l->user) +
                     " PASSWORD=" + sql_literal(l->password) +
                     (l->database.empty() ? std::string() : " DATABASE=" + sql_literal(l->database)) +
                     " SCHEMA=" + sql_literal(l->schema);
    return l;
}

}  // namespace

bool assign_database_library(const std::string& libref, const std::string& engine, const OptionList& options,
                             std::string& err, std::string& note) {
    // The new library is complete before the map is touched, so a failed assignment leaves an
    // earlier library of that name in place. On success the replaced one loses the map's reference
    // and ends its connection, unless a member link still holds it.
    std::shared_ptr<Library> l = make_library(libref, engine, options, err, note);
    if (!l) return false;
    libraries()[upper(libref)] = std::move(l);
    return true;
}

bool is_database_library(const std::string& libref) { return library_of(libref) != nullptr; }

// Drops only the map's reference; links that are still open keep the library and its connection.
// An unknown libref does nothing.
void release_database_library(const std::string& libref) { libraries().erase(upper(libref)); }
void release_database_libraries() { libraries().clear(); }

int32_t check_library(ZSQLLIBREC* record) {
    // The libref field is 8 characters wide, filled with blanks or zeros and possibly without a
    // terminator. It is therefore read at full width and trimmed, which makes "TERA    " into
    // "TERA".
    std::string lib(record->libref, 8);
    while (!lib.empty() && (lib.back() == ' ' || lib.back() == '\0')) lib.pop_back();
    // The answer fields are cleared first, so a record that fails or names a folder library
    // carries no leftover lengths or pointers.
    record->library_count = 0;
    record->connection_length = 0;
    record->connection = nullptr;
    record->passthrough_length = 0;
    record->passthrough = nullptr;
    std::shared_ptr<Library> l = library_of(lib);
    if (!l) {
        // A name that is no database library may still be an ordinary folder library; -1 is
        // returned only if it is neither.
        if (library_path(lib).empty()) return -1;
        record->library_count = 1;  // a folder: no connection
        return 0;
    }
    record->library_count = 1;
    // The length counts UTF-16 units, not bytes. The pointers lead into strings the library owns:
    // the caller must not free them, and they end with the library when it is released or
    // replaced.
    record->connection_length = static_cast<int32_t>(l->connection.size());
    record->connection = l->connection.c_str();
    record->passthrough_length = static_cast<int32_t>(l->passthrough.size());
    record->passthrough = l->passthrough.c_str();
    return 0;
}

// ---------------------------------------------------------------- members

struct EngineLink {
    // Shared ownership keeps the connection and the records usable for as long as the link exists,
    // even after the libref is released.
    std::shared_ptr<Library> library;
    OptionArrays options{true};
    // Its options pointer leads into the member above, so it is valid only as long as this link.
    ZSQLOPENSTR open{};
    std::string schema;     // SCHEMA= of the data set, else the library's
    std::string condition;  // DBCONDITION=
    std::string sqlgeneration;
    std::string member;  // the member's name as the database stores it, once read
};

// Empty until open_member or read_member has found the member in the catalogue.
const std::string& stored_member(const EngineLink& link) { return link.member; }

// Contacts no server: it only resolves the libref and sorts the data set options. Whether the
// member exists is found out by open_member or read_member.
std::shared_ptr<EngineLink> link_member(const std::string& libref, const DataSetOptions& o, std::string& err) {
    auto link = std::make_shared<EngineLink>();
    link->library = library_of(libref);
    if (!link->library) {
        err = "the library " + upper(libref) + " is not a database library";
        return nullptr;
    }
    link->schema = link->library->schema;
    for (const auto& [name, value] : o.engine_options) {
        // Has no item in the option arrays, so it is kept apart for sqlgeneration_of.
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
        // Overrides the library's schema for this link only. The value goes into the record below
        // as well, so the reads made here and a reader of the record see the same schema.
        if (name == "SCHEMA") link->schema = v;
        if (name == "DBCONDITION") link->condition = v;
        link->options.put(*d, v, true);
    }
    link->open.options = link->options.record();
    return link;
}

// These pointers lead into the library shared by its links, except for open_record, whose record
// belongs to the one link. None of them may be used after the link is gone unless something else
// holds the library.
ZSQLDBIXOE* engine_record(EngineLink& link) { return &link.library->engine; }
ZSQLLIBSTR* library_record(EngineLink& link) { return &link.library->record; }
ZSQLOPENSTR* open_record(EngineLink& link) { return &link.open; }
ZSQLENGINEINFO* engine_info(EngineLink& link) { return &link.library->info; }
// The data set's own value wins over the library's; with neither given the code is 0.
int32_t sqlgeneration_of(const EngineLink& link) {
    return sqlgeneration_code(!link.sqlgeneration.empty() ? link.sqlgeneration : link.library->sqlgeneration);
}

namespace {

// How a column of the server becomes a variable.
enum class Kind { Number, Date, Timestamp, TimestampUtc, Seconds, Text, OdbcDate, OdbcTimestamp, OdbcTime };

struct SourceColumn {
    std::string name;    // in the session encoding (the variable's name)
    std::string source;  // in UTF-8 (for the statements)
    Kind kind = Kind::Number;
    ds::Variable var;
};

// Length of a text variable whose column has no declared length. open_member uses the same
// constant to pick the columns whose values it must measure.
constexpr int kTextLength = 1024;

// Chooses kind, length and format from the server's type name and type modifier. A type not listed
// becomes text, as select_expression can cast it to text. A modifier below 4 means that no size
// was declared.
void describe(SourceColumn& c, const std::string& type, int32_t typmod) {
    c.var.name = c.name;
    c.var.numeric = true;
    c.var.length = 8;
    if (type == "int2" || type == "int4" || type == "int8" || type == "float4" || type == "float8" || type == "oid") {
        c.kind = Kind::Number;
    } else if (type == "numeric") {
        c.kind = Kind::Number;
        if (typmod >= 4) {
            // PostgreSQL packs precision and scale into the modifier and adds 4. For numeric(10,2)
            // it is 655366: less 4 that is 655362, whose high half is 10 and low half 2. The width
            // leaves room for a sign and a decimal point, so the format is F12.2; numeric(5,0)
            // needs no point and gets F6. instead. Widths stop at 32.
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
        // The modifier of a sized text is its length plus 4: varchar(20) has 24 and gets length 20
        // and format $20., while char(20) gets $CHAR20. to mark the fixed width. An unsized column
        // gets $1024.
        bool sized = (type == "bpchar" || type == "varchar") && typmod >= 4;
        c.var.length = sized ? typmod - 4 : kTextLength;
        if (c.var.length < 1) c.var.length = 1;
        c.var.format = (type == "bpchar" && sized ? "$CHAR" : "$") + std::to_string(c.var.length) + ".";
    }
}

// Turns each non-text column into a float8 on the server, so the rows can be fetched as doubles
// whatever the source type. The expression must agree with the kind that describe chose, as
// load_rows and read_columns bind only text or doubles.
std::string select_expression(const SourceColumn& c) {
    const std::string n = sql_name(c.source);
    switch (c.kind) {
        case Kind::Number:
            return n + "::float8";
        case Kind::Date:
            // Subtracting two dates gives whole days in PostgreSQL, so 1960-01-02 becomes 1 and
            // earlier dates become negative.
            return "(" + n + " - date '1960-01-01')::float8";
        case Kind::Timestamp:
            return "extract(epoch from (" + n + " - timestamp '1960-01-01'))::float8";
        case Kind::TimestampUtc:
            // The value is first turned into UTC clock time, so the result does not depend on the
            // time zone set in the server session.
            return "extract(epoch from ((" + n + " at time zone 'UTC') - timestamp '1960-01-01'))::float8";
        case Kind::Seconds:
            // Seconds since midnight or in the interval: 01:30:00 becomes 5400.
            return "extract(epoch from " + n + ")::float8";
        case Kind::Text:
            return n + "::text";
        default:
            return n;
    }
}

// Together with the process id it keeps temporary file names apart. load_rows and
// write_work_data_set share it, and being atomic it gives each call a different number.
std::atomic<int> g_read_number{0};

// The member's stored name, matched in any case (an exact match first), and whether
// it exists.
bool find_member(Connection& conn, const std::string& schema, const std::string& member, std::string& stored,
                 bool& is_table, std::string& err) {
    Statement st(conn.dbc);
    // Several names may match when case is ignored, but one row is used. Sorting the comparison
    // descending puts an exact match first: with tables SALES and Sales, asking for Sales gives
    // Sales. Tables, partitioned tables, views, materialized views and foreign tables are found;
    // the first two set is_table.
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
    SQLBindCol(st.h, 1, SQL_C_WCHAR, name, sizeof name, &ind);
    SQLBindCol(st.h, 2, SQL_C_SLONG, &table, 0, &kind_ind);
    if (SQLFetch(st.h) != SQL_SUCCESS || ind < 0) {
        err = "no table or view " + member + " in schema " + schema;
        return false;
    }
    // The indicator counts bytes, and a UTF-16 unit takes two.
    stored = utf16_to_utf8(reinterpret_cast<const char16_t*>(name), static_cast<size_t>(ind) / 2);
    is_table = table == 1;
    return true;
}

// Expects the name as stored, from find_member, because it is compared exactly here. Columns are
// appended in table order. With host_names false the names need not be valid variable names, which
// suits read_columns; two names that differ only in case are refused either way.
bool describe_member(Connection& conn, const std::string& schema, const std::string& member,
                     std::vector<SourceColumn>& columns, std::string& err, bool host_names = true) {
    Statement st(conn.dbc);
    // A column of a domain type is described by the type the domain is based on, so a domain over
    // int4 is still a number. System columns have numbers below 1, and dropped columns stay in the
    // catalogue with a flag; both are left out.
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
    SQLBindCol(st.h, 1, SQL_C_WCHAR, name, sizeof name, &ni);
    SQLBindCol(st.h, 2, SQL_C_WCHAR, type, sizeof type, &ti);
    SQLBindCol(st.h, 3, SQL_C_SLONG, &typmod, 0, &mi);
    // Variable names ignore case while quoted column names do not, so columns "Id" and "ID" would
    // collide and the member is refused.
    std::unordered_map<std::string, std::string> seen;  // upper-case name -> name
    while (SQLFetch(st.h) == SQL_SUCCESS) {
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
        // -1 is what the catalogue holds for a type without a modifier, so a null is treated the
        // same way and describe takes its unsized path.
        describe(c, t, mi < 0 ? -1 : typmod);
        columns.push_back(std::move(c));
    }
    if (columns.empty()) {
        err = "it has no columns";
        return false;
    }
    return true;
}

// Removes a temporary file of a read.
void remove_file(const std::string& path) {
    // A file that is already gone counts as removed, so callers may pass the name of a file that
    // was never made, such as the metadata of a read that failed early.
    finish_temp_file(path, [&] { return ::unlink(path.c_str()) == 0 || errno == ENOENT; });
}

int64_t days_from_1960(int y, unsigned m, unsigned d) {
    // days of the proleptic Gregorian calendar, counted from 1960-01-01
    y -= m <= 2;
    // Integer division rounds toward zero, so 399 is taken off a negative year to reach the
    // 400-year block below it.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // January and February were moved to the year before, so years run from March and the leap day
    // falls at the end. March is month 0 and January month 10: for 1 January this gives (1530 + 2)
    // / 5 + 1 - 1 = 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A block of 400 years has 146097 days; 719468 moves the origin to 1970-01-01 and 3653 moves
    // it on to 1960-01-01. For 1960-01-01 the year becomes 1959, era 4 and year 359 of it, so
    // 584388 + 131427 - 719468 + 3653 = 0.
    return static_cast<int64_t>(era) * 146097 + static_cast<int64_t>(doe) - 719468 + 3653;
}

struct FetchColumn {
    std::string name;
    Kind kind;   // Text, Number (a double) or an ODBC date, timestamp or time
    int length;  // Text: the most characters a value may have
};

// Fetches every row of an executed statement, converting each cell, and hands the
// rows to row (which answers false to stop); false with err when a fetch fails or a
// text is longer than its column allows.
bool fetch_rows(SQLHSTMT st, const std::vector<FetchColumn>& columns, const std::string& what,
                const std::function<bool(const std::vector<Cell>&)>& row, std::string& err) {
    // One receiving place per column, of which only the part for its kind is used. The driver
    // writes to these addresses at each SQLFetch. After fetch_rows returns they are gone, so the
    // statement must not be fetched again with the same bindings.
    struct Bound {
        std::vector<SQLWCHAR> text;
        double number = 0;
        SQL_DATE_STRUCT date{};
        SQL_TIMESTAMP_STRUCT stamp{};
        SQL_TIME_STRUCT time{};
        SQLLEN ind = 0;
    };
    // Sized before the first bind and not resized after it, since growth would move the bound
    // fields.
    std::vector<Bound> bound(columns.size());
    for (size_t j = 0; j < columns.size(); ++j) {
        auto col = static_cast<SQLUSMALLINT>(j + 1);
        Bound& b = bound[j];
        switch (columns[j].kind) {
            case Kind::Text:
                // room for one character more than the variable holds, so a longer value shows
                b.text.resize(static_cast<size_t>(columns[j].length) * 2 + 2);
                // A character can take two UTF-16 units, and one unit goes to the terminator. A
                // column of length 10 gets 22 units.
                SQLBindCol(st, col, SQL_C_WCHAR, b.text.data(), static_cast<SQLLEN>(b.text.size() * sizeof(SQLWCHAR)),
                           &b.ind);
                break;
            case Kind::OdbcDate:
                SQLBindCol(st, col, SQL_C_TYPE_DATE, &b.date, sizeof b.date, &b.ind);
                break;
            case Kind::OdbcTimestamp:
                SQLBindCol(st, col, SQL_C_TYPE_TIMESTAMP, &b.stamp, sizeof b.stamp, &b.ind);
                break;
            case Kind::OdbcTime:
                SQLBindCol(st, col, SQL_C_TYPE_TIME, &b.time, sizeof b.time, &b.ind);
                break;
            default:
                SQLBindCol(st, col, SQL_C_DOUBLE, &b.number, 0, &b.ind);
                break;
        }
    }
    const int encoding = session_encoding();
    std::vector<Cell> cells(columns.size());
    for (;;) {
        SQLRETURN rc = SQLFetch(st);
        if (rc == SQL_NO_DATA) return true;
        if (!ok(rc)) {
            err = "reading " + what + " failed: " + diagnostics(SQL_HANDLE_STMT, st);
            return false;
        }
        for (size_t j = 0; j < columns.size(); ++j) {
            Bound& b = bound[j];
            Cell& c = cells[j];
            // Starts the cell afresh, so a null text comes out as an empty string and not as the
            // value of the row before.
            c = Cell{};
            const bool null = b.ind == SQL_NULL_DATA;
            switch (columns[j].kind) {
                case Kind::Text: {
                    if (null) break;
                    // The indicator gives the full length in bytes even when the value was cut,
                    // and SQL_NO_TOTAL means only that it did not fit. With length 10 and 22
                    // units, 30 plain letters give 60 bytes and 30 units, which fails at once; 12
                    // letters fit the buffer but fail the comparison with 10 after conversion.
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
                    // A null becomes the missing value, as it does in the other numeric cases.
                    c.number = null ? qm_abi::missing_value()
                                    : static_cast<double>(days_from_1960(b.date.year, b.date.month, b.date.day));
                    break;
                case Kind::OdbcTimestamp:
                    // Days times 86400 plus the time of day: 1960-01-02 00:01:00 gives 86460. ODBC
                    // counts the fraction in billionths of a second.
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
        // Stopping early is no error here. The receiver must remember its own reason, as
        // DataSetFile does: a failed write makes row() false, and close() then reports it.
        if (!row(cells)) return true;
    }
}

// A data set file (CSV and metadata) written as a temporary file of the run.
class DataSetFile {
public:
    // The order of use is open, then row for each row, then close. Until close has succeeded the
    // CSV may be incomplete and its metadata file is missing.
    DataSetFile(std::string path, std::vector<ds::Variable> vars)
        : path_(std::move(path)), vars_(std::move(vars)), writer_(vars_) {}
    DataSetFile(const DataSetFile&) = delete;
    DataSetFile& operator=(const DataSetFile&) = delete;
    // Closes a file left open by a failed read but does not delete it; removing the files is up to
    // the caller.
    ~DataSetFile() {
        if (f_ != nullptr) std::fclose(f_);
    }
    bool open(std::string& err) {
        f_ = create_temp_file(path_);
        if (f_ == nullptr) {
            err = "no temporary file can be made in the WORK folder";
            return false;
        }
        writer_.header(out_);
        return true;
    }
    // Takes the cells in the order of the variables. Text gathers in memory and is written out
    // once it passes 1048576 bytes, so a write error may show some rows later.
    bool row(const std::vector<Cell>& cells) {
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
    // May be called only after open succeeded. The result of fclose counts too, since buffered
    // output can fail as late as that, and fclose stands first in the condition so that the file
    // is closed even after an earlier error. The metadata is written only if the CSV is good.
    bool close(std::string& err) {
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

private:
    // The buffer is emptied even when the write fails, which keeps it from growing; good_ stays
    // false from then on and carries the error to close().
    void flush() {
        if (!out_.empty() && std::fwrite(out_.data(), 1, out_.size(), f_) != out_.size()) good_ = false;
        out_.clear();
    }
    std::string path_;
    std::vector<ds::Variable> vars_;
    // Members are initialised in the order they are declared. The writer is built from vars_, so
    // it has to stay below it.
    ds::CsvWriter writer_;
    std::FILE* f_ = nullptr;
    std::string out_;
    bool good_ = true;
};

}  // namespace

namespace {

// The member's stored name and columns, and the FROM and WHERE of its reads.
struct MemberSource {
    std::string stored;
    bool is_table = false;
    std::vector<SourceColumn> columns;
    std::string from;  // " from schema.member[ where condition]"
};

// The shared first step of open_member and read_member: it finds the stored name, reads the
// columns and builds the FROM clause. The columns are looked up by the stored name, as
// describe_member compares it exactly.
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
    // The condition is the whole WHERE clause here and is added as written. Code that joins a
    // further test to it must put it in parentheses, as open_member does.
    if (!link.condition.empty()) m.from += " where " + link.condition;
    return true;
}

// Writes the rows of an executed statement (all of them, or none when st is null) to
// a temporary data set file and opens it into table.
bool load_rows(SQLHSTMT st, const std::vector<SourceColumn>& columns, const std::string& member, ds::Table& table,
               std::string& err) {
    std::vector<FetchColumn> fetch;
    std::vector<ds::Variable> vars;
    for (const SourceColumn& c : columns) {
        // select_expression has already turned dates and times into float8, so everything but text
        // is fetched as a number. The two lists must keep the column order of the select list,
        // because both are matched by position.
        fetch.push_back({c.name, c.kind == Kind::Text ? Kind::Text : Kind::Number, c.var.length});
        vars.push_back(c.var);
    }
    const std::string dir = library_path("WORK");
    // Gives a hidden name such as .dbread-4711-1.csv for the first file of process 4711.
    const std::string csv =
        dir + "/.dbread-" + std::to_string(::getpid()) + "-" + std::to_string(++g_read_number) + ".csv";
    const std::string meta = ds::metadata_path(csv);
    DataSetFile file(csv, vars);
    std::string why;
    // Each step runs only if the one before succeeded, and each sets err itself. A null statement
    // skips the fetch, which leaves a header and metadata and so gives a table with the right
    // columns and no rows.
    bool good = file.open(err) &&
                (st == nullptr || fetch_rows(
                                      st, fetch, "member " + upper(member),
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
    Statement st(conn.dbc);
    if (!st.exec(q, err)) return false;
    const SQLRETURN rc = SQLFetch(st.h);
    // An empty result and a failed fetch are different answers: the first sets any to false, the
    // second returns false and leaves any as it was.
    if (rc != SQL_NO_DATA && !ok(rc)) {
        err = diagnostics(SQL_HANDLE_STMT, st.h);
        return false;
    }
    any = rc != SQL_NO_DATA;
    return true;
}

}  // namespace

bool open_member(EngineLink& link, const std::string& member, ds::Table& table, bool& has_rows, std::string& err) {
    // Gives the member's columns as a table without rows and tells through has_rows whether a read
    // would find some. The rows themselves come from read_member.
    MemberSource m;
    if (!find_source(link, member, m, err)) return false;
    Connection& conn = link.library->conn;
    std::string why;
    // Besides finding a row this has the server parse DBCONDITION=, so a faulty condition is
    // reported on opening the member and not first on reading it.
    if (!gives_a_row(conn, "select 1" + m.from + " limit 1", has_rows, why)) {
        err = "the query of member " + upper(member) + " failed: " + why;
        return false;
    }
    // a text without a length of its own may hold more than its variable: said now, as
    // the read of the rows would
    const std::string within = " from " + sql_name(link.schema) + "." + sql_name(m.stored) + " where " +
                               (link.condition.empty() ? std::string() : "(" + link.condition + ") and ");
    // A column with a declared size cannot hold more than its variable, so only those of length
    // 1024 are measured, with one query each. An empty member needs no check.
    for (const SourceColumn& c : m.columns) {
        if (!has_rows || c.kind != Kind::Text || c.var.length != kTextLength) continue;
        bool any = false;
        // The condition sits in parentheses inside this clause because AND binds tighter than OR:
        // without them "a = 1 or b = 2" would let rows with a = 1 through whatever their length.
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

// Looks the member up again rather than relying on an earlier open_member, so it can be called by
// itself and sees the columns as they are now. A null or empty BY list leaves the row order to the
// server.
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
            // At most one column can match, since describe_member refuses names that differ only
            // in case.
            for (const SourceColumn& s : m.columns)
                if (upper(s.name) == upper(b.name)) c = &s;
            if (c == nullptr) {
                err = "the BY variable " + b.name + " is not a column of the member";
                return false;
            }
            // Text is sorted in the "C" collation, by the bytes of the characters, so the order
            // does not change with the database's locale. Nulls count as lowest: first when
            // ascending and last when descending, the reverse of PostgreSQL's defaults, so both
            // are spelled out.
            q += (k ? ", " : "") +
                 (c->kind == Kind::Text ? sql_name(c->source) + "::text collate \"C\"" : sql_name(c->source)) +
                 (b.descending ? " desc nulls last" : " nulls first");
        }
        // within a group a table's rows keep their stored order, as a sorted file's do
        if (m.is_table) q += ", ctid";
    }

    Statement st(link.library->conn.dbc);
    std::string why;
    if (!st.exec(q, why)) {
        err = "the query of member " + upper(member) + " failed: " + why;
        return false;
    }
    return load_rows(st.h, m.columns, member, table, err);
}

// ---------------------------------------------------------------- sub-sessions

struct PassThrough::Impl {
    // This library is not entered in libraries(), so no libref leads to it, and its connection
    // ends with the PassThrough object.
    std::shared_ptr<Library> library;
};

PassThrough::PassThrough() : impl_(new Impl) {}
PassThrough::~PassThrough() = default;

std::unique_ptr<PassThrough> PassThrough::connect(const OptionList& options, std::string& err) {
    std::unique_ptr<PassThrough> p(new PassThrough);
    std::string note;
    // The name TERA serves for messages and the record only. The note, which lists the options, is
    // not passed on.
    p->impl_->library = make_library("TERA", "TERADATA", options, err, note);
    if (!p->impl_->library) return nullptr;
    return p;
}

bool PassThrough::execute(const std::string& raw, std::string& err) { return impl_->library->conn.run(raw, err); }

bool PassThrough::query(const std::string& raw, ResultSet& out, std::string& err) {
    // One query may turn into several statements; the last gives the rows and those before it
    // prepare for it. They share a connection, so whatever the earlier ones set up in the session
    // is there for the last.
    std::vector<std::string> statements = adapt_statement(raw);
    if (statements.empty()) {
        err = "the query is empty";
        return false;
    }
    Connection& conn = impl_->library->conn;
    for (size_t k = 0; k + 1 < statements.size(); ++k)
        if (!conn.run(statements[k], err)) return false;
    Statement st(conn.dbc);
    if (!st.exec(statements.back(), err)) return false;
    SQLSMALLINT count = 0;
    SQLNumResultCols(st.h, &count);
    // A statement without a result set, such as an update, has 0 columns.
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
        SQLDescribeColW(st.h, j, name, 256, &name_length, &type, &size, &digits, &nullable);
        ResultColumn c;
        // ODBC reports the full length of a name even when it was cut, so it is limited to the 255
        // units the buffer can hold beside the terminator.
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
                // A size of 0 or above 32767 is taken as no usable limit and replaced by 1024;
                // varchar(40) keeps 40. fetch_rows sizes its buffer from this length and fails on
                // a longer value.
                c.length = size >= 1 && size <= 32767 ? static_cast<int>(size) : kTextLength;
                break;
        }
        // Copies the name before the next line moves the column away, so these two lines cannot
        // change places.
        fetch.push_back({c.name, kind, c.length});
        out.columns.push_back(std::move(c));
    }
    // The receiver never stops the fetch, so the whole result is held in memory.
    return fetch_rows(
        st.h, fetch, "the query",
        [&](const std::vector<Cell>& row) {
            out.rows.push_back(row);
            return true;
        },
        err);
}

bool read_columns(const std::string& libref, const std::string& member, const std::vector<std::string>& names,
                  ResultSet& out, std::string& err) {
    // Reads by libref without a member link, so data set options play no part: the schema is the
    // library's and no condition is applied.
    std::shared_ptr<Library> l = library_of(libref);
    if (!l) {
        err = "the library " + upper(libref) + " is not a database library";
        return false;
    }
    std::string stored;
    bool is_table = false;
    if (!find_member(l->conn, l->schema, member, stored, is_table, err)) return false;
    std::vector<SourceColumn> all;
    if (!describe_member(l->conn, l->schema, stored, all, err, false)) return false;
    std::vector<const SourceColumn*> chosen;
    // The result follows the order of the names asked for, and a name given twice gives the column
    // twice. The pointers lead into the vector of columns, which must not change from here on.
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
        out.columns.push_back({chosen[j]->name, chosen[j]->var.numeric, chosen[j]->var.length, chosen[j]->var.format});
    }
    q += " from " + sql_name(l->schema) + "." + sql_name(stored);
    Statement st(l->conn.dbc);
    if (!st.exec(q, err)) return false;
    return fetch_rows(
        st.h, fetch, upper(libref) + "." + upper(member),
        [&](const std::vector<Cell>& row) {
            out.rows.push_back(row);
            return true;
        },
        err);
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
        // The names are checked before any file is made, so a refused result leaves the existing
        // data set untouched.
        std::string why = ds::check_variable_name(v.name);
        if (!why.empty()) {
            err = "the column " + c.name + " cannot be a variable: " + why;
            return false;
        }
        vars.push_back(v);
    }
    const std::string target = dir + "/" + lower(member) + ".csv";
    // The temporary file is in the same folder as the target, so it can be renamed into place and
    // readers never see a half-written CSV under the final name. For the member Sales the target
    // is sales.csv and the temporary name starts with .sales.tmp-.
    const std::string temp = dir + "/." + lower(member) + ".tmp-" + std::to_string(::getpid()) + "-" +
                             std::to_string(++g_read_number) + ".csv";
    DataSetFile file(temp, vars);
    if (!file.open(err)) return false;
    // Stops at the first failed write; close() below then reports it and both temporary files are
    // removed.
    for (const std::vector<Cell>& row : data.rows)
        if (!file.row(row)) break;
    if (!file.close(err)) {
        remove_file(temp);
        remove_file(ds::metadata_path(temp));
        return false;
    }
    bool moved = true;
    // The metadata goes first, so a new CSV does not appear before the description of its columns.
    // The flag is tested after the call, so the second rename is tried even if the first failed,
    // and one failure is enough to make the result false.
    for (auto [from, to] : {std::pair{ds::metadata_path(temp), ds::metadata_path(target)}, std::pair{temp, target}})
        moved = finish_temp_file(from, [&] { return std::rename(from.c_str(), to.c_str()) == 0; }) && moved;
    if (!moved) err = "WORK." + upper(member) + " cannot be written";
    return moved;
}

}  // namespace host::db
