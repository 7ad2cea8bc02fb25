// The count graphs of a variable: the FrequencyAnalysis and DiscreteDistribution
// graph data objects and their plots.
#include <cmath>

#include "delivery/delivery.h"
#include "delivery/graph_data.h"
#include "distributions/fit.h"
#include "distributions/freq.h"
#include "frame/abi/template_paths.h"
#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "numeric/values.h"

using namespace dlv;

namespace {

// The distribution of a fitted code: its name, title message and whether it is
// zero-modified.
struct Fitted {
    // Published with the graph data as the Distribution dynamic.
    const char* name;
    // A message number of set 719; it labels the graph and is also its Title.
    int title;
    // Adds the separate zero columns, the second plot template and the Thickness2 dynamic.
    bool zero_modified;
};
// The order is a contract: emit_discrete_distribution indexes by fitted_code - 1, so code 5 must
// be POISSON. It rejects codes outside 1 .. 7 first, which keeps the index inside the table.
constexpr Fitted kFitted[] = {
    {"BINOMIAL", 7030, false}, {"ZMBINOMIAL", 7031, true}, {"GEOMETRIC", 7032, false},   {"ZMGEOMETRIC", 7033, true},
    {"POISSON", 7034, false},  {"ZMPOISSON", 7035, true},  {"NEGBINOMIAL", 7036, false},
};

// The rows must keep the order of the wanted flags in emit_frequency_analysis: both statistics
// together, counts, values.
constexpr GraphKind kFrequency[] = {
    {"FrequencyAnalysisPlot", 6930, qm_templates::kFrequencyAnalysisPlot, 6930},
    {"FrequencyCountsPlot", 6931, qm_templates::kFrequencyCountsPlot, 6931},
    {"FrequencyValuesPlot", 6932, qm_templates::kFrequencyValuesPlot, 6932},
};

// 200 / count in integers, at least 1 (1 for no values at all).
int32_t thickness(int32_t count) {
    if (count < 1) return 1;
    // 10 values give a thickness of 20; 300 values give 0 by integer division, which the next line
    // raises to 1.
    const int32_t t = 200 / count;
    return t < 1 ? 1 : t;
}

}  // namespace

// Lists every plot these routines can render: the three frequency plots, one per fitted
// distribution and one more per zero-modified one, 13 in all. The vector is built on the first
// call and lives until the program ends, so the returned span stays valid.
std::span<const GraphKind> dlv::distribution_graph_kinds() {
    static const std::vector<GraphKind> kinds = [] {
        std::vector<GraphKind> v(std::begin(kFrequency), std::end(kFrequency));
        for (const Fitted& f : kFitted) {
            // A zero-modified distribution is entered under both plot names with the same title,
            // once with each template.
            v.push_back({"ProbabilityDistribution", f.title, qm_templates::kProbabilityDistribution, f.title});
            if (f.zero_modified)
                v.push_back({"ZeroModifiedDistribution", f.title, qm_templates::kZeroModifiedDistribution, f.title});
        }
        return v;
    }();
    return kinds;
}

// Sends the distinct values with their counts as one data object, then draws the requested plots
// over it. The columns are bound to local variables, so each row is sent by setting those
// variables and calling add_row.
void emit_frequency_analysis(ZTSPROC* s) {
    const auto& r = s->req;
    ZTSDLV& d = s->dlv;
    const auto* table = s->freq;
    if (r.count_none || !table || !d.manager) return;
    const int32_t D = table->distinct;
    int32_t index = 0, count = 0;
    double value = 0.0;
    // Cleared first so that a reference from an earlier graph is not reused when no object is
    // created here; publish_graph_data receives its address.
    d.graph_ref = 0;
    ZDLVOBJ* obj = create_data(
        s, "FrequencyAnalysis",
        host_output_msg_item_args(719, 6901, static_cast<int>(s->cur.name.length), s->cur.name.text), -1, false);
    if (obj) {
        column_count(obj, "Index", host_output_msg_item(719, 6910), DLVCOL_COUNT, column_width_for_count(D),
                     &index);  // "Index"
        column_count(obj, "Counts", host_output_msg_item(719, 6911), DLVCOL_COUNT,
                     column_width_for_count(table->summary.nobs),  // "Counts"
                     &count);
        column_statistic(obj, "Values", host_output_msg_item(719, 6912), 9, 1, &value);  // "Values"
        end_columns(obj);
        // Publishing comes after the columns are ended and before the first row.
        const uint64_t handle =
            publish_graph_data(s, obj, qm_templates::kFrequencyAnalysis, graph_data_hidden(s),
                               {variable_dyn(s), {"NumberOfValues", count_item(DLVATTR_VALUE, D)}}, &d.graph_ref);
        // If either array is absent the loop does not run, and the object is closed without rows.
        for (int32_t i = 0; i < D && table->counts && table->values; ++i) {
            index = i + 1;
            count = table->counts[i];
            value = table->values[i];
            add_row(obj);
        }
        // The object is closed before the handle from publishing is released.
        close_data(obj);
        release(s, handle);
    }
    if (D < 1) return;  // nothing to draw: no frequency plots
    // Built only now, because graph_ref may have been filled while publishing.
    const GraphRefs refs = graph_refs(d.graph_ref, d.variable_ref);
    // The flags match kFrequency by position. A request for both counts and values draws all three
    // plots; a request for one draws just that plot.
    const bool wanted[] = {r.count_counts && r.count_values, r.count_counts != 0, r.count_values != 0};
    for (size_t k = 0; k < 3; ++k) {
        if (!wanted[k]) continue;
        const GraphKind& g = kFrequency[k];
        render_graph(s, g.name, host_output_msg_item(719, g.label), g.templ, refs.refs, refs.count,
                     {message_dyn("Title", g.title), dyn_int("Thickness", thickness(D))});
    }
}

// Sends observed and expected counts with their probabilities for each value 0 .. L - 1 of the
// selected fit, then draws the histogram if it was requested.
void emit_discrete_distribution(ZTSPROC* s) {
    const auto& r = s->req;
    ZTSDLV& d = s->dlv;
    const auto* fit = s->dfit;
    if (r.count_none || !fit || !d.manager) return;
    const int32_t L = fit->fitted_L;
    // Nothing is delivered without values or without a code that kFitted covers; the code indexes
    // both kFitted and the fit's blocks below.
    if (L < 1 || fit->fitted_code < 1 || fit->fitted_code > 7) return;
    // every per-value array must hold L values
    if (fit->capacity < L || !fit->probabilities || !fit->observed || !fit->expected || !fit->lower_probabilities ||
        !fit->upper_probabilities || !fit->chisq || !fit->pvalue)
        return;
    const Fitted& f = kFitted[fit->fitted_code - 1];
    const ZTSDRES& block = fit->blocks[fit->fitted_code - 1];
    const int32_t N = fit->fitted_N;
    const double miss = numeric::ordinary_missing();
    const bool limits = fit->fitted_code == DIST_POISSON;
    void* title = host_output_msg_item(719, f.title);

    int32_t index = 0, value = 0;
    // The zero variables start as missing and are set again for every row, even when their columns
    // are not defined.
    double observed_zero = miss, expected_zero = miss, observed = 0, expected = 0, expected_lower = 0,
           expected_upper = 0, probability = 0, probability_lower = 0, probability_upper = 0, chisq = 0, pvalue = 0;
    d.graph_ref = 0;
    ZDLVOBJ* obj = create_data(
        s, "DiscreteDistribution",
        host_output_msg_item_args(719, 7001, static_cast<int>(s->cur.name.length), s->cur.name.text), -1, false);
    if (obj) {
        const int32_t wl = column_width_for_count(L);
        // Observed counts cannot need more digits than their total N, while Index and Value are
        // sized by L.
        const int32_t wn = column_width_for_count(N);
        column_count(obj, "Index", host_output_msg_item(719, 7010), DLVCOL_COUNT, wl, &index);  // "Index"
        column_count(obj, "Value", host_output_msg_item(719, 7011), DLVCOL_COUNT, wl, &value);  // "Value"
        // These columns must be declared before end_columns, so the choice rests on the
        // distribution and not on the rows.
        if (f.zero_modified) {
            value_column(obj, "ObservedZero", host_output_msg_item(719, 7013), wn, 0,
                         &observed_zero);  // "Observed Zero"
            column_statistic(obj, "ExpectedZero", host_output_msg_item(719, 7018), 9, 1,
                             &expected_zero);  // "Expected Zero"
        }
        value_column(obj, "Observed", host_output_msg_item(719, 7012), wn, 0, &observed);     // "Observed"
        column_statistic(obj, "Expected", host_output_msg_item(719, 7015), 9, 1, &expected);  // "Expected"
        column_statistic(obj, "ExpectedLower", host_output_msg_item(719, 7016), 9, 1,
                         &expected_lower);  // "Expected Lower Limit"
        column_statistic(obj, "ExpectedUpper", host_output_msg_item(719, 7017), 9, 1,
                         &expected_upper);  // "Expected Upper Limit"
        column_formatted(obj, "Probability", host_output_msg_item(719, 7020), "PVALUE6.", 8, -1,
                         &probability);  // "Probability"
        column_formatted(obj, "ProbabilityLower", host_output_msg_item(719, 7021), "PVALUE6.", 8,
                         -1,  // "Lower Probability"
                         &probability_lower);
        column_formatted(obj, "ProbabilityUpper", host_output_msg_item(719, 7022), "PVALUE6.", 8,
                         -1,  // "Upper Probability"
                         &probability_upper);
        column_statistic(obj, "ChiSquare", host_output_msg_item(719, 7025), 9, 1, &chisq);  // "Chi-Square"
        column_formatted(obj, "ChiSquareProb", host_output_msg_item(719, 7026), "PVALUE6.", 8, -1,
                         &pvalue);  // "Chi-Square Probability"
        end_columns(obj);
        const uint64_t handle = publish_graph_data(
            s, obj, qm_templates::kDiscreteDistribution, graph_data_hidden(s),
            {variable_dyn(s), dyn_text("Distribution", f.name, -1), {"NumberOfValues", count_item(DLVATTR_VALUE, L)}},
            &d.graph_ref);
        // Value starts at 0 while Index starts at 1, so the row for value 0 has index 1.
        for (int32_t v = 0; v < L; ++v) {
            index = v + 1;
            value = v;
            probability = fit->probabilities[v];
            // only POISSON has probabilities at the limits of its parameter
            probability_lower = limits ? fit->lower_probabilities[v] : miss;
            probability_upper = limits ? fit->upper_probabilities[v] : miss;
            chisq = fit->chisq[v];
            pvalue = fit->pvalue[v];
            // The zero of a zero-modified distribution goes into its own pair of columns, and the
            // ordinary ones are missing in that row. In all other rows it is the reverse, so no
            // count appears twice.
            if (f.zero_modified && v == 0) {
                observed = expected = expected_lower = expected_upper = miss;
                observed_zero = static_cast<double>(fit->observed[0]);
                // The expected zeros come from the fitted zero probability: N = 200 with p0 = 0.3
                // gives 60.
                expected_zero = static_cast<double>(N) * block.p0;
            } else {
                observed_zero = expected_zero = miss;
                observed = static_cast<double>(fit->observed[v]);
                expected = fit->expected[v];
                // The limits of a count are N times the limits of its probability: N = 200 and a
                // lower probability of 0.1 give 20. This relies on probability_lower and
                // probability_upper having been set above for the same row.
                expected_lower = limits ? static_cast<double>(N) * probability_lower : miss;
                expected_upper = limits ? static_cast<double>(N) * probability_upper : miss;
            }
            add_row(obj);
        }
        close_data(obj);
        release(s, handle);
    }
    // The histogram flag governs the plot only; the data object has been delivered by now.
    if (!r.count_histogram) return;
    const int32_t t = thickness(L);
    const GraphRefs refs = graph_refs(d.graph_ref, d.variable_ref);
    std::vector<Dynamic> values = {{"Title", text_item(DLVATTR_VALUE, title)}, dyn_int("Thickness", t)};
    // The division is in integers before the conversion: L = 40 gives a thickness of 5 and a
    // Thickness2 of 2.0.
    if (f.zero_modified) values.push_back(dyn_double("Thickness2", static_cast<double>(t / 2)));
    // Mean and its limits come from the block of the fitted distribution, not from the rows.
    values.push_back(dyn_double("Mean", block.dist.mean));
    values.push_back(dyn_double("Lower", block.dist.lower));
    values.push_back(dyn_double("Upper", block.dist.upper));
    // Both calls pass the same references and values; only the plot name and its template differ.
    if (f.zero_modified)
        render_graph(s, "ZeroModifiedDistribution", title, qm_templates::kZeroModifiedDistribution, refs.refs,
                     refs.count, values);
    else
        render_graph(s, "ProbabilityDistribution", title, qm_templates::kProbabilityDistribution, refs.refs, refs.count,
                     values);
}
