// Messages and traces of the in-database road: catalogue messages of the kernel and
// UTF-16 trace formats written to the log in the session encoding, the forwarding of
// a kernel journal to the log, and the conversion from UTF-16.
#pragma once
#include <cstdint>

#include "frame/abi/kernel_objects.h"
#include "frame/abi/records.h"

// Formats a UTF-16 trace format and writes it to the log: 0, 4 (characters were
// substituted), 1012 when it could not be written anywhere; an empty format does nothing.
int zsql_trace(const char16_t* format, ...);
// Writes the catalogue message of a kernel code to the log; code 0 does nothing.
int zsql_message(int32_t code, ...);
// While on, the error lines of zsql_message keep their level and do not fail the step:
// the lines that explain why the procedure accumulates the data itself.
void zsql_errors_uncounted(bool on);
// As zsql_message, written as a failure line and followed by the available memory.
void zsql_message_mem(int32_t code, ...);

// Forwards every entry of a journal to the destination (null: the log) and empties it;
// flags 1 line mode (page breaks, line classes), 4 the alternate write service, 8 the
// level's line class in place of the text's leading word. 0, or 0x80000805 when the
// journal could not be replayed (its entries stay).
inline constexpr uint32_t kFlushFailed = 0x80000805u;
int zqjts_flush_journal(void* destination, ZTSOBJECT* journal, uint32_t flags);
// The writers the journal calls during the replay.
int zqjts_write_wide_text(ZTSJSINK* sink, const char16_t* text, int64_t length, int64_t level);
int zqjts_write_narrow_text(ZTSJSINK* sink, const char* bytes, int64_t length, int64_t x);

// Conversion statuses of zqjts_from_utf16 and zqjts_to_utf16.
enum : int {
    kConvertDone = 0,
    kConvertSubstituted = 4,
    kConvertFailed = 1012,
    kConvertNoMemory = 1016,
    kConvertOther = 9999
};
// UTF-16 (length in characters, -1: up to the terminator) to the session encoding in a
// block of the allocator (flags 0x2004; give it back with pool_free). *text gets the
// block (null on failure), *bytes its length.
int zqjts_from_utf16(const char16_t* text, int64_t length, ZTSPOOL* allocator, char** out, int64_t* bytes);

// The kernel's own journal.
ZTSOBJECT* kernel_own_journal();
