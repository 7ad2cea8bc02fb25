// The table services ("qjedcm"): the records and operation tables shared by the
// module's client and the host's implementation over ODBC.
#pragma once
#include <cstddef>
#include <cstdint>

#include "extensions.h"
#include "records.h"

// Handle kinds; the 3x forms are accepted wherever the plain ones are.
enum : int32_t {
    QJTS_KIND_ENV = 1,
    QJTS_KIND_CONNECTION = 2,
    QJTS_KIND_STATEMENT = 3,
    QJTS_KIND_ENV_ALT = 31,
    QJTS_KIND_CONNECTION_ALT = 32,
    QJTS_KIND_STATEMENT_ALT = 33,
};

// A handle: its kind, its own operations and the fallback operations.
struct QJTSHANDLE {
    int32_t kind;
    int32_t reserved;
    void* const* ops;
    void* const* fallback;
};
static_assert(offsetof(QJTSHANDLE, ops) == 8);
static_assert(offsetof(QJTSHANDLE, fallback) == 16);

// Statuses.
constexpr uint32_t QJTS_OK = 0;
constexpr uint32_t QJTS_INFO = 0x80fff801u;  // success with information
constexpr uint32_t QJTS_ERROR = 0x80fff802u;
constexpr uint32_t QJTS_INVALID_HANDLE = 0x80fff803u;
constexpr uint32_t QJTS_NO_DATA = 0x80fff804u;
constexpr uint32_t QJTS_NO_OPERATION = 0x80fff8b7u;  // in neither table

// Attribute and information numbers of our own.
enum : int32_t {
    QJTS_ATTR_DBMS = 20020,           // connection: the target dialect is spoken
    QJTS_ATTR_ENCODING = 20012,       // statement: the session encoding's number
    QJTS_ATTR_NUL_TERMINATE = 20023,  // statement: 1 adds a NUL to character columns
    QJTS_INFO_FORMATS = 20012,        // information item: formatting functions (0)
};
// Length indicators of attribute and information values.
enum : int32_t { QJTS_IS_UINT32 = -5, QJTS_IS_INT32 = -6, QJTS_IS_UINT64 = -9 };
// Bind types.
enum : int32_t { QJTS_BIND_CHAR = 1, QJTS_BIND_INT32 = 10 };
// The indicator argument that stands for "no indicator".
constexpr uint64_t QJTS_NO_INDICATOR = 0x7fffffffffffffffull;

// The interface of "qjedcm" (slot 1 of its function table) is a new environment
// handle; null when the driver manager cannot make one.

// Operations of a handle, by slot of its tables.
enum : int {
    QJTS_OP_ALLOC_HANDLE = 0,
    QJTS_OP_FREE_HANDLE,
    QJTS_OP_SET_CONNECT_ATTR,
    QJTS_OP_DRIVER_CONNECT,
    QJTS_OP_SET_STMT_ATTR,
    QJTS_OP_GET_INFO,
    QJTS_OP_EXEC_DIRECT,
    QJTS_OP_NUM_RESULT_COLS,
    QJTS_OP_ROW_COUNT,
    QJTS_OP_FREE_STMT,
    QJTS_OP_DESCRIBE_COL,
    QJTS_OP_BIND_COL,
    QJTS_OP_FETCH,
    QJTS_OP_END_TRAN,
    QJTS_OP_DISCONNECT,
    QJTS_OP_GET_DIAG_FIELD,
    QJTS_OP_GET_DIAG_REC,
    QJTS_OP_COUNT
};

// allocate a handle of the next kind from this one (environment -> connection ->
// statement)
using qjts_alloc_handle_fn = uint32_t (*)(QJTSHANDLE* from, int32_t kind, QJTSHANDLE** made);
using qjts_free_handle_fn = uint32_t (*)(QJTSHANDLE* handle);
// value is the number itself for the integer indicators -5, -6 and -9
using qjts_set_attr_fn = uint32_t (*)(QJTSHANDLE* handle, int32_t attribute, uint64_t value, int32_t indicator);
// lengths in characters; completion 0: never prompt
using qjts_driver_connect_fn = uint32_t (*)(QJTSHANDLE* connection, void* window, const char16_t* in, int32_t in_length,
                                            char16_t* out, int32_t out_capacity, int32_t* out_length,
                                            int32_t completion);
// numbers: capacity is the indicator (-5, -6, -9) and the value is widened to it;
// texts: capacity in bytes, length in characters
using qjts_get_info_fn = uint32_t (*)(QJTSHANDLE* connection, int32_t item, void* value, int32_t capacity,
                                      int32_t* length);
using qjts_exec_direct_fn = uint32_t (*)(QJTSHANDLE* statement, const char16_t* text, int32_t length);
using qjts_num_result_cols_fn = uint32_t (*)(QJTSHANDLE* statement, int32_t* columns);
using qjts_row_count_fn = uint32_t (*)(QJTSHANDLE* statement, int64_t* rows);
using qjts_free_stmt_fn = uint32_t (*)(QJTSHANDLE* statement, int32_t option);
using qjts_describe_col_fn = uint32_t (*)(QJTSHANDLE* statement, int32_t column, char16_t* name, int32_t capacity,
                                          int32_t* name_length, int32_t* type, int64_t* size, int32_t* digits,
                                          int32_t* nullable);
// size in bytes; indicator: the caller's, or QJTS_NO_INDICATOR
using qjts_bind_col_fn = uint32_t (*)(QJTSHANDLE* statement, int32_t column, int32_t type, void* buffer, int64_t size,
                                      int64_t* indicator);
using qjts_fetch_fn = uint32_t (*)(QJTSHANDLE* statement);
using qjts_end_tran_fn = uint32_t (*)(QJTSHANDLE* connection, int32_t completion);
using qjts_disconnect_fn = uint32_t (*)(QJTSHANDLE* connection);
// record 0, field 2: the number of records (a 32-bit integer, indicator -6)
using qjts_get_diag_field_fn = uint32_t (*)(QJTSHANDLE* handle, int32_t record, int32_t field, void* value,
                                            int32_t indicator, int32_t* length);
// state: 5 characters and a terminator; text capacity and length in characters
using qjts_get_diag_rec_fn = uint32_t (*)(QJTSHANDLE* handle, int32_t record, char16_t* state, int32_t* native,
                                          char16_t* text, int32_t capacity, int32_t* length);

// The operation of a handle: its own table's, else the fallback's, else null.
inline void* qjts_operation(const QJTSHANDLE* handle, int op) {
    if (!handle) return nullptr;
    if (handle->ops && handle->ops[op]) return handle->ops[op];
    if (handle->fallback && handle->fallback[op]) return handle->fallback[op];
    return nullptr;
}
inline bool qjts_kind_is(const QJTSHANDLE* handle, int32_t kind) {
    return handle && (handle->kind == kind || handle->kind == kind + 30);
}
