// The statement table of a velmoranth step: every statement, its options,
// the slot each value goes to, the keyword codes and the switch bits.
//
// How the parser combines what is written (choices of this host):
//
// - PROC VELMORANTH must be the first statement of the step and stands once.
//   BY and ID may each stand once; a second one is refused.
// - VAR and CROSSVAR (and their longer spellings) may repeat; each
//   statement gets its own ZTSVARNODE and option block, in source order.
// - CORR, CROSSCORR, DECOMP, TREND, SEASON, SSA and SPECTRA may repeat:
//   all of them write into the main block.  Their items are appended to the
//   one item list in the order written.
// - Switch bits only accumulate: PRINT=NONE PRINT=ALL sets both bits.
// - An option written again (in the same statement or a repeated one)
//   replaces its earlier value.  Options that share a slot group replace
//   each other: SETMISSING= keyword (slot 10) and number (slot 15),
//   START= (18/19/20), END= (21/22/23), TRANSFORM= and its BOXCOX value
//   (6/7), DOMAIN= and WEIGHTS (64), GROUPS= (56/57).  The slot, bit and
//   code names come from frame/abi/grammar.def, which the module's readers
//   use too.
// - A character variable named in a VAR or CROSSVAR list (by name, name
//   literal or numbered range, or through _CHARACTER_ or a -CHARACTER-
//   range) is refused with a message naming it.  The forms that select
//   variables by position or pattern (a--b, a-NUMERIC-b, prefix:,
//   _NUMERIC_, _ALL_) leave character variables out silently.  BY and ID
//   take variables of either type.
// - DESCENDING in BY applies to every variable of the item that follows it.
// - The kind byte of a slot: 2 value, 3 list, 4 data set handle, 5 name
//   text (filerefs, ALIGN=, VAR slot 17), 6 interval descriptor, 7 format
//   (see frame/parse_result.h, which also gives the layout of slot 57).
// - WEIGHTS: numbers, "a TO b" and "a TO b BY s" ranges (s defaults to 1,
//   or -1 when b < a; a step of 0 or of the wrong sign is refused).  The
//   items ALT and a name are allowed but hold no weight: they are left out
//   with a warning.
//   A SPECTRA item or option word (for example PARZEN) ends the list.
// - SPECTRA takes its options with or without "/"; the other analysis
//   statements take options only after "/".
// - MODE= is always a list (kind 3), also when one keyword is written.
// - A keyword written as "NAME$" in the tables is a marked spelling: the
//   user writes it without the "$".
#include "host/lang/statements.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "grammar_names.h"

namespace host::lang {

namespace {

constexpr double kInf = INFINITY;
// The largest window length the module holds in 32 bits: a larger one is refused
// here rather than wrapped or replaced there. (MAXERROR= and MAXDATAERROR= above
// it mean no limit.)
constexpr double kIntMax = 2147483647;

// ---------------------------------------------------------------- keywords

// The items of PRINT= and the plot options, from the request list, as one word table
// per option (null-terminated).
struct RequestWord {
    const char* option;
    Word word;
};
constexpr RequestWord kRequestWords[] = {
#define QM_REQUEST(option, item, words, sub, bit, ...) {#option, {words, bit, sub}},
#include "plot_requests.def"
};

constexpr std::size_t request_word_count(std::string_view option) {
    std::size_t n = 0;
    for (const RequestWord& w : kRequestWords)
        if (option == w.option) ++n;
    return n;
}

template <std::size_t N>
constexpr std::array<Word, N + 1> request_words(std::string_view option) {
    std::array<Word, N + 1> out{};
    std::size_t n = 0;
    for (const RequestWord& w : kRequestWords)
        if (option == w.option) out[n++] = w.word;
    out[N] = {nullptr, 0};
    return out;
}

constexpr auto kPrintWords = request_words<request_word_count("PRINT")>("PRINT");
constexpr auto kPlotWords = request_words<request_word_count("PLOTS")>("PLOTS");
constexpr auto kThumbWords = request_words<request_word_count("THUMBPLOTS")>("THUMBPLOTS");
constexpr auto kCrossPlotWords = request_words<request_word_count("CROSSPLOTS")>("CROSSPLOTS");
constexpr auto kVectorWords = request_words<request_word_count("VECTORPLOTS")>("VECTORPLOTS");
constexpr auto kByVectorWords = request_words<request_word_count("BYVECTORPLOTS")>("BYVECTORPLOTS");
constexpr auto kCountWords = request_words<request_word_count("COUNTPLOTS")>("COUNTPLOTS");

const Word kXmlWords[] = {{"ALL", SW_XML_ALL},
                          {"TIMEID", SW_XML_TIMEID},
                          {"VARIABLES", SW_XML_VARIABLES},
                          {"DESCSTATS", SW_XML_DESCSTATS},
                          {nullptr, 0}};

const Word kAlignWords[] = {{"BEGINNING$|BEGIN|BEG$|B$", KW_ALIGN_BEGINNING},
                            {"MIDDLE|MID$|M$", KW_ALIGN_MIDDLE},
                            {"ENDING$|END|E$", KW_ALIGN_ENDING},
                            {nullptr, 0}};

const Word kBoundaryWords[] = {{"NONE", KW_BOUNDARY_NONE},
                               {"START", KW_BOUNDARY_START},
                               {"END", KW_BOUNDARY_END},
                               {"BOTH", KW_BOUNDARY_BOTH},
                               {nullptr, 0}};

const Word kAccumulateWords[] = {{"NONE", KW_ACC_NONE},
                                 {"TOTAL|T$", KW_ACC_TOTAL},
                                 {"AVERAGE|MEAN|AVG$", KW_ACC_AVERAGE},
                                 {"FIRST|F$", KW_ACC_FIRST},
                                 {"LAST|L$", KW_ACC_LAST},
                                 {"MINIMUM|MIN$", KW_ACC_MINIMUM},
                                 {"MAXIMUM|MAX$", KW_ACC_MAXIMUM},
                                 {"MEDIAN|MED$", KW_ACC_MEDIAN},
                                 {"STDDEV|STD$", KW_ACC_STDDEV},
                                 {"USS", KW_ACC_USS},
                                 {"CSS", KW_ACC_CSS},
                                 {"NOBS", KW_ACC_NOBS},
                                 {"N", KW_ACC_N},
                                 {"NMISS", KW_ACC_NMISS},
                                 {nullptr, 0}};

const Word kSetMissingWords[] = {{"MISSING", KW_SETMISS_MISSING},     {"AVERAGE|MEAN|AVG", KW_SETMISS_AVERAGE},
                                 {"FIRST|F", KW_SETMISS_FIRST},       {"LAST|L", KW_SETMISS_LAST},
                                 {"MINIMUM|MIN", KW_SETMISS_MINIMUM}, {"MAXIMUM|MAX", KW_SETMISS_MAXIMUM},
                                 {"MEDIAN|MED", KW_SETMISS_MEDIAN},   {"PREVIOUS|PREV$", KW_SETMISS_PREVIOUS},
                                 {"NEXT", KW_SETMISS_NEXT},           {nullptr, 0}};

const Word kZeroMissWords[] = {{"NONE", KW_ZEROMISS_NONE},
                               {"LEFT", KW_ZEROMISS_LEFT},
                               {"RIGHT", KW_ZEROMISS_RIGHT},
                               {"BOTH", KW_ZEROMISS_BOTH},
                               {nullptr, 0}};

// BOXCOX (code 4) takes its parenthesised number.
const Word kTransformWords[] = {{"NONE", KW_TRANSFORM_NONE},     {"LOG", KW_TRANSFORM_LOG},
                                {"SQRT", KW_TRANSFORM_SQRT},     {"LOGISTIC", KW_TRANSFORM_LOGISTIC},
                                {"BOXCOX", KW_TRANSFORM_BOXCOX}, {nullptr, 0}};

// sub = 1 marks the codes that may stand in a parenthesised MODE= list.
const Word kModeWords[] = {{"ADD", KW_MODE_ADD, 1},
                           {"MULT", KW_MODE_MULT, 1},
                           {"LOGADD", KW_MODE_LOGADD, 1},
                           {"PSEUDOADD", KW_MODE_PSEUDOADD, 1},
                           {"MULTORADD", KW_MODE_MULTORADD},
                           {"NONE", KW_MODE_NONE},
                           {nullptr, 0}};

const Word kDomainWords[] = {{"FREQUENCY", KW_DOMAIN_FREQUENCY}, {"TIME", KW_DOMAIN_TIME}, {nullptr, 0}};

const Word kKernelWords[] = {{"PARZEN", KW_KERNEL_PARZEN},    {"BARTLETT|BART$", KW_KERNEL_BARTLETT},
                             {"TUKEY|TUK$", KW_KERNEL_TUKEY}, {"TRUNC|TRUNCAT$", KW_KERNEL_TRUNCATED},
                             {"QS|QUADR$", KW_KERNEL_QS},     {nullptr, 0}};

// ------------------------------------------------------------------- items

const Word kCorrItems[] = {{"_ALL_", KW_CORR_ALL},
                           {"LAG", KW_CORR_LAG},
                           {"N", KW_CORR_N},
                           {"ACOV", KW_CORR_ACOV},
                           {"ACF", KW_CORR_ACF},
                           {"ACFSTD", KW_CORR_ACFSTD},
                           {"ACF2STD", KW_CORR_ACF2STD},
                           {"ACFNORM", KW_CORR_ACFNORM},
                           {"ACFPROB", KW_CORR_ACFPROB},
                           {"ACFLPROB", KW_CORR_ACFLPROB},
                           {"PACF", KW_CORR_PACF},
                           {"PACFSTD", KW_CORR_PACFSTD},
                           {"PACF2STD", KW_CORR_PACF2STD},
                           {"PACFNORM", KW_CORR_PACFNORM},
                           {"PACFPROB", KW_CORR_PACFPROB},
                           {"PACFLPROB", KW_CORR_PACFLPROB},
                           {"IACF", KW_CORR_IACF},
                           {"IACFSTD", KW_CORR_IACFSTD},
                           {"IACF2STD", KW_CORR_IACF2STD},
                           {"IACFNORM", KW_CORR_IACFNORM},
                           {"IACFPROB", KW_CORR_IACFPROB},
                           {"IACFLPROB", KW_CORR_IACFLPROB},
                           {"WN", KW_CORR_WN},
                           {"WNPROB", KW_CORR_WNPROB},
                           {"WNLPROB", KW_CORR_WNLPROB},
                           {nullptr, 0}};

const Word kCrossCorrItems[] = {{"_ALL_", KW_CROSS_ALL},
                                {"LAG", KW_CROSS_LAG},
                                {"N", KW_CROSS_N},
                                {"CCOV", KW_CROSS_CCOV},
                                {"CCF", KW_CROSS_CCF},
                                {"CCFSTD", KW_CROSS_CCFSTD},
                                {"CCF2STD", KW_CROSS_CCF2STD},
                                {"CCFNORM", KW_CROSS_CCFNORM},
                                {"CCFPROB", KW_CROSS_CCFPROB},
                                {"CCFLPROB", KW_CROSS_CCFLPROB},
                                {nullptr, 0}};

const Word kDecompItems[] = {{"_ALL_", KW_DECOMP_ALL},
                             {"ORIG|ORIGINAL$", KW_DECOMP_ORIG},
                             {"TCC|TRENDCYCLE$", KW_DECOMP_TCC},
                             {"SIC|SEASONIRREGULAR$", KW_DECOMP_SIC},
                             {"SC|SEASONAL$", KW_DECOMP_SC},
                             {"SCSTD|SEASONSTDERR$", KW_DECOMP_SCSTD},
                             {"TCS|TRENDCYCLESEASON$", KW_DECOMP_TCS},
                             {"IC|IRREGULAR$", KW_DECOMP_IC},
                             {"SA|ADJUSTED$", KW_DECOMP_SA},
                             {"TC", KW_DECOMP_TC},
                             {"CC|CYCLE$", KW_DECOMP_CC},
                             {"PCSA", KW_DECOMP_PCSA},
                             {nullptr, 0}};

// TREND and SEASON share their statistics.
const Word kStatItems[] = {{"_ALL_", KW_STAT_ALL},
                           {"NOBS", KW_STAT_NOBS},
                           {"N", KW_STAT_N},
                           {"NMISS", KW_STAT_NMISS},
                           {"MINIMUM|MIN", KW_STAT_MINIMUM},
                           {"MAXIMUM|MAX", KW_STAT_MAXIMUM},
                           {"RANGE", KW_STAT_RANGE},
                           {"SUM", KW_STAT_SUM},
                           {"AVERAGE|MEAN|AVG", KW_STAT_MEAN},
                           {"USS", KW_STAT_USS},
                           {"CSS", KW_STAT_CSS},
                           {"VAR", KW_STAT_VAR},
                           {"STDDEV|STD", KW_STAT_STDDEV},
                           {"MEDIAN|MED", KW_STAT_MEDIAN},
                           {nullptr, 0}};

const Word kSpectraItems[] = {
    {"FREQ", KW_SPECTRA_FREQ}, {"PERIOD", KW_SPECTRA_PERIOD}, {"COS", KW_SPECTRA_COS},   {"SIN", KW_SPECTRA_SIN},
    {"P", KW_SPECTRA_P},       {"S", KW_SPECTRA_S},           {"_ALL_", KW_SPECTRA_ALL}, {nullptr, 0}};

// ----------------------------------------------------------------- options

const Option kProcOptions[] = {
    {"DATA", Val::DataIn, SLOT_DATA},
// the module's output data sets
#define QM_OUTPUT_DATA_SET(index, number, option, slot) {option, Val::DataOut, slot},
#include "output_data_sets.def"
    {"OUTXMLINFO", Val::Fileref, SLOT_OUTXMLINFO},
    {"OUTXMLTREE", Val::Fileref, SLOT_OUTXMLTREE},
    {"SEASONALITY", Val::Int, SLOT_SEASONALITY, -1, {-1, -1, -1}, 1, 10000},
    {"MAXERROR", Val::Int, SLOT_MAXERROR, -1, {-1, -1, -1}, 0, kInf},
    {"MAXDATAERROR$", Val::Int, SLOT_MAXDATAERROR, -1, {-1, -1, -1}, 0, kInf},
    {"PRINT", Val::Bits, -1, -1, {-1, -1, -1}, 0, 0, kPrintWords.data()},
    {"PLOTS|PLOT$", Val::Bits, -1, -1, {-1, -1, -1}, 0, 0, kPlotWords.data()},
    {"THUMBPLOTS|THUMBPLOT$", Val::Bits, -1, -1, {-1, -1, -1}, 0, 0, kThumbWords.data()},
    {"CROSSPLOTS|CROSSPLOT$", Val::Bits, -1, -1, {-1, -1, -1}, 0, 0, kCrossPlotWords.data()},
    {"VECTORPLOTS|VECTORPLOT$", Val::Bits, -1, -1, {-1, -1, -1}, 0, 0, kVectorWords.data()},
    {"BYVECTORPLOTS|BYVECTORPLOT$", Val::Bits, -1, -1, {-1, -1, -1}, 0, 0, kByVectorWords.data()},
    {"COUNTPLOTS|COUNTPLOT$", Val::Bits, -1, -1, {-1, -1, -1}, 0, 0, kCountWords.data()},
    {"XML", Val::Bits, -1, -1, {-1, -1, -1}, 0, 0, kXmlWords},
    {"MAXVARLENGTH", Val::Flag, -1, -1, {SW_MAXVARLENGTH, -1, -1}},
    {"SORTNAMES", Val::Flag, -1, -1, {SW_SORTNAMES, -1, -1}},
    {"LABEL", Val::Flag, -1, -1, {SW_LABEL, -1, -1}},
    {"UDF$", Val::Flag, -1, -1, {SW_UDF, -1, -1}},
    {"PRINTDETAILS", Val::Flag, -1, -1, {SW_PRINTDETAILS, -1, -1}},
    {"DEBUG$", Val::Flag, -1, -1, {SW_DEBUG, -1, -1}},
    {"DEBUGD$", Val::Flag, -1, -1, {SW_DEBUG, SW_DEBUGD, -1}},
    {"DEBUGX$", Val::Flag, -1, -1, {SW_DEBUG, SW_DEBUGD, SW_DEBUGX}},
    {nullptr, Val::Flag}};

// The ID variable (slot 3) is read by the statement form; INTERVAL= must
// follow it directly.
const Option kIdOptions[] = {
    {"INTERVAL", Val::Interval, SLOT_ID_INTERVAL},
    {"ALIGN", Val::Align, SLOT_ALIGN, -1, {-1, -1, -1}, 0, 0, kAlignWords},
    {"BOUNDARYALIGN", Val::Code, SLOT_BOUNDARYALIGN, -1, {-1, -1, -1}, 0, 0, kBoundaryWords},
    {"ACCUMULATE|ACC$|ACCUM$", Val::Code, SLOT_ACCUMULATE, -1, {-1, -1, -1}, 0, 0, kAccumulateWords},
    {"SETMISSING|SETMISS$",
     Val::SetMissing,
     SLOT_SETMISSING,
     SLOT_SETMISSING_NUMBER,
     {-1, -1, -1},
     0,
     0,
     kSetMissingWords},
    {"ZEROMISS$", Val::Code, SLOT_ZEROMISS, -1, {-1, -1, -1}, 0, 0, kZeroMissWords},
    {"START", Val::Literal, SLOT_START_DATE},
    {"END", Val::Literal, SLOT_END_DATE},
    {"FORMAT", Val::Format, SLOT_ID_FORMAT},
    {"NOTSORTED", Val::Flag, -1, -1, {SW_NOTSORTED, -1, -1}},
    {nullptr, Val::Flag}};

// The variable list goes to slot 1 and its first name to slot 17.
const Option kVarOptions[] = {
    {"ACCUMULATE|ACC$|ACCUM$", Val::Code, VAR_SLOT_ACCUMULATE, -1, {-1, -1, -1}, 0, 0, kAccumulateWords},
    {"SETMISSING|SETMISS$",
     Val::SetMissing,
     VAR_SLOT_SETMISSING,
     VAR_SLOT_SETMISSING_NUMBER,
     {-1, -1, -1},
     0,
     0,
     kSetMissingWords},
    {"ZEROMISS$", Val::Code, VAR_SLOT_ZEROMISS, -1, {-1, -1, -1}, 0, 0, kZeroMissWords},
    {"TRANSFORM", Val::Transform, VAR_SLOT_TRANSFORM, VAR_SLOT_BOXCOX, {-1, -1, -1}, -5, 5, kTransformWords},
    {"DIF", Val::IntList, VAR_SLOT_DIF, -1, {-1, -1, -1}, 0, 32767},
    {"SDIF", Val::IntList, VAR_SLOT_SDIF, -1, {-1, -1, -1}, 0, 32767},
    {"INDEX", Val::Int, VAR_SLOT_INDEX, -1, {-1, -1, -1}, 0, 32767},
    {nullptr, Val::Flag}};

const Option kCorrOptions[] = {{"NLAG|NLAGS", Val::Int, SLOT_CORR_NLAG, -1, {-1, -1, -1}, 0, 10000},
                               {"LAGS|LAG", Val::IntList, SLOT_CORR_LAGS, -1, {-1, -1, -1}, 0, 10000},
                               {"TRANSPOSE", Val::YesNo, SLOT_CORR_TRANSPOSE},
                               {"NPARMS", Val::Int, SLOT_CORR_NPARMS, -1, {-1, -1, -1}, 0, 1000},
                               {nullptr, Val::Flag}};

const Option kCrossCorrOptions[] = {{"NLAG|NLAGS", Val::Int, SLOT_CROSSCORR_NLAG, -1, {-1, -1, -1}, 0, 10000},
                                    {"LAGS|LAG", Val::IntList, SLOT_CROSSCORR_LAGS, -1, {-1, -1, -1}, -10000, 10000},
                                    {"TRANSPOSE", Val::YesNo, SLOT_CROSSCORR_TRANSPOSE},
                                    {nullptr, Val::Flag}};

const Option kDecompOptions[] = {{"MODE", Val::ModeList, SLOT_DECOMP_MODE, -1, {-1, -1, -1}, 0, 0, kModeWords},
                                 {"LAMBDA", Val::Num, SLOT_DECOMP_LAMBDA, -1, {-1, -1, -1}, 0, 10000},
                                 {"TRANSPOSE", Val::YesNo, SLOT_DECOMP_TRANSPOSE},
                                 {"NPERIODS", Val::Int, SLOT_DECOMP_NPERIODS, -1, {-1, -1, -1}, -32767, 32767},
                                 {nullptr, Val::Flag}};

const Option kTrendOptions[] = {{"NPERIODS", Val::Int, SLOT_TREND_NPERIODS, -1, {-1, -1, -1}, -32767, 32767},
                                {"TRANSPOSE", Val::YesNo, SLOT_TREND_TRANSPOSE},
                                {nullptr, Val::Flag}};

const Option kSeasonOptions[] = {{"TRANSPOSE", Val::YesNo, SLOT_SEASON_TRANSPOSE}, {nullptr, Val::Flag}};

const Option kSsaOptions[] = {
    {"LENGTH", Val::Int, SLOT_SSA_LENGTH, -1, {-1, -1, -1}, 2, kIntMax},
    {"NPERIODS", Val::Int, SLOT_SSA_NPERIODS, -1, {-1, -1, -1}, -32767, 32767},
    {"TRANSPOSE", Val::YesNo, SLOT_SSA_TRANSPOSE},
    {"THRESHOLDPCT|THRESHOLD$", Val::Num, SLOT_SSA_THRESHOLD, -1, {-1, -1, -1}, 0, 100},
    {"GROUPS", Val::Groups, SLOT_SSA_GROUP_LAST, SLOT_SSA_GROUPS, {-1, -1, -1}, 0, 32767},
    {"ADJUSTMEAN|ADJMEAN$|CENTER$", Val::AdjustMean, SLOT_SSA_ADJUSTMEAN, -1, {SW_SSA_ADJUSTMEAN, -1, -1}},
    {nullptr, Val::Flag}};

const Option kSpectraOptions[] = {
    {"PARZEN|BARTLETT|BART$|TUKEY|TUK$|TRUNC|TRUNCAT$|QS|QUADR$",
     Val::Kernel,
     SLOT_SPECTRA_KERNEL,
     -1,
     {-1, -1, -1},
     0,
     0,
     kKernelWords},
    {"DOMAIN", Val::Code, SLOT_SPECTRA_DOMAIN, -1, {-1, -1, -1}, 0, 0, kDomainWords},
    {"C|COEFFICIENT$", Val::Num, SLOT_SPECTRA_C, -1, {-1, -1, -1}, 0, 32000},
    {"EXPON|EXP|E$|EXPONENT$", Val::Num, SLOT_SPECTRA_EXPON, -1, {-1, -1, -1}, 0, 1},
    {"WEIGHTS|WEIGHT", Val::Weights, SLOT_SPECTRA_WEIGHTS},
    {"ALPHA", Val::Num, SLOT_SPECTRA_ALPHA, -1, {-1, -1, -1}, 0, 1},
    {"ADJUSTMEAN|ADJMEAN|CENTER", Val::AdjustMean, SLOT_SPECTRA_ADJUSTMEAN, -1, {SW_SPECTRA_ADJUSTMEAN, -1, -1}},
    {nullptr, Val::Flag}};

}  // namespace

const StatementDef kStatements[] = {
    {"PROC", Form::Proc, -1, nullptr, kProcOptions, false},
    {"BY", Form::By, SLOT_BY, nullptr, nullptr, false},
    {"ID", Form::Id, SLOT_ID, nullptr, kIdOptions, false},
    {"VAR|VARIABLE|VARIABLES", Form::Var, VAR_SLOT_VARIABLES, nullptr, kVarOptions, false},
    {"CROSSVAR|CROSSVARIABLE|CROSSVARIABLES", Form::Var, VAR_SLOT_VARIABLES, nullptr, kVarOptions, false},
    {"CORR|CORRELATION", Form::Analysis, SLOT_CORR_ITEMS, kCorrItems, kCorrOptions, false},
    {"CROSSCORR", Form::Analysis, SLOT_CROSSCORR_ITEMS, kCrossCorrItems, kCrossCorrOptions, false},
    {"DECOMP|DECOMPOSITION", Form::Analysis, SLOT_DECOMP_ITEMS, kDecompItems, kDecompOptions, false},
    {"TREND", Form::Analysis, SLOT_TREND_ITEMS, kStatItems, kTrendOptions, false},
    {"SEASON", Form::Analysis, SLOT_SEASON_ITEMS, kStatItems, kSeasonOptions, false},
    {"SSA", Form::Ssa, -1, nullptr, kSsaOptions, false},
    {"SPECTRA", Form::Analysis, SLOT_SPECTRA_ITEMS, kSpectraItems, kSpectraOptions, true},
    {nullptr, Form::Proc, -1, nullptr, nullptr, false}};

const char* const kDataSetOptions[] = {"KEEP", "DROP", "RENAME", "FIRSTOBS", "OBS", "LABEL",
                                       // every engine
                                       "TYPE", "SQLGENERATION",
                                       // database inputs
                                       "SCHEMA", "DBCONDITION", "DBTYPE", "DBNULL", "NULLCHAR", "NULLCHARVAL",
                                       "DBFORCE", "DBGEN_NAME", "PRESERVE_COL_NAMES", "PRESERVE_TAB_NAMES",
                                       "DBQOXLABEL", nullptr};

bool spelling_matches(const char* spellings, const char* tok_upper) {
    std::size_t n = std::strlen(tok_upper);
    const char* p = spellings;
    while (*p) {
        const char* e = p;
        while (*e && *e != '|') ++e;
        std::size_t len = static_cast<std::size_t>(e - p);
        if (len > 0 && p[len - 1] == '$') --len;
        if (len == n && std::strncmp(p, tok_upper, n) == 0) return true;
        p = *e ? e + 1 : e;
    }
    return false;
}

const char* first_spelling(const char* spellings, char* buffer, int capacity) {
    int i = 0;
    while (spellings[i] && spellings[i] != '|' && spellings[i] != '$' && i < capacity - 1) {
        buffer[i] = spellings[i];
        ++i;
    }
    buffer[i] = '\0';
    return buffer;
}

bool takes_equals(Val v) { return v != Val::Flag && v != Val::Kernel && v != Val::AdjustMean && v != Val::Weights; }

namespace {

// The edits (a letter added, left out, changed, or two neighbours swapped) that make
// one word of the other.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// A valid word as the message shows it, and the spellings that lead to it.
struct Choice {
    std::string shown;
    std::vector<std::string> spellings;
};

// Each spelling of a "|"-separated list, its mark left out; with `unmarked_only`
// only those without a mark.
std::vector<std::string> spellings_of(const char* spellings, bool unmarked_only = false) {
    std::vector<std::string> out;
    for (std::string_view rest = spellings; !rest.empty();) {
        const std::size_t bar = rest.find('|');
        std::string_view one = rest.substr(0, bar);
        rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
        const bool marked = !one.empty() && one.back() == '$';
        if (marked) one.remove_suffix(1);
        if (!one.empty() && !(marked && unmarked_only)) out.emplace_back(one);
    }
    return out;
}

void add_words(const Word* words, std::vector<Choice>* out) {
    for (const Word* w = words; w && w->spellings; ++w) {
        std::vector<std::string> all = spellings_of(w->spellings);
        out->push_back({all.front(), all});
    }
}

void add_options(const Option* options, std::vector<Choice>* out) {
    for (const Option* o = options; o && o->names; ++o) {
        const std::string mark = takes_equals(o->val) ? "=" : "";
        if (o->val == Val::Kernel) {
            // one option of several names: each is a word of its own
            for (const std::string& name : spellings_of(o->names, true)) out->push_back({name, {name}});
            continue;
        }
        std::vector<std::string> all = spellings_of(o->names);
        out->push_back({all.front() + mark, all});
    }
}

// "A, B and C".
std::string listed(const std::vector<Choice>& choices, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t k = from; k < to; ++k) text += (k == from ? "" : k + 1 == to ? " and " : ", ") + choices[k].shown;
    return text;
}

// "did you mean X? " when one or more choices are close to `written` (it begins one
// of their spellings, or is a letter or two from one), the nearest ones named;
// otherwise "".
std::string nearest(const std::vector<Choice>& choices, const std::string& written) {
    const std::size_t allowed = written.size() <= 4 ? 1 : 2;
    std::size_t best = SIZE_MAX;
    std::vector<std::string> names;
    for (const Choice& c : choices) {
        std::size_t score = SIZE_MAX;
        for (const std::string& s : c.spellings) {
            const std::size_t d = edit_distance(written, s);
            // a beginning ranks before any edit, the shorter completion first
            if (written.size() >= 2 && s.size() > written.size() && s.compare(0, written.size(), written) == 0)
                score = std::min(score, s.size() - written.size());
            else if (d <= allowed)
                score = std::min(score, 1000 + d);
        }
        if (score == SIZE_MAX || score > best) continue;
        if (score < best) names.clear();
        best = score;
        if (std::find(names.begin(), names.end(), c.shown) == names.end()) names.push_back(c.shown);
    }
    if (names.empty()) return "";
    std::string text = "did you mean ";
    for (std::size_t k = 0; k < names.size(); ++k)
        text += (k == 0 ? "" : k + 1 == names.size() ? " or " : ", ") + names[k];
    return text + "? ";
}

std::string capitalised(std::string text, bool yes) {
    if (yes && !text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace

std::string value_choices(const Word* words, const std::string& written) {
    std::vector<Choice> choices;
    add_words(words, &choices);
    const std::string near = nearest(choices, written);
    return near + capitalised("its values are " + listed(choices, 0, choices.size()), !near.empty());
}

std::string option_choices(const StatementDef& def, const std::string& written, bool items) {
    std::vector<Choice> choices;
    if (items) add_words(def.items, &choices);
    const std::size_t first_option = choices.size();
    add_options(def.options, &choices);
    const std::string near = nearest(choices, written);
    std::string rest;
    if (first_option > 0)
        rest = "its items are " + listed(choices, 0, first_option) + ", and its options" +
               (def.options_anywhere ? "" : ", after \"/\",") + " are ";
    else
        rest = "its options are ";
    return near + capitalised(rest + listed(choices, first_option, choices.size()), !near.empty());
}

}  // namespace host::lang
