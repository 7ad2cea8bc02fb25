// Printed output of whole programs through the host: what the session, the groups
// and the tables put into the step's store, the messages, and failed deliveries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "frame/calls.h"
#include "host/messages/issued.h"
#include "host/output/delivery.h"
#include "support/program_fixture.h"
#include "support/test_host.h"

namespace {

namespace fs = std::filesystem;
using host::out::Kind;
using host::out::Object;
using host::out::Store;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Printing : public ::testing::Test {
protected:
    static void default_step() { run_procedure_with(default_driver_calls()); }
    void SetUp() override {
        dir_ = vmtest::fresh_folder("vm-print");
        fs::create_directories(dir_ / "in");
        fs::create_directories(dir_ / "work");
        fs::path fx = fs::path(VM_FIXTURE_DIR) / "delivery";
        fs::copy_file(fx / "shops.csv", dir_ / "in" / "shops.csv");
        fs::copy_file(fx / "shops.meta.json", dir_ / "in" / "shops.meta.json");
        graphics(false);
    }
    void TearDown() override {
        host::out::reset();
        vmtest::remove_folder(dir_);
    }
    // The run's output: a listing in the folder, and a report when graphics are on.
    void graphics(bool on, bool keep_store = true) {
        host::out::Settings o;
        o.listing_path = (dir_ / "listing.txt").string();
        if (on) o.html_path = (dir_ / "report.html").string();
        o.keep_store = keep_store;  // most tests read the whole step's store
        std::string err;
        ASSERT_TRUE(host::out::configure(o, err)) << err;
    }
    int run(const std::string& program) { return vmtest::run_program(th, program, dir_, &default_step); }
    std::string listing() {
        host::out::finish();
        return read_file(dir_ / "listing.txt");
    }
    const Store& store() {
        const Store* s = host::out::last_step_store();
        EXPECT_NE(s, nullptr);
        static Store none;
        return s ? *s : none;
    }
    // Names of the shown objects, in placement order.
    std::vector<std::string> shown() {
        std::vector<std::string> out;
        const Store& s = store();
        for (const auto& p : s.placements()) {
            const Object& o = s.objects()[static_cast<size_t>(p.object)];
            if (!o.hidden) out.push_back(o.name);
        }
        return out;
    }
    const Object* first(const std::string& name) {
        for (const Object& o : store().objects())
            if (o.name == name) return &o;
        return nullptr;
    }
    std::vector<std::string> entry_labels(const Object& f) {
        std::vector<std::string> out;
        for (const auto& e : f.entries) out.push_back(e.label);
        return out;
    }
    int count(int catalogue, int number) const { return vmtest::count_messages(catalogue, number); }

    vmtest::TestHost th;
    fs::path dir_;
};

std::string step(const std::string& options, const std::string& body = "") {
    std::string s = "proc velmoranth data=in.shops " + options + ";\n  by shop;\n";
    s += body.empty() ? "  id month interval=month accumulate=total;\n  var visits orders;\n" : body;
    return s + "run;\n";
}

// ---------------------------------------------------------------------------

TEST_F(Printing, NothingRequestedStartsNoDelivery) {
    static int starts = 0;
    starts = 0;
    auto counting_start = +[](void** state, void*) -> int {
        ++starts;
        *state = nullptr;
        return -1;
    };
    QM_HOST_SET(th.host().table(), host_output_start, counting_start);
    for (const char* options : {"", "print=none", "plots=none", "print=none countplots=none"}) {
        SCOPED_TRACE(options);
        EXPECT_EQ(run(step(options)), 0);
        EXPECT_EQ(starts, 0);
    }
    EXPECT_EQ(listing(), "");
}

TEST_F(Printing, SummaryOnlyOpensVariableGroupsWithoutFactoids) {
    ASSERT_EQ(run(step("print=summary")), 0);
    EXPECT_EQ(shown(), (std::vector<std::string>{"DataSet", "StatisticsSummary", "StatisticsSummary"}));
    int variable_groups = 0;
    for (const auto& g : store().groups()) variable_groups += g.name == "Variable" && g.by_name == "_NAME_";
    EXPECT_EQ(variable_groups, 4) << "two variables in two BY groups";
    const Object* sum = first("StatisticsSummary");
    ASSERT_NE(sum, nullptr);
    std::vector<std::string> cols;
    for (const auto& c : sum->columns) cols.push_back(c.name);
    EXPECT_EQ(cols, (std::vector<std::string>{"Variable", "Nobs", "N", "NMiss", "Minimum", "Maximum", "Mean", "StdDev",
                                              "Sum"}))
        << "no VariableLabel without the PROC switch LABEL";
    ASSERT_EQ(sum->rows.size(), 2u);
    EXPECT_EQ(sum->rows[0][0].text.substr(0, 6), "visits");
    EXPECT_EQ(sum->rows[0][1].i, 24) << "NOBS: the periods";
    EXPECT_EQ(sum->rows[0][2].i, 24);
    EXPECT_EQ(sum->dynamics.size(), 2u) << "First and Last";
}

TEST_F(Printing, DataSetAndVariableFactoids) {
    ASSERT_EQ(run(step("print=descstats label")), 0);
    const Object* ds = first("DataSet");
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(entry_labels(*ds), (std::vector<std::string>{"Name", "Label", "Time ID Variable", "Time Interval",
                                                           "Length of Seasonal Cycle"}));
    EXPECT_EQ(ds->entries[0].value.text, "IN.SHOPS");
    EXPECT_EQ(ds->entries[1].value.text, "Monthly visits & orders of two shops");
    EXPECT_EQ(ds->entries[4].value.i, 12);
    const Object* var = first("Variable");
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(entry_labels(*var),
              (std::vector<std::string>{"Name", "Label", "First", "Last", "Number of Observations"}));
    EXPECT_EQ(var->entries[1].value.text, "Shop visits");
    EXPECT_EQ(var->entries[2].format, "MONYY");
    EXPECT_EQ(var->entries[4].value.kind, host::out::Value::Count);
    EXPECT_EQ(var->entries[4].value.i, 25) << "the BY group's observations, the month booked twice included";
    ASSERT_EQ(var->properties.size(), 1u);
    EXPECT_EQ(var->properties[0].name, "Nobs");
    const Object* desc = first("DescStats");
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->entries.size(), 7u);
    EXPECT_EQ(desc->entries[3].format, "BEST8.");

    // without an ID variable the factoids have no time entries
    ASSERT_EQ(run("proc velmoranth data=in.shops print=descstats; var visits; run;"), 0);
    EXPECT_EQ(entry_labels(*first("DataSet")), (std::vector<std::string>{"Name", "Label", "Length of Seasonal Cycle"}));
    EXPECT_EQ(first("DataSet")->entries[2].value.i, 1) << "no seasonality is shown as 1";
    EXPECT_EQ(entry_labels(*first("Variable")), (std::vector<std::string>{"Name", "Label", "Number of Observations"}));
}

TEST_F(Printing, GraphicsOffDropsTheCountOutputOnce) {
    ASSERT_EQ(run(step("print=summary countplots=all")), 0);
    EXPECT_EQ(count(719, 3090), 1);
    const auto off = shown();
    EXPECT_EQ(std::count(off.begin(), off.end(), std::string("DistributionSelection")), 0);
    EXPECT_TRUE(vmtest::not_built(th).empty());
    const Object* ds = first("DataSet");
    ASSERT_NE(ds, nullptr);

    graphics(true);
    ASSERT_EQ(run(step("print=summary countplots=all")), 0);
    EXPECT_EQ(count(719, 3090), 0);
    auto names = shown();
    for (const char* t : {"DistributionSelection", "DistributionParameterEstimates", "DistributionEstimates"})
        EXPECT_EQ(std::count(names.begin(), names.end(), std::string(t)), 4) << t;
    // the count graphs are drawn: nothing traces "not built"
    EXPECT_TRUE(vmtest::not_built(th).empty());
}

TEST_F(Printing, TrendSeasonAndGlobalStatistics) {
    ASSERT_EQ(run(step("print=(trends seasons)",
                       "  id month interval=month accumulate=total;\n  var visits;\n"
                       "  trend n sum median;\n  season mean;\n")),
              0);
    auto names = shown();
    EXPECT_EQ(names, (std::vector<std::string>{"DataSet", "Variable", "TrendStatistics", "SeasonStatistics",
                                               "GlobalStatistics", "Variable", "TrendStatistics", "SeasonStatistics",
                                               "GlobalStatistics"}));
    const Object* trend = first("TrendStatistics");
    std::vector<std::string> cols;
    for (const auto& c : trend->columns) cols.push_back(c.name);
    EXPECT_EQ(cols, (std::vector<std::string>{"Obs", "Time", "N", "Sum", "Median"}));
    EXPECT_EQ(trend->rows.size(), 24u);
    EXPECT_EQ(trend->columns[3].tag337, 2) << "Sum is 2 in the trend table";
    const Object* season = first("SeasonStatistics");
    EXPECT_EQ(season->rows.size(), 12u);
    EXPECT_EQ(season->row_count, 12);
    const Object* global = first("GlobalStatistics");
    cols.clear();
    for (const auto& c : global->columns) cols.push_back(c.name);
    EXPECT_EQ(cols, (std::vector<std::string>{"N", "Sum", "Mean", "Median"})) << "the trend or the season statement";
    ASSERT_EQ(global->rows.size(), 1u);
    EXPECT_EQ(global->columns[1].tag337, 1) << "Sum is 1 in the global table";
    // the season records are pooled with PRINT=SEASONS: 25 observations in all
    EXPECT_EQ(global->rows[0][0].i, 25);
}

TEST_F(Printing, DecompositionTables) {
    ASSERT_EQ(run(step("print=decomp",
                       "  id month interval=month accumulate=total;\n  var visits;\n"
                       "  decomp tcc sc pcsa / mode=(add mult);\n")),
              0);
    const Object* sel = first("DecompositionSelection");
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(sel->rows.size(), 2u);
    EXPECT_EQ(sel->row_count, 2);
    const Object* dec = first("SeasonalDecomposition");
    ASSERT_NE(dec, nullptr);
    std::vector<std::string> cols;
    for (const auto& c : dec->columns) cols.push_back(c.name);
    EXPECT_EQ(cols,
              (std::vector<std::string>{"Obs", "Time", "Season", "TrendCycle", "Seasonal", "PercentChangeAdjusted"}));
    EXPECT_EQ(dec->columns[5].format, "PERCENT8.3");
    EXPECT_EQ(dec->rows.size(), 24u);
    EXPECT_EQ(dec->rows[13][2].i, 2) << "February's season";

    // one mode: no selection table
    ASSERT_EQ(run(step("print=decomp",
                       "  id month interval=month accumulate=total;\n  var visits;\n"
                       "  decomp tcc / mode=mult;\n")),
              0);
    EXPECT_EQ(first("DecompositionSelection"), nullptr);
    ASSERT_NE(first("SeasonalDecomposition"), nullptr);
    EXPECT_EQ(first("SeasonalDecomposition")->label, "Multiplicative Seasonal Decomposition");
}

// A failed start or manager create: the host's status, nothing more sent. A failed
// create of one table: that table is missing, the later ones are there, and 120.
TEST_F(Printing, FailedDeliveries) {
    const std::string program = step("print=(summary descstats)");
    for (const char* setting : {"1", "2"}) {
        SCOPED_TRACE(setting);
        th.host().settings().set(host::Setting::DLVFAIL, setting);
        EXPECT_EQ(run(program), 1);
        ASSERT_NE(host::out::last_step_store(), nullptr);
        EXPECT_TRUE(store().objects().empty());
        EXPECT_NE(th.log().find("DLVFAIL"), std::string::npos) << th.log();
    }
    th.host().settings().clear(host::Setting::DLVFAIL);
    ASSERT_EQ(run(program), 0);
    const auto all = shown();
    const auto tally = [](const std::vector<std::string>& v, const char* name) {
        return std::count(v.begin(), v.end(), std::string(name));
    };
    // fail each call in turn until one costs the first DescStats only
    bool seen = false;
    for (int n = 3; n < 200 && !seen; ++n) {
        th.host().settings().set(host::Setting::DLVFAIL, std::to_string(n));
        EXPECT_EQ(run(program), 1);
        const auto some = shown();
        if (some.size() + 1 == all.size() && tally(some, "DescStats") == tally(all, "DescStats") - 1 &&
            tally(some, "StatisticsSummary") == tally(all, "StatisticsSummary")) {
            seen = true;
            EXPECT_EQ(th.host().step().max_status, 120);
            EXPECT_EQ(some.back(), all.back()) << "the later tables are there";
        }
    }
    th.host().settings().clear(host::Setting::DLVFAIL);
    EXPECT_TRUE(seen);
}

TEST_F(Printing, FailedGroupOpenLeavesNoGroup) {
    // calls: start, create, attributes, DataSet create, 4 entries... the first group
    // open of a BY group comes after the summary's create and columns; fail the calls
    // one by one until a group open fails and check the group is missing, nothing else
    const std::string program = step("print=summary");
    ASSERT_EQ(run(program), 0);
    const size_t groups = store().groups().size();
    bool seen = false;
    for (int n = 3; n < 40 && !seen; ++n) {
        th.host().settings().set(host::Setting::DLVFAIL, std::to_string(n));
        run(program);
        if (store().groups().size() == groups - 1) {
            seen = true;
            EXPECT_EQ(th.host().step().max_status, 120);
            const auto now = shown();
            EXPECT_EQ(std::count(now.begin(), now.end(), std::string("StatisticsSummary")), 2);
        }
    }
    th.host().settings().clear(host::Setting::DLVFAIL);
    EXPECT_TRUE(seen);
}

// ---------------------------------------------------------------------------
// Count distributions

// Input "in.c" of one observation per period: the columns and their values ("." for
// a missing one).
void write_columns(const fs::path& in, const std::vector<std::pair<std::string, std::vector<std::string>>>& columns) {
    std::string csv;
    for (size_t c = 0; c < columns.size(); ++c) csv += (c ? "," : "") + columns[c].first;
    csv += "\n";
    for (size_t r = 0; r < columns[0].second.size(); ++r) {
        for (size_t c = 0; c < columns.size(); ++c) csv += (c ? "," : "") + columns[c].second[r];
        csv += "\n";
    }
    vmtest::write_csv(in, "c", csv);
}

std::vector<std::string> texts(const std::vector<double>& x) {
    std::vector<std::string> out;
    for (double v : x) {
        char b[32];
        std::snprintf(b, sizeof b, "%.15g", v);
        out.push_back(b);
    }
    return out;
}

// The value of a dynamic variable of an object ("" when it has none of that name).
std::string dynamic_text(const Object& o, const std::string& name) {
    for (const auto& d : o.dynamics)
        if (d.name == name) return d.value.text;
    return "";
}

// A series whose largest value needs more count cells than the fits take (a million,
// or what MEMSIZE= holds at 88 bytes a cell) gets no fits: a warning names it and
// its largest value, OUTSUM= gives it status 17000, its frequencies stay (OUTFREQ=
// and the frequency analysis), and the other series are fitted as before.
TEST_F(Printing, CountFitsOfATooLargeValueAreSkipped) {
    struct Case {
        const char* what;
        double largest;
        const char* memsize;  // null: the default
        bool skipped;
    } cases[] = {
        {"above a million cells", 1000000, nullptr, true},
        {"within the cells", 20000, nullptr, false},
        {"above what MEMSIZE= holds", 20000, "1000000", true},
    };
    graphics(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.memsize) th.host().settings().set(host::Setting::MEMSIZE, c.memsize);
        std::vector<double> x = {0, 1, 3, 0, 2, 1, 0, 0, 4, 1, 0, 2, 0, 1, 5, 0, 1, 0, 2}, y = x;
        x.push_back(c.largest);
        y.push_back(3);
        write_columns(dir_ / "in", {{"x", texts(x)}, {"y", texts(y)}});
        ASSERT_EQ(run("proc velmoranth data=in.c countplots=all outsum=work.s outfreq=work.f; var x y; run;"), 0)
            << th.log();
        th.host().settings().clear(host::Setting::MEMSIZE);
        EXPECT_EQ(count(719, 2096), c.skipped ? 1 : 0);
        if (c.skipped) {
            const std::string text = vmtest::message_text(719, 2096);
            EXPECT_NE(text.find("series x "), std::string::npos) << text;
            EXPECT_NE(text.find(std::to_string(static_cast<int>(c.largest))), std::string::npos) << text;
        }
        const vmtest::DataSetContents sum = vmtest::read_library_data_set("", "s");
        ASSERT_EQ(sum.rows(), 2u);
        EXPECT_EQ(sum.text(0, "_NAME_"), "x");
        EXPECT_EQ(sum.num(0, "_STATUS_"), c.skipped ? 17000 : 0);
        EXPECT_EQ(sum.num(1, "_STATUS_"), 0);
        const vmtest::DataSetContents freq = vmtest::read_library_data_set("", "f");
        int x_rows = 0;
        for (size_t r = 0; r < freq.rows(); ++r) x_rows += freq.text(r, "_NAME_") == "x";
        EXPECT_EQ(x_rows, 7) << "the distinct values of x";
        std::vector<std::string> frequencies, selections, distributions;
        for (const Object& o : store().objects()) {
            const std::string var = dynamic_text(o, "Variable");
            if (o.name == "FrequencyAnalysis") frequencies.push_back(var);
            if (o.name == "DistributionSelection") selections.push_back(var.substr(0, 1));
            if (o.name == "DiscreteDistribution") distributions.push_back(var);
        }
        EXPECT_EQ(frequencies, (std::vector<std::string>{"x", "y"}));
        const std::vector<std::string> fitted =
            c.skipped ? std::vector<std::string>{"y"} : std::vector<std::string>{"x", "y"};
        EXPECT_EQ(selections, fitted);
        EXPECT_EQ(distributions, fitted);
    }
}

// The selection says why nothing was fitted, and how many negative values the fits
// left out; a fit that did not run shows missing values.
TEST_F(Printing, CountSelectionNotes) {
    struct Case {
        const char* what;
        std::vector<double> x;
        const char* note;  // "" for none
        bool fitted;
    } cases[] = {
        {"not integers", {0.5, 1, 2, 1, 0, 3, 1.5, 2}, "No distribution is fitted: the fits need values", false},
        {"all 0", {0, 0, 0, 0, 0, 0}, "No distribution is fitted: the fits need values", false},
        {"negative values", {-1, 0, 2, 1, -3, 0, 1, 4, 0, 2}, "Negative values left out of the fits: 2.", true},
        {"counts", {0, 2, 1, 0, 1, 4, 0, 2}, "", true},
    };
    graphics(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_columns(dir_ / "in", {{"x", texts(c.x)}});
        ASSERT_EQ(run("proc velmoranth data=in.c countplots=counts; var x; run;"), 0) << th.log();
        const Object* sel = first("DistributionSelection");
        ASSERT_NE(sel, nullptr);
        const std::string note = dynamic_text(*sel, "Note");
        EXPECT_EQ(note.substr(0, std::strlen(c.note)), c.note);
        EXPECT_EQ(note.empty(), *c.note == 0) << note;
        ASSERT_EQ(sel->rows.size(), 7u);
        int shown = 0;
        for (const auto& row : sel->rows) shown += !std::isnan(row[2].d);
        if (c.fitted) {
            EXPECT_GE(shown, 5);
        } else {
            EXPECT_EQ(shown, 0) << "LogLik of fits that never ran";
        }
        EXPECT_EQ(first("DistributionParameterEstimates") != nullptr, c.fitted);
    }
}

// The count summary counts every period of the series, the missing ones before and
// after its values too: NOBS sizes the Counts column of the frequency analysis.
TEST_F(Printing, CountSummaryCountsEveryPeriod) {
    std::vector<std::string> x(10000, ".");
    for (size_t k = 20; k < x.size() - 5; ++k) x[k] = std::to_string(k % 7);
    write_columns(dir_ / "in", {{"x", x}});
    graphics(true);
    ASSERT_EQ(run("proc velmoranth data=in.c countplots=counts; var x; run;"), 0) << th.log();
    const Object* f = first("FrequencyAnalysis");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->columns.size(), 3u);
    EXPECT_EQ(f->columns[1].name, "Counts");
    EXPECT_EQ(f->columns[1].width, 5) << "NOBS 10000, not the 9975 values of the span";
}

// The summary's column definitions are the same for every BY group but for the
// count columns' width, which follows the BY group's periods: a long BY group after
// short ones gets wider count columns, and a short one after it narrow ones again.
TEST_F(Printing, SummaryCountWidthsFollowEachByGroup) {
    std::vector<std::string> group, day, x;
    for (const auto& [name, days] : {std::pair<const char*, int>{"a", 3}, {"b", 3}, {"c", 10000}, {"d", 3}})
        for (int i = 0; i < days; ++i) {
            group.push_back(name);
            day.push_back(std::to_string(i));
            x.push_back(std::to_string(i % 7));
        }
    write_columns(dir_ / "in", {{"g", group}, {"t", day}, {"x", x}});
    ASSERT_EQ(run("proc velmoranth data=in.c print=summary; by g; id t interval=day; var x; run;"), 0) << th.log();
    std::vector<std::vector<int>> widths;
    for (const Object& o : store().objects()) {
        if (o.name != "StatisticsSummary") continue;
        widths.emplace_back();
        for (const auto& c : o.columns) widths.back().push_back(c.width);
    }
    const std::vector<int> narrow = {-1, 4, 4, 4, 9, 9, 9, 9, 9}, wide = {-1, 5, 5, 5, 9, 9, 9, 9, 9};
    EXPECT_EQ(widths, (std::vector<std::vector<int>>{narrow, narrow, wide, narrow}));
}

// More variables than the step keeps texts for side by side: every variable's
// group, Variable factoid and DescStats name it, in every BY group.
TEST_F(Printing, ManyVariablesEachNamedInTheirTables) {
    std::vector<std::pair<std::string, std::vector<std::string>>> columns = {{"g", {"a", "a", "b", "b"}}};
    std::string vars;
    auto name = [](int k) { return std::string(k < 10 ? "x0" : "x") + std::to_string(k); };  // all as long
    for (int k = 1; k <= 20; ++k) {
        columns.push_back({name(k), {"1", "2", "3", std::to_string(k)}});
        vars += " " + name(k);
    }
    write_columns(dir_ / "in", columns);
    ASSERT_EQ(run("proc velmoranth data=in.c print=descstats; by g; var" + vars + "; run;"), 0) << th.log();
    std::vector<std::string> want, groups, variables, desc;
    for (int g = 0; g < 2; ++g)
        for (int k = 1; k <= 20; ++k) want.push_back(name(k));
    for (const auto& g : store().groups())
        if (g.name == "Variable") groups.push_back(g.label);
    for (const Object& o : store().objects()) {
        if (o.name == "Variable" && !o.entries.empty()) variables.push_back(o.entries[0].value.text);
        if (o.name == "DescStats" && !o.entries.empty()) desc.push_back(o.entries[0].value.text);
    }
    EXPECT_EQ(groups, want);
    EXPECT_EQ(variables, want);
    EXPECT_EQ(desc, want);
}

// Without graphics the count-distribution tables go with the plots, and the log
// says so when COUNTPLOTS= asked for them.
TEST_F(Printing, GraphicsOffNoteNamesTheCountTables) {
    struct Case {
        const char* options;
        int notes;
    } cases[] = {
        {"countplots=all", 1},
        {"countplots=counts plots=series", 1},
        {"plots=series", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_EQ(run(step(c.options)), 0);
        EXPECT_EQ(count(719, 3090), 1);
        EXPECT_EQ(count(719, 3095), c.notes);
    }
}

}  // namespace

// The summary table's reference is asked for only when a graph will read it (the
// vector graphs of its BY group, the cross graphs of the next): the host keeps what a
// reference may read to the step's end.
TEST_F(Printing, SummaryReferenceOnlyForTheGraphsThatReadIt) {
    struct Case {
        const char* options;
        const char* body;
        bool referenced;
    };
    const Case cases[] = {
        {"print=summary", "", false},
        {"print=(summary descstats) plots=series", "", false},
        {"print=summary vectorplots=series", "", true},
        {"print=summary crossplots=series",
         "  id month interval=month accumulate=total;\n  var visits;\n  crossvar orders;\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        host::out::reset();
        graphics(true);
        ASSERT_EQ(run(step(c.options, c.body)), 0) << th.log();
        int summaries = 0;
        for (const Object& o : store().objects()) {
            if (o.templ != "zeq.Velmoranth.StatisticsSummary") continue;
            ++summaries;
            EXPECT_EQ(o.ref_given, c.referenced);
        }
        EXPECT_EQ(summaries, 2) << "one a BY group";
    }
}

// Without keep_store the host renders each BY group when the next begins and
// forgets it: the listing and the report are those rendered from the whole step,
// also over two steps, and only objects whose reference went out (a later graph may
// read them) stay whole.
TEST_F(Printing, RenderedGroupByGroup) {
    const char* const cases[] = {
        "print=(summary descstats)",
        "print=all",
        "print=(summary descstats) plots=series",
        "print=(trends seasons) plots=(series acf)",
    };
    for (const char* options : cases) {
        SCOPED_TRACE(options);
        for (bool report : {false, true}) {
            SCOPED_TRACE(report ? "with a report" : "listing only");
            std::string listing[2], html[2];
            for (int keep = 0; keep < 2; ++keep) {
                host::out::reset();
                graphics(report, keep == 1);
                ASSERT_EQ(run(step(options)), 0);
                ASSERT_EQ(run(step("print=descstats")), 0);
                if (keep == 0) {
                    int forgotten = 0;
                    auto whole = [](const Object& o) {
                        return !(o.name.empty() && o.entries.empty() && o.rows.empty() && o.columns.empty());
                    };
                    const auto& objects = store().objects();
                    for (size_t k = 0; k < objects.size(); ++k) {
                        // what is left was never placed: the rendered objects are gone
                        if (objects.alive(k)) {
                            EXPECT_FALSE(objects[k].placed) << objects[k].name;
                            continue;
                        }
                        ++forgotten;
                        // one whose reference went out is kept for a graph that may read it
                        const Object* read =
                            const_cast<Store&>(store()).object_of_ref(store().ref_of(static_cast<int>(k)));
                        if (!read) continue;
                        EXPECT_TRUE(report) << read->name << ": kept without graphs";
                        EXPECT_TRUE(read->ref_given && whole(*read)) << read->name;
                    }
                    EXPECT_GT(forgotten, 0);
                }
                listing[keep] = this->listing();
                if (report) html[keep] = read_file(dir_ / "report.html");
                EXPECT_FALSE(std::filesystem::exists(dir_ / "report.html.tmp")) << "the next report became the report";
            }
            EXPECT_NE(listing[0].find("shop=south"), std::string::npos);
            EXPECT_EQ(listing[0], listing[1]);
            EXPECT_EQ(html[0], html[1]);
            if (report) {
                // the report holds both steps once, between its two ends
                EXPECT_EQ(html[0].rfind("<!DOCTYPE html>", 0), 0u);
                const std::string tail = "</body>\n</html>\n";
                ASSERT_GT(html[0].size(), tail.size());
                EXPECT_EQ(html[0].substr(html[0].size() - tail.size()), tail);
                for (const char* id : {"id=\"step1\"", "id=\"step2\""}) {
                    const size_t at = html[0].find(id);
                    EXPECT_NE(at, std::string::npos) << id;
                    EXPECT_EQ(html[0].find(id, at + 1), std::string::npos) << id;
                }
            }
        }
    }
}

// The descriptive statistics that the analysis computes for OUTSUM= or the XML tree
// are the ones the printed output shows; the listing is the same as without them.
// In the second BY group x cannot take its transform (no value above 0): its
// analysis stops there, and the statistics shown are those of its raw values, not
// the first group's.
TEST_F(Printing, DescriptiveStatisticsAsTheAnalysisFoundThem) {
    std::string csv = "g,month,x,y\n";
    for (const char* g : {"a", "b"})
        for (int k = 0; k < 12; ++k) {
            const std::string month = "2021-" + std::string(k < 9 ? "0" : "") + std::to_string(k + 1) + "-01";
            const int x = *g == 'a' ? 3 + (k * 7) % 11 : -1 - (k * 3) % 7;
            csv += std::string(g) + "," + month + "," + std::to_string(x) + "," +
                   (k == 4 && *g == 'b' ? "." : std::to_string((k * k + 5) % 13)) + "\n";
        }
    vmtest::write_csv(dir_ / "in", "d", csv);
    const std::string filerefs = "filename ft \"" + (dir_ / "tree.xml").string() + "\";\n";
    struct Body {
        const char* what;
        const char* vars;
    };
    const Body bodies[] = {
        {"one series", "  var x / transform=logistic;\n"},
        {"two series in the store", "  var x / transform=logistic;\n  var y;\n"},
    };
    const char* const kept_by[] = {"outsum=work.s", "outxmltree=ft xml=descstats", "outsum=work.s outxmltree=ft"};
    for (const Body& b : bodies) {
        SCOPED_TRACE(b.what);
        auto program = [&](const std::string& options) {
            return filerefs + "proc velmoranth data=in.d print=(summary descstats) " + options +
                   ";\n  by g;\n  id month interval=month accumulate=total;\n" + b.vars + "run;\n";
        };
        host::out::reset();
        graphics(false);
        ASSERT_EQ(run(program("")), 0);
        const std::string fresh = listing();
        EXPECT_NE(fresh.find("g=b"), std::string::npos) << fresh;
        for (const char* options : kept_by) {
            SCOPED_TRACE(options);
            host::out::reset();
            graphics(false);
            ASSERT_EQ(run(program(options)), 0);
            EXPECT_EQ(listing(), fresh);
        }
    }
}
