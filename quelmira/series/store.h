// The series store: two host scratch files (A and B) that hold a BY group's values
// as fixed-width records of doubles, with their transposition between series and
// period order, and the column store that writes a group's raw rows into file A
// series by series as they are read.  Offsets are 64-bit.
#pragma once
#include <cstdint>
#include <vector>

#include "frame/abi/dshandle.h"

// Results of the store routines.
enum : int32_t {
    STORE_OK = 0,
    STORE_NULL = 1,      // create/reset/close/write: a null argument or n < 1; read: positioning failed
    STORE_FAILED = 2,    // host failure; read: bad argument or failed read; transpose: source ended early
    STORE_MEMORY = 3,    // transpose: no memory
    STORE_HOST = 4,      // transpose: host failure
    STORE_BAD_ARGS = 5,  // transpose: rows < 1, columns < 1 or a null handle
};

// Creates file A, then file B.  0; 1 a null pointer; 2 creation failed (reported).
int32_t create_store_files(void** file_a, void** file_b);
// Rewinds and empties a file.  0; 1 null handle; 2 host failure (reported).
int32_t reset_store_file(void* file);
// Appends one record of n doubles.  0; 1 n < 1 or a null pointer; 2 host failure.
int32_t write_store_record(void* file, int32_t n, const double* values);
// Reads record r of n doubles (r = -1: the record at the current position).
// 0; 1 the positioning failed; 2 r < -1, n < 1, a null pointer, or the read failed.
int32_t read_store_record(void* file, int64_t r, int32_t n, double* buffer);
// Transposes rows records of columns doubles of source into columns records of rows
// doubles of destination; the source is left empty.  0; 2 the source ended early;
// 3 memory; 4 host failure; 5 rows < 1, columns < 1 or a null handle.
int transpose_store_file(void* source, void* destination, int64_t rows, int64_t columns);

// Row callback of the replay: 0 writes the row, 1 skips it, above 1 stops the replay.
using ZTSREPLAYFN = int32_t (*)(void* context, int32_t index, int32_t columns, double* row);
// Replays every record of file into the output: for each record read into row, the
// callback (when given) decides, then the output record's put and the handle's write.
// 0 done (or stopped by the callback); 1 host failure (reported).
int32_t replay_store_records(ZTSDSHANDLE* handle, ZTSDSREC* record, void* file, void* context, int32_t columns,
                             double* row, ZTSREPLAYFN callback);
// Closes and deletes both files.  0; 1 a null handle; 2 host failure (reported).
int32_t close_store_files(void* file_a, void* file_b);

// Destination bytes one transposition pass may hold, and the bytes of the column
// store's append buffers of all series together (2 MiB unless changed); no result
// depends on it.
void set_store_block_bytes(int64_t bytes);

// The column store: the raw rows of a BY group of several series, kept column-major
// in a scratch file from the start. Each series has an append buffer; when the
// buffers hold a store block (`block` values a series) it goes to the file as one
// block row, series 0 to n-1, each series' block contiguous. The rows after the last
// whole block row follow as the tail, each series' values contiguous. So series j's
// values are block j of every block row, then its part of the tail.
// The file is written only where rows are added, so that a failure is told there.
struct ColumnStore {
    void* file = nullptr;
    int32_t series = 0;
    int64_t block = 0;     // values of a series in a store block
    int64_t slack = 0;     // rows one addition may bring
    int64_t rows = 0;      // rows added
    int64_t blocks = 0;    // block rows written
    int64_t buffered = 0;  // rows in the append buffers
    bool failed = false;   // a write failed: the file lacks rows
    bool finished = false;
    std::vector<double> buffers;  // series j's buffer: [j * (block + slack), ...)
};

// A column store over file, for `series` series, adding at most `slack` rows at a
// time; null for a null file or series < 1.
ColumnStore* open_column_store(void* file, int32_t series, int32_t slack);
void free_column_store(ColumnStore* store);
// Empties the store and its file for a new group, its block sized from the store
// block bytes. 0; 1 null store; 2 host failure (reported).
int32_t reset_column_store(ColumnStore* store);
// Adds `count` rows of `series` doubles each (more than slack in pieces of slack);
// whole block rows go to the file. The number of block writes that failed (each reported by the host); with
// no store, count.
int32_t add_column_rows(ColumnStore* store, const double* rows, int32_t count);
// Writes the tail once the group's rows are all added. STORE_OK; STORE_FAILED when
// this or an earlier write failed (the host reported it), or a null store.
int32_t finish_column_store(ColumnStore* store);
// Reads the `rows` values of series j (rows: the store's rows). STORE_OK; STORE_FAILED
// for bad arguments, rows other than the store's, or a failed read (reported).
int32_t read_column_series(const ColumnStore* store, int32_t j, int64_t rows, double* values);
