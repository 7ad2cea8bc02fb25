// The parse result of one procedure step, shared by the module (which reads
// it) and the host's statement parser (which builds it).
//
//   ZTSCTX       procedure context, 328 bytes, allocated by the module; the
//                host writes the ZTSSTMT pointer at 0 and the parse status
//                at 0x18.
//   ZTSSTMT      one per step: the VAR/CROSSVAR nodes, the switch bits and
//                the main option block.
//   ZTSVARNODE   one per VAR or CROSSVAR statement, in source order.
//   ZTSOPTS      option block: an array of 24-byte slots.  The main block
//                uses slots 0..73, a VAR/CROSSVAR block slots 0..50 (both
//                are allocated with 74 slots, the extra ones stay empty).
//
// Slot kinds (byte 0 of a slot):
//   0 SLOT_ABSENT    not given
//   2 SLOT_VALUE     a double at +8 (numbers, literals, keyword codes)
//   3 SLOT_LIST      int32 count at +8, elements at +16: doubles for number
//                    and code lists, int32 variable numbers for variable
//                    lists (BY slot 0, ID slot 3, VAR slot 1); slot 57 is a
//                    list of lists (below)
//   4 SLOT_DATASET   a data set handle at +8
//   5 SLOT_NAME      8 characters at +8, upper case, blank padded
//                    (OUTXMLINFO=/OUTXMLTREE= filerefs, the ALIGN= keyword);
//                    +16 points to the whole text, NUL terminated
//   6 SLOT_INTERVAL  a ZINTSPEC* at +8
//   7 SLOT_FORMAT    +16 points to a ZTSFMTREC; +8 holds the handle as a double
//
// VAR/CROSSVAR slot 17 (the first name of the list) is a SLOT_NAME: the
// first item as written, upper-cased ("_ALL_" for _ALL_), its first eight
// characters at +8 and the whole name at +16.
//
// SSA GROUPS= (slots 56 and 57): each parenthesised list is a SLOT_LIST of
// doubles; slot 56 holds the last list written, slot 57 is a SLOT_LIST
// whose count is the number of lists and whose elements (+16) are an array
// of ZTSSLOT, one SLOT_LIST per group in the order written.
#pragma once
#include <cstddef>
#include <cstdint>

struct ZINTSPEC;

enum : uint8_t {
    SLOT_ABSENT = 0,
    SLOT_VALUE = 2,
    SLOT_LIST = 3,
    SLOT_DATASET = 4,
    SLOT_NAME = 5,
    SLOT_INTERVAL = 6,
    SLOT_FORMAT = 7,
};

// The host's format record a FORMAT= slot points to.
struct ZTSFMTREC {
    int16_t width;
    int16_t decimals;
    int32_t handle;
};
static_assert(offsetof(ZTSFMTREC, width) == 0);
static_assert(offsetof(ZTSFMTREC, handle) == 4);

struct ZTSSLOT {
    uint8_t kind;
    uint8_t pad1[7];
    union {
        double number;       // SLOT_VALUE
        int32_t count;       // SLOT_LIST
        void* handle;        // SLOT_DATASET
        char name[8];        // SLOT_NAME
        ZINTSPEC* interval;  // SLOT_INTERVAL
    } value;
    union {
        void* any;
        double* numbers;     // number and code lists
        int32_t* variables;  // variable lists
        ZTSSLOT* lists;      // slot 57: one SLOT_LIST per group
        char* text;          // SLOT_NAME: the whole text
        ZTSFMTREC* format;   // SLOT_FORMAT
    } elements;
};
static_assert(sizeof(ZTSSLOT) == 24);
static_assert(offsetof(ZTSSLOT, value) == 8);
static_assert(offsetof(ZTSSLOT, elements) == 16);

constexpr int kMainSlots = 74;  // slots 0..73
constexpr int kVarSlots = 51;   // slots 0..50

struct ZTSOPTS {
    ZTSSLOT slot[kMainSlots];
};
static_assert(sizeof(ZTSOPTS) == 74 * 24);

struct ZTSVARNODE {
    ZTSVARNODE* next;  // 0
    char letter;       // 8: first letter of the statement keyword as written
    uint8_t pad09[0x50 - 0x09];
    ZTSOPTS* opts;  // 0x50: slots 0..50
};
static_assert(offsetof(ZTSVARNODE, letter) == 8);
static_assert(offsetof(ZTSVARNODE, opts) == 0x50);

constexpr int kSwitchBits = 142;  // bits 0..141

struct ZTSSTMT {
    ZTSVARNODE* first;  // 0: VAR/CROSSVAR statements in source order
    uint8_t pad08[0x28 - 0x08];
    uint8_t bits[0x50 - 0x28];  // 0x28: bit n in bits[n / 8] under 0x80 >> (n % 8)
    ZTSOPTS* main;              // 0x50: slots 0..73
};
static_assert(offsetof(ZTSSTMT, bits) == 0x28);
static_assert(offsetof(ZTSSTMT, main) == 0x50);
static_assert((kSwitchBits + 7) / 8 <= int(sizeof(ZTSSTMT::bits)));

// Every slot and switch bit that the grammar names lies inside its block.
#define QM_MAIN_SLOT(name, n) \
    static_assert((n) >= 0 && (n) < kMainSlots, "main slot " #name " lies outside the main block");
#define QM_VAR_SLOT(name, n) static_assert((n) >= 0 && (n) < kVarSlots, "VAR slot " #name " lies outside a VAR block");
#define QM_SWITCH(name, n) \
    static_assert((n) >= 0 && (n) < kSwitchBits, "switch bit " #name " lies outside the switch bits");
#include "grammar.def"

inline bool stmt_bit(const ZTSSTMT* s, int n) { return (s->bits[n / 8] & (0x80 >> (n % 8))) != 0; }
inline void set_stmt_bit(ZTSSTMT* s, int n) {
    s->bits[n / 8] = static_cast<uint8_t>(s->bits[n / 8] | (0x80 >> (n % 8)));
}

struct ZTSCTX {
    ZTSSTMT* stmt;  // 0
    uint8_t pad08[0x18 - 0x08];
    int16_t parse_status;  // 0x18: nonzero when parsing failed
    uint8_t pad1a[0xf0 - 0x1a];
    int64_t startup_b;    // 0xf0
    int64_t startup_a;    // 0xf8
    int64_t start_query;  // 0x100
    int64_t startup_c;    // 0x108
    uint8_t pad110[0x138 - 0x110];
    uint8_t syn_debug;  // 0x138
    uint8_t sem_debug;  // 0x139
    uint8_t pad13a[328 - 0x13a];
};
static_assert(sizeof(ZTSCTX) == 328);
static_assert(offsetof(ZTSCTX, parse_status) == 0x18);
static_assert(offsetof(ZTSCTX, startup_b) == 0xf0);
static_assert(offsetof(ZTSCTX, startup_a) == 0xf8);
static_assert(offsetof(ZTSCTX, start_query) == 0x100);
static_assert(offsetof(ZTSCTX, startup_c) == 0x108);
static_assert(offsetof(ZTSCTX, syn_debug) == 0x138);
static_assert(offsetof(ZTSCTX, sem_debug) == 0x139);
