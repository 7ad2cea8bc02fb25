// The run state of one procedure step. It is zero-filled when the step starts and
// passed as the first argument to every routine of the procedure.
#pragma once
#include <cstdint>

#include "analyses/decomp.h"
#include "delivery/dlv.h"
#include "frame/abi/records.h"
#include "frame/abi/zintspec.h"
#include "frame/dsslot.h"
#include "frame/fields.h"
#include "frame/statements.h"
#include "indb/code_text.h"
#include "indb/setup_record.h"
#include "series/current.h"
#include "series/group.h"

struct ZTSSSAOPT;
struct ZTSACF;
struct ZTSCCF;
struct ZTSSSA;
struct ZTSFREQ;
struct ColumnStore;
struct ZTSDFIT;
struct ZTSXML;
struct ZTSSTMT;
struct ZTSCTX;

// The descriptive statistics that the analysis computed for one series of the
// current BY group, kept for the printed output; `computed` is 0 when the analysis
// did not compute them from the values the printing reads back.
struct ZTSKEPTDESC {
    ZTSDESCSTAT desc;
    uint8_t computed;
};

struct ZTSPROC {
    // 1. ID and interval settings
    struct {
        uint8_t id_given;
        ZTSNAME interval_name;
        char align;  // 'B', 'M' or 'E'
        uint8_t boundary_start;
        uint8_t boundary_end;
        uint8_t notsorted;
        int32_t seasonality;
        int32_t season_mode;
        double start;
        char start_kind;  // 'd', 's' or 0
        double end;
        char end_kind;
        uint8_t is_datetime;
        ZTSNAME acc_name;
        ZTSLABEL acc_label;
        int32_t accumulate;
        uint8_t accumulate_given;
        int32_t setmissing;
        double setmissing_value;
        uint8_t setmissing_given;
        int32_t zeromiss;
        uint8_t zeromiss_given;
        ZINTSPEC interval;
        int32_t season_length;
        ZTSNAME format_name;
        int16_t format_width;
        int16_t format_short_width;
        int32_t format_handle;
        uint8_t format_given;
        ZTSFIELD<40> format_text;
        ZTSFIELD<64> interval_text;  // INTERVAL= as written
        uint8_t time_checks_failed;  // START=/END= do not fit the interval (no NPERIODS rule)
    } id;

    // 2. Analysis statement settings
    struct ZTSANSET {
        uint8_t decomp_given;
        ZTSDECOMPOPT decomp;
        int32_t decomp_components;
        uint8_t decomp_transpose;
        int32_t decomp_nperiods;
        uint8_t corr_given;
        ZTSACFOPT corr;
        uint8_t corr_transpose;
        int32_t nlag;
        int32_t nlags;
        int32_t nparms;
        int32_t* lags;
        uint8_t cross_given;
        ZTSCCFOPT cross;
        uint8_t cross_transpose;
        int32_t cross_nlag;
        int32_t cross_nlags;
        int32_t* cross_lags;
        uint8_t trend_given;
        uint8_t trend_transpose;
        int32_t trend_nperiods;
        int32_t trend_count;
        uint8_t trend_stats[14];
        uint8_t season_given;
        uint8_t season_transpose;
        int32_t season_count;
        uint8_t season_stats[14];
        uint8_t ssa_options_given;
        uint8_t ssa_transpose;
        int32_t ssa_length;
        double ssa_threshold;
        int32_t ssa_groups;
        int32_t ssa_nperiods;
        ZTSSSAOPT* ssa;
        ZTSVARSTMT* statements;
        int32_t statement_count;
        uint8_t spectra_given;
        uint8_t spectra_out[6];
        uint8_t spectra_adjustmean;
        int32_t kernel;
        uint8_t c_given;
        uint8_t expon_given;
        int32_t weights_count;
        double* weights;
        double c_value;
        double expon_value;
        double alpha;
    } an;

    // 3. Request bytes
    struct {
        uint8_t maxvarlength, sortnames, label, debug, debugd, debugx;
        // PRINT= and the plot requests, one byte each (frame/abi/plot_requests.def)
#define QM_REQUEST(option, item, words, sub, bit, byte, ...) uint8_t byte;
#define QM_REQUEST_BYTE(byte) uint8_t byte;
#include "frame/abi/plot_requests.def"
        double periodogram_minperiod, periodogram_maxfreq, spectrum_minperiod, spectrum_maxfreq;
    } req;

    // 4. Memory
    uint32_t failed_allocations;
    ZTSPOOL* pool1;        // statement arrays, lags, SSA options, series lists
    ZTSPOOL* reservation;  // observation memory reservation
    ZTSPOOL* pool2;        // per-period arrays

    // 5. Data set slots
    ZTSDSLOT ds[DS_COUNT];

    // 6. XML
    uint8_t xmlinfo_given;
    char xmlinfo_fileref[8];
    uint8_t xmltree_given;
    char xmltree_fileref[8];
    ZTSXML* xml;

    // 7. Step-wide working fields
    uint8_t xml_all, xml_timeid, xml_variables, xml_descstats;
    void* store_a;
    void* store_b;
    ColumnStore* columns;  // the group's raw rows in file A, with several series
    ZTSNAME id_name;
    ZTSLABEL id_label;

    // 8. BY-group block
    ZTSGROUP group;

    // 9. Analysis objects
    ZTSDECOMP* decomp;
    ZTSACF* acf;
    ZTSCCF* ccf;
    ZTSSSA* ssa_state;
    void* spectra;  // unused; the run state keeps its size
    ZTSFREQ* freq;
    ZTSDFIT* dfit;

    // 10. Current series
    ZTSCUR cur;

    // 11. Series and lists
    int32_t nseries;
    ZTSSERIES* series;
    double* series_status;
    ZTSKEPTDESC* kept_desc;  // one per series
    int32_t nvar;
    int32_t* var_list;
    int32_t ncross;
    int32_t* cross_list;
    int32_t nby;
    int32_t* by_vars;
    int32_t index_groups;

    // 12. Output delivery
    ZTSDLV dlv;

    // 13. Message limits and counters
    int32_t max_error;
    int32_t max_data_error;
    int32_t data_errors;
    int32_t series_processed;
    int32_t series_failed;
    int32_t fail_trend, fail_season, fail_sum, fail_freq, fail_decomp, fail_ssa, fail_spectra, fail_corr,
        fail_crosscorr;
    int32_t analysis_errors;
    uint8_t accumulate_hint_given;  // the hint to ACCUMULATE= followed a repeated time ID

    // 14. In-database state
    struct {
        uint8_t relay;
        int32_t sqlgeneration;   // a ZSQL_GEN_ value (indb/accumulation.h)
        uint8_t dbms;            // the input's engine is TERADATA
        uint8_t udf;             // QOX_PARSEDINTNX is published
        int32_t mode;            // a ZSQL_MODE_ value (indb/accumulation.h)
        int32_t must;            // ZSQL_GEN_DBMUST with DBMUST, else 0
        int32_t mode_in_effect;  // set by the driver after the attempt
        ZSQLUSE use;             // the set-up record of DATA=
        ZSQLBUF connect;         // connect statement of the program
        ZSQLBUF program;         // the whole program
        char libref[8];          // library of DATA=, blank-padded
        void* readback;          // the accumulated table once read back
        void* subsession;        // KWRSQL
        ZINTSPEC interval;       // interval copy, adjusted on the plain road
    } indb;

    // 15. Step control
    int32_t stop;
    int32_t rc;

    // Frame bookkeeping: the parse result and the step-abort flag. A set-up failure
    // that leaves nothing to continue with sets abort; the driver then skips the
    // BY-group loop and still runs the finishing steps.
    ZTSCTX* ctx;
    void* grammar;
    int32_t abort;
};

// 100-level codes when the BY statement lists variables, 1000-level otherwise.
inline int by_code(const ZTSPROC* s, int base) { return s->nby > 0 ? base : base + 900; }
inline void raise_rc(ZTSPROC* s, int code) {
    if (code > s->rc) s->rc = code;
}

// The analysis statement settings block of the run state.
using ZTSANSET = decltype(ZTSPROC::an);
