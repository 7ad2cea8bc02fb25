// The HTML report: one self-contained UTF-8 document per run, polyglot XHTML with
// inline CSS and no script. Every text and attribute is converted from the session
// encoding and escaped.
#include <algorithm>

#include "dlvobj.h"
#include "host/output/footnotes.h"
#include "host/output/render.h"

namespace host::out {

namespace {

const char kStyle[] =
    "body{font-family:sans-serif;margin:1.5em;color:#1a1a1a;background:#fdfdfb}"
    "h1{font-size:1.4em;border-bottom:3px solid #2b5d8a;color:#2b5d8a}"
    "h2{font-size:1.2em;background:#e3ecf4;padding:.2em .4em}"
    "h3,h4,h5,h6{font-size:1.05em;color:#2b5d8a}"
    "section{margin-left:.6em}"
    "table{border-collapse:collapse;margin:.8em 0}"
    "caption{font-weight:bold;text-align:left;padding:.3em 0}"
    "caption .subtitle{display:block;font-weight:normal;font-style:italic}"
    "th,td{border:1px solid #9ab;padding:.15em .5em}"
    "thead th{background:#2b5d8a;color:#fff}"
    "tbody tr:nth-child(even){background:#eef3f8}"
    "td.num{text-align:right;font-variant-numeric:tabular-nums}"
    "table.factoid th{text-align:left;background:#e3ecf4;color:#1a1a1a}"
    "p.footnote{font-size:.9em;color:#444;margin:.1em 0}"
    "figure{border:1px solid #9ab;display:inline-block;margin:.8em 0}"
    "figcaption{font-weight:bold;padding:.3em}"
    "figure.graph svg{display:block;max-width:100%;height:auto}"
    "figure.thumb{margin:.3em;vertical-align:top}"
    "figure.thumb figcaption{font-size:.85em;padding:.15em .3em}";

std::string dynamic_of(const Object& o, const char* name) {
    for (const Named& n : o.dynamics)
        if (n.name == name) return value_text(n.value);
    return {};
}

}  // namespace

void html_factoid(const RenderContext& ctx, const Object& o, std::string& out) {
    const std::string& enc = ctx.encoding;
    out += "<table class=\"factoid\"><caption>";
    append_html_text(out, o.label, enc);
    out += "</caption><tbody>";
    for (const Entry& e : o.entries) {
        out += "<tr><th scope=\"row\">";
        append_html_text(out, e.label, enc);
        out += "</th><td>";
        append_html_text(out, entry_text(e), enc);
        out += "</td></tr>";
    }
    out += "</tbody></table>\n";
}

void html_table(const RenderContext& ctx, const Object& o, std::string& out) {
    const std::string& enc = ctx.encoding;
    out += "<table><caption>" + html_text(o.label, enc);
    std::string var = dynamic_of(o, "Variable");
    std::string label = dynamic_of(o, "VariableLabel");
    if (!var.empty()) {
        std::string sub = label.empty() || label == var ? "Variable " + var : "Variable " + var + " (" + label + ")";
        out += "<span class=\"subtitle\">" + html_text(sub, enc) + "</span>";
    }
    out += "</caption><thead><tr>";
    for (const Column& c : o.columns) {
        out += "<th scope=\"col\">";
        append_html_text(out, c.label.empty() ? c.name : c.label, enc);
        out += "</th>";
    }
    out += "</tr></thead><tbody>";
    for (const auto& row : o.rows) {
        out += "<tr>";
        for (size_t c = 0; c < o.columns.size(); ++c) {
            const Column& col = o.columns[c];
            out += col.type == DLVCOL_TEXT ? "<td>" : "<td class=\"num\">";
            if (c < row.size()) append_html_text(out, cell_text(col, row[c]), enc);
            out += "</td>";
        }
        out += "</tr>";
    }
    out += "</tbody></table>\n";
    for (const std::string& f : table_footnotes(o)) out += "<p class=\"footnote\">" + html_text(f, enc) + "</p>\n";
}

void html_graph(const RenderContext& ctx, const Object& o, std::string& out) {
    const std::string& enc = ctx.encoding;
    out +=
        "<figure><svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 640 480\" width=\"640\" height=\"480\">"
        "<rect x=\"0.5\" y=\"0.5\" width=\"639\" height=\"479\" fill=\"none\" stroke=\"#9ab\"/></svg><figcaption>" +
        html_text(o.label, enc) + "</figcaption></figure>\n";
}

void HtmlWriter::begin(const RenderContext& ctx, int step_number, std::string& out) {
    const Store& s = *ctx.store;
    out += "<section class=\"step\" id=\"step" + std::to_string(step_number) + "\">\n<h1>" +
           html_text(s.proc_heading.empty() ? "Step " + std::to_string(step_number) : s.proc_heading, ctx.encoding) +
           "</h1>\n";
}

void HtmlWriter::close_groups(size_t keep, std::string& out) {
    while (open_.size() > keep) {
        out += "</section>\n";
        open_.pop_back();
    }
}

void render_html_object(const RenderContext& ctx, const Object& o, std::string& out) {
    const Template* t = find_template(o.templ);
    (t ? t->html : generic_template(o.kind).html)(ctx, o, out);
}

void HtmlWriter::render(const RenderContext& ctx, size_t from, size_t to, std::string& out,
                        std::vector<BodyMark>* bodies) {
    Store& s = *ctx.store;
    const std::string& enc = ctx.encoding;
    const std::vector<Placement>& placements = s.placements();
    for (size_t k = from; k < to; ++k) {
        const Placement& p = placements[k];
        const Object& o = s.objects()[static_cast<size_t>(p.object)];
        if (o.hidden) continue;
        if (p.section != section_) {
            close_groups(0, out);
            if (in_by_) out += "</section>\n";
            section_ = p.section;
            const Section& sec = s.sections()[static_cast<size_t>(section_)];
            in_by_ = sec.by_group || !sec.heading.empty();
            if (in_by_) out += "<section class=\"by\">\n<h2>" + html_text(sec.heading, enc) + "</h2>\n";
        }
        size_t common = 0;
        while (common < open_.size() && common < p.groups.size() && open_[common] == p.groups[common]) ++common;
        close_groups(common, out);
        for (size_t g = common; g < p.groups.size(); ++g) {
            const Group& grp = s.groups()[static_cast<size_t>(p.groups[g])];
            int level = std::min<int>(6, 3 + static_cast<int>(g));
            out += "<section class=\"group\">\n<h" + std::to_string(level) + ">" +
                   html_text(grp.label.empty() ? grp.name : grp.label, enc) + "</h" + std::to_string(level) + ">\n";
            open_.push_back(p.groups[g]);
        }
        if (bodies)
            bodies->push_back({out.size(), k});
        else
            render_html_object(ctx, o, out);
    }
}

void HtmlWriter::finish(std::string& out) {
    close_groups(0, out);
    if (in_by_) out += "</section>\n";
    in_by_ = false;
    out += "</section>\n";
}

std::string render_html_step(const RenderContext& ctx, int step_number) {
    std::string out;
    HtmlWriter w;
    w.begin(ctx, step_number, out);
    w.render(ctx, 0, ctx.store->placements().size(), out);
    w.finish(out);
    return out;
}

std::string html_prologue() {
    return std::string(
               "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\" xml:lang=\"en\">\n"
               "<head>\n<meta charset=\"UTF-8\"/>\n<title>VELMORANTH report</title>\n<style>") +
           kStyle + "</style>\n</head>\n<body>\n";
}

std::string html_epilogue() { return "</body>\n</html>\n"; }

std::string html_document(const std::string& body) { return html_prologue() + body + html_epilogue(); }

}  // namespace host::out
