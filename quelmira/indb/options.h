// Settings of the in-database road from outside the procedure's statements: the note
// bits (system options SQL_IP_TRACE, SQLGENERATION and MSGLEVEL), system options read
// as text or number, and the LIBNAME and data set options of the input, read through
// the records of the data set handle with an engine table that maps each portable
// request to the option index of the engine in use.
#pragma once
#include <cstdint>

#include "frame/abi/db_library.h"

struct ZTSPOOL;

// Note bits answered by zsqlnote (-1: all of them).
enum : int {
    ZSQLNOTE_EXPLAIN = 1,  // report the reasons when the data set stays in the procedure
    ZSQLNOTE_TRACE = 2,    // option notes of the survey, notes of the table-services client
    ZSQLNOTE_SOURCE = 4,   // listings of generated code
    ZSQLNOTE_DETAIL = 8,   // detailed notes
};

// System options read by the road.
enum : int {
    ZSQL_OPTION_DEBUG_WORDS = 4163,
    ZSQL_OPTION_FORMATTING = 4207,  // numeric, default 1
    ZSQL_OPTION_MSGLEVEL = 4291,
    ZSQL_OPTION_VALIDVARNAME = 4429,
    ZSQL_OPTION_SQL_IP_TRACE = 4516,
    ZSQL_OPTION_SQLGENERATION = 4549,
};

// Note bits of the session: the number of the debug word -sqlnotes when it is given,
// else from SQL_IP_TRACE (ALL: -1; NOTE: 1 + 2; SOURCE: 4), SQLGENERATION and MSGLEVEL
// (not beginning with N, and I: 1). The debug word -zsqlnote traces the values read.
int zsqlnote();

// A system option's text into buffer: size bytes blank-padded, or, for a size given
// as its complement (~n), n bytes and a terminator. A failure gives the default text.
// Answers the length of the text placed.
int zsql_get_text_option(int option, char* buffer, int size, const char* default_text);
// A system option's number, or the default when it cannot be read.
double zsql_get_num_option(int option, double default_value);

// One row of the engine table: the engine's name (blank-padded) and its option index
// for each request column (-1: the engine has no such option).
struct ZSQLENGINE {
    char name[8];
    int32_t index[10];
};
static_assert(sizeof(ZSQLENGINE) == 48);
// Columns of ZSQLENGINE::index.
enum : int {
    ZSQLENGINE_USER = 0,
    ZSQLENGINE_PASSWORD = 1,
    ZSQLENGINE_SERVER = 2,
    ZSQLENGINE_DATABASE = 3,
    ZSQLENGINE_SCHEMA_LIB = 4,
    ZSQLENGINE_SCHEMA_DSO = 5,
    ZSQLENGINE_LIB_COUNT = 6,  // engine-specific LIBNAME options
    ZSQLENGINE_DSO_COUNT = 7,  // engine-specific data set options
    ZSQLENGINE_MODE = 8,       // TERADATA only
    ZSQLENGINE_ACCOUNT = 9,    // TERADATA only
};
inline constexpr int kZsqlEngineCount = 8;
extern const ZSQLENGINE zsql_engines[kZsqlEngineCount];
// The row of an engine name (8 characters, blank-padded); null when it is not listed.
const ZSQLENGINE* zsql_find_engine(const char* name8);

// Requests of zsqlopt and zsqloption: the low 20 bits a request number or a plain
// option index, the high bits flags.
inline constexpr uint32_t ZSQLOPT_SQLGENERATION = 1000;
inline constexpr uint32_t ZSQLOPT_USER = 1001;
inline constexpr uint32_t ZSQLOPT_DATABASE = 1002;
inline constexpr uint32_t ZSQLOPT_SCHEMA = 1003;
inline constexpr uint32_t ZSQLOPT_SERVER = 1004;
inline constexpr uint32_t ZSQLOPT_MODE = 1005;
inline constexpr uint32_t ZSQLOPT_PASSWORD = 1006;
inline constexpr uint32_t ZSQLOPT_ACCOUNT = 1007;
inline constexpr uint32_t ZSQLOPT_INDEX_MASK = 0xFFFFF;
inline constexpr uint32_t ZSQLOPT_DSO = 0x100000;        // a data set option
inline constexpr uint32_t ZSQLOPT_LIB = 0x200000;        // a LIBNAME option
inline constexpr uint32_t ZSQLOPT_ENGINE = 0x400000;     // the engine-specific array (else the portable one)
inline constexpr uint32_t ZSQLOPT_USER_ONLY = 0x800000;  // only a value set by the user counts
inline constexpr uint32_t ZSQLOPT_TEXT = 0x1000000;      // a text value is wanted
inline constexpr uint32_t ZSQLOPT_INTEGER = 0x2000000;   // an integer value is wanted
// Set states answered.
enum : int {
    ZSQLOPT_NOT_SET = 0,  // not set, or the request cannot be served
    ZSQLOPT_BY_DEFAULT = 1,
    ZSQLOPT_BY_USER = 2,
    ZSQLOPT_PRODUCED = 3,  // request 1000: a SQLGENERATION text was produced
};

// Reads an option of the data set's engine. *text (when asked) gets the default text
// and *length its length first; a value found replaces them: a terminated copy in the
// pool when one is given, else the host's own text (not terminated). The USER,
// DATABASE and SCHEMA requests without flags chain SCHEMA -> DATABASE -> USER; a value
// found further down the chain answers state 1. Answers the set state.
int zsqlopt(void* data_set, uint32_t request, ZTSPOOL* pool, const char** text, int32_t* length,
            const char* default_text);
// Finds the option item of a request with flags: its set state, and *item when the item
// qualifies (set, and of the type asked for). A missing record or unknown engine is an
// internal error and state 0; a type mismatch an internal error, an item dump and the
// state without the item.
int zsqloption(void* data_set, uint32_t request, const ZSQLOPTITEM** item);
// Writes every LIBNAME and data set option item of the data set to the log.
void zsqlopt_all(void* data_set);
// Writes one option item to the log, headed by the prefix and the request number;
// credential values are written masked.
void zsqlopt_dump_item(const char* prefix, int32_t request, const ZSQLOPTITEM* item);
