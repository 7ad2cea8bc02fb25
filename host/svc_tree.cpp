// The host's balanced-tree insert-or-find, on the node layout the module walks:
// each node starts with {left, right, int16 balance}; the key lies at a chosen offset.
#include <cmath>
#include <cstring>

#include "host/host.h"

namespace host {

namespace {

// The balance value a root carries while the module walks the tree.
constexpr int16_t kWalkMark = 17;

struct TreeNode {
    TreeNode* left;
    TreeNode* right;
    int16_t balance;  // height(right) - height(left)
};

struct KeyOrder {
    int key_length;
    int key_offset;

    // Negative key lengths are doubles: every NaN below every number; NaNs among
    // themselves by descending bit pattern (._ before . before .A ... .Z).
    int operator()(const TreeNode* a, const TreeNode* b) const {
        const auto* ka = reinterpret_cast<const unsigned char*>(a) + key_offset;
        const auto* kb = reinterpret_cast<const unsigned char*>(b) + key_offset;
        if (key_length > 0) {
            int c = std::memcmp(ka, kb, static_cast<size_t>(key_length));
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
        double x, y;
        uint64_t bx, by;
        std::memcpy(&x, ka, 8);
        std::memcpy(&y, kb, 8);
        std::memcpy(&bx, ka, 8);
        std::memcpy(&by, kb, 8);
        if (std::isnan(x) || std::isnan(y)) {
            if (!std::isnan(y)) return -1;
            if (!std::isnan(x)) return 1;
            return bx == by ? 0 : bx > by ? -1 : 1;
        }
        return x < y ? -1 : x > y ? 1 : 0;
    }
};

TreeNode* rotate_left(TreeNode* n) {
    TreeNode* r = n->right;
    n->right = r->left;
    r->left = n;
    return r;
}

TreeNode* rotate_right(TreeNode* n) {
    TreeNode* l = n->left;
    n->left = l->right;
    l->right = n;
    return l;
}

// Restores the balance of a subtree whose side (-1 left, +1 right) grew by one level
// and is now two levels deeper. Returns the new subtree root.
TreeNode* rebalance(TreeNode* n, int side) {
    TreeNode* c = side < 0 ? n->left : n->right;
    if (c->balance == side) {
        n->balance = 0;
        c->balance = 0;
        return side < 0 ? rotate_right(n) : rotate_left(n);
    }
    TreeNode* g = side < 0 ? c->right : c->left;
    n->balance = static_cast<int16_t>(g->balance == side ? -side : 0);
    c->balance = static_cast<int16_t>(g->balance == -side ? side : 0);
    g->balance = 0;
    if (side < 0) {
        n->left = rotate_left(c);
        return rotate_right(n);
    }
    n->right = rotate_right(c);
    return rotate_left(n);
}

// Inserts below *slot. Sets *found to an equal node when there is one; returns true
// when the subtree got one level deeper.
bool insert(TreeNode** slot, TreeNode* node, const KeyOrder& order, TreeNode** found) {
    TreeNode* here = *slot;
    if (!here) {
        node->left = node->right = nullptr;
        node->balance = 0;
        *slot = node;
        return true;
    }
    const int c = order(node, here);
    if (c == 0) {
        *found = here;
        return false;
    }
    const int side = c < 0 ? -1 : 1;
    if (!insert(side < 0 ? &here->left : &here->right, node, order, found)) return false;
    if (here->balance == -side) {
        here->balance = 0;
        return false;
    }
    if (here->balance == 0) {
        here->balance = static_cast<int16_t>(side);
        return true;
    }
    *slot = rebalance(here, side);
    return false;
}

void* svc_tree_find_insert(void** root, void* node, int key_length, int key_offset) {
    if (!root || !node) return nullptr;
    if (*root && static_cast<TreeNode*>(*root)->balance == kWalkMark) {
        trace("host_tree_find_insert: tree is being walked; node not inserted");
        return nullptr;
    }
    TreeNode* found = nullptr;
    insert(reinterpret_cast<TreeNode**>(root), static_cast<TreeNode*>(node), KeyOrder{key_length, key_offset}, &found);
    return found ? found : node;
}

}  // namespace

void install_tree_services(ServiceTable& t) { QM_HOST_SET(t, host_tree_find_insert, &svc_tree_find_insert); }

}  // namespace host
