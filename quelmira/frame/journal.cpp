// Journal helpers, kernel formatting, the available-memory query and journal replay.
#include "frame/journal.h"

#include <cstring>

#include "frame/host_calls.h"
#include "frame/runtime.h"

namespace {

// Reads entry index of the object's table as type F. Nothing checks the cast, so F must be the
// type that belongs to that slot constant.
template <typename F>
F slot(const ZTSOBJECT* object, int index) {
    return reinterpret_cast<F>(object->fns[index]);
}

template <typename F>
F slot(const ZTSTRANSCODER* transcoder, int index) {
    return reinterpret_cast<F>(transcoder->fns[index]);
}

ZTSOBJECT* module_kernel() { return qm::globals().kernel; }

// This slot holds an object pointer, not a routine, so it is cast and not called. The result may
// be null, and callers test it.
ZTSOBJECT* nls_object(ZTSOBJECT* kernel) {
    return kernel ? static_cast<ZTSOBJECT*>(kernel->fns[KERNEL_SLOT_NLS_OBJECT]) : nullptr;
}

constexpr char16_t kSessionEncodingResource[] = u"QJNLS.XOB_SESSION_CEI";

// Tries three sources in order: the kernel's session resource, the NLS object's encoding, then
// kDefaultEncoding. Without a kernel the default is returned at once.
int32_t session_encoding(ZTSOBJECT* kernel) {
    if (!kernel) return kDefaultEncoding;
    int64_t value = 0;
    int64_t size = sizeof value;
    auto read_resource = slot<ZTSKNLSRESOURCEFN>(kernel, KERNEL_SLOT_NLS_RESOURCE);
    if (read_resource(kernel, kSessionEncodingResource, get_wide_length(kSessionEncodingResource), 3, &value, &size) ==
        0) {
        return static_cast<int32_t>(value);
    }
    ZTSOBJECT* nls = nls_object(kernel);
    int32_t number = 0;
    if (nls && slot<ZTSNLSENCODINGFN>(nls, NLS_SLOT_ENCODING)(nls, &number) == 0) return number;
    return kDefaultEncoding;
}

void destroy_transcoder(ZTSTRANSCODER* transcoder) {
    if (transcoder) slot<ZTSTRDESTROYFN>(transcoder, TRANSCODER_SLOT_DESTROY)(transcoder);
}

// The low byte of each of the first n 16-bit units.
void low_bytes(const char16_t* text, int64_t n, char* target) {
    for (int64_t i = 0; i < n; ++i) target[i] = static_cast<char>(text[i] & 0xFF);
}

}  // namespace

int32_t session_encoding_number() { return session_encoding(module_kernel()); }

// The slot takes a va_list, so the variable arguments are packed here and released only after the
// call. The length is passed beside the format; get_wide_length can supply it.
int journal_put(ZTSOBJECT* journal, int32_t level, const char16_t* format, int64_t length, ...) {
    va_list ap;
    va_start(ap, length);
    int rc = slot<ZTSJPUTTEXTFN>(journal, JOURNAL_SLOT_PUT_TEXT)(journal, level, format, length, ap);
    va_end(ap);
    return rc;
}

int kernel_format_message(ZTSOBJECT* journal, int32_t code, char16_t* buffer, int64_t capacity, int64_t* needed, ...) {
    va_list ap;
    va_start(ap, needed);
    int rc = slot<ZTSJFORMATCODEFN>(journal, JOURNAL_SLOT_FORMAT_CODE)(journal, code, buffer, capacity, needed, ap);
    va_end(ap);
    return rc;
}

int journal_put_code(ZTSOBJECT* journal, int32_t level, int32_t code, ...) {
    va_list ap;
    va_start(ap, code);
    int rc = slot<ZTSJPUTCODEFN>(journal, JOURNAL_SLOT_PUT_CODE)(journal, level, code, ap);
    va_end(ap);
    return rc;
}

// With an owner, the kernel is reached through two pointers: the record at offset 0x18 of the
// owner, then the kernel at 0x28 of that record. Without one, the module's kernel formats. Both
// offsets depend on the owner's layout.
int kernel_format_journal(void* owner, const char16_t* format, int64_t format_length, char16_t* buffer,
                          int64_t capacity, int64_t* length, ...) {
    ZTSOBJECT* kernel = module_kernel();
    if (owner) {
        void* record = *reinterpret_cast<void**>(static_cast<char*>(owner) + 0x18);
        kernel = *reinterpret_cast<ZTSOBJECT**>(static_cast<char*>(record) + 0x28);
    }
    void* owner_record[2] = {owner, nullptr};
    va_list ap;
    va_start(ap, length);
    int rc = slot<ZTSKFORMATFN>(kernel, KERNEL_SLOT_FORMAT)(kernel, owner_record, format, format_length, buffer,
                                                            capacity, length, ap);
    va_end(ap);
    return rc;
}

// Counts 16-bit units, not characters or bytes, and leaves out the terminator; null counts as 0.
int64_t get_wide_length(const char16_t* text) {
    if (!text) return 0;
    int64_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

// Sink routine for byte output: converts one line and appends it with a newline, or hands it to
// user_line when the buffer lacks room. With neither, the line is dropped and the result is still
// 0.
int journal_line_to_text(ZTSJSINK* sink, const char16_t* line, int64_t count, int64_t /*x*/) {
    if (count <= 0) return 0;
    ZTSTRANSCODER* transcoder = sink->transcoder;
    int64_t n = count;
    if (transcoder) {
        ZTSOBJECT* nls = nls_object(module_kernel());
        int64_t converted = 0;
        // Asks for the converted size first, since one unit may become several bytes. If the query
        // fails, n stays at the unit count.
        if (nls &&
            slot<ZTSNLSLENGTHFN>(nls, NLS_SLOT_LENGTH)(nls, kNlsLengthItem, line, count * 2, transcoder->encoding,
                                                       &converted) == 0 &&
            converted > 0) {
            n = converted;
        }
    }

    char local[1000];
    char* target;
    int64_t room;
    // The extra byte is for the newline. With 10 bytes written, a capacity of 20 and n = 7, 18
    // bytes are needed and the line fits; with n = 10 it does not.
    const bool in_buffer = sink->buffer && sink->written + n + 1 <= sink->capacity;
    if (in_buffer) {
        target = sink->buffer + sink->written;
        room = sink->capacity - sink->written;
        std::memset(target, 0, static_cast<size_t>(room));
    } else {
        std::memset(local, 0, sizeof local);
        target = local;
        // A line that goes through the local buffer is cut to 999 bytes, so the last byte of the
        // 1000 stays 0.
        if (n > 999) n = 999;
        room = 999;
    }

    int64_t length = -1;
    if (transcoder) {
        int64_t produced = 0;
        int rc = slot<ZTSTRCONVERTFN>(transcoder, TRANSCODER_SLOT_CONVERT)(transcoder, line, count * 2, target, room,
                                                                           &produced, 0);
        // Partial and substituted conversions count as success. The length is held between 0 and
        // n, which keeps the newline inside the room tested above.
        if (rc == 0 || rc == kTranscodePartial || rc == kTranscodeSubstituted)
            length = produced < 0 ? 0 : (produced > n ? n : produced);
    }
    if (length < 0) {
        // No transcoder, or it failed: the low bytes of the units. n counts bytes of
        // the converted text and may exceed the units the line has.
        length = n < count ? n : count;
        low_bytes(line, length, target);
    }

    if (in_buffer) {
        target[length] = '\n';
        // Whatever the conversion left past the text stays cleared.
        std::memset(target + length + 1, 0, static_cast<size_t>(room - length - 1));
        sink->written += length + 1;
    } else if (sink->user_line) {
        sink->user_line(sink->user_data, target, length, 0);
    }
    return 0;
}

// Appends bytes as they are, with no newline or conversion. A block that does not fit goes whole
// to user_line and is never split.
int journal_copy_bytes(ZTSJSINK* sink, const char* bytes, int64_t count, int64_t x) {
    if (count <= 0) return 0;
    if (sink->buffer && sink->written + count <= sink->capacity) {
        std::memcpy(sink->buffer + sink->written, bytes, static_cast<size_t>(count));
        sink->written += count;
    } else if (sink->user_line) {
        sink->user_line(sink->user_data, bytes, count, x);
    }
    return 0;
}

int journal_copy_wide(ZTSJSINK* sink, const char16_t* text, int64_t count, int64_t x) {
    if (count <= 0) return 0;
    // written and capacity are bytes; the line and its CR LF take 2 x (count + 2).
    const int64_t bytes = 2 * (count + 2);
    // An odd written would misalign the 16-bit target, so it is refused. A line of 3 units takes
    // 10 bytes: 6 of text and 4 for CR LF.
    if (sink->wide_buffer && sink->written % 2 == 0 && sink->written + bytes <= sink->capacity) {
        char16_t* target = sink->wide_buffer + sink->written / 2;
        std::memcpy(target, text, static_cast<size_t>(2 * count));
        target[count] = u'\r';
        target[count + 1] = u'\n';
        sink->written += bytes;
    } else if (sink->user_line) {
        // The count passed here is in 16-bit units, whereas journal_line_to_text passes bytes.
        sink->user_line(sink->user_data, text, count, x);
    }
    return 0;
}

// Replays the journal into buffer, line_routine or both. On entry *length is the capacity in
// bytes, on success the bytes written; on a result of 1 it is unchanged. Flag 1 selects wide
// output, and flag 2 the alternative encoding for byte output.
int qjjnltobuf(ZTSOBJECT* journal, void* buffer, int64_t* length, ZTSJLINEFN line_routine, void* data, uint32_t flags) {
    if (!journal) return 1;
    ZTSOBJECT* kernel = module_kernel();
    const int32_t encoding = session_encoding(kernel);

    ZTSJSINK sink;
    std::memset(&sink, 0, sizeof sink);
    sink.tag = kJournalSinkTag;
    sink.zero_a = &check_debug_hooks;
    sink.zero_b = &check_debug_hooks;
    sink.bytes = &journal_copy_bytes;
    sink.user_line = line_routine;
    sink.user_data = data;
    // Without a buffer or a length the capacity is 0, so every line goes to line_routine.
    sink.capacity = (length && buffer) ? *length : 0;
    sink.written = 0;
    if (flags & 1u) {
        sink.line = &journal_copy_wide;
        sink.wide_buffer = static_cast<char16_t*>(buffer);
    } else {
        sink.line = &journal_line_to_text;
        sink.buffer = static_cast<char*>(buffer);
        ZTSOBJECT* nls = nls_object(kernel);
        if (nls) {
            sink.transcoder = slot<ZTSNLSTRANSCODERFN>(nls, NLS_SLOT_TRANSCODER)(
                nls, (flags & 2u) ? kReplayAltEncoding : encoding, 0, 0);
        }
    }

    auto attach = slot<ZTSJSINKFN>(journal, JOURNAL_SLOT_SINK);
    // The sink lives on this stack frame, so it must be detached before the function returns.
    if (attach(journal, kJournalReplayOption, 0, &sink, 0, 0, 0, 0, 0) != 0) {
        destroy_transcoder(sink.transcoder);
        return 1;
    }
    slot<ZTSJCLEARFN>(journal, JOURNAL_SLOT_CLEAR)(journal);
    // Attaching a null sink detaches ours. This comes before the transcoder is destroyed, because
    // the line routine uses it as long as the sink is attached.
    attach(journal, kJournalReplayOption, 0, nullptr, 0, 0, 0, 0, 0);
    destroy_transcoder(sink.transcoder);
    if (length) *length = sink.written;
    return 0;
}

int get_available_memory(uint64_t* bytes, int64_t value, double minimum, double maximum) {
    ZTSOBJECT* kernel = module_kernel();
    ZTSMEMQUERY record{0.0, value};
    int rc = slot<ZTSKMEMORYFN>(kernel, KERNEL_SLOT_MEMORY_QUERY)(kernel, kMemoryQueryItem, &record, kMemoryQueryFlags);
    double amount = rc == 0 ? record.amount : 0.0;
    // Written as a negated test so that a NaN also becomes 0.
    if (!(amount > 0.0)) amount = 0.0;
    if (maximum != 0.0 && amount > maximum) amount = maximum;
    // The maximum is applied first, and an amount below the minimum becomes 0 instead of being
    // raised. An amount of 500 with maximum 300 and minimum 400 is cut to 300 and then gives 0. A
    // limit of 0.0 is off.
    if (minimum != 0.0 && minimum > amount) amount = 0.0;
    // As a double the constant rounds to 2^64, which no uint64_t can hold; converting such an
    // amount would be undefined, so it is capped.
    if (bytes) *bytes = amount >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(amount);
    return rc;
}
