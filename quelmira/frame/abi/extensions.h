// Host extensions loaded by name through kernel slot 9: the interval store
// ("qjecintc", interval_store.h) and the table services ("qjedcm", table_services.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "records.h"

// Slot 1 of an extension's function table makes its interface:
// (extension, journal) -> interface or null.
struct ZTSEXTENSION;
using ZTSEXTRELEASEFN = int32_t (*)(ZTSEXTENSION* extension);
using ZTSEXTCREATEFN = void* (*)(ZTSEXTENSION* extension, ZTSOBJECT* journal);
enum : int { ZTSEXT_SLOT_CREATE = 1 };
struct ZTSEXTENSION {
    void* reserved00;
    void* reserved08;
    ZTSEXTRELEASEFN release;  // 0x10
    uint8_t reserved18[0x48 - 0x18];
    void* const* fns;  // 0x48
};
static_assert(offsetof(ZTSEXTENSION, release) == 0x10);
static_assert(offsetof(ZTSEXTENSION, fns) == 0x48);

// Kernel slot 9: (kernel, UTF-16 name, length in units, journal) -> extension or null.
enum : int { KERNEL_SLOT_LOAD_EXTENSION = 9 };
using ZTSKLOADEXTFN = ZTSEXTENSION* (*)(ZTSOBJECT* kernel, const char16_t* name, int64_t length, ZTSOBJECT* journal);
