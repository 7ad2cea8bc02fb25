// The reasons journal: while a data set is surveyed for accumulation in the database,
// every reason why the database cannot do it is kept as one entry of a journal of its
// own, and reported at the end of the set-up as one note followed by the reason, or by
// a numbered list of the reasons.
#pragma once
#include <cstdint>

#include "frame/abi/records.h"

// Embedded in the set-up record and zero-filled with it. The first reason creates the
// pool, the journal and the message buffer; each flush releases them again.
struct ZSQLWHY {
    ZTSOBJECT* kernel;   // the host kernel; the module's kernel object on first use
    ZTSOBJECT* journal;  // one entry per reason
    ZTSOBJECT* pool;     // the message buffer comes from it
    char16_t* buffer;    // 1000 characters: each reason before it enters the journal
    int64_t used;        // characters of the buffer filled for the current reason
    int64_t capacity;    // 1000 once the buffer exists, 0 when it could not be had
    int32_t count;       // reasons added since the last flush
    uint8_t suppress;    // set: a flush reports nothing
};

// Catalogue notes of a flush: one reason, several reasons (display name, count).
inline constexpr int32_t kReasonsOne = static_cast<int32_t>(0x83bfc064u);
inline constexpr int32_t kReasonsSeveral = static_cast<int32_t>(0x83bfc065u);
// Capacity of the message buffer in characters.
inline constexpr int64_t kReasonCapacity = 1000;

// A nonzero code adds the catalogue message of that code with the arguments as the
// next reason. Code 0 flushes: the one argument is the data set's display name (a
// NUL-terminated text in the session encoding). 0, or 1 when the reason was lost or
// the report failed (the kernel journal says why).
int zsqlwhy(ZSQLWHY* why, int32_t code, ...);
// As zsqlwhy with the reason given as a UTF-16 format text; a null format flushes,
// with the display name as the one argument.
int zsqlwhy_text(ZSQLWHY* why, const char16_t* format, ...);

// The flush spelled out: zsqlwhy (why, 0, display_name).
int zsqlwhy_flush(ZSQLWHY* why, const char* display_name);
