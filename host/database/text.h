// Text conversions at the database boundary: UTF-16 (the table services and ODBC),
// UTF-8 (the server's statements) and the single-byte session encoding.
#pragma once
#include <cstddef>
#include <string>

namespace host::db {

std::string utf16_to_utf8(const char16_t* text, size_t length);
// The same, appended to out.
void append_utf8(const char16_t* text, size_t length, std::string& out);
std::u16string utf8_to_utf16(const std::string& text);
// The session encoding's conversions (host/transcoders.h): a character the encoding
// lacks becomes '?'; substituted (when given) tells so.
std::string utf16_to_session(const char16_t* text, size_t length, int encoding, bool* substituted = nullptr);

// value between open and close, each close inside doubled: "x}y" -> "{x}}y}".
std::string enclosed(const std::string& value, char open, char close);

}  // namespace host::db
