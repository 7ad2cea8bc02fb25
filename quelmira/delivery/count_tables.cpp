// Count-distribution tables: DistributionSelection, DistributionParameterEstimates
// and DistributionEstimates of the current variable's fit record.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "delivery/delivery.h"
#include "delivery/protocol.h"
#include "distributions/fit.h"
#include "distributions/freq.h"
#include "frame/abi/template_paths.h"
#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "numeric/values.h"

using namespace dlv;

namespace {

// Delivers three tables about the count distributions fitted to the current variable: the
// comparison of the candidates, the parameters of the selected one, and its mean and variance. All
// three read the variable's fit record and stop early if output is off, or the record or the
// delivery manager is absent. kDistributions links a distribution code to its name and its label
// message. Each table follows the same order: create the object, bind columns to local variables,
// end the columns, publish, add rows, close and release. A row is whatever the bound variables
// hold when add_row is called, so they must be set before it and must outlive the rows.
struct Distribution {
    int32_t code;
    const char* name;
    int label;
};
// emit_distribution_selection walks the first DIST_FITTED_CODES entries and sizes its label
// buffers for eight, so new entries and their order affect that table.
constexpr Distribution kDistributions[] = {
    {DIST_BINOMIAL, "BINOMIAL", 7130},       {DIST_ZMBINOMIAL, "ZMBINOMIAL", 7131},
    {DIST_GEOMETRIC, "GEOMETRIC", 7132},     {DIST_ZMGEOMETRIC, "ZMGEOMETRIC", 7133},
    {DIST_POISSON, "POISSON", 7134},         {DIST_ZMPOISSON, "ZMPOISSON", 7135},
    {DIST_NEGBINOMIAL, "NEGBINOMIAL", 7136}, {DIST_ZMNEGBINOMIAL, "ZMNEGBINOMIAL", 7137},
};

// Returns null for a code not in the table; the emitters of the selected distribution's tables use
// this to deliver nothing.
const Distribution* distribution_of(int32_t code) {
    for (const Distribution& d : kDistributions)
        if (d.code == code) return &d;
    return nullptr;
}

// Always gives text, because the selection table publishes the name even when no distribution was
// selected.
const char* distribution_name(int32_t code) {
    const Distribution* d = distribution_of(code);
    return d ? d->name : "UNKNOWN";
}

int len(const char* t) { return static_cast<int>(std::strlen(t)); }

ZTSDFIT* fit_of(const ZTSPROC* s) { return s->dfit; }

// The shared gate of the three emitters; once it passes, they read the fit record without testing
// it again.
bool count_output(const ZTSPROC* s) { return !s->req.count_none && s->dfit && s->dlv.manager; }

// A message formatted into a blank-padded field of `capacity` characters.
int formatted(char* field, int capacity, int number) {
    // Blanks behind the text allow the whole field to be copied into a fixed-length text column;
    // the returned length is that of the message.
    std::memset(field, ' ', static_cast<size_t>(capacity));
    return host_message_text(field, capacity, 719, number);
}

Dynamic variable_dyn(const ZTSPROC* s) { return dyn_text("Variable", s->cur.name.text, s->cur.name.length); }
Dynamic label_dyn(const ZTSPROC* s) { return dyn_text("VariableLabel", s->cur.label.text, s->cur.label.length); }

// The two characters of the confidence level in the limit labels: from alpha held to
// 0.01..0.99 (the Confidence value itself takes alpha as it is).
void confidence_text(double alpha, char out[3]) {
    const double a = std::clamp(alpha, 0.01, 0.99);
    // Adding just under one half before floor rounds to the nearest percent: alpha 0.05 gives 5
    // and so 95. An alpha of 0.001 is first held to 0.01 and gives 99.
    const int p = 100 - static_cast<int>(std::floor(a * 100.0 + 0.4999999999));
    // The text fills two characters plus the terminator, so the size of 3 is exact. A level below
    // 10 is padded with a blank: alpha 0.99 gives " 1".
    std::snprintf(out, 3, p >= 10 ? "%2i" : " %1i", p);
}

// The label of a selected distribution's table (7201 or 7301): the distribution's
// label and the series name, as literal text.
void* estimates_label(const ZTSPROC* s, int number, const Distribution& d) {
    char label[256];
    int ll = formatted(label, 256, d.label);
    char text[256];
    std::memset(text, ' ', sizeof text);
    int n =
        host_message_text(text, 256, 719, number, ll, label, static_cast<int>(s->cur.name.length), s->cur.name.text);
    return literal(text, n);
}

// The note of the selection table, formatted into `text` (its length; 0 for none):
// why no distribution is fitted, or how many negative values the fits left out.
int selection_note(const ZTSPROC* s, const ZTSDFIT* fit, char (&text)[256]) {
    const auto* table = static_cast<const ZTSFREQ*>(s->freq);
    std::memset(text, ' ', sizeof text);
    if (fit->selected == DIST_NONE) {
        // without a count vector (values that are not integers of 0 or more, or all
        // 0) no fit ran at all
        if (table && table->dense_length > 0)
            return host_message_text(text, 256, 719, 7141);  // "No distribution is fitted: no fit gives ..."
        return host_message_text(text, 256, 719, 7140);      // "No distribution is fitted: the fits need ..."
    }
    if (table && table->left_out > 0)
        return host_message_text(text, 256, 719, 7142, table->left_out);  // "Negative values left out ..."
    return 0;
}

// Column items for a number of width 10 bound to field, which must stay in place while rows are
// added; only the decimals setting varies between columns.
std::vector<ZDLVATTR> wide_double(double* field, int32_t decimals) {
    return {buffer_item(DLVATTR_BUFFER, field), int_item(DLVATTR_WIDTH, 10), int_item(DLVATTR_DECIMALS, decimals),
            int_item(DLVATTR_COLUMN_TYPE, DLVCOL_DOUBLE)};
}

}  // namespace

// Gathers the label numbers from kDistributions on the first call, so the list follows that table.
// The vector is static, which keeps the returned span valid.
std::span<const int> distribution_table_messages() {
    static const std::vector<int> numbers = [] {
        std::vector<int> v;
        for (const Distribution& d : kDistributions) v.push_back(d.label);
        return v;
    }();
    return numbers;
}

// Gives the criterion as text for the Select dynamic of the selection table; an unknown code still
// yields text.
const char* distribution_criterion_name(int code) {
    switch (code) {
        case DCRIT_LOGLIK:
            return "LOGLIK";
        case DCRIT_AIC:
            return "AIC";
        case DCRIT_BIC:
            return "BIC";
        default:
            return "UNKNOWN";
    }
}

void emit_distribution_selection(ZTSPROC* s) {
    if (!count_output(s)) return;
    const ZTSDFIT* fit = fit_of(s);
    // All labels are formatted before the table is created, because the length of the Distribution
    // column has to be the longest of them and is fixed before any row is added.
    char labels[8][256];
    int lengths[8];
    int Ld = 0;
    for (int k = 0; k < 8; ++k) {
        lengths[k] = formatted(labels[k], 256, kDistributions[k].label);
        Ld = std::max(Ld, lengths[k]);
    }
    char marker[32];
    // Formatted once; its length sets the width of the Selected column and its text marks the
    // chosen row.
    const int Lm = formatted(marker, 32, 7121);
    const char* select = distribution_criterion_name(fit->options.criterion);
    const char* selected = distribution_name(fit->selected);

    ZDLVOBJ* t = create_data(s, "DistributionSelection", host_output_msg_item_args(719, 7100), 8, false);
    if (!t) return;
    char row_name[256];
    char row_marker[32];
    double zero_loglik = 0.0, loglik = 0.0, aic = 0.0, bic = 0.0;
    // Shared by the four statistic columns so that they get the same width and type; the address
    // it takes is read again for every row.
    auto stat = [](double* field) {
        return std::vector<ZDLVATTR>{buffer_item(DLVATTR_BUFFER, field), int_item(DLVATTR_WIDTH, 10),
                                     int_item(DLVATTR_TAG337, 1), int_item(DLVATTR_COLUMN_TYPE, DLVCOL_DOUBLE)};
    };
    column_items(t, "Distribution", host_output_msg_item(719, 7110),  // "Distribution"
                 {buffer_item(DLVATTR_BUFFER, row_name), int_item(DLVATTR_LENGTH, Ld),
                  int_item(DLVATTR_COLUMN_TYPE, DLVCOL_TEXT)});
    column_items(t, "ZeroLogLik", host_output_msg_item(719, 7111), stat(&zero_loglik));  // "Zero Log Likelihood"
    column_items(t, "LogLik", host_output_msg_item(719, 7112), stat(&loglik));           // "Log Likelihood"
    column_items(t, "AIC", host_output_msg_item(719, 7113), stat(&aic));                 // "AIC (2k - 2*LogLik/N)"
    column_items(t, "BIC", host_output_msg_item(719, 7114), stat(&bic));  // "BIC (2k*ln(N) - 2*LogLik/N)"
    column_items(t, "Selected", host_output_msg_item(719, 7120),          // "Selected"
                 {buffer_item(DLVATTR_BUFFER, row_marker), int_item(DLVATTR_LENGTH, Lm),
                  int_item(DLVATTR_COLUMN_TYPE, DLVCOL_TEXT)});
    end_columns(t);
    const char* templ = qm_templates::kDistributionSelection;
    const Dynamic criterion = dyn_text("Select", select, len(select));
    const Dynamic choice = dyn_text("SelectedDistribution", selected, len(selected));
    char note[256];
    const int note_length = selection_note(s, fit, note);
    // The Note dynamic is passed only if there is a text, so without a note it is not defined at
    // all.
    const uint64_t h =
        note_length > 0
            ? publish(s, t, templ,
                      {variable_dyn(s), label_dyn(s), criterion, choice, dyn_text("Note", note, note_length)})
            : publish(s, t, templ, {variable_dyn(s), label_dyn(s), criterion, choice});
    const double miss = numeric::ordinary_missing();
    // One row per distribution that was asked for: the code is mapped to an option flag, and a
    // code without a flag or with its flag off is passed over.
    for (int k = 0; k < DIST_FITTED_CODES; ++k) {
        const int32_t code = kDistributions[k].code;
        const int32_t flag = distribution_flag_index(code);
        if (flag < 0 || !fit->options.flags[flag]) continue;
        const ZTSDRES* b = distribution_block(fit, code);
        // Copies the whole blank-padded field, so nothing of a longer name from the previous row
        // is left behind.
        std::memcpy(row_name, labels[k], sizeof row_name);
        // a fit that did not run, or failed, has no values to show (its block keeps zeros)
        const bool ran = b->status == DSTAT_FITTED || b->status == DSTAT_ITERATION_LIMIT;
        zero_loglik = ran ? b->zero_loglik : miss;
        loglik = ran ? b->loglik : miss;
        aic = ran ? b->aic : miss;
        bic = ran ? b->bic : miss;
        // The marker buffer is rewritten in each row; otherwise the mark would stay on for every
        // row after the selected one.
        if (code == fit->selected)
            std::memcpy(row_marker, marker, sizeof row_marker);
        else
            std::memset(row_marker, ' ', sizeof row_marker);
        add_row(t);
    }
    close_data(t);
    release(s, h);
}

// Sends one row per parameter of the selected distribution; distribution_parameter_rows supplies
// the rows and their count.
void emit_distribution_parameter_estimates(ZTSPROC* s) {
    if (!count_output(s)) return;
    const ZTSDFIT* fit = fit_of(s);
    const Distribution* d = distribution_of(fit->selected);
    // Without a selected distribution there is no block to read, so the table is left out; the
    // selection table carries the reason as its note.
    if (!d) return;
    ZTSDPARAM params[3];
    const int32_t count = distribution_parameter_rows(distribution_block(fit, d->code), d->code, params);
    int32_t P = 0;
    // The Parameter column is made as wide as the longest name among these rows, which must be
    // known before the columns are declared.
    for (int32_t k = 0; k < count; ++k) P = std::max(P, static_cast<int32_t>(len(params[k].name)));
    char conf[3];
    confidence_text(fit->options.alpha, conf);

    ZDLVOBJ* t = create_data(s, "DistributionParameterEstimates", estimates_label(s, 7201, *d), -1, false);
    if (!t) return;
    char name[32];
    double estimate = 0.0, stderr_ = 0.0, tvalue = 0.0, probt = 0.0, lower = 0.0, upper = 0.0;
    column_items(
        t, "Parameter", host_output_msg_item(719, 7211),  // "Parameter"
        {buffer_item(DLVATTR_BUFFER, name), int_item(DLVATTR_LENGTH, P), int_item(DLVATTR_COLUMN_TYPE, DLVCOL_TEXT)});
    column_items(t, "Estimate", host_output_msg_item(719, 7212), wide_double(&estimate, 84));  // "Estimate"
    column_items(t, "StdErr", host_output_msg_item(719, 7213), wide_double(&stderr_, 84));     // "Standard Error"
    column_items(t, "tValue", host_output_msg_item(719, 7214), wide_double(&tvalue, 2));       // "t Value"
    column_items(t, "Probt", host_output_msg_item(719, 7215),                                  // "Approx Pr > |t|"
                 {buffer_item(DLVATTR_BUFFER, &probt), text_item(DLVATTR_FORMAT, literal("PVALUE6.", 8)),
                  int_item(DLVATTR_COLUMN_TYPE, DLVCOL_DOUBLE)});
    // The two characters of conf are inserted into the header, so alpha 0.05 names the 95 percent
    // limits.
    column_items(t, "Lower", host_output_msg_item_args(719, 7216, 2, conf), wide_double(&lower, 84));
    column_items(t, "Upper", host_output_msg_item_args(719, 7217, 2, conf), wide_double(&upper, 84));
    end_columns(t);
    // The Confidence dynamic is a percentage: alpha 0.05 gives 95.
    uint64_t h = publish(s, t, qm_templates::kDistributionParameterEstimates,
                         {variable_dyn(s), label_dyn(s), dyn_text("Distribution", d->name, len(d->name)),
                          dyn_double("Confidence", 100.0 * (1.0 - fit->options.alpha))});
    const double miss = numeric::ordinary_missing();
    for (int32_t k = 0; k < count; ++k) {
        // The field is blanked first because the names differ in length and are copied without
        // their terminator.
        std::memset(name, ' ', sizeof name);
        std::memcpy(name, params[k].name, static_cast<size_t>(len(params[k].name)));
        // A row pointer marks an estimated parameter with its error, test and limits. A null
        // pointer means the entry carries just the number m, and the other five columns are set to
        // missing so that they do not repeat the previous row.
        if (const ZTSDEST* row = params[k].row) {
            estimate = row->estimate;
            stderr_ = row->stderr_;
            tvalue = row->t;
            probt = row->probt;
            lower = row->lower;
            upper = row->upper;
        } else {
            // "m": the number of trials and nothing else
            estimate = params[k].m;
            stderr_ = tvalue = probt = lower = upper = miss;
        }
        add_row(t);
    }
    close_data(t);
    release(s, h);
}

// Sends a single row with the mean of the selected distribution, its variance, standard error and
// limits.
void emit_distribution_estimates(ZTSPROC* s) {
    if (!count_output(s)) return;
    const ZTSDFIT* fit = fit_of(s);
    const Distribution* d = distribution_of(fit->selected);
    // The block is looked up only if the selected code is known, so one test of b covers both an
    // unknown code and an absent block.
    const ZTSDRES* b = d ? distribution_block(fit, d->code) : nullptr;
    if (!b) return;
    char conf[3];
    // Must run before the Lower and Upper columns are declared, as their headers contain this
    // text.
    confidence_text(fit->options.alpha, conf);
    ZDLVOBJ* t = create_data(s, "DistributionEstimates", estimates_label(s, 7301, *d), -1, false);
    if (!t) return;
    double mean = 0.0, variance = 0.0, stderr_ = 0.0, lower = 0.0, upper = 0.0;
    column_items(t, "Mean", host_output_msg_item(719, 7311), wide_double(&mean, 84));          // "Mean"
    column_items(t, "Variance", host_output_msg_item(719, 7312), wide_double(&variance, 84));  // "Variance"
    column_items(t, "StdErr", host_output_msg_item(719, 7313), wide_double(&stderr_, 84));     // "Standard Error"
    column_items(t, "Lower", host_output_msg_item_args(719, 7314, 2, conf), wide_double(&lower, 84));
    column_items(t, "Upper", host_output_msg_item_args(719, 7315, 2, conf), wide_double(&upper, 84));
    end_columns(t);
    uint64_t h = publish(s, t, qm_templates::kDistributionEstimates,
                         {variable_dyn(s), label_dyn(s), dyn_text("Distribution", d->name, len(d->name)),
                          dyn_double("Confidence", 100.0 * (1.0 - fit->options.alpha))});
    // The columns were bound to these variables while they were still 0, so the assignments have
    // to come before the single add_row.
    mean = b->dist.mean;
    variance = b->dist.variance;
    stderr_ = b->dist.stderr_;
    lower = b->dist.lower;
    upper = b->dist.upper;
    add_row(t);
    close_data(t);
    release(s, h);
}
