// The table-services client: a connection to the database through the host's table
// services ("qjedcm"), statements executed directly, columns bound and rows fetched,
// and the check after every operation that reports its diagnostic records.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "frame/abi/table_services.h"

// The diagnostics record: what the check after each operation writes and where.
struct ZQJTSM {
    uint8_t report_errors;       // a failure is written with its diagnostic records
    uint8_t report_information;  // so is a success with information
    uint8_t keep_in_journal;     // records stay in the journal for the caller, nothing is written
    const char16_t* operation;   // name of the operation of the latest check
    ZTSOBJECT* journal;          // the client's journal, or the kernel's own
    ZTSOBJECT* pool;             // the client's pool, or one of its own ("zqjtsm")
    char16_t* buffer;            // 1000 characters from the pool
    int64_t capacity;            // 1000 once the buffer exists
    char16_t state[6];           // SQLSTATE of the latest record
    int32_t records;             // diagnostic records of the latest check
};

// The client record: zero-filled by its owner, filled before zqjtsi.
struct ZQJTS {
    const char16_t* context;     // appended to the client's messages (null: " for the SQL command")
    const char16_t* connection;  // the connection string
    int32_t connection_length;   // characters; negative: up to the terminator
    uint32_t encoding_value;     // statement attribute 20012; 0: the session encoding's number
    uint8_t dbms;                // connection attribute 20020
    uint8_t nul_terminate;       // statement attribute 20023; one more byte per bound column
    uint8_t report_errors;
    uint8_t information;  // information notes
    uint8_t detail;       // detail notes
    uint8_t trace;        // the -zqjts debug word
    ZTSOBJECT* kernel;
    ZTSOBJECT* journal;
    ZTSOBJECT* pool;
    uint32_t last_status;
    ZTSEXTENSION* extension;
    QJTSHANDLE* environment;
    QJTSHANDLE* connection_handle;
    QJTSHANDLE* statement;
    int32_t result_columns;
    int64_t row_count;
    uint8_t connected;
    uint8_t transaction_capable;
    char16_t* user;
    int64_t user_length;
    char16_t* database;
    int64_t database_length;
    char16_t* driver;
    int64_t driver_length;
    int64_t max_statement_length;
    int32_t column;
    char16_t text[1000];
    int32_t text_length;  // characters
    int32_t text_bytes;   // bytes; also the capacity handed over (2000)
    int32_t name_length;
    int32_t name_bytes;
    int32_t data_type;
    int64_t column_size;
    int32_t decimal_digits;
    int32_t nullable;
    ZQJTSM diagnostics;
};

struct ZSQLUSE;
// Fills the client record from the set-up record (connection string, database flag,
// note bits, the context text of message 0x83bfc1c8 with the display name) and
// connects: zqjtsi's answer, or 1 when the set-up record has no connection string.
int zqjts_connect_zsqluse(ZQJTS* q, const ZSQLUSE* use, int flags);
// Connects (idempotent): 0, 1 failure, 2 out of memory.
int zqjtsi(ZQJTS* q, int flags);
// Executes one statement (length -1: up to the terminator): 0 or 1.
int zqjtsq(ZQJTS* q, const char16_t* statement, int64_t length);
// Closes and releases everything the client holds: 0 (1 for a null record).
int zqjtse(ZQJTS* q);
// Session text (length -1: up to the terminator) to UTF-16 in a block of the kernel pool:
// 0, 4 substituted, 1012 failed, 1016 no memory, 9999 other.
int zqjts_to_utf16(const char* text, int64_t length, ZTSOBJECT* pool, char16_t** out, int64_t* characters);

// Describes a column and binds a buffer allocated from the client's pool for it: the
// column size + the NUL flag + the zqjts_pad debug word. 0, 1 failure, 2 no memory.
int zqjtsac(ZQJTS* q, int32_t column, char** buffer, uint16_t* length, int64_t* indicator);
// Describes a column and binds the caller's buffer, which must hold size + the NUL
// flag bytes (size below 1: the column size). 0 or 1.
int zqjtsbc(ZQJTS* q, int32_t column, char* buffer, int64_t size, int64_t* indicator);
// Binds a 32-bit integer. 0 or 1.
int zqjtsbi32(ZQJTS* q, int32_t column, int32_t* destination, int64_t* indicator);
// Fetches a row: 0, -1 no more rows, 1 failure.
int zqjtsf(ZQJTS* q);

// The check after an operation: 0 for success or information, 1 failure, 2 when its
// own set-up runs out of memory.
int zqjtsm(ZQJTSM* m, const char16_t* operation, uint32_t status, int32_t kind, QJTSHANDLE* handle);
// Puts a coded message into the record's journal at level 4 (severity above 0), 2 (0)
// or 0 (below 0) and forwards the journal.
void zqjts_journal_message(ZQJTSM* m, int severity, int32_t code, ...);
// Forwards and destroys the record's own journal and pool.
void zqjtsme(ZQJTSM* m);
