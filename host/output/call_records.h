// The records of the module's calls: written on the step's own thread as each call
// comes, read where they are replayed (the output's own thread when the host has
// workers, else the step's thread) and, kept in an object, by the worker that renders
// it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dlvobj.h"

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

}  // namespace host::out
