// The XML writer: creation, binding into the input read, the documents' heads and
// closing, the fragment rule, escaping and names, and the information document's
// elements up to the BY-value dictionaries.
#include <charconv>
#include <cstdio>
#include <cstring>

#include "frame/abi/dshandle.h"
#include "frame/abi/vardesc.h"
#include "frame/host_calls.h"
#include "frame/journal.h"
#include "frame/runstate.h"
#include "frame/runtime.h"
#include "numeric/values.h"
#include "outputs/xml.h"
#include "outputs/xml_internal.h"

namespace {

constexpr int kFlags = POOL_BLOCK;
// Starting size of the escape buffer; write_xml_escaped doubles it as needed, so 3000 bytes lead
// from 1024 over 2048 to 4096.
constexpr int64_t kFirstFragmentCapacity = 1024;

// Gives null when there is no host record or no session, so callers pass null on to the host in
// that case.
void* session_object() {
    const ZTSHOST* h = qm::host_record();
    return h && h->session ? h->session->session_object : nullptr;
}

bool nonblank(const char* fileref) {
    if (!fileref) return false;
    // A fileref is a fixed field of eight bytes, not a terminated string. All eight may be read,
    // so a shorter name has to be padded by the caller; blanks and zero bytes both count as empty.
    for (int i = 0; i < 8; ++i)
        if (fileref[i] != ' ' && fileref[i] != '\0') return true;
    return false;
}

// ---- characters -------------------------------------------------------------------

// The code point of the UTF-8 sequence at text[0..n), and its length; 0 when the
// bytes there are not a well-formed sequence.
int decode_utf8(const unsigned char* text, int64_t n, uint32_t& cp) {
    // The first byte is read without a length test, so n must be at least 1. The lead byte gives
    // the length, its payload bits and the smallest code point that needs this length.
    unsigned char b = text[0];
    int len;
    uint32_t min;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        len = 2, cp = b & 0x1Fu, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, cp = b & 0x0Fu, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, cp = b & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is malformed. From here on a return of 0 leaves cp
    // half built, so callers must test the length before they use cp.
    if (n < len) return 0;
    for (int k = 1; k < len; ++k) {
        if ((text[k] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes 3 * 64 + 0x29 =
        // 0xE9.
        cp = (cp << 6) | (text[k] & 0x3Fu);
    }
    // Rejects overlong forms, values past the Unicode range and surrogates. C0 80, for instance,
    // decodes to 0, which is below the minimum of 0x80 for two bytes.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// A character of the document's character set (XML 1.0 Char, beyond the C0 rule).
bool is_xml_char(uint32_t cp) { return cp >= 0x20 && cp != 0xFFFE && cp != 0xFFFF; }

// Accepts letters, the underscore and the listed ranges. A colon is refused, so no name can look
// like one with a namespace prefix. The gaps at 0xD7 and 0xF7 leave out the multiplication and
// division signs.
bool is_name_start(uint32_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return true;
    struct Range {
        uint32_t low, high;
    };
    static const Range kLetters[] = {
        {0xC0, 0xD6},     {0xD8, 0xF6},     {0xF8, 0x2FF},    {0x370, 0x37D},   {0x37F, 0x1FFF},  {0x200C, 0x200D},
        {0x2070, 0x218F}, {0x2C00, 0x2FEF}, {0x3001, 0xD7FF}, {0xF900, 0xFDCF}, {0xFDF0, 0xFFFD}, {0x10000, 0xEFFFF},
    };
    for (const Range& r : kLetters)
        if (c >= r.low && c <= r.high) return true;
    return false;
}

bool is_name_char(uint32_t c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Appends to a bounded output and counts what the whole text needs.
struct Sink {
    char* out;
    int64_t capacity;
    int64_t need = 0;
    // Copies only what still fits but always counts the full length. With 4 bytes of capacity, the
    // five bytes of an escaped ampersand leave 4 copied and need at 5, so the output is complete
    // only when need does not exceed capacity. No terminator is added.
    void put(const char* p, int64_t n) {
        if (need < capacity) {
            int64_t room = capacity - need;
            std::memcpy(out + need, p, static_cast<size_t>(n < room ? n : room));
        }
        need += n;
    }
    void put(const char* literal) { put(literal, static_cast<int64_t>(std::strlen(literal))); }
};

}  // namespace

// ---- escaping and names -------------------------------------------------------------

int64_t escape_xml_text(const char* text, int64_t length, XmlEscape mode, bool utf8, char* out, int64_t capacity,
                        bool windows1252) {
    // A null output gets capacity 0, which turns the call into a pure measurement. The result is
    // the length of the whole escaped text, even when less was stored.
    Sink sink{out, out ? capacity : 0};
    if (!text || length <= 0) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const bool cdata = mode == XmlEscape::CData;
    // a character that no XML text can carry, or one a parser would change
    auto outside = [&](const char* reference) {
        // References are not recognised inside a CDATA section, so the section is closed, the
        // reference is written as ordinary text, and a new section is opened.
        if (cdata) sink.put("]]>");
        sink.put(reference);
        if (cdata) sink.put("<![CDATA[");
    };
    int64_t i = 0;
    while (i < length) {
        unsigned char b = p[i];
        if (b >= 0x80) {
            uint32_t cp = b;
            // In a single-byte session each byte is one character and is copied as it is; only
            // UTF-8 text is decoded and checked.
            int n = utf8 ? decode_utf8(p + i, length - i, cp) : 1;
            // These five byte values have no character assigned in windows-1252, so a document
            // declared with that encoding cannot carry them.
            const bool undefined = windows1252 && (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D);
            if (n == 0 || undefined || !is_xml_char(cp)) {
                outside("&#xFFFD;");
                // After a malformed sequence only one byte is skipped, so decoding can pick up
                // again at the next valid lead byte.
                i += n == 0 ? 1 : n;
            } else {
                sink.put(text + i, n);
                i += n;
            }
            continue;
        }
        if (cdata) {
            // The terminator is split over two sections: the first ends after the two brackets and
            // the second begins with the greater-than sign. A terminator spread over two calls
            // would not be seen, so a CDATA text has to be passed in one piece.
            if (b == ']' && i + 2 < length && p[i + 1] == ']' && p[i + 2] == '>') {
                sink.put("]]]]><![CDATA[>");
                i += 3;
                continue;
            }
        } else {
            const char* entity = nullptr;
            switch (b) {
                case '&':
                    entity = "&amp;";
                    break;
                case '<':
                    entity = "&lt;";
                    break;
                case '>':
                    entity = "&gt;";
                    break;
                case '"':
                    entity = "&quot;";
                    break;
                case '\t':
                    // A parser turns a literal tab or newline in an attribute value into a blank,
                    // so attributes need references here. In element text both pass through
                    // unchanged.
                    entity = mode == XmlEscape::Attribute ? "&#9;" : nullptr;
                    break;
                case '\n':
                    entity = mode == XmlEscape::Attribute ? "&#10;" : nullptr;
                    break;
                default:
                    break;
            }
            if (entity) {
                sink.put(entity);
                ++i;
                continue;
            }
        }
        // Parsers normalise a literal carriage return to a newline; as a reference it survives.
        if (b == '\r') {
            // The remaining control characters are not allowed in XML 1.0 even as references, so
            // the branch after this one puts the replacement character in their place.
            outside("&#13;");
        } else if (b < 0x20 && b != '\t' && b != '\n') {
            outside("&#xFFFD;");
        } else {
            sink.put(text + i, 1);
        }
        ++i;
    }
    return sink.need;
}

bool is_xml_name(const char* name, int32_t length, bool utf8) {
    // An empty name is never valid, and trailing blanks would fail the character test, so callers
    // pass the trimmed length.
    if (!name || length <= 0) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    int64_t i = 0;
    bool first = true;
    while (i < length) {
        // Outside UTF-8 the byte value itself serves as the code point, so 0xE9 is accepted as a
        // letter while bytes from 0x80 to 0xBF are refused.
        uint32_t cp = p[i];
        int n = utf8 ? decode_utf8(p + i, length - i, cp) : 1;
        if (n == 0) return false;
        if (first ? !is_name_start(cp) : !is_name_char(cp)) return false;
        first = false;
        i += n;
    }
    return true;
}

namespace {

struct EncodingName {
    const char* host;
    const char* declared;
};
constexpr EncodingName kEncodings[] = {
    {"latin1", "ISO-8859-1"},
    {"wlatin1", "windows-1252"},
    {"utf-8", "UTF-8"},
};

// The declared name of the session encoding; false when the host's name is not one
// the writer knows (the single-byte default is declared then).
bool session_encoding(ZTSNAME& declared, bool& utf8) {
    char name[64];
    int length = static_cast<int>(sizeof name);
    const int32_t number = session_encoding_number();
    bool known = false;
    const char* chosen = "ISO-8859-1";
    // The name is compared by length and bytes, so it need not be terminated and has to match a
    // table entry exactly, including its case.
    if (host_get_encoding_name(number, 2, name, &length) == 0 && length > 0) {
        for (const EncodingName& e : kEncodings)
            if (std::strlen(e.host) == static_cast<size_t>(length) &&
                std::memcmp(e.host, name, static_cast<size_t>(length)) == 0) {
                chosen = e.declared;
                known = true;
            }
    }
    // The flag is derived from the declared name and not from the host's, so escaping always
    // agrees with what the document's head declares.
    utf8 = std::strcmp(chosen, "UTF-8") == 0;
    copy_to_field(chosen, static_cast<int64_t>(std::strlen(chosen)), declared.text, 32);
    declared.length = static_cast<int16_t>(std::strlen(chosen));
    if (!known) host_internal_error("XML writer: session encoding %i has no XML name; declared as ISO-8859-1", number);
    return known;
}

}  // namespace

bool session_is_utf8() {
    // Asks the host on each call and keeps nothing, so with an unknown encoding the internal
    // message is issued each time; callers with a loop should ask once before it.
    ZTSNAME name{};
    bool utf8 = false;
    session_encoding(name, utf8);
    return utf8;
}

bool check_xml_analysis_names(ZTSPROC* s) {
    const bool utf8 = session_is_utf8();
    // The loop goes on after a bad name so that one run reports all of them. The session pointer
    // is not tested and must not be null.
    bool all = true;
    for (int32_t i = 0; i < s->nseries; ++i) {
        const ZTSNAME& n = s->series[i].name;
        const int32_t len = static_cast<int32_t>(get_trimmed_length(n.text, n.length));
        if (!is_xml_name(n.text, len, utf8)) {
            host_message(719, 134, static_cast<int>(len), n.text);  // "The name %*s is not a ..."
            all = false;
        }
    }
    return all;
}

// Writes the shortest text that reads back to the value, right-aligned in width. The result is the
// number of characters stored; there is no terminator, and text beyond capacity is dropped. A
// missing value is left to the host's formatter.
int32_t format_xml_number(double value, int32_t width, char* out, int32_t capacity) {
    if (!out || capacity <= 0) return 0;
    if (numeric::is_missing_value(value)) {
        int n = host_format_text(out, capacity, "%*g", static_cast<int>(width), value);
        return n < 0 ? 0 : n;
    }
    char digits[64];
    auto r = std::to_chars(digits, digits + sizeof digits, value);
    const int32_t n = static_cast<int32_t>(r.ptr - digits);
    // A width smaller than the text adds no padding and cuts nothing: 2.5 in width 12 gets nine
    // blanks, in width 0 none.
    const int32_t pad = width > n ? width - n : 0;
    int32_t k = 0;
    for (; k < pad && k < capacity; ++k) out[k] = ' ';
    for (int32_t j = 0; j < n && k < capacity; ++j) out[k++] = digits[j];
    return k;
}

// ---- fragments ------------------------------------------------------------------------

namespace xmlw {

bool note_shortfall(ZTSXML* w, int64_t wanted) {
    // The host is asked even when the caller wants nothing, so a shortfall pending from an earlier
    // request also counts. The writer may be null, since the first allocation is checked before
    // there is a writer to hold the error.
    int64_t amount = host_get_memory_shortfall();
    if (amount <= 0 && wanted <= 0) return false;
    host_note_memory_shortfall(amount > 0 ? amount : wanted);
    if (w) w->last_error = XML_NO_MEMORY;
    return true;
}

int put(ZTSXML* w, int32_t doc, const char* literal) {
    return write_xml_text(w, doc, literal, static_cast<int32_t>(std::strlen(literal)));
}

int put_scratch(ZTSXML* w, int32_t doc, int n) {
    // A negative n is a failed format; its fragment is left out and does not count as a write
    // error.
    if (n < 0) return 0;
    return write_xml_text(w, doc, w->scratch[0].text, n);
}

bool is_open(const ZTSXML* w, int32_t doc) {
    // Document 0 is the information document and any other number is the tree. In shared mode both
    // slots hold the same file.
    const ZTSXMLDOC& d = doc == 0 ? w->info : w->tree;
    return d.open && d.file;
}

int put_number_element(ZTSXML* w, int32_t doc, const char* head, double value, int32_t width, const char* tail) {
    char number[64];
    // The number has no terminator, so its length is passed along with it. Head, number and tail
    // together have to fit the 256 bytes of scratch text 0, which this call overwrites.
    int32_t n = format_xml_number(value, width, number, static_cast<int32_t>(sizeof number));
    return put_scratch(w, doc,
                       host_format_text(w->scratch[0].text, 256, "%s%*s%s", head, static_cast<int>(n), number, tail));
}

int put_dated(ZTSXML* w, int32_t doc, const char* element, double value, XmlIdFormat format) {
    const int32_t format_id = format.id, width = format.width;
    Last st;
    char head[64];
    // The element name goes into a 64-byte buffer together with 12 fixed characters, so a name of
    // up to 51 characters fits whole.
    std::snprintf(head, sizeof head, "<%s QOXEpoch=\"", element);
    // The attribute holds the plain number, and the tail already opens the CDATA section. The last
    // fragment closes both section and element, so the two must stay a pair.
    st(put_number_element(w, doc, head, value, 0, "\"><![CDATA["));
    int n = width > 0 ? host_format_text(w->scratch[1].text, 256, "%*.$f", static_cast<int>(width),
                                         static_cast<int>(format_id), value)
                      : host_format_text(w->scratch[1].text, 256, "%.$f", static_cast<int>(format_id), value);
    // When the format gives nothing, the section stays empty but the element is still complete.
    if (n > 0) st(write_xml_escaped(w, doc, w->scratch[1].text, n, XmlEscape::CData));
    char tail[64];
    std::snprintf(tail, sizeof tail, "]]></%s>", element);
    st(put(w, doc, tail));
    return st.value;
}

}  // namespace xmlw

using namespace xmlw;

namespace {
// Reports a non-zero host status and records it: `error` for a negative one,
// `warning` for a positive one, which is also the result.
int record_host_status(ZTSXML* w, int32_t status, int error, int warning) {
    if (status == 0) return XML_OK;
    host_report_status(0, status);
    if (status < 0) {
        w->last_error = error;
        return error;
    }
    w->last_warning = warning;
    return warning;
}
}  // namespace

int write_xml_text(ZTSXML* w, int32_t document, const char* text, int32_t length) {
    if (!w) return XML_BAD_REQUEST;
    // An empty fragment succeeds before the document is looked at, so optional text can be passed
    // without a test, even when the document is closed.
    if (length <= 0) return XML_OK;
    ZTSXMLDOC& d = document == 0 ? w->info : w->tree;
    if (!d.open || !d.file || !text) return XML_BAD_REQUEST;
    const int32_t status = d.file->fns->write(d.file, text, length, 6);
    if (status < 0) {
        // after a failed write the document is lost: a later failure is not recorded again
        if (d.write_failed) return XML_WRITE_FAILED;
        d.write_failed = 1;
        // Both slots stand for one file in shared mode, so a failure through either marks both.
        // Otherwise the same loss would be reported a second time through the other document.
        if (w->shared) w->info.write_failed = w->tree.write_failed = 1;
    }
    return record_host_status(w, status, XML_WRITE_FAILED, XML_WRITE_WARNING);
}

int write_xml_escaped(ZTSXML* w, int32_t document, const char* text, int64_t length, XmlEscape mode) {
    if (!w) return XML_BAD_REQUEST;
    if (length <= 0) return XML_OK;
    // First pass: if the text fits, the buffer is already complete and one call was enough.
    int64_t need = escape_xml_text(text, length, mode, w->utf8, w->fragment, w->fragment_capacity, w->windows1252);
    if (need > w->fragment_capacity) {
        int64_t capacity = w->fragment_capacity > 0 ? w->fragment_capacity : kFirstFragmentCapacity;
        while (capacity < need) capacity *= 2;
        // The old buffer is released only after the larger one was obtained, so on a shortage the
        // writer keeps a valid buffer and capacity for later fragments.
        auto* bigger = static_cast<char*>(pool_alloc(w->pool, capacity, kFlags));
        if (!bigger) {
            note_shortfall(w, capacity);
            return XML_NO_MEMORY;
        }
        if (w->fragment) pool_free(w->pool, w->fragment, w->fragment_capacity);
        w->fragment = bigger;
        w->fragment_capacity = capacity;
        // Second pass: the first result was cut at the old capacity and went away with the old
        // buffer, so the text is escaped again in full.
        need = escape_xml_text(text, length, mode, w->utf8, w->fragment, w->fragment_capacity, w->windows1252);
    }
    // The writing routine takes a 32-bit length, so a longer result is refused here instead of
    // being narrowed.
    if (need > INT32_MAX) return XML_WRITE_FAILED;
    return write_xml_text(w, document, w->fragment, static_cast<int32_t>(need));
}

// ---- creation and release ----------------------------------------------------------------

namespace {

template <typename T>
T* allocate(ZTSPOOL* pool, int64_t bytes) {
    return static_cast<T*>(pool_alloc(pool, bytes, kFlags));
}

// Accepts null, so the release routines also work on a writer whose creation stopped halfway.
void release(ZTSPOOL* pool, void* block, int64_t bytes) {
    if (block) pool_free(pool, block, bytes);
}

void free_items(ZTSXML* w) {
    if (!w->items) return;
    for (int32_t i = 0; i < w->by_count; ++i) {
        // The blocks are given back with the sizes they were requested with, so raw_length,
        // value_width and by_count must not change once fill_item has allocated.
        ZTSXMLVAR& v = w->items[i];
        release(w->pool, v.raw_text, v.raw_length);
        release(w->pool, v.saved_text, v.raw_length);
        release(w->pool, v.value_text, v.value_width);
    }
    release(w->pool, w->items, static_cast<int64_t>(sizeof(ZTSXMLVAR)) * w->by_count);
    w->items = nullptr;
}

void free_all(ZTSXML* w) {
    // The order matters: releasing the nodes also clears the spare pointers in items, so items
    // must still exist, and the writer goes last because its pool pointer is used until then. No
    // file is closed here; close_xml_documents has to run first.
    free_xml_value_nodes(w);
    free_items(w);
    release(w->pool, w->fragment, w->fragment_capacity);
    pool_free(w->pool, w, sizeof(ZTSXML));
}

// Limits a length to 0..high before narrowing to 16 bits, so a negative result of a failed format
// becomes 0 and an oversized length cannot wrap.
int16_t clamp16(int64_t v, int64_t high) { return static_cast<int16_t>(v < 0 ? 0 : v > high ? high : v); }

bool has_format(int32_t id) { return id != 0 && id != FORMAT_ID_NONE; }

// Fills item i from the input's descriptor; false when the name is not an XML name.
bool fill_item(ZTSXML* w, int32_t i) {
    ZTSXMLVAR& v = w->items[i];
    v.number = static_cast<uint32_t>(w->by_numbers[i]);
    v.index = i;
    v.raw_number = numeric::ordinary_missing();
    void* desc = nullptr;
    if (host_get_variable_info(w->input, w->by_numbers[i], &desc) < 0 || !desc) return true;
    auto* d = static_cast<ZTSVARDESC*>(desc);
    v.descriptor = d;
    v.name.length = clamp16(d->name_length, 32);
    copy_to_field(d->name, v.name.length, v.name.text, 32);
    v.label.length = clamp16(d->label_length, 256);
    copy_to_field(d->label, v.label.length, v.label.text, 256);
    v.type = d->type == VARTYPE_NUMERIC ? 1 : 2;
    v.format_width = d->format_width;
    v.format_decimals = d->format_decimals;
    // Having no format is stored as id 0 throughout the writer, so later code tests one value
    // only.
    v.format_id = has_format(d->format_id) ? d->format_id : 0;
    if (v.format_id != 0) {
        ZINTFORMAT f{v.format_width, v.format_decimals, static_cast<uint32_t>(v.format_id)};
        write_format_spec(&f, &v.format_text);
    }
    const int32_t name_length = static_cast<int32_t>(get_trimmed_length(v.name.text, v.name.length));
    // The name becomes an element name in both documents, where it cannot be escaped, so it has to
    // be valid as it stands.
    if (!is_xml_name(v.name.text, name_length, w->utf8)) {
        host_message(719, 134, static_cast<int>(name_length), v.name.text);  // "The name %*s is not a ..."
        return false;
    }
    // The tags are built once here, since the name no longer changes and they are written for
    // every group and dictionary.
    int n = host_format_text(v.open_tag.text, 256, "<%*s>", static_cast<int>(name_length), v.name.text);
    v.open_tag.length = clamp16(n, 256);
    n = host_format_text(v.close_tag.text, 256, "</%*s>", static_cast<int>(name_length), v.name.text);
    v.close_tag.length = clamp16(n, 256);
    if (v.type == 1) {
        v.raw_length = 0;
        // Width of the key field: the format's own width, else 20 for a format without one, else
        // 24, which holds the shortest text of any double.
        v.value_width = v.format_width > 0 ? v.format_width : v.format_id != 0 ? 20 : 24;
    } else {
        // A length below 1 is raised to 1, so the raw buffers always have at least one byte.
        v.raw_length = d->length > 0 ? d->length : 1;
        v.raw_text = allocate<char>(w->pool, v.raw_length);
        v.saved_text = allocate<char>(w->pool, v.raw_length);
        v.value_width = v.format_width > 0 ? v.format_width : v.raw_length;
    }
    v.value_text = allocate<char>(w->pool, v.value_width);
    // The field starts blank, so it holds a valid padded value before the first one is formatted.
    if (v.value_text) std::memset(v.value_text, ' ', static_cast<size_t>(v.value_width));
    v.key_text = v.value_text;
    return true;
}

}  // namespace

int create_xml_writer(ZTSPOOL* pool, void* input, const int32_t* by_numbers, int by_count, int tree_record_length,
                      ZTSXML** out) {
    // The result is cleared before any check, and every later failure clears it again, so the
    // caller gets either a finished writer or null.
    if (out) *out = nullptr;
    if (!pool || !input || !out || by_count < 0 || (by_count > 0 && !by_numbers)) return XML_BAD_REQUEST;
    auto* w = allocate<ZTSXML>(pool, sizeof(ZTSXML));
    // There is no writer to record the error in yet, hence the null. A pending shortfall also
    // fails the call although the block was obtained, and the block is then returned.
    if (note_shortfall(nullptr, w ? 0 : static_cast<int64_t>(sizeof(ZTSXML)))) {
        if (w) pool_free(pool, w, sizeof(ZTSXML));
        return XML_NO_MEMORY;
    }
    *out = w;
    w->pool = pool;
    w->by_count = by_count;
    // Only the pointer is kept, not a copy of the array.
    w->by_numbers = by_numbers;
    std::memset(w->info.fileref, ' ', 8);
    std::memset(w->tree.fileref, ' ', 8);
    bool utf8 = false;
    session_encoding(w->encoding, utf8);
    w->utf8 = utf8 ? 1 : 0;
    w->windows1252 = w->encoding.length == 12 && std::memcmp(w->encoding.text, "windows-1252", 12) == 0 ? 1 : 0;
    w->fragment = allocate<char>(pool, kFirstFragmentCapacity);
    w->fragment_capacity = w->fragment ? kFirstFragmentCapacity : 0;
    if (by_count > 0) w->items = allocate<ZTSXMLVAR>(pool, static_cast<int64_t>(sizeof(ZTSXMLVAR)) * by_count);
    // Both results are judged together after the allocations. The wanted amount of 1 only marks a
    // failure for the case that the host counted none.
    const bool failed = !w->fragment || (by_count > 0 && !w->items);
    if (note_shortfall(w, failed ? 1 : 0)) {
        free_all(w);
        *out = nullptr;
        return XML_NO_MEMORY;
    }
    w->input = input;
    std::memset(w->libref, ' ', 8);
    host_ds_attribute(input, 11, w->libref);
    host_ds_attribute(input, 12, &w->member);
    host_ds_attribute(input, 14, &w->label);
    host_ds_attribute(input, 81, &w->display_name);
    if (by_count == 0) {
        w->tree.record_length = tree_record_length;
        return XML_OK;
    }
    host_load_variable_formats(session_object(), input, 70, by_numbers, by_count);
    bool names_ok = true;
    int32_t record_length = 0;
    // The loop does not stop at a bad name, so each one is reported before the call fails.
    for (int32_t i = 0; i < by_count; ++i) {
        if (!fill_item(w, i)) names_ok = false;
        const ZTSXMLVAR& v = w->items[i];
        // The record must hold twice the longer of raw and formatted text and at least 512 bytes.
        // A raw length of 300 asks for 600; the largest need among the BY variables is used.
        int32_t need = 512;
        if (2 * v.raw_length > need) need = 2 * v.raw_length;
        if (2 * v.value_width > need) need = 2 * v.value_width;
        if (need > record_length) record_length = need;
    }
    w->info.record_length = record_length;
    if (!names_ok) {
        free_all(w);
        *out = nullptr;
        return XML_BAD_NAME;
    }
    // Failed buffers are looked for only after the names were judged, so a bad name is reported as
    // such even when memory ran short as well. Numeric variables have no raw buffers and need only
    // value_text.
    bool missing_buffer = false;
    for (int32_t i = 0; i < by_count; ++i) {
        const ZTSXMLVAR& v = w->items[i];
        if (!v.value_text || (v.type == 2 && (!v.raw_text || !v.saved_text))) missing_buffer = true;
    }
    if (note_shortfall(w, missing_buffer ? 1 : 0)) {
        free_all(w);
        *out = nullptr;
        return XML_NO_MEMORY;
    }
    w->tree.record_length = tree_record_length;
    return XML_OK;
}

void free_xml_writer(ZTSXML** writer) {
    if (!writer || !*writer) return;
    free_all(*writer);
    *writer = nullptr;
}

int bind_xml_by_variables(ZTSXML* w, void* record) {
    if (!w || !record) return XML_BAD_REQUEST;
    for (int32_t i = 0; i < w->by_count; ++i) {
        // The host reads each record straight into these fields, where the BY lookup in the tree
        // code finds the current value. The writer must therefore outlive the read that uses this
        // binding.
        ZTSXMLVAR& v = w->items[i];
        int st = v.type == 1
                     ? host_ds_read_bind(record, static_cast<int>(v.number), 0, &v.raw_number, 8, 8, 0, 0)
                     : host_ds_read_bind(record, static_cast<int>(v.number), 0, v.raw_text, v.raw_length, 8, 0, 0);
        // a positive status is reported and the binding goes on
        if (st > 0) host_report_status(0, st);
        // The first negative status ends the loop; variables bound before it stay bound.
        if (st < 0) return record_host_status(w, st, XML_BIND_FAILED, 0);
    }
    return XML_OK;
}

// ---- opening and closing ---------------------------------------------------------------

namespace {

// Opens one document; -11 on failure (recorded), else 0.
int open_document(ZTSXML* w, ZTSXMLDOC& d, const char* fileref, int32_t record_length) {
    ZTSFILEOPTS options{};
    options.mode = 4114;
    options.kind = 2;
    options.record_length = record_length;
    void* file = nullptr;
    // Only a negative outcome stops here; a warning is recorded and the file is used. The
    // document's fields are set after this point, so a failed opening leaves them as they were.
    if (record_host_status(w, host_file_open(&file, fileref, session_object(), &options), XML_OPEN_FAILED,
                           XML_OPEN_WARNING) < 0)
        return XML_OPEN_FAILED;
    std::memcpy(d.fileref, fileref, 8);
    d.file = static_cast<ZTSFILE*>(file);
    d.open = 1;
    // A newly opened file starts without the failure mark, so its first failed write is recorded.
    d.write_failed = 0;
    return XML_OK;
}

int put_declaration(ZTSXML* w, int32_t doc) {
    return put_scratch(w, doc,
                       host_format_text(w->scratch[0].text, 256, "<?xml version=\"1.0\" encoding=\"%*s\" ?>",
                                        static_cast<int>(w->encoding.length), w->encoding.text));
}

int put_data_set(ZTSXML* w) {
    // Empty attributes still give their elements, only without content, so the element order is
    // the same for each data set. Names are escaped as text, while the display name and label go
    // into CDATA sections.
    Last st;
    st(put(w, 0, "<DataSet>"));
    st(put(w, 0, "<LibraryReference>"));
    st(write_xml_escaped(w, 0, w->libref, get_trimmed_length(w->libref, 8), XmlEscape::Text));
    st(put(w, 0, "</LibraryReference>"));
    st(put(w, 0, "<MemberName>"));
    st(write_xml_escaped(w, 0, w->member.text, clamp16(w->member.length, 32), XmlEscape::Text));
    st(put(w, 0, "</MemberName>"));
    st(put(w, 0, "<DisplayName><![CDATA["));
    st(write_xml_escaped(w, 0, w->display_name.text, clamp16(w->display_name.length, 256), XmlEscape::CData));
    st(put(w, 0, "]]></DisplayName>"));
    st(put(w, 0, "<Label><![CDATA["));
    st(write_xml_escaped(w, 0, w->label.text, clamp16(w->label.length, 256), XmlEscape::CData));
    st(put(w, 0, "]]></Label>"));
    st(put(w, 0, "</DataSet>"));
    return st.value;
}

// Closes one file; -13 on failure (recorded), else 0.
int close_file(ZTSXML* w, ZTSFILE* file) {
    // A warning on closing is recorded in the writer but counts as success.
    return record_host_status(w, host_file_close(file), XML_CLOSE_FAILED, XML_CLOSE_WARNING) < 0 ? XML_CLOSE_FAILED
                                                                                                 : XML_OK;
}

}  // namespace

int open_xml_documents(ZTSXML* w, const char* info_fileref, const char* tree_fileref) {
    if (!w) return XML_BAD_REQUEST;
    const char blanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    const char* a = info_fileref ? info_fileref : blanks;
    const char* b = tree_fileref ? tree_fileref : blanks;
    // Eight equal bytes mean one file for both documents. Two blank filerefs are equal too; shared
    // is then set, but no file is opened.
    w->shared = std::memcmp(a, b, 8) == 0 ? 1 : 0;
    int32_t record_length = w->info.record_length;
    // A shared file also carries the tree's records, so it is opened with the larger of the two
    // record lengths.
    if (w->shared && w->tree.record_length > record_length) record_length = w->tree.record_length;
    Last st;
    if (nonblank(a)) {
        // The declaration, the root and the data set description follow at once, because
        // everything later written to the information document belongs inside this root.
        if (open_document(w, w->info, a, record_length) < 0) return XML_OPEN_FAILED;
        st(put_declaration(w, 0));
        st(put(w, 0, "<TREE>"));
        st(put_data_set(w));
    }
    if (w->shared) {
        if (w->info.open) {
            std::memcpy(w->tree.fileref, w->info.fileref, 8);
            // The tree slot borrows the file, so tree fragments land inside the root of the
            // information document and need no declaration of their own.
            w->tree.file = w->info.file;
            w->tree.record_length = w->info.record_length;
            w->tree.open = 1;
        }
    } else if (nonblank(b)) {
        // If this opening fails, the information document is already open, so close_xml_documents
        // is still needed.
        if (open_document(w, w->tree, b, w->tree.record_length) < 0) return XML_OPEN_FAILED;
        // Only the declaration is written; the root element comes from begin_xml_by_tree or,
        // without groups, from write_xml_trailer.
        st(put_declaration(w, 1));
    }
    return st.value;
}

int close_xml_documents(ZTSXML* w) {
    if (!w) return XML_BAD_REQUEST;
    int result = XML_OK;
    if (w->info.file) {
        // The root is closed while the slot is still open, since a fragment for a closed document
        // is refused. The trailer has to be written before this call.
        result = put(w, 0, "</TREE>");
        ZTSFILE* file = w->info.file;
        // The slot is cleared before the file is closed, so no later fragment can reach it and a
        // second call does not close it again.
        w->info.file = nullptr;
        w->info.open = 0;
        if (w->shared) {
            // The tree slot holds the same file in shared mode; if it were left set, the block
            // below would close that file twice.
            w->tree.file = nullptr;
            w->tree.open = 0;
        }
        if (close_file(w, file) < 0) return XML_CLOSE_FAILED;
    }
    if (w->tree.file) {
        ZTSFILE* file = w->tree.file;
        w->tree.file = nullptr;
        w->tree.open = 0;
        if (close_file(w, file) < 0) return XML_CLOSE_FAILED;
    }
    return result;
}

// ---- the information document's elements ------------------------------------------------

int write_xml_variable_information(ZTSXML* w, int32_t number, const ZTSNAME* name, int32_t type, int32_t length,
                                   const ZINTFMTTEXT* format, const ZTSLABEL* label) {
    if (!w || !is_open(w, 0)) return XML_BAD_REQUEST;
    Last st;
    st(put_scratch(w, 0,
                   host_format_text(w->scratch[0].text, 256, "<VariableInformation variableNumber=\"%i\">",
                                    static_cast<int>(number))));
    st(put(w, 0, "<VariableName>"));
    // A missing name, format or label leaves its element empty instead of omitting it, so each
    // variable has the same sequence of elements.
    if (name) st(write_xml_escaped(w, 0, name->text, clamp16(name->length, 32), XmlEscape::Text));
    st(put(w, 0, "</VariableName>"));
    st(put(w, 0, "<VariableType>"));
    st(put(w, 0, type == 1 ? "NUMERIC" : "CHARACTER"));
    st(put(w, 0, "</VariableType>"));
    st(put(w, 0, "<VariableLength>"));
    st(put_scratch(w, 0, host_format_text(w->scratch[0].text, 256, "%i", static_cast<int>(length))));
    st(put(w, 0, "</VariableLength>"));
    st(put(w, 0, "<VariableFormat>"));
    if (format && format->length > 0)
        st(write_xml_escaped(w, 0, format->text, clamp16(format->length, 40), XmlEscape::Text));
    st(put(w, 0, "</VariableFormat>"));
    st(put(w, 0, "<VariableLabel><![CDATA["));
    if (label && label->length > 0)
        st(write_xml_escaped(w, 0, label->text, clamp16(label->length, 256), XmlEscape::CData));
    st(put(w, 0, "]]></VariableLabel>"));
    st(put(w, 0, "</VariableInformation>"));
    return st.value;
}

int write_xml_by_variable_list(ZTSXML* w) {
    if (!w || !is_open(w, 0)) return XML_BAD_REQUEST;
    Last st;
    st(put_scratch(
        w, 0,
        host_format_text(w->scratch[0].text, 256, "<BYVariableList number=\"%i\">", static_cast<int>(w->by_count))));
    for (int32_t i = 0; i < w->by_count; ++i) {
        const ZTSXMLVAR& v = w->items[i];
        // Numeric items have raw_length 0, so their length is given as 8, the size they are bound
        // with.
        st(write_xml_variable_information(w, static_cast<int32_t>(v.number), &v.name, v.type,
                                          v.type == 1 ? 8 : v.raw_length, &v.format_text, &v.label));
    }
    st(put(w, 0, "</BYVariableList>"));
    return st.value;
}

namespace {

// Both conditions are needed: the ID was given, and its variable number is valid, numbers starting
// at 1.
bool with_id_variable(const ZTSPROC* s) { return s->id.id_given && s->group.id_variable >= 1; }

bool info_wanted(const ZTSPROC* s, uint8_t request) {
    // The request flag is read by the caller before this call, so the callers guard that read
    // against a null s themselves.
    return s && s->xml && s->xmlinfo_given && request && is_open(s->xml, 0);
}

}  // namespace

XmlIdFormat xml_id_format(const ZTSPROC* s) { return {s->id.format_handle, s->id.format_width}; }

void write_xml_id_variable_information(ZTSPROC* s) {
    if (!info_wanted(s, s ? s->xml_timeid : 0)) return;
    ZTSXML* w = s->xml;
    put(w, 0, "<IDVariableInformation>");
    if (with_id_variable(s)) {
        ZINTFMTTEXT format{};
        // The stored format text is preferred. Without one, the text is built from the format's id
        // and width with no decimals.
        if (s->id.format_text.length > 0) {
            format.length = s->id.format_text.length;
            std::memcpy(format.text, s->id.format_text.text, sizeof format.text);
        } else {
            ZINTFORMAT f{s->id.format_width, 0, static_cast<uint32_t>(s->id.format_handle)};
            write_format_spec(&f, &format);
        }
        write_xml_variable_information(w, s->group.id_variable, &s->id_name, 1, 8, &format, &s->id_label);
        put_dated(w, 0, "Start", s->id.start, xml_id_format(s));
        put_dated(w, 0, "End", s->id.end, xml_id_format(s));
    }
    const ZINTSPEC& iv = s->id.interval;
    char name[256];
    // The name goes into an attribute, so it is escaped for one. At most 21 bytes are taken and a
    // byte grows to 8 characters at most, 168 in all, so 256 is enough.
    int64_t n = escape_xml_text(iv.name, clamp16(iv.name_length, 21), XmlEscape::Attribute, w->utf8, name,
                                static_cast<int64_t>(sizeof name), w->windows1252);
    if (n > static_cast<int64_t>(sizeof name)) n = sizeof name;
    put_scratch(w, 0,
                host_format_text(w->scratch[0].text, 256, "<Interval name=\"%*s\" multiplier=\"%i\" shift=\"%i\">",
                                 static_cast<int>(n), name, static_cast<int>(iv.multiplier),
                                 static_cast<int>(iv.shift_minus_one)));
    // Interval and seasonality are written even without an ID variable; only the variable's
    // description and dates depend on one.
    write_xml_escaped(w, 0, s->id.interval_name.text, clamp16(s->id.interval_name.length, 32), XmlEscape::Text);
    put(w, 0, "</Interval>");
    put_scratch(w, 0,
                host_format_text(w->scratch[0].text, 256, "<Seasonality length=\"%i\"/>",
                                 static_cast<int>(s->id.season_length)));
    put(w, 0, "</IDVariableInformation>");
}

void write_xml_analysis_variable_list(ZTSPROC* s) {
    if (!info_wanted(s, s ? s->xml_variables : 0)) return;
    ZTSXML* w = s->xml;
    put_scratch(w, 0,
                host_format_text(w->scratch[0].text, 256, "<AnalysisVariableList NUMBER=\"%i\">",
                                 static_cast<int>(s->nseries)));
    for (int32_t i = 0; i < s->nseries; ++i) {
        const ZTSSERIES& v = s->series[i];
        // Analysis variables are described as numeric with length 8 and without a format, so their
        // format element stays empty.
        write_xml_variable_information(w, static_cast<int32_t>(v.variable), &v.name, 1, 8, nullptr, &v.label);
    }
    put(w, 0, "</AnalysisVariableList>");
}

void write_xml_id_value(ZTSPROC* s) {
    if (!info_wanted(s, s ? s->xml_timeid : 0)) return;
    const ZTSEXTREMES& x = s->cur.extremes;
    // Without a positive number of periods the whole element is left out, not written empty.
    if (x.max_periods <= 0) return;
    ZTSXML* w = s->xml;
    put(w, 0, "<IDValue>");
    put_scratch(w, 0,
                host_format_text(w->scratch[0].text, 256, "<MaximumNobs length=\"%li\"/>",
                                 static_cast<int64_t>(x.max_periods)));
    put_scratch(
        w, 0,
        host_format_text(w->scratch[0].text, 256, "<MaximumN length=\"%li\"/>", static_cast<int64_t>(x.max_span)));
    // The dated values need the ID variable's format, so without an ID variable only the two
    // lengths are written.
    if (with_id_variable(s)) {
        const double missing = numeric::ordinary_missing();
        const XmlIdFormat f = xml_id_format(s);
        put_dated(w, 0, "MinimumStart", x.max_span > 0 ? x.data_min_start : missing, f);
        put_dated(w, 0, "MaximumEnd", x.max_span > 0 ? x.data_max_end : missing, f);
        put_dated(w, 0, "DataMinimumStart", x.min_start, f);
        put_dated(w, 0, "DataMaximumEnd", x.max_end, f);
    }
    put(w, 0, "</IDValue>");
}
