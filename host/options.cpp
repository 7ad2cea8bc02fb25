// The system options read as they are set.
#include "host/options.h"

#include <cstdlib>

namespace host {

namespace {

// The text read as a number from its start, as the number service reads it.
std::optional<double> number_of(const std::string& text) {
    char* end = nullptr;
    // strtod stops at the first character it cannot use, so "64K" gives 64; end stays at the start
    // only when nothing was read, which keeps "0" apart from no number.
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<SystemOption> system_option_of_number(int number) {
    // The position k doubles as the enum value because the enum and the table expand the same
    // options.def in the same order.
    for (size_t k = 0; k < std::size(kSystemOptions); ++k)
        if (kSystemOptions[k].number == number) return static_cast<SystemOption>(k);
    return std::nullopt;
}

std::optional<SystemOption> find_system_option(std::string_view upper_name) {
    for (size_t k = 0; k < std::size(kSystemOptions); ++k)
        if (kSystemOptions[k].name == upper_name) return static_cast<SystemOption>(k);
    return std::nullopt;
}

bool is_system_option_value(SystemOption o, std::string_view upper_value) {
    // A Text option has no rows in the word table, so the search below would refuse every value
    // for it.
    if (system_option_row(o).kind != SystemOptionKind::Choice) return true;
    for (const SystemOptionWord& w : kSystemOptionWords)
        if (w.option == o && w.word == upper_value) return true;
    return false;
}

std::string system_option_values(SystemOption o) {
    std::string values;
    for (const SystemOptionWord& w : kSystemOptionWords)
        if (w.option == o) values += (values.empty() ? "" : ", ") + std::string(w.word);
    return values;
}

SystemOptions::SystemOptions() {
    for (size_t k = 0; k < values_.size(); ++k) clear(static_cast<SystemOption>(k));
}

void SystemOptions::set(SystemOption o, std::string text) {
    Value& v = values_[static_cast<size_t>(o)];
    // The number is read before the move, which may leave text empty.
    v.number = number_of(text);
    v.text = std::move(text);
}

// Going through set re-reads the number too, so text and number stay in step.
void SystemOptions::clear(SystemOption o) { set(o, std::string(system_option_row(o).fallback)); }

}  // namespace host
