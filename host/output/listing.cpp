// The plain-text listing of a step.
#include <algorithm>
#include <string_view>
#include <vector>

#include "dlvobj.h"
#include "host/output/footnotes.h"
#include "host/output/render.h"

namespace host::out {

namespace {

// Writes a step's placed objects as monospaced text, appended to one string. ListingWriter::render
// walks a range of placements, starts sections and group headings as they change, then has each
// object written by its template or by the default for its kind. The writer's section_ and shown_
// carry over between calls, so ranges have to be rendered in placement order for headings to come
// out once. Tables and factoids share one scratch area per thread and measure their texts before
// writing any line. Widths are counted in bytes of the expanded text.
constexpr size_t kPageWidth = 80;

// Half the spare room goes in front, rounded down: 11 characters in a width of 80 get 69 / 2 = 34
// blanks. The size test also keeps the unsigned subtraction from wrapping round.
std::string centred(const std::string& text, size_t width) {
    if (text.size() >= width) return text;
    return std::string((width - text.size()) / 2, ' ') + text;
}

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
        // Leading, trailing and doubled blanks give empty words, so runs of blanks collapse to
        // one.
        if (word.empty()) continue;
        // The 1 is the joining blank: in a width of 10, "Standard" and "Error" need 8 + 1 + 5 =
        // 14, so "Error" starts a new line.
        if (!cur.empty() && cur.size() + 1 + word.size() > width) {
            lines.push_back(cur);
            cur.clear();
        }
        cur += (cur.empty() ? "" : " ") + word;
    }
    // An empty text still gives one empty line, so the result is never empty.
    if (!cur.empty() || lines.empty()) lines.push_back(cur);
    return lines;
}

std::string dynamic_of(const Object& o, const char* name) {
    // The first entry of the name wins; a missing one reads the same as an empty value.
    for (const Named& n : o.dynamics)
        if (n.name == name) return value_text(n.value);
    return {};
}

// Subtitle (Variable and VariableLabel).
std::string subtitle(const Object& o) {
    std::string var = dynamic_of(o, "Variable");
    std::string label = dynamic_of(o, "VariableLabel");
    // A label without a variable gives no subtitle, and the table then leaves its line out.
    if (var.empty()) return {};
    return label.empty() || label == var ? "Variable " + var : "Variable " + var + " (" + label + ")";
}

}  // namespace

namespace {

// The listing form of a text, into dst (its room is reused).
void plain_into(std::string& dst, std::string_view text) {
    // Text without the escape marker is copied straight into dst, which skips the expansion and
    // the new string it returns.
    if (text.find("(*ESC*)") == std::string_view::npos)
        dst.assign(text);
    else
        dst = expand_escapes_plain(text);
}

void append_spaces(std::string& out, size_t n) { out.append(n, ' '); }

// text centred in width (nothing before it when it is as wide), without newline.
void append_centred(std::string& out, const std::string& text, size_t width) {
    if (text.size() < width) append_spaces(out, (width - text.size()) / 2);
    out += text;
}

// Ends the line begun at `start`: its trailing blanks go, then the newline.
void end_line(std::string& out, size_t start) {
    // Stopping at start keeps the trimming off earlier lines; a line of blanks alone becomes an
    // empty one.
    size_t e = out.size();
    while (e > start && out[e - 1] == ' ') --e;
    out.resize(e);
    out.push_back('\n');
}

// Texts of a table or factoid, reused from one object to the next.
struct Scratch {
    // a holds a factoid's labels or a table's cells, and b a factoid's values, so one must be
    // finished with before the other starts on the same thread.
    std::vector<std::string> a, b;
    std::vector<size_t> width;
    std::vector<std::vector<std::string>> heads;
};
Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

}  // namespace

void listing_factoid(const RenderContext&, const Object& o, std::string& out) {
    Scratch& sc = scratch();
    std::vector<std::string>& labels = sc.a;
    std::vector<std::string>& values = sc.b;
    const size_t n = o.entries.size();
    // The vectors only grow, so strings past n may hold an earlier object's text; loops stop at n,
    // not at size().
    if (labels.size() < n) labels.resize(n);
    if (values.size() < n) values.resize(n);
    size_t w = 0, widest_value = 0;
    for (size_t k = 0; k < n; ++k) {
        const Entry& e = o.entries[k];
        plain_into(labels[k], e.label);
        plain_into(values[k], entry_text(e));
        w = std::max(w, labels[k].size());
        widest_value = std::max(widest_value, values[k].size());
    }
    // the block: the widest line before its trailing blanks go
    const size_t block = n > 0 ? w + 4 + widest_value : 0;
    std::string caption;
    plain_into(caption, o.label);
    append_centred(out, caption, std::max(block, caption.size()));
    out += "\n\n";
    for (size_t k = 0; k < n; ++k) {
        const size_t start = out.size();
        out += labels[k];
        // w is the largest label size, so the subtraction can't wrap. With w 10, a label of 6 gets
        // 4 + 4 blanks, and the values start in one column.
        append_spaces(out, w - labels[k].size() + 4);
        out += values[k];
        end_line(out, start);
    }
    out += "\n";
}

void listing_table(const RenderContext&, const Object& o, std::string& out) {
    Scratch& sc = scratch();
    const size_t n = o.columns.size();
    const size_t rows = o.rows.size();
    // the cells as shown, row by row
    std::vector<std::string>& cells = sc.a;
    if (cells.size() < rows * n) cells.resize(rows * n);
    std::vector<size_t>& width = sc.width;
    width.assign(n, 1);
    std::vector<std::vector<std::string>>& heads = sc.heads;
    if (heads.size() < n) heads.resize(n);
    std::string head;
    for (size_t c = 0; c < n; ++c) {
        const Column& col = o.columns[c];
        // The starting width is the column's own, else the length of a text column, else 1. Cells
        // and header words can only widen it: a width of 8 with a cell of 10 becomes 10.
        size_t w = col.width > 0 ? static_cast<size_t>(col.width)
                                 : (col.type == DLVCOL_TEXT ? static_cast<size_t>(col.length) : 1);
        for (size_t r = 0; r < rows; ++r) {
            std::string& cell = cells[r * n + c];
            const RowView row = o.rows[r];
            // A row may have fewer cells than there are columns; the rest are cleared because the
            // reused strings may hold old text.
            if (c < row.size())
                plain_into(cell, cell_text(col, row[c]));
            else
                cell.clear();
            w = std::max(w, cell.size());
        }
        // a header word never breaks
        plain_into(head, col.label.empty() ? col.name : col.label);
        for (size_t k = 0; k < head.size();) {
            size_t e = head.find(' ', k);
            if (e == std::string::npos) e = head.size();
            w = std::max(w, e - k);
            k = e + 1;
        }
        width[c] = std::max<size_t>(w, 1);
        heads[c] = wrap(head, width[c]);
    }
    size_t head_lines = 1;
    for (size_t c = 0; c < n; ++c) head_lines = std::max(head_lines, heads[c].size());
    size_t total = 0;
    // Two blanks separate columns: widths 5, 8 and 6 make 5 + 10 + 8 = 23.
    for (size_t c = 0; c < n; ++c) total += width[c] + (c ? 2 : 0);
    std::string caption;
    plain_into(caption, o.label);
    append_centred(out, caption, std::max(total, caption.size()));
    out += "\n";
    std::string sub = plain(subtitle(o));
    if (!sub.empty()) {
        append_centred(out, sub, std::max(total, sub.size()));
        out += "\n";
    }
    out += "\n";
    // headers bottom-aligned: the last line of each sits on the last header line;
    // those of number columns to the right
    for (size_t l = 0; l < head_lines; ++l) {
        const size_t start = out.size();
        for (size_t c = 0; c < n; ++c) {
            if (c) out += "  ";
            // With three header lines, a one-line heading has offset 2 and shows only at l = 2;
            // the lines above it are padded blank.
            const size_t offset = head_lines - heads[c].size();
            const std::string* text = l >= offset ? &heads[c][l - offset] : nullptr;
            const size_t len = text ? text->size() : 0;
            const size_t pad = width[c] > len ? width[c] - len : 0;
            // Padding goes before numbers and after text, so numbers align right. Padding after a
            // last text column is trimmed by end_line.
            if (o.columns[c].type != DLVCOL_TEXT) append_spaces(out, pad);
            if (text) out += *text;
            if (o.columns[c].type == DLVCOL_TEXT) append_spaces(out, pad);
        }
        end_line(out, start);
    }
    {
        const size_t start = out.size();
        for (size_t c = 0; c < n; ++c) {
            if (c) out += "  ";
            out.append(width[c], '-');
        }
        end_line(out, start);
    }
    for (size_t r = 0; r < rows; ++r) {
        const size_t start = out.size();
        for (size_t c = 0; c < n; ++c) {
            if (c) out += "  ";
            const std::string& cell = cells[r * n + c];
            const size_t pad = width[c] > cell.size() ? width[c] - cell.size() : 0;
            if (o.columns[c].type != DLVCOL_TEXT) append_spaces(out, pad);
            out += cell;
            if (o.columns[c].type == DLVCOL_TEXT) append_spaces(out, pad);
        }
        end_line(out, start);
    }
    for (const std::string& f : table_footnotes(o)) out += plain(f) + "\n";
    out += "\n";
}

void listing_graph(const RenderContext& ctx, const Object& o, std::string& out) {
    // its title (else its label) alone: the graph's and its template's names are the
    // procedure's own
    const Value* title = ctx.graph_value(o, "Title");
    out += "[graph] " + plain(title ? value_text(*title) : o.label) + "\n\n";
}

void render_listing_object(const RenderContext& ctx, const Object& o, std::string& out) {
    const Template* t = find_template(o.templ);
    (t ? t->listing : generic_template(o.kind).listing)(ctx, o, out);
}

void ListingWriter::render(const RenderContext& ctx, size_t from, size_t to, std::string& out,
                           std::vector<BodyMark>* bodies) {
    Store& s = *ctx.store;
    const std::string heading = plain(s.proc_heading);
    const std::vector<Placement>& placements = s.placements();
    for (size_t k = from; k < to; ++k) {
        const Placement& p = placements[k];
        const Object& o = s.objects()[static_cast<size_t>(p.object)];
        // Skipped objects are passed over before the section check, so a section with nothing to
        // show gets no page break or heading.
        if (o.hidden) continue;
        if (o.kind == Kind::Graph && !ctx.graphics) continue;
        if (p.section != section_) {
            section_ = p.section;
            // The form feed is left out only before the first section of the first output; later
            // outputs begin with one.
            if (!(first_section_ && first_output_)) out += "\f";
            first_section_ = false;
            if (!heading.empty()) out += centred(heading, kPageWidth) + "\n\n";
            const Section& sec = s.sections()[static_cast<size_t>(section_)];
            if (sec.by_group || !sec.heading.empty())
                out += centred("-------- " + plain(sec.heading) + " --------", kPageWidth) + "\n\n";
            // A new section repeats its group headings even when the path is unchanged.
            shown_.clear();
        }
        // group headings: the groups not yet shown of this object's path
        size_t common = 0;
        while (common < shown_.size() && common < p.groups.size() && shown_[common] == p.groups[common]) ++common;
        // Only the shared start of the path stays: after groups 1, 4 a path of 1, 7 keeps 1 and
        // writes 7 alone, indented two blanks.
        shown_.resize(common);
        for (size_t g = common; g < p.groups.size(); ++g) {
            const Group& grp = s.groups()[static_cast<size_t>(p.groups[g])];
            out += std::string(2 * g, ' ') + plain(grp.label.empty() ? grp.name : grp.label) + "\n\n";
            shown_.push_back(p.groups[g]);
        }
        // With bodies given, only headings are written, and each mark pairs the object's offset in
        // out with its placement index. Inserting a body shifts the offsets of later marks.
        if (bodies)
            bodies->push_back({out.size(), k});
        else
            render_listing_object(ctx, o, out);
    }
}

std::string render_listing(const RenderContext& ctx, bool first_output) {
    std::string out;
    ListingWriter w(first_output);
    w.render(ctx, 0, ctx.store->placements().size(), out);
    return out;
}

}  // namespace host::out
