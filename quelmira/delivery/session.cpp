// The output-delivery session of a step and its output groups.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "delivery/delivery.h"
#include "delivery/graph_data.h"
#include "delivery/protocol.h"
#include "frame/abi/template_paths.h"
#include "frame/host_calls.h"
#include "frame/plot_requests.h"
#include "frame/runstate.h"
#include "frame/runtime.h"
#include "intervals/intervals.h"
#include "numeric/values.h"

using namespace dlv;

namespace {

// True for NaN and both infinities; a date that fails this way gets no entry in the factoids.
bool nonfinite(double v) { return !std::isfinite(v); }

// The label of a variable's group, made once a step for each series.
void* variable_group_label(ZTSPROC* s, const ZTSSERIES& series) {
    // Must be a reference: the label made below is stored in the step's own record, where the next
    // BY group finds it.
    ZTSDLVSERIES& k = series_texts(s, series);
    if (!k.group_label)
        k.group_label = host_output_msg_item_args(719, 5001, static_cast<int>(series.name.length), series.name.text);
    return k.group_label;
}

// The texts of the two by-variable groups: "Variable" by "_NAME_" and
// "CrossVariable" by "_CROSS_".
enum VariableGroupText : size_t { kVariableGroup, kNameBy, kCrossGroup, kCrossBy, kVariableGroupTexts };
// Indexed by VariableGroupText, so the order must follow the enum. The asserts check only the
// sizes: the first that no text is absent, the second that the step's array has room for the item
// kept_texts stores for each.
constexpr KeptText kVariableGroupText[] = {{"Variable", 0}, {"_NAME_", 0}, {"CrossVariable", 0}, {"_CROSS_", 0}};
static_assert(std::size(kVariableGroupText) == kVariableGroupTexts);
static_assert(kVariableGroupTexts <= std::size(ZTSDLVKEPT{}.variable_group));

// A by-variable group: "Variable" by "_NAME_" or "CrossVariable" by "_CROSS_".
ZDLVOBJ* open_by_variable_group(ZTSPROC* s, bool cross, const ZTSSERIES& series) {
    void* const* t = kept_texts(s->dlv.kept.variable_group, kVariableGroupText);
    ZDLVATTR it[] = {
        object_item(DLVATTR_CREATED, nullptr),
        text_item(DLVATTR_NAME, t[cross ? kCrossGroup : kVariableGroup]),
        text_item(DLVATTR_BY_NAME, t[cross ? kCrossBy : kNameBy]),
        bool_item(DLVATTR_TAG286, true),
        bool_item(DLVATTR_TAG436, true),
        bool_item(DLVATTR_TAG435, false),
        text_item(DLVATTR_LABEL, variable_group_label(s, series)),
    };
    // CREATED must stay the first item, because the new group is read back from it[0]. The result
    // is 0 when the send fails. Callers check the manager before they come here.
    return created(it[0], send(s->dlv.manager, DLVMSG_OPEN_GROUP, it, std::size(it)));
}

// The Variable factoid's texts: template, name and label, the entries' labels and
// the Nobs property.
enum VariableText : size_t {
    // Indexes into kVariableText and into the items made from it. A new entry needs the same
    // position in both lists, and enough room in the step's kept array.
    kVariableTemplate,
    kVariableName,
    kVariableLabel,
    kVariableNameEntry,
    kVariableLabelEntry,
    kVariableStart,
    kVariableEnd,
    kVariableNobs,
    kVariableNobsProperty,
    kVariableTexts
};
// A null text means that the item comes from the catalogue message beside it; those numbers are
// also gathered by delivery_table_messages.
constexpr KeptText kVariableText[] = {
    {qm_templates::kVariable, 0},
    {"Variable", 0},
    {nullptr, 5020},
    {nullptr, 5021},
    {nullptr, 5022},
    {nullptr, 5023},
    {nullptr, 5024},
    {nullptr, 5025},  // "Number of Observations", also the Nobs property's text
    {"Nobs", 0},
};
static_assert(std::size(kVariableText) == kVariableTexts);
static_assert(kVariableTexts <= std::size(ZTSDLVKEPT{}.variable));

// A plain group (analysis category or thumbnail kind).
ZDLVOBJ* open_named_group(ZTSPROC* s, const char* name, int label_message) {
    // Name and label go through the step's text store, so reopening the same group for another
    // variable or BY group reuses the items. The length -1 reads the name up to its NUL.
    ZDLVATTR it[] = {
        object_item(DLVATTR_CREATED, nullptr),
        text_item(DLVATTR_NAME, literal(s, name, -1)),
        bool_item(DLVATTR_TAG435, false),
        text_item(DLVATTR_LABEL, msg(s, label_message)),
    };
    return created(it[0], send(s->dlv.manager, DLVMSG_OPEN_GROUP, it, std::size(it)));
}

// Takes the pointer by reference so that the caller's field is cleared along with the destroy. A
// second call on the same field then does nothing, and the openers can call it without knowing
// whether a group is open.
void close_group(ZDLVOBJ*& group) {
    if (!group) return;
    destroy(group);
    group = nullptr;
}

// The code is what callers pass to choose a group; name and label are what the host receives.
struct NamedGroup {
    int code;
    const char* name;
    int label;
};

// The groups of the analysis categories and the thumbnail kinds, with their labels.
const NamedGroup kAnalysisGroups[] = {
    {10, "Correlations", 5031},
    {20, "Decompositions", 5032},
    {50, "SSA", 5034},
    {60, "Fourier", 5035},
};
// The labels are the same message numbers as those of the matching plots in series_graphs.cpp, for
// example 6291 for both ACFNORM and ACFNORMPlot, so a change in one place belongs in the other
// too.
const NamedGroup kThumbnailGroups[] = {
    {1, "Series", 6230},    {2, "Residuals", 6231}, {11, "ACFNORM", 6291}, {12, "PACFNORM", 6292},
    {13, "IACFNORM", 6293}, {14, "WNLPROB", 6284},  {21, "SA", 6851},      {22, "PCSA", 6852},
    {23, "TCC", 6853},      {24, "SIC", 6854},      {25, "SC", 6855},      {26, "TCS", 6856},
    {27, "IC", 6857},       {28, "TC", 6861},       {29, "CC", 6862},
};

}  // namespace

// Collects the catalogue message numbers of the group tables, the Variable factoid and three other
// table families. The list is built once and kept, so the span stays valid. Adding a row to one of
// the tables here extends it with no further change.
std::span<const int> delivery_table_messages() {
    static const std::vector<int> numbers = [] {
        std::vector<int> v;
        for (const NamedGroup& g : kAnalysisGroups) v.push_back(g.label);
        for (const NamedGroup& g : kThumbnailGroups) v.push_back(g.label);
        // Only entries without a literal text carry a message number; the 0 beside a literal must
        // not get into the list.
        for (const KeptText& k : kVariableText)
            if (!k.text) v.push_back(k.message);
        for (std::span<const int> more :
             {decomposition_table_messages(), statistic_table_messages(), distribution_table_messages()})
            v.insert(v.end(), more.begin(), more.end());
        return v;
    }();
    return numbers;
}

// Starts the host's output, creates the manager, sets its attributes, asks whether graphics are
// available and sends the DataSet factoid. The manager is what the group openers test, so a start
// or create that fails turns them into calls that open nothing. It has to run before them.
void open_delivery_session(ZTSPROC* s) {
    ZTSDLV& d = s->dlv;
    if (requests::no_requests(s)) return;
    void* session = qm::host_record()->session ? qm::host_record()->session->session_object : nullptr;
    int32_t st = host_output_start(reinterpret_cast<void**>(&d.interface), session);
    if (st < 0) {
        // the step's output ends here: the manager stays 0 and nothing more is sent
        host_report_status(0, st);
        host_set_status(st, 0);
        d.interface = nullptr;
        return;
    }
    std::vector<ZDLVATTR> it = {
        cstring_item(DLVATTR_CLASS, "wex", 3),
        cstring_item(DLVATTR_KIND, "manager", 7),
        object_item(DLVATTR_CREATED, nullptr),
        int_item(DLVATTR_CATALOGUE, 719),
    };
    // This is the first message, with no object yet to send it to, so it goes through the
    // interface with a null object and its status is checked here instead of in send. A start that
    // gave no interface takes DLV_NO_METHOD without a call.
    st = d.interface ? invoke_method(d.interface, nullptr, DLVMSG_CREATE, static_cast<int64_t>(it.size()), it.data())
                     : DLV_NO_METHOD;
    if (st < 0) {
        host_report_status(0, st);
        host_set_status(st, 0);
        return;
    }
    // Index 2 is the position of the CREATED item in the array above; the two must change
    // together.
    d.manager = created(it, 2, st);
    if (!d.manager) return;

    std::vector<ZDLVATTR> attrs = {
        int_item(DLVATTR_TAG440, 1), bool_item(DLVATTR_TAG2558, true), int_item(DLVATTR_TAG148, -1),
        text_item(DLVATTR_TAG577, host_output_msg_item(719, 5050)),  // "The VELMORANTH Procedure"
    };
    send(d.manager, DLVMSG_SET_PROC_ATTRS, attrs);

    if (!requests::no_plot_requests(s)) {
        // The host writes its answer into this item. It starts as false, so an answer that is
        // never written counts as no graphics.
        std::vector<ZDLVATTR> get = {bool_item(DLVATTR_GRAPHICS, false)};
        call_slot(d.manager, DLVOP_GET, get);
        // The flag is taken from byte 4 of the item's value and reduced to 0 or 1. Later it
        // decides whether the factoids store references for graphs.
        d.graphics = get[0].value.bytes[4] != 0 ? 1 : 0;
        if (!d.graphics) {
            // Read before the requests are cleared, since clearing also drops the count tables;
            // afterwards it could no longer be told whether the user had asked for them and needs
            // the second message.
            const bool counts = !s->req.count_none;
            requests::clear_plot_requests(s);
            host_message(719, 3090);
            if (counts) host_message(719, 3095);  // "The count-distribution tables ... are left out too ..."
        }
    }

    // the DataSet factoid
    const ZTSDSLOT& data = s->ds[DS_DATA];
    // The result needs no check: if the create fails the object is 0 and the later messages to it
    // are skipped.
    ZDLVOBJ* f = create_factoid(s, qm_templates::kDataSet, "DataSet", 5010);
    entry_text(s, f, 5011, data.display_name.text, data.display_name.length);
    entry_text(s, f, 5012, data.label.text, data.label.length);
    if (s->id.id_given) {
        if (s->id_name.length > 0) entry_text(s, f, 5013, s->id_name.text, s->id_name.length);
        // the interval as written (the statement reader keeps its name)
        if (s->id.interval_text.length > 0)
            entry_text(s, f, 5014, s->id.interval_text.text, s->id.interval_text.length);
        else if (s->id.interval_name.length > 0)
            entry_text(s, f, 5014, s->id.interval_name.text, s->id.interval_name.length);
        if (!nonfinite(s->id.start))
            entry_double(s, f, 5015, s->id.start, s->id.format_name.text, s->id.format_name.length, s->id.format_width);
        if (!nonfinite(s->id.end))
            entry_double(s, f, 5016, s->id.end, s->id.format_name.text, s->id.format_name.length, s->id.format_width);
    }
    // A seasonality below 1 is shown as 1, so 0 gives 1 while 12 stays 12.
    int32_t season = seasonality_in_effect(s);
    entry_int(s, f, 5017, season < 1 ? 1 : season, DLVTYPE_INT);
    close_factoid(f, d.graphics ? &d.dataset_ref : nullptr);
}

void close_delivery_session(ZTSPROC* s) {
    // the manager's destroy also closes the groups still open
    if (s->dlv.manager) destroy(s->dlv.manager);
}

// Moves the output on to the next variable: closes the previous group, opens one for this series
// and describes it in a Variable factoid. A null series only closes the old group.
void open_variable_group(ZTSPROC* s, ZTSSERIES* series) {
    ZTSDLV& d = s->dlv;
    const auto& r = s->req;
    if (r.print_none && r.plots_none && r.cross_none && r.count_none) return;
    close_group(d.variable_group);
    if (!series || !d.manager) return;
    // Without a format from the user, a datetime ID gets one chosen from this series' first and
    // last times. It is written into the step's ID fields, replacing the previous variable's
    // choice, and must be settled before the start and end entries below use it.
    if (s->id.is_datetime && !s->id.format_given) {
        int16_t length = 0, width = 0, narrow = 0;
        zint_choose_time_format(&s->id.interval, series->first_time, series->last_time, s->id.format_name.text, &length,
                                &width, &narrow);
        s->id.format_name.length = length;
        s->id.format_width = width;
    }
    d.variable_group = open_by_variable_group(s, false, *series);
    // When a printed summary is the only output, the group is opened but gets no factoid.
    if (r.plots_none && r.cross_none && r.count_none && (r.summary_only || r.print_none)) return;

    void* const* t = kept_texts(d.kept.variable, kVariableText);
    ZDLVOBJ* f = create_factoid(s, t[kVariableTemplate], t[kVariableName], t[kVariableLabel]);
    if (!f) return;
    ZTSDLVSERIES& texts = series_texts(s, *series);
    // Made once for each series and kept, so later BY groups send the same item again.
    if (!texts.label) texts.label = literal(series->label.text, series->label.length);
    entry_text(f, t[kVariableNameEntry], series_name_text(s, *series), series->name.length);
    entry_text(f, t[kVariableLabelEntry], texts.label, series->label.length);
    if (s->id.id_given) {
        // the format may change from variable to variable (chosen from its times)
        void* format = nullptr;
        // Made when at least one of the two dates is finite. Otherwise it stays null and neither
        // entry below uses it.
        if (!nonfinite(series->first_time) || !nonfinite(series->last_time))
            format = literal(s, s->id.format_name.text, s->id.format_name.length);
        if (!nonfinite(series->first_time))
            entry_double(f, t[kVariableStart], series->first_time, format, s->id.format_width);
        if (!nonfinite(series->last_time))
            entry_double(f, t[kVariableEnd], series->last_time, format, s->id.format_width);
    }
    const int64_t obs = s->group.observations;
    // The count is 64 bits wide but the entry takes 32, so larger counts are capped: 3000000000 is
    // sent as 2147483647.
    entry_int(f, t[kVariableNobs], obs > INT32_MAX ? INT32_MAX : static_cast<int32_t>(obs), DLVTYPE_COUNT);
    factoid_property(f, t[kVariableNobsProperty], t[kVariableNobs]);
    // The reference is stored only when graphics are available; the series plots pass it on
    // together with their data reference.
    close_factoid(f, d.graphics ? &d.variable_ref : nullptr);
}

// The cross group has its own field, so opening one leaves the variable's group open. Unlike
// open_variable_group it sends no factoid and does not choose a time format.
void open_cross_variable_group(ZTSPROC* s, ZTSSERIES* series) {
    ZTSDLV& d = s->dlv;
    if (s->req.cross_none) return;
    close_group(d.cross_group);
    if (!series || !d.manager) return;
    d.cross_group = open_by_variable_group(s, true, *series);
}

// Replaces the open analysis group. The old one is closed before the lookup, so a code that is not
// in the table, such as 0, simply leaves no group open.
void open_analysis_group(ZTSPROC* s, int code) {
    ZTSDLV& d = s->dlv;
    const auto& r = s->req;
    if (r.plots_none && r.cross_none && r.count_none) return;
    close_group(d.analysis_group);
    if (!d.manager) return;
    for (const NamedGroup& g : kAnalysisGroups)
        if (g.code == code) d.analysis_group = open_named_group(s, g.name, g.label);
}

// Works like open_analysis_group, but with the thumbnail table, its own field and only the
// thumbnail request as its condition. A kind not in the table just closes the open group.
void open_thumbnail_group(ZTSPROC* s, int kind) {
    ZTSDLV& d = s->dlv;
    if (s->req.thumb_none) return;
    close_group(d.thumbnail_group);
    if (!d.manager) return;
    for (const NamedGroup& g : kThumbnailGroups)
        if (g.code == kind) d.thumbnail_group = open_named_group(s, g.name, g.label);
}

// Shares the variable_group field with open_variable_group, so each closes what the other opened
// and only one such group is held at a time. It sends the group alone, without the Variable
// factoid.
void open_by_vector_group(ZTSPROC* s, ZTSSERIES* series) {
    ZTSDLV& d = s->dlv;
    if (s->req.byvector_none) return;
    close_group(d.variable_group);
    if (!series || !d.manager) return;
    d.variable_group = open_by_variable_group(s, false, *series);
}
