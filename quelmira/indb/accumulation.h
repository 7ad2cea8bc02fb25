// Accumulation inside the database: the decision whether the database accumulates
// the DATA= table, the SQL texts (START=/END= condition, select lists, the views
// elapsed_time and teraview), the host-language program that copies the accumulated
// rows into a WORK table through the sub-session "KWRSQL", and the read-back that
// makes that table the procedure's input.
//
// Two roads: with the database function QOX_PARSEDINTNX the database computes the
// period of every row; without it (plain SQL) the time ID becomes an elapsed count of
// seconds, minutes, hours, days, months or years since 1960, is aligned by modular
// arithmetic and turned back into a host value by the host's intnx.
#pragma once
#include <cstdint>
#include <string>

#include "frame/abi/zintspec.h"

struct ZTSPROC;
struct ZSQLBUF;

// Accumulation modes of the run state.
enum : int32_t {
    ZSQL_MODE_PROCEDURE = 0,  // the procedure accumulates
    ZSQL_MODE_FUNCTION = 1,   // the database, with QOX_PARSEDINTNX
    ZSQL_MODE_PLAIN = 2,      // the database, plain SQL
};
// SQLGENERATION indices: NONE 0, DBMS 1, ALL 2, DBMUST 3, anything else 4.
enum : int32_t { ZSQL_GEN_NONE = 0, ZSQL_GEN_DBMS = 1, ZSQL_GEN_ALL = 2, ZSQL_GEN_DBMUST = 3, ZSQL_GEN_OTHER = 4 };

// Failure statuses of zsql_run_accumulation.
inline constexpr int32_t kZsqlNotTeradata = static_cast<int32_t>(0x8000080bu);
inline constexpr int32_t kZsqlProgramFailed = static_cast<int32_t>(0x80000809u);
inline constexpr int32_t kZsqlNoMemory = 1016;

// Decides once per step; fills the run state's in-database block. Always 0.
int zsql_decide_accumulation(ZTSPROC* s);
// The START=/END= condition on the time ID (nothing when both are missing).
void zsql_build_time_range(ZSQLBUF* out, ZTSPROC* s);
// The select list evaluated in the database (inner) and, when outer is given, the one
// that copies the view into the host. -1 when report is set and an ACCUMULATE= code
// has no SQL form (message 61 per such variable), else 0.
int zsql_build_select_list(ZSQLBUF* inner, ZSQLBUF* outer, ZTSPROC* s, int report);
// Builds and runs the program and reads its table back as the input: 0, or a status.
int zsql_run_accumulation(ZTSPROC* s);
// Frees the KWRSQL sub-session when there is one (the driver, after closing the table).
void zsql_free_subsession(ZTSPROC* s);

// ---- pieces, also for the tests

// The decision after the survey: `eligible` is its answer, `udf` that of the function
// check (1 published, 0 not, -1 not asked); the set-up record holds the rest.
void zsql_settle_decision(ZTSPROC* s, int eligible, int udf);
// Position of an SQLGENERATION value among NONE, DBMS, ALL, DBMUST (blank-padded,
// case-sensitive); 4 for any other value; a null value counts as empty.
int32_t zsql_sqlgeneration_index(const char* value);
// Mode and must flag of an eligible input from its SQLGENERATION index.
void zsql_mode_of_index(int32_t index, uint8_t udf, int32_t* mode, int32_t* must);
// Why an interval cannot be accumulated on a road (null when it can).
const char16_t* zsql_interval_declined(const ZINTSPEC& interval, int32_t mode);
// The interval copy of the plain road: weeks become days (multiplier 7m), quarters
// and shifted years months (3m, 12m). The name of its back-conversion (null when it has none).
void zsql_adjust_interval(ZINTSPEC* copy);
const char* zsql_backconversion_name(const ZINTSPEC& original);
// Builds the program into the run state's program text: the result of the inner select
// list (0, or -1 with message 61), or 1016 when a text could not be had.
int zsql_build_program(ZTSPROC* s);
// The program as listed: the connect statement's options masked.
std::string zsql_program_listing(const ZTSPROC* s);

// Quoting: a database identifier (every '"' doubled), a host name (as it stands when
// it is a plain host name, else a name literal), an SQL literal (every "'" doubled).
std::string zsql_identifier(const std::string& name);
std::string zsql_host_name(const std::string& name);
std::string zsql_literal(const std::string& text);
