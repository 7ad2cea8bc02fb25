// Kernel pools and journals made through the kernel object: a pool is a host pool
// with a name (its description); a journal made under a parent is an ordinary journal
// of the host. The kernel's own journal lives as long as the process.
#include <string>

#include "host/host.h"
#include "host/kernel_journal.h"
#include "kernel_objects.h"

namespace host {

namespace {

struct KernelPool {
    void* const* fns;
    ZTSPOOL* pool;
    std::u16string name;
};

// A new pool or journal is one allocation of the host's, which MEMFAIL can refuse.
bool host_allocation_granted() {
    ZTSPOOL* pool = current().record()->default_pool;
    void* probe = pool_alloc(pool, 1, 0x2006);
    if (!probe) return false;
    pool_free(pool, probe);
    return true;
}

KernelPool* as_pool(ZTSOBJECT* p) { return reinterpret_cast<KernelPool*>(p); }

void* pool_slot_alloc(ZTSOBJECT* p, int64_t bytes, uint32_t flags) {
    if (!p || bytes < 0) return nullptr;
    return pool_alloc(as_pool(p)->pool, bytes, static_cast<int>(flags));
}

int pool_slot_free(ZTSOBJECT* p, void* block) {
    if (!p) return -1;
    if (block) pool_free(as_pool(p)->pool, block);
    return 0;
}

int pool_slot_destroy(ZTSOBJECT* p) {
    if (!p) return -1;
    destroy_pool(as_pool(p)->pool);
    delete as_pool(p);
    return 0;
}

const char16_t* pool_slot_description(ZTSOBJECT* p) { return p ? as_pool(p)->name.c_str() : u""; }

ZTSOBJECT* kernel_create_pool(ZTSOBJECT*, const void*, ZTSOBJECT*, const char16_t* name, int64_t name_length) {
    if (!host_allocation_granted()) return nullptr;
    auto* p = new KernelPool{current().kernel_tables().pool.data(), make_pool(true, "kernel pool"), {}};
    if (name)
        p->name.assign(name, static_cast<size_t>(name_length < 0 ? std::char_traits<char16_t>::length(name)
                                                                 : static_cast<size_t>(name_length)));
    return reinterpret_cast<ZTSOBJECT*>(p);
}

ZTSOBJECT* kernel_create_journal(ZTSOBJECT*, const ZTSJOURNALDESC*, ZTSOBJECT*, const char16_t*, int64_t) {
    if (!host_allocation_granted()) return nullptr;
    return make_journal();
}

}  // namespace

void install_kernel_pools(KernelTables& k) {
    k.pool.set(KPOOL_SLOT_ALLOC, reinterpret_cast<void*>(&pool_slot_alloc));
    k.pool.set(KPOOL_SLOT_FREE, reinterpret_cast<void*>(&pool_slot_free));
    k.pool.set(KPOOL_SLOT_DESTROY, reinterpret_cast<void*>(&pool_slot_destroy));
    k.pool.set(KPOOL_SLOT_DESCRIPTION, reinterpret_cast<void*>(&pool_slot_description));
    // one journal for the process, following the tables of the host installing it
    static ZTSOBJECT* own_journal = make_journal();
    own_journal->fns = k.journal.data();
    k.kernel.set(KERNEL_SLOT_JOURNAL, own_journal);
    k.kernel.set(KERNEL_SLOT_CREATE_JOURNAL, reinterpret_cast<void*>(&kernel_create_journal));
    k.kernel.set(KERNEL_SLOT_CREATE_POOL, reinterpret_cast<void*>(&kernel_create_pool));
}

}  // namespace host
