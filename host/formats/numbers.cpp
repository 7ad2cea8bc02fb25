// The texts of numbers as the printed output shows them, and what an open rendering
// pass remembers of them: on the thread that renders (see numbers.h).
#include "host/formats/numbers.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/formats/catalogue.h"
#include "host/formats/hooks.h"
#include "host/text.h"
#include "missing.h"

namespace host::ds {

namespace {

std::string trim(std::string_view s) { return std::string(host::trim(s)); }

// ---------------------------------------------------------------------------
// Remembered number texts of the open pass

enum class Shown { Formatted, Best, Fixed };

struct MemoSlot {
    uint64_t bits = 0;
    int width = 0;
    int decimals = 0;
    Shown shown = Shown::Best;
    uint32_t pass = 0;  // 0: never filled
    std::string format;
    std::string text;
};

struct ParsedFormat {
    std::string text;
    FormatSpec spec;
    const FormatDef* def = nullptr;
};

struct NumberMemo {
    bool open = false;
    uint32_t pass = 0;
    std::vector<MemoSlot> slots;
    std::vector<ParsedFormat> formats;
};

NumberMemo& memo() {
    thread_local NumberMemo m;
    return m;
}

// The text of a number as make() writes it, remembered while a pass is open.
template <typename Make>
std::string remembered(Shown shown, std::string_view format, int width, int decimals, double v, Make make) {
    NumberMemo& m = memo();
    if (!m.open) return make();
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    uint64_t h = (bits ^ (bits >> 29)) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(width) * 0x100000001B3ull + static_cast<uint64_t>(decimals) * 131u +
         static_cast<uint64_t>(shown) * 7u + format.size();
    for (char c : format) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    MemoSlot& slot = m.slots[(h >> 20) & (m.slots.size() - 1)];
    if (slot.pass == m.pass && slot.bits == bits && slot.width == width && slot.decimals == decimals &&
        slot.shown == shown && slot.format == format)
        return slot.text;
    slot.text = make();
    slot.pass = m.pass;
    slot.bits = bits;
    slot.width = width;
    slot.decimals = decimals;
    slot.shown = shown;
    slot.format.assign(format);
    return slot.text;
}

// BEST's text in a width it takes, without blanks: a missing value as "." or its letter.
std::string best_unpadded(int width, double v) {
    if (const char letter = qm_abi::missing_letter(v)) return std::string(1, letter);
    return best_text(v, width, false);
}

// A format name read into its spec and definition (def null: not a known format).
void read_format(const std::string& format, FormatSpec& spec, const FormatDef*& def) {
    NumberMemo& m = memo();
    if (m.open)
        for (const ParsedFormat& f : m.formats)
            if (f.text == format) {
                spec = f.spec;
                def = f.def;
                return;
            }
    if (parse_format_spec(format, spec)) {
        def = find_format_def(spec.name);
    } else {
        // a bare name ("MONYY") as the ID format's name is sent
        std::string name = trim(format);
        def = find_format_def(name);
        spec = {};
        spec.name = name;
    }
    if (m.open) m.formats.push_back({format, spec, def});
}

}  // namespace

RenderPass::RenderPass() {
    NumberMemo& m = memo();
    if (m.open) return;
    outer_ = true;
    m.open = true;
    if (++m.pass == 0) ++m.pass;  // 0 marks a slot never filled
    if (m.slots.empty()) m.slots.resize(1024);
    m.formats.clear();
}

RenderPass::~RenderPass() {
    if (outer_) memo().open = false;
}

namespace {
std::string format_with(const std::string& format, int width, double v) {
    FormatSpec spec;
    const FormatDef* def = nullptr;
    read_format(format, spec, def);
    if (!def || def->category == 'c') return qm_abi::is_missing(v) ? missing_text(v) : best_number(12, v);
    // widths are minimums: the column's and the format's own
    int w = std::max(width, spec.width > 0 ? spec.width : (width > 0 ? 0 : def->default_width));
    int d = spec.has_decimals ? spec.decimals : def->default_decimals;
    if (w < def->min_width) w = def->min_width;
    if (def->kind == FmtKind::Best) {
        // the format's text straight from its writer (no blanks to add and take off)
        auto in_range = [&](int width_asked) { return std::clamp(width_asked, def->min_width, def->max_width); };
        std::string text = best_unpadded(in_range(w), v);
        while (text.find('*') != std::string::npos && w < def->max_width) text = best_unpadded(in_range(++w), v);
        return text;
    }
    std::string text = format_number(*def, w, d, v);
    // widths are minimums: widen until the value fits
    while (text.find('*') != std::string::npos && w < def->max_width) text = format_number(*def, ++w, d, v);
    return trim(text);
}
}  // namespace

std::string formatted_number(const std::string& format, int width, double v) {
    return remembered(Shown::Formatted, format, width, 0, v, [&] { return format_with(format, width, v); });
}

std::string missing_text(double v) { return std::string(1, qm_abi::missing_letter(v)); }

std::string best_number(int width, double v) {
    if (width < 1) width = 12;
    if (width > 32) width = 32;
    return remembered(Shown::Best, {}, width, 0, v, [&] { return best_unpadded(width, v); });
}

std::string fixed_number(int decimals, double v) {
    if (decimals > 30) decimals = 30;
    return remembered(Shown::Fixed, {}, 0, decimals, v, [&] {
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
        return std::string(buf);
    });
}

}  // namespace host::ds
