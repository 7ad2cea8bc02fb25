// The status texts: one table from status code to text, filled by every family
// that hands out statuses, and the log line written for a status.
#include "host/status.h"

#include <cstdio>
#include <map>
#include <utility>

namespace host {

namespace {

std::int32_t g_said = 0;  // the step's thread only

std::map<std::uint32_t, std::string>& table() {
    static std::map<std::uint32_t, std::string> t = {
        {0xFFFFFFFFu, "A host service failed."},
        {0xFFFFFFFEu, "A host service was called with an argument it cannot use."},
        {0x80008001u, "The object does not understand the message it was sent."},
        {0x80008026u, "The registry holds no entry of that name."},
        {0x803FE807u, "Some characters could not be converted to the target encoding."},
        {0x80000801u, "The end of the file was reached."},
        {0x00000801u, "The end of the file was reached."},
        {0x8001C80Bu, "A custom interval definition could not be registered."},
        {0x803FE001u, "The named resource is not known."},
        {0x803FE002u, "A host object was called with an argument it cannot use."},
        {0x803FE808u, "The text does not fit into the space given for it."},
    };
    return t;
}

}  // namespace

void define_status_text(std::uint32_t status, std::string text) { table()[status] = std::move(text); }

void status_said(std::int32_t status) { g_said = status; }

bool take_status_said(std::int32_t status) {
    const bool said = status != 0 && status == g_said;
    g_said = 0;
    return said;
}

const std::string* find_status_text(std::uint32_t status) {
    auto it = table().find(status);
    return it == table().end() ? nullptr : &it->second;
}

std::string status_line(std::int32_t status) {
    if (status == 0) return {};
    std::uint32_t code = static_cast<std::uint32_t>(status);
    std::string line = (code & 0x80000000u) ? "ERROR: " : "WARNING: ";
    // the output delivery's benign failures (bits 11-21 = 63, bits 0-10 = 53) are notes
    if ((code & 0x80000000u) && (code & 0x3FF800u) == 0x1F800u && (code & 0x7FFu) == 0x35u) line = "NOTE: ";
    if (const std::string* text = find_status_text(code)) {
        line += *text;
    } else {
        char buf[64];
        std::snprintf(buf, sizeof buf, "Host status 0x%08X.", code);
        line += buf;
    }
    return line;
}

}  // namespace host
