// Programs and the parse results they must give.  The expected dumps are
// written from the language's tables (statement, option, slot, code, bit),
// not recorded from the parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fake_env.h"
#include "frame/abi/zintspec.h"
#include "host/lang/parser.h"
#include "support/test_host.h"

namespace {

using host::lang::ParseResult;

// The module's interval parser reads the host record (upper-case table,
// custom intervals), so a host is bound while the parser runs.
std::unique_ptr<ParseResult> parse(ptest::FakeEnv& env, const std::string& program) {
    // The host is gone once this returns, so the tests look at the result with no host bound. The
    // environment belongs to the caller and must outlive the result's use, because the data set
    // handles in the result point into it.
    vmtest::TestHost host;
    return host::lang::parse_step_text(program, env, &zint_parse_name);
}

// The label callback turns each data set handle into text such as "in:WORK.A", so a dump holds no
// addresses and can be compared as a string. The handles must still be alive at this point.
std::string dump(const ParseResult& r) {
    return host::lang::dump_parse_result(const_cast<ParseResult&>(r).stmt(), r.status(), &ptest::FakeEnv::label);
}

// Gives one line for each diagnostic in the order reported, such as "5@1:36 [0] [SEASONALITY=] [1
// to 10000]": number, line, column and then the texts. Because whole strings are compared, a
// diagnostic too many or in another order also fails a test.
std::string diags(const ParseResult& r) {
    std::string s;
    for (const auto& d : r.diagnostics()) {
        s += std::to_string(d.number) + "@" + std::to_string(d.line) + ":" + std::to_string(d.col);
        for (const auto& a : d.args) s += " [" + a + "]";
        s += "\n";
    }
    return s;
}

// Skips the two leading blanks, and atoi stops at the colon: "  47:OUTXMLINFO name INFO" gives 47.
// The line must therefore be an indented slot line.
int slot_no(const std::string& line) { return std::atoi(line.c_str() + 2); }

// "status 0" and the default DATA= / OUT= slots are added unless given.
std::string expected(const std::string& body) {
    // Goes through the body line by line. The slot lines under "main" are held back until the
    // block ends, because the default slots may have to go in between them; everything else is
    // copied as it comes.
    std::istringstream in(body);
    std::string line, out = "status 0\n";
    std::vector<std::string> main_lines;
    bool in_main = false, main_done = false;
    std::string rest;
    auto flush_main = [&] {
        bool has1 = false, has2 = false;
        for (auto& l : main_lines) {
            has1 = has1 || slot_no(l) == 1;
            has2 = has2 || slot_no(l) == 2;
        }
        if (!has1) main_lines.push_back("  1:DATA dataset in:WORK.A");
        if (!has2) main_lines.push_back("  2:OUT dataset out:WORK.DATA1");
        // Defaults are appended at the end and must move to their numeric place. A body with slots
        // 0 and 3 comes out as 0, 1, 2, 3, which is the order of the dump.
        std::stable_sort(main_lines.begin(), main_lines.end(),
                         [](const std::string& a, const std::string& b) { return slot_no(a) < slot_no(b); });
        out += "main\n";
        for (auto& l : main_lines) out += l + "\n";
        main_done = true;
    };
    while (std::getline(in, line)) {
        // The heading is not copied here because flush_main writes it.
        if (line == "main") {
            in_main = true;
            continue;
        }
        // Indented lines belong to main only while in_main is set. Those below a VAR or CROSSVAR
        // heading are indented as well, but they come after main has ended and are passed through
        // in place.
        if (in_main && line.rfind("  ", 0) == 0) {
            main_lines.push_back(line);
            continue;
        }
        // The first line without indentation ends the main block, so the block must be written
        // before that line is.
        if (in_main) {
            in_main = false;
            flush_main();
        }
        if (line.rfind("bits", 0) == 0) {
            out += line + "\n";
            continue;
        }
        out += line + "\n";
    }
    // A body whose last lines belong to main meets no later heading, so its block is still waiting
    // here.
    if (!main_done) flush_main();
    return out;
}

struct Case {
    const char* program;
    const char* dump;  // without "status 0" and without the default slots 1 and 2
};

// A new environment for each case restarts the WORK.DATAn numbering at 1, which the default OUT=
// line relies on. Diagnostics are printed on a mismatch but not compared; that is left to
// run_errors.
void run_cases(const Case* cases, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        ptest::FakeEnv env;
        std::string program = cases[i].program;
        if (program.rfind("proc", 0) != 0) program = "proc velmoranth data=a;\n" + program;
        auto r = parse(env, program);
        EXPECT_EQ(dump(*r), expected(cases[i].dump)) << program << "\n" << diags(*r);
    }
}

// ------------------------------------------------------------ PROC options

TEST(ParseTable, ProcDataSetsAndValues) {
    // The dump lists slots by number, not in the order written: outsum=c comes before outcorr=g in
    // the program but is slot 13 after slot 12. A name literal 'a'n and a name with a trailing dot
    // both mean the same data set as a plain a, which is why those bodies are empty and the
    // default DATA= line must match. A quoted text without the n is taken as a path instead.
    const Case cases[] = {
        {"proc velmoranth data=a out=b outsum=c outtrend=d outseason=e outdecomp=f outcorr=g "
         "outfreq=h outcrosscorr=i outssa=j outprocinfo=k outspectra=l;",
         "bits\nmain\n  2:OUT dataset out:WORK.B\n  11:OUTFREQ dataset out:WORK.H\n  12:OUTCORR dataset out:WORK.G\n"
         "  13:OUTSUM dataset out:WORK.C\n  14:OUTDECOMP dataset out:WORK.F\n  16:OUTTREND dataset out:WORK.D\n"
         "  17:OUTSEASON dataset out:WORK.E\n  45:OUTCROSSCORR dataset out:WORK.I\n"
         "  49:OUTPROCINFO dataset out:WORK.K\n"
         "  51:OUTSSA dataset out:WORK.J\n  62:OUTSPECTRA dataset out:WORK.L"},
        {"proc velmoranth data=work.b out=mylib.res;",
         "bits\nmain\n  1:DATA dataset in:WORK.B\n  2:OUT dataset out:MYLIB.RES"},
        {"proc velmoranth data='/data/in.vmd';", "bits\nmain\n  1:DATA dataset in:/data/in.vmd"},
        {"proc velmoranth data='a'n;", "bits\nmain"},
        {"proc velmoranth data=a.;", "bits\nmain"},
        {"proc velmoranth data=a outxmlinfo=info outxmltree=Tree8chr;",
         "bits\nmain\n  47:OUTXMLINFO name INFO\n  48:OUTXMLTREE name TREE8CHR"},
        {"proc velmoranth data=a seasonality=12 maxerror=5 maxdataerror=0;",
         "bits\nmain\n  6:SEASONALITY value 12\n  7:MAXERROR value 5\n  8:MAXDATAERROR value 0"},
        {"proc velmoranth data=a seasonality=10000 maxerror=3000000000;",
         "bits\nmain\n  6:SEASONALITY value 10000\n  7:MAXERROR value 3000000000"},
    };
    // The last case sits on the limits: 10000 is the largest SEASONALITY= accepted, and 3000000000
    // does not fit a signed 32-bit integer, so MAXERROR= must keep it whole.
    run_cases(cases, std::size(cases));
}

// Each word sets one numbered bit, and the bits are listed by number, not as written: NONE comes
// first in PLOTS= but prints after CYCLES because it is bit 42. Alternative spellings share a bit,
// as decomp and decomposition do with 17. The debug levels build on each other: DEBUGD also sets
// the bit of DEBUG, and DEBUGX sets all three.
TEST(ParseTable, ProcSwitchBits) {
    // A suboption in parentheses sets the plot's bit and also stores a number, in slots that
    // differ by plot: MINPERIOD= goes to slot 71 for PERIODOGRAM and to slot 73 for SPECTRUM.
    // Naming SPECTRUM twice, once with each suboption, fills both of its slots.
    const Case cases[] = {
        {"proc velmoranth data=a print=(none all internal summary descstats trends seasons decomp ssa);",
         "bits 9:PRINT_NONE 10:PRINT_ALL 11:PRINT_INTERNAL 12:PRINT_SUMMARY 14:PRINT_DESCSTATS 15:PRINT_TRENDS "
         "16:PRINT_SEASONS 17:PRINT_DECOMP 46:PRINT_SSA\nmain"},
        {"proc velmoranth data=a print=decomposition;", "bits 17:PRINT_DECOMP\nmain"},
        {"proc velmoranth data=a plots=(none all basic series acf pacf iacf wn residual decomp sa tcc sic sc "
         "tcs ic tc cc pcsa corr histogram cycles ssa periodogram spectrum);",
         "bits 22:PLOTS_ALL 23:PLOTS_SERIES 24:PLOTS_ACF 25:PLOTS_PACF 26:PLOTS_IACF 27:PLOTS_WN "
         "28:PLOTS_RESIDUAL 29:PLOTS_DECOMP 30:PLOTS_SA 31:PLOTS_TCC 32:PLOTS_SIC 33:PLOTS_SC 34:PLOTS_TCS "
         "35:PLOTS_IC 36:PLOTS_TC 37:PLOTS_CC 38:PLOTS_PCSA 39:PLOTS_CORR 40:PLOTS_HISTOGRAM 41:PLOTS_CYCLES "
         "42:PLOTS_NONE 43:PLOTS_SSA 44:PLOTS_PERIODOGRAM 45:PLOTS_SPECTRUM 47:PLOTS_BASIC\nmain"},
        {"proc velmoranth data=a plot=(decomposition adjusted trendcycle seasonirregular seasonal "
         "trendcycleseason irregular correlation);",
         "bits 29:PLOTS_DECOMP 30:PLOTS_SA 31:PLOTS_TCC 32:PLOTS_SIC 33:PLOTS_SC 34:PLOTS_TCS 35:PLOTS_IC "
         "39:PLOTS_CORR\nmain"},
        {"proc velmoranth data=a thumbplots=(none all series acf pacf iacf wn residual sa tcc sic sc tcs ic "
         "tc cc pcsa);",
         "bits 101:THUMBPLOTS_NONE 102:THUMBPLOTS_ALL 103:THUMBPLOTS_SERIES 104:THUMBPLOTS_ACF "
         "105:THUMBPLOTS_PACF 106:THUMBPLOTS_IACF 107:THUMBPLOTS_WN 108:THUMBPLOTS_RESIDUAL 110:THUMBPLOTS_SA "
         "111:THUMBPLOTS_TCC 112:THUMBPLOTS_SIC 113:THUMBPLOTS_SC 114:THUMBPLOTS_TCS 115:THUMBPLOTS_IC "
         "116:THUMBPLOTS_TC 117:THUMBPLOTS_CC 118:THUMBPLOTS_PCSA\nmain"},
        {"proc velmoranth data=a thumbplot=sa;", "bits 110:THUMBPLOTS_SA\nmain"},
        {"proc velmoranth data=a crossplots=(none all series ccf) crossplot=ccf;",
         "bits 49:CROSSPLOTS_NONE "
         "50:CROSSPLOTS_ALL 51:CROSSPLOTS_SERIES 53:CROSSPLOTS_CCF\nmain"},
        {"proc velmoranth data=a vectorplots=(none all series scaled stacked) vectorplot=all;",
         "bits 69:VECTORPLOTS_NONE 70:VECTORPLOTS_ALL 71:VECTORPLOTS_SERIES 72:VECTORPLOTS_SCALED "
         "73:VECTORPLOTS_STACKED\nmain"},
        {"proc velmoranth data=a byvectorplots=(none all series scaled stacked) byvectorplot=none;",
         "bits 89:BYVECTORPLOTS_NONE 90:BYVECTORPLOTS_ALL 91:BYVECTORPLOTS_SERIES 92:BYVECTORPLOTS_SCALED "
         "93:BYVECTORPLOTS_STACKED\nmain"},
        {"proc velmoranth data=a countplots=(none all counts values histogram) countplot=counts;",
         "bits 119:COUNTPLOTS_NONE 120:COUNTPLOTS_ALL 121:COUNTPLOTS_COUNTS 122:COUNTPLOTS_VALUES "
         "123:COUNTPLOTS_HISTOGRAM\nmain"},
        {"proc velmoranth data=a xml=(all timeid variables descstats);",
         "bits 130:XML_ALL 131:XML_TIMEID "
         "132:XML_VARIABLES 133:XML_DESCSTATS\nmain"},
        {"proc velmoranth data=a maxvarlength sortnames label udf printdetails debug;",
         "bits 1:MAXVARLENGTH 2:SORTNAMES 4:LABEL 6:UDF 18:PRINTDETAILS 19:DEBUG\nmain"},
        {"proc velmoranth data=a debugd;", "bits 19:DEBUG 20:DEBUGD\nmain"},
        {"proc velmoranth data=a debugx;", "bits 19:DEBUG 20:DEBUGD 21:DEBUGX\nmain"},
        {"proc velmoranth data=a plots=periodogram(maxfreq=2);",
         "bits 44:PLOTS_PERIODOGRAM\nmain\n"
         "  70:PERIODOGRAM_MAXFREQ value 2"},
        {"proc velmoranth data=a plots=(spectrum(minperiod=4) periodogram(minperiod=3) spectrum(maxfreq=0.5));",
         "bits 44:PLOTS_PERIODOGRAM 45:PLOTS_SPECTRUM\nmain\n  71:PERIODOGRAM_MINPERIOD value 3\n"
         "  72:SPECTRUM_MAXFREQ value 0.5\n  73:SPECTRUM_MINPERIOD value 4"},
        // switch bits accumulate over repeated options
        {"proc velmoranth data=a print=none print=all;", "bits 9:PRINT_NONE 10:PRINT_ALL\nmain"},
    };
    run_cases(cases, std::size(cases));
}

// ------------------------------------------------------------ BY and ID

TEST(ParseTable, ByAndId) {
    // Variables appear as their numbers in WORK.A, so "by descending s notsorted x" gives 4 2.
    // DESCENDING and NOTSORTED on BY leave no trace in the dump. A typed range keeps only its
    // type: s-character-region runs from 4 to 8 but gives 4 and 8, and date-numeric-x gives 1 and
    // 2.
    const Case cases[] = {
        {"by descending s notsorted x;", "bits\nmain\n  0:BY vars 4 2"},
        {"by s-character-region date-numeric-x;", "bits\nmain\n  0:BY vars 4 8 1 2"},
        {"by _char_ x--y;", "bits\nmain\n  0:BY vars 4 8 2 3"},
        {"id date interval=month align=beg boundaryalign=both accumulate=avg setmissing=prev zeromiss=left "
         "start='01JAN2020'd end='01JAN2021'd format=date9. notsorted;",
         "bits 3:NOTSORTED\nmain\n  3:ID vars 1\n  4:ID_INTERVAL interval month kind d code 45 mult 1 shift 0\n"
         "  5:ALIGN name BEG\n"
         "  9:ACCUMULATE value 2\n  10:SETMISSING value 9\n  18:START_DATE value 21915\n  21:END_DATE value 22281\n"
         "  46:ID_FORMAT format width 9 decimals 0 handle 10\n  50:ZEROMISS value 1\n  59:BOUNDARYALIGN value 3"},
        {"id date interval=week.2 start='10:30't end='01JAN2020:10:30'dt setmissing=-1.5 acc=t "
         "format=best12.3;",
         "bits\nmain\n  3:ID vars 1\n  4:ID_INTERVAL interval week.2 kind d code 30 mult 1 shift 1\n"
         "  9:ACCUMULATE value 1\n"
         "  15:SETMISSING_NUMBER value -1.5\n  19:START_TIME value 37800\n  23:END_DATETIME value 1893493800\n"
         "  46:ID_FORMAT format width 12 decimals 3 handle 311"},
        {"id date interval=dthour2 align=m boundaryalign=start accum=median zeromiss=both "
         "start='01JAN1960:00:00'dt end='01JAN1960:01:00'dt format=8.2;",
         "bits\nmain\n  3:ID vars 1\n  4:ID_INTERVAL interval dthour2 kind s code 20 mult 2 shift 0\n"
         "  5:ALIGN name M\n"
         "  9:ACCUMULATE value 7\n  20:START_DATETIME value 0\n  23:END_DATETIME value 3600\n"
         "  46:ID_FORMAT format width 8 decimals 2 handle 214\n  50:ZEROMISS value 3\n  59:BOUNDARYALIGN value 1"},
        {"id date align=ending setmissing=missing accumulate=nmiss;",
         "bits\nmain\n  3:ID vars 1\n  5:ALIGN name ENDING\n  9:ACCUMULATE value 13\n  10:SETMISSING value 0"},
    };
    // The type of the literal chooses the slot for START= and END=: a date START= goes to 18, a
    // time to 19 and a datetime to 20. In the same way a SETMISSING= word goes to slot 10 and a
    // number to slot 15. The number after the dot of an interval counts from one, so week.2 has
    // shift 1, while dthour2 has multiplier 2. The format handles come from the fake environment,
    // such as 311 for best12.3.
    run_cases(cases, std::size(cases));
}

// ------------------------------------------------------------ VAR and CROSSVAR

TEST(ParseTable, VarStatements) {
    // Each VAR or CROSSVAR statement gives a block of its own, in program order. The letter after
    // the heading is the first letter of the keyword as typed, so "Var y" gives V and "variables
    // x" gives v. FIRST_NAME is the first name written, in upper case, even when it stands for a
    // list: "x:" gives X and "_all_" gives _ALL_.
    const Case cases[] = {
        {"var x y / accumulate=total setmissing=missing zeromiss=both transform=boxcox(0.5) dif=(1,2) "
         "sdif=1 index=3;",
         "bits\nmain\nVAR v\n  1:VARIABLES vars 2 3\n  6:TRANSFORM value 4\n  7:BOXCOX value 0.5\n"
         "  8:INDEX value 3\n  9:ACCUMULATE value 1\n"
         "  10:SETMISSING value 0\n  17:FIRST_NAME name X\n  18:DIF list 1 2\n  19:SDIF list 1\n"
         "  50:ZEROMISS value 3"},
        {"crossvariables z / transform=log setmiss=next; variables x; Var y; CROSSVAR x2; crossvariable x3;",
         "bits\nmain\nCROSSVAR c\n  1:VARIABLES vars 9\n  6:TRANSFORM value 1\n  10:SETMISSING value 10\n"
         "  17:FIRST_NAME name Z\n"
         "VAR v\n  1:VARIABLES vars 2\n  17:FIRST_NAME name X\nVAR V\n  1:VARIABLES vars 3\n  17:FIRST_NAME name Y\n"
         "CROSSVAR C\n  1:VARIABLES vars 6\n  17:FIRST_NAME name X2\nCROSSVAR c\n  1:VARIABLES vars 7\n"
         "  17:FIRST_NAME name X3"},
        {"var x1-x3 'z'n;", "bits\nmain\nVAR v\n  1:VARIABLES vars 5 6 7 9\n  17:FIRST_NAME name X1"},
        {"var x--x2;", "bits\nmain\nVAR v\n  1:VARIABLES vars 2 3 5 6\n  17:FIRST_NAME name X"},
        {"var date-numeric-z;", "bits\nmain\nVAR v\n  1:VARIABLES vars 1 2 3 5 6 7 9\n  17:FIRST_NAME name DATE"},
        {"var x:;", "bits\nmain\nVAR v\n  1:VARIABLES vars 2 5 6 7\n  17:FIRST_NAME name X"},
        {"var _numeric_;", "bits\nmain\nVAR v\n  1:VARIABLES vars 1 2 3 5 6 7 9\n  17:FIRST_NAME name _NUMERIC_"},
        {"var _all_;", "bits\nmain\nVAR v\n  1:VARIABLES vars 1 2 3 5 6 7 9\n  17:FIRST_NAME name _ALL_"},
        {"var z / transform=sqrt transform=logistic;",
         "bits\nmain\nVAR v\n  1:VARIABLES vars 9\n"
         "  6:TRANSFORM value 3\n  17:FIRST_NAME name Z"},
        {"var z / transform=boxcox(-5) transform=none;",
         "bits\nmain\nVAR v\n  1:VARIABLES vars 9\n"
         "  6:TRANSFORM value 0\n  17:FIRST_NAME name Z"},
        {"var z / setmissing=2 setmissing=avg;",
         "bits\nmain\nVAR v\n  1:VARIABLES vars 9\n"
         "  10:SETMISSING value 2\n  17:FIRST_NAME name Z"},
    };
    // Lists that do not name a character variable outright skip them silently: _all_ leaves out 4
    // and 8, and x--x2 gives 2 3 5 6. The last cases show that a repeated option clears what the
    // earlier one left behind: transform=none after boxcox(-5) removes slot 7 as well, and
    // setmissing=avg after setmissing=2 removes slot 15.
    run_cases(cases, std::size(cases));
}

// ------------------------------------------------------------ analysis statements

TEST(ParseTable, AnalysisStatements) {
    // Items are kept in the order written and repeats are kept too: "maximum average avg" gives 22
    // 25 25. Except for SSA, which has no items here, these statements leave an items list even
    // when no item is given, so "decomp / mode=add;" shows an empty list while "ssa;" leaves
    // nothing at all. Alternative spellings give the same code, as orig and original do with 1.
    const Case cases[] = {
        {"corr _all_ lag n acov acf acfstd acf2std acfnorm acfprob acflprob pacf pacfstd pacf2std pacfnorm "
         "pacfprob pacflprob iacf iacfstd iacf2std iacfnorm iacfprob iacflprob wn wnprob wnlprob "
         "/ nlag=5 lags=(1 2 3) transpose=yes nparms=2;",
         "bits\nmain\n"
         "  30:CORR_ITEMS list 1 10 11 12 21 22 23 24 25 26 31 32 33 34 35 36 41 42 43 44 45 46 51 52 53\n"
         "  31:CORR_NLAG value 5\n  32:CORR_LAGS list 1 2 3\n  33:CORR_TRANSPOSE value 1\n  40:CORR_NPARMS value 2"},
        {"correlation / nlags=0 lag=7 transpose=false;",
         "bits\nmain\n  30:CORR_ITEMS list\n  31:CORR_NLAG value 0\n  32:CORR_LAGS list 7\n"
         "  33:CORR_TRANSPOSE value 0"},
        {"crosscorr _all_ lag n ccov ccf ccfstd ccf2std ccfnorm ccfprob ccflprob / nlags=3 lag=(-3, 2) "
         "transpose=no;",
         "bits\nmain\n  41:CROSSCORR_ITEMS list 1 10 11 12 21 22 23 24 25 26\n  42:CROSSCORR_NLAG value 3\n"
         "  43:CROSSCORR_LAGS list -3 2\n  44:CROSSCORR_TRANSPOSE value 0"},
        {"decomposition orig tcc sic sc scstd tcs ic sa tc cc pcsa _all_ / mode=(add mult logadd pseudoadd) "
         "lambda=1600 transpose=true nperiods=-5;",
         "bits\nmain\n  24:DECOMP_ITEMS list 1 11 12 13 30 14 15 16 21 22 17 10\n  26:DECOMP_MODE list 1 2 3 4\n"
         "  27:DECOMP_LAMBDA value 1600\n  28:DECOMP_TRANSPOSE value 1\n  29:DECOMP_NPERIODS value -5"},
        {"decomp original trendcycle seasonirregular seasonal seasonstderr trendcycleseason irregular "
         "adjusted cycle / mode=multoradd;",
         "bits\nmain\n  24:DECOMP_ITEMS list 1 11 12 13 30 14 15 16 22\n  26:DECOMP_MODE list 10"},
        {"decomp / mode=none;", "bits\nmain\n  24:DECOMP_ITEMS list\n  26:DECOMP_MODE list 99"},
        {"decomp / mode=add;", "bits\nmain\n  24:DECOMP_ITEMS list\n  26:DECOMP_MODE list 1"},
        {"trend _all_ nobs n nmiss min max range sum mean uss css var std median / nperiods=5 transpose=yes;",
         "bits\nmain\n  34:TREND_ITEMS list 1 10 12 13 21 22 23 24 25 30 31 32 33 40\n"
         "  35:TREND_NPERIODS value 5\n  36:TREND_TRANSPOSE value 1"},
        {"trend minimum maximum average avg stddev med;", "bits\nmain\n  34:TREND_ITEMS list 21 22 25 25 33 40"},
        {"season n mean / transpose=no;", "bits\nmain\n  37:SEASON_ITEMS list 12 25\n  38:SEASON_TRANSPOSE value 0"},
        {"ssa / length=24 nperiods=3 transpose=yes thresholdpct=80 groups=(1 2)(3,4 5) adjustmean=no;",
         "bits 134:SSA_ADJUSTMEAN\nmain\n  52:SSA_LENGTH value 24\n  53:SSA_TRANSPOSE value 1\n"
         "  54:SSA_NPERIODS value 3\n  55:SSA_THRESHOLD value 80\n  56:SSA_GROUP_LAST list 3 4 5\n"
         "  57:SSA_GROUPS lists (1 2) (3 4 5)\n  58:SSA_ADJUSTMEAN value 0"},
        {"ssa / threshold=50 center;", "bits 134:SSA_ADJUSTMEAN\nmain\n  55:SSA_THRESHOLD value 50"},
        {"ssa / adjmean=true;", "bits 134:SSA_ADJUSTMEAN\nmain\n  58:SSA_ADJUSTMEAN value 1"},
        {"ssa;", "bits\nmain"},
        {"spectra freq period cos sin p s _all_ / parzen domain=time c=1.5 expon=0.5 alpha=0.1 adjustmean=yes;",
         "bits 141:SPECTRA_ADJUSTMEAN\nmain\n  61:SPECTRA_ITEMS list 1 2 3 4 5 6 7\n  63:SPECTRA_KERNEL value 1\n"
         "  64:SPECTRA_DOMAIN value 1\n  65:SPECTRA_ALPHA value 0.1\n"
         "  66:SPECTRA_C value 1.5\n  67:SPECTRA_EXPON value 0.5\n  68:SPECTRA_ADJUSTMEAN value 1"},
        {"spectra / weights 1 2 3 2 1;", "bits\nmain\n  61:SPECTRA_ITEMS list\n  64:SPECTRA_DOMAIN list 1 2 3 2 1"},
        {"spectra / domain=time;", "bits\nmain\n  61:SPECTRA_ITEMS list\n  64:SPECTRA_DOMAIN value 1"},
        {"spectra / domain=frequency bartlett;",
         "bits\nmain\n  61:SPECTRA_ITEMS list\n"
         "  63:SPECTRA_KERNEL value 2\n  64:SPECTRA_DOMAIN value 0"},
        {"spectra p weights 1 2 1 parzen;",
         "bits\nmain\n  61:SPECTRA_ITEMS list 5\n  63:SPECTRA_KERNEL value 1\n"
         "  64:SPECTRA_DOMAIN list 1 2 1"},
        {"spectra / weight=(1 to 3 2 to 0 by -1 0.5);",
         "bits\nmain\n  61:SPECTRA_ITEMS list\n"
         "  64:SPECTRA_DOMAIN list 1 2 3 2 1 0 0.5"},
        {"spectra / weights=0 to 1 by 0.25;",
         "bits\nmain\n  61:SPECTRA_ITEMS list\n"
         "  64:SPECTRA_DOMAIN list 0 0.25 0.5 0.75 1"},
        {"spectra / bart; spectra / tuk coefficient=3 exp=0.2;",
         "bits\nmain\n  61:SPECTRA_ITEMS list\n"
         "  63:SPECTRA_KERNEL value 3\n  66:SPECTRA_C value 3\n  67:SPECTRA_EXPON value 0.2"},
        {"spectra / truncat e=1; spectra s / quadr exponent=0 adjmean;",
         "bits 141:SPECTRA_ADJUSTMEAN\nmain\n  61:SPECTRA_ITEMS list 6\n  63:SPECTRA_KERNEL value 5\n"
         "  67:SPECTRA_EXPON value 0"},
        {"spectra / trunc tukey qs center=no;",
         "bits 141:SPECTRA_ADJUSTMEAN\nmain\n  61:SPECTRA_ITEMS list\n"
         "  63:SPECTRA_KERNEL value 5\n  68:SPECTRA_ADJUSTMEAN value 0"},
        // a later DOMAIN= or WEIGHTS replaces the earlier one in slot 64
        {"spectra / domain=time weights 1 2;", "bits\nmain\n  61:SPECTRA_ITEMS list\n  64:SPECTRA_DOMAIN list 1 2"},
        {"spectra / weights 1 2 domain=time;", "bits\nmain\n  61:SPECTRA_ITEMS list\n  64:SPECTRA_DOMAIN value 1"},
    };
    // The mean adjustment uses a bit and a slot together: the bit says that the option was given,
    // the slot holds its YES or NO. So adjustmean=no still sets bit 134, with 0 in slot 58, and a
    // bare CENTER sets the bit alone. SSA groups are stored twice, all of them in slot 57 and the
    // last one in slot 56. A TO range includes its end and steps by 1 unless BY says otherwise: "1
    // to 3 2 to 0 by -1 0.5" gives 1 2 3 2 1 0 0.5. When several kernels are named, the last one
    // stays.
    run_cases(cases, std::size(cases));
}

// Every keyword value of the ID and VAR options, with the code the language
// gives it (marked spellings included).
TEST(ParseTable, KeywordValuesAndTheirCodes) {
    // Each word is tried in an ID and in a VAR statement, because both take these options and must
    // give the same code in the same slot number. The words and codes are kept as one text for
    // each option, so a new spelling only needs another pair.
    struct KV {
        const char* option;  // written as "option=word" in an ID and in a VAR statement
        int slot;
        const char* words;  // "word code" pairs
    } table[] = {
        {"accumulate", 9,
         "none 0 total 1 t 1 average 2 mean 2 avg 2 first 3 f 3 last 4 l 4 minimum 5 min 5 maximum 6 max 6 "
         "median 7 med 7 stddev 8 std 8 uss 9 css 10 nobs 11 n 12 nmiss 13"},
        {"acc", 9, "total 1"},
        {"accum", 9, "nmiss 13"},
        {"setmissing", 10,
         "missing 0 average 2 mean 2 avg 2 first 3 f 3 last 4 l 4 minimum 5 min 5 maximum 6 max 6 median 7 "
         "med 7 previous 9 prev 9 next 10"},
        {"setmiss", 10, "prev 9"},
        {"zeromiss", 50, "none 0 left 1 right 2 both 3"},
    };
    for (const KV& kv : table) {
        std::istringstream in(kv.words);
        std::string word;
        double code;
        // Reads a word and then its code; the loop ends when no complete pair is left.
        while (in >> word >> code) {
            // Both texts are printf formats that take the option and then the word, so exactly two
            // %s must remain in each.
            for (const char* form : {"id date %s=%s;", "var z / %s=%s;"}) {
                char stmt[128];
                std::snprintf(stmt, sizeof stmt, form, kv.option, word.c_str());
                ptest::FakeEnv env;
                auto r = parse(env, std::string("proc velmoranth data=a; ") + stmt);
                // This must be an ASSERT: after a failed parse first is null, and the VAR form
                // would follow it below.
                ASSERT_EQ(r->status(), 0) << stmt << "\n" << diags(*r);
                // ID options are stored in the main block, VAR options in the block of the first
                // VAR statement; the first letter of the form tells which one was parsed.
                const ZTSOPTS* b = form[0] == 'i' ? r->stmt()->main : r->stmt()->first->opts;
                // The kind is checked before the number, since the number has a meaning only in a
                // slot that holds a value.
                EXPECT_EQ(b->slot[kv.slot].kind, SLOT_VALUE) << stmt;
                EXPECT_EQ(b->slot[kv.slot].value.number, code) << stmt;
            }
        }
    }
    // ID only: BOUNDARYALIGN= codes and ALIGN= texts; VAR only: TRANSFORM= codes
    const Case cases[] = {
        {"id date boundaryalign=none;", "bits\nmain\n  3:ID vars 1\n  59:BOUNDARYALIGN value 0"},
        {"id date boundaryalign=end;", "bits\nmain\n  3:ID vars 1\n  59:BOUNDARYALIGN value 2"},
        {"id date align=beginning;", "bits\nmain\n  3:ID vars 1\n  5:ALIGN name BEGINNING"},
        {"id date align=Begin;", "bits\nmain\n  3:ID vars 1\n  5:ALIGN name BEGIN"},
        {"id date align=b;", "bits\nmain\n  3:ID vars 1\n  5:ALIGN name B"},
        {"id date align=mid;", "bits\nmain\n  3:ID vars 1\n  5:ALIGN name MID"},
        {"id date align=end;", "bits\nmain\n  3:ID vars 1\n  5:ALIGN name END"},
        {"id date align=e;", "bits\nmain\n  3:ID vars 1\n  5:ALIGN name E"},
        {"var z / transform=none;",
         "bits\nmain\nVAR v\n  1:VARIABLES vars 9\n  6:TRANSFORM value 0\n"
         "  17:FIRST_NAME name Z"},
        {"var z / transform=log;",
         "bits\nmain\nVAR v\n  1:VARIABLES vars 9\n  6:TRANSFORM value 1\n"
         "  17:FIRST_NAME name Z"},
        {"var z / transform=sqrt;",
         "bits\nmain\nVAR v\n  1:VARIABLES vars 9\n  6:TRANSFORM value 2\n"
         "  17:FIRST_NAME name Z"},
        {"var z / transform=logistic;",
         "bits\nmain\nVAR v\n  1:VARIABLES vars 9\n  6:TRANSFORM value 3\n"
         "  17:FIRST_NAME name Z"},
        // literals where a number is accepted
        {"var z / setmissing='02JAN1960'd;",
         "bits\nmain\nVAR v\n  1:VARIABLES vars 9\n"
         "  15:SETMISSING_NUMBER value 1\n  17:FIRST_NAME name Z"},
        {"variable z; variables x;",
         "bits\nmain\nVAR v\n  1:VARIABLES vars 9\n  17:FIRST_NAME name Z\nVAR v\n"
         "  1:VARIABLES vars 2\n  17:FIRST_NAME name X"},
        {"by _character_; var y;",
         "bits\nmain\n  0:BY vars 4 8\nVAR v\n  1:VARIABLES vars 3\n"
         "  17:FIRST_NAME name Y"},
        {"by s-char-region;", "bits\nmain\n  0:BY vars 4 8"},
    };
    // ALIGN= keeps the word itself in upper case and not a code, so b, begin and beginning remain
    // three different texts. BOUNDARYALIGN= and TRANSFORM= do become codes. A date literal counts
    // as a plain number for SETMISSING=, so '02JAN1960'd is stored as 1 in slot 15.
    run_cases(cases, std::size(cases));
}

TEST(ParseTable, RepeatedStatementsCombine) {
    // GROUPS= follows the rule for options: a second one replaces the whole earlier set, so (1)(2)
    // followed by (3 4) leaves a single group, and the copy of the last group in slot 56 changes
    // with it. CORR shows both rules at once, with items 21 and 51 joined over two statements and
    // NLAG= left at 6.
    const Case cases[] = {
        // items append, a repeated option replaces
        {"trend n; trend sum / nperiods=2; trend / nperiods=3;",
         "bits\nmain\n  34:TREND_ITEMS list 12 24\n  35:TREND_NPERIODS value 3"},
        {"corr acf / nlag=4 nlag=6; corr wn;", "bits\nmain\n  30:CORR_ITEMS list 21 51\n  31:CORR_NLAG value 6"},
        {"ssa / groups=(1)(2); ssa / groups=(3 4);",
         "bits\nmain\n  56:SSA_GROUP_LAST list 3 4\n"
         "  57:SSA_GROUPS lists (3 4)"},
        {"var x / dif=1 dif=(2 3);",
         "bits\nmain\nVAR v\n  1:VARIABLES vars 2\n  17:FIRST_NAME name X\n"
         "  18:DIF list 2 3"},
    };
    run_cases(cases, std::size(cases));
}

// ------------------------------------------------------------ errors

struct ErrCase {
    // This text is parsed as it stands, with no PROC statement added, so the columns can be
    // counted from its first character.
    const char* program;
    const char* diagnostics;  // number@line:col [args]..., one a line
};

// Checks that a failed parse reports exactly the expected diagnostics and also leaves nothing
// behind: no slots, no bits, no VAR blocks, no outputs and no open input. A caller can therefore
// read the statement record without first looking at the status.
void run_errors(const ErrCase* cases, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        ptest::FakeEnv env;
        auto r = parse(env, cases[i].program);
        EXPECT_EQ(r->status(), 1) << cases[i].program;
        EXPECT_EQ(diags(*r), cases[i].diagnostics) << cases[i].program;
        // a failed parse still delivers a statement record with an empty main block
        ZTSSTMT* s = r->stmt();
        // These two are ASSERTs because the pointers are followed below. They leave the helper at
        // once, so the remaining cases are not run.
        ASSERT_NE(s, nullptr);
        ASSERT_NE(s->main, nullptr);
        static const ZTSOPTS zero{};
        // Comparing the whole block with a zeroed one catches a leftover in any slot, not just in
        // those the program named.
        EXPECT_EQ(std::memcmp(s->main, &zero, sizeof zero), 0) << cases[i].program;
        EXPECT_EQ(s->first, nullptr);
        for (auto b : s->bits) EXPECT_EQ(b, 0);
        // nothing is created, the input is closed again
        for (auto& h : env.handles) {
            // The handles are searched, not the created list, because a refused output such as
            // NOLIB.X is recorded there although no handle was made for it.
            EXPECT_EQ(h->label.rfind("out:", 0), std::string::npos) << cases[i].program;
            EXPECT_TRUE(h->closed) << cases[i].program;
        }
    }
}

// A word that is not a number inside a weights list gives warning 18 and is passed over, so "1 alt
// 2" yields the weights 1 and 2 with status 0. In the third case s is an item of SPECTRA: it ends
// the list and becomes item 6.
TEST(ParseTable, WeightsListTakesAltAndNamesWithoutWeight) {
    const struct {
        const char* program;
        const char* dump;
        const char* diagnostics;
    } cases[] = {
        {"proc velmoranth data=a; spectra / weights 1 alt 2;",
         "bits\nmain\n  61:SPECTRA_ITEMS list\n  64:SPECTRA_DOMAIN list 1 2", "18@1:45 [alt]\n"},
        {"proc velmoranth data=a; spectra / weights=(1 to 3 foo 1);",
         "bits\nmain\n  61:SPECTRA_ITEMS list\n  64:SPECTRA_DOMAIN list 1 2 3 1", "18@1:51 [foo]\n"},
        // a SPECTRA word still ends the list without a parenthesis
        {"proc velmoranth data=a; spectra weights 1 2 1 alt s;",
         "bits\nmain\n  61:SPECTRA_ITEMS list 6\n  64:SPECTRA_DOMAIN list 1 2 1", "18@1:47 [alt]\n"},
    };
    for (const auto& c : cases) {
        ptest::FakeEnv env;
        auto r = parse(env, c.program);
        EXPECT_EQ(r->status(), 0) << c.program;
        EXPECT_EQ(dump(*r), expected(c.dump)) << c.program;
        EXPECT_EQ(diags(*r), c.diagnostics) << c.program;
        // The status alone would not show this: the diagnostics must be marked as warnings too.
        for (const auto& d : r->diagnostics()) EXPECT_TRUE(d.warning) << c.program;
    }
    // a list of names alone holds no weight at all
    ptest::FakeEnv env;
    auto r = parse(env, "proc velmoranth data=a; spectra / weights alt;");
    EXPECT_EQ(r->status(), 1);
    // Both diagnostics point at column 43, the word alt. The warning for the word is still
    // reported first, and then the empty list is an error, which makes the status 1.
    EXPECT_EQ(diags(*r), "18@1:43 [alt]\n28@1:43 [WEIGHTS]\n");
}

// Each range error carries the value, the option and the range as text, and its column is that of
// the value, not of the option: in "seasonality=0" the word starts in column 24 and the 0 stands
// in column 36. A fraction where an integer is needed is another message, 6, which has no range.
TEST(ParseErrors, OneValueOutOfEachRange) {
    // A value out of range does not stop the statement from being read: "dif=(1 40000) index=-1"
    // gives two errors. The same option name can have different limits in different statements, as
    // LAGS= may be negative in CROSSCORR but not in CORR.
    const ErrCase cases[] = {
        {"proc velmoranth data=a seasonality=0;", "5@1:36 [0] [SEASONALITY=] [1 to 10000]\n"},
        {"proc velmoranth data=a seasonality=10001;", "5@1:36 [10001] [SEASONALITY=] [1 to 10000]\n"},
        {"proc velmoranth data=a maxerror=-1;", "5@1:33 [-1] [MAXERROR=] [0 or more]\n"},
        // a window length beyond 32 bits is refused, never wrapped
        {"proc velmoranth data=a; ssa / length=4294967298;", "5@1:38 [4294967298] [LENGTH=] [2 to 2147483647]\n"},
        {"proc velmoranth data=a; ssa / length=2147483648;", "5@1:38 [2147483648] [LENGTH=] [2 to 2147483647]\n"},
        {"proc velmoranth data=a seasonality=2.5;", "6@1:36 [2.5] [SEASONALITY=]\n"},
        {"proc velmoranth data=a plots=periodogram(maxfreq=5);", "5@1:50 [5] [MAXFREQ=] [0 to 4]\n"},
        {"proc velmoranth data=a plots=spectrum(minperiod=32768);", "5@1:49 [32768] [MINPERIOD=] [0 to 32767]\n"},
        {"proc velmoranth data=a; var x / transform=boxcox(6);", "5@1:50 [6] [BOXCOX] [-5 to 5]\n"},
        {"proc velmoranth data=a; var x / dif=(1 40000) index=-1;",
         "5@1:40 [40000] [DIF=] [0 to 32767]\n5@1:53 [-1] [INDEX=] [0 to 32767]\n"},
        {"proc velmoranth data=a; corr / lags=(-1) nparms=1001;",
         "5@1:38 [-1] [LAGS=] [0 to 10000]\n5@1:49 [1001] [NPARMS=] [0 to 1000]\n"},
        {"proc velmoranth data=a; crosscorr / lags=(10001);", "5@1:43 [10001] [LAGS=] [-10000 to 10000]\n"},
        {"proc velmoranth data=a; decomp / lambda=10001 nperiods=32768;",
         "5@1:41 [10001] [LAMBDA=] [0 to 10000]\n5@1:56 [32768] [NPERIODS=] [-32767 to 32767]\n"},
        {"proc velmoranth data=a; ssa / length=1 thresholdpct=101 groups=(40000);",
         "5@1:38 [1] [LENGTH=] [2 to 2147483647]\n5@1:53 [101] [THRESHOLDPCT=] [0 to 100]\n"
         "5@1:65 [40000] [GROUPS=] [0 to 32767]\n"},
        {"proc velmoranth data=a; spectra / c=32001 expon=1.5 alpha=-0.1;",
         "5@1:37 [32001] [C=] [0 to 32000]\n5@1:49 [1.5] [EXPON=] [0 to 1]\n"
         "5@1:59 [-0.1] [ALPHA=] [0 to 1]\n"},
    };
    // The two large LENGTH= values test different slips. 2147483648 is one more than the largest
    // signed 32-bit number, while 4294967298 is 2 more than 2 to the power 32: cut to 32 bits it
    // would become 2, which is inside the range and would pass unnoticed.
    run_errors(cases, std::size(cases));
}

// Each case fixes the place an error points at. An unexpected end of statement points at the
// semicolon, so "by notsorted;" reports column 37. A list that expands to several unsuitable
// variables gives one error for each, all at the column of the list: _character_ in CROSSVAR
// reports s and region, both at 2:12.
TEST(ParseErrors, LanguageErrors) {
    // The texts may use the main name of an option and not the spelling in the program: "ssa
    // center;" is reported as ADJUSTMEAN. Data sets are reported by their full name, so nosuch
    // becomes WORK.NOSUCH, while variable names stay as written.
    const ErrCase cases[] = {
        // each parenthesis takes one suboption
        {"proc velmoranth data=a plots=periodogram(maxfreq=2 minperiod=4);", "17@1:52 [PERIODOGRAM]\n"},
        {"proc velmoranth data=a(where=(x>1));", "7@1:24 [where]\n"},
        {"proc velmoranth data=a;\nvar s;", "11@2:5 [s] [VAR]\n"},
        {"proc velmoranth data=a;\ncrossvar x _character_;", "11@2:12 [s] [CROSSVAR]\n11@2:12 [region] [CROSSVAR]\n"},
        {"proc velmoranth data=a;\nvar x nosuch;", "10@2:7 [nosuch] [WORK.A]\n"},
        {"proc velmoranth data=a; var x3-x1;", "12@1:29 [x3-x1] [the first number is larger than the last]\n"},
        {"proc velmoranth data=a; var z--x;",
         "12@1:29 [z--x] [the first variable comes after the last in the data set]\n"},
        {"proc velmoranth data=a; spectra / weights 3 to 1 by 1;",
         "24@1:45 [3 TO 1 BY 1] [the step goes the wrong way]\n"},
        {"proc velmoranth data=a; by x; by y;", "15@1:31 [BY]\n"},
        {"proc velmoranth data=a; by notsorted;", "1@1:37 [the end of the statement] [a BY variable]\n"},
        {"proc velmoranth data=a; by x descending;",
         "1@1:40 [the end of the statement] [a variable after DESCENDING]\n"},
        {"proc velmoranth data=a; id date; id x;", "15@1:34 [ID]\n"},
        {"proc velmoranth data=a; id date align=b interval=month;", "20@1:41 [INTERVAL=]\n"},
        {"proc velmoranth data=a; id date format=nosuch9.;", "14@1:40 [nosuch9.]\n"},
        {"proc velmoranth data=a; id date start=12;", "21@1:39 [12] [START=]\n"},
        {"proc velmoranth data=a outxmlinfo=toolongref;", "22@1:35 [toolongref]\n"},
        {"proc velmoranth data=a; trend / transpose=maybe;",
         "35@1:43 [maybe] [TRANSPOSE=] [its values are YES and NO]\n"},
        {"proc velmoranth data=a; decomp / mode=(add none);", "4@1:44 [none] [MODE=( )]\n"},
        {"proc velmoranth data=a; corr nlag=3;", "27@1:30 [NLAG=] [CORR]\n"},
        {"proc velmoranth data=a; ssa center;", "27@1:29 [ADJUSTMEAN] [SSA]\n"},
        {"proc velmoranth data=a; frobnicate x;", "2@1:25 [frobnicate]\n"},
        {"var x; proc velmoranth data=a;", "16@1:1 [var]\n"},
        {"proc velmoranth data=nosuch;", "8@1:22 [WORK.NOSUCH] [it does not exist]\n"},
        {"proc velmoranth data=a out=nolib.x;", "9@1:28 [NOLIB.X] [library NOLIB is not assigned]\n"},
        {"proc other;", "16@1:6 [other]\n"},
        {"proc velmoranth data=a print=(all;", "1@1:34 [the end of the statement] [\")\"]\n"},
        {"proc velmoranth data=a;\nvar x / dif=(1 2;\ncorr junk;\ntrend / nperiods=1.5;",
         "1@2:17 [the end of the statement] [\")\"]\n3@3:6 [junk] [CORR] [its items are _ALL_, LAG, N, ACOV, ACF, "
         "ACFSTD, ACF2STD, ACFNORM, ACFPROB, ACFLPROB, PACF, PACFSTD, PACF2STD, PACFNORM, PACFPROB, PACFLPROB, IACF, "
         "IACFSTD, IACF2STD, IACFNORM, IACFPROB, IACFLPROB, WN, WNPROB and WNLPROB, and its options, after \"/\", "
         "are NLAG=, LAGS=, TRANSPOSE= and NPARMS=]\n6@4:18 [1.5] [NPERIODS=]\n"},
        // a statement with a lexical error is not read further
        {"proc velmoranth data='unclosed;", "19@1:22 ['unclosed;] [quoted string is not closed]\n"},
        {"proc velmoranth data=a; id date start='31FEB2020'd;", "19@1:39 ['31FEB2020'd] [invalid date literal]\n"},
    };
    // The case with four statements shows how the parser recovers. A missing parenthesis spoils
    // the rest of its own statement only, and CORR and TREND after it are still read and report
    // their own errors, with their own line numbers. In the unclosed string the semicolon belongs
    // to the text, so the error covers everything from the quote on.
    run_errors(cases, std::size(cases));
}

// The interval names go through the module's parser, which asks the host
// about custom intervals for names it does not know.
TEST(ParseErrors, IntervalNames) {
    // The reason at the end of each diagnostic tells which part of the name was refused: the base
    // name, the multiplier or the shift. "monthly2x" has an unknown name, while "month0" has a
    // known one with a multiplier of 0.
    const ErrCase cases[] = {
        {"proc velmoranth data=a; id date interval=monthly2x;",
         "13@1:42 [monthly2x] [there is no interval of that name]\n"},
        {"proc velmoranth data=a; id date interval=month0;", "13@1:42 [month0] [the multiplier is not valid]\n"},
        {"proc velmoranth data=a; id date interval=month.2x;",
         "13@1:42 [month.2] [the shift is not valid]\n3@1:49 [x] [ID] [its options are INTERVAL=, ALIGN=, "
         "BOUNDARYALIGN=, ACCUMULATE=, SETMISSING=, ZEROMISS=, START=, END=, FORMAT= and NOTSORTED]\n"},
    };
    // In the last case the tokenizer ends the interval at "month.2", so the x becomes a word of
    // its own, seven columns further on at 49. The bad shift does not stop the ID statement from
    // being read, which is why the x gives a second error.
    run_errors(cases, std::size(cases));
}

// ------------------------------------------------------------ data sets and defaults

TEST(ParseDataSets, DefaultsAndOptions) {
    {
        // no DATA=: the last data set created; OUT= the next free WORK.DATAn
        ptest::FakeEnv env;
        env.last = "WORK.B";
        env.next_work = 7;
        auto r = parse(env, "proc velmoranth;");
        // The full dump is written out because expected() would fill in WORK.A and WORK.DATA1, not
        // the names set on this environment.
        EXPECT_EQ(dump(*r), "status 0\nbits\nmain\n  1:DATA dataset in:WORK.B\n  2:OUT dataset out:WORK.DATA7\n");
    }
    {
        // none created yet: slot 1 stays empty and it is no parse error
        ptest::FakeEnv env;
        env.last.reset();
        // With no input there is no variable list to look names up in, so BY and VAR end up with
        // empty lists and x and y are not reported as unknown. The name x still reaches
        // FIRST_NAME, and the output is still created.
        auto r = parse(env, "proc velmoranth; var x; by y;");
        EXPECT_EQ(dump(*r),
                  "status 0\nbits\nmain\n  0:BY vars\n  2:OUT dataset out:WORK.DATA1\nVAR v\n  1:VARIABLES vars\n"
                  "  17:FIRST_NAME name X\n");
        // There is no input to attach the BY list to, so the environment must not be asked.
        EXPECT_EQ(env.by_calls, 0);
    }
    {
        ptest::FakeEnv env;
        // The data set options are passed on in the specification and not applied by the fake
        // environment, so this test reads them from the recorded requests. The range y1-y3 in
        // KEEP= is expanded by its numbers alone, since WORK.A has no such variables.
        auto r = parse(env,
                       "proc velmoranth data=a(keep=x y1-y3 drop='q r'n rename=(x=xx y=yy) firstobs=2 obs=10 "
                       "label='it''s') out=o(label=\"L\");");
        ASSERT_EQ(r->status(), 0) << diags(*r);
        // The sizes are asserted before an element is used, since an index into an empty vector is
        // undefined.
        ASSERT_EQ(env.opened.size(), 1u);
        const auto& d = env.opened[0];
        // The member name keeps the case of the program; it is the fake environment that turns it
        // to upper case for its lookup.
        EXPECT_EQ(d.member, "a");
        EXPECT_EQ(d.keep, (std::vector<std::string>{"x", "y1", "y2", "y3"}));
        EXPECT_EQ(d.drop, (std::vector<std::string>{"q r"}));
        ASSERT_EQ(d.rename.size(), 2u);
        // Each pair holds the old name first and then the new one.
        EXPECT_EQ(d.rename[1], (std::pair<std::string, std::string>{"y", "yy"}));
        EXPECT_EQ(d.firstobs, 2);
        EXPECT_EQ(d.obs, 10);
        // The doubled quote in the program stands for one quote in the label.
        EXPECT_EQ(d.label, "it's");
        ASSERT_EQ(env.created.size(), 1u);
        EXPECT_EQ(env.created[0].label, "L");
    }
    {
        // a quoted name is the path of a data set file
        ptest::FakeEnv env;
        auto r = parse(env, "proc velmoranth data='/data/in.vmd'; var q;");
        ASSERT_EQ(r->status(), 0) << diags(*r);
        EXPECT_TRUE(env.opened[0].is_path);
        // A path is neither split at its dot nor changed in case, so it must arrive exactly as
        // written.
        EXPECT_EQ(env.opened[0].member, "/data/in.vmd");
    }
}

TEST(ParseDataSets, ByListIsAttachedWithDescendingAndNotsorted) {
    ptest::FakeEnv env;
    // NOTSORTED stands between two items here and still holds for the whole list, while DESCENDING
    // covers only the item after it. The range x-numeric-y gives x and y, so three entries are
    // attached. The ID statement adds none.
    auto r = parse(env, "proc velmoranth data=a; by descending s notsorted x-numeric-y; id date;");
    ASSERT_EQ(r->status(), 0) << diags(*r);
    // The whole list goes over in one call, not one call for each variable.
    EXPECT_EQ(env.by_calls, 1);
    ASSERT_EQ(env.by.size(), 3u);
    EXPECT_TRUE(env.by[0].descending);
    // The number is the position of s in WORK.A, the same number that slot 0 shows in a dump.
    EXPECT_EQ(env.by[0].number, 4);
    EXPECT_FALSE(env.by[1].descending);
    EXPECT_FALSE(env.by[2].descending);
    EXPECT_TRUE(env.by_notsorted);
    // BY's NOTSORTED is the data set's affair: switch bit 3 stays clear
    EXPECT_FALSE(stmt_bit(r->stmt(), 3));

    // a BY list the data set refuses fails the parse, pointing at the BY statement
    ptest::FakeEnv env3;
    env3.fail_by = true;
    r = parse(env3, "proc velmoranth data=a;\n  by x;");
    EXPECT_EQ(r->status(), 1);
    EXPECT_EQ(diags(*r), "25@2:3 [WORK.A] [the data set cannot be read in groups]\n");
    // The BY list is attached before any output is created, so a refusal leaves no new data set
    // behind. Moving the creation earlier would break this.
    EXPECT_TRUE(env3.created.empty());

    // DESCENDING covers every variable of the item after it
    ptest::FakeEnv env2;
    r = parse(env2, "proc velmoranth data=a; by descending x1-x2 x3;");
    ASSERT_EQ(r->status(), 0) << diags(*r);
    ASSERT_EQ(env2.by.size(), 3u);
    EXPECT_TRUE(env2.by[0].descending);
    EXPECT_TRUE(env2.by[1].descending);
    EXPECT_FALSE(env2.by[2].descending);
    EXPECT_FALSE(env2.by_notsorted);
}

TEST(ParseDataSets, SlotLayoutAsTheModuleReadsIt) {
    // Reads the slots directly, as the fields of the record, since a dump would not show how names
    // are padded or how nested lists are linked.
    ptest::FakeEnv env;
    auto r = parse(env,
                   "proc velmoranth data=a outxmlinfo=info; id date interval=month align=middle;"
                   "var _all_; ssa / groups=(1 2)(3); spectra / weights 1 2;");
    ASSERT_EQ(r->status(), 0) << diags(*r);
    const ZTSOPTS* m = r->stmt()->main;
    // Names are padded with blanks to eight characters, so the comparison covers the blanks as
    // well and does not look for a terminator.
    EXPECT_EQ(std::memcmp(m->slot[47].value.name, "INFO    ", 8), 0);
    EXPECT_EQ(std::memcmp(m->slot[5].value.name, "MIDDLE  ", 8), 0);
    // Slot 4 holds a pointer to an interval record, and 45 is the code that the dumps show for
    // month.
    EXPECT_EQ(m->slot[4].value.interval->code, 45);
    EXPECT_EQ(m->slot[3].elements.variables[0], 1);
    // The groups are lists inside a list: count is the number of groups, and each element is again
    // a slot with its own count and numbers. For (1 2)(3) the second element has one number, 3.
    const ZTSSLOT& g = m->slot[57];
    ASSERT_EQ(g.value.count, 2);
    EXPECT_EQ(g.elements.lists[1].value.count, 1);
    EXPECT_EQ(g.elements.lists[1].elements.numbers[0], 3.0);
    // The kind must be checked here, because slot 64 holds a single value when DOMAIN= is given
    // and a list when WEIGHTS is.
    EXPECT_EQ(m->slot[64].kind, SLOT_LIST);
    EXPECT_EQ(m->slot[64].elements.numbers[1], 2.0);
    const ZTSVARNODE* v = r->stmt()->first;
    // Asserted because the checks below follow this pointer, which is null when a program has no
    // VAR statement.
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->letter, 'v');
    EXPECT_EQ(std::memcmp(v->opts->slot[17].value.name, "_ALL_", 5), 0);
    // Besides the name field, slot 17 carries the same name as an ordinary terminated string, and
    // both must agree.
    EXPECT_STREQ(v->opts->slot[17].elements.text, "_ALL_");
}

}  // namespace
