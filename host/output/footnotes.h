// The footnotes of a printed table, the same in the listing and the report.
#pragma once

#include <string>
#include <vector>

#include "host/output/store.h"

namespace host::out {

// The lines under a table, in the session encoding: of the dynamic variables its
// template sends, only those that tell a reader how the table was made, each in the
// host's words. A template the host does not list has none.
std::vector<std::string> table_footnotes(const Object& table);

}  // namespace host::out
