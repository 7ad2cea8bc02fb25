// The graph templates' shared part: what every family of them (graphs_series.cpp,
// graphs_counts.cpp, graphs_correlation.cpp, graphs_decomposition.cpp,
// graphs_spectra.cpp, graphs_ssa.cpp) draws with, defined in graphs_shared.cpp, and
// the plot models each family builds, which graphs.cpp's registry names by template.
// A template reads a value from the graph, then refs[0]'s dynamic variables, then
// refs[1]'s; it draws from refs[0] only.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/output/plot.h"
#include "host/output/render.h"
#include "host/text.h"

namespace host::out::graph {

using plot::Axis;
using plot::Layer;
using plot::LayerKind;
using plot::Panel;
using plot::Plot;

const double kNaN = std::nan("");

// The texts the templates draw, in the host's label catalogue.
constexpr int kLabels = 881;
enum Label : int {
    kNoData = 1700,
    kAcfTitle,
    kPacfTitle,
    kIacfTitle,
    kWhiteNoiseTitle,
    kNoAutocorrelations,
    kNoDecomposition,
    kNoComponent,
    kNoCrossCorrelations,
    kNoSpectrum,
    kSeriesPanel,
    kTrendCyclePanel,
    kSeasonalPanel,
    kIrregularPanel,
    kByGroup,
    kSsaGroup,
    kObserved,
    kObservedZero,
    kExpected,
    kObsAxis,
    kCountAxis,
    kCountsAxis,
    kValuesAxis,
    kValueAxis,
    kIndexAxis,
    kLagAxis,
    kDensityAxis,
    kPeriodogramAxis,
    kWindowIndexAxis,
    kSingularValueAxis,
    kSaComponent,
    kTccComponent,
    kTcsComponent,
    kTcComponent,
    kExpectedZero,
    kBeyondShown,
    kAllByGroups,
    kContents,
    kByGroupsRange,
    kFittedRange,
    kFittedMean,
    kOfVariable,
    kByGroupsBetween,
};

// A label's text; with an argument, the text's one %*s filled with it.
std::string label(Label n, std::string_view arg = {});

// What a template works from: the graph, its values and its first data object.
// A cell's number: integers and finite doubles; NaN for any other or no cell.
double cell_number(const RowView& row, int c);

// A cell as a key of rows: its text without trailing blanks (empty for no cell).
std::string key_text(const RowView& row, int c);

struct Graph {
    const RenderContext& ctx;
    const Object& g;
    const Object* data = nullptr;
    bool stream = false;  // drawn as its rows are read where the template can (else from a whole model)

    Graph(const RenderContext& c, const Object& graph) : ctx(c), g(graph) {
        if (!g.refs.empty() && ctx.store) data = ctx.store->object_of_ref(g.refs[0]);
    }
    const Value* value(std::string_view name) const { return ctx.graph_value(g, name); }
    std::string text(std::string_view name) const {
        const Value* v = value(name);
        return v ? trim_right(value_text(*v)) : std::string();
    }
    double number(std::string_view name, double fallback) const {
        const Value* v = value(name);
        if (!v) return fallback;
        if (v->kind == Value::Int || v->kind == Value::Count) return static_cast<double>(v->i);
        if (v->kind == Value::Double) return std::isfinite(v->d) ? v->d : fallback;
        return fallback;
    }
    std::string utf8(const std::string& session_text) const { return report_text(session_text, ctx.encoding); }
    int column(std::string_view name) const {
        if (!data || name.empty()) return -1;
        for (size_t k = 0; k < data->columns.size(); ++k)
            if (equal_nocase(data->columns[k].name, name)) return static_cast<int>(k);
        return -1;
    }
    std::vector<double> values(int c) const {
        std::vector<double> out;
        if (!data || c < 0) return out;
        out.reserve(data->rows.size());
        for (const auto& row : data->rows) out.push_back(cell_number(row, c));
        return out;
    }
};

Plot frame(const Graph& gr, int width = 640, int height = 480);

Plot empty(Plot p);

// The time axis of a graph data object: the column the Time variable names (Obs or
// Time), or row numbers when the object has no such variable (the spectral object).
struct TimeAxis {
    bool ok = false;
    std::vector<double> x;
    Axis axis;
};

// The axis of row numbers 1 to `rows`.
Axis row_number_axis(size_t rows);

// Whether the time column is in a format: its axis then needs the distinct times.
bool formatted_times(const Graph& gr, int c);

// The axis of time column c over the range of its values, `times` the distinct
// finite ones in order (read only when the column has a format).
Axis time_axis_of(const Graph& gr, int c, std::pair<double, double> range, const std::vector<double>& times);

TimeAxis time_axis(const Graph& gr, size_t rows);

Layer layer(LayerKind kind, std::vector<double> x, std::vector<double> y, const char* colour = plot::kSeriesColour);

Layer reference(LayerKind kind, double at);

// A panel whose y axis covers its layers (and `extra` values).
Panel panel_of(Axis x, std::vector<Layer> layers, const std::string& y_label, std::vector<double> extra = {});

// An axis over [lo, hi] whose ends lie at least half a step beyond the outermost
// values, so that needles and bars there stay off the frame.
Axis padded_axis(double lo, double hi, double step, const std::string& name);

// The smallest distance between two distinct finite values (1 when there is none).
double smallest_step(std::vector<double> v);

double mean_of(const std::vector<double>& v);

struct SeriesData {
    bool ok = false;
    TimeAxis t;
    std::vector<double> y;
    std::string y_label;
};

SeriesData series_data(const Graph& gr);

// The second layer against an axis of its own on the right, each axis named.
Panel right_scale(const Axis& x, Layer first, Layer second, const std::string& first_name,
                  const std::string& second_name);

// Rows split by a key column's texts, in order of first appearance.
struct Groups {
    std::vector<std::string> keys;
    std::vector<std::vector<size_t>> rows;
};
// The rows of each key, the keys in the order they first appear (a BY-vector graph
// has one key per BY group of the step: each found by its text, not by a scan; only
// the distinct texts are held).
Groups split(const Graph& gr, int c);
std::vector<double> pick(const std::vector<double>& v, const std::vector<size_t>& rows);

// The host's record for the library; the shortfall a computation leaves is taken
// back, so no figure changes the step's status.
struct Computation {
    host::Host* h = host::current_host();
    int64_t shortfall = h ? h->memory().shortfall : 0;
    ZTSHOST* record() const { return h ? h->record() : nullptr; }
    ~Computation() {
        if (h) h->memory().shortfall = shortfall;
    }
};

// The settings a thumbnail drawn from the spectral object lacks.
int32_t nlags_of(const Graph& gr);

// A plot whose values could not be computed: the frame holds only why.
Plot with_note(const Graph&, Plot p, const std::string& note);

// The plot models, one a graph template; `p` is the graph's frame.

// Series plots (graphs_series.cpp).
Plot series_plot(const Graph& gr, Plot p);
Plot residual_plot(const Graph& gr, Plot p);
Plot histogram_plot(const Graph& gr, Plot p);
Plot cycle_plot(const Graph& gr, Plot p);
Plot cross_series_plot(const Graph& gr, Plot p);
enum class Overlay { Lines, Scaled, Stacked };
template <Overlay how>
Plot vector_plot(const Graph& gr, Plot p);
template <Overlay how>
Plot by_vector_plot(const Graph& gr, Plot p);
Plot by_vector_scaled(const Graph& gr, Plot p);

// Frequency and distribution plots (graphs_counts.cpp).
enum class Frequency { Analysis, Counts, Values };
template <Frequency which>
Plot frequency_plot(const Graph& gr, Plot p);
template <bool zero_modified>
Plot distribution_plot(const Graph& gr, Plot p);

// Correlation plots (graphs_correlation.cpp).
// One correlation graph, or All: the four panels of the correlation plots.
enum class Corr { Acf, Pacf, Iacf, AcfNorm, PacfNorm, IacfNorm, WnProb, WnLogProb, All };
template <Corr which>
Plot correlation_plot(const Graph& gr, Plot p);
template <bool normalised>
Plot ccf_plot(const Graph& gr, Plot p);

// Decomposition plots (graphs_decomposition.cpp): one component, or the panels.
enum Comp { Original = 0, Tcc, Sic, Sc, Scstd, Tcs, Ic, Sa, Pcsa, Tc, Cc };
template <Comp k>
Plot decomposition_plot(const Graph& gr, Plot p);
Plot decomposition_panels(const Graph& gr, Plot p);

// Spectral plots (graphs_spectra.cpp).
template <bool density>
Plot spectral_plot(const Graph& gr, Plot p);

// Singular spectrum plots (graphs_ssa.cpp).
Plot ssa_values_plot(const Graph& gr, Plot p);
Plot ssa_results_plot(const Graph& gr, Plot p);
Plot ssa_vector_plot(const Graph& gr, Plot p);

}  // namespace host::out::graph
