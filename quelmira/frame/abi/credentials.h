// Masking of credentials in texts that are shown: connection strings, option lists and
// program text. Compiled into both the module and the host.
#pragma once
#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace qm {

inline constexpr const char* kMaskedValue = "********";

namespace mask_detail {

inline bool is_secret_key(std::string_view key) {
    std::string k;
    for (char c : key) k += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return k == "PASSWORD" || k == "PWD" || k == "PW" || k == "PASS";
}

inline bool is_key_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The end of a value enclosed by open ... close, a doubled close belonging to it;
// npos when it is not closed.
inline size_t enclosed_end(std::string_view s, size_t i, char close) {
    for (size_t j = i + 1; j < s.size(); ++j) {
        if (s[j] != close) continue;
        if (j + 1 < s.size() && s[j + 1] == close) {
            ++j;
            continue;
        }
        return j + 1;
    }
    return std::string_view::npos;
}

// ODBC syntax: key=value items separated by ";", a value bare (no ";") or in braces.
inline bool mask_odbc(std::string_view s, std::string& out) {
    std::string r;
    size_t i = 0;
    bool any = false;
    while (i < s.size()) {
        size_t eq = s.find('=', i);
        if (eq == std::string_view::npos) {
            // trailing blanks only
            for (size_t k = i; k < s.size(); ++k)
                if (!std::isspace(static_cast<unsigned char>(s[k]))) return false;
            r.append(s.substr(i));
            break;
        }
        std::string_view key = s.substr(i, eq - i);
        size_t a = key.find_first_not_of(' '), b = key.find_last_not_of(' ');
        if (a == std::string_view::npos) return false;
        for (size_t k = a; k <= b; ++k)
            if (!is_key_char(key[k])) return false;
        size_t v = eq + 1, end;
        if (v < s.size() && s[v] == '{') {
            end = enclosed_end(s, v, '}');
            if (end == std::string_view::npos) return false;
        } else {
            end = s.find(';', v);
            if (end == std::string_view::npos) end = s.size();
            if (s.substr(v, end - v).find_first_of("{}") != std::string_view::npos) return false;
        }
        r.append(s.substr(i, v - i));
        r.append(is_secret_key(key.substr(a, b - a + 1)) ? std::string_view(kMaskedValue) : s.substr(v, end - v));
        any = true;
        if (end < s.size()) {
            if (s[end] != ';') return false;
            r += ';';
            ++end;
        }
        i = end;
    }
    if (!any) return false;
    out = r;
    return true;
}

// Option, program and message syntax: key=value with a bare, '...', "..." or {...} value
// (a doubled closing character belongs to it); other words, quoted texts and punctuation
// are kept. A quote or brace left open is an ordinary character, so the texts after it
// are still read; the value of a secret key left open is masked to the end of the text.
inline std::string mask_options(std::string_view s) {
    std::string r;
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == '\'' || c == '"' || c == '{') {
            size_t e = enclosed_end(s, i, c == '{' ? '}' : c);
            if (e == std::string_view::npos) e = i + 1;
            r.append(s.substr(i, e - i));
            i = e;
        } else if (is_key_char(c)) {
            size_t k = i;
            while (k < s.size() && is_key_char(s[k])) ++k;
            std::string_view key = s.substr(i, k - i);
            size_t eq = k;
            while (eq < s.size() && s[eq] == ' ') ++eq;
            if (eq >= s.size() || s[eq] != '=') {
                r.append(key);
                i = k;
                continue;
            }
            size_t v = eq + 1;
            while (v < s.size() && s[v] == ' ') ++v;
            const bool secret = is_secret_key(key);
            r.append(s.substr(i, v - i));
            size_t end;
            if (v < s.size() && (s[v] == '\'' || s[v] == '"' || s[v] == '{')) {
                end = enclosed_end(s, v, s[v] == '{' ? '}' : s[v]);
                if (end == std::string_view::npos) {
                    if (!secret) {
                        i = v;
                        continue;
                    }
                    r += kMaskedValue;
                    break;
                }
            } else {
                end = v;
                while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end])) && s[end] != ';' &&
                       s[end] != ')' && s[end] != ',')
                    ++end;
            }
            if (secret) {
                bool quoted = end > v && (s[v] == '\'' || s[v] == '"');
                if (quoted) r += s[v];
                r += kMaskedValue;
                if (quoted) r += s[v];
            } else {
                r.append(s.substr(v, end - v));
            }
            i = end;
        } else {
            r += c;
            ++i;
        }
    }
    return r;
}

}  // namespace mask_detail

// The text with every PASSWORD, PWD, PW or PASS value (any case) replaced by
// "********": in ODBC syntax when the whole text is a list of key=value items
// separated by ";", else in option syntax. Nothing else of the text is changed.
inline std::string mask_credentials(std::string_view text) {
    std::string out;
    if (text.find(';') != std::string_view::npos && mask_detail::mask_odbc(text, out)) return out;
    return mask_detail::mask_options(text);
}

}  // namespace qm
