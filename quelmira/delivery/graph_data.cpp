// Graph data objects: the shared dynamic variables, columns and references.
#include "delivery/graph_data.h"

#include <cstring>

#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "numeric/values.h"

namespace dlv {

bool graph_data_hidden(const ZTSPROC* s) { return s->req.print_internal == 0; }

// Falls back on the season length when seasonality is zero or negative, as the
// SeasonalDecomposition table does for its own dynamic.
int32_t seasonality_in_effect(const ZTSPROC* s) {
    return s->id.seasonality > 0 ? s->id.seasonality : s->id.season_length;
}

// Any code not listed, including 0, gives MULTORADD, so the result is never null and text_dyn can
// measure it.
const char* decomposition_mode_name(int code) {
    switch (code) {
        case 1:
            return "ADD";
        case 2:
            return "MULT";
        case 3:
            return "LOGADD";
        case 4:
            return "PSEUDOADD";
        case 99:
            return "NONE";
        default:
            return "MULTORADD";
    }
}

namespace {
// Requires both the ID flag and a non-empty name. The time column and the Time, ID, IDLABEL,
// IDTYPE and IntegerTime dynamics all go through this test, so they agree on whether the axis is
// time or observation number. Testing id_given alone in one of them could name a column that was
// not made.
bool with_id(const ZTSPROC* s) { return s->id.id_given != 0 && s->id_name.length > 0; }
Dynamic text_dyn(const char* name, const char* text) {
    return dyn_text(name, text, static_cast<int>(std::strlen(text)));
}
}  // namespace

Dynamic time_dyn(const ZTSPROC* s) { return text_dyn("Time", with_id(s) ? "Time" : "Obs"); }

Dynamic id_dyn(const ZTSPROC* s) {
    if (!with_id(s)) return text_dyn("ID", "Obs");
    return dyn_text("ID", s->id_name.text, s->id_name.length);
}

// Tries the ID variable's label, then its name, and without an ID the given catalogue message.
// Only the last case writes to field, which the caller owns and should keep until the dynamic has
// been used.
Dynamic idlabel_dyn(const ZTSPROC* s, int message, ZTSLABEL& field) {
    if (with_id(s)) {
        if (s->id_label.length > 0) return dyn_text("IDLABEL", s->id_label.text, s->id_label.length);
        return dyn_text("IDLABEL", s->id_name.text, s->id_name.length);
    }
    int n = host_message_text(field.text, 256, 719, message);
    // Keeps the length within the 256-character field: a negative result becomes 0 and 300 becomes
    // 256.
    field.length = static_cast<int16_t>(n < 0 ? 0 : n > 256 ? 256 : n);
    return dyn_text("IDLABEL", field.text, field.length);
}

Dynamic idformat_dyn(const ZTSPROC* s) {
    // Depends on the format flag alone, not on with_id, and sends an empty text so that the
    // dynamic is still present.
    if (!s->id.format_given) return dyn_text("IDFORMAT", "", 0);
    return dyn_text("IDFORMAT", s->id.format_text.text, s->id.format_text.length);
}

Dynamic idtype_dyn(const ZTSPROC* s) { return text_dyn("IDTYPE", with_id(s) ? "TIME" : "LINEAR"); }
Dynamic integer_time_dyn(const ZTSPROC* s) { return text_dyn("IntegerTime", with_id(s) ? "FALSE" : "TRUE"); }
Dynamic interval_dyn(const ZTSPROC* s) {
    return dyn_text("Interval", s->id.interval_text.text, s->id.interval_text.length);
}
Dynamic seasonality_dyn(const ZTSPROC* s) { return dyn_int("Seasonality", seasonality_in_effect(s)); }
Dynamic nparms_dyn(const ZTSPROC* s) { return dyn_int("NPARMS", s->an.nparms); }
Dynamic mode_dyn(const ZTSPROC* s) { return text_dyn("MODE", decomposition_mode_name(s->an.decomp.mode)); }
Dynamic lambda_dyn(const ZTSPROC* s) { return dyn_double("LAMBDA", s->an.decomp.lambda); }
// Adds seven dynamics at the end of the list and leaves the earlier ones in place. The lag count
// is a parameter because it depends on the graph data: the cross series passes its own cross_nlag.
void append_settings(std::vector<Dynamic>& out, const ZTSPROC* s, int32_t nlags) {
    out.insert(out.end(), {integer_time_dyn(s), interval_dyn(s), seasonality_dyn(s), dyn_int("NLags", nlags),
                           nparms_dyn(s), mode_dyn(s), lambda_dyn(s)});
}
Dynamic variable_dyn(const ZTSPROC* s) { return dyn_text("Variable", s->cur.name.text, s->cur.name.length); }
Dynamic variable_label_dyn(const ZTSPROC* s) {
    return dyn_text("VariableLabel", s->cur.label.text, s->cur.label.length);
}

Dynamic title_dyn(int message, const ZTSNAME& name) {
    return {"Title", text_item(DLVATTR_VALUE,
                               host_output_msg_item_args(719, message, static_cast<int>(name.length), name.text))};
}
// The arguments go in the order length, text, length, text, with the analysed variable first.
// Swapping the names would swap them in the title.
Dynamic title_dyn(int message, const ZTSNAME& name, const ZTSNAME& second) {
    return {"Title",
            text_item(DLVATTR_VALUE, host_output_msg_item_args(719, message, static_cast<int>(name.length), name.text,
                                                               static_cast<int>(second.length), second.text))};
}
Dynamic message_dyn(const char* name, int message) {
    return {name, text_item(DLVATTR_VALUE, host_output_msg_item_args(719, message))};
}

void obs_column(ZDLVOBJ* d, void* label, int32_t width, int32_t* field) {
    column_items(d, "Obs", label,
                 {int_item(DLVATTR_COLUMN_TYPE, DLVCOL_COUNT), int_item(DLVATTR_WIDTH, width),
                  int_item(DLVATTR_DECIMALS, 0), buffer_item(DLVATTR_BUFFER, field),
                  text_item(DLVATTR_PROPERTY, literal("Lag", 3)), text_item(DLVATTR_VALUE, literal("Obs", 3))});
}

// Adds nothing without an ID, which matches time_dyn naming Obs as the time column in that case.
void time_column(const ZTSPROC* s, ZDLVOBJ* d, double* field) {
    if (!with_id(s)) return;
    column_formatted(d, "Time", literal(s->id_name.text, s->id_name.length), s->id.format_name.text,
                     s->id.format_name.length, s->id.format_width, field);
}

// Binds the column to the caller's double by address, so that variable has to live until the last
// row has been added.
void value_column(ZDLVOBJ* d, const char* name, void* label, int32_t width, int32_t decimals, double* field) {
    column_items(d, name, label,
                 {int_item(DLVATTR_COLUMN_TYPE, DLVCOL_DOUBLE), int_item(DLVATTR_WIDTH, width),
                  int_item(DLVATTR_DECIMALS, decimals), buffer_item(DLVATTR_BUFFER, field)});
}

// A null time array gives a missing value; otherwise i must be a valid period index counted from
// 0, as it is not checked here.
double period_time(const ZTSPROC* s, int32_t i) {
    return s->group.period_time ? s->group.period_time[i] : numeric::ordinary_missing();
}

std::span<const int> graph_data_messages() {
    // These numbers reach idlabel_dyn as a parameter, so a new one passed there has to be listed
    // here too.
    static constexpr int kNumbers[] = {6212, 6412, 6612, 6712};  // the IDLABEL texts
    return kNumbers;
}

// The count tells the renderer how many references to read. A second reference of 0 gives a count
// of 1, so its slot is ignored: {7, 0} counts 1 and {7, 9} counts 2. The first is counted without
// a test.
GraphRefs graph_refs(ZDLVREF first, ZDLVREF second) {
    GraphRefs r{{first, second}, static_cast<uint16_t>(second ? 2 : 1)};
    return r;
}

}  // namespace dlv
