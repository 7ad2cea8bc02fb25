// Decomposition tables: DecompositionSelection and SeasonalDecomposition.
#include <cstring>

#include "analyses/decomp.h"
#include "delivery/delivery.h"
#include "delivery/protocol.h"
#include "frame/abi/template_paths.h"
#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "numeric/values.h"

using namespace dlv;

namespace {

// Mode names and the catalogue label of each mode (selection rows).
struct ModeName {
    int code;
    const char* name;
    int label;
};
constexpr ModeName kModes[] = {
    {DECOMP_MODE_ADD, "ADD", 6320},
    {DECOMP_MODE_MULT, "MULT", 6321},
    {DECOMP_MODE_LOGADD, "LOGADD", 6322},
    {DECOMP_MODE_PSEUDOADD, "PSEUDOADD", 6323},
};

// Returns a pointer into the static table, or null for a code that is not listed there, so callers
// have to test the result before using it.
const ModeName* mode_of(int code) {
    for (const ModeName& m : kModes)
        if (m.code == code) return &m;
    return nullptr;
}

// A code that is neither criterion gives an empty string rather than null, which lets the caller
// take its length without a test.
const char* criterion_name(int code) {
    if (code == DECOMP_CRITERION_IC) return "IC";
    if (code == DECOMP_CRITERION_SA) return "SA";
    return "";
}

// A message formatted into a 256-character blank-padded field; its length.
int16_t formatted(ZTSLABEL& field, int number) {
    // The blanks go in first because the selection table later copies the whole field, not just
    // the message's length, into its row buffer.
    std::memset(field.text, ' ', sizeof field.text);
    field.length = static_cast<int16_t>(host_message_text(field.text, 256, 719, number));
    return field.length;
}

int len(const char* t) { return static_cast<int>(std::strlen(t)); }

}  // namespace

std::span<const int> decomposition_table_messages() {
    // The labels are picked by index, so a mode added to kModes has to be added here as well.
    static const int numbers[] = {kModes[0].label, kModes[1].label, kModes[2].label, kModes[3].label};
    return numbers;
}

void emit_decomposition_selection(ZTSPROC* s) {
    auto* d = s->decomp;
    if (!s->req.print_decomp || !d || !s->dlv.manager) return;
    const int32_t n = d->settings.candidate_count;
    // The table compares candidates, so it is sent only when the mode was left to automatic choice
    // and there were at least two modes to choose from.
    if (d->settings.mode != DECOMP_MODE_AUTO || n <= 1) return;
    ZTSLABEL texts[6];
    // L grows to the longest label and becomes the length of the Mode column. Labels of 8, 14 and
    // 11 characters give 14.
    int32_t L = 0;
    for (int32_t j = 0; j < n && j < 6; ++j) {
        const ModeName* m = mode_of(d->settings.candidates[j]);
        // A candidate code without a table entry keeps its row, with a blank text of length 0. The
        // bound of 6 in this loop and in the row loop matches the size of texts.
        texts[j].length = 0;
        std::memset(texts[j].text, ' ', sizeof texts[j].text);
        if (m) formatted(texts[j], m->label);
        if (texts[j].length > L) L = texts[j].length;
    }
    // This is the mode finally used, sent as the Mode dynamic. The candidates themselves appear in
    // the rows.
    const ModeName* in_effect = mode_of(d->mode_in_effect);
    const char* mode = in_effect ? in_effect->name : "";
    const char* select = criterion_name(d->settings.criterion);

    ZDLVOBJ* t = create_data(s, "DecompositionSelection", host_output_msg_item_args(719, 6300), n, false);
    if (!t) return;
    // row_mode and statistic are the buffers the two columns are bound to. They must stay in scope
    // until close_data, and each row is written into them before add_row.
    char row_mode[256];
    double statistic = 0.0;
    column_items(t, "Mode", host_output_msg_item(719, 6310),  // "Mode"
                 {buffer_item(DLVATTR_BUFFER, row_mode), int_item(DLVATTR_LENGTH, L),
                  int_item(DLVATTR_COLUMN_TYPE, DLVCOL_TEXT)});
    column_items(t, "Statistic", host_output_msg_item(719, 6311),  // "Statistic"
                 {buffer_item(DLVATTR_BUFFER, &statistic), int_item(DLVATTR_WIDTH, 10), int_item(DLVATTR_TAG337, 1),
                  int_item(DLVATTR_COLUMN_TYPE, DLVCOL_DOUBLE)});
    end_columns(t);
    uint64_t h = publish(s, t, qm_templates::kDecompositionSelection,
                         {dyn_text("Variable", s->cur.name.text, s->cur.name.length),
                          dyn_text("VariableLabel", s->cur.label.text, s->cur.label.length),
                          dyn_text("Select", select, len(select)), dyn_text("Mode", mode, len(mode))});
    for (int32_t j = 0; j < n && j < 6; ++j) {
        std::memcpy(row_mode, texts[j].text, sizeof row_mode);
        // Statistics are read for the first four candidates only; a fifth or sixth row shows a
        // missing value instead of reading further.
        statistic = j < 4 ? d->candidate_stats[j] : numeric::ordinary_missing();
        add_row(t);
    }
    close_data(t);
    release(s, h);
}

void emit_seasonal_decomposition(ZTSPROC* s) {
    auto* d = s->decomp;
    if (!s->req.print_decomp || !d || !s->dlv.manager) return;
    // The moving average kind decides two things: the Moving dynamic and the label of the
    // TrendCycle column. Both words have six letters, which is why the publish call can pass a
    // fixed length of 6.
    const bool dbl = d->ma_kind == 2;
    const char* moving = dbl ? "DOUBLE" : "SINGLE";
    int table_label = 0, tcs_label = 6123;
    const char* mode = nullptr;
    // Chooses the table label and the mode name together. Only the multiplicative mode changes the
    // TrendCycleSeasonal label as well. An unknown mode returns here, before a data object exists,
    // so nothing is left open.
    switch (d->mode_in_effect) {
        case DECOMP_MODE_MULT:
            table_label = 6140, tcs_label = 6133, mode = "MULT";
            break;
        case DECOMP_MODE_ADD:
            table_label = 6150, mode = "ADD";
            break;
        case DECOMP_MODE_LOGADD:
            table_label = 6160, mode = "LOGADD";
            break;
        case DECOMP_MODE_PSEUDOADD:
            table_label = 6170, mode = "PSEUDOADD";
            break;
        default:
            return;
    }
    // the component labels go as literal text of their formatted length
    ZTSLABEL f;
    // All labels share the one field f, so each call overwrites the text of the call before. The
    // order in which the two arguments are evaluated does not matter, since f.text is only an
    // address.
    auto label = [&](int number) { return literal(f.text, formatted(f, number)); };

    const int32_t n = d->n;
    const int32_t w = column_width_for_count(n);
    ZDLVOBJ* t = create_data(s, "SeasonalDecomposition", label(table_label), -1, false);
    if (!t) return;
    int32_t obs = 0;
    double time = 0.0;
    ZTSDECOMPROW& row = s->dlv.decomp_row;
    const uint8_t* on = d->settings.components;
    column_count(t, "Obs", host_output_msg_item(719, 6110), DLVCOL_COUNT, w, &obs);  // "Obs"
    // The Time column exists only when an ID was given. The row loop sets the time variable either
    // way, and without the column it is simply not shown.
    if (s->id.id_given)
        column_formatted(t, "Time", host_output_msg_item(719, 6111), s->id.format_name.text,
                         s->id.format_name.length,  // "Time"
                         s->id.format_width, &time);
    column_count(t, "Season", host_output_msg_item(719, 6112), DLVCOL_INT, w, &row.season);  // "Season Index"
    // The index serves both the on/off bytes and the row's component array, while the order of the
    // list below sets the order of the columns.
    struct Component {
        int index;
        const char* name;
        int label;  // 0: the Original column's own message
    };
    const Component components[] = {
        {DECOMP_ORIGINAL, "Original", 0},
        {DECOMP_TCC, "TrendCycle", dbl ? 6130 : 6120},
        {DECOMP_SIC, "SeasonalIrregular", 6121},
        {DECOMP_SC, "Seasonal", 6122},
        {DECOMP_SCSTD, "SeasonalStdErr", 6126},
        {DECOMP_TCS, "TrendCycleSeasonal", tcs_label},
        {DECOMP_IC, "Irregular", 6124},
        {DECOMP_SA, "Adjusted", 6125},
        {DECOMP_PCSA, "PercentChangeAdjusted", 6127},
        {DECOMP_TC, "Trend", 6180},
        {DECOMP_CC, "Cycle", 6181},
    };
    for (const Component& c : components) {
        // A component that is switched off gets no column, and the row loop stores a missing value
        // in its field.
        if (!on[c.index]) continue;
        double* field = &row.component[c.index];
        if (c.index == DECOMP_ORIGINAL)
            column_statistic(t, c.name, host_output_msg_item(719, 6113), 9, 1, field);  // "Original Series"
        else if (c.index == DECOMP_PCSA)
            column_formatted(t, c.name, label(c.label), "PERCENT8.3", 10, -1, field);
        else
            column_statistic(t, c.name, label(c.label), 9, 1, field);
    }
    end_columns(t);
    // A positive seasonality wins over the season length: 0 with a season length of 12 gives 12,
    // and 4 with 12 gives 4.
    const int32_t season = s->id.seasonality > 0 ? s->id.seasonality : s->id.season_length;
    uint64_t h =
        publish(s, t, qm_templates::kSeasonalDecomposition,
                {dyn_text("Variable", s->cur.name.text, s->cur.name.length),
                 dyn_text("VariableLabel", s->cur.label.text, s->cur.label.length), dyn_text("Mode", mode, len(mode)),
                 dyn_text("Moving", moving, 6), dyn_int("Seasonality", season), dyn_double("LAMBDA", d->lambda)});
    // The order here must follow the DECOMP_ index values, because the row loop uses the same k
    // for the on/off byte, the source array and the row field. A swapped entry would put values
    // under the wrong column.
    const double* arrays[DECOMP_COMPONENT_COUNT] = {d->series, d->tcc, d->sic,  d->sc, d->scstd, d->tcs,
                                                    d->ic,     d->sa,  d->pcsa, d->tc, d->cc};
    const double miss = numeric::ordinary_missing();
    for (int32_t i = 0; i < n; ++i) {
        obs = i + 1;
        time = s->group.period_time ? s->group.period_time[i] : miss;
        // The stored season index starts at 0 and is shown from 1, so 11 becomes 12. Without an
        // index array every period is season 1.
        row.season = d->season_index ? d->season_index[i] + 1 : 1;
        // A selected component whose array is null is sent as missing, so its column stays in the
        // table.
        for (int k = 0; k < DECOMP_COMPONENT_COUNT; ++k) row.component[k] = on[k] && arrays[k] ? arrays[k][i] : miss;
        add_row(t);
    }
    close_data(t);
    release(s, h);
}
