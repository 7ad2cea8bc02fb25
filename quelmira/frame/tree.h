// A balanced (AVL) binary search tree whose nodes are the caller's records, linked
// through a header at their start, and an in-order walk that keeps its state with the
// root between calls. Also two small field routines: justify_field, and
// find_other_byte (declared in runtime.h).
#pragma once
#include <cstddef>
#include <cstdint>

// Header at the start of every node. The key lies at an offset the caller chooses.
struct ZTRENODE {
    ZTRENODE* left;
    ZTRENODE* right;
    int16_t balance;  // -1 left subtree deeper, 0 equal, +1 right deeper; 17 on a root being walked
};
static_assert(offsetof(ZTRENODE, left) == 0);
static_assert(offsetof(ZTRENODE, right) == 8);
static_assert(offsetof(ZTRENODE, balance) == 16);
static_assert(sizeof(ZTRENODE) == 24);

// compare(a, b, key length, key offset) -> negative, 0 or positive as a's key sorts
// before, equal to or after b's.
using ZTRECOMPARE = int (*)(const ZTRENODE* a, const ZTRENODE* b, int32_t key_length, int32_t key_offset);

// Inserts `node` or finds the node with an equal key. Returns the node already in the
// tree whose key equals node's (the tree is unchanged), or `node` after linking it.
// Without a compare routine a positive key length compares that many bytes at the
// offset as unsigned bytes; a key length below 1 compares doubles at the offset, with
// every NaN sorting below every number (NaNs order among themselves by descending bit
// pattern, which puts ._ before . before .A ... .Z). Returns null, changing nothing,
// when the tree is in the middle of a walk.
ZTRENODE* ztrebld(ZTRENODE** root, ZTRENODE* node, int32_t key_length, int32_t key_offset, ZTRECOMPARE compare);

// The key comparison ztrebld uses without a compare routine.
int ztre_compare_keys(const ZTRENODE* a, const ZTRENODE* b, int32_t key_length, int32_t key_offset);

// The walk state kept during an in-order walk: a copy of the root's header, a stack of
// node pointers above a null sentinel, and the stack's top.
inline constexpr int kZtreWalkDepth = 960;
struct ZTREWALK {
    ZTRENODE root_header;
    ZTRENODE* stack[kZtreWalkDepth + 1];  // stack[0] is the null sentinel
    ZTRENODE** top;
};
static_assert(sizeof(ZTREWALK) == 7720);

// Results of ztreord_next.
enum : int32_t {
    ZTRE_NODE = 0,        // a node was returned
    ZTRE_END = 1,         // the walk is over (or the tree is empty)
    ZTRE_NO_MEMORY = -1,  // the walk state could not be had; nothing was walked
    ZTRE_OVERFLOW = -2,   // the tree is deeper than the walk stack; the walk was ended
};

// The next node in key order, or null. The first call with a root starts a walk; each
// further call with the same root continues it; after the last node the root is
// restored and the next call starts a new walk. The tree must not change during a walk.
ZTRENODE* ZTREORD(ZTRENODE* root);

// ZTREORD that also tells why it returned null (status may be null).
ZTRENODE* ztreord_next(ZTRENODE* root, int32_t* status);

// Ends a walk before its end: restores the root and frees the walk state. Nothing
// happens when the root is not being walked.
void ztreord_end(ZTRENODE* root);

// Moves the text of a blank-padded field: mode 'C'/'c' centres it, 'L'/'l' to the
// left, 'R'/'r' to the right; other modes leave it. Stores the text's trimmed length
// and the offset of its first byte (either pointer may be null).
void justify_field(char* field, int32_t width, int mode, int32_t* trimmed_length, int32_t* offset);
