// The kernel's message journals and what the module drives directly through the
// kernel object: national-language resources, transcoders from UTF-16 to the session
// encoding, the memory query and the kernel formatter.
//
// Journals keep their entries as UTF-16 texts with a level. Every encoding is
// single-byte here: a UTF-16 unit above 0xFF has no equivalent and becomes '?'.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/kernel_journal.h"
#include "host/transcoders.h"
#include "interval_store.h"
#include "kernel_objects.h"

namespace host {

namespace {

constexpr int kStatusUnknownResource = static_cast<int>(0x803fe001u);
constexpr int kStatusBadArgument = static_cast<int>(0x803fe002u);

struct JournalEntry {
    int32_t level;
    std::u16string text;
};

// A journal: the head every journal carries (function table, release, valid marker,
// last-status routine), then its entries and the last status a host extension left.
struct HostJournal {
    ZTSJOURNALHEAD head;
    std::vector<JournalEntry> entries;
    int32_t status = 0;
};

ZTSOBJECT g_nls_object{};

std::u16string widen(const std::string& s) {
    std::u16string w;
    w.reserve(s.size());
    for (unsigned char c : s) w.push_back(c);
    return w;
}

// A printf-like formatter over a UTF-16 format: %d %i %u %x %X %o %c with the
// modifiers h l ll z, %e %f %g, %s and %hS (narrow texts), %S (UTF-16 text), width and
// precision (also as *), %m (the place a message text follows: nothing), the
// line-class directives %1z %2z %3z and %*z (kept as directives) and %%.
std::u16string format_wide(const char16_t* format, int64_t length, va_list args) {
    std::u16string out;
    if (!format) return out;
    if (length <= 0) length = (format ? static_cast<long>(std::char_traits<char16_t>::length(format)) : 0);
    va_list ap;
    va_copy(ap, args);
    for (int64_t i = 0; i < length; ++i) {
        char16_t c = format[i];
        if (c != u'%' || i + 1 >= length) {
            out.push_back(c);
            continue;
        }
        std::string spec = "%";
        ++i;
        while (i < length && (format[i] == u'-' || format[i] == u'+' || format[i] == u' ' || format[i] == u'#' ||
                              format[i] == u'0')) {
            spec.push_back(static_cast<char>(format[i++]));
        }
        int width = -1, precision = -1;
        bool width_star = false, precision_star = false;
        if (i < length && format[i] == u'*') {
            width = va_arg(ap, int);
            width_star = true;
            ++i;
        } else {
            while (i < length && format[i] >= u'0' && format[i] <= u'9') {
                width = (width < 0 ? 0 : width * 10) + (format[i++] - u'0');
            }
        }
        if (i < length && format[i] == u'.') {
            ++i;
            precision = 0;
            if (i < length && format[i] == u'*') {
                precision = va_arg(ap, int);
                precision_star = true;
                ++i;
            } else {
                while (i < length && format[i] >= u'0' && format[i] <= u'9')
                    precision = precision * 10 + (format[i++] - u'0');
            }
        }
        std::string size;
        auto is_size = [&](int64_t k) {
            if (format[k] == u'h' || format[k] == u'l') return true;
            // z sizes an integer conversion; else it is the line-class directive
            return format[k] == u'z' && k + 1 < length &&
                   std::u16string_view(u"diuxXo").find(format[k + 1]) != std::u16string_view::npos;
        };
        while (i < length && is_size(i)) {
            size.push_back(static_cast<char>(format[i++]));
        }
        if (i >= length) break;
        const char16_t conv = format[i];
        char buf[512];
        if (width >= 0) spec += std::to_string(width);
        if (precision >= 0) spec += "." + std::to_string(precision);
        switch (conv) {
            case u'%':
                out.push_back(u'%');
                break;
            case u'm':  // marks where a message text follows; prints nothing
                break;
            case u'z':  // a line-class directive (%1z %2z %3z, %*z with the class) stays
                out += u"%";
                if (width >= 0) out += widen(std::to_string(width));
                out += u"z";
                break;
            case u'd':
            case u'i': {
                long long v = size == "ll"                 ? va_arg(ap, long long)
                              : size == "l" || size == "z" ? va_arg(ap, long)
                                                           : va_arg(ap, int);
                std::snprintf(buf, sizeof buf, (spec + "lld").c_str(), v);
                out += widen(buf);
                break;
            }
            case u'u':
            case u'x':
            case u'X':
            case u'o': {
                unsigned long long v = size == "ll"                 ? va_arg(ap, unsigned long long)
                                       : size == "l" || size == "z" ? va_arg(ap, unsigned long)
                                                                    : va_arg(ap, unsigned);
                std::snprintf(buf, sizeof buf, (spec + "ll" + static_cast<char>(conv)).c_str(), v);
                out += widen(buf);
                break;
            }
            case u'c':
                out.push_back(static_cast<char16_t>(va_arg(ap, int)));
                break;
            case u'e':
            case u'f':
            case u'g':
            case u'E':
            case u'G': {
                double v = va_arg(ap, double);
                std::snprintf(buf, sizeof buf, (spec + static_cast<char>(conv)).c_str(), v);
                out += widen(buf);
                break;
            }
            case u's':
            case u'S': {
                std::u16string text;
                if (conv == u's' || size == "h") {
                    const char* s = va_arg(ap, const char*);
                    if (s) {
                        size_t n = precision >= 0 ? strnlen(s, static_cast<size_t>(precision)) : std::strlen(s);
                        for (size_t k = 0; k < n; ++k) text.push_back(static_cast<unsigned char>(s[k]));
                    }
                } else {
                    const char16_t* s = va_arg(ap, const char16_t*);
                    if (s) {
                        int64_t n = 0;
                        while ((precision < 0 || n < precision) && s[n] != 0) ++n;
                        text.assign(s, static_cast<size_t>(n));
                    }
                }
                bool left = spec.find('-') != std::string::npos;
                // %*.*s pads a shorter text to the precision (the listing's indents)
                if (width_star && precision_star && precision > 0 && text.size() < static_cast<size_t>(precision))
                    text.append(static_cast<size_t>(precision) - text.size(), u' ');
                if (width > 0 && text.size() < static_cast<size_t>(width)) {
                    std::u16string pad(static_cast<size_t>(width) - text.size(), u' ');
                    text = left ? text + pad : pad + text;
                }
                out += text;
                break;
            }
            default:
                out.push_back(u'%');
                out.push_back(conv);
                break;
        }
    }
    va_end(ap);
    return out;
}

// Text of a kernel message code: its catalogue format with the arguments; a code
// without text shows as its number.
std::u16string kernel_text(int32_t code, va_list args) {
    if (const char16_t* format = kernel_catalogue_text(static_cast<uint32_t>(code)))
        return format_wide(format, 0, args);
    char buf[40];
    std::snprintf(buf, sizeof buf, "kernel message 0x%08X", static_cast<unsigned>(code));
    return widen(buf);
}

// Coded entries of level 2 and above that have a catalogue text begin with the word
// of their level.
std::u16string level_word(int32_t code, int32_t level) {
    if (!kernel_catalogue_text(static_cast<uint32_t>(code))) return {};
    switch (level) {
        case 2:
            return u"NOTE: ";
        case 3:
            return u"WARNING: ";
        default:
            return level >= 4 ? u"ERROR: " : u"";
    }
}

// Copies text into a UTF-16 buffer of capacity units, cut to the room, terminated
// when there is room for it. *needed receives the full length.
int deliver(const std::u16string& text, char16_t* buffer, int64_t capacity, int64_t* needed) {
    if (needed) *needed = static_cast<int64_t>(text.size());
    if (!buffer || capacity <= 0) return 0;
    int64_t n = static_cast<int64_t>(text.size()) < capacity ? static_cast<int64_t>(text.size()) : capacity;
    std::memcpy(buffer, text.data(), static_cast<size_t>(n) * 2);
    if (n < capacity) buffer[n] = 0;
    return 0;
}

HostJournal* as_journal(ZTSOBJECT* j) { return reinterpret_cast<HostJournal*>(j); }

int journal_slot_format_code(ZTSOBJECT*, int32_t code, char16_t* buffer, int64_t capacity, int64_t* needed,
                             va_list args) {
    return deliver(kernel_text(code, args), buffer, capacity, needed);
}

int journal_slot_format_text(ZTSOBJECT*, const char16_t* format, int64_t format_length, char16_t* buffer,
                             int64_t capacity, int64_t* needed, va_list args) {
    if (!format) return kStatusBadArgument;
    return deliver(format_wide(format, format_length, args), buffer, capacity, needed);
}

int journal_slot_clear(ZTSOBJECT* j) {
    if (!j) return kStatusBadArgument;
    as_journal(j)->entries.clear();
    return 0;
}

int journal_slot_put_text(ZTSOBJECT* j, int32_t level, const char16_t* format, int64_t length, va_list args) {
    if (!j || !format) return kStatusBadArgument;
    as_journal(j)->entries.push_back({level, format_wide(format, length, args)});
    return 0;
}

int journal_slot_put_coded(ZTSOBJECT* j, int32_t level, int32_t code, va_list args) {
    if (!j) return kStatusBadArgument;
    as_journal(j)->entries.push_back({level, level_word(code, level) + kernel_text(code, args)});
    return 0;
}

int journal_slot_has_entries(ZTSOBJECT* j) { return j && !as_journal(j)->entries.empty() ? 1 : 0; }

// Attaching a sink replays every entry into it, one line callback per entry with the
// entry's level; a null sink detaches.
int journal_slot_sink(ZTSOBJECT* j, int32_t option, int32_t, ZTSJSINK* sink, int64_t, int64_t, int64_t, int64_t,
                      int64_t) {
    if (!j) return kStatusBadArgument;
    if (!sink) return 0;
    if (option != kJournalReplayOption || sink->tag != kJournalSinkTag || !sink->line) return kStatusBadArgument;
    for (const JournalEntry& e : as_journal(j)->entries) {
        sink->line(sink, e.text.data(), static_cast<int64_t>(e.text.size()), e.level);
    }
    return 0;
}

int journal_slot_destroy(ZTSOBJECT* j) {
    delete as_journal(j);
    return 0;
}

int32_t journal_release(ZTSOBJECT* j) { return journal_slot_destroy(j); }

int32_t journal_last_status(ZTSOBJECT* j, int32_t* status) {
    if (!j || !status) return kStatusBadArgument;
    *status = as_journal(j)->status;
    return 0;
}

ZTSOBJECT* svc_journal_create(int, int) { return make_journal(); }

int kernel_nls_resource(ZTSOBJECT*, const char16_t* name, int64_t name_length, int32_t kind, void* value,
                        int64_t* value_size) {
    static const std::u16string kSessionEncoding = u"QJNLS.XOB_SESSION_CEI";
    if (!name || !value || !value_size || kind != 3 || *value_size < 8) return kStatusBadArgument;
    if (std::u16string(name, static_cast<size_t>(name_length)) != kSessionEncoding) return kStatusUnknownResource;
    int64_t encoding = current().record()->nls->encoding_number;
    std::memcpy(value, &encoding, sizeof encoding);
    *value_size = 8;
    return 0;
}

// Item 46: the bytes still available, taken from the host's memory cap when one is
// set, else from the machine's free memory.
int kernel_memory_query(ZTSOBJECT*, int32_t item, void* record, uint32_t) {
    if (item != kMemoryQueryItem || !record) return kStatusBadArgument;
    MemoryState& m = current().memory();
    double amount;
    if (m.cap > 0) {
        amount = m.cap > m.in_use ? static_cast<double>(m.cap - m.in_use) : 0.0;
    } else {
        long pages = sysconf(_SC_AVPHYS_PAGES);
        long page = sysconf(_SC_PAGESIZE);
        if (pages < 0 || page < 0) return kStatusUnknownResource;
        amount = static_cast<double>(pages) * static_cast<double>(page);
    }
    static_cast<ZTSMEMQUERY*>(record)->amount = amount;
    return 0;
}

int kernel_format(ZTSOBJECT*, void* const* /*owner_record*/, const char16_t* format, int64_t format_length,
                  char16_t* buffer, int64_t capacity, int64_t* length, va_list args) {
    if (!format) return kStatusBadArgument;
    return deliver(format_wide(format, format_length, args), buffer, capacity, length);
}

int nls_length(ZTSOBJECT*, int32_t item, const char16_t*, int64_t bytes, int32_t, int64_t* length) {
    if (item != kNlsLengthItem || !length) return kStatusBadArgument;
    *length = bytes / 2;  // one byte per unit in a single-byte encoding
    return 0;
}

ZTSTRANSCODER* nls_transcoder(ZTSOBJECT*, int32_t encoding, int64_t, int64_t) {
    auto* t = new ZTSTRANSCODER{};
    t->fns = current().kernel_tables().transcoder.data();
    t->encoding = encoding;
    return t;
}

int transcoder_destroy(ZTSTRANSCODER* t) {
    delete t;
    return 0;
}

// Converts UTF-16 to the transcoder's single-byte encoding.
int transcoder_convert(ZTSTRANSCODER* t, const char16_t* text, int64_t bytes, char* target, int64_t target_size,
                       int64_t* length, int32_t) {
    if (!text || !target || bytes < 0) return kStatusBadArgument;
    return convert_from_utf16(t ? t->encoding : kEncodingLatin1, text, bytes, target, target_size, length);
}

}  // namespace

ZTSOBJECT* make_journal() {
    auto* j = new HostJournal{};
    j->head.fns = current().kernel_tables().journal.data();
    j->head.release = &journal_release;
    j->head.marker = kJournalValidMarker;
    j->head.last_status = &journal_last_status;
    return reinterpret_cast<ZTSOBJECT*>(j);
}

void journal_set_status(ZTSOBJECT* journal, int32_t status) {
    if (journal && reinterpret_cast<ZTSJOURNALHEAD*>(journal)->marker == kJournalValidMarker)
        as_journal(journal)->status = status;
}

std::vector<std::pair<int32_t, std::u16string>> journal_entries(ZTSOBJECT* journal) {
    std::vector<std::pair<int32_t, std::u16string>> out;
    if (!journal) return out;
    for (const JournalEntry& e : as_journal(journal)->entries) out.emplace_back(e.level, e.text);
    return out;
}

void install_kernel_journal(KernelTables& k) {
    k.journal.set(JOURNAL_SLOT_FORMAT_CODE, reinterpret_cast<void*>(&journal_slot_format_code));
    k.journal.set(JOURNAL_SLOT_FORMAT_TEXT, reinterpret_cast<void*>(&journal_slot_format_text));
    k.journal.set(JOURNAL_SLOT_CLEAR, reinterpret_cast<void*>(&journal_slot_clear));
    k.journal.set(JOURNAL_SLOT_PUT_TEXT, reinterpret_cast<void*>(&journal_slot_put_text));
    k.journal.set(JOURNAL_SLOT_PUT_CODE, reinterpret_cast<void*>(&journal_slot_put_coded));
    k.journal.set(JOURNAL_SLOT_HAS_ENTRIES, reinterpret_cast<void*>(&journal_slot_has_entries));
    k.journal.set(JOURNAL_SLOT_SINK, reinterpret_cast<void*>(&journal_slot_sink));
    k.journal.set(JOURNAL_SLOT_DESTROY, reinterpret_cast<void*>(&journal_slot_destroy));

    k.transcoder.set(TRANSCODER_SLOT_DESTROY, reinterpret_cast<void*>(&transcoder_destroy));
    k.transcoder.set(TRANSCODER_SLOT_CONVERT, reinterpret_cast<void*>(&transcoder_convert));

    k.nls.set(NLS_SLOT_LENGTH, reinterpret_cast<void*>(&nls_length));
    k.nls.set(NLS_SLOT_TRANSCODER, reinterpret_cast<void*>(&nls_transcoder));

    // Slot 27 holds the national-language object itself.
    g_nls_object.fns = k.nls.data();
    k.kernel.set(KERNEL_SLOT_NLS_OBJECT, &g_nls_object);
    k.kernel.set(KERNEL_SLOT_NLS_RESOURCE, reinterpret_cast<void*>(&kernel_nls_resource));
    k.kernel.set(KERNEL_SLOT_MEMORY_QUERY, reinterpret_cast<void*>(&kernel_memory_query));
    k.kernel.set(KERNEL_SLOT_FORMAT, reinterpret_cast<void*>(&kernel_format));

    QM_HOST_SET(current().table(), host_journal_create, &svc_journal_create);
}

}  // namespace host
