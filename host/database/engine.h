// The TERADATA library engine: a libref whose members are the tables and views of
// one schema of a server reached through an ODBC data source.
//
//   LIBNAME td TERADATA SERVER=dsn USER=u PASSWORD=p [DATABASE=d] [SCHEMA=s] ...;
//
// The engine connects when the library is assigned, with its schema (SCHEMA=, else
// DATABASE=, else USER=) first on the search path and then syslib, and runs
// DBCONINIT= there (DBCONTERM= when the library goes).  Members are read with a
// query of their own into a temporary data set file, so the rows never stay in
// memory; the library is read-only. What the data set layer asks of the engine is
// declared on its side, in host/dataset/library_engine.h.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db_library.h"
#include "host/dataset/library_engine.h"

namespace host::db {

using OptionList = std::vector<std::pair<std::string, std::string>>;  // upper-case name, value

// Assigns a database library; false with the reason in err (the option named, or
// the server's message, masked).  note gets the options as written, masked.
bool assign_database_library(const std::string& libref, const std::string& engine, const OptionList& options,
                             std::string& err, std::string& note);
// Ends one library (DBCONTERM= runs) or all of them.
void release_database_library(const std::string& libref);
void release_database_libraries();

// The connections the last member read of the process fetched its rows over: 1 for
// the library's own, more when a large table was read in slices at once.
int last_read_connections();

// ---- what sub-sessions ask of the server

// One cell: the number of a numeric column (missing for NULL), else the text.
struct Cell {
    double number = 0;
    std::string text;
};
struct ResultColumn {
    std::string name;
    bool numeric = true;
    int length = 8;
    std::string format;
};
struct ResultSet {
    std::vector<ResultColumn> columns;
    std::vector<std::vector<Cell>> rows;
    // of each row, when a read was given keys: the keys' values as the server holds
    // them, equal exactly when the server's values are
    std::vector<std::string> identity;
};

// A pass-through connection of PROC SQL (CONNECT TO TERADATA (options)): the LIBNAME
// options of the engine, its own connection.
class PassThrough {
public:
    static std::unique_ptr<PassThrough> connect(const OptionList& options, std::string& err);
    ~PassThrough();
    PassThrough(const PassThrough&) = delete;
    PassThrough& operator=(const PassThrough&) = delete;
    // EXECUTE (raw) BY alias: the statement in the target dialect.
    bool execute(const std::string& raw, std::string& err);
    // CONNECTION TO alias (raw): the rows of a query in the target dialect.
    bool query(const std::string& raw, ResultSet& out, std::string& err);

private:
    PassThrough();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The named columns (as stored, any case; they need not be host names) of a member
// of a database library, with their rows, read as a member's rows are: a value no
// double holds (not-a-number, infinite) is missing and a character the session
// encoding lacks "?", each counted in a WARNING. The keys (some of the names) get the
// rows' identity; a key's value that lost a character, or a value the host reads as
// missing in a column other than a key (what the server computed from it is not what
// the host would: not a number, infinite, or beyond the bound the procedure reads as
// missing), fails the read, as do relations of a view that changed between the look
// at their values and the read of the rows.
bool read_columns(const std::string& libref, const std::string& member, const std::vector<std::string>& names,
                  const std::vector<std::string>& keys, ResultSet& out, std::string& err);
// For the tests: called by read_columns between its look at the values of the rows
// and the statement that reads them (nothing when empty).
void set_between_look_and_read(std::function<void()> hook);
// Writes WORK.member from a result (replacing it); false with the reason in err.
bool write_work_data_set(const std::string& member, const ResultSet& data, std::string& err);

}  // namespace host::db
