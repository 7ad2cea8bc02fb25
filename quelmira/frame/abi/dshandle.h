// Data set handles, I/O control blocks, records, external files and scratch-file
// descriptors as module and host both see them.  The host owns every object; the
// module reads and writes only the fields laid out here.
//
// Reading a row (module side, zds_advance and zds_fill below):
//   1. advance: when the handle's flag bit 0 is set, host_ds_advance(control block);
//      otherwise the block's operation code := 11, its I/O flags get 0x40, and the
//      handle's own I/O operation (class entry 2) is called with the block.  The
//      status is kept in the handle; a nonzero status, or flag bit 1 of the handle,
//      goes to host_io_status(block, status, 1).  A zero status adds one to the
//      handle's observation count and makes the block's row current; any other
//      status leaves no row current (end of the input or of the BY group).
//   2. fill: the read record's own fill operation when its flag bit 0 is set and it
//      has a row source, else host_ds_read_next(record, 0).
// Reading a block of rows (zds_read_rows): when the handle has no error pending and
//   the read record no own fill, host_ds_read_rows(control block, most rows, sinks,
//   sink list, status) hands over the rows that steps 1 and 2 would read one by one
//   without any advance failing: one or more rows, the sinks' arrays holding their
//   values and every bound buffer the last row's, or, when no row is left, none with
//   the status of the advance that found none, which is handled as in step 1. A
//   host that cannot serve the input refuses (-1) and the rows are read one by one.
// Writing a row (zds_transfer and zds_write):
//   1. transfer: the output record's own put operation when its flag bit 1 is set
//      and it has a row source, else host_ds_write_next(record, 0);
//   2. write: when a staged row and the handle's record buffer are both set, the
//      staged row is copied into the record buffer; the handle's write method
//      (class entry 3) is called with the address of the handle field; its status
//      is kept in the handle; a nonzero status, or flag bit 1, goes to
//      host_io_status(handle field, status, 4).
// Writing a block of rows (zds_write_rows): when the record has no own put operation,
//   host_ds_write_rows(record, handle field, count, sources, source list) does both
//   steps for every row, stopping at the first nonzero status, which is kept in the
//   handle and goes to host_io_status as above; otherwise each row is transferred and
//   written on its own.
#pragma once
#include <cstddef>
#include <cstdint>

struct ZTSDSCTL;
struct ZTSDSHANDLE;
struct ZTSDSREC;
struct ZSQLDBIXOE;
struct ZSQLLIBSTR;
struct ZSQLOPENSTR;

// Statuses of the data set and scratch-file services.
enum : int32_t {
    ZDS_OK = 0,
    ZDS_END = 0x801,                        // no current row: end of the input or of a BY group
    ZDS_EOF_MASK = 0x003FFFFF | INT32_MIN,  // 0x803FFFFF: (status & mask) == ZDS_END means end of file
};

// I/O operation codes stored in ZTSDSCTL::opcode.
enum : int32_t {
    ZDS_OP_POSITION_LAST = 3,  // position: the next advance yields the last row
    ZDS_OP_POSITION_ROW = 4,   // position: the next advance yields row ZTSDSCTL::row
    ZDS_OP_POSITION_HELD = 5,  // position: the next advance yields row ZTSDSCTL::obs_number
    ZDS_OP_ADVANCE = 11,       // advance by one observation
};

// Bits of ZTSDSCTL::io_flags.
enum : uint32_t { ZDS_IO_ADVANCE = 0x40 };

// Bits of ZTSDSHANDLE::flags.
enum : uint32_t {
    ZDS_HANDLE_USE_HOST_ADVANCE = 0x1,  // advance through host_ds_advance
    ZDS_HANDLE_ERROR_PENDING = 0x2,     // an error is pending
};

// Bits of ZTSDSREC::flags.
enum : uint32_t {
    ZDS_REC_OWN_FILL = 0x1,  // read record: fill through ZTSDSREC::fill
    ZDS_REC_OWN_PUT = 0x2,   // output record: put through ZTSDSREC::put
};

// The class of a data set handle: its method table.
struct ZTSDSCLASS {
    int32_t (*close)(ZTSDSHANDLE* handle, int32_t mode);                 // 0
    int32_t (*attribute)(ZTSDSHANDLE* handle, int32_t id, void* value);  // 1
    int32_t (*io)(ZTSDSCTL* control);                                    // 2: operation by ZTSDSCTL::opcode
    int32_t (*write)(ZTSDSHANDLE** handle_field);                        // 3: write the pending row
};
static_assert(offsetof(ZTSDSCLASS, io) == 16);
static_assert(offsetof(ZTSDSCLASS, write) == 24);

// A data set handle.
struct ZTSDSHANDLE {
    const ZTSDSCLASS* cls;   // 0
    uint32_t flags;          // 8: ZDS_HANDLE_...
    int32_t status;          // 12: status of the last operation
    uint8_t* record_buffer;  // 16: row image of an output, null for an input
    int32_t record_length;   // 24: its length in bytes
    int32_t reserved28;      // 28
    int64_t obs_count;       // 32: observations advanced (raised by the reader)
    void* host_object;       // 40: the host's own object
    // Database inputs (db_library.h); null for the other engines.
    ZSQLDBIXOE* engine;      // 48: engine record
    ZSQLLIBSTR* library;     // 56: library record with the LIBNAME options
    ZSQLOPENSTR* open;       // 64: open record with the data set options
    uint8_t reserved72[48];  // 72
    uint8_t open_block[80];  // 120: the first 80 bytes of the open record (ZTSDSOPEN)
};
static_assert(sizeof(ZTSDSHANDLE) == 200);
static_assert(offsetof(ZTSDSHANDLE, engine) == 48);
static_assert(offsetof(ZTSDSHANDLE, library) == 56);
static_assert(offsetof(ZTSDSHANDLE, open) == 64);
static_assert(offsetof(ZTSDSHANDLE, open_block) == 120);
static_assert(offsetof(ZTSDSHANDLE, flags) == 8);
static_assert(offsetof(ZTSDSHANDLE, status) == 12);
static_assert(offsetof(ZTSDSHANDLE, record_buffer) == 16);
static_assert(offsetof(ZTSDSHANDLE, record_length) == 24);
static_assert(offsetof(ZTSDSHANDLE, obs_count) == 32);

// The I/O control block of a data set: the head of every data set slot and of the
// custom-interval fetch context.  Its first word is the handle.
struct ZTSDSCTL {
    ZTSDSHANDLE* handle;    // 0
    void* staged_row;       // 8: row image copied into the record buffer before a write (never set)
    ZTSDSREC* record;       // 16: read record of an input, output record of an output
    int32_t opcode;         // 24: ZDS_OP_...
    uint32_t io_flags;      // 28: ZDS_IO_...
    int64_t row;            // 32: 1-based row for ZDS_OP_POSITION_ROW
    int64_t obs_number;     // 40: number of the current row; after ZDS_OP_POSITION_LAST the last row's
    uint8_t row_current;    // 48: 1 while the last advance delivered a row
    uint8_t reserved49[7];  // 49
};
static_assert(sizeof(ZTSDSCTL) == 56);
static_assert(offsetof(ZTSDSCTL, handle) == 0);
static_assert(offsetof(ZTSDSCTL, staged_row) == 8);
static_assert(offsetof(ZTSDSCTL, record) == 16);
static_assert(offsetof(ZTSDSCTL, opcode) == 24);
static_assert(offsetof(ZTSDSCTL, io_flags) == 28);
static_assert(offsetof(ZTSDSCTL, row) == 32);
static_assert(offsetof(ZTSDSCTL, obs_number) == 40);
static_assert(offsetof(ZTSDSCTL, row_current) == 48);

// Head of a read record or an output record.  The host leaves the own-operation
// flags clear; rows then go through host_ds_read_next and host_ds_write_next.
struct ZTSDSREC {
    uint32_t flags;                     // 0: ZDS_REC_...
    int32_t status;                     // 4: status of the last read or write
    void* row_source;                   // 8: needed by the own operations
    int32_t (*fill)(ZTSDSREC* record);  // 16
    int32_t (*put)(ZTSDSREC* record);   // 24
    void* host_object;                  // 32
};
static_assert(sizeof(ZTSDSREC) == 40);
static_assert(offsetof(ZTSDSREC, row_source) == 8);
static_assert(offsetof(ZTSDSREC, fill) == 16);
static_assert(offsetof(ZTSDSREC, put) == 24);

// One varying column of a block of rows (zds_write_rows): for row i the bound buffer
// `buffer` holds the double at values[i * stride] (a stride of 0 repeats one value).
struct ZTSROWSOURCE {
    void* buffer;          // 0: a bound buffer of the output record
    const double* values;  // 8
    int64_t stride;        // 16: in doubles
};
static_assert(sizeof(ZTSROWSOURCE) == 24);

// One column of a block of rows read (zds_read_rows): row i's value of the numeric
// variable bound to `buffer` goes to values[i * stride].
struct ZTSROWSINK {
    void* buffer;    // 0: a buffer of the read record bound to a numeric variable, 8 bytes
    double* values;  // 8
    int64_t stride;  // 16: in doubles
};
static_assert(sizeof(ZTSROWSINK) == 24);

// Query record of host_ds_observation_number.
enum : int32_t { ZDS_QUERY_OBS_NUMBER = 7 };
struct ZTSDSQUERY {
    ZTSDSHANDLE* handle;  // 0
    int32_t item;         // 8: ZDS_QUERY_OBS_NUMBER
    int32_t reserved12;   // 12
    int64_t value;        // 16: the answer
};
static_assert(sizeof(ZTSDSQUERY) == 24);
static_assert(offsetof(ZTSDSQUERY, value) == 16);

// Open record of host_ds_open.  Only the fields named here are read; the
// rest is zero.  The interval routines build 856 bytes, the in-database
// routines 840; both fit.
enum : uint32_t { ZDS_OPEN_INPUT = 0x1 };
struct ZTSDSOPEN {
    char libref[8];            // 0: blank-padded
    void* session;             // 8
    uint8_t reserved16[16];    // 16
    int16_t member_length;     // 32
    char member[32];           // 34: blank-padded
    char member_type[8];       // 66: "DATA    " or blanks
    uint8_t reserved74[6];     // 74
    uint32_t open_flags;       // 80: ZDS_OPEN_INPUT in the low bits
    uint8_t reserved84[12];    // 84
    int64_t field96;           // 96
    int32_t field104;          // 104
    uint8_t reserved108[452];  // 108
    void* subsession;          // 560
    uint8_t reserved568[288];  // 568
};
static_assert(sizeof(ZTSDSOPEN) == 856);
static_assert(offsetof(ZTSDSOPEN, member_length) == 0x20);
static_assert(offsetof(ZTSDSOPEN, member) == 0x22);
static_assert(offsetof(ZTSDSOPEN, member_type) == 66);
static_assert(offsetof(ZTSDSOPEN, open_flags) == 0x50);
static_assert(offsetof(ZTSDSOPEN, field96) == 0x60);
static_assert(offsetof(ZTSDSOPEN, field104) == 0x68);
static_assert(offsetof(ZTSDSOPEN, subsession) == 560);

// An external file opened by host_file_open.  Its one write operation is called
// as write(file, text, length, 6) -> 0 written, > 0 written with a warning,
// < 0 failed.
struct ZTSFILE;
struct ZTSFILEFNS {
    int32_t (*write)(ZTSFILE* file, const char* text, int32_t length, int32_t mode);
};
struct ZTSFILE {
    const ZTSFILEFNS* fns;  // 0
    void* host_object;      // 8
};
static_assert(sizeof(ZTSFILE) == 16);

// Options record of host_file_open: 40 bytes, zero except the first three words.
struct ZTSFILEOPTS {
    int32_t mode;           // 0: 4114
    int32_t kind;           // 4: 2
    int32_t record_length;  // 8: advisory, 0 allowed
    uint8_t reserved12[28];
};
static_assert(sizeof(ZTSFILEOPTS) == 40);

// Descriptor of host_utility_create.
enum : uint32_t { ZDS_UTILITY_CREATE_FLAGS = 0x84000008u };
struct ZTSUTILDESC {
    char library[8];        // 0: 8 blanks
    int16_t member_length;  // 8: 0
    char member[32];        // 10: 32 blanks
    char member_type[8];    // 42: "UTILITY "
    uint8_t reserved50[2];  // 50
    uint32_t flags;         // 52: ZDS_UTILITY_CREATE_FLAGS
};
static_assert(sizeof(ZTSUTILDESC) == 56);
static_assert(offsetof(ZTSUTILDESC, member_type) == 42);
static_assert(offsetof(ZTSUTILDESC, flags) == 52);

// Module-side row protocols (quelmira/frame/dsio.cpp).
// Advances the input of a control block by one observation; 1 when a row is
// now current, 0 when none is (end of the input or of the BY group).
int32_t zds_advance(ZTSDSCTL* control);
// Fills the bound buffers of a read record from the current row; the status.
int32_t zds_fill(ZTSDSREC* record);
// Reads at most `max_rows` rows of the input of a control block, as that many
// zds_advance and zds_fill calls would: row i's value of each sink's buffer goes to
// its values[i * stride], every bound buffer is left with the last row's values and
// control->obs_number with its number (the rows of a block are consecutive
// observations). Returns the rows read: 0 when no row was left (end of the input or
// of the BY group, after the status handling of zds_advance), -1 when the input
// cannot be read in blocks (nothing was read; read it row by row).
int32_t zds_read_rows(ZTSDSCTL* control, int32_t max_rows, int32_t sinks, const ZTSROWSINK* sink_list);
// Hands the bound buffers of an output record to it; the status.
int32_t zds_transfer(ZTSDSREC* record);
// Writes the pending row through the handle in *handle_field (null: nothing);
// staged_row may be null.  Returns the status host_io_status gave, or the write's.
int32_t zds_write(ZTSDSHANDLE** handle_field, const void* staged_row);
// Writes `count` rows, as many zds_transfer and zds_write calls would with the
// buffers of `sources` set for each row from their arrays, in one call to the host
// (host_ds_write_rows). The other bound buffers hold the same values for every row;
// afterwards the source buffers hold the last row's values. Returns the status, after
// host_io_status as zds_write would.
int32_t zds_write_rows(ZTSDSREC* record, ZTSDSHANDLE** handle_field, int32_t count, int32_t sources,
                       const ZTSROWSOURCE* source_list);
