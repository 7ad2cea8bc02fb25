// Custom intervals inside the engine: INTERVALDS entries, the session's interval
// store, and the reading of a custom interval's data set.
#pragma once
#include <cstdint>

#include "frame/abi/dshandle.h"
#include "frame/abi/interval_store.h"
#include "frame/abi/vardesc.h"
#include "intervals/intervals.h"

// One INTERVALDS entry.  Beside each 32-character field: whether its token was
// longer than 32 characters (such an entry is refused, never cut).
struct ZINTDSENT {
    int16_t name_length;
    char name[32];
    int16_t libref_length;
    char libref[32];
    int16_t member_length;
    char member[32];
    uint8_t name_long;
    uint8_t libref_long;
    uint8_t member_long;
};

// The interval-store record of a session, owned by the registry entry "_ZQJECINTC_".
struct ZINTEXT {
    ZTSOBJECT* journal;
    ZTSEXTENSION* extension;
    ZINTSTORE* store;
    void* service_a;
    int64_t service_a64;
    int32_t service_a32;
    void* service_b;
    int64_t service_b64;
    int32_t service_b32;
};

// Reads the next INTERVALDS entry from *cursor (null: the start of text).
// 0 entry filled; 1 no further entry (cursor null).
int32_t zint_parse_intervalds(const char* text, ZINTDSENT* entry, const char** cursor);
// The entry that defines the descriptor, with the multiplier and shift minus one to
// apply to its rows (both -1 and a blank entry without a match).  Upper-cases the
// descriptor's name in place.
ZINTDSENT* zint_custom_find_entry(ZINTDSENT* entry, ZINTSPEC* descriptor, int32_t* multiplier, int32_t* shift);
// 0 and the session's store record, or a negative host status.
int32_t zint_custom_get_extension(ZINTEXT** record);
// Destructor of the registry entry: (session object, entry index).
void zint_custom_release_extension(void* session_object, int32_t index);
// Row-fetch routine handed to the store's build.
int32_t zint_custom_fetch_row(void* context, ZINTSTBUILD* request, ZINTCTAB* table);

// Fetch context of a build and read state of direct reading: the data set's I/O
// control block first, then the read record and the three bound value slots.
struct ZINTREAD {
    ZTSDSCTL control;
    ZTSDSREC* record;
    double begin;
    double end;
    double season;
    int64_t rows;
    int32_t status;
    uint8_t has_end;
    uint8_t has_season;
    int32_t begin_variable;
};

// Opens the data set of an entry for reading BEGIN, END and SEASON (direct reading).
// 0, or -1 (nothing left open).
int32_t zint_custom_open_entry(const ZINTDSENT* entry, ZINTREAD* read);
// UTF-16 to the session encoding through the standing transcoder; 0 or its status.
int32_t zint_session_from_utf16(const char16_t* text, int32_t units, char* target, int32_t room, int32_t* length);

// Closes what zint_custom_open_entry opened.
void zint_custom_close(ZINTREAD* read);

// Status statuses of the custom-interval set-up.
inline constexpr int32_t kZintNoMemory = static_cast<int32_t>(0x80000803u);
inline constexpr int32_t kZintNoJournalStatus = static_cast<int32_t>(0x80000805u);
inline constexpr int32_t kZintRefused = static_cast<int32_t>(0x8001c80bu);
inline constexpr int32_t kZintNoRows = static_cast<int32_t>(0x8000080bu);
inline constexpr int32_t kZintReadFailed = static_cast<int32_t>(0x803fc009u);
inline constexpr int32_t kZintRegistryAbsent = static_cast<int32_t>(0x80008026u);
