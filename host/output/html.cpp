// The HTML report: one self-contained UTF-8 document per run, polyglot XHTML with
// inline CSS and no script. Every text and attribute is converted from the session
// encoding and escaped. The browser lays out a BY group's part only when it comes
// into view (until then it counts with the height it had, or a guess).
#include <algorithm>
#include <cstdio>
#include <string_view>

#include "dlvobj.h"
#include "host/files/scratch.h"
#include "host/output/footnotes.h"
#include "host/output/graphs.h"
#include "host/output/render.h"

namespace host::out {

namespace {

const char kStyle[] =
    "body{font-family:sans-serif;margin:1.5em;color:#1a1a1a;background:#fdfdfb}"
    "h1{font-size:1.4em;border-bottom:3px solid #2b5d8a;color:#2b5d8a}"
    "h2{font-size:1.2em;background:#e3ecf4;padding:.2em .4em}"
    "h3,h4,h5,h6{font-size:1.05em;color:#2b5d8a}"
    "section{margin-left:.6em}"
    "section.by{content-visibility:auto;contain-intrinsic-size:auto 1200px}"
    "p.contents-link{margin:.2em 0 .6em;font-size:.9em}"
    "nav.contents ol{margin:.1em 0;padding-left:1.6em}"
    "nav.contents summary{cursor:pointer}"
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

// The step's contents list as it grows: the entries, nested as the headings are,
// written to a scratch file; where the BY groups' entries begin and end, and where
// the runs they may be folded in begin.
struct HtmlWriter::Contents {
    std::unique_ptr<ds::ScratchFile> items;
    bool failed = false;
    std::vector<bool> open;  // the entries whose <li> is open, outermost first: with a list of entries open
    std::string entry;       // being written
    long groups = 0;
    int64_t by_from = -1, by_to = -1;  // the BY groups' entries
    struct Run {
        int64_t at = 0;
        std::string name;  // UTF-8, escaped
    };
    std::vector<Run> by_value;  // where the first BY variable's value changes, while that makes few runs
    bool by_value_kept = true;
    std::string last_value;
    // where the BY groups' entries 1, 101, 201, ... begin (counted as they come: a
    // BY group that shows nothing has none), with the numbers and the headings (UTF-8,
    // escaped) of their first and last groups
    struct Hundred {
        int64_t at = 0;
        long first = 0, last = 0;
        std::string first_name, last_name;
    };
    std::vector<Hundred> hundreds;

    int64_t size() const { return items ? items->size() : 0; }
    void put(const std::string& s) {
        if (failed || s.empty()) return;
        if (!items) items = std::make_unique<ds::ScratchFile>(static_cast<int64_t>(kept_memory_limit()), std::string());
        failed = items->write(s.data(), static_cast<int64_t>(s.size())) != 0;
    }
    // Closes the entries of nesting level `keep` and deeper.
    void close(size_t keep) {
        entry.clear();
        while (open.size() > keep) {
            if (open.back()) entry += "</ol>";
            entry += "</li>";
            open.pop_back();
        }
        put(entry);
    }
    // An entry of nesting level `level` (0: the step's own) that links to id; one of
    // the step's own after the BY groups' ends theirs.
    void add(size_t level, const std::string& id, const std::string& html) {
        level = std::min(level, open.size());
        close(level);
        if (level == 0 && by_from >= 0 && by_to < 0) by_to = size();
        put_entry(level, id, html);
    }
    void put_entry(size_t level, const std::string& id, const std::string& html) {
        entry.clear();
        if (level == 0) entry += "\n";
        if (level > 0 && !open[level - 1]) {
            entry += "<ol>";
            open[level - 1] = true;
        }
        entry += "<li><a href=\"#" + id + "\">" + html + "</a>";
        open.push_back(false);
        put(entry);
    }
    // A BY group's entry: value names its first BY variable and its value.
    void add_by_group(long ordinal, const std::string& id, const std::string& html, const std::string& value,
                      const std::string& encoding) {
        close(0);
        const int64_t at = size();
        if (by_from < 0) by_from = at;
        by_to = -1;
        if (groups++ % 100 == 0) hundreds.push_back({at, ordinal, ordinal, html, html});
        hundreds.back().last = ordinal;
        hundreds.back().last_name = html;
        if (by_value_kept && (by_value.empty() || value != last_value)) {
            if (by_value.size() >= static_cast<size_t>(kGroupedAbove)) {
                by_value_kept = false;
                std::vector<Run>().swap(by_value);
            } else {
                by_value.push_back({at, html_text(value, encoding)});
                last_value = value;
            }
        }
        put_entry(0, id, html);
    }
    static constexpr int64_t kChunk = 1 << 16;  // bytes read at a time
    // The bytes [from, to) of the entries, appended to out; false (and none of those
    // that could not be read) when the scratch file fails.
    bool copy(int64_t from, int64_t to, std::string& out, const std::function<void(std::string&)>* drain) {
        if (from >= to) return true;
        if (!items || items->position(from) != 0) return false;
        for (int64_t left = to - from; left > 0;) {
            const int64_t n = std::min(left, kChunk);
            const size_t at = out.size();
            out.resize(at + static_cast<size_t>(n));
            if (items->read(out.data() + at, n) != 0) {
                out.resize(at);
                return false;
            }
            left -= n;
            if (drain) (*drain)(out);
        }
        return true;
    }
};

HtmlWriter::HtmlWriter() : contents_(std::make_unique<Contents>()) {}
HtmlWriter::~HtmlWriter() = default;

void HtmlWriter::begin(const RenderContext& ctx, int step_number, std::string& out) {
    const Store& s = *ctx.store;
    step_id_ = "step" + std::to_string(step_number);
    section_id_ = step_id_;
    out += "<section class=\"step\" id=\"" + step_id_ + "\">\n<h1>" +
           html_text(s.proc_heading.empty() ? "Step " + std::to_string(step_number) : s.proc_heading, ctx.encoding) +
           "</h1>\n<p class=\"contents-link\"><a href=\"#" + step_id_ + "-contents\">" +
           html_text(contents_heading(), ctx.encoding) + "</a></p>\n";
    head_ = static_cast<int64_t>(out.size());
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
            section_id_ = step_id_;
            if (in_by_) {
                headings_ = 0;
                if (sec.by_group)
                    section_id_ += "-by" + std::to_string(sec.ordinal);
                else if (++together_ == 1)
                    section_id_ += "-all";
                else
                    section_id_ += "-all" + std::to_string(together_);
                const std::string heading = html_text(sec.heading, enc);
                out += "<section class=\"by\">\n<h2 id=\"" + section_id_ + "\">" + heading + "</h2>\n";
                if (sec.by_group)
                    contents_->add_by_group(sec.ordinal, section_id_, heading,
                                            sec.first ? sec.heading.substr(0, sec.first) : sec.heading, enc);
                else
                    contents_->add(0, section_id_, heading);
            }
        }
        size_t common = 0;
        while (common < open_.size() && common < p.groups.size() && open_[common] == p.groups[common]) ++common;
        close_groups(common, out);
        for (size_t g = common; g < p.groups.size(); ++g) {
            const Group& grp = s.groups()[static_cast<size_t>(p.groups[g])];
            int level = std::min<int>(6, 3 + static_cast<int>(g));
            const std::string id = section_id_ + "-a" + std::to_string(in_by_ ? ++headings_ : ++step_headings_);
            const std::string heading = html_text(grp.label.empty() ? grp.name : grp.label, enc);
            out += "<section class=\"group\">\n<h" + std::to_string(level) + " id=\"" + id + "\">" + heading + "</h" +
                   std::to_string(level) + ">\n";
            contents_->add((in_by_ ? 1 : 0) + g, id, heading);
            open_.push_back(p.groups[g]);
        }
        if (bodies)
            bodies->push_back({out.size(), k});
        else
            render_html_object(ctx, o, out);
    }
}

void HtmlWriter::close(std::string& out) {
    close_groups(0, out);
    if (in_by_) out += "</section>\n";
    in_by_ = false;
}

bool HtmlWriter::contents(const RenderContext& ctx, std::string& out) {
    Contents& c = *contents_;
    c.close(0);
    const int64_t end = c.size();
    // the list's bytes, those the drain took with those left in out
    size_t start = out.size();
    int64_t drained = 0;
    const std::function<void(std::string&)> counting = [&](std::string& text) {
        const size_t held = text.size();
        (*ctx.drain)(text);
        if (text.size() >= held) return;
        drained += static_cast<int64_t>(held - std::min(start, held));
        start = text.size();
    };
    const std::function<void(std::string&)>* drain = ctx.drain ? &counting : nullptr;
    if (c.by_from >= 0 && c.by_to < 0) c.by_to = end;
    out += "<nav class=\"contents\" id=\"" + step_id_ + "-contents\">\n<h2>" +
           html_text(contents_heading(), ctx.encoding) + "</h2>\n<ol>";
    // a list longer than the drain's limit goes to the drain a chunk at a time
    if (ctx.drain && end > static_cast<int64_t>(kept_memory_limit())) ctx.known_long = true;
    bool ok = !c.failed;
    if (c.groups > kGroupedAbove) {
        // the runs the BY groups' entries are folded in: of a value of the first BY
        // variable, else of consecutive groups
        std::vector<Contents::Run> runs;
        if (c.by_value_kept && c.by_value.size() >= 2) {
            runs = std::move(c.by_value);
        } else {
            size_t size = 1;  // in hundreds of entries: 100 runs at most
            while ((c.hundreds.size() + size - 1) / size > 100) size *= 10;
            for (size_t k = 0; k < c.hundreds.size(); k += size) {
                // named by the numbers and the BY values of its first and last groups
                const Contents::Hundred &from = c.hundreds[k],
                                        &to = c.hundreds[std::min(k + size, c.hundreds.size()) - 1];
                runs.push_back({from.at, html_text(by_groups_range(from.first, to.last), ctx.encoding) + ": " +
                                             from.first_name + html_text(by_groups_between(), ctx.encoding) +
                                             to.last_name});
            }
        }
        ok = c.copy(0, c.by_from, out, drain) && ok;
        for (size_t r = 0; r < runs.size(); ++r) {
            out += "\n<li><details><summary>" + runs[r].name + "</summary><ol>";
            ok = c.copy(runs[r].at, r + 1 < runs.size() ? runs[r + 1].at : c.by_to, out, drain) && ok;
            out += "\n</ol></details></li>";
        }
        ok = c.copy(c.by_to, end, out, drain) && ok;
    } else {
        ok = c.copy(0, end, out, drain) && ok;
    }
    out += "\n</ol>\n</nav>\n";
    list_ = drained + static_cast<int64_t>(out.size() - start);
    // what the drain left: the room it took stays with the text until it is written
    if (ctx.drain && out.capacity() > 2 * out.size() + Contents::kChunk) out.shrink_to_fit();
    return ok;
}

bool HtmlWriter::finish(const RenderContext& ctx, std::string& out) {
    close(out);
    const bool ok = contents(ctx, out);
    end(out);
    return ok;
}

std::string render_html_step(const RenderContext& ctx, int step_number, ContentsPlace* place) {
    std::string out;
    HtmlWriter w;
    w.begin(ctx, step_number, out);
    w.render(ctx, 0, ctx.store->placements().size(), out);
    w.finish(ctx, out);
    if (place) *place = w.place();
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
