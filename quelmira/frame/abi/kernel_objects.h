// The kernel's objects as both sides see them: the slots and function types of the
// journal, transcoder, kernel and national-language tables, the replay sink handed
// to a journal, and the memory query record. The host implements the tables
// (host/kernel_journal.cpp); the module drives them (frame/journal.h).
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "records.h"

// Journal object slots.
enum : int {
    JOURNAL_SLOT_FORMAT_CODE = 0,  // (journal, code, buffer, capacity, &needed, args) -> status
    JOURNAL_SLOT_FORMAT_TEXT = 1,  // (journal, format, format length, buffer, capacity, &needed, args) -> status
    JOURNAL_SLOT_CLEAR = 3,        // (journal) -> status
    JOURNAL_SLOT_PUT_TEXT = 5,     // (journal, level, format, format length or 0, args) -> status
    JOURNAL_SLOT_PUT_CODE = 7,     // (journal, level, code, args) -> status
    JOURNAL_SLOT_HAS_ENTRIES = 9,  // (journal) -> 1 when it holds entries
    JOURNAL_SLOT_SINK = 11,        // (journal, 0x20000, 0, &sink or null, 0, 0, 0, 0, 0) -> 0 when replayed
    JOURNAL_SLOT_DESTROY = 13,     // (journal) -> status
};

// Transcoder slots (byte offsets 0x10 and 0x20 of its table).
enum : int {
    TRANSCODER_SLOT_DESTROY = 2,
    TRANSCODER_SLOT_CONVERT = 4,
};

// A transcoder from UTF-16 to an encoding, made by the national-language object.
struct ZTSTRANSCODER {
    void* const* fns;
    uint8_t pad08[0x34 - 0x08];
    int32_t encoding;  // 0x34
};
static_assert(offsetof(ZTSTRANSCODER, encoding) == 0x34);

// Conversion statuses that keep what was converted: some characters had no
// equivalent, or the target took only what fits.
inline constexpr int32_t kTranscodeSubstituted = static_cast<int32_t>(0x803fe813u);
inline constexpr int32_t kTranscodePartial = static_cast<int32_t>(0x803fe807u);
// Length query item of the national-language object.
inline constexpr int32_t kNlsLengthItem = 25;
// Encoding used when neither the national-language resource nor object names one.
inline constexpr int32_t kDefaultEncoding = 62;
// Encoding of qjjnltobuf's text mode with flags bit 1.
inline constexpr int32_t kReplayAltEncoding = 20;

struct ZTSJSINK;
// The caller's line routine: (data, text, count, x).
using ZTSJLINEFN = int (*)(void* data, const void* text, int64_t count, int64_t x);
// Sink callbacks called by the journal during a replay: (sink, text, count, x).
using ZTSJBYTESFN = int (*)(ZTSJSINK* sink, const char* bytes, int64_t count, int64_t x);
using ZTSJWIDEFN = int (*)(ZTSJSINK* sink, const char16_t* text, int64_t count, int64_t x);

// The sink handed to a journal's replay. Every field is set (unused ones to zero).
struct ZTSJSINK {
    uint32_t tag;  // 0x00: 0x6F76656E
    uint32_t pad04;
    uint64_t pad08;
    int64_t (*zero_a)();  // 0x10: returns 0
    int64_t (*zero_b)();  // 0x18: returns 0
    uint64_t pad20[2];
    ZTSJBYTESFN bytes;  // 0x30: journal_copy_bytes
    ZTSJWIDEFN line;    // 0x38: journal_line_to_text, or journal_copy_wide in wide mode
    uint64_t pad40[5];
    ZTSJLINEFN user_line;       // 0x68
    char* buffer;               // 0x70: text mode
    int64_t capacity;           // 0x78: bytes
    int64_t written;            // 0x80: bytes
    void* user_data;            // 0x88
    ZTSTRANSCODER* transcoder;  // 0x90
    int32_t zero98;             // 0x98
    int32_t pad9c;
    char16_t* wide_buffer;  // 0xa0: wide mode
};
static_assert(offsetof(ZTSJSINK, zero_a) == 0x10);
static_assert(offsetof(ZTSJSINK, zero_b) == 0x18);
static_assert(offsetof(ZTSJSINK, bytes) == 0x30);
static_assert(offsetof(ZTSJSINK, line) == 0x38);
static_assert(offsetof(ZTSJSINK, user_line) == 0x68);
static_assert(offsetof(ZTSJSINK, buffer) == 0x70);
static_assert(offsetof(ZTSJSINK, capacity) == 0x78);
static_assert(offsetof(ZTSJSINK, written) == 0x80);
static_assert(offsetof(ZTSJSINK, user_data) == 0x88);
static_assert(offsetof(ZTSJSINK, transcoder) == 0x90);
static_assert(offsetof(ZTSJSINK, zero98) == 0x98);
static_assert(offsetof(ZTSJSINK, wide_buffer) == 0xa0);
inline constexpr uint32_t kJournalSinkTag = 0x6F76656Eu;
inline constexpr int32_t kJournalReplayOption = 0x20000;

// Function types of the slots above.
using ZTSJFORMATCODEFN = int (*)(ZTSOBJECT* journal, int32_t code, char16_t* buffer, int64_t capacity, int64_t* needed,
                                 va_list args);
using ZTSJCLEARFN = int (*)(ZTSOBJECT* journal);
using ZTSJPUTTEXTFN = int (*)(ZTSOBJECT* journal, int32_t level, const char16_t* format, int64_t length, va_list args);
using ZTSJPUTCODEFN = int (*)(ZTSOBJECT* journal, int32_t level, int32_t code, va_list args);
using ZTSJSINKFN = int (*)(ZTSOBJECT* journal, int32_t option, int32_t zero, ZTSJSINK* sink, int64_t, int64_t, int64_t,
                           int64_t, int64_t);
using ZTSTRDESTROYFN = int (*)(ZTSTRANSCODER* transcoder);
using ZTSTRCONVERTFN = int (*)(ZTSTRANSCODER* transcoder, const char16_t* text, int64_t bytes, char* target,
                               int64_t target_size, int64_t* length, int32_t zero);

// Kernel object slot functions.
using ZTSKNLSRESOURCEFN = int (*)(ZTSOBJECT* kernel, const char16_t* name, int64_t name_length, int32_t kind,
                                  void* value, int64_t* value_size);
using ZTSKMEMORYFN = int (*)(ZTSOBJECT* kernel, int32_t item, void* record, uint32_t flags);
using ZTSKFORMATFN = int (*)(ZTSOBJECT* kernel, void* const* owner_record, const char16_t* format,
                             int64_t format_length, char16_t* buffer, int64_t capacity, int64_t* length, va_list args);
// National-language object slot functions.
using ZTSNLSENCODINGFN = int (*)(ZTSOBJECT* nls, int32_t* encoding);
using ZTSNLSTRANSCODERFN = ZTSTRANSCODER* (*)(ZTSOBJECT* nls, int32_t encoding, int64_t zero_a, int64_t zero_b);
using ZTSNLSLENGTHFN = int (*)(ZTSOBJECT* nls, int32_t item, const char16_t* text, int64_t bytes, int32_t encoding,
                               int64_t* length);

// A locale of the national-language object: its name.
struct ZTSLOCALE {
    char name[32];       // 0: NUL-terminated
    int32_t length;      // 32
    int32_t reserved36;  // 36
};
static_assert(sizeof(ZTSLOCALE) == 40);
// The session locale record of host_get_locale: its name and the name's length.
struct ZTSLOCALEREC {
    int32_t tag;     // 0
    char name[8];    // 4: language_TERRITORY, not terminated
    int32_t length;  // 12
};
static_assert(offsetof(ZTSLOCALEREC, name) == 4);
static_assert(offsetof(ZTSLOCALEREC, length) == 12);
// (nls, name, length) -> locale or null (an empty or unknown name, one over 31 characters).
using ZTSNLSLOCALEFN = ZTSLOCALE* (*)(ZTSOBJECT* nls, const char* name, int64_t length);
enum : int { NLS_SLOT_CREATE_LOCALE = 18 };

// The national-language description of an encoding: its class (0 to 5; 1 is a
// single-byte encoding) and five texts: short name, description, standard (IANA)
// name, character set, bytes per character.
struct ZTSENCODINGDESC {
    int32_t encoding_class;  // 0
    int32_t reserved4;       // 4
    const char* texts[5];    // 8
};
static_assert(sizeof(ZTSENCODINGDESC) == 48);
// (kernel, encoding number, &description) -> 0, or a status for an encoding it does not know.
using ZTSKENCODINGDESCFN = int (*)(ZTSOBJECT* kernel, int32_t encoding, ZTSENCODINGDESC* description);
enum : int { KERNEL_SLOT_ENCODING_DESCRIPTION = 22 };

// Memory query record of kernel slot 33.
struct ZTSMEMQUERY {
    double amount;
    int64_t value;
};
inline constexpr int32_t kMemoryQueryItem = 46;
inline constexpr uint32_t kMemoryQueryFlags = 0x11000000u;

// The kernel's own journal, journal creation and kernel pools (slot = byte offset / 8
// of the kernel object's table).
enum : int {
    KERNEL_SLOT_JOURNAL = 12,         // the kernel's own journal object itself
    KERNEL_SLOT_CREATE_JOURNAL = 20,  // ZTSKCREATEJOURNALFN
    KERNEL_SLOT_CREATE_POOL = 21,     // ZTSKCREATEPOOLFN
};
// What a new journal is made of: a size value, option bits, the pool its entries come
// from and a locale (both may be null).
struct ZTSJOURNALDESC {
    int64_t size;
    uint32_t options;
    uint32_t pad0c;
    ZTSOBJECT* pool;
    void* locale;
};
static_assert(offsetof(ZTSJOURNALDESC, pool) == 0x10);
// (kernel, description, parent journal or null, name, name length) -> journal or null.
using ZTSKCREATEJOURNALFN = ZTSOBJECT* (*)(ZTSOBJECT* kernel, const ZTSJOURNALDESC* description, ZTSOBJECT* parent,
                                           const char16_t* name, int64_t name_length);
// (kernel, zero-filled 64-byte description, parent journal or null, name, length) -> pool or null.
using ZTSKCREATEPOOLFN = ZTSOBJECT* (*)(ZTSOBJECT* kernel, const void* description, ZTSOBJECT* parent,
                                        const char16_t* name, int64_t name_length);
// Kernel pool slots: blocks come zero-filled; destroying the pool frees every block.
enum : int {
    KPOOL_SLOT_ALLOC = 0,        // (pool, bytes, flags) -> block or null
    KPOOL_SLOT_FREE = 1,         // (pool, block) -> status
    KPOOL_SLOT_DESTROY = 2,      // (pool) -> status
    KPOOL_SLOT_DESCRIPTION = 3,  // (pool) -> the name given at creation, terminated
};
using ZTSKPOOLALLOCFN = void* (*)(ZTSOBJECT* pool, int64_t bytes, uint32_t flags);
using ZTSKPOOLFREEFN = int (*)(ZTSOBJECT* pool, void* block);
using ZTSKPOOLDESTROYFN = int (*)(ZTSOBJECT* pool);
using ZTSKPOOLDESCFN = const char16_t* (*)(ZTSOBJECT* pool);
