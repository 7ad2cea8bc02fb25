// The CrossSeries graph data object of a VAR and a CROSSVAR variable and the cross
// plots over it.
#include "delivery/delivery.h"
#include "delivery/graph_data.h"
#include "frame/abi/template_paths.h"
#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "numeric/values.h"

using namespace dlv;

namespace {

using Request = decltype(ZTSPROC::req);

// Ties a plot to the request byte that switches it on, held as a pointer to member so that one
// loop can test every plot. Two entries may share a byte: cross_ccf turns on both CCFPlot and
// CCFNORMPlot.
struct CrossPlot {
    uint8_t Request::*flag;
    GraphKind kind;
};

// The series plot's title is its label message without arguments.
constexpr CrossPlot kPlots[] = {
    {&Request::cross_series, {"CrossSeriesPlot", 6730, qm_templates::kCrossSeriesPlot, 6730}},
    {&Request::cross_ccf, {"CCFPlot", 6741, qm_templates::kCCFPlot, 6742}},
    {&Request::cross_ccf, {"CCFNORMPlot", 6791, qm_templates::kCCFNORMPlot, 6792}},
};

}  // namespace

// Copies the kinds out of kPlots on the first call. The vector is static, so the returned span
// stays valid after the function returns.
std::span<const GraphKind> dlv::cross_graph_kinds() {
    static const std::vector<GraphKind> kinds = [] {
        std::vector<GraphKind> v;
        for (const CrossPlot& p : kPlots) v.push_back(p.kind);
        return v;
    }();
    return kinds;
}

void emit_cross_series_graphs(ZTSPROC* s) {
    const auto& r = s->req;
    ZTSDLV& d = s->dlv;
    if (r.cross_none || !d.manager) return;
    ZTSGROUP& g = s->group;
    ZTSCUR& c = s->cur;
    const int32_t n = g.periods;
    // Cleared before the object is made, because only publishing fills it. If create_data returns
    // null, the reference of an earlier variable pair must not reach the plots below.
    d.cross_series_ref = 0;
    ZDLVOBJ* obj = create_data(s, "CrossSeries", host_output_msg_item(719, 6700), -1, false);  // "Cross Series Values"
    if (obj) {
        // The columns are bound to the addresses of fields in the delivery block, so the row loop
        // only has to change those fields before each add_row.
        obs_column(obj, host_output_msg_item(719, 6710), column_width_for_count(n), &d.obs);  // "Observation"
        time_column(s, obj, &d.time);
        value_column(obj, "Series", literal(c.name.text, c.name.length), 11, decimals_for_range(n, g.work), &d.series);
        value_column(obj, "CrossSeries", literal(c.cross_name.text, c.cross_name.length), 11,
                     decimals_for_range(n, g.cross_work), &d.cross_series);
        end_columns(obj);
        // idlabel_dyn may format its message into this field and build the dynamic on it, so the
        // field is declared where it outlasts the publish call.
        ZTSLABEL idlabel{};
        std::vector<Dynamic> dyn = {
            time_dyn(s),
            dyn_text("Series", "Series", 6),
            dyn_text("CrossSeries", "CrossSeries", 11),
            id_dyn(s),
            idlabel_dyn(s, 6712, idlabel),
            idformat_dyn(s),
            idtype_dyn(s),
            variable_dyn(s),
            dyn_text("ShortVarLabel", c.name.text, c.name.length),
            variable_label_dyn(s),
            dyn_text("CrossVariable", c.cross_name.text, c.cross_name.length),
            dyn_text("ShortCrossLabel", c.cross_name.text, c.cross_name.length),
            dyn_text("CrossLabel", c.cross_label.text, c.cross_label.length),
        };
        append_settings(dyn, s, s->an.cross_nlag);
        const uint64_t handle =
            publish_graph_data(s, obj, qm_templates::kCrossSeries, graph_data_hidden(s), dyn, &d.cross_series_ref);
        // Periods are counted from 0 in the arrays and from 1 in the Obs column, so i = 0 gives
        // Obs 1. Without a cross work array the row is still sent, with a missing cross value.
        for (int32_t i = 0; i < n; ++i) {
            d.obs = i + 1;
            d.time = period_time(s, i);
            d.series = g.work[i];
            d.cross_series = g.cross_work ? g.cross_work[i] : numeric::ordinary_missing();
            add_row(obj);
        }
        close_data(obj);
        release(s, handle);
    }
    // the summary reference is the previous BY group's (the templates draw from the
    // CrossSeries object only)
    const GraphRefs refs = graph_refs(d.cross_series_ref, d.summary_ref_cross);
    for (const CrossPlot& p : kPlots) {
        if (!(r.*p.flag)) continue;
        // Message 6730 takes no arguments, while the CCF titles are formatted with both variable
        // names. Giving another plot an argument-free title means extending this test.
        const Dynamic title =
            p.kind.title == 6730 ? message_dyn("Title", 6730) : title_dyn(p.kind.title, c.name, c.cross_name);
        render_graph(s, p.kind.name, host_output_msg_item(719, p.kind.label), p.kind.templ, refs.refs, refs.count,
                     {title});
    }
}
