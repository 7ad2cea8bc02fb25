// The reasons journal: one kernel journal entry per reason, numbered in the order
// the reasons arrive, reported at the flush as one note with the reason or a note
// followed by the numbered list.
#include "indb/reasons.h"

#include <cstdarg>
#include <cstring>

#include "frame/abi/kernel_objects.h"
#include "frame/host_calls.h"
#include "frame/journal.h"
#include "indb/diagnostics.h"

namespace {

// Collects reasons one call at a time and prints them together at a flush. The first reason makes
// a pool, then a journal and a buffer that draw on it; a reason is formatted into the buffer
// behind its number and copied from there into the journal. A flush writes a note, prints the
// journal in one of two layouts chosen by the count, and releases all three, so the same record
// can start again at reason 1. Code 0 or a null format selects the flush in the public calls, and
// any other value adds a reason. Failures of the collector itself go to the kernel's own journal.
constexpr int32_t kNoMemoryStatus = static_cast<int32_t>(0x803fc002u);
constexpr int kSettingNumberedList = 19;
constexpr uint32_t kFlushLines = 9;  // line mode with the levels' line classes
constexpr const char16_t* kName = u" for SQL reasons";
// The buffer holds 1000 UTF-16 characters, and the one reason of a flush in the session
// encoding, where a character can take three bytes.
constexpr int64_t kBufferBytes = 3 * kReasonCapacity;

// Nothing checks that the function type fits the index, so the two must be changed together: a
// wrong pair calls through a mismatched signature.
template <typename F>
F slot(ZTSOBJECT* object, int index) {
    return reinterpret_cast<F>(object->fns[index]);
}

// The text is handed over as the format itself, so it must not contain a percent sign.
void fail(const char16_t* text) { journal_put(kernel_own_journal(), 4, text, 0); }
void fail_status(int32_t status) { journal_put_code(kernel_own_journal(), 4, status); }

// The session locale as the kernel's national-language object knows it; null when the
// host cannot tell or the kernel does not know the name.
void* session_locale(ZTSOBJECT* kernel) {
    void* record = nullptr;
    const int status = host_get_locale(nullptr, &record);
    if (status != 0) host_report_status(0, status);
    // A positive status has been reported above but the record is still used; a negative status or
    // a missing record gives up.
    if (status < 0 || !record) return nullptr;
    const auto* locale = static_cast<const ZTSLOCALEREC*>(record);
    ZTSOBJECT* nls = static_cast<ZTSOBJECT*>(kernel->fns[KERNEL_SLOT_NLS_OBJECT]);
    ZTSLOCALE* made =
        nls ? slot<ZTSNLSLOCALEFN>(nls, NLS_SLOT_CREATE_LOCALE)(nls, locale->name, locale->length) : nullptr;
    if (!made)
        journal_put(kernel_own_journal(), 3,
                    u"Failed to create locale for zsqlwhy. The locale %.*hs might not be supported.", 0,
                    static_cast<int>(locale->length), locale->name);
    return made;
}

// Pool, journal and message buffer, each made when missing. false when one of them
// cannot be had (the kernel journal says why).
bool prepare(ZSQLWHY* why) {
    if (!why->kernel) why->kernel = qm::globals().kernel;
    ZTSOBJECT* kernel = why->kernel;
    if (!kernel) return false;
    // The pool has to come first, because the journal description and the buffer allocation below
    // both refer to it. If a later step fails, what was already made stays in the record and the
    // next reason continues from there.
    if (!why->pool) {
        uint8_t description[64] = {};
        why->pool = slot<ZTSKCREATEPOOLFN>(kernel, KERNEL_SLOT_CREATE_POOL)(kernel, description, why->journal, kName,
                                                                            get_wide_length(kName));
        if (!why->pool) {
            fail(u"Failed to create memory pool in zsqlwhy");
            fail_status(kNoMemoryStatus);
            return false;
        }
    }
    if (!why->journal) {
        // A null locale does not stop the set-up; the journal is then requested without one.
        ZTSJOURNALDESC description{2000, 0x130000, 0, why->pool, session_locale(kernel)};
        why->journal = slot<ZTSKCREATEJOURNALFN>(kernel, KERNEL_SLOT_CREATE_JOURNAL)(
            kernel, &description, kernel_own_journal(), kName, get_wide_length(kName));
        if (!why->journal) {
            fail(u"Failed to create journal in zsqlwhy");
            return false;
        }
    }
    if (!why->buffer) {
        why->capacity = kReasonCapacity;
        why->buffer =
            static_cast<char16_t*>(slot<ZTSKPOOLALLOCFN>(why->pool, KPOOL_SLOT_ALLOC)(why->pool, kBufferBytes, 0x2000));
        if (!why->buffer) {
            // Resetting the capacity keeps it nonzero only while a buffer exists.
            why->capacity = 0;
            fail(u"Not enough memory to allocate message buffer in zsqlwhy");
            fail_status(kNoMemoryStatus);
            return false;
        }
    }
    return true;
}

// Formats the numbered reason into the buffer and puts it into the journal.
int add(ZSQLWHY* why, int32_t code, const char16_t* format, va_list args) {
    if (!prepare(why)) return 1;
    // The count rises only after prepare has succeeded, so a nonzero count tells flush that the
    // journal and the buffer are there.
    ++why->count;
    int64_t prefix = 0;
    // The number is written first and the reason is appended behind it; for the second reason the
    // buffer starts with "   2) ".
    kernel_format_journal(nullptr, u"   %i) %m", 9, why->buffer, why->capacity, &prefix, why->count);
    why->used = prefix < why->capacity ? prefix : why->capacity;
    int64_t needed = 0;
    int status;
    va_list ap;
    // The formatter consumes the copy, which leaves the caller's list untouched for its own
    // va_end.
    va_copy(ap, args);
    if (format)
        status = slot<int (*)(ZTSOBJECT*, const char16_t*, int64_t, char16_t*, int64_t, int64_t*, va_list)>(
            why->journal, JOURNAL_SLOT_FORMAT_TEXT)(why->journal, format, get_wide_length(format),
                                                    why->buffer + why->used, why->capacity - why->used, &needed, ap);
    else
        status = slot<ZTSJFORMATCODEFN>(why->journal, JOURNAL_SLOT_FORMAT_CODE)(
            why->journal, code, why->buffer + why->used, why->capacity - why->used, &needed, ap);
    va_end(ap);
    if (status != 0) {
        fail(format ? u"Failed to write message to buffer in zsqlwhy" : u"Failed to write status to buffer in zsqlwhy");
        fail_status(status);
        return 1;
    }
    why->used += needed;
    // The formatter may report more characters than fitted. With 6 used and 1200 needed the sum
    // 1206 is cut back to 1000, so the put below cannot read past the buffer.
    if (why->used > why->capacity) why->used = why->capacity;
    // The finished reason travels as an argument with an explicit length: percent signs in it are
    // not interpreted again, and no terminator is needed.
    status = journal_put(why->journal, 0, u"%.*S", 0, static_cast<int>(why->used), why->buffer);
    if (status != 0) {
        fail(u"Failed to write buffer to journal in zsqlwhy");
        fail_status(status);
        return 1;
    }
    return 0;
}

// The journal goes before the pool it was created on. Clearing the pointers and the count makes a
// repeated release harmless and lets the next reason set everything up afresh.
void release(ZSQLWHY* why) {
    if (why->journal) slot<ZTSJCLEARFN>(why->journal, JOURNAL_SLOT_DESTROY)(why->journal);
    if (why->pool) slot<ZTSKPOOLDESTROYFN>(why->pool, KPOOL_SLOT_DESTROY)(why->pool);
    why->journal = nullptr;
    why->pool = nullptr;
    why->buffer = nullptr;
    why->used = 0;
    why->capacity = 0;
    why->count = 0;
}

int flush(ZSQLWHY* why, const char* display_name) {
    // Suppressed reasons are dropped here, not when they are added, so the resources still have to
    // be released.
    if (why->suppress || why->count == 0 || !why->journal) {
        release(why);
        return 0;
    }
    int report = 0;
    if (why->count == 1) {
        report = zsql_message(kReasonsOne, display_name, why->count);
        int64_t bytes = kBufferBytes;
        // The reason is already in the journal, so its UTF-16 buffer can be reused as plain bytes
        // for the session-encoding text.
        char* text = reinterpret_cast<char*>(why->buffer);
        if (qjjnltobuf(why->journal, text, &bytes, nullptr, nullptr, 0) != 0) {
            fail(u"qjjnltobuf failed in zsqlwhy");
            release(why);
            return 1;
        }
        // the reason alone, indented where its number stood
        for (int64_t i = 0; i < bytes; ++i) {
            // The first ")" belongs to the number, which precedes the reason. "   1) Text" has its
            // first five characters blanked, and "Text" keeps its column.
            const bool last = text[i] == ')';
            text[i] = ' ';
            if (last) break;
        }
        while (bytes > 0 && (text[bytes - 1] == '\n' || text[bytes - 1] == '\r')) --bytes;
        host_log_write(nullptr, text, static_cast<int>(bytes));
        host_log_end_block(0);
    } else {
        report = zsql_message(kReasonsSeveral, display_name, why->count);
        host_log_set_block(0, -1);
        host_set_session_item(nullptr, kSettingNumberedList, 1);
        const int status = zqjts_flush_journal(nullptr, why->journal, kFlushLines);
        host_set_session_item(nullptr, kSettingNumberedList, 1);
        host_log_set_block(0, 0);
        // Only a negative status counts as a failed report; a positive one passes without a
        // message.
        if (status < 0) {
            host_report_status(0, status);
            report = 1;
        }
    }
    release(why);
    return report != 0 ? 1 : 0;
}

}  // namespace

int zsqlwhy(ZSQLWHY* why, int32_t code, ...) {
    if (!why) return 1;
    va_list ap;
    va_start(ap, code);
    int result;
    // The code decides how the variable arguments are read: a flush takes exactly one const char*,
    // so a caller passing 0 must supply the display name with that type.
    if (code == 0)
        result = flush(why, va_arg(ap, const char*));
    else
        result = add(why, code, nullptr, ap);
    va_end(ap);
    return result;
}

int zsqlwhy_text(ZSQLWHY* why, const char16_t* format, ...) {
    if (!why) return 1;
    va_list ap;
    va_start(ap, format);
    int result;
    if (!format)
        result = flush(why, va_arg(ap, const char*));
    else
        result = add(why, 0, format, ap);
    va_end(ap);
    return result;
}

int zsqlwhy_flush(ZSQLWHY* why, const char* display_name) { return zsqlwhy(why, 0, display_name); }
