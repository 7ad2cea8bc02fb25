// Statistic tables: DescStats, StatisticsSummary, TrendStatistics,
// SeasonStatistics and GlobalStatistics.
#include <cstring>
#include <vector>

#include "delivery/delivery.h"
#include "delivery/protocol.h"
#include "frame/host_calls.h"
#include "frame/runstate.h"

using namespace dlv;

namespace {

// The Variable and VariableLabel dynamic variables of the current series.
Dynamic variable_dyn(const ZTSPROC* s) { return dyn_text("Variable", s->cur.name.text, s->cur.name.length); }
Dynamic label_dyn(const ZTSPROC* s) { return dyn_text("VariableLabel", s->cur.label.text, s->cur.label.length); }

// A count column and a statistic column of the trend, season or global table: the
// statement's item, the column, its label (from the table's Nobs label) and the field
// of the row record.
struct CountColumn {
    int item;
    const char* name;
    int label_offset;
    int32_t ZTSPERSTAT::*field;
};

constexpr CountColumn kCounts[] = {
    {STAT_NOBS, "Nobs", 0, &ZTSPERSTAT::nobs},
    {STAT_N, "N", 1, &ZTSPERSTAT::n},
    {STAT_NMISS, "NMiss", 2, &ZTSPERSTAT::nmiss},
};

// TrendStatistics order and TAG337 values; SeasonStatistics and GlobalStatistics
// share the order with their own TAG337 values.
struct StatOrder {
    int item;
    const char* name;
    int label_offset;
    double ZTSPERSTAT::*field;
    int32_t trend_tag, season_tag;
};
constexpr StatOrder kStats[] = {
    {STAT_MIN, "Minimum", 3, &ZTSPERSTAT::minimum, 1, 1},   {STAT_MAX, "Maximum", 4, &ZTSPERSTAT::maximum, 1, 1},
    {STAT_RANGE, "Range", 5, &ZTSPERSTAT::range, 1, 2},     {STAT_SUM, "Sum", 6, &ZTSPERSTAT::sum, 2, 1},
    {STAT_MEAN, "Mean", 7, &ZTSPERSTAT::mean, 1, 1},        {STAT_STDDEV, "StdDev", 8, &ZTSPERSTAT::stddev, 2, 2},
    {STAT_USS, "USS", 9, &ZTSPERSTAT::uss, 2, 2},           {STAT_CSS, "CSS", 10, &ZTSPERSTAT::css, 2, 2},
    {STAT_MEDIAN, "Median", 11, &ZTSPERSTAT::median, 1, 1},
};

enum class Table { Trend, Season, Global };

// The count and statistic columns, bound to the row record. nobs_label: the label
// of the table's Nobs column (5912, 6012, 6512).
void statistic_columns(ZTSPROC* s, ZDLVOBJ* d, Table t, ZTSPERSTAT* row, int nobs_label, int32_t w) {
    const uint8_t* trend = s->an.trend_stats;
    const uint8_t* season = s->an.season_stats;
    auto selected = [&](int item) {
        if (t == Table::Trend) return trend[item] != 0;
        if (t == Table::Season) return season[item] != 0;
        return trend[item] != 0 || season[item] != 0;
    };
    for (const CountColumn& c : kCounts)
        if (selected(c.item))
            column_count(d, c.name, host_output_msg_item(719, nobs_label + c.label_offset), DLVCOL_COUNT, w,
                         &(row->*c.field));
    for (const StatOrder& c : kStats)
        if (selected(c.item))
            column_statistic(d, c.name, host_output_msg_item(719, nobs_label + c.label_offset), 9,
                             t == Table::Trend ? c.trend_tag : c.season_tag, &(row->*c.field));
}

}  // namespace

std::span<const int> statistic_table_messages() {
    static const std::vector<int> numbers = [] {
        std::vector<int> v;
        for (int nobs_label : {5912, 6012, 6512}) {
            for (const CountColumn& c : kCounts) v.push_back(nobs_label + c.label_offset);
            for (const StatOrder& c : kStats) v.push_back(nobs_label + c.label_offset);
        }
        return v;
    }();
    return numbers;
}

void emit_desc_stats(ZTSPROC* s) {
    if (!s->req.print_descstats || !s->dlv.manager) return;
    const ZTSDESCSTAT& ds = s->cur.desc;
    ZDLVOBJ* f = create_factoid(s, "zeq.Velmoranth.DescStats", "DescStats", 5100);
    // the series' own name field (cur.name is a copy of it for each series in turn)
    const ZTSNAME& name = s->cur.series ? s->cur.series->name : s->cur.name;
    entry_text(s, f, 5110, name.text, name.length);
    entry_int(s, f, 5111, ds.nobs, DLVTYPE_COUNT);
    factoid_property(s, f, "Nobs", host_output_msg_item(719, 5025));  // "Number of Observations"
    entry_int(s, f, 5112, ds.nmiss, DLVTYPE_COUNT);
    entry_double(s, f, 5120, ds.minimum, "BEST8.", 6, -1);
    entry_double(s, f, 5121, ds.maximum, "BEST8.", 6, -1);
    entry_double(s, f, 5122, ds.mean, "BEST8.", 6, -1);
    entry_double(s, f, 5123, ds.stddev, "BEST8.", 6, -1);
    if (f) send(f, DLVMSG_CLOSE);
}

void emit_statistics_summary(ZTSPROC* s, int mode) {
    ZTSDLV& d = s->dlv;
    if (!s->req.print_summary || !d.manager) return;
    if (mode == 0) {
        d.summary =
            create_data(s, "StatisticsSummary", host_output_msg_item(719, 5800), -1, true);  // "Summary of Time Series"
        if (!d.summary) return;
        ZTSDESCSTAT& ds = s->cur.desc;
        const int32_t w = column_width_for_count(s->group.periods);
        column_text(d.summary, "Variable", host_output_msg_item(719, 5801), s->cur.name.text,
                    s->cur.longest_name);  // "Variable"
        if (s->req.label)
            column_text(d.summary, "VariableLabel", host_output_msg_item(719, 5802), s->cur.label.text,  // "Label"
                        s->cur.longest_label);
        column_count(d.summary, "Nobs", host_output_msg_item(719, 5810), DLVCOL_COUNT, w, &ds.nobs);  // "Observations"
        column_count(d.summary, "N", host_output_msg_item(719, 5811), DLVCOL_COUNT, w, &ds.n);        // "N"
        column_count(d.summary, "NMiss", host_output_msg_item(719, 5812), DLVCOL_COUNT, w,
                     &ds.nmiss);                                                                     // "Number Missing"
        column_statistic(d.summary, "Minimum", host_output_msg_item(719, 5813), 9, 1, &ds.minimum);  // "Minimum"
        column_statistic(d.summary, "Maximum", host_output_msg_item(719, 5814), 9, 1, &ds.maximum);  // "Maximum"
        column_statistic(d.summary, "Mean", host_output_msg_item(719, 5815), 9, 1, &ds.mean);        // "Mean"
        column_statistic(d.summary, "StdDev", host_output_msg_item(719, 5816), 9, 2,
                         &ds.stddev);                                                        // "Standard Deviation"
        column_statistic(d.summary, "Sum", host_output_msg_item(719, 5817), 9, 2, &ds.sum);  // "Sum"
        end_columns(d.summary);
    } else if (mode == 1) {
        if (d.summary) add_row(d.summary);
    } else if (mode == 2) {
        if (!d.summary) return;
        // its reference feeds the vector graphs and the next BY group's cross graphs:
        // asked for only when they are drawn (the host keeps what a reference may read)
        const bool read_later = !s->req.vector_none || !s->req.cross_none;
        ZDLVREF ref = 0;
        uint64_t h = publish(s, d.summary, "zeq.Velmoranth.StatisticsSummary",
                             {dyn_text("First", "", 0), dyn_text("Last", "", 0)}, read_later ? &ref : nullptr);
        close_data(d.summary);
        d.summary_ref_cross = ref;
        d.summary_ref_vector = ref;
        release(s, h);
        d.summary = nullptr;
    }
}

void emit_trend_statistics(ZTSPROC* s) {
    if (!s->req.print_trends || !s->dlv.manager) return;
    ZTSGROUP& g = s->group;
    const int32_t w = column_width_for_count(g.periods);
    ZDLVOBJ* d = create_data(s, "TrendStatistics", host_output_msg_item_args(719, 5900), -1, false);
    if (!d) return;
    int32_t obs = 0;
    double time = 0.0;
    column_count(d, "Obs", host_output_msg_item(719, 5910), DLVCOL_COUNT, w, &obs);  // "Obs"
    if (s->id.id_given)
        column_formatted(d, "Time", host_output_msg_item(719, 5911), s->id.format_name.text,
                         s->id.format_name.length,  // "Time"
                         s->id.format_width, &time);
    statistic_columns(s, d, Table::Trend, &s->dlv.trend_row, 5912, w);
    end_columns(d);
    uint64_t h = publish(s, d, "zeq.Velmoranth.TrendStatistics", {variable_dyn(s), label_dyn(s)});
    for (int32_t i = 0; i < g.periods; ++i) {
        obs = i + 1;
        time = g.period_time ? g.period_time[i] : 0.0;
        if (g.period_stats) s->dlv.trend_row = g.period_stats[i];
        add_row(d);
    }
    close_data(d);
    release(s, h);
}

void emit_season_statistics(ZTSPROC* s) {
    if (!s->req.print_seasons || !s->dlv.manager) return;
    ZTSGROUP& g = s->group;
    const int32_t L = g.season_length;
    const int32_t w = column_width_for_count(L);
    ZDLVOBJ* d = create_data(s, "SeasonStatistics", host_output_msg_item_args(719, 6000), L, false);
    if (!d) return;
    int32_t season = 0;
    column_count(d, "Season", host_output_msg_item(719, 6010), DLVCOL_INT, w, &season);  // "Season Index"
    statistic_columns(s, d, Table::Season, &s->dlv.season_row, 6012, w);
    end_columns(d);
    uint64_t h =
        publish(s, d, "zeq.Velmoranth.SeasonStatistics", {variable_dyn(s), label_dyn(s), dyn_int("Seasonality", L)});
    for (int32_t i = 0; i < L; ++i) {
        season = i + 1;
        if (g.period_stats) s->dlv.season_row = g.period_stats[i];
        add_row(d);
    }
    close_data(d);
    release(s, h);
}

void emit_global_statistics(ZTSPROC* s) {
    if (!(s->req.print_trends || s->req.print_seasons) || !s->dlv.manager) return;
    ZTSPERSTAT& pooled = s->dlv.pooled;
    const int32_t w = column_width_for_count(pooled.nobs);
    ZDLVOBJ* d = create_data(s, "GlobalStatistics", host_output_msg_item_args(719, 6500), 1, false);
    if (!d) return;
    statistic_columns(s, d, Table::Global, &pooled, 6512, w);
    end_columns(d);
    uint64_t h = publish(s, d, "zeq.Velmoranth.GlobalStatistics", {variable_dyn(s), label_dyn(s)});
    add_row(d);
    close_data(d);
    release(s, h);
}
