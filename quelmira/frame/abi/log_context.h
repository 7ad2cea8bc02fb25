// A log-formatting context: where host_log_format puts formatted text.
//
// The host keeps one context of its own, whose field is null: text
// formatted through it goes into the open line of the log.  A caller that
// wants formatted text in memory points field at its buffer and room at the
// bytes available there (saving and restoring the previous values), makes
// the context current with host_log_select_context, begins a line with
// host_log_line_begin, and calls host_log_format.  host_log_format writes
// one control byte (the line class, 0 to 3) and then the text, never more
// than room bytes in all, and stores the text's full length in length.
#pragma once
#include <cstddef>
#include <cstdint>

struct ZTSLOGCTX {
    char* field;         // 0x00: output field, or null for the log
    int32_t room;        // 0x08: bytes available in field
    int32_t length;      // 0x0c: length of the text last formatted (without the control byte)
    int32_t line_state;  // 0x10: 0 at the start of a line, 1 inside one
    int32_t reserved;    // 0x14
};
static_assert(sizeof(ZTSLOGCTX) == 24);
static_assert(offsetof(ZTSLOGCTX, length) == 0x0c);
