// Transcoding between the session encoding (ISO-8859-1 or windows-1252) and UTF-16,
// byte by byte through the encoding's table, and the transcoder objects of the
// kernel and of the table-services environment that call it.
#include "host/transcoders.h"

#include <cstring>

#include "host/host.h"
#include "kernel_objects.h"

namespace host {

namespace {

// Windows-1252 bytes 0x80..0x9F; 0 marks the five unassigned bytes, which keep
// their code points.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// A standing transcoder: the object and the direction it converts in.
struct StandingTranscoder {
    // Must stay the first member: the object is handed out as a ZTSOBJECT*, so the table pointer
    // has to sit at its very start.
    void* const* fns;
    bool to_utf16;
};

// Looks up the session encoding on every call instead of storing it, so both standing transcoders
// follow a change of the national-language record. Argument checks other than the null object are
// left to the conversion it picks by direction.
int32_t standing_convert(StandingTranscoder* t, const void* source, int64_t source_bytes, void* target,
                         int64_t target_bytes, int64_t* bytes, void* /*options*/) {
    if (t == nullptr) return kTranscodeBad;
    const int32_t encoding = session_encoding();
    if (t->to_utf16)
        return convert_to_utf16(encoding, static_cast<const char*>(source), source_bytes,
                                static_cast<char16_t*>(target), target_bytes, bytes);
    return convert_from_utf16(encoding, static_cast<const char16_t*>(source), source_bytes, static_cast<char*>(target),
                              target_bytes, bytes);
}

// Frees nothing: the environment owns both objects and destroy_ts_environment deletes them. A
// delete here would turn that one into a second delete of the same object.
int32_t standing_destroy(StandingTranscoder*) { return 0; }

// Both directions share this one table. Slots other than destroy and convert stay null, and each
// call stores the same two addresses again.
void* const* standing_table() {
    static void* table[8] = {};
    table[TRANSCODER_SLOT_DESTROY] = reinterpret_cast<void*>(&standing_destroy);
    table[TRANSCODER_SLOT_CONVERT] = reinterpret_cast<void*>(&standing_convert);
    return table;
}

}  // namespace

char16_t byte_to_unit(int32_t encoding, unsigned char byte) {
    if (encoding == kEncodingWindows1252 && byte >= 0x80 && byte <= 0x9F) {
        // For example, 0x80 gives 0x20AC, while 0x81 finds 0 in the table and comes back as
        // 0x0081.
        char16_t u = kWindows1252High[byte - 0x80];
        return u != 0 ? u : static_cast<char16_t>(byte);
    }
    return static_cast<char16_t>(byte);
}

bool unit_to_byte(int32_t encoding, char16_t unit, unsigned char* byte) {
    if (encoding == kEncodingWindows1252) {
        for (int i = 0; i < 32; ++i) {
            // Rebuilds what byte_to_unit answers for this byte, so the two functions stay inverse:
            // 0x20AC finds byte 0x80 and 0x0081 finds byte 0x81.
            const char16_t u = kWindows1252High[i] != 0 ? kWindows1252High[i] : static_cast<char16_t>(0x80 + i);
            if (u == unit) {
                *byte = static_cast<unsigned char>(0x80 + i);
                return true;
            }
        }
        // What is left in this range has had its byte given to another character: 0x0080 passed on
        // as byte 0x80 would read back as 0x20AC.
        if (unit >= 0x80 && unit <= 0x9F) return false;
    }
    if (unit > 0xFF) return false;
    *byte = static_cast<unsigned char>(unit);
    return true;
}

int32_t convert_to_utf16(int32_t encoding, const char* source, int64_t source_bytes, char16_t* target,
                         int64_t target_bytes, int64_t* bytes) {
    if (bytes) *bytes = 0;
    if (source_bytes < 0 || (source == nullptr && source_bytes > 0) || target_bytes < 0) return kTranscodeBad;
    // A null target counts as no room, so a call with one measures: 3 source bytes give
    // kTranscodeShort and 6 in bytes.
    const int64_t room = target ? target_bytes / 2 : 0;
    const int64_t n = source_bytes < room ? source_bytes : room;
    for (int64_t i = 0; i < n; ++i) target[i] = byte_to_unit(encoding, static_cast<unsigned char>(source[i]));
    if (n < source_bytes) {
        if (bytes) *bytes = source_bytes * 2;
        return kTranscodeShort;
    }
    if (bytes) *bytes = n * 2;
    return 0;
}

int32_t convert_from_utf16(int32_t encoding, const char16_t* source, int64_t source_bytes, char* target,
                           int64_t target_bytes, int64_t* bytes) {
    if (bytes) *bytes = 0;
    if (source_bytes < 0 || (source_bytes & 1) != 0 || (source == nullptr && source_bytes > 0) || target_bytes < 0)
        return kTranscodeBad;
    const int64_t units = source_bytes / 2;
    const int64_t room = target ? target_bytes : 0;
    const int64_t n = units < room ? units : room;
    bool substituted = false;
    for (int64_t i = 0; i < units; ++i) {
        unsigned char b;
        if (!unit_to_byte(encoding, source[i], &b)) {
            substituted = true;
            b = '?';
        }
        if (i < n) target[i] = static_cast<char>(b);
    }
    // Checked before the substitution flag, so a short target is reported as short even when
    // characters were replaced. Each unit becomes one byte, so the need is the unit count.
    if (n < units) {
        if (bytes) *bytes = units;
        return kTranscodeShort;
    }
    if (bytes) *bytes = n;
    return substituted ? kTranscodeSubst : 0;
}

int32_t session_encoding() {
    ZTSHOST* r = current().record();
    return r && r->nls ? r->nls->encoding_number : kEncodingLatin1;
}

ZTSTSENV* make_ts_environment() {
    auto* env = new ZTSTSENV{};
    auto* to = new StandingTranscoder{standing_table(), true};
    auto* from = new StandingTranscoder{standing_table(), false};
    env->to_utf16 = reinterpret_cast<ZTSOBJECT*>(to);
    env->from_utf16 = reinterpret_cast<ZTSOBJECT*>(from);
    env->encoding_number = session_encoding();
    return env;
}

// The pointers are cast back to StandingTranscoder, the type they were created with, since
// deleting them as ZTSOBJECT would be undefined.
void destroy_ts_environment(ZTSTSENV* env) {
    if (env == nullptr) return;
    delete reinterpret_cast<StandingTranscoder*>(env->to_utf16);
    delete reinterpret_cast<StandingTranscoder*>(env->from_utf16);
    delete env;
}

}  // namespace host
