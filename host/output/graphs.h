// The graph templates of the report: each builds a plot model from the graph's
// values and the rows of its first data reference; the SVG writer draws it. The
// graph data objects' own templates render as tables.
#pragma once

#include <string_view>

#include "host/output/plot.h"
#include "host/output/render.h"

namespace host::out {

// The template of a graph or graph data object path (case-insensitive); null for
// any other path.
const Template* find_graph_template(std::string_view path);
// The plot model of a graph whose template is a graph template (an empty frame
// for any other).
plot::Plot build_plot(const RenderContext& ctx, const Object& graph);
// Whether a graph of this template draws every BY group at once (the BY-group
// vector plots): it belongs to no one group.
bool spans_by_groups(std::string_view templ);
// The heading of the part of a step that holds such graphs.
std::string by_groups_together_heading();
// The heading of a step's contents list, and the name of a run of its BY groups
// there ("BY groups 1-100").
std::string contents_heading();
std::string by_groups_range(long first, long last);
// What stands between the BY values of a run's first and last groups (" to ").
std::string by_groups_between();

}  // namespace host::out
