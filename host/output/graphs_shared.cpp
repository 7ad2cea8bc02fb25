// What every family of graph templates draws with (graphs_shared.h): labels, the
// graph's values, the time axis of its rows, layers, panels and axes, and what the
// computed plots share.
#include "host/output/graphs_shared.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/formats/catalogue.h"
#include "host/formats/numbers.h"
#include "host/messages/catalog/catalog.h"
#include "host/messages/formatter.h"
#include "host/text.h"

namespace host::out::graph {

// Returns an empty string when the catalogue has no message n, so a missing label draws as
// nothing.
std::string label(Label n, std::string_view arg) {
    const catalog::Message* m = catalog::host_catalog().find(kLabels, n);
    if (!m) return {};
    // A default string_view has null data, while the view of an empty std::string does not. An
    // empty argument therefore still goes through the formatter, and the raw %*s stays out of the
    // drawn text.
    if (arg.data() == nullptr) return m->text;
    // The * in %*s consumes the length first and the pointer second, so the order matters. With
    // the length given, the view needs no terminating zero.
    fmt::VectorSource args({fmt::Arg::of_int(static_cast<int32_t>(arg.size())), fmt::Arg::of_pointer(arg.data())});
    return fmt::format(m->text, args).text;
}

double cell_number(const RowView& row, int c) {
    // A column of -1 becomes a huge size_t and fails the bound check, so it reads as no cell, as
    // does a row shorter than the column list.
    const Value* v = static_cast<size_t>(c) < row.size() ? &row[static_cast<size_t>(c)] : nullptr;
    if (!v) return kNaN;
    if (v->kind == Value::Int || v->kind == Value::Count) return static_cast<double>(v->i);
    if (v->kind == Value::Double && std::isfinite(v->d)) return v->d;
    return kNaN;
}

std::string key_text(const RowView& row, int c) {
    return static_cast<size_t>(c) < row.size() ? trim_right(value_text(row[static_cast<size_t>(c)])) : std::string();
}

// The graph's own Title value wins over its label for the title, while the caption is the label in
// either case.
Plot frame(const Graph& gr, int width, int height) {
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

// Titles and size set by frame() are kept; only the panels go.
Plot empty(Plot p) {
    p.panels.clear();
    p.empty = label(kNoData);
    return p;
}

// Zero rows are treated as one, so the upper end never falls below 1.
Axis row_number_axis(size_t rows) {
    return plot::linear_axis(1.0, static_cast<double>(std::max<size_t>(rows, 1)), label(kObsAxis));
}

bool formatted_times(const Graph& gr, int c) { return !gr.data->columns[static_cast<size_t>(c)].format.empty(); }

// c must be a valid column index: it is not checked here. IDLABEL wins over the column's label,
// and that over its name.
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
    // A format that cannot be parsed or is not known leaves def null and falls through to the
    // evenly spaced labels.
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
        // Picks positions in the sorted list, rounded to the nearest and including both ends: 20
        // times with m = 8 give 0, 3, 5, 8, 11, 14, 16, 19. The test for m == 1 avoids dividing by
        // zero.
        const double v = times[m == 1 ? 0 : (j * (times.size() - 1) + (m - 1) / 2) / (m - 1)];
        a.ticks.push_back({v, gr.utf8(ds::formatted_number(col.format, col.width, v))});
    }
    // A single distinct time would give an axis of no width.
    if (lo == hi) {
        a.lo = lo - 1;
        a.hi = hi + 1;
    }
    return a;
}

// `rows` counts only when the graph has no Time value. When Time names a column the data lacks, ok
// stays false, and callers must test it before using the axis.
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
        // NaN marks a missing time; it has no place in the ordering std::sort needs.
        for (double v : t.x)
            if (std::isfinite(v)) times.push_back(v);
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end()), times.end());
    }
    t.axis = time_axis_of(gr, c, plot::data_range({&t.x}), times);
    return t;
}

Layer layer(LayerKind kind, std::vector<double> x, std::vector<double> y, const char* colour) {
    Layer l;
    l.kind = kind;
    l.x = std::move(x);
    l.y = std::move(y);
    l.colour = colour;
    return l;
}

// Only the one coordinate is stored, in y for a horizontal line and in x otherwise. panel_of
// therefore stretches the y axis to take in an HLine but skips a VLine.
Layer reference(LayerKind kind, double at) {
    Layer l;
    l.kind = kind;
    (kind == LayerKind::HLine ? l.y : l.x).push_back(at);
    l.colour = plot::kReferenceColour;
    return l;
}

Panel panel_of(Axis x, std::vector<Layer> layers, const std::string& y_label, std::vector<double> extra) {
    Panel pn;
    pn.x = std::move(x);
    std::vector<const std::vector<double>*> ys;
    for (const Layer& l : layers) {
        if (l.kind == LayerKind::VLine) continue;
        ys.push_back(&l.y);
        if (!l.y2.empty()) ys.push_back(&l.y2);
    }
    // Needles and bars are drawn from their base, so the base must lie within the y range along
    // with the values.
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

// Only ever widens what linear_axis chose: for values 1 to 12 with step 1, the ends are at most
// 0.5 and at least 12.5.
Axis padded_axis(double lo, double hi, double step, const std::string& name) {
    Axis a = plot::linear_axis(lo, hi, name);
    a.lo = std::min(a.lo, lo - step / 2);
    a.hi = std::max(a.hi, hi + step / 2);
    return a;
}

// Takes a copy because it filters and sorts it. For {4, 1, NaN, 3, 3} the sorted values are 1, 3,
// 3, 4; the repeated 3 is passed over and the result is 1.
double smallest_step(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }), v.end());
    std::sort(v.begin(), v.end());
    double step = INFINITY;
    for (size_t k = 1; k < v.size(); ++k)
        if (v[k] > v[k - 1]) step = std::min(step, v[k] - v[k - 1]);
    return std::isfinite(step) ? step : 1.0;
}

// Missing values count neither in the sum nor in the divisor; with no finite value the mean is
// NaN.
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

// The Series value names the column to plot; without it, a column itself called Series is used. ok
// is set last, so it holds only when both the column and its time axis were found.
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

Panel right_scale(const Axis& x, Layer first, Layer second, const std::string& first_name,
                  const std::string& second_name) {
    // The range must be read before `second` is moved into the panel.
    const auto [lo2, hi2] = plot::data_range({&second.y});
    Panel pn = panel_of(x, {std::move(first)}, first_name);
    second.right = true;
    pn.right_axis = true;
    pn.right = plot::linear_axis(lo2, hi2, second_name);
    // Added after panel_of has run, so its values do not affect the left axis.
    pn.layers.push_back(std::move(second));
    return pn;
}

Groups split(const Graph& gr, int c) {
    Groups g;
    if (!gr.data || c < 0) return g;
    // Maps a key to its index in g.keys and g.rows, which grow together. Keys A, B, A give keys
    // {A, B} and rows {0, 2} and {1}.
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

// The result has one value for each requested row, with NaN where v is too short, so x and y
// picked with the same rows stay paired.
std::vector<double> pick(const std::vector<double>& v, const std::vector<size_t>& rows) {
    std::vector<double> out;
    for (size_t r : rows) out.push_back(r < v.size() ? v[r] : kNaN);
    return out;
}

int32_t nlags_of(const Graph& gr) {
    const double s = gr.number("Seasonality", 1);
    // The default is three seasons, capped at 24: seasonality 4 gives 12 lags, 12 gives 24, and no
    // season also gives 24. A numeric NLags on the graph overrides it.
    const double fallback = s <= 1 ? 24.0 : std::min(3.0 * s, 24.0);
    return static_cast<int32_t>(gr.number("NLags", fallback));
}

Plot with_note(const Graph&, Plot p, const std::string& note) {
    p.panels.clear();
    p.empty = note;
    return p;
}

}  // namespace host::out::graph
