// The series store: two host scratch files (A and B) that hold a BY group's values
// as fixed-width records of doubles, with their transposition between observation,
// series and period order.  Offsets are 64-bit.
#pragma once
#include <cstdint>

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
// Appends `rows` records of n doubles in one write; STORE_FAILED, telling nothing,
// when the write fails (the caller then writes them one by one, each failure told).
int32_t write_store_rows(void* file, int32_t n, int32_t rows, const double* values);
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

// Destination bytes one transposition pass may hold (2 MiB unless changed); the
// result of a transposition does not depend on it.
void set_store_block_bytes(int64_t bytes);
