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
    ZDLVFUNC function;  // 0
    uint8_t pad08[8];
    int32_t operation;  // 16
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
    void* reserved0;                   // 0
    const ZDLVCLASS* parent;           // 8: next class searched, null ends
    const ZDLVMETHOD* const* buckets;  // 16: one chain head per bucket
    uint8_t pad24[48 - 24];
    const ZDLVOPREC* get_op;  // 48: get slot (operation code 2)
    void* get_context;        // 56
    uint8_t pad64[80 - 64];
    const ZDLVOPREC* destroy_op;  // 80: destroy slot (operation code 4)
    void* destroy_context;        // 88
    uint8_t pad96[128 - 96];
    int32_t bucket_mask;  // 128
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
    const ZDLVCLASS* cls;  // 0
};

enum : int32_t {
    DLVOP_GET = 2,
    DLVOP_DESTROY = 4,
};

// invoke_method's answer when no class of the chain has the message.
inline constexpr int32_t DLV_NO_METHOD = static_cast<int32_t>(0x80008001u);

// A data reference: an opaque value that the host hands out when an object is
// published or a factoid closed; 0 means none.
using ZDLVREF = uint64_t;

// One attribute item of an output-delivery message (24 bytes, little-endian).
struct ZDLVATTR {
    uint16_t tag;         // 0: a DLVATTR_ value
    uint16_t type;        // 2: a DLVTYPE_ value
    uint8_t reserved[4];  // 4: never written
    union {               // 8: the value, laid out by type
        uint8_t bytes[16];
        int32_t i32;  // INT, COUNT (at 8)
        double f64;   // DOUBLE
        void* ptr;    // OBJECT, BUFFER, HSTRING, REF_OUT
    } value;
};
static_assert(sizeof(ZDLVATTR) == 24);
static_assert(offsetof(ZDLVATTR, type) == 2);
static_assert(offsetof(ZDLVATTR, value) == 8);

// Value types of the items.
enum : uint16_t {
    DLVTYPE_INT = 3,
    DLVTYPE_COUNT = 4,
    DLVTYPE_DOUBLE = 5,
    DLVTYPE_OBJECT = 12,
    DLVTYPE_BOOL = 13,  // int32 at byte 12
    DLVTYPE_BUFFER = 17,
    DLVTYPE_CSTRING = 20,    // u16 length at byte 10, pointer at byte 16
    DLVTYPE_REF_ARRAY = 27,  // u16 count at byte 10, pointer at byte 16
    DLVTYPE_HSTRING = 66,
    DLVTYPE_REF_OUT = 67,
};

// Types of a table's columns (the DLVATTR_COLUMN_TYPE item).
enum : int32_t {
    DLVCOL_INT = 3,
    DLVCOL_COUNT = 4,
    DLVCOL_DOUBLE = 5,
    DLVCOL_TEXT = 6,  // a fixed length of characters
};

// Item tags.
enum : uint16_t {
    DLVATTR_HANDLE = 0,
    DLVATTR_COLUMN_TYPE = 103,
    DLVATTR_NAME = 138,
    DLVATTR_CLASS = 143,
    DLVATTR_CREATED = 144,
    DLVATTR_KIND = 146,
    DLVATTR_TAG148 = 148,
    DLVATTR_LABEL2 = 267,
    DLVATTR_DECIMALS = 270,
    DLVATTR_WIDTH = 272,
    DLVATTR_BUFFER = 285,
    DLVATTR_TAG286 = 286,
    DLVATTR_VALUE = 287,
    DLVATTR_BY_NAME = 288,
    DLVATTR_LENGTH = 289,
    DLVATTR_LABEL = 296,
    DLVATTR_PROPERTY = 311,
    DLVATTR_ROW_COUNT = 333,
    DLVATTR_ACCUMULATE = 336,
    DLVATTR_TAG337 = 337,
    DLVATTR_TEMPLATE = 339,
    DLVATTR_FORMAT = 340,
    DLVATTR_CATALOGUE = 383,
    DLVATTR_TAG435 = 435,
    DLVATTR_TAG436 = 436,
    DLVATTR_TAG440 = 440,
    DLVATTR_DATA_OBJECT = 504,
    DLVATTR_TAG577 = 577,
    DLVATTR_REF_OUT = 784,
    DLVATTR_GRAPHICS = 1334,
    DLVATTR_TAG2558 = 2558,
    DLVATTR_HIDDEN = 2640,
    DLVATTR_DATA_REFS = 2829,
};

// Message numbers.
enum : int32_t {
    DLVMSG_CREATE = 147,
    DLVMSG_ADD_ENTRY = 164,
    DLVMSG_END_COLUMNS = 298,
    DLVMSG_CLOSE = 299,
    DLVMSG_OPEN_GROUP = 300,
    DLVMSG_ADD_PROPERTY = 316,
    DLVMSG_ADD_ROW = 329,
    DLVMSG_DEFINE_COLUMN = 338,
    DLVMSG_PUBLISH = 422,
    DLVMSG_RELEASE = 428,
    DLVMSG_SET_PROC_ATTRS = 439,
    DLVMSG_RENDER_GRAPH = 2826,
};

// The one failing status that is only logged: bits 11-21 hold 63, bits 0-10 hold 53
// (the host's "unknown template, generic rendering used").
inline constexpr int32_t DLV_STATUS_LOGGED_ONLY = static_cast<int32_t>(0x8001F835u);
inline constexpr bool dlv_status_logged_only(int32_t status) {
    return (static_cast<uint32_t>(status) & 0x3FF800u) == 0x1F800u && (static_cast<uint32_t>(status) & 0x7FFu) == 0x35u;
}
