// Texts of generated code: the growable buffer, the piece list with its quoting and
// listing, and the small services used while building.
#include "indb/code_text.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "frame/abi/credentials.h"
#include "frame/abi/log_context.h"
#include "frame/host_calls.h"
#include "frame/runtime.h"
#include "indb/debug_words.h"
#include "indb/diagnostics.h"
#include "indb/setup_record.h"

namespace {

constexpr int kPieceAllocFlags = 0x2000;
constexpr int kListRecordFlags = 0x2000;
// Indentation in the listing stops growing at 10 levels of 3 columns, so the deepest line starts
// 30 columns in. Only the printed width is capped; the level itself keeps counting.
constexpr int kIndentLimit = 10;
constexpr int kIndentWidth = 3;

constexpr int32_t kMsgListNoMemory = static_cast<int32_t>(0x83bfc032u);
constexpr int32_t kMsgJoinTooLong = static_cast<int32_t>(0x83bfc033u);
constexpr int32_t kMsgJoinGiB = static_cast<int32_t>(0x83bfc034u);
constexpr int32_t kMsgJoinMiB = static_cast<int32_t>(0x83bfc035u);
constexpr int32_t kMsgJoinKiB = static_cast<int32_t>(0x83bfc036u);
constexpr int32_t kMsgJoinBytes = static_cast<int32_t>(0x83bfc037u);
constexpr int32_t kMsgJoinList = static_cast<int32_t>(0x83bfc038u);
constexpr int32_t kMsgJoinNoList = static_cast<int32_t>(0x83bfc039u);
constexpr int32_t kMsgMacroUnavailable = static_cast<int32_t>(0x83bfc018u);
constexpr int32_t kMsgMacroNoMemory = static_cast<int32_t>(0x83bfc019u);

constexpr int kResultNotAvailable = 1012;
constexpr int kResultNoMemory = 1016;

// Each block has to go back to the pool it came from, with its size. Buffer texts and macro
// variable copies live in the default pool, list records in the second one, and a joined text also
// in the second one unless the caller of zcatp names an allocator.
ZTSPOOL* default_allocator() { return qm::host_record()->default_pool; }
ZTSPOOL* second_allocator() { return qm::host_record()->second_pool; }

// Gives the buffer a block of exactly capacity bytes holding its text; false (and the
// failed flag) when the capacity passes the limit or the memory cannot be had.
bool regrow(ZSQLBUF* b, uint64_t capacity) {
    // The failed flag is sticky: neither zsql_buf_append nor zsql_buf_printf clears it, and both
    // return at once while it is set. A caller can therefore chain many appends and look at the
    // flag once at the end.
    if (capacity > kZsqlBufLimit) {
        b->failed = 1;
        return false;
    }
    char* block = static_cast<char*>(pool_alloc(default_allocator(), static_cast<int64_t>(capacity), POOL_HOST_BLOCK));
    if (!block) {
        b->failed = 1;
        return false;
    }
    // Only the first length bytes are carried over, so capacity must not be below length. The rest
    // of the new block is uninitialised until the caller pads it. The old block is released only
    // after the copy, and a failed allocation leaves the old text in place.
    if (b->text) {
        std::memcpy(block, b->text, b->length);
        pool_free(default_allocator(), b->text, b->capacity);
    }
    b->text = block;
    b->capacity = static_cast<uint32_t>(capacity);
    return true;
}

bool multibyte_session() {
    // A host record without language data, or without an encoding, counts as single-byte.
    const ZTSNLSINFO* nls = qm::host_record()->nls;
    return nls && nls->encoding && nls->encoding->multibyte;
}

// The state a multi-byte scan works in (the host's; opaque here).
struct ScanState {
    uint8_t bytes[256];
};

// Applies one side (before or after) of a piece's layout flags. Deeper and shallower move the
// level by one step, or by two with ZSQLP_TWO_LEVELS, and both also start a new line, just as a
// plain break does. Without one of the three flags, nothing is printed and the open state stays as
// it was.
void print_marks(int32_t flags, int32_t deeper, int32_t shallower, int32_t brk, int* level, bool* open) {
    const int step = (flags & ZSQLP_TWO_LEVELS) ? 2 : 1;
    if (flags & deeper) *level += step;
    if (flags & shallower) *level -= step;
    if (!(flags & (deeper | shallower | brk))) return;
    // Closing more levels than were opened ends the block and puts the level back to 0, so a later
    // deeper mark starts from there and not from a negative count.
    if (*level < 1) {
        host_log_end_block(0);
        *level = 0;
    } else {
        const int levels = *level < kIndentLimit ? *level : kIndentLimit;
        host_log_block_text("%n%*.*s%m", 1, kIndentWidth * levels, " ");
    }
    *open = true;
}

// Out of memory at a join: the message by the size class of the request, then the one
// naming the list.
void report_join_failure(const ZSQLLIST* list, double size) {
    // The comparisons are strict, so exactly 1024 bytes is still reported in bytes, while 1536 is
    // reported as 1.5 KiB. The size is a double because zcatp sums piece lengths in that type.
    constexpr double kKiB = 1024.0, kMiB = kKiB * 1024.0, kGiB = kMiB * 1024.0;
    if (size > kGiB)
        zsql_message(kMsgJoinGiB, size / kGiB);
    else if (size > kMiB)
        zsql_message(kMsgJoinMiB, size / kMiB);
    else if (size > kKiB)
        zsql_message(kMsgJoinKiB, size / kKiB);
    else
        zsql_message(kMsgJoinBytes, static_cast<long long>(size));
    if (list)
        zsql_message(kMsgJoinList, list->name_length, list->name_length, list->name ? list->name : "");
    else
        zsql_message(kMsgJoinNoList);
    host_note_memory_shortfall(0);
}

void dispose(ZSQLLIST** list, uint32_t flags) {
    ZSQLLIST* l = *list;
    // KEEP wins over REUSE when both are given: the pieces stay and the list can be joined again.
    if (!l || (flags & ZCATP_KEEP)) return;
    if (flags & ZCATP_REUSE) {
        // Clearing the pool drops all pieces at once, so head and tail must be reset with it or
        // they would point into released memory. The list record and its pool stay usable.
        host_pool_clear(l->pool);
        l->head = l->tail = nullptr;
        return;
    }
    // The pieces live in the list's own pool and go with it; the record belongs to the second
    // allocator and is freed separately. The caller's pointer is then set to null, so a later
    // zcatp on it reports a missing list instead of touching freed memory.
    host_pool_destroy(l->pool);
    pool_free(second_allocator(), l, static_cast<int64_t>(sizeof *l));
    *list = nullptr;
}

}  // namespace

// The text is kept without a terminating null: length says where it ends, and spare capacity
// behind it is filled with blanks. Growth is exact, so adding 7 bytes at length 4 and capacity 10
// gives a capacity of 11 and no spare room.
void zsql_buf_append(ZSQLBUF* b, const char* bytes, int64_t count) {
    if (!b || !bytes || count <= 0 || b->failed) return;
    const uint64_t need = static_cast<uint64_t>(b->length) + static_cast<uint64_t>(count);
    if (static_cast<uint64_t>(count) >= static_cast<uint64_t>(b->capacity - b->length) && !regrow(b, need)) return;
    std::memcpy(b->text + b->length, bytes, static_cast<size_t>(count));
    b->length = static_cast<uint32_t>(need);
    if (b->capacity > b->length) std::memset(b->text + b->length, ' ', b->capacity - b->length);
}

void zsql_buf_append_str(ZSQLBUF* b, const char* text) {
    if (!text) return;
    zsql_buf_append(b, text, static_cast<int64_t>(std::strlen(text)));
}

// Formats straight into the free tail of the buffer through a host log context, trying again with
// twice the request until the result fits. The length moves only after a complete result, so a
// failed or cut-off attempt adds nothing to the text.
void zsql_buf_printf(ZSQLBUF* b, const char* format, ...) {
    if (!b || !format || b->failed) return;
    const int64_t template_length = static_cast<int64_t>(std::strlen(format));
    const int64_t base = template_length > 256 ? template_length : 256;
    ZTSLOGCTX context{};
    host_log_select_context(&context);
    for (int64_t k = 1;; k *= 2) {
        const int64_t need = base * k;
        // the room is signed: an empty buffer has none and grows
        int64_t room = static_cast<int64_t>(b->capacity) - static_cast<int64_t>(b->length) - 2;
        // The first pass uses the room at hand when it exceeds the base size; otherwise the block
        // grows. With a 20-character format and an empty buffer, the base is 256 and room is -2,
        // so capacity becomes 258 and room 256. A result of 300 does not pass the test against
        // 256, and the next pass asks for 512 and gets a capacity of 514.
        if (!(k == 1 && room > need) &&
            need + 2 >= static_cast<int64_t>(b->capacity) - static_cast<int64_t>(b->length)) {
            if (!regrow(b, static_cast<uint64_t>(b->length) + static_cast<uint64_t>(need) + 2)) break;
            room = static_cast<int64_t>(b->capacity) - static_cast<int64_t>(b->length) - 2;
        }
        // This has to be set again on every pass, because regrow may have moved the text to
        // another block.
        context.field = b->text + b->length;
        context.room = static_cast<int32_t>(room);
        host_log_line_begin(&context);
        va_list ap;
        // The argument list is used up by one formatting call, so each pass starts it afresh.
        va_start(ap, format);
        host_log_format(&context, format, static_cast<int>(template_length), ap);
        va_end(ap);
        const int64_t formatted = context.length;
        if (formatted < 0) break;
        // A length equal to the room counts as cut off. The two bytes held back from room leave
        // space for the control byte in front of the text.
        if (formatted < room) {
            // the formatter wrote one control byte before the text
            std::memmove(b->text + b->length, b->text + b->length + 1, static_cast<size_t>(formatted));
            b->length += static_cast<uint32_t>(formatted);
            std::memset(b->text + b->length, ' ', b->capacity - b->length);
            break;
        }
    }
    // Every way out of the loop is a break, so this line is always reached. Without it the host
    // would go on using a context that lives on this function's stack.
    host_log_select_context(nullptr);
}

// Writes the program to the log one line at a time, splitting at newlines. A newline at the very
// end does not produce an extra empty line, because the loop stops once the position reaches the
// length.
void zsql_log_program(const char* heading, const char* text, int64_t length) {
    if (heading) host_log_line("%s", heading);
    if (!text || length <= 0) return;
    int64_t at = 0;
    while (at < length) {
        int64_t end = at;
        while (end < length && text[end] != '\n') ++end;
        int64_t shown = end;
        // Drops a single blank standing right before a newline; a blank at the end of the last,
        // unterminated line is kept.
        if (shown > at && text[shown - 1] == ' ' && end < length) --shown;
        const std::string_view line(text + at, static_cast<size_t>(shown - at));
        // Masking is tried only on lines with an equals sign; the others are logged straight from
        // the program text. That text is not null-terminated at the line end, so the length is
        // passed along.
        if (line.find('=') != std::string_view::npos) {
            const std::string masked = qm::mask_credentials(line);
            host_log_line("%*s", static_cast<int>(masked.size()), masked.c_str());
        } else {
            host_log_line("%*s", static_cast<int>(line.size()), line.data());
        }
        at = end + 1;
    }
}

int zsql_format_int(int32_t value, char* destination) { return format_int(value, destination); }

// The name is stored as a pointer, not copied, so it must outlive the list; it is used again when
// the list is printed or a join fails. A negative length means a null-terminated name.
ZSQLLIST* zsql_list_new(const char* name, int32_t name_length) {
    if (name_length < 0) name_length = name ? static_cast<int32_t>(std::strlen(name)) : 0;
    auto* list = static_cast<ZSQLLIST*>(
        pool_alloc(second_allocator(), static_cast<int64_t>(sizeof(ZSQLLIST)), kListRecordFlags));
    // The pool is created only when the record was obtained, so on failure there is at most the
    // record to give back.
    ZTSPOOL* pool = list ? host_pool_create(0, 1024, 0) : nullptr;
    if (!list || !pool) {
        zsql_message(kMsgListNoMemory, name_length, name_length, name ? name : "");
        host_note_memory_shortfall(0);
        if (list) pool_free(second_allocator(), list, static_cast<int64_t>(sizeof(ZSQLLIST)));
        return nullptr;
    }
    list->head = list->tail = nullptr;
    list->pool = pool;
    list->name = name;
    list->name_length = name_length;
    return list;
}

// Copies the text into a new piece at the end of the list, so the caller may free its own text
// afterwards. A negative length means null-terminated text. The flags stay with the piece and
// steer only the printed layout: zcatp joins the bare texts and adds no line breaks or
// indentation.
void zsql_list_add(ZSQLLIST* list, const char* text, int32_t length, int32_t flags) {
    if (!list || !text) return;
    if (length < 0) length = static_cast<int32_t>(std::strlen(text));
    if (flags & (ZSQLP_TRIM_TRAILING | ZSQLP_TRIM))
        while (length > 0 && text[length - 1] == ' ') --length;
    if (flags & ZSQLP_TRIM)
        while (length > 0 && *text == ' ') {
            ++text;
            --length;
        }
    // Nothing is added for empty text, even when quoting is asked for: a trimmed all-blank name
    // gives no piece at all, not a pair of quotes.
    if (length == 0) return;

    const bool quoted = (flags & (ZSQLP_LITERAL | ZSQLP_IDENTIFIER)) != 0;
    // A literal takes precedence when both quoting flags are set.
    const char quote = (flags & ZSQLP_LITERAL) ? '\'' : '"';
    // which quote bytes are doubled: in a multi-byte encoding only those that start
    // a character
    std::string doubled;
    // The final size is counted before allocating, in 64 bits so that doubling cannot overflow it.
    // For O'Neil as a literal, the 6 bytes gain 1 for the doubled quote and 2 for the enclosing
    // ones, giving the 9 bytes of 'O''Neil'.
    int64_t size = length;
    if (quoted) {
        doubled.assign(static_cast<size_t>(length), '\0');
        const bool mb = multibyte_session();
        ScanState state{};
        if (mb) host_mb_scan_begin(&state, -1, length, text, 0, 0);
        for (int32_t i = 0; i < length; ++i) {
            if (text[i] != quote) continue;
            // A byte inside a character that merely equals the quote is copied once; doubling it
            // would break up the character.
            if (mb && !host_mb_is_char_start(&state, i)) continue;
            doubled[static_cast<size_t>(i)] = 1;
            ++size;
        }
        size += 2;
    }
    if (size > INT32_MAX) return;
    // The extra byte holds the terminating null, which piece->length does not count.
    auto* piece = static_cast<ZSQLPIECE*>(
        pool_alloc(list->pool, static_cast<int64_t>(sizeof(ZSQLPIECE)) + size + 1, kPieceAllocFlags));
    if (!piece) return;
    piece->list = list;
    piece->next = nullptr;
    piece->flags = flags;
    piece->length = static_cast<int32_t>(size);
    char* out = piece->text();
    if (quoted) {
        *out++ = quote;
        for (int32_t i = 0; i < length; ++i) {
            *out++ = text[i];
            if (doubled[static_cast<size_t>(i)]) *out++ = quote;
        }
        *out++ = quote;
    } else {
        std::memcpy(out, text, static_cast<size_t>(length));
        out += length;
    }
    *out = '\0';
    if (list->tail)
        list->tail->next = piece;
    else
        list->head = piece;
    list->tail = piece;
}

void zsql_list_add_int(ZSQLLIST* list, int32_t value) {
    // Eleven characters hold the longest value, -2147483648; the returned count, not a terminator,
    // marks the end of the digits.
    char digits[11];
    const int n = zsql_format_int(value, digits);
    zsql_list_add(list, digits, n, 0);
}

void zsql_list_print(const ZSQLLIST* list) {
    if (!list) return;
    host_new_page(nullptr);
    if (list->name && list->name_length > 0) {
        host_log_block_text("%*s", list->name_length, list->name);
        host_log_block_text("%n%*.*s%m", 1, kIndentWidth, " ");
    }
    // The level starts at 1 and open at true, which means that the output stands at the start of a
    // line.
    int level = 1;
    bool open = true;
    for (const ZSQLPIECE* p = list->head; p; p = p->next) {
        print_marks(p->flags, ZSQLP_DEEPER_BEFORE, ZSQLP_SHALLOWER_BEFORE, ZSQLP_BREAK_BEFORE, &level, &open);
        const char* text = p->text();
        int32_t length = p->length;
        // A leading blank only separates a piece from the one before it, so it is dropped at the
        // start of a line, where it would shift the indentation.
        if (open && length > 0 && *text == ' ') {
            ++text;
            --length;
        }
        // the piece is data: a credential in it is shown masked
        std::string_view piece(text, static_cast<size_t>(length));
        if (piece.find('=') != std::string_view::npos) {
            const std::string masked = qm::mask_credentials(piece);
            host_log_block_text("%*s", static_cast<int>(masked.size()), masked.c_str());
        } else {
            host_log_block_text("%*s", length, text);
        }
        open = false;
        print_marks(p->flags, ZSQLP_DEEPER_AFTER, ZSQLP_SHALLOWER_AFTER, ZSQLP_BREAK_AFTER, &level, &open);
    }
    host_log_end_block(0);
}

// Joins the pieces into one null-terminated block, then keeps, empties or destroys the list
// according to the flags, even when the join failed. The outputs are cleared first, so an empty
// list returns 0 with a null text and length 0. The caller owns the block.
int zcatp(ZSQLLIST** list_address, ZTSPOOL* allocator, char** text, int32_t* length, uint32_t flags) {
    ZSQLLIST* list = list_address ? *list_address : nullptr;
    if (text) *text = nullptr;
    if (length) *length = 0;
    if (flags & ZCATP_LIST) {
        if (list)
            zsql_list_print(list);
        else
            host_log_diagnostic("No list to print");
    }
    if (!list) {
        report_join_failure(nullptr, 0);
        return kResultNoMemory;
    }
    int result = 0;
    if (list->head) {
        // The sum starts at 1 for the terminating null and is a double, so many long pieces cannot
        // wrap it before the check against the largest 32-bit length. Pieces of 3 and 4 bytes need
        // a block of 8 and return a length of 7; the block's size for freeing is thus length plus
        // one.
        double total = 1;
        for (const ZSQLPIECE* p = list->head; p; p = p->next) total += p->length;
        constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
        if (total > 2147483647.0) {
            zsql_message(kMsgJoinTooLong, total / kGiB, 2147483647.0 / kGiB);
            zsql_message(kMsgJoinList, list->name_length, list->name_length, list->name ? list->name : "");
            host_note_memory_shortfall(0);
            result = kResultNoMemory;
        } else {
            ZTSPOOL* from = allocator ? allocator : second_allocator();
            char* joined = static_cast<char*>(pool_alloc(from, static_cast<int64_t>(total), POOL_HOST_BLOCK));
            // A memory shortfall the host already has on record refuses the join even when this
            // allocation succeeded, and the new block is then given back.
            if (host_get_memory_shortfall() != 0 || !joined) {
                if (joined) pool_free(from, joined, static_cast<int64_t>(total));
                report_join_failure(list, total);
                result = kResultNoMemory;
            } else {
                char* out = joined;
                for (const ZSQLPIECE* p = list->head; p; p = p->next) {
                    std::memcpy(out, p->text(), static_cast<size_t>(p->length));
                    out += p->length;
                }
                *out = '\0';
                if (text) *text = joined;
                if (length) *length = static_cast<int32_t>(out - joined);
            }
        }
    }
    dispose(list_address, flags);
    return result;
}

// Returns 1 when the text has no semicolon outside quotes and its quotes, parentheses and braces
// are closed at the end. Null or empty text passes. Inside quotes everything but the same quote
// character is skipped.
int zsql_option_text_is_safe(const char* text, int64_t length) {
    if (!text) return 1;
    if (length < 0) length = static_cast<int64_t>(std::strlen(text));
    char quote = 0;
    int parentheses = 0, braces = 0;
    for (int64_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (quote) {
            // a doubled quote stays inside: it closes and opens again
            if (c == quote) quote = 0;
            continue;
        }
        switch (c) {
            case '\'':
            case '"':
                quote = c;
                break;
            case ';':
                return 0;
            case '(':
                ++parentheses;
                break;
            case ')':
                // A closing parenthesis before its opening one is refused at once; otherwise ")("
                // would pass, since its count ends at 0.
                if (--parentheses < 0) return 0;
                break;
            case '{':
                ++braces;
                break;
            case '}':
                if (--braces < 0) return 0;
                break;
            default:
                break;
        }
    }
    return quote == 0 && parentheses == 0 && braces == 0;
}

namespace {

// The UTF-16 of a text written in UTF-8; false when the bytes are not UTF-8.
bool utf8_to_utf16(const char* text, int32_t length, std::u16string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (int32_t i = 0; i < length;) {
        const unsigned char c = p[i];
        // The first byte tells how many continuation bytes follow. A stray continuation byte gives
        // -1, and a sequence running past the end of the text is refused before its bytes are
        // read.
        const int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (more < 0 || i + more >= length) return false;
        char32_t cp = more == 0 ? c : more == 1 ? c & 0x1F : more == 2 ? c & 0x0F : c & 0x07;
        for (int k = 1; k <= more; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // The smallest code point allowed for each sequence length. Overlong forms are refused
        // this way: C0 80 decodes to 0, below the 0x80 a two-byte sequence must reach. Surrogate
        // values are refused too.
        static const char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        // Code points above the 16-bit range become a surrogate pair. For U+1F600 the remainder is
        // 0xF600, whose upper bits give D83D and lower ten bits DE00.
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += more + 1;
    }
    return true;
}

}  // namespace

void zsql_session_name(ZTSPOOL* allocator, const char* name, int32_t length, const char** out, int32_t* out_length) {
    *out = name;
    *out_length = length;
    // The outputs already hold the caller's own name, which is the answer for pure ASCII, for
    // bytes that are not UTF-8 and for a failed conversion. Only a successful conversion replaces
    // them with text obtained through the allocator, so the result may or may not be a new block.
    bool plain = true;
    for (int32_t i = 0; i < length; ++i) plain = plain && static_cast<unsigned char>(name[i]) < 0x80;
    std::u16string wide;
    if (plain || !utf8_to_utf16(name, length, wide)) return;
    char* text = nullptr;
    int64_t bytes = 0;
    if (zqjts_from_utf16(wide.data(), static_cast<int64_t>(wide.size()), allocator, &text, &bytes) == kConvertDone &&
        text != nullptr) {
        *out = text;
        *out_length = static_cast<int32_t>(bytes);
    }
}

// Adds a table reference to the list as quoted identifiers: schema and member for a database
// table, libref and member otherwise. A missing qualifier leaves out its dot as well.
void sqldsopts(ZSQLLIST* list, const ZSQLUSE* use, int32_t) {
    if (!list || !use) return;
    if (use->database) {
        if (use->schema && use->schema_length > 0) {
            zsql_list_add(list, use->schema, use->schema_length, ZSQLP_IDENTIFIER);
            zsql_list_add(list, ".", 1, 0);
        }
    } else if (use->libref_length > 0) {
        zsql_list_add(list, use->libref, use->libref_length, ZSQLP_IDENTIFIER);
        zsql_list_add(list, ".", 1, 0);
    }
    zsql_list_add(list, use->member, use->member_length, ZSQLP_IDENTIFIER);
    // Table options are looked up only under this debug word, in a macro variable named after the
    // member: for member SALES it is sqldsopts_SALES.
    if (!zsql_test_debug_word("-sqldsopts")) return;
    std::string name = "sqldsopts_";
    name.append(use->member, static_cast<size_t>(use->member_length > 0 ? use->member_length : 0));
    char* value = nullptr;
    int32_t value_length = 0;
    // On a nonzero result no copy was handed out, so there is nothing to free here.
    if (zsql_get_macro_var(name.c_str(), &value, &value_length) != 0) return;
    if (value_length > 0) {
        // The value goes into the statement unquoted between the braces, so a semicolon or an
        // unmatched brace in it could end the option or the statement early. Such a value is
        // traced and left out, and the table reference stands without options.
        if (zsql_option_text_is_safe(value, value_length)) {
            zsql_list_add(list, "{option ", -1, 0);
            zsql_list_add(list, value, value_length, 0);
            zsql_list_add(list, "}", 1, 0);
        } else {
            zsql_trace(
                u"sqldsopts: the value of macro variable %hs is not used: it holds a \";\" outside quotes or "
                u"unbalanced quotes, parentheses or braces.",
                name.c_str());
        }
    }
    // The list holds its own copy by now. The size includes the terminating null that
    // zsql_get_macro_var added.
    pool_free(default_allocator(), value, value_length + 1);
}

// Hands out a null-terminated copy from the default pool, which the caller frees with length plus
// one. Returns 0, 1012 when the variable cannot be had, or 1016 when memory ran out; copy is null
// for both failures.
int zsql_get_macro_var(const char* name, char** copy, int32_t* length) {
    if (copy) *copy = nullptr;
    if (length) *length = 0;
    if (!name) return kResultNotAvailable;
    void* context = host_get_parse_context();
    char* value = nullptr;
    int value_length = 0;
    const int status =
        host_get_session_variable(context, name, static_cast<int>(std::strlen(name)), &value, &value_length, 78, 0);
    int result = 0;
    // This test must come first, because -3 would also satisfy the one below. A status of -1 falls
    // through to the copying branch, where a length of 0 gives an empty string.
    if (status == -3) {
        host_note_memory_shortfall(0);
        zsql_message_mem(kMsgMacroNoMemory, name);
        result = kResultNoMemory;
    } else if (status < -1) {
        zsql_message(kMsgMacroUnavailable, name);
        result = kResultNotAvailable;
    } else {
        const int64_t n = value_length > 0 ? value_length : 0;
        char* block = static_cast<char*>(pool_alloc(default_allocator(), n + 1, POOL_HOST_BLOCK));
        if (!block) {
            host_note_memory_shortfall(0);
            zsql_message_mem(kMsgMacroNoMemory, name);
            result = kResultNoMemory;
        } else {
            if (n > 0 && value) std::memcpy(block, value, static_cast<size_t>(n));
            block[n] = '\0';
            if (copy) *copy = block;
        }
    }
    // The host's own value is released on every path, after the copy has been made.
    if (value) host_free_value(context, value);
    if (length) *length = value_length;
    return result;
}
