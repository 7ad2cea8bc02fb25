// The count-distribution tables from fit records made by hand: the rows shown, the
// selected marker, the criterion names and the confidence labels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "delivery/delivery.h"
#include "distributions/fit.h"
#include "distributions/freq.h"
#include "frame/abi/missing.h"
#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "host/output/delivery.h"
#include "support/test_host.h"

namespace {

using host::out::Object;

// Each test fills records by hand, calls the emit_ functions on them and reads the tables back
// from the host's step store. SetUp leaves a record with an open delivery session and a fit with
// every distribution on, so a test sets just the fields it is about.
class CountTables : public ::testing::Test {
protected:
    void SetUp() override {
        th.begin_step();
        s = std::make_unique<ZTSPROC>();
        auto& r = s->req;
        r.print_summary = 1;
        // Every one of these kinds is off while the session is opened; count_none is cleared
        // afterwards, because the emitters under test read it at the time they are called.
        r.plots_none = r.thumb_none = r.cross_none = r.count_none = r.vector_none = r.byvector_none = 1;
        open_delivery_session(s.get());
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // session without checking it again. TearDown still runs.
        ASSERT_NE(s->dlv.manager, nullptr);
        r.count_none = 0;  // as with graphics on
        // These fields hold text beside a length, not a terminated string: memcpy copies no final
        // zero, so the length has to match the copied count, 5 for "units" and 10 for "Units
        // sold".
        std::memcpy(s->cur.name.text, "units", 5);
        s->cur.name.length = 5;
        std::memcpy(s->cur.label.text, "Units sold", 10);
        s->cur.label.length = 10;
        fit = std::make_unique<ZTSDFIT>();
        for (uint8_t& f : fit->options.flags) f = 1;
        fit->options.alpha = 0.05;
        // The record borrows the fit; the unique_ptr stays its owner. A test that swaps in another
        // fit has to put this pointer back itself.
        s->dfit = fit.get();
    }
    void TearDown() override {
        // Members are destroyed in reverse order of declaration, so fit goes before s. Clearing
        // the pointer first means the record holds no pointer to a freed fit when its own turn
        // comes.
        s->dfit = nullptr;
        th.end_step();
    }
    // Distribution codes start at 1 and blocks at 0, so code 1 is blocks[0]. A code of 0 would
    // index before the array.
    ZTSDRES& block(int code) { return fit->blocks[code - 1]; }
    // Finds the first object of the name, or null. Where one test emits the same table several
    // times this keeps returning the earliest, which is why the loops below read objects().back()
    // instead.
    const Object* table(const std::string& name) {
        for (const Object& o : host::out::step_store()->objects())
            if (o.name == name) return &o;
        return nullptr;
    }
    void emit_all() {
        emit_distribution_selection(s.get());
        emit_distribution_parameter_estimates(s.get());
        emit_distribution_estimates(s.get());
    }
    // A double comes back through std::to_string, with six decimals, so 95 reads "95.000000" and
    // the expected value must be made by the same call. A variable that is absent gives "?", which
    // fails the comparison instead of crashing.
    static std::string dyn(const Object& o, const std::string& name) {
        for (const auto& d : o.dynamics)
            if (d.name == name)
                return d.value.kind == host::out::Value::Double ? std::to_string(d.value.d) : d.value.text;
        return "?";
    }

    vmtest::TestHost th;
    std::unique_ptr<ZTSPROC> s;
    std::unique_ptr<ZTSDFIT> fit;
};

TEST_F(CountTables, BinomialShowsQAndM) {
    fit->selected = DIST_BINOMIAL;
    block(DIST_BINOMIAL).q = {3, 0.25, 0.01, 25.0, 0.0001, 0.23, 0.27};
    block(DIST_BINOMIAL).m = 12;
    block(DIST_BINOMIAL).dist = {3.0, 2.25, 0.1, 2.8, 3.2};
    emit_all();
    const Object* p = table("DistributionParameterEstimates");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->templ, "ZEQ.VelMoranth.DistributionParameterEstimates");
    ASSERT_EQ(p->rows.size(), 2u);
    EXPECT_EQ(p->rows[0][0].text, "q");
    EXPECT_EQ(p->rows[0][1].d, 0.25);
    EXPECT_EQ(p->rows[1][0].text, "m");
    EXPECT_EQ(p->rows[1][1].d, 12.0);
    // m is a single number in the block, without an error or limits as q has, so the remaining
    // five columns of its row must be missing rather than 0.
    for (size_t c = 2; c < 7; ++c) EXPECT_TRUE(qm_abi::is_missing(p->rows[1][c].d)) << c;
    EXPECT_EQ(p->label, "Binomial Distribution Parameter Estimates for units");
    EXPECT_EQ(p->columns[5].label, "Lower 95% Confidence Limit");
    EXPECT_EQ(dyn(*p, "Distribution"), "BINOMIAL");
    EXPECT_EQ(dyn(*p, "Confidence"), std::to_string(95.0));
    const Object* e = table("DistributionEstimates");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->rows.size(), 1u);
    EXPECT_EQ(e->rows[0][1].d, 2.25);
    // the row's limits are those of the fitted distribution, not of an estimate
    EXPECT_EQ(e->columns[3].label, "Lower 95% Limit of the Fitted Distribution");
    EXPECT_EQ(e->columns[4].label, "Upper 95% Limit of the Fitted Distribution");
    EXPECT_EQ(p->columns[6].label, "Upper 95% Confidence Limit");
}

// The percentage in a label stays within 1 to 99, while the Confidence variable keeps the exact
// 100 * (1 - alpha). Alpha 0.005 gives 99.5 but the label says 99; alpha 0.999 gives about 0.1 but
// the label says 1. One digit is padded to two places, hence the double space before 5%.
TEST_F(CountTables, ConfidenceLabelsClampAlphaAndTheValueDoesNot) {
    struct Case {
        double alpha;
        const char* lower;
        double confidence;
    };
    const Case cases[] = {
        {0.005, "Lower 99% Limit of the Fitted Distribution", 99.5},
        {0.05, "Lower 95% Limit of the Fitted Distribution", 95.0},
        {0.95, "Lower  5% Limit of the Fitted Distribution", 5.0},
        {0.999, "Lower  1% Limit of the Fitted Distribution", 100.0 * (1.0 - 0.999)},
    };
    fit->selected = DIST_POISSON;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alpha);
        fit->options.alpha = c.alpha;
        emit_distribution_estimates(s.get());
        // Each pass adds another table of the same name to the store, so the one just emitted is
        // the last object.
        const Object& o = host::out::step_store()->objects().back();
        ASSERT_EQ(o.name, "DistributionEstimates");
        EXPECT_EQ(o.columns[3].label, c.lower);
        EXPECT_EQ(dyn(o, "Confidence"), std::to_string(c.confidence));
    }
}

TEST_F(CountTables, SelectionRowsMarkerAndCriterion) {
    struct Case {
        uint8_t criterion;
        const char* select;
    };
    // The last case is a criterion code outside the named ones: the table is still made, with
    // UNKNOWN as its Select value.
    for (const Case& c :
         {Case{DCRIT_LOGLIK, "LOGLIK"}, Case{DCRIT_AIC, "AIC"}, Case{DCRIT_BIC, "BIC"}, Case{7, "UNKNOWN"}}) {
        SCOPED_TRACE(c.select);
        fit->options.criterion = c.criterion;
        fit->selected = DIST_GEOMETRIC;
        // A distribution whose flag is off loses its row altogether instead of showing an empty
        // one, so six rows remain while the declared row_count stays at 8. The flag's position
        // comes from distribution_flag_index, not from the code itself.
        fit->options.flags[distribution_flag_index(DIST_ZMPOISSON)] = 0;
        block(DIST_GEOMETRIC).status = DSTAT_FITTED;
        block(DIST_GEOMETRIC).bic = 12.5;
        emit_distribution_selection(s.get());
        const Object& o = host::out::step_store()->objects().back();
        ASSERT_EQ(o.name, "DistributionSelection");
        EXPECT_EQ(o.row_count, 8) << "eight declared for at most seven rows";
        ASSERT_EQ(o.rows.size(), 6u) << "ZMPOISSON is off";
        int marked = 0;
        // Counting the marked rows catches a second marker as well as a missing one. The text is
        // searched rather than compared, so padding around "Yes" does not matter.
        for (const auto& row : o.rows) marked += row[5].text.find("Yes") != std::string::npos;
        EXPECT_EQ(marked, 1);
        EXPECT_EQ(o.rows[2][0].text.substr(0, 9), "Geometric");
        EXPECT_NE(o.rows[2][5].text.find("Yes"), std::string::npos);
        EXPECT_EQ(o.rows[2][4].d, 12.5);
        EXPECT_EQ(dyn(o, "Select"), c.select);
        EXPECT_EQ(dyn(o, "SelectedDistribution"), "GEOMETRIC");
        EXPECT_EQ(o.columns[3].label, "AIC (2k - 2*LogLik/N)");
        EXPECT_EQ(o.columns[4].label, "BIC (2k*ln(N) - 2*LogLik/N)");
    }
}

// Without a selected distribution the selection table still comes out, unmarked, but the two
// tables that describe the chosen fit are not made at all, so null is the expected answer for
// them.
TEST_F(CountTables, NothingSelected) {
    fit->selected = DIST_NONE;
    emit_all();
    const Object* sel = table("DistributionSelection");
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(dyn(*sel, "SelectedDistribution"), "UNKNOWN");
    for (const auto& row : sel->rows) EXPECT_EQ(row[5].text.find("Yes"), std::string::npos);
    EXPECT_EQ(table("DistributionParameterEstimates"), nullptr);
    EXPECT_EQ(table("DistributionEstimates"), nullptr);
}

// A row shows the likelihood and criteria of a fit that ran (to the end or to the
// iteration limit); a fit that never ran, or failed, shows missing values, not the
// zeros its block keeps.
TEST_F(CountTables, SelectionShowsFitsThatDidNotRunAsMissing) {
    // Indexed by code % 4, so the seven codes run through all four statuses: 1 and 5 are fitted, 2
    // and 6 failed, 3 and 7 stopped at the iteration limit, 4 was not fitted.
    const uint8_t statuses[] = {DSTAT_NOT_FITTED, DSTAT_FITTED, DSTAT_FAILED, DSTAT_ITERATION_LIMIT};
    fit->selected = DIST_ZMGEOMETRIC;
    for (int code = 1; code <= 7; ++code) {
        ZTSDRES& b = block(code);
        b.status = statuses[code % 4];
        // Every block gets nonzero numbers, also those whose fit did not run, so a missing cell in
        // the table can come from the status alone.
        b.zero_loglik = -1.0 * code;
        b.loglik = -10.0 * code;
        b.aic = b.bic = 2.0 * code;
    }
    emit_distribution_selection(s.get());
    const Object* sel = table("DistributionSelection");
    ASSERT_NE(sel, nullptr);
    ASSERT_EQ(sel->rows.size(), 7u);
    for (int code = 1; code <= 7; ++code) {
        SCOPED_TRACE(code);
        const auto row = sel->rows[static_cast<size_t>(code - 1)];
        const bool ran = statuses[code % 4] == DSTAT_FITTED || statuses[code % 4] == DSTAT_ITERATION_LIMIT;
        for (size_t c = 1; c <= 4; ++c) EXPECT_EQ(qm_abi::is_missing(row[c].d), !ran) << c;
        if (ran) {
            EXPECT_EQ(row[2].d, -10.0 * code);
        }
    }
}

// One note under the selection: why nothing was fitted, or how many negative values
// the fits left out; none when there is nothing to say.
TEST_F(CountTables, SelectionNote) {
    struct Case {
        const char* what;
        int32_t dense_length, left_out;
        uint8_t selected;
        const char* note;  // "" for none
    } cases[] = {
        {"no count vector", 0, 0, DIST_NONE,
         "No distribution is fitted: the fits need values that are all integers of 0 or more, not all 0."},
        {"no fit gives a value", 4, 0, DIST_NONE,
         "No distribution is fitted: no fit gives a log likelihood for these counts."},
        {"negative values left out", 4, 3, DIST_POISSON, "Negative values left out of the fits: 3."},
        {"nothing to say", 4, 0, DIST_POISSON, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This record lives for one pass, so s->freq is set back to null right after the emit;
        // TearDown clears just the fit.
        ZTSFREQ freq{};
        freq.dense_length = c.dense_length;
        freq.left_out = c.left_out;
        s->freq = &freq;
        fit->selected = c.selected;
        emit_distribution_selection(s.get());
        s->freq = nullptr;
        const Object& o = host::out::step_store()->objects().back();
        ASSERT_EQ(o.name, "DistributionSelection");
        int notes = 0;
        // Notes are counted before the text is compared, so a note sent twice fails too. An empty
        // expected string stands for no note at all.
        for (const auto& d : o.dynamics) notes += d.name == "Note";
        EXPECT_EQ(notes, *c.note ? 1 : 0);
        if (*c.note) {
            EXPECT_EQ(dyn(o, "Note"), c.note);
        }
    }
}

// The discrete distribution shows expected counts and probabilities at the limits
// of the parameter for POISSON only, whose limits the fit computes; for the others
// they are missing, not the zeros of the record's arrays.
TEST_F(CountTables, DiscreteDistributionLimitColumnsOnlyForPoisson) {
    const int32_t counts[] = {5, 10, 8, 4, 2, 1};
    ZTSDFIT* real = nullptr;
    ASSERT_EQ(create_distribution_fit(qm::host_record()->default_pool, 0, nullptr, &real), 0);
    ASSERT_EQ(fit_count_distributions(real, counts, 6, 10, 1e-12, 0.05), 0);
    for (uint8_t code : {DIST_ZMPOISSON, DIST_POISSON, DIST_GEOMETRIC}) {
        SCOPED_TRACE(static_cast<int>(code));
        // One fitting run serves all three distributions. Switching needs a new selected code and
        // then compute_fitted_distribution, in that order and before the emit, which shows what
        // was computed last.
        real->selected = code;
        ASSERT_EQ(compute_fitted_distribution(real, counts, 6), 0);
        s->dfit = real;
        emit_discrete_distribution(s.get());
        s->dfit = fit.get();
        const Object& o = host::out::step_store()->objects().back();
        ASSERT_EQ(o.name, "DiscreteDistribution");
        ASSERT_EQ(o.rows.size(), 6u);
        for (const char* column : {"ExpectedLower", "ExpectedUpper", "ProbabilityLower", "ProbabilityUpper"}) {
            // The column is looked up by name, so the test does not depend on its position. A name
            // that is not found leaves c at the column count, and the assertion stops before a row
            // is indexed with it.
            size_t c = 0;
            while (c < o.columns.size() && o.columns[c].name != column) ++c;
            ASSERT_LT(c, o.columns.size()) << column;
            for (size_t r = 0; r < o.rows.size(); ++r) {
                const double v = o.rows[r][c].d;
                if (code == DIST_POISSON) {
                    EXPECT_TRUE(std::isfinite(v) && v > 0.0) << column << " row " << r;
                } else {
                    EXPECT_TRUE(qm_abi::is_missing(v)) << column << " row " << r << ": " << v;
                }
            }
        }
    }
    free_distribution_fit(&real);
}

// The frequency plots' bars are 200 / distinct values wide in integers, at least 1.
// A table without any distinct value still publishes its (empty) data object, and
// no frequency plot is drawn.
TEST_F(CountTables, FrequencyPlotThickness) {
    s->req.count_counts = s->req.count_values = 1;
    struct Case {
        int32_t distinct;
        int64_t thickness;  // 0: no plots
    };
    // Integer division gives 200 / 3 = 66 and 200 / 200 = 1; 200 / 450 would be 0 and is raised to
    // 1. With 0 distinct values there is nothing to divide by and no plot is expected.
    for (const Case& c : {Case{0, 0}, Case{3, 66}, Case{200, 1}, Case{450, 1}}) {
        SCOPED_TRACE(c.distinct);
        std::vector<int32_t> counts(static_cast<size_t>(c.distinct), 2);
        std::vector<double> values;
        for (int32_t k = 0; k < c.distinct; ++k) values.push_back(k);
        // The local name hides the fixture's table() inside the loop. The record points into the
        // two vectors above, which therefore have to outlive the emit call.
        ZTSFREQ table{};
        table.distinct = c.distinct;
        table.counts = counts.data();
        table.values = values.data();
        table.summary.nobs = 2 * c.distinct;
        s->freq = &table;
        const auto& store = *host::out::step_store();
        // The store keeps growing over the passes, so the sizes before the emit mark where this
        // pass begins. The first new object, at index before, is the data object, and its
        // placement is looked for under that index.
        const size_t before = store.objects().size(), placed = store.placements().size();
        emit_frequency_analysis(s.get());
        s->freq = nullptr;
        std::vector<const Object*> made;
        for (size_t k = before; k < store.objects().size(); ++k) made.push_back(&store.objects()[k]);
        ASSERT_FALSE(made.empty());
        EXPECT_EQ(made[0]->name, "FrequencyAnalysis");
        EXPECT_EQ(made[0]->rows.size(), static_cast<size_t>(c.distinct));
        bool published = false;
        for (size_t k = placed; k < store.placements().size(); ++k)
            published |= store.placements()[k].object == static_cast<int>(before);
        EXPECT_TRUE(published);
        std::vector<std::string> plots;
        for (size_t k = 1; k < made.size(); ++k) {
            plots.push_back(made[k]->name);
            const host::out::Value* t = nullptr;
            for (const auto& d : made[k]->dynamics)
                if (d.name == "Thickness") t = &d.value;
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->i, c.thickness);
        }
        const std::vector<std::string> all = {"FrequencyAnalysisPlot", "FrequencyCountsPlot", "FrequencyValuesPlot"};
        EXPECT_EQ(plots, c.thickness == 0 ? std::vector<std::string>() : all);
    }
}

}  // namespace
