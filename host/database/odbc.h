// The one door to unixODBC: every call of the engine and the table services goes
// through these functions. Each checks the return code, reads the diagnostic records
// of the handle once (when the call did not simply succeed) and keeps them on the
// handle until its next call, and traces the call in the log under the debug word
// "zodbc" (statements and messages masked).
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host::db::odbc {

// One diagnostic record.
struct Diagnostic {
    std::u16string state;  // five characters
    int32_t native = 0;
    std::u16string text;
};

// What watches the calls on a connection that reads: the connection's socket, the
// seconds a call may wait for the server (QUERY_TIMEOUT= and a grace) and the library.
struct Watched {
    int socket = -1;
    int seconds = 0;  // before the cancel
    int query_timeout = 0;
    std::string libref;
};

// An ODBC handle with the return code and the diagnostic records of its last call.
// A failed allocation leaves its records on the parent. A statement handle is
// watched as its connection is.
struct Handle {
    SQLSMALLINT type = 0;
    SQLHANDLE h = SQL_NULL_HANDLE;
    SQLRETURN last = SQL_SUCCESS;
    std::vector<Diagnostic> diagnostics;
    int socket = -1;  // of a connection: the one the driver opened at connecting, -1 unknown
    std::shared_ptr<const Watched> watched;

    bool valid() const { return h != SQL_NULL_HANDLE; }
};

inline bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// The records of the handle's last call as "SQLSTATE xxxxx: text" joined by blanks,
// masked; empty when there are none.
std::string message(const Handle& h);
// Whether one of the records has this state.
bool has_state(const Handle& h, const char16_t* state);
// Adds a record of the caller's own (its last call counts as failed).
void add_diagnostic(Handle& h, const char16_t* state, const std::u16string& text);

// An environment handle for ODBC 3 (the version attribute set).
SQLRETURN alloc_environment(Handle& out);
// A connection handle of an environment, or a statement handle of a connection.
SQLRETURN alloc(SQLSMALLINT type, Handle& parent, Handle& out);
// Frees the handle (nothing when it is null) and leaves it null.
SQLRETURN free(Handle& h);

SQLRETURN set_connect_attr(Handle& dbc, SQLINTEGER attribute, SQLULEN value);
SQLRETURN set_stmt_attr(Handle& st, SQLINTEGER attribute, SQLULEN value);
SQLRETURN set_stmt_attr_pointer(Handle& st, SQLINTEGER attribute, SQLPOINTER value);
// The connection string is never traced.
SQLRETURN driver_connect(Handle& dbc, std::u16string& text, SQLWCHAR* out, SQLSMALLINT capacity, SQLSMALLINT* produced);
SQLRETURN disconnect(Handle& dbc);
// Watches the calls that wait for the server on the connection and its statements
// from now on (nothing when query_timeout is 0 or the socket is not known): a
// statement or fetch the server has not answered after query_timeout seconds and a
// grace is cancelled (SQLCancel, from the watching thread), and the server is given
// a further grace to answer, as a cancel is served only when the server next checks
// for one; the call then fails with the server's cancel (57014). One the server has
// still not answered has the connection's socket shut down, fails with the timeout
// (state HYT00) and leaves the library unusable for the rest of the run, on every
// connection.
void watch(Handle& dbc, int query_timeout, const std::string& libref);
// Seconds a watched call waits beyond the query timeout before it is cancelled.
constexpr int kWatchGrace = 2;
// Seconds a cancelled call waits for the server's answer: another query timeout, at
// most 10.
inline int cancel_grace(int query_timeout) { return query_timeout < 10 ? query_timeout : 10; }
// Whether a watched call of the library was ended.
bool library_unusable(const std::string& libref);
SQLRETURN get_info(Handle& dbc, SQLUSMALLINT item, SQLPOINTER value, SQLSMALLINT capacity, SQLSMALLINT* length);
SQLRETURN end_tran(Handle& h, SQLSMALLINT completion);

// Runs a statement in UTF-8.
SQLRETURN exec_direct(Handle& st, const std::string& sql);
SQLRETURN exec_direct(Handle& st, std::u16string& sql);
// Binds a text as input parameter number (from 1) of the statement's next execution;
// value and length must live until then.
SQLRETURN bind_text_parameter(Handle& st, SQLUSMALLINT number, std::u16string& value, SQLLEN& length);
SQLRETURN num_result_cols(Handle& st, SQLSMALLINT* count);
SQLRETURN row_count(Handle& st, SQLLEN* rows);
SQLRETURN describe_col(Handle& st, SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT capacity, SQLSMALLINT* length,
                       SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable);
SQLRETURN bind_col(Handle& st, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER buffer, SQLLEN size,
                   SQLLEN* indicator);
SQLRETURN fetch(Handle& st);
// The next result of a statement of several (SQL_NO_DATA when there is none).
SQLRETURN more_results(Handle& st);
SQLRETURN free_stmt(Handle& st, SQLUSMALLINT option);

// Removes the communication and debug logs the driver leaves in /tmp for this
// process when its odbcinst.ini asks for them (Debian's does: CommLog = 1); the
// driver writes them again at each disconnect, so each disconnect ends with this.
void remove_driver_logs();

// Whether the debug word "zodbc" is set (read at each call).
bool tracing();

}  // namespace host::db::odbc
