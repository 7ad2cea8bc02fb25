// Macro variables: %LET statements found and stored (names upper-cased, values
// trimmed), references resolved outside single quotes and comments with a warning
// for unknown names, and the session-variable services through which the module
// reads a variable's value.
#include "host/lang/macro_variables.h"

#include <cctype>

#include "host/text.h"

namespace host::lang {

namespace {

using host::upper;

bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool starts_let(const std::string& t, size_t i) {
    if (i + 4 > t.size() || t[i] != '%' || upper(t.substr(i + 1, 3)) != "LET") return false;
    return i + 4 == t.size() || !name_char(t[i + 4]);
}

std::string trim(std::string_view s) { return std::string(host::trim(s, host::kWhiteSpace)); }

struct Resolver {
    const std::string& text;
    std::map<std::string, std::string>& vars;
    std::vector<MacroWarning>* unknown;
    bool keep_double_quoted;
    int line = 1;

    // The quoted text at i (the quote doubled inside belongs to it), copied as it stands.
    size_t quoted(size_t i, std::string& out) {
        const char q = text[i];
        size_t j = i + 1;
        while (j < text.size()) {
            if (text[j] == q) {
                if (j + 1 < text.size() && text[j + 1] == q) {
                    j += 2;
                    continue;
                }
                break;
            }
            if (text[j] == '\n') ++line;
            ++j;
        }
        j = j < text.size() ? j + 1 : j;
        out.append(text, i, j - i);
        return j;
    }

    // The double-quoted text at i, ending at its own quote (a doubled one belongs to
    // it), references within it resolved: a single quote inside opens nothing.
    size_t double_quoted(size_t i, std::string& out) {
        out += '"';
        size_t j = i + 1;
        while (j < text.size()) {
            if (text[j] == '"') {
                if (j + 1 < text.size() && text[j + 1] == '"') {
                    out += "\"\"";
                    j += 2;
                    continue;
                }
                out += '"';
                return j + 1;
            }
            if (text[j] == '&') {
                j = reference(j, out);
                continue;
            }
            if (text[j] == '\n') ++line;
            out += text[j++];
        }
        return j;
    }

    // A reference at i ("&name" or "&name."): appends its value, or the text as written.
    size_t reference(size_t i, std::string& out) {
        size_t j = i + 1;
        if (j >= text.size() || !name_start(text[j])) {
            out += '&';
            return i + 1;
        }
        while (j < text.size() && name_char(text[j])) ++j;
        std::string name = upper(text.substr(i + 1, j - i - 1));
        auto it = vars.find(name);
        if (it == vars.end()) {
            if (unknown) unknown->push_back({line, text.substr(i + 1, j - i - 1)});
            out.append(text, i, j - i);
            return j;
        }
        out += it->second;
        if (j < text.size() && text[j] == '.') ++j;  // the dot ends the name
        return j;
    }

    // %LET name = value; at i: sets the variable, leaves blanks and line breaks.
    size_t let(size_t i, std::string& out) {
        size_t end = i;
        std::string statement;
        size_t j = i + 4;
        // the value resolves references made before it
        std::string value;
        while (j < text.size() && text[j] != ';') {
            if (text[j] == '&') {
                j = reference(j, value);
                continue;
            }
            if (text[j] == '\n') ++line;
            value += text[j++];
        }
        end = j < text.size() ? j + 1 : j;
        for (size_t k = i; k < end; ++k) out += text[k] == '\n' ? '\n' : ' ';
        size_t eq = value.find('=');
        if (eq != std::string::npos) {
            std::string name = trim(value.substr(0, eq));
            bool valid = !name.empty() && name_start(name[0]);
            for (char c : name) valid = valid && name_char(c);
            if (valid) vars[upper(name)] = trim(value.substr(eq + 1));
        }
        return end;
    }

    std::string run() {
        std::string out;
        out.reserve(text.size());
        size_t i = 0;
        while (i < text.size()) {
            const char c = text[i];
            if (c == '\n') {
                ++line;
                out += c;
                ++i;
            } else if (c == '\'' || (c == '"' && keep_double_quoted)) {
                // single quotes keep their text; '' inside belongs to it
                i = quoted(i, out);
            } else if (c == '"') {
                i = double_quoted(i, out);
            } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
                size_t j = text.find("*/", i + 2);
                j = j == std::string::npos ? text.size() : j + 2;
                for (size_t k = i; k < j; ++k)
                    if (text[k] == '\n') ++line;
                out.append(text, i, j - i);
                i = j;
            } else if (c == '&') {
                i = reference(i, out);
            } else if (c == '%' && starts_let(text, i)) {
                i = let(i, out);
            } else {
                out += c;
                ++i;
            }
        }
        return out;
    }
};

}  // namespace

std::string resolve_macro_variables(const std::string& text, std::map<std::string, std::string>& variables,
                                    std::vector<MacroWarning>* unknown, bool keep_double_quoted) {
    Resolver r{text, variables, unknown, keep_double_quoted};
    return r.run();
}

}  // namespace host::lang

// ---- the session-variable services ---------------------------------------------------

#include <cstring>

#include "host/host.h"

namespace host {

namespace {

// 0 with a copy of the value from the host's allocator (host_free_value gives it
// back), -2 for an unknown name, -3 when memory is short.
int svc_get_session_variable(void*, const char* name, int length, char** value, int* value_length, int, int) {
    if (!name || !value || !value_length) return -2;
    std::string key(name, static_cast<size_t>(length < 0 ? std::strlen(name) : static_cast<size_t>(length)));
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto& vars = current().macro_variables();
    auto it = vars.find(key);
    if (it == vars.end()) return -2;
    auto* copy = static_cast<char*>(
        pool_alloc(current().record()->default_pool, static_cast<int64_t>(it->second.size()) + 1, 0x2006));
    if (!copy) return -3;
    std::memcpy(copy, it->second.data(), it->second.size());
    *value = copy;
    *value_length = static_cast<int>(it->second.size());
    return 0;
}

int svc_free_value(void*, void* value) {
    if (value) pool_free(current().record()->default_pool, value);
    return 0;
}

}  // namespace

void install_macro_variable_services(ServiceTable& t) {
    QM_HOST_SET(t, host_get_session_variable, &svc_get_session_variable);
    QM_HOST_SET(t, host_free_value, &svc_free_value);
}

}  // namespace host
