// Settings of the analysis statements and of the VAR and CROSSVAR statements, and
// the analysis variables, as the statement readers leave them in the run state.
#pragma once
#include <cstdint>

#include "frame/abi/dlvobj.h"

#include "frame/fields.h"

// What a VAR or CROSSVAR statement's series are analysed as.
enum : uint8_t {
    STMT_KIND_BOTH = 0,  // without both VAR and CROSSVAR statements
    STMT_KIND_VAR = 1,
    STMT_KIND_CROSSVAR = 2,
};

// Settings of one VAR or CROSSVAR statement.
struct ZTSVARSTMT {
    int32_t group;  // INDEX=; 0 when absent
    uint8_t kind;   // STMT_KIND_
    ZTSNAME acc_name;
    ZTSLABEL acc_label;
    int32_t accumulate;  // 0 NONE ... 13 NMISS
    uint8_t accumulate_given;
    // the database counted (NOBS, N, NMISS) and the procedure takes each period's
    // count as it comes: a period without rows between the first and the last counts 0
    uint8_t counted_in_database;
    int32_t setmissing;  // keyword code, 100 for a number
    double setmissing_value;
    uint8_t setmissing_given;
    int32_t zeromiss;  // 0 NONE, 1 LEFT, 2 RIGHT, 3 BOTH
    uint8_t zeromiss_given;
    ZTSNAME transform_name;
    ZTSLABEL transform_label;
    int32_t transform;  // 0 NONE, 1 LOG, 2 SQRT, 3 LOGISTIC, 4 BOXCOX
    double boxcox;
    uint8_t transform_given;
    int32_t dif_count;
    int32_t* dif;
    int32_t sdif_count;
    int32_t* sdif;
    int32_t* lags;  // DIF= lags, then SDIF= orders times the seasonality
    int32_t lag_count;
};

// One analysis variable.
struct ZTSSERIES {
    uint32_t variable;
    ZTSNAME name;
    ZTSLABEL label;
    int32_t first_index;  // first and last kept-observation index with a value
    int32_t last_index;
    double first_time;  // first and last time ID with a value
    double last_time;
    int32_t span;
    int32_t nonmissing;
    int32_t missing;
    ZDLVREF series_ref;  // data reference of the printed series (0 none)
    ZTSVARSTMT* stmt;
};

// CORR settings.
struct ZTSACFOPT {
    uint8_t given;
    uint8_t out[24];  // LAG N ACOV ACF ACFSTD ACF2STD ACFNORM ACFPROB ACFLPROB PACF PACFSTD PACF2STD
                      // PACFNORM PACFPROB PACFLPROB IACF IACFSTD IACF2STD IACFNORM IACFPROB IACFLPROB
                      // WN WNPROB WNLPROB
    int32_t count;
};

// CROSSCORR settings.
struct ZTSCCFOPT {
    uint8_t given;
    uint8_t demean;  // always 1
    uint8_t out[9];  // LAG N CCOV CCF CCFSTD CCF2STD CCFNORM CCFPROB CCFLPROB
    int32_t count;
};

// Statistic flags of TREND and SEASON, in their order.
enum : int {
    STAT_NOBS = 0,
    STAT_N,
    STAT_NMISS,
    STAT_SPARE,
    STAT_MIN,
    STAT_MAX,
    STAT_RANGE,
    STAT_SUM,
    STAT_MEAN,
    STAT_USS,
    STAT_CSS,
    STAT_VAR,
    STAT_STDDEV,
    STAT_MEDIAN,
    STAT_COUNT
};

// The keyword name and catalogue label of an accumulation code: 0, or -1 for a code
// outside 0 to 13.
int get_accumulation_name(int code, ZTSNAME* name, ZTSLABEL* label);

struct ZTSPROC;
int read_var_statements(ZTSPROC* s);
void read_proc_options(ZTSPROC* s);
void read_decomp_options(ZTSPROC* s);
void read_trend_options(ZTSPROC* s);
void read_ssa_options(ZTSPROC* s);
