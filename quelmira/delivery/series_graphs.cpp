// The Series graph data object of a variable and its series, correlation and
// decomposition plots.
#include <algorithm>
#include <cstring>

#include "delivery/delivery.h"
#include "delivery/graph_data.h"
#include "frame/abi/template_paths.h"
#include "frame/host_calls.h"
#include "frame/plot_requests.h"
#include "frame/runstate.h"

using namespace dlv;

namespace {

using Request = decltype(ZTSPROC::req);

// Ties a request flag to the graph it asks for. The flag is a pointer to member, so one loop can
// test it against the step's requests and also pass it to request_group.
struct SeriesPlot {
    uint8_t Request::*flag;  // its analysis group comes from the request list
    GraphKind kind;
};

// Drawn from top to bottom. Rows of one analysis group should stay next to each other, since the
// group is closed and reopened whenever the code changes from one row to the next. A flag may
// stand in two rows: plots_acf draws both ACFPlot and ACFNORMPlot.
constexpr SeriesPlot kPlots[] = {
    {&Request::plots_series, {"SeriesPlot", 6230, qm_templates::kSeriesPlot, 6232}},
    {&Request::plots_residual, {"ResidualPlot", 6231, qm_templates::kResidualPlot, 6233}},
    {&Request::plots_histogram, {"SeriesHistogram", 6235, qm_templates::kSeriesHistogram, 6236}},
    {&Request::plots_cycles, {"CyclePlot", 6890, qm_templates::kSeasonalCyclePlot, 6891}},
    {&Request::plots_corr, {"CorrelationPlots", 6240, qm_templates::kCorrelationPlots, 6245}},
    {&Request::plots_acf, {"ACFPlot", 6241, qm_templates::kACFPlot, 6246}},
    {&Request::plots_acf, {"ACFNORMPlot", 6291, qm_templates::kACFNORMPlot, 6295}},
    {&Request::plots_pacf, {"PACFPlot", 6242, qm_templates::kPACFPlot, 6247}},
    {&Request::plots_pacf, {"PACFNORMPlot", 6292, qm_templates::kPACFNORMPlot, 6296}},
    {&Request::plots_iacf, {"IACFPlot", 6243, qm_templates::kIACFPlot, 6248}},
    {&Request::plots_iacf, {"IACFNORMPlot", 6293, qm_templates::kIACFNORMPlot, 6297}},
    {&Request::plots_wn, {"WhiteNoiseProbabilityPlot", 6274, qm_templates::kWhiteNoiseProbabilityPlot, 6278}},
    {&Request::plots_wn, {"WhiteNoiseLogProbabilityPlot", 6284, qm_templates::kWhiteNoiseLogProbabilityPlot, 6288}},
    {&Request::plots_decomp, {"DecompositionPlots", 6850, qm_templates::kDecompositionPlots, 6870}},
    {&Request::plots_sa, {"SeasonallyAdjustedPlot", 6851, qm_templates::kSeasonallyAdjustedPlot, 6871}},
    {&Request::plots_pcsa, {"PercentChangeAdjustedPlot", 6852, qm_templates::kPercentChangeAdjustedPlot, 6872}},
    {&Request::plots_tcc, {"TrendCycleComponentPlot", 6853, qm_templates::kTrendCycleComponentPlot, 6873}},
    {&Request::plots_sic,
     {"SeasonalIrregularComponentPlot", 6854, qm_templates::kSeasonalIrregularComponentPlot, 6874}},
    {&Request::plots_sc, {"SeasonalComponentPlot", 6855, qm_templates::kSeasonalComponentPlot, 6875}},
    {&Request::plots_tcs, {"TrendCycleSeasonalPlot", 6856, qm_templates::kTrendCycleSeasonalPlot, 6876}},
    {&Request::plots_ic, {"IrregularComponentPlot", 6857, qm_templates::kIrregularComponentPlot, 6877}},
    {&Request::plots_tc, {"TrendComponentPlot", 6861, qm_templates::kTrendComponentPlot, 6881}},
    {&Request::plots_cc, {"CycleComponentPlot", 6862, qm_templates::kCycleComponentPlot, 6882}},
};

}  // namespace

std::span<const GraphKind> dlv::series_graph_kinds() {
    // Built on the first call and not changed afterwards, so the returned span stays valid. The
    // kinds are copied out because in kPlots they lie between the flags and cannot be spanned
    // directly.
    static const std::vector<GraphKind> kinds = [] {
        std::vector<GraphKind> v;
        for (const SeriesPlot& p : kPlots) v.push_back(p.kind);
        return v;
    }();
    return kinds;
}

// Publishes one "Series" data object, fills its rows from the group's work values, then draws each
// requested plot from the reference that the publish left in d.graph_ref. The manager must exist,
// so the delivery session has to be opened first.
void emit_series_graphs(ZTSPROC* s) {
    const auto& r = s->req;
    ZTSDLV& d = s->dlv;
    // Both must be off to leave here: a step that wants only thumbnails still goes on.
    if (r.plots_none && r.thumb_none) return;
    if (!d.manager) return;
    ZTSGROUP& g = s->group;
    ZTSCUR& c = s->cur;
    const int32_t n = g.periods;
    const int32_t seasonality = seasonality_in_effect(s);
    // Guards both the two column definitions and the filling of their fields. The test of
    // season_index also keeps the row loop from reading a missing array.
    const bool cycles = seasonality > 1 && r.plots_cycles && g.season_index;
    const int32_t obs_width = column_width_for_count(n);
    const int32_t decimals = decimals_for_range(n, g.work);

    ZDLVOBJ* obj = create_data(s, "Series", host_output_msg_item(719, 6200), -1, false);  // "Series Values"
    if (obj) {
        // Each column is bound to the address of a field in s->dlv. add_row takes only the object,
        // so a row's values travel through these fields, which must stay in place until the data
        // object is closed.
        obs_column(obj, host_output_msg_item(719, 6210), obs_width, &d.obs);  // "Observation"
        time_column(s, obj, &d.time);
        if (cycles) {
            column_count(obj, "Cycle", host_output_msg_item(719, 6215), DLVCOL_COUNT, obs_width, &d.cycle);  // "Cycle"
            column_count(obj, "Season", host_output_msg_item(719, 6216), DLVCOL_COUNT,
                         column_width_for_count(seasonality),  // "Season"
                         &d.season);
        }
        // The column keeps the fixed name "Series", which the template variables refer to, while
        // its label is the variable's own name.
        value_column(obj, "Series", literal(c.name.text, c.name.length), 11, decimals, &d.series);
        end_columns(obj);
        ZTSLABEL idlabel{};
        std::vector<Dynamic> dyn = {
            time_dyn(s),
            dyn_text("Cycle", "Cycle", 5),
            dyn_text("Season", "Season", 6),
            dyn_text("Series", "Series", 6),
            variable_dyn(s),
            variable_label_dyn(s),
            id_dyn(s),
            idlabel_dyn(s, 6212, idlabel),
            idformat_dyn(s),
            idtype_dyn(s),
        };
        append_settings(dyn, s, s->an.nlag);
        dyn.push_back(dyn_int("VARIABLEINDEX", d.variable_index));
        // The publish comes before the rows. It clears d.graph_ref first, so after a failure the
        // reference is 0 and not that of the previous variable.
        const uint64_t handle =
            publish_graph_data(s, obj, qm_templates::kSeries, graph_data_hidden(s), dyn, &d.graph_ref);
        // The series keeps its own copy because d.graph_ref is overwritten at the next variable.
        if (c.series) c.series->series_ref = d.graph_ref;
        int32_t cycle = 0;
        for (int32_t i = 0; i < n; ++i) {
            d.obs = i + 1;
            d.time = period_time(s, i);
            d.series = g.work[i];
            if (cycles) {
                const int32_t k = g.season_index[i];
                // A cycle begins at the first row and at each season index 0; one test for both
                // keeps a first row with index 0 from counting twice. With seasonality 4 and
                // indexes 2, 3, 0, 1 the cycles are 1, 1, 2, 2 and the seasons 3, 4, 1, 2.
                if (i == 0 || k == 0) ++cycle;
                d.season = k + 1;
                d.cycle = cycle;
            }
            add_row(obj);
        }
        // The handle is released only after the last row is sent and the object closed.
        close_data(obj);
        release(s, handle);
    } else {
        // no data object: the plots get no rows of an earlier one
        d.graph_ref = 0;
        if (c.series) c.series->series_ref = 0;
    }

    const GraphRefs refs = graph_refs(d.graph_ref, d.variable_ref);
    int open = 0;
    // Switches the analysis group only when the code changes, so neighbouring plots share one
    // group. The value 0 in open means that none is open, and open_analysis_group closes the old
    // group itself.
    auto group = [&](int code) {
        if (open == code) return;
        open_analysis_group(s, code);
        open = code;
    };
    for (const SeriesPlot& p : kPlots) {
        // The group follows the table row and is set before the flag is tested, so the switch does
        // not depend on which plots are requested.
        group(requests::request_group(p.flag));
        if (!(r.*p.flag)) continue;
        render_graph(s, p.kind.name, host_output_msg_item(719, p.kind.label), p.kind.templ, refs.refs, refs.count,
                     {title_dyn(p.kind.title, c.name)});
    }
    // No analysis group has code 0, so this only closes the last one.
    group(0);
}
