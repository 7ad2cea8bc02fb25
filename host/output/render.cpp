// Value formatting shared by the listing and the report, the template registry and
// the text conversions of the report.
#include "host/output/render.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/formats/catalogue.h"
#include "host/formats/hooks.h"
#include "host/output/graphs.h"
#include "host/text.h"
#include "missing.h"

namespace host::out {

namespace {

std::string trim(std::string_view s) { return std::string(host::trim(s)); }

std::string missing_text(double v) { return std::string(1, qm_abi::missing_letter(v)); }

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
    ds::FormatSpec spec;
    const ds::FormatDef* def = nullptr;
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

// BEST in the width (a width below 1 or above 32 is brought into range).
std::string best(int width, double v) {
    if (width < 1) width = 12;
    if (width > 32) width = 32;
    return remembered(Shown::Best, {}, width, 0, v, [&] { return best_unpadded(width, v); });
}

// A format name read into its spec and definition (def null: not a known format).
void read_format(const std::string& format, ds::FormatSpec& spec, const ds::FormatDef*& def) {
    NumberMemo& m = memo();
    if (m.open)
        for (const ParsedFormat& f : m.formats)
            if (f.text == format) {
                spec = f.spec;
                def = f.def;
                return;
            }
    if (ds::parse_format_spec(format, spec)) {
        def = ds::find_format_def(spec.name);
    } else {
        // a bare name ("MONYY") as the ID format's name is sent
        std::string name = trim(format);
        def = ds::find_format_def(name);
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

std::string trim_right(std::string s) {
    size_t b = s.find_last_not_of(' ');
    s.erase(b == std::string::npos ? 0 : b + 1);
    return s;
}

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (std::toupper(static_cast<unsigned char>(a[k])) != std::toupper(static_cast<unsigned char>(b[k])))
            return false;
    return true;
}

namespace {
std::string format_with(const std::string& format, int width, double v) {
    ds::FormatSpec spec;
    const ds::FormatDef* def = nullptr;
    read_format(format, spec, def);
    if (!def || def->category == 'c') return qm_abi::is_missing(v) ? missing_text(v) : best(12, v);
    // widths are minimums: the column's and the format's own
    int w = std::max(width, spec.width > 0 ? spec.width : (width > 0 ? 0 : def->default_width));
    int d = spec.has_decimals ? spec.decimals : def->default_decimals;
    if (w < def->min_width) w = def->min_width;
    if (def->kind == ds::FmtKind::Best) {
        // the format's text straight from its writer (no blanks to add and take off)
        auto in_range = [&](int width_asked) { return std::clamp(width_asked, def->min_width, def->max_width); };
        std::string text = best_unpadded(in_range(w), v);
        while (text.find('*') != std::string::npos && w < def->max_width) text = best_unpadded(in_range(++w), v);
        return text;
    }
    std::string text = ds::format_number(*def, w, d, v);
    // widths are minimums: widen until the value fits
    while (text.find('*') != std::string::npos && w < def->max_width) text = ds::format_number(*def, ++w, d, v);
    return trim(text);
}
}  // namespace

std::string formatted_number(const std::string& format, int width, double v) {
    return remembered(Shown::Formatted, format, width, 0, v, [&] { return format_with(format, width, v); });
}

std::string cell_text(const Column& c, const Value& v) {
    switch (v.kind) {
        case Value::Int:
        case Value::Count:
            return std::to_string(v.i);
        case Value::Text:
            return trim_right(v.text);
        case Value::None:
            return {};
        case Value::Double:
            break;
    }
    if (!c.format.empty()) return formatted_number(c.format, c.width, v.d);
    if (qm_abi::is_missing(v.d)) return missing_text(v.d);
    if (c.decimals == 84 || c.tag337 != 0 || c.decimals < 0) return best(c.width > 0 ? c.width : 12, v.d);
    const int decimals = c.decimals > 30 ? 30 : c.decimals;
    return remembered(Shown::Fixed, {}, 0, decimals, v.d, [&] {
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.*f", decimals, v.d);
        return std::string(buf);
    });
}

std::string value_text(const Value& v) {
    switch (v.kind) {
        case Value::Int:
        case Value::Count:
            return std::to_string(v.i);
        case Value::Text:
            return trim_right(v.text);
        case Value::Double:
            return qm_abi::is_missing(v.d) ? missing_text(v.d) : best(12, v.d);
        case Value::None:
            break;
    }
    return {};
}

std::string entry_text(const Entry& e) {
    if (e.value.kind == Value::Double && !e.format.empty()) return formatted_number(e.format, e.width, e.value.d);
    if (e.value.kind == Value::Text) return trim_right(e.value.text);
    return value_text(e.value);
}

// ---------------------------------------------------------------------------
// Escapes

namespace {
struct KnownEscape {
    const char* text;
    const char* plain;
    const char* utf8;
};
constexpr KnownEscape kEscapes[] = {
    {"(*ESC*){unicode pi}", "pi", "\xCF\x80"},
    {"(*ESC*){unicode '221e'x}", "infinity", "\xE2\x88\x9E"},
};

template <typename Pick>
std::string replace_escapes(std::string_view text, Pick pick) {
    if (text.find("(*ESC*)") == std::string_view::npos) return std::string(text);
    std::string out;
    size_t k = 0;
    while (k < text.size()) {
        bool done = false;
        for (const KnownEscape& e : kEscapes) {
            size_t n = std::strlen(e.text);
            if (text.substr(k, n) == e.text) {
                out += pick(e);
                k += n;
                done = true;
                break;
            }
        }
        if (!done) out.push_back(text[k++]);
    }
    return out;
}
}  // namespace

std::string expand_escapes_plain(std::string_view text) {
    return replace_escapes(text, [](const KnownEscape& e) { return std::string(e.plain); });
}

// ---------------------------------------------------------------------------
// Text for the report

namespace {
// windows-1252 0x80-0x9F; 0 marks the five unassigned bytes.
constexpr uint16_t kCp1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}
}  // namespace

std::string to_utf8(std::string_view text, const std::string& encoding) {
    const bool cp1252 = equal_nocase(encoding, "windows-1252");
    std::string out;
    out.reserve(text.size());
    for (unsigned char b : text) {
        uint32_t cp = b;
        if (b < 0x20 && b != '\t' && b != '\n') {
            cp = 0xFFFD;
        } else if (b >= 0x80 && b <= 0x9F) {
            cp = cp1252 ? kCp1252[b - 0x80] : 0;
            if (cp == 0) cp = 0xFFFD;
        }
        put_utf8(out, cp);
    }
    return out;
}

std::string escape_xml(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string report_text(std::string_view text, const std::string& encoding) {
    // the escapes are plain ASCII in any single-byte encoding: replace them after the
    // conversion, with their characters
    std::string utf8 = to_utf8(text, encoding);
    return replace_escapes(utf8, [](const KnownEscape& e) { return std::string(e.utf8); });
}

void append_html_text(std::string& out, std::string_view text, const std::string& encoding) {
    // most texts are plain ASCII that neither conversion nor escaping changes: bytes
    // no escape can begin with go in as they are
    static constexpr auto kAsIs = [] {
        std::array<bool, 256> t{};
        for (int b = 0x20; b < 0x7F; ++b) t[static_cast<size_t>(b)] = true;
        for (char c : std::string_view("&<>\"'(")) t[static_cast<unsigned char>(c)] = false;
        t['\t'] = t['\n'] = true;
        return t;
    }();
    size_t as_is = 0;
    while (as_is < text.size() && kAsIs[static_cast<unsigned char>(text[as_is])]) ++as_is;
    if (as_is == text.size()) {
        out.append(text);
        return;
    }
    bool plain = text.find("(*ESC*)") == std::string_view::npos;
    for (size_t k = 0; plain && k < text.size(); ++k) {
        const auto b = static_cast<unsigned char>(text[k]);
        plain = (b >= 0x20 && b < 0x7F && b != '&' && b != '<' && b != '>' && b != '"' && b != '\'') || b == '\t' ||
                b == '\n';
    }
    if (plain)
        out.append(text);
    else
        out += escape_xml(report_text(text, encoding));
}

std::string html_text(std::string_view text, const std::string& encoding) {
    std::string out;
    append_html_text(out, text, encoding);
    return out;
}

// ---------------------------------------------------------------------------
// Graph values

const Value* RenderContext::graph_value(const Object& graph, std::string_view name) const {
    auto in = [&](const std::vector<Named>& list) -> const Value* {
        for (const Named& n : list)
            if (equal_nocase(n.name, name)) return &n.value;
        return nullptr;
    };
    if (const Value* v = in(graph.dynamics)) return v;
    for (uint64_t ref : graph.refs) {
        const Object* o = store ? store->object_of_ref(ref) : nullptr;
        if (!o) continue;
        if (const Value* v = in(o->dynamics)) return v;
        if (const Value* v = in(o->properties)) return v;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Registry

namespace {
const Template kTemplates[] = {
    {"zeq.Velmoranth.DataSet", &listing_factoid, &html_factoid},
    {"zeq.Velmoranth.Variable", &listing_factoid, &html_factoid},
    {"zeq.Velmoranth.DescStats", &listing_factoid, &html_factoid},
    {"zeq.Velmoranth.StatisticsSummary", &listing_table, &html_table},
    {"zeq.Velmoranth.TrendStatistics", &listing_table, &html_table},
    {"zeq.Velmoranth.SeasonStatistics", &listing_table, &html_table},
    {"zeq.Velmoranth.GlobalStatistics", &listing_table, &html_table},
    {"zeq.Velmoranth.DecompositionSelection", &listing_table, &html_table},
    {"zeq.Velmoranth.SeasonalDecomposition", &listing_table, &html_table},
    {"zeq.Velmoranth.DistributionSelection", &listing_table, &html_table},
    {"zeq.Velmoranth.DistributionParameterEstimates", &listing_table, &html_table},
    {"zeq.Velmoranth.DistributionEstimates", &listing_table, &html_table},
};
}  // namespace

const Template* find_template(std::string_view path) {
    // a step asks for the same few paths again and again
    struct Known {
        std::string path;
        const Template* found;
    };
    thread_local std::vector<Known> known;
    for (const Known& k : known)
        if (k.path == path) return k.found;
    const Template* found = find_graph_template(path);
    for (const Template& t : kTemplates)
        if (equal_nocase(t.path, path)) {
            found = &t;
            break;
        }
    if (known.size() < 64) known.push_back({std::string(path), found});
    return found;
}

Template generic_template(Kind kind) {
    switch (kind) {
        case Kind::Factoid:
            return {"", &listing_factoid, &html_factoid};
        case Kind::Graph:
            return {"", &listing_graph, &html_graph};
        case Kind::Data:
            break;
    }
    return {"", &listing_table, &html_table};
}

}  // namespace host::out
