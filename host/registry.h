// The session registry: named entries that outlive a step, each holding an object
// and a destructor closure, and the host callbacks (closures) the module makes.
//
// Entry indexes are block << 16 | slot over the entry table that the session
// object's word at 0x30 points to (frame/abi/interval_store.h).  Deleting an entry
// runs its destructor as (session object, index) while the entry still holds its
// object.  A closure lives until the step ends, unless an entry adopts it as its
// destructor: then it lives until that entry is deleted.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "interval_store.h"

namespace host {

class Registry {
public:
    Registry();
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    ZTSREGTABLE* table() { return &table_; }

    int32_t find(const std::string& upper_name, void** object, int32_t* index) const;
    int32_t create(void* object, ZTSCLOSURE* destructor, int32_t* index);
    int32_t publish(int32_t index, const std::string& upper_name);
    int32_t set_object(int32_t index, void* object);
    int32_t remove(void* session_object, int32_t index);
    // Deletes every live entry, newest first.
    void remove_all(void* session_object);
    int32_t live_entries() const;

    // Closures.
    ZTSCLOSURE* make_closure(void* routine, void* owner, void* cookie);
    void release_closure(ZTSCLOSURE* closure);
    // Frees every closure no entry adopted (the step's end).
    void release_step_closures();
    size_t step_closures() const { return step_closures_.size(); }

private:
    ZTSREGSLOT* slot(int32_t index);
    const ZTSREGSLOT* slot(int32_t index) const;

    ZTSREGTABLE table_{};
    std::vector<ZTSREGBLOCK*> blocks_;
    std::vector<std::string> names_;  // by entry ordinal (block * slots + slot)
    std::vector<int32_t> order_;      // live indexes in creation order
    std::set<ZTSCLOSURE*> step_closures_;
};

}  // namespace host
