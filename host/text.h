// Text helpers of the host: case folding of the session's single-byte text and
// trimming. Case folding is the C locale's (ASCII letters only).
#pragma once
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// Characters trimmed by default: blanks only.
inline constexpr std::string_view kBlank = " ";
// Blanks and tabs.
inline constexpr std::string_view kBlankOrTab = " \t";
// Every white-space character of the C locale.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

inline std::string upper(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

inline std::string lower(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return u;
}

// s without the leading and trailing characters of `chars`.
inline std::string_view trim(std::string_view s, std::string_view chars = kBlank) {
    while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
    while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
    return s;
}

// s without its trailing characters of `chars`.
inline std::string_view trim_end(std::string_view s, std::string_view chars = kBlank) {
    while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
    return s;
}

// The decimal digits of a non-negative number.
constexpr size_t decimal_digits(int64_t v) {
    size_t n = 1;
    for (; v >= 10; v /= 10) ++n;
    return n;
}

// A whole number written in decimal digits only (no sign, no blank), no more of them
// than `most_digits` (0: as many as `high` has), from low to high; nullopt for any
// other text. The host's one check of a number in a text: its settings, a folder's
// numbered names, a library's timeouts and a format's width and decimals.
constexpr std::optional<int64_t> whole_number(std::string_view text, int64_t low, int64_t high,
                                              size_t most_digits = 0) {
    if (text.empty() || text.size() > (most_digits ? most_digits : decimal_digits(high))) return std::nullopt;
    uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v < static_cast<uint64_t>(low) || v > static_cast<uint64_t>(high)) return std::nullopt;
    return static_cast<int64_t>(v);
}

// The bytes of the character text starts with when they are one well-formed UTF-8
// character of two to four bytes, or 1 (an ASCII byte, or a byte of a single-byte
// encoding).
constexpr size_t utf8_length(std::string_view text) {
    if (text.empty()) return 0;
    const auto lead = static_cast<unsigned char>(text[0]);
    const size_t length = lead >= 0xF8 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
    if (length > text.size()) return 1;
    for (size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) return 1;
    return length;
}

// The length of text's first `most` bytes or fewer, so that a UTF-8 character is not
// cut in two: one crossing the cut is left out whole.
constexpr size_t utf8_cut(std::string_view text, size_t most) {
    if (text.size() <= most) return text.size();
    size_t at = most;
    for (size_t back = 0; back < 3 && at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; ++back) --at;
    return at < most && at + utf8_length(text.substr(at)) > most ? at : most;
}

// How much of a text of the data a message quotes.
inline constexpr size_t kQuotedBytes = 200;

// A text of the data (a cell, a BY value, a header name) as a message quotes it: in
// double quotes, each control byte written \xNN so that none (a NUL above all) can
// end or break the message's line; a text longer than kQuotedBytes is cut there, and
// the mark after the quote says so and how long the text is:
// "abc"... (cut at 200 of its 1000000 bytes).
inline std::string quoted_text(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string shown = "\"";
    const size_t cut = utf8_cut(text, kQuotedBytes);
    for (char c : text.substr(0, cut)) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            shown += "\\x";
            shown += kHex[b >> 4];
            shown += kHex[b & 15];
        } else {
            shown += c;
        }
    }
    shown += '"';
    if (cut < text.size())
        shown += "... (cut at " + std::to_string(cut) + " of its " + std::to_string(text.size()) + " bytes)";
    return shown;
}

}  // namespace host
