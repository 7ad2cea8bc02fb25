// System options: the names a program sets with OPTIONS and the numbers the module
// reads them by. One table (options.def) gives them; a value is read once, as it is
// set, into what the host's services answer, and the host reads an option by the
// option, never by its name.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace host {

enum class SystemOption {
#define VM_OPTION(name, number, kind, fallback) name,
#include "host/options.def"
#undef VM_OPTION
};

enum class SystemOptionKind { Text, Choice };

struct SystemOptionRow {
    std::string_view name;
    int number;
    SystemOptionKind kind;
    std::string_view fallback;
};

inline constexpr SystemOptionRow kSystemOptions[] = {
#define VM_OPTION(name, number, kind, fallback) {#name, number, SystemOptionKind::kind, fallback},
#include "host/options.def"
#undef VM_OPTION
};

constexpr const SystemOptionRow& system_option_row(SystemOption o) { return kSystemOptions[static_cast<size_t>(o)]; }

struct SystemOptionWord {
    SystemOption option;
    std::string_view word;
};

inline constexpr SystemOptionWord kSystemOptionWords[] = {
#define VM_OPTION(name, number, kind, fallback)
#define VM_OPTION_WORD(name, word) {SystemOption::name, word},
#include "host/options.def"
#undef VM_OPTION_WORD
#undef VM_OPTION
};

namespace options_check {
// A Choice has words, its fallback among them; no other option has any.
constexpr bool words_agree() {
    for (size_t k = 0; k < std::size(kSystemOptions); ++k) {
        const SystemOptionRow& row = kSystemOptions[k];
        int words = 0;
        bool fallback = false;
        for (const SystemOptionWord& w : kSystemOptionWords)
            if (w.option == static_cast<SystemOption>(k)) {
                ++words;
                fallback = fallback || w.word == row.fallback;
            }
        if ((row.kind == SystemOptionKind::Choice) != (words > 0)) return false;
        if (words > 0 && !fallback) return false;
    }
    return true;
}
static_assert(words_agree(), "a Choice option's words disagree with its row");
}  // namespace options_check

// The option of a number the module asks by, or of an (upper-case) name; none for
// an option the host does not know.
std::optional<SystemOption> system_option_of_number(int number);
std::optional<SystemOption> find_system_option(std::string_view upper_name);

// True when the (upper-case) value is one the option accepts; the values it accepts
// as a refusal lists them ("N, I"), empty when it takes any.
bool is_system_option_value(SystemOption o, std::string_view upper_value);
std::string system_option_values(SystemOption o);

// The options of a session: each as it was set, read once into what the services
// answer for it.
class SystemOptions {
public:
    SystemOptions();
    void set(SystemOption o, std::string text);
    // Back to the option's fallback, as if never set.
    void clear(SystemOption o);
    // The text: the program's, else the fallback.
    const std::string& text(SystemOption o) const { return values_[static_cast<size_t>(o)].text; }
    // The text read as a number from its start, as strtod reads it; none when it does
    // not begin with one.
    std::optional<double> number(SystemOption o) const { return values_[static_cast<size_t>(o)].number; }

private:
    struct Value {
        std::string text;
        std::optional<double> number;
    };
    std::array<Value, std::size(kSystemOptions)> values_;
};

// Session settings set through host_set_session_item, by number.
std::map<int, int64_t>& session_items();

}  // namespace host
