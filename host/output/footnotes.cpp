// The footnotes of the printed tables: one table of what each template shows of the
// dynamic variables the procedure sends with it, and in which words. The procedure
// sends them all, for the graphs and the templates that draw from them; a reader
// sees only what says how the table was made.
#include "host/output/footnotes.h"
#include "template_paths.h"

#include <span>
#include <string_view>

#include "host/messages/catalog/catalog.h"
#include "host/messages/formatter.h"
#include "host/output/render.h"
#include "missing.h"

namespace host::out {

namespace {

// The host's texts of the footnotes, in its label catalogue.
constexpr int kTexts = 881;
enum Text : int {
    kSeasonality = 1800,
    kSingleMoving,
    kDoubleMoving,
    kSmoothing,
    kCriterion,
    kIrregularAutocorrelation,
    kAdjustedAutocorrelation,
    kModeSelected,
    kLargestLogLik,
    kSmallestAic,
    kSelectedDistribution,
    kConfidence,
    kDistribution,
    kWindowLength,
    kGroups,
};

// A value of a text variable and the words it stands for.
struct Meaning {
    const char* value;  // compared without regard to case
    int catalogue;
    int number;
};

// A dynamic variable a template shows. It is shown when it has a value (a number
// that is not missing, a text that is not empty) and, when it has meanings, only for
// one of those: a LAMBDA without the trend/cycle split (missing) shows nothing.
struct Shown {
    const char* dynamic;  // compared without regard to case
    // The footnote, its %*s the value as printed or the value's meaning; 0: the
    // meaning alone, or the text as the procedure wrote it (a sentence of its own).
    int text;
    std::span<const Meaning> meanings = {};
};

struct Footnoted {
    const char* templ;  // compared without regard to case
    std::span<const Shown> shown;
};

constexpr Meaning kMoving[] = {{"SINGLE", kTexts, kSingleMoving}, {"DOUBLE", kTexts, kDoubleMoving}};
// the modes as the selection table's rows name them
constexpr Meaning kModes[] = {{"ADD", 719, 6320}, {"MULT", 719, 6321}, {"LOGADD", 719, 6322}, {"PSEUDOADD", 719, 6323}};
constexpr Meaning kModeCriteria[] = {{"IC", kTexts, kIrregularAutocorrelation},
                                     {"SA", kTexts, kAdjustedAutocorrelation}};
constexpr Meaning kFitCriteria[] = {{"LOGLIK", kTexts, kLargestLogLik}, {"AIC", kTexts, kSmallestAic}};
// the distributions as the selection table's rows name them; none selected
// (UNKNOWN) has no footnote, the table's note says why
constexpr Meaning kDistributions[] = {
    {"BINOMIAL", 719, 7130}, {"ZMBINOMIAL", 719, 7131}, {"GEOMETRIC", 719, 7132},   {"ZMGEOMETRIC", 719, 7133},
    {"POISSON", 719, 7134},  {"ZMPOISSON", 719, 7135},  {"NEGBINOMIAL", 719, 7136}, {"ZMNEGBINOMIAL", 719, 7137},
};

// The mode in effect is the seasonal decomposition's title; the distribution of the
// estimates is in their titles.
constexpr Shown kSeasonalDecomposition[] = {
    {"Seasonality", kSeasonality}, {"Moving", 0, kMoving}, {"LAMBDA", kSmoothing}};
constexpr Shown kDecompositionSelection[] = {{"Select", kCriterion, kModeCriteria}, {"Mode", kModeSelected, kModes}};
constexpr Shown kDistributionSelection[] = {
    {"Select", kCriterion, kFitCriteria}, {"SelectedDistribution", kSelectedDistribution, kDistributions}, {"Note", 0}};
constexpr Shown kEstimates[] = {{"Confidence", kConfidence}};
constexpr Shown kDiscreteDistribution[] = {{"Distribution", kDistribution, kDistributions}};
constexpr Shown kSingularSpectrum[] = {{"WindowLength", kWindowLength}, {"NumberOfGroups", kGroups}};

// Every table template the procedure publishes. Those that show nothing: their
// variables are the axis and column names the graphs draw by (Time, IDTYPE,
// FirstGroup, ...), counts a reader sees in the rows (the seasons of SeasonStatistics,
// the rows and columns of the matrices) or empty texts kept for the graphs.
constexpr Footnoted kFootnoted[] = {
    {qm_templates::kStatisticsSummary, {}},
    {qm_templates::kTrendStatistics, {}},
    {qm_templates::kSeasonStatistics, {}},
    {qm_templates::kGlobalStatistics, {}},
    {qm_templates::kDecompositionSelection, kDecompositionSelection},
    {qm_templates::kSeasonalDecomposition, kSeasonalDecomposition},
    {qm_templates::kDistributionSelection, kDistributionSelection},
    {qm_templates::kDistributionParameterEstimates, kEstimates},
    {qm_templates::kDistributionEstimates, kEstimates},
    {qm_templates::kSSAMatrix, {}},
    {qm_templates::kSSASingularValues, kSingularSpectrum},
    {qm_templates::kSSAResults, kSingularSpectrum},
    {qm_templates::kSSAResultsVector, kSingularSpectrum},
    // the graph data, printed with PRINT=INTERNAL
    {qm_templates::kSeries, {}},
    {qm_templates::kSpectraVelMoranth, {}},
    {qm_templates::kCrossSeries, {}},
    {qm_templates::kVectorSeries, {}},
    {qm_templates::kBYVectorSeries, {}},
    {qm_templates::kFrequencyAnalysis, {}},
    {qm_templates::kDiscreteDistribution, kDiscreteDistribution},
};

// A text of the catalogue, its one %*s (if any) filled with arg.
std::string catalogue_text(int catalogue, int number, std::string_view arg) {
    const catalog::Message* m = catalog::host_catalog().find(catalogue, number);
    if (!m) return {};
    fmt::VectorSource args({fmt::Arg::of_int(static_cast<int32_t>(arg.size())), fmt::Arg::of_pointer(arg.data())});
    return fmt::format(m->text, args).text;
}

const Named* dynamic_named(const Object& o, const char* name) {
    for (const Named& n : o.dynamics)
        if (equal_nocase(n.name, name)) return &n;
    return nullptr;
}

// The value as the footnote says it; empty when it shows nothing.
std::string value_words(const Shown& s, const Value& v) {
    if (v.kind == Value::None) return {};
    if (v.kind == Value::Double && qm_abi::is_missing(v.d)) return {};
    const std::string text = value_text(v);
    if (s.meanings.empty()) return text;
    for (const Meaning& m : s.meanings)
        if (equal_nocase(m.value, text)) return catalogue_text(m.catalogue, m.number, {});
    return {};
}

}  // namespace

std::vector<std::string> table_footnotes(const Object& table) {
    std::vector<std::string> out;
    for (const Footnoted& f : kFootnoted) {
        if (!equal_nocase(f.templ, table.templ)) continue;
        for (const Shown& s : f.shown) {
            const Named* n = dynamic_named(table, s.dynamic);
            const std::string words = n ? value_words(s, n->value) : std::string();
            if (words.empty()) continue;
            out.push_back(s.text ? catalogue_text(kTexts, s.text, words) : words);
        }
        break;
    }
    return out;
}

}  // namespace host::out
