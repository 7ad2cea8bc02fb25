// The set-up record of one data set: everything the in-database road learns about its
// input while it decides whether the database may accumulate it. Cleared (all zero)
// before use and held by value in the run state; the decision sets the data set handle,
// the survey fills the rest, and the code builders, the table-services client and the
// code submission read it.
#pragma once
#include <cstdint>

#include "indb/reasons.h"

struct ZTSPOOL;
struct ZSQLENGINEINFO;

// Bits of the caller's flags word.
enum : uint32_t {
    ZSQLUSE_TERADATA = 0x2,  // the TERADATA engine qualifies (the only bit passed)
};

// Sizes of the fixed text fields (without their terminator).
enum : int32_t {
    ZSQLUSE_ENGINE_CHARS = 8,
    ZSQLUSE_LIBREF_CHARS = 8,
    ZSQLUSE_MEMBER_CHARS = 32,
    ZSQLUSE_DESCRIPTOR_BYTES = 80,
    ZSQLUSE_MEMBER_TYPE_AT = 66,  // member type (8 characters) inside the descriptor copy
    ZSQLUSE_TYPE_CHARS = 8,
    // libref "." member "." attribute 46
    ZSQLUSE_QUALIFIED_CHARS = ZSQLUSE_LIBREF_CHARS + 1 + ZSQLUSE_MEMBER_CHARS + 1 + 8,
    // "DATA=" libref "." member
    ZSQLUSE_DISPLAY_CHARS = 5 + ZSQLUSE_LIBREF_CHARS + 1 + ZSQLUSE_MEMBER_CHARS,
    ZSQLUSE_NAME_CHARS = 32,
    ZSQLUSE_FORMAT_CHARS = 48,
    ZSQLUSE_ENCODING_CHARS = 12,
    ZSQLUSE_LOCALE_CHARS = 32,
};

struct ZSQLUSE {
    void* data_set;                         // the data set surveyed (DATA=)
    void* second;                           // handle of the variable list and descriptors; the data set when empty
    ZTSPOOL* pool;                          // host_pool_create on first need: option values, arrays, probe texts
    uint32_t flags;                         // the caller's flags word (ZSQLUSE_TERADATA)
    uint8_t result;                         // 1 while the data set is still eligible
    const char* sqlgeneration;              // "NONE", "DBMS", "ALL" or "DBMUST" as zsqlopt yields it (terminated)
    uint8_t explain;                        // note bit 1: report the reasons when the data set stays in the procedure
    uint8_t trace;                          // note bit 2: the option notes
    uint8_t source;                         // note bit 4: listings of generated code
    uint8_t detail;                         // note bit 8: detailed notes
    uint8_t details;                        // detail, or the debug word -zsqluse1 at 2 or more
    int32_t debug;                          // the answer of the debug word -zsqluse1
    uint8_t must;                           // SQLGENERATION is DBMUST
    uint8_t formatting;                     // system option 4207 (default 1), read for database tables
    uint8_t not_indb;                       // SQLGENERATION is NONE or the data set is not a database table
    char engine[ZSQLUSE_ENGINE_CHARS + 1];  // data set attribute 16
    int32_t engine_length;                  // without trailing blanks
    int32_t database_attribute;             // data set attribute 128; nonzero for a database table
    const ZSQLENGINEINFO* engine_info;      // data set attribute 127
    int32_t database;                       // 1 when the database attribute is nonzero
    int32_t attribute65;                    // data set attribute 65; 32 when below 1
    int32_t attribute28;                    // 0 for the TERADATA engine
    int32_t put_uses;                       // probes made with the published formatting function
    const char* user;                       // USER= (terminated, from the pool)
    int32_t user_length;
    const char* database_name;  // DATABASE=
    int32_t database_length;
    const char* schema;  // SCHEMA=
    int32_t schema_length;
    char libref[ZSQLUSE_LIBREF_CHARS];  // data set attribute 11, blank-padded
    int32_t libref_length;              // without trailing blanks
    int16_t member_length;              // data set attribute 12
    char member[ZSQLUSE_MEMBER_CHARS];
    uint8_t descriptor[ZSQLUSE_DESCRIPTOR_BYTES];      // the open descriptor's first 80 bytes
    char qualified_name[ZSQLUSE_QUALIFIED_CHARS + 1];  // libref.member.<attribute 46>, terminated
    char display_name[ZSQLUSE_DISPLAY_CHARS + 1];      // "DATA=" libref.member, terminated
    char type[ZSQLUSE_TYPE_CHARS + 1];                 // TYPE= (data set attribute 13)
    int32_t variable_count;                            // variables in the host's variable list
    int* variables;                                    // that list (given back with host_free_variable_list)
    const char16_t* connection;                        // the library's UTF-16 connection string
    int64_t connection_length;                         // characters
    const char* passthrough;                           // the library's pass-through options
    int32_t passthrough_length;
    // what the latest zsqlput call worked on
    char put_name[ZSQLUSE_NAME_CHARS + 1];
    int32_t put_name_length;
    char put_format_name[ZSQLUSE_NAME_CHARS + 1];
    int32_t put_format_name_length;
    char put_format[ZSQLUSE_FORMAT_CHARS + 1];
    int32_t put_format_length;
    char encoding[ZSQLUSE_ENCODING_CHARS + 1];  // session encoding name
    int32_t encoding_length;
    char locale[ZSQLUSE_LOCALE_CHARS + 1];  // session locale name
    int32_t locale_length;
    ZSQLWHY why;  // the reasons journal
};
