// The table services, extension "qjedcm": environment, connection and statement
// handles mapped one to one onto the ODBC wide-character calls of unixODBC.
//
// Character columns are bound as wide text with an indicator of our own and turned
// into the session encoding in the caller's buffer after every fetch: blank-filled to
// the bound size, or NUL-terminated when statement attribute 20023 is 1. Statements
// pass through the dialect adapter before they reach the server.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/database/dialect.h"
#include "host/database/engine_parts.h"
#include "host/database/odbc.h"
#include "host/database/qjedcm.h"
#include "host/database/text.h"
#include "host/host.h"
#include "table_services.h"

namespace host::db {

namespace {

// One bound character column. The driver keeps the addresses of wide and length until the column
// is unbound, so the object lives behind a unique_ptr and wide is not resized after the bind.
struct CharBinding {
    int32_t column = 0;
    char* target = nullptr;
    int64_t size = 0;
    int64_t* indicator = nullptr;  // null: the caller gave none
    std::vector<SQLWCHAR> wide;
    // Written by the driver at each fetch: the value's size in bytes, SQL_NULL_DATA, or
    // SQL_NO_TOTAL when it cannot tell the size.
    SQLLEN length = 0;
};

// One bound integer column. The driver writes the value straight into the caller's buffer; only
// the length comes here first, so that op_fetch can notice a NULL for which the caller gave no
// indicator.
struct IntBinding {
    int32_t column = 0;
    int64_t* indicator = nullptr;
    SQLLEN length = 0;
};

// One struct serves all three kinds. The header must stay the first member: callers hold a
// QJTSHANDLE*, and the ops cast it back to Handle*.
struct Handle {
    QJTSHANDLE header{};
    odbc::Handle odbc;  // with the records of its last call, the table services' own among them
    // Not owned, and null for an environment. Statements reach their connection through it when
    // they run, so a connection has to outlive its statements.
    Handle* parent = nullptr;
    // connection
    uint64_t dbms_flag = 0;
    bool login_timeout_set = false;
    // of a library's in-database road (its record's connection string): every
    // statement runs in a read-only transaction
    bool read_only = false;
    // Follows SQL_ATTR_AUTOCOMMIT as the driver last accepted it; next_read_only picks its SQL by
    // it.
    bool autocommit = true;
    // Unset means not asked yet, while an empty string is a real answer: the server has no such
    // schema.
    std::optional<std::string> citext;  // the citext extension's schema, once asked
    // statement
    uint64_t encoding = 0;
    // 1 ends values with NUL and fills with NUL; 0 fills with blanks and writes no terminator.
    uint64_t nul_terminate = 0;
    std::vector<std::unique_ptr<CharBinding>> chars;
    std::vector<std::unique_ptr<IntBinding>> ints;
};

// Codes without a case of their own, such as SQL_NEED_DATA or SQL_STILL_EXECUTING, come out as
// QJTS_ERROR.
uint32_t map_return(SQLRETURN rc) {
    switch (rc) {
        case SQL_SUCCESS:
            return QJTS_OK;
        case SQL_SUCCESS_WITH_INFO:
            return QJTS_INFO;
        case SQL_INVALID_HANDLE:
            return QJTS_INVALID_HANDLE;
        case SQL_NO_DATA:
            return QJTS_NO_DATA;
        default:
            return QJTS_ERROR;
    }
}

// LOGIN_TIMEOUT of the host's settings (the table's fallback when not given or not a
// number).
int login_timeout_setting() { return static_cast<int>(*number_setting(Setting::LOGIN_TIMEOUT)); }

// Null for a null pointer as well as for a handle of another kind, so one test in each op covers
// both.
Handle* as_handle(QJTSHANDLE* h, int32_t kind) {
    if (!h || !qjts_kind_is(h, kind)) return nullptr;
    return reinterpret_cast<Handle*>(h);
}

// Puts a record beside those of the driver, where op_get_diag_field and op_get_diag_rec find it in
// the same way.
void own_error(Handle* h, const char16_t* state, const std::u16string& text) {
    odbc::add_diagnostic(h->odbc, state, text);
}

// Declared ahead of their definitions because make_handle needs the tables, while the tables need
// the op functions that come after it.
extern void* const g_env_ops[QJTS_OP_COUNT];
extern void* const g_connection_ops[QJTS_OP_COUNT];
extern void* const g_statement_ops[QJTS_OP_COUNT];
extern void* const g_fallback_ops[QJTS_OP_COUNT];

// Wraps an ODBC handle that is already allocated and takes it over. The result is on the heap and
// is deleted by op_free_handle. The kind chooses the op table; the fallback table is the same for
// all.
Handle* make_handle(int32_t kind, odbc::Handle made, Handle* parent) {
    auto* h = new Handle;
    h->header.kind = kind;
    h->header.ops = kind == QJTS_KIND_ENV          ? g_env_ops
                    : kind == QJTS_KIND_CONNECTION ? g_connection_ops
                                                   : g_statement_ops;
    h->header.fallback = g_fallback_ops;
    h->odbc = std::move(made);
    h->parent = parent;
    return h;
}

// Makes a connection from an environment or a statement from a connection; any other pairing is an
// invalid handle. *made is null unless the allocation succeeds.
uint32_t op_alloc_handle(QJTSHANDLE* from, int32_t kind, QJTSHANDLE** made) {
    if (!from || !made) return QJTS_INVALID_HANDLE;
    *made = nullptr;
    Handle* parent = reinterpret_cast<Handle*>(from);
    // Kinds above 30 count as the kind 30 lower, so 32 asks for the same handle as 2.
    int32_t want = kind > 30 ? kind - 30 : kind;
    SQLSMALLINT type;
    if (qjts_kind_is(from, QJTS_KIND_ENV) && want == QJTS_KIND_CONNECTION)
        type = SQL_HANDLE_DBC;
    else if (qjts_kind_is(from, QJTS_KIND_CONNECTION) && want == QJTS_KIND_STATEMENT)
        type = SQL_HANDLE_STMT;
    else
        return QJTS_INVALID_HANDLE;
    odbc::Handle out;
    SQLRETURN rc = odbc::alloc(type, parent->odbc, out);
    if (!SQL_SUCCEEDED(rc)) return map_return(rc);
    // Success with info still yields a usable handle, and the caller gets both the handle and the
    // QJTS_INFO code.
    Handle* h = make_handle(want, std::move(out), parent);
    *made = &h->header;
    return map_return(rc);
}

// Takes a handle of any kind, as it sits in the shared fallback table. The wrapper is deleted
// whatever ODBC answers, so after any return the pointer is dead and its diagnostics are gone.
// Handles made from this one are not freed with it.
uint32_t op_free_handle(QJTSHANDLE* handle) {
    if (!handle) return QJTS_INVALID_HANDLE;
    Handle* h = reinterpret_cast<Handle*>(handle);
    SQLRETURN rc = odbc::free(h->odbc);
    delete h;
    return map_return(rc);
}

// The DBMS attribute is kept on the handle and does not reach the driver; all others are passed
// on.
uint32_t op_set_connect_attr(QJTSHANDLE* handle, int32_t attribute, uint64_t value, int32_t) {
    Handle* h = as_handle(handle, QJTS_KIND_CONNECTION);
    if (!h) return QJTS_INVALID_HANDLE;
    h->odbc.diagnostics.clear();
    if (attribute == QJTS_ATTR_DBMS) {
        h->dbms_flag = value;
        return QJTS_OK;
    }
    // Noted before the driver answers, so even a refused value keeps op_driver_connect from
    // putting the setting's limit in its place.
    if (attribute == SQL_ATTR_LOGIN_TIMEOUT) h->login_timeout_set = true;
    const SQLRETURN rc = odbc::set_connect_attr(h->odbc, attribute, static_cast<SQLULEN>(value));
    // Changed only on success, since next_read_only must go by the mode the session is really in.
    if (attribute == SQL_ATTR_AUTOCOMMIT && SQL_SUCCEEDED(rc)) h->autocommit = value != SQL_AUTOCOMMIT_OFF;
    return map_return(rc);
}

// The PostgreSQL driver reads braces only around PWD and ConnSettings: a braced DSN
// or UID whose value needs no braces (no ";", "{" or "}") is handed on bare.
std::u16string driver_connection(const char16_t* in, int32_t length) {
    // The length is a count of characters; a negative one gives an empty string and does not mean
    // NUL-terminated.
    std::u16string s(in, static_cast<size_t>(length < 0 ? 0 : length));
    std::u16string out;
    size_t i = 0;
    // Each round copies one key=value pair and its separator. For example, DSN={my db};UID={a;b}
    // becomes DSN=my db;UID={a;b}: the first value loses its braces, the second keeps them because
    // of the semicolon inside.
    while (i < s.size()) {
        size_t eq = s.find(u'=', i);
        // A rest without an equals sign is no pair and is copied unchanged.
        if (eq == std::u16string::npos) {
            out += s.substr(i);
            break;
        }
        std::u16string key = s.substr(i, eq - i);
        std::u16string upper_key;
        // Folds ASCII letters only, and only for the comparison below; the key goes out as the
        // caller wrote it.
        for (char16_t c : key) upper_key += (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
        size_t v = eq + 1, end;
        // Inside braces a semicolon does not end the value, and a doubled closing brace stands for
        // one literal brace. In {a}}b} the scan steps over the pair in the middle and stops at the
        // last brace. Without a closing brace the value runs to the end of the string.
        if (v < s.size() && s[v] == u'{') {
            end = v + 1;
            while (end < s.size() && !(s[end] == u'}' && (end + 1 >= s.size() || s[end + 1] != u'}')))
                end += s[end] == u'}' ? 2 : 1;
            end = end < s.size() ? end + 1 : s.size();
        } else {
            end = s.find(u';', v);
            if (end == std::u16string::npos) end = s.size();
        }
        std::u16string value = s.substr(v, end - v);
        // The size test comes first because front and back must not be called on an empty value,
        // and the subtraction of 2 must not wrap.
        bool bare_ok = (upper_key == u"DSN" || upper_key == u"UID") && value.size() >= 2 && value.front() == u'{' &&
                       value.back() == u'}' &&
                       value.substr(1, value.size() - 2).find_first_of(u";{}") == std::u16string::npos;
        out += key + u"=" + (bare_ok ? value.substr(1, value.size() - 2) : value);
        i = end;
        // The separator is copied only where the input had one, so a trailing semicolon is neither
        // added nor lost.
        if (i < s.size() && s[i] == u';') {
            out += u';';
            ++i;
        }
    }
    // This working copy can hold a password, so it is overwritten before it is released. The
    // returned string holds the same values and is overwritten by op_driver_connect.
    std::fill(s.begin(), s.end(), u'\0');
    return out;
}

// Logs in with the caller's connection string and hands back the completed one. The login timeout
// has to be set before the connect call, as ODBC applies it while connecting.
uint32_t op_driver_connect(QJTSHANDLE* handle, void*, const char16_t* in, int32_t in_length, char16_t* out,
                           int32_t out_capacity, int32_t* out_length, int32_t) {
    Handle* h = as_handle(handle, QJTS_KIND_CONNECTION);
    if (!h || !in) return QJTS_INVALID_HANDLE;
    h->odbc.diagnostics.clear();
    SQLSMALLINT produced = 0;
    // At least one element, so the driver has a buffer even when the caller gave no room for the
    // completed string.
    std::vector<SQLWCHAR> buffer(static_cast<size_t>(out_capacity > 0 ? out_capacity : 1));
    std::u16string text = driver_connection(in, in_length);
    // the login gives up as the engine's do, unless the caller set its own limit
    if (!h->login_timeout_set)
        odbc::set_connect_attr(h->odbc, SQL_ATTR_LOGIN_TIMEOUT, static_cast<SQLULEN>(login_timeout_setting()));
    SQLRETURN rc =
        odbc::driver_connect(h->odbc, text, buffer.data(), static_cast<SQLSMALLINT>(buffer.size()), &produced);
    // the in-database road's connection of a library is watched as the library's own
    if (odbc::succeeded(rc)) {
        // The library is looked up by the string as the caller gave it, not by the rewritten text.
        // A match puts the library's query timeout on the connection and makes next_read_only act
        // before each statement.
        std::u16string given(in, static_cast<size_t>(in_length > 0 ? in_length : 0));
        if (const parts::Library* l = parts::library_of_connection(given)) {
            odbc::watch(h->odbc, l->conn.query_timeout, l->libref);
            h->read_only = true;
        }
        std::fill(given.begin(), given.end(), u'\0');
    }
    std::fill(text.begin(), text.end(), u'\0');
    if (out && out_capacity > 0) {
        // Leaves room for the terminator. With a capacity of 10 and 25 characters produced, 9 are
        // copied and out[9] is the NUL.
        int32_t n = produced < out_capacity ? produced : out_capacity - 1;
        if (n < 0) n = 0;
        std::memcpy(out, buffer.data(), static_cast<size_t>(n) * 2);
        out[n] = 0;
    }
    // the completed string holds the password
    std::memset(buffer.data(), 0, buffer.size() * sizeof(SQLWCHAR));
    // The length before the cut, so a caller can tell that the string did not fit.
    if (out_length) *out_length = produced;
    return map_return(rc);
}

// Encoding and NUL termination are kept here and read at each fetch, so a change also applies to
// columns already bound.
uint32_t op_set_stmt_attr(QJTSHANDLE* handle, int32_t attribute, uint64_t value, int32_t) {
    Handle* h = as_handle(handle, QJTS_KIND_STATEMENT);
    if (!h) return QJTS_INVALID_HANDLE;
    h->odbc.diagnostics.clear();
    if (attribute == QJTS_ATTR_ENCODING) {
        h->encoding = value;
        return QJTS_OK;
    }
    if (attribute == QJTS_ATTR_NUL_TERMINATE) {
        h->nul_terminate = value ? 1 : 0;
        return QJTS_OK;
    }
    return map_return(odbc::set_stmt_attr(h->odbc, attribute, static_cast<SQLULEN>(value)));
}

// The width ODBC gives a numeric information item: 2 (SQLUSMALLINT) or 4 bytes, 0 for
// a text item.
int info_width(int32_t item) {
    // A further four-byte or text item needs a case here, since the default makes op_get_info pass
    // a two-byte variable.
    switch (item) {
        case SQL_USER_NAME:
        case SQL_DATABASE_NAME:
        case SQL_DRIVER_NAME:
        case SQL_SERVER_NAME:
        case SQL_DBMS_NAME:
        case SQL_DBMS_VER:
        case SQL_DRIVER_VER:
        case SQL_DATA_SOURCE_NAME:
            return 0;
        case SQL_MAX_CHAR_LITERAL_LEN:
        case SQL_MAX_ROW_SIZE:
        case SQL_MAX_STATEMENT_LEN:
        case SQL_MAX_BINARY_LITERAL_LEN:
        case SQL_MAX_INDEX_SIZE:
            return 4;
        default:
            return 2;
    }
}

uint32_t op_get_info(QJTSHANDLE* handle, int32_t item, void* value, int32_t capacity, int32_t* length) {
    Handle* h = as_handle(handle, QJTS_KIND_CONNECTION);
    if (!h || !value) return QJTS_INVALID_HANDLE;
    h->odbc.diagnostics.clear();
    // A negative capacity is not a size but a code for the number wanted: 8 bytes for
    // QJTS_IS_UINT64, 4 bytes for any other.
    if (capacity < 0) {
        uint64_t v = 0;
        SQLRETURN rc = SQL_SUCCESS;
        // QJTS_INFO_FORMATS is answered with 0 and without asking the driver.
        if (item != QJTS_INFO_FORMATS) {
            int w = info_width(item);
            // A text item cannot be delivered as a number.
            if (w == 0) return QJTS_ERROR;
            uint32_t v32 = 0;
            uint16_t v16 = 0;
            // The driver fills exactly the item's own width, so it gets a variable of that width,
            // and the value is widened afterwards. Writing into v directly would depend on byte
            // order.
            rc = odbc::get_info(h->odbc, static_cast<SQLUSMALLINT>(item), w == 4 ? static_cast<SQLPOINTER>(&v32) : &v16,
                                static_cast<SQLSMALLINT>(w), nullptr);
            v = w == 4 ? v32 : v16;
        }
        if (SQL_SUCCEEDED(rc)) {
            if (capacity == QJTS_IS_UINT64)
                std::memcpy(value, &v, 8);
            else {
                uint32_t v32 = static_cast<uint32_t>(v);
                std::memcpy(value, &v32, 4);
            }
        }
        if (length) *length = capacity == QJTS_IS_UINT64 ? 8 : 4;
        return map_return(rc);
    }
    SQLSMALLINT bytes = 0;
    SQLRETURN rc =
        odbc::get_info(h->odbc, static_cast<SQLUSMALLINT>(item), value, static_cast<SQLSMALLINT>(capacity), &bytes);
    // The driver counts bytes and the caller expects characters: 20 bytes are reported as 10.
    if (length) *length = bytes / 2;
    return map_return(rc);
}

// Closing also drops the column bindings here, so a caller has to bind again before fetching from
// the next result.
uint32_t op_free_stmt(QJTSHANDLE* handle, int32_t option) {
    Handle* h = as_handle(handle, QJTS_KIND_STATEMENT);
    if (!h) return QJTS_INVALID_HANDLE;
    h->odbc.diagnostics.clear();
    SQLRETURN rc = odbc::free_stmt(h->odbc, static_cast<SQLUSMALLINT>(option));
    if (option == SQL_CLOSE || option == SQL_UNBIND) {
        odbc::Handle& st = h->odbc;
        // The extra unbind would replace the records and return code of the call the caller asked
        // for, so both are put aside and restored.
        std::vector<odbc::Diagnostic> kept = std::move(st.diagnostics);
        odbc::free_stmt(st, SQL_UNBIND);
        st.diagnostics = std::move(kept);
        st.last = rc;
        // Only after the unbind: until then the driver still holds pointers into these objects.
        h->chars.clear();
        h->ints.clear();
    }
    return map_return(rc);
}

// The schema the citext extension is in on the connection's server, quoted; empty
// when it has none. Asked once, on a statement of its own.
std::string citext_schema(Handle& connection) {
    // The answer, an empty one included, is kept as long as the connection handle, so an extension
    // installed later is not noticed.
    if (!connection.citext) {
        connection.citext = parts::ask_citext_schema(connection.odbc);
    }
    return *connection.citext;
}

// Makes the next statement of a connection of a library's road run in a read-only
// transaction, whatever the one before did to the session's default: with
// autocommit, where each statement is a transaction of its own, the session's
// default; otherwise the transaction's own mode, which may become read-only at any
// time. The road's probes read the member's rows (one each), and the member's row
// security policies run in them. False with the records on st.
bool next_read_only(Handle& connection, odbc::Handle& st) {
    if (!connection.read_only) return true;
    // A statement of its own leaves the caller's statement, its bindings and its cursor alone.
    odbc::Handle own;
    bool good = SQL_SUCCEEDED(odbc::alloc(SQL_HANDLE_STMT, connection.odbc, own)) &&
                SQL_SUCCEEDED(odbc::exec_direct(own, connection.autocommit
                                                         ? "set session characteristics as transaction read only"
                                                         : "set transaction read only"));
    // If not even the statement could be allocated, the records are on the connection. They are
    // copied before own is freed.
    if (!good) st.diagnostics = own.valid() ? own.diagnostics : connection.odbc.diagnostics;
    odbc::free(own);
    return good;
}

// Runs the parts the dialect adapter makes of one statement, in order and on the same ODBC
// statement, so the result left open for fetching is that of the last part run. The first failing
// part ends the run.
uint32_t op_exec_direct(QJTSHANDLE* handle, const char16_t* text, int32_t length) {
    Handle* h = as_handle(handle, QJTS_KIND_STATEMENT);
    if (!h || !text) return QJTS_INVALID_HANDLE;
    h->odbc.diagnostics.clear();
    // Here a negative length does mean NUL-terminated text.
    if (length < 0) length = static_cast<int32_t>(std::char_traits<char16_t>::length(text));
    std::string narrow = utf16_to_utf8(text, static_cast<size_t>(length));
    // The schema is passed as a function so that the server is asked only if the adapter calls for
    // it.
    std::vector<std::string> parts = adapt_statement(narrow, [h] { return citext_schema(*h->parent); });
    SQLRETURN last = SQL_SUCCESS;
    bool info = false;
    for (size_t i = 0; i < parts.size(); ++i) {
        // Closes the cursor of the part before. It calls ODBC directly because op_free_stmt would
        // also drop the caller's bindings.
        if (i > 0) odbc::free_stmt(h->odbc, SQL_CLOSE);
        // Repeated before each part, since a part may itself have changed the session's or the
        // transaction's mode.
        if (!next_read_only(*h->parent, h->odbc)) {
            // The failure happened on another statement, so the return code is set by hand for
            // SQL_DIAG_RETURNCODE to report.
            h->odbc.last = last = SQL_ERROR;
            break;
        }
        last = odbc::exec_direct(h->odbc, parts[i]);
        if (last == SQL_SUCCESS_WITH_INFO) info = true;
        // NO_DATA only says that this part changed no rows, so the parts after it still run.
        if (!SQL_SUCCEEDED(last) && last != SQL_NO_DATA) break;
    }
    // a statement that changed no rows answers NO_DATA in ODBC 3; that is a success
    if (last == SQL_NO_DATA) last = SQL_SUCCESS;
    // An earlier part's info is not lost: info followed by plain success answers QJTS_INFO.
    if (last == SQL_SUCCESS && info) last = SQL_SUCCESS_WITH_INFO;
    return map_return(last);
}

uint32_t op_num_result_cols(QJTSHANDLE* handle, int32_t* columns) {
    Handle* h = as_handle(handle, QJTS_KIND_STATEMENT);
    if (!h || !columns) return QJTS_INVALID_HANDLE;
    h->odbc.diagnostics.clear();
    // ODBC writes a 16-bit count, so it goes into a local of that width and is widened for the
    // caller.
    SQLSMALLINT n = 0;
    SQLRETURN rc = odbc::num_result_cols(h->odbc, &n);
    *columns = n;
    return map_return(rc);
}

uint32_t op_row_count(QJTSHANDLE* handle, int64_t* rows) {
    Handle* h = as_handle(handle, QJTS_KIND_STATEMENT);
    if (!h || !rows) return QJTS_INVALID_HANDLE;
    h->odbc.diagnostics.clear();
    // Starts at 0 for a call that sets nothing; a driver may also answer -1 when it does not know
    // the count.
    SQLLEN n = 0;
    SQLRETURN rc = odbc::row_count(h->odbc, &n);
    *rows = n;
    return map_return(rc);
}

// The name goes directly into the caller's buffer. The other results pass through locals of ODBC's
// widths, and each of their pointers may be null.
uint32_t op_describe_col(QJTSHANDLE* handle, int32_t column, char16_t* name, int32_t capacity, int32_t* name_length,
                         int32_t* type, int64_t* size, int32_t* digits, int32_t* nullable) {
    Handle* h = as_handle(handle, QJTS_KIND_STATEMENT);
    if (!h) return QJTS_INVALID_HANDLE;
    h->odbc.diagnostics.clear();
    SQLSMALLINT len = 0, t = 0, d = 0, nl = 0;
    SQLULEN sz = 0;
    SQLRETURN rc = odbc::describe_col(h->odbc, static_cast<SQLUSMALLINT>(column), reinterpret_cast<SQLWCHAR*>(name),
                                      static_cast<SQLSMALLINT>(capacity), &len, &t, &sz, &d, &nl);
    if (name_length) *name_length = len;
    if (type) *type = t;
    if (size) *size = static_cast<int64_t>(sz);
    if (digits) *digits = d;
    if (nullable) *nullable = nl;
    return map_return(rc);
}

// A caller can say "no indicator" by null or by the marker value QJTS_NO_INDICATOR. Both become
// null, so the marker is not written to as if it were an address.
int64_t* caller_indicator(int64_t* indicator) {
    return reinterpret_cast<uint64_t>(indicator) == QJTS_NO_INDICATOR ? nullptr : indicator;
}

// Registers a column with the driver and remembers what op_fetch needs to finish it. Binding
// copies no data.
uint32_t op_bind_col(QJTSHANDLE* handle, int32_t column, int32_t type, void* buffer, int64_t size, int64_t* indicator) {
    Handle* h = as_handle(handle, QJTS_KIND_STATEMENT);
    if (!h || !buffer) return QJTS_INVALID_HANDLE;
    h->odbc.diagnostics.clear();
    if (type == QJTS_BIND_CHAR) {
        if (size < 1) {
            own_error(h, u"HY090", u"Invalid string or buffer length");
            return QJTS_ERROR;
        }
        auto b = std::make_unique<CharBinding>();
        b->column = column;
        b->target = static_cast<char*>(buffer);
        b->size = size;
        b->indicator = caller_indicator(indicator);
        // one wide character per byte of the session encoding, and the terminator
        b->wide.resize(static_cast<size_t>(size) + 1);
        // The size is given in bytes, terminator included: a caller size of 8 makes 9 wide
        // characters, thus 18 bytes.
        SQLRETURN rc = odbc::bind_col(h->odbc, static_cast<SQLUSMALLINT>(column), SQL_C_WCHAR, b->wide.data(),
                                      static_cast<SQLLEN>(b->wide.size() * sizeof(SQLWCHAR)), &b->length);
        // Moving the pointer into the list does not move the binding, so the addresses just given
        // to the driver stay valid. After a failed bind it is simply dropped.
        if (SQL_SUCCEEDED(rc)) h->chars.push_back(std::move(b));
        return map_return(rc);
    }
    if (type == QJTS_BIND_INT32) {
        auto b = std::make_unique<IntBinding>();
        b->column = column;
        b->indicator = caller_indicator(indicator);
        SQLRETURN rc = odbc::bind_col(h->odbc, static_cast<SQLUSMALLINT>(column), SQL_C_SLONG, buffer, 4, &b->length);
        if (SQL_SUCCEEDED(rc)) h->ints.push_back(std::move(b));
        return map_return(rc);
    }
    own_error(h, u"HY003", u"Program type out of range");
    return QJTS_ERROR;
}

// Fetches one row, then passes on the lengths and converts the character columns into the callers'
// buffers. At the end of the data or on an error no character buffer is touched.
uint32_t op_fetch(QJTSHANDLE* handle) {
    Handle* h = as_handle(handle, QJTS_KIND_STATEMENT);
    if (!h) return QJTS_INVALID_HANDLE;
    h->odbc.diagnostics.clear();
    SQLRETURN rc = odbc::fetch(h->odbc);
    if (!SQL_SUCCEEDED(rc)) return map_return(rc);
    // Only remembered at first, so that the remaining columns are still filled before the error is
    // returned.
    bool null_without_indicator = false;
    for (auto& b : h->ints) {
        if (b->indicator)
            *b->indicator = b->length;
        else if (b->length == SQL_NULL_DATA)
            null_without_indicator = true;
    }
    int encoding = static_cast<int>(h->encoding);
    for (auto& b : h->chars) {
        // Bytes available for text: of a size of 10, all 10 when blank-filled and 9 when a NUL
        // must follow.
        size_t room = static_cast<size_t>(b->size) - (h->nul_terminate ? 1 : 0);
        if (b->size == 1 && h->nul_terminate) room = 0;
        if (b->length == SQL_NULL_DATA) {
            if (b->indicator)
                *b->indicator = SQL_NULL_DATA;
            else
                null_without_indicator = true;
            // A NULL fills the whole buffer, so nothing of the previous row remains in it.
            std::memset(b->target, h->nul_terminate ? 0 : ' ', static_cast<size_t>(b->size));
            continue;
        }
        // With no total known, the whole buffer except its terminator is taken as text.
        size_t got = b->length == SQL_NO_TOTAL ? b->wide.size() - 1 : static_cast<size_t>(b->length) / sizeof(SQLWCHAR);
        // For a cut value the driver reports the full length. With a size of 8, a value of 20
        // characters gives 40 bytes and got 20, though only 8 characters arrived.
        if (got > b->wide.size() - 1) got = b->wide.size() - 1;
        std::string text = utf16_to_session(reinterpret_cast<const char16_t*>(b->wide.data()), got, encoding);
        // The limit is in bytes after conversion, which can exceed the number of characters: 10
        // characters, two of them taking two bytes, make 12 bytes.
        size_t n = text.size() < room ? text.size() : room;
        std::memcpy(b->target, text.data(), n);
        if (h->nul_terminate)
            std::memset(b->target + n, 0, static_cast<size_t>(b->size) - n);
        else
            std::memset(b->target + n, ' ', static_cast<size_t>(b->size) - n);
        // The size before the cut to room, so a value above the bound size tells the caller of the
        // truncation.
        if (b->indicator) *b->indicator = static_cast<int64_t>(text.size());
    }
    // Replaces the driver's success. The cursor has already moved on, so another fetch gives the
    // next row and not this one.
    if (null_without_indicator) {
        own_error(h, u"22002", u"Indicator variable required but not supplied");
        return QJTS_ERROR;
    }
    return map_return(rc);
}

// Serves two kinds, so the kinds are tested here instead of through as_handle. For an environment,
// ODBC ends the transactions of all its connections.
uint32_t op_end_tran(QJTSHANDLE* handle, int32_t completion) {
    Handle* h = reinterpret_cast<Handle*>(handle);
    if (!h || !(qjts_kind_is(handle, QJTS_KIND_CONNECTION) || qjts_kind_is(handle, QJTS_KIND_ENV)))
        return QJTS_INVALID_HANDLE;
    h->odbc.diagnostics.clear();
    return map_return(odbc::end_tran(h->odbc, static_cast<SQLSMALLINT>(completion)));
}

// Ends the session only; the handle itself lasts until op_free_handle.
uint32_t op_disconnect(QJTSHANDLE* handle) {
    Handle* h = as_handle(handle, QJTS_KIND_CONNECTION);
    if (!h) return QJTS_INVALID_HANDLE;
    h->odbc.diagnostics.clear();
    return map_return(odbc::disconnect(h->odbc));
}

// The diagnostic records are those the handle's last call left (read once, when the
// call ended).
uint32_t op_get_diag_field(QJTSHANDLE* handle, int32_t record, int32_t field, void* value, int32_t, int32_t* length) {
    // The kind is not checked, as this serves every kind of handle. The records are not cleared
    // either, so they can be read repeatedly.
    if (!handle || !value) return QJTS_INVALID_HANDLE;
    Handle* h = reinterpret_cast<Handle*>(handle);
    const std::vector<odbc::Diagnostic>& d = h->odbc.diagnostics;
    // Record 0 is the header and the records count from 1. With two records, asking for record 3
    // gives QJTS_NO_DATA, while an unsupported field of record 2 gives QJTS_ERROR.
    int32_t n = 0;
    if (record == 0 && field == SQL_DIAG_NUMBER)
        n = static_cast<int32_t>(d.size());
    else if (record == 0 && field == SQL_DIAG_RETURNCODE)
        n = h->odbc.last;
    else if (field == SQL_DIAG_NATIVE && record >= 1 && record <= static_cast<int32_t>(d.size()))
        n = d[static_cast<size_t>(record - 1)].native;
    else
        return record > static_cast<int32_t>(d.size()) ? QJTS_NO_DATA : QJTS_ERROR;
    // Every field supported here is a 4-byte integer, so value needs room for 4 bytes whatever the
    // field.
    std::memcpy(value, &n, 4);
    if (length) *length = 4;
    return QJTS_OK;
}

uint32_t op_get_diag_rec(QJTSHANDLE* handle, int32_t record, char16_t* state, int32_t* native, char16_t* text,
                         int32_t capacity, int32_t* length) {
    if (!handle) return QJTS_INVALID_HANDLE;
    Handle* h = reinterpret_cast<Handle*>(handle);
    const std::vector<odbc::Diagnostic>& all = h->odbc.diagnostics;
    if (record < 1 || record > static_cast<int32_t>(all.size())) return QJTS_NO_DATA;
    const odbc::Diagnostic& d = all[static_cast<size_t>(record - 1)];
    if (state) {
        // Five UTF-16 characters of SQLSTATE; the caller's buffer needs a sixth for the
        // terminator.
        std::memcpy(state, d.state.data(), 10);
        state[5] = 0;
    }
    if (native) *native = d.native;
    const int32_t n = static_cast<int32_t>(d.text.size());
    // The full length, set even without a text buffer, so a caller can ask for the size first.
    if (length) *length = n;
    if (text && capacity > 0) {
        // With a capacity of 6 and a text of 20 characters, 5 are copied, text[5] is the NUL, and
        // the answer is QJTS_INFO.
        int32_t k = n < capacity ? n : capacity - 1;
        std::memcpy(text, d.text.data(), static_cast<size_t>(k) * 2);
        text[k] = 0;
        if (k < n) return QJTS_INFO;
    }
    return QJTS_OK;
}

// The cast drops the signature, so the compiler cannot notice a function placed in the wrong slot
// or one whose parameters differ from what the caller passes.
#define QJ_OP(fn) reinterpret_cast<void*>(&fn)

// A function's position is its op number and is the same in all four tables; null marks an op this
// kind does not have in its own table.
void* const g_env_ops[QJTS_OP_COUNT] = {QJ_OP(op_alloc_handle),
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        QJ_OP(op_end_tran),
                                        nullptr,
                                        nullptr,
                                        nullptr};
// Shares the allocation and transaction slots with the environment; here allocation makes
// statements.
void* const g_connection_ops[QJTS_OP_COUNT] = {QJ_OP(op_alloc_handle),
                                               nullptr,
                                               QJ_OP(op_set_connect_attr),
                                               QJ_OP(op_driver_connect),
                                               nullptr,
                                               QJ_OP(op_get_info),
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               QJ_OP(op_end_tran),
                                               QJ_OP(op_disconnect),
                                               nullptr,
                                               nullptr};
// The first slot is null because nothing is allocated from a statement.
void* const g_statement_ops[QJTS_OP_COUNT] = {nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              QJ_OP(op_set_stmt_attr),
                                              nullptr,
                                              QJ_OP(op_exec_direct),
                                              QJ_OP(op_num_result_cols),
                                              QJ_OP(op_row_count),
                                              QJ_OP(op_free_stmt),
                                              QJ_OP(op_describe_col),
                                              QJ_OP(op_bind_col),
                                              QJ_OP(op_fetch),
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr};
// Fills just the slots that the three tables above leave null: freeing and the two diagnostic
// reads, which work alike for every kind.
void* const g_fallback_ops[QJTS_OP_COUNT] = {nullptr,
                                             QJ_OP(op_free_handle),
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             nullptr,
                                             QJ_OP(op_get_diag_field),
                                             QJ_OP(op_get_diag_rec)};

}  // namespace

// Returns the environment handle from which connections, and from those statements, are allocated,
// or null when ODBC gives no environment. Both parameters are ignored. The caller owns the result
// and releases it through the free op in the fallback table.
void* make_table_services(ZTSEXTENSION*, ZTSOBJECT*) {
    odbc::Handle env;
    if (!SQL_SUCCEEDED(odbc::alloc_environment(env))) {
        odbc::free(env);
        return nullptr;
    }
    Handle* h = make_handle(QJTS_KIND_ENV, std::move(env), nullptr);
    return &h->header;
}

}  // namespace host::db
