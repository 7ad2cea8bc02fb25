// The host settings: one table (settings.def) gives their names, what each takes and
// the command's check of --set. A value is read as its kind once, as it is set (by
// --set, OPTIONS or the host itself), with the table's fallback filled in then; the
// host reads it through the accessors here, by the setting, never by its name.
#pragma once

#include <array>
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

// The words of the Choice settings, in the order their forms give them.
struct ChoiceWord {
    Setting setting;
    std::string_view word;
};

inline constexpr ChoiceWord kChoiceWords[] = {
#define VM_SETTING(name, kind, low, high, fallback, form, command)
#define VM_SETTING_WORD(name, word) {Setting::name, word},
#include "host/settings.def"
#undef VM_SETTING_WORD
#undef VM_SETTING
};

namespace settings_check {
// A Choice has two words or more and its form joins them by " or "; no other setting
// has words.
constexpr bool words_agree() {
    for (const SettingRow& row : kSettings) {
        const std::string_view form = row.form;
        size_t at = 0;
        int words = 0;
        for (const ChoiceWord& w : kChoiceWords) {
            if (setting_row(w.setting).name != row.name) continue;
            if (words > 0) {
                if (form.substr(at, 4) != " or ") return false;
                at += 4;
            }
            if (form.substr(at, w.word.size()) != w.word) return false;
            at += w.word.size();
            ++words;
        }
        if ((row.kind == SettingKind::Choice) != (words > 0)) return false;
        if (words > 0 && (words < 2 || at != form.size())) return false;
    }
    return true;
}
static_assert(words_agree(), "a Choice setting's form and its words disagree");
}  // namespace settings_check

// The ENCODING that reads and writes data sets as Windows-1252.
inline constexpr std::string_view kWindows1252Encoding = kChoiceWords[0].word;
static_assert(kChoiceWords[0].setting == Setting::ENCODING && kWindows1252Encoding == "WLATIN1");

// n or n:count (count 0 when not given).
struct FailureSetting {
    int64_t n = 0;
    int64_t count = 0;
};

// The setting's value read as its kind: a Number in its range, a Failure whose n is in
// its range; nullopt for any other text.
std::optional<int64_t> parse_number_setting(Setting s, std::string_view text);
std::optional<FailureSetting> parse_failure_setting(Setting s, std::string_view text);

// A setting as the host holds it, read as its kind when it was set.
struct SettingValue {
    std::optional<std::string> given;  // the text as given; none when not given
    std::string text;                  // the text given, or the fallback when not given or empty
    // a Number's or Failure's value: the text's, or the fallback's when the setting is
    // not given or not of its kind (none when the fallback is "")
    std::optional<int64_t> number;
    std::optional<FailureSetting> failure;
    bool bad = false;  // given, and not of the setting's kind (a Number or Failure)
};

// The settings of a host: each at its fallback until it is set.
class SettingStore {
public:
    SettingStore();
    // The setting takes the text, read as its kind now.
    void set(Setting s, std::string_view text);
    // The same by name, in any case; false for a name that is not a setting.
    bool set(std::string_view name, std::string_view text);
    // The setting back to not given.
    void clear(Setting s);
    // Every setting that `other` was given, as `other` holds it.
    void add_given(const SettingStore& other);
    const SettingValue& operator[](Setting s) const { return values_[static_cast<size_t>(s)]; }

private:
    std::array<SettingValue, std::size(kSettings)> values_;
};

// Whether the store's ENCODING is WLATIN1 (Windows-1252) rather than LATIN1.
bool windows_1252_encoding(const SettingStore& s);

// The setting of that name (in the case the table writes it), if it is one.
std::optional<Setting> find_setting(std::string_view name);

// The settings of the running host; every setting at its fallback when there is no host.
const SettingStore& current_settings();

// A setting of the running host: the text as given (null when not given), the text or
// else the fallback, and the number or failure (the fallback's when not given or not
// of the setting's kind; nullopt when the fallback is "").
inline const SettingValue& setting_value(Setting s) { return current_settings()[s]; }
inline const std::string* given_setting(Setting s) {
    const SettingValue& v = setting_value(s);
    return v.given ? &*v.given : nullptr;
}
inline const std::string& text_setting(Setting s) { return setting_value(s).text; }
inline std::optional<int64_t> number_setting(Setting s) { return setting_value(s).number; }
inline std::optional<FailureSetting> failure_setting(Setting s) { return setting_value(s).failure; }

// A host setting (--set NAME=VALUE) checked before the program runs: true when the
// command takes the name (in any case) and the host can use the value, else false with
// the reason (one line).
bool check_setting(const std::string& name, const std::string& value, std::string& why);

}  // namespace host
