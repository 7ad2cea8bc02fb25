// Hooks through which the host formatter prints values with host formats.
//
// The directives %.$f and %*.$f print a number with a host format, %.$*s a
// character value.  The formatter itself knows no formats: it calls these
// hooks, which the format services replace once they exist.  The defaults
// print numbers in a BEST-like form and character values as they stand.
//
// A missing number never reaches format_number_hook: the formatter prints
// it itself ("." or its letter, right-aligned in the width).
#pragma once

#include <string>
#include <string_view>

namespace host {

// Formats v with the host format format_id.  width > 0 asks for that width
// (right-aligned, as formats do); width 0 means the format's own width, and
// the result then carries no surrounding blanks.
extern std::string (*format_number_hook)(int format_id, int width, double v);

// Formats a character value with the host format format_id (width as above).
extern std::string (*format_text_hook)(int format_id, int width, std::string_view text);

// The defaults.
std::string default_format_number(int format_id, int width, double v);
std::string default_format_text(int format_id, int width, std::string_view text);

// BEST-like text of v in at most width characters (width 1..32; 0 means
// 12), right-aligned in width when pad is true, else without blanks.
std::string best_text(double v, int width, bool pad);

}  // namespace host
