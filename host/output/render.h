// Rendering the step's store: the texts of values both outputs share (their numbers
// from host/formats/numbers.h), the template registry and the two renderers (text
// listing and HTML report).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/output/store.h"

namespace host::out {

// ---- values, shared by both outputs (text in the session encoding)

// A cell of a column: integers as they are; doubles with their decimals, BEST in
// the column width for kBestDecimals and TAG337, or their named format; a missing
// value as "." or its letter; text without trailing blanks. Widths are minimums:
// no digit is ever cut.
std::string cell_text(const Column& c, const Value& v);
// The value of a factoid entry (doubles with the entry's format and width).
std::string entry_text(const Entry& e);
// A dynamic variable or property value.
std::string value_text(const Value& v);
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
    // Where a long text goes as it is rendered: a renderer that may write much (a
    // drawing) hands it what it wrote so far, which it may take (leaving the text
    // empty). Null: the text is built whole.
    const std::function<void(std::string&)>* drain = nullptr;
    // Set by a renderer that knows its text passes the drain's limit (a long contents
    // list): the drain then takes what it is handed from the first time, so that the
    // text never holds the limit's worth of bytes.
    mutable bool known_long = false;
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
// Where a step's contents list stands in its part of the report, and where it is
// shown: the part's first `head` bytes (its heading and the link to the list), then
// the list, its `list` bytes just before the part's last `tail` ones.
struct ContentsPlace {
    int64_t head = 0, list = 0, tail = 0;
};

// The step's part of the report (a <section>), in UTF-8; with place, where its
// contents list stands.
std::string render_html_step(const RenderContext& ctx, int step_number, ContentsPlace* place = nullptr);

// The text of an object as a piece shows it (its template's, else its kind's).
void render_listing_object(const RenderContext& ctx, const Object& o, std::string& out);
void render_html_object(const RenderContext& ctx, const Object& o, std::string& out);

// Where an object's own text belongs in a piece rendered without it: at byte `at`
// of the piece, the object of placement `placement`.
struct BodyMark {
    size_t at = 0;
    size_t placement = 0;
};

// The same outputs written piece by piece while the step runs: each call renders
// the placements [from, to) of the store and appends them to out; the section and
// the groups shown carry over from one piece to the next, so the pieces together
// are the text of the whole step. With bodies, the objects' own texts are left out
// and their places marked, in order, to be rendered elsewhere (the headings around
// them are all the writers' state depends on).
class ListingWriter {
public:
    explicit ListingWriter(bool first_output) : first_output_(first_output) {}
    void render(const RenderContext& ctx, size_t from, size_t to, std::string& out,
                std::vector<BodyMark>* bodies = nullptr);

private:
    bool first_output_;
    bool first_section_ = true;
    int section_ = -1;
    std::vector<int> shown_;  // groups whose heading is printed, outermost first
};

// The report's part of a step: its <section> of id "step" and its number in the
// program, each BY group's <section> with its heading of id "stepN-byK" (K the BY
// group's number in the step), the heading of the graphs over all BY groups
// "stepN-all", and each analysis heading of id "stepN-byK-aJ" (or "stepN-aJ"
// outside the BY groups; J counts the headings of the BY group, or of the step
// outside them). The step's contents list, which links to all of them, follows its
// last BY group at the end of the step's section (the groups are known only then),
// and a link at the step's top leads to it; the report moves it under that link when
// it takes its place (place() tells where the list stands). Above kGroupedAbove BY groups the list
// holds them in runs, each folded under its name: of one value of the first BY
// variable when that makes 2 to kGroupedAbove runs, else of 100, 1,000, ...
// consecutive groups, 100 runs at most, named by their first and last groups'
// numbers and headings. The list grows in a scratch file as the step goes.
class HtmlWriter {
public:
    static constexpr long kGroupedAbove = 1000;

    HtmlWriter();
    ~HtmlWriter();
    HtmlWriter(const HtmlWriter&) = delete;
    HtmlWriter& operator=(const HtmlWriter&) = delete;

    // The step's <section>, its heading and the link to its contents: the first bytes
    // of the step's part, which out begins.
    void begin(const RenderContext& ctx, int step_number, std::string& out);
    void render(const RenderContext& ctx, size_t from, size_t to, std::string& out,
                std::vector<BodyMark>* bodies = nullptr);
    // Closes what is open of the step's BY groups and groups.
    void close(std::string& out);
    // The step's contents list, appended to out, which goes to ctx.drain as it grows;
    // false when its scratch file could not be written or read back.
    bool contents(const RenderContext& ctx, std::string& out);
    // Closes the step's <section>.
    void end(std::string& out) { out += kEnd; }
    // close, contents and end.
    bool finish(const RenderContext& ctx, std::string& out);
    // Where the contents list stands in the step's part, once end wrote it.
    ContentsPlace place() const { return {head_, list_, static_cast<int64_t>(kEnd.size())}; }

private:
    static constexpr std::string_view kEnd = "</section>\n";
    struct Contents;
    void close_groups(size_t keep, std::string& out);
    int64_t head_ = 0, list_ = 0;  // the bytes of begin's text and of the contents list
    std::string step_id_;
    int section_ = -1;
    bool in_by_ = false;
    std::string section_id_;  // of the BY group open, else the step's
    int headings_ = 0;        // analysis headings of the BY group open
    int step_headings_ = 0;   // analysis headings of the step outside its BY groups
    int together_ = 0;        // headed parts after the BY groups so far
    std::vector<int> open_;   // groups whose <section> is open
    std::unique_ptr<Contents> contents_;
};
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
// The same, appended to out.
void append_html_text(std::string& out, std::string_view text, const std::string& encoding);

}  // namespace host::out
