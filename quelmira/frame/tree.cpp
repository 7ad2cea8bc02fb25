// AVL tree insertion and search, the in-order walk and justify_field.
#include "frame/tree.h"

#include <cmath>
#include <cstring>

#include "frame/abi/records.h"
#include "frame/host_calls.h"

namespace {

// Keeps caller-owned nodes in a balanced binary tree and hands them out in key order, one per
// call. The tree allocates no nodes; it links them through their headers. A walk borrows the
// root's header: the real header moves into an allocated state, the root's left link points to
// that state, and this mark, outside the balances -1, 0 and 1, shows that a walk is open.
// Insertion is refused until the walk reaches its end or is closed, since either one restores the
// root. Separate from the tree, a last routine shifts text within a blank-padded field.
constexpr int16_t kWalkMark = 17;
constexpr int32_t kWalkFlags = POOL_HOST_BLOCK;
// Directions remembered from the balance point down. An AVL tree this deep would hold
// more nodes than memory can; a deeper path means the tree is not balanced.
constexpr int kMaxPath = 128;

// Returns a reference, so the same expression reads or replaces a child, and the mirrored left and
// right cases share one piece of code.
ZTRENODE*& link(ZTRENODE* p, int d) { return d < 0 ? p->left : p->right; }

void clear_header(ZTRENODE* node) {
    node->left = nullptr;
    node->right = nullptr;
    node->balance = 0;
}

ZTSPOOL* walk_pool() {
    const ZTSHOST* h = qm::host_record();
    return h ? h->second_pool : nullptr;
}

// Closes a walk: the root's own links must be copied back before the state is freed, because the
// state holds the only copy of them.
void finish_walk(ZTRENODE* root, ZTREWALK* walk) {
    root->left = walk->root_header.left;
    root->right = walk->root_header.right;
    root->balance = walk->root_header.balance;
    ZTSPOOL* pool = walk_pool();
    pool->fns->free(pool, walk, -1, 4);
}

// Pushes node and the chain of its left children; false when the stack is full.
bool push_left_chain(ZTREWALK* walk, ZTRENODE* node) {
    for (; node; node = node->left) {
        // The check comes before the push, so the last stack slot can still be filled but never
        // passed.
        if (walk->top == &walk->stack[kZtreWalkDepth]) return false;
        *++walk->top = node;
    }
    return true;
}

}  // namespace

int ztre_compare_keys(const ZTRENODE* a, const ZTRENODE* b, int32_t key_length, int32_t key_offset) {
    const auto* ka = reinterpret_cast<const unsigned char*>(a) + key_offset;
    const auto* kb = reinterpret_cast<const unsigned char*>(b) + key_offset;
    if (key_length > 0) {
        int c = std::memcmp(ka, kb, static_cast<size_t>(key_length));
        return (c > 0) - (c < 0);
    }
    // A key length of zero or less selects a double key, copied out because it need not be
    // aligned. NaNs sort before all numbers, and among themselves the larger bit pattern comes
    // first, so distinct missing values remain distinct keys.
    double x, y;
    std::memcpy(&x, ka, sizeof x);
    std::memcpy(&y, kb, sizeof y);
    const bool xnan = std::isnan(x);
    const bool ynan = std::isnan(y);
    if (xnan || ynan) {
        if (!ynan) return -1;
        if (!xnan) return 1;
        uint64_t bx, by;
        std::memcpy(&bx, &x, sizeof bx);
        std::memcpy(&by, &y, sizeof by);
        if (bx == by) return 0;
        return bx > by ? -1 : 1;
    }
    return (x > y) - (x < y);
}

ZTRENODE* ztrebld(ZTRENODE** root, ZTRENODE* node, int32_t key_length, int32_t key_offset, ZTRECOMPARE compare) {
    if (!root || !node) return nullptr;
    if (!*root) {
        clear_header(node);
        *root = node;
        return node;
    }
    if ((*root)->balance == kWalkMark) {
        host_internal_error("ztrebld: tree is being walked; node not inserted");
        return nullptr;
    }
    if (!compare) compare = ztre_compare_keys;

    // Search, remembering the balance point s (the last node on the path whose balance
    // is nonzero, initially the root), its parent, and every direction taken from s on.
    ZTRENODE* s = *root;
    ZTRENODE* s_parent = nullptr;
    ZTRENODE* p = s;
    signed char dirs[kMaxPath];
    int depth = 0;
    for (;;) {
        const int c = compare(node, p, key_length, key_offset);
        // A duplicate key leaves the tree unchanged and returns the node already there. The caller
        // must compare the result with its own node to learn whether that was linked in.
        if (c == 0) return p;
        const int d = c < 0 ? -1 : 1;
        if (depth == kMaxPath) {
            host_internal_error("ztrebld: path deeper than %d below the balance point; node not inserted", kMaxPath);
            return nullptr;
        }
        dirs[depth++] = static_cast<signed char>(d);
        ZTRENODE* q = link(p, d);
        if (!q) {
            clear_header(node);
            link(p, d) = node;
            break;
        }
        if (q->balance != 0) {
            s_parent = p;
            s = q;
            // Restarting the count makes dirs[0] the direction taken from the new balance point,
            // which the rebalancing below relies on.
            depth = 0;
        }
        p = q;
    }

    // Nodes below the balance point all had balance 0; they lean towards the new node.
    const int a = dirs[0];
    ZTRENODE* r = link(s, a);
    int i = 1;
    for (p = r; p != node; p = link(p, dirs[i++])) p->balance = static_cast<int16_t>(dirs[i]);

    // A balance point with balance 0 can only be the root, and the whole tree grows by one level.
    // If it leaned the other way, the new node evens it out. Otherwise its side is two levels
    // deeper and a rotation follows.
    if (s->balance == 0) {
        s->balance = static_cast<int16_t>(a);
        return node;
    }
    if (s->balance == -a) {
        s->balance = 0;
        return node;
    }
    ZTRENODE* top;
    // Single rotation: r moves up and s becomes its child. Inserting 3, 2, 1 gives s = 3 and r =
    // 2, and 2 ends on top.
    if (r->balance == a) {
        top = r;
        link(s, a) = link(r, -a);
        link(r, -a) = s;
        s->balance = 0;
        r->balance = 0;
    } else {
        // Double rotation: the grandchild g moves above both. Inserting 3, 1, 2 gives s = 3, r = 1
        // and g = 2.
        ZTRENODE* g = link(r, -a);
        link(r, -a) = link(g, a);
        link(g, a) = r;
        link(s, a) = link(g, -a);
        link(g, -a) = s;
        // The two subtrees of g are shared out between r and s; whichever receives the shallower
        // one leans away from it.
        s->balance = static_cast<int16_t>(g->balance == a ? -a : 0);
        r->balance = static_cast<int16_t>(g->balance == -a ? a : 0);
        g->balance = 0;
        top = g;
    }
    // The rotated part has its former height again, so no balance above it changes and only the
    // link from the parent, or the root pointer, needs replacing.
    if (!s_parent) {
        *root = top;
    } else if (s_parent->left == s) {
        s_parent->left = top;
    } else {
        s_parent->right = top;
    }
    return node;
}

ZTRENODE* ztreord_next(ZTRENODE* root, int32_t* status) {
    int32_t local_status;
    int32_t& st = status ? *status : local_status;
    st = ZTRE_END;
    if (!root) return nullptr;

    ZTREWALK* walk;
    bool pushed;
    if (root->balance != kWalkMark) {
        ZTSPOOL* pool = walk_pool();
        walk = pool ? static_cast<ZTREWALK*>(pool->fns->alloc(pool, sizeof(ZTREWALK), kWalkFlags)) : nullptr;
        if (!walk) {
            // The host's allocator counts the failed request as a shortfall; the walk
            // has not started, which the status tells apart from its end.
            host_internal_error("ZTREORD: no memory for the walk state (%d bytes)", static_cast<int>(sizeof(ZTREWALK)));
            st = ZTRE_NO_MEMORY;
            return nullptr;
        }
        // The header must be copied before the next two lines overwrite the root's balance and
        // left link.
        walk->root_header = *root;
        root->balance = kWalkMark;
        root->left = reinterpret_cast<ZTRENODE*>(walk);
        walk->top = &walk->stack[0];
        // The null at the bottom marks the end of the walk: once it is on top, no node is left.
        walk->stack[0] = nullptr;
        // The state stands in for the root on the stack; its header copy holds the
        // root's real children.
        *++walk->top = &walk->root_header;
        pushed = push_left_chain(walk, walk->root_header.left);
    } else {
        walk = reinterpret_cast<ZTREWALK*>(root->left);
        // The node returned last is still on the stack, so its right link is read only now and
        // must be intact until this call. For root 2 with children 1 and 3, the calls return 1, 2,
        // 3 and then null.
        ZTRENODE* done = *walk->top--;
        pushed = push_left_chain(walk, done->right);
    }
    if (!pushed) {
        host_internal_error("ZTREORD: overflow stack (walk state %p)", static_cast<void*>(walk));
        // The root is restored on overflow too, so the tree stays usable and the next call starts
        // a new walk.
        finish_walk(root, walk);
        st = ZTRE_OVERFLOW;
        return nullptr;
    }
    ZTRENODE* next = *walk->top;
    if (!next) {
        finish_walk(root, walk);
        return nullptr;
    }
    st = ZTRE_NODE;
    return next == &walk->root_header ? root : next;
}

ZTRENODE* ZTREORD(ZTRENODE* root) { return ztreord_next(root, nullptr); }

// Needed when a caller leaves a walk early; without it the root keeps its mark, insertions fail
// and the state stays allocated. After a finished walk it does nothing.
void ztreord_end(ZTRENODE* root) {
    if (!root || root->balance != kWalkMark) return;
    finish_walk(root, reinterpret_cast<ZTREWALK*>(root->left));
}

void justify_field(char* field, int32_t width, int mode, int32_t* trimmed_length, int32_t* offset) {
    int32_t lead = 0;
    if (field) {
        while (lead < width && field[lead] == ' ') ++lead;
    }
    const int32_t n = width - lead;
    if (!field || n <= 0) {
        if (trimmed_length) *trimmed_length = 0;
        if (offset) *offset = 0;
        return;
    }
    int32_t t = n;
    while (t > 0 && field[lead + t - 1] == ' ') --t;
    int32_t shift = 0;
    switch (mode) {
        case 'C':
        case 'c':
            // An odd blank goes to the right: text of 2 in a width of 5 gets offset 1. With width
            // 10, two leading blanks and a text of 2, shift is 8 - 6 = 2 and the text lands at 4.
            shift = n - (width + t + 1) / 2;
            break;
        case 'L':
        case 'l':
            shift = n - width;
            break;
        case 'R':
        case 'r':
            shift = n - t;
            break;
        default:
            break;
    }
    if (shift != 0) {
        // Old and new positions may overlap, hence memmove; only the bytes the text has left are
        // then blanked.
        std::memmove(field + lead + shift, field + lead, static_cast<size_t>(t));
        if (shift > 0) {
            std::memset(field + lead, ' ', static_cast<size_t>(shift));
        } else {
            std::memset(field + lead + shift + t, ' ', static_cast<size_t>(-shift));
        }
    }
    if (trimmed_length) *trimmed_length = t;
    if (offset) *offset = lead + shift;
}
