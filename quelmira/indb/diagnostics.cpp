// Messages and traces of the in-database road: kernel catalogue messages issued with
// their arguments, UTF-16 trace formats converted to the session encoding and split
// at their line-class marks, journal lines forwarded to the log through a flush sink,
// and the conversion of a UTF-16 text into a pool-owned session text.
#include "indb/diagnostics.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "frame/abi/interval_store.h"
#include "frame/host_calls.h"
#include "frame/journal.h"

namespace {

// While set, an error line the diagnostics write keeps its level but does not count
// against the step.
bool g_errors_uncounted = false;

// Characters the stack buffer of a message holds, and also the most characters of a text quoted in
// a conversion failure.
constexpr int64_t kStackCapacity = 100;
constexpr int64_t kPieceCharacters = 8180;
// a UTF-16 character can need three bytes of a multi-byte encoding
constexpr int64_t kPieceBytes = 3 * kPieceCharacters;
// Upper limit on the blocks tried for one conversion; growing and the final fit to size both use
// up attempts.
constexpr int kAttempts = 5;

// Conversion of a text from UTF-16.
constexpr int32_t kMsgFromUtf16GaveUp = static_cast<int32_t>(0x83bfc190u);
constexpr int32_t kMsgFromUtf16NoMemory = static_cast<int32_t>(0x83bfc191u);
constexpr int32_t kMsgFromUtf16Failed = static_cast<int32_t>(0x83bfc192u);

ZTSOBJECT* module_kernel() { return qm::globals().kernel; }

ZTSPOOL* default_allocator() { return qm::host_record()->default_pool; }

// The options record of the standing transcoders: 64 bytes, first word 1.
struct ConvertOptions {
    int32_t first = 1;
    uint8_t rest[60] = {};
};

// Null when the host has no transcoding environment; the conversion then fails before it allocates
// anything.
ZTSOBJECT* standing_from_utf16() {
    ZTSTSENV* env = qm::host_record()->ts_env;
    return env ? env->from_utf16 : nullptr;
}

// Both lengths are in bytes, so callers double a count of UTF-16 characters. The options record is
// built anew for each call, so nothing the transcoder might write there lasts to the next one.
int32_t convert(ZTSOBJECT* transcoder, const void* source, int64_t source_bytes, void* target, int64_t target_bytes,
                int64_t* bytes) {
    ConvertOptions options;
    return reinterpret_cast<ZTSTSCONVERTFN>(transcoder->fns[ZTSTS_SLOT_CONVERT])(transcoder, source, source_bytes,
                                                                                 target, target_bytes, bytes, &options);
}

enum class Kind { Trace, Message, MessageMem };

// Works on a copy of the argument list, because emit may format the same arguments twice: first
// into the stack buffer, then into a larger block. A trace brings its own format text; both
// message kinds are looked up by code.
int format_into(ZTSOBJECT* journal, Kind kind, const char16_t* format, int32_t code, char16_t* buffer, int64_t capacity,
                int64_t* needed, va_list args) {
    va_list ap;
    va_copy(ap, args);
    int rc;
    if (kind == Kind::Trace) {
        rc = reinterpret_cast<int (*)(ZTSOBJECT*, const char16_t*, int64_t, char16_t*, int64_t, int64_t*, va_list)>(
            journal->fns[JOURNAL_SLOT_FORMAT_TEXT])(journal, format, get_wide_length(format), buffer, capacity, needed,
                                                    ap);
    } else {
        rc = reinterpret_cast<ZTSJFORMATCODEFN>(journal->fns[JOURNAL_SLOT_FORMAT_CODE])(journal, code, buffer, capacity,
                                                                                        needed, ap);
    }
    va_end(ap);
    return rc;
}

// Turns a leading line-class mark into a journal level, in the opposite order: "%1z" gives 4,
// "%2z" gives 3 and "%3z" gives 2. The level is left untouched when there is no such mark, so the
// caller sets its own default first.
bool starts_with_line_class(const char16_t* text, int64_t length, int* level) {
    if (length < 3 || text[0] != u'%' || text[2] != u'z') return false;
    switch (text[1]) {
        case u'1':
            *level = 4;
            return true;
        case u'2':
            *level = 3;
            return true;
        case u'3':
            *level = 2;
            return true;
        default:
            return false;
    }
}

// Formats a trace or message and writes it to the log (steps common to the three).
int emit(Kind kind, const char16_t* format, int32_t code, va_list args) {
    // Without the kernel's journal there is no formatter, so nothing can be written at all.
    ZTSOBJECT* journal = kernel_own_journal();
    if (!journal) return kConvertFailed;
    char16_t stack[kStackCapacity];
    char16_t* text = stack;
    int64_t needed = 0;
    int rc = format_into(journal, kind, format, code, stack, kStackCapacity, &needed, args);
    int64_t length = needed;
    char16_t* grown = nullptr;
    // The first pass reports the length needed. A message of 250 characters does not fit the 100
    // of the stack buffer, so a block of 500 bytes is taken and the message is formatted again.
    if (rc == 0 && needed > kStackCapacity) {
        const int64_t bytes = needed * 2;
        grown = static_cast<char16_t*>(pool_alloc(default_allocator(), bytes, 0x2000));
        if (!grown) {
            host_note_memory_shortfall(bytes);
            // With no memory for the full text, the first 100 characters are still written from
            // the stack buffer.
            length = kStackCapacity;
        } else {
            rc = format_into(journal, kind, format, code, grown, needed, &needed, args);
            text = grown;
            length = needed;
        }
    }
    // A failed format is recorded but does not stop the write; what the buffer holds is sent on,
    // cut to 100 characters.
    if (rc != 0) {
        journal_put_code(journal, 3, rc);
        if (length > kStackCapacity) length = kStackCapacity;
    }
    // The stack text can never be longer than its array, whatever length the formatter reported.
    if (length > kStackCapacity && text == stack) length = kStackCapacity;

    char* converted = nullptr;
    int64_t converted_bytes = 0;
    int status = zqjts_from_utf16(text, length, default_allocator(), &converted, &converted_bytes);
    // A text with substituted characters is still worth logging; the other statuses come without a
    // converted block and take the journal road below.
    if (status == kConvertDone || status == kConvertSubstituted) {
        if (kind == Kind::MessageMem) {
            // the message is a failure line: the class directive leads the text
            host_log_write(nullptr, "%1z", 3);
        }
        // The "%1z" mark is replaced by a plain "ERROR: " in front of the text, so "%1zNo table"
        // is written as "ERROR: No table" and the log does not see a failure line. Memory messages
        // are exempt from this.
        if (g_errors_uncounted && kind != Kind::MessageMem && converted_bytes >= 3 &&
            std::memcmp(converted, "%1z", 3) == 0) {
            std::string line = "ERROR: ";
            line.append(converted + 3, static_cast<size_t>(converted_bytes - 3));
            host_log_write(nullptr, line.data(), static_cast<int>(line.size()));
        } else {
            host_log_write(nullptr, converted, static_cast<int>(converted_bytes));
        }
        host_log_end_block(0);
    } else {
        // The text could not be converted, so it goes into the kernel's journal in UTF-16, with
        // its line-class mark turned into a level and removed from the text.
        int level = 0;
        const char16_t* put = text;
        int64_t put_length = length;
        if (kind == Kind::MessageMem) {
            if (length >= 3) level = 4;
        } else if (starts_with_line_class(text, length, &level)) {
            put += 3;
            put_length -= 3;
        }
        int put_rc = journal_put(journal, level, u"%.*S", 0, static_cast<int>(put_length), put);
        if (put_rc != 0) {
            journal_put_code(journal, 4, put_rc);
            // For a memory message the status of the conversion is kept; its caller ignores the
            // result anyway.
            if (kind != Kind::MessageMem) status = kConvertFailed;
        }
    }
    // Both blocks come from the default pool. The stack buffer is never freed here, as grown stays
    // null when it was enough.
    if (grown) pool_free(default_allocator(), grown);
    if (converted) pool_free(default_allocator(), converted);
    return status;
}

// The sink of a forwarding: the journal's sink followed by the writers' context.
struct FlushSink {
    // Must stay the first member: the journal hands the writers a pointer to this part, and they
    // cast it back to the whole record to reach the destination and the flags.
    ZTSJSINK sink;
    void* destination;
    uint32_t flags;
};
static_assert(offsetof(FlushSink, sink) == 0);

int64_t answer_zero() { return 0; }

// The text goes in as an argument of "%s" and never as the format, so percent signs in a journal
// line are not read as directives. A prefix gives a format such as "%1z%s", seven bytes with its
// terminator in a field of eight.
void write_piece(const FlushSink& f, const char* prefix, const char* text) {
    char format[8] = "%s";
    if (prefix) {
        std::memcpy(format, prefix, 3);
        std::memcpy(format + 3, "%s", 3);
    }
    if (f.flags & 4u)
        host_file_write_alt(f.destination, format, text);
    else
        host_file_write(f.destination, format, text);
    // In line mode each piece ends its own log block.
    if (f.flags & 1u) host_log_end_block(0);
}

}  // namespace

ZTSOBJECT* kernel_own_journal() {
    ZTSOBJECT* kernel = module_kernel();
    return kernel ? static_cast<ZTSOBJECT*>(kernel->fns[KERNEL_SLOT_JOURNAL]) : nullptr;
}

int zsql_trace(const char16_t* format, ...) {
    // Returns before the argument list is opened, so an empty trace touches neither the journal
    // nor the log.
    if (!format || !*format) return 0;
    va_list ap;
    va_start(ap, format);
    int rc = emit(Kind::Trace, format, 0, ap);
    va_end(ap);
    return rc;
}

void zsql_errors_uncounted(bool on) { g_errors_uncounted = on; }

int zsql_message(int32_t code, ...) {
    if (code == 0) return 0;
    va_list ap;
    va_start(ap, code);
    int rc = emit(Kind::Message, nullptr, code, ap);
    va_end(ap);
    return rc;
}

void zsql_message_mem(int32_t code, ...) {
    va_list ap;
    va_start(ap, code);
    emit(Kind::MessageMem, nullptr, code, ap);
    va_end(ap);
    // The memory figure is asked for after the message has been written, so a failing query does
    // not cost the message itself.
    uint64_t bytes = 0;
    if (get_available_memory(&bytes, 0, 0.0, 0.0) != 0)
        host_log_line("%3zCannot determine how much memory is available.");
    else
        host_log_line("%3zAt least %g bytes of memory are available.", static_cast<double>(bytes));
}

int zqjts_write_wide_text(ZTSJSINK* sink, const char16_t* text, int64_t length, int64_t level) {
    if (length <= 0 || !text) return 0;
    const FlushSink& f = *reinterpret_cast<FlushSink*>(sink);
    const char* prefix = nullptr;
    // In this mode the leading word up to the first colon gives way to a mark taken from the
    // level: "ERROR: disk full" at level 4 or above becomes "%1z" followed by "disk full". A text
    // without a colon is written unchanged, and one with nothing after the colon is not written.
    if ((f.flags & 8u) && level >= 2) {
        int64_t colon = 0;
        while (colon < length && text[colon] != u':') ++colon;
        if (colon < length) {
            int64_t start = colon + 1;
            if (start < length && text[start] == u' ') ++start;
            text += start;
            length -= start;
            if (length <= 0) return 0;
            prefix = level == 2 ? "%3z" : level == 3 ? "%2z" : "%1z";
        }
    }
    // Static because of its size, 24541 bytes with the terminator. All calls share it, so its
    // content is good only until the next piece is converted.
    static char piece[kPieceBytes + 1];
    for (int64_t at = 0; at < length; at += kPieceCharacters) {
        const int64_t n = length - at < kPieceCharacters ? length - at : kPieceCharacters;
        int64_t bytes = -1;
        if (f.sink.transcoder) {
            int64_t produced = 0;
            int rc = reinterpret_cast<ZTSTRCONVERTFN>(f.sink.transcoder->fns[TRANSCODER_SLOT_CONVERT])(
                f.sink.transcoder, text + at, n * 2, piece, kPieceBytes, &produced, 0);
            // A result outside the buffer counts as a failure, and bytes stays -1 to select the
            // fallback below.
            if ((rc == 0 || rc == kTranscodeSubstituted) && produced >= 0 && produced <= kPieceBytes) bytes = produced;
        }
        if (bytes < 0) {
            // Without a usable conversion the low byte of each character is kept: "A" survives,
            // while U+0141 also becomes 0x41. One byte per character always fits, since a piece
            // has at most 8180.
            for (int64_t i = 0; i < n; ++i) piece[i] = static_cast<char>(text[at + i] & 0xFF);
            bytes = n;
        }
        piece[bytes] = '\0';
        // In line mode, eight bytes of 0x05 at the end of a piece ask for a new page, and the
        // piece is not written as text.
        if ((f.flags & 1u) && bytes >= 8 && std::memcmp(piece + bytes - 8, "\5\5\5\5\5\5\5\5", 8) == 0) {
            host_new_page(f.destination);
            continue;
        }
        write_piece(f, prefix, piece);
    }
    return 0;
}

int zqjts_write_narrow_text(ZTSJSINK* sink, const char* bytes, int64_t length, int64_t) {
    const FlushSink& f = *reinterpret_cast<FlushSink*>(sink);
    char piece[1000];
    // One byte of the buffer is kept for the terminator: 2500 bytes go out as 999, 999 and 502.
    for (int64_t at = 0; at < length; at += 999) {
        const int64_t n = length - at < 999 ? length - at : 999;
        std::memcpy(piece, bytes + at, static_cast<size_t>(n));
        piece[n] = '\0';
        write_piece(f, nullptr, piece);
    }
    return 0;
}

// Lends the journal a sink on this stack frame. Attaching it with the replay option makes the
// journal call the two writers for its entries; after that the journal is emptied, the sink
// detached and the transcoder destroyed, in that order.
int zqjts_flush_journal(void* destination, ZTSOBJECT* journal, uint32_t flags) {
    if (!journal) return 0;
    if (!reinterpret_cast<int (*)(ZTSOBJECT*)>(journal->fns[JOURNAL_SLOT_HAS_ENTRIES])(journal)) return 0;
    ZTSOBJECT* kernel = module_kernel();
    ZTSOBJECT* nls = kernel ? static_cast<ZTSOBJECT*>(kernel->fns[KERNEL_SLOT_NLS_OBJECT]) : nullptr;
    FlushSink f;
    // Sink fields not set below stay zero. That includes the transcoder, whose null value makes
    // the wide writer fall back to low bytes.
    std::memset(&f, 0, sizeof f);
    f.sink.tag = kJournalSinkTag;
    f.sink.zero_a = &answer_zero;
    f.sink.zero_b = &answer_zero;
    f.sink.bytes = &zqjts_write_narrow_text;
    f.sink.line = &zqjts_write_wide_text;
    f.destination = destination;
    f.flags = flags;
    if (nls) {
        f.sink.transcoder =
            reinterpret_cast<ZTSNLSTRANSCODERFN>(nls->fns[NLS_SLOT_TRANSCODER])(nls, session_encoding_number(), 0, 0);
    }
    auto attach = reinterpret_cast<ZTSJSINKFN>(journal->fns[JOURNAL_SLOT_SINK]);
    auto destroy = [&] {
        if (f.sink.transcoder)
            reinterpret_cast<ZTSTRDESTROYFN>(f.sink.transcoder->fns[TRANSCODER_SLOT_DESTROY])(f.sink.transcoder);
    };
    // On failure only the transcoder is given back; the journal is not cleared, so its entries can
    // still be forwarded later.
    if (attach(journal, kJournalReplayOption, 0, &f.sink, 0, 0, 0, 0, 0) != 0) {
        destroy();
        return static_cast<int>(kFlushFailed);
    }
    reinterpret_cast<ZTSJCLEARFN>(journal->fns[JOURNAL_SLOT_CLEAR])(journal);
    // The sink lives on this stack frame, so the journal must let go of it before the function
    // returns, and before the transcoder it refers to is destroyed.
    attach(journal, kJournalReplayOption, 0, nullptr, 0, 0, 0, 0, 0);
    destroy();
    return 0;
}

// Starts with one byte per character, doubles the room while the target is too short, then
// converts once more into a block of the exact size. Ten characters that need 14 bytes try 10,
// then 20, then 14. Ten that need 10 are done at the first attempt.
int zqjts_from_utf16(const char16_t* text, int64_t length, ZTSPOOL* allocator, char** out, int64_t* bytes) {
    *out = nullptr;
    *bytes = 0;
    if (length < 0) length = get_wide_length(text);
    // Failure entries quote no more than 100 characters of the text; a longer one is shown with
    // "..." after it.
    const int shown = static_cast<int>(length < kStackCapacity ? length : kStackCapacity);
    const char* ending = shown < length ? "..." : ".";
    ZTSOBJECT* journal = kernel_own_journal();
    ZTSOBJECT* transcoder = standing_from_utf16();
    if (!transcoder) return kConvertFailed;
    int64_t room = length;
    int result = kConvertDone;
    bool resized = false;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // An empty text still gets a block of one byte, so a successful call hands out a block to
        // free even when the length is 0.
        char* block = static_cast<char*>(pool_alloc(allocator, room > 0 ? room : 1, 0x2004));
        if (!block) {
            journal_put_code(journal, 4, kMsgFromUtf16NoMemory, static_cast<long long>(length),
                             static_cast<long long>(room), shown, shown, text, ending);
            return kConvertNoMemory;
        }
        int64_t needed = 0;
        int32_t rc = convert(transcoder, text, 2 * length, block, room, &needed);
        // Treated as success from here on, but the result remembers it through later attempts, so
        // the caller learns of it even after the block has been resized.
        if (rc == kTsConvertSubstituted) {
            result = kConvertSubstituted;
            journal_put_code(journal, 3, rc);
            rc = 0;
        }
        if (rc == kTsConvertShort) {
            pool_free(allocator, block, -1);
            // The room can be 0 for an empty text, and doubling that would never grow.
            room = room > 0 ? 2 * room : 1;
            continue;
        }
        if (rc == kTsConvertBad) {
            pool_free(allocator, block, -1);
            journal_put_code(journal, 4, rc);
            return kConvertFailed;
        }
        if (rc != 0) {
            pool_free(allocator, block, -1);
            journal_put_code(journal, 2, kMsgFromUtf16Failed, shown, shown, text, ending);
            journal_put_code(journal, 2, rc);
            return kConvertOther;
        }
        // Done once only. The second conversion is accepted whatever length it reports, so the
        // loop cannot go on resizing.
        if (!resized && needed != room) {
            resized = true;
            pool_free(allocator, block, -1);
            room = needed;
            continue;
        }
        *out = block;
        *bytes = needed;
        return result;
    }
    // Reached when the attempts are used up. Each block has been freed inside the loop, so nothing
    // is left over, and the outputs are still null and 0.
    journal_put_code(journal, 4, kMsgFromUtf16GaveUp, kAttempts + 1, static_cast<long long>(length), shown, shown, text,
                     ending);
    return kConvertFailed;
}
