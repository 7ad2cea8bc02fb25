// System options: the names a program sets with OPTIONS and the numbers the module reads.
#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace host {

struct OptionName {
    int number;
    const char* name;
    const char* default_value;  // what an option the program never set reads as
};

// The option numbers the procedure reads, the names users give them and their defaults.
inline constexpr OptionName kOptionNames[] = {
    {4163, "DEBUGWORDS", ""},  // debug words of the in-database layer
    {4207, "DBFORMATS", "1"},  // formatting of database tables (numeric)
    {4291, "MSGLEVEL", "N"},  {4429, "VALIDVARNAME", "V7"}, {4516, "SQL_IP_TRACE", ""}, {4549, "SQLGENERATION", "NONE"},
};

inline const OptionName* find_option(int number) {
    for (const auto& o : kOptionNames)
        if (o.number == number) return &o;
    return nullptr;
}
inline const char* option_name(int number) {
    const OptionName* o = find_option(number);
    return o ? o->name : nullptr;
}

// True when the name is a system option the host knows.
inline bool is_known_option(const std::string& upper_name) {
    for (const auto& o : kOptionNames)
        if (upper_name == o.name) return true;
    return false;
}

// Session settings set through host_set_session_item, by number.
std::map<int, int64_t>& session_items();

// The values an option accepts, separated by "|"; null when any value is taken.
inline const char* option_values(const std::string& upper_name) {
    if (upper_name == "MSGLEVEL") return "N|I";
    return nullptr;
}

// True when the (upper-case) value is one the option accepts.
inline bool is_known_option_value(const std::string& upper_name, const std::string& upper_value) {
    const char* values = option_values(upper_name);
    if (values == nullptr) return true;
    std::string all = std::string("|") + values + "|";
    return all.find("|" + upper_value + "|") != std::string::npos;
}

}  // namespace host
