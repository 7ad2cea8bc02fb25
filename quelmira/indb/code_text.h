// Texts of generated code: a growable byte buffer for the accumulation program, and a
// list of text pieces (trimmed, quoted as SQL literals or identifiers, with layout marks
// for the listing) joined into one text for the survey programs, dictionary queries and
// function checks. Also the decimal text of an integer, the qualified name of the input
// table and the copy of a macro variable.
#pragma once
#include <cstdint>

struct ZTSPOOL;
struct ZSQLUSE;

// A growable text, by value in its owner (all zero = empty). The text is not
// terminated: consumers pass length and text ("%*s"). Its block comes from the host
// session's default allocator. An append that cannot get memory, or that would make the
// text longer than 2^31 - 1 bytes, sets failed; nothing more is appended after that.
struct ZSQLBUF {
    uint32_t capacity;
    uint32_t length;
    char* text;
    uint8_t failed;
};
inline constexpr uint32_t kZsqlBufLimit = 0x7FFFFFFFu;

void zsql_buf_append(ZSQLBUF* buffer, const char* bytes, int64_t count);
void zsql_buf_append_str(ZSQLBUF* buffer, const char* text);
// Appends what the host formatter makes of the template and the arguments.
void zsql_buf_printf(ZSQLBUF* buffer, const char* format, ...);

// The decimal text of value into destination (room for 11 characters, no terminator);
// answers the number of characters.
int zsql_format_int(int32_t value, char* destination);

// Writes a heading and then a program text to the log line by line, each line as the
// argument of "%*s" (never as a format), credentials masked; a blank before a line feed
// is not written.
void zsql_log_program(const char* heading, const char* text, int64_t length);

struct ZSQLLIST;
// One piece of a list, allocated from the list's pool; its text bytes follow it.
struct ZSQLPIECE {
    ZSQLLIST* list;
    ZSQLPIECE* next;
    int32_t flags;
    int32_t length;
    char* text() { return reinterpret_cast<char*>(this + 1); }
    const char* text() const { return reinterpret_cast<const char*>(this + 1); }
};
struct ZSQLLIST {
    ZSQLPIECE* head;
    ZSQLPIECE* tail;
    ZTSPOOL* pool;     // made for the list; every piece comes from it
    const char* name;  // kept by reference
    int32_t name_length;
};

// Piece flags.
enum : int32_t {
    ZSQLP_TRIM_TRAILING = 0x1,
    ZSQLP_TRIM = 0x2,        // leading and trailing blanks
    ZSQLP_LITERAL = 0x4,     // in single quotes, every ' doubled
    ZSQLP_IDENTIFIER = 0x8,  // in double quotes, every " doubled (0x4 wins over it)
    ZSQLP_BREAK_BEFORE = 0x1000,
    ZSQLP_DEEPER_BEFORE = 0x2000,
    ZSQLP_SHALLOWER_BEFORE = 0x4000,
    ZSQLP_BREAK_AFTER = 0x10000,
    ZSQLP_DEEPER_AFTER = 0x20000,
    ZSQLP_SHALLOWER_AFTER = 0x40000,
    ZSQLP_TWO_LEVELS = 0x100000,
};
// zcatp flags.
enum : uint32_t {
    ZCATP_KEEP = 0x10,   // keep the list as it is
    ZCATP_LIST = 0x20,   // write the list to the log as indented code first
    ZCATP_REUSE = 0x40,  // empty the list for new pieces
    // neither KEEP nor REUSE: the list is destroyed and the caller's pointer set to null
};

// A new list (name_length -1: the name is terminated); null, after message 0x83bfc032,
// when its record or pool cannot be had.
ZSQLLIST* zsql_list_new(const char* name, int32_t name_length);
// Adds a piece (length -1: the text is terminated); nothing for a null list or an empty
// text.
void zsql_list_add(ZSQLLIST* list, const char* text, int32_t length, int32_t flags);
void zsql_list_add_int(ZSQLLIST* list, int32_t value);
// Joins the pieces into one terminated block of the allocator (null: the host's second
// allocator): 0, or 1016 with a null text when memory is short or the list is null. An
// empty list gives 0 with a null text and length 0. The caller owns the text; the list
// is then disposed of as the flags say.
int zcatp(ZSQLLIST** list, ZTSPOOL* allocator, char** text, int32_t* length, uint32_t flags);
// Writes a list to the log as indented code, each piece as an argument of "%*s".
void zsql_list_print(const ZSQLLIST* list);

// A name the program writes (UTF-8, as the library reads it) in the session encoding,
// which the texts given to zqjts_to_utf16 are in, in a block of the allocator: so the
// server meets the name itself. A name of ASCII characters, one the encoding cannot
// hold or bytes that are not UTF-8 come back as they stand.
void zsql_session_name(ZTSPOOL* allocator, const char* name, int32_t length, const char** out, int32_t* out_length);

// Appends the qualified name of the set-up record's table as identifiers:
// "schema"."member" for a database table (libref for others), and with the debug word
// -sqldsopts the value of macro variable sqldsopts_<member> as "{option ...}" when it
// passes the safety check (no ";" outside quotes, quotes and braces balanced).
void sqldsopts(ZSQLLIST* list, const ZSQLUSE* use, int32_t layout);

// 1 when an option text may be put into generated code as it stands: no ";" outside
// quotes, and quotes, parentheses and braces balanced; else 0.
int zsql_option_text_is_safe(const char* text, int64_t length);

// A copy of a macro variable's value in a terminated block of the host's default
// allocator (the caller gives it back): 0, 1012 (not available) or 1016 (no memory).
int zsql_get_macro_var(const char* name, char** copy, int32_t* length);
