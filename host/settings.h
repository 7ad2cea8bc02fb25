// The host settings: one table (settings.def) gives their names, what each takes and
// the command's check of --set; the host reads them through the typed accessors of
// host.h, which parse the text as this table says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

enum class Setting {
#define VM_SETTING(name, kind, low, high, fallback, form, command) name,
#include "host/settings.def"
#undef VM_SETTING
};

enum class SettingKind { Text, Number, Failure, Choice };

struct SettingRow {
    std::string_view name;
    SettingKind kind;
    int64_t low, high;
    std::string_view fallback;
    std::string_view form;
    bool command;
};

inline constexpr SettingRow kSettings[] = {
#define VM_SETTING(name, kind, low, high, fallback, form, command) \
    {#name, SettingKind::kind, low, high, fallback, form, command},
#include "host/settings.def"
#undef VM_SETTING
};

constexpr const SettingRow& setting_row(Setting s) { return kSettings[static_cast<size_t>(s)]; }

// n or n:count (count 0 when not given).
struct FailureSetting {
    int64_t n = 0;
    int64_t count = 0;
};

// The setting's value read as its kind: a Number in its range, a Failure whose n is in
// its range; nullopt for any other text.
std::optional<int64_t> parse_number_setting(Setting s, std::string_view text);
std::optional<FailureSetting> parse_failure_setting(Setting s, std::string_view text);

// A host setting (--set NAME=VALUE) checked before the program runs: true when the
// command takes the name (in any case) and the host can use the value, else false with
// the reason (one line).
bool check_setting(const std::string& name, const std::string& value, std::string& why);

}  // namespace host
