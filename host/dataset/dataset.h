// The host's data set objects behind the data set services.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dshandle.h"
#include "host/dataset/datasets.h"
#include "host/dataset/table.h"
#include "host/dataset/write_behind.h"
#include "vardesc.h"

namespace host::db {
struct EngineLink;
}

namespace host::ds {

// The host's BY order of two values, -1, 0 or 1: numbers with every missing value
// (and not-a-number) first, ._ then . then .A to .Z; texts blank-padded, byte by byte.
int compare_numbers(double a, double b);
int compare_padded_text(std::string_view a, std::string_view b);

// Statuses of the data set services (texts defined with the services).
enum : int32_t {
    kStatusEnd = ZDS_END,
    kStatusBadHandle = static_cast<int32_t>(0x80000821u),
    kStatusNoVariable = static_cast<int32_t>(0x80000822u),
    kStatusBadColumn = static_cast<int32_t>(0x80000823u),
    kStatusDuplicateColumn = static_cast<int32_t>(0x80000824u),
    kStatusWriteFailed = static_cast<int32_t>(0x80000825u),
    kStatusNotDefined = static_cast<int32_t>(0x80000826u),
    kStatusByOrder = static_cast<int32_t>(0x80000827u),
    kStatusBadRequest = static_cast<int32_t>(0x80000828u),
    kStatusCreateFailed = static_cast<int32_t>(0x80000829u),
    kStatusOpenFailed = static_cast<int32_t>(0x8000082Au),
    kStatusCapacity = static_cast<int32_t>(0x8000082Bu),
};

class DataSet;

// A read record: the buffers bound to variables of an input.
struct ReadRecord {
    ZTSDSREC head{};
    DataSet* ds = nullptr;
    struct Binding {
        int var;  // visible variable index (0-based)
        uint8_t* buffer;
        int length;
    };
    std::vector<Binding> bindings;
    int capacity = 0;
    std::vector<size_t> sink_columns;  // table column of each sink of the last block read
};

// One column of an output.
struct OutColumn {
    Variable var;
    uint8_t* buffer = nullptr;  // bound buffer (null for BY columns)
    int length = 8;             // buffer length
    int by_var = -1;            // BY column: visible variable of the input
    int offset = 0;             // offset in the row image
};

// How a write fills the row image, worked out from the columns at the first
// write: bound buffers lying side by side in memory and in the image are copied
// as one stretch.
struct RowPart {
    enum Kind : uint8_t { kCopy, kBy, kZero, kBlank };
    Kind kind = kCopy;
    int by_var = -1;    // kBy: the input's visible variable
    size_t offset = 0;  // in the row image
    size_t bytes = 0;   // kCopy: bytes copied; else the cell's width
    size_t blanks = 0;  // kCopy: blanks after them
    const uint8_t* from = nullptr;
    bool numeric = false;  // kBy: the cell is numeric
};

// An output record: the column list of an output (also without a data set).
struct OutputRecord {
    ZTSDSREC head{};
    DataSet* ds = nullptr;
    int capacity = 0;
    std::vector<OutColumn> columns;
    std::unordered_map<std::string, int> index;  // upper-cased column name -> its column
    DataSet* by_source = nullptr;
    bool ended = false;
    std::vector<RowPart> parts;  // for columns.size() == parts_of columns
    size_t parts_of = 0;
    // row image cells filled by a block of rows (write_rows): offset, source
    std::vector<std::pair<size_t, int32_t>> fills;
};

class DataSet {
public:
    DataSet();
    ~DataSet();
    DataSet(const DataSet&) = delete;
    DataSet& operator=(const DataSet&) = delete;

    ZTSDSHANDLE handle{};
    uint64_t serial = 0;  // creation order in the process
    bool output = false;
    std::string libref;   // upper case, at most 8 characters
    std::string member;   // as given
    std::string display;  // LIB.MEMBER, upper case
    std::string csv_path;
    DataSetOptions options;

    // ---- input
    std::shared_ptr<Table> table;
    std::shared_ptr<db::EngineLink> engine;  // a database input: its library and options
    // a database input opened without its rows: they are read at their first use, in
    // the BY order given meanwhile
    bool rows_pending = false;
    bool rows_failed = false;  // that read failed: the input has no rows to give
    std::vector<ByVariable> pending_by;
    int32_t settable33 = 0;                                   // attribute 33 as last set
    std::vector<int> visible;                                 // visible variable -> table variable
    std::vector<std::string> names;                           // visible names
    mutable std::unordered_map<std::string, int> name_index;  // upper-cased visible name -> its place
    std::deque<ZTSVARDESC> descs;                             // per visible variable
    std::vector<std::string> format_names;
    int64_t first = 0, end = 0;  // row window [first, end)
    int64_t next = 0;            // next row to deliver
    int64_t furthest = 0;        // the end of the rows delivered so far, 0 before any
    int64_t current = -1;        // row of the last advance, -1 none
    // BY groups
    struct ByKey {
        int var;
        bool descending;
    };
    std::vector<ByKey> by;
    bool notsorted = false;
    bool by_started = false;
    int64_t group_start = 0, group_end = 0;
    // group_end is where the search for the group's end stopped, not yet its end: the
    // rows before it are the group's, the row there is compared when it is wanted
    bool group_open = false;
    int64_t bad_row = -1;  // a row out of BY order, ending the input there
    int bad_var = -1;
    // with NOTSORTED: the BY values of the groups so far, and whether a group whose
    // values came back after another's was noted
    std::unordered_set<std::string> by_values_seen;
    bool by_value_back_noted = false;
    bool ended = false;  // the input was ended by an error
    std::vector<std::unique_ptr<ReadRecord>> read_records;
    std::vector<int*> lists;  // variable lists handed out

    // ---- output
    std::unique_ptr<OutputRecord> record;
    std::vector<Variable> written;     // columns as written (after KEEP/DROP/RENAME)
    std::vector<int> written_columns;  // written column -> record column
    std::vector<uint8_t> row_image;
    bool pending = false;
    bool defined = false;
    std::string label;
    std::string temp_path;
    std::FILE* file = nullptr;
    TextBuffer buffer;
    std::unique_ptr<CsvWriter> writer;
    std::vector<RowCell> cells;           // written column -> its place in the row image
    size_t row_room = 0;                  // the most a row of them takes as text
    std::unique_ptr<RowBatches> batches;  // writing behind, once the output is large
    int64_t rows_written = 0;
    bool failed = false;
    bool failure_reported = false;
    std::string fail_reason;

    // visible variable of a name, -1 when none (any case)
    int find(std::string_view name) const;
    std::string_view char_value(int var, int64_t row) const {
        return table->text(static_cast<size_t>(visible[static_cast<size_t>(var)]), row);
    }
    double num_value(int var, int64_t row) const {
        return table->number(static_cast<size_t>(visible[static_cast<size_t>(var)]), row);
    }
    bool is_numeric(int var) const {
        return table->variables[static_cast<size_t>(visible[static_cast<size_t>(var)])].numeric;
    }
    // BY order
    int compare(int var, int64_t a, int64_t b) const;  // -1, 0, 1 in BY order of var
    // Looks for the end of the group holding row `from` among the rows after it, as
    // far as the end of the block holding from + 1: group_end is the end when it
    // lies there, else where the search stopped (group_open). The search goes as
    // far as the reader reads, so that each block of a large group is decoded once.
    void search_group_end(int64_t from);
    // Searches on while fewer than `rows` rows of the group are known after the
    // next row to deliver.
    void settle_group(int64_t rows);
    // The first row after start and before limit whose value of var differs from
    // the row before it (limit when none does; start + 1 when that is past limit).
    int64_t run_end(int var, int64_t start, int64_t limit) const;
    int64_t latched_row() const;
};

// Every data set object alive, by handle.
DataSet* data_set_of(void* handle_or_field);
ReadRecord* read_record_of(void* p);
OutputRecord* output_record_of(void* p);
void register_read_record(ReadRecord* r);
void unregister_read_record(ReadRecord* r);
void register_output_record(OutputRecord* r);
void unregister_output_record(OutputRecord* r);

// Data set handle operations (the class methods and the services share them).
int32_t advance(ZTSDSCTL* control);
int32_t position(ZTSDSCTL* control);
int32_t next_by_group(DataSet* ds);
// With NOTSORTED, notes (once per input) a group whose BY values, named `heading`,
// an earlier group had: it is a second group of those values.
void note_by_values_back(DataSet* ds, const std::string& heading);
int32_t read_next(ReadRecord* r);
// Hands over at most max_rows rows of the input of a control block, as that many
// advances and reads of its record would: the rows the advances would deliver without
// a word (the rest of the window or the BY group), or, when there is none, one advance
// and its status in *status. Each sink's values get its variable's value row by row,
// the bound buffers the last row's. Returns the rows handed over, -1 (nothing done)
// when the control block is not a host input read through its own record or a sink's
// buffer is not bound to a numeric variable of 8 bytes.
int32_t read_rows(ZTSDSCTL* control, int32_t max_rows, int32_t n, const ZTSROWSINK* sinks, int32_t* status);
int32_t write_next(OutputRecord* r);
int32_t commit_row(DataSet* ds);
// Writes `count` rows: for each, the source buffers are set from their arrays and the
// row is written and committed as write_next and the handle's write would. Stops at
// the first failure; the source buffers are left with the last row handled.
int32_t write_rows(OutputRecord* r, ZTSDSHANDLE** handle_field, int32_t count, int32_t n, const ZTSROWSOURCE* sources);
int32_t define_end(OutputRecord* r);
int32_t add_column(OutputRecord* r, const ZTSVARDESC* desc, void* buffer, int length);
int32_t attribute(DataSet* ds, int id, void* value);
int32_t io_status(DataSet* ds, int32_t status, int mode);
void close(DataSet* ds, bool step_failed);
// Closes the data sets together: the outputs are all finished first, and when the
// step failed or one of them could not be written none replaces its data set.
void close_all(const std::vector<DataSet*>& all, bool step_failed);
// Makes a 192-byte descriptor for a variable of an input (stable for the handle's life).
void build_descriptors(DataSet* ds);

// Registers the step-end cleanup (once per running step).
void ensure_step_cleanup();

// Reads the rows of a database input opened without them (nothing to do for any
// other); false, after the message of a failed open, when the read fails.
bool ensure_rows(DataSet* ds);

// Messages of the data set family (catalogue 900).
void message_open_failed(const std::string& name, const std::string& why);

}  // namespace host::ds
