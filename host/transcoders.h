// Conversions between the session encoding and UTF-16, and the transcoder objects
// that carry them: the kernel's (UTF-16 to an encoding) and the two standing
// transcoders of the table-services environment (ZTSHOST+0x108).
//
// The session encoding is single-byte: ISO-8859-1 (encoding 20), or Windows-1252
// (encoding 29, the host setting ENCODING=WLATIN1), whose bytes 0x80-0x9F convert
// by the windows-1252 table; its five unassigned bytes keep their code points.
//
// Every transcoder converts at +0x20 as (transcoder, source, source bytes, target,
// target bytes, &bytes, options or null) and answers
//   0                  done;
//   kTranscodeSubst    done, some characters had no equivalent ('?' in their place);
//   kTranscodeShort    the target is too small: what fits is written and &bytes
//                      gets the bytes needed;
//   kTranscodeBad      input it cannot convert (an odd UTF-16 byte count).
#pragma once
#include <cstdint>
#include <string>

#include "records.h"

namespace host {

inline constexpr int32_t kTranscodeSubst = static_cast<int32_t>(0x803fe813u);
inline constexpr int32_t kTranscodeShort = static_cast<int32_t>(0x803fe807u);
inline constexpr int32_t kTranscodeBad = static_cast<int32_t>(0x803fe808u);

inline constexpr int32_t kEncodingLatin1 = 20;
inline constexpr int32_t kEncodingWindows1252 = 29;

// The UTF-16 unit of a byte of the encoding.
char16_t byte_to_unit(int32_t encoding, unsigned char byte);
// The byte of a UTF-16 unit in the encoding; false when it has none.
bool unit_to_byte(int32_t encoding, char16_t unit, unsigned char* byte);

// The conversions behind every transcoder, in the answer convention above.
int32_t convert_to_utf16(int32_t encoding, const char* source, int64_t source_bytes, char16_t* target,
                         int64_t target_bytes, int64_t* bytes);
int32_t convert_from_utf16(int32_t encoding, const char16_t* source, int64_t source_bytes, char* target,
                           int64_t target_bytes, int64_t* bytes);

// The table-services environment of a host record: its encoding number follows the
// national-language record, its standing transcoders convert in the session encoding.
ZTSTSENV* make_ts_environment();
void destroy_ts_environment(ZTSTSENV* env);

// The session encoding number (the national-language record's).
int32_t session_encoding();

}  // namespace host
