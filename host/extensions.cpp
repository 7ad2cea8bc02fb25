// The extension loader of the kernel object: a table of the extensions it can load
// by name, each created through its function table, and their release; the
// interval-store extension "qjecintc" is listed here.
#include "host/extensions.h"

#include <string>

#include "host/database/qjedcm.h"

namespace host {

namespace {

// One named extension: the routine that makes its interface (slot 1 of the
// extension's function table).
struct ExtensionEntry {
    const char16_t* name;
    ZTSEXTCREATEFN create;
};

// The named extensions; another name loads nothing.
const ExtensionEntry kExtensions[] = {
    {u"qjecintc", &make_interval_store},
    {u"qjedcm", &db::make_table_services},
};

int32_t extension_release(ZTSEXTENSION* extension);

void* const* extension_fns(ZTSEXTCREATEFN create) {
    // one function table per named extension, slot 1 making its interface
    static void* tables[sizeof kExtensions / sizeof kExtensions[0]][4] = {};
    for (size_t i = 0; i < sizeof kExtensions / sizeof kExtensions[0]; ++i) {
        if (kExtensions[i].create == create) {
            tables[i][ZTSEXT_SLOT_CREATE] = reinterpret_cast<void*>(create);
            return tables[i];
        }
    }
    return nullptr;
}

int32_t extension_release(ZTSEXTENSION* extension) {
    delete extension;
    return 0;
}

ZTSEXTENSION* load_extension(ZTSOBJECT*, const char16_t* name, int64_t length, ZTSOBJECT*) {
    if (name == nullptr || length <= 0) return nullptr;
    const std::u16string wanted(name, static_cast<size_t>(length));
    for (const ExtensionEntry& e : kExtensions) {
        if (wanted == e.name) {
            auto* x = new ZTSEXTENSION{};
            x->release = &extension_release;
            x->fns = extension_fns(e.create);
            return x;
        }
    }
    return nullptr;
}

}  // namespace

void install_extension_loader(KernelTables& k) {
    k.kernel.set(KERNEL_SLOT_LOAD_EXTENSION, reinterpret_cast<void*>(&load_extension));
}

}  // namespace host
