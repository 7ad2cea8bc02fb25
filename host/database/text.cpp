// Text conversions at the database boundary: UTF-16 to and from UTF-8, UTF-16 to
// the session encoding (with a flag when a character had to be substituted), and a
// value enclosed in its quote characters with the closing one doubled.
#include "host/database/text.h"

#include <cstdint>

#include "host/transcoders.h"

namespace host::db {

// Each conversion makes one forward pass and shares no state with the others; utf16_to_utf8 only
// wraps append_utf8. Malformed input does not stop a pass: the Unicode directions put U+FFFD in
// its place, and utf16_to_session writes '?' for a unit that unit_to_byte refuses. Lengths count
// UTF-16 units, not characters.
std::string utf16_to_utf8(const char16_t* text, size_t length) {
    std::string out;
    append_utf8(text, length, out);
    return out;
}

void append_utf8(const char16_t* text, size_t length, std::string& out) {
    // One byte per unit is exact for ASCII only; other text makes the string grow further.
    out.reserve(out.size() + length);
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = text[i];
        // The length test must precede the reads of text[i + 1]. D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            // UTF-8 has no form for a surrogate standing alone, so it goes out as EF BF BD.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

std::u16string utf8_to_utf16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0, n = text.size();
    while (i < n) {
        auto b = static_cast<unsigned char>(text[i]);
        uint32_t c;
        size_t extra;
        if (b < 0x80) {
            c = b;
            extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1Fu;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0Fu;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07u;
            extra = 3;
        } else {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        bool bad = false;
        for (size_t k = 1; k <= extra; ++k) {
            if (i + k >= n || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                bad = true;
                break;
            }
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        }
        if (bad) {
            out += u'\uFFFD';
            // Only the lead byte is passed over, so the bytes after it are examined afresh: E2 41
            // gives U+FFFD and then 'A'.
            ++i;
            continue;
        }
        i += extra + 1;
        if (c >= 0x10000) {
            // 0x1F600 leaves 0xF600 here, whose upper bits 0x3D and lower ten bits 0x200 make D83D
            // DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string utf16_to_session(const char16_t* text, size_t length, int encoding, bool* substituted) {
    std::string out;
    out.reserve(length);
    bool subst = false;
    for (size_t i = 0; i < length; ++i) {
        char16_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length) ++i;  // one character of a pair
        unsigned char byte = '?';
        if (!unit_to_byte(encoding, c, &byte)) {
            subst = true;
            // Set again so that the output does not depend on what the refused call left in byte.
            byte = '?';
        }
        out += static_cast<char>(byte);
    }
    // Written on success too, so the caller need not clear the flag first.
    if (substituted) *substituted = subst;
    return out;
}

std::string enclosed(const std::string& value, char open, char close) {
    std::string out(1, open);
    for (char c : value) {
        out += c;
        // An open character inside stays single unless it equals close: a'b in single quotes
        // becomes 'a''b'.
        if (c == close) out += close;
    }
    return out + close;
}

}  // namespace host::db
