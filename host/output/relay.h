// The records of the module's calls, and the relay that carries them from the step's
// own thread to where the store is built: the output's own thread when the host has
// workers, else at once on the step's thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dlvobj.h"
#include "host/output/printer.h"
#include "host/output/step.h"

namespace host::out {

// A recorded call: its head, copies of its items, then its bytes (a row's cells, a
// graph's references, a heading, a record's address).
enum class Rec : uint8_t {
    Create,
    OpenGroup,
    Publish,
    Release,
    ProcAttrs,
    Graph,
    End,
    CloseGroup,
    Entry,
    Property,
    CloseFactoid,
    Column,
    EndColumns,
    Row,
    CloseData,
    ByGroup,
    ByGroupsEnd
};
struct RecHead {
    Rec what = Rec::End;
    uint8_t flag = 0;  // Create: a factoid; Publish, CloseFactoid: its reference went out
    uint16_t unused = 0;
    int32_t index = 0;   // the object's or group's index in the store
    uint32_t items = 0;  // item copies after the head
    uint32_t bytes = 0;  // bytes after them
};
static_assert(sizeof(RecHead) == 16);

constexpr size_t round16(size_t n) { return (n + 15) & ~size_t{15}; }
// The items of a record are the call's own, whole; the bytes follow them. Records
// take a multiple of 16 bytes: each lies 16-byte aligned in its chunk.
constexpr size_t items_size(const RecHead& h) { return round16(h.items * sizeof(ZDLVATTR)); }
constexpr size_t record_size(const RecHead& h) { return sizeof(RecHead) + items_size(h) + round16(h.bytes); }
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16, "a chunk's records lie 16-byte aligned");
inline const char* bytes_of(const char* record, const RecHead& h) { return record + sizeof(RecHead) + items_size(h); }

// A record's items, copied; the replay reads no memory of the module's: the pointers
// of a C string, of a reference array and of a reference to write are zero.
inline const ZDLVATTR* unpacked_items(const char* record, const RecHead& h, std::vector<ZDLVATTR>& to) {
    const uint32_t n = h.items;
    if (to.size() < n) to.resize(std::max<size_t>(n, 64));
    if (n > 0) std::memcpy(to.data(), record + sizeof(RecHead), n * sizeof(ZDLVATTR));
    for (uint32_t k = 0; k < n; ++k) {
        ZDLVATTR& it = to[k];
        std::memset(it.value.bytes + 8, 0, 8);
        if (it.type == DLVTYPE_REF_OUT) it.value.ptr = nullptr;
    }
    return to.data();
}

// True on the output's own thread.
bool on_output_thread();
// True where the store and what builds it may be touched: on the output's own
// thread, or on the step's thread when none of its records waits to be replayed
// (for debug builds' checks).
bool may_build();

// Records a call of the step (its items and bytes copied) to be replayed in order.
void record(StepOutput& st, Rec what, int index, uint8_t flag = 0, int64_t count = 0, const void* items = nullptr,
            const void* bytes = nullptr, size_t size = 0);
// Every call of the step so far has done what it asked to the store.
void drain_output(StepOutput& st);
// From here on the step's store is built on its own thread, as each call comes.
void build_here(StepOutput& st);
// Records of host objects no call can reach any more, given back to the step's pool.
void give_back_records(StepOutput& st, std::vector<HostObject*>& records);

// Where the records are replayed (replay.cpp).

// A recorded call replayed where the store is built.
void replay_record(StepOutput& st, const char* record);
// An object's deferred calls applied to it, its parts taken from `parts`; st is null
// away from the step's store (a worker rendering a batch).
void apply_deferred(Object& o, Spent& parts, StepOutput* st);
// Every object of the store as its calls made it: the step's thread reads the store.
void apply_all_deferred(StepOutput& st);

}  // namespace host::out
