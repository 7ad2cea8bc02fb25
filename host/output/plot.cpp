// The plot model's axes and the SVG writer.
#include "host/output/plot.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <tuple>

#include "host/output/render.h"

namespace host::out::plot {

namespace {

// Twelve colours each far from the others (CIE L*a*b* distances of 25 and more) and
// dark enough to be seen on the figure's ground, farthest apart first.
constexpr const char* kPalette[] = {kSeriesColour, kSecondColour, "#65a30d", "#000000", "#14532d", "#db2777",
                                    "#581c87",     "#0d9488",     "#8b5cf6", "#d97706", "#0891b2", "#854d0e"};
static_assert(sizeof kPalette / sizeof kPalette[0] == kSeriesColours);

// A coordinate with two decimals, as "%.2f" writes it (the exact binary value rounded,
// ties to even) but never "-0.00". Below 1e13 the digits come from the product by
// 100 and its rounding error (fma), which decide the rounding exactly; beyond, and
// for values that are not finite, from the formatter.
void put_num(std::string& out, double v) {
    const double a = std::fabs(v);
    if (a < 1e13) {
        const double p = a * 100.0;
        const double e = std::fma(a, 100.0, -p);  // a * 100 is p + e exactly
        double r = std::floor(p);
        const double t = (p - r) - 0.5;  // exact whenever it can matter
        if (t > -e || (t == -e && std::fmod(r, 2.0) != 0.0)) r += 1.0;
        const auto hundredths = static_cast<uint64_t>(r);
        if (hundredths != 0 && std::signbit(v)) out += '-';
        char b[24];
        const auto [end, ec] = std::to_chars(b, b + sizeof b, hundredths / 100);
        (void)ec;
        out.append(b, end);
        const auto cents = static_cast<unsigned>(hundredths % 100);
        const char tail[3] = {'.', static_cast<char>('0' + cents / 10), static_cast<char>('0' + cents % 10)};
        out.append(tail, 3);
        return;
    }
    char b[400];  // the largest double has 309 digits before the point
    std::snprintf(b, sizeof b, "%.2f", v);
    out += std::strcmp(b, "-0.00") == 0 ? "0.00" : b;
}

bool finite(double v) { return std::isfinite(v); }

// Below this span the steps of ticks are no longer normal numbers: such a range is
// widened about its middle as a single value is.
constexpr double kSmallestSpan = 1e-290;

// The step of linear ticks: 1, 2 or 5 x 10^k giving 4 to 8 ticks over the span.
double nice_step(double span) {
    double k = std::pow(10.0, std::floor(std::log10(span)) - 1.0);
    for (int guard = 0; guard < 8; ++guard, k *= 10.0)
        for (double m : {1.0, 2.0, 5.0}) {
            const double step = m * k;
            const double count = std::floor(span / step + 1e-9) + 1.0;
            if (count <= 8.0) return step;
        }
    return span;
}

std::string tick_label(double v, double step) {
    char b[48];
    const int decimals =
        step >= 1.0 || !(step > 0) ? 0 : std::min(12, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    if (std::fabs(v) >= 1e7 || (std::fabs(v) < 1e-4 && v != 0.0 && step < 1e-4)) {
        // as many significant digits as tell neighbouring ticks apart, at least three
        int digits = 3;
        if (step > 0 && v != 0.0)
            digits = std::clamp(
                static_cast<int>(std::floor(std::log10(std::fabs(v)) + 1e-9) - std::floor(std::log10(step) + 1e-9)) + 1,
                3, 17);
        std::snprintf(b, sizeof b, "%.*g", digits, v);
    } else
        std::snprintf(b, sizeof b, "%.*f", decimals, v);
    std::string s = b;
    if (s.size() > 1 && s[0] == '-' && std::strtod(b, nullptr) == 0.0) s.erase(0, 1);
    return s;
}

}  // namespace

std::string coordinate_text(double v) {
    std::string s;
    put_num(s, v);
    return s;
}

const char* series_colour(size_t k) { return kPalette[k % kSeriesColours]; }

namespace {

// Advance widths of the printable ASCII characters (' ' to '~') in the sans-serif
// font Debian's browsers draw the report with, in thousandths of the font size
// (tools/text_widths.py prints them from the font file).
constexpr unsigned short kAdvance[95] = {
    318,  401, 460, 838, 636, 950, 780, 275, 390, 390, 500, 838, 318, 361, 318, 337,  //
    636,  636, 636, 636, 636, 636, 636, 636, 636, 636, 337, 337, 838, 838, 838, 531,  //
    1000, 684, 686, 698, 770, 632, 575, 775, 752, 295, 295, 656, 557, 863, 748, 787,  //
    603,  787, 695, 635, 611, 732, 684, 989, 685, 611, 685, 390, 337, 390, 838, 500,  //
    500,  613, 635, 550, 635, 615, 352, 635, 634, 278, 278, 579, 278, 974, 634, 612,  //
    635,  635, 411, 521, 392, 634, 592, 818, 592, 592, 525, 636, 337, 636, 838,
};
constexpr double kWidest = 1.0;   // any other character
constexpr double kBold = 1.12;    // the bold face is at most this much wider
constexpr double kAscent = 0.93;  // of the font size, above the baseline
constexpr double kDescent = 0.24;

// The length in bytes of the UTF-8 character starting with byte c.
size_t utf8_length(unsigned char c) { return c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; }

const char* const kEllipsis = "\xE2\x80\xA6";

// The advance of the character that starts at s[i], as a fraction of the font
// size; i moves past the character.
double char_advance(std::string_view s, size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c >= 32 && c < 127 ? kAdvance[c - 32] / 1000.0 : kWidest;
    }
    i += utf8_length(c);
    return kWidest;
}

double scaled(double w, double size, bool bold) { return w * size * (bold ? kBold : 1.0); }

// The text cut (with an ellipsis) to fit a width; empty when not even that fits.
// The cut is the longest run of whole characters, trailing blanks dropped, that
// fits with the ellipsis; the widths are summed once, from the start, in the order
// text_width sums them, so a long text costs one pass.
std::string fitted(const std::string& s, double size, bool bold, double max_width) {
    if (text_width(s, size, bold) <= max_width) return s;
    // the byte end of the first k characters, their width and the count left of
    // them once trailing blanks are dropped
    std::vector<size_t> end{0};
    std::vector<double> width{0.0};
    std::vector<size_t> kept{0};
    for (size_t i = 0; i < s.size();) {
        const bool blank = s[i] == ' ';
        width.push_back(width.back() + char_advance(s, i));
        end.push_back(std::min(i, s.size()));
        kept.push_back(blank ? kept.back() : end.size() - 1);
    }
    // every cut but the whole text, from the longest: the kept widths only grow
    for (size_t n = end.size() - 1; n-- > 0;) {
        const size_t k = kept[n];
        if (k == 0) break;
        if (scaled(width[k] + kWidest, size, bold) <= max_width) return s.substr(0, end[k]) + kEllipsis;
    }
    return {};
}

}  // namespace

double text_width(std::string_view s, double size, bool bold) {
    double w = 0;
    for (size_t i = 0; i < s.size();) w += char_advance(s, i);
    return scaled(w, size, bold);
}

std::pair<double, double> data_range(const std::vector<const std::vector<double>*>& values) {
    Extent e;
    for (const auto* v : values)
        for (double x : *v) e.add(x);
    return e.range();
}

namespace {

// Whether values from lo to hi are one value to the eye: their span is below what a
// double tells apart beside them (rounding noise, as in a component that is one
// constant up to 1e-13), so that they are drawn as a flat line.
bool flat_range(double lo, double hi) {
    return hi - lo < kSmallestSpan || hi - lo < 1e-9 * std::max(std::fabs(lo), std::fabs(hi));
}

// The range a flat one is drawn in: a tenth of its value on either side (or 1).
std::pair<double, double> around(double lo, double hi) {
    const double mid = lo / 2 + hi / 2, m = std::fabs(mid) < kSmallestSpan ? 1.0 : std::fabs(mid) * 0.1;
    return {mid - m, mid + m};
}

}  // namespace

std::pair<double, double> Extent::range() const {
    if (!(lo <= hi)) return {0.0, 1.0};
    if (flat_range(lo, hi)) return around(lo, hi);
    return {lo, hi};
}

namespace {

// The items of a list, then those of its source, until f returns false.
template <typename T, typename Source, typename F>
bool each_of(const std::vector<T>& items, const Source& more, const F& f) {
    for (const T& x : items)
        if (!f(x)) return false;
    if (!more) return true;
    bool stopped = false;
    more([&](const T& x) { return !(stopped = !f(x)); });
    return !stopped;
}

}  // namespace

bool each_layer(const Panel& pn, const LayerVisitor& f) { return each_of(pn.layers, pn.more, f); }

bool each_tick(const Axis& a, const TickVisitor& f) { return each_of(a.ticks, a.more, f); }

bool each_panel(const Plot& p, const std::function<bool(size_t, const Panel&)>& f) {
    size_t k = 0;
    return each_of(p.panels, p.more.walk, [&](const Panel& pn) { return f(k++, pn); });
}

size_t panel_count(const Plot& p) { return p.panels.size() + (p.more.walk ? p.more.count : 0); }

Axis linear_axis(double lo, double hi, const std::string& label) {
    Axis a;
    a.label = label;
    if (!finite(lo) || !finite(hi) || !(lo <= hi)) {
        lo = 0.0;
        hi = 1.0;
    }
    if (flat_range(lo, hi)) std::tie(lo, hi) = around(lo, hi);
    double step = nice_step(hi - lo);
    double first = std::floor(lo / step + 1e-9) * step;
    double last = std::ceil(hi / step - 1e-9) * step;
    // widened to the outer ticks, the count may pass 8: take the next step
    while ((last - first) / step + 1.0 > 8.5) {
        step = nice_step(step * 8.0 * 1.0001);
        first = std::floor(lo / step + 1e-9) * step;
        last = std::ceil(hi / step - 1e-9) * step;
    }
    if (first == last) last = first + step;
    a.lo = first;
    a.hi = last;
    const int count = static_cast<int>(std::llround((last - first) / step)) + 1;
    bool alike = false;
    for (int k = 0; k < count; ++k) {
        const double at = first + k * step;
        a.ticks.push_back({at, tick_label(std::fabs(at) < step * 1e-9 ? 0.0 : at, step)});
        alike = alike || (k > 0 && a.ticks[static_cast<size_t>(k)].label == a.ticks[static_cast<size_t>(k) - 1].label);
    }
    // neighbouring labels never read the same: then each with all the digits it has
    if (alike)
        for (Tick& t : a.ticks) {
            char b[32];
            std::snprintf(b, sizeof b, "%.17g", t.at);
            t.label = b;
        }
    return a;
}

namespace {

// A calendar period of ticks: `n` of a unit.
enum class Unit { Second, Minute, Hour, Day, Week, Month, Year };
struct Period {
    Unit unit;
    long n;
    double days;  // about how long it is
};

// 1960-01-01 as a day of the standard calendar.
constexpr std::chrono::sys_days kEpoch = std::chrono::sys_days{std::chrono::year{1960} / 1 / 1};

// The smallest multiple of `step` at or above v.
long round_up(long v, long step) {
    return static_cast<long>(std::ceil(static_cast<double>(v) / static_cast<double>(step))) * step;
}

// The first start of a period of `per` at or after `from` (after it, when `after`), in
// the unit of the values: days, or seconds when `seconds`.
double period_start(const Period& per, double from, bool seconds, bool after) {
    using namespace std::chrono;
    const double unit_seconds = per.unit == Unit::Second   ? 1.0
                                : per.unit == Unit::Minute ? 60.0
                                : per.unit == Unit::Hour   ? 3600.0
                                : per.unit == Unit::Day    ? 86400.0
                                                           : 0.0;
    if (unit_seconds > 0) {
        // multiples of the period from the epoch's midnight
        const double step = static_cast<double>(per.n) * (seconds ? unit_seconds : unit_seconds / 86400.0);
        const double k = after ? std::floor(from / step + 1e-9) + 1 : std::ceil(from / step - 1e-9);
        return k * step;
    }
    // the first whole day at or after the value (after it, when `after`)
    const double day = seconds ? from / 86400.0 : from;
    const long dn = after ? static_cast<long>(std::floor(day)) + 1 : static_cast<long>(std::ceil(day - 1e-9));
    long start;
    if (per.unit == Unit::Week) {
        // every n-th Monday from 1960-01-04, the epoch's first
        start = 3 + round_up(dn - 3, 7 * per.n);
    } else {
        // the first day of every n-th month (or year) from year 0
        const year_month_day ymd{kEpoch + days{dn}};
        long m = static_cast<long>(static_cast<int>(ymd.year())) * 12 + static_cast<long>(unsigned{ymd.month()}) - 1;
        if (ymd.day() != std::chrono::day{1}) ++m;
        m = round_up(m, per.unit == Unit::Month ? per.n : per.n * 12);
        const long y = static_cast<long>(std::floor(static_cast<double>(m) / 12.0));
        const year_month_day first{year{static_cast<int>(y)}, month{static_cast<unsigned>(m - 12 * y + 1)},
                                   std::chrono::day{1}};
        start = (sys_days{first} - kEpoch).count();
    }
    return static_cast<double>(start) * (seconds ? 86400.0 : 1.0);
}

}  // namespace

std::vector<Tick> calendar_ticks(double lo, double hi, bool seconds, const std::function<std::string(double)>& label) {
    std::vector<Tick> ticks;
    const double scale = seconds ? 86400.0 : 1.0;
    // beyond about the year 10,000 on either side the calendar is not counted
    if (!finite(lo) || !finite(hi) || !(lo < hi) || std::fabs(lo / scale) > 3e6 || std::fabs(hi / scale) > 3e6)
        return ticks;
    std::vector<Period> periods;
    if (seconds) {
        for (long n : {1, 2, 5, 10, 15, 30}) periods.push_back({Unit::Second, n, static_cast<double>(n) / 86400.0});
        for (long n : {1, 2, 5, 10, 15, 30}) periods.push_back({Unit::Minute, n, static_cast<double>(n) / 1440.0});
        for (long n : {1, 2, 3, 6, 12}) periods.push_back({Unit::Hour, n, static_cast<double>(n) / 24.0});
    }
    for (long n : {1, 2}) periods.push_back({Unit::Day, n, static_cast<double>(n)});
    for (long n : {1, 2}) periods.push_back({Unit::Week, n, 7.0 * static_cast<double>(n)});
    for (long n : {1, 2, 3, 6}) periods.push_back({Unit::Month, n, 30.44 * static_cast<double>(n)});
    for (long n = 1; n <= 1000; n *= 10)
        for (long m : {1, 2, 5}) periods.push_back({Unit::Year, n * m, 365.25 * static_cast<double>(n * m)});
    const double span_days = (hi - lo) / scale, end = hi + 1e-9 * std::max(1.0, std::fabs(hi));
    for (const Period& per : periods) {
        if (span_days / per.days > 9.0) continue;
        ticks.clear();
        bool alike = false;
        for (double at = period_start(per, lo, seconds, false); at <= end && ticks.size() <= 8 && !alike;
             at = period_start(per, at, seconds, true)) {
            ticks.push_back({at, label(at)});
            alike = ticks.size() > 1 && ticks.back().label == ticks[ticks.size() - 2].label;
        }
        // a format coarser than the period would label two ticks alike: a longer one
        if (ticks.size() <= 8 && !alike) return ticks;
    }
    ticks.clear();
    return ticks;
}

namespace {

constexpr double kTickSize = 10, kLabelSize = 11, kLegendSize = 10;
constexpr double kLegendRow = 14;  // px between legend entries
// The most entries a legend shows, as many as there are series colours, and the most
// rows it takes under the plot: a panel of more has no legend, and the figure's key
// names them under it (the plot keeps its height).
constexpr size_t kLegendEntries = kSeriesColours;
constexpr size_t kLegendRows = 3;
constexpr double kTickGap = 4;  // px at least between two tick labels of an axis

// The part of the figure a panel's grid cell takes.
struct Cell {
    double left, top, width, height;
};

Cell cell_of(const Plot& p, size_t panel) {
    const int columns = std::max(1, p.columns);
    const size_t n = std::max<size_t>(1, panel_count(p));
    const size_t rows = (n + static_cast<size_t>(columns) - 1) / static_cast<size_t>(columns);
    const double head =
        (p.title.empty() ? 4.0 : (p.thumbnail ? 16.0 : 26.0)) + (p.subtitle.empty() || p.thumbnail ? 0.0 : 16.0);
    const double w = static_cast<double>(p.width) / columns;
    const double h = (p.height - head) / static_cast<double>(rows);
    const size_t r = panel / static_cast<size_t>(columns), c = panel % static_cast<size_t>(columns);
    return {static_cast<double>(c) * w, head + static_cast<double>(r) * h, w, h};
}

double widest_label(const Axis& a) {
    double w = 0;
    each_tick(a, [&](const Tick& t) {
        w = std::max(w, text_width(t.label, kTickSize));
        return true;
    });
    return w;
}

// The room of a vertical axis's tick labels and its label beside them (px).
double side_margin(const Axis& a, double least, double cell_width) {
    const double room = widest_label(a) + (a.label.empty() ? 10.0 : 25.0);
    return std::min(std::max(least, room), 0.45 * cell_width);
}

bool has_legend(const Panel& pn) {
    return !each_layer(pn, [](const Layer& l) { return l.legend.empty(); });
}

// A legend entry's text, fitted to a width.
std::string entry_text(const Layer& l, double max_width) { return fitted(l.legend, kLegendSize, false, max_width); }

// Whether the segment (x0, y0)-(x1, y1) meets the box (Liang-Barsky clipping).
bool segment_meets(double x0, double y0, double x1, double y1, const Area& b) {
    double t0 = 0, t1 = 1;
    const double dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - b.left, b.left + b.width - x0, y0 - b.top, b.top + b.height - y0};
    for (int k = 0; k < 4; ++k) {
        if (p[k] == 0) {
            if (q[k] < 0) return false;
            continue;
        }
        const double t = q[k] / p[k];
        if (p[k] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1) return false;
    }
    return true;
}

bool inside(double x, double y, const Area& b) {
    return x >= b.left && x <= b.left + b.width && y >= b.top && y <= b.top + b.height;
}

// Whether what a layer draws (lines, needles, bars, markers) lies under the box.
bool covers(const Panel& pn, const Area& a, const Area& box, const Layer& l) {
    const size_t n = std::min(l.x.size(), l.y.size());
    auto px = [&](size_t i) { return px_x(pn, a, l.x[i]); };
    auto py = [&](size_t i) { return px_y(pn, a, l.y[i], l.right); };
    switch (l.kind) {
        case LayerKind::Line: {
            bool have = false;
            double x0 = 0, y0 = 0;
            for (size_t i = 0; i < n; ++i) {
                if (!finite(l.x[i]) || !finite(l.y[i])) {
                    have = false;
                    continue;
                }
                const double x = px(i), y = py(i);
                if (have ? segment_meets(x0, y0, x, y, box) : inside(x, y, box)) return true;
                have = true;
                x0 = x;
                y0 = y;
            }
            break;
        }
        case LayerKind::Needle:
        case LayerKind::Bar: {
            const double half = l.kind == LayerKind::Bar ? l.width / 2 : std::max(1.0, l.width / 2);
            const Area wide{box.left - half, box.top, box.width + 2 * half, box.height};
            for (size_t i = 0; i < n; ++i)
                if (finite(l.x[i]) && finite(l.y[i]) &&
                    segment_meets(px(i), px_y(pn, a, l.base, l.right), px(i), py(i), wide))
                    return true;
            break;
        }
        case LayerKind::Markers: {
            const Area wide{box.left - 4, box.top - 4, box.width + 8, box.height + 8};
            for (size_t i = 0; i < n; ++i)
                if (finite(l.x[i]) && finite(l.y[i]) && inside(px(i), py(i), wide)) return true;
            break;
        }
        case LayerKind::Band:
        case LayerKind::HLine:
        case LayerKind::VLine:
            break;
    }
    return false;
}

// Whether anything a panel draws lies under the box.
bool covers_data(const Panel& pn, const Area& a, const Area& box) {
    return !each_layer(pn, [&](const Layer& l) { return !covers(pn, a, box, l); });
}

// A panel's place: its plot area, its legend box and where its note goes.
struct Layout {
    Cell cell;
    Area area;
    Area legend{0, 0, 0, 0};
    bool legend_below = false;  // entries in rows under the axis label, else a column in a corner
    bool keyed = false;         // too many entries for a legend: the figure's key names them
    double note_y = 0;          // baseline of the note
};

// The left margin of each column of a plot's grid: the panels stacked in a column
// share their plot area's left edge, so the widest of their margins.
std::vector<double> column_lefts(const Plot& p) {
    const size_t columns = static_cast<size_t>(std::max(1, p.columns));
    std::vector<double> lefts(columns, p.thumbnail ? 6.0 : 64.0);
    if (p.thumbnail) return lefts;
    each_panel(p, [&](size_t k, const Panel& pn) {
        double& left = lefts[k % columns];
        left = std::max(left, side_margin(pn.y, 64.0, cell_of(p, k).width));
        return true;
    });
    return lefts;
}

// The layout of panel `panel` of the plot, pn (null when the plot has no such panel),
// its column's left margin given (column_lefts).
Layout layout_of(const Plot& p, size_t panel, const Panel* pn, double left) {
    Layout lay;
    lay.cell = cell_of(p, panel);
    const Cell& c = lay.cell;
    double right = p.thumbnail ? 6.0 : 16.0;
    double top = p.thumbnail ? 4.0 : 10.0, bottom = p.thumbnail ? 6.0 : 40.0;
    if (pn && !p.thumbnail && pn->right_axis) right = side_margin(pn->right, 64.0, c.width);
    if (pn && !pn->title.empty()) top += p.thumbnail ? 10.0 : 16.0;
    if (pn && pn->top_axis) top += 28.0;
    const double note_room = pn && !pn->note.empty() ? 14.0 : 0.0;
    auto area = [&](double below) {
        Area a{c.left + left, c.top + top, c.width - left - right, c.height - top - bottom - below};
        a.width = std::max(a.width, 10.0);
        a.height = std::max(a.height, 10.0);
        return a;
    };
    lay.area = area(note_room);
    lay.note_y = lay.area.top + lay.area.height + (p.thumbnail ? 10.0 : 48.0);
    if (!pn || p.thumbnail || !has_legend(*pn)) return lay;
    // a column of entries in the first corner of the area that covers no data
    const Area& a = lay.area;
    double w = 0;
    size_t n = 0;
    each_layer(*pn, [&](const Layer& l) {
        if (!l.legend.empty()) {
            w = std::max(w, text_width(entry_text(l, a.width - 48), kLegendSize));
            ++n;
        }
        return true;
    });
    if (n > kLegendEntries) {
        lay.keyed = true;
        return lay;
    }
    const Area column{0, 0, w + 34, kLegendRow * static_cast<double>(n) + 6};
    if (column.width <= a.width - 12 && column.height <= a.height - 12) {
        const double l = a.left + 6, r = a.left + a.width - 6 - column.width;
        const double t = a.top + 6, b = a.top + a.height - 6 - column.height;
        const double corners[4][2] = {{r, t}, {l, t}, {r, b}, {l, b}};
        for (const auto& [x, y] : corners) {
            const Area box{x, y, column.width, column.height};
            if (!covers_data(*pn, a, box)) {
                lay.legend = box;
                return lay;
            }
        }
    }
    // rows of entries under the axis label, the area shortened to make room
    const double row_width = c.width - left - right;
    double x = 0;
    size_t rows = 1;
    each_layer(*pn, [&](const Layer& l) {
        if (l.legend.empty()) return true;
        const double ew = text_width(entry_text(l, row_width - 40), kLegendSize) + 34;
        if (x > 0 && x + ew > row_width) {
            ++rows;
            x = 0;
        }
        x += ew;
        return true;
    });
    if (rows > kLegendRows) {
        lay.keyed = true;
        return lay;
    }
    const double h = kLegendRow * static_cast<double>(rows) + 6;
    lay.area = area(note_room + h + 4);
    lay.legend_below = true;
    lay.legend = {lay.area.left, lay.area.top + lay.area.height + 37, row_width, h};
    lay.note_y = lay.legend.top + h + 12;
    return lay;
}

}  // namespace

namespace {

Layout layout_at(const Plot& p, size_t panel) {
    const std::vector<double> lefts = column_lefts(p);
    const double left = lefts[panel % lefts.size()];
    Layout lay = layout_of(p, panel, nullptr, left);
    each_panel(p, [&](size_t k, const Panel& pn) {
        if (k != panel) return true;
        lay = layout_of(p, panel, &pn, left);
        return false;
    });
    return lay;
}

}  // namespace

Area plot_area(const Plot& p, size_t panel) { return layout_at(p, panel).area; }

Area legend_box(const Plot& p, size_t panel) { return layout_at(p, panel).legend; }

double px_x(const Panel& panel, const Area& a, double x) {
    const double span = panel.x.hi - panel.x.lo;
    return a.left + (span > 0 ? (x - panel.x.lo) / span : 0.5) * a.width;
}
double px_y(const Panel& panel, const Area& a, double y, bool right) {
    const Axis& axis = right && panel.right_axis ? panel.right : panel.y;
    const double span = axis.hi - axis.lo;
    return a.top + a.height - (span > 0 ? (y - axis.lo) / span : 0.5) * a.height;
}

namespace {

// Appends text, then a number, and so on: the pieces of one element.
void put(std::string&) {}
template <typename... Rest>
void put(std::string& out, double v, const Rest&... rest);
template <typename... Rest>
void put(std::string& out, const char* t, const Rest&... rest);
template <typename... Rest>
void put(std::string& out, const std::string& t, const Rest&... rest);
template <typename... Rest>
void put(std::string& out, const char* t, const Rest&... rest) {
    out += t;
    put(out, rest...);
}
template <typename... Rest>
void put(std::string& out, const std::string& t, const Rest&... rest) {
    out += t;
    put(out, rest...);
}
template <typename... Rest>
void put(std::string& out, double v, const Rest&... rest) {
    put_num(out, v);
    put(out, rest...);
}

// Hands what is written so far to the drain once it is long.
void drained(std::string& out, const Drain* drain) {
    if (drain && out.size() >= kDrainAt) (*drain)(out);
}

void text(std::string& out, double x, double y, const std::string& s, const char* anchor, int size,
          const char* extra = "") {
    if (s.empty()) return;
    put(out, "<text x=\"", x, "\" y=\"", y, "\" text-anchor=\"", anchor, "\" font-size=\"");
    out += std::to_string(size);
    put(out, "\"", extra, ">", escape_xml(s), "</text>");
}

// A text centred at x, fitted into [from, to] of the figure.
void centred(std::string& out, double x, double y, const std::string& s, int size, double from, double to,
             bool bold = false, const char* extra = "") {
    const double half = std::max(0.0, std::min(x - from, to - x));
    text(out, x, y, fitted(s, size, bold, 2 * half), "middle", size, extra);
}

void line(std::string& out, double x1, double y1, double x2, double y2, const std::string& colour, double w,
          const char* extra = "") {
    put(out, "<line x1=\"", x1, "\" y1=\"", y1, "\" x2=\"", x2, "\" y2=\"", y2, "\" stroke=\"", colour,
        "\" stroke-width=\"", w, "\"", extra, "/>");
}

// Draws the tick marks of an axis as a path (one for every few hundred marks): each
// mark a move to its left or top end and a line of 4 px rightwards (across a
// vertical axis) or downwards. at(tick, x, y) sets where a mark starts; false for
// a tick off the axis.
template <typename At>
void tick_marks(std::string& out, const Axis& axis, bool across_vertical, const Drain* drain, At at) {
    constexpr size_t kPathBytes = 1 << 12;
    const char* step = across_vertical ? "h4" : "v4";
    std::string d;
    auto write = [&] {
        if (!d.empty()) put(out, "<path d=\"", d, "\" stroke=\"#4b5563\"/>");
        d.clear();
    };
    each_tick(axis, [&](const Tick& t) {
        double x = 0, y = 0;
        if (!at(t, x, y)) return true;
        put(d, "M", x, " ", y, step);
        if (d.size() >= kPathBytes) {
            write();
            drained(out, drain);
        }
        return true;
    });
    write();
}

// Whether [lo, hi] comes closer than gap to one of the spans kept.
bool crowds(const std::vector<std::pair<double, double>>& kept, double lo, double hi, double gap) {
    for (const auto& [l, h] : kept)
        if (lo < h + gap && hi > l - gap) return true;
    return false;
}

// The labels of a horizontal axis at baseline y: each moved into [from, to] when it
// would pass an end, dropped when it would touch a label drawn before it.
void horizontal_labels(std::string& out, const Panel& pn, const Area& a, const Axis& axis, double y, double from,
                       double to, const Drain* drain) {
    std::vector<std::pair<double, double>> kept;
    each_tick(axis, [&](const Tick& t) {
        const double x = px_x(pn, a, t.at);
        if (x < a.left - 0.5 || x > a.left + a.width + 0.5) return true;
        const std::string s = fitted(t.label, kTickSize, false, to - from);
        const double half = text_width(s, kTickSize) / 2;
        const double at = std::clamp(x, from + half, std::max(from + half, to - half));
        if (s.empty() || crowds(kept, at - half, at + half, kTickGap)) return true;
        text(out, at, y, s, "middle", kTickSize);
        kept.push_back({at - half, at + half});
        drained(out, drain);
        return true;
    });
}

// The labels of a vertical axis, ending (or starting) at x: dropped when they would
// touch a label drawn before them.
void vertical_labels(std::string& out, const Panel& pn, const Area& a, const Axis& axis, bool right, double x,
                     double room, const Drain* drain) {
    std::vector<std::pair<double, double>> kept;
    each_tick(axis, [&](const Tick& t) {
        const double y = px_y(pn, a, t.at, right) + 3.5;
        if (y < a.top + 3 || y > a.top + a.height + 4) return true;
        const double top = y - kAscent * kTickSize, bottom = y + kDescent * kTickSize;
        if (crowds(kept, top, bottom, 1)) return true;
        text(out, x, y, fitted(t.label, kTickSize, false, room), right ? "start" : "end", kTickSize);
        kept.push_back({top, bottom});
        drained(out, drain);
        return true;
    });
}

void vertical_axis_label(std::string& out, const std::string& label, double x, const Area& a, const char* turn) {
    if (label.empty()) return;
    const double y = a.top + a.height / 2;
    const std::string s = fitted(label, kLabelSize, false, a.height);
    text(out, x, y, s, "middle", kLabelSize,
         (" transform=\"rotate(" + std::string(turn) + " " + coordinate_text(x) + " " + coordinate_text(y) + ")\"")
             .c_str());
}

void draw_axes(std::string& out, const Plot& p, const Panel& pn, const Layout& lay, const Drain* drain) {
    const Area& a = lay.area;
    const Cell& c = lay.cell;
    put(out, "<rect class=\"area\" x=\"", a.left, "\" y=\"", a.top, "\" width=\"", a.width, "\" height=\"", a.height,
        "\" fill=\"#ffffff\" stroke=\"#8a99a8\"/>");
    if (p.thumbnail) return;
    const double bottom = a.top + a.height, right_edge = a.left + a.width;
    const double from = c.left + 2, to = c.left + c.width - 2;
    tick_marks(out, pn.x, false, drain, [&](const Tick& t, double& x, double& y) {
        x = px_x(pn, a, t.at);
        y = bottom;
        return x >= a.left - 0.5 && x <= right_edge + 0.5;
    });
    horizontal_labels(out, pn, a, pn.x, bottom + 16, from, to, drain);
    tick_marks(out, pn.y, true, drain, [&](const Tick& t, double& x, double& y) {
        x = a.left - 4;
        y = px_y(pn, a, t.at);
        return y >= a.top - 0.5 && y <= bottom + 0.5;
    });
    const double room = a.left - c.left - (pn.y.label.empty() ? 8.0 : 23.0);
    vertical_labels(out, pn, a, pn.y, false, a.left - 6, room, drain);
    if (pn.right_axis) {
        tick_marks(out, pn.right, true, drain, [&](const Tick& t, double& x, double& y) {
            x = right_edge;
            y = px_y(pn, a, t.at, true);
            return y >= a.top - 0.5 && y <= bottom + 0.5;
        });
        const double right_room = c.left + c.width - right_edge - (pn.right.label.empty() ? 8.0 : 23.0);
        vertical_labels(out, pn, a, pn.right, true, right_edge + 6, right_room, drain);
        vertical_axis_label(out, pn.right.label, right_edge + std::min(widest_label(pn.right), right_room) + 12, a,
                            "90");
    }
    if (pn.top_axis) {
        tick_marks(out, pn.top, false, drain, [&](const Tick& t, double& x, double& y) {
            x = px_x(pn, a, t.at);
            y = a.top - 4;
            return x >= a.left - 0.5 && x <= right_edge + 0.5;
        });
        horizontal_labels(out, pn, a, pn.top, a.top - 7, from, to, drain);
        centred(out, a.left + a.width / 2, a.top - 20, pn.top.label, kLabelSize, from, to);
    }
    centred(out, a.left + a.width / 2, bottom + 30, pn.x.label, kLabelSize, from, to);
    if (!pn.y.label.empty())  // (the widest label may take a walk over the ticks)
        vertical_axis_label(out, pn.y.label, a.left - std::max(48.0, std::min(widest_label(pn.y), room) + 14), a,
                            "-90");
}

// Runs of consecutive finite points.
std::vector<std::pair<size_t, size_t>> runs(const std::vector<double>& x, const std::vector<double>& y,
                                            const std::vector<double>* y2 = nullptr) {
    std::vector<std::pair<size_t, size_t>> out;
    const size_t n = std::min(x.size(), y.size());
    size_t k = 0;
    auto ok = [&](size_t i) { return finite(x[i]) && finite(y[i]) && (!y2 || (i < y2->size() && finite((*y2)[i]))); };
    while (k < n) {
        while (k < n && !ok(k)) ++k;
        size_t e = k;
        while (e < n && ok(e)) ++e;
        if (e > k) out.push_back({k, e});
        k = e;
    }
    return out;
}

void draw_layer(std::string& out, const Panel& pn, const Area& a, const Layer& l, bool thumb, const Drain* drain) {
    const std::string& c = l.colour;
    const double w = thumb ? 1.2 : 1.6;
    const bool r = l.right;
    switch (l.kind) {
        case LayerKind::Line:
            for (auto [b, e] : runs(l.x, l.y)) {
                if (e - b == 1) {
                    put(out, "<circle cx=\"", px_x(pn, a, l.x[b]), "\" cy=\"", px_y(pn, a, l.y[b], r),
                        "\" r=\"2.5\" fill=\"", c, "\"/>");
                    continue;
                }
                put(out, "<polyline fill=\"none\" stroke=\"", c, "\" stroke-width=\"", w, "\" points=\"");
                for (size_t i = b; i < e; ++i) {
                    if (i > b) out += ' ';
                    put(out, px_x(pn, a, l.x[i]), ",", px_y(pn, a, l.y[i], r));
                    drained(out, drain);
                }
                out += "\"/>";
                drained(out, drain);
            }
            break;
        case LayerKind::Needle: {
            // a wide needle stays inside the area
            const double sw = std::max(w, l.width), half = std::min(sw / 2, a.width / 2);
            for (size_t i = 0; i < std::min(l.x.size(), l.y.size()); ++i) {
                if (!finite(l.x[i]) || !finite(l.y[i])) continue;
                const double x = std::clamp(px_x(pn, a, l.x[i]), a.left + half, a.left + a.width - half);
                line(out, x, px_y(pn, a, l.base, r), x, px_y(pn, a, l.y[i], r), c, sw);
                drained(out, drain);
            }
            break;
        }
        case LayerKind::Bar:
            for (size_t i = 0; i < std::min(l.x.size(), l.y.size()); ++i) {
                if (!finite(l.x[i]) || !finite(l.y[i])) continue;
                const double x = px_x(pn, a, l.x[i]);
                const double x0 = std::max(x - l.width / 2, a.left), x1 = std::min(x + l.width / 2, a.left + a.width);
                if (x1 <= x0) continue;
                const double y0 = px_y(pn, a, l.base, r), y1 = px_y(pn, a, l.y[i], r);
                put(out, "<rect x=\"", x0, "\" y=\"", std::min(y0, y1), "\" width=\"", x1 - x0, "\" height=\"",
                    std::fabs(y1 - y0), "\" fill=\"", c, "\"/>");
                drained(out, drain);
            }
            break;
        case LayerKind::Markers:
            for (size_t i = 0; i < std::min(l.x.size(), l.y.size()); ++i) {
                if (!finite(l.x[i]) || !finite(l.y[i])) continue;
                put(out, "<circle cx=\"", px_x(pn, a, l.x[i]), "\" cy=\"", px_y(pn, a, l.y[i], r), "\" r=\"");
                if (l.filled)
                    put(out, thumb ? 2.0 : 4.0, "\" fill=\"", c, "\" stroke=\"#ffffff\"/>");
                else
                    put(out, thumb ? 1.5 : 3.0, "\" fill=\"none\" stroke=\"", c, "\"/>");
                drained(out, drain);
            }
            break;
        case LayerKind::Band:
            for (auto [b, e] : runs(l.x, l.y, &l.y2)) {
                put(out, "<polygon fill=\"", c, "\" fill-opacity=\"0.45\" stroke=\"none\" points=\"");
                for (size_t i = b; i < e; ++i) {
                    put(out, px_x(pn, a, l.x[i]), ",", px_y(pn, a, l.y[i], r), " ");
                    drained(out, drain);
                }
                for (size_t i = e; i-- > b;) {
                    put(out, px_x(pn, a, l.x[i]), ",", px_y(pn, a, l.y2[i], r));
                    if (i > b) out += ' ';
                    drained(out, drain);
                }
                out += "\"/>";
            }
            break;
        case LayerKind::HLine:
            if (!l.y.empty() && finite(l.y[0]) && l.y[0] >= pn.y.lo && l.y[0] <= pn.y.hi) {
                const double y = px_y(pn, a, l.y[0], r);
                line(out, a.left, y, a.left + a.width, y, c, 1, " stroke-dasharray=\"5,3\"");
            }
            break;
        case LayerKind::VLine:
            if (!l.x.empty() && finite(l.x[0]) && l.x[0] >= pn.x.lo && l.x[0] <= pn.x.hi) {
                const double x = px_x(pn, a, l.x[0]);
                line(out, x, a.top, x, a.top + a.height, c, 1, " stroke-dasharray=\"5,3\"");
            }
            break;
    }
}

// A legend entry's key: what the layer draws, 18 px wide, left of (x, y - 4).
void legend_key(std::string& out, const Layer& l, double x, double y) {
    switch (l.kind) {
        case LayerKind::Markers:
            if (l.filled)
                put(out, "<circle cx=\"", x + 9, "\" cy=\"", y - 4, "\" r=\"4.00\" fill=\"", l.colour,
                    "\" stroke=\"#ffffff\"/>");
            else
                put(out, "<circle cx=\"", x + 9, "\" cy=\"", y - 4, "\" r=\"3.00\" fill=\"none\" stroke=\"", l.colour,
                    "\"/>");
            break;
        case LayerKind::Bar:
        case LayerKind::Band:
            put(out, "<rect x=\"", x + 3, "\" y=\"", y - 9, "\" width=\"12.00\" height=\"10.00\" fill=\"", l.colour,
                l.kind == LayerKind::Band ? "\" fill-opacity=\"0.45\"/>" : "\"/>");
            break;
        case LayerKind::HLine:
        case LayerKind::VLine:
            // dashed, as the reference line is drawn
            line(out, x, y - 4, x + 18, y - 4, l.colour, 1, " stroke-dasharray=\"5,3\"");
            break;
        default:
            line(out, x, y - 4, x + 18, y - 4, l.colour, 3);
            break;
    }
}

void draw_legend(std::string& out, const Panel& pn, const Layout& lay, const Drain* drain) {
    const Area& b = lay.legend;
    if (b.width <= 0) return;
    put(out, "<g class=\"legend\"><rect x=\"", b.left, "\" y=\"", b.top, "\" width=\"", b.width, "\" height=\"",
        b.height, "\" fill=\"#ffffff\" fill-opacity=\"0.9\" stroke=\"#c8d0d8\"/>");
    double x = b.left + 6, y = b.top + 14;
    each_layer(pn, [&](const Layer& l) {
        if (l.legend.empty()) return true;
        const std::string s = entry_text(l, lay.legend_below ? b.width - 40 : lay.area.width - 48);
        const double w = text_width(s, kLegendSize) + 34;
        if (lay.legend_below && x > b.left + 6 && x + w > b.left + b.width) {
            x = b.left + 6;
            y += kLegendRow;
        }
        legend_key(out, l, x, y);
        text(out, x + 22, y, s, "start", static_cast<int>(kLegendSize));
        if (lay.legend_below)
            x += w;
        else
            y += kLegendRow;
        drained(out, drain);
        return true;
    });
    out += "</g>";
}

}  // namespace

namespace {

// The key of the panels whose entries are too many for a legend, under the figure's
// drawing: each entry's colour and text, folded under a line that counts them.
void draw_key(const Plot& p, std::string& out, const Drain* drain) {
    const std::vector<double> lefts = column_lefts(p);
    each_panel(p, [&](size_t k, const Panel& pn) {
        if (p.thumbnail || !layout_of(p, k, &pn, lefts[k % lefts.size()]).keyed) return true;
        size_t n = 0;
        each_layer(pn, [&](const Layer& l) {
            n += l.legend.empty() ? 0 : 1;
            return true;
        });
        put(out, "<details class=\"key\"><summary>", pn.title.empty() ? "The " : escape_xml(pn.title) + ": the ",
            std::to_string(n), " lines by colour</summary><table><tbody>");
        each_layer(pn, [&](const Layer& l) {
            if (l.legend.empty()) return true;
            put(out, "<tr><td style=\"color:", l.colour, "\">\xE2\x94\x81\xE2\x94\x81</td><td>", escape_xml(l.legend),
                "</td></tr>");
            drained(out, drain);
            return true;
        });
        out += "</tbody></table></details>";
        return true;
    });
}

void draw_svg(const Plot& p, std::string& out, const Drain* drain) {
    out += "<figure class=\"graph";
    if (p.thumbnail) out += " thumb";
    out += "\" data-graph=\"" + escape_xml(p.graph) + "\"";
    for (const auto& [k, v] : p.attributes) out += " data-" + escape_xml(k) + "=\"" + escape_xml(v) + "\"";
    const std::string w = std::to_string(p.width), h = std::to_string(p.height);
    out += "><svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + w + " " + h + "\" width=\"" + w +
           "\" height=\"" + h + "\" font-family=\"sans-serif\">";
    out += "<rect x=\"0.5\" y=\"0.5\" width=\"" + std::to_string(p.width - 1) + "\" height=\"" +
           std::to_string(p.height - 1) + "\" fill=\"#fbfcfd\" stroke=\"#9ab\"/>";
    const double fw = p.width;
    if (!p.title.empty())
        centred(out, fw / 2, p.thumbnail ? 12.0 : 18.0, p.title, p.thumbnail ? 10 : 14, 3, fw - 3, true,
                " font-weight=\"bold\"");
    if (!p.subtitle.empty() && !p.thumbnail)
        centred(out, fw / 2, p.title.empty() ? 16.0 : 36.0, p.subtitle, 11, 3, fw - 3, false, " class=\"subtitle\"");
    if (!p.empty.empty() || panel_count(p) == 0) {
        // in as many lines as it takes, word by word
        const int size = p.thumbnail ? 9 : 12;
        std::vector<std::string> lines(1);
        std::istringstream words(p.empty.empty() ? std::string("No data") : p.empty);
        for (std::string word; words >> word;) {
            const std::string longer = lines.back().empty() ? word : lines.back() + " " + word;
            if (lines.back().empty() || text_width(longer, size) <= fw - 8)
                lines.back() = longer;
            else
                lines.push_back(word);
        }
        const double step = size * 1.3, first = p.height / 2.0 - step * static_cast<double>(lines.size() - 1) / 2;
        for (size_t k = 0; k < lines.size(); ++k)
            centred(out, fw / 2, first + step * static_cast<double>(k), lines[k], size, 3, fw - 3, false,
                    " class=\"empty\"");
    } else {
        const std::vector<double> lefts = column_lefts(p);
        each_panel(p, [&](size_t k, const Panel& pn) {
            const Layout lay = layout_of(p, k, &pn, lefts[k % lefts.size()]);
            const Area& a = lay.area;
            const double from = lay.cell.left + 2, to = lay.cell.left + lay.cell.width - 2;
            if (!pn.title.empty())
                centred(out, a.left + a.width / 2, a.top - (pn.top_axis ? 34.0 : 5.0), pn.title, p.thumbnail ? 9 : 11,
                        from, to);
            draw_axes(out, p, pn, lay, drain);
            drained(out, drain);
            // bands under everything else
            for (const bool bands : {true, false})
                each_layer(pn, [&](const Layer& l) {
                    if ((l.kind == LayerKind::Band) == bands) draw_layer(out, pn, a, l, p.thumbnail, drain);
                    return true;
                });
            if (!p.thumbnail) draw_legend(out, pn, lay, drain);
            if (!pn.note.empty())
                text(out, a.left, lay.note_y, fitted(pn.note, 10, false, to - a.left), "start", 10, " class=\"note\"");
            drained(out, drain);
            return true;
        });
    }
    out += "</svg>";
    if (p.empty.empty() && panel_count(p) > 0) draw_key(p, out, drain);
    put(out, "<figcaption>", escape_xml(p.caption), "</figcaption></figure>\n");
}

}  // namespace

std::string write_svg(const Plot& p) {
    std::string out;
    draw_svg(p, out, nullptr);
    return out;
}

void write_svg(const Plot& p, std::string& out) { draw_svg(p, out, nullptr); }

void write_svg(const Plot& p, std::string& out, const Drain& drain) {
    draw_svg(p, out, drain ? &drain : nullptr);
    // what the drain left: the room it grew to stays with the text until it is written
    if (drain && out.capacity() > 2 * out.size() + kDrainAt) out.shrink_to_fit();
}

}  // namespace host::out::plot
