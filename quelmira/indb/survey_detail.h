// Between the two phases of the eligibility survey (survey.cpp, column_types.cpp).
#pragma once

struct ZSQLUSE;

namespace zsql_survey {

// The second phase: column types and formatting-function probes; 1 when the record's
// reasons journal is empty at the end, else 0. Gives the variable list back.
int second_phase(ZSQLUSE* u);
// Gives the host's variable list of the second handle back, when the record holds one.
void release_variable_list(ZSQLUSE* u);

}  // namespace zsql_survey
