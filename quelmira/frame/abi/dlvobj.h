// Host output objects and their class records, as the module reads them.
// The host builds and owns every record here; the module only reads the fields
// listed and never changes them.
#pragma once
#include <cstddef>
#include <cstdint>

struct ZDLVOBJ;

// Every function behind a method or class slot:
// function(object, context, operation code, item count, item array) -> status (< 0 failure).
using ZDLVFUNC = int32_t (*)(ZDLVOBJ* object, void* context, int32_t operation, int64_t count, void* items);

// Operation record: the function and the operation code handed to it.
struct ZDLVOPREC {
    ZDLVFUNC function;       // 0
    uint8_t pad08[8];
    int32_t operation;       // 16
    int32_t pad20;
};
static_assert(offsetof(ZDLVOPREC, function) == 0);
static_assert(offsetof(ZDLVOPREC, operation) == 16);

// One method of a class: a link in a bucket chain keyed by message number.
struct ZDLVMETHOD {
    const ZDLVMETHOD* next;  // 0: next method of the same bucket, null ends
    void* context;           // 8: handed to the function
    const ZDLVOPREC* op;     // 16
    int32_t number;          // 24: message number
    int32_t pad28;
};
static_assert(offsetof(ZDLVMETHOD, next) == 0);
static_assert(offsetof(ZDLVMETHOD, context) == 8);
static_assert(offsetof(ZDLVMETHOD, op) == 16);
static_assert(offsetof(ZDLVMETHOD, number) == 24);
static_assert(sizeof(ZDLVMETHOD) == 32);

// Class record: parent chain, method buckets and the fixed get and destroy slots.
struct ZDLVCLASS {
    void* reserved0;                        // 0
    const ZDLVCLASS* parent;                // 8: next class searched, null ends
    const ZDLVMETHOD* const* buckets;       // 16: one chain head per bucket
    uint8_t pad24[48 - 24];
    const ZDLVOPREC* get_op;                // 48: get slot (operation code 2)
    void* get_context;                      // 56
    uint8_t pad64[80 - 64];
    const ZDLVOPREC* destroy_op;            // 80: destroy slot (operation code 4)
    void* destroy_context;                  // 88
    uint8_t pad96[128 - 96];
    int32_t bucket_mask;                    // 128
    int32_t pad132;
};
static_assert(offsetof(ZDLVCLASS, parent) == 8);
static_assert(offsetof(ZDLVCLASS, buckets) == 16);
static_assert(offsetof(ZDLVCLASS, get_op) == 48);
static_assert(offsetof(ZDLVCLASS, get_context) == 56);
static_assert(offsetof(ZDLVCLASS, destroy_op) == 80);
static_assert(offsetof(ZDLVCLASS, destroy_context) == 88);
static_assert(offsetof(ZDLVCLASS, bucket_mask) == 128);

// A host output object: the module reads only its first word, the class.
struct ZDLVOBJ {
    const ZDLVCLASS* cls;   // 0
};

enum : int32_t {
    DLVOP_GET = 2,
    DLVOP_DESTROY = 4,
};

// invoke_method's answer when no class of the chain has the message.
inline constexpr int32_t DLV_NO_METHOD = static_cast<int32_t>(0x80008001u);
