// Format services: finding formats by name, their names by handle, formatting
// numbers and character values, and the formatter's %.$f hooks.  The catalogue
// itself is host/formats/catalogue.h.
#include <algorithm>
#include <cstring>
#include <string>

#include "dshandle.h"
#include "host/formats/catalogue.h"
#include "host/formats/hooks.h"
#include "host/host.h"
#include "host/messages/formatter.h"
#include "host/status.h"
#include "vardesc.h"

namespace host {

using namespace host::ds;

namespace {

// Copies at most capacity bytes and returns how many it copied; no NUL is added, so callers that
// need one write it themselves. Longer text is cut without notice: 12 characters into a capacity
// of 8 give 8.
int copy_out(char* out, int capacity, const std::string& text) {
    if (out == nullptr || capacity <= 0) return 0;
    int n = std::min(static_cast<int>(text.size()), capacity);
    std::memcpy(out, text.data(), static_cast<size_t>(n));
    return n;
}

int svc_find_format(void*, const char* name, int length, int, void* info, int* handle) {
    if (name == nullptr || handle == nullptr) return kFormatBadRequest;
    // A negative length means the name ends in a NUL; otherwise exactly length bytes are read.
    std::string text(name, length < 0 ? std::strlen(name) : static_cast<size_t>(length));
    FormatSpec spec;
    // Text that does not parse counts as unknown at once; there is no second try as a bare name,
    // as read_format in numbers.cpp makes.
    const FormatDef* def = parse_format_spec(text, spec) ? find_format_def(spec.name) : nullptr;
    if (def == nullptr) return kFormatUnknown;
    *handle = format_handle(def, spec.width, spec.decimals);
    if (info != nullptr) {
        auto* fi = static_cast<ZTSFMTINFO*>(info);
        // Width and decimals are reported from the instance, since that is what the handle prints
        // with.
        const FormatInstance* inst = format_instance(*handle);
        fi->width = static_cast<int16_t>(inst->width);
        // The smaller of the instance's width and the format's minimum, but at least 1: width 8
        // with minimum 3 gives 3, width 2 gives 2.
        fi->narrow_width = static_cast<int16_t>(std::max(1, std::min(inst->width, def->min_width)));
        fi->decimals = static_cast<int16_t>(inst->decimals);
    }
    return 0;
}

const char* svc_get_format_name(void*, int handle) {
    // As long as padded_name, so a caller can read 32 characters for any handle; static, so the
    // pointer outlives the call.
    static const char blanks[33] = "                                ";
    const FormatInstance* inst = format_instance(handle);
    return inst ? inst->padded_name : blanks;
}

// A negative width asks for text ending in a NUL in a buffer of -width bytes; a
// positive one for a blank-padded field of that width.
int svc_format_value(double value, int width, int handle, char* buffer) {
    if (buffer == nullptr || width == 0) return 0;
    if (width < 0) {
        // One byte is kept for the NUL: width -9 leaves room for 8 characters, and width -1 writes
        // only the NUL.
        int room = -width - 1;
        const FormatInstance* inst = format_instance(handle);
        // Limiting the width before formatting lets the format fit its text to the buffer;
        // copy_out would just cut off the end.
        int w = inst ? std::min(inst->width, room) : std::min(room, 20);
        std::string text = format_with_handle(handle, w, value, true);
        int n = copy_out(buffer, room, text);
        buffer[n] = '\0';
        return n;
    }
    std::string text = format_with_handle(handle, width, value, false);
    return copy_out(buffer, width, text);
}

int svc_format_value_desc(void* descriptor, int handle) {
    auto* d = static_cast<ZTSFMTNUMDESC*>(descriptor);
    if (d == nullptr || d->value == nullptr) return kFormatBadRequest;
    const FormatInstance* inst = format_instance(handle);
    std::string text;
    // format_number is called directly because format_with_handle takes no decimals. A descriptor
    // width or decimals of 0 or less means the handle's own. Unknown handles and character formats
    // take the other branch.
    if (inst && inst->def->kind != FmtKind::Char)
        text = format_number(*inst->def, d->width > 0 ? d->width : inst->width,
                             d->decimals > 0 ? d->decimals : inst->decimals, *d->value);
    else
        text = format_with_handle(handle, d->width, *d->value, false);
    // The length stored is that of the copied part, so cut text is not reported as such.
    d->out_length = copy_out(d->out, d->out_size, text);
    return 0;
}

int svc_format_to_buffer(void* descriptor, int handle) {
    auto* d = static_cast<ZTSFMTTEXTDESC*>(descriptor);
    if (d == nullptr) return kFormatBadRequest;
    // Null text or a length of 0 or less formats as an empty value; a negative length does not
    // mean NUL-terminated here.
    std::string_view value(d->text ? d->text : "",
                           d->text && d->text_length > 0 ? static_cast<size_t>(d->text_length) : 0);
    std::string text = format_text_with_handle(handle, d->width, value);
    d->out_length = copy_out(d->out, d->out_capacity, text);
    return 0;
}

int svc_format_number(void*, char* buffer, int capacity, const char* format, int format_length, double value) {
    if (buffer == nullptr || format == nullptr) return kFormatBadRequest;
    std::string f(format, format_length < 0 ? std::strlen(format) : static_cast<size_t>(format_length));
    fmt::VectorSource args({fmt::Arg::of_double(value)});
    fmt::Result r = fmt::format(f, args);
    int n = copy_out(buffer, capacity, r.text);
    // The NUL is written only if a byte is left: 8 characters in a capacity of 8 get none, so
    // callers must use the returned length.
    if (n < capacity) buffer[n] = '\0';
    // On a formatting failure the buffer still holds the text produced, but the result is -1.
    return r.ok ? n : -1;
}

// Ids without an instance keep the BEST default. A width of 0 or less asks for trimmed text, as
// the hook's contract requires.
std::string hook_number(int format_id, int width, double v) {
    if (format_instance(format_id) == nullptr) return default_format_number(format_id, width, v);
    return format_with_handle(format_id, width, v, width <= 0);
}

std::string hook_text(int format_id, int width, std::string_view text) {
    if (format_instance(format_id) == nullptr) return default_format_text(format_id, width, text);
    return format_text_with_handle(format_id, width, text);
}

}  // namespace

void install_formats_services(ServiceTable& t) {
    define_status_text(static_cast<uint32_t>(kFormatUnknown), "The format is not known.");
    define_status_text(static_cast<uint32_t>(kFormatBadRequest), "The format request is not valid.");
    define_status_text(static_cast<uint32_t>(kFormatNotAvailable),
                       "A format of a variable is not known; the variable is printed without it.");
    QM_HOST_SET(t, host_find_format, &svc_find_format);
    QM_HOST_SET(t, host_get_format_name, &svc_get_format_name);
    QM_HOST_SET(t, host_format_value, &svc_format_value);
    QM_HOST_SET(t, host_format_value_desc, &svc_format_value_desc);
    QM_HOST_SET(t, host_format_to_buffer, &svc_format_to_buffer);
    QM_HOST_SET(t, host_format_number, &svc_format_number);
    // The hooks are globals, not part of t: installing into any table changes them for every user
    // of the formatter.
    format_number_hook = &hook_number;
    format_text_hook = &hook_text;
}

}  // namespace host
