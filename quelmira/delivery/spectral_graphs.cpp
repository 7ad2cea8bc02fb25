// The spectral graph data object of a variable and its periodogram and spectral
// density plots, with the frequency-axis tick lists.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "delivery/delivery.h"
#include "delivery/graph_data.h"
#include "frame/abi/template_paths.h"
#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "numeric/special_functions.h"
#include "numeric/values.h"

using namespace dlv;

namespace {

constexpr double kPi = 3.141592653589793;

// Appends to a 256-character text through the host's formatter; false (the text
// unchanged) when it does not fit.
template <typename... A>
bool append(ZTSFIELD<256>& text, const char* format, A... args) {
    // The piece goes into a scratch buffer first, so a failed or overlong result leaves the text
    // untouched. No terminator is copied: length alone marks the end.
    char room[257];
    const int used = text.length;
    const int n = host_format_text(room, 256 - used + 1, format, args...);
    if (n < 0 || n > 256 - used) return false;
    std::memcpy(text.text + used, room, static_cast<size_t>(n));
    text.length = static_cast<int16_t>(used + n);
    return true;
}

// The code indexes the table directly, so the order of the names must follow the numeric codes: 0
// gives KERNNONE, 5 gives KERNQS. Any other code than 0 to 10 gives an empty name.
const char* kernel_name(int32_t code) {
    static const char* const kNames[] = {"KERNNONE",     "KERNPARZEN", "KERNBART", "KERNTUK", "KERNTRUNC", "KERNQS",
                                         "KERNPARZENFT", "KERNBARTFT", "TUKEYFT",  "TRUNCFT", "KERNQSFT"};
    return code >= 0 && code <= 10 ? kNames[code] : "";
}

// The WEIGHTS values "%g" separated by ","; a value that no longer fits in the 256
// characters is left out whole with all after it (never cut inside).
void weights_text(const ZTSPROC* s, ZTSFIELD<256>& out) {
    out.length = 0;
    for (int32_t k = 0; k < s->an.weights_count && s->an.weights; ++k) {
        const bool last = k + 1 == s->an.weights_count;
        // Value and separator go in with one append, so both fit or neither does. If the value
        // after "1,2," does not fit, the comma is taken off and "1,2" remains.
        if (!append(out, "%g%s", s->an.weights[k], last ? "" : ",")) {
            if (out.length > 0 && out.text[out.length - 1] == ',') --out.length;  // no separator after the last
            break;
        }
    }
}

// The maximum frequency of a plot: MAXFREQ=, or 2 pi / MINPERIOD= when that is given
// and not 0; pi when the result is missing, not above 0 or above pi.
double maximum_frequency(double maxfreq, double minperiod) {
    // A usable MINPERIOD= overrides MAXFREQ=. A period of 12 gives 0.524; a period of 1 gives
    // 6.283, which is above pi and so becomes pi, as does the negative result of a negative
    // period.
    double x = maxfreq;
    if (!numeric::is_nonfinite_value(minperiod) && minperiod != 0) x = 2 * kPi / minperiod;
    if (numeric::is_nonfinite_value(x) || !(x > 0) || x > kPi) x = kPi;
    return x;
}

// Pointers to members of the request let one loop in emit_spectral_graphs serve both plots, each
// with its own flag and its own pair of frequency options.
struct SpectralPlot {
    uint8_t decltype(ZTSPROC::req)::*flag;
    double decltype(ZTSPROC::req)::*maxfreq;
    double decltype(ZTSPROC::req)::*minperiod;
    GraphKind kind;
};
constexpr SpectralPlot kPlots[] = {
    {&decltype(ZTSPROC::req)::plots_periodogram,
     &decltype(ZTSPROC::req)::periodogram_maxfreq,
     &decltype(ZTSPROC::req)::periodogram_minperiod,
     {"Periodogram", 5657, qm_templates::kPeriodogram, 5653}},
    {&decltype(ZTSPROC::req)::plots_spectrum,
     &decltype(ZTSPROC::req)::spectrum_maxfreq,
     &decltype(ZTSPROC::req)::spectrum_minperiod,
     {"SpectralDensityPlot", 5659, qm_templates::kSpectralDensityPlot, 5655}},
};

}  // namespace

std::span<const GraphKind> dlv::spectral_graph_kinds() {
    static const std::vector<GraphKind> kinds = {kPlots[0].kind, kPlots[1].kind};
    return kinds;
}

// Spaces frequency ticks evenly from 0 to the axis limit, works the seasonal frequency into them
// where it can, and labels each tick with its period, 2 pi / frequency.
int32_t make_period_axis_ticks(int32_t n, int32_t s, double X, ZTSFIELD<256>* values, ZTSFIELD<256>* labels,
                               double* seasonal_frequency) {
    values->length = 0;
    labels->length = 0;
    const double D = !numeric::is_nonfinite_value(X) && X > 0 && X <= kPi ? X : kPi;
    const double F = s >= 1 ? 2 * kPi / s : numeric::ordinary_missing();
    // Half of n, held between 2 and 12: n = 10 gives 5 ticks, n = 24 or more gives 12. The lower
    // bound keeps k - 1 from being zero in the division below, the upper one matches the size of
    // ticks.
    int32_t k = std::min((n > 4 ? n : 4) / 2, 12);
    double ticks[12];
    const double h = D / (k - 1);
    ticks[0] = 0.0;
    for (int32_t j = 1; j < k; ++j) ticks[j] = ticks[j - 1] + h;
    if (!numeric::is_nonfinite_value(F) && F <= D) {
        // Finds the first tick above F. With k = 12, D = pi and s = 12 the step is 0.286, and F =
        // 0.524 lies below tick 2 at 0.571; the gap is under 0.1, so tick 2 moves to F.
        int32_t i = 1;
        while (i < k && !(ticks[i] > F)) ++i;
        if (i < k) {
            if (i == 1) {
                // The lower neighbour is here the tick at 0, which must stay, so F can only
                // replace tick 1. For s above 52 the ticks are left unchanged.
                if (s <= 52) ticks[1] = F;
            } else if (F - ticks[i - 1] < 0.1) {
                ticks[i - 1] = F;
            } else if (i < k - 1 && ticks[i] - F < 0.1) {
                ticks[i] = F;
            } else {
                // F replaces both neighbours and the ticks above move down one place. With k = 12,
                // D = pi and s = 4, F = 1.571 is 0.143 away from both 1.428 and 1.714; the two
                // become one tick and 11 remain.
                ticks[i - 1] = F;
                for (int32_t j = i; j + 1 < k; ++j) ticks[j] = ticks[j + 1];
                --k;
            }
        }
    }
    for (int32_t j = 0; j < k; ++j) {
        const bool last = j + 1 == k;
        if (!append(*values, last ? "%5.3f" : "%5.3f ", ticks[j])) break;
        char label[33];
        int length = 0;
        if (ticks[j] > 0) {
            const double p = 2 * kPi / ticks[j];
            const double whole = std::floor(p);
            // One decimal is shown only when the fraction is at least 0.1: 7.33 becomes "7.3",
            // while 4.05 becomes "4".
            if (p - whole >= 0.1)
                length = host_format_text(label, 32, "%.1f", p);
            else if (whole < 2147483648.0)
                length = host_format_text(label, 32, "%d", static_cast<int>(whole));
            else  // beyond int: the same digits without a conversion to int
                length = host_format_text(label, 32, "%.0f", whole);
        } else {
            length = host_format_text(label, 32, "%s", "(*ESC*){unicode '221e'x}");
        }
        if (length < 0) length = 0;
        if (!append(*labels, last ? "\"%*s\"" : "\"%*s\" ", length, label)) break;
    }
    if (seasonal_frequency) *seasonal_frequency = F;
    return 0;
}

// Marks 0 and the four quarters of a simple fraction a / q of pi that lies near X. The two unnamed
// parameters have no effect on the result.
int32_t make_pi_axis_ticks(int32_t, int32_t, double X, ZTSFIELD<256>* values, ZTSFIELD<256>* labels) {
    values->length = 0;
    labels->length = 0;
    const double d = X / kPi;
    const double tolerance = 0.1 * X;
    // 64-bit, and no further than q = 2^28: 4q and b x a stay in compute_gcd's range
    int64_t q = 1, a = 0;
    for (;; q *= 2) {
        // q doubles until a / q is close enough to X / pi. X = pi stops at 1/1. X = 0.524 gives d
        // = 0.167 and tolerance 0.052: q = 1 and 2 round a to 0, 1/4 is off by 0.083, and 1/8, off
        // by 0.042, is taken.
        a = static_cast<int64_t>(std::floor(d * static_cast<double>(q) + 0.5));
        if (std::fabs(static_cast<double>(a) / static_cast<double>(q) - d) < tolerance) break;
        if (q >= (int64_t{1} << 28)) {
            // A very small X can still round to a = 0 at the last q; 1 keeps the end of the axis
            // above zero.
            if (a < 1) a = 1;
            break;
        }
    }
    const double end = static_cast<double>(a) / static_cast<double>(q) * kPi;
    for (int i = 0; i <= 4; ++i) append(*values, " %5.3f", i / 4.0 * end);
    append(*labels, "%s", "\"0\"");
    for (int64_t b = 1; b <= 4; ++b) {
        // Reduces b a / 4q to lowest terms for the label. With a / q = 1/1 the labels after 0 are
        // pi/4, pi/2, 3pi/4 and pi; with 1/8 they run from pi/32 to pi/8.
        const int32_t g = compute_gcd(static_cast<int32_t>(b * a), static_cast<int32_t>(4 * q));
        const int32_t u = g ? static_cast<int32_t>(b * a / g) : 0;
        const int32_t v = g ? static_cast<int32_t>(4 * q / g) : 1;
        if (u == 1 && v == 1)
            append(*labels, "%s", " \"(*ESC*){unicode pi}\"");
        else if (u == 1)
            append(*labels, " \"(*ESC*){unicode pi}/%d\"", v);
        else
            append(*labels, " \"%d(*ESC*){unicode pi}/%d\"", u, v);
    }
    return 0;
}

void emit_spectral_graphs(ZTSPROC* s) {
    const auto& r = s->req;
    ZTSDLV& d = s->dlv;
    if (!r.plots_periodogram && !r.plots_spectrum) return;
    if (!d.manager) return;
    ZTSGROUP& g = s->group;
    ZTSCUR& c = s->cur;
    const int32_t n = g.periods;
    open_analysis_group(s, 60);
    // Cleared first, so that when the data object cannot be created the plots below do not pick up
    // the reference of an earlier variable.
    d.graph_ref = 0;
    ZDLVOBJ* obj = create_data(s, "Series", host_output_msg_item(719, 6200), -1, false);  // "Series Values"
    if (obj) {
        value_column(obj, "Series", literal(c.name.text, c.name.length), 11, decimals_for_range(n, g.work), &d.series);
        end_columns(obj);
        ZTSFIELD<256> weights{};
        weights_text(s, weights);
        ZTSLABEL conf{};
        const int cl = host_message_text(conf.text, 256, 719, 5026, 100.0 * (1.0 - s->an.alpha));
        conf.length = static_cast<int16_t>(cl < 0 ? 0 : cl > 256 ? 256 : cl);
        const char* kernel = kernel_name(s->an.kernel);
        std::vector<Dynamic> dyn = {
            variable_dyn(s),
            variable_label_dyn(s),
            message_dyn("PID", 5027),
            message_dyn("PIDLabel", 5027),
            message_dyn("FID", 5028),
            message_dyn("FIDLabel", 5028),
            dyn_text("X", "Series", 6),
            dyn_text("Series", "Series", 6),
            dyn_int("MeanAdj", s->an.spectra_adjustmean ? 1 : 0),
            dyn_double("Alpha", s->an.alpha),
            dyn_text("Kernel", kernel, static_cast<int>(std::strlen(kernel))),
            s->an.c_given ? dyn_double("CParm", s->an.c_value) : dyn_double("", -1.0),
            s->an.expon_given ? dyn_double("EParm", s->an.expon_value) : dyn_double("", -1.0),
            dyn_text("Weights", weights.text, weights.length),
            dyn_text("ConfLevel", conf.text, conf.length),
            seasonality_dyn(s),
        };
        // Publishing comes before the rows, and the handle is released only after the object is
        // closed. The plots below draw on the reference stored in d.graph_ref.
        const uint64_t handle =
            publish_graph_data(s, obj, qm_templates::kSpectraVelMoranth, graph_data_hidden(s), dyn, &d.graph_ref);
        for (int32_t i = 0; i < n; ++i) {
            d.series = g.work[i];
            add_row(obj);
        }
        close_data(obj);
        release(s, handle);
    }
    // the thumbnails stay with the series' own object: this one lacks the settings of
    // the other analyses (MODE=, LAMBDA=, NLAG=) that their graphs are drawn with
    const GraphRefs refs = graph_refs(d.graph_ref, d.variable_ref);
    for (const SpectralPlot& p : kPlots) {
        if (!(r.*p.flag)) continue;
        const double x = maximum_frequency(r.*p.maxfreq, r.*p.minperiod);
        ZTSFIELD<256> tick_values{}, tick_labels{}, freq_values{}, freq_labels{};
        double seasonal = numeric::ordinary_missing();
        const int32_t season = seasonality_in_effect(s);
        make_period_axis_ticks(c.span_length, season, x, &tick_values, &tick_labels, &seasonal);
        make_pi_axis_ticks(c.span_length, season, x, &freq_values, &freq_labels);
        render_graph(s, p.kind.name, host_output_msg_item(719, p.kind.label), p.kind.templ, refs.refs, refs.count,
                     {title_dyn(p.kind.title, c.name), dyn_double("SeasFreq", seasonal),
                      dyn_text("TickValList", tick_values.text, tick_values.length),
                      dyn_text("TickDispList", tick_labels.text, tick_labels.length),
                      dyn_text("FreqValList", freq_values.text, freq_values.length),
                      dyn_text("FreqDispList", freq_labels.text, freq_labels.length), dyn_double("MaxFreq", x)});
    }
    // Both early returns come before group 60 is opened, so a run that opens it also reaches this
    // call.
    open_analysis_group(s, 0);
}
