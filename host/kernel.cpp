// The kernel object and its national-language object. Every slot is filled; the
// journal operations are made real by the journal family.
#include "host/extensions.h"
#include "host/host.h"

namespace host {

namespace {

int nls_encoding(ZTSOBJECT*, int* number) {
    if (number) *number = current().record()->nls->encoding_number;
    return 0;
}

}  // namespace

void install_kernel_objects(KernelTables& k) {
    k.nls.set(NLS_SLOT_ENCODING, reinterpret_cast<void*>(&nls_encoding));
    install_kernel_journal(k);
    install_extension_loader(k);
    install_kernel_pools(k);
}

}  // namespace host
