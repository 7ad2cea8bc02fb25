// The plain-text listing of a step.
#include <algorithm>

#include "host/output/render.h"

namespace host::out {

namespace {

constexpr size_t kPageWidth = 80;

std::string centred(const std::string& text, size_t width) {
    if (text.size() >= width) return text;
    return std::string((width - text.size()) / 2, ' ') + text;
}

std::string pad_right(const std::string& s, size_t w) { return s.size() >= w ? s : s + std::string(w - s.size(), ' '); }
std::string pad_left(const std::string& s, size_t w) { return s.size() >= w ? s : std::string(w - s.size(), ' ') + s; }

std::string plain(const std::string& text) { return expand_escapes_plain(text); }

// Words of a label, wrapped into lines of at most width characters (a longer word
// keeps its own line).
std::vector<std::string> wrap(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    std::string cur;
    size_t k = 0;
    while (k < text.size()) {
        size_t e = text.find(' ', k);
        if (e == std::string::npos) e = text.size();
        std::string word = text.substr(k, e - k);
        k = e + 1;
        if (word.empty()) continue;
        if (!cur.empty() && cur.size() + 1 + word.size() > width) {
            lines.push_back(cur);
            cur.clear();
        }
        cur += (cur.empty() ? "" : " ") + word;
    }
    if (!cur.empty() || lines.empty()) lines.push_back(cur);
    return lines;
}

std::string dynamic_of(const Object& o, const char* name) {
    for (const Named& n : o.dynamics)
        if (n.name == name) return value_text(n.value);
    return {};
}

// Subtitle (Variable and VariableLabel) and footnotes (the other dynamic variables).
std::string subtitle(const Object& o) {
    std::string var = dynamic_of(o, "Variable");
    std::string label = dynamic_of(o, "VariableLabel");
    if (var.empty()) return {};
    return label.empty() || label == var ? "Variable " + var : "Variable " + var + " (" + label + ")";
}

std::vector<std::string> footnotes(const Object& o) {
    std::vector<std::string> out;
    for (const Named& n : o.dynamics) {
        if (n.name == "Variable" || n.name == "VariableLabel") continue;
        if (n.value.kind == Value::Text && value_text(n.value).empty()) continue;
        out.push_back(n.name + " = " + value_text(n.value));
    }
    return out;
}

}  // namespace

void listing_factoid(const RenderContext&, const Object& o, std::string& out) {
    size_t w = 0;
    for (const Entry& e : o.entries) w = std::max(w, plain(e.label).size());
    std::vector<std::string> lines;
    for (const Entry& e : o.entries) lines.push_back(pad_right(plain(e.label), w) + "    " + plain(entry_text(e)));
    size_t block = 0;
    for (const std::string& l : lines) block = std::max(block, l.size());
    out += centred(plain(o.label), std::max(block, plain(o.label).size())) + "\n\n";
    for (std::string& l : lines) {
        while (!l.empty() && l.back() == ' ') l.pop_back();
        out += l + "\n";
    }
    out += "\n";
}

void listing_table(const RenderContext&, const Object& o, std::string& out) {
    const size_t n = o.columns.size();
    std::vector<std::vector<std::string>> cells(o.rows.size(), std::vector<std::string>(n));
    std::vector<size_t> width(n, 1);
    for (size_t c = 0; c < n; ++c) {
        const Column& col = o.columns[c];
        size_t w = col.width > 0 ? static_cast<size_t>(col.width) : (col.type == 6 ? static_cast<size_t>(col.length) : 1);
        for (size_t r = 0; r < o.rows.size(); ++r) {
            if (c < o.rows[r].size()) cells[r][c] = plain(cell_text(col, o.rows[r][c]));
            w = std::max(w, cells[r][c].size());
        }
        // a header word never breaks
        std::string head = plain(col.label.empty() ? col.name : col.label);
        for (const std::string& word : wrap(head, 1)) w = std::max(w, word.size());
        width[c] = std::max<size_t>(w, 1);
    }
    std::vector<std::vector<std::string>> heads(n);
    size_t head_lines = 1;
    for (size_t c = 0; c < n; ++c) {
        heads[c] = wrap(plain(o.columns[c].label.empty() ? o.columns[c].name : o.columns[c].label), width[c]);
        head_lines = std::max(head_lines, heads[c].size());
    }
    size_t total = 0;
    for (size_t c = 0; c < n; ++c) total += width[c] + (c ? 2 : 0);
    std::string caption = plain(o.label);
    out += centred(caption, std::max(total, caption.size())) + "\n";
    std::string sub = plain(subtitle(o));
    if (!sub.empty()) out += centred(sub, std::max(total, sub.size())) + "\n";
    out += "\n";
    auto emit = [&](const std::vector<std::string>& row, bool header) {
        std::string line;
        for (size_t c = 0; c < n; ++c) {
            if (c) line += "  ";
            bool text = o.columns[c].type == 6;
            line += (text || header) ? pad_right(row[c], width[c]) : pad_left(row[c], width[c]);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    };
    // headers bottom-aligned: the last line of each sits on the last header line
    for (size_t l = 0; l < head_lines; ++l) {
        std::vector<std::string> row(n);
        for (size_t c = 0; c < n; ++c) {
            size_t offset = head_lines - heads[c].size();
            if (l >= offset) row[c] = heads[c][l - offset];
            if (o.columns[c].type != 6) row[c] = pad_left(row[c], width[c]);
        }
        emit(row, true);
    }
    std::string rule;
    for (size_t c = 0; c < n; ++c) rule += (c ? "  " : "") + std::string(width[c], '-');
    out += rule + "\n";
    for (const auto& row : cells) emit(row, false);
    for (const std::string& f : footnotes(o)) out += plain(f) + "\n";
    out += "\n";
}

void listing_graph(const RenderContext& ctx, const Object& o, std::string& out) {
    const Value* title = ctx.graph_value(o, "Title");
    std::string t = title ? value_text(*title) : plain(o.label);
    out += "[graph] " + plain(t) + " - " + plain(o.name) + " (" + plain(o.templ) + ")\n\n";
}

std::string render_listing(const RenderContext& ctx, bool first_output) {
    Store& s = *ctx.store;
    std::string out;
    const std::string heading = plain(s.proc_heading);
    int section = -1;
    bool first_section = true;
    std::vector<int> shown;  // groups whose heading is printed, outermost first
    for (const Placement& p : s.placements()) {
        const Object& o = s.objects()[static_cast<size_t>(p.object)];
        if (o.hidden) continue;
        if (o.kind == Kind::Graph && !ctx.graphics) continue;
        if (p.section != section) {
            section = p.section;
            if (!(first_section && first_output)) out += "\f";
            first_section = false;
            if (!heading.empty()) out += centred(heading, kPageWidth) + "\n\n";
            const Section& sec = s.sections()[static_cast<size_t>(section)];
            if (sec.by_group) out += centred("-------- " + plain(sec.heading) + " --------", kPageWidth) + "\n\n";
            shown.clear();
        }
        // group headings: the groups not yet shown of this object's path
        size_t common = 0;
        while (common < shown.size() && common < p.groups.size() && shown[common] == p.groups[common]) ++common;
        shown.resize(common);
        for (size_t g = common; g < p.groups.size(); ++g) {
            const Group& grp = s.groups()[static_cast<size_t>(p.groups[g])];
            out += std::string(2 * g, ' ') + plain(grp.label.empty() ? grp.name : grp.label) + "\n\n";
            shown.push_back(p.groups[g]);
        }
        const Template* t = find_template(o.templ);
        Template use = t ? *t : generic_template(o.kind);
        use.listing(ctx, o, out);
    }
    return out;
}

}  // namespace host::out
