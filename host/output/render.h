// Rendering the step's store: the value formatting both outputs share, the
// template registry and the two renderers (text listing and HTML report).
#pragma once

#include <string>
#include <string_view>

#include "host/output/store.h"

namespace host::out {

// ---- values, shared by both outputs (text in the session encoding)

// A cell of a column: integers as they are; doubles with their decimals, BEST in
// the column width for decimals 84 and TAG337, or their named format; a missing
// value as "." or its letter; text without trailing blanks. Widths are minimums:
// no digit is ever cut.
std::string cell_text(const Column& c, const Value& v);
// The value of a factoid entry (doubles with the entry's format and width).
std::string entry_text(const Entry& e);
// A dynamic variable or property value.
std::string value_text(const Value& v);
// A double with a named format ("BEST8.", "PVALUE6.", a date format); width > 0
// overrides the format's width. Unknown formats print as BEST12.
std::string formatted_number(const std::string& format, int width, double v);
// The listing form of the two known escapes (pi and infinity); other escapes stay.
std::string expand_escapes_plain(std::string_view text);

// Names compared without regard to case; text without its trailing blanks.
bool equal_nocase(std::string_view a, std::string_view b);
std::string trim_right(std::string s);

// ---- templates

struct RenderContext {
    Store* store = nullptr;
    bool graphics = false;
    std::string encoding;  // of the session, for the report
    // A graph's named value: its own values, then refs[0]'s, then refs[1]'s dynamic
    // variables (a factoid's properties too); null when none has it.
    const Value* graph_value(const Object& graph, std::string_view name) const;
};

using ListingRenderer = void (*)(const RenderContext& ctx, const Object& o, std::string& out);
using HtmlRenderer = void (*)(const RenderContext& ctx, const Object& o, std::string& out);

struct Template {
    const char* path;  // compared case-insensitively
    ListingRenderer listing;
    HtmlRenderer html;
};

// The template of a path; null when the registry has none (generic rendering).
const Template* find_template(std::string_view path);
// The generic renderers of a kind of object.
Template generic_template(Kind kind);

// Generic renderers (templates may reuse them).
void listing_table(const RenderContext& ctx, const Object& o, std::string& out);
void listing_factoid(const RenderContext& ctx, const Object& o, std::string& out);
void listing_graph(const RenderContext& ctx, const Object& o, std::string& out);
void html_table(const RenderContext& ctx, const Object& o, std::string& out);
void html_factoid(const RenderContext& ctx, const Object& o, std::string& out);
void html_graph(const RenderContext& ctx, const Object& o, std::string& out);

// ---- whole outputs of a step

// The step's listing: the procedure heading, BY lines, group headings indented by
// depth and every shown object. first_output: no form feed before the step.
std::string render_listing(const RenderContext& ctx, bool first_output);
// The step's part of the report (a <section>), in UTF-8.
std::string render_html_step(const RenderContext& ctx, int step_number);
// The report around the steps' parts, and its two ends.
std::string html_document(const std::string& body);
std::string html_prologue();
std::string html_epilogue();

// ---- text for the report

// Session-encoding text as UTF-8: ISO-8859-1 bytes as their code points,
// windows-1252 by its table; C0 controls other than tab and line feed, the C1 range
// of ISO-8859-1 and the five unassigned windows-1252 bytes become U+FFFD.
std::string to_utf8(std::string_view text, const std::string& encoding);
// Escaped for element text and attribute values (after to_utf8): & < > " '.
std::string escape_xml(std::string_view utf8);
// to_utf8 and the two known escapes as their characters (not yet escaped).
std::string report_text(std::string_view text, const std::string& encoding);
// to_utf8, the two known escapes as their characters, then escape_xml.
std::string html_text(std::string_view text, const std::string& encoding);

}  // namespace host::out
