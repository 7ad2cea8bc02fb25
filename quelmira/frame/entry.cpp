// Entry points and the static records the host reads.
#include "frame/abi/entry.h"

#include <cstring>

#include "frame/host_calls.h"

namespace {

int returns_one() { return 1; }
int returns_one_too() { return 1; }
int entry_service() { return host_entry_service(); }

const char kRelease[] = "1.0";
const char kBuildPath[] = "velmoranth/quelmira";
const char kEmpty[] = "";
const char kSuite[] = "zeq";
const char kVersionWord[] = "version";
const char kSeparator[] = "::";
// Short texts kept in scrambled form (each byte exclusive-or 0x2A).
const char kScrambledA[] = {'Z' ^ 0x2A, 'E' ^ 0x2A, 'Q' ^ 0x2A, 0};
// The closing 0 is left out of the exclusive-or, so the scrambled text still ends like any C
// string.
const char kScrambledB[] = {'T' ^ 0x2A, 'S' ^ 0x2A, 0};
const char kScrambledC[] = {'1' ^ 0x2A, '0' ^ 0x2A, '0' ^ 0x2A, 0};
const char kKeyRevision[] = "revision=                                                       ";
const char kKeyPlatform[] = "platform=                                                       ";
const char kPlatform[] = "LX64";
// Both keys are padded with blanks to 64 characters; the 65th byte is the terminator.
static_assert(sizeof(kKeyRevision) == 65 && sizeof(kKeyPlatform) == 65);

const ZTSMODULE kModule = {
    0,
    0xFFFF,
    1024,
    1024,
    {'q', 'u', 'e', 'l', 'm', 'i', 'r', 'a'},
    0,
    &run_procedure,
    3,
    9683,
    37852093,
    15,
    &returns_one,
    &entry_service,
    &returns_one_too,
    3,
    {},
};

const char kNotice[] = "quelmira time-series procedure module";

// The record points into itself: its modules member is the list at the end, closed by a null
// pointer.
const ZTSIMAGE kImage = {
    {
        {'Q', 'O', 'X', '_', 'I', 'm', 'a', 'g', 'e', '_', 'I', 'n',
         'f', 'o', 'r', 'm', 'a', 't', 'i', 'o', 'n', '=', 0,   0},
        QM_IMAGE_TAG,
        8,
        "1.0",
        "1.0",
        "Dec 15 2026",
    },
    kImage.modules,
    kNotice,
    "001",
    {&kModule, nullptr},
};

// The fourth word is an integer carried in a pointer slot, so a reader must not dereference it.
const void* const kVersion[QM_VERSION_WORDS] = {
    kRelease,     kBuildPath,   kEmpty,       reinterpret_cast<const void*>(uintptr_t{1796860800}),
    kSuite,       kScrambledA,  kSuite,       kScrambledB,
    kEmpty,       kVersionWord, kSeparator,   kEmpty,
    kKeyRevision, kScrambledC,  kKeyPlatform, kPlatform,
};

}  // namespace

// Must run before the first host_ call, because service_entry reads globals().host without a null
// test. A null host is accepted here and leaves the kernel null too.
QM_EXPORT const ZTSIMAGEINFO* mcn_main(ZTSHOST* host, void* cookie) {
    qm::ModuleGlobals& g = qm::globals();
    g.host = host;
    g.cookie = cookie;
    g.kernel = host ? host->kernel : nullptr;
    return &kImage.info;
}

// Copies the pointers, not the texts behind them. The buffer needs room for QM_VERSION_WORDS
// pointers, and the texts stay in this module's static storage.
QM_EXPORT int qjvercn1(void* buffer) {
    std::memcpy(buffer, kVersion, sizeof kVersion);
    return 0;
}

int handle_dll_entry() { return 1; }
