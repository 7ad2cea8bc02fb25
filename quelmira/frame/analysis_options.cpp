// The whole parse result into the run state: pools and arrays, the readers of every
// statement, and the checks of the requests against each other.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "analyses/ssa_options.h"
#include "frame/calls.h"
#include "frame/host_calls.h"
#include "frame/plot_requests.h"
#include "frame/readers.h"
#include "frame/runtime.h"
#include "frame/statements.h"
#include "intervals/intervals.h"

using namespace qm;

namespace {

// Shortfall handling of the set-up routines: returns true when memory ran short.
bool shortfall(ZTSPROC* s) {
    // Failures already counted in the run state are added to the host's own count, so a shortage
    // noted earlier is reported here too. With a total of 0 nothing is raised and the caller goes
    // on.
    s->failed_allocations += static_cast<uint32_t>(host_get_memory_shortfall());
    if (s->failed_allocations == 0) return false;
    host_note_memory_shortfall(s->failed_allocations);
    // Cleared once reported, so the next call does not report the same failures again.
    s->failed_allocations = 0;
    raise_rc(s, 1016);
    host_set_status(s->rc, 0);
    return true;
}

// Reports a message, raises the return code and passes the code to the host at once. It does not
// stop the set-up: process_statements reads on after most errors so that further mistakes are
// reported in the same run, and sets abort itself where it has to end.
void error(ZTSPROC* s, int number, int code) {
    host_message(719, number);
    raise_rc(s, code);
    host_set_status(s->rc, 0);
}

// Unlike error(), this leaves the host status alone. process_statements passes the code on at its
// end only when it is above 4, so a run with nothing but warnings does not change the status
// there.
void warning(ZTSPROC* s, int number) {
    host_message(719, number);
    raise_rc(s, 4);
}

// The MODE= codes are the decomposition's own mode numbers.
constexpr bool same_code(int keyword, int mode) { return keyword == mode; }
// read_decomp_options casts the parser's code straight into d.mode without a table, so the two
// sets of numbers have to stay equal. A mismatch stops the build here instead of selecting another
// mode at run time.
static_assert(same_code(KW_MODE_ADD, DECOMP_MODE_ADD) && same_code(KW_MODE_MULT, DECOMP_MODE_MULT) &&
              same_code(KW_MODE_LOGADD, DECOMP_MODE_LOGADD) && same_code(KW_MODE_PSEUDOADD, DECOMP_MODE_PSEUDOADD) &&
              same_code(KW_MODE_MULTORADD, DECOMP_MODE_MULTORADD) && same_code(KW_MODE_NONE, DECOMP_MODE_NONE));

// ---- item lists ----

struct ItemCode {
    // Keyword code as the statement parser delivers it.
    int code;
    // Index into the caller's flag array, not a bit mask.
    int flag;
};

// Reads a statistic list into its flags; returns false when an unknown code broke
// the list off (CORR and CROSSCORR stop there).
bool read_items(const ZTSSLOT& sl, const ItemCode* table, int table_size, uint8_t* flags, int32_t& count, int all_code,
                int all_flags, int all_count, const char* unknown, bool stop_on_unknown, int skip_for_all = -1) {
    // The count covers distinct items: from 0, a list naming N, MEAN and N again ends at 2,
    // because a repeated item finds its flag already set. Callers depend on the count, both to see
    // that nothing usable was listed and as the number of columns per period.
    for (int32_t i = 0; i < list_count(sl); ++i) {
        int c = static_cast<int>(std::trunc(sl.elements.numbers[i]));
        if (c == all_code) {
            // The "all" keyword does not end the loop. An item left out through skip_for_all can
            // still be named by itself: in a SEASON or TREND list VAR is set only that way.
            for (int f = 0; f < all_flags; ++f)
                if (f != skip_for_all) flags[f] = 1;
            // A count given by the caller replaces the running one, so a CORR list of N followed
            // by the "all" keyword ends at 24, not 25.
            count = all_count < 0 ? count + 12 : all_count;
            continue;
        }
        int k = 0;
        while (k < table_size && table[k].code != c) ++k;
        // The search ran off the table, so the code has no row. Depending on the caller this
        // either skips the one item or ends the whole list.
        if (k == table_size) {
            host_internal_error("%s", unknown);
            // Flags set by earlier items stay set on this exit; read_correlation_items clears them
            // before it fills in the defaults.
            if (stop_on_unknown) return false;
            continue;
        }
        if (!flags[table[k].flag]) {
            flags[table[k].flag] = 1;
            ++count;
        }
    }
    return true;
}

// The item codes and the flag each sets (CORR and CROSSCORR: the position in out[]).
const ItemCode kCorrItems[] = {
    {KW_CORR_LAG, 0},        {KW_CORR_N, 1},         {KW_CORR_ACOV, 2},       {KW_CORR_ACF, 3},
    {KW_CORR_ACFSTD, 4},     {KW_CORR_ACF2STD, 5},   {KW_CORR_ACFNORM, 6},    {KW_CORR_ACFPROB, 7},
    {KW_CORR_ACFLPROB, 8},   {KW_CORR_PACF, 9},      {KW_CORR_PACFSTD, 10},   {KW_CORR_PACF2STD, 11},
    {KW_CORR_PACFNORM, 12},  {KW_CORR_PACFPROB, 13}, {KW_CORR_PACFLPROB, 14}, {KW_CORR_IACF, 15},
    {KW_CORR_IACFSTD, 16},   {KW_CORR_IACF2STD, 17}, {KW_CORR_IACFNORM, 18},  {KW_CORR_IACFPROB, 19},
    {KW_CORR_IACFLPROB, 20}, {KW_CORR_WN, 21},       {KW_CORR_WNPROB, 22},    {KW_CORR_WNLPROB, 23}};
// The second number is the position in out[], which the default lists use as well: {0, 1, 2, 3, 4}
// in read_crosscorr means LAG, N, CCOV, CCF and CCFSTD. Moving a row's position changes those
// defaults.
const ItemCode kCrossItems[] = {{KW_CROSS_LAG, 0},     {KW_CROSS_N, 1},       {KW_CROSS_CCOV, 2},
                                {KW_CROSS_CCF, 3},     {KW_CROSS_CCFSTD, 4},  {KW_CROSS_CCF2STD, 5},
                                {KW_CROSS_CCFNORM, 6}, {KW_CROSS_CCFPROB, 7}, {KW_CROSS_CCFLPROB, 8}};
const ItemCode kDecompItems[] = {
    {KW_DECOMP_ORIG, DECOMP_ORIGINAL}, {KW_DECOMP_TCC, DECOMP_TCC},     {KW_DECOMP_SIC, DECOMP_SIC},
    {KW_DECOMP_SC, DECOMP_SC},         {KW_DECOMP_SCSTD, DECOMP_SCSTD}, {KW_DECOMP_TCS, DECOMP_TCS},
    {KW_DECOMP_IC, DECOMP_IC},         {KW_DECOMP_SA, DECOMP_SA},       {KW_DECOMP_PCSA, DECOMP_PCSA},
    {KW_DECOMP_TC, DECOMP_TC},         {KW_DECOMP_CC, DECOMP_CC}};
// Shared by SEASON and TREND. Both calls pass the row count 13 as a literal, so a new row is found
// only after both are raised; the other item tables are passed with literal sizes too.
const ItemCode kStatItems[] = {{KW_STAT_NOBS, STAT_NOBS},    {KW_STAT_N, STAT_N},         {KW_STAT_NMISS, STAT_NMISS},
                               {KW_STAT_MINIMUM, STAT_MIN},  {KW_STAT_MAXIMUM, STAT_MAX}, {KW_STAT_RANGE, STAT_RANGE},
                               {KW_STAT_SUM, STAT_SUM},      {KW_STAT_MEAN, STAT_MEAN},   {KW_STAT_USS, STAT_USS},
                               {KW_STAT_CSS, STAT_CSS},      {KW_STAT_VAR, STAT_VAR},     {KW_STAT_STDDEV, STAT_STDDEV},
                               {KW_STAT_MEDIAN, STAT_MEDIAN}};
const ItemCode kSpectraItems[] = {{KW_SPECTRA_FREQ, 0}, {KW_SPECTRA_PERIOD, 1}, {KW_SPECTRA_COS, 2},
                                  {KW_SPECTRA_SIN, 3},  {KW_SPECTRA_P, 4},      {KW_SPECTRA_S, 5}};

// Runs only when reading left the count at 0, either without items or with unknown ones only. The
// count is written by hand and has to match the length of the list of flags.
void default_stats(uint8_t* flags, int32_t& count) {
    for (int f : {STAT_N, STAT_MIN, STAT_MAX, STAT_SUM, STAT_MEAN, STAT_STDDEV}) flags[f] = 1;
    count = 6;
}

// ---- the NPERIODS rule ----

int32_t nperiods_rule(ZTSPROC* s, bool transpose, const ZTSSLOT& sl, int components, int x1, int x2, int x3) {
    // A given value of 0 is handled like a missing one from here on and takes the default.
    int32_t v = given(sl) ? code(sl) : 0;
    // NPERIODS= has a meaning only for transposed output. Otherwise the result is 0, and a value
    // the user wrote is answered with message x1.
    if (!transpose) {
        if (given(sl)) host_message(719, x1, static_cast<double>(v));
        return 0;
    }
    const auto& id = s->id;
    // Upper limit for the periods, so that periods, nby and components together still fit a 32-bit
    // count. With nby 2 and 5 components it is 2147483640.
    int64_t m = int64_t{2147483647} - s->nby - components;
    // The span counts only if both ends are given and passed check_time_options, which therefore
    // has to run before the readers that use this rule.
    bool both = id.id_given && id.start_kind && id.end_kind && !s->id.time_checks_failed;
    double n = both ? zintck2(&id.interval, id.start, id.end) : 0;
    bool n_known = both && n == n;  // a missing count is taken as not given
    int64_t span = 0;
    // Both ends belong to the span, hence the + 1: a count of 11 gives 12 periods. The comparison
    // is made in double before the cast, so a huge count becomes m instead of overflowing the
    // conversion.
    if (n_known) span = n < static_cast<double>(m) ? static_cast<int64_t>(n) + 1 : m;
    // Defaults: the whole span if it is known, otherwise one season, or 5 without a seasonality.
    // The result is positive when START= stands without END= and negative in the remaining cases,
    // so seasonality 12 gives 12 or -12.
    if (v == 0) {
        if (n_known) return static_cast<int32_t>(span);
        if (id.id_given && id.start_kind && !id.end_kind) return id.seasonality ? id.seasonality : 5;
        return id.seasonality ? -id.seasonality : -5;
    }
    // Widened before the sign change, because the smallest 32-bit integer has no positive
    // counterpart in 32 bits.
    int64_t magnitude = v < 0 ? -int64_t{v} : v;
    if (n_known) {
        // Only the size is limited and the sign is kept: -20 against a span of 12 becomes -12.
        if (magnitude > span) {
            int32_t nv = static_cast<int32_t>(v < 0 ? -span : span);
            host_message(719, x3, static_cast<double>(v), nv);
            return nv;
        }
        return v;
    }
    // Without a known span only the technical limit m applies, again with the sign kept.
    if (magnitude > m) {
        int32_t nv = static_cast<int32_t>(v < 0 ? -m : m);
        host_message(719, x2, static_cast<double>(v), nv, 2147483647);
        return nv;
    }
    return v;
}

// TRANSPOSE= sets its byte and the statement's flag.
void read_transpose(const ZTSPROC* s, int slot, uint8_t& transpose, uint8_t& flag) {
    // When the option is missing, both bytes keep what they held. When it is written, the
    // statement's flag is set even if the value itself is 0.
    const ZTSSLOT& sl = main_slot(s, slot);
    if (!given(sl)) return;
    transpose = static_cast<uint8_t>(code(sl));
    flag = 1;
}

// TRANSPOSE= and NPERIODS= of DECOMP, TREND and SSA: both set the statement's flag;
// NPERIODS= then follows the rule with c columns per row and messages x1 to x3.
int32_t read_period_window(ZTSPROC* s, int transpose_slot, int nperiods_slot, uint8_t& transpose, uint8_t& flag, int c,
                           int x1, int x2, int x3) {
    // TRANSPOSE= is read first because the rule below takes its byte: with 0 there, the function
    // returns 0 whatever NPERIODS= says.
    read_transpose(s, transpose_slot, transpose, flag);
    const ZTSSLOT& nperiods = main_slot(s, nperiods_slot);
    if (given(nperiods)) flag = 1;
    return nperiods_rule(s, transpose, nperiods, c, x1, x2, x3);
}

// ---- lags of CORR and CROSSCORR ----

void read_lags(ZTSPROC* s, bool cross, int nlag_slot, int lags_slot, uint8_t& given_a, uint8_t& given_b, int32_t& nlag,
               int32_t& nlags, int32_t*& lags) {
    const ZTSSLOT& nl = main_slot(s, nlag_slot);
    if (given(nl)) {
        nlag = code(nl);
        given_a = given_b = 1;
    } else {
        // Three seasons, but at most 24 lags: seasonality 4 gives 12, seasonality 12 gives 24
        // instead of 36, and 1 or less gives 24.
        nlag = s->id.seasonality > 1 ? std::min(3 * s->id.seasonality, 24) : 24;
    }
    const ZTSSLOT& ll = main_slot(s, lags_slot);
    int32_t listed = list_count(ll);
    int64_t room;
    std::vector<int32_t> values;
    if (given(ll) && listed > 0) {
        given_a = given_b = 1;
        // Starts below every valid lag, so a CORR list with negative lags only leaves nlag as it
        // was. Cross lags enter by absolute value, since they run in both directions.
        int32_t m = -1;
        for (int32_t i = 0; i < listed; ++i) {
            int32_t lag = static_cast<int32_t>(std::trunc(ll.elements.numbers[i]));
            values.push_back(lag);
            m = std::max(m, cross ? std::abs(lag) : lag);
        }
        // An explicit list overrides NLAG=: nlag becomes the largest lag listed, even if NLAG= was
        // given too.
        if (m >= 0) nlag = m;
        // No more distinct lags can exist than were listed, nor more than the range holds. For a
        // cross list of -2, 0, 2, 2 that is min(4, 5) = 4, of which 3 remain after the duplicates
        // are removed.
        room = std::min<int64_t>(listed, cross ? 2 * int64_t{m} + 1 : int64_t{m} + 1);
        std::sort(values.begin(), values.end());
        // unique() removes only neighbouring duplicates, so it depends on the sort before it.
        values.erase(std::unique(values.begin(), values.end()), values.end());
    } else {
        // Every lag of the range: nlag 24 gives 25 lags from 0 to 24 for CORR and 49 from -24 to
        // 24 for CROSSCORR.
        room = cross ? 2 * int64_t{nlag} + 1 : int64_t{nlag} + 1;
        for (int32_t lag = cross ? -nlag : 0; lag <= nlag; ++lag) values.push_back(lag);
    }
    nlags = 0;
    // At least one element is requested even when room is 0, so a null pointer below means a
    // failed allocation and not an empty list.
    lags = static_cast<int32_t*>(pool_alloc(s->pool1, std::max<int64_t>(room, 1) * 4, POOL_PROC_ARRAY));
    int64_t lost = host_get_memory_shortfall();
    if (!lags || lost) {
        // the lag array is what the correlation analysis runs on: without it the
        // step cannot produce what was asked, so it ends after the set-up
        if (lost) host_note_memory_shortfall(lost);
        raise_rc(s, 1016);
        s->abort = 1;
        // nlags is already 0 here, so the null array and its count agree. process_statements does
        // not test abort after this call and still reads the remaining statements.
        lags = nullptr;
        return;
    }
    for (int32_t v : values) {
        // The array has only room elements, so the copy stops there whatever values holds.
        if (nlags >= room) break;
        lags[nlags++] = v;
    }
}

// The item list of CORR or CROSSCORR: a given item slot sets both flags; without
// items, or when an unknown code broke the list off, the default items hold.
void read_correlation_items(const ZTSPROC* s, int slot, const ItemCode* table, int size, uint8_t* out, int32_t& count,
                            uint8_t& statement_flag, uint8_t& given_flag, const char* unknown,
                            std::initializer_list<int> defaults) {
    const ZTSSLOT& items = main_slot(s, slot);
    bool listed = false;
    if (given(items)) {
        statement_flag = given_flag = 1;
        // _ALL_ has code 1 in both item lists
        static_assert(KW_CORR_ALL == KW_CROSS_ALL);
        listed =
            list_count(items) > 0 && read_items(items, table, size, out, count, KW_CORR_ALL, size, size, unknown, true);
        // An item list that set nothing counts as not listed, though the two flags above stay set
        // because the statement was written.
        if (count == 0) listed = false;
    }
    if (listed) return;
    // Flags from items ahead of an unknown code are wiped, so the result is exactly the defaults
    // and not a mixture of both.
    std::memset(out, 0, static_cast<size_t>(size));
    for (int f : defaults) out[f] = 1;
    count = static_cast<int32_t>(defaults.size());
}

// Items, NLAG=, LAGS= and NPARMS= set both an.corr_given and an.corr.given, while TRANSPOSE= sets
// only the first. The default positions stand for LAG, N, ACOV, ACF, ACFSTD, PACF, PACFSTD, IACF,
// IACFSTD, WN and WNPROB.
void read_corr(ZTSPROC* s) {
    auto& an = s->an;
    read_correlation_items(s, SLOT_CORR_ITEMS, kCorrItems, 24, an.corr.out, an.corr.count, an.corr_given, an.corr.given,
                           "getcorr(): Unknown correlation statistic", {0, 1, 2, 3, 4, 9, 10, 15, 16, 21, 22});
    read_lags(s, false, SLOT_CORR_NLAG, SLOT_CORR_LAGS, an.corr_given, an.corr.given, an.nlag, an.nlags, an.lags);
    const ZTSSLOT& nparms = main_slot(s, SLOT_CORR_NPARMS);
    if (given(nparms)) {
        an.nparms = code(nparms);
        an.corr_given = an.corr.given = 1;
    }
    read_transpose(s, SLOT_CORR_TRANSPOSE, an.corr_transpose, an.corr_given);
}

void read_crosscorr(ZTSPROC* s) {
    auto& an = s->an;
    an.cross.demean = 1;
    read_correlation_items(s, SLOT_CROSSCORR_ITEMS, kCrossItems, 9, an.cross.out, an.cross.count, an.cross_given,
                           an.cross.given, "getcross(): Unknown cross-correlation statistic", {0, 1, 2, 3, 4});
    // The true argument makes the lags two-sided, so a lag of -3 counts as 3 for cross_nlag but is
    // stored with its sign.
    read_lags(s, true, SLOT_CROSSCORR_NLAG, SLOT_CROSSCORR_LAGS, an.cross_given, an.cross.given, an.cross_nlag,
              an.cross_nlags, an.cross_lags);
    read_transpose(s, SLOT_CROSSCORR_TRANSPOSE, an.cross_transpose, an.cross_given);
}

void read_season(ZTSPROC* s) {
    auto& an = s->an;
    const ZTSSLOT& items = main_slot(s, SLOT_SEASON_ITEMS);
    if (given(items)) {
        an.season_given = 1;
        // An unknown statistic is reported and skipped here without ending the list, so read_items
        // cannot return false and its result is not tested.
        read_items(items, kStatItems, 13, an.season_stats, an.season_count, KW_STAT_ALL, STAT_COUNT, -1,
                   "getseason(): Unknown seasonal statistic", false, STAT_VAR);
    }
    if (an.season_count == 0) default_stats(an.season_stats, an.season_count);
    read_transpose(s, SLOT_SEASON_TRANSPOSE, an.season_transpose, an.season_given);
}

void read_spectra(ZTSPROC* s) {
    auto& an = s->an;
    an.alpha = 0.5;
    const ZTSSLOT& items = main_slot(s, SLOT_SPECTRA_ITEMS);
    // Serves only to tell whether some item was recognised; it is not kept in the run state.
    int32_t count = 0;
    if (given(items)) {
        an.spectra_given = 1;
        if (list_count(items) > 0) {
            read_items(items, kSpectraItems, 6, an.spectra_out, count, KW_SPECTRA_ALL, 6, 6,
                       "getspectra(): Unknown statistic", false);
        }
    }
    if (count == 0) {
        std::memset(an.spectra_out, 0, sizeof an.spectra_out);
        an.spectra_out[1] = an.spectra_out[4] = 1;  // PERIOD and P
    }
    an.spectra_adjustmean = bit(s, SW_SPECTRA_ADJUSTMEAN) ? 1 : 0;
    const ZTSSLOT& adjustmean = main_slot(s, SLOT_SPECTRA_ADJUSTMEAN);
    // The option with a value has the last word over the bare switch read above, so an explicit 0
    // turns the adjustment off again.
    if (given(adjustmean)) an.spectra_adjustmean = static_cast<uint8_t>(code(adjustmean) ? 1 : 0);
    const ZTSSLOT& kernel = main_slot(s, SLOT_SPECTRA_KERNEL);
    const ZTSSLOT& domain = main_slot(s, SLOT_SPECTRA_DOMAIN);
    // The domain slot holds either a keyword or a list of weights. A kernel takes precedence over
    // the weights, and the C and EXPON values are read only together with a kernel.
    if (is_value(kernel)) {
        an.kernel = code(kernel);
        // Time-domain kernels are numbered 5 above the parser's kernel code, so code 2 becomes 7.
        if (is_value(domain) && code(domain) == KW_DOMAIN_TIME) an.kernel += 5;
        if (given(main_slot(s, SLOT_SPECTRA_C))) {
            an.c_given = 1;
            an.c_value = number(main_slot(s, SLOT_SPECTRA_C));
        }
        if (given(main_slot(s, SLOT_SPECTRA_EXPON))) {
            an.expon_given = 1;
            an.expon_value = number(main_slot(s, SLOT_SPECTRA_EXPON));
        }
        if (is_list(domain)) host_message(719, 3092);  // "WEIGHTS is ignored because a kernel ..."
    } else if (is_list(domain)) {
        an.weights_count = list_count(domain);
        // The pointer leads into the parse tree and the weights are not copied, so the tree has to
        // live as long as an.weights is used.
        an.weights = domain.elements.numbers;
    }
    if (given(main_slot(s, SLOT_SPECTRA_ALPHA))) an.alpha = number(main_slot(s, SLOT_SPECTRA_ALPHA));
}

// ---- checks after reading ----

void check_time_options(ZTSPROC* s) {
    auto& id = s->id;
    if (!id.id_given) return;
    char kind = id.interval.kind;
    // A value of another kind than the interval's (an observation interval has a
    // kind of its own) cannot be placed on the interval's calendar. The order of
    // START= and END= and the number of periods between them are told in any case.
    if (id.start_kind && id.start_kind != kind) {
        error(s, id.start_kind == 's' ? 3020 : 3021, 3000);
        id.time_checks_failed = 1;
    }
    if (id.end_kind && id.end_kind != kind) {
        error(s, id.end_kind == 's' ? 3022 : 3023, 3000);
        id.time_checks_failed = 1;
    }
    // This check comes on top of the two above, so a date START= with an observation interval is
    // answered with both 3021 and 3026.
    if (kind == 'o' && (id.start_kind || id.end_kind)) {
        error(s, 3026, 3000);
        id.time_checks_failed = 1;
    }
    if (id.start_kind && id.end_kind) {
        int f = id.format_handle;
        // Equal values are allowed and make up a single period. The format handle f goes ahead of
        // each value because the %.$f directive takes both.
        if (id.start > id.end) {
            host_message(719, 3024, f, id.start, f, id.end);  // "START=%.$f lies after END=%.$f."
            raise_rc(s, 3000);
            host_set_status(s->rc, 0);
            id.time_checks_failed = 1;
        }
        double n = zintck2(&id.interval, id.start, id.end);
        host_message(719, 3025, n + 1, f, id.start, f, id.end);  // "%.0f periods lie from START=%.$f to ..."
    }
}

void drop_cross_requests(ZTSPROC* s) {
    // A CROSSCORR statement alone does not lead to the messages; only an output data set or a
    // print or plot request that needs the cross analysis does.
    bool out = s->ds[DS_OUTCROSSCORR].handle != nullptr;
    if (!(out || requests::any_request(s, requests::Need::Cross))) return;
    host_message(719, 3070);                         // "Cross analysis pairs two analysis series ..."
    if (s->an.cross_given) host_message(719, 3071);  // "The CROSSCORR statement is ignored."
    if (out) host_message(719, 3072);                // "The OUTCROSSCORR= data set is not ..."
    requests::drop_requests(s, requests::Need::Cross);
    raise_rc(s, 4);
    // Cleared last, after the messages that depend on it. A null handle is how this code tells
    // that a data set is not wanted.
    s->ds[DS_OUTCROSSCORR].handle = nullptr;
}

void drop_decomposition_requests(ZTSPROC* s) {
    // Here the DECOMP statement alone is enough to be told, unlike CROSSCORR in
    // drop_cross_requests.
    if (!(s->an.decomp_given || s->ds[DS_OUTDECOMP].handle || requests::any_request(s, requests::Need::Decomp))) return;
    host_message(719, 3028);                                  // "A seasonal decomposition needs a seasonality ..."
    if (s->an.decomp_given) host_message(719, 3031);          // "The DECOMP statement is ignored."
    if (s->ds[DS_OUTDECOMP].handle) host_message(719, 3029);  // "The OUTDECOMP= data set is not ..."
    requests::drop_requests(s, requests::Need::Decomp);
    raise_rc(s, 4);
    // Both flags go together, so nothing after this point takes the decomposition as requested.
    s->an.decomp_given = 0;
    s->an.decomp.given = 0;
    s->ds[DS_OUTDECOMP].handle = nullptr;
}

}  // namespace

void read_decomp_options(ZTSPROC* s) {
    auto& an = s->an;
    auto& d = an.decomp;
    const ZTSSLOT& items = main_slot(s, SLOT_DECOMP_ITEMS);
    if (given(items)) {
        an.decomp_given = d.given = 1;
        read_items(items, kDecompItems, 11, d.components, an.decomp_components, KW_DECOMP_ALL, DECOMP_COMPONENT_COUNT,
                   11, "getdecomp(): Unknown decomposition component", false);
    }
    // The count has to be final before the mode check and the NPERIODS rule below, since both work
    // on the chosen components.
    if (an.decomp_components == 0) {
        for (int f : {DECOMP_ORIGINAL, DECOMP_TCC, DECOMP_SC, DECOMP_IC, DECOMP_SA}) d.components[f] = 1;
        an.decomp_components = 5;
    }
    const ZTSSLOT& mode = main_slot(s, SLOT_DECOMP_MODE);
    d.mode = DECOMP_MODE_MULTORADD;
    int32_t modes = list_count(mode);
    if (modes == 1) {
        d.mode = static_cast<uint8_t>(std::trunc(mode.elements.numbers[0]));
    } else if (modes > 1) {
        // Several modes are gathered as a set, so duplicates merge and the candidates come out in
        // code order, not as written: MULT, ADD, MULT leaves two candidates and the mode AUTO.
        bool seen[5] = {};
        for (int32_t i = 0; i < modes; ++i) {
            int c = static_cast<int>(std::trunc(mode.elements.numbers[i]));
            if (c >= KW_MODE_ADD && c <= KW_MODE_PSEUDOADD) seen[c] = true;
        }
        d.candidate_count = 0;
        for (int c = KW_MODE_ADD; c <= KW_MODE_PSEUDOADD; ++c)
            if (seen[c]) d.candidates[d.candidate_count++] = static_cast<uint8_t>(c);
        if (d.candidate_count == 0)
            d.mode = DECOMP_MODE_MULTORADD;
        else if (d.candidate_count == 1)
            d.mode = static_cast<uint8_t>(std::trunc(mode.elements.numbers[0]));
        else
            d.mode = DECOMP_MODE_AUTO;
    } else if (is_value(mode)) {
        d.mode = static_cast<uint8_t>(code(mode));
    }
    // This has to follow the default components. They include TCC, so MODE=NONE without an item
    // list is answered with message 3032 and becomes MULTORADD.
    if (d.mode == DECOMP_MODE_NONE) {
        for (int f : {DECOMP_TCC, DECOMP_SIC, DECOMP_TCS, DECOMP_SC, DECOMP_IC, DECOMP_SA, DECOMP_PCSA})
            if (d.components[f]) {
                host_message(719, 3032);  // "MODE=NONE does not allow the selected ..."
                d.mode = DECOMP_MODE_MULTORADD;
                break;
            }
    }
    d.ma_kind = 1;
    d.criterion = 1;
    const ZTSSLOT& lambda = main_slot(s, SLOT_DECOMP_LAMBDA);
    if (given(lambda)) {
        d.lambda = number(lambda);
        an.decomp_given = d.given = 1;
    } else {
        // 1600 applies only if TC or CC is selected; otherwise a missing value marks that no
        // lambda is in use.
        d.lambda = (d.components[DECOMP_TC] || d.components[DECOMP_CC]) ? 1600.0 : missing_value();
    }
    // TRANSPOSE= and NPERIODS= set only an.decomp_given, whereas items and LAMBDA= set d.given as
    // well.
    an.decomp_nperiods = read_period_window(s, SLOT_DECOMP_TRANSPOSE, SLOT_DECOMP_NPERIODS, an.decomp_transpose,
                                            an.decomp_given, an.decomp_components, 3034, 3036, 3037);
}

void read_trend_options(ZTSPROC* s) {
    auto& an = s->an;
    const ZTSSLOT& items = main_slot(s, SLOT_TREND_ITEMS);
    if (given(items)) {
        an.trend_given = 1;
        read_items(items, kStatItems, 13, an.trend_stats, an.trend_count, KW_STAT_ALL, STAT_COUNT, -1,
                   "gettrend(): Unknown trend statistic", false, STAT_VAR);
    }
    if (an.trend_count == 0) default_stats(an.trend_stats, an.trend_count);
    // trend_count is the number of columns per period, so the defaults have to be filled in before
    // this call.
    an.trend_nperiods = read_period_window(s, SLOT_TREND_TRANSPOSE, SLOT_TREND_NPERIODS, an.trend_transpose,
                                           an.trend_given, an.trend_count, 3038, 3040, 3041);
}

void read_ssa_options(ZTSPROC* s) {
    auto& an = s->an;
    const ZTSSLOT& length = main_slot(s, SLOT_SSA_LENGTH);
    if (given(length)) {
        an.ssa_options_given = 1;
        // A length beyond the 32-bit range is replaced by 12 before any conversion to an integer.
        an.ssa_length = number(length) > 2147483647.0 ? 12 : code(length);
    } else {
        // Two full seasons, so seasonality 12 gives a length of 24.
        an.ssa_length = s->id.seasonality > 1 ? 2 * s->id.seasonality : 12;
    }
    const ZTSSLOT& threshold = main_slot(s, SLOT_SSA_THRESHOLD);
    if (given(threshold)) {
        an.ssa_options_given = 1;
        // Written as a percentage and kept as a fraction: 90 becomes 0.9, which is also the
        // default.
        an.ssa_threshold = number(threshold) / 100.0;
    } else {
        an.ssa_threshold = 0.9;
    }
    int centre = bit(s, SW_SSA_ADJUSTMEAN) ? 1 : 0;
    if (given(main_slot(s, SLOT_SSA_ADJUSTMEAN))) centre = code(main_slot(s, SLOT_SSA_ADJUSTMEAN)) ? 1 : 0;
    const ZTSSLOT& groups = main_slot(s, SLOT_SSA_GROUPS);
    int mode = 1;
    an.ssa_groups = 2;
    // GROUPS= is a list of lists, one inner list per group. Without it two groups are formed and
    // the members are split evenly.
    if (is_list(groups) && groups.value.count > 0) {
        mode = 2;
        an.ssa_groups = groups.value.count;
    }
    ZTSSSAOPT* record = nullptr;
    // The group calls hang on this condition, so they run only on a record that was created.
    if (create_ssa_options(s->pool1, an.ssa_length, an.ssa_groups, an.ssa_threshold, mode, centre, &record) < 0) {
        raise_rc(s, 1016);
        host_set_status(s->rc, 0);
    } else if (mode == 1) {
        split_ssa_groups_evenly(record);
    } else {
        for (int32_t g = 0; g < an.ssa_groups; ++g) {
            const ZTSSLOT& list = groups.elements.lists[g];
            // A rejected group is reported but does not raise the return code, and the remaining
            // groups are still read. The record counts groups from 0; messages 8041 and 8042 print
            // them from 1.
            int r = set_ssa_group_members(record, g, list.elements.numbers, list_count(list));
            if (r == -12)
                host_message(719, 8041, g + 1);  // "Group %d of GROUPS= has a ..."
            else if (r == -13)
                host_message(719, 8042, g + 1);  // "Group %d of GROUPS= lists a ..."
            else if (r != 0)
                host_message(719, 8040, g);  // "The GROUPS= list with index %d ..."
        }
    }
    an.ssa_nperiods = read_period_window(s, SLOT_SSA_TRANSPOSE, SLOT_SSA_NPERIODS, an.ssa_transpose,
                                         an.ssa_options_given, an.ssa_groups, 3042, 3044, 3045);
    an.ssa = record;
}

// Runs in fixed stages: count the statements and listed variables, create pools and arrays of that
// size, read the options, split the series into analysis and cross lists, then drop requests the
// data cannot serve. Each stage uses results of the one before. A return with abort set leaves the
// later stages undone.
void process_statements(ZTSPROC* s) {
    if (s->ctx && s->ctx->parse_status != 0) {
        // The parser has reported the statement's error; what it could not read is
        // missing from the tree, and reading on would only add false errors.
        host_set_status(static_cast<int>(s->ctx->parse_status), 0);
        s->abort = 1;
        return;
    }
    const ZTSSTMT* st = statement(s);

    // The tree is walked once just for counting, because the arrays below are allocated in one
    // piece before read_var_statements runs.
    int32_t statements = 0, listed = 0;
    for (const ZTSVARNODE* node = st->first; node; node = node->next) {
        ++statements;
        listed += list_count(node->opts->slot[VAR_SLOT_VARIABLES]);
    }
    s->an.statement_count = statements;
    if (listed < 1) error(s, 3005, 2000);

    s->pool1 = host_pool_create(0, 1024, 6);
    s->pool2 = host_pool_create(0, 1024, 6);
    bool lost = shortfall(s);
    if (!s->pool1 || !s->pool2) {
        // shortfall() has already raised 1016 if it found something; this covers a null pool the
        // host did not count.
        if (!lost) {
            raise_rc(s, 1016);
            host_set_status(s->rc, 0);
        }
        s->abort = 1;  // nothing can be read without the pools
        return;
    }
    s->an.statements = static_cast<ZTSVARSTMT*>(
        pool_alloc(s->pool1, std::max<int64_t>(statements, 1) * sizeof(ZTSVARSTMT), POOL_PROC_ARRAY));
    s->series = static_cast<ZTSSERIES*>(
        pool_alloc(s->pool1, std::max<int64_t>(listed, 1) * sizeof(ZTSSERIES), POOL_PROC_ARRAY));
    s->series_status = static_cast<double*>(pool_alloc(s->pool1, std::max<int64_t>(listed, 1) * 8, POOL_PROC_ARRAY));
    s->kept_desc = static_cast<ZTSKEPTDESC*>(
        pool_alloc(s->pool1, std::max<int64_t>(listed, 1) * sizeof(ZTSKEPTDESC), POOL_PROC_ARRAY));
    // shortfall() stands first so that it is evaluated, and reports, even if one of the pointers
    // is null.
    if (shortfall(s) || !s->an.statements || !s->series || !s->series_status || !s->kept_desc) {
        s->abort = 1;
        return;
    }

    read_proc_options(s);
    // Has to precede the DECOMP, TREND and SSA readers: it sets time_checks_failed, which
    // nperiods_rule tests before it counts from START= to END=.
    check_time_options(s);
    read_decomp_options(s);
    read_corr(s);
    read_crosscorr(s);
    read_trend_options(s);
    read_season(s);
    read_ssa_options(s);
    read_var_statements(s);
    read_spectra(s);

    // accumulation given per variable
    if (s->id.id_given && s->id.accumulate == 0) {
        // If every series has its own accumulation, the common setting becomes 100, and being
        // non-zero it lets trend statistics through below. A mixture brings warning 3010 and
        // leaves 0, so trend requests are dropped.
        int with = 0, without = 0;
        for (int32_t i = 0; i < s->nseries; ++i) (s->series[i].stmt->accumulate ? with : without)++;
        if (with && without)
            warning(s, 3010);
        else if (with)
            s->id.accumulate = 100;
    }
    if (s->nseries < 1) error(s, 3008, 1008);

    // Both lists get room for all series, since a series of kind BOTH enters each of them.
    s->var_list = static_cast<int32_t*>(pool_alloc(s->pool1, std::max(s->nseries, 1) * 4, POOL_PROC_ARRAY));
    s->cross_list = static_cast<int32_t*>(pool_alloc(s->pool1, std::max(s->nseries, 1) * 4, POOL_PROC_ARRAY));
    if (shortfall(s) || !s->var_list || !s->cross_list) {
        s->abort = 1;
        return;
    }
    int32_t nv = 0, nc = 0;
    for (int32_t i = 0; i < s->nseries; ++i) {
        // The lists hold indices into s->series: kinds VAR, BOTH, CROSSVAR give var_list 0, 1 and
        // cross_list 1, 2.
        int kind = s->series[i].stmt->kind;
        if (kind == STMT_KIND_VAR || kind == STMT_KIND_BOTH) s->var_list[nv++] = i;
        if (kind == STMT_KIND_CROSSVAR || kind == STMT_KIND_BOTH) s->cross_list[nc++] = i;
    }
    s->nvar = nv;
    s->ncross = nc;

    auto& r = s->req;
    if (s->nseries <= 1) drop_cross_requests(s);
    if ((r.print_trends || s->ds[DS_OUTTREND].handle) && s->id.accumulate == 0) {
        host_message(719, 3011);                                 // "Trend statistics need ACCUMULATE= on the ..."
        if (s->ds[DS_OUTTREND].handle) host_message(719, 3012);  // "The OUTTREND= data set is not ..."
        requests::drop_requests(s, requests::Need::Trends);
        raise_rc(s, 4);
        s->ds[DS_OUTTREND].handle = nullptr;
    }
    if ((r.print_seasons || s->ds[DS_OUTSEASON].handle) && s->id.season_length <= 1) {
        host_message(719, 3014);                                  // "Season statistics need a seasonality greater ..."
        if (s->ds[DS_OUTSEASON].handle) host_message(719, 3015);  // "The OUTSEASON= data set is not ..."
        requests::drop_requests(s, requests::Need::SeasonStats);
        raise_rc(s, 4);
        s->ds[DS_OUTSEASON].handle = nullptr;
    }
    if (s->id.season_length <= 1) drop_decomposition_requests(s);

    // Evaluated only after the drops above, so requests and data sets just cancelled no longer
    // count. stats_mode is 0 for neither, 1 for seasons, 2 for trends and 3 for both.
    bool seasons = r.print_seasons || s->ds[DS_OUTSEASON].handle;
    bool trends = r.print_trends || s->ds[DS_OUTTREND].handle;
    s->group.stats_mode = (seasons ? 1 : 0) + (trends ? 2 : 0);
    r.print_none = !(r.print_descstats || r.print_summary || r.print_trends || r.print_seasons || r.print_decomp ||
                     r.print_ssa || r.print_internal);
    // print_internal is left out here although print_none includes it, so a summary printed along
    // with internal output still counts as summary only.
    r.summary_only =
        r.print_summary && !(r.print_descstats || r.print_trends || r.print_seasons || r.print_ssa || r.print_decomp);
    // Comes after the drops, so that cancelled requests are already gone when the plots are
    // resolved.
    requests::resolve_plot_requests(s);
    if (s->rc > 4) host_set_status(s->rc, 0);
}
