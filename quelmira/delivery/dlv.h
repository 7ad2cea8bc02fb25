// The output-delivery block of the run state: the step's output manager, the groups
// open, the data references kept for the graphs and the row fields that the data
// objects' columns are bound to.
#pragma once
#include <cstdint>

#include "frame/abi/dlvobj.h"
#include "frame/fields.h"
#include "series/stats.h"

// The decomposition row: one double per component (series, TCC, SIC, SC, SCSTD,
// TCS, IC, SA, PCSA, TC, CC) and the season of the period.
struct ZTSDECOMPROW {
    double component[11];
    int32_t season;
};

// One singular-spectrum output kind: its name and template text items, the data
// object, the publish handle and the reference publishing returns.
struct ZTSSSAOUT {
    void* name;
    void* templ;
    ZDLVOBJ* object;
    uint64_t handle;
    ZDLVREF ref;
};

// The singular-spectrum block: the template prefix (set once per step), the output
// records of the matrices, singular values, results and results vector, and the row
// fields their columns are bound to (the row vectors are the analysis' work vectors).
struct ZTSSSADLV {
    ZTSFIELD<256> prefix;
    ZTSSSAOUT matrix, values, results, vector;
    int32_t row;
    double* row_vector;
    int32_t window_index;
    double singular_value, percent, cumulative_percent, percent_var, cumulative_percent_var;
    int32_t obs, cycle, season, group_index;
    double time, series, group_series;
    double* group_row;
};

// A text item the step made, kept so that the same text is not asked of the host
// again (the host keeps every text item to the step's end): the address and bytes
// of the text, and `kind` 0 for a text as given, or the number of the catalogue-719
// message formatted with the text.
struct ZTSDLVTEXT {
    const char* address;
    int32_t kind;
    int32_t length;
    char bytes[48];
    void* item;
};
// A catalogue-719 text without arguments the step made.
struct ZTSDLVMSG {
    int32_t number;
    void* item;
};
constexpr int kDlvTextSlots = 64;

// The StatisticsSummary's create message and column definitions, made once for
// the count width, the longest name and label and the label column they show
// (every BY group sends them alike); `made` 0 until then.
constexpr int kDlvSummaryColumns = 10;
struct ZTSDLVSUMMARY {
    uint8_t made, label;
    uint8_t columns;
    uint8_t create_count;
    int32_t width, longest_name, longest_label;
    ZDLVATTR create[8];
    ZDLVATTR column[kDlvSummaryColumns][6];
    uint8_t column_count[kDlvSummaryColumns];
};

// The text items of a series' name and label and of its variable group's label,
// each made the first time the step shows it (the VAR statements fix a series' name
// and label for the step); kept by the address of the series' record.
struct ZTSDLVSERIES {
    const void* series;
    int32_t name_length, label_length;
    void* name;
    void* label;
    void* group_label;
};
constexpr int kDlvSeriesSlots = 16;

// Text items that the printed tables send alike for every BY group and variable,
// made the first time the step sends them (0 until then).
struct ZTSDLVKEPT {
    void* summary[32];
    void* desc_stats[16];
    void* variable[16];
    void* variable_group[4];
    ZTSDLVSUMMARY summary_items;
    ZTSDLVSERIES series[kDlvSeriesSlots];
};

struct ZTSDLV {
    ZDLVOBJ* manager;         // null without a delivery session (or when it could not be made)
    ZDLVOBJ* interface;       // output interface, from host_output_start
    uint8_t graphics;         // the host's DLVATTR_GRAPHICS; 0 when no plot is requested
    ZDLVOBJ* variable_group;  // also the BY-vector graphs' variable group
    ZDLVOBJ* cross_group;
    ZDLVOBJ* analysis_group;
    ZDLVOBJ* thumbnail_group;
    ZDLVOBJ* summary;      // the StatisticsSummary being accumulated
    ZDLVREF graph_ref;     // graph data of the current variable
    ZDLVREF variable_ref;  // Variable factoid of the current variable
    ZDLVREF cross_series_ref;
    ZDLVREF summary_ref_cross;  // StatisticsSummary, for the cross graphs
    ZDLVOBJ* vector_series;
    ZDLVREF vector_series_ref;
    ZDLVREF summary_ref_vector;  // StatisticsSummary, for the vector graphs
    ZDLVOBJ* by_vector_series;
    ZDLVREF by_vector_series_ref;
    ZDLVREF dataset_ref;  // DataSet factoid, for the BY-vector graphs

    // row fields bound to the columns of the graph data objects
    int32_t by_group_counter;  // BYGroupNumber: raised by the driver before every BY group
    int32_t variable_number;   // running number of the VAR variable in the BY group
    int32_t variable_index;    // INDEX= of its VAR statement, or the running number
    int32_t obs, season, cycle;
    double time, series, scaled_series, cross_series;

    // row records of the statistic and decomposition tables
    ZTSPERSTAT trend_row;
    ZTSPERSTAT season_row;
    ZTSPERSTAT pooled;  // the global statistics of the current variable
    ZTSDECOMPROW decomp_row;

    ZTSSSADLV ssa;

    // text items made so far, by their texts' addresses and by message number
    ZTSDLVTEXT texts[kDlvTextSlots];
    ZTSDLVMSG messages[kDlvTextSlots];
    ZTSDLVKEPT kept;
};
