// Singular spectrum output: the matrix, singular-value, results and results-vector
// data objects (printed tables, or the internal graph data objects) and the three
// singular spectrum graphs.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "analyses/ssa.h"
#include "delivery/delivery.h"
#include "delivery/graph_data.h"
#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "numeric/values.h"

using namespace dlv;

namespace {

ZTSSSA* analysis(ZTSPROC* s) { return s->ssa_state; }

// The ID dynamic variables of the results objects.
void id_dyns(const ZTSPROC* s, std::vector<Dynamic>& out, ZTSLABEL& idlabel) {
    // The label storage belongs to the caller, which keeps it alive until publish_ssa has sent the
    // entries.
    out.insert(out.end(), {variable_dyn(s), variable_label_dyn(s), id_dyn(s), idlabel_dyn(s, 5611, idlabel),
                           idformat_dyn(s), idtype_dyn(s), integer_time_dyn(s), interval_dyn(s), seasonality_dyn(s)});
}

void counts_dyns(const ZTSSSA* a, std::vector<Dynamic>& out) {
    out.push_back({"NOBS", count_item(DLVATTR_VALUE, a->span)});
    out.push_back(dyn_int("WindowLength", a->window));
    out.push_back(dyn_int("NumberOfGroups", a->groups));
    out.push_back(dyn_double("Determinant", a->share_total));
}

// The cycle and season columns of the results objects (seasonality above 1).
void cycle_columns(ZTSPROC* s, ZDLVOBJ* d, int32_t seasonality) {
    // Both columns are bound to fields of the shared record, so a caller that defines them must
    // set o.cycle and o.season before each add_row.
    ZTSSSADLV& o = s->dlv.ssa;
    const int32_t w = column_width_for_count(s->group.periods);
    column_count(d, "Cycle", host_output_msg_item(719, 5622), DLVCOL_COUNT, w, &o.cycle);  // "Cycle"
    column_count(d, "Season", host_output_msg_item(719, 5623), DLVCOL_COUNT, column_width_for_count(seasonality),
                 &o.season);  // "Season"
}

// A generated column: its template first, then name, label, type 5, width, 84.
void generated_column(ZDLVOBJ* d, const char* templ, const char* name, void* label, int32_t width, double* field) {
    // The column is bound to the address in field, which must stay valid and hold the current
    // value each time a row is added.
    std::vector<ZDLVATTR> it = {
        text_item(DLVATTR_TEMPLATE, literal(templ, -1)),
        text_item(DLVATTR_NAME, literal(name, -1)),
        text_item(DLVATTR_LABEL, label),
        int_item(DLVATTR_COLUMN_TYPE, DLVCOL_DOUBLE),
        int_item(DLVATTR_WIDTH, width),
        int_item(DLVATTR_DECIMALS, 84),
        buffer_item(DLVATTR_BUFFER, field),
    };
    send(d, DLVMSG_DEFINE_COLUMN, it);
}

// Publish with HIDDEN (when hidden >= 0) after the data object, then the template.
uint64_t publish_ssa(ZTSPROC* s, ZTSSSAOUT& out, int hidden, const std::vector<Dynamic>& dyn) {
    // The handle item must stay first, because the result is read back from it[0] after the send.
    // It is reached by index since the vector may move its items while it grows.
    std::vector<ZDLVATTR> it = {object_item(DLVATTR_HANDLE, nullptr), object_item(DLVATTR_DATA_OBJECT, out.object)};
    // A negative hidden leaves the attribute out altogether, which differs from 0, where HIDDEN is
    // sent as false.
    if (hidden >= 0) it.push_back(bool_item(DLVATTR_HIDDEN, hidden != 0));
    it.push_back(text_item(DLVATTR_TEMPLATE, out.templ));
    for (const Dynamic& v : dyn) {
        it.push_back(text_item(DLVATTR_PROPERTY, literal(v.name, -1)));
        it.push_back(v.value);
    }
    // The manager gets the address of out.ref, so out has to be the lasting record in s->dlv.ssa:
    // the plot functions read the reference from there later.
    it.push_back(ref_out_item(DLVATTR_REF_OUT, &out.ref));
    send(s->dlv.manager, DLVMSG_PUBLISH, it);
    uint64_t h;
    std::memcpy(&h, it[0].value.bytes, 8);
    return h;
}

// Only the object and the handle are reset. The reference stays in the record, and the graphs
// rendered after this call depend on it.
void finish(ZTSPROC* s, ZTSSSAOUT& out) {
    close_data(out.object);
    release(s, out.handle);
    out.object = nullptr;
    out.handle = 0;
}

// Starts an output kind: the record cleared, its names made, the object created.
bool begin(ZTSPROC* s, ZTSSSAOUT& out, const char* name, const char* templ_name, bool internal, int label) {
    // Clearing the record also drops the reference of an earlier run, so a failed creation cannot
    // leave an old one behind for a plot.
    out = ZTSSSAOUT{};
    // The internal form changes only the object name. The template name is made with internal 0,
    // so the printed and the internal object share one template.
    make_ssa_output_names(s, name, 1, internal ? 1 : 0, &out.name, nullptr);
    make_ssa_output_names(s, templ_name, 1, 0, nullptr, &out.templ);
    std::vector<ZDLVATTR> it = {
        cstring_item(DLVATTR_CLASS, "wex", 3), cstring_item(DLVATTR_KIND, "data", 4),
        object_item(DLVATTR_CREATED, nullptr), int_item(DLVATTR_TAG148, -1),
        text_item(DLVATTR_NAME, out.name),     text_item(DLVATTR_LABEL, host_output_msg_item(719, label)),
    };
    // Index 2 is the position of the CREATED item in the list above; the two must change together.
    out.object = created(it, 2, send(s->dlv.manager, DLVMSG_CREATE, it));
    return out.object != nullptr;
}

// A printed object is never hidden. An internal one is hidden unless print_internal asks to see
// it.
int hidden_flag(const ZTSPROC* s, bool internal) { return internal ? (s->req.print_internal ? 0 : 1) : 0; }

// The season index of period p, or -1 without one.
int32_t season_of(const ZTSPROC* s, int64_t p) {
    // The index counts from 0 and the callers add 1 for display, so a period without an index
    // shows as season 0.
    return s->group.season_index && p >= 0 && p < s->group.periods ? s->group.season_index[p] : -1;
}

// Stores value v as element j of a row vector that the analysis keeps as raw memory.
void put(void* row, int32_t j, double v) { std::memcpy(static_cast<char*>(row) + 8 * static_cast<size_t>(j), &v, 8); }

}  // namespace

// Makes an object name, a template name or both, depending on which output pointer is given. Type
// 1 is a data object and type 2 a graph. "SSAResults" with type 1 and internal 1 gives the name
// "SSAResultsInternal"; "SSAResultsPlot" with type 2 gives the template
// "ZEQ.VELMORANTH.Graphics.SSAResultsPlot". An empty name sets the outputs to null, but without a
// manager they are not touched, so callers initialise them.
void make_ssa_output_names(ZTSPROC* s, const char* name, int type, int internal, void** out_name, void** out_templ) {
    if (!s || !s->dlv.manager) return;
    if (!name || !*name) {
        if (out_name) *out_name = nullptr;
        if (out_templ) *out_templ = nullptr;
        return;
    }
    ZTSFIELD<256>& prefix = s->dlv.ssa.prefix;
    const int length = static_cast<int>(std::strlen(name));
    char buffer[257];
    if (out_name) {
        const bool with_suffix = type == 1 && internal == 1;
        // The width passed for %*s is the length of the name itself, so no padding is added.
        int n = host_format_text(buffer, 257, with_suffix ? "%*sInternal" : "%*s", length, name);
        *out_name = literal(buffer, n < 0 ? 0 : n);
    }
    if (out_templ) {
        // The prefix is filled in on first use and then kept; one that is already set is left
        // alone. The count 14 must match the literal.
        if (prefix.length == 0) {
            std::memcpy(prefix.text, "ZEQ.VELMORANTH", 14);
            prefix.length = 14;
        }
        int n = host_format_text(buffer, 257, type == 2 ? "%*s.Graphics.%*s" : "%*s.%*s",
                                 static_cast<int>(prefix.length), prefix.text, length, name);
        *out_templ = literal(buffer, n < 0 ? 0 : n);
    }
}

// Sends one matrix as a table: 1 is the trajectory matrix, 2 the left and 3 the right one. Both
// print_ssa and print_internal must be set. The matrix columns are bound to one row buffer, which
// is refilled from the matrix before each row is added.
void emit_ssa_matrix(ZTSPROC* s, int which) {
    ZTSSSA* a = analysis(s);
    if (!s->req.print_ssa || !s->req.print_internal || !a || !s->dlv.manager) return;
    static const char* const kNames[] = {"SSATrajectoryMatrix", "SSALHSMatrix", "SSARHSMatrix"};
    static const int kLabels[] = {5504, 5500, 5502};
    if (which < 1 || which > 3) return;
    ZTSSSADLV& o = s->dlv.ssa;
    // the matrix is read only within the record's allocated sizes
    const int64_t L = a->window, K = a->K;
    const double* m = which == 1 ? a->trajectory : which == 2 ? a->left : a->right;
    // The right matrix has L rows and the other two have K; all have L columns. With K = 100 and L
    // = 12 that is 12 x 12 against 100 x 12. The counts are 64-bit so that rows * cols does not
    // overflow in the test below.
    const int64_t rows = which == 3 ? L : K, cols = L;
    const int64_t capacity =
        which == 3 ? static_cast<int64_t>(a->alloc_L) * a->alloc_L : static_cast<int64_t>(a->alloc_K) * a->alloc_L;
    // If the matrix, the row buffer or the sizes do not hold up, both counts become 0 and an
    // object without rows or matrix columns is still published.
    const bool usable = m && a->svd_work && rows > 0 && cols > 0 && cols <= a->alloc_L && rows * cols <= capacity;
    const int32_t nrows = usable ? static_cast<int32_t>(rows) : 0;
    const int32_t ncols = usable ? static_cast<int32_t>(cols) : 0;
    if (!begin(s, o.matrix, kNames[which - 1], "SSAMatrix", false, kLabels[which - 1])) return;
    ZDLVOBJ* d = o.matrix.object;
    column_count(d, "ROW", host_output_msg_item(719, 5510), DLVCOL_COUNT, column_width_for_count(nrows),
                 &o.row);  // "Row"
    // The work array of the analysis serves as the row buffer, so its earlier contents are
    // overwritten by the rows sent below.
    o.row_vector = a->svd_work;
    char first[33] = "", last[33] = "";
    for (int32_t j = 1; j <= ncols; ++j) {
        char name[33];
        std::snprintf(name, sizeof name, "Column%d", static_cast<int>(j));
        ZTSLABEL label{};
        const int n = host_message_text(label.text, 256, 719, 5511, static_cast<int>(j));
        generated_column(d, "MatrixColumns", name, literal(label.text, n < 0 ? 0 : n), 8, o.row_vector + (j - 1));
        // The first and last names go out as FirstColumn and LastColumn and bound the generated
        // set; with no columns both stay empty.
        if (j == 1) std::memcpy(first, name, sizeof name);
        std::memcpy(last, name, sizeof name);
    }
    end_columns(d);
    o.matrix.handle = publish_ssa(s, o.matrix, -1,
                                  {variable_dyn(s),
                                   variable_label_dyn(s),
                                   {"NROWS", count_item(DLVATTR_VALUE, nrows)},
                                   dyn_int("NCOLS", ncols),
                                   dyn_text("FirstColumn", first, -1),
                                   dyn_text("LastColumn", last, -1)});
    for (int32_t r = 0; r < nrows; ++r) {
        o.row = r + 1;
        // Rows lie one after another, cols values each, so row r starts at r * cols. With 12
        // columns the third row starts at element 24.
        std::memcpy(o.row_vector, m + static_cast<int64_t>(r) * cols, static_cast<size_t>(cols) * sizeof(double));
        add_row(d);
    }
    finish(s, o.matrix);
}

// Sends one row for each singular value with its shares. The printed form needs print_ssa; the
// internal form does not, because the plot calls it for its data.
void emit_ssa_singular_values(ZTSPROC* s, int internal) {
    ZTSSSA* a = analysis(s);
    if ((!internal && !s->req.print_ssa) || !a || !s->dlv.manager) return;
    ZTSSSADLV& o = s->dlv.ssa;
    const int32_t L = a->window;
    if (!begin(s, o.values, "SSASingularValues", "SSASingularValues", internal != 0, 5700)) return;
    ZDLVOBJ* d = o.values.object;
    column_count(d, "WindowIndex", host_output_msg_item(719, 5710), DLVCOL_INT, column_width_for_count(L),
                 &o.window_index);                                                                   // "Window Index"
    column_statistic(d, "SingularValue", host_output_msg_item(719, 5720), 9, 1, &o.singular_value);  // "Singular Value"
    const struct {
        const char* name;
        double* field;
    } unlabelled[] = {{"Percent", &o.percent},
                      {"CumulativePercent", &o.cumulative_percent},
                      {"PercentVar", &o.percent_var},
                      {"CumulativePercentVar", &o.cumulative_percent_var}};
    for (const auto& c : unlabelled) {
        std::vector<ZDLVATTR> it = {text_item(DLVATTR_NAME, literal(c.name, -1)),
                                    int_item(DLVATTR_COLUMN_TYPE, DLVCOL_DOUBLE), int_item(DLVATTR_WIDTH, 9),
                                    int_item(DLVATTR_TAG337, 1), buffer_item(DLVATTR_BUFFER, c.field)};
        send(d, DLVMSG_DEFINE_COLUMN, it);
    }
    end_columns(d);
    // the values shown: those before the first missing one
    const double* sv = a->singular;
    int32_t shown = 0;
    while (sv && shown < L && shown < a->alloc_L && !numeric::is_nonfinite_value(sv[shown])) ++shown;
    // The smallest value and the sum of squares need a pass of their own: MinSV is published ahead
    // of the rows, and each variance share divides by the complete sum. With no values shown,
    // min_sv stays at its large starting value.
    double min_sv = 1.7976931348623157e308, s2 = 0.0;
    for (int32_t i = 0; i < shown; ++i) {
        min_sv = std::fmin(min_sv, sv[i]);
        s2 += sv[i] * sv[i];
    }
    // 200 / L in doubles, at least 1 (1 for no window)
    const int32_t needle = L >= 1 ? static_cast<int32_t>(std::fmax(1.0, 200.0 / L)) : 1;
    std::vector<Dynamic> dyn = {variable_dyn(s), variable_label_dyn(s)};
    counts_dyns(a, dyn);
    dyn.push_back(dyn_double("MinSV", min_sv));
    // The width shrinks as the window grows: L = 24 gives 200 / 24 = 8.33, cut to 8, and from L =
    // 200 on it is 1.
    dyn.push_back(dyn_int("NeedleWidth", needle));
    o.values.handle = publish_ssa(s, o.values, hidden_flag(s, internal != 0), dyn);
    const double miss = numeric::ordinary_missing();
    const double T = a->singular_sum;
    constexpr double kTiny = 1.491668147e-154;
    double running = 0.0;
    for (int32_t i = 0; i < shown; ++i) {
        // With values 3 and 1 the sum of squares is 10, so the variance shares are 90 and 10 and
        // the running ones 90 and 100. With a singular_sum of 4 the plain shares are 75 and 25.
        running += sv[i] * sv[i];
        o.window_index = i + 1;
        o.singular_value = sv[i];
        o.percent = !numeric::is_nonfinite_value(T) && T > kTiny ? 100.0 * sv[i] / T : miss;
        // This share is not summed here but taken from the stored fractions, 0.75 becoming 75; a
        // missing fraction gives a missing value.
        o.cumulative_percent = a->shares && !numeric::is_nonfinite_value(a->shares[i]) ? 100.0 * a->shares[i] : miss;
        o.percent_var = s2 > kTiny ? 100.0 * sv[i] * sv[i] / s2 : miss;
        o.cumulative_percent_var = s2 > kTiny ? 100.0 * running / s2 : miss;
        add_row(d);
    }
    finish(s, o.values);
}

// Sends one row for each observation of the span, with the series less its mean and one column per
// group. The same function fills the printed table and the data object behind the group graphs.
void emit_ssa_results(ZTSPROC* s, int internal) {
    ZTSSSA* a = analysis(s);
    if ((!internal && !s->req.print_ssa) || !a || !s->dlv.manager) return;
    ZTSSSADLV& o = s->dlv.ssa;
    const int32_t seasonality = seasonality_in_effect(s);
    // The smaller of the two counts is used, so the loops over the groups stay within what was
    // allocated.
    const int32_t k = a->groups < a->alloc_groups ? a->groups : a->alloc_groups;
    if (!begin(s, o.results, "SSAResults", "SSAResults", internal != 0, 5600)) return;
    ZDLVOBJ* d = o.results.object;
    obs_column(d, host_output_msg_item(719, 5610), column_width_for_count(s->group.periods), &o.obs);  // "Observation"
    time_column(s, d, &o.time);
    if (seasonality > 1) cycle_columns(s, d, seasonality);
    column_items(d, "Series", literal(s->cur.name.text, s->cur.name.length),
                 {int_item(DLVATTR_COLUMN_TYPE, DLVCOL_DOUBLE), int_item(DLVATTR_WIDTH, 8),
                  int_item(DLVATTR_DECIMALS, 84), buffer_item(DLVATTR_BUFFER, &o.series)});
    // The group table is reused as a row of doubles: the generated columns point into it and put
    // writes each value as raw bytes. Without the table there are neither group columns nor group
    // values.
    o.group_row = reinterpret_cast<double*>(a->group_table);
    const bool groups = o.group_row != nullptr;
    char first[33] = "", last[33] = "";
    for (int32_t j = 1; groups && j <= k; ++j) {
        char name[33];
        std::snprintf(name, sizeof name, "Group%d", static_cast<int>(j));
        ZTSLABEL label{};
        const int n = host_message_text(label.text, 256, 719, 5631, static_cast<int>(j));
        generated_column(d, "GroupSeries", name, literal(label.text, n < 0 ? 0 : n), 8, o.group_row + (j - 1));
        if (j == 1) std::memcpy(first, name, sizeof name);
        std::memcpy(last, name, sizeof name);
    }
    end_columns(d);
    ZTSLABEL idlabel{};
    std::vector<Dynamic> dyn = {time_dyn(s), dyn_text("Series", "Series", 6)};
    id_dyns(s, dyn, idlabel);
    counts_dyns(a, dyn);
    dyn.push_back(dyn_text("FirstGroup", first, -1));
    dyn.push_back(dyn_text("LastGroup", last, -1));
    o.results.handle = publish_ssa(s, o.results, hidden_flag(s, internal != 0), dyn);
    const double miss = numeric::ordinary_missing();
    // The distance from the start of the series to its first analysed value. The reconstructed
    // components are indexed from the start of the series, so with an offset of 3 row 0 reads
    // element 3.
    const int64_t offset = a->first && a->series ? a->first - a->series : 0;
    int32_t cycle = 0, previous = -1;
    for (int32_t i = 0; a->first && i < a->span; ++i) {
        // The position of the row within the periods of the group: with span_first 10 and offset
        // 3, row 0 is period 13. Time and season are looked up by it, while obs counts from 1
        // within the span.
        const int64_t p = i + static_cast<int64_t>(s->cur.span_first) + offset;
        o.obs = i + 1;
        o.time = s->group.period_time && p < s->group.periods ? s->group.period_time[p] : miss;
        const double v = a->first[i];
        o.series =
            numeric::is_nonfinite_value(v) || numeric::is_nonfinite_value(a->mean_removed) ? miss : v - a->mean_removed;
        if (seasonality > 1) {
            const int32_t sidx = season_of(s, p);
            // The first row opens cycle 1 and a fall in the season index opens the next: indexes
            // 10, 11, 0, 1 give cycles 1, 1, 2, 2. A fall counts even if index 0 itself does not
            // occur.
            if (i == 0 || sidx < previous) ++cycle;
            previous = sidx;
            o.cycle = cycle;
            o.season = sidx + 1;
        }
        for (int32_t j = 0; groups && j < k; ++j)
            put(o.group_row, j, a->reconstructed && a->reconstructed[j] ? a->reconstructed[j][offset + i] : miss);
        add_row(d);
    }
    finish(s, o.results);
}

// Sends the groups stacked in one column instead of side by side: a span of 100 with 3 groups
// gives 300 rows, and obs starts again at 1 for each group. It has no printed form, so internal 0
// returns at once.
void emit_ssa_results_vector(ZTSPROC* s, int internal) {
    ZTSSSA* a = analysis(s);
    if (!internal || !a || !s->dlv.manager) return;
    ZTSSSADLV& o = s->dlv.ssa;
    const int32_t seasonality = seasonality_in_effect(s);
    const int32_t k = a->groups < a->alloc_groups ? a->groups : a->alloc_groups;
    if (!begin(s, o.vector, "SSAResultsVector", "SSAResultsVector", true, 5602)) return;
    ZDLVOBJ* d = o.vector.object;
    const int32_t w = column_width_for_count(s->group.periods);
    column_count(d, "GroupIndex", host_output_msg_item(719, 5622), DLVCOL_INT, w, &o.group_index);  // "Cycle"
    obs_column(d, host_output_msg_item(719, 5610), w, &o.obs);                                      // "Observation"
    time_column(s, d, &o.time);
    if (seasonality > 1) cycle_columns(s, d, seasonality);
    value_column(d, "Series", literal(s->cur.name.text, s->cur.name.length), 11, 84, &o.series);
    value_column(d, "GroupSeries", host_output_msg_item(719, 5632), 11, 84, &o.group_series);  // "Group Series"
    end_columns(d);
    ZTSLABEL idlabel{};
    std::vector<Dynamic> dyn = {time_dyn(s), dyn_text("Series", "Series", 6),
                                dyn_text("GroupSeries", "GroupSeries", 11)};
    id_dyns(s, dyn, idlabel);
    counts_dyns(a, dyn);
    o.vector.handle = publish_ssa(s, o.vector, hidden_flag(s, true), dyn);
    const double miss = numeric::ordinary_missing();
    const int64_t offset = a->first && a->series ? a->first - a->series : 0;
    // When the series or the components are absent the loop is skipped, and the object goes out
    // without rows.
    for (int32_t j = 0; a->first && a->reconstructed && j < k; ++j) {
        o.group_index = j + 1;
        // Starts again for each group, so the cycle numbers repeat from group to group like the
        // observations.
        int32_t cycle = 0;
        for (int32_t i = 0; i < a->span; ++i) {
            const int64_t p = i + static_cast<int64_t>(s->cur.span_first) + offset;
            o.obs = i + 1;
            o.time = s->group.period_time && p < s->group.periods ? s->group.period_time[p] : miss;
            o.series = a->first[i];  // the mean is not removed here
            if (seasonality > 1) {
                const int32_t sidx = season_of(s, p);
                // A new cycle starts at season index 0 here, not at a fall in the index as in
                // emit_ssa_results. A first row with index 0 still counts once.
                if (i == 0 || sidx == 0) ++cycle;
                o.cycle = cycle;
                o.season = sidx + 1;
            }
            // A group without a component still gets its rows, with the value missing.
            o.group_series = a->reconstructed[j] ? a->reconstructed[j][offset + i] : miss;
            add_row(d);
        }
    }
    finish(s, o.vector);
}

namespace {

// The plots need a manager, and plots_none wins over plots_ssa when both are set.
bool ssa_plots(const ZTSPROC* s) { return s && s->dlv.manager && !s->req.plots_none && s->req.plots_ssa; }

// Draws one graph from a single data object. The list holds the address of the local ref, which is
// enough because the send takes place before the function returns.
void render_one(ZTSPROC* s, ZDLVREF ref, const char* graph, int label, int title) {
    void* name = nullptr;
    void* templ = nullptr;
    make_ssa_output_names(s, graph, 2, 0, &name, &templ);
    std::vector<ZDLVATTR> it = {
        text_item(DLVATTR_NAME, name),
        text_item(DLVATTR_LABEL, host_output_msg_item(719, label)),
        text_item(DLVATTR_TEMPLATE, templ),
        refs_item(DLVATTR_DATA_REFS, &ref, 1),
        text_item(DLVATTR_PROPERTY, literal("Title", 5)),
        text_item(DLVATTR_VALUE,
                  host_output_msg_item_args(719, title, static_cast<int>(s->cur.name.length), s->cur.name.text)),
    };
    send(s->dlv.manager, DLVMSG_RENDER_GRAPH, it);
}

}  // namespace

void emit_ssa_singular_values_plot(ZTSPROC* s) {
    if (!ssa_plots(s)) return;
    // The data must be sent first: this call sets the reference that the next line hands to the
    // graph.
    emit_ssa_singular_values(s, 1);
    render_one(s, s->dlv.ssa.values.ref, "SSASingularValuesPlot", 5750, 5751);
}

void emit_ssa_results_plots(ZTSPROC* s) {
    if (!ssa_plots(s)) return;
    emit_ssa_results(s, 1);
    const ZDLVREF ref = s->dlv.ssa.results.ref;
    void* name = nullptr;
    void* templ = nullptr;
    make_ssa_output_names(s, "SSAResultsPlot", 2, 0, &name, &templ);
    // One graph is drawn per group, all from the same data object and under the same name and
    // template; the label, the GroupSeries column and CombinedLabel change with g. Without an
    // analysis record no graph is drawn.
    for (int32_t g = 1; analysis(s) && g <= analysis(s)->groups; ++g) {
        char column[33];
        // The text must match the column names made in emit_ssa_results, as in "Group3" for the
        // third group, since GroupSeries selects the column by name.
        const int n = host_format_text(column, 33, "Group%i", static_cast<int>(g));
        std::vector<ZDLVATTR> it = {
            text_item(DLVATTR_NAME, name),
            text_item(DLVATTR_LABEL, host_output_msg_item_args(719, 5650, static_cast<int>(g))),
            text_item(DLVATTR_TEMPLATE, templ),
            refs_item(DLVATTR_DATA_REFS, &ref, 1),
            text_item(DLVATTR_PROPERTY, literal("Title", 5)),
            text_item(DLVATTR_VALUE,
                      host_output_msg_item_args(719, 5651, static_cast<int>(s->cur.name.length), s->cur.name.text)),
            text_item(DLVATTR_PROPERTY, literal("GroupSeries", 11)),
            text_item(DLVATTR_VALUE, literal(column, n < 0 ? 0 : n)),
            text_item(DLVATTR_PROPERTY, literal("CombinedLabel", 13)),
            text_item(DLVATTR_VALUE, host_output_msg_item_args(719, 5662, static_cast<int>(g))),
        };
        send(s->dlv.manager, DLVMSG_RENDER_GRAPH, it);
    }
}

void emit_ssa_results_vector_plot(ZTSPROC* s) {
    if (!ssa_plots(s)) return;
    // The stacked object holds all groups, so a single graph is drawn here instead of one per
    // group.
    emit_ssa_results_vector(s, 1);
    render_one(s, s->dlv.ssa.vector.ref, "SSAResultsVectorPlot", 5652, 5661);
}
