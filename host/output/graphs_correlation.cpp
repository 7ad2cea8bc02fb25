// Correlation plots, computed by the analysis library over the rows as the analyses see
// them: the autocorrelations and white-noise tests of a series, the cross-correlations
// of a pair.
#include "host/output/graphs_shared.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quelmira/analysis.h"

namespace host::out::graph {

namespace {

// Position k of a result vector is lag k, so a count of 4 gives 0, 1, 2, 3 and a count of 0 gives
// an empty axis.
std::vector<double> lag_axis(size_t count) {
    std::vector<double> v;
    for (size_t k = 0; k < count; ++k) v.push_back(static_cast<double>(k));
    return v;
}

// Draws one statistic in one of three styles: needles over a band of two standard errors, bars
// with a significance line, or needles between fixed lines at 2 and -2. The switch only picks
// vectors; whether se was set, and then which, decides the style.
Panel correlation_panel(const qm_analysis::Autocorrelations& a, Corr which, const std::string& title) {
    // Both point into a, so nothing is copied here. values is dereferenced right after the switch,
    // so each case has to set it.
    const std::vector<double>* values = nullptr;
    // Stays null for the normalised and white-noise statistics, which sends them past the band
    // branch below.
    const std::vector<double>* se = nullptr;
    switch (which) {
        case Corr::Acf:
            values = &a.acf;
            se = &a.acf_std;
            break;
        case Corr::Pacf:
            values = &a.pacf;
            se = &a.pacf_std;
            break;
        case Corr::Iacf:
            values = &a.iacf;
            se = &a.iacf_std;
            break;
        case Corr::AcfNorm:
            values = &a.acf_norm;
            break;
        case Corr::PacfNorm:
            values = &a.pacf_norm;
            break;
        case Corr::IacfNorm:
            values = &a.iacf_norm;
            break;
        case Corr::WnProb:
            values = &a.wn_prob;
            break;
        case Corr::WnLogProb:
        // correlation_plot splits All into four single statistics before it calls this, so the
        // label is here to complete the switch.
        case Corr::All:
            values = &a.wn_lprob;
            break;
    }
    const std::vector<double> lags = lag_axis(values->size());
    std::vector<Layer> layers;
    std::vector<double> extra;
    // the lags whose white-noise probability cannot be drawn: on the plain scale one
    // below a thousandth of the axis (a bar under a pixel high), on the log scale 0,
    // below the smallest a double holds
    std::vector<double> beyond;
    // The comparison below includes the limit: on the plain scale 0.0005 is marked and 0.002 is
    // not, while on the log scale a probability has to be 0.
    const double drawable = which == Corr::WnProb ? 1e-3 : 0.0;
    // The plain probabilities are tested for the log plot too. The shorter of the two lengths
    // bounds the loop, because the vectors are separate results. A NaN probability compares false
    // and is not marked.
    if (which == Corr::WnProb || which == Corr::WnLogProb)
        for (size_t k = 0; k < std::min(a.wn_prob.size(), values->size()); ++k)
            if (a.wn_prob[k] <= drawable) beyond.push_back(static_cast<double>(k));
    if (se) {
        Layer band = layer(LayerKind::Band, lags, {}, plot::kBandColour);
        for (double s : *se) {
            // A standard error of 0.1 gives a band from -0.2 to 0.2. One that is not finite still
            // adds a NaN to both edges, so that the band's points stay matched to their lags.
            band.y.push_back(std::isfinite(s) ? -2 * s : kNaN);
            band.y2.push_back(std::isfinite(s) ? 2 * s : kNaN);
        }
        layers.push_back(band);
        layers.push_back(layer(LayerKind::Needle, lags, *values));
        // The bounds of a correlation, passed on so that panels of different series can be
        // compared.
        extra = {-1.0, 1.0};
    } else if (which == Corr::WnProb || which == Corr::WnLogProb) {
        Layer bars = layer(LayerKind::Bar, lags, *values);
        bars.width = 6;
        layers.push_back(bars);
        // The 5 percent level in the units of the plot: 0.05 itself, or about 1.301 on the log
        // scale. Significant lags lie below the line on the plain scale and above it on the log
        // scale.
        const double line = which == Corr::WnProb ? 0.05 : -std::log10(0.05);
        layers.push_back(reference(LayerKind::HLine, line));
        extra = {0.0, which == Corr::WnProb ? 1.0 : line};
    } else {
        layers.push_back(layer(LayerKind::Needle, lags, *values));
        // Normalised values are already in units of their standard error, so two fixed lines take
        // the place of the band.
        layers.push_back(reference(LayerKind::HLine, 2.0));
        layers.push_back(reference(LayerKind::HLine, -2.0));
        extra = {-2.5, 2.5};
    }
    // 25 values give an axis from 0 to 24. The subtraction is done on a double, so an empty vector
    // gives -1 instead of wrapping round, and the lower bound of 1 then keeps the axis from
    // collapsing.
    Panel pn = panel_of(padded_axis(0, std::max(1.0, static_cast<double>(values->size()) - 1), 1, label(kLagAxis)),
                        layers, "", extra);
    pn.title = title;
    // Has to follow panel_of, since the edge is read from the finished y axis. These layers are
    // therefore appended to the panel and not to the list it was made from.
    if (!beyond.empty()) {
        // their bars reach the plot's edge at the significant end (the top of the log
        // plot, 0 of the plain one), each with a mark that says so
        const double edge = which == Corr::WnLogProb ? pn.y.hi : pn.y.lo;
        Layer bars = layer(LayerKind::Bar, beyond, std::vector<double>(beyond.size(), edge), plot::kSecondColour);
        bars.width = 6;
        Layer marks = layer(LayerKind::Markers, beyond, std::vector<double>(beyond.size(), edge), plot::kSecondColour);
        marks.filled = true;
        marks.legend = label(kBeyondShown);
        pn.layers.push_back(std::move(bars));
        pn.layers.push_back(std::move(marks));
    }
    return pn;
}

}  // namespace

// Computes all the statistics in one call and draws one of them, or four for Corr::All. Unusable
// series data gives an empty plot, whereas a computation that fails gives the frame with a note.
template <Corr which>
Plot correlation_plot(const Graph& gr, Plot p) {
    SeriesData s = series_data(gr);
    if (!s.ok) return empty(std::move(p));
    Computation c;
    qm_analysis::Autocorrelations a;
    const int32_t nparms = static_cast<int32_t>(gr.number("NPARMS", 0));
    if (qm_analysis::autocorrelations(c.record(), s.y.data(), static_cast<int32_t>(s.y.size()), nparms, nlags_of(gr),
                                      a) < 0 ||
        a.lags < 0)
        return with_note(gr, std::move(p), label(kNoAutocorrelations));
    if (which != Corr::All) {
        p.panels.push_back(correlation_panel(a, which, ""));
        return p;
    }
    // One computation serves the four panels. They carry titles to tell them apart; a single plot
    // passes an empty one.
    const std::pair<Corr, Label> panels[] = {
        {Corr::Acf, kAcfTitle}, {Corr::Pacf, kPacfTitle}, {Corr::Iacf, kIacfTitle}, {Corr::WnProb, kWhiteNoiseTitle}};
    for (const auto& [one, title] : panels) p.panels.push_back(correlation_panel(a, one, label(title)));
    p.columns = 2;
    return p;
}

// Draws the cross-correlations of two columns, raw with a band of two standard errors or
// normalised with lines at 2 and -2.
template <bool normalised>
Plot ccf_plot(const Graph& gr, Plot p) {
    if (!gr.data) return empty(std::move(p));
    // The graph's Series value names the column to read; when it is empty, a column called Series
    // itself is used. The second column is found the same way.
    const int a = gr.column(gr.text("Series").empty() ? "Series" : gr.text("Series"));
    const int b = gr.column(gr.text("CrossSeries").empty() ? "CrossSeries" : gr.text("CrossSeries"));
    if (a < 0 || b < 0) return empty(std::move(p));
    // Only the length of x is passed to the computation, so y must have at least as many values.
    // Both are columns of the same rows.
    const std::vector<double> x = gr.values(a), y = gr.values(b);
    Computation c;
    qm_analysis::CrossCorrelations cc;
    if (qm_analysis::cross_correlations(c.record(), x.data(), y.data(), static_cast<int32_t>(x.size()),
                                        static_cast<int32_t>(gr.number("NLags", 24)), cc) < 0 ||
        cc.lag.empty())
        return with_note(gr, std::move(p), label(kNoCrossCorrelations));
    std::vector<Layer> layers;
    std::vector<double> extra;
    if (normalised) {
        layers = {layer(LayerKind::Needle, cc.lag, cc.ccf_norm), reference(LayerKind::HLine, 2.0),
                  reference(LayerKind::HLine, -2.0)};
        extra = {-2.5, 2.5};
    } else {
        Layer band = layer(LayerKind::Band, cc.lag, {}, plot::kBandColour);
        for (double s : cc.ccf_std) {
            band.y.push_back(std::isfinite(s) ? -2 * s : kNaN);
            band.y2.push_back(std::isfinite(s) ? 2 * s : kNaN);
        }
        layers = {band, layer(LayerKind::Needle, cc.lag, cc.ccf)};
        extra = {-1.0, 1.0};
    }
    // Safe to read because an empty lag vector has already returned above. The last lag is taken
    // as the largest and mirrored: 24 gives an axis from -24 to 24, and 0 is widened to -1 to 1.
    const double m = cc.lag.back();
    p.panels.push_back(
        panel_of(padded_axis(-std::max(m, 1.0), std::max(m, 1.0), 1, label(kLagAxis)), layers, "", extra));
    return p;
}

// The drawings graphs.cpp's registry names.
template Plot correlation_plot<Corr::All>(const Graph&, Plot);
// The template's body is in this file only, so each variant the registry points to needs its line
// here; without it the program does not link.
template Plot correlation_plot<Corr::Acf>(const Graph&, Plot);
template Plot correlation_plot<Corr::AcfNorm>(const Graph&, Plot);
template Plot correlation_plot<Corr::Pacf>(const Graph&, Plot);
template Plot correlation_plot<Corr::PacfNorm>(const Graph&, Plot);
template Plot correlation_plot<Corr::Iacf>(const Graph&, Plot);
template Plot correlation_plot<Corr::IacfNorm>(const Graph&, Plot);
template Plot correlation_plot<Corr::WnProb>(const Graph&, Plot);
template Plot correlation_plot<Corr::WnLogProb>(const Graph&, Plot);
template Plot ccf_plot<false>(const Graph&, Plot);
template Plot ccf_plot<true>(const Graph&, Plot);

}  // namespace host::out::graph
