// The plot model the graph templates build and the one SVG writer that draws every
// model. Coordinates are in data units; a missing (non-finite) value breaks a line
// and is skipped by needles, bars and markers.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host::out::plot {

// Series colours of the writer (the first draws a plot's main series).
inline constexpr const char* kSeriesColour = "#1f5fa8";
inline constexpr const char* kSecondColour = "#c2410c";
inline constexpr const char* kBandColour = "#9fc3e8";
inline constexpr const char* kReferenceColour = "#6b7280";
// The colour of series k of an overlay: kSeriesColours colours, then again from the first.
inline constexpr size_t kSeriesColours = 12;
const char* series_colour(size_t k);

enum class LayerKind {
    Line,     // polyline through (x, y), broken at missing values; isolated values get a marker
    Needle,   // vertical lines from `base` to y
    Bar,      // bars of `width` px centred at x from `base` to y
    Markers,  // a circle at every point
    Band,     // the area between y (lower) and y2 (upper), broken at missing values
    HLine,    // a horizontal reference line at y[0]
    VLine,    // a vertical reference line at x[0]
};

struct Layer {
    LayerKind kind = LayerKind::Line;
    std::vector<double> x, y, y2;
    double base = 0.0;
    double width = 1.0;  // bar width in px
    std::string colour = kSeriesColour;
    std::string legend;   // shown in the panel's legend when not empty
    bool right = false;   // drawn against the panel's right axis
    bool filled = false;  // markers filled (and larger), to stand out from bars
};

// Layers made as they are drawn: called with a visitor, a source hands it one layer
// at a time, in order, until the visitor returns false; each call walks them afresh.
using LayerVisitor = std::function<bool(const Layer&)>;
using LayerSource = std::function<void(const LayerVisitor&)>;

struct Tick {
    double at = 0.0;
    std::string label;  // UTF-8
};

// Ticks made as they are drawn, in the way of a LayerSource.
using TickVisitor = std::function<bool(const Tick&)>;
using TickSource = std::function<void(const TickVisitor&)>;

struct Axis {
    std::string label;  // UTF-8
    double lo = 0.0, hi = 1.0;
    std::vector<Tick> ticks;
    TickSource more;  // further ticks, after `ticks`, made as they are drawn
};

struct Panel {
    std::string title;  // UTF-8; drawn above the panel when not empty
    Axis x, y;
    bool top_axis = false;  // draw `top` as a second x axis over the panel
    Axis top;
    bool right_axis = false;  // draw `right` as a second y axis, for the layers marked right
    Axis right;
    std::vector<Layer> layers;
    LayerSource more;  // further layers, after `layers`, made as they are drawn
    std::string note;  // a one-line note under the panel ("No data", a failed computation)
};

// Panels made as they are drawn, `count` of them, in the way of a LayerSource.
using PanelVisitor = std::function<bool(const Panel&)>;
struct PanelSource {
    size_t count = 0;
    std::function<void(const PanelVisitor&)> walk;
};

struct Plot {
    std::string graph;     // data-graph
    std::string title;     // UTF-8, at the top
    std::string subtitle;  // UTF-8, under the title (not on a thumbnail): the BY group it shows
    std::string caption;   // UTF-8, the figcaption
    int width = 640, height = 480;
    int columns = 1;  // panels in a grid of this many columns, row by row
    bool thumbnail = false;
    std::vector<std::pair<std::string, std::string>> attributes;  // further data-* attributes
    std::vector<Panel> panels;
    PanelSource more;   // further panels, after `panels`, made as they are drawn
    std::string empty;  // when set, the frame holds only this text ("No data")
};

// Calls f with each layer of a panel (panel of a plot, tick of an axis) in order until it returns
// false; false when it stopped so.
bool each_layer(const Panel& pn, const LayerVisitor& f);
bool each_tick(const Axis& a, const TickVisitor& f);
bool each_panel(const Plot& p, const std::function<bool(size_t, const Panel&)>& f);
size_t panel_count(const Plot& p);

// The finite values seen, from the lowest to the highest.
struct Extent {
    double lo = INFINITY, hi = -INFINITY;
    void add(double v) {
        if (std::isfinite(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    // as data_range gives it
    std::pair<double, double> range() const;
};

// Linear ticks at 1, 2 or 5 x 10^k covering [lo, hi], 4 to 8 of them; the axis range
// widened to the outer ticks.
Axis linear_axis(double lo, double hi, const std::string& label = {});
// Ticks on whole calendar periods over [lo, hi], at most eight, each labelled by
// `label`: days counted from 1960-01-01 or, with `seconds`, seconds from its midnight.
// The period is the shortest of seconds, minutes, hours, days, weeks (Mondays),
// months, quarters, half years, years and their multiples of 2, 5, 10 ... that keeps
// to eight ticks whose neighbouring labels differ; empty when none does.
std::vector<Tick> calendar_ticks(double lo, double hi, bool seconds, const std::function<std::string(double)>& label);
// A range of the finite values of the layers (x or y), with a margin for a single value.
std::pair<double, double> data_range(const std::vector<const std::vector<double>*>& values);

// The width in px of a UTF-8 text drawn in the report's sans-serif font of this size
// (bold wider); characters outside the table count as the widest.
double text_width(std::string_view utf8, double size, bool bold = false);

// Where a panel's plot area lies in the figure (px): the margins hold the tick labels
// and the axis labels, and a legend that covers data in every corner of the area.
struct Area {
    double left, top, width, height;
};
Area plot_area(const Plot& p, size_t panel);
// Where a panel's legend box lies (px); width 0 when the panel has no legend.
Area legend_box(const Plot& p, size_t panel);
// The figure's pixel coordinates of a data point of a panel (`right`: on its right axis).
double px_x(const Panel& panel, const Area& a, double x);
double px_y(const Panel& panel, const Area& a, double y, bool right = false);

// A coordinate as the figures write it: "%.2f", never "-0.00".
std::string coordinate_text(double v);

// The <figure> element of the plot (texts escaped, coordinates with two decimals).
std::string write_svg(const Plot& p);
void write_svg(const Plot& p, std::string& out);  // appends
// Where a long drawing goes as it is made: called with the text written so far
// (out, with what it held before) whenever that passes kDrainAt bytes, it may take
// the bytes and leave out empty; the figure's text is what it took, in order, then
// what out holds at the end.
using Drain = std::function<void(std::string& out)>;
inline constexpr size_t kDrainAt = 1 << 16;
void write_svg(const Plot& p, std::string& out, const Drain& drain);

}  // namespace host::out::plot
