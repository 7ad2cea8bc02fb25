// Graph templates: the plot models built from a graph and the rows of its first
// data reference, the SVG writer's drawing of a model, and the linear ticks.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>

#include "host/output/graphs.h"
#include "host/output/plot.h"
#include "missing.h"
#include "support/test_host.h"
#include "support/xml_doc.h"

namespace {

using host::out::Column;
using host::out::Kind;
using host::out::Named;
using host::out::Object;
using host::out::RenderContext;
using host::out::Store;
using host::out::Value;
namespace plot = host::out::plot;

const double M = qm_abi::missing_value();

Value num(double v) { return Value::of_double(v); }
Value cnt(int64_t v) { return Value::of_int(v, Value::Count); }
Value txt(const std::string& t) { return Value::of_text(t); }

Column col(const std::string& name, int type = 5, const std::string& format = "") {
    Column c;
    c.name = name;
    c.label = name;
    c.type = type;
    c.format = format;
    c.width = format.empty() ? -1 : 7;
    return c;
}

// A store with one data object and graphs over it.
struct Fixture {
    Store store;
    RenderContext ctx;
    Fixture() { ctx.store = &store; }
    uint64_t data(const std::string& name, std::vector<Column> cols, std::vector<std::vector<Value>> rows,
                  std::vector<Named> dyn) {
        Object o;
        o.kind = Kind::Data;
        o.name = name;
        o.columns = std::move(cols);
        o.rows = std::move(rows);
        o.dynamics = std::move(dyn);
        return store.ref_of(store.add_object(std::move(o)));
    }
    Object graph(const std::string& templ, std::vector<uint64_t> refs, std::vector<Named> values = {}) {
        Object g;
        g.kind = Kind::Graph;
        g.name = "G";
        g.label = "Label";
        g.templ = templ;
        g.refs = std::move(refs);
        g.dynamics = std::move(values);
        return g;
    }
    plot::Plot build(const Object& g) { return host::out::build_plot(ctx, g); }
};

const char* kSeriesPlot = "Zeq.VelMoranth.Graphics.SeriesPlot";

// The Series object of five periods with missing values at both ends and inside.
uint64_t five_periods(Fixture& f, bool with_time) {
    std::vector<Column> cols = {col("Obs", 4)};
    if (with_time) cols.push_back(col("Time", 5, "MONYY"));
    cols.push_back(col("Series"));
    const double months[] = {21915, 21946, 21975, 22006, 22036, 22067};  // JAN2020 ..
    const double y[] = {M, 3, M, 5, 6, M};
    std::vector<std::vector<Value>> rows;
    for (int k = 0; k < 6; ++k) {
        std::vector<Value> r = {cnt(k + 1)};
        if (with_time) r.push_back(num(months[k]));
        r.push_back(num(y[k]));
        rows.push_back(r);
    }
    return f.data("Series", cols, rows,
                  {{"Time", txt(with_time ? "Time" : "Obs")}, {"Series", txt("Series")}, {"IDLABEL", txt("Month")}});
}

bool same(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (!(a[k] == b[k] || (std::isnan(a[k]) && std::isnan(b[k])))) return false;
    return true;
}

TEST(PlotModels, SeriesWithAndWithoutTime) {
    Fixture f;
    for (bool time : {true, false}) {
        SCOPED_TRACE(time);
        const uint64_t r = five_periods(f, time);
        plot::Plot p = f.build(f.graph(kSeriesPlot, {r}, {{"Title", txt("Series Plot for x")}}));
        ASSERT_EQ(p.panels.size(), 1u);
        const plot::Layer& l = p.panels[0].layers.at(0);
        EXPECT_EQ(l.kind, plot::LayerKind::Line);
        const double n = std::nan("");
        EXPECT_TRUE(same(l.y, {n, 3, n, 5, 6, n}));
        if (time) {
            EXPECT_TRUE(same(l.x, {21915, 21946, 21975, 22006, 22036, 22067}));
            ASSERT_LE(p.panels[0].x.ticks.size(), 8u);
            EXPECT_EQ(p.panels[0].x.ticks.front().label, "JAN2020");
            EXPECT_EQ(p.panels[0].x.ticks.back().label, "JUN2020");
            EXPECT_EQ(p.panels[0].x.label, "Month");
        } else {
            EXPECT_TRUE(same(l.x, {1, 2, 3, 4, 5, 6}));
        }
        EXPECT_EQ(p.title, "Series Plot for x");
        EXPECT_EQ(p.width, 640);
        EXPECT_EQ(p.height, 480);
        // the writer: one polyline for 5..6, a marker for the isolated 3
        const std::string svg = plot::write_svg(p);
        const vmtest::XmlDoc doc = vmtest::XmlDoc::parse(svg);
        ASSERT_TRUE(doc.ok()) << doc.error();
        EXPECT_EQ(doc.count("//*[local-name()='polyline']"), 1);
        EXPECT_EQ(doc.count("//*[local-name()='circle']"), 1);
    }
}

TEST(PlotModels, TimeAxisHasAtMostEightLabels) {
    Fixture f;
    std::vector<std::vector<Value>> rows;
    for (int k = 0; k < 100; ++k) rows.push_back({cnt(k + 1), num(k * 1.5)});
    const uint64_t r = f.data("Series", {col("Obs", 4), col("Series")}, rows, {{"Time", txt("Obs")}});
    plot::Plot p = f.build(f.graph(kSeriesPlot, {r}));
    const auto& ticks = p.panels.at(0).x.ticks;
    EXPECT_GE(ticks.size(), 4u);
    EXPECT_LE(ticks.size(), 8u);
}

// A time axis in a date or datetime format ticks on whole periods, as the span allows
// (every second month from January, every second Monday from 1960-01-04), in the
// column's format, each label its own.
TEST(PlotModels, DateAxesTickOnWholePeriods) {
    struct Case {
        const char* what;
        const char* format;
        double from, step;  // the times: from, from + step, ... (days or seconds)
        int count;
        std::vector<std::string> labels;
    } cases[] = {
        {"36 months",
         "MONYY",
         22646,
         30.4375,
         36,  // JAN2022 ..
         {"JAN22", "JUL22", "JAN23", "JUL23", "JAN24", "JUL24"}},
        {"a year of months", "MONYY", 22646, 30.4375, 12, {"JAN22", "MAR22", "MAY22", "JUL22", "SEP22", "NOV22"}},
        {"two years of days", "DATE", 22646, 1, 731, {"01JAN22", "01JUL22", "01JAN23", "01JUL23", "01JAN24"}},
        {"a year of days", "DATE", 22646, 1, 365, {"01JAN22", "01MAR22", "01MAY22", "01JUL22", "01SEP22", "01NOV22"}},
        {"ten weeks of days, on Mondays",
         "DATE",
         22646,
         1,
         70,
         {"10JAN22", "24JAN22", "07FEB22", "21FEB22", "07MAR22"}},
        {"twenty years in a year format", "YEAR", 22646, 365.25, 20, {"2025", "2030", "2035", "2040"}},
        {"a day of hours",
         "DATETIME",
         22646.0 * 86400 + 1800,
         3600,
         24,
         {"01JAN22:03", "01JAN22:06", "01JAN22:09", "01JAN22:12", "01JAN22:15", "01JAN22:18", "01JAN22:21"}},
        {"a minute of seconds",
         "DATETIME",
         22646.0 * 86400 + 7,
         1,
         60,
         {"01JAN22:00:00:10", "01JAN22:00:00:20", "01JAN22:00:00:30", "01JAN22:00:00:40", "01JAN22:00:00:50",
          "01JAN22:00:01:00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        std::vector<std::vector<Value>> rows;
        for (int k = 0; k < c.count; ++k)
            rows.push_back({cnt(k + 1), num(std::floor(c.from + k * c.step)), num(std::sin(k))});
        Column time = col("Time", 5, c.format);
        time.width = 0;
        const uint64_t r = f.data("Series", {col("Obs", 4), time, col("Series")}, rows,
                                  {{"Time", txt("Time")}, {"Series", txt("Series")}});
        const plot::Plot p = f.build(f.graph(kSeriesPlot, {r}));
        std::vector<std::string> labels;
        for (const plot::Tick& t : p.panels.at(0).x.ticks) {
            labels.push_back(t.label.substr(0, c.labels.empty() ? 0 : c.labels[0].size()));
            EXPECT_GE(t.at, p.panels[0].x.lo);
            EXPECT_LE(t.at, p.panels[0].x.hi);
        }
        EXPECT_EQ(labels, c.labels);
    }
}

// The periodogram's period axis ticks at the series' whole Fourier periods n/k, the
// season's and round periods, apart from one another, whatever periods the graph
// lists: infinity at frequency 0, each other tick at 2 pi / period.
TEST(PlotModels, PeriodAxisTicksOnRoundPeriods) {
    const double pi = 3.141592653589793;
    struct Case {
        const char* what;
        int n;
        double season, maxfreq;  // season 0: none
        std::vector<std::string> labels;
    } cases[] = {
        {"four years of months", 48, 12, pi, {"\u221e", "24", "12", "8", "6", "4", "3", "2"}},
        {"fifty years of months, to 1.2", 600, 12, 1.2, {"\u221e", "60", "30", "20", "15", "12", "10", "8", "6"}},
        {"a prime length without a season", 47, 0, pi, {"\u221e", "20", "10", "5", "2"}},
        {"a low maximum frequency", 48, 12, 0.05, {"\u221e", "1000", "500", "200"}},
    };
    vmtest::TestHost th;  // the spectrum is computed through the host
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        std::vector<std::vector<Value>> rows;
        for (int k = 0; k < c.n; ++k) rows.push_back({num(10 + std::sin(k * 0.5236) + 0.3 * std::cos(k * 2.1))});
        const uint64_t r = f.data("Series", {col("Series")}, rows, {{"Series", txt("Series")}});
        std::vector<Named> values = {{"MaxFreq", num(c.maxfreq)},
                                     {"TickValList", txt("0.000 0.286 0.571")},
                                     {"TickDispList", txt("\"(*ESC*){unicode '221e'x}\" \"22\" \"11\"")}};
        if (c.season > 0) values.push_back({"SeasFreq", num(2 * pi / c.season)});
        const plot::Plot p = f.build(f.graph("Zeq.Velmoranth.Graphics.Periodogram", {r}, values));
        ASSERT_EQ(p.panels.size(), 1u) << p.empty;
        ASSERT_TRUE(p.panels[0].top_axis);
        std::vector<std::string> labels;
        for (const plot::Tick& t : p.panels[0].top.ticks) {
            labels.push_back(t.label);
            EXPECT_GE(t.at, 0.0);
            EXPECT_LE(t.at, c.maxfreq);
            if (t.at > 0) {
                EXPECT_DOUBLE_EQ(t.at, 2 * pi / std::stod(t.label)) << t.label;
            }
        }
        EXPECT_EQ(labels, c.labels);
    }
}

TEST(PlotModels, EmptyFrameWithoutData) {
    Fixture f;
    const uint64_t r = five_periods(f, false);
    const std::vector<std::pair<const char*, Object>> cases = {
        {"ref 0", f.graph(kSeriesPlot, {0})},
        {"no refs", f.graph(kSeriesPlot, {})},
        {"ref to nothing", f.graph(kSeriesPlot, {99})},
        {"missing column", f.graph("Zeq.VelMoranth.Graphics.CrossSeriesPlot", {r})},
    };
    for (const auto& [what, g] : cases) {
        SCOPED_TRACE(what);
        plot::Plot p = f.build(g);
        EXPECT_TRUE(p.panels.empty());
        EXPECT_EQ(p.empty, "No data");
        const std::string svg = plot::write_svg(p);
        EXPECT_NE(svg.find(">No data<"), std::string::npos);
        EXPECT_NE(svg.find("<figcaption>Label</figcaption>"), std::string::npos);
    }
}

TEST(PlotModels, ThumbnailFromTheSpectralObjectUsesRowNumbers) {
    Fixture f;
    const uint64_t r = f.data("Series", {col("Series")}, {{num(4)}, {num(M)}, {num(7)}, {num(1)}},
                              {{"Series", txt("Series")}, {"X", txt("Series")}});
    plot::Plot p = f.build(f.graph("zeq.VelMoranth.Graphics.SeriesThumb", {r}, {{"Residual", Value::of_int(1)}}));
    EXPECT_TRUE(p.thumbnail);
    EXPECT_EQ(p.width, 200);
    EXPECT_EQ(p.height, 150);
    ASSERT_EQ(p.panels.size(), 1u);
    EXPECT_TRUE(same(p.panels[0].layers[0].x, {1, 2, 3, 4}));
    const std::string svg = plot::write_svg(p);
    EXPECT_NE(svg.find("data-residual=\"1\""), std::string::npos);
}

TEST(PlotModels, CyclesAndTheirFallback) {
    Fixture f;
    std::vector<std::vector<Value>> rows;
    for (int k = 0; k < 7; ++k) rows.push_back({cnt(k + 1), cnt(k < 3 ? 1 : 2), cnt(1 + (k + 1) % 4), num(10.0 + k)});
    const uint64_t with = f.data("Series", {col("Obs", 4), col("Cycle", 4), col("Season", 4), col("Series")}, rows,
                                 {{"Time", txt("Obs")}, {"Cycle", txt("Cycle")}, {"Season", txt("Season")}});
    plot::Plot p = f.build(f.graph("zeq.Velmoranth.Graphics.SeasonalCyclePlot", {with}));
    ASSERT_EQ(p.panels.at(0).layers.size(), 2u) << "one line per cycle";
    EXPECT_TRUE(same(p.panels[0].layers[0].x, {2, 3, 4}));
    EXPECT_TRUE(same(p.panels[0].layers[1].y, {13, 14, 15, 16}));
    const uint64_t without = five_periods(f, false);
    p = f.build(f.graph("zeq.Velmoranth.Graphics.SeasonalCyclePlot", {without}));
    ASSERT_EQ(p.panels.at(0).layers.size(), 1u);
    EXPECT_TRUE(same(p.panels[0].layers[0].x, {1, 2, 3, 4, 5, 6}));
}

// The seasons are named by what the time says they are, and the cycles are told
// apart: a legend of up to twelve (a year each for months and quarters, else the
// cycle's first time); beyond, the first and the last named and the lines shaded.
TEST(PlotModels, TheSeasonalCyclePlotNamesSeasonsAndCycles) {
    struct Case {
        const char* what;
        const char* format;
        int seasons, periods;
        double first, step;  // the first time (a Monday in 2021 or the middle of a month) and the step
        std::vector<std::string> ticks;
        size_t named;  // legend entries
        std::string first_name;
    } cases[] = {
        {"months of three years",
         "MONYY",
         12,
         36,
         22295,
         30.4375,
         {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"},
         3,
         "2021"},
        {"quarters of twenty years", "YYQC", 4, 80, 22295, 91.3125, {"Q1", "Q2", "Q3", "Q4"}, 2, "2021"},
        {"days of the week", "DATE", 7, 21, 22284, 1, {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"}, 3, "04JAN21"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        std::vector<std::vector<Value>> rows;
        for (int k = 0; k < c.periods; ++k)
            rows.push_back({cnt(k + 1), num(std::floor(c.first + k * c.step)), cnt(k / c.seasons + 1),
                            cnt(k % c.seasons + 1), num(k % c.seasons + k / c.seasons)});
        Column time = col("Time", 5, c.format);
        time.width = 0;
        const uint64_t r = f.data(
            "Series", {col("Obs", 4), time, col("Cycle", 4), col("Season", 4), col("Series")}, rows,
            {{"Time", txt("Time")}, {"Cycle", txt("Cycle")}, {"Season", txt("Season")}, {"Series", txt("Series")}});
        const plot::Plot p = f.build(f.graph("zeq.Velmoranth.Graphics.SeasonalCyclePlot", {r}));
        const plot::Panel& pn = p.panels.at(0);
        std::vector<std::string> ticks;
        for (const plot::Tick& t : pn.x.ticks) ticks.push_back(t.label);
        EXPECT_EQ(ticks, c.ticks);
        std::vector<std::string> legends;
        std::vector<std::string> colours;
        for (const plot::Layer& l : pn.layers) {
            if (!l.legend.empty()) legends.push_back(l.legend);
            colours.push_back(l.colour);
        }
        ASSERT_EQ(legends.size(), c.named);
        EXPECT_EQ(legends.front(), c.first_name);
        // every line a colour of its own
        std::sort(colours.begin(), colours.end());
        EXPECT_EQ(std::unique(colours.begin(), colours.end()), colours.end());
    }
}

// A reconstructed group shares its series' axis, unless its range is below a quarter
// of the series': then it has an axis of its own beside the series'.
TEST(PlotModels, SsaGroupsOfAnotherScaleHaveTheirOwnAxis) {
    Fixture f;
    std::vector<std::vector<Value>> rows;
    for (int group = 1; group <= 2; ++group)
        for (int k = 0; k < 40; ++k) {
            const double series = 6500 + 1500 * std::sin(k * 0.3);
            rows.push_back({cnt(group), cnt(k + 1), num(series), num(group == 1 ? series - 20 : 300 * std::cos(k))});
        }
    const uint64_t r =
        f.data("SSAResultsVector", {col("GroupIndex", 4), col("Obs", 4), col("Series"), col("GroupSeries")}, rows,
               {{"Time", txt("Obs")}, {"Variable", txt("sales")}});
    const plot::Plot p = f.build(f.graph("ZEQ.VELMORANTH.Graphics.SSAResultsVectorPlot", {r}));
    ASSERT_EQ(p.panels.size(), 2u);
    // group 1 follows the series: in one unit, on its axis; the legend names both lines
    EXPECT_FALSE(p.panels[0].right_axis);
    ASSERT_EQ(p.panels[0].layers.size(), 2u);
    EXPECT_EQ(p.panels[0].layers[0].legend, "sales");
    EXPECT_EQ(p.panels[0].layers[1].legend, "Group 1");
    // group 2's range is below a quarter of the series': an axis of its own
    ASSERT_TRUE(p.panels[1].right_axis);
    EXPECT_EQ(p.panels[1].right.label, "Group 2");
    EXPECT_EQ(p.panels[1].y.label, "sales");
    EXPECT_LE(p.panels[1].right.lo, -290);
    EXPECT_GE(p.panels[1].right.lo, -600);
    EXPECT_TRUE(p.panels[1].layers.at(1).right);
}

TEST(PlotModels, VectorSeriesScaledAndStacked) {
    Fixture f;
    std::vector<std::vector<Value>> rows;
    for (const char* v : {"a ", "b "})
        for (int k = 0; k < 3; ++k)
            rows.push_back({txt(v), cnt(k + 1), num(k * 2.0), num((v[0] == 'a' ? 1 : 0) + 0.3 * k)});
    const uint64_t r = f.data("VectorSeries", {col("Variable", 6), col("Obs", 4), col("Series"), col("ScaledSeries")},
                              rows, {{"Time", txt("Obs")}, {"Series", txt("Series")}, {"NVARS", Value::of_int(2)}});
    plot::Plot p = f.build(f.graph("Zeq.VelMoranth.Graphics.VectorSeriesScaledPlot", {r}));
    ASSERT_EQ(p.panels.size(), 1u);
    ASSERT_EQ(p.panels[0].layers.size(), 2u);
    EXPECT_TRUE(same(p.panels[0].layers[0].y, {1, 1.3, 1.6}));
    ASSERT_EQ(p.panels[0].y.ticks.size(), 2u);
    EXPECT_EQ(p.panels[0].y.ticks[0].label, "a");
    EXPECT_DOUBLE_EQ(p.panels[0].y.ticks[0].at, 1.475);
    p = f.build(f.graph("Zeq.VelMoranth.Graphics.VectorSeriesStackedPlot", {r}, {{"HEIGHT", Value::of_int(900)}}));
    EXPECT_EQ(p.height, 900);
    ASSERT_EQ(p.panels.size(), 2u);
    EXPECT_TRUE(same(p.panels[1].layers[0].y, {0, 2, 4}));
}

TEST(PlotModels, ByVectorSeriesWithASkippedGroup) {
    Fixture f;
    std::vector<std::vector<Value>> rows;
    for (int g : {1, 3})  // group 2 was skipped: no rows
        for (int k = 0; k < 2; ++k) rows.push_back({cnt(g), cnt(k + 1), num(g * 10.0 + k), num(M)});
    const uint64_t r =
        f.data("BYVectorSeries", {col("BYGroupNumber", 4), col("Obs", 4), col("Series1"), col("Series2")}, rows,
               {{"Time", txt("Obs")}, {"NBYGROUPS", cnt(3)}});
    plot::Plot p = f.build(f.graph("Zeq.VelMoranth.Graphics.BYVectorSeriesPlot", {r}, {{"Series", txt("Series1")}}));
    ASSERT_EQ(p.panels.at(0).layers.size(), 2u);
    EXPECT_TRUE(same(p.panels[0].layers[1].y, {30, 31}));
    EXPECT_EQ(p.panels[0].layers[1].legend, "BY group 3");
}

TEST(PlotModels, FrequencyAndDistributions) {
    Fixture f;
    const uint64_t fr = f.data("FrequencyAnalysis", {col("Index", 4), col("Counts", 4), col("Values")},
                               {{cnt(1), cnt(1), num(1)}, {cnt(2), cnt(1), num(2)}, {cnt(3), cnt(2), num(3)}}, {});
    plot::Plot p =
        f.build(f.graph("Zeq.VelMoranth.Graphics.FrequencyAnalysisPlot", {fr}, {{"Thickness", Value::of_int(66)}}));
    const plot::Layer& needles = p.panels.at(0).layers.at(0);
    EXPECT_EQ(needles.kind, plot::LayerKind::Needle);
    EXPECT_TRUE(same(needles.x, {1, 2, 3}));
    EXPECT_TRUE(same(needles.y, {1, 1, 2}));
    EXPECT_EQ(needles.width, 66);
    p = f.build(f.graph("Zeq.VelMoranth.Graphics.FrequencyCountsPlot", {fr}, {{"Thickness", Value::of_int(66)}}));
    EXPECT_EQ(p.panels.at(0).layers.at(0).kind, plot::LayerKind::Bar);

    for (bool zm : {false, true}) {
        SCOPED_TRACE(zm);
        std::vector<Column> cols = {col("Index", 4), col("Value", 4)};
        if (zm) cols.insert(cols.end(), {col("ObservedZero"), col("ExpectedZero")});
        cols.insert(cols.end(), {col("Observed"), col("Expected"), col("ExpectedLower"), col("ExpectedUpper")});
        std::vector<std::vector<Value>> rows;
        for (int v = 0; v < 3; ++v) {
            std::vector<Value> row = {cnt(v + 1), cnt(v)};
            const bool zero_row = zm && v == 0;
            if (zm) row.insert(row.end(), {num(zero_row ? 5 : M), num(zero_row ? 4.5 : M)});
            row.insert(row.end(), {num(zero_row ? M : 3.0 - v), num(zero_row ? M : 2.5 - v),
                                   num(zero_row ? M : 2.0 - v), num(zero_row ? M : 3.0 - v)});
            rows.push_back(row);
        }
        const uint64_t d = f.data("DiscreteDistribution", cols, rows, {});
        p = f.build(f.graph(
            zm ? "Zeq.VelMoranth.Graphics.ZeroModifiedDistribution" : "Zeq.VelMoranth.Graphics.ProbabilityDistribution",
            {d},
            {{"Thickness", Value::of_int(66)},
             {"Thickness2", num(33)},
             {"Mean", num(0.8)},
             {"Lower", num(0.5)},
             {"Upper", num(1.1)}}));
        ASSERT_EQ(p.panels.size(), 1u);
        const auto& layers = p.panels[0].layers;
        size_t bars = 0, vlines = 0;
        for (const auto& l : layers) {
            bars += l.kind == plot::LayerKind::Bar;
            vlines += l.kind == plot::LayerKind::VLine;
        }
        EXPECT_EQ(bars, zm ? 2u : 1u);
        EXPECT_EQ(vlines, 1u);
        EXPECT_EQ(layers.back().x.at(0), 0.8);
    }
}

// The band of the fitted distribution's limits covers only values a count can take:
// it starts at 0 when the lower limit is negative, and ends within the axis.
TEST(PlotModels, DistributionBandWithinTheCounts) {
    struct Case {
        double lower, upper;
        std::vector<double> band;  // empty: no band
    } cases[] = {
        {0.5, 1.1, {0.5, 1.1}},
        {-1.22, 7.42, {0.0, 2.5}},  // the axis reaches 0.5 beyond the last value, 2
        {-0.3, 1.0, {0.0, 1.0}},
        {-3.0, -1.0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lower);
        Fixture f;
        std::vector<std::vector<Value>> rows;
        for (int v = 0; v < 3; ++v)
            rows.push_back({cnt(v + 1), cnt(v), num(3.0 - v), num(2.5 - v), num(2.0 - v), num(3.0 - v)});
        const uint64_t d = f.data("DiscreteDistribution",
                                  {col("Index", 4), col("Value", 4), col("Observed"), col("Expected"),
                                   col("ExpectedLower"), col("ExpectedUpper")},
                                  rows, {});
        const plot::Plot p = f.build(f.graph(
            "Zeq.VelMoranth.Graphics.ProbabilityDistribution", {d},
            {{"Thickness", Value::of_int(1)}, {"Mean", num(0.8)}, {"Lower", num(c.lower)}, {"Upper", num(c.upper)}}));
        ASSERT_EQ(p.panels.size(), 1u);
        const auto& layers = p.panels[0].layers;
        size_t bands = 0;
        for (const auto& l : layers) bands += l.kind == plot::LayerKind::Band;
        // the per-value band of the expected counts is always there
        ASSERT_EQ(bands, c.band.empty() ? 1u : 2u);
        if (!c.band.empty()) {
            EXPECT_EQ(layers.front().kind, plot::LayerKind::Band);
            EXPECT_TRUE(same(layers.front().x, c.band));
        }
    }
}

// Values whose spread is too small for a bin width (subnormal numbers: the width
// underflows to 0) or too wide for one (it overflows) are drawn as one bar, as a
// constant series is; the bins are never computed from a width of 0 or infinity.
TEST(PlotModels, HistogramOfADegenerateSpread) {
    struct Case {
        const char* what;
        double a, b;
        size_t first_bin;  // the count in the first bin
    } cases[] = {
        {"subnormal", 5e-324, 1e-323, 36},
        {"constant", 2.0, 2.0, 36},
        {"overflowing", -1.5e308, 1.5e308, 36},
        {"ordinary", 1.0, 2.0, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        std::vector<std::vector<Value>> rows;
        for (int k = 0; k < 36; ++k) rows.push_back({cnt(k + 1), num(k % 2 ? c.b : c.a)});
        const uint64_t r =
            f.data("Series", {col("Obs", 4), col("Series")}, rows, {{"Time", txt("Obs")}, {"Series", txt("Series")}});
        const plot::Plot p = f.build(f.graph("Zeq.VelMoranth.Graphics.SeriesHistogram", {r}));
        ASSERT_EQ(p.panels.size(), 1u);
        const plot::Layer& bars = p.panels[0].layers.at(0);
        ASSERT_EQ(bars.kind, plot::LayerKind::Bar);
        double total = 0;
        for (double y : bars.y) total += y;
        EXPECT_EQ(total, 36);
        EXPECT_EQ(bars.y.at(0), static_cast<double>(c.first_bin));
        for (double x : bars.x) EXPECT_TRUE(std::isfinite(x));
        EXPECT_TRUE(std::isfinite(p.panels[0].x.lo) && std::isfinite(p.panels[0].x.hi));
        EXPECT_LT(p.panels[0].x.lo, p.panels[0].x.hi);
    }
}

// A cross series of another scale is drawn against an axis of its own on the right,
// labelled with its name; series of one scale share the left axis.
TEST(PlotModels, CrossSeriesOfAnotherScaleHasItsOwnAxis) {
    struct Case {
        const char* what;
        double a0, a1, b0, b1;
        bool second;
    };
    const Case cases[] = {
        {"1 and 1,000", 1, 1, 1000, 1000, true},
        {"1,000 and 1", 1000, 1000, 1, 1, true},
        {"one scale", 1, 5, 2, 6, false},
        {"a span a twentieth of the other", 0, 1, 0, 20, true},
        {"a span a fifth of the other", 0, 1, 0, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        const uint64_t r = f.data("CrossSeries", {col("Obs", 4), col("Series"), col("CrossSeries")},
                                  {{cnt(1), num(c.a0), num(c.b0)}, {cnt(2), num(c.a1), num(c.b1)}},
                                  {{"Time", txt("Obs")}, {"Variable", txt("sales")}, {"CrossVariable", txt("price")}});
        const plot::Plot p = f.build(f.graph("Zeq.VelMoranth.Graphics.CrossSeriesPlot", {r}));
        ASSERT_EQ(p.panels.size(), 1u);
        const plot::Panel& pn = p.panels[0];
        ASSERT_EQ(pn.layers.size(), 2u);
        EXPECT_EQ(pn.right_axis, c.second);
        EXPECT_FALSE(pn.layers[0].right);
        EXPECT_EQ(pn.layers[1].right, c.second);
        if (!c.second) continue;
        EXPECT_EQ(pn.y.label, "sales");
        EXPECT_EQ(pn.right.label, "price");
        EXPECT_LE(pn.right.lo, std::min(c.b0, c.b1));
        EXPECT_GE(pn.right.hi, std::max(c.b0, c.b1));
        // the cross series spans the area's height on its own axis
        const plot::Area a = plot::plot_area(p, 0);
        const double y0 = plot::px_y(pn, a, c.b0, true), y1 = plot::px_y(pn, a, c.b1, true);
        EXPECT_GE(y0, a.top);
        EXPECT_LE(y0, a.top + a.height);
        if (c.b0 != c.b1) {
            EXPECT_GT(std::fabs(y1 - y0), a.height / 2);
        }
        const std::string svg = plot::write_svg(p);
        EXPECT_NE(svg.find(">price</text>"), std::string::npos);
        EXPECT_NE(svg.find("rotate(90 "), std::string::npos) << "the right axis's label";
    }
}

// The BY-vector legends and band labels name each BY group by its BY values, as its
// section is headed.
TEST(PlotModels, ByVectorSeriesNamesTheByValues) {
    Fixture f;
    f.store.begin_by_group("store=east");
    f.store.begin_by_group("store=west");
    f.store.end_by_groups();
    std::vector<std::vector<Value>> rows;
    for (int g : {1, 2})
        for (int k = 0; k < 3; ++k) rows.push_back({cnt(g), cnt(k + 1), num(g * 10.0 + k)});
    const uint64_t r = f.data("BYVectorSeries", {col("BYGroupNumber", 4), col("Obs", 4), col("Series1")}, rows,
                              {{"Time", txt("Obs")}, {"NBYGROUPS", cnt(2)}});
    const std::vector<Named> series = {{"Series", txt("Series1")}};
    plot::Plot p = f.build(f.graph("Zeq.VelMoranth.Graphics.BYVectorSeriesPlot", {r}, series));
    ASSERT_EQ(p.panels.at(0).layers.size(), 2u);
    EXPECT_EQ(p.panels[0].layers[0].legend, "store=east");
    EXPECT_EQ(p.panels[0].layers[1].legend, "store=west");
    p = f.build(f.graph("Zeq.VelMoranth.Graphics.BYVectorSeriesScaledPlot", {r}, series));
    ASSERT_EQ(p.panels.at(0).y.ticks.size(), 2u);
    EXPECT_EQ(p.panels[0].y.ticks[1].label, "store=west");
    p = f.build(f.graph("Zeq.VelMoranth.Graphics.BYVectorSeriesStackedPlot", {r}, series));
    ASSERT_EQ(p.panels.size(), 2u);
    EXPECT_EQ(p.panels[0].y.label, "store=east");
}

// The report draws a BY-vector graph a BY group at a time as it reads the rows, from
// a whole model when the groups' rows are not one run each in a rising order: either
// way its figure is the model's, with the rows in memory or partly in a scratch file.
TEST(PlotModels, ByVectorGraphsDrawnAsTheirRowsAreRead) {
    struct Case {
        const char* what;
        std::vector<int> groups;  // the BY group of each run of rows
        bool months;              // a time column in a format, else row numbers
        bool scratch;             // the first rows kept in a scratch file
    };
    std::vector<int> many(300);
    for (size_t k = 0; k < many.size(); ++k) many[k] = static_cast<int>(k + 1);
    const Case cases[] = {
        {"one run a group", {1, 2, 3, 4}, true, false},
        {"a long drawing, handed off as it goes", many, true, true},
        {"row numbers", {1, 2, 3}, false, false},
        {"rows in a scratch file", {1, 2, 3, 4, 5}, true, true},
        {"a group's rows apart", {1, 2, 1, 3}, true, false},
        {"apart and in a scratch file", {2, 1, 2}, true, true},
        {"groups falling", {3, 2, 1}, true, false},
        {"ten groups, two digits", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, true, false},
    };
    const char* templates[] = {"Zeq.VelMoranth.Graphics.BYVectorSeriesPlot",
                               "Zeq.VelMoranth.Graphics.BYVectorSeriesStackedPlot",
                               "Zeq.VelMoranth.Graphics.BYVectorSeriesScaledPlot"};
    for (const Case& c : cases) {
        Fixture f;
        for (int g = 1; g <= 11; ++g) f.store.begin_by_group("store=s" + std::to_string(g));
        f.store.end_by_groups();
        Object o;
        o.kind = Kind::Data;
        o.name = "BYVectorSeries";
        o.columns = {col("BYGroupNumber", 4), col("Date", 5, "MONYY"), col("Series1")};
        o.dynamics = {{"Time", txt(c.months ? "Date" : "")}, {"NBYGROUPS", cnt(11)}};
        double month = 21915;
        for (size_t run = 0; run < c.groups.size(); ++run) {
            if (c.scratch && run == 2) {
                ASSERT_TRUE(o.rows.keep_in_scratch());
            }
            const int g = c.groups[run];
            for (int k = 0; k < 4; ++k, month += 30.5)
                o.rows.push_back({cnt(g), num(month), num(k == 2 && g == 2 ? M : g * 3.0 - k * k)});
        }
        const uint64_t r = f.store.ref_of(f.store.add_object(std::move(o)));
        for (const char* templ : templates) {
            SCOPED_TRACE(std::string(c.what) + ", " + templ);
            const Object g = f.graph(templ, {r}, {{"Series", txt("Series1")}, {"Variable", txt("sales")}});
            const std::string held = plot::write_svg(f.build(g));
            std::string drawn, drained;
            host::out::find_graph_template(templ)->html(f.ctx, g, drawn);
            EXPECT_EQ(drawn, held);
            // handed off as it is drawn: the same text in pieces
            const std::function<void(std::string&)> drain = [&](std::string& out) {
                drained += out;
                out.clear();
            };
            RenderContext ctx = f.ctx;
            ctx.drain = &drain;
            std::string tail;
            host::out::find_graph_template(templ)->html(ctx, g, tail);
            EXPECT_EQ(drained + tail, held);
        }
    }
}

// A graph whose values cannot be computed holds only the reason: the series is not
// drawn in its place.
TEST(PlotModels, GraphThatCannotBeComputedShowsOnlyWhy) {
    vmtest::TestHost th;
    Fixture f;
    const uint64_t r = five_periods(f, false);
    for (const char* templ : {"Zeq.VelMoranth.Graphics.ACFPlot", "Zeq.VelMoranth.Graphics.WhiteNoiseProbabilityPlot",
                              "zeq.VelMoranth.Graphics.ACFThumb", "Zeq.VelMoranth.Graphics.CorrelationPlots"}) {
        SCOPED_TRACE(templ);
        const plot::Plot p = f.build(f.graph(templ, {r}, {{"NLags", Value::of_int(-1)}}));
        EXPECT_TRUE(p.panels.empty());
        EXPECT_EQ(p.empty, "The autocorrelations could not be computed.");
        const std::string svg = plot::write_svg(p);
        EXPECT_EQ(svg.find("<polyline"), std::string::npos);
        // a thumbnail's frame holds the text in lines
        EXPECT_NE(
            svg.find(p.thumbnail ? ">The autocorrelations could" : ">The autocorrelations could not be computed.<"),
            std::string::npos);
    }
}

// A strongly autocorrelated series has white-noise probabilities of 0 at its first
// lags: both plots draw them, as bars to the significant edge with a mark that says
// they are beyond what can be shown, while a lag of a positive probability keeps
// its bar as it stands.
TEST(PlotModels, WhiteNoiseProbabilitiesOfZeroAreDrawnAtTheEdge) {
    vmtest::TestHost th;
    Fixture f;
    std::vector<std::vector<Value>> rows;
    for (int k = 0; k < 400; ++k) rows.push_back({cnt(k + 1), num(k + 10 * std::sin(k * 0.5))});
    const uint64_t r =
        f.data("Series", {col("Obs", 4), col("Series")}, rows, {{"Time", txt("Obs")}, {"Series", txt("Series")}});
    for (const bool log : {false, true}) {
        SCOPED_TRACE(log);
        const plot::Plot p = f.build(f.graph(log ? "Zeq.VelMoranth.Graphics.WhiteNoiseLogProbabilityPlot"
                                                 : "Zeq.VelMoranth.Graphics.WhiteNoiseProbabilityPlot",
                                             {r}, {{"NLags", Value::of_int(6)}}));
        ASSERT_EQ(p.panels.size(), 1u);
        const plot::Panel& pn = p.panels[0];
        const plot::Layer* marks = nullptr;
        for (const plot::Layer& l : pn.layers)
            if (l.legend == "Too small to show") marks = &l;
        ASSERT_NE(marks, nullptr);
        EXPECT_EQ(marks->x, (std::vector<double>{1, 2, 3, 4, 5, 6}));
        for (double y : marks->y) EXPECT_EQ(y, log ? pn.y.hi : pn.y.lo);
        const std::string svg = plot::write_svg(p);
        EXPECT_NE(svg.find("Too small to show"), std::string::npos);
    }
    // white noise itself: no such mark
    rows.clear();
    uint64_t x = 88172645463325252ull;
    for (int k = 0; k < 400; ++k) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        rows.push_back({cnt(k + 1), num(static_cast<double>(x >> 11) / 9007199254740992.0)});
    }
    const uint64_t noise =
        f.data("Series", {col("Obs", 4), col("Series")}, rows, {{"Time", txt("Obs")}, {"Series", txt("Series")}});
    const plot::Plot p = f.build(f.graph("Zeq.VelMoranth.Graphics.WhiteNoiseLogProbabilityPlot", {noise}));
    for (const plot::Layer& l : p.panels.at(0).layers) EXPECT_TRUE(l.legend.empty()) << l.legend;
}

// Needles at the first and the last lag, and bars at the ends of a count axis, stay
// off the frame: the axis reaches half a step beyond them.
TEST(PlotModels, EndsOfLagAndCountAxesArePadded) {
    vmtest::TestHost th;
    Fixture f;
    std::vector<std::vector<Value>> rows;
    for (int k = 0; k < 24; ++k) rows.push_back({cnt(k + 1), num(std::sin(k * 0.5) + 0.1 * k)});
    const uint64_t s = f.data("Series", {col("Obs", 4), col("Series")}, rows, {{"Time", txt("Obs")}});
    plot::Plot p = f.build(f.graph("Zeq.VelMoranth.Graphics.ACFPlot", {s}, {{"NLags", Value::of_int(6)}}));
    ASSERT_EQ(p.panels.size(), 1u);
    const plot::Layer& needles = p.panels[0].layers.at(1);
    ASSERT_EQ(needles.x.size(), 7u);
    EXPECT_LE(p.panels[0].x.lo, -0.5);
    EXPECT_GE(p.panels[0].x.hi, 6.5);

    const uint64_t fr = f.data("FrequencyAnalysis", {col("Index", 4), col("Counts", 4), col("Values")},
                               {{cnt(1), cnt(3), num(0)}, {cnt(2), cnt(1), num(2)}, {cnt(3), cnt(2), num(4)}}, {});
    for (const char* templ :
         {"Zeq.VelMoranth.Graphics.FrequencyAnalysisPlot", "Zeq.VelMoranth.Graphics.FrequencyCountsPlot"}) {
        SCOPED_TRACE(templ);
        p = f.build(f.graph(templ, {fr}, {{"Thickness", Value::of_int(66)}}));
        const plot::Panel& pn = p.panels.at(0);
        const plot::Layer& l = pn.layers.at(0);
        const double step = l.x[1] - l.x[0];
        EXPECT_LE(pn.x.lo, l.x.front() - step / 2);
        EXPECT_GE(pn.x.hi, l.x.back() + step / 2);
        // every bar and needle the writer draws lies inside the area
        const plot::Area a = plot::plot_area(p, 0);
        const std::string svg = plot::write_svg(p);
        std::regex mark(
            R"re(<(?:rect x="([-0-9.]+)" y="[-0-9.]+" width="([0-9.]+)"|line x1="([-0-9.]+)"[^>]*stroke="#1f5fa8" stroke-width="([0-9.]+)"))re");
        size_t marks = 0;
        for (std::sregex_iterator it(svg.begin(), svg.end(), mark), end; it != end; ++it) {
            const bool bar = (*it)[1].matched;
            const double x = std::stod((*it)[bar ? 1 : 3]), w = std::stod((*it)[bar ? 2 : 4]);
            const double left = bar ? x : x - w / 2, right = bar ? x + w : x + w / 2;
            if (bar && w > 600) continue;  // the figure's background
            EXPECT_GE(left, a.left - 0.01) << (*it)[0];
            EXPECT_LE(right, a.left + a.width + 0.01) << (*it)[0];
            ++marks;
        }
        EXPECT_EQ(marks, 3u);
    }
}

// A legend lies in a corner of the plot area that no data cross, else in rows under
// the axis label; either way inside the figure and with a background.
TEST(SvgWriter, LegendsKeepOffTheData) {
    enum Where { Top, Bottom, Below };
    struct Case {
        const char* what;
        std::vector<double> y;
        Where where;
    };
    // on an axis from 0 to 10: a series low in the area, high in it, or filling it
    const Case cases[] = {
        {"low", {0, 0.5, 0, 0.5, 0, 0.5, 0, 0.5, 0, 0.5}, Top},
        {"high", {10, 9.5, 10, 9.5, 10, 9.5, 10, 9.5, 10, 9.5}, Bottom},
        {"no corner free", {0, 10, 0, 10, 0, 10, 0, 10, 0, 10}, Below},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plot::Plot p;
        p.title = "t";
        plot::Panel pn;
        pn.x = plot::linear_axis(0, 9);
        pn.y = plot::linear_axis(0, 10);
        plot::Layer l;
        l.x = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        l.y = c.y;
        l.legend = "a series with a rather long name";
        pn.layers.push_back(l);
        p.panels.push_back(pn);
        const plot::Area a = plot::plot_area(p, 0), b = plot::legend_box(p, 0);
        ASSERT_GT(b.width, plot::text_width(l.legend, 10));
        EXPECT_GE(b.left, 0);
        EXPECT_LE(b.left + b.width, p.width);
        EXPECT_LE(b.top + b.height, p.height);
        if (c.where == Below) {
            EXPECT_GT(b.top, a.top + a.height + 30) << "under the axis label";
        } else {
            EXPECT_GE(b.left, a.left);
            EXPECT_LE(b.left + b.width, a.left + a.width);
            EXPECT_EQ(b.top < a.top + a.height / 2, c.where == Top);
        }
        const std::string svg = plot::write_svg(p);
        EXPECT_NE(svg.find("<g class=\"legend\"><rect"), std::string::npos);
    }
}

// The series colours are told apart: each two of them lie at least 25 apart in CIE
// L*a*b* (two of five stores drew in an orange and a red of nearly one hue).
TEST(SvgWriter, SeriesColoursLieFarApart) {
    const auto lab = [](const std::string& hex) {
        double rgb[3];
        for (int k = 0; k < 3; ++k) {
            const double c = std::stoi(hex.substr(1 + 2 * k, 2), nullptr, 16) / 255.0;
            rgb[k] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        const double xyz[3] = {(0.4124 * rgb[0] + 0.3576 * rgb[1] + 0.1805 * rgb[2]) / 0.95047,
                               0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2],
                               (0.0193 * rgb[0] + 0.1192 * rgb[1] + 0.9505 * rgb[2]) / 1.08883};
        double f[3];
        for (int k = 0; k < 3; ++k) f[k] = xyz[k] > 0.008856 ? std::cbrt(xyz[k]) : 7.787 * xyz[k] + 16.0 / 116;
        return std::array<double, 3>{116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])};
    };
    for (size_t a = 0; a < plot::kSeriesColours; ++a)
        for (size_t b = a + 1; b < plot::kSeriesColours; ++b) {
            const auto p = lab(plot::series_colour(a)), q = lab(plot::series_colour(b));
            EXPECT_GE(std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]), 25.0)
                << plot::series_colour(a) << " and " << plot::series_colour(b);
        }
    EXPECT_EQ(std::string(plot::series_colour(plot::kSeriesColours)), plot::series_colour(0));
}

// Up to as many entries as there are colours a legend names the lines; past them the
// plot keeps the height it has without a legend, and the key under the drawing names
// every line with its colour, in order.
TEST(SvgWriter, LinesPastALegendAreNamedInTheFiguresKey) {
    const auto plot_of = [](size_t lines, bool with_legend) {
        plot::Plot p;
        p.title = "t";
        plot::Panel pn;
        pn.x = plot::linear_axis(0, 9);
        pn.y = plot::linear_axis(0, 10);
        for (size_t k = 0; k < lines; ++k) {
            plot::Layer l;
            l.x = {0, 9};
            l.y = {0, 10};
            l.y[0] = static_cast<double>(k % 10);  // lines across every corner
            l.colour = plot::series_colour(k);
            if (with_legend) l.legend = "group " + std::to_string(k + 1);
            pn.layers.push_back(l);
        }
        p.panels.push_back(pn);
        return p;
    };
    const double bare = plot::plot_area(plot_of(1, false), 0).height;
    for (const size_t lines : {size_t{12}, size_t{13}, size_t{1000}}) {
        SCOPED_TRACE(lines);
        const plot::Plot p = plot_of(lines, true);
        const std::string svg = plot::write_svg(p);
        const bool keyed = lines > plot::kSeriesColours;
        EXPECT_EQ(svg.find("<g class=\"legend\">") == std::string::npos, keyed);
        EXPECT_EQ(plot::legend_box(p, 0).width == 0, keyed);
        if (!keyed) continue;
        EXPECT_EQ(plot::plot_area(p, 0).height, bare);
        const size_t key =
            svg.find("<details class=\"key\"><summary>The " + std::to_string(lines) + " lines by colour</summary>");
        ASSERT_NE(key, std::string::npos) << svg.substr(svg.find("</svg>"));
        EXPECT_LT(svg.find("</svg>"), key);
        EXPECT_LT(key, svg.find("<figcaption>"));
        std::string rows;
        for (size_t k = 0; k < lines; ++k)
            rows += "<tr><td style=\"color:" + std::string(plot::series_colour(k)) +
                    "\">\xE2\x94\x81\xE2\x94\x81</td><td>group " + std::to_string(k + 1) + "</td></tr>";
        EXPECT_NE(svg.find("<table><tbody>" + rows + "</tbody></table></details>"), std::string::npos);
    }
}

// Every polyline vertex the writer draws is the affine image of the model's point.
TEST(SvgWriter, VerticesAreTheAffineImageOfTheModel) {
    plot::Plot p;
    p.title = "t";
    plot::Panel pn;
    pn.x = plot::linear_axis(0, 10);
    pn.y = plot::linear_axis(-3, 7);
    plot::Layer l;
    l.x = {0, 1.5, 2.25, 9.75};
    l.y = {-3, 0.125, 6.5, 2};
    pn.layers.push_back(l);
    p.panels.push_back(pn);
    p.panels.push_back(pn);
    p.columns = 2;
    const std::string svg = plot::write_svg(p);
    std::regex points("points=\"([^\"]*)\"");
    std::vector<std::string> found;
    for (std::sregex_iterator it(svg.begin(), svg.end(), points), end; it != end; ++it) found.push_back((*it)[1]);
    ASSERT_EQ(found.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        const plot::Area a = plot::plot_area(p, k);
        std::istringstream in(found[k]);
        std::string pair;
        size_t i = 0;
        while (in >> pair) {
            const double x = std::stod(pair.substr(0, pair.find(',')));
            const double y = std::stod(pair.substr(pair.find(',') + 1));
            EXPECT_NEAR(x, a.left + (l.x[i] - pn.x.lo) / (pn.x.hi - pn.x.lo) * a.width, 0.01);
            EXPECT_NEAR(y, a.top + a.height - (l.y[i] - pn.y.lo) / (pn.y.hi - pn.y.lo) * a.height, 0.01);
            ++i;
        }
        EXPECT_EQ(i, 4u);
    }
    EXPECT_GT(plot::plot_area(p, 1).left, plot::plot_area(p, 0).left + plot::plot_area(p, 0).width);
}

// Layers, panels and ticks made by sources as they are drawn lay out and draw as the
// same ones held in the model, after those the model holds.
TEST(SvgWriter, SourcesDrawAsTheModelHoldingTheirItems) {
    plot::Plot held;
    held.title = "t";
    held.columns = 2;
    for (int k = 0; k < 3; ++k) {
        plot::Panel pn;
        pn.x = plot::linear_axis(0, 9);
        pn.y = plot::linear_axis(-5, 5 + k);
        pn.y.ticks.push_back({1.5, "a tick of its own"});
        for (int j = 0; j < 3 + k; ++j) {
            plot::Layer l;
            for (int i = 0; i < 10; ++i) {
                l.x.push_back(i);
                l.y.push_back(i == 4 ? M : (i * (j + 1)) % 7 - 3.0);
            }
            l.kind = j == 1 ? plot::LayerKind::Markers : plot::LayerKind::Line;
            l.colour = plot::series_colour(static_cast<size_t>(j));
            l.legend = "series " + std::to_string(j) + std::string(static_cast<size_t>(8 * k + 3 * j), 'x');
            pn.layers.push_back(l);
        }
        held.panels.push_back(pn);
    }
    // all but the first layer and tick of a panel, and all but the first panel, from sources
    plot::Plot made = held;
    made.panels.resize(1);
    auto from_sources = [](plot::Panel& pn) {
        const std::vector<plot::Layer> layers(pn.layers.begin() + 1, pn.layers.end());
        const std::vector<plot::Tick> ticks(pn.y.ticks.begin() + 1, pn.y.ticks.end());
        pn.layers.resize(1);
        pn.y.ticks.resize(1);
        pn.more = [layers](const plot::LayerVisitor& visit) {
            for (const plot::Layer& l : layers)
                if (!visit(l)) return;
        };
        pn.y.more = [ticks](const plot::TickVisitor& visit) {
            for (const plot::Tick& t : ticks)
                if (!visit(t)) return;
        };
    };
    from_sources(made.panels[0]);
    std::vector<plot::Panel> rest(held.panels.begin() + 1, held.panels.end());
    for (plot::Panel& pn : rest) from_sources(pn);
    made.more.count = rest.size();
    made.more.walk = [rest](const plot::PanelVisitor& visit) {
        for (const plot::Panel& pn : rest)
            if (!visit(pn)) return;
    };
    ASSERT_EQ(plot::panel_count(made), 3u);
    EXPECT_EQ(plot::write_svg(made), plot::write_svg(held));
    for (size_t k = 0; k < 3; ++k) {
        const plot::Area a = plot::plot_area(made, k), b = plot::plot_area(held, k);
        const plot::Area la = plot::legend_box(made, k), lb = plot::legend_box(held, k);
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.height, b.height);
        EXPECT_EQ(la.top, lb.top);
        EXPECT_EQ(la.width, lb.width);
    }
}

TEST(SvgWriter, TextIsEscapedAndShownLiterally) {
    Fixture f;
    const uint64_t r = f.data("CrossSeries", {col("Obs", 4), col("Series"), col("CrossSeries")},
                              {{cnt(1), num(1), num(2)}, {cnt(2), num(3), num(1)}},
                              {{"Time", txt("Obs")}, {"Variable", txt("a<&\"b")}, {"CrossVariable", txt("c")}});
    Object g = f.graph("Zeq.VelMoranth.Graphics.CrossSeriesPlot", {r}, {{"Title", txt("T <&\" x")}});
    g.label = "L <&\"";
    const std::string svg = plot::write_svg(f.build(g));
    const vmtest::XmlDoc doc = vmtest::XmlDoc::parse("<r>" + svg + "</r>");
    ASSERT_TRUE(doc.ok()) << doc.error();
    const auto texts = doc.texts("//*[local-name()='text']");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "T <&\" x"), texts.end()) << "the title";
    EXPECT_NE(std::find(texts.begin(), texts.end(), "a<&\"b"), texts.end()) << "the legend";
    EXPECT_EQ(doc.text("//figcaption"), "L <&\"");
    EXPECT_EQ(doc.text("//*[local-name()='svg']/@viewBox"), "0 0 640 480");
}

// A title too wide for the figure is cut at the longest run of whole characters
// (trailing blanks dropped) that fits with an ellipsis, however long the text: a
// title of 32,767 bytes, of one- and two-byte characters and blanks, is drawn as
// its first 3,000 bytes are.
TEST(SvgWriter, ALongTitleIsCutWhereItStopsFitting) {
    std::string title;
    for (int k = 0; title.size() < 32767; ++k) title += k % 7 == 6 ? " " : k % 5 == 0 ? "\xCF\x80" : "Wi";
    title.resize(32767);
    auto drawn_title = [](const std::string& text) {
        plot::Plot p;
        p.title = text;
        p.empty = "No data";
        const vmtest::XmlDoc doc = vmtest::XmlDoc::parse("<r>" + plot::write_svg(p) + "</r>");
        EXPECT_TRUE(doc.ok()) << doc.error();
        return doc.texts("//*[local-name()='text']").at(0);
    };
    const std::string drawn = drawn_title(title);
    EXPECT_EQ(drawn, drawn_title(title.substr(0, 3000)));
    const std::string ellipsis = "\xE2\x80\xA6";
    ASSERT_GT(drawn.size(), ellipsis.size());
    ASSERT_EQ(drawn.substr(drawn.size() - ellipsis.size()), ellipsis);
    const std::string cut = drawn.substr(0, drawn.size() - ellipsis.size());
    ASSERT_EQ(title.compare(0, cut.size(), cut), 0) << "a prefix of the title";
    ASSERT_NE(cut.back(), ' ');
    // the room of a 640 px figure's title: 3 px from each side, 14 px bold
    const double room = 640 - 6;
    EXPECT_LE(plot::text_width(drawn, 14, true), room);
    size_t next = cut.size();
    while (title[next] == ' ') ++next;
    next += static_cast<unsigned char>(title[next]) >= 0xC0 ? 2 : 1;
    EXPECT_GT(plot::text_width(title.substr(0, next) + ellipsis, 14, true), room) << "the next character fits too";
}

// Coordinates are written as "%.2f" writes them: the binary value rounded, halves to
// even, never "-0.00"; the formatter's own text is the reference.
TEST(SvgWriter, CoordinatesAsTheFormatterWritesThem) {
    auto reference = [](double v) {
        char b[400];
        std::snprintf(b, sizeof b, "%.2f", v);
        return std::strcmp(b, "-0.00") == 0 ? std::string("0.00") : std::string(b);
    };
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.005,
                                  0.015,
                                  0.125,
                                  0.375,
                                  -0.125,
                                  1.005,
                                  2.675,
                                  -2.675,
                                  0.004999,
                                  -0.004999,
                                  99.995,
                                  999999.995,
                                  1e12 + 0.005,
                                  1e12 + 0.015,
                                  9999999999999.99,
                                  9999999999999.995,
                                  1e13,
                                  -1e13,
                                  1e13 + 0.125,
                                  4.5e15,
                                  1e300,
                                  -1.7976931348623157e308,
                                  5e-324,
                                  -1e-300,
                                  123456.785,
                                  std::nextafter(0.125, 1.0),
                                  std::nextafter(0.125, 0.0),
                                  INFINITY,
                                  -INFINITY,
                                  NAN};
    // every hundredth and half-hundredth up to 100, and values of every size
    for (int k = 0; k <= 20000; ++k) values.push_back(k / 200.0);
    uint64_t x = 88172645463325252ull;
    for (int k = 0; k < 20000; ++k) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const double mantissa = static_cast<double>(x >> 11) / 9007199254740992.0;
        values.push_back((k % 2 ? -1 : 1) * mantissa * std::pow(10.0, k % 16 - 3));
    }
    for (double v : values) EXPECT_EQ(plot::coordinate_text(v), reference(v)) << std::hexfloat << v;
}

TEST(Ticks, OneTwoOrFiveTimesAPowerOfTen) {
    struct Case {
        double lo, hi;
    };
    // the last ones: spans too small to divide, and a level far above its span
    const Case cases[] = {
        {0, 1},  {0, 10},      {-3, 7},          {89, 195},        {0.001, 0.0013},   {-1e6, 3e6},       {5, 5},
        {1, 48}, {-0.9, 0.95}, {5e-324, 5e-324}, {5e-324, 1e-323}, {-1e-300, 1e-300}, {1e9, 1e9 + 1000}, {1e9, 1.1e9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lo) + " " + std::to_string(c.hi));
        const plot::Axis a = plot::linear_axis(c.lo, c.hi);
        EXPECT_GE(a.ticks.size(), 4u);
        EXPECT_LE(a.ticks.size(), 8u);
        EXPECT_LE(a.lo, c.lo);
        EXPECT_GE(a.hi, c.hi);
        const double step = a.ticks[1].at - a.ticks[0].at;
        const double mant = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
        EXPECT_TRUE(std::fabs(mant - 1) < 1e-6 || std::fabs(mant - 2) < 1e-6 || std::fabs(mant - 5) < 1e-6) << mant;
        // every label a number of its own
        for (size_t k = 0; k < a.ticks.size(); ++k) {
            char* end = nullptr;
            const double v = std::strtod(a.ticks[k].label.c_str(), &end);
            EXPECT_TRUE(std::isfinite(v) && *end == '\0') << a.ticks[k].label;
            if (k > 0) {
                EXPECT_NE(a.ticks[k].label, a.ticks[k - 1].label);
            }
        }
    }
}

// A range that is one value up to rounding (a component constant but for 1e-13) is
// drawn as a constant: a range around it, where its points lie on one flat line, with
// labels of their own; a narrow range well above rounding keeps its own ticks.
TEST(Ticks, ARangeNarrowBesideItsValuesIsDrawnFlat) {
    const double v = 87.194826388889;
    for (const double noise : {0.0, 1e-13, 3e-8}) {
        SCOPED_TRACE(noise);
        const plot::Axis a = plot::linear_axis(v - noise, v + noise);
        EXPECT_LE(a.lo, v * 0.9 + 1e-9);
        EXPECT_GE(a.hi, v * 1.1 - 1e-9);
        for (size_t k = 1; k < a.ticks.size(); ++k) EXPECT_NE(a.ticks[k].label, a.ticks[k - 1].label);
        // the noise is not scaled to the height: both ends within a hair of the middle
        plot::Panel pn;
        pn.x = plot::linear_axis(0, 1);
        pn.y = a;
        const plot::Area area{0, 0, 100, 400};
        EXPECT_LT(std::fabs(plot::px_y(pn, area, v + noise) - plot::px_y(pn, area, v - noise)), 0.01);
    }
    const plot::Axis narrow = plot::linear_axis(v, v + 1e-6);
    EXPECT_LT(narrow.hi - narrow.lo, 1e-5);
    for (size_t k = 1; k < narrow.ticks.size(); ++k) EXPECT_NE(narrow.ticks[k].label, narrow.ticks[k - 1].label);
}

// Panels stacked in one figure share their plot area's left edge, however wide the
// labels of each one's axis; side by side, each column has its own.
TEST(SvgWriter, StackedPanelsShareTheirLeftEdge) {
    plot::Plot p;
    p.columns = 1;
    for (const double hi : {1.0, 123456.789, 10.0}) {
        plot::Panel pn;
        pn.x = plot::linear_axis(0, 9);
        pn.y = plot::linear_axis(hi == 10.0 ? 0.5 : 0, hi == 123456.789 ? 0.001 * hi : hi, "y");
        if (hi == 123456.789) pn.y.ticks.push_back({100, "a label much wider than the others"});
        p.panels.push_back(pn);
    }
    const double left = plot::plot_area(p, 0).left;
    for (size_t k = 1; k < 3; ++k) EXPECT_EQ(plot::plot_area(p, k).left, left) << k;
    EXPECT_GT(left, 64.0);
    p.columns = 3;
    EXPECT_LT(plot::plot_area(p, 0).left, plot::plot_area(p, 1).left - plot::plot_area(p, 0).width);
}

// Texts are measured in the report's font: wider for more and wider characters, and
// a character beyond the table as the widest.
TEST(Ticks, TextWidths) {
    EXPECT_DOUBLE_EQ(plot::text_width("", 10), 0.0);
    EXPECT_NEAR(plot::text_width("0", 10), 6.36, 1e-9);
    EXPECT_GT(plot::text_width("WWW", 10), plot::text_width("iii", 10));
    EXPECT_DOUBLE_EQ(plot::text_width("ab", 20), 2 * plot::text_width("ab", 10));
    EXPECT_GT(plot::text_width("ab", 10, true), plot::text_width("ab", 10));
    EXPECT_DOUBLE_EQ(plot::text_width("\xCF\x80", 10), 10.0) << "one character of two bytes";
}

}  // namespace
