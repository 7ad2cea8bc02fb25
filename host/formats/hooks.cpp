#include "host/formats/hooks.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace host {

std::string (*format_number_hook)(int format_id, int width, double v) = &default_format_number;
std::string (*format_text_hook)(int format_id, int width, std::string_view text) = &default_format_text;

namespace {

// "1.5E+07" -> "1.5E7", "2E-05" -> "2E-5".
std::string tidy_exponent(std::string s) {
    std::size_t e = s.find('E');
    if (e == std::string::npos) return s;
    std::string mantissa = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool negative = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    return mantissa + "E" + (negative ? "-" : "") + exp;
}

std::string pad_left(std::string s, int width) {
    if (width > 0 && s.size() < static_cast<std::size_t>(width)) s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
    return s;
}

}  // namespace

std::string best_text(double v, int width, bool pad) {
    if (width <= 0) width = 12;
    if (width > 32) width = 32;
    std::string text;
    char buf[64];
    if (std::isnan(v)) {
        text = ".";
    } else if (std::isinf(v)) {
        text = v > 0 ? "I" : "-I";
    } else {
        if (v == 0.0) v = 0.0;  // no "-0"
        // std::to_chars writes printf's digits ("%.0f", "%.*g") several times faster
        if (v == std::trunc(v) && std::fabs(v) < 1e15) {
            const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 0);
            if (r.ptr - buf <= width) text.assign(buf, r.ptr);
        }
        for (int p = width < 17 ? width : 17; text.empty() && p >= 1; --p) {
            const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, p);
            for (char* c = buf; c != r.ptr; ++c)
                if (*c == 'e') *c = 'E';
            std::string t = tidy_exponent(std::string(buf, r.ptr));
            if (static_cast<int>(t.size()) <= width) text = t;
        }
        if (text.empty()) text.assign(static_cast<std::size_t>(width), '*');
    }
    return pad ? pad_left(text, width) : text;
}

std::string default_format_number(int /*format_id*/, int width, double v) {
    return best_text(v, width > 0 ? width : 12, width > 0);
}

std::string default_format_text(int /*format_id*/, int width, std::string_view text) {
    std::string s(text);
    if (width > 0) {
        if (s.size() > static_cast<std::size_t>(width)) s.resize(static_cast<std::size_t>(width));
        else s.append(static_cast<std::size_t>(width) - s.size(), ' ');
    }
    return s;
}

}  // namespace host
