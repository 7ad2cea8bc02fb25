// The texts of values shared by the listing and the report, and the text conversions
// of the report: on the thread that renders (the output's thread, or a worker
// rendering a batch).
#include "host/output/render.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/formats/numbers.h"
#include "missing.h"

namespace host::out {

// Only spaces are cut, not tabs or line ends. A text that is empty or all spaces gives npos and is
// erased from 0, so it comes back empty; "ab  " finds b = 1 and is erased from 2.
std::string trim_right(std::string s) {
    size_t b = s.find_last_not_of(' ');
    s.erase(b == std::string::npos ? 0 : b + 1);
    return s;
}

// The length test comes first, which also keeps b[k] in range. The casts to unsigned char matter
// because toupper is undefined for negative values, which bytes from 0x80 up can be as plain char.
bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (std::toupper(static_cast<unsigned char>(a[k])) != std::toupper(static_cast<unsigned char>(b[k])))
            return false;
    return true;
}

// The value's kind decides first: the column's format, width and decimals act on doubles only, so
// counts, integers and texts look the same in any column.
std::string cell_text(const Column& c, const Value& v) {
    switch (v.kind) {
        case Value::Int:
        case Value::Count:
            return std::to_string(v.i);
        case Value::Text:
            return trim_right(v.text);
        case Value::None:
            return {};
        case Value::Double:
            break;
    }
    // The format is tested before missing values are, so in a column with a format a missing value
    // goes to formatted_number as well.
    if (!c.format.empty()) return ds::formatted_number(c.format, c.width, v.d);
    if (qm_abi::is_missing(v.d)) return ds::missing_text(v.d);
    // fixed_number is reached only when decimals is zero or more and not kBestDecimals, and tag337
    // is 0. A column width of zero or less falls back to 12.
    if (c.decimals == kBestDecimals || c.tag337 != 0 || c.decimals < 0)
        return ds::best_number(c.width > 0 ? c.width : 12, v.d);
    return ds::fixed_number(c.decimals, v.d);
}

// With no column to consult, doubles take width 12, as in a cell_text column without format or
// width that takes best_number.
std::string value_text(const Value& v) {
    switch (v.kind) {
        case Value::Int:
        case Value::Count:
            return std::to_string(v.i);
        case Value::Text:
            return trim_right(v.text);
        case Value::Double:
            return qm_abi::is_missing(v.d) ? ds::missing_text(v.d) : ds::best_number(12, v.d);
        case Value::None:
            break;
    }
    return {};
}

// The entry's own format is used for doubles only; on a count or a text it is ignored.
std::string entry_text(const Entry& e) {
    if (e.value.kind == Value::Double && !e.format.empty()) return ds::formatted_number(e.format, e.width, e.value.d);
    if (e.value.kind == Value::Text) return trim_right(e.value.text);
    return value_text(e.value);
}

// ---------------------------------------------------------------------------
// Escapes

namespace {
struct KnownEscape {
    const char* text;
    const char* plain;
    const char* utf8;
};
// Entries match byte for byte, case and spaces included. Each must begin with (*ESC*), since
// replace_escapes returns early and append_html_text takes its shortcut when that marker is
// absent.
constexpr KnownEscape kEscapes[] = {
    {"(*ESC*){unicode pi}", "pi", "\xCF\x80"},
    {"(*ESC*){unicode '221e'x}", "infinity", "\xE2\x88\x9E"},
};

// One pass from left to right: pick chooses the replacement, which is not scanned again. An escape
// that is not in the table is copied through unchanged, byte by byte.
template <typename Pick>
std::string replace_escapes(std::string_view text, Pick pick) {
    if (text.find("(*ESC*)") == std::string_view::npos) return std::string(text);
    std::string out;
    size_t k = 0;
    while (k < text.size()) {
        bool done = false;
        for (const KnownEscape& e : kEscapes) {
            size_t n = std::strlen(e.text);
            // Near the end of the text substr gives fewer than n bytes, so a cut-off escape
            // compares unequal instead of being read past the end.
            if (text.substr(k, n) == e.text) {
                out += pick(e);
                k += n;
                done = true;
                break;
            }
        }
        if (!done) out.push_back(text[k++]);
    }
    return out;
}
}  // namespace

std::string expand_escapes_plain(std::string_view text) {
    return replace_escapes(text, [](const KnownEscape& e) { return std::string(e.plain); });
}

// ---------------------------------------------------------------------------
// Text for the report

namespace {
// windows-1252 0x80-0x9F; 0 marks the five unassigned bytes.
constexpr uint16_t kCp1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Writes one to three bytes, so cp must stay below 0x10000; to_utf8 passes at most 0xFFFD. For
// example 0x20AC becomes E2 82 AC.
void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}
}  // namespace

// Each input byte is taken as one character, so text that is already UTF-8 would be encoded twice.
// The encoding name changes only 0x80-0x9F; bytes from 0xA0 up are their own code points under any
// name.
std::string to_utf8(std::string_view text, const std::string& encoding) {
    const bool cp1252 = equal_nocase(encoding, "windows-1252");
    std::string out;
    out.reserve(text.size());
    for (unsigned char b : text) {
        uint32_t cp = b;
        // Carriage returns are replaced too; only tab and newline pass.
        if (b < 0x20 && b != '\t' && b != '\n') {
            cp = 0xFFFD;
        } else if (b >= 0x80 && b <= 0x9F) {
            // In windows-1252 byte 0x80 gives 0x20AC, while 0x81 gives 0 and so U+FFFD. Under any
            // other encoding the whole range becomes U+FFFD.
            cp = cp1252 ? kCp1252[b - 0x80] : 0;
            if (cp == 0) cp = 0xFFFD;
        }
        put_utf8(out, cp);
    }
    return out;
}

// Working by bytes is enough, as these five characters never occur inside a multi-byte UTF-8
// sequence. Apply it once only: a second pass would turn &lt; into &amp;lt;.
std::string escape_xml(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// In the other order, the bytes CF 80 put in for pi would be read by to_utf8 as two characters and
// encoded again. The result is not yet escaped for markup.
std::string report_text(std::string_view text, const std::string& encoding) {
    // the escapes are plain ASCII in any single-byte encoding: replace them after the
    // conversion, with their characters
    std::string utf8 = to_utf8(text, encoding);
    return replace_escapes(utf8, [](const KnownEscape& e) { return std::string(e.utf8); });
}

// Appends to out and leaves what it already holds.
void append_html_text(std::string& out, std::string_view text, const std::string& encoding) {
    // most texts are plain ASCII that neither conversion nor escaping changes: bytes
    // no escape can begin with go in as they are
    static constexpr auto kAsIs = [] {
        std::array<bool, 256> t{};
        for (int b = 0x20; b < 0x7F; ++b) t[static_cast<size_t>(b)] = true;
        // A byte may be true here only if to_utf8 and escape_xml both leave it unchanged. The
        // opening parenthesis is excluded just because an escape begins with it.
        for (char c : std::string_view("&<>\"'(")) t[static_cast<unsigned char>(c)] = false;
        t['\t'] = t['\n'] = true;
        return t;
    }();
    size_t as_is = 0;
    while (as_is < text.size() && kAsIs[static_cast<unsigned char>(text[as_is])]) ++as_is;
    if (as_is == text.size()) {
        out.append(text);
        return;
    }
    // Second chance for texts stopped by a parenthesis alone: "Mean (SD)" stops at 5, but has no
    // marker and no byte to change, so it is still appended as it is.
    bool plain = text.find("(*ESC*)") == std::string_view::npos;
    for (size_t k = 0; plain && k < text.size(); ++k) {
        const auto b = static_cast<unsigned char>(text[k]);
        plain = (b >= 0x20 && b < 0x7F && b != '&' && b != '<' && b != '>' && b != '"' && b != '\'') || b == '\t' ||
                b == '\n';
    }
    // Markup is escaped last: done earlier, the quotes in {unicode '221e'x} would become &#39; and
    // the escape would no longer match its table entry.
    if (plain)
        out.append(text);
    else
        out += escape_xml(report_text(text, encoding));
}

std::string html_text(std::string_view text, const std::string& encoding) {
    std::string out;
    append_html_text(out, text, encoding);
    return out;
}

}  // namespace host::out
