// Spectral plots, computed by the analysis library over the rows as the analyses see
// them: the periodogram and the spectral density.
#include "host/output/graphs_shared.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "host/text.h"
#include "quelmira/analysis.h"

namespace host::out::graph {

namespace {

// The spectral plots: the estimate over every row with the SPECTRA settings the
// object carries; points up to MaxFreq, the pi ticks below, the period ticks above.
int32_t kernel_code(const std::string& name) {
    static const char* const kNames[] = {"KERNNONE",     "KERNPARZEN", "KERNBART", "KERNTUK", "KERNTRUNC", "KERNQS",
                                         "KERNPARZENFT", "KERNBARTFT", "TUKEYFT",  "TRUNCFT", "KERNQSFT"};
    for (int32_t k = 0; k <= 10; ++k)
        if (equal_nocase(kNames[k], name)) return k;
    return 0;
}

// A tick list: the values text (numbers separated by blanks) with the labels text
// (quoted labels separated by blanks), paired up to the shorter.
std::vector<plot::Tick> tick_list(const Graph& gr, const char* values_name, const char* labels_name) {
    std::vector<double> at;
    const std::string values = gr.text(values_name);
    for (size_t p = 0; p < values.size();) {
        while (p < values.size() && values[p] == ' ') ++p;
        if (p >= values.size()) break;
        char* end = nullptr;
        const double v = std::strtod(values.c_str() + p, &end);
        if (end == values.c_str() + p) break;
        at.push_back(v);
        p = static_cast<size_t>(end - values.c_str());
    }
    std::vector<std::string> labels;
    const std::string text = gr.text(labels_name);
    for (size_t p = text.find('"'); p != std::string::npos; p = text.find('"', p)) {
        const size_t e = text.find('"', p + 1);
        if (e == std::string::npos) break;
        labels.push_back(gr.utf8(text.substr(p + 1, e - p - 1)));
        p = e + 1;
    }
    std::vector<plot::Tick> ticks;
    for (size_t k = 0; k < std::min(at.size(), labels.size()); ++k) ticks.push_back({at[k], labels[k]});
    return ticks;
}

// The period axis over the frequencies [0, maxfreq] of a series of n values: infinity
// at 0, then the season's period (when given), the whole Fourier periods n/k and the
// round periods (1, 2 and 5 times a power of ten), each from the shortest on and
// kept where its frequency 2 pi / period stays a fourteenth of the axis from every
// tick kept before it.
std::vector<plot::Tick> period_ticks(size_t n, double maxfreq, double season) {
    const double two_pi = 2 * 3.141592653589793, gap = maxfreq / 14 * (1 - 1e-9);
    std::vector<plot::Tick> ticks = {{0.0, "\u221e"}};
    if (!(maxfreq > 0)) return ticks;
    auto take = [&](double period) {
        const double f = two_pi / period;
        if (!(f <= maxfreq * (1 + 1e-12))) return;
        for (const plot::Tick& t : ticks)
            if (std::fabs(t.at - f) < gap) return;
        char text[32];
        std::snprintf(text, sizeof text, period < 1e7 ? "%.0f" : "%g", period);
        ticks.push_back({f, text});
    };
    if (season >= 2 && season == std::floor(season)) take(season);
    for (size_t k = n / 2; k >= 1; --k)
        if (n % k == 0) take(static_cast<double>(n / k));
    for (double power = 1; two_pi / power >= gap; power *= 10)
        for (double m : {1.0, 2.0, 5.0}) take(m * power);
    std::sort(ticks.begin(), ticks.end(), [](const plot::Tick& a, const plot::Tick& b) { return a.at < b.at; });
    return ticks;
}

}  // namespace

template <bool density>
Plot spectral_plot(const Graph& gr, Plot p) {
    if (!gr.data) return empty(std::move(p));
    const int c = gr.column(gr.text("Series").empty() ? "Series" : gr.text("Series"));
    if (c < 0) return empty(std::move(p));
    const std::vector<double> x = gr.values(c);
    qm_analysis::SpectralSettings set;
    set.adjustmean = gr.number("MeanAdj", 0) != 0;
    set.kernel = kernel_code(gr.text("Kernel"));
    if (gr.value("CParm")) {
        set.c_given = true;
        set.c = gr.number("CParm", 0);
    }
    if (gr.value("EParm")) {
        set.expon_given = true;
        set.expon = gr.number("EParm", 0);
    }
    const std::string weights = gr.text("Weights");
    for (size_t q = 0; q < weights.size();) {
        char* end = nullptr;
        const double w = std::strtod(weights.c_str() + q, &end);
        if (end == weights.c_str() + q) break;
        set.weights.push_back(w);
        q = static_cast<size_t>(end - weights.c_str());
        if (q < weights.size() && weights[q] == ',') ++q;
    }
    set.alpha = gr.number("Alpha", 0.05);
    Computation comp;
    qm_analysis::Spectrum sp;
    if (x.empty() || qm_analysis::spectrum(comp.record(), x.data(), static_cast<int32_t>(x.size()), set, sp) < 0) {
        Plot q = empty(std::move(p));
        q.empty = label(kNoSpectrum);
        return q;
    }
    const double maxfreq = std::min(gr.number("MaxFreq", 3.141592653589793), 3.141592653589793);
    std::vector<double> f, y, lo, hi;
    for (size_t k = 0; k < sp.frequency.size(); ++k) {
        if (sp.frequency[k] > maxfreq * (1 + 1e-12)) break;
        f.push_back(sp.frequency[k]);
        y.push_back(density ? sp.density[k] : sp.periodogram[k]);
        lo.push_back(sp.lower[k]);
        hi.push_back(sp.upper[k]);
    }
    std::vector<Layer> layers;
    if (density) {
        Layer band = layer(LayerKind::Band, f, lo, plot::kBandColour);
        band.y2 = hi;
        band.legend = gr.utf8(gr.text("ConfLevel"));
        layers = {band, layer(LayerKind::Line, f, y)};
    } else {
        layers = {layer(LayerKind::Needle, f, y), layer(LayerKind::Line, f, y)};
    }
    const double seasonal = gr.number("SeasFreq", kNaN);
    if (std::isfinite(seasonal) && seasonal <= maxfreq) layers.push_back(reference(LayerKind::VLine, seasonal));
    Axis xa;
    xa.lo = 0;
    xa.hi = maxfreq;
    xa.label = gr.utf8(gr.text("FIDLabel"));
    xa.ticks = tick_list(gr, "FreqValList", "FreqDispList");
    Panel pn = panel_of(xa, layers, label(density ? kDensityAxis : kPeriodogramAxis));
    pn.top_axis = true;
    pn.top.label = gr.utf8(gr.text("PIDLabel"));
    // at round periods, not at the periods of the frequencies the module lists
    const double season = std::isfinite(seasonal) && seasonal > 0 ? std::round(2 * 3.141592653589793 / seasonal) : 0;
    pn.top.ticks = period_ticks(x.size(), maxfreq, season);
    p.panels.push_back(std::move(pn));
    return p;
}

// The drawings graphs.cpp's registry names.
template Plot spectral_plot<false>(const Graph&, Plot);
template Plot spectral_plot<true>(const Graph&, Plot);

}  // namespace host::out::graph
