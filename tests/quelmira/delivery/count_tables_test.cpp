// The count-distribution tables from fit records made by hand: the rows shown, the
// selected marker, the criterion names and the confidence labels.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "delivery/delivery.h"
#include "distributions/fit.h"
#include "distributions/freq.h"
#include "frame/abi/missing.h"
#include "frame/runstate.h"
#include "host/output/delivery.h"
#include "support/test_host.h"

namespace {

using host::out::Object;

class CountTables : public ::testing::Test {
protected:
    void SetUp() override {
        th.begin_step();
        s = std::make_unique<ZTSPROC>();
        auto& r = s->req;
        r.print_summary = 1;
        r.plots_none = r.thumb_none = r.cross_none = r.count_none = r.vector_none = r.byvector_none = 1;
        open_delivery_session(s.get());
        ASSERT_NE(s->dlv.manager, nullptr);
        r.count_none = 0;  // as with graphics on
        std::memcpy(s->cur.name.text, "units", 5);
        s->cur.name.length = 5;
        std::memcpy(s->cur.label.text, "Units sold", 10);
        s->cur.label.length = 10;
        fit = std::make_unique<ZTSDFIT>();
        for (uint8_t& f : fit->options.flags) f = 1;
        fit->options.alpha = 0.05;
        s->dfit = fit.get();
    }
    void TearDown() override {
        s->dfit = nullptr;
        th.end_step();
    }
    ZTSDRES& block(int code) { return fit->blocks[code - 1]; }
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
    for (size_t c = 2; c < 7; ++c) EXPECT_TRUE(qm_abi::is_missing(p->rows[1][c].d)) << c;
    EXPECT_EQ(p->label, "Binomial Distribution Parameter Estimates for units");
    EXPECT_EQ(p->columns[5].label, "Lower 95% Confidence Limit");
    EXPECT_EQ(dyn(*p, "Distribution"), "BINOMIAL");
    EXPECT_EQ(dyn(*p, "Confidence"), std::to_string(95.0));
    const Object* e = table("DistributionEstimates");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->rows.size(), 1u);
    EXPECT_EQ(e->rows[0][1].d, 2.25);
}

TEST_F(CountTables, ConfidenceLabelsClampAlphaAndTheValueDoesNot) {
    struct Case {
        double alpha;
        const char* lower;
        double confidence;
    };
    const Case cases[] = {
        {0.005, "Lower 99% Confidence Limit", 99.5},
        {0.05, "Lower 95% Confidence Limit", 95.0},
        {0.95, "Lower  5% Confidence Limit", 5.0},
        {0.999, "Lower  1% Confidence Limit", 100.0 * (1.0 - 0.999)},
    };
    fit->selected = DIST_POISSON;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alpha);
        fit->options.alpha = c.alpha;
        emit_distribution_estimates(s.get());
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
    for (const Case& c :
         {Case{DCRIT_LOGLIK, "LOGLIK"}, Case{DCRIT_AIC, "AIC"}, Case{DCRIT_BIC, "BIC"}, Case{7, "UNKNOWN"}}) {
        SCOPED_TRACE(c.select);
        fit->options.criterion = c.criterion;
        fit->selected = DIST_GEOMETRIC;
        fit->options.flags[distribution_flag_index(DIST_ZMPOISSON)] = 0;
        block(DIST_GEOMETRIC).bic = 12.5;
        emit_distribution_selection(s.get());
        const Object& o = host::out::step_store()->objects().back();
        ASSERT_EQ(o.name, "DistributionSelection");
        EXPECT_EQ(o.row_count, 8) << "eight declared for at most seven rows";
        ASSERT_EQ(o.rows.size(), 6u) << "ZMPOISSON is off";
        int marked = 0;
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

// The frequency plots' bars are 200 / distinct values wide in integers, at least 1.
// A table without any distinct value still publishes its (empty) data object, and
// no frequency plot is drawn.
TEST_F(CountTables, FrequencyPlotThickness) {
    s->req.count_counts = s->req.count_values = 1;
    struct Case {
        int32_t distinct;
        int64_t thickness;  // 0: no plots
    };
    for (const Case& c : {Case{0, 0}, Case{3, 66}, Case{200, 1}, Case{450, 1}}) {
        SCOPED_TRACE(c.distinct);
        std::vector<int32_t> counts(static_cast<size_t>(c.distinct), 2);
        std::vector<double> values;
        for (int32_t k = 0; k < c.distinct; ++k) values.push_back(k);
        ZTSFREQ table{};
        table.distinct = c.distinct;
        table.counts = counts.data();
        table.values = values.data();
        table.summary.nobs = 2 * c.distinct;
        s->freq = &table;
        const auto& store = *host::out::step_store();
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
