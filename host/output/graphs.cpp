// Graph templates: from a graph's values and its first data reference's rows to a
// plot model. The registry of the templates is here; the plot models are built by
// one file a family of graphs (graphs_shared.h).
#include "host/output/graphs.h"
#include "template_paths.h"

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
    // Compared without regard to case, so the template a graph carries may be spelled in either
    // case.
    const char* path;
    // Null where the graph has no thumbnail.
    const char* thumb_path;
    // Null marks a data object: find_graph_template then hands out the table renderers, and build
    // answers with an empty frame.
    Builder build;
    // How many panels stand side by side. build copies it into the plot before the builder runs,
    // so a builder may still replace it.
    int columns;
};

// Searched from the top, so the first row matching by path or thumbnail path wins, and a path
// should stand in one row only. A builder that is a template also needs an explicit instantiation
// in the file that defines it, as at the end of graphs_correlation.cpp.
const GraphKind kKinds[] = {
    {qm_templates::kSeries, nullptr, nullptr, 1},
    {qm_templates::kSpectraVelMoranth, nullptr, nullptr, 1},
    {qm_templates::kCrossSeries, nullptr, nullptr, 1},
    {qm_templates::kVectorSeries, nullptr, nullptr, 1},
    {qm_templates::kBYVectorSeries, nullptr, nullptr, 1},
    {qm_templates::kFrequencyAnalysis, nullptr, nullptr, 1},
    {qm_templates::kDiscreteDistribution, nullptr, nullptr, 1},
    {qm_templates::kSSAMatrix, nullptr, nullptr, 1},
    {qm_templates::kSSASingularValues, nullptr, nullptr, 1},
    {qm_templates::kSSAResults, nullptr, nullptr, 1},
    {qm_templates::kSSAResultsVector, nullptr, nullptr, 1},
    {qm_templates::kSeriesPlot, qm_templates::kSeriesThumb, &series_plot, 1},
    {qm_templates::kResidualPlot, qm_templates::kResidualThumb, &residual_plot, 1},
    {qm_templates::kSeriesHistogram, nullptr, &histogram_plot, 1},
    {qm_templates::kSeasonalCyclePlot, nullptr, &cycle_plot, 1},
    {qm_templates::kCrossSeriesPlot, nullptr, &cross_series_plot, 1},
    {qm_templates::kVectorSeriesPlot, nullptr, &vector_plot<Overlay::Lines>, 1},
    {qm_templates::kVectorSeriesScaledPlot, nullptr, &vector_plot<Overlay::Scaled>, 1},
    {qm_templates::kVectorSeriesStackedPlot, nullptr, &vector_plot<Overlay::Stacked>, 1},
    {qm_templates::kBYVectorSeriesPlot, nullptr, &by_vector_plot<Overlay::Lines>, 1},
    {qm_templates::kBYVectorSeriesStackedPlot, nullptr, &by_vector_plot<Overlay::Stacked>, 1},
    {qm_templates::kBYVectorSeriesScaledPlot, nullptr, &by_vector_scaled, 1},
    {qm_templates::kFrequencyAnalysisPlot, nullptr, &frequency_plot<Frequency::Analysis>, 1},
    {qm_templates::kFrequencyCountsPlot, nullptr, &frequency_plot<Frequency::Counts>, 1},
    {qm_templates::kFrequencyValuesPlot, nullptr, &frequency_plot<Frequency::Values>, 1},
    {qm_templates::kProbabilityDistribution, nullptr, &distribution_plot<false>, 1},
    {qm_templates::kZeroModifiedDistribution, nullptr, &distribution_plot<true>, 1},
    {qm_templates::kCorrelationPlots, nullptr, &correlation_plot<Corr::All>, 2},
    {qm_templates::kACFPlot, qm_templates::kACFThumb, &correlation_plot<Corr::Acf>, 1},
    {qm_templates::kACFNORMPlot, nullptr, &correlation_plot<Corr::AcfNorm>, 1},
    {qm_templates::kPACFPlot, qm_templates::kPACFThumb, &correlation_plot<Corr::Pacf>, 1},
    {qm_templates::kPACFNORMPlot, nullptr, &correlation_plot<Corr::PacfNorm>, 1},
    {qm_templates::kIACFPlot, qm_templates::kIACFThumb, &correlation_plot<Corr::Iacf>, 1},
    {qm_templates::kIACFNORMPlot, nullptr, &correlation_plot<Corr::IacfNorm>, 1},
    {qm_templates::kWhiteNoiseProbabilityPlot, qm_templates::kWhiteNoiseThumb, &correlation_plot<Corr::WnProb>, 1},
    {qm_templates::kWhiteNoiseLogProbabilityPlot, nullptr, &correlation_plot<Corr::WnLogProb>, 1},
    {qm_templates::kDecompositionPlots, nullptr, &decomposition_panels, 1},
    {qm_templates::kSeasonallyAdjustedPlot, qm_templates::kSeasonallyAdjustedThumb, &decomposition_plot<Sa>, 1},
    {qm_templates::kPercentChangeAdjustedPlot, qm_templates::kPercentChangeAdjustedThumb, &decomposition_plot<Pcsa>, 1},
    {qm_templates::kTrendCycleComponentPlot, qm_templates::kTrendCycleComponentThumb, &decomposition_plot<Tcc>, 1},
    {qm_templates::kSeasonalIrregularComponentPlot, qm_templates::kSeasonalIrregularComponentThumb,
     &decomposition_plot<Sic>, 1},
    {qm_templates::kSeasonalComponentPlot, qm_templates::kSeasonalComponentThumb, &decomposition_plot<Sc>, 1},
    {qm_templates::kTrendCycleSeasonalPlot, qm_templates::kTrendCycleSeasonalThumb, &decomposition_plot<Tcs>, 1},
    {qm_templates::kIrregularComponentPlot, qm_templates::kIrregularComponentThumb, &decomposition_plot<Ic>, 1},
    {qm_templates::kTrendComponentPlot, qm_templates::kTrendComponentThumb, &decomposition_plot<Tc>, 1},
    {qm_templates::kCycleComponentPlot, qm_templates::kCycleComponentThumb, &decomposition_plot<Cc>, 1},
    {qm_templates::kCCFPlot, nullptr, &ccf_plot<false>, 1},
    {qm_templates::kCCFNORMPlot, nullptr, &ccf_plot<true>, 1},
    {qm_templates::kPeriodogram, nullptr, &spectral_plot<false>, 1},
    {qm_templates::kSpectralDensityPlot, nullptr, &spectral_plot<true>, 1},
    {qm_templates::kSSASingularValuesPlot, nullptr, &ssa_values_plot, 1},
    {qm_templates::kSSAResultsPlot, nullptr, &ssa_results_plot, 1},
    {qm_templates::kSSAResultsVectorPlot, nullptr, &ssa_vector_plot, 1},
};

// The row of a template path, and whether the path is the row's thumbnail.
struct Found {
    // Null when no row matched. Otherwise it points into kKinds, which is static, so it stays
    // valid after the search.
    const GraphKind* kind = nullptr;
    bool thumbnail = false;
};

// Both names of a graph lead to the same row. The path of kACFThumb, for instance, gives the row
// of kACFPlot with thumbnail true, so one builder draws both sizes.
Found find_kind(std::string_view path) {
    for (const GraphKind& k : kKinds) {
        if (equal_nocase(k.path, path)) return {&k, false};
        // The null test has to come first, as many rows have no thumbnail path to compare with.
        if (k.thumb_path && equal_nocase(k.thumb_path, path)) return {&k, true};
    }
    return {};
}

// The steps common to all graphs: find the row by the object's template, make a frame of the right
// size, then let the row's builder fill it. The plot is moved into the builder and comes back as
// its result, so whatever the builder needs to find in it must be set before the last line.
Plot build(Graph& gr) {
    const Found f = find_kind(gr.g.templ);
    const bool thumb = f.thumbnail;
    // The size depends only on which of the row's two paths matched: 200 by 150 for a thumbnail,
    // 640 by 480 otherwise. A path that matched nothing counts as full size.
    Plot p = frame(gr, thumb ? 200 : 640, thumb ? 150 : 480);
    p.thumbnail = thumb;
    // Covers an unknown path and a data object's row alike. The order of the tests matters, since
    // kind is null for an unknown path.
    if (!f.kind || !f.kind->build) return empty(std::move(p));
    if (thumb) {
        // Looked up for thumbnails only. A graph that was sent without this value gets no
        // attribute, rather than an empty one.
        const Value* r = gr.ctx.graph_value(gr.g, "Residual");
        if (r) p.attributes.push_back({"residual", value_text(*r)});
    }
    // Set ahead of the builder so that the builder has the last word; correlation_plot, for one,
    // sets its own count when it draws all its panels.
    p.columns = f.kind->columns;
    return f.kind->build(gr, std::move(p));
}

// The report draws a graph as it reads its rows where the template can.
void html_plot(const RenderContext& ctx, const Object& o, std::string& out) {
    // Does the same as build_plot, except that it turns streaming on and writes the result as SVG.
    Graph gr(ctx, o);
    // Must be set before build, because the builders receive this Graph and can only follow the
    // flag if it is already there.
    gr.stream = true;
    const Plot p = build(gr);
    if (ctx.drain)
        plot::write_svg(p, out, *ctx.drain);
    else
        plot::write_svg(p, out);
}

}  // namespace

// The caller gets a pointer to one of two static objects, which it must not free. They are shared
// by all paths and carry an empty name, so the result does not tell which graph was asked for; the
// plot renderer searches kKinds again with the object's own template. A thumbnail's path gets the
// plot renderers too.
const Template* find_graph_template(std::string_view path) {
    // the renderers every graph shares, and those of every graph data object
    static const Template kPlot{"", &listing_graph, &html_plot}, kTable{"", &listing_table, &html_table};
    const Found f = find_kind(path);
    if (!f.kind) return nullptr;
    return f.kind->build ? &kPlot : &kTable;
}

// Only the three plots count. The data object they draw from, kBYVectorSeries, gives false, and so
// does any unknown path. A new plot across BY groups has to be added to this list as well as to
// kKinds.
bool spans_by_groups(std::string_view templ) {
    for (const char* path : {qm_templates::kBYVectorSeriesPlot, qm_templates::kBYVectorSeriesStackedPlot,
                             qm_templates::kBYVectorSeriesScaledPlot})
        if (equal_nocase(templ, path)) return true;
    return false;
}

std::string by_groups_together_heading() { return label(kAllByGroups); }

std::string contents_heading() { return label(kContents); }

// The two numbers are joined before the label is filled, so 1 and 100 go in as the single argument
// "1-100".
std::string by_groups_range(long first, long last) {
    return label(kByGroupsRange, std::to_string(first) + "-" + std::to_string(last));
}

// The blanks are added here, so the label's own text needs none and callers can join the BY values
// directly to the result.
std::string by_groups_between() { return " " + label(kByGroupsBetween) + " "; }

// Leaves the streaming flag as Graph sets it, unlike html_plot. A thumbnail's template gives the
// small plot here too.
plot::Plot build_plot(const RenderContext& ctx, const Object& graph) {
    Graph gr(ctx, graph);
    return build(gr);
}

}  // namespace host::out
