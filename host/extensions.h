// Host extensions that the kernel object loads by name (kernel slot 9), and the
// interval-store extension "qjecintc" among them (the table services "qjedcm" are
// in database/qjedcm.h).
#pragma once
#include <cstdint>
#include <string>

#include "host/host.h"
#include "interval_store.h"
#include "records.h"

namespace host {

// The interval store's interface maker (slot 1 of "qjecintc").
void* make_interval_store(ZTSEXTENSION* extension, ZTSOBJECT* journal);

// The store's operation table; tests may replace single operations and must put
// the saved ones back.
void** interval_store_ops();
// Test switch: false makes the store keep no table (look-ups give key length 0).
void set_interval_store_keeps_tables(bool keep);

// Installs kernel slot 9.
void install_extension_loader(KernelTables& k);

}  // namespace host
