// The engine's connections and statements, over the ODBC layer, and its quoting.
#include <algorithm>

#include "host/database/dialect.h"
#include "host/database/engine_parts.h"
#include "host/database/text.h"

namespace host::db::parts {

bool Connection::open(std::u16string text, std::string& err) {
    auto clear = [&] { std::fill(text.begin(), text.end(), u'\0'); };
    if (!odbc::succeeded(odbc::alloc_environment(env)) || !odbc::succeeded(odbc::alloc(SQL_HANDLE_DBC, env, dbc))) {
        err = "the ODBC driver manager cannot be used";
        clear();
        return false;
    }
    std::vector<SQLWCHAR> out(1024);
    SQLSMALLINT produced = 0;
    SQLRETURN rc = odbc::driver_connect(dbc, text, out.data(), static_cast<SQLSMALLINT>(out.size()), &produced);
    // both strings hold the password
    std::fill(out.begin(), out.end(), SQLWCHAR{0});
    clear();
    if (!odbc::succeeded(rc)) {
        err = odbc::message(dbc);
        return false;
    }
    connected = true;
    return true;
}

bool Connection::run(const std::string& sql, std::string& err) {
    for (const std::string& s : adapt_statement(sql)) {
        Statement st(*this);
        if (!st.exec(s, err)) return false;
    }
    return true;
}

std::string Connection::info(SQLUSMALLINT item) {
    SQLWCHAR buffer[256];
    SQLSMALLINT n = 0;
    if (!odbc::succeeded(odbc::get_info(dbc, item, buffer, sizeof buffer, &n))) return "";
    return utf16_to_utf8(reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(n) / 2);
}

void Connection::close() {
    if (dbc.valid() && connected) odbc::disconnect(dbc);
    odbc::free(dbc);
    odbc::free(env);
    connected = false;
}

Statement::Statement(Connection& conn) {
    if (!odbc::succeeded(odbc::alloc(SQL_HANDLE_STMT, conn.dbc, h))) {
        unmade = odbc::message(conn.dbc);
        if (unmade.empty()) unmade = "no statement handle";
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
    err = odbc::message(h);
    return false;
}

std::string sql_name(const std::string& name) { return enclosed(name, '"', '"'); }
std::string sql_literal(const std::string& text) { return enclosed(text, '\'', '\''); }
std::string braced(const std::string& value) { return enclosed(value, '{', '}'); }

}  // namespace host::db::parts
