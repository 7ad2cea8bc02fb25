// The table-services extension "qjedcm".
#pragma once
#include "table_services.h"

namespace host::db {

// Slot 1 of the extension: a new environment handle, or null.
void* make_table_services(ZTSEXTENSION* extension, ZTSOBJECT* journal);

}  // namespace host::db
