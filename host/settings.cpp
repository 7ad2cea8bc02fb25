// The settings' texts read as their kinds, as they are set, and the command's check of
// --set; called on the command's thread before the program runs and as the host or a
// test sets a setting between steps.
#include "host/settings.h"

#include "host/text.h"

namespace host {

namespace {

// One of the words of a Choice, in any case.
bool is_choice(Setting s, std::string_view value) {
    const std::string v = upper(value);
    for (const ChoiceWord& w : kChoiceWords)
        if (w.setting == s && w.word == v) return true;
    return false;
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

namespace {

// The number or failure that the text gives as the setting's kind; false when a Number
// or a Failure is not one.
bool read_as_kind(Setting s, std::string_view text, SettingValue& v) {
    v.number = std::nullopt;
    v.failure = std::nullopt;
    switch (setting_row(s).kind) {
        case SettingKind::Number:
            v.number = parse_number_setting(s, text);
            return v.number.has_value();
        case SettingKind::Failure:
            v.failure = parse_failure_setting(s, text);
            return v.failure.has_value();
        case SettingKind::Text:
        case SettingKind::Choice:
            break;
    }
    return true;
}

}  // namespace

SettingStore::SettingStore() {
    for (size_t k = 0; k < values_.size(); ++k) clear(static_cast<Setting>(k));
}

void SettingStore::set(Setting s, std::string_view text) {
    const std::string_view fallback = setting_row(s).fallback;
    SettingValue& v = values_[static_cast<size_t>(s)];
    v.given = std::string(text);
    v.text = std::string(text.empty() ? fallback : text);
    v.bad = !read_as_kind(s, text, v);
    if (v.bad) read_as_kind(s, fallback, v);
}

bool SettingStore::set(std::string_view name, std::string_view text) {
    const std::optional<Setting> s = find_setting(upper(name));
    if (s) set(*s, text);
    return s.has_value();
}

void SettingStore::clear(Setting s) {
    SettingValue& v = values_[static_cast<size_t>(s)];
    v = SettingValue{};
    v.text = std::string(setting_row(s).fallback);
    read_as_kind(s, v.text, v);
}

void SettingStore::add_given(const SettingStore& other) {
    for (size_t k = 0; k < values_.size(); ++k)
        if (other.values_[k].given) values_[k] = other.values_[k];
}

bool windows_1252_encoding(const SettingStore& s) { return upper(s[Setting::ENCODING].text) == kWindows1252Encoding; }

std::optional<Setting> find_setting(std::string_view name) {
    for (size_t k = 0; k < std::size(kSettings); ++k)
        if (kSettings[k].name == name) return static_cast<Setting>(k);
    return std::nullopt;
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
                good = is_choice(s, value);
                break;
        }
        if (!good) why = n + " must be " + std::string(row.form) + ", not \"" + value + "\"";
        return good;
    }
    why = "unknown setting " + name + " (the settings are " + command_settings() + ")";
    return false;
}

}  // namespace host
