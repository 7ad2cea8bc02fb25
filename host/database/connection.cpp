// The engine's connections and statements, over the ODBC layer, and its quoting.
#include <algorithm>
#include <chrono>

#include "host/database/dialect.h"
#include "host/database/engine_parts.h"
#include "host/database/text.h"

namespace host::db::parts {

namespace {

// Queried at both ends of a read: start_read keeps the names found, and end_read deallocates those
// that have been added since.
const char* const kPreparedNames = "select name from pg_catalog.pg_prepared_statements";

std::string seconds(int n) { return std::to_string(n) + (n == 1 ? " second" : " seconds"); }

}  // namespace

// text is taken by value so that this copy can be overwritten on each way out. After a failure the
// handles already allocated stay until close(), which skips the disconnect because connected is
// still false.
bool Connection::open(std::u16string text, std::string& err) {
    auto clear = [&] { std::fill(text.begin(), text.end(), u'\0'); };
    if (!odbc::succeeded(odbc::alloc_environment(env)) || !odbc::succeeded(odbc::alloc(SQL_HANDLE_DBC, env, dbc))) {
        err = "the ODBC driver manager cannot be used";
        clear();
        return false;
    }
    // A login timeout acts only on a connection attempt, so it has to be set before
    // driver_connect.
    if (!odbc::succeeded(odbc::set_connect_attr(dbc, SQL_ATTR_LOGIN_TIMEOUT, static_cast<SQLULEN>(login_timeout)))) {
        err = odbc::message(dbc);
        clear();
        return false;
    }
    std::vector<SQLWCHAR> out(1024);
    SQLSMALLINT produced = 0;
    const auto start = std::chrono::steady_clock::now();
    SQLRETURN rc = odbc::driver_connect(dbc, text, out.data(), static_cast<SQLSMALLINT>(out.size()), &produced);
    // The half second of tolerance below allows for a driver that gives up slightly early: with a
    // timeout of 15, a failure after 14.5 seconds or more counts as timed out.
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // both strings hold the password
    std::fill(out.begin(), out.end(), SQLWCHAR{0});
    clear();
    if (!odbc::succeeded(rc)) {
        // the driver says "timeout expired" with a state of its own: the time tells
        const bool timed_out = odbc::has_state(dbc, u"HYT00") || odbc::has_state(dbc, u"HYT01") ||
                               (login_timeout > 0 && waited >= login_timeout - 0.5);
        if (timed_out)
            err = "the login timed out after " + seconds(login_timeout) +
                  " (LOGIN_TIMEOUT=" + std::to_string(login_timeout) + ")";
        else
            err = odbc::message(dbc);
        return false;
    }
    // Set only once the login has succeeded, since end_read and close use it to decide whether
    // there is a session to act on.
    connected = true;
    odbc::watch(dbc, query_timeout, libref);
    return true;
}

// Stops at the first statement that fails; those before it have already run. The schema lookup is
// passed as a function, so it is made only if the rewrite needs the citext schema.
bool Connection::run(const std::string& sql, std::string& err) {
    for (const std::string& s : adapt_statement(sql, [this] { return citext_schema(); })) {
        Statement st(*this);
        if (!st.exec(s, err)) return false;
    }
    return true;
}

std::string Connection::citext_schema() {
    // An empty answer is kept too, so a missing extension or a failed lookup is not asked for
    // again on this connection.
    if (!citext) citext = ask_citext_schema(dbc);
    return *citext;
}

// Any failure yields an empty string, which makes the rewrite of a bare DATABASE leave out its
// citext cast.
std::string ask_citext_schema(odbc::Handle& dbc) {
    odbc::Handle st;
    std::string out;
    if (!odbc::succeeded(odbc::alloc(SQL_HANDLE_STMT, dbc, st))) return out;
    SQLWCHAR name[256];
    SQLLEN ind = 0;
    if (odbc::succeeded(odbc::exec_direct(st, std::string(kCitextSchemaQuery))) &&
        odbc::succeeded(odbc::bind_col(st, 1, SQL_C_WCHAR, name, sizeof name, &ind)) &&
        odbc::fetch(st) == SQL_SUCCESS && ind > 0)
        out = utf16_to_utf8(reinterpret_cast<const char16_t*>(name), static_cast<size_t>(ind) / 2);
    odbc::free(st);
    return out;
}

std::string Connection::info(SQLUSMALLINT item) {
    SQLWCHAR buffer[256];
    SQLSMALLINT n = 0;
    if (!odbc::succeeded(odbc::get_info(dbc, item, buffer, sizeof buffer, &n))) return "";
    // The length comes back in bytes, and a UTF-16 unit takes two.
    return utf16_to_utf8(reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(n) / 2);
}

// Timeout states are reworded only when a query timeout is set; otherwise the driver's own message
// is returned.
std::string Connection::failure(const odbc::Handle& st) const {
    // 57014: the server cancelled the statement (its statement_timeout)
    // HYT00 also when the server did not answer and the call was ended here
    if (query_timeout > 0 &&
        (odbc::has_state(st, u"HYT00") || odbc::has_state(st, u"HYT01") || odbc::has_state(st, u"57014")))
        return "the query timed out after " + seconds(query_timeout) +
               " (QUERY_TIMEOUT=" + std::to_string(query_timeout) + " of library " + libref + ")" +
               (odbc::library_unusable(libref)
                    ? ": the server did not answer, and the library is unusable for the rest of the run"
                    : "");
    return odbc::message(st);
}

bool Connection::set_search_path(bool local, std::string& err) {
    Statement st(*this);
    // ODBC keeps the addresses of a bound parameter and reads them at execution, so value and
    // length must live until exec returns.
    std::u16string value = utf8_to_utf16(search_path);
    SQLLEN length = 0;
    if (st.h.valid() && !odbc::succeeded(odbc::bind_text_parameter(st.h, 1, value, length))) {
        err = odbc::message(st.h);
        return false;
    }
    // With local true the setting lasts only until the transaction ends. If the handle could not
    // be made, binding was skipped and exec reports why.
    return st.exec(std::string("select pg_catalog.set_config('search_path', ?, ") + (local ? "true" : "false") + ")",
                   err);
}

bool Connection::begin_read(std::string& err, bool repeatable) {
    if (!reads) return true;
    // The previous read is ended first, so that the new one starts in a transaction of its own.
    end_read();
    return start_read(err, repeatable);
}

bool Connection::start_read(std::string& err, bool repeatable) {
    if (repeatable) {
        // PostgreSQL accepts the isolation level only before the first query of a transaction, so
        // this precedes the other statements.
        Statement st(*this);
        if (!st.exec("set transaction isolation level repeatable read", err)) return false;
    }
    for (const std::string& s : read_start) {
        Statement st(*this);
        if (!st.exec(s, err)) return false;
    }
    if (!set_search_path(true, err)) return false;
    // Unset means the names are unknown, while an empty set means there were none. If the listing
    // fails, prepared stays unset and end_read drops nothing, instead of taking every statement
    // for a new one.
    prepared.reset();
    std::vector<std::vector<std::string>> names;
    if (!text_rows(*this, kPreparedNames, 1, names, err)) return false;
    prepared.emplace();
    for (const std::vector<std::string>& n : names) prepared->insert(n[0]);
    return true;
}

void Connection::end_read() {
    if (!reads || !connected) return;
    // The rollback comes first because PostgreSQL refuses other statements in a failed
    // transaction. It also undoes the transaction-local search path.
    odbc::end_tran(dbc, SQL_ROLLBACK);
    if (odbc::library_unusable(libref)) return;
    std::string ignored;
    // a rollback keeps the session's advisory locks, which a condition may have taken:
    // a reading connection that took none of its own lets all it holds go
    if (!own_locks) {
        Statement st(*this);
        st.exec("select pg_catalog.pg_advisory_unlock_all()", ignored);
    }
    // and its prepared statements: those the read made (its statement handles are
    // freed by now) go, each by its name; the session's others (DBCONINIT='s, the
    // driver's own) stay, as do its settings
    std::vector<std::vector<std::string>> names;
    // The names are collected in full before any is deallocated. Errors are ignored here, as the
    // function has no way to report them.
    if (prepared && text_rows(*this, kPreparedNames, 1, names, ignored))
        for (const std::vector<std::string>& n : names)
            if (!prepared->count(n[0])) {
                Statement st(*this);
                st.exec("deallocate " + sql_name(n[0]), ignored);
            }
    prepared.reset();
    // Ends the transaction that the cleanup statements may have opened; neither released session
    // locks nor deallocated statements come back with a rollback.
    odbc::end_tran(dbc, SQL_ROLLBACK);
}

void Connection::close() {
    // the session's locks end with it
    if (reads && connected) odbc::end_tran(dbc, SQL_ROLLBACK);
    // ODBC refuses to disconnect while a transaction is open, hence the rollback before it. The
    // connection handle is then freed ahead of the environment it belongs to.
    if (dbc.valid() && connected) odbc::disconnect(dbc);
    odbc::free(dbc);
    odbc::free(env);
    connected = false;
}

// A constructor cannot return an error, so the reason is kept in unmade and h stays invalid; exec
// then fails with that text.
Statement::Statement(Connection& c) : conn(c) {
    if (!odbc::succeeded(odbc::alloc(SQL_HANDLE_STMT, conn.dbc, h))) {
        unmade = odbc::message(conn.dbc);
        if (unmade.empty()) unmade = "no statement handle";
        return;
    }
    if (conn.query_timeout > 0 &&
        !odbc::succeeded(odbc::set_stmt_attr(h, SQL_ATTR_QUERY_TIMEOUT, static_cast<SQLULEN>(conn.query_timeout)))) {
        // The message is read before the handle is freed, since the diagnostics go with it.
        unmade = odbc::message(h);
        odbc::free(h);
    }
}

Statement::~Statement() { odbc::free(h); }

bool Statement::exec(const std::string& sql, std::string& err) {
    if (!h.valid()) {
        err = unmade;
        return false;
    }
    const SQLRETURN rc = odbc::exec_direct(h, sql);
    // a statement that changed no rows answers NO_DATA in ODBC 3; that is a success
    if (odbc::succeeded(rc) || rc == SQL_NO_DATA) return true;
    // The diagnostics belong to this handle and must be read before the destructor frees it.
    err = conn.failure(h);
    return false;
}

std::string sql_name(const std::string& name) { return enclosed(name, '"', '"'); }
std::string sql_literal(const std::string& text) { return enclosed(text, '\'', '\''); }
std::string braced(const std::string& value) { return enclosed(value, '{', '}'); }

}  // namespace host::db::parts
