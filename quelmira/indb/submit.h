// Services of the in-database road that talk to the host's code submission or to the
// database's function dictionary: running a host-language program in a sub-session
// with its log lines relayed, checking that functions the procedure needs are
// published, and the information reports the debug words ask for.
#pragma once
#include <cstdint>

struct ZSQLUSE;

// Runs a program (length -1: up to the terminator) in a sub-session "ZSQL": its
// completion status (0 success), 1 for a null or empty text, 1012 when a host call
// failed. Unless no_relay is set the sub-session's log lines go through
// zsql_relay_log_line.
int zsql_submit_code(const char* text, int64_t length, int no_relay);

// The relay installed during a run: lines of kind 'n' (the echoed program) are
// dropped, every other line is written to the log as it stands.
void zsql_relay_log_line(void* routing, int kind, const char* text, int length);

// Message levels of zsql_check_udfs (else level 1, an error).
inline constexpr uint32_t kUdfNoteLevel = 0x400000;
inline constexpr uint32_t kUdfWarningLevel = 0x200000;
// Counts the named functions (single-quoted names separated by commas, as written
// into SQL: "'QOX_PARSEDINTNX'") that the database has not published and explains
// what is missing: 0 when all are published, -1 when the check failed.
int zsql_check_udfs(ZSQLUSE* use, const char* names, uint32_t flags);

// The reports the debug words sql_user, sql_database, sql_table, qox_put,
// qox_put_args and qox_all ask for, each a small program printing a dictionary answer.
void zsql_print_info_reports(ZSQLUSE* use);
