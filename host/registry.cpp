// The session registry: an entry table grown in blocks of slots (an index is its
// block and slot), entries created with an object and its destructor closure,
// published under an upper-case name and found again by it.
#include "host/registry.h"

#include <algorithm>

namespace host {

namespace {
// What find returns when no live entry carries the name; the calls that take an index report a
// dead one with kBadIndex instead.
constexpr int32_t kAbsent = static_cast<int32_t>(0x80008026u);
constexpr int32_t kBadIndex = -1;
// An index keeps its block above bit 16 and its slot in the low 16 bits; the ordinal counts slots
// across blocks and is the position in names_. Index 0x10002 gives ZTSREG_BLOCK_SLOTS + 2.
int32_t ordinal(int32_t index) { return (index >> 16) * ZTSREG_BLOCK_SLOTS + (index & 0xffff); }
}  // namespace

Registry::Registry() = default;

// Frees closures without calling their routines; remove_all is what runs them. Entry closures go
// before the blocks, since they are reached through the slots.
Registry::~Registry() {
    for (ZTSCLOSURE* c : step_closures_) delete c;
    for (int32_t index : order_) delete slot(index)->destructor;
    for (ZTSREGBLOCK* b : blocks_) delete b;
}

// Only an index listed in order_ counts as live, so a freed slot yields null even though its block
// still exists.
ZTSREGSLOT* Registry::slot(int32_t index) {
    if (index < 0) return nullptr;
    const int32_t block = index >> 16, s = index & 0xffff;
    if (block >= static_cast<int32_t>(blocks_.size()) || s >= ZTSREG_BLOCK_SLOTS) return nullptr;
    if (std::find(order_.begin(), order_.end(), index) == order_.end()) return nullptr;
    return &blocks_[static_cast<size_t>(block)]->slots[s];
}

const ZTSREGSLOT* Registry::slot(int32_t index) const { return const_cast<Registry*>(this)->slot(index); }

// Compares exactly, in creation order: of two entries with the same name the older one wins. The
// outputs stay untouched when nothing matches.
int32_t Registry::find(const std::string& upper_name, void** object, int32_t* index) const {
    for (int32_t i : order_) {
        if (names_[static_cast<size_t>(ordinal(i))] == upper_name) {
            if (object) *object = slot(i)->object;
            if (index) *index = i;
            return 0;
        }
    }
    return kAbsent;
}

// Freed indexes are reused: with 0, 1 and 2 live, removing 1 makes the next entry 1 again, though
// it goes last in order_.
int32_t Registry::create(void* object, ZTSCLOSURE* destructor, int32_t* index) {
    // the lowest free ordinal
    int32_t n = 0;
    for (;; ++n) {
        const int32_t i = (n / ZTSREG_BLOCK_SLOTS) << 16 | (n % ZTSREG_BLOCK_SLOTS);
        if (std::find(order_.begin(), order_.end(), i) == order_.end()) break;
    }
    const size_t block = static_cast<size_t>(n / ZTSREG_BLOCK_SLOTS);
    while (blocks_.size() <= block) {
        blocks_.push_back(new ZTSREGBLOCK{});
        // Growing the vector may move its array of pointers, so the table is refreshed; the blocks
        // themselves stay put.
        table_.blocks = blocks_.data();
        table_.block_count = static_cast<int32_t>(blocks_.size());
    }
    const int32_t i = static_cast<int32_t>(block) << 16 | (n % ZTSREG_BLOCK_SLOTS);
    if (names_.size() <= static_cast<size_t>(n)) names_.resize(static_cast<size_t>(n) + 1);
    names_[static_cast<size_t>(n)].clear();
    // Must precede the slot call, which returns null for an index not yet in order_.
    order_.push_back(i);
    ZTSREGSLOT* s = slot(i);
    s->object = object;
    s->destructor = destructor;
    // The entry now owns the closure; left in the set, it would be deleted by
    // release_step_closures too.
    if (destructor) step_closures_.erase(destructor);
    if (index) *index = i;
    return 0;
}

int32_t Registry::publish(int32_t index, const std::string& upper_name) {
    if (!slot(index)) return kBadIndex;
    names_[static_cast<size_t>(ordinal(index))] = upper_name;
    return 0;
}

int32_t Registry::set_object(int32_t index, void* object) {
    ZTSREGSLOT* s = slot(index);
    if (!s) return kBadIndex;
    s->object = object;
    return 0;
}

int32_t Registry::remove(void* session_object, int32_t index) {
    ZTSREGSLOT* s = slot(index);
    if (!s) return kBadIndex;
    ZTSCLOSURE* destructor = s->destructor;
    // Runs while the entry is still live, so the routine can look its index up.
    if (destructor && destructor->routine)
        reinterpret_cast<ZTSREGDESTRUCTORFN>(destructor->routine)(session_object, index);
    s = slot(index);  // the destructor may not delete its own entry, but look again
    if (s) *s = ZTSREGSLOT{};
    order_.erase(std::remove(order_.begin(), order_.end(), index), order_.end());
    names_[static_cast<size_t>(ordinal(index))].clear();
    delete destructor;
    return 0;
}

// Removes the newest entry first, rereading order_ each time because a destructor may change it.
void Registry::remove_all(void* session_object) {
    while (!order_.empty()) remove(session_object, order_.back());
}

int32_t Registry::live_entries() const { return static_cast<int32_t>(order_.size()); }

ZTSCLOSURE* Registry::make_closure(void* routine, void* owner, void* cookie) {
    auto* c = new ZTSCLOSURE{routine, owner, cookie};
    step_closures_.insert(c);
    return c;
}

// A closure already taken over by an entry is no longer in the set and is left alone.
void Registry::release_closure(ZTSCLOSURE* closure) {
    auto it = step_closures_.find(closure);
    if (it == step_closures_.end()) return;
    step_closures_.erase(it);
    delete closure;
}

void Registry::release_step_closures() {
    for (ZTSCLOSURE* c : step_closures_) delete c;
    step_closures_.clear();
}

}  // namespace host
