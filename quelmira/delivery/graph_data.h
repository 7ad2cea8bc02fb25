// What the graph data objects share: their dynamic variables of the time axis and
// the analysis settings, the Obs and Time columns, the hidden flag and the data
// references handed to their graphs.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "delivery/protocol.h"
#include "frame/fields.h"

struct ZTSPROC;

namespace dlv {

// Graph data objects are hidden unless PRINT=INTERNAL.
bool graph_data_hidden(const ZTSPROC* s);
// SEASONALITY= in effect, else the interval's season length.
int32_t seasonality_in_effect(const ZTSPROC* s);
// The name of a decomposition mode code (unknown codes: MULTORADD).
const char* decomposition_mode_name(int code);

// The dynamic variables the graph data objects form alike.
Dynamic time_dyn(const ZTSPROC* s);  // Time: "Obs" or "Time"
Dynamic id_dyn(const ZTSPROC* s);    // ID: "Obs" or the ID variable's name
// IDLABEL: the ID variable's label (its name when empty), or the text of `message`
// without an ID variable, formatted into `field`.
Dynamic idlabel_dyn(const ZTSPROC* s, int message, ZTSLABEL& field);
Dynamic idformat_dyn(const ZTSPROC* s);
Dynamic idtype_dyn(const ZTSPROC* s);
Dynamic integer_time_dyn(const ZTSPROC* s);
Dynamic interval_dyn(const ZTSPROC* s);
Dynamic seasonality_dyn(const ZTSPROC* s);
Dynamic nparms_dyn(const ZTSPROC* s);
Dynamic mode_dyn(const ZTSPROC* s);
Dynamic lambda_dyn(const ZTSPROC* s);
// IntegerTime, Interval, Seasonality, NLags (the given lag count), NPARMS, MODE and
// LAMBDA, in that order, appended to `out`.
void append_settings(std::vector<Dynamic>& out, const ZTSPROC* s, int32_t nlags);
Dynamic variable_dyn(const ZTSPROC* s);        // the current series' name
Dynamic variable_label_dyn(const ZTSPROC* s);  // its label (the name when it has none)

// Title: the text of `message` with a name, or with two names.
Dynamic title_dyn(int message, const ZTSNAME& name);
Dynamic title_dyn(int message, const ZTSNAME& name, const ZTSNAME& second);
// A named value that is the text of a message without arguments.
Dynamic message_dyn(const char* name, int message);

// Obs (count type, with the column property Lag = Obs) and, with an ID variable,
// Time in the ID format.
void obs_column(ZDLVOBJ* d, void* label, int32_t width, int32_t* field);
void time_column(const ZTSPROC* s, ZDLVOBJ* d, double* field);
// A double column with a literal label, a width and decimals.
void value_column(ZDLVOBJ* d, const char* name, void* label, int32_t width, int32_t decimals, double* field);

// The time of period i of the group (missing without a time array).
double period_time(const ZTSPROC* s, int32_t i);

// The references of a graph: the data object's, then `second` when it is set.
struct GraphRefs {
    ZDLVREF refs[2];
    uint16_t count;
};
GraphRefs graph_refs(ZDLVREF first, ZDLVREF second);

// A graph of an emitter's table: its name, label message, template and title
// message (the title takes the variable's name; the cross plots' the two names).
struct GraphKind {
    const char* name;
    int label;
    const char* templ;
    int title;
};
std::span<const GraphKind> series_graph_kinds();
std::span<const GraphKind> cross_graph_kinds();
std::span<const GraphKind> vector_graph_kinds();
std::span<const GraphKind> by_vector_graph_kinds();
std::span<const GraphKind> distribution_graph_kinds();
std::span<const GraphKind> spectral_graph_kinds();
// Label messages held in tables without a graph (column labels, IDLABEL texts), for
// the message test.
std::span<const int> graph_data_messages();

}  // namespace dlv
