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
//   (6/7), DOMAIN= and WEIGHTS (64), GROUPS= (56/57).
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
//   items ALT and a name are refused with a message: a weight is a number.
//   A SPECTRA item or option word (for example PARZEN) ends the list.
// - SPECTRA takes its options with or without "/"; the other analysis
//   statements take options only after "/".
// - MODE= is always a list (kind 3), also when one keyword is written.
// - A keyword written as "NAME$" in the tables is a marked spelling: the
//   user writes it without the "$".
#include "host/lang/statements.h"

#include <cmath>
#include <cstring>

namespace host::lang {

namespace {

constexpr double kInf = INFINITY;

// ---------------------------------------------------------------- keywords

const Word kPrintWords[] = {
    {"NONE", 9}, {"ALL", 10}, {"INTERNAL", 11}, {"SUMMARY", 12}, {"DESCSTATS", 14},
    {"TRENDS", 15}, {"SEASONS", 16}, {"DECOMP|DECOMPOSITION", 17}, {"SSA", 46}, {nullptr, 0}};

const Word kPlotWords[] = {
    {"NONE", 42}, {"ALL", 22}, {"BASIC", 47}, {"SERIES", 23}, {"ACF", 24}, {"PACF", 25},
    {"IACF", 26}, {"WN", 27}, {"RESIDUAL", 28}, {"DECOMP|DECOMPOSITION", 29},
    {"SA|ADJUSTED$", 30}, {"TCC|TRENDCYCLE$", 31}, {"SIC|SEASONIRREGULAR$", 32},
    {"SC|SEASONAL$", 33}, {"TCS|TRENDCYCLESEASON$", 34}, {"IC|IRREGULAR$", 35}, {"TC", 36},
    {"CC", 37}, {"PCSA", 38}, {"CORR|CORRELATION", 39}, {"HISTOGRAM", 40}, {"CYCLES", 41},
    {"SSA", 43}, {"PERIODOGRAM", 44, 70}, {"SPECTRUM", 45, 72}, {nullptr, 0}};

const Word kThumbWords[] = {
    {"NONE", 101}, {"ALL", 102}, {"SERIES", 103}, {"ACF", 104}, {"PACF", 105}, {"IACF", 106},
    {"WN", 107}, {"RESIDUAL", 108}, {"SA", 110}, {"TCC", 111}, {"SIC", 112}, {"SC", 113},
    {"TCS", 114}, {"IC", 115}, {"TC", 116}, {"CC", 117}, {"PCSA", 118}, {nullptr, 0}};

const Word kCrossPlotWords[] = {{"NONE", 49}, {"ALL", 50}, {"SERIES", 51}, {"CCF", 53}, {nullptr, 0}};

const Word kVectorWords[] = {{"NONE", 69}, {"ALL", 70}, {"SERIES", 71}, {"SCALED", 72},
                             {"STACKED", 73}, {nullptr, 0}};

const Word kByVectorWords[] = {{"NONE", 89}, {"ALL", 90}, {"SERIES", 91}, {"SCALED", 92},
                               {"STACKED", 93}, {nullptr, 0}};

const Word kCountWords[] = {{"NONE", 119}, {"ALL", 120}, {"COUNTS", 121}, {"VALUES", 122},
                            {"HISTOGRAM", 123}, {nullptr, 0}};

const Word kXmlWords[] = {{"ALL", 130}, {"TIMEID", 131}, {"VARIABLES", 132}, {"DESCSTATS", 133},
                          {nullptr, 0}};

const Word kAlignWords[] = {{"BEGINNING$|BEGIN|BEG$|B$", 0}, {"MIDDLE|MID$|M$", 1},
                            {"ENDING$|END|E$", 2}, {nullptr, 0}};

const Word kBoundaryWords[] = {{"NONE", 0}, {"START", 1}, {"END", 2}, {"BOTH", 3}, {nullptr, 0}};

const Word kAccumulateWords[] = {
    {"NONE", 0}, {"TOTAL|T$", 1}, {"AVERAGE|MEAN|AVG$", 2}, {"FIRST|F$", 3}, {"LAST|L$", 4},
    {"MINIMUM|MIN$", 5}, {"MAXIMUM|MAX$", 6}, {"MEDIAN|MED$", 7}, {"STDDEV|STD$", 8},
    {"USS", 9}, {"CSS", 10}, {"NOBS", 11}, {"N", 12}, {"NMISS", 13}, {nullptr, 0}};

const Word kSetMissingWords[] = {
    {"MISSING", 0}, {"AVERAGE|MEAN|AVG", 2}, {"FIRST|F", 3}, {"LAST|L", 4},
    {"MINIMUM|MIN", 5}, {"MAXIMUM|MAX", 6}, {"MEDIAN|MED", 7}, {"PREVIOUS|PREV$", 9},
    {"NEXT", 10}, {nullptr, 0}};

const Word kZeroMissWords[] = {{"NONE", 0}, {"LEFT", 1}, {"RIGHT", 2}, {"BOTH", 3}, {nullptr, 0}};

// BOXCOX (code 4) takes its parenthesised number.
const Word kTransformWords[] = {{"NONE", 0}, {"LOG", 1}, {"SQRT", 2}, {"LOGISTIC", 3},
                                {"BOXCOX", 4}, {nullptr, 0}};

// sub = 1 marks the codes that may stand in a parenthesised MODE= list.
const Word kModeWords[] = {{"ADD", 1, 1}, {"MULT", 2, 1}, {"LOGADD", 3, 1}, {"PSEUDOADD", 4, 1},
                           {"MULTORADD", 10}, {"NONE", 99}, {nullptr, 0}};

const Word kDomainWords[] = {{"FREQUENCY", 0}, {"TIME", 1}, {nullptr, 0}};

const Word kKernelWords[] = {{"PARZEN", 1}, {"BARTLETT|BART$", 2}, {"TUKEY|TUK$", 3},
                             {"TRUNC|TRUNCAT$", 4}, {"QS|QUADR$", 5}, {nullptr, 0}};

// ------------------------------------------------------------------- items

const Word kCorrItems[] = {
    {"_ALL_", 1}, {"LAG", 10}, {"N", 11}, {"ACOV", 12},
    {"ACF", 21}, {"ACFSTD", 22}, {"ACF2STD", 23}, {"ACFNORM", 24}, {"ACFPROB", 25}, {"ACFLPROB", 26},
    {"PACF", 31}, {"PACFSTD", 32}, {"PACF2STD", 33}, {"PACFNORM", 34}, {"PACFPROB", 35}, {"PACFLPROB", 36},
    {"IACF", 41}, {"IACFSTD", 42}, {"IACF2STD", 43}, {"IACFNORM", 44}, {"IACFPROB", 45}, {"IACFLPROB", 46},
    {"WN", 51}, {"WNPROB", 52}, {"WNLPROB", 53}, {nullptr, 0}};

const Word kCrossCorrItems[] = {
    {"_ALL_", 1}, {"LAG", 10}, {"N", 11}, {"CCOV", 12}, {"CCF", 21}, {"CCFSTD", 22},
    {"CCF2STD", 23}, {"CCFNORM", 24}, {"CCFPROB", 25}, {"CCFLPROB", 26}, {nullptr, 0}};

const Word kDecompItems[] = {
    {"_ALL_", 10}, {"ORIG|ORIGINAL$", 1}, {"TCC|TRENDCYCLE$", 11}, {"SIC|SEASONIRREGULAR$", 12},
    {"SC|SEASONAL$", 13}, {"SCSTD|SEASONSTDERR$", 30}, {"TCS|TRENDCYCLESEASON$", 14},
    {"IC|IRREGULAR$", 15}, {"SA|ADJUSTED$", 16}, {"TC", 21}, {"CC|CYCLE$", 22}, {"PCSA", 17},
    {nullptr, 0}};

// TREND and SEASON share their statistics.
const Word kStatItems[] = {
    {"_ALL_", 1}, {"NOBS", 10}, {"N", 12}, {"NMISS", 13}, {"MINIMUM|MIN", 21},
    {"MAXIMUM|MAX", 22}, {"RANGE", 23}, {"SUM", 24}, {"AVERAGE|MEAN|AVG", 25}, {"USS", 30},
    {"CSS", 31}, {"VAR", 32}, {"STDDEV|STD", 33}, {"MEDIAN|MED", 40}, {nullptr, 0}};

const Word kSpectraItems[] = {{"FREQ", 1}, {"PERIOD", 2}, {"COS", 3}, {"SIN", 4}, {"P", 5},
                              {"S", 6}, {"_ALL_", 7}, {nullptr, 0}};

// ----------------------------------------------------------------- options

const Option kProcOptions[] = {
    {"DATA", Val::DataIn, 1},
    {"OUT", Val::DataOut, 2},
    {"OUTSUM", Val::DataOut, 13},
    {"OUTTREND", Val::DataOut, 16},
    {"OUTSEASON", Val::DataOut, 17},
    {"OUTDECOMP", Val::DataOut, 14},
    {"OUTCORR", Val::DataOut, 12},
    {"OUTFREQ", Val::DataOut, 11},
    {"OUTCROSSCORR", Val::DataOut, 45},
    {"OUTSSA", Val::DataOut, 51},
    {"OUTPROCINFO", Val::DataOut, 49},
    {"OUTSPECTRA", Val::DataOut, 62},
    {"OUTXMLINFO", Val::Fileref, 47},
    {"OUTXMLTREE", Val::Fileref, 48},
    {"SEASONALITY", Val::Int, 6, -1, {-1, -1, -1}, 1, 10000},
    {"MAXERROR", Val::Int, 7, -1, {-1, -1, -1}, 0, kInf},
    {"MAXDATAERROR$", Val::Int, 8, -1, {-1, -1, -1}, 0, kInf},
    {"PRINT", Val::Bits, -1, -1, {-1, -1, -1}, 0, 0, kPrintWords},
    {"PLOTS|PLOT$", Val::Bits, -1, -1, {-1, -1, -1}, 0, 0, kPlotWords},
    {"THUMBPLOTS|THUMBPLOT$", Val::Bits, -1, -1, {-1, -1, -1}, 0, 0, kThumbWords},
    {"CROSSPLOTS|CROSSPLOT$", Val::Bits, -1, -1, {-1, -1, -1}, 0, 0, kCrossPlotWords},
    {"VECTORPLOTS|VECTORPLOT$", Val::Bits, -1, -1, {-1, -1, -1}, 0, 0, kVectorWords},
    {"BYVECTORPLOTS|BYVECTORPLOT$", Val::Bits, -1, -1, {-1, -1, -1}, 0, 0, kByVectorWords},
    {"COUNTPLOTS|COUNTPLOT$", Val::Bits, -1, -1, {-1, -1, -1}, 0, 0, kCountWords},
    {"XML", Val::Bits, -1, -1, {-1, -1, -1}, 0, 0, kXmlWords},
    {"MAXVARLENGTH", Val::Flag, -1, -1, {1, -1, -1}},
    {"SORTNAMES", Val::Flag, -1, -1, {2, -1, -1}},
    {"LABEL", Val::Flag, -1, -1, {4, -1, -1}},
    {"UDF$", Val::Flag, -1, -1, {6, -1, -1}},
    {"PRINTDETAILS", Val::Flag, -1, -1, {18, -1, -1}},
    {"DEBUG$", Val::Flag, -1, -1, {19, -1, -1}},
    {"DEBUGD$", Val::Flag, -1, -1, {19, 20, -1}},
    {"DEBUGX$", Val::Flag, -1, -1, {19, 20, 21}},
    {nullptr, Val::Flag}};

// The ID variable (slot 3) is read by the statement form; INTERVAL= must
// follow it directly.
const Option kIdOptions[] = {
    {"INTERVAL", Val::Interval, 4},
    {"ALIGN", Val::Align, 5, -1, {-1, -1, -1}, 0, 0, kAlignWords},
    {"BOUNDARYALIGN", Val::Code, 59, -1, {-1, -1, -1}, 0, 0, kBoundaryWords},
    {"ACCUMULATE|ACC$|ACCUM$", Val::Code, 9, -1, {-1, -1, -1}, 0, 0, kAccumulateWords},
    {"SETMISSING|SETMISS$", Val::SetMissing, 10, 15, {-1, -1, -1}, 0, 0, kSetMissingWords},
    {"ZEROMISS$", Val::Code, 50, -1, {-1, -1, -1}, 0, 0, kZeroMissWords},
    {"START", Val::Literal, 18},
    {"END", Val::Literal, 21},
    {"FORMAT", Val::Format, 46},
    {"NOTSORTED", Val::Flag, -1, -1, {3, -1, -1}},
    {nullptr, Val::Flag}};

// The variable list goes to slot 1 and its first name to slot 17.
const Option kVarOptions[] = {
    {"ACCUMULATE|ACC$|ACCUM$", Val::Code, 9, -1, {-1, -1, -1}, 0, 0, kAccumulateWords},
    {"SETMISSING|SETMISS$", Val::SetMissing, 10, 15, {-1, -1, -1}, 0, 0, kSetMissingWords},
    {"ZEROMISS$", Val::Code, 50, -1, {-1, -1, -1}, 0, 0, kZeroMissWords},
    {"TRANSFORM", Val::Transform, 6, 7, {-1, -1, -1}, -5, 5, kTransformWords},
    {"DIF", Val::IntList, 18, -1, {-1, -1, -1}, 0, 32767},
    {"SDIF", Val::IntList, 19, -1, {-1, -1, -1}, 0, 32767},
    {"INDEX", Val::Int, 8, -1, {-1, -1, -1}, 0, 32767},
    {nullptr, Val::Flag}};

const Option kCorrOptions[] = {
    {"NLAG|NLAGS", Val::Int, 31, -1, {-1, -1, -1}, 0, 10000},
    {"LAGS|LAG", Val::IntList, 32, -1, {-1, -1, -1}, 0, 10000},
    {"TRANSPOSE", Val::YesNo, 33},
    {"NPARMS", Val::Int, 40, -1, {-1, -1, -1}, 0, 1000},
    {nullptr, Val::Flag}};

const Option kCrossCorrOptions[] = {
    {"NLAG|NLAGS", Val::Int, 42, -1, {-1, -1, -1}, 0, 10000},
    {"LAGS|LAG", Val::IntList, 43, -1, {-1, -1, -1}, -10000, 10000},
    {"TRANSPOSE", Val::YesNo, 44},
    {nullptr, Val::Flag}};

const Option kDecompOptions[] = {
    {"MODE", Val::ModeList, 26, -1, {-1, -1, -1}, 0, 0, kModeWords},
    {"LAMBDA", Val::Num, 27, -1, {-1, -1, -1}, 0, 10000},
    {"TRANSPOSE", Val::YesNo, 28},
    {"NPERIODS", Val::Int, 29, -1, {-1, -1, -1}, -32767, 32767},
    {nullptr, Val::Flag}};

const Option kTrendOptions[] = {
    {"NPERIODS", Val::Int, 35, -1, {-1, -1, -1}, -32767, 32767},
    {"TRANSPOSE", Val::YesNo, 36},
    {nullptr, Val::Flag}};

const Option kSeasonOptions[] = {
    {"TRANSPOSE", Val::YesNo, 38},
    {nullptr, Val::Flag}};

const Option kSsaOptions[] = {
    {"LENGTH", Val::Int, 52, -1, {-1, -1, -1}, 2, kInf},
    {"NPERIODS", Val::Int, 54, -1, {-1, -1, -1}, -32767, 32767},
    {"TRANSPOSE", Val::YesNo, 53},
    {"THRESHOLDPCT|THRESHOLD$", Val::Num, 55, -1, {-1, -1, -1}, 0, 100},
    {"GROUPS", Val::Groups, 56, 57, {-1, -1, -1}, 0, 32767},
    {"ADJUSTMEAN|ADJMEAN$|CENTER$", Val::AdjustMean, 58, -1, {134, -1, -1}},
    {nullptr, Val::Flag}};

const Option kSpectraOptions[] = {
    {"PARZEN|BARTLETT|BART$|TUKEY|TUK$|TRUNC|TRUNCAT$|QS|QUADR$", Val::Kernel, 63, -1,
     {-1, -1, -1}, 0, 0, kKernelWords},
    {"DOMAIN", Val::Code, 64, -1, {-1, -1, -1}, 0, 0, kDomainWords},
    {"C|COEFFICIENT$", Val::Num, 66, -1, {-1, -1, -1}, 0, 32000},
    {"EXPON|EXP|E$|EXPONENT$", Val::Num, 67, -1, {-1, -1, -1}, 0, 1},
    {"WEIGHTS|WEIGHT", Val::Weights, 64},
    {"ALPHA", Val::Num, 65, -1, {-1, -1, -1}, 0, 1},
    {"ADJUSTMEAN|ADJMEAN|CENTER", Val::AdjustMean, 68, -1, {141, -1, -1}},
    {nullptr, Val::Flag}};

}  // namespace

const StatementDef kStatements[] = {
    {"PROC", Form::Proc, -1, nullptr, kProcOptions, false},
    {"BY", Form::By, 0, nullptr, nullptr, false},
    {"ID", Form::Id, 3, nullptr, kIdOptions, false},
    {"VAR|VARIABLE|VARIABLES", Form::Var, 1, nullptr, kVarOptions, false},
    {"CROSSVAR|CROSSVARIABLE|CROSSVARIABLES", Form::Var, 1, nullptr, kVarOptions, false},
    {"CORR|CORRELATION", Form::Analysis, 30, kCorrItems, kCorrOptions, false},
    {"CROSSCORR", Form::Analysis, 41, kCrossCorrItems, kCrossCorrOptions, false},
    {"DECOMP|DECOMPOSITION", Form::Analysis, 24, kDecompItems, kDecompOptions, false},
    {"TREND", Form::Analysis, 34, kStatItems, kTrendOptions, false},
    {"SEASON", Form::Analysis, 37, kStatItems, kSeasonOptions, false},
    {"SSA", Form::Ssa, -1, nullptr, kSsaOptions, false},
    {"SPECTRA", Form::Analysis, 61, kSpectraItems, kSpectraOptions, true},
    {nullptr, Form::Proc, -1, nullptr, nullptr, false}};

const char* const kDataSetOptions[] = {"KEEP", "DROP", "RENAME", "FIRSTOBS", "OBS", "LABEL", nullptr};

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

}  // namespace host::lang
