// Statistic tables: DescStats, StatisticsSummary, TrendStatistics,
// SeasonStatistics and GlobalStatistics.
#include <array>
#include <cstring>
#include <iterator>
#include <vector>

#include "delivery/delivery.h"
#include "delivery/protocol.h"
#include "frame/abi/template_paths.h"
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

// The StatisticsSummary's count and statistic columns, after the variable's name
// (and label with LABEL), bound to the descriptive statistics of the variable.
struct SummaryColumn {
    const char* name;
    int label;
    int32_t ZTSDESCSTAT::*count;  // else the statistic
    double ZTSDESCSTAT::*statistic;
    int32_t tag337;
};
constexpr SummaryColumn kSummaryColumns[] = {
    {"Nobs", 5810, &ZTSDESCSTAT::nobs, nullptr, 0},        // "Observations"
    {"N", 5811, &ZTSDESCSTAT::n, nullptr, 0},              // "N"
    {"NMiss", 5812, &ZTSDESCSTAT::nmiss, nullptr, 0},      // "Number Missing"
    {"Minimum", 5813, nullptr, &ZTSDESCSTAT::minimum, 1},  // "Minimum"
    {"Maximum", 5814, nullptr, &ZTSDESCSTAT::maximum, 1},  // "Maximum"
    {"Mean", 5815, nullptr, &ZTSDESCSTAT::mean, 1},        // "Mean"
    {"StdDev", 5816, nullptr, &ZTSDESCSTAT::stddev, 2},    // "Standard Deviation"
    {"Sum", 5817, nullptr, &ZTSDESCSTAT::sum, 2},          // "Sum"
};

// The summary's texts: its name and label, the name and label of each column, and
// the template and dynamic variables it is published with.
enum SummaryText : size_t {
    kSummaryName,
    kSummaryLabel,
    kVariableName,
    kVariableLabel,
    kLabelName,
    kLabelLabel,
    kColumnTexts,
    kSummaryTemplate = kColumnTexts + 2 * std::size(kSummaryColumns),
    kFirstName,
    kLastName,
    kEmptyText,
    kSummaryTexts
};
constexpr auto kSummaryText = [] {
    std::array<KeptText, kSummaryTexts> t{};
    t[kSummaryName] = {"StatisticsSummary", 0};
    t[kSummaryLabel] = {nullptr, 5800};  // "Summary of Time Series"
    t[kVariableName] = {"Variable", 0};
    t[kVariableLabel] = {nullptr, 5801};  // "Variable"
    t[kLabelName] = {"VariableLabel", 0};
    t[kLabelLabel] = {nullptr, 5802};  // "Label"
    for (size_t k = 0; k < std::size(kSummaryColumns); ++k) {
        t[kColumnTexts + 2 * k] = {kSummaryColumns[k].name, 0};
        t[kColumnTexts + 2 * k + 1] = {nullptr, kSummaryColumns[k].label};
    }
    t[kSummaryTemplate] = {qm_templates::kStatisticsSummary, 0};
    t[kFirstName] = {"First", 0};
    t[kLastName] = {"Last", 0};
    t[kEmptyText] = {"", 0};
    return t;
}();
static_assert(kSummaryTexts <= std::size(ZTSDLVKEPT{}.summary));
static_assert(std::size(kSummaryColumns) + 2 <= kDlvSummaryColumns);

// The DescStats factoid's texts: template, name and label, the entries' labels, the
// Nobs property and the statistics' format.
enum DescStatsText : size_t {
    kDescTemplate,
    kDescName,
    kDescLabel,
    kDescVariable,
    kDescNobs,
    kDescNobsProperty,
    kDescNobsText,
    kDescNmiss,
    kDescMinimum,
    kDescMaximum,
    kDescMean,
    kDescStdDev,
    kDescFormat,
    kDescStatsTexts
};
constexpr KeptText kDescStatsText[] = {
    {qm_templates::kDescStats, 0},
    {"DescStats", 0},
    {nullptr, 5100},
    {nullptr, 5110},
    {nullptr, 5111},
    {"Nobs", 0},
    {nullptr, 5025},  // "Number of Observations"
    {nullptr, 5112},
    {nullptr, 5120},
    {nullptr, 5121},
    {nullptr, 5122},
    {nullptr, 5123},
    {"BEST8.", 0},
};
static_assert(std::size(kDescStatsText) == kDescStatsTexts);
static_assert(kDescStatsTexts <= std::size(ZTSDLVKEPT{}.desc_stats));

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
            column_count(d, c.name, msg(s, nobs_label + c.label_offset), DLVCOL_COUNT, w, &(row->*c.field));
    for (const StatOrder& c : kStats)
        if (selected(c.item))
            column_statistic(d, c.name, msg(s, nobs_label + c.label_offset), 9,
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
        for (std::span<const KeptText> texts :
             {std::span<const KeptText>(kSummaryText), std::span<const KeptText>(kDescStatsText)})
            for (const KeptText& k : texts)
                if (!k.text) v.push_back(k.message);
        return v;
    }();
    return numbers;
}

void emit_desc_stats(ZTSPROC* s) {
    if (!s->req.print_descstats || !s->dlv.manager) return;
    const ZTSDESCSTAT& ds = s->cur.desc;
    void* const* t = kept_texts(s->dlv.kept.desc_stats, kDescStatsText);
    ZDLVOBJ* f = create_factoid(s, t[kDescTemplate], t[kDescName], t[kDescLabel]);
    if (!f) return;
    // the series' own name field (cur.name is a copy of it for each series in turn)
    if (s->cur.series)
        entry_text(f, t[kDescVariable], series_name_text(s, *s->cur.series), s->cur.series->name.length);
    else
        entry_text(s, f, t[kDescVariable], s->cur.name.text, s->cur.name.length);
    entry_int(f, t[kDescNobs], ds.nobs, DLVTYPE_COUNT);
    factoid_property(f, t[kDescNobsProperty], t[kDescNobsText]);
    entry_int(f, t[kDescNmiss], ds.nmiss, DLVTYPE_COUNT);
    void* format = t[kDescFormat];
    entry_double(f, t[kDescMinimum], ds.minimum, format, -1);
    entry_double(f, t[kDescMaximum], ds.maximum, format, -1);
    entry_double(f, t[kDescMean], ds.mean, format, -1);
    entry_double(f, t[kDescStdDev], ds.stddev, format, -1);
    send(f, DLVMSG_CLOSE);
}

namespace {

// The summary's create message and column definitions for this width and the
// step's longest name and label.
void make_summary_items(ZTSPROC* s, ZTSDLVSUMMARY& k, int32_t w) {
    void* const* t = kept_texts(s->dlv.kept.summary, kSummaryText);
    ZTSCUR& c = s->cur;
    ZTSDESCSTAT& ds = c.desc;
    k.width = w;
    k.longest_name = c.longest_name;
    k.longest_label = c.longest_label;
    k.label = s->req.label;
    k.create_count = static_cast<uint8_t>(create_data_items(k.create, t[kSummaryName], t[kSummaryLabel], -1, true));
    size_t n = 0;
    auto column = [&](size_t count) { k.column_count[n++] = static_cast<uint8_t>(count); };
    column(text_column_items(k.column[n], t[kVariableName], t[kVariableLabel], c.name.text, c.longest_name));
    if (k.label) column(text_column_items(k.column[n], t[kLabelName], t[kLabelLabel], c.label.text, c.longest_label));
    for (size_t i = 0; i < std::size(kSummaryColumns); ++i) {
        const SummaryColumn& col = kSummaryColumns[i];
        void* name = t[kColumnTexts + 2 * i];
        void* label = t[kColumnTexts + 2 * i + 1];
        if (col.count)
            column(count_column_items(k.column[n], name, label, DLVCOL_COUNT, w, &(ds.*col.count)));
        else
            column(statistic_column_items(k.column[n], name, label, 9, col.tag337, &(ds.*col.statistic)));
    }
    k.columns = static_cast<uint8_t>(n);
    k.made = 1;
}

}  // namespace

void emit_statistics_summary(ZTSPROC* s, int mode) {
    ZTSDLV& d = s->dlv;
    if (!s->req.print_summary || !d.manager) return;
    if (mode == 0) {
        // the same items for every BY group unless the count width changed
        ZTSDLVSUMMARY& k = d.kept.summary_items;
        const int32_t w = column_width_for_count(s->group.periods);
        if (!k.made || k.width != w || k.longest_name != s->cur.longest_name ||
            k.longest_label != s->cur.longest_label || k.label != s->req.label)
            make_summary_items(s, k, w);
        d.summary = create_data(s, k.create, k.create_count);
        if (!d.summary) return;
        for (size_t c = 0; c < k.columns; ++c) define_column(d.summary, k.column[c], k.column_count[c]);
        end_columns(d.summary);
    } else if (mode == 1) {
        if (d.summary) add_row(d.summary);
    } else if (mode == 2) {
        if (!d.summary) return;
        // its reference feeds the vector graphs and the next BY group's cross graphs:
        // asked for only when they are drawn (the host keeps what a reference may read)
        const bool read_later = !s->req.vector_none || !s->req.cross_none;
        ZDLVREF ref = 0;
        void* const* t = kept_texts(d.kept.summary, kSummaryText);
        const ZDLVATTR empty = text_item(DLVATTR_VALUE, t[kEmptyText]);
        uint64_t h = publish(s, d.summary, t[kSummaryTemplate], {{t[kFirstName], empty}, {t[kLastName], empty}},
                             read_later ? &ref : nullptr);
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
    uint64_t h = publish(s, d, qm_templates::kTrendStatistics, {variable_dyn(s), label_dyn(s)});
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
        publish(s, d, qm_templates::kSeasonStatistics, {variable_dyn(s), label_dyn(s), dyn_int("Seasonality", L)});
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
    uint64_t h = publish(s, d, qm_templates::kGlobalStatistics, {variable_dyn(s), label_dyn(s)});
    add_row(d);
    close_data(d);
    release(s, h);
}
