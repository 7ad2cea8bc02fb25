// Records shared by the module and the host's interval-store extension "qjecintc":
// the period table, the registration, look-up and build records, the extension,
// store and journal heads, the session registry's entry table, and the name rule
// by which a custom interval's name with a multiplier and a shift finds its entry.
#pragma once
#include <cstddef>
#include <cstdint>

#include "extensions.h"
#include "records.h"

// ---- the period table ------------------------------------------------------------

struct ZINTCTAB;
using ZINTCTABRELEASEFN = int32_t (*)(ZINTCTAB* table);

// A period table as the store builds and owns it.  The fields after SEASON are the
// store's own: BEGIN's format from the build request and what the build found
// about the order of the rows.
struct ZINTCTAB {
    void* store_data;           // 0x00: the store's own
    ZINTCTABRELEASEFN release;  // 0x08: (table)
    uint8_t reserved10[0x1c - 0x10];
    int32_t rows;                // 0x1c: N
    double* begin;               // 0x20: N values
    double* end;                 // 0x28: N values, null without END
    double* season;              // 0x30: N values, null without SEASON
    char16_t format_name[32];    // 0x38: BEGIN's format name, UTF-16
    int32_t format_name_length;  // 0x78: 0 when BEGIN has no format
    int32_t format_width;        // 0x7c: the width, -1 when the variable's width is 0
    int32_t ascending;           // 0x80: 1 when every row has a BEGIN, the BEGINs (and
                                 //       the ENDs) ascend and no two rows overlap
    int32_t reserved84;
};
static_assert(offsetof(ZINTCTAB, release) == 0x08);
static_assert(offsetof(ZINTCTAB, rows) == 0x1c);
static_assert(offsetof(ZINTCTAB, begin) == 0x20);
static_assert(offsetof(ZINTCTAB, end) == 0x28);
static_assert(offsetof(ZINTCTAB, season) == 0x30);
static_assert(offsetof(ZINTCTAB, format_name) == 0x38);
static_assert(offsetof(ZINTCTAB, format_name_length) == 0x78);
static_assert(offsetof(ZINTCTAB, format_width) == 0x7c);

// ---- records exchanged with the store -----------------------------------------------

// Registration record and look-up result: three UTF-16 texts with their lengths
// (rooms of 32, 8 and 32 units; a member whose INTERVALDS token was longer than 32
// characters goes with length 33).
struct ZINTSTNAMES {
    char16_t* name;       // 0x00: name (registration) or key (look-up)
    int32_t name_length;  // 0x08
    int32_t reserved0c;
    char16_t* libref;       // 0x10
    int32_t libref_length;  // 0x18
    int32_t reserved1c;
    char16_t* member;       // 0x20
    int32_t member_length;  // 0x28
    int32_t reserved2c;
};
static_assert(sizeof(ZINTSTNAMES) == 0x30);
static_assert(offsetof(ZINTSTNAMES, libref) == 0x10);
static_assert(offsetof(ZINTSTNAMES, libref_length) == 0x18);
static_assert(offsetof(ZINTSTNAMES, member) == 0x20);
static_assert(offsetof(ZINTSTNAMES, member_length) == 0x28);

// Room of the name, libref and member texts (UTF-16 units).
enum : int32_t { ZINTST_NAME_ROOM = 32, ZINTST_LIBREF_ROOM = 32, ZINTST_MEMBER_ROOM = 32 };
// Longest libref and member the store accepts.
enum : int32_t { ZINTST_LIBREF_MAX = 8, ZINTST_MEMBER_MAX = 32 };

// Build request flags.
// NO_BEGIN: the data set was opened but its BEGIN could not be found or bound;
// NOT_OPENED: the data set could not be opened at all (the host has said why).
// With either, the store refuses the definition without fetching a row.
enum : uint32_t { ZINTST_HAS_END = 0x1, ZINTST_HAS_SEASON = 0x2, ZINTST_NO_BEGIN = 0x4, ZINTST_NOT_OPENED = 0x8 };
// The status of a definition that the store refused, after saying why in the log:
// what the store refuses once stays refused for the session, and whoever meets this
// status reports nothing more and reads none of the definition's rows.
inline constexpr int32_t kZintStRowsRefused = static_cast<int32_t>(0x8001c80cu);

// Build request (64 bytes).
struct ZINTSTBUILD {
    uint32_t flags;          // 0x00: ZINTST_HAS_...
    int32_t rows;            // 0x04: the data set's row count
    const char16_t* libref;  // 0x08
    int32_t libref_length;   // 0x10
    int32_t reserved14;
    const char16_t* member;  // 0x18
    int32_t member_length;   // 0x20
    int32_t reserved24;
    const char16_t* format_name;  // 0x28: null when BEGIN has no format
    int32_t format_name_length;   // 0x30
    int32_t format_width;         // 0x34: -1 when the variable's width is 0
    int32_t format_width2;        // 0x38
    int32_t reserved3c;
};
static_assert(sizeof(ZINTSTBUILD) == 64);
static_assert(offsetof(ZINTSTBUILD, libref) == 0x08);
static_assert(offsetof(ZINTSTBUILD, member) == 0x18);
static_assert(offsetof(ZINTSTBUILD, format_name) == 0x28);
static_assert(offsetof(ZINTSTBUILD, format_name_length) == 0x30);
static_assert(offsetof(ZINTSTBUILD, format_width) == 0x34);
static_assert(offsetof(ZINTSTBUILD, format_width2) == 0x38);

// The row-fetch routine the store calls during a build: (fetch context, request,
// table under construction) -> 0, or a failure status that ends the build.
using ZINTSTFETCHFN = int32_t (*)(void* context, ZINTSTBUILD* request, ZINTCTAB* table);

// A host callback: a closure whose first word is the routine.
struct ZTSCLOSURE {
    void* routine;
    void* owner;
    void* cookie;
};

// ---- the store interface, the extension and the journal head --------------------

struct ZINTSTORE;
enum : int {
    ZINTST_OP_BUILD = 2,
    ZINTST_OP_GET_TABLE = 4,
    ZINTST_OP_REGISTER = 5,
    ZINTST_OP_LOOK_UP = 6,
    ZINTST_OP_IS_REGISTERED = 7,
    ZINTST_OP_COUNT = 8,
};
using ZINTSTBUILDFN = int32_t (*)(ZINTSTORE* store, ZINTSTBUILD* request, ZTSCLOSURE* fetch, void* context,
                                  ZTSOBJECT* journal);
using ZINTSTGETFN = int32_t (*)(ZINTSTORE* store, const char16_t* key, int32_t key_length, ZINTCTAB** table);
using ZINTSTREGISTERFN = int32_t (*)(ZINTSTORE* store, const ZINTSTNAMES* registration);
using ZINTSTLOOKUPFN = int32_t (*)(ZINTSTORE* store, const char16_t* name, int32_t name_length, int64_t multiplier,
                                   int64_t shift_minus_one, ZINTSTNAMES* result, void** out_a, void** out_b);
using ZINTSTISREGFN = int32_t (*)(ZINTSTORE* store, const char16_t* name, int32_t name_length, int64_t* info);
using ZINTSTRELEASEFN = int32_t (*)(ZINTSTORE* store);

struct ZINTSTORE {
    void* reserved00;
    void* reserved08;
    ZINTSTRELEASEFN release;  // 0x10
    void* const* ops;         // 0x18: ZINTST_OP_...
};
static_assert(offsetof(ZINTSTORE, release) == 0x10);
static_assert(offsetof(ZINTSTORE, ops) == 0x18);

// The head every journal of host_journal_create carries besides its function table.
inline constexpr uint32_t kJournalValidMarker = 0x66666666u;
using ZTSJRELEASEFN = int32_t (*)(ZTSOBJECT* journal);
using ZTSJLASTSTATUSFN = int32_t (*)(ZTSOBJECT* journal, int32_t* status);
struct ZTSJOURNALHEAD {
    void* const* fns;  // 0x00
    void* reserved08;
    ZTSJRELEASEFN release;  // 0x10
    uint8_t reserved18[0x70 - 0x18];
    uint32_t marker;  // 0x70: kJournalValidMarker
    uint32_t reserved74;
    ZTSJLASTSTATUSFN last_status;  // 0x78: 0 when the status was delivered
};
static_assert(offsetof(ZTSJOURNALHEAD, release) == 0x10);
static_assert(offsetof(ZTSJOURNALHEAD, marker) == 0x70);
static_assert(offsetof(ZTSJOURNALHEAD, last_status) == 0x78);

// ---- the session registry's entry table -------------------------------------------

// Entry index = block << 16 | slot.  The table hangs from the session object.
enum : int32_t { ZTSREG_BLOCK_SLOTS = 256 };
struct ZTSREGSLOT {
    void* object;
    ZTSCLOSURE* destructor;  // called as (session object, entry index)
};
struct ZTSREGBLOCK {
    ZTSREGSLOT slots[ZTSREG_BLOCK_SLOTS];
};
struct ZTSREGTABLE {
    ZTSREGBLOCK** blocks;
    int32_t block_count;
    int32_t reserved0c;
};
using ZTSREGDESTRUCTORFN = void (*)(void* session_object, int32_t index);

// The object of a registry entry, or null.
inline void* registry_entry_object(const ZTSREGTABLE* table, int32_t index) {
    if (table == nullptr || index < 0) return nullptr;
    const int32_t block = index >> 16, slot = index & 0xffff;
    if (block >= table->block_count || slot >= ZTSREG_BLOCK_SLOTS || table->blocks[block] == nullptr) return nullptr;
    return table->blocks[block]->slots[slot].object;
}

// ---- the custom-interval name rule --------------------------------------------------

// Which INTERVALDS entry a written interval name (upper case) belongs to: the entry
// whose name is the whole name (multiplier 1, no shift), else an entry whose name is
// a prefix followed by the multiplier, the multiplier "." shift, or (for multiplier 1
// without shift) ".1".  Shared by the module's entry search and the host's store.
namespace zint_abi {

inline int32_t decimal_text(int64_t v, char* out) {
    char tmp[24];
    int32_t n = 0;
    bool negative = v < 0;
    uint64_t u = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
        tmp[n++] = static_cast<char>('0' + static_cast<int>(u % 10));
        u /= 10;
    } while (u != 0);
    int32_t k = 0;
    if (negative) out[k++] = '-';
    while (n > 0) out[k++] = tmp[--n];
    return k;
}

template <typename C>
inline bool same_text(const C* a, int32_t n, const char* b, int32_t m) {
    if (n != m) return false;
    for (int32_t i = 0; i < n; ++i)
        if (static_cast<uint32_t>(a[i]) != static_cast<uint8_t>(b[i])) return false;
    return true;
}

// Whether the entry name `entry` (length L) matches the written name `name` by a
// suffix rule; the multiplier and shift minus one to use come back.
template <typename C, typename E>
inline bool suffix_match(const E* entry, int32_t entry_length, const C* name, int32_t name_length, int32_t multiplier,
                         int32_t shift_minus_one, int32_t* out_multiplier, int32_t* out_shift) {
    if (multiplier <= 0 || entry_length <= 0 || entry_length >= name_length) return false;
    for (int32_t i = 0; i < entry_length; ++i)
        if (static_cast<uint32_t>(entry[i]) != static_cast<uint32_t>(name[i])) return false;
    const C* rest = name + entry_length;
    const int32_t rest_length = name_length - entry_length;
    char m[24], ms[48];
    const int32_t ml = decimal_text(multiplier, m);
    if (same_text(rest, rest_length, m, ml)) {
        *out_multiplier = multiplier;
        *out_shift = 0;
        return true;
    }
    int32_t k = 0;
    for (int32_t i = 0; i < ml; ++i) ms[k++] = m[i];
    ms[k++] = '.';
    k += decimal_text(int64_t{shift_minus_one} + 1, ms + k);
    if (same_text(rest, rest_length, ms, k)) {
        *out_multiplier = multiplier;
        *out_shift = shift_minus_one;
        return true;
    }
    if (multiplier == 1 && shift_minus_one == 0 && same_text(rest, rest_length, ".1", 2)) {
        *out_multiplier = 1;
        *out_shift = 0;
        return true;
    }
    return false;
}

}  // namespace zint_abi

// ---- the standing transcoders of the table-services environment -------------------

// Entry +0x20 of a standing transcoder: (transcoder, source, source bytes, target,
// target bytes, &bytes written, options or null) -> 0, or 0x803fe813 with
// substitutions, 0x803fe807 target too small, 0x803fe808 input not convertible.
enum : int { ZTSTS_SLOT_CONVERT = 4 };
using ZTSTSCONVERTFN = int32_t (*)(ZTSOBJECT* transcoder, const void* source, int64_t source_bytes, void* target,
                                   int64_t target_bytes, int64_t* bytes, void* options);
inline constexpr int32_t kTsConvertSubstituted = static_cast<int32_t>(0x803fe813u);
inline constexpr int32_t kTsConvertShort = static_cast<int32_t>(0x803fe807u);
inline constexpr int32_t kTsConvertBad = static_cast<int32_t>(0x803fe808u);
