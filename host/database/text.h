// Text conversions at the database boundary: UTF-16 (the table services and ODBC),
// UTF-8 (the server's statements) and the single-byte session encoding.
#pragma once
#include <cstddef>
#include <string>

namespace host::db {

// Encoding numbers of the session: ISO-8859-1 and Windows-1252.
constexpr int kEncodingLatin1 = 20;
constexpr int kEncodingWlatin1 = 29;

std::string utf16_to_utf8(const char16_t* text, size_t length);
std::u16string utf8_to_utf16(const std::string& text);
// A character the encoding lacks becomes '?'; substituted (when given) tells so.
std::string utf16_to_session(const char16_t* text, size_t length, int encoding, bool* substituted = nullptr);
std::u16string session_to_utf16(const char* text, size_t length, int encoding);

}  // namespace host::db
