// Singular spectrum plots, from their internal data objects: the singular values, and
// the series beside its groups.
#include "host/output/graphs_shared.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace host::out::graph {

// Singular spectrum plots, from their internal data objects.
Plot ssa_values_plot(const Graph& gr, Plot p) {
    if (!gr.data) return empty(std::move(p));
    const int ic = gr.column("WindowIndex"), vc = gr.column("SingularValue");
    if (ic < 0 || vc < 0) return empty(std::move(p));
    const std::vector<double> x = gr.values(ic), y = gr.values(vc);
    if (x.empty()) return empty(std::move(p));
    Layer l = layer(LayerKind::Needle, x, y);
    l.width = std::max(1.0, gr.number("NeedleWidth", 1));
    auto [lo, hi] = plot::data_range({&x});
    p.panels.push_back(panel_of(plot::linear_axis(lo - 0.5, hi + 0.5, label(kWindowIndexAxis)), {l},
                                label(kSingularValueAxis), {0.0}));
    return p;
}

namespace {

// A reconstructed group and its series are in one unit: they share the series' axis
// unless the group's range is below a quarter of the series' (a small oscillating
// group would be a flat line there), when the group gets an axis of its own on the
// right. The legend names both lines.
Panel ssa_panel(const Axis& x, Layer series, Layer group, const std::string& series_name,
                const std::string& group_name) {
    series.legend = series_name;
    group.legend = group_name;
    const auto [lo, hi] = plot::data_range({&series.y});
    const auto [glo, ghi] = plot::data_range({&group.y});
    if (ghi - glo >= (hi - lo) / 4) return panel_of(x, {std::move(series), std::move(group)}, series_name);
    return right_scale(x, std::move(series), std::move(group), series_name, group_name);
}

}  // namespace

Plot ssa_results_plot(const Graph& gr, Plot p) {
    if (!gr.data) return empty(std::move(p));
    const int sc = gr.column("Series"), gc = gr.column(gr.text("GroupSeries"));
    if (sc < 0 || gc < 0) return empty(std::move(p));
    const std::vector<double> y = gr.values(sc), g = gr.values(gc);
    TimeAxis t = time_axis(gr, y.size());
    if (!t.ok) return empty(std::move(p));
    p.panels.push_back(ssa_panel(t.axis, layer(LayerKind::Line, t.x, y, "#9ca3af"), layer(LayerKind::Line, t.x, g),
                                 gr.utf8(gr.text("Variable")), gr.utf8(gr.text("CombinedLabel"))));
    return p;
}

Plot ssa_vector_plot(const Graph& gr, Plot p) {
    if (!gr.data) return empty(std::move(p));
    const int ic = gr.column("GroupIndex"), sc = gr.column("Series"), gc = gr.column("GroupSeries");
    if (ic < 0 || sc < 0 || gc < 0) return empty(std::move(p));
    const std::vector<double> y = gr.values(sc), g = gr.values(gc);
    TimeAxis t = time_axis(gr, y.size());
    if (!t.ok) return empty(std::move(p));
    Groups groups = split(gr, ic);
    if (groups.keys.empty()) return empty(std::move(p));
    const std::string variable = gr.utf8(gr.text("Variable"));
    for (size_t k = 0; k < groups.keys.size(); ++k) {
        const std::string title = label(kSsaGroup, groups.keys[k]);
        Panel pn =
            ssa_panel(t.axis, layer(LayerKind::Line, pick(t.x, groups.rows[k]), pick(y, groups.rows[k]), "#9ca3af"),
                      layer(LayerKind::Line, pick(t.x, groups.rows[k]), pick(g, groups.rows[k])), variable, title);
        pn.title = title;
        p.panels.push_back(std::move(pn));
    }
    p.height = std::max(480, std::min(10000, 160 * static_cast<int>(groups.keys.size())));
    return p;
}

}  // namespace host::out::graph
