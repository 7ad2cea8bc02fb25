// The throwaway server of the database tests: its state files, connection strings
// and a schema of each test's own.
#pragma once
#include <string>

#include "table_services.h"

namespace vmdb {

// The state directory the fixture filled; a test fails when it is missing.
std::string state_dir();
std::string read_state(const std::string& name);

// An ODBC connection string for a data source ("vmdb" or "vmdict") as the owner
// (reader = false) or the reader role; with a schema, it is put first on the search
// path, then syslib.
std::string connection_string(const std::string& dsn, bool reader = false, const std::string& schema = "");

// The passwords of the two roles, to check that none reaches a log or trace.
std::string owner_password();
std::string reader_password();

// Braces an ODBC value, doubling "}"; quotes a SQL name, doubling '"'.
std::string odbc_braced(const std::string& value);
std::string sql_quoted(const std::string& name);
std::string upper(std::string s);
std::string lower(std::string s);

// A schema made for one test in database vmdb (dropped with everything in it when
// the object goes), named after the test.
class Schema {
public:
    explicit Schema(const std::string& database = "vmdb");
    ~Schema();
    Schema(const Schema&) = delete;
    Schema& operator=(const Schema&) = delete;
    const std::string& name() const { return name_; }
    const std::string& database() const { return database_; }

private:
    std::string name_;
    std::string database_;
};

// A connection through the table services, for tests that drive them directly.
struct Session {
    ZTSEXTENSION* ext = nullptr;
    QJTSHANDLE* env = nullptr;
    QJTSHANDLE* dbc = nullptr;
    QJTSHANDLE* stmt = nullptr;
    uint32_t connect_status = 0;

    // Loads the extension through the kernel and connects; the test fails when that
    // does not work.
    explicit Session(const std::string& connection);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs one statement; the status of the execution.
    uint32_t exec(const std::string& sql);
    // Runs a query and gives its rows, each cell as text ("<null>" for NULL), cells
    // separated by "|", rows by "\n".
    std::string query(const std::string& sql, uint32_t* status = nullptr);
    // The diagnostic records of a handle as "STATE: text" lines.
    std::string diagnostics(QJTSHANDLE* handle);
};

template <typename F>
F op(QJTSHANDLE* h, int slot) {
    return reinterpret_cast<F>(qjts_operation(h, slot));
}

std::u16string wide(const std::string& s);
std::string narrow(const char16_t* s, size_t n);

}  // namespace vmdb
