// Text helpers of the host: case folding of the session's single-byte text and
// trimming. Case folding is the C locale's (ASCII letters only).
#pragma once
#include <cctype>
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

// A cell or a value as a message quotes it: at most `limit` bytes, each control byte
// written as \xNN so that none (a NUL above all) can end or break the message's line,
// and "..." after a text that was cut.
inline std::string shown_text(std::string_view text, std::size_t limit = 200) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string shown;
    for (char c : text.substr(0, limit)) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            shown += "\\x";
            shown += kHex[b >> 4];
            shown += kHex[b & 15];
        } else
            shown += c;
    }
    if (text.size() > limit) shown += "...";
    return shown;
}

}  // namespace host
