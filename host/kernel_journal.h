// Kernel message journals of the substitute host.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "records.h"

namespace host {

// A new empty journal (what host_journal_create hands out).
ZTSOBJECT* make_journal();

// Leaves the status a host extension failed with in a journal made by make_journal
// (what its last-status routine then delivers).
void journal_set_status(ZTSOBJECT* journal, int32_t status);

// The entries of a journal made by make_journal, as (level, text).
std::vector<std::pair<int32_t, std::u16string>> journal_entries(ZTSOBJECT* journal);

}  // namespace host

namespace host {
// The kernel catalogue's UTF-16 format of a message code; null for a code without text.
const char16_t* kernel_catalogue_text(uint32_t code);
}  // namespace host
