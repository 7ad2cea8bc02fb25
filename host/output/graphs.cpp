// Graph templates: from a graph's values and its first data reference's rows to a
// plot model. A template reads a value from the graph, then refs[0]'s dynamic
// variables, then refs[1]'s; it draws from refs[0] only.
#include "host/output/graphs.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "host/formats/catalogue.h"
#include "host/formats/numbers.h"
#include "host/host.h"
#include "host/messages/catalog/catalog.h"
#include "host/messages/formatter.h"
#include "host/text.h"
#include "quelmira/analysis.h"

namespace host::out {

namespace {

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
std::string label(Label n, std::string_view arg = {}) {
    const catalog::Message* m = catalog::host_catalog().find(kLabels, n);
    if (!m) return {};
    if (arg.data() == nullptr) return m->text;
    fmt::VectorSource args({fmt::Arg::of_int(static_cast<int32_t>(arg.size())), fmt::Arg::of_pointer(arg.data())});
    return fmt::format(m->text, args).text;
}

// What a template works from: the graph, its values and its first data object.
// A cell's number: integers and finite doubles; NaN for any other or no cell.
double cell_number(const RowView& row, int c) {
    const Value* v = static_cast<size_t>(c) < row.size() ? &row[static_cast<size_t>(c)] : nullptr;
    if (!v) return kNaN;
    if (v->kind == Value::Int || v->kind == Value::Count) return static_cast<double>(v->i);
    if (v->kind == Value::Double && std::isfinite(v->d)) return v->d;
    return kNaN;
}

// A cell as a key of rows: its text without trailing blanks (empty for no cell).
std::string key_text(const RowView& row, int c) {
    return static_cast<size_t>(c) < row.size() ? trim_right(value_text(row[static_cast<size_t>(c)])) : std::string();
}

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

Plot frame(const Graph& gr, int width = 640, int height = 480) {
    Plot p;
    p.graph = gr.g.name;
    const Value* title = gr.ctx.graph_value(gr.g, "Title");
    p.title = gr.utf8(title ? value_text(*title) : gr.g.label);
    p.subtitle = gr.utf8(gr.g.by_heading);
    p.caption = gr.utf8(gr.g.label);
    p.width = width;
    p.height = height;
    return p;
}

Plot empty(Plot p) {
    p.panels.clear();
    p.empty = label(kNoData);
    return p;
}

// The time axis of a graph data object: the column the Time variable names (Obs or
// Time), or row numbers when the object has no such variable (the spectral object).
struct TimeAxis {
    bool ok = false;
    std::vector<double> x;
    Axis axis;
};

// The axis of row numbers 1 to `rows`.
Axis row_number_axis(size_t rows) {
    return plot::linear_axis(1.0, static_cast<double>(std::max<size_t>(rows, 1)), label(kObsAxis));
}

// Whether the time column is in a format: its axis then needs the distinct times.
bool formatted_times(const Graph& gr, int c) { return !gr.data->columns[static_cast<size_t>(c)].format.empty(); }

// The axis of time column c over the range of its values, `times` the distinct
// finite ones in order (read only when the column has a format).
Axis time_axis_of(const Graph& gr, int c, std::pair<double, double> range, const std::vector<double>& times) {
    const Column& col = gr.data->columns[static_cast<size_t>(c)];
    const std::string idlabel = gr.text("IDLABEL");
    const std::string label = gr.utf8(idlabel.empty() ? (col.label.empty() ? col.name : col.label) : idlabel);
    auto [lo, hi] = range;
    if (col.format.empty()) return plot::linear_axis(lo, hi, label);
    Axis a;
    a.label = label;
    a.lo = lo;
    a.hi = hi;
    // dates and datetimes: ticks on whole years, quarters, months, weeks, days ... as
    // the span allows, in the column's format
    ds::FormatSpec spec;
    const ds::FormatDef* def = ds::parse_format_spec(col.format, spec) ? ds::find_format_def(spec.name) : nullptr;
    if (def && (def->category == 'd' || def->category == 't')) {
        a.ticks = plot::calendar_ticks(lo, hi, def->category == 't', [&](double v) {
            return gr.utf8(ds::formatted_number(col.format, col.width, v));
        });
        if (!a.ticks.empty()) return a;
    }
    // else at most eight labels at evenly spaced times, in the column's format
    const size_t m = std::min<size_t>(8, times.size());
    for (size_t j = 0; j < m; ++j) {
        const double v = times[m == 1 ? 0 : (j * (times.size() - 1) + (m - 1) / 2) / (m - 1)];
        a.ticks.push_back({v, gr.utf8(ds::formatted_number(col.format, col.width, v))});
    }
    if (lo == hi) {
        a.lo = lo - 1;
        a.hi = hi + 1;
    }
    return a;
}

TimeAxis time_axis(const Graph& gr, size_t rows) {
    TimeAxis t;
    const std::string name = gr.text("Time");
    if (name.empty()) {
        for (size_t k = 0; k < rows; ++k) t.x.push_back(static_cast<double>(k + 1));
        t.axis = row_number_axis(rows);
        t.ok = true;
        return t;
    }
    const int c = gr.column(name);
    if (c < 0) return t;
    t.x = gr.values(c);
    t.ok = true;
    // the distinct times in order: an object of several series repeats them
    std::vector<double> times;
    if (formatted_times(gr, c)) {
        for (double v : t.x)
            if (std::isfinite(v)) times.push_back(v);
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end()), times.end());
    }
    t.axis = time_axis_of(gr, c, plot::data_range({&t.x}), times);
    return t;
}

Layer layer(LayerKind kind, std::vector<double> x, std::vector<double> y, const char* colour = plot::kSeriesColour) {
    Layer l;
    l.kind = kind;
    l.x = std::move(x);
    l.y = std::move(y);
    l.colour = colour;
    return l;
}

Layer reference(LayerKind kind, double at) {
    Layer l;
    l.kind = kind;
    (kind == LayerKind::HLine ? l.y : l.x).push_back(at);
    l.colour = plot::kReferenceColour;
    return l;
}

// A panel whose y axis covers its layers (and `extra` values).
Panel panel_of(Axis x, std::vector<Layer> layers, const std::string& y_label, std::vector<double> extra = {}) {
    Panel pn;
    pn.x = std::move(x);
    std::vector<const std::vector<double>*> ys;
    for (const Layer& l : layers) {
        if (l.kind == LayerKind::VLine) continue;
        ys.push_back(&l.y);
        if (!l.y2.empty()) ys.push_back(&l.y2);
    }
    std::vector<double> bases;
    for (const Layer& l : layers)
        if (l.kind == LayerKind::Needle || l.kind == LayerKind::Bar) bases.push_back(l.base);
    ys.push_back(&bases);
    ys.push_back(&extra);
    auto [lo, hi] = plot::data_range(ys);
    pn.y = plot::linear_axis(lo, hi, y_label);
    pn.layers = std::move(layers);
    return pn;
}

// An axis over [lo, hi] whose ends lie at least half a step beyond the outermost
// values, so that needles and bars there stay off the frame.
Axis padded_axis(double lo, double hi, double step, const std::string& name) {
    Axis a = plot::linear_axis(lo, hi, name);
    a.lo = std::min(a.lo, lo - step / 2);
    a.hi = std::max(a.hi, hi + step / 2);
    return a;
}

// The smallest distance between two distinct finite values (1 when there is none).
double smallest_step(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }), v.end());
    std::sort(v.begin(), v.end());
    double step = INFINITY;
    for (size_t k = 1; k < v.size(); ++k)
        if (v[k] > v[k - 1]) step = std::min(step, v[k] - v[k - 1]);
    return std::isfinite(step) ? step : 1.0;
}

double mean_of(const std::vector<double>& v) {
    double s = 0;
    size_t n = 0;
    for (double x : v)
        if (std::isfinite(x)) {
            s += x;
            ++n;
        }
    return n ? s / static_cast<double>(n) : kNaN;
}

// ---------------------------------------------------------------------------
// Series plots

struct SeriesData {
    bool ok = false;
    TimeAxis t;
    std::vector<double> y;
    std::string y_label;
};

SeriesData series_data(const Graph& gr) {
    SeriesData s;
    if (!gr.data) return s;
    const std::string name = gr.text("Series");
    const int c = gr.column(name.empty() ? "Series" : name);
    if (c < 0) return s;
    s.y = gr.values(c);
    s.t = time_axis(gr, s.y.size());
    if (!s.t.ok) return s;
    const Column& col = gr.data->columns[static_cast<size_t>(c)];
    s.y_label = gr.utf8(col.label.empty() ? col.name : col.label);
    s.ok = true;
    return s;
}

Plot series_plot(const Graph& gr, Plot p) {
    SeriesData s = series_data(gr);
    if (!s.ok) return empty(std::move(p));
    p.panels.push_back(panel_of(s.t.axis, {layer(LayerKind::Line, s.t.x, s.y)}, s.y_label));
    return p;
}

Plot residual_plot(const Graph& gr, Plot p) {
    SeriesData s = series_data(gr);
    if (!s.ok) return empty(std::move(p));
    const double m = mean_of(s.y);
    std::vector<double> r;
    for (double v : s.y) r.push_back(std::isfinite(v) && std::isfinite(m) ? v - m : kNaN);
    p.panels.push_back(
        panel_of(s.t.axis, {layer(LayerKind::Needle, s.t.x, r), reference(LayerKind::HLine, 0.0)}, s.y_label));
    return p;
}

Plot histogram_plot(const Graph& gr, Plot p) {
    SeriesData s = series_data(gr);
    if (!s.ok) return empty(std::move(p));
    std::vector<double> v;
    for (double x : s.y)
        if (std::isfinite(x)) v.push_back(x);
    if (v.empty()) return empty(std::move(p));
    const double lo = *std::min_element(v.begin(), v.end()), hi = *std::max_element(v.begin(), v.end());
    const size_t bins = static_cast<size_t>(std::ceil(std::log2(static_cast<double>(v.size())))) + 1;
    // A spread too small for a bin width (it underflows to 0) or too wide for one
    // (it overflows) is drawn as a constant series: one bar at the smallest value.
    double width = hi > lo ? (hi - lo) / static_cast<double>(bins) : 0.0;
    const bool spread = width > 0.0 && std::isfinite(width);
    if (!spread) width = 1.0;
    std::vector<double> counts(bins, 0.0), centres(bins);
    for (double x : v) {
        size_t b = spread ? static_cast<size_t>((x - lo) / width) : 0;
        counts[std::min(b, bins - 1)] += 1.0;
    }
    for (size_t b = 0; b < bins; ++b) centres[b] = lo + (static_cast<double>(b) + 0.5) * width;
    Axis x = plot::linear_axis(lo - (spread ? 0 : 0.5), spread ? hi : lo + 0.5, s.y_label);
    Layer bars = layer(LayerKind::Bar, centres, counts);
    const double span_px = 640.0 - 80.0;
    bars.width = std::max(1.0, span_px * width / (x.hi - x.lo) - 1.0);
    std::vector<Layer> layers = {bars};
    // the normal density at the mean and the n-1 standard deviation, scaled to counts
    const double m = mean_of(v);
    double ss = 0;
    for (double q : v) ss += (q - m) * (q - m);
    const double sd = v.size() > 1 ? std::sqrt(ss / static_cast<double>(v.size() - 1)) : 0.0;
    if (sd > 0) {
        std::vector<double> cx, cy;
        for (int k = 0; k <= 100; ++k) {
            const double q = x.lo + (x.hi - x.lo) * k / 100.0;
            const double z = (q - m) / sd;
            cx.push_back(q);
            cy.push_back(static_cast<double>(v.size()) * width * std::exp(-0.5 * z * z) / (sd * std::sqrt(2 * M_PI)));
        }
        layers.push_back(layer(LayerKind::Line, cx, cy, plot::kSecondColour));
    }
    p.panels.push_back(panel_of(x, layers, label(kCountAxis)));
    return p;
}

// The time column of a graph data object and its format's category ('d' dates, 't'
// datetimes, 0 for none or any other); column -1 when it has none.
std::pair<int, char> time_column(const Graph& gr) {
    const std::string name = gr.text("Time");
    const int c = name.empty() ? -1 : gr.column(name);
    if (c < 0) return {-1, 0};
    ds::FormatSpec spec;
    const std::string& format = gr.data->columns[static_cast<size_t>(c)].format;
    const ds::FormatDef* def = ds::parse_format_spec(format, spec) ? ds::find_format_def(spec.name) : nullptr;
    return {c, def && (def->category == 'd' || def->category == 't') ? def->category : 0};
}

// The calendar day of a date or datetime value (category 'd' or 't').
std::chrono::year_month_day calendar_day(double v, char category) {
    const double day = std::floor(category == 't' ? v / 86400.0 : v);
    return std::chrono::year_month_day{std::chrono::sys_days{std::chrono::year{1960} / 1 / 1} +
                                       std::chrono::days{static_cast<long>(day)}};
}

// The seasonal cycle plot: a line per cycle over the seasons, the seasons named where
// the time says what they are (months, quarters, days of the week), and the cycles
// told apart by a legend, or beyond twelve by their first and last and a shading in
// their order.
Plot cycle_plot(const Graph& gr, Plot p) {
    SeriesData s = series_data(gr);
    if (!s.ok) return empty(std::move(p));
    const int cc = gr.column(gr.text("Cycle").empty() ? "Cycle" : gr.text("Cycle"));
    const int sc = gr.column(gr.text("Season").empty() ? "Season" : gr.text("Season"));
    if (cc < 0 || sc < 0) {
        // seasonality 1: one line over the observations
        std::vector<double> obs;
        for (size_t k = 0; k < s.y.size(); ++k) obs.push_back(static_cast<double>(k + 1));
        p.panels.push_back(
            panel_of(plot::linear_axis(1, static_cast<double>(std::max<size_t>(1, s.y.size())), label(kObsAxis)),
                     {layer(LayerKind::Line, obs, s.y)}, s.y_label));
        return p;
    }
    const std::vector<double> cycle = gr.values(cc), season = gr.values(sc);
    struct Line {
        std::vector<double> x, y;
        double first_time = kNaN;
    };
    std::map<double, Line> lines;
    std::map<double, double> season_time;  // a time of each season
    double seasons = 0;
    for (size_t k = 0; k < s.y.size(); ++k) {
        if (!std::isfinite(cycle[k])) continue;
        Line& l = lines[cycle[k]];
        l.x.push_back(season[k]);
        l.y.push_back(s.y[k]);
        if (k < s.t.x.size() && std::isfinite(s.t.x[k])) {
            if (!std::isfinite(l.first_time)) l.first_time = s.t.x[k];
            season_time.emplace(season[k], s.t.x[k]);
        }
        if (std::isfinite(season[k])) seasons = std::max(seasons, season[k]);
    }
    const auto [tc, category] = time_column(gr);
    auto cycle_name = [&, tc = tc, category = category](const Line& l) {
        if (!std::isfinite(l.first_time)) return std::string();
        // a cycle of months or quarters is a year
        if (category != 0 && (seasons == 12 || seasons == 4))
            return std::to_string(static_cast<int>(calendar_day(l.first_time, category).year()));
        const Column& col = gr.data->columns[static_cast<size_t>(tc)];
        return gr.utf8(std::string(trim(ds::formatted_number(col.format, col.width, l.first_time))));
    };
    std::vector<Layer> layers;
    const size_t n = lines.size();
    size_t k = 0;
    for (auto& [c, l] : lines) {
        Layer line = layer(LayerKind::Line, std::move(l.x), std::move(l.y));
        if (n <= 12) {
            line.colour = plot::series_colour(k);
            line.legend = cycle_name(l);
        } else {
            // from light to dark in their order; the first and the last named
            char colour[8];
            const double t = static_cast<double>(k) / static_cast<double>(n - 1);
            const auto shade = [t](double light, double dark) { return static_cast<int>(light + (dark - light) * t); };
            std::snprintf(colour, sizeof colour, "#%02x%02x%02x", shade(0xbf, 0x0b), shade(0xd4, 0x2e),
                          shade(0xf0, 0x5c));
            line.colour = colour;
            if (k == 0 || k + 1 == n) line.legend = cycle_name(l);
        }
        layers.push_back(std::move(line));
        ++k;
    }
    auto [lo, hi] = plot::data_range({&season});
    Axis x = plot::linear_axis(lo, hi, gr.utf8(gr.data->columns[static_cast<size_t>(sc)].label));
    // the seasons by their names: months, quarters or days of the week
    static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    static const char* const kDays[] = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};
    std::vector<plot::Tick> named;
    for (const auto& [season_number, time] : season_time) {
        if (category == 0) break;
        const std::chrono::year_month_day ymd = calendar_day(time, category);
        std::string name;
        if (seasons == 12)
            name = kMonths[unsigned{ymd.month()} - 1];
        else if (seasons == 4)
            name = "Q" + std::to_string((unsigned{ymd.month()} - 1) / 3 + 1);
        else if (seasons >= 5 && seasons <= 7)
            name = kDays[std::chrono::weekday{std::chrono::sys_days{ymd}}.iso_encoding() - 1];
        else
            break;
        named.push_back({season_number, name});
    }
    if (!named.empty() && named.size() == static_cast<size_t>(seasons)) {
        x.ticks = std::move(named);
        x.lo = 0.5;
        x.hi = seasons + 0.5;
    }
    p.panels.push_back(panel_of(x, layers, s.y_label));
    return p;
}

// The second layer against an axis of its own on the right, each axis named.
Panel right_scale(const Axis& x, Layer first, Layer second, const std::string& first_name,
                  const std::string& second_name) {
    const auto [lo2, hi2] = plot::data_range({&second.y});
    Panel pn = panel_of(x, {std::move(first)}, first_name);
    second.right = true;
    pn.right_axis = true;
    pn.right = plot::linear_axis(lo2, hi2, second_name);
    pn.layers.push_back(std::move(second));
    return pn;
}

// A panel of two lines over one x axis: on one y axis while that leaves each at least
// a tenth of the height, else the second on an axis of its own on the right.
Panel two_scales(const Axis& x, Layer first, Layer second, const std::string& first_name,
                 const std::string& second_name) {
    const auto [lo1, hi1] = plot::data_range({&first.y});
    const auto [lo2, hi2] = plot::data_range({&second.y});
    if (std::max(hi1, hi2) - std::min(lo1, lo2) <= 10 * std::min(hi1 - lo1, hi2 - lo2))
        return panel_of(x, {std::move(first), std::move(second)}, "");
    return right_scale(x, std::move(first), std::move(second), first_name, second_name);
}

Plot cross_series_plot(const Graph& gr, Plot p) {
    if (!gr.data) return empty(std::move(p));
    const int a = gr.column(gr.text("Series").empty() ? "Series" : gr.text("Series"));
    const int b = gr.column(gr.text("CrossSeries").empty() ? "CrossSeries" : gr.text("CrossSeries"));
    if (a < 0 || b < 0) return empty(std::move(p));
    std::vector<double> y1 = gr.values(a), y2 = gr.values(b);
    TimeAxis t = time_axis(gr, y1.size());
    if (!t.ok) return empty(std::move(p));
    Layer l1 = layer(LayerKind::Line, t.x, y1);
    l1.legend = gr.utf8(gr.text("Variable"));
    Layer l2 = layer(LayerKind::Line, t.x, y2, plot::kSecondColour);
    l2.legend = gr.utf8(gr.text("CrossVariable"));
    const std::string left = l1.legend, right = l2.legend;
    p.panels.push_back(two_scales(t.axis, std::move(l1), std::move(l2), left, right));
    return p;
}

// ---------------------------------------------------------------------------
// Vector and BY-vector plots

// Rows split by a key column's texts, in order of first appearance.
struct Groups {
    std::vector<std::string> keys;
    std::vector<std::vector<size_t>> rows;
};
// The rows of each key, the keys in the order they first appear (a BY-vector graph
// has one key per BY group of the step: each found by its text, not by a scan; only
// the distinct texts are held).
Groups split(const Graph& gr, int c) {
    Groups g;
    if (!gr.data || c < 0) return g;
    std::unordered_map<std::string, size_t> at;
    const Rows& rows = gr.data->rows;
    std::string key;
    for (size_t k = 0; k < rows.size(); ++k) {
        key = key_text(rows[k], c);
        auto it = at.find(key);
        if (it == at.end()) {
            it = at.emplace(key, g.keys.size()).first;
            g.keys.push_back(key);
            g.rows.emplace_back();
        }
        g.rows[it->second].push_back(k);
    }
    return g;
}
std::vector<double> pick(const std::vector<double>& v, const std::vector<size_t>& rows) {
    std::vector<double> out;
    for (size_t r : rows) out.push_back(r < v.size() ? v[r] : kNaN);
    return out;
}

enum class Overlay { Lines, Scaled, Stacked };

template <Overlay how>
Plot vector_plot(const Graph& gr, Plot p) {
    if (!gr.data) return empty(std::move(p));
    const int vc = gr.column("Variable");
    const int yc =
        gr.column(how == Overlay::Scaled ? "ScaledSeries" : (gr.text("Series").empty() ? "Series" : gr.text("Series")));
    if (vc < 0 || yc < 0) return empty(std::move(p));
    const std::vector<double> y = gr.values(yc);
    TimeAxis t = time_axis(gr, y.size());
    if (!t.ok) return empty(std::move(p));
    Groups g = split(gr, vc);
    if (g.keys.empty()) return empty(std::move(p));
    if (how == Overlay::Stacked) {
        p.height = static_cast<int>(gr.number("HEIGHT", 480));
        for (size_t k = 0; k < g.keys.size(); ++k) {
            Panel pn = panel_of(t.axis, {layer(LayerKind::Line, pick(t.x, g.rows[k]), pick(y, g.rows[k]))},
                                gr.utf8(g.keys[k]));
            p.panels.push_back(std::move(pn));
        }
        return p;
    }
    std::vector<Layer> layers;
    for (size_t k = 0; k < g.keys.size(); ++k) {
        Layer l = layer(LayerKind::Line, pick(t.x, g.rows[k]), pick(y, g.rows[k]), plot::series_colour(k));
        l.legend = gr.utf8(g.keys[k]);
        layers.push_back(std::move(l));
    }
    if (how == Overlay::Lines) {
        p.panels.push_back(panel_of(t.axis, layers, ""));
        return p;
    }
    // variable k (1-based) lies in [N - k, N - k + 0.95]: its name marks the band
    const double n = gr.number("NVARS", static_cast<double>(g.keys.size()));
    Panel pn;
    pn.x = t.axis;
    pn.y.lo = 0.0;
    pn.y.hi = std::max(1.0, n);
    for (size_t k = 0; k < g.keys.size(); ++k) {
        layers[k].legend.clear();
        pn.y.ticks.push_back({n - static_cast<double>(k + 1) + 0.475, gr.utf8(g.keys[k])});
    }
    pn.layers = layers;
    p.panels.push_back(std::move(pn));
    return p;
}

// The BY values of BY group `number` of the step ("store=east"), as its section is
// headed; the group's number when the store has no such section.
std::string by_group_name(const Graph& gr, const std::string& number) {
    const long n = std::strtol(number.c_str(), nullptr, 10);
    std::string heading;
    if (gr.ctx.store && gr.ctx.store->by_group_heading(n, heading)) return gr.utf8(heading);
    return label(kByGroup, number);
}

// Whether key a comes before key b: numbers by their values before other texts,
// texts (and numbers of one value) by their bytes. A strict order: keys that
// rise along the rows never come back.
bool key_before(const std::string& a, const std::string& b) {
    auto number = [](const std::string& t, double& v) {
        char* end = nullptr;
        v = std::strtod(t.c_str(), &end);
        return !t.empty() && *end == '\0' && !std::isnan(v);
    };
    double x = 0, y = 0;
    const bool na = number(a, x), nb = number(b, y);
    if (na != nb) return na;
    if (na && x != y) return x < y;
    return a < b;
}

// The distinct finite values added, in order, held sorted and unique now and then so
// that repeats take no more room than twice the distinct ones.
class Distinct {
public:
    void add(double v) {
        if (!std::isfinite(v)) return;
        v_.push_back(v);
        if (v_.size() >= 2 * unique_ + 64) compact();
    }
    const std::vector<double>& values() {
        compact();
        return v_;
    }

private:
    void compact() {
        std::sort(v_.begin(), v_.end());
        v_.erase(std::unique(v_.begin(), v_.end()), v_.end());
        unique_ = v_.size();
    }
    std::vector<double> v_;
    size_t unique_ = 0;
};

// The rows of a BY-vector graph walked a BY group at a time, as they are read: the
// graph is drawn so without a model of every group. It can be when each group's rows
// follow one another in the data object, in the rising order of key_before (the
// usual order of BY group numbers); scan() tells.
struct ByRows {
    Graph gr;
    int gc, yc, tc = -1;  // tc < 0: the time is the row number
    size_t groups = 0;
    Axis x;
    plot::Extent y;

    ByRows(const Graph& g, int group_column, int series_column) : gr(g), gc(group_column), yc(series_column) {}
    // Calls f(k, key, number, line) for each group k in order, the line through its
    // rows (in the series colour), number its BYGroupNumber, until f returns false.
    template <typename F>
    void walk(F&& f) const {
        const Rows& rows = gr.data->rows;
        Layer l = layer(LayerKind::Line, {}, {});
        std::string key, at;
        double number = kNaN;
        size_t k = 0;
        for (size_t r = 0; r < rows.size(); ++r) {
            const RowView row = rows[r];
            at = key_text(row, gc);
            if (r == 0 || at != key) {
                if (r > 0 && !f(k++, key, number, l)) return;
                key.swap(at);
                number = cell_number(row, gc);
                l.x.clear();
                l.y.clear();
            }
            l.x.push_back(tc < 0 ? static_cast<double>(r + 1) : cell_number(row, tc));
            l.y.push_back(cell_number(row, yc));
        }
        if (!rows.empty()) f(k, key, number, l);
    }
};

// The first pass over a BY-vector graph's rows: its groups, the range of its series
// and its time axis. False when the groups cannot be drawn as they are read (or the
// model could differ: a time of -0 might label the axis as 0 does); the graph is
// then drawn from a whole model.
bool scan(ByRows& s) {
    const Graph& gr = s.gr;
    const Rows& rows = gr.data->rows;
    const bool distinct = s.tc >= 0 && formatted_times(gr, s.tc);
    plot::Extent xs;
    Distinct times;
    std::string key, at;
    for (size_t r = 0; r < rows.size(); ++r) {
        const RowView row = rows[r];
        at = key_text(row, s.gc);
        if (r == 0 || at != key) {
            if (r > 0 && !key_before(key, at)) return false;
            key.swap(at);
            ++s.groups;
        }
        s.y.add(cell_number(row, s.yc));
        if (s.tc < 0) continue;
        const double t = cell_number(row, s.tc);
        if (t == 0 && std::signbit(t)) return false;
        xs.add(t);
        if (distinct) times.add(t);
    }
    if (s.tc < 0)
        s.x = row_number_axis(rows.size());
    else
        s.x = time_axis_of(gr, s.tc, xs.range(), distinct ? times.values() : std::vector<double>());
    return true;
}

// The rows of a BY-vector graph, from its BY group number and series columns; null
// when it has nothing to draw. `streamed`: it is drawn as its rows are read (they
// are scanned); else it is drawn from a whole model of its columns (s.gc, s.yc).
std::optional<ByRows> by_vector_rows(const Graph& gr, bool& streamed) {
    streamed = false;
    if (!gr.data) return std::nullopt;
    const int gc = gr.column("BYGroupNumber");
    const int yc = gr.column(gr.text("Series"));
    if (gc < 0 || yc < 0) return std::nullopt;
    std::optional<ByRows> s(std::in_place, gr, gc, yc);
    if (!gr.stream) return s;
    const std::string name = gr.text("Time");
    s->tc = name.empty() ? -1 : gr.column(name);
    if (!name.empty() && s->tc < 0) return s;
    if (!scan(*s)) return s;
    streamed = true;
    if (s->groups == 0) return std::nullopt;
    return s;
}

template <Overlay how>
Plot by_vector_plot(const Graph& gr, Plot p) {
    bool streamed = false;
    const std::optional<ByRows> s = by_vector_rows(gr, streamed);
    if (!s) return empty(std::move(p));
    if (streamed) {
        if (how == Overlay::Stacked) {
            p.height = static_cast<int>(gr.number("HEIGHT", 480));
            p.more.count = s->groups;
            p.more.walk = [s](const plot::PanelVisitor& visit) {
                s->walk([&](size_t, const std::string& key, double, const Layer& l) {
                    return visit(panel_of(s->x, {l}, by_group_name(s->gr, key)));
                });
            };
            return p;
        }
        Panel pn;
        pn.x = s->x;
        auto [lo, hi] = s->y.range();
        pn.y = plot::linear_axis(lo, hi, gr.utf8(gr.text("Variable")));
        pn.more = [s](const plot::LayerVisitor& visit) {
            s->walk([&](size_t k, const std::string& key, double, Layer& l) {
                l.colour = plot::series_colour(k);
                l.legend = by_group_name(s->gr, key);
                return visit(l);
            });
        };
        p.panels.push_back(std::move(pn));
        return p;
    }
    const std::vector<double> y = gr.values(s->yc);
    TimeAxis t = time_axis(gr, y.size());
    if (!t.ok) return empty(std::move(p));
    Groups g = split(gr, s->gc);
    if (g.keys.empty()) return empty(std::move(p));
    if (how == Overlay::Stacked) {
        p.height = static_cast<int>(gr.number("HEIGHT", 480));
        for (size_t k = 0; k < g.keys.size(); ++k)
            p.panels.push_back(panel_of(t.axis, {layer(LayerKind::Line, pick(t.x, g.rows[k]), pick(y, g.rows[k]))},
                                        by_group_name(gr, g.keys[k])));
        return p;
    }
    std::vector<Layer> layers;
    for (size_t k = 0; k < g.keys.size(); ++k) {
        Layer l = layer(LayerKind::Line, pick(t.x, g.rows[k]), pick(y, g.rows[k]), plot::series_colour(k));
        l.legend = by_group_name(gr, g.keys[k]);
        layers.push_back(std::move(l));
    }
    p.panels.push_back(panel_of(t.axis, layers, gr.utf8(gr.text("Variable"))));
    return p;
}

// ---------------------------------------------------------------------------
// Frequency and distribution plots

enum class Frequency { Analysis, Counts, Values };

template <Frequency which>
Plot frequency_plot(const Graph& gr, Plot p) {
    if (!gr.data) return empty(std::move(p));
    const int ic = gr.column("Index"), cc = gr.column("Counts"), vc = gr.column("Values");
    if (ic < 0 || cc < 0 || vc < 0) return empty(std::move(p));
    const std::vector<double> index = gr.values(ic), counts = gr.values(cc), values = gr.values(vc);
    if (index.empty()) return empty(std::move(p));
    const double thickness = std::max(1.0, gr.number("Thickness", 1));
    auto axis_of = [](const std::vector<double>& v, Label name) {
        auto [lo, hi] = plot::data_range({&v});
        return padded_axis(lo, hi, smallest_step(v), label(name));
    };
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
        l.base = values.empty() ? 0.0 : std::min(0.0, *std::min_element(values.begin(), values.end()));
        p.panels.push_back(
            panel_of(axis_of(index, kIndexAxis), {l, layer(LayerKind::Markers, index, values)}, label(kValuesAxis)));
    }
    return p;
}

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
    band.y2 = up;
    layers.push_back(band);
    Layer bars = layer(LayerKind::Bar, v, o);
    bars.width = thickness;
    bars.legend = label(kObserved);
    layers.push_back(bars);
    if (zero_modified) {
        const int zo = gr.column("ObservedZero"), ze = gr.column("ExpectedZero");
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
    layers.push_back(layer(LayerKind::Markers, v, e, plot::kSecondColour));
    auto [xlo, xhi] = plot::data_range({&v});
    Axis x = plot::linear_axis(xlo - 0.5, xhi + 0.5, label(kValueAxis));
    // the values are counts: the axis starts half a bar before 0, with no tick below it
    if (x.lo < -0.5) {
        x.lo = -0.5;
        x.ticks.erase(std::remove_if(x.ticks.begin(), x.ticks.end(), [](const plot::Tick& t) { return t.at < 0; }),
                      x.ticks.end());
    }
    const double mean = gr.number("Mean", kNaN), lower = gr.number("Lower", kNaN), upper = gr.number("Upper", kNaN);
    Panel pn = panel_of(x, layers, label(kCountAxis));
    // the band between the limits of the fitted distribution (its mean -/+ z standard
    // deviations), within the axis and the values a count can take
    const double from = std::max({lower, 0.0, x.lo}), to = std::min(upper, x.hi);
    if (std::isfinite(lower) && std::isfinite(upper) && from <= to) {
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

// ---------------------------------------------------------------------------
// Computed plots: the analysis library over the rows, as the analyses see them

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
int32_t nlags_of(const Graph& gr) {
    const double s = gr.number("Seasonality", 1);
    const double fallback = s <= 1 ? 24.0 : std::min(3.0 * s, 24.0);
    return static_cast<int32_t>(gr.number("NLags", fallback));
}

// A plot whose values could not be computed: the frame holds only why.
Plot with_note(const Graph&, Plot p, const std::string& note) {
    p.panels.clear();
    p.empty = note;
    return p;
}

// One correlation graph, or All: the four panels of the correlation plots.
enum class Corr { Acf, Pacf, Iacf, AcfNorm, PacfNorm, IacfNorm, WnProb, WnLogProb, All };

std::vector<double> lag_axis(size_t count) {
    std::vector<double> v;
    for (size_t k = 0; k < count; ++k) v.push_back(static_cast<double>(k));
    return v;
}

Panel correlation_panel(const qm_analysis::Autocorrelations& a, Corr which, const std::string& title) {
    const std::vector<double>* values = nullptr;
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
    const double drawable = which == Corr::WnProb ? 1e-3 : 0.0;
    if (which == Corr::WnProb || which == Corr::WnLogProb)
        for (size_t k = 0; k < std::min(a.wn_prob.size(), values->size()); ++k)
            if (a.wn_prob[k] <= drawable) beyond.push_back(static_cast<double>(k));
    if (se) {
        Layer band = layer(LayerKind::Band, lags, {}, plot::kBandColour);
        for (double s : *se) {
            band.y.push_back(std::isfinite(s) ? -2 * s : kNaN);
            band.y2.push_back(std::isfinite(s) ? 2 * s : kNaN);
        }
        layers.push_back(band);
        layers.push_back(layer(LayerKind::Needle, lags, *values));
        extra = {-1.0, 1.0};
    } else if (which == Corr::WnProb || which == Corr::WnLogProb) {
        Layer bars = layer(LayerKind::Bar, lags, *values);
        bars.width = 6;
        layers.push_back(bars);
        const double line = which == Corr::WnProb ? 0.05 : -std::log10(0.05);
        layers.push_back(reference(LayerKind::HLine, line));
        extra = {0.0, which == Corr::WnProb ? 1.0 : line};
    } else {
        layers.push_back(layer(LayerKind::Needle, lags, *values));
        layers.push_back(reference(LayerKind::HLine, 2.0));
        layers.push_back(reference(LayerKind::HLine, -2.0));
        extra = {-2.5, 2.5};
    }
    Panel pn = panel_of(padded_axis(0, std::max(1.0, static_cast<double>(values->size()) - 1), 1, label(kLagAxis)),
                        layers, "", extra);
    pn.title = title;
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
    const std::pair<Corr, Label> panels[] = {
        {Corr::Acf, kAcfTitle}, {Corr::Pacf, kPacfTitle}, {Corr::Iacf, kIacfTitle}, {Corr::WnProb, kWhiteNoiseTitle}};
    for (const auto& [one, title] : panels) p.panels.push_back(correlation_panel(a, one, label(title)));
    p.columns = 2;
    return p;
}

// The decomposition's mode code of a MODE name.
int32_t mode_code(const std::string& name) {
    static const std::pair<const char*, int32_t> kModes[] = {
        {"ADD", 1}, {"MULT", 2}, {"LOGADD", 3}, {"PSEUDOADD", 4}, {"NONE", 99}};
    for (const auto& [n, code] : kModes)
        if (equal_nocase(n, name)) return code;
    return 10;
}

enum Comp { Original = 0, Tcc, Sic, Sc, Scstd, Tcs, Ic, Sa, Pcsa, Tc, Cc };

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
    const int32_t rc =
        qm_analysis::decomposition(c.record(), out.s.y.data(), static_cast<int32_t>(out.s.y.size()),
                                   static_cast<int32_t>(gr.number("Seasonality", 1)),
                                   mode_code(mode.empty() ? "MULTORADD" : mode), gr.number("LAMBDA", 1600), out.d);
    if (rc < 0) return label(kNoDecomposition);
    out.ok = true;
    return {};
}

const std::vector<double>& component(const DecompositionData& dd, Comp k) { return dd.d.component[k]; }

// The series with one component over it, the component alone, needles or a scatter.
enum class Draw { Overlay, Line, Needles, Scatter };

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

template <Comp k>
Plot decomposition_plot(const Graph& gr, Plot p) {
    DecompositionData dd;
    const std::string why = decompose(gr, dd);
    if (!dd.ok) return why.empty() ? empty(std::move(p)) : with_note(gr, std::move(p), why);
    const std::vector<double>& v = component(dd, k);
    if (v.empty()) return with_note(gr, std::move(p), label(kNoComponent));
    const auto& x = dd.s.t.x;
    std::vector<Layer> layers;
    switch (drawing_of(k)) {
        case Draw::Overlay: {
            Layer series = layer(LayerKind::Line, x, dd.s.y, "#9ca3af");
            series.legend = dd.s.y_label;
            Layer comp = layer(LayerKind::Line, x, v);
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
            n.base = k == Ic && dd.d.mode_in_effect != 1 ? 1.0 : 0.0;
            layers = {n, reference(LayerKind::HLine, n.base)};
            break;
        }
        case Draw::Scatter:
            layers = {layer(LayerKind::Markers, x, v),
                      layer(LayerKind::Line, x, component(dd, Sc), plot::kSecondColour)};
            break;
    }
    p.panels.push_back(panel_of(dd.s.t.axis, layers, dd.s.y_label));
    return p;
}

Plot decomposition_panels(const Graph& gr, Plot p) {
    DecompositionData dd;
    const std::string why = decompose(gr, dd);
    if (!dd.ok) return why.empty() ? empty(std::move(p)) : with_note(gr, std::move(p), why);
    const std::pair<Comp, Label> rows[] = {
        {Original, kSeriesPanel}, {Tcc, kTrendCyclePanel}, {Sc, kSeasonalPanel}, {Ic, kIrregularPanel}};
    for (const auto& [k, title] : rows) {
        Panel pn = panel_of(dd.s.t.axis, {layer(LayerKind::Line, dd.s.t.x, component(dd, k))}, "");
        pn.title = label(title);
        p.panels.push_back(std::move(pn));
    }
    return p;
}

template <bool normalised>
Plot ccf_plot(const Graph& gr, Plot p) {
    if (!gr.data) return empty(std::move(p));
    const int a = gr.column(gr.text("Series").empty() ? "Series" : gr.text("Series"));
    const int b = gr.column(gr.text("CrossSeries").empty() ? "CrossSeries" : gr.text("CrossSeries"));
    if (a < 0 || b < 0) return empty(std::move(p));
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
    const double m = cc.lag.back();
    p.panels.push_back(
        panel_of(padded_axis(-std::max(m, 1.0), std::max(m, 1.0), 1, label(kLagAxis)), layers, "", extra));
    return p;
}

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

// Singular spectrum plots, from their internal data objects.
Plot ssa_values_plot(const Graph& gr, Plot p) {
    if (!gr.data) return empty(std::move(p));
    const int ic = gr.column("WindowIndex"), vc = gr.column("SingularValue");
    if (ic < 0 || vc < 0) return empty(std::move(p));
    const std::vector<double> x = gr.values(ic), y = gr.values(vc);
    if (x.empty()) return empty(std::move(p));
    Layer l = layer(LayerKind::Needle, x, y);
    l.width = std::max(1.0, gr.number("NeedleWidth", 1));
    auto [lo, hi] = plot::data_range({&x});
    p.panels.push_back(panel_of(plot::linear_axis(lo - 0.5, hi + 0.5, label(kWindowIndexAxis)), {l},
                                label(kSingularValueAxis), {0.0}));
    return p;
}

// A reconstructed group and its series are in one unit: they share the series' axis
// unless the group's range is below a quarter of the series' (a small oscillating
// group would be a flat line there), when the group gets an axis of its own on the
// right. The legend names both lines.
Panel ssa_panel(const Axis& x, Layer series, Layer group, const std::string& series_name,
                const std::string& group_name) {
    series.legend = series_name;
    group.legend = group_name;
    const auto [lo, hi] = plot::data_range({&series.y});
    const auto [glo, ghi] = plot::data_range({&group.y});
    if (ghi - glo >= (hi - lo) / 4) return panel_of(x, {std::move(series), std::move(group)}, series_name);
    return right_scale(x, std::move(series), std::move(group), series_name, group_name);
}

Plot ssa_results_plot(const Graph& gr, Plot p) {
    if (!gr.data) return empty(std::move(p));
    const int sc = gr.column("Series"), gc = gr.column(gr.text("GroupSeries"));
    if (sc < 0 || gc < 0) return empty(std::move(p));
    const std::vector<double> y = gr.values(sc), g = gr.values(gc);
    TimeAxis t = time_axis(gr, y.size());
    if (!t.ok) return empty(std::move(p));
    p.panels.push_back(ssa_panel(t.axis, layer(LayerKind::Line, t.x, y, "#9ca3af"), layer(LayerKind::Line, t.x, g),
                                 gr.utf8(gr.text("Variable")), gr.utf8(gr.text("CombinedLabel"))));
    return p;
}

Plot ssa_vector_plot(const Graph& gr, Plot p) {
    if (!gr.data) return empty(std::move(p));
    const int ic = gr.column("GroupIndex"), sc = gr.column("Series"), gc = gr.column("GroupSeries");
    if (ic < 0 || sc < 0 || gc < 0) return empty(std::move(p));
    const std::vector<double> y = gr.values(sc), g = gr.values(gc);
    TimeAxis t = time_axis(gr, y.size());
    if (!t.ok) return empty(std::move(p));
    Groups groups = split(gr, ic);
    if (groups.keys.empty()) return empty(std::move(p));
    const std::string variable = gr.utf8(gr.text("Variable"));
    for (size_t k = 0; k < groups.keys.size(); ++k) {
        const std::string title = label(kSsaGroup, groups.keys[k]);
        Panel pn =
            ssa_panel(t.axis, layer(LayerKind::Line, pick(t.x, groups.rows[k]), pick(y, groups.rows[k]), "#9ca3af"),
                      layer(LayerKind::Line, pick(t.x, groups.rows[k]), pick(g, groups.rows[k])), variable, title);
        pn.title = title;
        p.panels.push_back(std::move(pn));
    }
    p.height = std::max(480, std::min(10000, 160 * static_cast<int>(groups.keys.size())));
    return p;
}

// Each BY group's values put on its band: group g of N on [N - g, N - g + 0.95].
Plot by_vector_scaled(const Graph& gr, Plot p) {
    bool streamed = false;
    const std::optional<ByRows> s = by_vector_rows(gr, streamed);
    if (!s) return empty(std::move(p));
    if (streamed) {
        const double n = std::max(gr.number("NBYGROUPS", static_cast<double>(s->groups)), 1.0);
        Panel pn;
        pn.x = s->x;
        pn.y.lo = 0.0;
        pn.y.hi = n;
        pn.y.more = [s, n](const plot::TickVisitor& visit) {
            s->walk([&](size_t, const std::string& key, double number, const Layer&) {
                return visit({n - number + 0.475, by_group_name(s->gr, key)});
            });
        };
        pn.more = [s, n](const plot::LayerVisitor& visit) {
            std::vector<double> scaled;
            s->walk([&](size_t k, const std::string&, double number, Layer& l) {
                const double low = n - number;
                scaled.resize(l.y.size());
                qm_analysis::rescale(l.y.data(), static_cast<int32_t>(l.y.size()), low, low + 0.95, scaled.data());
                l.y.swap(scaled);
                l.colour = plot::series_colour(k);
                return visit(l);
            });
        };
        p.panels.push_back(std::move(pn));
        return p;
    }
    const std::vector<double> y = gr.values(s->yc), group = gr.values(s->gc);
    TimeAxis t = time_axis(gr, y.size());
    if (!t.ok) return empty(std::move(p));
    Groups g = split(gr, s->gc);
    if (g.keys.empty()) return empty(std::move(p));
    const double n = std::max(gr.number("NBYGROUPS", static_cast<double>(g.keys.size())), 1.0);
    Panel pn;
    pn.x = t.axis;
    pn.y.lo = 0.0;
    pn.y.hi = n;
    for (size_t k = 0; k < g.keys.size(); ++k) {
        const double number = group[g.rows[k].front()];
        const double low = n - number;
        std::vector<double> values = pick(y, g.rows[k]), scaled(values.size());
        qm_analysis::rescale(values.data(), static_cast<int32_t>(values.size()), low, low + 0.95, scaled.data());
        pn.layers.push_back(layer(LayerKind::Line, pick(t.x, g.rows[k]), scaled, plot::series_colour(k)));
        pn.y.ticks.push_back({low + 0.475, by_group_name(gr, g.keys[k])});
    }
    p.panels.push_back(std::move(pn));
    return p;
}

// ---------------------------------------------------------------------------
// Registry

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
