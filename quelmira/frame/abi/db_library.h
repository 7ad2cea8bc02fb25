// Records of database libraries as module and host both see them: the option items
// of LIBNAME and data set options, the records a data set handle reaches them
// through, the library record of host_check_library and the engine information of
// data set attribute 127.  The host owns every record; the module only reads them.
//
// From a data set handle of a database input (dshandle.h):
//   handle->engine   -> ZSQLDBIXOE  (the engine record and its pool)
//   handle->library  -> ZSQLLIBSTR  -> ZSQLOPTIONS of the LIBNAME options
//   handle->open     -> ZSQLOPENSTR -> ZSQLOPTIONS of the data set options
// An options record holds the engine's own array and the portable array of items;
// a slot no option uses holds an empty item (no aliases, not set).
#pragma once
#include <cstddef>
#include <cstdint>

struct ZTSPOOL;

// Types of an option item.
enum : int32_t {
    ZSQLOPT_TYPE_TEXT = 2,
    ZSQLOPT_TYPE_QUOTED_TEXT = 3,
    ZSQLOPT_TYPE_YES_NO = -1,
    ZSQLOPT_TYPE_INTEGER = 4,
    ZSQLOPT_TYPE_SIGNED = -2,
};
// Category bits of an option item.
enum : int32_t {
    ZSQLOPT_SINGLE_VALUED = 0x1,
    ZSQLOPT_VALIDATE_VALUE = 0x40,
};

// The value of an option item: the text's length and the text, or the integer in
// the length field for an integer option.
struct ZSQLOPTVALUE {
    int32_t length;     // 0
    int32_t reserved4;  // 4
    const char* text;   // 8: not NUL-terminated
};
static_assert(sizeof(ZSQLOPTVALUE) == 16);
static_assert(offsetof(ZSQLOPTVALUE, text) == 8);

struct ZSQLOPTITEM {
    int16_t alias_count;         // 0
    uint8_t reserved2[6];        // 2
    const char* const* aliases;  // 8: alias_count NUL-terminated names
    int32_t category;            // 16: ZSQLOPT_SINGLE_VALUED, ZSQLOPT_VALIDATE_VALUE
    int32_t type;                // 20: ZSQLOPT_TYPE_...
    uint8_t set;                 // 24: 1 when the option has a value
    uint8_t set_by_user;         // 25: 1 when the user gave it
    uint8_t reserved26[6];       // 26
    const ZSQLOPTVALUE* value;   // 32: null when the item has no value record
};
static_assert(sizeof(ZSQLOPTITEM) == 40);
static_assert(offsetof(ZSQLOPTITEM, aliases) == 8);
static_assert(offsetof(ZSQLOPTITEM, category) == 16);
static_assert(offsetof(ZSQLOPTITEM, type) == 20);
static_assert(offsetof(ZSQLOPTITEM, set) == 24);
static_assert(offsetof(ZSQLOPTITEM, set_by_user) == 25);
static_assert(offsetof(ZSQLOPTITEM, value) == 32);

struct ZSQLOPTIONS {
    const ZSQLOPTITEM* engine;    // 0: the engine's own array (null when it has none)
    int32_t engine_count;         // 8
    int32_t reserved12;           // 12
    const ZSQLOPTITEM* portable;  // 16: the portable array
    int32_t portable_count;       // 24
    int32_t reserved28;           // 28
};
static_assert(sizeof(ZSQLOPTIONS) == 32);
static_assert(offsetof(ZSQLOPTIONS, portable) == 16);
static_assert(offsetof(ZSQLOPTIONS, portable_count) == 24);

// Sizes of the option arrays.
enum : int32_t {
    ZSQL_PORTABLE_LIBNAME_ITEMS = 34,
    ZSQL_PORTABLE_DSO_ITEMS = 32,
    ZSQL_TERADATA_LIBNAME_ITEMS = 39,
    ZSQL_TERADATA_DSO_ITEMS = 55,
};

// Slots of the TERADATA engine's arrays.
enum : int32_t {
    ZSQL_TD_LIB_USER = 0,
    ZSQL_TD_LIB_PASSWORD = 1,
    ZSQL_TD_LIB_SERVER = 2,
    ZSQL_TD_LIB_ACCOUNT = 3,
    ZSQL_TD_LIB_DATABASE = 4,
    ZSQL_TD_LIB_MODE = 18,
    ZSQL_TD_LIB_SCHEMA = 24,
    ZSQL_TD_DSO_SCHEMA = 1,
};
// Slots of the portable LIBNAME array.
enum : int32_t {
    ZSQL_LIB_PRESERVE_COL_NAMES = 0,
    ZSQL_LIB_CONNECTION = 2,
    ZSQL_LIB_CONNECTION_GROUP = 5,
    ZSQL_LIB_DBCONINIT = 8,
    ZSQL_LIB_DBCONTERM = 9,
    ZSQL_LIB_PRESERVE_TAB_NAMES = 11,
    ZSQL_LIB_DBGEN_NAME = 17,
    ZSQL_LIB_PRESERVE_NAMES = 19,
    ZSQL_LIB_DBQOXLABEL = 26,
    ZSQL_LIB_DBMSTEMP = 30,
};
// Slots of the portable data set array.
enum : int32_t {
    ZSQL_DSO_DBTYPE = 4,
    ZSQL_DSO_DBNULL = 5,
    ZSQL_DSO_NULLCHAR = 6,
    ZSQL_DSO_NULLCHARVAL = 7,
    ZSQL_DSO_DBFORCE = 8,
    ZSQL_DSO_DBCONDITION = 9,
    ZSQL_DSO_DBGEN_NAME = 14,
    ZSQL_DSO_PRESERVE_COL_NAMES = 17,
    ZSQL_DSO_PRESERVE_TAB_NAMES = 18,
    ZSQL_DSO_DBQOXLABEL = 25,
};

// The engine record of a database input.
struct ZSQLDBIXOE {
    ZTSPOOL* pool_id;  // 0: the engine's pool
    char engine[8];    // 8: blank-padded
};
static_assert(sizeof(ZSQLDBIXOE) == 16);

// The library record a database input belongs to.
struct ZSQLLIBSTR {
    char libref[8];              // 0: blank-padded
    const ZSQLOPTIONS* options;  // 8: the LIBNAME options
};
static_assert(sizeof(ZSQLLIBSTR) == 16);
static_assert(offsetof(ZSQLLIBSTR, options) == 8);

// The open record of a database input.
struct ZSQLOPENSTR {
    const ZSQLOPTIONS* options;  // 0: the data set options
    uint8_t reserved8[8];        // 8
};
static_assert(sizeof(ZSQLOPENSTR) == 16);

// Library record of host_check_library: the caller fills the libref, the host
// the rest.  The texts stay valid while the library is assigned.
struct ZSQLLIBREC {
    char libref[8];              // 0: blank-padded
    uint8_t reserved8[48];       // 8
    int32_t library_count;       // 56: libraries the libref stands for
    uint8_t reserved60[84];      // 60
    int32_t connection_length;   // 144: in UTF-16 characters (0: not a database library)
    int32_t reserved148;         // 148
    const char16_t* connection;  // 152: DSN={...};UID={...};PWD={...};...
    int32_t passthrough_length;  // 160: in bytes
    int32_t reserved164;         // 164
    const char* passthrough;     // 168: SERVER='...' USER='...' ...
};
static_assert(sizeof(ZSQLLIBREC) == 176);
static_assert(offsetof(ZSQLLIBREC, library_count) == 56);
static_assert(offsetof(ZSQLLIBREC, connection_length) == 144);
static_assert(offsetof(ZSQLLIBREC, connection) == 152);
static_assert(offsetof(ZSQLLIBREC, passthrough_length) == 160);
static_assert(offsetof(ZSQLLIBREC, passthrough) == 168);

// Engine information of a database input (data set attribute 127 gives its address).
struct ZSQLENGINEINFO {
    char engine[8];         // 0: blank-padded
    char dbms_name[32];     // 8: the server's product name, blank-padded
    char dbms_version[32];  // 40: its version, blank-padded
    char data_source[32];   // 72: SERVER=, blank-padded
};
static_assert(sizeof(ZSQLENGINEINFO) == 104);
