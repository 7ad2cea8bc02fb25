// The formatter's hooks for host formats: the BEST text of a number (digits chosen
// to fit the width, the exponent tidied in place) and the hooks' defaults before the
// format catalogue installs its own (BEST for numbers, the text as it is).
#include "host/formats/hooks.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace host {

std::string (*format_number_hook)(int format_id, int width, double v) = &default_format_number;
std::string (*format_text_hook)(int format_id, int width, std::string_view text) = &default_format_text;

std::string best_text(double v, int width, bool pad) {
    if (width <= 0) width = 12;
    if (width > 32) width = 32;
    char buf[64];
    std::size_t n = 0;
    if (std::isnan(v)) {
        buf[n++] = '.';
    } else if (std::isinf(v)) {
        if (v < 0) buf[n++] = '-';
        buf[n++] = 'I';
    } else {
        if (v == 0.0) v = 0.0;  // no "-0"
        const auto w = static_cast<std::size_t>(width);
        // std::to_chars writes printf's digits ("%.0f", "%.*g") several times faster
        if (v == std::trunc(v) && std::fabs(v) < 1e15) {
            const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 0);
            if (static_cast<std::size_t>(r.ptr - buf) <= w) n = static_cast<std::size_t>(r.ptr - buf);
        }
        // the most digits that fit: exponents as "1.5E7" and "2E-5"
        for (int p = width < 17 ? width : 17; n == 0 && p >= 1; --p) {
            const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, p);
            char* end = r.ptr;
            char* e = std::find(buf, end, 'e');
            if (e != end) {
                *e = 'E';
                char* out = e + 1;
                const char* in = e + 1;
                if (*in == '-') *out++ = *in;
                ++in;  // the sign
                while (in + 1 < end && *in == '0') ++in;
                while (in < end) *out++ = *in++;
                end = out;
            }
            if (static_cast<std::size_t>(end - buf) <= w) n = static_cast<std::size_t>(end - buf);
        }
        if (n == 0) return std::string(w, '*');
    }
    std::string text(buf, n);
    if (pad && n < static_cast<std::size_t>(width)) text.insert(0, static_cast<std::size_t>(width) - n, ' ');
    return text;
}

std::string default_format_number(int /*format_id*/, int width, double v) {
    return best_text(v, width > 0 ? width : 12, width > 0);
}

std::string default_format_text(int /*format_id*/, int width, std::string_view text) {
    std::string s(text);
    if (width > 0) {
        if (s.size() > static_cast<std::size_t>(width))
            s.resize(static_cast<std::size_t>(width));
        else
            s.append(static_cast<std::size_t>(width) - s.size(), ' ');
    }
    return s;
}

}  // namespace host
