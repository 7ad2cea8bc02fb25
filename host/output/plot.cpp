// The plot model's axes and the SVG writer.
#include "host/output/plot.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/output/render.h"

namespace host::out::plot {

namespace {

constexpr const char* kPalette[] = {kSeriesColour, kSecondColour, "#15803d", "#7e22ce", "#b91c1c",
                                    "#0e7490",     "#a16207",     "#be185d", "#4d7c0f", "#1e3a8a"};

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
    const int decimals = step >= 1.0 ? 0 : std::min(12, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    if (std::fabs(v) >= 1e7 || (std::fabs(v) < 1e-4 && v != 0.0 && step < 1e-4))
        std::snprintf(b, sizeof b, "%.3g", v);
    else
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

const char* series_colour(size_t k) { return kPalette[k % (sizeof kPalette / sizeof kPalette[0])]; }

std::pair<double, double> data_range(const std::vector<const std::vector<double>*>& values) {
    double lo = INFINITY, hi = -INFINITY;
    for (const auto* v : values)
        for (double x : *v)
            if (finite(x)) {
                lo = std::min(lo, x);
                hi = std::max(hi, x);
            }
    if (!(lo <= hi)) return {0.0, 1.0};
    if (lo == hi) {
        const double m = lo == 0.0 ? 1.0 : std::fabs(lo) * 0.1;
        return {lo - m, hi + m};
    }
    return {lo, hi};
}

Axis linear_axis(double lo, double hi, const std::string& label) {
    Axis a;
    a.label = label;
    if (!finite(lo) || !finite(hi) || !(lo <= hi)) {
        lo = 0.0;
        hi = 1.0;
    }
    if (lo == hi) {
        const double m = lo == 0.0 ? 1.0 : std::fabs(lo) * 0.1;
        lo -= m;
        hi += m;
    }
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
    for (int k = 0; k < count; ++k) {
        const double at = first + k * step;
        a.ticks.push_back({at, tick_label(std::fabs(at) < step * 1e-9 ? 0.0 : at, step)});
    }
    return a;
}

Area plot_area(const Plot& p, size_t panel) {
    const int columns = std::max(1, p.columns);
    const size_t n = std::max<size_t>(1, p.panels.size());
    const size_t rows = (n + static_cast<size_t>(columns) - 1) / static_cast<size_t>(columns);
    const double head = p.title.empty() ? 4.0 : (p.thumbnail ? 16.0 : 26.0);
    const double cell_w = static_cast<double>(p.width) / columns;
    const double cell_h = (p.height - head) / static_cast<double>(rows);
    const size_t r = panel / static_cast<size_t>(columns), c = panel % static_cast<size_t>(columns);
    const Panel* pn = panel < p.panels.size() ? &p.panels[panel] : nullptr;
    double left = p.thumbnail ? 6.0 : 64.0, right = p.thumbnail ? 6.0 : 16.0;
    double top = p.thumbnail ? 4.0 : 10.0, bottom = p.thumbnail ? 6.0 : 40.0;
    if (pn && !pn->title.empty()) top += p.thumbnail ? 10.0 : 16.0;
    if (pn && pn->top_axis) top += 28.0;
    if (pn && !pn->note.empty()) bottom += 14.0;
    Area a{static_cast<double>(c) * cell_w + left, head + static_cast<double>(r) * cell_h + top, cell_w - left - right,
           cell_h - top - bottom};
    a.width = std::max(a.width, 10.0);
    a.height = std::max(a.height, 10.0);
    return a;
}

double px_x(const Panel& panel, const Area& a, double x) {
    const double span = panel.x.hi - panel.x.lo;
    return a.left + (span > 0 ? (x - panel.x.lo) / span : 0.5) * a.width;
}
double px_y(const Panel& panel, const Area& a, double y) {
    const double span = panel.y.hi - panel.y.lo;
    return a.top + a.height - (span > 0 ? (y - panel.y.lo) / span : 0.5) * a.height;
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

void text(std::string& out, double x, double y, const std::string& s, const char* anchor, int size,
          const char* extra = "") {
    put(out, "<text x=\"", x, "\" y=\"", y, "\" text-anchor=\"", anchor, "\" font-size=\"");
    out += std::to_string(size);
    put(out, "\"", extra, ">", escape_xml(s), "</text>");
}

void line(std::string& out, double x1, double y1, double x2, double y2, const std::string& colour, double w,
          const char* extra = "") {
    put(out, "<line x1=\"", x1, "\" y1=\"", y1, "\" x2=\"", x2, "\" y2=\"", y2, "\" stroke=\"", colour,
        "\" stroke-width=\"", w, "\"", extra, "/>");
}

void draw_axes(std::string& out, const Plot& p, const Panel& pn, const Area& a) {
    put(out, "<rect class=\"area\" x=\"", a.left, "\" y=\"", a.top, "\" width=\"", a.width, "\" height=\"", a.height,
        "\" fill=\"#ffffff\" stroke=\"#8a99a8\"/>");
    if (p.thumbnail) return;
    const double bottom = a.top + a.height;
    for (const Tick& t : pn.x.ticks) {
        const double x = px_x(pn, a, t.at);
        if (x < a.left - 0.5 || x > a.left + a.width + 0.5) continue;
        line(out, x, bottom, x, bottom + 4, "#4b5563", 1);
        text(out, x, bottom + 15, t.label, "middle", 10);
    }
    for (const Tick& t : pn.y.ticks) {
        const double y = px_y(pn, a, t.at);
        if (y < a.top - 0.5 || y > bottom + 0.5) continue;
        line(out, a.left - 4, y, a.left, y, "#4b5563", 1);
        text(out, a.left - 6, y + 3.5, t.label, "end", 10);
    }
    if (pn.top_axis) {
        for (const Tick& t : pn.top.ticks) {
            const double span = pn.x.hi - pn.x.lo;
            const double x = a.left + (span > 0 ? (t.at - pn.x.lo) / span : 0.5) * a.width;
            if (x < a.left - 0.5 || x > a.left + a.width + 0.5) continue;
            line(out, x, a.top - 4, x, a.top, "#4b5563", 1);
            text(out, x, a.top - 7, t.label, "middle", 10);
        }
        if (!pn.top.label.empty()) text(out, a.left + a.width / 2, a.top - 20, pn.top.label, "middle", 11);
    }
    if (!pn.x.label.empty()) text(out, a.left + a.width / 2, bottom + 30, pn.x.label, "middle", 11);
    if (!pn.y.label.empty()) {
        const double x = a.left - 48, y = a.top + a.height / 2;
        text(out, x, y, pn.y.label, "middle", 11,
             (" transform=\"rotate(-90 " + coordinate_text(x) + " " + coordinate_text(y) + ")\"").c_str());
    }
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

void draw_layer(std::string& out, const Panel& pn, const Area& a, const Layer& l, bool thumb) {
    const std::string& c = l.colour;
    const double w = thumb ? 1.2 : 1.6;
    switch (l.kind) {
        case LayerKind::Line:
            for (auto [b, e] : runs(l.x, l.y)) {
                if (e - b == 1) {
                    put(out, "<circle cx=\"", px_x(pn, a, l.x[b]), "\" cy=\"", px_y(pn, a, l.y[b]),
                        "\" r=\"2.5\" fill=\"", c, "\"/>");
                    continue;
                }
                put(out, "<polyline fill=\"none\" stroke=\"", c, "\" stroke-width=\"", w, "\" points=\"");
                for (size_t i = b; i < e; ++i) {
                    if (i > b) out += ' ';
                    put(out, px_x(pn, a, l.x[i]), ",", px_y(pn, a, l.y[i]));
                }
                out += "\"/>";
            }
            break;
        case LayerKind::Needle:
            for (size_t i = 0; i < std::min(l.x.size(), l.y.size()); ++i) {
                if (!finite(l.x[i]) || !finite(l.y[i])) continue;
                const double x = px_x(pn, a, l.x[i]);
                line(out, x, px_y(pn, a, l.base), x, px_y(pn, a, l.y[i]), c, std::max(w, l.width));
            }
            break;
        case LayerKind::Bar:
            for (size_t i = 0; i < std::min(l.x.size(), l.y.size()); ++i) {
                if (!finite(l.x[i]) || !finite(l.y[i])) continue;
                const double x = px_x(pn, a, l.x[i]);
                const double y0 = px_y(pn, a, l.base), y1 = px_y(pn, a, l.y[i]);
                put(out, "<rect x=\"", x - l.width / 2, "\" y=\"", std::min(y0, y1), "\" width=\"", l.width,
                    "\" height=\"", std::fabs(y1 - y0), "\" fill=\"", c, "\"/>");
            }
            break;
        case LayerKind::Markers:
            for (size_t i = 0; i < std::min(l.x.size(), l.y.size()); ++i) {
                if (!finite(l.x[i]) || !finite(l.y[i])) continue;
                put(out, "<circle cx=\"", px_x(pn, a, l.x[i]), "\" cy=\"", px_y(pn, a, l.y[i]), "\" r=\"",
                    thumb ? 1.5 : 3.0, "\" fill=\"none\" stroke=\"", c, "\"/>");
            }
            break;
        case LayerKind::Band:
            for (auto [b, e] : runs(l.x, l.y, &l.y2)) {
                put(out, "<polygon fill=\"", c, "\" fill-opacity=\"0.45\" stroke=\"none\" points=\"");
                for (size_t i = b; i < e; ++i) put(out, px_x(pn, a, l.x[i]), ",", px_y(pn, a, l.y[i]), " ");
                for (size_t i = e; i-- > b;) {
                    put(out, px_x(pn, a, l.x[i]), ",", px_y(pn, a, l.y2[i]));
                    if (i > b) out += ' ';
                }
                out += "\"/>";
            }
            break;
        case LayerKind::HLine:
            if (!l.y.empty() && finite(l.y[0]) && l.y[0] >= pn.y.lo && l.y[0] <= pn.y.hi) {
                const double y = px_y(pn, a, l.y[0]);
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

void draw_legend(std::string& out, const Panel& pn, const Area& a) {
    double y = a.top + 14;
    for (const Layer& l : pn.layers) {
        if (l.legend.empty()) continue;
        const double x = a.left + a.width - 150;
        line(out, x, y - 4, x + 18, y - 4, l.colour, 3);
        text(out, x + 22, y, l.legend, "start", 10);
        y += 14;
    }
}

}  // namespace

std::string write_svg(const Plot& p) {
    std::string out;
    write_svg(p, out);
    return out;
}

void write_svg(const Plot& p, std::string& out) {
    out += "<figure class=\"graph";
    if (p.thumbnail) out += " thumb";
    out += "\" data-graph=\"" + escape_xml(p.graph) + "\" data-template=\"" + escape_xml(p.templ) + "\"";
    for (const auto& [k, v] : p.attributes) out += " data-" + escape_xml(k) + "=\"" + escape_xml(v) + "\"";
    const std::string w = std::to_string(p.width), h = std::to_string(p.height);
    out += "><svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + w + " " + h + "\" width=\"" + w +
           "\" height=\"" + h + "\" font-family=\"sans-serif\">";
    out += "<rect x=\"0.5\" y=\"0.5\" width=\"" + std::to_string(p.width - 1) + "\" height=\"" +
           std::to_string(p.height - 1) + "\" fill=\"#fbfcfd\" stroke=\"#9ab\"/>";
    if (!p.title.empty())
        text(out, p.width / 2.0, p.thumbnail ? 12.0 : 18.0, p.title, "middle", p.thumbnail ? 10 : 14,
             " font-weight=\"bold\"");
    if (!p.empty.empty() || p.panels.empty()) {
        text(out, p.width / 2.0, p.height / 2.0, p.empty.empty() ? std::string("No data") : p.empty, "middle", 12,
             " class=\"empty\"");
    } else {
        for (size_t k = 0; k < p.panels.size(); ++k) {
            const Panel& pn = p.panels[k];
            const Area a = plot_area(p, k);
            if (!pn.title.empty())
                text(out, a.left + a.width / 2, a.top - (pn.top_axis ? 34.0 : 5.0), pn.title, "middle",
                     p.thumbnail ? 9 : 11);
            draw_axes(out, p, pn, a);
            for (const Layer& l : pn.layers)
                if (l.kind == LayerKind::Band) draw_layer(out, pn, a, l, p.thumbnail);
            for (const Layer& l : pn.layers)
                if (l.kind != LayerKind::Band) draw_layer(out, pn, a, l, p.thumbnail);
            if (!p.thumbnail) draw_legend(out, pn, a);
            if (!pn.note.empty())
                text(out, a.left, a.top + a.height + (p.thumbnail ? 10.0 : 48.0), pn.note, "start", 10,
                     " class=\"note\"");
        }
    }
    put(out, "</svg><figcaption>", escape_xml(p.caption), "</figcaption></figure>\n");
}

}  // namespace host::out::plot
