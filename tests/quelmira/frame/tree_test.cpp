// The AVL tree (module and host insertion) and its in-order walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bits.h"
#include "frame/host_calls.h"
#include "frame/tree.h"
#include "support/test_host.h"

namespace {

// A node as the callers lay it out: the header, then a double key at offset 24.
struct Node {
    // The header has to stay the first member: insert() hands out &n->header, and key_of() casts
    // the same address back to a Node.
    ZTRENODE header;
    double key;
    int id;
};
// The key's place is passed to the tree routines as a plain byte offset, so a changed layout would
// make them read other bytes as the key. This stops the build instead.
static_assert(offsetof(Node, key) == 24);

constexpr int kKeyOffset = 24;

using rtest::bits;
using rtest::from_bits;

// Valid for headers that sit inside a Node. The nodes of the byte-key test have another layout and
// must not be passed here.
double key_of(const ZTRENODE* n) { return reinterpret_cast<const Node*>(n)->key; }

// Owns the nodes of a test, since the tree merely links them. A deque leaves existing elements
// where they are on push_back; a vector could move them and break the links. The Forest must
// outlive the use of its trees.
class Forest {
public:
    Node* make(double key) {
        // The header starts with junk links and a balance of 5, so a test passes only if insertion
        // sets these fields itself. The id is the number of nodes made before this one, starting
        // at 0.
        nodes_.push_back(Node{{reinterpret_cast<ZTRENODE*>(0x1), reinterpret_cast<ZTRENODE*>(0x2), 5},
                              key,
                              static_cast<int>(nodes_.size())});
        return &nodes_.back();
    }

private:
    std::deque<Node> nodes_;
};

// The length -7 goes with double keys throughout this file, while the byte-key test passes a real
// length of 4. A null compare routine leaves the default order in force.
ZTRENODE* insert(ZTRENODE** root, Node* n) { return ztrebld(root, &n->header, -7, kKeyOffset, nullptr); }

// Uses the same length and offset as insert(), so that both routines can add to one tree. It takes
// the whole node and an untyped root, and has no place for a compare routine.
ZTRENODE* host_insert(ZTRENODE** root, Node* n) {
    return static_cast<ZTRENODE*>(host_tree_find_insert(reinterpret_cast<void**>(root), n, -7, kKeyOffset));
}

// Checks the search order, the balance fields and the AVL property; returns the height.
int check_avl(const ZTRENODE* n, int& count) {
    if (!n) return 0;
    // The count adds up across the recursion, so the caller must start it at 0.
    ++count;
    const int hl = check_avl(n->left, count);
    const int hr = check_avl(n->right, count);
    // The balance is the right height minus the left one: a node with just a right leaf has 1 - 0
    // = 1. The stored field must match the heights measured here.
    EXPECT_EQ(n->balance, hr - hl) << "node " << key_of(n);
    // Comparing with the direct child says nothing about deeper nodes. Order across whole subtrees
    // shows when the walk is compared with the sorted keys.
    if (n->left) {
        EXPECT_LT(ztre_compare_keys(n->left, n, -7, kKeyOffset), 0);
    }
    if (n->right) {
        EXPECT_GT(ztre_compare_keys(n->right, n, -7, kKeyOffset), 0);
    }
    return 1 + std::max(hl, hr);
}

bool traced(const vmtest::TestHost& th, const std::string& text) {
    for (const auto& t : th.traces()) {
        if (t.find(text) != std::string::npos) return true;
    }
    return false;
}

// Calls ZTREORD until it returns null. A walk already under way on this root would be continued,
// so its earlier keys would be missing. Null also stands for a failed walk, which is why the
// failure tests read the status of ztreord_next instead.
std::vector<double> walk(ZTRENODE* root) {
    std::vector<double> keys;
    while (ZTRENODE* n = ZTREORD(root)) keys.push_back(key_of(n));
    return keys;
}

// Four orders of three keys in which the third insertion unbalances the root. With 3, 1, 2 the new
// node hangs to the right of 1, so 2 has to rise above both others.
TEST(Tree, SmallInsertionsTable) {
    vmtest::TestHost th;
    struct Case {
        std::vector<double> keys;
        double root;
        double left, right;
    };
    const Case cases[] = {
        {{1, 2, 3}, 2, 1, 3},  // single rotation
        {{3, 2, 1}, 2, 1, 3},
        {{3, 1, 2}, 2, 1, 3},  // double rotation
        {{1, 3, 2}, 2, 1, 3},
    };
    for (const auto& c : cases) {
        Forest f;
        ZTRENODE* root = nullptr;
        for (double k : c.keys) {
            Node* n = f.make(k);
            EXPECT_EQ(insert(&root, n), &n->header) << "ztrebld returns the node it linked";
        }
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(key_of(root), c.root);
        EXPECT_EQ(root->balance, 0);
        ASSERT_NE(root->left, nullptr);
        ASSERT_NE(root->right, nullptr);
        EXPECT_EQ(key_of(root->left), c.left);
        EXPECT_EQ(key_of(root->right), c.right);
        EXPECT_EQ(root->left->balance, 0);
        EXPECT_EQ(root->right->balance, 0);
        // The nodes were made with junk links, so a null here shows that insertion cleared them.
        EXPECT_EQ(root->left->left, nullptr);
        EXPECT_EQ(root->right->right, nullptr);
    }
}

TEST(Tree, EqualKeyReturnsTheNodeInTheTreeAndChangesNothing) {
    vmtest::TestHost th;
    Forest f;
    ZTRENODE* root = nullptr;
    // These four keys need no rotation: 5 stays the root and 3 is its left child, which the cast
    // below relies on.
    for (double k : {5.0, 3.0, 8.0, 1.0}) insert(&root, f.make(k));
    // A copy by value, since the root itself may change in the insertion under test.
    const ZTRENODE before_root = *root;
    Node* existing = reinterpret_cast<Node*>(root->left);  // key 3
    Node* twin = f.make(3.0);
    EXPECT_EQ(insert(&root, twin), &existing->header);
    EXPECT_EQ(root->left, before_root.left);
    EXPECT_EQ(root->right, before_root.right);
    EXPECT_EQ(root->balance, before_root.balance);
    // the rejected node was not touched either
    EXPECT_EQ(twin->header.left, reinterpret_cast<ZTRENODE*>(0x1));
    // -0 and +0 are one key
    Node* zero = f.make(0.0);
    insert(&root, zero);
    // The two zeros differ in their sign bit, so finding the first one shows that keys are
    // compared as numbers and not as bytes.
    EXPECT_EQ(insert(&root, f.make(-0.0)), &zero->header);
}

TEST(Tree, RandomInsertionsStayBalancedForModuleAndHost) {
    vmtest::TestHost th;
    for (int which = 0; which < 3; ++which) {
        // A fixed seed for each round makes a failure repeatable.
        std::mt19937 rng(100 + which);
        Forest f;
        ZTRENODE* root = nullptr;
        std::vector<double> distinct;
        for (int i = 0; i < 3000; ++i) {
            // 3000 draws from 2000 possible values give at least 1000 repeats, so both the linking
            // and the finding path are used.
            const double k = static_cast<double>(rng() % 2000);
            Node* n = f.make(k);
            // 0: module only, 1: host only, 2: both on the same tree, alternating
            const bool by_host = which == 1 || (which == 2 && i % 2 == 1);
            ZTRENODE* got = by_host ? host_insert(&root, n) : insert(&root, n);
            ASSERT_NE(got, nullptr);
            // Getting its own header back means the node was linked. Any other result must be the
            // node that already holds an equal key.
            if (got == &n->header) {
                distinct.push_back(k);
            } else {
                EXPECT_EQ(key_of(got), k);
            }
        }
        int count = 0;
        const int height = check_avl(root, count);
        EXPECT_EQ(count, static_cast<int>(distinct.size()));
        // The worst case of an AVL tree is about 1.44 * log2(n + 2). With 1500 keys the limit here
        // is 1.45 * 10.55, about 15.3, so a height of 16 would fail.
        EXPECT_LE(height, 1.45 * std::log2(count + 2.0));
        std::sort(distinct.begin(), distinct.end());
        EXPECT_EQ(walk(root), distinct) << "case " << which;
    }
}

TEST(Tree, NaNKeysSortBelowEveryNumber) {
    vmtest::TestHost th;
    const double inf = std::numeric_limits<double>::infinity();
    // These four patterns are NaNs, which no ordinary comparison can order. The expected list puts
    // the larger bit pattern first among them, and all four before minus infinity.
    const double dot = from_bits(0xFFFFD10000000000ull);
    const double underscore = from_bits(0xFFFFD20000000000ull);
    const double a = from_bits(0xFFFFBE0000000000ull);
    const double z = from_bits(0xFFFFA50000000000ull);
    const std::vector<double> keys = {3.0, dot, -inf, a, 1.0, underscore, z, inf, -1e300};
    // Kept as bits because a NaN is unequal even to itself, so comparing doubles would fail on a
    // correct order.
    const std::vector<uint64_t> expected = {bits(underscore), bits(dot), bits(a),   bits(z),  bits(-inf),
                                            bits(-1e300),     bits(1.0), bits(3.0), bits(inf)};
    for (bool by_host : {false, true}) {
        Forest f;
        ZTRENODE* root = nullptr;
        for (double k : keys) {
            Node* n = f.make(k);
            EXPECT_EQ(by_host ? host_insert(&root, n) : insert(&root, n), &n->header);
        }
        // a second ordinary missing value finds the first one, not any other key
        Node* again = f.make(dot);
        ZTRENODE* found = by_host ? host_insert(&root, again) : insert(&root, again);
        EXPECT_EQ(bits(key_of(found)), bits(dot));
        EXPECT_NE(found, &again->header);
        std::vector<uint64_t> order;
        for (double k : walk(root)) order.push_back(bits(k));
        EXPECT_EQ(order, expected) << (by_host ? "host" : "module");
    }
}

struct TextNode {
    ZTRENODE header;
    char key[4];
};

// Negation turns the order round and leaves 0 as 0, so equal keys are still recognised.
int reverse_order(const ZTRENODE* a, const ZTRENODE* b, int32_t length, int32_t offset) {
    return -ztre_compare_keys(a, b, length, offset);
}

TEST(Tree, ByteKeysAndCompareRoutine) {
    vmtest::TestHost th;
    const char* words[] = {"dogs", "cats", "\xe9tat", "ants", "bees", "cats"};
    for (bool reversed : {false, true}) {
        // Sized once before the loop, because the tree keeps addresses into this vector.
        std::vector<TextNode> nodes(6);
        ZTRENODE* root = nullptr;
        for (int i = 0; i < 6; ++i) {
            // Copies four bytes without a terminator, so the walk below builds its strings with an
            // explicit length. The second "cats" finds the first, which is why five words come out
            // of six.
            std::memcpy(nodes[i].key, words[i], 4);
            ztrebld(&root, &nodes[i].header, 4, 24, reversed ? &reverse_order : nullptr);
        }
        std::vector<std::string> order;
        while (ZTRENODE* n = ZTREORD(root)) order.emplace_back(reinterpret_cast<TextNode*>(n)->key, 4);
        // The byte 0xe9 is 233 when unsigned and sorts after the letters. Read as a signed char it
        // would be negative and come first.
        std::vector<std::string> expected = {"ants", "bees", "cats", "dogs", "\xe9tat"};  // unsigned bytes
        if (reversed) std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(order, expected);
    }
}

TEST(Walk, OneNodeTreeIsReturnedOnceAndRestored) {
    vmtest::TestHost th;
    Forest f;
    ZTRENODE* root = nullptr;
    insert(&root, f.make(4.0));
    const ZTRENODE before = *root;
    int32_t status = -9;
    EXPECT_EQ(ztreord_next(root, &status), root);
    EXPECT_EQ(status, ZTRE_NODE);
    // 17 lies outside the -1 to 1 of a balanced node. It has to be read before the next call,
    // which ends the walk and puts the old balance back.
    EXPECT_EQ(root->balance, 17);  // marked while walking
    EXPECT_EQ(ztreord_next(root, &status), nullptr);
    EXPECT_EQ(status, ZTRE_END);
    EXPECT_EQ(root->left, before.left);
    EXPECT_EQ(root->right, before.right);
    EXPECT_EQ(root->balance, before.balance);
    // a new call starts a new walk
    EXPECT_EQ(ZTREORD(root), root);
    EXPECT_EQ(ZTREORD(root), nullptr);
    EXPECT_EQ(ztreord_next(nullptr, &status), nullptr);
    EXPECT_EQ(status, ZTRE_END);
}

TEST(Walk, EndingEarlyRestoresTheRootAndFreesTheState) {
    vmtest::TestHost th;
    Forest f;
    ZTRENODE* root = nullptr;
    for (int i = 0; i < 10; ++i) insert(&root, f.make(i));
    const ZTRENODE before = *root;
    const int64_t in_use = th.host().memory().in_use;
    EXPECT_EQ(key_of(ZTREORD(root)), 0.0);
    EXPECT_EQ(key_of(ZTREORD(root)), 1.0);
    // The state of a walk takes host memory until the walk ends, so one that is given up early
    // needs ztreord_end.
    EXPECT_GT(th.host().memory().in_use, in_use);
    ztreord_end(root);
    EXPECT_EQ(th.host().memory().in_use, in_use);
    EXPECT_EQ(root->left, before.left);
    EXPECT_EQ(root->right, before.right);
    EXPECT_EQ(root->balance, before.balance);
    ztreord_end(root);  // not walking: nothing happens
    EXPECT_EQ(root->left, before.left);
    // the tree can grow again and a fresh walk starts at the smallest key
    insert(&root, f.make(-1.0));
    EXPECT_EQ(walk(root).front(), -1.0);
}

TEST(Walk, InsertionDuringAWalkIsRefused) {
    vmtest::TestHost th;
    Forest f;
    ZTRENODE* root = nullptr;
    for (int i = 0; i < 5; ++i) insert(&root, f.make(i));
    // One step is enough to put the root in its walking state.
    ZTREORD(root);
    Node* late = f.make(9.0);
    EXPECT_EQ(insert(&root, late), nullptr);
    EXPECT_TRUE(traced(th, "ztrebld"));
    EXPECT_EQ(host_insert(&root, late), nullptr);
    EXPECT_TRUE(traced(th, "host_tree_find_insert"));
    // Without this the walk below would go on after key 0 instead of starting again.
    ztreord_end(root);
    EXPECT_EQ(walk(root), (std::vector<double>{0, 1, 2, 3, 4}));
}

// Steps on two roots alternate, which works only if the position of a walk belongs to its root and
// is not shared.
TEST(Walk, TwoTreesWalkedTogether) {
    vmtest::TestHost th;
    Forest f;
    ZTRENODE* a = nullptr;
    ZTRENODE* b = nullptr;
    for (int i = 0; i < 6; ++i) {
        insert(&a, f.make(i));
        insert(&b, f.make(10 + i));
    }
    std::vector<double> seen;
    for (int i = 0; i < 6; ++i) {
        seen.push_back(key_of(ZTREORD(a)));
        seen.push_back(key_of(ZTREORD(b)));
    }
    EXPECT_EQ(ZTREORD(a), nullptr);
    EXPECT_EQ(ZTREORD(b), nullptr);
    EXPECT_EQ(seen, (std::vector<double>{0, 10, 1, 11, 2, 12, 3, 13, 4, 14, 5, 15}));
}

TEST(Walk, FailedStateAllocationIsAShortfallNotTheEnd) {
    vmtest::TestHost th;
    Forest f;
    ZTRENODE* root = nullptr;
    for (int i = 0; i < 3; ++i) insert(&root, f.make(i));
    const ZTRENODE before = *root;
    host_get_memory_shortfall();  // start from nothing
    auto& m = th.host().memory();
    // Failure is set to begin at the next allocation and to last for one, so the later walk gets
    // its memory.
    m.fail_from = m.allocations;
    m.fail_count = 1;
    int32_t status = 0;
    EXPECT_EQ(ztreord_next(root, &status), nullptr);
    EXPECT_EQ(status, ZTRE_NO_MEMORY);
    EXPECT_GT(host_get_memory_shortfall(), 0);
    EXPECT_TRUE(traced(th, "ZTREORD: no memory"));
    EXPECT_EQ(root->left, before.left);
    EXPECT_EQ(root->balance, before.balance);
    // once memory is there the walk runs normally
    EXPECT_EQ(walk(root), (std::vector<double>{0, 1, 2}));
}

TEST(Walk, StackOverflowEndsTheWalkAndRestoresTheRoot) {
    vmtest::TestHost th;
    // Not a tree ztrebld would build: a chain of left children deeper than the stack.
    Forest f;
    std::vector<Node*> chain;
    // The keys fall as the chain goes left, so search order holds although the shape is far out of
    // balance.
    for (int i = 0; i < kZtreWalkDepth + 5; ++i) chain.push_back(f.make(-i));
    for (size_t i = 0; i < chain.size(); ++i) {
        chain[i]->header.left = i + 1 < chain.size() ? &chain[i + 1]->header : nullptr;
        chain[i]->header.right = nullptr;
        chain[i]->header.balance = -1;
    }
    ZTRENODE* root = &chain[0]->header;
    const ZTRENODE before = *root;
    const int64_t in_use = th.host().memory().in_use;
    int32_t status = 0;
    // The first call has to go down to the smallest key, so the overflow comes before any key is
    // returned.
    EXPECT_EQ(ztreord_next(root, &status), nullptr);
    EXPECT_EQ(status, ZTRE_OVERFLOW);
    EXPECT_TRUE(traced(th, "ZTREORD: overflow stack"));
    EXPECT_EQ(root->left, before.left);
    EXPECT_EQ(root->balance, before.balance);
    EXPECT_EQ(th.host().memory().in_use, in_use);
    // a chain that just fits is walked whole
    chain[kZtreWalkDepth - 1]->header.left = nullptr;  // the state and 959 nodes below the root
    std::vector<double> keys = walk(root);
    ASSERT_EQ(keys.size(), static_cast<size_t>(kZtreWalkDepth));
    // After the cut the chain has kZtreWalkDepth nodes. With a depth of 960 the keys run from -959
    // up to 0 at the root.
    EXPECT_EQ(keys.front(), -(kZtreWalkDepth - 1));
    EXPECT_EQ(keys.back(), 0.0);
}

}  // namespace
