// The BY-group reader: reads every observation of the current BY group of DATA=
// into the group block, applies START= and END=, and builds the time axis.
#pragma once
#include <cstdint>

#include "frame/fields.h"

struct ZTSPROC;
struct ZINTSPEC;

// Reads the current BY group. The outcome is the stop flag (set: skip the group),
// the number of periods (0: nothing to analyse), the return code and the counts.
void read_by_group(ZTSPROC* s);

// The same reading with every row taken on its own, as for rows too wide for a read
// block: the answer read_by_group must give, which tests hold it to.
void read_by_group_row_by_row(ZTSPROC* s);

// Turns a failure of the time-ID indexing into one message of catalogue 882.
// 0 for code >= 0; 1020 after the message for a negative code. Any null pointer
// selects the short form of the message.
int32_t report_id_check_code(const ZTSNAME* id_name, const char* libref, const ZTSNAME* member,
                             const ZINTSPEC* interval, int32_t code);
