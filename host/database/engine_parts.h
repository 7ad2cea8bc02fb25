// What the parts of the TERADATA engine share (engine.h is the engine's face): the
// option items (engine_options.cpp), the connections (connection.cpp), the libraries
// (libraries.cpp), the member reads (members.cpp) and the sub-sessions' requests
// (passthrough.cpp).
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/database/engine.h"
#include "host/database/odbc.h"
#include "host/dataset/table.h"

namespace host::db::parts {

// ---- option items

enum Array { kEngineLib, kPortableLib, kEngineDso, kPortableDso };

struct OptionDef {
    const char* names[2];  // the name and its alias (null when none)
    Array array;
    int32_t slot;
    int32_t type;
    const char* default_value;  // null: not set by default
};

constexpr int32_t kText = ZSQLOPT_TYPE_TEXT;
constexpr int32_t kYesNo = ZSQLOPT_TYPE_YES_NO;

const OptionDef* find_option(const std::string& name, bool data_set);

// The engine's and the portable array of one options record, with the values the
// items point at.
class OptionArrays {
public:
    explicit OptionArrays(bool data_set);
    OptionArrays(const OptionArrays&) = delete;
    OptionArrays& operator=(const OptionArrays&) = delete;
    ~OptionArrays();

    void put(const OptionDef& d, const std::string& value, bool by_user);
    const ZSQLOPTIONS* record() const { return &record_; }

private:
    ZSQLOPTITEM& item(const OptionDef& d);
    std::vector<ZSQLOPTITEM> engine_, portable_;
    std::deque<std::string> texts_;
    std::deque<ZSQLOPTVALUE> values_;
    ZSQLOPTIONS record_{};
};

void put_padded(char* field, size_t width, const std::string& text);

// ---- connections

struct Connection {
    odbc::Handle env;
    odbc::Handle dbc;
    bool connected = false;
    std::string libref;     // the library the connection serves, for the messages
    int login_timeout = 0;  // seconds; 0: none (a library's: its own, else the setting's)
    int query_timeout = 0;
    // A reading connection runs without autocommit, each read in a transaction of its
    // own that begins with these statements (read only, the limits set local) and is
    // rolled back at the end.
    bool reads = false;
    std::vector<std::string> read_start;
    std::string search_path;            // the value of the setting, the names quoted
    bool own_locks = false;             // holds advisory locks of its own (DBCONINIT= took them)
    std::optional<std::string> citext;  // the citext extension's schema, once asked
    // the session's prepared statements when the read began (a condition may make
    // more, which outlive a rollback); not known when they could not be listed
    std::optional<std::set<std::string>> prepared;
    int cursors = 0;  // the cursors of cursor_rows declared so far, for their names

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { close(); }

    // Connects with the connection string (cleared afterwards: it holds the password)
    // within the login timeout.
    bool open(std::u16string text, std::string& err);
    // Runs one statement of the target dialect (adapted); false with the server's message.
    bool run(const std::string& sql, std::string& err);
    // The schema the server's citext extension is in, quoted; empty when it has none.
    std::string citext_schema();
    // A text information item, empty when the driver has none.
    std::string info(SQLUSMALLINT item);
    // Sets the search path (bound as a parameter, no name ever in the statement's
    // text), for the session or for the transaction alone.
    bool set_search_path(bool local, std::string& err);
    // Of a reading connection: ends the transaction its last read left (rolled back)
    // and begins the next, in one snapshot for all its statements when repeatable;
    // nothing on another connection.
    bool begin_read(std::string& err, bool repeatable = false);
    // The statements that begin a read, in the transaction already begun.
    bool start_read(std::string& err, bool repeatable = false);
    void end_read();
    void close();
    // Why the last call on a statement handle of the connection failed: the timeout
    // when it was one, else the server's messages.
    std::string failure(const odbc::Handle& st) const;
};

// Asks the server of a connection for the schema its citext extension is in, quoted;
// empty when it has none (or cannot say).
std::string ask_citext_schema(odbc::Handle& dbc);

// A statement handle of a connection, with the connection's query timeout, freed on
// every path.
struct Statement {
    Connection& conn;
    odbc::Handle h;
    std::string unmade;  // why the handle could not be made
    explicit Statement(Connection& conn);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool exec(const std::string& sql, std::string& err);
};

// A read on a reading connection, its transaction rolled back on every path, and with
// it whatever its statements did to the session's settings; the advisory locks of the
// session (which a rollback keeps) are released, a reading connection taking none of
// its own.
struct ReadTransaction {
    Connection& conn;
    explicit ReadTransaction(Connection& c) : conn(c) {}
    ~ReadTransaction() { conn.end_read(); }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    bool begin(std::string& err, bool repeatable = false) { return conn.begin_read(err, repeatable); }
};

// ---- quoting

std::string sql_name(const std::string& name);
std::string sql_literal(const std::string& text);
std::string braced(const std::string& value);

// ---- libraries

struct Library {
    std::string libref;
    std::string server, user, password, database, schema, coninit, conterm, sqlgeneration;
    std::unique_ptr<OptionArrays> options{new OptionArrays(false)};
    ZSQLDBIXOE engine{};
    ZSQLLIBSTR record{};
    ZSQLENGINEINFO info{};
    std::u16string connection;  // the library record's connection string
    std::string passthrough;    // the library record's pass-through options
    bool reading = true;        // read-only once DBCONINIT= ran
    bool timeouts_given = false;
    Connection conn;

    Library() = default;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library();
};

std::shared_ptr<Library> library_of(const std::string& libref);
// The library whose record's connection string this is (the one the in-database
// road connects with), null when there is none.
const Library* library_of_connection(const std::u16string& text);
// The rows a member read fetches at a time.
constexpr int kFetchRows = 4096;
// A connected library of the options; null with the reason in err. A library for
// reading (a LIBNAME's) has its connection made read-only after DBCONINIT= ran; a
// pass-through connection writes what its statements say.
// Opens a connection of its own to the library's server for reading, as the library's
// is opened but without DBCONINIT=, and makes it read-only.
// fetch: the rows the driver's cursor fetches at a time.
bool open_reading_connection(const Library& l, Connection& c, std::string& err, int fetch = kFetchRows);
std::shared_ptr<Library> make_library(const std::string& libref, const std::string& engine, const OptionList& options,
                                      bool reading, std::string& err, std::string& note);

// ---- member reads

// Why a DBCONDITION= text is not taken as one condition (empty when it is): see
// members.cpp for what is taken.
std::string condition_fault(const std::string& text);
// A function a DBCONDITION= text (one condition_fault takes) may call as the server
// reads it, in either reading of backslashes in string literals: a name followed by
// "(" (a keyword form or a type's modifiers too, which the catalogue does not hold
// as functions of that name or holds as immutable ones), or the last name of a.b or
// (row).b, which the server also takes for the function b of a row.
struct ConditionCall {
    std::string schema;  // as stored; empty when the name is not qualified
    std::string name;    // as stored
    bool column_notation = false;
    std::string written;  // as the text writes it
};
std::vector<ConditionCall> condition_calls(const std::string& text);

// How a column of the server becomes a variable.
enum class Kind { Number, Date, Timestamp, TimestampUtc, Seconds, Text, OdbcDate, OdbcTimestamp, OdbcTime };

struct SourceColumn {
    std::string name;    // in the session encoding (the variable's name)
    std::string source;  // in UTF-8 (for the statements)
    Kind kind = Kind::Number;
    bool decimal = false;  // numeric(p,s) or numeric: may hold values beyond a double's range
    ds::Variable var;
};

constexpr int kTextLength = 1024;

// The expression that selects the column as its variable's value. A value no double
// holds (an infinite date or timestamp, a decimal beyond the range of a double) is
// selected as not-a-number, which the host reads as missing.
std::string select_expression(const SourceColumn& c);
// The expression the rows are ordered by for a BY variable of the column, in the
// order the host compares its values in (DataSet::compare in host/dataset/dataset.cpp):
// texts blank-padded byte by byte, a null text equal to the empty one; numbers with
// every value the host reads as missing (null, not-a-number, infinite) equal and
// first.
std::string order_expression(const SourceColumn& c);

// The member's stored name, matched in any case (an exact match first), and whether
// it is a table.
bool find_member(Connection& conn, const std::string& schema, const std::string& member, std::string& stored,
                 bool& is_table, std::string& err);
// The member's columns, as variables; host_names: each must be a variable name.
bool describe_member(Connection& conn, const std::string& schema, const std::string& member,
                     std::vector<SourceColumn>& columns, std::string& err, bool host_names = true);

struct FetchColumn {
    std::string name;
    Kind kind;   // Text, Number (a double) or an ODBC date, timestamp or time
    int length;  // Text: the most characters a value may have
    // Text of ASCII characters: fetched as bytes and given in RawCells only, its Cell
    // left empty (the caller reads them itself)
    bool ascii = false;
    bool key = false;  // a key of the rows' order: no character of it may be lost
    // Text given in RawCells only, as the UTF-16 units fetched, its Cell left empty
    bool raw_units = false;
};
// What fetch_rows says of a value of the column longer than the column allows.
std::string long_value_message(const FetchColumn& column, const std::string& what);

// What fetch_rows also tells of each row when asked: which cells are null, and the
// UTF-16 units of each text cell as fetched (valid during the call for the row).
struct RawCells {
    std::vector<char> null;
    std::vector<std::u16string_view> text;
    std::vector<std::string_view> ascii;  // the bytes of an ASCII text cell
    // of a text cell: a character the session encoding lacks became "?"
    std::vector<char> substituted;
};
// A text query's rows, each cell's text in UTF-8 (empty for a null).
bool text_rows(Connection& conn, const std::string& q, size_t columns, std::vector<std::vector<std::string>>& out,
               std::string& err);
// Whether a query gives a row; false with err when it fails.
bool gives_a_row(Connection& conn, const std::string& q, bool& any, std::string& err);
// Fetches every row of an executed statement, converting each cell, and hands the
// rows to row (which answers false to stop); false with err when a fetch fails or a
// text is longer than its column allows.
bool fetch_rows(Statement& st, const std::vector<FetchColumn>& columns, const std::string& what,
                const std::function<bool(const std::vector<Cell>&)>& row, std::string& err, RawCells* raw = nullptr);

// Runs a query of a read through a cursor of the read's own and fetches its rows as
// fetch_rows does, `block` rows a statement (each a fetch of the cursor, whose rows the
// driver takes whole; the first in the statement that declares the cursor): a
// server's error in the middle of a block then fails the statement that asked for it.
// The driver's own cursor (UseDeclareFetch) does not survive an error that comes
// after some rows of a block other than its first: its SQLFetch reads through a null
// pointer and the process ends on a SIGSEGV (a text the server cannot send in the
// client's encoding; a server ending its sessions because another one died). err
// says "the query of <what> failed: ..." when the query or its first block is
// refused, "reading <what> failed: ..." when a later block is; the cursor is closed
// once its rows are read or row stopped them.
bool cursor_rows(Statement& st, const std::string& query, int block, const std::vector<FetchColumn>& columns,
                 const std::string& what, const std::function<bool(const std::vector<Cell>&)>& row, std::string& err,
                 RawCells* raw = nullptr);

// Appends a row of cells to out as a CSV line, as writer writes them.
void write_row(ds::CsvWriter& writer, const std::vector<ds::Variable>& vars, const std::vector<Cell>& cells,
               std::string& out);
// A data set file (CSV and metadata) written as a temporary file of the run.
class DataSetFile {
public:
    DataSetFile(std::string path, std::vector<ds::Variable> vars);
    DataSetFile(const DataSetFile&) = delete;
    DataSetFile& operator=(const DataSetFile&) = delete;
    ~DataSetFile();
    bool open(std::string& err);
    bool row(const std::vector<Cell>& cells);
    // n rows already written as CSV, line(r) giving row r with its line end: copied to
    // their places in the file by up to `threads` threads at once (line is called from
    // each).
    bool lines(size_t n, const std::function<std::string_view(size_t)>& line, int threads);
    bool close(std::string& err);
    const std::vector<ds::Variable>& variables() const { return vars_; }

private:
    void flush();
    std::string path_;
    std::vector<ds::Variable> vars_;
    ds::CsvWriter writer_;
    std::FILE* f_ = nullptr;
    std::string out_;
    bool good_ = true;
};

// ---- a table's rows read over several connections at once
// What a member read reads: the table as stored, DBCONDITION=, the columns with the
// expression that selects each, and the keys of the rows' order (a column of the
// list, descending or not).
struct SliceSource {
    std::string schema, table, condition;
    std::vector<FetchColumn> columns;
    std::vector<std::string> expressions;  // of each column
    struct Key {
        size_t column;
        bool descending;
    };
    std::vector<Key> order;
    std::string member;  // for the messages
};
// Makes the plans of the rest of the connection's read give a table's rows in the
// order of its blocks, whatever indexes it has.
bool in_block_order(Connection& c, std::string& err);
enum class SliceRead { Done, Failed, NotTaken };
// What a read could not keep of each column's values, counted: numbers that are not
// finite (not-a-number, infinite), written as missing; texts holding characters the
// session encoding lacks, written with "?" for them.
struct Unusable {
    std::vector<int64_t> numbers, texts;
    explicit Unusable(size_t columns = 0) : numbers(columns, 0), texts(columns, 0) {}
    void add(const Unusable& other) {
        for (size_t j = 0; j < numbers.size() && j < other.numbers.size(); ++j) {
            numbers[j] += other.numbers[j];
            texts[j] += other.texts[j];
        }
    }
};
// Warns of what a read of member could not keep, a WARNING for each column that lost
// values.
void warn_unusable(const std::vector<FetchColumn>& columns, const Unusable& unusable, const std::string& member);
// Why a read stops at a key (what: "BY variable", ...) of member whose value in the
// row lost a character.
std::string lost_key_character(const std::string& what, const std::string& column, const std::string& member,
                               int64_t row);
// What a read does that goes through a data set file: writes the rows (with fill) to
// a temporary file and opens the table from it; false with err.
using FillFile = std::function<bool(DataSetFile&, std::string&)>;
using ThroughFile = std::function<bool(const FillFile&)>;
// Reads the rows of a large plain table over several connections, each a range of
// its blocks, in one snapshot that all share, and puts them in table (as variables
// vars) in the order of the keys, ties in the table's stored order (as "order by
// keys, ctid" gives them): Done, or Failed with err. The rows are held in the table's
// blocks, decoded; through_file writes them to a file instead when a text tells of
// another encoding than the session's (which a file's opening says with its place)
// or there are none. NotTaken when the table is small, not a plain lasting table,
// the library's connection ran DBCONINIT=, the host runs one thread, the calls are
// traced or the connections cannot be had: the caller reads on the library's
// connection.
SliceRead read_in_slices(Library& l, const SliceSource& source, const std::vector<ds::Variable>& vars, ds::Table& table,
                         const ThroughFile& through_file, Unusable& unusable, std::string& err);

// Removes a temporary file of a read.
void remove_file(const std::string& path);
// A number for the names of the temporary files of one process.
int next_read_number();

}  // namespace host::db::parts
