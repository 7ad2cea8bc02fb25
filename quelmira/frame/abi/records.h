// Records the module reads from its host by offset: the host record, the session
// record, the memory-pool interface and generic objects driven through function tables.
#pragma once
#include <cstddef>
#include <cstdint>

struct ZTSPOOL;

// Function table of a memory pool. Blocks are always zero-filled.
struct ZTSPOOLFNS {
    void* (*alloc)(ZTSPOOL* pool, int64_t size, int flags);
    void (*free)(ZTSPOOL* pool, void* block, int64_t size, int flags);
};

struct ZTSPOOL {
    const ZTSPOOLFNS* fns;
};

// Flags of a pool's allocate operation, by the blocks they are given for (every
// block comes zero-filled whatever the flags), and of its free operation.
enum : int {
    POOL_BLOCK = 0x2006,       // most blocks
    POOL_HOST_BLOCK = 0x2004,  // the grammar descriptor, tree walk, transposition block, procedure-information rows
    POOL_CONTEXT = 0x3006,     // the procedure context and the copy of the DEBUG setting
    POOL_PROC_ARRAY = 0x2002,  // arrays and the statement and series records from the procedure pools
    POOL_FREE = 4,
};

inline void* pool_alloc(ZTSPOOL* pool, int64_t size, int flags = POOL_BLOCK) {
    return pool->fns->alloc(pool, size, flags);
}
inline void pool_free(ZTSPOOL* pool, void* block, int64_t size = 0) { pool->fns->free(pool, block, size, POOL_FREE); }

// An object whose first word is a table of operations (kernel, national-language
// object, transcoders, journals).
struct ZTSOBJECT {
    void* const* fns;
};

// Session record, reached through the host record.
struct ZTSSESSION {
    intptr_t environment_word;  // 0: 1 means "this record is its own environment"
    uint8_t pad08[0x48 - 0x08];
    void* context_chain;  // 0x48: where the procedure context hangs (kContextChainNext, kContextSlot)
    uint8_t pad50[0x58 - 0x50];
    void* indb_item;  // 0x58
    uint8_t pad60[0x110 - 0x60];
    void* session_object;  // 0x110
    uint8_t pad118[0x120 - 0x118];
};
static_assert(offsetof(ZTSSESSION, context_chain) == 0x48);
static_assert(offsetof(ZTSSESSION, indb_item) == 0x58);

// The procedure context's place along the session's context chain: the chain's
// first record holds at kContextChainNext the second, which holds the ZTSCTX pointer
// at kContextSlot; the records' sizes, as the host makes them, hold both.
constexpr size_t kContextChainNext = 0x50;
constexpr size_t kContextSlot = 0xa0;
constexpr size_t kContextChainFirstBytes = 0x60;
constexpr size_t kContextChainSecondBytes = 0xb0;
static_assert(kContextChainNext + sizeof(void*) <= kContextChainFirstBytes);
static_assert(kContextSlot + sizeof(void*) <= kContextChainSecondBytes);
static_assert(offsetof(ZTSSESSION, session_object) == 0x110);

// The session object: its words at 0x10 and 0x18 are two session services, at 0x28 a
// pool, at 0x30 the registry's entry table (ZTSREGTABLE, frame/abi/interval_store.h).
struct ZTSSESSOBJ {
    uint8_t pad00[0x10];
    void* service_a;  // 0x10: readable at 0x58 (64 bits) and 0x60 (32 bits)
    void* service_b;  // 0x18: the same
    uint8_t pad20[0x28 - 0x20];
    ZTSPOOL* pool;   // 0x28
    void* registry;  // 0x30
    uint8_t pad38[0x40 - 0x38];
};
static_assert(offsetof(ZTSSESSOBJ, registry) == 0x30);

// What the session services A and B hold where the module reads them.
struct ZTSSESSSVC {
    uint8_t pad00[0x58];
    int64_t value64;  // 0x58
    int32_t value32;  // 0x60
    uint8_t pad64[4];
};
static_assert(offsetof(ZTSSESSSVC, value64) == 0x58);
static_assert(offsetof(ZTSSESSSVC, value32) == 0x60);
static_assert(offsetof(ZTSSESSOBJ, service_a) == 0x10);
static_assert(offsetof(ZTSSESSOBJ, service_b) == 0x18);
static_assert(offsetof(ZTSSESSOBJ, pool) == 0x28);

// The session-encoding record of the national-language information.
struct ZTSENCODING {
    uint8_t pad00[0x48];
    uint8_t multibyte;  // 0x48
    uint8_t pad49[7];
};
static_assert(offsetof(ZTSENCODING, multibyte) == 0x48);

struct ZTSNLSINFO {
    uint8_t pad00[0x18];
    ZTSENCODING* encoding;    // 0x18
    int32_t encoding_number;  // 0x20
    int32_t pad24;
};
static_assert(offsetof(ZTSNLSINFO, encoding) == 0x18);

// The table-services environment: encoding number at 0x14 and the two standing
// transcoders far into the record.
struct ZTSTSENV {
    uint8_t pad00[0x14];
    int32_t encoding_number;  // 0x14
    uint8_t pad18[0x251f8 - 0x18];
    ZTSOBJECT* to_utf16;    // 0x251f8
    ZTSOBJECT* from_utf16;  // 0x25200
};
static_assert(offsetof(ZTSTSENV, encoding_number) == 0x14);
static_assert(offsetof(ZTSTSENV, to_utf16) == 0x251f8);
static_assert(offsetof(ZTSTSENV, from_utf16) == 0x25200);

// A mark-and-release scratch arena.
struct ZTSARENA {
    void* (*take)(ZTSARENA* arena, int64_t bytes);
    int64_t (*mark)(ZTSARENA* arena);
    void (*release)(ZTSARENA* arena, int64_t mark);
};

// The host record handed to mcn_main.
struct ZTSHOST {
    void* const* const* vectors;  // 0x00: vectors[V][S] is service (V, S)
    uint8_t* used;                // 0x08: used[V] = 1 once a service of V is called
    uint8_t pad10[0x20 - 0x10];
    ZTSSESSION* session;    // 0x20
    ZTSPOOL* default_pool;  // 0x28
    const uint8_t* upcase;  // 0x30
    uint8_t pad38[0x40 - 0x38];
    const uint8_t* char_class;  // 0x40: 0x1|0x2|0x4 letter or digit, 0x8 separator
    uint8_t pad48[0x68 - 0x48];
    ZTSNLSINFO* nls;  // 0x68
    uint8_t pad70[0x98 - 0x70];
    ZTSPOOL* second_pool;  // 0x98
    uint8_t padA0[0x108 - 0xa0];
    ZTSTSENV* ts_env;  // 0x108
    uint8_t pad110[0x1c0 - 0x110];
    intptr_t* current_environment;  // 0x1c0: null, or -> the current environment word
    uint8_t pad1c8[0x290 - 0x1c8];
    ZTSOBJECT* kernel;        // 0x290
    ZTSARENA* scratch_arena;  // 0x298
    uint8_t pad2a0[0x300 - 0x2a0];
};
static_assert(offsetof(ZTSHOST, vectors) == 0x00);
static_assert(offsetof(ZTSHOST, used) == 0x08);
static_assert(offsetof(ZTSHOST, session) == 0x20);
static_assert(offsetof(ZTSHOST, default_pool) == 0x28);
static_assert(offsetof(ZTSHOST, upcase) == 0x30);
static_assert(offsetof(ZTSHOST, char_class) == 0x40);
static_assert(offsetof(ZTSHOST, nls) == 0x68);
static_assert(offsetof(ZTSHOST, second_pool) == 0x98);
static_assert(offsetof(ZTSHOST, ts_env) == 0x108);
static_assert(offsetof(ZTSHOST, current_environment) == 0x1c0);
static_assert(offsetof(ZTSHOST, kernel) == 0x290);

// Kernel object slots the module uses (slot = byte offset / 8).
enum : int {
    KERNEL_SLOT_NLS_RESOURCE = 14,
    KERNEL_SLOT_NLS_OBJECT = 27,
    KERNEL_SLOT_MEMORY_QUERY = 33,
    KERNEL_SLOT_FORMAT = 231,
    KERNEL_SLOT_COUNT = 256,
};
// National-language object slots.
enum : int {
    NLS_SLOT_LENGTH = 10,
    NLS_SLOT_TRANSCODER = 16,
    NLS_SLOT_ENCODING = 63,
    NLS_SLOT_COUNT = 96,
};

// Host service-vector table dimensions.
enum : int { QM_VECTOR_COUNT = 327, QM_SLOT_COUNT = 512 };
