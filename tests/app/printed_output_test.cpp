// The command's printed output: the golden program's listing, its HTML report checked
// with xmllint and Debian's headless chromium, outside text shown as text, and the
// example program's log. Set VM_REGENERATE=1 to rewrite the golden files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/log_mask.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

int shell(const std::string& cmd) {
    int raw = std::system(cmd.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

bool regenerate() { return std::getenv("VM_REGENERATE") != nullptr; }

// Compares with a golden file, or rewrites it when asked to.
void expect_golden(const std::string& got, const fs::path& golden) {
    if (regenerate()) {
        put(golden, got);
        return;
    }
    ASSERT_TRUE(fs::exists(golden)) << golden;
    EXPECT_EQ(got, slurp(golden)) << "differs from " << golden << " (VM_REGENERATE=1 rewrites it)";
}

std::vector<std::string> all_matches(const std::string& text, const std::regex& re) {
    std::vector<std::string> out;
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) out.push_back((*it)[1].str());
    return out;
}

class PrintedOutput : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vm-printed-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "in");
        fs::create_directories(dir_ / "res");
        fixtures_ = fs::path(VM_FIXTURE_DIR) / "delivery";
        fs::copy_file(fixtures_ / "shops.csv", dir_ / "in" / "shops.csv");
        fs::copy_file(fixtures_ / "shops.meta.json", dir_ / "in" / "shops.meta.json");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Runs the command on a program; the log, listing and report go to the folder.
    int velmoranth(const fs::path& program, bool html, const std::string& more = "") {
        std::string cmd = std::string(VM_BINARY_DIR) + "/velmoranth --lib in=" + (dir_ / "in").string() +
                          " --lib res=" + (dir_ / "res").string() + " --log " + (dir_ / "log.txt").string() +
                          " --listing " + (dir_ / "listing.txt").string() +
                          (html ? " --html " + (dir_ / "report.html").string() : std::string()) + " " + more + " " +
                          program.string() + " >" + (dir_ / "stdout.txt").string() + " 2>&1";
        return shell(cmd);
    }
    // Headless chromium on the report (at a fragment of it, "#id"): the DOM or a
    // screenshot. Its failure fails the test: the check never skips. (Without a
    // sandbox only as root, where chromium has none.)
    std::string chromium(const std::string& action, const std::string& fragment = "") {
        fs::path profile = dir_ / "profile";
        fs::remove_all(profile);
        fs::create_directories(profile);
        std::string cmd = std::string("chromium --headless ") + (::geteuid() == 0 ? "--no-sandbox " : "") +
                          "--disable-gpu --disable-dev-shm-usage "
                          "--disable-background-networking --no-first-run --disable-component-update --disable-sync "
                          "--user-data-dir=" +
                          profile.string() + " " + action + " file://" + (dir_ / "report.html").string() + fragment +
                          " >" + (dir_ / "dom.txt").string() + " 2>" + (dir_ / "chromium.err").string();
        int rc = shell(cmd);
        EXPECT_EQ(rc, 0) << "chromium failed: " << slurp(dir_ / "chromium.err");
        return slurp(dir_ / "dom.txt");
    }
    fs::path dir_, fixtures_;
};

TEST_F(PrintedOutput, GoldenListingWithoutGraphics) {
    ASSERT_EQ(velmoranth(fixtures_ / "golden.vm", false), 0) << slurp(dir_ / "log.txt");
    const std::string listing = slurp(dir_ / "listing.txt");
    expect_golden(listing, fixtures_ / "golden.lst");
    const std::string log = slurp(dir_ / "log.txt");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\f'), 0);
    size_t notes = 0;
    for (size_t p = 0; (p = log.find("Graphics are not produced", p)) != std::string::npos; ++p) ++notes;
    EXPECT_EQ(notes, 1u) << log;
    EXPECT_EQ(log.find("not built"), std::string::npos) << log;
    EXPECT_EQ(listing.find("Distribution Selection"), std::string::npos);
    // one page per BY group after the first output
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\f'), 2);
}

TEST_F(PrintedOutput, ReportWithGraphicsInXmllintAndChromium) {
    ASSERT_EQ(velmoranth(fixtures_ / "golden.vm", true), 0) << slurp(dir_ / "log.txt");
    const std::string listing = slurp(dir_ / "listing.txt");
    const std::string report = slurp(dir_ / "report.html");
    // both outputs add the three count tables per variable: two variables, two groups
    auto times = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t p = 0; (p = text.find(what, p)) != std::string::npos; ++p) ++n;
        return n;
    };
    EXPECT_EQ(times(listing, "Distribution Selection\n"), 4u);
    EXPECT_EQ(times(report, "<caption>Distribution Selection<"), 4u);
    EXPECT_EQ(times(report, "Distribution Parameter Estimates for "), 4u);
    EXPECT_EQ(times(report, "Distribution Estimates for "), 4u);
    // the count graphs are drawn: no step asks for what is not built
    const std::string log = slurp(dir_ / "log.txt");
    std::regex missing(R"(ERROR: The step asks for (\w+), which this version)");
    EXPECT_TRUE(all_matches(log, missing).empty()) << log;
    EXPECT_EQ(log.find("Graphics are not produced"), std::string::npos);

    EXPECT_EQ(shell("xmllint --noout " + (dir_ / "report.html").string() + " 2>" + (dir_ / "xmllint.err").string()), 0)
        << slurp(dir_ / "xmllint.err");

    // the browser shows every caption in order
    const std::string dom = chromium("--dump-dom");
    std::regex caption(R"(<caption>([^<]*))");
    const auto want = all_matches(report, caption);
    ASSERT_GT(want.size(), 20u);
    EXPECT_EQ(all_matches(dom, caption), want);

    // a screenshot of more than one colour
    chromium("--screenshot=" + (dir_ / "shot.png").string() + " --window-size=1024,768");
    ASSERT_TRUE(fs::exists(dir_ / "shot.png"));
    const std::string colours = (dir_ / "colours.txt").string();
    ASSERT_EQ(shell("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + (dir_ / "shot.png").string() +
                    "').convert('RGB'); print(len(im.getcolors(1 << 24)))\" >" + colours),
              0);
    EXPECT_GT(std::stoi(slurp(colours)), 1);
}

// The graphs of a program: every kind drawn in the numbers the requests imply, a
// report xmllint and chromium accept.
TEST_F(PrintedOutput, ReportDrawsTheGraphs) {
    put(dir_ / "p.vm",
        "proc velmoranth data=in.shops plots=(series residual histogram cycles) thumbplots=(series residual)\n"
        "     crossplots=series vectorplots=all byvectorplots=all countplots=all;\n"
        "  by shop;\n  id month interval=month accumulate=total;\n  var visits orders;\n  crossvar price;\nrun;\n");
    ASSERT_EQ(velmoranth(dir_ / "p.vm", true), 0) << slurp(dir_ / "log.txt");
    const std::string report = slurp(dir_ / "report.html");
    std::map<std::string, int> kinds;
    for (const std::string& t : all_matches(report, std::regex(R"re(<figure class="graph[^"]*" data-graph="(\w+)")re")))
        ++kinds[t];
    const std::map<std::string, int> want = {{"SeriesPlot", 4},
                                             {"ResidualPlot", 4},
                                             {"SeriesHistogram", 4},
                                             {"CyclePlot", 4},
                                             {"SeriesThumb", 4},
                                             {"ResidualThumb", 4},
                                             {"CrossSeriesPlot", 4},
                                             {"VectorSeriesPlot", 2},
                                             {"VectorSeriesScaledPlot", 2},
                                             {"VectorSeriesStackedPlot", 2},
                                             {"BYVectorSeriesPlot", 2},
                                             {"BYVectorSeriesStackedPlot", 2},
                                             {"FrequencyAnalysisPlot", 4},
                                             {"FrequencyCountsPlot", 4},
                                             {"FrequencyValuesPlot", 4}};
    for (const auto& [k, n] : want) EXPECT_EQ(kinds[k], n) << k;
    EXPECT_EQ(kinds["ProbabilityDistribution"] + kinds["ZeroModifiedDistribution"], 4);
    // each figure of a BY group names it, as the group's heading does; the thumbnails
    // and the plots over all groups do not
    size_t figures = 0;
    for (const auto& [k, n] : kinds) figures += static_cast<size_t>(n);
    const std::vector<std::string> named =
        all_matches(report, std::regex(R"(<text[^>]* class="subtitle"[^>]*>(shop=\w+)</text>)"));
    EXPECT_EQ(named.size(), figures - 8 - 6);
    const std::set<std::string> groups(named.begin(), named.end());
    EXPECT_EQ(groups, (std::set<std::string>{"shop=north", "shop=south"}));
    // the graphs over every group stand under a heading of their own, after the groups
    const size_t together = report.find("<h2 id=\"step1-all\">All BY Groups</h2>");
    ASSERT_NE(together, std::string::npos);
    EXPECT_GT(together, report.find("<h2 id=\"step1-by2\">shop=south</h2>"));
    EXPECT_GT(report.find("BYVectorSeriesPlot"), together);
    EXPECT_EQ(report.find("<caption>Series Values"), std::string::npos) << "graph data stays hidden";
    EXPECT_EQ(shell("xmllint --noout " + (dir_ / "report.html").string() + " 2>" + (dir_ / "xmllint.err").string()), 0)
        << slurp(dir_ / "xmllint.err");
    const std::string dom = chromium("--dump-dom");
    EXPECT_EQ(all_matches(dom, std::regex(R"((<figure class="graph))")).size(),
              all_matches(report, std::regex(R"((<figure class="graph))")).size());
}

// Every graph kind in one program: two BY groups of 48 months, two count variables
// (one selects a zero-modified fit, one the negative binomial) and a cross variable, every plot option and the printed
// singular spectrum with the internal objects. xmllint and chromium accept it.
TEST_F(PrintedOutput, ReportHoldsEveryGraphKind) {
    std::string csv = "g,date,a,b,c\n";
    for (int g = 0; g < 2; ++g)
        for (int m = 0; m < 48; ++m) {
            const int a = (m * 7 + g) % 5 == 0 ? 1 + m % 3 : 0;
            // overdispersed: the negative binomial is selected
            static const int kOver[24] = {0, 0, 1, 0, 2, 0, 1, 5, 0, 0, 3, 1, 0, 9, 0, 1, 0, 2, 14, 0, 1, 0, 0, 4};
            const int b = kOver[m % 24];
            char line[80];
            std::snprintf(line, sizeof line, "g%d,%d-%02d-01,%d,%d,%.2f\n", g, 2020 + m / 12, 1 + m % 12, a, b,
                          10 + 3 * std::sin(m * 0.5236) + 0.1 * m);
            csv += line;
        }
    put(dir_ / "in" / "counts.csv", csv);
    put(dir_ / "p.vm",
        "proc velmoranth data=in.counts plots=(all residual corr decomp) thumbplots=(all residual) crossplots=all\n"
        "     vectorplots=all byvectorplots=all countplots=all print=(summary ssa internal);\n"
        "  by g;\n  id date interval=month;\n  var a b;\n  crossvar c;\n  ssa / length=12;\nrun;\n");
    ASSERT_EQ(velmoranth(dir_ / "p.vm", true), 0) << slurp(dir_ / "log.txt");
    const std::string report = slurp(dir_ / "report.html");
    std::map<std::string, int> kinds;
    for (const std::string& t : all_matches(report, std::regex(R"re(data-graph="(\w+)")re"))) ++kinds[t];
    EXPECT_EQ(kinds.size(), 57u);
    // per BY group 15 thumbnail groups of two figures, one BY-vector group per VAR
    for (const char* thumb : {"SeriesThumb", "ResidualThumb", "ACFThumb", "WhiteNoiseThumb", "CycleComponentThumb"})
        EXPECT_EQ(kinds[thumb], 4) << thumb;
    EXPECT_EQ(kinds["BYVectorSeriesPlot"], 2);
    EXPECT_EQ(kinds["SeriesPlot"], 4);
    EXPECT_GE(kinds["ProbabilityDistribution"], 1);
    EXPECT_GE(kinds["ZeroModifiedDistribution"], 1);
    EXPECT_NE(report.find("<caption>Trajectory Matrix"), std::string::npos) << "the matrices as tables";
    EXPECT_NE(report.find("<caption>Series Values"), std::string::npos) << "PRINT=INTERNAL shows the graph data";
    EXPECT_EQ(shell("xmllint --noout " + (dir_ / "report.html").string() + " 2>" + (dir_ / "xmllint.err").string()), 0)
        << slurp(dir_ / "xmllint.err");
    chromium("--screenshot=" + (dir_ / "shot.png").string() + " --window-size=1024,768");
    const std::string colours = (dir_ / "colours.txt").string();
    ASSERT_EQ(shell("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + (dir_ / "shot.png").string() +
                    "').convert('RGB'); print(len(im.getcolors(1 << 24)))\" >" + colours),
              0);
    EXPECT_GT(std::stoi(slurp(colours)), 1);
}

// The program of every graph kind whose figures the browser measures: two BY groups
// of 48 months of a sales series, two count variables (one zero-modified) and a price,
// with every analysis and every plot request; then 600 months of a level with a
// cross series near 1e9, and that series alone, so that labels are long.
// Lines of a CSV file, one a month from January of `year`: the prefix, the date, a
// comma and what fields(m) writes for month m.
std::string monthly_lines(const std::string& prefix, int year, int months,
                          const std::function<std::string(int)>& fields) {
    std::string out;
    for (int m = 0; m < months; ++m) {
        char date[16];
        std::snprintf(date, sizeof date, "%d-%02d-01,", year + m / 12, 1 + m % 12);
        out += prefix + date + fields(m) + "\n";
    }
    return out;
}

// Up to four numbers in a printf format.
std::string numbers(const char* format, double a, double b = 0, double c = 0, double d = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

void write_every_graph_kind(const fs::path& dir) {
    static const int kOver[24] = {0, 0, 1, 0, 2, 0, 1, 5, 0, 0, 3, 1, 0, 9, 0, 1, 0, 2, 14, 0, 1, 0, 0, 4};
    std::string shop = "store,date,sales,units,visits,price\n";
    for (int g = 0; g < 2; ++g)
        shop += monthly_lines(g ? "west," : "east,", 2020, 48, [g](int m) {
            return numbers("%.2f,%.0f,%.0f,%.3f",
                           200 + 40 * std::sin(m * 0.5236 + g) + 1.5 * m + 7 * ((m * 13 + g) % 5), kOver[(m + g) % 24],
                           (m * 7 + g) % 5 == 0 ? 1 + m % 3 : 0, 3 + 0.2 * std::cos(m * 0.3) + 0.01 * m);
        });
    put(dir / "in" / "shop.csv", shop);
    put(dir / "in" / "long.csv", "date,level,big\n" + monthly_lines("", 1970, 600, [](int m) {
                                     return numbers("%.3f,%.1f",
                                                    50 + 10 * std::sin(m * 0.5236) + 0.05 * m + 3 * std::sin(m * 1.7),
                                                    1e9 + 2e7 * std::sin(m * 0.5236) + 1e5 * m);
                                 }));
    put(dir / "p.vm",
        "proc velmoranth data=in.shop plots=(all residual corr decomp) thumbplots=(all residual) crossplots=all\n"
        "     countplots=all vectorplots=all byvectorplots=all;\n"
        "  by store;\n  id date interval=month;\n  var sales units visits;\n  crossvar price;\n"
        "  corr;\n  crosscorr;\n  decomp;\n  ssa / length=12;\n  spectra;\nrun;\n"
        "proc velmoranth data=in.long plots=(all corr decomp) thumbplots=all crossplots=all;\n"
        "  id date interval=month;\n  var level;\n  crossvar big;\n"
        "  corr;\n  crosscorr;\n  decomp;\n  ssa / length=12;\n  spectra;\nrun;\n"
        "proc velmoranth data=in.long plots=(all corr decomp periodogram(maxfreq=1.2) spectrum(maxfreq=1.2))\n"
        "     thumbplots=all;\n  id date interval=month;\n  var big;\n  corr;\n  decomp;\n  spectra;\nrun;\n");
}

// A program of every analysis, its graph data printed too: the listing and the report
// show no template's name, no graph's line names more than its title, and no table
// prints a variable its template sends for the graphs.
TEST_F(PrintedOutput, ReadersSeeNoInternalNames) {
    write_every_graph_kind(dir_);
    put(dir_ / "p.vm",
        "proc velmoranth data=in.shop plots=(all residual corr decomp) thumbplots=(all residual) crossplots=all\n"
        "     countplots=all vectorplots=all byvectorplots=all print=(all trends seasons decomp ssa internal);\n"
        "  by store;\n  id date interval=month;\n  var sales units visits;\n  crossvar price;\n"
        "  corr;\n  crosscorr;\n  decomp _all_ / mode=(add mult);\n  ssa / length=12;\n  spectra;\nrun;\n");
    ASSERT_EQ(velmoranth(dir_ / "p.vm", true), 0) << slurp(dir_ / "log.txt");
    const std::string listing = slurp(dir_ / "listing.txt"), report = slurp(dir_ / "report.html");
    ASSERT_NE(listing.find("[graph] Series Plot for sales\n"), std::string::npos) << "a graph's line: its title";
    // the variables the procedure sends with its tables and graphs, but the plain words
    // a column or a footnote may say (Time, Series, Mode, Distribution, ...)
    static const char* const kVariables[] = {
        "IDTYPE",          "IntegerTime",    "IDLABEL",     "IDFORMAT",      "NeedleWidth",   "FirstGroup",
        "LastGroup",       "FirstColumn",    "LastColumn",  "NROWS",         "NCOLS",         "NOBS",
        "WindowLength",    "NumberOfGroups", "Determinant", "MinSV",         "VARIABLEINDEX", "NLags",
        "NPARMS",          "LAMBDA",         "MODE",        "Moving",        "Select",        "SelectedDistribution",
        "VariableLabel",   "NumberOfValues", "MeanAdj",     "ConfLevel",     "Kernel",        "PIDLabel",
        "FIDLabel",        "CParm",          "EParm",       "CrossVariable", "CrossLabel",    "ShortVarLabel",
        "ShortCrossLabel", "NBYGROUPS",      "NVARS",       "TickValList",   "TickDispList",  "FreqValList",
        "FreqDispList",    "MaxFreq",        "SeasFreq",    "GroupSeries",   "CombinedLabel", "Thickness"};
    for (const auto& [name, text] : {std::pair{"listing", &listing}, std::pair{"report", &report}}) {
        SCOPED_TRACE(name);
        std::smatch m;
        EXPECT_FALSE(std::regex_search(*text, m, std::regex("zeq\\.", std::regex::icase))) << m.str(0);
        for (const char* v : kVariables)
            EXPECT_FALSE(std::regex_search(*text, m, std::regex(std::string("\\b") + v + "\\b"))) << v;
        EXPECT_FALSE(std::regex_search(*text, m, std::regex(R"((^|>)\w+ = )", std::regex::multiline))) << m.str(0);
    }
    EXPECT_FALSE(std::regex_search(listing, std::regex(R"(\[graph\] .* - \w+ \()"))) << "no graph's name";
}

// What the footnotes under a table tell, in the listing and the report alike: the
// settings of the decomposition (the filter's smoothing only when it ran), of the
// singular spectrum and of the count fits, each BY group's tables alike.
TEST_F(PrintedOutput, FootnotesTellTheSettingsInWords) {
    const std::string head = "proc velmoranth data=in.shops ";
    const std::string by = " by shop; id month interval=month accumulate=total; ";
    // the same notes for both BY groups
    auto twice = [](std::vector<std::string> v) {
        const size_t n = v.size();
        for (size_t k = 0; k < n; ++k) v.push_back(v[k]);
        return v;
    };
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> notes;  // in order
    };
    const Case cases[] = {
        {"a mode chosen, trend and cycle split",
         head + "print=decomp;" + by + "var visits; decomp _all_ / mode=(add mult); run;",
         twice({"Selection criterion: the smallest seasonal autocorrelation of the irregular component",
                "Mode selected: Additive", "Seasonality: 12", "Trend-cycle: single moving average",
                "Smoothing of the trend/cycle split: 1600"})},
        {"one mode, no split", head + "print=decomp;" + by + "var visits; decomp tcc sc sa / mode=add; run;",
         twice({"Seasonality: 12", "Trend-cycle: single moving average"})},
        {"the split's own smoothing",
         head + "print=decomp;" + by + "var visits; decomp tc cc / mode=mult lambda=100; run;",
         twice({"Seasonality: 12", "Trend-cycle: single moving average", "Smoothing of the trend/cycle split: 100"})},
        {"singular spectrum: singular values and results",
         head + "print=ssa;" + by + "var visits; ssa / length=6 groups=(1)(2 3)(4); run;",
         twice({"Window length: 6", "Number of groups: 3", "Window length: 6", "Number of groups: 3"})},
        {"count fits: selection and the two tables of estimates",
         head + "countplots=all;" + by + "var orders; run;",
         {"Selection criterion: the largest log likelihood", "Selected distribution: Binomial", "Confidence level: 95%",
          "Confidence level: 95%", "Selection criterion: the largest log likelihood",
          "Selected distribution: Zero-Modified Binomial", "Confidence level: 95%", "Confidence level: 95%"}},
        {"count fits on values that are no counts", head + "countplots=all;" + by + "var price; run;",
         twice({"Selection criterion: the largest log likelihood",
                "No distribution is fitted: the fits need values that are all integers of 0 or more, not all 0."})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(dir_ / "p.vm", c.program + "\n");
        ASSERT_EQ(velmoranth(dir_ / "p.vm", true), 0) << slurp(dir_ / "log.txt");
        const std::string listing = slurp(dir_ / "listing.txt"), report = slurp(dir_ / "report.html");
        EXPECT_EQ(all_matches(report, std::regex(R"re(<p class="footnote">([^<]*)</p>)re")), c.notes);
        // the listing's lines under its tables are the same texts, in the same order
        std::vector<std::string> listed;
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);)
            if (std::find(c.notes.begin(), c.notes.end(), line) != c.notes.end()) listed.push_back(line);
        EXPECT_EQ(listed, c.notes);
    }
}

std::string unescape_html(std::string s) {
    static const std::pair<const char*, const char*> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : kEntities)
        for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += std::strlen(to))
            s.replace(p, std::strlen(from), to);
    return s;
}

// Every figure of a report of every graph kind, laid out by the browser: each text
// inside its figure and apart from the others, no legend over a label, and every
// legend entry the name of a series or component the figure draws.
TEST_F(PrintedOutput, FiguresKeepTheirTextsInsideAndApart) {
    write_every_graph_kind(dir_);
    ASSERT_EQ(velmoranth(dir_ / "p.vm", true), 0) << slurp(dir_ / "log.txt");
    std::string report = slurp(dir_ / "report.html");
    const size_t figures = all_matches(report, std::regex(R"((<figure class="graph))")).size();
    ASSERT_GT(figures, 250u);
    // the measuring script runs in the page, at its end
    const size_t end = report.rfind("</body>");
    ASSERT_NE(end, std::string::npos);
    report.insert(end, "<script>" + slurp(fixtures_ / "measure_figures.js") + "</script>");
    put(dir_ / "report.html", report);
    const std::string dom = chromium("--dump-dom");
    const size_t from = dom.rfind("<pre id=\"measured\">"), to = dom.find("</pre>", from);
    ASSERT_NE(from, std::string::npos) << "the script wrote no results";
    std::istringstream found(unescape_html(dom.substr(from, to - from)));
    // what the legends may name: the series, the BY groups, the components and the
    // parts of a count distribution and of its fit
    const std::set<std::string> names = {"sales",
                                         "units",
                                         "visits",
                                         "price",
                                         "level",
                                         "big",
                                         "store=east",
                                         "store=west",
                                         "Seasonally Adjusted Series",
                                         "Trend-Cycle Component",
                                         "Trend-Cycle-Seasonal Component",
                                         "Trend Component",
                                         "Observed",
                                         "Expected",
                                         "Observed zero",
                                         "Expected zero",
                                         "Range of the fitted distribution",
                                         "Mean of the fitted distribution",
                                         "Too small to show"};
    // the confidence band of a spectral density, the groups of a singular spectrum and
    // the years of a seasonal cycle plot
    const std::regex named(R"(\d+% Confidence Limits|Group \d+|\d{4})");
    size_t measured = 0, entries = 0;
    std::vector<std::string> faults;
    for (std::string line; std::getline(found, line);) {
        std::vector<std::string> f;
        for (size_t p = 0, q; p <= line.size(); p = q + 1) {
            q = std::min(line.find('\t', p), line.size());
            f.push_back(line.substr(p, q - p));
        }
        if (f[0] == "FIGURE") {
            ++measured;
        } else if (f[0] == "LEGEND") {
            ++entries;
            if (!names.count(f[2]) && !std::regex_match(f[2], named))
                faults.push_back(f[1] + ": the legend entry \"" + f[2] + "\" names nothing drawn");
        } else if (f[0] == "OUTSIDE") {
            faults.push_back(f[1] + ": \"" + f[2] + "\" passes the figure's edge");
        } else if (f[0] == "OVERLAP") {
            faults.push_back(f[1] + ": \"" + f[2] + "\" and \"" + f[3] + "\" overlap");
        } else if (f[0] == "COVERED") {
            faults.push_back(f[1] + ": a legend covers \"" + f[2] + "\"");
        }
    }
    EXPECT_EQ(measured, figures);
    EXPECT_GT(entries, 0u);
    std::string shown;
    for (const std::string& f : faults) shown += f + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << shown;
}

// The marks a figure draws, in its plot area's units (0 to 1 rightwards and upwards):
// the vertices of its polylines, then the ends of its needles (lines of the series
// colour, legend keys aside).
std::vector<std::pair<double, double>> marks_of(const std::string& figure) {
    std::smatch m;
    std::vector<std::pair<double, double>> out;
    if (!std::regex_search(
            figure, m,
            std::regex(R"re(class="area" x="([-0-9.]+)" y="([-0-9.]+)" width="([0-9.]+)" height="([0-9.]+)")re")))
        return out;
    const double left = std::stod(m[1]), top = std::stod(m[2]), width = std::stod(m[3]), height = std::stod(m[4]);
    auto at = [&](double x, double y) { out.push_back({(x - left) / width, (top + height - y) / height}); };
    for (const std::string& points : all_matches(figure, std::regex(R"re(<polyline[^>]* points="([^"]*)")re"))) {
        std::istringstream in(points);
        for (std::string pair; in >> pair;)
            at(std::stod(pair.substr(0, pair.find(','))), std::stod(pair.substr(pair.find(',') + 1)));
    }
    std::regex needle(
        R"re(<line x1="([-0-9.]+)" y1="([-0-9.]+)" x2="([-0-9.]+)" y2="([-0-9.]+)" stroke="#1f5fa8" stroke-width="(?!3\.00)[0-9.]+")re");
    for (std::sregex_iterator it(figure.begin(), figure.end(), needle), end; it != end; ++it) {
        at(std::stod((*it)[1]), std::stod((*it)[2]));
        at(std::stod((*it)[3]), std::stod((*it)[4]));
    }
    return out;
}

// The first figure of a graph (by its name) in a report.
std::string figure_of(const std::string& report, const std::string& kind) {
    const size_t at = report.find("data-graph=\"" + kind + "\"");
    if (at == std::string::npos) return {};
    const size_t from = report.rfind("<figure", at);
    return report.substr(from, report.find("</figure>", at) - from);
}

// A thumbnail shows what its full-size graph shows, with the settings of the
// analysis, also when the spectral plots are drawn too (PLOTS=ALL asks for them).
TEST_F(PrintedOutput, ThumbnailsDrawWhatTheirGraphsDraw) {
    put(dir_ / "in" / "s.csv",
        "date,x\n" + monthly_lines("", 2020, 48, [](int m) {
            return numbers("%.3f", 100 + 0.8 * m + 15 * std::sin(m * 0.5236) * (1 + m / 24.0) + 3 * std::cos(m * 2.1));
        }));
    struct Case {
        const char* statement;
        const char* kind;  // the graph's, its thumbnail's ends in Thumb
        size_t marks;      // of the full-size graph (two a needle), 0 for any
    };
    const Case cases[] = {
        {"decomp / mode=add;", "SeasonallyAdjusted", 0},
        {"decomp / mode=mult;", "SeasonallyAdjusted", 0},
        {"decomp / mode=add;", "IrregularComponent", 0},
        {"corr / nlag=6;", "ACF", 14},
        {"corr / nlag=6;", "PACF", 12},  // none at lag 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.statement) + " " + c.kind);
        put(dir_ / "p.vm",
            std::string("proc velmoranth data=in.s plots=all thumbplots=all;\n  id date interval=month;\n"
                        "  var x;\n  ") +
                c.statement + "\nrun;\n");
        ASSERT_EQ(velmoranth(dir_ / "p.vm", true), 0) << slurp(dir_ / "log.txt");
        const std::string report = slurp(dir_ / "report.html");
        ASSERT_NE(report.find("data-graph=\"Periodogram\""), std::string::npos) << "the spectral plots are drawn";
        const std::string kind = c.kind;
        const std::string full = figure_of(report, kind + "Plot");
        const std::string thumb = figure_of(report, kind + "Thumb");
        ASSERT_FALSE(full.empty());
        ASSERT_FALSE(thumb.empty());
        const auto want = marks_of(full), got = marks_of(thumb);
        if (c.marks) {
            EXPECT_EQ(want.size(), c.marks);
        }
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < want.size(); ++k) {
            EXPECT_NEAR(got[k].first, want[k].first, 0.02) << k;
            EXPECT_NEAR(got[k].second, want[k].second, 0.02) << k;
        }
    }
}

// Every figure of a kind in the report, in order.
std::vector<std::string> figures_of(const std::string& report, const std::string& kind) {
    std::vector<std::string> out;
    for (size_t at = 0; (at = report.find("data-graph=\"" + kind + "\"", at)) != std::string::npos;) {
        const size_t from = report.rfind("<figure", at), to = report.find("</figure>", at);
        out.push_back(report.substr(from, to - from));
        at = to;
    }
    return out;
}

// A figure's panels, each from its plot area to the next one's.
std::vector<std::string> panels_of(const std::string& figure) {
    std::vector<std::string> out;
    const std::string area = "<rect class=\"area\"";
    for (size_t at = figure.find(area); at != std::string::npos;) {
        const size_t next = figure.find(area, at + 1);
        out.push_back(figure.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return out;
}

// The texts of a panel's legend.
std::vector<std::string> legend_of(const std::string& panel) {
    const size_t from = panel.find("<g class=\"legend\">");
    if (from == std::string::npos) return {};
    const std::string legend = panel.substr(from, panel.find("</g>", from) - from);
    return all_matches(legend, std::regex(R"re(<text [^>]*>([^<]*)</text>)re"));
}

// Figures that cannot be misread: a reconstructed SSA group shares its series' axis
// unless its range is below a quarter of the series' (in the panel of every group
// and in each group's plot alike), and a legend names both lines; white-noise
// probabilities too small to draw are marked at 0 and said so; the count fit's
// histogram has its values from 0, its fitted range and mean in the legend, and the
// variable in its title.
TEST_F(PrintedOutput, FiguresCannotBeMisread) {
    // a trend of 1,500 to 4,500 with a seasonal swing of +/-300
    put(dir_ / "in" / "s.csv", "date,sales\n" + monthly_lines("", 2015, 72, [](int m) {
                                   return numbers("%.2f", 1500 + 3000 * m / 71.0 + 300 * std::sin(m * 0.5236));
                               }));
    static const int kOrders[24] = {0, 0, 1, 0, 2, 0, 1, 5, 0, 0, 3, 1, 0, 9, 0, 1, 0, 2, 14, 0, 1, 0, 0, 4};
    put(dir_ / "in" / "c.csv",
        "date,orders\n" + monthly_lines("", 2010, 120, [](int m) { return numbers("%.0f", kOrders[m % 24]); }));
    put(dir_ / "p.vm",
        "proc velmoranth data=in.s plots=(ssa wn);\n  id date interval=month;\n  var sales;\n"
        "  ssa / length=12 groups=(1)(2 3);\nrun;\n"
        "proc velmoranth data=in.c countplots=histogram;\n  id date interval=month;\n  var orders;\nrun;\n");
    ASSERT_EQ(velmoranth(dir_ / "p.vm", true), 0) << slurp(dir_ / "log.txt");
    const std::string report = slurp(dir_ / "report.html");
    const std::string right_axis = "rotate(90 ";  // the label of an axis on the right

    const std::vector<std::string> groups = figures_of(report, "SSAResultsVectorPlot");
    ASSERT_EQ(groups.size(), 1u);
    const std::vector<std::string> panels = panels_of(groups[0]);
    ASSERT_EQ(panels.size(), 2u);
    const std::vector<std::string> plots = figures_of(report, "SSAResultsPlot");
    ASSERT_EQ(plots.size(), 2u);
    for (size_t g = 0; g < 2; ++g) {
        SCOPED_TRACE("group " + std::to_string(g + 1));
        const std::string group = "Group " + std::to_string(g + 1);
        const bool own_axis = g == 1;
        EXPECT_EQ(panels[g].find(right_axis) != std::string::npos, own_axis) << panels[g];
        EXPECT_EQ(legend_of(panels[g]), (std::vector<std::string>{"sales", group})) << panels[g];
        EXPECT_EQ(plots[g].find(right_axis) != std::string::npos, own_axis) << plots[g];
        const std::vector<std::string> legend = legend_of(plots[g]);
        ASSERT_EQ(legend.size(), 2u) << plots[g];
        EXPECT_EQ(legend[0], "sales");
    }

    // the trend rejects white noise at every lag, with probabilities far below a pixel
    const std::vector<std::string> noise = figures_of(report, "WhiteNoiseProbabilityPlot");
    ASSERT_EQ(noise.size(), 1u);
    EXPECT_NE(noise[0].find(">Too small to show<"), std::string::npos) << noise[0];
    const size_t marks = all_matches(noise[0], std::regex(R"re(<circle cx="([-0-9.]+)")re")).size();
    EXPECT_GE(marks, 25u) << "a mark at each of the 24 lags and the legend's";

    const std::vector<std::string> fits = figures_of(report, "ProbabilityDistribution");
    ASSERT_EQ(fits.size(), 1u);
    const std::string& fit = fits[0];
    const std::vector<std::string> title =
        all_matches(fit, std::regex(R"re(font-size="14" font-weight="bold">([^<]*)<)re"));
    ASSERT_EQ(title.size(), 1u);
    EXPECT_NE(title[0].find(" of orders"), std::string::npos) << title[0];
    const std::vector<std::string> legend = legend_of(fit);
    EXPECT_NE(std::find(legend.begin(), legend.end(), "Range of the fitted distribution"), legend.end()) << fit;
    EXPECT_NE(std::find(legend.begin(), legend.end(), "Mean of the fitted distribution"), legend.end()) << fit;
    const std::vector<std::string> values =
        all_matches(fit, std::regex(R"re(text-anchor="middle" font-size="10">([^<]*)<)re"));
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.front(), "0");
    for (const std::string& v : values) EXPECT_NE(v[0], '-') << v;
}

// A constant series of the smallest double draws a sound axis: its tick labels are
// numbers, the command succeeds and leaves no partial report behind.
TEST_F(PrintedOutput, SeriesOfTheSmallestDoubleDrawsASoundAxis) {
    put(dir_ / "in" / "tiny.csv", "date,x\n2020-01-01,5e-324\n2020-02-01,5e-324\n2020-03-01,5e-324\n");
    put(dir_ / "p.vm", "proc velmoranth data=in.tiny plots=series;\n  id date interval=month;\n  var x;\nrun;\n");
    ASSERT_EQ(velmoranth(dir_ / "p.vm", true), 0) << slurp(dir_ / "log.txt");
    EXPECT_FALSE(fs::exists(dir_ / "report.html.tmp"));
    const std::string figure = figure_of(slurp(dir_ / "report.html"), "SeriesPlot");
    ASSERT_FALSE(figure.empty());
    const std::vector<std::string> labels = all_matches(figure, std::regex(R"re(font-size="10">([^<]*)<)re"));
    ASSERT_GE(labels.size(), 4u);
    for (const std::string& l : labels) EXPECT_EQ(l.find("nan"), std::string::npos) << l;
    EXPECT_EQ(figure.find("nan"), std::string::npos);
    EXPECT_EQ(figure.find("inf"), std::string::npos);
}

// The BY Group Series Plot of many groups, in the browser: past the entries a legend
// shows, the plot keeps the height it has for one group, its key under the drawing
// names every group with its line's colour, and no text passes the drawing's frame.
TEST_F(PrintedOutput, ManyGroupsKeepTheSeriesPlotAndAreNamedInItsKey) {
    const auto report_of = [&](int groups) {
        std::string data = "g,month,x\n";
        for (int g = 1; g <= groups; ++g)
            for (int m = 1; m <= 12; ++m)
                data += std::to_string(g) + ",2020-" + (m < 10 ? "0" : "") + std::to_string(m) + "-01," +
                        std::to_string((g * m) % 17) + "\n";
        put(dir_ / "in" / "many.csv", data);
        put(dir_ / "p.vm",
            "proc velmoranth data=in.many byvectorplots=series;\n  by g;\n  id month interval=month;\n"
            "  var x;\nrun;\n");
        EXPECT_EQ(velmoranth(dir_ / "p.vm", true), 0) << slurp(dir_ / "log.txt");
        return slurp(dir_ / "report.html");
    };
    const auto area_height = [](const std::string& figure) {
        std::smatch m;
        return std::regex_search(
                   figure, m,
                   std::regex(R"re(class="area" x="[-0-9.]+" y="[-0-9.]+" width="[0-9.]+" height="([0-9.]+)")re"))
                   ? std::stod(m[1])
                   : 0.0;
    };
    const std::string one = figure_of(report_of(1), "BYVectorSeriesPlot");
    ASSERT_NE(one.find("<g class=\"legend\">"), std::string::npos) << one;
    std::string report = report_of(1000);
    const std::string many = figure_of(report, "BYVectorSeriesPlot");
    ASSERT_FALSE(many.empty());
    EXPECT_EQ(many.find("<g class=\"legend\">"), std::string::npos);
    EXPECT_GE(area_height(many), area_height(one));
    EXPECT_GT(area_height(one), 300);
    // the browser's view: the figure's texts within its frame, and its key's rows
    const size_t end = report.rfind("</body>");
    ASSERT_NE(end, std::string::npos);
    report.insert(end,
                  "<script>" + slurp(fixtures_ / "measure_figures.js") +
                      "</script><script>(function () { const f = document.querySelector("
                      "'figure[data-graph=\"BYVectorSeriesPlot\"]'); const out = document.createElement('pre');"
                      " out.id = 'key'; out.textContent = '\\n' + Array.from(f.querySelectorAll('tr')).map((r) =>"
                      " Array.from(r.cells).map((c) => c.textContent + '|' + getComputedStyle(c).color).join('\\t'))"
                      ".join('\\n') + '\\n'; document.body.appendChild(out); })();</script>");
    put(dir_ / "report.html", report);
    const std::string dom = chromium("--dump-dom");
    const size_t from = dom.rfind("<pre id=\"key\">"), to = dom.find("</pre>", from);
    ASSERT_NE(from, std::string::npos) << "the script wrote no key";
    std::istringstream rows(dom.substr(from, to - from));
    std::string row;
    std::getline(rows, row);
    std::vector<std::string> colours;
    for (int g = 1; g <= 1000; ++g) {
        ASSERT_TRUE(std::getline(rows, row)) << "no row for group " << g;
        const size_t tab = row.find('\t');
        ASSERT_NE(tab, std::string::npos) << row;
        EXPECT_EQ(row.substr(tab + 1, row.find('|', tab) - tab - 1), "g=" + std::to_string(g)) << row;
        colours.push_back(row.substr(row.find('|') + 1, tab - row.find('|') - 1));
    }
    // the first twelve groups' lines in twelve colours, then the colours again
    EXPECT_EQ(std::set<std::string>(colours.begin(), colours.begin() + 12).size(), 12u);
    EXPECT_EQ(colours[12], colours[0]);
    const size_t measured = dom.rfind("<pre id=\"measured\">");
    ASSERT_NE(measured, std::string::npos);
    const std::string findings = dom.substr(measured, dom.find("</pre>", measured) - measured);
    EXPECT_EQ(findings.find("OUTSIDE"), std::string::npos) << findings;
    EXPECT_EQ(findings.find("OVERLAP"), std::string::npos) << findings;
}

// A series plot on screen: at least 500 pixels of the series colour. The window is
// 800x1000: at 800x600 the DataSet and Variable factoids above the plot leave only its
// top in view.
TEST_F(PrintedOutput, SeriesPlotIsVisible) {
    put(dir_ / "p.vm",
        "proc velmoranth data=in.shops plots=series;\n  by shop;\n  id month interval=month accumulate=total;\n"
        "  var visits;\nrun;\n");
    ASSERT_EQ(velmoranth(dir_ / "p.vm", true), 0) << slurp(dir_ / "log.txt");
    chromium("--screenshot=" + (dir_ / "shot.png").string() + " --window-size=800,1000");
    ASSERT_TRUE(fs::exists(dir_ / "shot.png"));
    const std::string counted = (dir_ / "count.txt").string();
    // the series colour of the SVG writer, host/output/plot.h kSeriesColour
    ASSERT_EQ(shell("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + (dir_ / "shot.png").string() +
                    "').convert('RGB'); print(sum(1 for p in im.getdata() if p == (0x1f, 0x5f, 0xa8)))\" >" + counted),
              0);
    EXPECT_GE(std::stoi(slurp(counted)), 500);
}

// Every step, BY group and analysis heading of the report has an id of its own: a
// step's is its number in the program, whatever the steps before it did (the second
// step fails), a BY group's and a heading's follow from it and their numbers in the
// step, whatever the BY values hold. Each step's contents list, after its BY
// groups, links to each of them in order (the list stands under the link at the
// step's top); above 1,000 BY groups it folds them by the first BY variable's values.
// In the browser a link to a later BY group shows it at the window's top.
TEST_F(PrintedOutput, ReportLinksEveryStepGroupAndHeading) {
    std::string many = "r,g,month,x\n";
    for (int g = 1; g <= 1001; ++g)
        for (int m = 1; m <= 2; ++m)
            many += std::string(g <= 600 ? "a&b" : "c <d>") + "," + std::to_string(g) + ",2020-0" + std::to_string(m) +
                    "-01," + std::to_string((g * 7 + m * 3) % 11) + "\n";
    put(dir_ / "in" / "many.csv", many);
    put(dir_ / "p.vm",
        "proc velmoranth data=in.shops print=descstats plots=series;\n  by shop;\n"
        "  id month interval=month accumulate=total;\n  var visits;\nrun;\n"
        "proc velmoranth data=in.shops nosuchoption=1;\n  by shop;\n  id month interval=month;\n  var visits;\nrun;\n"
        "proc velmoranth data=in.many print=descstats;\n  by r g;\n  id month interval=month;\n  var x;\nrun;\n");
    ASSERT_EQ(velmoranth(dir_ / "p.vm", true), 1) << slurp(dir_ / "log.txt");
    std::string report = slurp(dir_ / "report.html");
    EXPECT_EQ(
        shell("xmllint --noout --huge " + (dir_ / "report.html").string() + " 2>" + (dir_ / "xmllint.err").string()), 0)
        << slurp(dir_ / "xmllint.err");
    const std::vector<std::string> ids = all_matches(report, std::regex(R"re( id="([^"]*)")re"));
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "each id once";
    for (const std::string& id : ids) EXPECT_TRUE(std::regex_match(id, std::regex("[a-z][a-z0-9-]*"))) << id;
    EXPECT_EQ(all_matches(report, std::regex(R"re(<section class="step" id="([^"]*)")re")),
              (std::vector<std::string>{"step1", "step3"}));
    EXPECT_EQ(all_matches(report, std::regex("<h[2-6]>([^<]*)<")), (std::vector<std::string>{"Contents", "Contents"}))
        << "every heading under a step's own has an id, but the contents lists'";
    struct Step {
        const char* id;
        int groups;
        std::vector<std::string> folds;
        std::string second, variable;  // the heading of its second BY group, of its analyses
    } steps[] = {{"step1", 2, {}, "shop=south", "visits"},
                 {"step3", 1001, {"r=a&amp;b", "r=c &lt;d&gt;"}, "r=a&amp;b g=2", "x"}};
    for (const Step& st : steps) {
        SCOPED_TRACE(st.id);
        const std::string id = st.id;
        const size_t from = report.find("<section class=\"step\" id=\"" + id + "\">");
        ASSERT_NE(from, std::string::npos);
        const std::string part = report.substr(from, report.find("<section class=\"step\"", from + 1) - from);
        // the headings of its BY groups and analyses, in order, and the list's links
        const std::vector<std::string> headed = all_matches(part, std::regex(R"re(<h[2-6] id="([^"]*)">)re")),
                                       links = all_matches(part, std::regex(R"re(href="#([^"]*)")re"));
        ASSERT_FALSE(links.empty());
        EXPECT_EQ(links.front(), id + "-contents") << "a link at the step's top";
        EXPECT_EQ(std::vector<std::string>(links.begin() + 1, links.end()), headed);
        EXPECT_EQ(all_matches(part, std::regex(R"re(<h2 id="(\w+-by\d+)">)re")).size(), static_cast<size_t>(st.groups));
        EXPECT_NE(part.find("<h2 id=\"" + id + "-by2\">" + st.second + "</h2>\n<section class=\"group\">\n<h3 id=\"" +
                            id + "-by2-a1\">" + st.variable + "</h3>"),
                  std::string::npos);
        EXPECT_LT(part.find("<nav class=\"contents\" id=\"" + id + "-contents\">"), part.find("<h2 id="))
            << "the list under the link at the step's top";
        EXPECT_EQ(all_matches(part, std::regex("<summary>([^<]*)</summary>")), st.folds);
    }
    // a link to a later BY group: its heading at the window's top
    report.insert(report.find("<head>") + 6,
                  "<script>addEventListener('load', function () { setTimeout(function () {"
                  " var e = document.getElementById(location.hash.slice(1)), h = document.documentElement;"
                  " h.setAttribute('data-tag', e ? e.tagName.toLowerCase() + ' ' + e.textContent : 'none');"
                  " if (e) h.setAttribute('data-top', Math.round(e.getBoundingClientRect().top));"
                  " h.setAttribute('data-scrolled', Math.round(window.scrollY)); }, 0); });</script>");
    put(dir_ / "report.html", report);
    const std::string dom = chromium("--window-size=1024,768 --dump-dom", "#step3-by900");
    const size_t root = dom.find("<html");
    ASSERT_NE(root, std::string::npos) << dom.substr(0, 400);
    const std::string html = dom.substr(root, dom.find('>', root) - root);
    EXPECT_NE(html.find("data-tag=\"h2 r=c &lt;d&gt; g=900\""), std::string::npos) << html;
    EXPECT_NE(html.find("data-top=\"0\""), std::string::npos) << html;
    EXPECT_EQ(html.find("data-scrolled=\"0\""), std::string::npos) << html;
}

// Above 1,000 BY groups of another value each, the contents list folds them in runs
// of 100 consecutive groups, named by the numbers and the BY values of their first
// and last groups; every group is inside a fold, the last one too. The list stands
// under the link at the step's top, so it is there before any BY group is read: in
// the browser a click on the link while the page is still being read shows it.
TEST_F(PrintedOutput, TheContentsOfManyGroupsAreFoldedWholeAndThereAtOnce) {
    for (const int groups : {1001, 10000}) {
        SCOPED_TRACE(groups);
        std::string data = "g,month,x\n";
        for (int g = 1; g <= groups; ++g)
            for (int m = 1; m <= 2; ++m)
                data += std::to_string(g) + ",2020-0" + std::to_string(m) + "-01," + std::to_string((g + m) % 7) + "\n";
        put(dir_ / "in" / "many.csv", data);
        put(dir_ / "p.vm",
            "proc velmoranth data=in.many print=descstats;\n  by g;\n  id month interval=month;\n  var x;\nrun;\n");
        ASSERT_EQ(velmoranth(dir_ / "p.vm", true), 0) << slurp(dir_ / "log.txt");
        std::string report = slurp(dir_ / "report.html");
        ASSERT_EQ(shell("xmllint --noout --huge " + (dir_ / "report.html").string()), 0);
        const size_t nav = report.find("<nav class=\"contents\" id=\"step1-contents\">");
        ASSERT_NE(nav, std::string::npos);
        EXPECT_LT(nav, report.find("<section class=\"by\">"));
        const std::string list = report.substr(nav, report.find("</nav>", nav) - nav);
        const std::regex fold(R"re(<details><summary>([^<]*)</summary><ol>([\s\S]*?)</ol></details>)re");
        std::vector<std::string> names;
        std::vector<int> seen(static_cast<size_t>(groups) + 1, 0);
        for (std::sregex_iterator it(list.begin(), list.end(), fold), end; it != end; ++it) {
            names.push_back((*it)[1]);
            const std::string inside = (*it)[2];
            for (const std::string& k : all_matches(inside, std::regex(R"re(href="#step1-by(\d+)")re")))
                ++seen[static_cast<size_t>(std::stoi(k))];
        }
        for (int g = 1; g <= groups; ++g) ASSERT_EQ(seen[static_cast<size_t>(g)], 1) << "group " << g;
        ASSERT_EQ(names.size(), static_cast<size_t>((groups + 99) / 100));
        EXPECT_EQ(names.front(), "BY groups 1-100: g=1 to g=100");
        const std::string last = std::to_string((groups - 1) / 100 * 100 + 1);
        EXPECT_EQ(names.back(), "BY groups " + last + "-" + std::to_string(groups) + ": g=" + last +
                                    " to g=" + std::to_string(groups));
        if (groups < 10000) continue;
        // read up to the first BY group, the list is there and the link shows it
        report.insert(report.find("<section class=\"by\">"),
                      "<script>var list = document.getElementById('step1-contents'), h = document.documentElement;"
                      " h.setAttribute('data-early', list ? 'yes' : 'no');"
                      " if (list) { document.querySelector('p.contents-link a').click();"
                      " h.setAttribute('data-top', Math.round(list.getBoundingClientRect().top)); }</script>");
        put(dir_ / "report.html", report);
        const std::string dom = chromium("--window-size=1024,768 --dump-dom");
        const size_t root = dom.find("<html");
        ASSERT_NE(root, std::string::npos) << dom.substr(0, 400);
        const std::string html = dom.substr(root, dom.find('>', root) - root);
        EXPECT_NE(html.find("data-early=\"yes\""), std::string::npos) << html;
        EXPECT_NE(html.find("data-top=\"0\""), std::string::npos) << html;
    }
}

// A label of outside text reaches the report as text: markup, entities, a CDATA end,
// a latin-1 letter and a control character.
// A report asked of something that is not a plain file (a pipe, a link; a device
// alike) is written there once, at the run's end, and the target stays what it was:
// it is never replaced by a file.
TEST_F(PrintedOutput, ReportToAPipeIsWrittenOnceInPlace) {
    ASSERT_EQ(velmoranth(fixtures_ / "golden.vm", true), 0) << slurp(dir_ / "log.txt");
    const std::string report = slurp(dir_ / "report.html");
    const fs::path pipe = dir_ / "report.pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // the reader takes everything written until the command closes its end
    const int reader = shell("cat " + pipe.string() + " >" + (dir_ / "from_pipe.html").string() + " &");
    ASSERT_EQ(reader, 0);
    ASSERT_EQ(velmoranth(fixtures_ / "golden.vm", false, "--html " + pipe.string()), 0) << slurp(dir_ / "log.txt");
    for (int k = 0; k < 100 && slurp(dir_ / "from_pipe.html").size() < report.size(); ++k) ::usleep(20000);
    ::usleep(50000);
    EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
    EXPECT_FALSE(fs::exists(pipe.string() + ".tmp"));
    EXPECT_EQ(slurp(dir_ / "from_pipe.html"), report) << "one whole report, as a file gets it";
    // a link (as /dev/stdout is) stays a link; the report goes through it
    const fs::path link = dir_ / "report.link";
    fs::create_symlink(dir_ / "linked.html", link);
    ASSERT_EQ(velmoranth(fixtures_ / "golden.vm", false, "--html " + link.string()), 0) << slurp(dir_ / "log.txt");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(slurp(dir_ / "linked.html"), report);
}

// A printed file, the log or a document given as a path to a descriptor already open
// (/dev/stdout, /dev/stderr, /proc/self/fd/N) is written through that descriptor:
// what went there before stays, whether it is a file the shell truncated (>), one it
// appends to (>>) or a pipe.
TEST_F(PrintedOutput, OpenDescriptorsAreWrittenThroughNeverTruncated) {
    ASSERT_EQ(velmoranth(fixtures_ / "golden.vm", false), 0) << slurp(dir_ / "log.txt");
    const std::string plain_listing = slurp(dir_ / "listing.txt");  // without the graphs' lines
    ASSERT_EQ(velmoranth(fixtures_ / "golden.vm", true), 0) << slurp(dir_ / "log.txt");
    const std::string listing = slurp(dir_ / "listing.txt"), report = slurp(dir_ / "report.html");
    ASSERT_FALSE(listing.empty());
    ASSERT_FALSE(report.empty());
    const fs::path doc = dir_ / "doc.vm";
    put(doc,
        "filename xi '/dev/stdout';\n"
        "proc velmoranth data=in.shops outxmlinfo=xi print=summary; by shop; id month interval=month "
        "accumulate=total;\n"
        "  var visits; run;\n");
    ASSERT_EQ(shell(std::string(VM_BINARY_DIR) + "/velmoranth --lib in=" + (dir_ / "in").string() + " --log " +
                    (dir_ / "log.txt").string() + " --listing " + (dir_ / "doc.txt").string() + " " + doc.string() +
                    " >/dev/null 2>&1"),
              0)
        << slurp(dir_ / "log.txt");
    const std::string doc_listing = slurp(dir_ / "doc.txt");
    ASSERT_FALSE(doc_listing.empty());
    const std::string earlier = "an earlier line\n";
    const std::string bin = std::string(VM_BINARY_DIR) + "/velmoranth --lib in=" + (dir_ / "in").string() +
                            " --lib res=" + (dir_ / "res").string() + " ";
    const std::string log = " --log " + (dir_ / "log.txt").string();
    const std::string golden = " " + (fixtures_ / "golden.vm").string();
    const std::string out = (dir_ / "out.txt").string();
    struct Case {
        const char* name;
        std::string command;             // writes out.txt, which holds `earlier` at the start
        std::string expected;            // out.txt after the run; empty: see `holds`
        std::vector<std::string> holds;  // found in out.txt
    } cases[] = {
        {"report into a truncated file", bin + "--html /dev/stdout" + log + golden + " >" + out, listing + report, {}},
        {"report appended", bin + "--html /dev/stdout" + log + golden + " >>" + out, earlier + listing + report, {}},
        {"report into a pipe", bin + "--html /dev/stdout" + log + golden + " | cat >" + out, listing + report, {}},
        {"report through /proc/self/fd",
         bin + "--html /proc/self/fd/1" + log + golden + " >>" + out,
         earlier + listing + report,
         {}},
        {"listing and report appended",
         bin + "--listing /dev/stdout --html /dev/stdout" + log + golden + " >>" + out,
         earlier + listing + report,
         {}},
        {"listing to standard error",
         bin + "--listing /dev/stderr" + log + golden + " 2>>" + out,
         earlier + plain_listing,
         {}},
        {"report to standard error",
         bin + "--html /dev/stderr" + log + golden + " >/dev/null 2>>" + out,
         earlier + report,
         {}},
        {"log appended",
         bin + "--log /dev/stdout --listing /dev/null" + golden + " >>" + out,
         "",
         {earlier, "proc velmoranth data=in.shops", "NOTE: Step 1 ended"}},
        {"log and listing into a pipe",
         bin + "--log /dev/stdout" + golden + " | cat >" + out,
         "",
         {"proc velmoranth data=in.shops", "NOTE: Step 1 ended", listing.substr(0, listing.find('\n'))}},
        {"document appended",
         bin + "--listing /dev/null" + log + " " + doc.string() + " >>" + out,
         "",
         {earlier, "<?xml"}},
        {"document after the listing", bin + log + " " + doc.string() + " >" + out, "", {doc_listing, "<?xml"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(out, earlier);
        ASSERT_EQ(shell(c.command + (c.command.find("2>>") == std::string::npos ? " 2>&1" : "")), 0)
            << slurp(dir_ / "log.txt") << slurp(out);
        const std::string got = slurp(out);
        if (!c.expected.empty()) {
            EXPECT_EQ(got, c.expected);
        }
        for (const std::string& h : c.holds) EXPECT_NE(got.find(h), std::string::npos) << h << " in\n" << got;
    }
}

// A printed file that cannot be written is said once, with its reason.
TEST_F(PrintedOutput, FailedPrintedFileIsOneErrorWithItsReason) {
    const std::string bin = std::string(VM_BINARY_DIR) + "/velmoranth --lib in=" + (dir_ / "in").string() +
                            " --lib res=" + (dir_ / "res").string() + " --log " + (dir_ / "log.txt").string() + " ";
    const std::string missing = (dir_ / "no-folder").string();
    struct Case {
        std::string args;
        const char* says;
    } cases[] = {
        {"--listing " + missing + "/l.txt", "ERROR: The listing cannot be written: "},
        {"--listing /dev/null --html " + missing + "/r.html", "ERROR: The HTML report cannot be written: "},
        {"--listing /dev/full", "ERROR: The listing cannot be written: "},
        {"--listing /dev/null --html /dev/full", "ERROR: The HTML report cannot be written: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(shell(bin + c.args + " " + (fixtures_ / "golden.vm").string() + " >/dev/null 2>&1"), 1);
        const std::string log = slurp(dir_ / "log.txt");
        std::vector<std::string> errors;
        std::istringstream lines(log);
        for (std::string l; std::getline(lines, l);)
            if (l.rfind("ERROR", 0) == 0) errors.push_back(l);
        ASSERT_EQ(errors.size(), 1u) << log;
        EXPECT_EQ(errors[0].rfind(c.says, 0), 0u) << errors[0];
        // a reason follows, ending the sentence
        EXPECT_GT(errors[0].size(), std::string(c.says).size() + 1) << errors[0];
        EXPECT_EQ(errors[0].find(": ."), std::string::npos) << errors[0];
    }
}

TEST_F(PrintedOutput, OutsideTextIsShownAsText) {
    std::string meta = slurp(dir_ / "in" / "shops.meta.json");
    // the metadata file is UTF-8: the label reaches the session as ISO-8859-1 bytes
    const std::string hostile = "<script>alert(1)</script> & \\\"q\\\" ]]> caf\\u00e9 \\u0001 end";
    meta.replace(meta.find("Shop visits"), std::string("Shop visits").size(), hostile);
    put(dir_ / "in" / "shops.meta.json", meta);
    put(dir_ / "p.vm",
        "proc velmoranth data=in.shops print=descstats;\n  by shop;\n  id month interval=month accumulate=total;\n"
        "  var visits;\nrun;\n");
    ASSERT_EQ(velmoranth(dir_ / "p.vm", true), 0) << slurp(dir_ / "log.txt");
    const std::string report = slurp(dir_ / "report.html");
    ASSERT_EQ(shell("xmllint --noout " + (dir_ / "report.html").string()), 0);
    EXPECT_EQ(report.find("<script"), std::string::npos);
    const std::string dom = chromium("--dump-dom");
    EXPECT_EQ(dom.find("<script"), std::string::npos) << "no element was made from the label";
    EXPECT_NE(dom.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; \"q\" ]]&gt; caf\xC3\xA9 \xEF\xBF\xBD end"),
              std::string::npos)
        << dom;
    // the listing keeps the session encoding's bytes
    EXPECT_NE(slurp(dir_ / "listing.txt").find("caf\xE9 \x01 end"), std::string::npos);
}

// The example program's log: the echo, no form feed, one note per data set written
// (its counts those of its file) and one time note per step.
TEST_F(PrintedOutput, ExampleLog) {
    const fs::path example = fs::path(VM_SOURCE_DIR) / "examples";
    // the example's filerefs name files under build/example of the folder it runs in
    fs::create_directories(dir_ / "build" / "example");
    std::string cmd = "cd " + dir_.string() + " && " + std::string(VM_BINARY_DIR) +
                      "/velmoranth --lib ex=" + (example / "data").string() + " --lib res=" + (dir_ / "res").string() +
                      " --log " + (dir_ / "log.txt").string() + " " + (example / "monthly.vm").string() + " >" +
                      (dir_ / "stdout.txt").string() + " 2>&1";
    ASSERT_EQ(shell(cmd), 0);
    const std::string log = slurp(dir_ / "log.txt");
    expect_golden(vmtest::mask_step_times(log), fixtures_ / "monthly.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\f'), 0);
    EXPECT_EQ(log.find("    1  /* Monthly sales"), std::string::npos) << "the echo starts at PROC";
    EXPECT_NE(log.find("   14  proc velmoranth data=ex.sales"), std::string::npos);
    std::regex written(R"(NOTE: RES\.(\w+) written: (\d+) rows, (\d+) columns\.)");
    size_t notes = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), written), end; it != end; ++it, ++notes) {
        std::string member = (*it)[1].str();
        std::transform(member.begin(), member.end(), member.begin(), ::tolower);
        const std::string csv = slurp(dir_ / "res" / (member + ".csv"));
        const size_t lines = static_cast<size_t>(std::count(csv.begin(), csv.end(), '\n'));
        EXPECT_EQ(std::to_string(lines - 1), (*it)[2].str()) << member;
        const std::string header = csv.substr(0, csv.find('\n'));
        EXPECT_EQ(std::to_string(std::count(header.begin(), header.end(), ',') + 1), (*it)[3].str()) << member;
    }
    EXPECT_GE(notes, 6u);
    std::regex step_note(R"(NOTE: Step (\d+) ended: \d+\.\d\d s elapsed, \d+\.\d\d s processor time\.)");
    // one note per step of the example, numbered from 1
    const std::string program = slurp(example / "monthly.vm");
    std::vector<std::string> steps;
    std::regex proc(R"((^|\n) *proc velmoranth)", std::regex::icase);
    for (std::sregex_iterator it(program.begin(), program.end(), proc), end; it != end; ++it)
        steps.push_back(std::to_string(steps.size() + 1));
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(all_matches(log, step_note), steps);
}

TEST(LogMask, MasksOnlyTheTimeFigures) {
    EXPECT_EQ(vmtest::mask_step_times("NOTE: Step 12 ended: 10.42 s elapsed, 0.40 s processor time.\nNOTE: 0.42 s"),
              "NOTE: Step 12 ended: #.## s elapsed, #.## s processor time.\nNOTE: 0.42 s");
}

}  // namespace
