// The graph data objects and graphs the module sends, read back from the host's
// store of the step: columns, rows, dynamic variables, references, the graphs in
// order, and failed deliveries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "delivery/delivery.h"
#include "frame/calls.h"
#include "host/output/delivery.h"
#include "host/output/graphs.h"
#include "support/program_fixture.h"
#include "support/test_host.h"

namespace {

namespace fs = std::filesystem;
using host::out::Kind;
using host::out::Object;
using host::out::Store;
using host::out::Value;

// A test runs a whole program and then reads what the host kept of its last step: objects,
// placements and groups. After another run store() answers for that run, so pointers taken from
// named() or ref() belong to one run and are fetched again after the next.
class Graphs : public ::testing::Test {
protected:
    static void default_step() { run_procedure_with(default_driver_calls()); }
    // The program's libraries are folders: in holds the input data sets and work receives the
    // output ones. The output is configured last because its paths are built from dir_.
    void SetUp() override {
        dir_ = vmtest::fresh_folder("vm-graphs");
        fs::create_directories(dir_ / "in");
        fs::create_directories(dir_ / "work");
        fs::path fx = fs::path(VM_FIXTURE_DIR) / "delivery";
        fs::copy_file(fx / "shops.csv", dir_ / "in" / "shops.csv");
        fs::copy_file(fx / "shops.meta.json", dir_ / "in" / "shops.meta.json");
        graphics(true);
    }
    void TearDown() override {
        th.host().settings().clear(host::Setting::DLVFAIL);
        // The output settings are held by the host's output functions and not by this fixture, so
        // they are reset here, before the folder that contains the listing and the report is
        // removed.
        host::out::reset();
        vmtest::remove_folder(dir_);
    }
    // Graphics count as on when an HTML path is given; leaving it empty is how a test switches
    // them off. The assertion needs a function that returns void, so a failure is recorded here
    // and does not return from the caller.
    void graphics(bool on) {
        host::out::Settings o;
        o.listing_path = (dir_ / "listing.txt").string();
        if (on) o.html_path = (dir_ / "report.html").string();
        o.keep_store = true;  // the tests read the whole step's store
        std::string err;
        ASSERT_TRUE(host::out::configure(o, err)) << err;
    }
    int run(const std::string& program) { return vmtest::run_program(th, program, dir_, &default_step); }
    // The data set is written as c in the input folder, so programs name it in.c. Each call
    // replaces the data of the call before.
    int run_csv(const std::string& csv, const std::string& program) {
        vmtest::write_csv(dir_ / "in", "c", csv);
        return run(program);
    }
    // When no step has left a store an empty one is returned, so the helpers can loop without a
    // null check and a test fails on its own expectations.
    const Store& store() {
        const Store* s = host::out::last_step_store();
        static Store none;
        return s ? *s : none;
    }
    std::vector<const Object*> named(const std::string& name) {
        std::vector<const Object*> out;
        for (const Object& o : store().objects())
            if (o.name == name) out.push_back(&o);
        return out;
    }
    // The graphs in the order they were rendered.
    std::vector<std::string> graphs() {
        // Goes through the placements and not the objects: a graph that was created but whose
        // rendering failed has no placement and is left out. FailedPublishCreateAndRender depends
        // on this difference.
        std::vector<std::string> out;
        for (const auto& p : store().placements()) {
            const Object& o = store().objects()[static_cast<size_t>(p.object)];
            if (o.kind == Kind::Graph) out.push_back(o.name);
        }
        return out;
    }
    // Null means that the variable was not sent. The tests dereference the result directly where
    // the variable has to be there.
    static const Value* dyn(const Object& o, const std::string& name) {
        for (const auto& n : o.dynamics)
            if (n.name == name) return &n.value;
        return nullptr;
    }
    static std::vector<std::string> dyn_names(const Object& o) {
        std::vector<std::string> out;
        for (const auto& n : o.dynamics) out.push_back(n.name);
        return out;
    }
    static std::vector<std::string> column_names(const Object& o) {
        std::vector<std::string> out;
        for (const auto& c : o.columns) out.push_back(c.name);
        return out;
    }
    // An unknown name leaves c at the column count, and at() then throws at the first row, so a
    // misspelt column fails the test. Values that are not doubles are read from the integer
    // member, which lets counters and measurements be compared alike.
    static std::vector<double> column(const Object& o, const std::string& name) {
        std::vector<double> out;
        size_t c = 0;
        while (c < o.columns.size() && o.columns[c].name != name) ++c;
        for (const auto& row : o.rows) {
            const Value& v = row.at(c);
            out.push_back(v.kind == Value::Double ? v.d : static_cast<double>(v.i));
        }
        return out;
    }
    // The lookup is not a const member of the store, hence the cast. A reference of 0 stands for
    // no object, as the failed deliveries at the end of the file show.
    const Object* ref(uint64_t r) { return const_cast<Store&>(store()).object_of_ref(r); }

    vmtest::TestHost th;
    fs::path dir_;
};

// Builds a program over the shops data with its two BY groups, accumulated to months. The options
// go on the PROC statement, and body replaces the VAR statement, so it has to bring its own.
std::string shops(const std::string& options, const std::string& body = "  var visits orders;\n") {
    return "proc velmoranth data=in.shops " + options + ";\n  by shop;\n  id month interval=month accumulate=total;\n" +
           body + "run;\n";
}

// Monthly values from January 2020 on.
std::string monthly(const std::vector<double>& x, int first_month = 1) {
    std::string t = "date,x\n";
    for (size_t k = 0; k < x.size(); ++k) {
        // Months are counted from 0 so that the year carries over by division: with first_month 5,
        // k = 8 gives m0 = 12, which is January 2021. A NaN is written as a dot, the missing value
        // of the input.
        const int m0 = first_month - 1 + static_cast<int>(k);
        const int y = 2020 + m0 / 12, m = 1 + m0 % 12;
        t += std::to_string(y) + "-" + (m < 10 ? "0" : "") + std::to_string(m) + "-01,";
        t += std::isnan(x[k]) ? std::string(".") : std::to_string(x[k]);
        t += "\n";
    }
    return t;
}

// ---------------------------------------------------------------------------
// Series graph data and plots

TEST_F(Graphs, SeriesDataObjectWithAndWithoutTimeId) {
    // The objects come by BY group and then by variable: visits and orders of the first shop, then
    // of the second.
    ASSERT_EQ(run(shops("plots=(series residual)")), 0) << th.log();
    auto series = named("Series");
    ASSERT_EQ(series.size(), 4u) << "two variables in two BY groups";
    const Object& s = *series[0];
    EXPECT_TRUE(s.hidden);
    EXPECT_EQ(s.templ, "zeq.Velmoranth.Series");
    EXPECT_EQ(column_names(s), (std::vector<std::string>{"Obs", "Time", "Series"}));
    EXPECT_EQ(s.columns[0].properties.size(), 1u);
    EXPECT_EQ(s.columns[0].properties[0].name, "Lag");
    EXPECT_EQ(s.columns[1].label, "month");
    EXPECT_EQ(s.columns[1].format, "MONYY");
    EXPECT_EQ(s.columns[2].label, "visits");
    // The names are compared in order. Cycle and Season are sent as variables even though this
    // object has no such columns, because none of the plots asked for uses them.
    EXPECT_EQ(dyn_names(s),
              (std::vector<std::string>{"Time", "Cycle", "Season", "Series", "Variable", "VariableLabel", "ID",
                                        "IDLABEL", "IDFORMAT", "IDTYPE", "IntegerTime", "Interval", "Seasonality",
                                        "NLags", "NPARMS", "MODE", "LAMBDA", "VARIABLEINDEX"}));
    EXPECT_EQ(dyn(s, "Time")->text, "Time");
    EXPECT_EQ(dyn(s, "ID")->text, "month");
    EXPECT_EQ(dyn(s, "IDLABEL")->text, "Month");
    EXPECT_EQ(dyn(s, "IDTYPE")->text, "TIME");
    EXPECT_EQ(dyn(s, "IntegerTime")->text, "FALSE");
    EXPECT_EQ(dyn(s, "Seasonality")->i, 12);
    EXPECT_EQ(dyn(s, "MODE")->text, "MULTORADD");
    EXPECT_EQ(dyn(s, "VARIABLEINDEX")->i, 1);
    EXPECT_EQ(dyn(*series[1], "VARIABLEINDEX")->i, 2);
    ASSERT_EQ(s.rows.size(), 24u);
    EXPECT_EQ(column(s, "Obs").front(), 1);
    EXPECT_EQ(column(s, "Obs").back(), 24);
    // the graphs: two per variable, each with the Series object and the Variable factoid
    EXPECT_EQ(graphs(), (std::vector<std::string>{"SeriesPlot", "ResidualPlot", "SeriesPlot", "ResidualPlot",
                                                  "SeriesPlot", "ResidualPlot", "SeriesPlot", "ResidualPlot"}));
    const Object* plot = named("SeriesPlot")[0];
    ASSERT_EQ(plot->refs.size(), 2u);
    EXPECT_EQ(ref(plot->refs[0]), series[0]);
    EXPECT_EQ(ref(plot->refs[1])->name, "Variable");
    EXPECT_EQ(plot->label, "Series Plots");
    EXPECT_EQ(dyn(*plot, "Title")->text, "Series Plot for visits");
    EXPECT_EQ(plot->templ, "Zeq.VelMoranth.Graphics.SeriesPlot");

    // no ID variable: no Time column, the observation axis; PRINT=INTERNAL shows it
    ASSERT_EQ(run("proc velmoranth data=in.shops plots=series print=internal; var visits; run;"), 0);
    const Object& o = *named("Series").at(0);
    EXPECT_FALSE(o.hidden);
    EXPECT_EQ(column_names(o), (std::vector<std::string>{"Obs", "Series"}));
    EXPECT_EQ(dyn(o, "Time")->text, "Obs");
    EXPECT_EQ(dyn(o, "ID")->text, "Obs");
    EXPECT_EQ(dyn(o, "IDLABEL")->text, "Observation");
    EXPECT_EQ(dyn(o, "IDTYPE")->text, "LINEAR");
    EXPECT_EQ(dyn(o, "IntegerTime")->text, "TRUE");
    // Without an ID statement nothing is accumulated, and without BY there is one group, so the
    // object has one row per observation instead of 24 months per shop.
    EXPECT_EQ(o.rows.size(), 50u);
}

TEST_F(Graphs, CycleAndSeasonCountFromTheFirstPeriod) {
    // from May: the first period opens cycle 1, January opens cycle 2
    std::vector<double> x;
    // Twenty months from May 2020 end in December 2021. Index 7 is December and index 8 the
    // January that opens cycle 2, so the last row, index 19, is still in cycle 2.
    for (int k = 0; k < 20; ++k) x.push_back(10 + k);
    ASSERT_EQ(run_csv(monthly(x, 5), "proc velmoranth data=in.c plots=cycles; id date interval=month; var x; run;"), 0)
        << th.log();
    const Object& s = *named("Series").at(0);
    EXPECT_EQ(column_names(s), (std::vector<std::string>{"Obs", "Time", "Cycle", "Season", "Series"}));
    const auto cycle = column(s, "Cycle"), season = column(s, "Season");
    EXPECT_EQ(season[0], 5);
    EXPECT_EQ(cycle[0], 1);
    EXPECT_EQ(cycle[7], 1) << "December";
    EXPECT_EQ(cycle[8], 2) << "January";
    EXPECT_EQ(season[8], 1);
    EXPECT_EQ(cycle[19], 2);
    EXPECT_EQ(graphs(), (std::vector<std::string>{"CyclePlot"}));
}

TEST_F(Graphs, PlotsInTableOrderWithTheirAnalysisGroups) {
    // The options are deliberately not in the order of the expected graphs: the order of delivery
    // is fixed, whatever the order in the program. ACF alone brings two graphs, the plain and the
    // normalized one.
    ASSERT_EQ(run(shops("plots=(decomp corr sc acf series)", "  var visits;\n")), 0) << th.log();
    const std::vector<std::string> one = {"SeriesPlot",  "CorrelationPlots",   "ACFPlot",
                                          "ACFNORMPlot", "DecompositionPlots", "SeasonalComponentPlot"};
    std::vector<std::string> both = one;
    both.insert(both.end(), one.begin(), one.end());
    EXPECT_EQ(graphs(), both);
    // ACF plots sit in the Correlations group, the decomposition plots in Decompositions
    const Store& st = store();
    for (const auto& p : st.placements()) {
        const Object& o = st.objects()[static_cast<size_t>(p.object)];
        if (o.kind != Kind::Graph) continue;
        // The last group of a placement is the innermost one, the group that directly holds the
        // graph.
        const std::string inner = st.groups()[static_cast<size_t>(p.groups.back())].name;
        std::string want = "Variable";
        // CorrelationPlots and SeasonalComponentPlot lack the part of the name that the other
        // plots of their groups share, so they are matched by their full names.
        if (o.name.find("ACF") != std::string::npos || o.name == "CorrelationPlots") want = "Correlations";
        if (o.name.find("Decomp") != std::string::npos || o.name == "SeasonalComponentPlot") want = "Decompositions";
        EXPECT_EQ(inner, want) << o.name;
    }
}

TEST_F(Graphs, ThumbnailsOnlyPublishTheSeriesObject) {
    ASSERT_EQ(run(shops("thumbplots=(series residual)")), 0) << th.log();
    EXPECT_EQ(named("Series").size(), 4u);
    const auto g = graphs();
    // Within a BY group the thumbnails go by kind first and then by variable, unlike the full
    // plots, which finish one variable before the next. That is why at(1) below is the thumbnail
    // of orders.
    EXPECT_EQ(g, (std::vector<std::string>{"SeriesThumb", "SeriesThumb", "ResidualThumb", "ResidualThumb",
                                           "SeriesThumb", "SeriesThumb", "ResidualThumb", "ResidualThumb"}));
    const Object* t = named("SeriesThumb").at(1);
    EXPECT_EQ(t->label, "orders");
    ASSERT_EQ(t->refs.size(), 1u);
    EXPECT_EQ(ref(t->refs[0]), named("Series").at(1));
    // Residual on a series thumbnail tells whether residual thumbnails were asked for as well: 1
    // in this run, 0 in the run below with SERIES alone.
    EXPECT_EQ(dyn(*t, "Residual")->i, 1);
    EXPECT_EQ(dyn(*t, "Series")->text, "Series");
    EXPECT_EQ(t->templ, "zeq.VelMoranth.Graphics.SeriesThumb");
    // one group per kind and BY group, labelled as the thumbnail groups are
    size_t groups = 0;
    // Two kinds in each of two BY groups make four; both thumbnails of a kind share one group.
    for (const auto& gr : store().groups()) groups += gr.name == "Series" || gr.name == "Residuals";
    EXPECT_EQ(groups, 4u);

    ASSERT_EQ(run(shops("thumbplots=series")), 0);
    EXPECT_EQ(dyn(*named("SeriesThumb").at(0), "Residual")->i, 0);
    // PLOTS=NONE clears the thumbnails too: nothing is published
    ASSERT_EQ(run(shops("plots=none thumbplots=series print=summary")), 0);
    EXPECT_TRUE(named("Series").empty());
    EXPECT_TRUE(graphs().empty());
}

TEST_F(Graphs, GraphicsOffSendsNoGraphs) {
    // Replaces the settings made in SetUp with ones that have no HTML path. The data object
    // disappears along with the graphs, even though PLOTS=SERIES asks for them.
    graphics(false);
    ASSERT_EQ(run(shops("plots=series print=summary")), 0);
    EXPECT_TRUE(named("Series").empty());
    EXPECT_TRUE(graphs().empty());
}

// ---------------------------------------------------------------------------
// Cross, vector and BY-vector

TEST_F(Graphs, CrossSeriesObjectAndPlots) {
    // The cross variables include visits, which is also the analysis variable. That pair is
    // skipped, so each BY group has one object, for visits and orders.
    ASSERT_EQ(run(shops("crossplots=all print=summary", "  var visits;\n  crossvar orders visits;\n")), 0) << th.log();
    auto cross = named("CrossSeries");
    ASSERT_EQ(cross.size(), 2u) << "the variable is never drawn against itself";
    const Object& c = *cross[0];
    EXPECT_EQ(column_names(c), (std::vector<std::string>{"Obs", "Time", "Series", "CrossSeries"}));
    EXPECT_EQ(dyn_names(c).size(), 20u);
    EXPECT_EQ(dyn(c, "CrossVariable")->text, "orders");
    EXPECT_EQ(dyn(c, "CrossLabel")->text.substr(0, 6), "orders") << "no label: the name";
    EXPECT_EQ(dyn(c, "VariableLabel")->text, "Shop visits");
    EXPECT_EQ(graphs(), (std::vector<std::string>{"CrossSeriesPlot", "CCFPlot", "CCFNORMPlot", "CrossSeriesPlot",
                                                  "CCFPlot", "CCFNORMPlot"}));
    const auto plots = named("CCFPlot");
    EXPECT_EQ(dyn(*plots[0], "Title")->text, "Cross-Correlation Plot for visits and orders");
    // the first BY group has no summary yet; the second gets the first group's
    EXPECT_EQ(plots[0]->refs.size(), 1u);
    ASSERT_EQ(plots[1]->refs.size(), 2u);
    EXPECT_EQ(ref(plots[1]->refs[1]), named("StatisticsSummary").at(0));
    EXPECT_EQ(dyn(*named("CrossSeriesPlot")[0], "Title")->text, "Cross Series Plot");
}

TEST_F(Graphs, VectorSeriesAccumulatesTheGroupsVariables) {
    const std::string body = "  var visits orders price;\n";
    ASSERT_EQ(run(shops("vectorplots=all print=summary", body)), 0) << th.log();
    auto vec = named("VectorSeries");
    ASSERT_EQ(vec.size(), 2u);
    const Object& v = *vec[0];
    EXPECT_EQ(column_names(v), (std::vector<std::string>{"Variable", "VariableNumber", "VariableIndex", "Obs", "Time",
                                                         "Series", "ScaledSeries"}));
    // Three variables of 24 months each, one below the other: rows 0 to 23 belong to the first
    // variable, 24 to 47 to the second and 48 to 71 to the third.
    ASSERT_EQ(v.rows.size(), 72u);
    EXPECT_EQ(dyn(v, "NVARS")->i, 3);
    // variable k lies on [N - k, N - k + 0.95]
    const auto scaled = column(v, "ScaledSeries");
    // k counts from 0 here, so the first variable lies on [2, 2.95], the second on [1, 1.95] and
    // the third on [0, 0.95]. The 0.05 left between the bands keeps the curves from touching.
    for (int k = 0; k < 3; ++k) {
        const auto lo = std::min_element(scaled.begin() + 24 * k, scaled.begin() + 24 * (k + 1));
        const auto hi = std::max_element(scaled.begin() + 24 * k, scaled.begin() + 24 * (k + 1));
        EXPECT_NEAR(*lo, 2 - k, 1e-12);
        EXPECT_NEAR(*hi, 2.95 - k, 1e-12);
    }
    EXPECT_EQ(graphs(),
              (std::vector<std::string>{"VectorSeriesPlot", "VectorSeriesScaledPlot", "VectorSeriesStackedPlot",
                                        "VectorSeriesPlot", "VectorSeriesScaledPlot", "VectorSeriesStackedPlot"}));
    const Object* stacked = named("VectorSeriesStackedPlot").at(1);
    EXPECT_EQ(dyn(*stacked, "HEIGHT")->i, 480);
    ASSERT_EQ(stacked->refs.size(), 2u) << "the same group's summary";
    EXPECT_EQ(ref(stacked->refs[1]), named("StatisticsSummary").at(1));
    // without PRINT=SUMMARY one reference
    ASSERT_EQ(run(shops("vectorplots=series", body)), 0);
    EXPECT_EQ(named("VectorSeriesPlot").at(0)->refs.size(), 1u);
    EXPECT_EQ(column_names(*named("VectorSeries").at(0)).size(), 6u) << "no ScaledSeries without SCALED";
}

TEST_F(Graphs, ByVectorSeriesAfterTheLastGroup) {
    ASSERT_EQ(run(shops("byvectorplots=all", "  var visits orders price;\n")), 0) << th.log();
    auto by = named("BYVectorSeries");
    // One object serves the whole step, since it needs the series of every BY group: 2 groups of
    // 24 months give its 48 rows.
    ASSERT_EQ(by.size(), 1u);
    const Object& b = *by[0];
    EXPECT_EQ(column_names(b),
              (std::vector<std::string>{"BYGroupNumber", "Obs", "Time", "Series1", "Series2", "Series3"}));
    EXPECT_EQ(b.columns[0].width, 4);
    // The numbered columns Series1 to Series3 share the column template Series, and each takes its
    // label from its own variable.
    EXPECT_EQ(b.columns[3].templ, "Series");
    EXPECT_EQ(b.columns[4].label, "orders");
    ASSERT_EQ(b.rows.size(), 48u);
    // Row 30 lies 6 rows past the first group's 24, so it is the seventh observation of group 2.
    EXPECT_EQ(column(b, "BYGroupNumber")[30], 2);
    EXPECT_EQ(column(b, "Obs")[30], 7) << "restarting in each group";
    EXPECT_EQ(dyn(b, "First")->text, "Series1");
    EXPECT_EQ(dyn(b, "Last")->text, "Series3");
    EXPECT_EQ(dyn(b, "NBYGROUPS")->kind, Value::Count);
    EXPECT_EQ(dyn(b, "NBYGROUPS")->i, 2);
    // the values of the three variables: the visits of the first group's first month
    const std::vector<double> visits = column(b, "Series1");
    EXPECT_EQ(visits[0], 46);
    EXPECT_EQ(graphs().size(), 9u);
    const auto plots = named("BYVectorSeriesPlot");
    ASSERT_EQ(plots.size(), 3u);
    EXPECT_EQ(dyn(*plots[2], "Series")->text, "Series3");
    EXPECT_EQ(dyn(*plots[0], "Variable")->text, "visits");
    EXPECT_EQ(dyn(*plots[0], "Title")->text, "BY Group Series Plot for visits");
    EXPECT_EQ(dyn(*named("BYVectorSeriesStackedPlot")[0], "HEIGHT")->i, 480);
    ASSERT_EQ(plots[0]->refs.size(), 2u);
    EXPECT_EQ(ref(plots[0]->refs[1])->name, "DataSet");
    // a single analysis series: its values without the store
    ASSERT_EQ(run(shops("byvectorplots=series", "  var orders;\n")), 0);
    EXPECT_EQ(column(*named("BYVectorSeries").at(0), "Series1")[0], 21);
}

// A graph across many BY groups past the memory limit: its data object's rows and
// its drawings go to scratch files, and the listing and the report come out the same
// as with everything in memory, whether the step renders as it goes or keeps its
// store. A scratch file that cannot be made fails the step, and no report is left.
TEST_F(Graphs, ByVectorSeriesPastTheMemoryLimit) {
    std::string csv = "g,date,x\n";
    // Sixty groups, G100 to G159, with twelve months each make 720 rows, far more than the 4096
    // bytes allowed below can hold. Names of equal length keep the text order equal to the number
    // order that BY processing needs.
    for (int g = 0; g < 60; ++g)
        for (int m = 1; m <= 12; ++m)
            csv += "G" + std::to_string(100 + g) + ",2021-" + (m < 10 ? "0" : "") + std::to_string(m) + "-01," +
                   std::to_string((g * 37 + m * 11) % 97) + ".5\n";
    vmtest::write_csv(dir_ / "in", "c", csv);
    const std::string program =
        "proc velmoranth data=in.c byvectorplots=all print=internal;\n  by g;\n  id date interval=month;\n"
        "  var x;\nrun;\n";
    // The limit is kept by the host's output functions and outlives a run, so the usual value is
    // remembered here and put back after every run below.
    const size_t usual = host::out::kept_memory_limit();
    // A file that does not exist reads as an empty string. Binary mode keeps the bytes as written,
    // so the comparison is exact.
    auto slurp = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Printed {
        int status;
        std::string listing, report;
    };
    // Runs the same program with its own listing and report, told apart by the tag, and returns
    // both texts. The settings and the limit have to be in place before the run, and the files are
    // read after finish().
    auto printed = [&](const std::string& tag, bool keep_store, size_t limit) {
        host::out::Settings o;
        o.listing_path = (dir_ / ("listing-" + tag + ".txt")).string();
        o.html_path = (dir_ / ("report-" + tag + ".html")).string();
        o.keep_store = keep_store;
        std::string err;
        // An expectation and not an assertion: the lambda returns a value, and a fatal assertion
        // can return from void functions only.
        EXPECT_TRUE(host::out::configure(o, err)) << err;
        host::out::set_kept_memory_limit(limit);
        Printed p;
        p.status = run(program);
        host::out::finish();  // the printed files take their places at the run's end
        host::out::set_kept_memory_limit(usual);
        p.listing = slurp(o.listing_path);
        p.report = slurp(o.html_path);
        return p;
    };
    const Printed whole = printed("whole", false, usual);
    ASSERT_EQ(whole.status, 0) << th.log();
    // The last group and a stacked plot must be in the reference report; otherwise the comparisons
    // below could succeed on two empty files.
    ASSERT_NE(whole.report.find("G159"), std::string::npos);
    const std::string stacked = "BYVectorSeriesStackedPlot\"";
    ASSERT_NE(whole.report.find(stacked), std::string::npos);
    for (bool keep_store : {false, true}) {
        const Printed small = printed(keep_store ? "kept" : "small", keep_store, 4096);
        ASSERT_EQ(small.status, 0) << th.log();
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files in full.
        EXPECT_TRUE(small.listing == whole.listing) << "keep_store " << keep_store;
        EXPECT_TRUE(small.report == whole.report) << "keep_store " << keep_store;
    }
    // nowhere to put the scratch files
    const char* tmp = std::getenv("TMPDIR");
    // The value is copied because changing the environment may invalidate the pointer from getenv.
    // After that tmp serves just to tell whether the variable was set at all.
    const std::string saved = tmp ? tmp : "";
    ::setenv("TMPDIR", (dir_ / "none").c_str(), 1);
    const Printed failed = printed("failed", false, 4096);
    // The environment belongs to the whole test process, so it is restored before the results are
    // checked. A variable that was not set is removed again and not left empty.
    if (tmp)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_NE(failed.status, 0);
    EXPECT_FALSE(fs::exists(dir_ / "report-failed.html"));
    EXPECT_NE(th.log().find("ERROR: The printed output cannot be written: cannot write a scratch file"),
              std::string::npos)
        << th.log();
    EXPECT_NE(th.log().find("ERROR: The HTML report cannot be written: cannot write a scratch file"), std::string::npos)
        << th.log();
}

// ---------------------------------------------------------------------------
// Frequency and distribution

TEST_F(Graphs, FrequencyAnalysisRows) {
    // The missing month is not counted. The distinct values come in ascending order, so 3, 1, 3,
    // missing, 2 gives the values 1, 2, 3 with the counts 1, 1, 2.
    const double m = std::nan("");
    ASSERT_EQ(run_csv(monthly({3, 1, 3, m, 2}),
                      "proc velmoranth data=in.c countplots=all; id date interval=month; var x; run;"),
              0)
        << th.log();
    const Object& f = *named("FrequencyAnalysis").at(0);
    EXPECT_TRUE(f.hidden);
    EXPECT_EQ(f.label, "Frequency Analysis for x");
    EXPECT_EQ(column(f, "Index"), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(column(f, "Counts"), (std::vector<double>{1, 1, 2}));
    EXPECT_EQ(column(f, "Values"), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(dyn(f, "NumberOfValues")->i, 3);
    const auto g = graphs();
    ASSERT_GE(g.size(), 3u);
    // COUNTPLOTS=ALL also asks for plots of the distribution, so just the first three graphs are
    // compared.
    EXPECT_EQ(std::vector<std::string>(g.begin(), g.begin() + 3),
              (std::vector<std::string>{"FrequencyAnalysisPlot", "FrequencyCountsPlot", "FrequencyValuesPlot"}));
    EXPECT_EQ(dyn(*named("FrequencyCountsPlot").at(0), "Thickness")->i, 66);
    EXPECT_EQ(dyn(*named("FrequencyCountsPlot").at(0), "Title")->text, "Frequency Counts Plot");

    // COUNTS alone: both objects, one plot
    ASSERT_EQ(run_csv(monthly({3, 1, 3, m, 2}),
                      "proc velmoranth data=in.c countplots=counts; id date interval=month; var x; run;"),
              0);
    EXPECT_EQ(graphs(), (std::vector<std::string>{"FrequencyCountsPlot"}));
    EXPECT_EQ(named("FrequencyAnalysis").size(), 1u);
}

TEST_F(Graphs, DiscreteDistributionOfTheSelectedFit) {
    // counts with many zeros
    std::vector<double> x = {0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 4, 0};
    ASSERT_EQ(
        run_csv(monthly(x),
                "proc velmoranth data=in.c countplots=histogram print=internal; id date interval=month; var x; run;"),
        0)
        << th.log();
    const Object& d = *named("DiscreteDistribution").at(0);
    EXPECT_FALSE(d.hidden);
    const std::string dist = dyn(d, "Distribution")->text;
    // Which distribution wins is left to the fit. A name that begins with ZM selects the
    // expectations for a zero-modified one: an extra column, another graph and a second bar width.
    // Both outcomes are checked for the same data.
    const bool zm = dist.rfind("ZM", 0) == 0;
    const auto cols = column_names(d);
    EXPECT_EQ(std::count(cols.begin(), cols.end(), std::string("ObservedZero")), zm ? 1 : 0);
    const int L = static_cast<int>(dyn(d, "NumberOfValues")->i);
    ASSERT_EQ(d.rows.size(), static_cast<size_t>(L));
    EXPECT_EQ(column(d, "Value").front(), 0);
    const auto g = graphs();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0], zm ? "ZeroModifiedDistribution" : "ProbabilityDistribution");
    const Object& plot = *named(g[0]).at(0);
    // The width is an integer division by the number of rows; with five rows, for the values 0 to
    // 4, it is 40. Half of it, again divided as integers, is sent as a double for the bar at zero.
    EXPECT_EQ(dyn(plot, "Thickness")->i, 200 / L);
    if (zm) {
        EXPECT_EQ(dyn(plot, "Thickness2")->d, static_cast<double>((200 / L) / 2));
        // Of the 24 values 17 are zeros. In a zero-modified table that count moves to
        // ObservedZero, so that zero can be drawn apart: Observed is missing in the first row and
        // ObservedZero in the others.
        EXPECT_EQ(column(d, "ObservedZero")[0], 17) << "the zero row";
        EXPECT_FALSE(std::isfinite(column(d, "Observed")[0]));
        EXPECT_FALSE(std::isfinite(column(d, "ObservedZero")[1]));
    } else {
        EXPECT_EQ(column(d, "Observed")[0], 17);
    }
    EXPECT_EQ(plot.label, dyn(plot, "Title")->text);
}

// ---------------------------------------------------------------------------
// Spectral graphs and their tick lists

std::string text_of(const ZTSFIELD<256>& f) { return std::string(f.text, static_cast<size_t>(f.length)); }

TEST_F(Graphs, PeriodAxisTicks) {
    // Frequency 0 has an infinite period, so the first label is this escape sequence for the
    // infinity sign in every case.
    const std::string inf = "\"(*ESC*){unicode '221e'x}\"";
    const double pi = 3.141592653589793;
    // The ticks are frequencies, and the labels are the matching periods, 2 pi divided by the
    // frequency: 1.571 is labelled 4 and 3.142 is labelled 2. n, s and x go in; values, labels and
    // seasonal are what has to come back.
    struct Case {
        const char* what;
        int32_t n, s;
        double x;
        const char* values;
        std::string labels;
        double seasonal;
    };
    // In the first case the even ticks would be 0, 0.785, 1.571 and so on, but the seasonal
    // frequency 2 pi / 12 = 0.524 takes the place of 0.785, and its label becomes 12. Where the
    // season lies beyond the axis, as with s = 1, the ticks stay even but the seasonal frequency
    // is still returned. Seasonality 0 gives a missing one.
    const Case cases[] = {
        {"ten periods, twelve seasons", 10, 12, pi, "0.000 0.524 1.571 2.356 3.142",
         inf + " \"12\" \"4\" \"2.7\" \"2\"", 2 * pi / 12},
        {"the tick after F moves", 100, 12, pi,
         "0.000 0.286 0.524 0.857 1.142 1.428 1.714 1.999 2.285 2.570 2.856 3.142",
         inf + " \"22\" \"12\" \"7.3\" \"5.5\" \"4.4\" \"3.7\" \"3.1\" \"2.8\" \"2.4\" \"2.2\" \"2\"", 2 * pi / 12},
        {"seasonality above 52 moves nothing", 100, 365, pi,
         "0.000 0.286 0.571 0.857 1.142 1.428 1.714 1.999 2.285 2.570 2.856 3.142",
         inf + " \"22\" \"11\" \"7.3\" \"5.5\" \"4.4\" \"3.7\" \"3.1\" \"2.8\" \"2.4\" \"2.2\" \"2\"", 2 * pi / 365},
        {"seasonality 1 lies beyond the axis", 10, 1, pi, "0.000 0.785 1.571 2.356 3.142",
         inf + " \"8\" \"4\" \"2.7\" \"2\"", 6.283185307179586},
        {"a span of three", 3, 12, pi, "0.000 0.524", inf + " \"12\"", 2 * pi / 12},
        {"an axis end above pi is pi", 10, 1, 4.0, "0.000 0.785 1.571 2.356 3.142", inf + " \"8\" \"4\" \"2.7\" \"2\"",
         6.283185307179586},
        {"MAXFREQ=0.000000001", 10, 0, 1e-9, "0.000 0.000 0.000 0.000 0.000",
         inf + " \"25132741228.7\" \"12566370614.4\" \"8377580409.6\" \"6283185307.2\"", std::nan("")},
        {"a whole period beyond int", 4, 0, 2 * pi / 4294967296.05, "0.000 0.000", inf + " \"4294967296\"",
         std::nan("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZTSFIELD<256> values{}, labels{};
        // Starts at a finite 0, so the cases that expect a missing value prove that the function
        // set it.
        double seasonal = 0;
        EXPECT_EQ(make_period_axis_ticks(c.n, c.s, c.x, &values, &labels, &seasonal), 0);
        EXPECT_EQ(text_of(values), c.values);
        EXPECT_EQ(text_of(labels), c.labels);
        // NaN is unequal to everything, itself included, so the missing case cannot go through the
        // comparison below.
        if (std::isnan(c.seasonal))
            EXPECT_FALSE(std::isfinite(seasonal));
        else
            EXPECT_DOUBLE_EQ(seasonal, c.seasonal);
    }
}

TEST_F(Graphs, PiAxisTicks) {
    const std::string p = "(*ESC*){unicode pi}";
    const double pi = 3.141592653589793;
    // The axis is cut into quarters, and each label is a reduced fraction of pi: for an end of pi
    // the third tick reads pi/2, not 2pi/4, and a numerator of 1 is left out. These value lists
    // begin with a blank, unlike those of the period axis.
    struct Case {
        double x;
        const char* values;
        std::string labels;
    };
    // An end of 2 pi / 32767 is labelled pi/16384, a power of two. For 1e-9 a fitting denominator
    // would be about 3.1e9, beyond a 32-bit int; it stops at 268435456, so that the quarter tick's
    // four times larger 1073741824 still fits.
    const Case cases[] = {
        {pi, " 0.000 0.785 1.571 2.356 3.142", "\"0\" \"" + p + "/4\" \"" + p + "/2\" \"3" + p + "/4\" \"" + p + "\""},
        {pi / 2, " 0.000 0.393 0.785 1.178 1.571",
         "\"0\" \"" + p + "/8\" \"" + p + "/4\" \"3" + p + "/8\" \"" + p + "/2\""},
        // MINPERIOD=32767 and MAXFREQ=0.000000001: q stops in range, a is at least 1
        {2 * pi / 32767, " 0.000 0.000 0.000 0.000 0.000",
         "\"0\" \"" + p + "/65536\" \"" + p + "/32768\" \"3" + p + "/65536\" \"" + p + "/16384\""},
        {1e-9, " 0.000 0.000 0.000 0.000 0.000",
         "\"0\" \"" + p + "/1073741824\" \"" + p + "/536870912\" \"3" + p + "/1073741824\" \"" + p + "/268435456\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        ZTSFIELD<256> values{}, labels{};
        EXPECT_EQ(make_pi_axis_ticks(10, 12, c.x, &values, &labels), 0);
        EXPECT_EQ(text_of(values), c.values);
        EXPECT_EQ(text_of(labels), c.labels);
    }
}

TEST_F(Graphs, SpectralDataObjectAndPlots) {
    ASSERT_EQ(run(shops("plots=(series periodogram(minperiod=4) spectrum(minperiod=1)) thumbplots=series",
                        "  var visits;\n  spectra / parzen c=1.5 alpha=0.1;\n")),
              0)
        << th.log();
    // The series object and the spectral object carry the same name, so they are told apart by
    // position: within a BY group the series comes first, which makes index 1 the spectral object
    // of the first group.
    const auto spectral = named("Series");
    ASSERT_EQ(spectral.size(), 4u) << "the series object and the spectral object, per BY group";
    const Object& o = *spectral[1];
    EXPECT_EQ(o.templ, "zeq.Velmoranth.SpectraVelMoranth");
    // The object holds the series as its one column, with the SPECTRA settings as variables. The
    // periodogram and the density are computed when the plot is built, as
    // SpectralPlotsEqualOutspectra checks.
    EXPECT_EQ(column_names(o), (std::vector<std::string>{"Series"}));
    EXPECT_EQ(dyn_names(o), (std::vector<std::string>{"Variable", "VariableLabel", "PID", "PIDLabel", "FID", "FIDLabel",
                                                      "X", "Series", "MeanAdj", "Alpha", "Kernel", "CParm", "Weights",
                                                      "ConfLevel", "Seasonality"}))
        << "the pair without EXPON= has no name: the host skips it";
    EXPECT_EQ(dyn(o, "Kernel")->text, "KERNPARZEN");
    EXPECT_EQ(dyn(o, "Weights")->text, "") << "no WEIGHTS";
    EXPECT_EQ(dyn(o, "CParm")->d, 1.5);
    EXPECT_EQ(dyn(o, "ConfLevel")->text, "90% Confidence Limits");
    const auto g = graphs();
    ASSERT_GE(g.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(g.begin(), g.begin() + 3),
              (std::vector<std::string>{"SeriesPlot", "Periodogram", "SpectralDensityPlot"}));
    const Object& per = *named("Periodogram").at(0);
    // The shortest period sets the highest frequency: 2 pi / 4 = 1.5708.
    EXPECT_DOUBLE_EQ(dyn(per, "MaxFreq")->d, 1.5707963267948966) << "MINPERIOD=4";
    EXPECT_DOUBLE_EQ(dyn(*named("SpectralDensityPlot").at(0), "MaxFreq")->d, 3.141592653589793)
        << "MINPERIOD=1: 2 pi is above pi";
    EXPECT_EQ(dyn(per, "Title")->text, "Periodogram for visits");
    // the thumbnail keeps the series' own object, which carries the analyses' settings
    EXPECT_EQ(ref(named("SeriesThumb").at(0)->refs.at(0)), spectral[0]);
    // WEIGHTS beyond the 256 characters: whole values only
    std::string many;
    // Each weight takes 9 characters with its comma. 28 of them need 28 * 9 - 1 = 251 characters
    // and a 29th would make it 260, past 256, so the list ends after 28 whole weights.
    for (int k = 0; k < 40; ++k) many += " 0.123457";
    ASSERT_EQ(run(shops("plots=periodogram", "  var visits;\n  spectra / weights" + many + ";\n")), 0) << th.log();
    const std::string w = dyn(*named("Series").at(1), "Weights")->text;
    EXPECT_EQ(w.size(), 28u * 9u - 1u) << w;
    EXPECT_EQ(w.substr(w.size() - 9), ",0.123457");
    // the groups: Fourier around the spectral plots
    for (const auto& p : store().placements()) {
        const Object& x = store().objects()[static_cast<size_t>(p.object)];
        if (x.name != "Periodogram") continue;
        EXPECT_EQ(store().groups()[static_cast<size_t>(p.groups.back())].name, "Fourier");
    }
}

// The spectral plots at the ends of their frequency range, drawn into the report:
// an end above pi is pi on both axes, and a tiny end gives periods far beyond int.
TEST_F(Graphs, SpectralPlotsAtTheRangeEnds) {
    const double pi = 3.141592653589793;
    struct Case {
        const char* plots;
        double periodogram, spectrum;  // MaxFreq
    };
    // In the first case MINPERIOD=1 would give 2 pi and MAXFREQ=4 is above pi, so both ends become
    // pi. The second case keeps its tiny end as given.
    const Case cases[] = {
        {"plots=(periodogram(minperiod=1) spectrum(maxfreq=4))", pi, pi},
        {"plots=(periodogram(maxfreq=0.000000001) spectrum(maxfreq=0.000000001))", 1e-9, 1e-9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plots);
        ASSERT_EQ(run(shops(c.plots, "  var visits;\n")), 0) << th.log();
        EXPECT_DOUBLE_EQ(dyn(*named("Periodogram").at(0), "MaxFreq")->d, c.periodogram);
        EXPECT_DOUBLE_EQ(dyn(*named("SpectralDensityPlot").at(0), "MaxFreq")->d, c.spectrum);
        // The report takes its place when the output is finished, so it can be read from here on.
        host::out::finish();
        std::ifstream in(dir_ / "report.html", std::ios::binary);
        const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(report.find("data-graph=\"Periodogram\""), std::string::npos);
        EXPECT_NE(report.find("data-graph=\"SpectralDensityPlot\""), std::string::npos);
        // A number that is not finite would show up in the drawing as one of these texts. The
        // quote beside inf ties it to the edge of an attribute value, so that ordinary words do
        // not match.
        for (const char* bad : {"nan", "inf\"", "\"-inf"}) EXPECT_EQ(report.find(bad), std::string::npos) << bad;
        // finish() ended the output, so the next pass needs it configured again.
        graphics(true);
    }
}

// ---------------------------------------------------------------------------
// Computed plots against the output data sets of the same run

// The plot model of the first graph of a name, built over the step's store.
host::out::plot::Plot model(const Store& st, const std::string& graph) {
    // The plot is built anew from the store by the renderer's own build_plot, so the tests below
    // see the computed numbers before they turn into drawing coordinates. The context takes a
    // store that is not const, hence the cast.
    host::out::RenderContext ctx;
    ctx.store = const_cast<Store*>(&st);
    for (const Object& o : st.objects())
        if (o.kind == Kind::Graph && o.name == graph) return host::out::build_plot(ctx, o);
    // This records the failure without leaving the test, since the function has to return a plot.
    // The empty one has no panels, so layer_of answers null and the caller's assertion stops
    // there.
    ADD_FAILURE() << "no graph " << graph;
    return {};
}

// The layer of a kind (the n-th of that kind) of a model's first panel.
const host::out::plot::Layer* layer_of(const host::out::plot::Plot& p, host::out::plot::LayerKind kind, int nth = 0) {
    if (p.panels.empty()) return nullptr;
    // The count goes down only for layers of the right kind, because && skips the decrement for
    // the others: nth = 1 passes over the first match and returns the second. The pointer leads
    // into p, so the model has to stay alive while the layer is used.
    for (const auto& l : p.panels[0].layers)
        if (l.kind == kind && nth-- == 0) return &l;
    return nullptr;
}

// Compares a plotted vector with a column of the output data set, row by row. A missing value has
// to be missing on both sides. The tolerance is 1e-12, absolute for values up to 1 in size and
// relative above; scale serves bands drawn at a multiple of the column.
void expect_close(const std::vector<double>& plotted, const vmtest::DataSetContents& ds, const std::string& column,
                  double scale = 1.0) {
    SCOPED_TRACE(column);
    ASSERT_GE(ds.column(column), 0);
    ASSERT_EQ(plotted.size(), ds.rows());
    for (size_t r = 0; r < ds.rows(); ++r) {
        const double want = ds.num(r, column) * scale;
        if (!std::isfinite(want)) {
            EXPECT_FALSE(std::isfinite(plotted[r])) << r;
            continue;
        }
        EXPECT_NEAR(plotted[r], want, 1e-12 * std::max(1.0, std::fabs(want))) << r;
    }
}

std::vector<double> seasonal_series(int n, bool gap) {
    std::vector<double> x;
    // A rising line, a wave of about twelve months (0.5236 is close to 2 pi / 12) and a fixed
    // irregular part of 0 to 4. Nothing is random, and every value is positive, as the
    // multiplicative decompositions need.
    for (int k = 0; k < n; ++k) x.push_back(100 + 2.5 * k + 12 * std::sin(k * 0.5236) + ((k * 7) % 5));
    // The gap is at index 17, so a series asked for with a gap needs at least 18 values.
    if (gap) x[17] = std::nan("");
    return x;
}

TEST_F(Graphs, CorrelationPlotsEqualOutcorr) {
    const double m = std::nan("");
    std::vector<double> x = seasonal_series(40, true);
    // With the gap inside, the series now has missing values at the start, in the middle and at
    // the end, so both the trimming of the span and the handling of inner gaps enter the
    // comparison.
    x.front() = m;
    x.back() = m;
    ASSERT_EQ(run_csv(monthly(x),
                      "proc velmoranth data=in.c plots=(acf pacf iacf wn) outcorr=work.co; "
                      "id date interval=month; var x; corr _all_ / nlag=10 nparms=1; run;"),
              0)
        << th.log();
    const Store& st = store();
    const auto co = vmtest::read_data_set_file(dir_ / "work" / "co.csv");
    // NLAG=10 gives the lags 0 to 10, so 11 rows.
    ASSERT_EQ(co.rows(), 11u);
    using K = host::out::plot::LayerKind;
    // Each graph is paired with the column its needles or bars must equal. The plain correlations
    // also name a standard error, whose double is the upper edge of the band; null means that no
    // band is checked.
    const struct {
        const char* graph;
        K kind;
        const char* column;
        const char* std_column;
    } cases[] = {
        {"ACFPlot", K::Needle, "ACF", "ACFSTD"},
        {"PACFPlot", K::Needle, "PACF", "PACFSTD"},
        {"IACFPlot", K::Needle, "IACF", "IACFSTD"},
        {"ACFNORMPlot", K::Needle, "ACFNORM", nullptr},
        {"PACFNORMPlot", K::Needle, "PACFNORM", nullptr},
        {"IACFNORMPlot", K::Needle, "IACFNORM", nullptr},
        {"WhiteNoiseProbabilityPlot", K::Bar, "WNPROB", nullptr},
        {"WhiteNoiseLogProbabilityPlot", K::Bar, "WNLPROB", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.graph);
        const auto p = model(st, c.graph);
        const auto* l = layer_of(p, c.kind);
        ASSERT_NE(l, nullptr);
        expect_close(l->y, co, c.column);
        if (c.std_column) {
            const auto* band = layer_of(p, K::Band);
            ASSERT_NE(band, nullptr);
            expect_close(band->y2, co, c.std_column, 2.0);
        }
    }
}

TEST_F(Graphs, CrossCorrelationPlotsEqualOutcrosscorr) {
    // Just x has a gap. In the file y is shifted by three months, wrapping round at the end, so
    // the correlations at positive and negative lags differ and a reversed lag axis would be
    // noticed.
    std::vector<double> x = seasonal_series(36, true), y = seasonal_series(36, false);
    std::string csv = "date,x,y\n";
    for (size_t k = 0; k < x.size(); ++k) {
        const int m0 = static_cast<int>(k);
        char line[96];
        std::snprintf(line, sizeof line, "%d-%02d-01,%s,%.6f\n", 2020 + m0 / 12, 1 + m0 % 12,
                      std::isnan(x[k]) ? "." : std::to_string(x[k]).c_str(), y[(k + 3) % y.size()]);
        csv += line;
    }
    ASSERT_EQ(run_csv(csv,
                      "proc velmoranth data=in.c crossplots=ccf outcrosscorr=work.cc; id date interval=month; "
                      "var x; crossvar y; crosscorr _all_ / nlag=6; run;"),
              0)
        << th.log();
    const auto cc = vmtest::read_data_set_file(dir_ / "work" / "cc.csv");
    // NLAG=6 runs from lag -6 to lag 6, so 13 rows.
    ASSERT_EQ(cc.rows(), 13u);
    using K = host::out::plot::LayerKind;
    const auto p = model(store(), "CCFPlot");
    ASSERT_NE(layer_of(p, K::Needle), nullptr);
    expect_close(layer_of(p, K::Needle)->x, cc, "LAG");
    expect_close(layer_of(p, K::Needle)->y, cc, "CCF");
    expect_close(layer_of(p, K::Band)->y2, cc, "CCFSTD", 2.0);
    const auto n = model(store(), "CCFNORMPlot");
    ASSERT_NE(layer_of(n, K::Needle), nullptr);
    expect_close(layer_of(n, K::Needle)->y, cc, "CCFNORM");
}

TEST_F(Graphs, DecompositionPlotsEqualOutdecomp) {
    using K = host::out::plot::LayerKind;
    // Holds the data set of the "multoradd" pass for the "(add mult)" pass after it, so the order
    // of the modes in the loop matters: the candidate list has to come last.
    vmtest::DataSetContents multoradd;
    for (const char* mode : {"add", "mult", "logadd", "pseudoadd", "multoradd", "(add mult)"}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(run_csv(monthly(seasonal_series(48, true)),
                          std::string("proc velmoranth data=in.c plots=(decomp sa pcsa tcc sic sc tcs ic tc cc) "
                                      "outdecomp=work.d; id date interval=month; var x; "
                                      "decomp original tcc sic sc tcs ic sa pcsa tc cc / mode=") +
                              mode + "; run;"),
                  0)
            << th.log();
        const bool candidates = std::string(mode) == "(add mult)";
        // a candidate list plots as MULTORADD: against that run's data set
        const auto d = candidates ? multoradd : vmtest::read_data_set_file(dir_ / "work" / "d.csv");
        if (std::string(mode) == "multoradd") multoradd = d;
        ASSERT_EQ(d.rows(), 48u);
        const Store& st = store();
        if (candidates) {
            EXPECT_EQ(dyn(*named("Series").at(0), "MODE")->text, "MULTORADD");
        }
        // nth picks among layers of the same kind: 1 is the second line of a plot, used where the
        // component is drawn together with another line, and 0 is the first.
        const struct {
            const char* graph;
            K kind;
            int nth;
            const char* column;
        } cases[] = {
            {"SeasonallyAdjustedPlot", K::Line, 1, "SA"},
            {"TrendCycleComponentPlot", K::Line, 1, "TCC"},
            {"TrendCycleSeasonalPlot", K::Line, 1, "TCS"},
            {"PercentChangeAdjustedPlot", K::Needle, 0, "PCSA"},
            {"SeasonalIrregularComponentPlot", K::Markers, 0, "SIC"},
            {"SeasonalComponentPlot", K::Line, 0, "SC"},
            {"IrregularComponentPlot", K::Needle, 0, "IC"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.graph);
            const auto p = model(st, c.graph);
            const auto* l = layer_of(p, c.kind, c.nth);
            ASSERT_NE(l, nullptr);
            expect_close(l->y, d, c.column);
        }
        const auto panels = model(st, "DecompositionPlots");
        EXPECT_EQ(panels.panels.size(), 4u);
    }
}

TEST_F(Graphs, SpectralPlotsEqualOutspectra) {
    using K = host::out::plot::LayerKind;
    const double m = std::nan("");
    // The cases vary what changes the computation: an even or odd length, a gap, a kernel applied
    // in either domain, explicit weights and the adjustment for the mean.
    const struct {
        const char* what;
        const char* spectra;
        int n;
        bool gap;
    } cases[] = {
        {"no kernel, even n", "spectra freq p s;", 48, false},
        {"no kernel, odd n, a missing value", "spectra freq p s;", 47, true},
        {"PARZEN", "spectra freq p s / parzen;", 48, false},
        {"QS with DOMAIN=TIME", "spectra freq p s / qs domain=time;", 47, false},
        {"WEIGHTS", "spectra freq p s / weights 1 2 3 2 1;", 48, false},
        {"ADJUSTMEAN", "spectra freq p s / parzen adjustmean;", 48, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> x = seasonal_series(c.n, false);
        if (c.gap) x[20] = m;
        ASSERT_EQ(run_csv(monthly(x), std::string("proc velmoranth data=in.c plots=(periodogram spectrum) "
                                                  "outspectra=work.sp; id date interval=month; var x; ") +
                                          c.spectra + " run;"),
                  0)
            << th.log();
        const auto sp = vmtest::read_data_set_file(dir_ / "work" / "sp.csv");
        // The frequencies run from 0 to n / 2 in integer division: 48 values give 25 rows and 47
        // values give 24.
        ASSERT_EQ(sp.rows(), static_cast<size_t>(c.n / 2 + 1));
        const auto per = model(store(), "Periodogram");
        ASSERT_NE(layer_of(per, K::Needle), nullptr);
        expect_close(layer_of(per, K::Needle)->x, sp, "FREQ");
        expect_close(layer_of(per, K::Needle)->y, sp, "P");
        const auto dens = model(store(), "SpectralDensityPlot");
        ASSERT_NE(layer_of(dens, K::Line), nullptr);
        expect_close(layer_of(dens, K::Line)->y, sp, "S");
        // the band holds S, and the period and pi axes carry their tick lists
        const auto* band = layer_of(dens, K::Band);
        ASSERT_NE(band, nullptr);
        // Starts at 1, so the zero frequency is left out, and rows where the band is missing are
        // passed over.
        for (size_t k = 1; k < band->y.size(); ++k) {
            if (std::isfinite(band->y[k])) {
                EXPECT_LE(band->y[k], layer_of(dens, K::Line)->y[k]);
            }
        }
        ASSERT_EQ(dens.panels.size(), 1u);
        EXPECT_EQ(dens.panels[0].x.ticks.size(), 5u);
        EXPECT_EQ(dens.panels[0].x.ticks[4].label, "\xCF\x80") << "pi";
        EXPECT_EQ(dens.panels[0].top.ticks.front().label, "\xE2\x88\x9E") << "infinity";
    }
}

// ---------------------------------------------------------------------------
// Singular spectrum tables, graph data and graphs

TEST_F(Graphs, SingularSpectrumObjectsAndGraphs) {
    // Twenty values with a window of 5 give a trajectory matrix of 20 - 5 + 1 = 16 rows. Its five
    // data columns follow one leading column, which makes six.
    const std::vector<double> x = seasonal_series(20, false);
    ASSERT_EQ(run_csv(monthly(x),
                      "proc velmoranth data=in.c print=(ssa internal) plots=ssa outssa=work.ssa; "
                      "id date interval=month; var x; ssa / length=5; run;"),
              0)
        << th.log();
    // The names are gathered in the order of creation, and the comparison covers that order too.
    // The graphs also begin with SSA, so the kind is checked as well.
    std::vector<std::string> names;
    for (const Object& o : store().objects())
        if (o.kind == Kind::Data && o.name.rfind("SSA", 0) == 0) names.push_back(o.name);
    EXPECT_EQ(names, (std::vector<std::string>{"SSATrajectoryMatrix", "SSALHSMatrix", "SSARHSMatrix",
                                               "SSASingularValues", "SSASingularValuesInternal", "SSAResults",
                                               "SSAResultsInternal", "SSAResultsVectorInternal"}));
    const Object& traj = *named("SSATrajectoryMatrix").at(0);
    EXPECT_EQ(traj.templ, "ZEQ.VELMORANTH.SSAMatrix");
    EXPECT_EQ(traj.rows.size(), 16u);
    EXPECT_EQ(traj.columns.size(), 6u);
    EXPECT_EQ(traj.columns[1].templ, "MatrixColumns");
    EXPECT_EQ(traj.columns[1].label, "Column 1");
    EXPECT_EQ(dyn(traj, "LastColumn")->text, "Column5");
    EXPECT_EQ(named("SSARHSMatrix").at(0)->rows.size(), 5u);
    const Object& sv = *named("SSASingularValues").at(0);
    EXPECT_FALSE(sv.hidden);
    EXPECT_EQ(sv.templ, "ZEQ.VELMORANTH.SSASingularValues");
    EXPECT_EQ(dyn(sv, "NeedleWidth")->i, 40);
    EXPECT_FALSE(named("SSASingularValuesInternal").at(0)->hidden) << "PRINT=INTERNAL";
    EXPECT_EQ(named("SSASingularValuesInternal").at(0)->templ, "ZEQ.VELMORANTH.SSASingularValues");
    // percentages of the singular values
    const auto pv = column(sv, "PercentVar");
    double total = 0;
    for (double v : pv) total += v;
    EXPECT_NEAR(total, 100.0, 1e-9);
    EXPECT_NEAR(column(sv, "CumulativePercentVar").back(), 100.0, 1e-9);

    // the results equal the OUTSSA= rows exactly
    const Object& res = *named("SSAResults").at(0);
    const auto out = vmtest::read_data_set_file(dir_ / "work" / "ssa.csv");
    ASSERT_EQ(res.rows.size(), out.rows());
    // The number of groups is chosen by the analysis, not by the program, so it is read from the
    // object and the expected columns, rows and graphs are derived from it.
    const int k = static_cast<int>(dyn(res, "NumberOfGroups")->i);
    ASSERT_GE(k, 1);
    EXPECT_EQ(dyn(res, "LastGroup")->text, "Group" + std::to_string(k));
    // Compared without a tolerance: the values in the data set have to read back as exactly the
    // doubles the table holds.
    EXPECT_EQ(column(res, "Series"), [&] {
        std::vector<double> v;
        for (size_t r = 0; r < out.rows(); ++r) v.push_back(out.num(r, "ORIGINAL"));
        return v;
    }());
    for (int g = 1; g <= k; ++g) {
        std::vector<double> want;
        for (size_t r = 0; r < out.rows(); ++r) want.push_back(out.num(r, "GROUP" + std::to_string(g)));
        EXPECT_EQ(column(res, "Group" + std::to_string(g)), want) << g;
    }
    const Object& vec = *named("SSAResultsVectorInternal").at(0);
    // The vector form puts the groups one below the other, each with all 20 observations.
    EXPECT_EQ(vec.rows.size(), static_cast<size_t>(k) * 20u);
    EXPECT_EQ(vec.columns[0].label, "Cycle") << "GroupIndex labelled as Cycle is";

    // the graphs: singular values, one per group, the vector plot; one reference each
    std::vector<std::string> want = {"SSASingularValuesPlot"};
    for (int g = 0; g < k; ++g) want.push_back("SSAResultsPlot");
    want.push_back("SSAResultsVectorPlot");
    EXPECT_EQ(graphs(), want);
    const Object& rp = *named("SSAResultsPlot").at(0);
    EXPECT_EQ(rp.templ, "ZEQ.VELMORANTH.Graphics.SSAResultsPlot");
    EXPECT_EQ(dyn(rp, "GroupSeries")->text, "Group1");
    ASSERT_EQ(rp.refs.size(), 1u);
    EXPECT_EQ(ref(rp.refs[0]), named("SSAResultsInternal").at(0));

    // PLOTS=SSA alone: only the internal objects, hidden, and no matrices
    ASSERT_EQ(run_csv(monthly(x),
                      "proc velmoranth data=in.c plots=ssa; id date interval=month; var x; "
                      "ssa / length=5; run;"),
              0);
    names.clear();
    // The hidden flag is added to the name, so one comparison covers which objects exist, their
    // order and that none of them is shown.
    for (const Object& o : store().objects())
        if (o.kind == Kind::Data && o.name.rfind("SSA", 0) == 0) names.push_back(o.name + (o.hidden ? " hidden" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"SSASingularValuesInternal hidden", "SSAResultsInternal hidden",
                                               "SSAResultsVectorInternal hidden"}));
    // a failed analysis (a missing value inside the span): matrices only
    std::vector<double> gap = x;
    // Index 7 lies inside the series, so it cannot be trimmed off as a missing value at an end
    // could. The step still ends with status 0; what is lost are the tables after the matrices.
    gap[7] = std::nan("");
    ASSERT_EQ(run_csv(monthly(gap),
                      "proc velmoranth data=in.c print=(ssa internal); id date interval=month; var x; "
                      "ssa / length=5; run;"),
              0);
    names.clear();
    for (const Object& o : store().objects())
        if (o.kind == Kind::Data && o.name.rfind("SSA", 0) == 0) names.push_back(o.name);
    EXPECT_EQ(names, (std::vector<std::string>{"SSATrajectoryMatrix", "SSALHSMatrix", "SSARHSMatrix"}));
}

TEST_F(Graphs, MultiplicativeDecompositionOfAZeroDrawsTheNote) {
    std::vector<double> x = seasonal_series(36, false);
    // A multiplicative decomposition divides by the series' components and needs positive values,
    // so a single zero is enough to make it impossible.
    x[5] = 0;
    ASSERT_EQ(run_csv(monthly(x),
                      "proc velmoranth data=in.c plots=sa; id date interval=month; var x; "
                      "decomp sa / mode=mult; run;"),
              0)
        << th.log();
    const auto p = model(store(), "SeasonallyAdjustedPlot");
    EXPECT_TRUE(p.panels.empty()) << "no series drawn in the graph's place";
    EXPECT_EQ(p.empty, "The seasonal decomposition could not be computed.");
    EXPECT_EQ(th.host().step().max_status, 0) << "a figure changes no status";
}

// ---------------------------------------------------------------------------
// Failed deliveries

TEST_F(Graphs, FailedPublishCreateAndRender) {
    const std::string program = "proc velmoranth data=in.shops plots=(series residual); var visits; run;";
    // A run without a failure first, to establish that the program sends two graphs; the outcomes
    // below are judged against that number.
    ASSERT_EQ(run(program), 0);
    ASSERT_EQ(graphs(), (std::vector<std::string>{"SeriesPlot", "ResidualPlot"}));
    bool failed_create = false, failed_publish = false, failed_render = false;
    // Each n makes the delivery fail at another place. What failed is worked out from the store
    // and not from n, so the test does not depend on which number belongs to which call. An n that
    // fits none of the three patterns is passed over.
    for (int n = 3; n < 80; ++n) {
        th.host().settings().set(host::Setting::DLVFAIL, std::to_string(n));
        run(program);
        const auto series = named("Series");
        const auto g = graphs();
        // An object can exist without having been published: creation puts it into the store, and
        // placed tells whether it was then sent.
        const bool published = !series.empty() && series[0]->placed;
        if (series.empty() && g.size() == 2) {
            failed_create = true;
            // Both graphs still come out when their data object could not be made, but with an
            // empty reference, not one to whatever object was made before.
            EXPECT_EQ(named("SeriesPlot")[0]->refs.at(0), 0u) << "no rows of an earlier object";
        } else if (!series.empty() && !published && g.size() == 2) {
            failed_publish = true;
            EXPECT_EQ(named("SeriesPlot")[0]->refs.at(0), 0u);
        } else if (published && g.size() == 1) {
            failed_render = true;
            // A failed rendering does reach the status of the step, here as 120, while the graph
            // after it is still drawn.
            EXPECT_EQ(th.host().step().max_status, 120);
        }
    }
    // The loop by itself would pass if no n led to one of the patterns, so these flags make sure
    // that each kind of failure was met at least once.
    EXPECT_TRUE(failed_create);
    EXPECT_TRUE(failed_publish);
    EXPECT_TRUE(failed_render) << "one failed plot; the other follows";
}

}  // namespace
