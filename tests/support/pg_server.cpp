/*
 * Gives database tests their access to a PostgreSQL test server through the host's table services.
 * Credentials come from files in a state directory, are joined into an ODBC connection string, and
 * a Session turns that string into a chain of environment, connection and statement handles.
 * Schema opens short-lived Sessions of its own to create and drop a schema, so it holds no
 * connection between the two. Failures are reported to GoogleTest without stopping the test, so
 * later code has to cope with null handles and empty strings.
 */
#include "support/pg_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "host/database/text.h"
#include "host/host.h"

// The driver manager, the driver and the libraries the driver loads keep a few
// allocations for the life of the process; a driver that is already unloaded leaves
// frames without names.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer calls this hook by name and matches each pattern as a substring, so "libldap"
    // without a suffix also covers versioned library names.
    return "leak:libodbc.so\n"
           "leak:libodbcinst.so\n"
           "leak:psqlodbcw.so\n"
           "leak:libpq.so\n"
           "leak:libcrypto.so\n"
           "leak:libssl.so\n"
           "leak:libgssapi_krb5.so\n"
           "leak:libkrb5.so\n"
           "leak:libk5crypto.so\n"
           "leak:libldap\n"
           "leak:liblber\n"
           "leak:libsasl2.so\n"
           "leak:libgnutls.so\n"
           "leak:<unknown module>\n";
}

namespace vmdb {

std::string state_dir() {
    // The initializer runs once, at the first call, and points ODBCINI at the test data sources,
    // overwriting a value already set. It has to run before the driver manager looks up a data
    // source.
    static const std::string dir = [] {
        std::string d = std::string(VM_BINARY_DIR) + "/pgtest";
        setenv("ODBCINI", (d + "/odbc.ini").c_str(), 1);
        return d;
    }();
    return dir;
}

std::string read_state(const std::string& name) {
    std::ifstream in(state_dir() + "/" + name);
    if (!in) {
        ADD_FAILURE() << "the test server's state file " << name << " is missing: the server fixture did not run";
        return {};
    }
    // The content is returned byte for byte, so a newline at the end of a state file would become
    // part of the user name or password.
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string owner_password() { return read_state("owner.password"); }
std::string reader_password() { return read_state("reader.password"); }

std::string odbc_braced(const std::string& value) { return host::db::enclosed(value, '{', '}'); }
std::string sql_quoted(const std::string& name) { return host::db::enclosed(name, '"', '"'); }

std::string upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which bytes above 127 give where char is signed.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string connection_string(const std::string& dsn, bool reader, const std::string& schema) {
    std::string role = reader ? "reader" : "owner";
    // the driver takes braces around the password and the settings only
    std::string s = "DSN=" + dsn + ";UID=" + read_state(role + ".user") +
                    ";PWD=" + odbc_braced(read_state(role + ".password")) + ";";
    // Quoting is nested: the schema is quoted as an SQL name first, then the whole setting is
    // braced for the driver. Schema Ab gives ConnSettings={set search_path to "Ab", syslib};
    if (!schema.empty())
        s += "ConnSettings=" + odbc_braced("set search_path to " + sql_quoted(schema) + ", syslib") + ";";
    return s;
}

std::u16string wide(const std::string& s) { return host::db::utf8_to_utf16(s); }
std::string narrow(const char16_t* s, size_t n) { return host::db::utf16_to_utf8(s, n); }

namespace {

// The hash is taken from the full test name before it is cut to 30 characters, so tests with the
// same beginning still get different tags. The length stays below PostgreSQL's 63-byte limit: 4 +
// 30 + 1 + 8 + 1 is 44, plus the process id. Two Schema objects in one test get the same name, so
// on one database the second would drop the first.
std::string test_schema_name() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string n = info ? std::string(info->test_suite_name()) + "_" + info->name() : "t";
    char tag[17];
    std::snprintf(tag, sizeof tag, "%08zx", std::hash<std::string>{}(n)&0xffffffffu);
    n = n.substr(0, 30);
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    // mixed case, so unqualified names are matched as stored
    return "Tst_" + n + "_" + tag + "_" + std::to_string(getpid());
}

}  // namespace

// The drop clears what an earlier run with the same process id may have left, and its status is
// ignored. The grant lets sessions of the reader role work in the schema too.
Schema::Schema(const std::string& database) : name_(test_schema_name()), database_(database) {
    Session s(connection_string(database));
    s.exec("drop schema if exists " + sql_quoted(name_) + " cascade");
    EXPECT_EQ(s.exec("create schema " + sql_quoted(name_)), 0u) << s.diagnostics(s.stmt);
    s.exec("grant usage, create on schema " + sql_quoted(name_) + " to vm_reader");
}

Schema::~Schema() {
    Session s(connection_string(database_));
    s.exec("drop schema if exists " + sql_quoted(name_) + " cascade");
}

Session::Session(const std::string& connection) {
    // Called for its side effect: ODBCINI must be set before the driver is asked to connect, even
    // when the caller built the connection string by hand.
    state_dir();
    ZTSOBJECT* kernel = host::current().record()->kernel;
    auto load = reinterpret_cast<ZTSKLOADEXTFN>(kernel->fns[KERNEL_SLOT_LOAD_EXTENSION]);
    // The 6 is the length of the extension name in UTF-16 units. A host must already be current,
    // since the kernel is taken from its record.
    ext = load(kernel, u"qjedcm", 6, nullptr);
    if (!ext) {
        ADD_FAILURE() << "the table services did not load";
        return;
    }
    env = static_cast<QJTSHANDLE*>(reinterpret_cast<ZTSEXTCREATEFN>(ext->fns[ZTSEXT_SLOT_CREATE])(ext, nullptr));
    if (!env) {
        ADD_FAILURE() << "no environment handle";
        return;
    }
    EXPECT_EQ(op<qjts_alloc_handle_fn>(env, QJTS_OP_ALLOC_HANDLE)(env, QJTS_KIND_CONNECTION, &dbc), 0u);
    std::u16string w = wide(connection);
    char16_t out[1024];
    int32_t out_length = 0;
    connect_status = op<qjts_driver_connect_fn>(dbc, QJTS_OP_DRIVER_CONNECT)(
        dbc, nullptr, w.data(), static_cast<int32_t>(w.size()), out, 1024, &out_length, 0);
    // A status of QJTS_INFO counts as connected. On a real failure stmt stays null, which makes
    // exec return QJTS_INVALID_HANDLE, while dbc is kept for the destructor to free.
    if (connect_status != 0 && connect_status != QJTS_INFO) {
        ADD_FAILURE() << "cannot connect to the test server: " << diagnostics(dbc);
        return;
    }
    EXPECT_EQ(op<qjts_alloc_handle_fn>(dbc, QJTS_OP_ALLOC_HANDLE)(dbc, QJTS_KIND_STATEMENT, &stmt), 0u);
}

// Handles go in the reverse order of their creation, and the extension last because their
// operations come from it. The null checks cover a constructor that returned early, and disconnect
// is skipped for a connection that was never made.
Session::~Session() {
    if (stmt) op<qjts_free_handle_fn>(stmt, QJTS_OP_FREE_HANDLE)(stmt);
    if (dbc) {
        if (connect_status == 0 || connect_status == QJTS_INFO) op<qjts_disconnect_fn>(dbc, QJTS_OP_DISCONNECT)(dbc);
        op<qjts_free_handle_fn>(dbc, QJTS_OP_FREE_HANDLE)(dbc);
    }
    if (env) op<qjts_free_handle_fn>(env, QJTS_OP_FREE_HANDLE)(env);
    if (ext) ext->release(ext);
}

uint32_t Session::exec(const std::string& sql) {
    if (!stmt) return QJTS_INVALID_HANDLE;
    // One statement handle serves all calls, so it is reset before the next execution.
    op<qjts_free_stmt_fn>(stmt, QJTS_OP_FREE_STMT)(stmt, 0);
    std::u16string w = wide(sql);
    return op<qjts_exec_direct_fn>(stmt, QJTS_OP_EXEC_DIRECT)(stmt, w.data(), static_cast<int32_t>(w.size()));
}

// Returns "error: ..." in place of rows when execution fails, and sets status either way. A row
// holding 1 and NULL comes out as "1|<null>" and a newline.
std::string Session::query(const std::string& sql, uint32_t* status) {
    uint32_t rc = exec(sql);
    if (status) *status = rc;
    if (rc != 0 && rc != QJTS_INFO) return "error: " + diagnostics(stmt);
    int32_t columns = 0;
    op<qjts_num_result_cols_fn>(stmt, QJTS_OP_NUM_RESULT_COLS)(stmt, &columns);
    std::vector<std::vector<char>> cells(static_cast<size_t>(columns));
    std::vector<int64_t> indicators(static_cast<size_t>(columns));
    // Cells are read back as C strings below, so termination is switched on for the fetches and
    // off again after the loop, which both breaks reach.
    op<qjts_set_attr_fn>(stmt, QJTS_OP_SET_STMT_ATTR)(stmt, QJTS_ATTR_NUL_TERMINATE, 1, QJTS_IS_UINT32);
    for (int32_t c = 0; c < columns; ++c) {
        // Each buffer gets its final size before its address is bound; resizing it later would
        // leave the driver writing to freed memory. Column numbers start at 1.
        cells[static_cast<size_t>(c)].resize(2048);
        op<qjts_bind_col_fn>(stmt, QJTS_OP_BIND_COL)(stmt, c + 1, QJTS_BIND_CHAR, cells[static_cast<size_t>(c)].data(),
                                                     2048, &indicators[static_cast<size_t>(c)]);
    }
    std::string out;
    for (;;) {
        uint32_t f = op<qjts_fetch_fn>(stmt, QJTS_OP_FETCH)(stmt);
        if (f == QJTS_NO_DATA) break;
        // Rows fetched before the error stay in the result, with the error text after them.
        if (f != 0 && f != QJTS_INFO) {
            out += "fetch error: " + diagnostics(stmt);
            break;
        }
        for (int32_t c = 0; c < columns; ++c) {
            if (c) out += "|";
            out +=
                indicators[static_cast<size_t>(c)] < 0 ? "<null>" : std::string(cells[static_cast<size_t>(c)].data());
        }
        out += "\n";
    }
    op<qjts_set_attr_fn>(stmt, QJTS_OP_SET_STMT_ATTR)(stmt, QJTS_ATTR_NUL_TERMINATE, 0, QJTS_IS_UINT32);
    return out;
}

std::string Session::diagnostics(QJTSHANDLE* handle) {
    int32_t n = 0;
    // This call asks for the number of records, which bounds the loop below; records themselves
    // are numbered from 1.
    if (op<qjts_get_diag_field_fn>(handle, QJTS_OP_GET_DIAG_FIELD)(handle, 0, 2, &n, QJTS_IS_INT32, nullptr) != 0)
        return "(no diagnostics)";
    std::string out;
    for (int32_t i = 1; i <= n; ++i) {
        char16_t state[6], text[1000];
        int32_t native = 0, length = 0;
        if (op<qjts_get_diag_rec_fn>(handle, QJTS_OP_GET_DIAG_REC)(handle, i, state, &native, text, 1000, &length) != 0)
            continue;
        // The reported length may exceed the buffer when the text was cut: 1500 is taken as 999,
        // leaving out the terminator's place.
        out += narrow(state, 5) + ": " + narrow(text, static_cast<size_t>(length < 1000 ? length : 999)) + "\n";
    }
    return out;
}

}  // namespace vmdb
