// Vector graphs (all VAR variables of a BY group in one graph) and BY-vector graphs
// (one VAR variable across the BY groups), each over an accumulated data object.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "delivery/delivery.h"
#include "delivery/graph_data.h"
#include "frame/abi/template_paths.h"
#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "numeric/values.h"
#include "series/store.h"
#include "series/transform.h"

using namespace dlv;

namespace {

using Request = decltype(ZTSPROC::req);

// Builds one data object over many calls and then draws several graphs from it. Both emitters are
// driven by mode: 0 creates the object and binds its columns to fields of the run state, 1 fills
// those fields and adds a row for each period, and 2 publishes the object, closes it and renders
// the requested plots through the published reference. The calls must come in that order. The
// first emitter stacks the variables below each other in the rows, while the second gives each
// variable its own column.
struct VectorPlot {
    uint8_t Request::*flag;
    bool stacked;
    GraphKind kind;
};

// Vector plots: the title is the label message without arguments.
constexpr VectorPlot kVector[] = {
    {&Request::vector_series, false, {"VectorSeriesPlot", 6430, qm_templates::kVectorSeriesPlot, 6430}},
    {&Request::vector_scaled, false, {"VectorSeriesScaledPlot", 6432, qm_templates::kVectorSeriesScaledPlot, 6432}},
    {&Request::vector_stacked, true, {"VectorSeriesStackedPlot", 6433, qm_templates::kVectorSeriesStackedPlot, 6433}},
};
// BY-vector plots: the title takes the variable's name.
constexpr VectorPlot kByVector[] = {
    {&Request::byvector_series, false, {"BYVectorSeriesPlot", 6630, qm_templates::kBYVectorSeriesPlot, 6640}},
    {&Request::byvector_scaled,
     false,
     {"BYVectorSeriesScaledPlot", 6632, qm_templates::kBYVectorSeriesScaledPlot, 6642}},
    {&Request::byvector_stacked,
     true,
     {"BYVectorSeriesStackedPlot", 6633, qm_templates::kBYVectorSeriesStackedPlot, 6643}},
};

// Height of 50 per item, held between 480 and 10000: 5 items give 250 and so 480, 20 give 1000,
// and 200 or more give 10000. The inner limit of 1000 keeps the product from overflowing for huge
// counts.
int32_t plot_height(int32_t count) { return std::min(std::max(480, 50 * std::min(count, 1000)), 10000); }

std::vector<GraphKind> kinds_of(std::span<const VectorPlot> plots) {
    std::vector<GraphKind> v;
    for (const VectorPlot& p : plots) v.push_back(p.kind);
    return v;
}

}  // namespace

// The vector is built on the first call and never changed afterwards, so the returned span stays
// valid for later callers.
std::span<const GraphKind> dlv::vector_graph_kinds() {
    static const std::vector<GraphKind> k = kinds_of(kVector);
    return k;
}
std::span<const GraphKind> dlv::by_vector_graph_kinds() {
    static const std::vector<GraphKind> k = kinds_of(kByVector);
    return k;
}

// Mode 1 adds the periods of the current variable, taking the name from s->cur and the values from
// the group's work array. Both, and d.variable_number, must therefore be set for that variable
// before the call.
void emit_vector_series_graphs(ZTSPROC* s, int mode) {
    const auto& r = s->req;
    ZTSDLV& d = s->dlv;
    if (r.vector_none || !d.manager) return;
    ZTSGROUP& g = s->group;
    ZTSCUR& c = s->cur;
    const int32_t n = g.periods;
    const int32_t nvars = s->nvar;
    if (mode == 0) {
        d.vector_series =
            create_data(s, "VectorSeries", host_output_msg_item(719, 6400), -1, true);  // "Vector Series Values"
        ZDLVOBJ* obj = d.vector_series;
        if (!obj) return;
        const int32_t wv = column_width_for_count(nvars);
        // Columns are bound to the address of a buffer, and add_row is given only the object. The
        // buffers must stay in place until the last row is added, and the width must already cover
        // the longest name of the step.
        column_text(obj, "Variable", host_output_msg_item(719, 6405), c.name.text, c.longest_name);  // "Variable"
        column_count(obj, "VariableNumber", host_output_msg_item(719, 6406), DLVCOL_INT, wv,
                     &d.variable_number);  // "Variable Number"
        column_count(obj, "VariableIndex", host_output_msg_item(719, 6407), DLVCOL_INT, wv,
                     &d.variable_index);                                                      // "Variable Index"
        obs_column(obj, host_output_msg_item(719, 6410), column_width_for_count(n), &d.obs);  // "Observation"
        time_column(s, obj, &d.time);
        value_column(obj, "Series", host_output_msg_item(719, 6420), 11, 84, &d.series);  // "Series"
        // The scaled column exists only when its plot is requested, though mode 1 fills
        // d.scaled_series either way.
        if (r.vector_scaled)
            value_column(obj, "ScaledSeries", host_output_msg_item(719, 6421), wv + 4, 3,
                         &d.scaled_series);  // "Scaled Series"
        end_columns(obj);
        return;
    }
    ZDLVOBJ* obj = d.vector_series;
    if (mode == 1 && obj) {
        const bool scaled = r.vector_scaled && g.cross_work;
        if (scaled) {
            // Each variable gets its own band, the first one on top. With 3 variables, number 1 is
            // scaled to 2 through 2.95 and number 3 to 0 through 0.95, which leaves a gap of 0.05
            // between neighbours.
            const double top = static_cast<double>(nvars - d.variable_number);
            rescale_series(g.work, n, top, top + 0.95, 0, g.cross_work, nullptr);
        }
        for (int32_t i = 0; i < n; ++i) {
            d.obs = i + 1;
            d.time = period_time(s, i);
            d.series = g.work[i];
            // Without the work array for scaling the rows are still added, with a missing scaled
            // value.
            d.scaled_series = scaled ? g.cross_work[i] : numeric::ordinary_missing();
            add_row(obj);
        }
        return;
    }
    if (mode != 2) return;
    // after a failed create the object gets no message; its graphs get no rows
    d.vector_series_ref = 0;
    // The reference was cleared just above, so when there is no object it stays 0 instead of
    // keeping the one from an earlier BY group.
    if (obj) {
        ZTSLABEL idlabel{};
        std::vector<Dynamic> dyn = {
            time_dyn(s),   dyn_text("Series", "Series", 6), id_dyn(s), idlabel_dyn(s, 6412, idlabel), idformat_dyn(s),
            idtype_dyn(s), dyn_int("NVARS", nvars),
        };
        append_settings(dyn, s, s->an.nlag);
        // Publishing comes after all rows here and stores the reference that the graphs below
        // read. The handle is released only after the object is closed.
        const uint64_t handle =
            publish_graph_data(s, obj, qm_templates::kVectorSeries, graph_data_hidden(s), dyn, &d.vector_series_ref);
        close_data(obj);
        release(s, handle);
        // Cleared so that a later mode 1 or 2 call without a new create does not touch the closed
        // object.
        d.vector_series = nullptr;
    }
    const int32_t height = plot_height(nvars);
    // The second reference comes from mode 2 of emit_statistics_summary, which has to run before
    // this point for the graphs to receive it.
    const GraphRefs refs = graph_refs(d.vector_series_ref, d.summary_ref_vector);
    for (const VectorPlot& p : kVector) {
        if (!(r.*p.flag)) continue;
        std::vector<Dynamic> values = {message_dyn("Title", p.kind.title)};
        if (p.stacked) values.push_back(dyn_int("HEIGHT", height));
        render_graph(s, p.kind.name, host_output_msg_item(719, p.kind.label), p.kind.templ, refs.refs, refs.count,
                     values);
    }
}

// One object spans the BY groups: mode 1 adds the periods of the current group, with all variables
// side by side in a row. The group counter is only read here, so it must be advanced before each
// mode 1 call.
void emit_by_vector_series_graphs(ZTSPROC* s, int mode) {
    const auto& r = s->req;
    ZTSDLV& d = s->dlv;
    if (r.byvector_none || !d.manager) return;
    ZTSGROUP& g = s->group;
    const int32_t nvars = s->nvar;
    if (mode == 0) {
        // The series columns are bound to slots of this array, so it must exist before the object
        // is created and must not move afterwards. Without it no object is made, and mode 2
        // renders with a data reference of 0.
        if (!g.out_values) return;
        d.by_vector_series = create_data(s, "BYVectorSeries", host_output_msg_item(719, 6600), -1,
                                         true);  // "BY Group Vector Series Values"
        ZDLVOBJ* obj = d.by_vector_series;
        if (!obj) return;
        // the per-period arrays have no capacity yet: both widths are 4
        const int32_t w =
            column_width_for_count(static_cast<int32_t>(std::min<int64_t>(g.capacity_periods, INT32_MAX)));
        column_count(obj, "BYGroupNumber", host_output_msg_item(719, 6605), DLVCOL_COUNT, w,
                     &d.by_group_counter);                            // "BY Group Number"
        obs_column(obj, host_output_msg_item(719, 6610), w, &d.obs);  // "Observation"
        time_column(s, obj, &d.time);
        for (int32_t i = 0; i < nvars; ++i) {
            char name[24];
            // Column names count positions in the VAR list, while the buffer is chosen by series
            // index. If the first VAR variable is series 2, column Series1 reads out_values[2].
            std::snprintf(name, sizeof name, "Series%d", static_cast<int>(i + 1));
            const ZTSSERIES& x = s->series[s->var_list[i]];
            std::vector<ZDLVATTR> it = {
                text_item(DLVATTR_TEMPLATE, literal("Series", 6)),
                text_item(DLVATTR_NAME, literal(name, -1)),
                text_item(DLVATTR_LABEL, literal(x.name.text, x.name.length)),
                int_item(DLVATTR_COLUMN_TYPE, DLVCOL_DOUBLE),
                int_item(DLVATTR_WIDTH, 11),
                int_item(DLVATTR_DECIMALS, 84),
                buffer_item(DLVATTR_BUFFER, &g.out_values[s->var_list[i]]),
            };
            send(obj, DLVMSG_DEFINE_COLUMN, it);
        }
        end_columns(obj);
        return;
    }
    ZDLVOBJ* obj = d.by_vector_series;
    if (mode == 1 && obj) {
        for (int32_t i = 0; i < g.periods; ++i) {
            d.obs = i + 1;
            d.time = period_time(s, i);
            // A single series is taken straight from the work array. With several, a whole record
            // of all series is read from the store into the bound slots.
            if (s->nseries == 1) {
                g.out_values[0] = g.work[i];
            } else if (read_store_record(s->store_a, i, s->nseries, g.out_values) != 0) {
                // A failed read turns the whole row missing, but the row is still added, so each
                // group keeps one row per period.
                std::fill(g.out_values, g.out_values + s->nseries, numeric::ordinary_missing());
            }
            add_row(obj);
        }
        return;
    }
    if (mode != 2) return;
    d.by_vector_series_ref = 0;
    if (obj) {
        char last[24];
        // First and Last name the ends of the column range; with 4 variables they are Series1 and
        // Series4.
        std::snprintf(last, sizeof last, "Series%d", static_cast<int>(nvars));
        ZTSLABEL idlabel{};
        std::vector<Dynamic> dyn = {
            time_dyn(s),
            dyn_text("First", "Series1", 7),
            dyn_text("Last", last, -1),
            id_dyn(s),
            idlabel_dyn(s, 6612, idlabel),
            idformat_dyn(s),
            idtype_dyn(s),
            dyn_int("NVARS", nvars),
            {"NBYGROUPS", count_item(DLVATTR_VALUE, d.by_group_counter)},
        };
        append_settings(dyn, s, s->an.nlag);
        const uint64_t handle = publish_graph_data(s, obj, qm_templates::kBYVectorSeries, graph_data_hidden(s), dyn,
                                                   &d.by_vector_series_ref);
        close_data(obj);
        release(s, handle);
        d.by_vector_series = nullptr;
    }
    // The height follows the number of BY groups, because each graph shows one variable across the
    // groups.
    const int32_t height = plot_height(d.by_group_counter);
    const GraphRefs refs = graph_refs(d.by_vector_series_ref, d.dataset_ref);
    for (int32_t i = 0; i < nvars; ++i) {
        ZTSSERIES& x = s->series[s->var_list[i]];
        char column[24];
        std::snprintf(column, sizeof column, "Series%d", static_cast<int>(i + 1));
        open_by_vector_group(s, &x);
        for (const VectorPlot& p : kByVector) {
            if (!(r.*p.flag)) continue;
            // All variables share one data object, so this dynamic variable tells the template
            // which column to draw.
            std::vector<Dynamic> values = {dyn_text("Series", column, -1)};
            // Label 6630 marks the plain series plot in kByVector, the only one that is also given
            // the variable's name and label.
            if (p.kind.label == 6630) {
                values.push_back(dyn_text("Variable", x.name.text, x.name.length));
                values.push_back(dyn_text("VariableLabel", x.label.text, x.label.length));
            }
            values.push_back(title_dyn(p.kind.title, x.name));
            if (p.stacked) values.push_back(dyn_int("HEIGHT", height));
            render_graph(s, p.kind.name, host_output_msg_item(719, p.kind.label), p.kind.templ, refs.refs, refs.count,
                         values);
        }
    }
    // Called with null once the loop is done, also when there are no variables, so the last
    // variable's group does not stay the current one.
    open_by_vector_group(s, nullptr);
}
