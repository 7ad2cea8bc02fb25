// Decomposition plots, computed by the analysis library over the rows as the analyses
// see them: one component a plot, or the panels of the main ones.
#include "host/output/graphs_shared.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/text.h"
#include "quelmira/analysis.h"

namespace host::out::graph {

namespace {

// The decomposition's mode code of a MODE name.
int32_t mode_code(const std::string& name) {
    // Names match without regard to case, and the first match wins.
    static const std::pair<const char*, int32_t> kModes[] = {
        {"ADD", 1}, {"MULT", 2}, {"LOGADD", 3}, {"PSEUDOADD", 4}, {"NONE", 99}};
    for (const auto& [n, code] : kModes)
        if (equal_nocase(n, name)) return code;
    // Any name outside the table gets this code, including the "MULTORADD" that decompose() passes
    // when MODE is empty.
    return 10;
}

// ok is set only after the decomposition succeeds. While it is false, the string returned by
// decompose() tells the two causes apart: empty means no series data, otherwise it is the note to
// show.
struct DecompositionData {
    bool ok = false;
    SeriesData s;
    qm_analysis::Decomposition d;
};

// Empty when the decomposition is made or the graph has no data; else why it failed.
std::string decompose(const Graph& gr, DecompositionData& out) {
    out.s = series_data(gr);
    if (!out.s.ok) return {};
    Computation c;
    const std::string mode = gr.text("MODE");
    // Missing options fall back to seasonality 1 and LAMBDA 1600. Just a negative return code
    // counts as failure; zero and positive codes go on to set ok.
    const int32_t rc =
        qm_analysis::decomposition(c.record(), out.s.y.data(), static_cast<int32_t>(out.s.y.size()),
                                   static_cast<int32_t>(gr.number("Seasonality", 1)),
                                   mode_code(mode.empty() ? "MULTORADD" : mode), gr.number("LAMBDA", 1600), out.d);
    if (rc < 0) return label(kNoDecomposition);
    out.ok = true;
    return {};
}

// Returns a reference into dd, so dd must outlive its use; the enumerator itself is the index into
// the component array.
const std::vector<double>& component(const DecompositionData& dd, Comp k) { return dd.d.component[k]; }

// The series with one component over it, the component alone, needles or a scatter.
enum class Draw { Overlay, Line, Needles, Scatter };

// Components not named here fall to Overlay, which among the instantiated ones means Sa, Tcc, Tcs
// and Tc.
constexpr Draw drawing_of(Comp k) {
    switch (k) {
        case Pcsa:
        case Ic:
            return Draw::Needles;
        case Sic:
            return Draw::Scatter;
        case Sc:
        case Cc:
            return Draw::Line;
        default:
            return Draw::Overlay;
    }
}

}  // namespace

// Each instantiation runs the whole decomposition and then draws one component from it. The style
// comes from drawing_of(k), and whichever case runs fills layers for the single panel pushed at
// the end.
template <Comp k>
Plot decomposition_plot(const Graph& gr, Plot p) {
    DecompositionData dd;
    const std::string why = decompose(gr, dd);
    if (!dd.ok) return why.empty() ? empty(std::move(p)) : with_note(gr, std::move(p), why);
    const std::vector<double>& v = component(dd, k);
    // The decomposition can succeed and still leave this component empty; a note then explains the
    // blank plot.
    if (v.empty()) return with_note(gr, std::move(p), label(kNoComponent));
    const auto& x = dd.s.t.x;
    std::vector<Layer> layers;
    switch (drawing_of(k)) {
        case Draw::Overlay: {
            Layer series = layer(LayerKind::Line, x, dd.s.y, "#9ca3af");
            series.legend = dd.s.y_label;
            Layer comp = layer(LayerKind::Line, x, v);
            // Tc is the final fallback, so another component drawn as an overlay would be labelled
            // as Tc unless it gets a branch here.
            comp.legend = label(k == Sa    ? kSaComponent
                                : k == Tcc ? kTccComponent
                                : k == Tcs ? kTcsComponent
                                           : kTcComponent);
            layers = {series, comp};
            break;
        }
        case Draw::Line:
            layers = {layer(LayerKind::Line, x, v)};
            break;
        case Draw::Needles: {
            // about 0 for the percent change and ADD; about 1 for the other modes in effect
            Layer n = layer(LayerKind::Needle, x, v);
            // The test reads as (k == Ic && mode is not 1) ? 1 : 0, so Pcsa has base 0 in any
            // mode. It uses the mode the library reports as in effect, since the requested one may
            // be the fallback code: Ic under mode 2 gets base 1, under mode 1 base 0.
            n.base = k == Ic && dd.d.mode_in_effect != 1 ? 1.0 : 0.0;
            layers = {n, reference(LayerKind::HLine, n.base)};
            break;
        }
        // The markers are the Sic values, with the Sc component drawn through them as a line for
        // comparison.
        case Draw::Scatter:
            layers = {layer(LayerKind::Markers, x, v),
                      layer(LayerKind::Line, x, component(dd, Sc), plot::kSecondColour)};
            break;
    }
    p.panels.push_back(panel_of(dd.s.t.axis, layers, dd.s.y_label));
    return p;
}

// Runs the decomposition once and draws four components from it, in the order of the table, on one
// shared time axis.
Plot decomposition_panels(const Graph& gr, Plot p) {
    DecompositionData dd;
    const std::string why = decompose(gr, dd);
    if (!dd.ok) return why.empty() ? empty(std::move(p)) : with_note(gr, std::move(p), why);
    const std::pair<Comp, Label> rows[] = {
        {Original, kSeriesPanel}, {Tcc, kTrendCyclePanel}, {Sc, kSeasonalPanel}, {Ic, kIrregularPanel}};
    for (const auto& [k, title] : rows) {
        // The y label stays empty because the panel title names the component.
        Panel pn = panel_of(dd.s.t.axis, {layer(LayerKind::Line, dd.s.t.x, component(dd, k))}, "");
        pn.title = label(title);
        p.panels.push_back(std::move(pn));
    }
    return p;
}

// The drawings graphs.cpp's registry names.
template Plot decomposition_plot<Sa>(const Graph&, Plot);
// drawing_of() and the legend choice are settled per instantiation, so a component can be drawn
// alone only if it has a line in this list. Original has none and appears just in
// decomposition_panels.
template Plot decomposition_plot<Pcsa>(const Graph&, Plot);
template Plot decomposition_plot<Tcc>(const Graph&, Plot);
template Plot decomposition_plot<Sic>(const Graph&, Plot);
template Plot decomposition_plot<Sc>(const Graph&, Plot);
template Plot decomposition_plot<Tcs>(const Graph&, Plot);
template Plot decomposition_plot<Ic>(const Graph&, Plot);
template Plot decomposition_plot<Tc>(const Graph&, Plot);
template Plot decomposition_plot<Cc>(const Graph&, Plot);

}  // namespace host::out::graph
