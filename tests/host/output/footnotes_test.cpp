// The footnotes of the printed tables: what each template shows of its dynamic
// variables, and in which words; the values the command does not reach (a double
// moving average, the other criteria) too.
#include "host/output/footnotes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "missing.h"

namespace {

using host::out::Named;
using host::out::Object;
using host::out::Value;

// Each case hands table_footnotes an object with a template name and dynamic variables but no
// columns or rows, so the notes can come from those two alone. The template decides what is shown:
// Seasonality 12 gives a note for the decomposition and none for the season statistics.
TEST(Footnotes, ShowWhatTheirTemplateListsInWords) {
    // A numeric missing value must drop its note altogether, not print as a number.
    const Value none = Value::of_double(qm_abi::missing_value());
    auto text = [](const char* t) { return Value::of_text(t); };
    struct Case {
        const char* name;
        // Spelled in differing case from one entry to the next, since the lookup must not depend
        // on it.
        const char* templ;
        std::vector<Named> dynamics;
        // In the order expected; an empty list means that the table has no footnotes.
        std::vector<std::string> notes;
    };
    // The first case lists Moving before Seasonality but expects the Seasonality note first, so
    // the order is not that of the variables. Variable and Mode give no note there. Elsewhere an
    // empty text and the value UNKNOWN give none either, and a Note loses its trailing blanks: "3.
    // " ends as "3.".
    const Case cases[] = {
        {"the decomposition, its mode in its title",
         "zeq.Velmoranth.SeasonalDecomposition",
         {{"Variable", text("x")},
          {"Mode", text("MULT")},
          {"Moving", text("DOUBLE")},
          {"Seasonality", Value::of_int(4)},
          {"LAMBDA", Value::of_double(1600)}},
         {"Seasonality: 4", "Trend-cycle: double moving average", "Smoothing of the trend/cycle split: 1600"}},
        {"no trend/cycle split: LAMBDA missing",
         "ZEQ.VELMORANTH.SEASONALDECOMPOSITION",
         {{"Moving", text("SINGLE")}, {"Seasonality", Value::of_int(12)}, {"LAMBDA", none}},
         {"Seasonality: 12", "Trend-cycle: single moving average"}},
        {"the mode chosen by the adjusted series",
         "zeq.Velmoranth.DecompositionSelection",
         {{"Select", text("SA")}, {"Mode", text("PSEUDOADD")}},
         {"Selection criterion: the smallest seasonal autocorrelation of the period-to-period changes of the "
          "seasonally adjusted series",
          "Mode selected: Pseudo-Additive"}},
        {"a criterion without a name, a mode not in effect",
         "zeq.Velmoranth.DecompositionSelection",
         {{"Select", text("")}, {"Mode", text("")}},
         {}},
        {"the fits by AIC",
         "zeq.Velmoranth.DistributionSelection",
         {{"Select", text("AIC")}, {"SelectedDistribution", text("ZMGEOMETRIC")}},
         {"Selection criterion: the smallest AIC", "Selected distribution: Zero-Modified Geometric"}},
        {"no distribution selected: the procedure's note says why",
         "zeq.Velmoranth.DistributionSelection",
         {{"Select", text("LOGLIK")},
          {"SelectedDistribution", text("UNKNOWN")},
          {"Note", text("Negative values left out of the fits: 3.  ")}},
         {"Selection criterion: the largest log likelihood", "Negative values left out of the fits: 3."}},
        {"estimates: the distribution in the title, the level unlimited",
         "ZEQ.VelMoranth.DistributionParameterEstimates",
         {{"Distribution", text("POISSON")}, {"Confidence", Value::of_double(99.5)}},
         {"Confidence level: 99.5%"}},
        {"the graph data of a fit",
         "zeq.Velmoranth.DiscreteDistribution",
         {{"Variable", text("x")},
          {"Distribution", text("NEGBINOMIAL")},
          {"NumberOfValues", Value::of_int(9, Value::Count)}},
         {"Distribution: Negative Binomial"}},
        {"the singular spectrum",
         "ZEQ.VELMORANTH.SSAResults",
         {{"Time", text("Time")},
          {"IDTYPE", text("TIME")},
          {"WindowLength", Value::of_int(12)},
          {"NumberOfGroups", Value::of_int(3)},
          {"FirstGroup", text("Group1")}},
         {"Window length: 12", "Number of groups: 3"}},
        {"seasons counted by their rows",
         "zeq.Velmoranth.SeasonStatistics",
         {{"Variable", text("x")}, {"Seasonality", Value::of_int(12)}},
         {}},
        {"a template the host does not know",
         "zeq.Velmoranth.SomethingNew",
         {{"Seasonality", Value::of_int(12)}, {"Note", text("words")}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each case, so no variable carries over from the one before.
        Object t;
        t.kind = host::out::Kind::Data;
        t.templ = c.templ;
        t.dynamics = c.dynamics;
        // Whole lists are compared: an extra note or a changed order fails just as a missing note
        // does.
        EXPECT_EQ(host::out::table_footnotes(t), c.notes);
    }
}

}  // namespace
