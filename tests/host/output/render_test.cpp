// Rendering: cell formatting shared by both outputs, the report's transcoding and
// escaping, the listing's pages and the report's structure.
#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "host/output/render.h"
#include "host/output/spent.h"
#include "missing.h"

namespace {

using host::out::Column;
using host::out::Kind;
using host::out::Object;
using host::out::Store;
using host::out::Value;

Column column(int type, int width, int decimals, int tag337 = 0, const char* format = "") {
    Column c;
    c.type = type;
    c.width = width;
    c.decimals = decimals;
    c.tag337 = tag337;
    c.format = format;
    return c;
}

TEST(Cells, FormatsByColumnKind) {
    struct Case {
        const char* what;
        Column col;
        Value v;
        const char* text;
    };
    const double m = qm_abi::missing_value();
    const Case cases[] = {
        {"count", column(4, 4, 0), Value::of_int(36, Value::Count), "36"},
        {"integer, negative", column(3, 4, 0), Value::of_int(-12), "-12"},
        {"fixed decimals", column(5, 10, 2), Value::of_double(2.345678), "2.35"},
        {"fixed wider than the width", column(5, 4, 2), Value::of_double(123456.5), "123456.50"},
        {"decimals 84: best in the width", column(5, 10, 84), Value::of_double(1.0 / 3.0), "0.33333333"},
        {"TAG337: best in width 9", column(5, 9, -1, 1), Value::of_double(140.7777778), "140.77778"},
        {"TAG337 2, large", column(5, 9, -1, 2), Value::of_double(123456789012.0), "1.2346E11"},
        {"ordinary missing", column(5, 9, -1, 1), Value::of_double(m), "."},
        {"special missing", column(5, 9, 2), Value::of_double(qm_abi::special_missing('B')), "B"},
        {"named format", column(5, -1, -1, 0, "PVALUE6."), Value::of_double(0.00001), "<.0001"},
        {"percent format", column(5, -1, -1, 0, "PERCENT8.3"), Value::of_double(0.0125), "1.250%"},
        {"date format given as a bare name with a width", column(5, 7, -1, 0, "MONYY"), Value::of_double(22281),
         "JAN2021"},
        {"format widens rather than cut", column(5, 3, -1, 0, "8.2"), Value::of_double(12345.678), "12345.68"},
        {"missing through a format", column(5, 7, -1, 0, "MONYY"), Value::of_double(m), "."},
        {"text keeps leading and drops trailing blanks", column(6, -1, -1), Value::of_text(" ab  "), " ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(host::out::cell_text(c.col, c.v), c.text);
    }
}

TEST(Report, TranscodesTheSessionEncoding) {
    struct Case {
        const char* what;
        std::string in;
        const char* encoding;
        std::string out;
    };
    const Case cases[] = {
        {"ASCII stays", "Units sold", "", "Units sold"},
        {"latin-1 letter", "caf\xE9", "", "caf\xC3\xA9"},
        {"tab and line feed stay", "a\tb\nc", "", "a\tb\nc"},
        {"other C0 controls",
         std::string("a\x01"
                     "b\x1F",
                     4),
         "",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},
        {"C1 range of ISO-8859-1", "\x80\x9F", "", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"windows-1252 euro, dash and quotes", "\x80\x96\x93\x94", "windows-1252",
         "\xE2\x82\xAC\xE2\x80\x93\xE2\x80\x9C\xE2\x80\x9D"},
        {"windows-1252 unassigned bytes", "\x81\x8D\x8F\x90\x9D", "windows-1252",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"windows-1252 high letter", "\xFF", "windows-1252", "\xC3\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(host::out::to_utf8(c.in, c.encoding), c.out);
    }
    EXPECT_EQ(host::out::html_text("<script>&\"]]>'", ""), "&lt;script&gt;&amp;&quot;]]&gt;&#39;");
    EXPECT_EQ(host::out::html_text("2(*ESC*){unicode pi} and (*ESC*){unicode '221e'x} (*ESC*){other}", ""),
              "2\xCF\x80 and \xE2\x88\x9E (*ESC*){other}");
    EXPECT_EQ(host::out::expand_escapes_plain("(*ESC*){unicode pi}/4"), "pi/4");
}

// A step with a factoid before the BY groups, two BY groups with a group and a
// table each (one hidden object), and a graph.
Store sample_store() {
    Store s;
    s.proc_heading = "The VELMORANTH Procedure";
    auto add = [&](Object o) {
        int k = s.add_object(std::move(o));
        s.place(k);
    };
    Object f;
    f.kind = Kind::Factoid;
    f.templ = "zeq.Velmoranth.DataSet";
    f.label = "Input <Data> Set";
    f.entries = {{"Name", Value::of_text("EX.SALES"), "", 8}, {"Length of Seasonal Cycle", Value::of_int(12), "", -1}};
    add(f);
    for (int g = 1; g <= 2; ++g) {
        s.begin_by_group("store=s" + std::to_string(g));
        s.open_group({"Variable", "units & more", "_NAME_", true, 0});
        Object t;
        t.kind = Kind::Data;
        t.templ = "zeq.Velmoranth.TrendStatistics";
        t.label = "Trend Statistics";
        Column obs = column(4, 4, 0);
        obs.name = "Obs";
        obs.label = "Obs";
        Column mean = column(5, 9, -1, 1);
        mean.name = "Mean";
        mean.label = "Arithmetic Mean Value";
        t.columns = {obs, mean};
        t.rows = {{Value::of_int(1, Value::Count), Value::of_double(2.5)},
                  {Value::of_int(2, Value::Count), Value::of_double(qm_abi::missing_value())}};
        t.dynamics = {{"Variable", Value::of_text("units")},
                      {"VariableLabel", Value::of_text("Units \xE9")},
                      {"Seasonality", Value::of_int(12)}};
        add(t);
        Object hidden = t;
        hidden.hidden = true;
        hidden.label = "Hidden table";
        add(hidden);
        s.close_all_groups();
    }
    s.end_by_groups();
    Object graph;
    graph.kind = Kind::Graph;
    graph.name = "SeriesPlot";
    graph.label = "Series Plot";
    graph.templ = "zeq.Velmoranth.Graphics.SeriesPlot";
    graph.dynamics = {{"Title", Value::of_text("Series of units")}};
    add(graph);
    return s;
}

TEST(Listing, PagesHeadingsAndTables) {
    Store s = sample_store();
    host::out::RenderContext ctx;
    ctx.store = &s;
    std::string first = host::out::render_listing(ctx, true);
    EXPECT_NE(first.front(), '\f') << "the run's first output starts without a form feed";
    // one form feed before each BY group; the step's part after them holds only a
    // graph, not shown without graphics
    EXPECT_EQ(std::count(first.begin(), first.end(), '\f'), 2);
    EXPECT_NE(first.find("-------- store=s1 --------"), std::string::npos);
    EXPECT_NE(first.find("-------- store=s2 --------"), std::string::npos);
    EXPECT_NE(first.find("Name                        EX.SALES"), std::string::npos) << first;
    EXPECT_NE(first.find("Variable units (Units \xE9)"), std::string::npos) << "the listing keeps the bytes";
    EXPECT_EQ(first.find("Seasonality"), std::string::npos) << "a variable its template does not show";
    EXPECT_EQ(first.find("Hidden table"), std::string::npos);
    EXPECT_EQ(first.find("[graph]"), std::string::npos) << "graphs only with graphics";
    // the header wraps at its words (a longer word widens the column to 10); numbers
    // are right-aligned
    EXPECT_NE(first.find("      Arithmetic\n"), std::string::npos) << first;
    EXPECT_NE(first.find(" Obs  Mean Value\n"), std::string::npos) << first;
    EXPECT_NE(first.find("   1         2.5\n"), std::string::npos) << first;
    EXPECT_NE(first.find("   2           .\n"), std::string::npos) << first;
    std::string later = host::out::render_listing(ctx, false);
    EXPECT_EQ(later.front(), '\f') << "a later step starts a page";
    ctx.graphics = true;
    std::string with_graphs = host::out::render_listing(ctx, true);
    EXPECT_EQ(std::count(with_graphs.begin(), with_graphs.end(), '\f'), 3);
    EXPECT_NE(with_graphs.find("\n[graph] Series of units\n"), std::string::npos) << "a graph's title alone";
}

TEST(Report, IsWellFormedAndEscaped) {
    Store s = sample_store();
    host::out::RenderContext ctx;
    ctx.store = &s;
    std::string doc = host::out::html_document(host::out::render_html_step(ctx, 1));
    xmlDocPtr x = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "report.html", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ASSERT_NE(x, nullptr) << doc;
    xmlFreeDoc(x);
    EXPECT_NE(doc.find("<caption>Input &lt;Data&gt; Set</caption>"), std::string::npos);
    EXPECT_NE(doc.find("<h3 id=\"step1-by1-a1\">units &amp; more</h3>"), std::string::npos);
    EXPECT_NE(doc.find("Variable units (Units \xC3\xA9)"), std::string::npos);
    EXPECT_EQ(doc.find("Hidden table"), std::string::npos);
    EXPECT_NE(doc.find("<figcaption>Series Plot</figcaption>"), std::string::npos);
    EXPECT_EQ(doc.find("<script"), std::string::npos);
    EXPECT_EQ(std::count(doc.begin(), doc.end(), '\f'), 0);
    // sections: the step, two BY groups, a group in each
    size_t sections = 0;
    for (size_t p = 0; (p = doc.find("<section", p)) != std::string::npos; ++p) ++sections;
    EXPECT_EQ(sections, 5u);
    EXPECT_NE(doc.find("<thead>"), std::string::npos);
    EXPECT_NE(doc.find("<tbody>"), std::string::npos);
}

// A step of `groups` BY groups, each headed heading(g) (its first `first` bytes the
// first BY variable's), with an analysis group holding a factoid and a group in it.
Store by_groups_store(int groups, const std::function<std::string(int)>& heading, size_t first) {
    Store s;
    s.proc_heading = "The VELMORANTH Procedure";
    for (int g = 1; g <= groups; ++g) {
        s.begin_by_group(heading(g), first);
        s.open_group({"Variable", "x & y", "_NAME_", true, 0});
        s.open_group({"Correlation", "Correlation Analysis", "", false, 0});
        Object f;
        f.kind = Kind::Factoid;
        f.templ = "zeq.Velmoranth.DataSet";
        f.label = "Variable Information";
        f.entries = {{"Name", Value::of_text("x"), "", 8}};
        const int k = s.add_object(std::move(f));
        s.place(k);
        s.close_all_groups();
    }
    s.end_by_groups();
    return s;
}

std::vector<std::string> matches(const std::string& text, const char* pattern) {
    std::vector<std::string> out;
    const std::regex re(pattern);
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) out.push_back((*it)[1].str());
    return out;
}

// The names of the runs of 100 consecutive BY groups g=1, g=2, ...: their numbers and
// the BY values of their first and last groups.
std::vector<std::string> hundreds_of(int groups) {
    std::vector<std::string> names;
    for (int first = 1; first <= groups; first += 100) {
        const std::string a = std::to_string(first), b = std::to_string(std::min(first + 99, groups));
        names.push_back("BY groups " + a + "-" + b + ": g=" + a + " to g=" + b);
    }
    return names;
}

// Every BY group and analysis heading of a step has an id of its own, made of the
// step's number, the group's and the heading's; the contents list at the step's
// end links to each of them in order. Above 1,000 BY groups the list folds them: by
// the first BY variable's values, or in runs of 100 when those are one a group.
TEST(Report, AnchorsAndContentsOfAStep) {
    struct Case {
        const char* what;
        int groups;
        std::function<std::string(int)> heading;
        size_t first;
        std::vector<std::string> folds;  // the summaries of the folded runs
    } cases[] = {
        {"three BY groups", 3, [](int g) { return "g=" + std::to_string(g) + " <" + std::to_string(g) + ">"; }, 3, {}},
        {"1,001 BY groups, two values of the first BY variable",
         1001,
         [](int g) { return std::string(g <= 400 ? "r=a" : "r=b") + " g=" + std::to_string(g); },
         3,
         {"r=a", "r=b"}},
        {"1,001 BY groups of one BY variable", 1001, [](int g) { return "g=" + std::to_string(g); }, std::string::npos,
         hundreds_of(1001)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store s = by_groups_store(c.groups, c.heading, c.first);
        host::out::RenderContext ctx;
        ctx.store = &s;
        const std::string doc = host::out::html_document(host::out::render_html_step(ctx, 7));
        xmlDocPtr x = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "report.html", nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
        ASSERT_NE(x, nullptr);
        xmlFreeDoc(x);
        std::vector<std::string> want;
        for (int g = 1; g <= c.groups; ++g)
            for (const char* part : {"", "-a1", "-a2"}) want.push_back("step7-by" + std::to_string(g) + part);
        const std::vector<std::string> ids = matches(doc, R"re( id="([^"]*)")re");
        std::vector<std::string> headed = {"step7", "step7-contents"};
        headed.insert(headed.begin() + 1, want.begin(), want.end());
        EXPECT_EQ(ids, headed);
        EXPECT_NE(doc.find("<h2 id=\"step7-by2\">" + host::out::html_text(c.heading(2), "") + "</h2>"),
                  std::string::npos);
        // the link at the step's top, then the list in order
        std::vector<std::string> links = {"step7-contents"};
        links.insert(links.end(), want.begin(), want.end());
        EXPECT_EQ(matches(doc, R"re(href="#([^"]*)")re"), links);
        EXPECT_LT(doc.find("<nav class=\"contents\" id=\"step7-contents\">"), doc.rfind("</section>"));
        EXPECT_GT(doc.find("<nav class=\"contents\""), doc.rfind("<h2 id=\"step7-by"));
        EXPECT_EQ(matches(doc, "<summary>([^<]*)</summary>"), c.folds);
        // every BY group's entry is inside a fold, the last one too
        if (!c.folds.empty()) {
            const size_t last = doc.rfind("</details>");
            EXPECT_LT(doc.find("href=\"#step7-by" + std::to_string(c.groups) + "\""), last);
            EXPECT_EQ(doc.find("href=\"#step7-by", last), std::string::npos);
        }
    }
}

// A contents list longer than the drain's limit reaches the drain a chunk at a time
// (the text never holds the limit's worth of bytes, nor twice that as it would
// grow to by itself), a shorter one is built whole; the bytes are those of the list
// built without a drain either way.
TEST(Report, ContentsListGoesToTheDrainAsItIsRead) {
    const size_t usual = host::out::kept_memory_limit();
    constexpr size_t kLimit = 256 << 10;
    host::out::set_kept_memory_limit(kLimit);
    struct Case {
        const char* what;
        int groups;
        bool long_list;
    } cases[] = {{"three BY groups", 3, false}, {"3,000 BY groups", 3000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store s = by_groups_store(
            c.groups, [](int g) { return "g=" + std::to_string(g); }, std::string::npos);
        // the step rendered, then its contents list
        auto list = [&](host::out::RenderContext& ctx, std::string& out) {
            ctx.store = &s;
            host::out::HtmlWriter w;
            std::string body;
            w.begin(ctx, 1, body);
            w.render(ctx, 0, s.placements().size(), body);
            w.close(body);
            return w.contents(ctx, out);
        };
        host::out::RenderContext plain;
        std::string whole;
        EXPECT_TRUE(list(plain, whole));
        EXPECT_FALSE(plain.known_long);
        ASSERT_EQ(whole.size() > kLimit, c.long_list);
        // takes what it is handed as the printer's does: at the limit, or all of a text
        // known to be long
        host::out::RenderContext drained;
        std::string taken, rest;
        size_t most_room = 0;
        const std::function<void(std::string&)> drain = [&](std::string& out) {
            most_room = std::max(most_room, out.capacity());
            if (taken.empty() && out.size() < kLimit && !drained.known_long) return;
            taken += out;
            out.clear();
        };
        drained.drain = &drain;
        EXPECT_TRUE(list(drained, rest));
        EXPECT_EQ(drained.known_long, c.long_list);
        EXPECT_EQ(taken + rest, whole);
        EXPECT_EQ(!taken.empty(), c.long_list);
        if (c.long_list) {
            EXPECT_LT(std::max(most_room, rest.capacity()), kLimit / 2);
        }
    }
    host::out::set_kept_memory_limit(usual);
}

// An object whose reference went out is packed away once rendered and comes back
// whole, field by field, when a ref reads it; the others are forgotten.
TEST(Store, KeptObjectsComeBackWholeThroughTheirRefs) {
    Store s;
    Object t;
    t.kind = Kind::Data;
    t.name = "StatisticsSummary";
    t.label = "Summary of the Variables";
    t.label2 = "second label";
    t.templ = "zeq.Velmoranth.StatisticsSummary";
    t.hidden = true;
    t.accumulate = true;
    t.row_count = 2;
    t.columns_ended = t.closed = true;
    t.ref_given = true;
    t.dynamics = {{"First", Value::of_text("")}, {"Seasonality", Value::of_int(12)}};
    t.properties = {{"Nobs", Value::of_int(240, Value::Count)}};
    t.entries = {{"Mean", Value::of_double(2.5), "BEST8.", 6}};
    Column name = column(6, -1, -1);
    name.name = "Variable";
    name.label = "Name of the Variable";
    name.length = 8;
    name.properties = {{"Align", Value::of_text("left")}};
    Column mean = column(5, 9, 84, 1, "PVALUE6.");
    mean.name = "Mean";
    t.columns = {name, mean};
    t.rows = {{Value::of_text("units   "), Value::of_double(qm_abi::special_missing('B'))},
              {Value::of_text(std::string(300, 'x')), Value::of_double(-0.0)}};
    t.refs = {7, 0};
    const Object original = t;
    const int kept = s.add_object(t);
    s.place(kept);
    Object other = original;
    other.ref_given = false;
    const int forgotten = s.add_object(other);
    s.place(forgotten);
    s.forget_rendered(2, true);
    EXPECT_FALSE(s.objects().alive(0)) << "packed away";
    EXPECT_EQ(s.object(kept), nullptr) << "a forgotten object takes no call";
    const Object* back = s.object_of_ref(s.ref_of(kept));
    ASSERT_NE(back, nullptr);
    auto same_value = [](const Value& a, const Value& b) {
        return a.kind == b.kind && a.i == b.i && a.text == b.text && std::memcmp(&a.d, &b.d, sizeof a.d) == 0;
    };
    auto same_named = [&](const std::vector<host::out::Named>& a, const std::vector<host::out::Named>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](const auto& x, const auto& y) {
                   return x.name == y.name && same_value(x.value, y.value);
               });
    };
    EXPECT_EQ(back->name, original.name);
    EXPECT_EQ(back->label, original.label);
    EXPECT_EQ(back->label2, original.label2);
    EXPECT_EQ(back->templ, original.templ);
    EXPECT_TRUE(back->hidden && back->accumulate && back->columns_ended && back->closed && back->placed &&
                back->ref_given);
    EXPECT_EQ(back->row_count, 2);
    EXPECT_TRUE(same_named(back->dynamics, original.dynamics));
    EXPECT_TRUE(same_named(back->properties, original.properties));
    ASSERT_EQ(back->entries.size(), 1u);
    EXPECT_EQ(back->entries[0].label, "Mean");
    EXPECT_TRUE(same_value(back->entries[0].value, original.entries[0].value));
    EXPECT_EQ(back->entries[0].format, "BEST8.");
    EXPECT_EQ(back->entries[0].width, 6);
    ASSERT_EQ(back->columns.size(), 2u);
    for (size_t c = 0; c < 2; ++c) {
        const Column& a = back->columns[c];
        const Column& b = original.columns[c];
        EXPECT_TRUE(a.name == b.name && a.label == b.label && a.templ == b.templ && a.format == b.format) << c;
        EXPECT_TRUE(a.type == b.type && a.width == b.width && a.decimals == b.decimals && a.tag337 == b.tag337 &&
                    a.length == b.length)
            << c;
        EXPECT_TRUE(same_named(a.properties, b.properties)) << c;
    }
    ASSERT_EQ(back->rows.size(), 2u);
    for (size_t r = 0; r < 2; ++r) {
        ASSERT_EQ(back->rows[r].size(), 2u);
        for (size_t c = 0; c < 2; ++c) EXPECT_TRUE(same_value(back->rows[r][c], original.rows[r][c])) << r << "," << c;
    }
    EXPECT_EQ(back->refs, original.refs);
    // the one whose reference never went out is gone
    EXPECT_EQ(s.object_of_ref(s.ref_of(forgotten)), nullptr);
}

// BY group after BY group rendered and forgotten: the store keeps no object, group or
// section of them, and every object whose reference went out reads back, the first
// of the step as well as the last, with every BY group's heading.
TEST(Store, ForgottenBYGroupsLeaveOnlyWhatRefsRead) {
    Store s;
    Object step;
    step.kind = Kind::Factoid;
    step.name = "DataSet";
    step.closed = step.ref_given = true;
    const int first = s.add_object(step);
    s.place(first);
    constexpr int kGroups = 40000;  // more kept objects than the scratch file's index holds in memory
    const std::string padding(40, 'p');
    for (int g = 1; g <= kGroups; ++g) {
        s.begin_by_group("shop=" + std::to_string(g));
        const int group = s.open_group({"Variable", "", "_NAME_", true, 0});
        Object o;
        o.kind = Kind::Data;
        o.name = "Series" + std::to_string(g) + padding;
        o.closed = o.columns_ended = true;
        o.ref_given = g % 3 != 0;
        o.rows = {{Value::of_double(g), Value::of_text(padding + std::to_string(g))}};
        s.place(s.add_object(o));
        s.close_group(group);
        s.forget_rendered(s.placements().size(), true);
        EXPECT_EQ(s.object_of_ref(s.ref_of(first))->name, "DataSet");
    }
    s.end_by_groups();
    EXPECT_TRUE(s.objects().empty());
    EXPECT_TRUE(s.groups().empty());
    size_t sections = 0;
    for (const auto& sec : s.sections()) sections += sec.ordinal == 0 || sec.ordinal == kGroups;
    EXPECT_EQ(sections, 2u) << "only the last BY group's section and the current one stay";
    EXPECT_EQ(std::distance(s.sections().begin(), s.sections().end()), 2);
    for (int g : {1, 2, 3, 4096, 32767, 32768, 32769, kGroups - 1, kGroups}) {
        SCOPED_TRACE(g);
        std::string heading;
        ASSERT_TRUE(s.by_group_heading(g, heading));
        EXPECT_EQ(heading, "shop=" + std::to_string(g));
        const Object* o = s.object_of_ref(s.ref_of(g));
        if (g % 3 == 0) {
            EXPECT_EQ(o, nullptr);
            continue;
        }
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->name, "Series" + std::to_string(g) + padding);
        ASSERT_EQ(o->rows.size(), 1u);
        EXPECT_EQ(o->rows[0][0].d, g);
        EXPECT_EQ(o->rows[0][1].text, padding + std::to_string(g));
    }
    std::string heading;
    EXPECT_FALSE(s.by_group_heading(kGroups + 1, heading));
    EXPECT_FALSE(s.by_group_heading(0, heading));
}

// A rendered object kept to make later ones of keeps the room of short rows, not of
// long ones: else every object kept would in time hold the room of the longest.
TEST(Spent, KeepsTheRoomOfShortRowsOnly) {
    struct Case {
        const char* what;
        size_t rows;
        bool room_kept;
    };
    const Case cases[] = {{"short", 8, true}, {"a few hundred", 240, false}, {"long", 4096, false}};
    for (const Case& c : cases) {
        host::out::Spent parts;
        auto o = std::make_unique<Object>();
        o->kind = Kind::Data;
        for (size_t r = 0; r < c.rows; ++r) {
            o->rows.begin_row();
            o->rows.add_cell(Value::of_double(static_cast<double>(r)));
            o->rows.add_cell(Value::of_text("cell"));
        }
        const size_t room = o->rows.room_bytes();
        parts.keep(std::move(o));
        const std::unique_ptr<Object> again = parts.object();
        EXPECT_TRUE(again->rows.empty()) << c.what;
        EXPECT_EQ(again->rows.room_bytes() == room, c.room_kept) << c.what;
        EXPECT_EQ(again->rows.room_bytes() == 0, !c.room_kept) << c.what;
    }
}

TEST(Registry, FindsTemplatesWhateverTheirCase) {
    EXPECT_NE(host::out::find_template("ZEQ.VELMORANTH.DISTRIBUTIONPARAMETERESTIMATES"), nullptr);
    EXPECT_NE(host::out::find_template("zeq.Velmoranth.DataSet"), nullptr);
    EXPECT_EQ(host::out::find_template("zeq.Velmoranth.DataSetX"), nullptr);
    EXPECT_EQ(host::out::find_template("../zeq.Velmoranth.DataSet"), nullptr);
}

}  // namespace
