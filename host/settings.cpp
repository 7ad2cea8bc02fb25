// The settings' texts read as their kinds, and the command's check of --set; called on
// the command's thread before the program runs and on the step's own thread as the
// host reads a setting.
#include "host/settings.h"

#include <charconv>

#include "host/text.h"

namespace host {

namespace {

// The digits of a whole number's largest value, which bound the digits it is written in.
size_t digits_of(int64_t high) {
    size_t n = 1;
    for (; high >= 10; high /= 10) ++n;
    return n;
}

// A whole number in decimal digits only, no more of them than `high` has, from low to
// high.
std::optional<int64_t> whole_number(std::string_view text, int64_t low, int64_t high) {
    if (text.empty() || text.size() > digits_of(high)) return std::nullopt;
    uint64_t v = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || stop != end) return std::nullopt;
    if (v < static_cast<uint64_t>(low) || v > static_cast<uint64_t>(high)) return std::nullopt;
    return static_cast<int64_t>(v);
}

// One of the words of a Choice's form ("A or B"), in any case.
bool is_choice(const SettingRow& row, std::string_view value) {
    const std::string v = upper(value);
    std::string_view words = row.form;
    for (;;) {
        const size_t cut = words.find(" or ");
        if (words.substr(0, cut) == v) return true;
        if (cut == std::string_view::npos) return false;
        words.remove_prefix(cut + 4);
    }
}

// The settings the command takes: "A, B and C".
std::string command_settings() {
    std::string names;
    std::string_view last;
    for (const SettingRow& row : kSettings) {
        if (!row.command) continue;
        if (!last.empty()) names += (names.empty() ? "" : ", ") + std::string(last);
        last = row.name;
    }
    return names + " and " + std::string(last);
}

}  // namespace

std::optional<int64_t> parse_number_setting(Setting s, std::string_view text) {
    const SettingRow& row = setting_row(s);
    return whole_number(text, row.low, row.high);
}

std::optional<FailureSetting> parse_failure_setting(Setting s, std::string_view text) {
    const SettingRow& row = setting_row(s);
    const size_t colon = text.find(':');
    const std::optional<int64_t> n = whole_number(text.substr(0, colon), row.low, row.high);
    if (!n) return std::nullopt;
    if (colon == std::string_view::npos) return FailureSetting{*n, 0};
    const std::optional<int64_t> count = whole_number(text.substr(colon + 1), 0, row.high);
    if (!count) return std::nullopt;
    return FailureSetting{*n, *count};
}

bool check_setting(const std::string& name, const std::string& value, std::string& why) {
    const std::string n = upper(name);
    for (size_t k = 0; k < std::size(kSettings); ++k) {
        const SettingRow& row = kSettings[k];
        if (row.name != n || !row.command) continue;
        const Setting s = static_cast<Setting>(k);
        bool good = true;
        switch (row.kind) {
            case SettingKind::Text:  // read and checked where used
                break;
            case SettingKind::Number:
                good = parse_number_setting(s, value).has_value();
                break;
            case SettingKind::Failure: {
                // a count of 0 is no count: refused here, though the host reads one
                const std::optional<FailureSetting> f = parse_failure_setting(s, value);
                good = f && (value.find(':') == std::string::npos || f->count > 0);
                break;
            }
            case SettingKind::Choice:
                good = is_choice(row, value);
                break;
        }
        if (!good) why = n + " must be " + std::string(row.form) + ", not \"" + value + "\"";
        return good;
    }
    why = "unknown setting " + name + " (the settings are " + command_settings() + ")";
    return false;
}

}  // namespace host
