// The eligibility survey of an input data set for accumulation in the database:
// the identity of the data set, its SQLGENERATION setting, the library and data set
// options that would make the database's answer differ from the procedure's, the
// session's encoding and locale and the connection texts (first phase), then the
// database types of its columns and the formatting-function probes of its variables
// (second phase). Every obstacle is a numbered reason in the set-up record's journal;
// the data set is eligible when the survey ends with none.
#pragma once
#include <cstdint>

struct ZSQLUSE;
struct ZTSPOOL;

// The only flag this procedure passes: the TERADATA engine is admitted.
inline constexpr uint32_t kZsqlAdmitTeradata = 0x2;

// Surveys the data set whose handle the record holds: 1 when the database may
// accumulate it, else 0 (also for a null record or a null handle).
int zsqluse1(ZSQLUSE* use, uint32_t flags);

// End of set-up when the database accumulates: the reasons are dropped silently, the
// input is prepared for reading and note 0x83bfc0d2 is written.
void zsql_finish_indb(ZSQLUSE* use);
// End of set-up when the procedure accumulates: with DBMUST on a database table the
// step is stopped (0x83bfc0ed, status 1012); the reasons are reported when explain is on.
void zsql_finish_not_indb(ZSQLUSE* use);

// Gives back what the survey holds: the host's variable list and the record's pool
// (and with it the USER=, DATABASE= and SCHEMA= copies, which are cleared). The end of
// set-up when the procedure accumulates calls it; after accumulation in the database
// the road calls it once it has done with the record.
void zsql_release_use(ZSQLUSE* use);

// Formatting-function expression of variable `variable` (from 1) of `handle`; mode bit
// 1 wraps it in a one-row probe query. The NUL-terminated text comes from the record's
// pool. 0, 1012 (descriptor not read), 1016 (no memory) or 9999 (bad arguments).
int zsqlput(ZSQLUSE* use, void* handle, int32_t variable, char** text, int64_t* length, int mode);

// Small services of the survey.
// Gives a block back to its allocator (size -1, flag 4): 0.
int zsql_release_block(ZTSPOOL* allocator, void* block);
// The same with size 0: 0.
int zsql_free_block(ZTSPOOL* allocator, void* block);
// A block of the pool (flags 0x2000), or null.
void* zsql_pool_alloc(ZTSPOOL* pool, int64_t size);
// A zero-filled block of the pool (flags 0x2002), or null.
void* zsql_pool_alloc_zero(ZTSPOOL* pool, int64_t size);
// 1 when every exponent bit of the value is set (a missing value), else 0.
int zsql_is_missing(double value);
// The block at byte 120 of a data set handle: its first 80 bytes are the open
// descriptor (member type at byte 66). Null for a null handle.
const uint8_t* zsql_get_handle_block(const void* handle);

// The database type codes of the column dictionary and HELP TABLE ("CF", "D ", ...).
struct ZSQLDBTYPE {
    const char* code;  // two characters
    const char* name;  // "CHAR", "INTERVAL DAY", ...
    uint8_t unsupported;
    uint8_t plain;  // may be read as a plain value when no formatting function serves
};
// The entry of a two-character code, or null when it is not recognised.
const ZSQLDBTYPE* zsql_dbms_type(const char* code);
