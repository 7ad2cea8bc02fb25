// System options: the names a program sets with OPTIONS and the numbers the module reads.
#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace host {

struct OptionName {
    int number;
    const char* name;
};

// The option numbers the procedure reads and the names users give them.
inline constexpr OptionName kOptionNames[] = {
    {4163, "DEBUGWORDS"},     // debug words of the in-database layer
    {4207, "DBFORMATS"},      // formatting of database tables (numeric, default 1)
    {4291, "MSGLEVEL"},
    {4429, "VALIDVARNAME"},
    {4516, "SQL_IP_TRACE"},
    {4549, "SQLGENERATION"},
};

inline const char* option_name(int number) {
    for (const auto& o : kOptionNames)
        if (o.number == number) return o.name;
    return nullptr;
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
