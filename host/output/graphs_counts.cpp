// Frequency and distribution plots: the counts of the values and the fitted count
// distributions.
#include "host/output/graphs_shared.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace host::out::graph {

// One body serves three drawings, and the template argument picks the branch at compile time.
// Index, Counts and Values must all be present even though a single drawing plots two of them.
// Missing data, a missing column or an empty Index hands the plot to empty(); otherwise exactly
// one panel is added.
template <Frequency which>
Plot frequency_plot(const Graph& gr, Plot p) {
    if (!gr.data) return empty(std::move(p));
    const int ic = gr.column("Index"), cc = gr.column("Counts"), vc = gr.column("Values");
    if (ic < 0 || cc < 0 || vc < 0) return empty(std::move(p));
    const std::vector<double> index = gr.values(ic), counts = gr.values(cc), values = gr.values(vc);
    if (index.empty()) return empty(std::move(p));
    // 1.0 comes first on purpose: std::max keeps its first argument when the comparison is false,
    // so a thickness of 0, -2 or NaN gives 1.
    const double thickness = std::max(1.0, gr.number("Thickness", 1));
    auto axis_of = [](const std::vector<double>& v, Label name) {
        auto [lo, hi] = plot::data_range({&v});
        return padded_axis(lo, hi, smallest_step(v), label(name));
    };
    // Here the values themselves are the x positions, so uneven gaps between them show; the other
    // two branches run along Index.
    if (which == Frequency::Analysis) {
        Layer l = layer(LayerKind::Needle, values, counts);
        l.width = thickness;
        p.panels.push_back(panel_of(axis_of(values, kValuesAxis), {l}, label(kCountsAxis)));
    } else if (which == Frequency::Counts) {
        Layer l = layer(LayerKind::Bar, index, counts);
        l.width = thickness;
        p.panels.push_back(panel_of(axis_of(index, kIndexAxis), {l}, label(kCountsAxis)));
    } else {
        Layer l = layer(LayerKind::Needle, index, values);
        l.width = thickness;
        // Needles rise from 0, or from the smallest value when that is negative: values -3 and 2
        // give base -3, values 2 and 5 give base 0. The empty test comes first because min_element
        // of an empty vector yields end(), which must not be dereferenced.
        l.base = values.empty() ? 0.0 : std::min(0.0, *std::min_element(values.begin(), values.end()));
        p.panels.push_back(
            panel_of(axis_of(index, kIndexAxis), {l, layer(LayerKind::Markers, index, values)}, label(kValuesAxis)));
    }
    return p;
}

// Layers are collected in order: the band of expected limits, the observed bars, the zero-modified
// extras, then the expected curve. The panel is built from them, and the fitted range and mean are
// added to it afterwards. All five core columns are required, whichever variant is drawn.
template <bool zero_modified>
Plot distribution_plot(const Graph& gr, Plot p) {
    if (!gr.data) return empty(std::move(p));
    const int vc = gr.column("Value"), oc = gr.column("Observed"), ec = gr.column("Expected");
    const int lc = gr.column("ExpectedLower"), uc = gr.column("ExpectedUpper");
    if (vc < 0 || oc < 0 || ec < 0 || lc < 0 || uc < 0) return empty(std::move(p));
    const std::vector<double> v = gr.values(vc), o = gr.values(oc), e = gr.values(ec), lo = gr.values(lc),
                              up = gr.values(uc);
    if (v.empty()) return empty(std::move(p));
    const double thickness = std::max(1.0, gr.number("Thickness", 1));
    std::vector<Layer> layers;
    Layer band = layer(LayerKind::Band, v, lo, plot::kBandColour);
    // The band runs from ExpectedLower, passed as y, up to ExpectedUpper in y2.
    band.y2 = up;
    layers.push_back(band);
    Layer bars = layer(LayerKind::Bar, v, o);
    bars.width = thickness;
    bars.legend = label(kObserved);
    layers.push_back(bars);
    if (zero_modified) {
        const int zo = gr.column("ObservedZero"), ze = gr.column("ExpectedZero");
        // The two zero columns are optional as a pair: if either is absent, the plot is drawn
        // without both layers.
        if (zo >= 0 && ze >= 0) {
            Layer z = layer(LayerKind::Bar, v, gr.values(zo), "#15803d");
            z.width = std::max(1.0, gr.number("Thickness2", 1));
            z.legend = label(kObservedZero);
            layers.push_back(z);
            // filled, in a colour of its own, to stand out from the bar it sits on
            Layer expected_zero = layer(LayerKind::Markers, v, gr.values(ze), "#7e22ce");
            expected_zero.filled = true;
            expected_zero.legend = label(kExpectedZero);
            layers.push_back(expected_zero);
        }
    }
    Layer expected = layer(LayerKind::Line, v, e, plot::kSecondColour);
    expected.legend = label(kExpected);
    layers.push_back(expected);
    // The same points again as markers, with no legend set, since the line above already carries
    // the name.
    layers.push_back(layer(LayerKind::Markers, v, e, plot::kSecondColour));
    auto [xlo, xhi] = plot::data_range({&v});
    // Half a unit on each side gives the outer bars room: values 0 to 10 ask for an axis from -0.5
    // to 10.5.
    Axis x = plot::linear_axis(xlo - 0.5, xhi + 0.5, label(kValueAxis));
    // the values are counts: the axis starts half a bar before 0, with no tick below it
    if (x.lo < -0.5) {
        x.lo = -0.5;
        x.ticks.erase(std::remove_if(x.ticks.begin(), x.ticks.end(), [](const plot::Tick& t) { return t.at < 0; }),
                      x.ticks.end());
    }
    // The NaN defaults stand for "not given" and fail the isfinite tests below, so the fitted
    // range and the mean line each drop out on their own.
    const double mean = gr.number("Mean", kNaN), lower = gr.number("Lower", kNaN), upper = gr.number("Upper", kNaN);
    Panel pn = panel_of(x, layers, label(kCountAxis));
    // the band between the limits of the fitted distribution (its mean -/+ z standard
    // deviations), within the axis and the values a count can take
    const double from = std::max({lower, 0.0, x.lo}), to = std::min(upper, x.hi);
    // With limits -1 and 5 on an axis from -0.5 to 10.5, the band runs from 0 to 5. An upper limit
    // of -1 leaves from above to, and no band is drawn.
    if (std::isfinite(lower) && std::isfinite(upper) && from <= to) {
        // Made after the panel because it spans the panel's full height, taken from pn.y.
        // Inserting it at the front puts it ahead of the bars and curves in the layer list.
        Layer mb = layer(LayerKind::Band, {from, to}, {pn.y.lo, pn.y.lo}, "#d1d5db");
        mb.y2 = {pn.y.hi, pn.y.hi};
        mb.legend = label(kFittedRange);
        pn.layers.insert(pn.layers.begin(), mb);
    }
    if (std::isfinite(mean)) {
        Layer m = reference(LayerKind::VLine, mean);
        m.legend = label(kFittedMean);
        pn.layers.push_back(std::move(m));
    }
    p.panels.push_back(std::move(pn));
    // the title names the variable the counts are of
    if (const std::string variable = gr.utf8(gr.text("Variable")); !variable.empty())
        p.title += " " + label(kOfVariable, variable);
    return p;
}

// The drawings graphs.cpp's registry names.
template Plot frequency_plot<Frequency::Analysis>(const Graph&, Plot);
// The template bodies live in this source file, so another file can link only to the variants
// instantiated here; a new variant needs its own line.
template Plot frequency_plot<Frequency::Counts>(const Graph&, Plot);
template Plot frequency_plot<Frequency::Values>(const Graph&, Plot);
template Plot distribution_plot<false>(const Graph&, Plot);
template Plot distribution_plot<true>(const Graph&, Plot);

}  // namespace host::out::graph
