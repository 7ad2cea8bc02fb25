// Host message journals and the kernel object, driven directly through their function
// tables: putting texts and coded messages into a journal, formatting through the
// kernel, the available-memory query, and the journal replay qjjnltobuf, which copies
// a journal's text into a caller's buffer or hands it line by line to a caller's routine.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "frame/abi/kernel_objects.h"
#include "frame/abi/records.h"

// The session encoding: the kernel's national-language resource, else its
// national-language object, else kDefaultEncoding.
int32_t session_encoding_number();

// Puts a formatted UTF-16 text at a level into the journal (length 0: zero-terminated).
int journal_put(ZTSOBJECT* journal, int32_t level, const char16_t* format, int64_t length, ...);
// Formats the catalogue text of a kernel message code into a UTF-16 buffer.
int kernel_format_message(ZTSOBJECT* journal, int32_t code, char16_t* buffer, int64_t capacity, int64_t* needed, ...);
// Puts a coded catalogue message at a level into the journal.
int journal_put_code(ZTSOBJECT* journal, int32_t level, int32_t code, ...);
// Formats a UTF-16 text with the kernel's formatter: the owner's kernel (the owner's
// word at 0x18 points to a record whose word at 0x28 is its kernel), or the module's
// kernel object when the owner is null.
int kernel_format_journal(void* owner, const char16_t* format, int64_t format_length, char16_t* buffer,
                          int64_t capacity, int64_t* length, ...);

// Number of 16-bit units before the terminating zero; 0 for null.
int64_t get_wide_length(const char16_t* text);

// Replays a journal as text. Text mode: into `buffer` (capacity *length bytes),
// converted to the session encoding (or encoding 20 with flags bit 1), each line
// followed by a line feed. Wide mode (flags bit 0): UTF-16 lines each followed by
// carriage return and line feed, counted in bytes against the same capacity. A line
// that does not fit goes to `line_routine` (with `data`), cut to 999 bytes in text
// mode, or is dropped without one. Empties the journal and stores the bytes written
// into *length. Returns 0, or 1 when the journal could not be replayed.
int qjjnltobuf(ZTSOBJECT* journal, void* buffer, int64_t* length, ZTSJLINEFN line_routine, void* data, uint32_t flags);

// Sink callbacks (called by the journal during a replay).
int journal_line_to_text(ZTSJSINK* sink, const char16_t* line, int64_t count, int64_t x);
int journal_copy_bytes(ZTSJSINK* sink, const char* bytes, int64_t count, int64_t x);
int journal_copy_wide(ZTSJSINK* sink, const char16_t* text, int64_t count, int64_t x);

// Asks the kernel how much memory is available (item 46). A nonzero maximum caps the
// amount; a nonzero minimum above it makes it 0. *bytes receives the amount (0 when
// the kernel cannot tell). Returns the kernel's status.
int get_available_memory(uint64_t* bytes, int64_t value, double minimum, double maximum);
