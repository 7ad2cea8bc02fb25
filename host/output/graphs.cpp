// Graph templates: from a graph's values and its first data reference's rows to a
// plot model. The registry of the templates is here; the plot models are built by
// one file a family of graphs (graphs_shared.h).
#include "host/output/graphs.h"

#include <string>
#include <string_view>
#include <utility>

#include "host/output/graphs_shared.h"
#include "host/text.h"

namespace host::out {

using namespace graph;

namespace {

using Builder = Plot (*)(const Graph&, Plot);

// One row a graph kind: its template, its thumbnail's template (the same drawing, small)
// and how it is drawn; a row without a builder is a graph data object, shown as a table.
struct GraphKind {
    const char* path;
    const char* thumb_path;
    Builder build;
    int columns;
};

const GraphKind kKinds[] = {
    {"zeq.Velmoranth.Series", nullptr, nullptr, 1},
    {"zeq.Velmoranth.SpectraVelMoranth", nullptr, nullptr, 1},
    {"zeq.Velmoranth.CrossSeries", nullptr, nullptr, 1},
    {"zeq.Velmoranth.VectorSeries", nullptr, nullptr, 1},
    {"zeq.Velmoranth.BYVectorSeries", nullptr, nullptr, 1},
    {"zeq.Velmoranth.FrequencyAnalysis", nullptr, nullptr, 1},
    {"zeq.Velmoranth.DiscreteDistribution", nullptr, nullptr, 1},
    {"ZEQ.VELMORANTH.SSAMatrix", nullptr, nullptr, 1},
    {"ZEQ.VELMORANTH.SSASingularValues", nullptr, nullptr, 1},
    {"ZEQ.VELMORANTH.SSAResults", nullptr, nullptr, 1},
    {"ZEQ.VELMORANTH.SSAResultsVector", nullptr, nullptr, 1},
    {"Zeq.VelMoranth.Graphics.SeriesPlot", "zeq.VelMoranth.Graphics.SeriesThumb", &series_plot, 1},
    {"Zeq.VelMoranth.Graphics.ResidualPlot", "zeq.VelMoranth.Graphics.ResidualThumb", &residual_plot, 1},
    {"Zeq.VelMoranth.Graphics.SeriesHistogram", nullptr, &histogram_plot, 1},
    {"zeq.Velmoranth.Graphics.SeasonalCyclePlot", nullptr, &cycle_plot, 1},
    {"Zeq.VelMoranth.Graphics.CrossSeriesPlot", nullptr, &cross_series_plot, 1},
    {"Zeq.VelMoranth.Graphics.VectorSeriesPlot", nullptr, &vector_plot<Overlay::Lines>, 1},
    {"Zeq.VelMoranth.Graphics.VectorSeriesScaledPlot", nullptr, &vector_plot<Overlay::Scaled>, 1},
    {"Zeq.VelMoranth.Graphics.VectorSeriesStackedPlot", nullptr, &vector_plot<Overlay::Stacked>, 1},
    {"Zeq.VelMoranth.Graphics.BYVectorSeriesPlot", nullptr, &by_vector_plot<Overlay::Lines>, 1},
    {"Zeq.VelMoranth.Graphics.BYVectorSeriesStackedPlot", nullptr, &by_vector_plot<Overlay::Stacked>, 1},
    {"Zeq.VelMoranth.Graphics.BYVectorSeriesScaledPlot", nullptr, &by_vector_scaled, 1},
    {"Zeq.VelMoranth.Graphics.FrequencyAnalysisPlot", nullptr, &frequency_plot<Frequency::Analysis>, 1},
    {"Zeq.VelMoranth.Graphics.FrequencyCountsPlot", nullptr, &frequency_plot<Frequency::Counts>, 1},
    {"Zeq.VelMoranth.Graphics.FrequencyValuesPlot", nullptr, &frequency_plot<Frequency::Values>, 1},
    {"Zeq.VelMoranth.Graphics.ProbabilityDistribution", nullptr, &distribution_plot<false>, 1},
    {"Zeq.VelMoranth.Graphics.ZeroModifiedDistribution", nullptr, &distribution_plot<true>, 1},
    {"Zeq.VelMoranth.Graphics.CorrelationPlots", nullptr, &correlation_plot<Corr::All>, 2},
    {"Zeq.VelMoranth.Graphics.ACFPlot", "zeq.VelMoranth.Graphics.ACFThumb", &correlation_plot<Corr::Acf>, 1},
    {"Zeq.VelMoranth.Graphics.ACFNORMPlot", nullptr, &correlation_plot<Corr::AcfNorm>, 1},
    {"Zeq.VelMoranth.Graphics.PACFPlot", "zeq.VelMoranth.Graphics.PACFThumb", &correlation_plot<Corr::Pacf>, 1},
    {"Zeq.VelMoranth.Graphics.PACFNORMPlot", nullptr, &correlation_plot<Corr::PacfNorm>, 1},
    {"Zeq.VelMoranth.Graphics.IACFPlot", "zeq.VelMoranth.Graphics.IACFThumb", &correlation_plot<Corr::Iacf>, 1},
    {"Zeq.VelMoranth.Graphics.IACFNORMPlot", nullptr, &correlation_plot<Corr::IacfNorm>, 1},
    {"Zeq.VelMoranth.Graphics.WhiteNoiseProbabilityPlot", "zeq.VelMoranth.Graphics.WhiteNoiseThumb",
     &correlation_plot<Corr::WnProb>, 1},
    {"Zeq.VelMoranth.Graphics.WhiteNoiseLogProbabilityPlot", nullptr, &correlation_plot<Corr::WnLogProb>, 1},
    {"Zeq.VelMoranth.Graphics.DecompositionPlots", nullptr, &decomposition_panels, 1},
    {"zeq.Velmoranth.Graphics.SeasonallyAdjustedPlot", "zeq.VelMoranth.Graphics.SeasonallyAdjustedThumb",
     &decomposition_plot<Sa>, 1},
    {"zeq.Velmoranth.Graphics.PercentChangeAdjustedPlot", "zeq.VelMoranth.Graphics.PercentChangeAdjustedThumb",
     &decomposition_plot<Pcsa>, 1},
    {"zeq.Velmoranth.Graphics.TrendCycleComponentPlot", "zeq.VelMoranth.Graphics.TrendCycleComponentThumb",
     &decomposition_plot<Tcc>, 1},
    {"zeq.Velmoranth.Graphics.SeasonalIrregularComponentPlot",
     "zeq.VelMoranth.Graphics.SeasonalIrregularComponentThumb", &decomposition_plot<Sic>, 1},
    {"zeq.Velmoranth.Graphics.SeasonalComponentPlot", "zeq.VelMoranth.Graphics.SeasonalComponentThumb",
     &decomposition_plot<Sc>, 1},
    {"zeq.Velmoranth.Graphics.TrendCycleSeasonalPlot", "zeq.VelMoranth.Graphics.TrendCycleSeasonalThumb",
     &decomposition_plot<Tcs>, 1},
    {"zeq.Velmoranth.Graphics.IrregularComponentPlot", "zeq.VelMoranth.Graphics.IrregularComponentThumb",
     &decomposition_plot<Ic>, 1},
    {"zeq.Velmoranth.Graphics.TrendComponentPlot", "zeq.VelMoranth.Graphics.TrendComponentThumb",
     &decomposition_plot<Tc>, 1},
    {"zeq.Velmoranth.Graphics.CycleComponentPlot", "zeq.VelMoranth.Graphics.CycleComponentThumb",
     &decomposition_plot<Cc>, 1},
    {"Zeq.VelMoranth.Graphics.CCFPlot", nullptr, &ccf_plot<false>, 1},
    {"Zeq.VelMoranth.Graphics.CCFNORMPlot", nullptr, &ccf_plot<true>, 1},
    {"Zeq.Velmoranth.Graphics.Periodogram", nullptr, &spectral_plot<false>, 1},
    {"Zeq.Velmoranth.Graphics.SpectralDensityPlot", nullptr, &spectral_plot<true>, 1},
    {"ZEQ.VELMORANTH.Graphics.SSASingularValuesPlot", nullptr, &ssa_values_plot, 1},
    {"ZEQ.VELMORANTH.Graphics.SSAResultsPlot", nullptr, &ssa_results_plot, 1},
    {"ZEQ.VELMORANTH.Graphics.SSAResultsVectorPlot", nullptr, &ssa_vector_plot, 1},
};

// The row of a template path, and whether the path is the row's thumbnail.
struct Found {
    const GraphKind* kind = nullptr;
    bool thumbnail = false;
};

Found find_kind(std::string_view path) {
    for (const GraphKind& k : kKinds) {
        if (equal_nocase(k.path, path)) return {&k, false};
        if (k.thumb_path && equal_nocase(k.thumb_path, path)) return {&k, true};
    }
    return {};
}

Plot build(Graph& gr) {
    const Found f = find_kind(gr.g.templ);
    const bool thumb = f.thumbnail;
    Plot p = frame(gr, thumb ? 200 : 640, thumb ? 150 : 480);
    p.thumbnail = thumb;
    if (!f.kind || !f.kind->build) return empty(std::move(p));
    if (thumb) {
        const Value* r = gr.ctx.graph_value(gr.g, "Residual");
        if (r) p.attributes.push_back({"residual", value_text(*r)});
    }
    p.columns = f.kind->columns;
    return f.kind->build(gr, std::move(p));
}

// The report draws a graph as it reads its rows where the template can.
void html_plot(const RenderContext& ctx, const Object& o, std::string& out) {
    Graph gr(ctx, o);
    gr.stream = true;
    const Plot p = build(gr);
    if (ctx.drain)
        plot::write_svg(p, out, *ctx.drain);
    else
        plot::write_svg(p, out);
}

}  // namespace

const Template* find_graph_template(std::string_view path) {
    // the renderers every graph shares, and those of every graph data object
    static const Template kPlot{"", &listing_graph, &html_plot}, kTable{"", &listing_table, &html_table};
    const Found f = find_kind(path);
    if (!f.kind) return nullptr;
    return f.kind->build ? &kPlot : &kTable;
}

bool spans_by_groups(std::string_view templ) {
    for (const char* path :
         {"Zeq.VelMoranth.Graphics.BYVectorSeriesPlot", "Zeq.VelMoranth.Graphics.BYVectorSeriesStackedPlot",
          "Zeq.VelMoranth.Graphics.BYVectorSeriesScaledPlot"})
        if (equal_nocase(templ, path)) return true;
    return false;
}

std::string by_groups_together_heading() { return label(kAllByGroups); }

std::string contents_heading() { return label(kContents); }

std::string by_groups_range(long first, long last) {
    return label(kByGroupsRange, std::to_string(first) + "-" + std::to_string(last));
}

std::string by_groups_between() { return " " + label(kByGroupsBetween) + " "; }

plot::Plot build_plot(const RenderContext& ctx, const Object& graph) {
    Graph gr(ctx, graph);
    return build(gr);
}

}  // namespace host::out
