// Series plots: a series over time, its residuals, its histogram and seasonal cycles, a
// pair of series, and the vector and BY-vector plots of several series.
#include "host/output/graphs_shared.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/formats/catalogue.h"
#include "host/formats/numbers.h"
#include "host/text.h"
#include "quelmira/analysis.h"

namespace host::out::graph {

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

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

// The drawings graphs.cpp's registry names.
template Plot vector_plot<Overlay::Lines>(const Graph&, Plot);
template Plot vector_plot<Overlay::Scaled>(const Graph&, Plot);
template Plot vector_plot<Overlay::Stacked>(const Graph&, Plot);
template Plot by_vector_plot<Overlay::Lines>(const Graph&, Plot);
template Plot by_vector_plot<Overlay::Stacked>(const Graph&, Plot);

}  // namespace host::out::graph
