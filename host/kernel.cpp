// The kernel object and its national-language object. Every slot is filled; the
// journal operations are made real by the journal family.
#include <cstring>
#include <deque>

#include "host/extensions.h"
#include "host/host.h"
#include "host/transcoders.h"
#include "kernel_objects.h"

namespace host {

namespace {

// Supplies the kernel and national-language routines that are not journal or pool work, and fills
// the function tables they are called through. The installer stores each routine as an untyped
// pointer in its slot, so a routine's signature must match what callers of that slot expect. It
// then hands the same tables to the journal, extension and pool installers.
int nls_encoding(ZTSOBJECT*, int* number) {
    if (number) *number = current().record()->nls->encoding_number;
    return 0;
}

// Locales the host knows: language_TERRITORY of two letters each.
ZTSLOCALE* nls_create_locale(ZTSOBJECT*, const char* name, int64_t length) {
    // The length test comes first, so the fixed indexes below stay inside the name; "en_US"
    // passes, while "en" and "EN_us" give null.
    if (name == nullptr || length != 5 || name[2] != '_') return nullptr;
    for (int k : {0, 1})
        if (name[k] < 'a' || name[k] > 'z') return nullptr;
    for (int k : {3, 4})
        if (name[k] < 'A' || name[k] > 'Z') return nullptr;
    // A deque keeps its elements in place when it grows at the end, so locale pointers handed out
    // earlier stay valid. Asking for the same name again returns the same pointer.
    static std::deque<ZTSLOCALE> made;
    for (ZTSLOCALE& l : made)
        if (std::memcmp(l.name, name, 5) == 0) return &l;
    ZTSLOCALE l{};
    std::memcpy(l.name, name, 5);
    l.length = 5;
    made.push_back(l);
    return &made.back();
}

int encoding_description(ZTSOBJECT*, int32_t encoding, ZTSENCODINGDESC* d) {
    if (d == nullptr) return static_cast<int>(0x803fe808u);
    static const char* const kLatin1[5] = {"latin1", "Western (ISO)", "ISO-8859-1", "Latin 1", "1"};
    static const char* const kWindows[5] = {"wlatin1", "Western (Windows)", "windows-1252", "Windows Latin 1", "1"};
    const char* const* texts = encoding == kEncodingLatin1        ? kLatin1
                               : encoding == kEncodingWindows1252 ? kWindows
                                                                  : nullptr;
    // An unknown encoding fails here, before the caller's record is touched.
    if (texts == nullptr) return static_cast<int>(0x803fe808u);
    d->encoding_class = 1;
    for (int k = 0; k < 5; ++k) d->texts[k] = texts[k];
    return 0;
}

}  // namespace

void install_kernel_objects(KernelTables& k) {
    k.nls.set(NLS_SLOT_ENCODING, reinterpret_cast<void*>(&nls_encoding));
    k.nls.set(NLS_SLOT_CREATE_LOCALE, reinterpret_cast<void*>(&nls_create_locale));
    k.kernel.set(KERNEL_SLOT_ENCODING_DESCRIPTION, reinterpret_cast<void*>(&encoding_description));
    install_kernel_journal(k);
    install_extension_loader(k);
    install_kernel_pools(k);
}

}  // namespace host
