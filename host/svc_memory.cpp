// Memory pools, reservations and shortfall accounting.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/dataset/datasets.h"
#include "host/host.h"
#include "host/log.h"

namespace host {

namespace {

struct HostPool : ZTSPOOL {
    std::unordered_map<void*, int64_t> blocks;
    // Small blocks given back lately, handed out again (zeroed) for the next of the
    // same size: a module that takes and gives back the same blocks for every BY
    // group takes no memory from the allocator for them.
    struct Spare {
        int64_t size = 0;
        void* block = nullptr;
    };
    static constexpr int64_t kMostSpareBytes = 1 << 16;
    std::array<Spare, 4> spares{};
    bool step_scoped = false;
    bool in_step_blocks_only = false;  // record allocators: free step blocks at step end
    std::unordered_set<void*> step_blocks;
    // The blocks kept in files (kMappedBlockBytes and larger): their descriptors.
    std::unordered_map<void*, int> mapped;
    std::string name;
    uint64_t step_number = 0;  // its place among the pools the step made (0: not the step's)
};

std::unordered_set<HostPool*>& live_pools() {
    static std::unordered_set<HostPool*> pools;
    return pools;
}

// The step-scoped pools the running step made and has not destroyed, in the order
// they were made: one cleanup at the step's end destroys them, newest first (a
// cleanup for each pool would pile up with every pool a long step makes and
// destroys again).
struct StepPools {
    std::map<uint64_t, HostPool*> live;
    uint64_t made = 0;
    bool armed = false;  // the cleanup is registered
};
StepPools& step_pools() {
    static StepPools s;
    return s;
}

// Reserves the file's room from `from` to `to`, so that a page of the mapping is
// never written where the disk has no room for it (a fault, not an error).
bool reserve_room(int fd, int64_t from, int64_t to) {
    int e = 0;
    do e = ::posix_fallocate(fd, from, to - from);
    while (e == EINTR);
    return e == 0;
}

// A zero-filled block of size bytes in an unlinked file of the spill folder, mapped
// shared; null (nothing left behind) when the file or its room cannot be had.
void* map_block(const MemoryState& m, int64_t size, int& fd) {
    std::string dir = m.spill_folder;
    if (dir.empty()) {
        const char* t = std::getenv("TMPDIR");
        dir = t && *t ? t : "/tmp";
    }
    // a file without a name where the file system makes one, else one named and
    // unlinked at once
    fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string pattern = dir + "/.vmmemory-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return nullptr;
        ::unlink(name.data());
    }
    void* block = MAP_FAILED;
    if (reserve_room(fd, 0, size))
        block = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (block == MAP_FAILED) {
        ::close(fd);
        fd = -1;
        return nullptr;
    }
    return block;
}

// The mapped block grown (or shrunk) to new_size, its pages moved, not copied; null
// (the block as it was) when the file's room cannot be had.  A shrunk block's file
// is cut to its new size, so that what it grows into again reads as zeros.
void* remap_block(void* block, int fd, int64_t old_size, int64_t new_size) {
    if (new_size > old_size && !reserve_room(fd, old_size, new_size)) return nullptr;
    if (new_size < old_size && ::ftruncate(fd, new_size) != 0) return nullptr;
    void* moved = ::mremap(block, static_cast<size_t>(old_size), static_cast<size_t>(new_size), MREMAP_MAYMOVE);
    return moved == MAP_FAILED ? nullptr : moved;
}

void unmap_block(void* block, int fd, int64_t size) {
    ::munmap(block, static_cast<size_t>(size));
    ::close(fd);
}

// Whether the cap leaves no room for size more bytes, once the scratch files have
// given back what memory of theirs the request needs.
bool over_cap(MemoryState& m, int64_t size) {
    if (m.cap <= 0 || m.in_use + size <= m.cap) return false;
    if (m.scratch > 0) release_scratch_memory(m.in_use + size - m.cap);
    return m.in_use + size > m.cap;
}

bool should_fail(MemoryState& m, int64_t size) {
    int64_t ordinal = m.allocations++;
    if (m.fail_from >= 0 && ordinal >= m.fail_from && (m.fail_count == 0 || ordinal < m.fail_from + m.fail_count))
        return true;
    return over_cap(m, size);
}

void* pool_alloc_impl(ZTSPOOL* p, int64_t size, int /*flags*/) {
    auto* pool = static_cast<HostPool*>(p);
    MemoryState& m = current().memory();
    if (size < 0 || should_fail(m, size)) {
        m.shortfall += size > 0 ? size : 1;
        return nullptr;
    }
    void* block = nullptr;
    for (HostPool::Spare& s : pool->spares)
        if (s.block && s.size == size) {
            block = s.block;
            s.block = nullptr;
            std::memset(block, 0, static_cast<size_t>(size));
            break;
        }
    if (!block && size >= kMappedBlockBytes) {
        int fd = -1;
        block = map_block(m, size, fd);
        if (block) pool->mapped.emplace(block, fd);
    }
    if (!block) block = std::calloc(1, size > 0 ? static_cast<size_t>(size) : 1);
    if (!block) {
        m.shortfall += size;
        return nullptr;
    }
    pool->blocks.emplace(block, size);
    m.in_use += size;
    if (pool->in_step_blocks_only && current().step().running) pool->step_blocks.insert(block);
    return block;
}

void release_block(HostPool* pool, void* block) {
    auto it = pool->blocks.find(block);
    if (it == pool->blocks.end()) {
        trace("pool " + pool->name + ": free of a block it does not hold");
        return;
    }
    const int64_t size = it->second;
    current().memory().in_use -= size;
    pool->blocks.erase(it);
    pool->step_blocks.erase(block);
    if (auto file = pool->mapped.find(block); file != pool->mapped.end()) {
        unmap_block(block, file->second, size);
        pool->mapped.erase(file);
        return;
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (the sanitizers see every block freed: a block used after its free is found)
    if (size > 0 && size <= HostPool::kMostSpareBytes)
        for (HostPool::Spare& s : pool->spares)
            if (!s.block) {
                s = {size, block};
                return;
            }
#endif
    std::free(block);
}

void pool_free_impl(ZTSPOOL* p, void* block, int64_t /*size*/, int /*flags*/) {
    if (!block) return;
    release_block(static_cast<HostPool*>(p), block);
}

const ZTSPOOLFNS kPoolFns = {&pool_alloc_impl, &pool_free_impl};

void clear_pool(HostPool* pool) {
    for (auto& [block, size] : pool->blocks) {
        current().memory().in_use -= size;
        if (auto file = pool->mapped.find(block); file != pool->mapped.end())
            unmap_block(block, file->second, size);
        else
            std::free(block);
    }
    pool->blocks.clear();
    pool->mapped.clear();
    pool->step_blocks.clear();
    for (HostPool::Spare& s : pool->spares) {
        std::free(s.block);
        s = {};
    }
}

ZTSPOOL* svc_pool_create(int, int, int) {
    MemoryState& m = current().memory();
    if (should_fail(m, 0)) {
        m.shortfall += 1024;
        return nullptr;
    }
    return make_pool(true, "procedure");
}

// A block kept in a file is mapped to its new size where it lies; any other is
// copied to a new block.
void* svc_pool_realloc(ZTSPOOL* p, void* block, int64_t old_size, int64_t new_size, int flags) {
    auto* pool = static_cast<HostPool*>(p);
    auto file = block ? pool->mapped.find(block) : pool->mapped.end();
    if (file != pool->mapped.end() && new_size > 0) {
        MemoryState& m = current().memory();
        auto held = pool->blocks.find(block);
        const int64_t size = held->second;
        if (should_fail(m, new_size - size)) {
            m.shortfall += new_size;
            return nullptr;
        }
        if (void* moved = remap_block(block, file->second, size, new_size)) {
            const int fd = file->second;
            pool->mapped.erase(file);
            pool->blocks.erase(held);
            const bool in_step = pool->step_blocks.erase(block) > 0;
            pool->mapped.emplace(moved, fd);
            pool->blocks.emplace(moved, new_size);
            if (in_step) pool->step_blocks.insert(moved);
            m.in_use += new_size - size;
            return moved;
        }
    }
    void* fresh = pool_alloc_impl(p, new_size, flags);
    if (!fresh) return nullptr;
    if (block) {
        std::memcpy(fresh, block, static_cast<size_t>(old_size < new_size ? old_size : new_size));
        release_block(static_cast<HostPool*>(p), block);
    }
    return fresh;
}

int svc_pool_clear(ZTSPOOL* p) {
    if (!p) return -1;
    clear_pool(static_cast<HostPool*>(p));
    return 0;
}

int svc_pool_destroy(ZTSPOOL* p) {
    if (!p) return -1;
    destroy_pool(p);
    return 0;
}

int svc_reserve_memory(ZTSPOOL** reservation, int64_t bytes, int64_t minimum, int, int) {
    MemoryState& m = current().memory();
    int64_t need = minimum > 0 ? minimum : bytes;
    if (over_cap(m, need)) {
        *reservation = nullptr;
        return 1;
    }
    *reservation = make_pool(true, "reservation");
    return 0;
}

int64_t svc_get_memory_shortfall() {
    MemoryState& m = current().memory();
    int64_t s = m.shortfall;
    m.shortfall = 0;
    return s;
}

int svc_note_memory_shortfall(int64_t amount) {
    MemoryState& m = current().memory();
    m.noted += amount;
    // the step's first memory failure is its first error: said when it happens
    if (amount > 0 && !m.reported && current().step().running) {
        m.reported = true;
        log().line("ERROR: Insufficient memory: " + std::to_string(amount) +
                   " bytes requested by the step could not be allocated.");
        current().step().error_detected = true;
    }
    return 0;
}

int64_t svc_get_memory_size() { return memory_figure(); }

}  // namespace

int64_t memory_figure() {
    MemoryState& m = current().memory();
    if (m.size > 0) return m.size;
    return m.cap > 0 ? m.cap : kDefaultMemorySize;
}

ZTSPOOL* make_pool(bool step_scoped, const char* name) {
    auto* pool = new HostPool;
    pool->fns = &kPoolFns;
    pool->step_scoped = step_scoped;
    pool->in_step_blocks_only = !step_scoped;
    pool->name = name;
    live_pools().insert(pool);
    if (step_scoped && current().step().running) {
        StepPools& sp = step_pools();
        pool->step_number = ++sp.made;
        sp.live.emplace(pool->step_number, pool);
        if (!sp.armed) {
            sp.armed = true;
            current().at_step_end([] {
                StepPools& left = step_pools();
                left.armed = false;
                while (!left.live.empty()) destroy_pool(std::prev(left.live.end())->second);
            });
        }
    }
    // a pool that is not the step's (the record's allocators) stays; the blocks a
    // step leaves in it are released when that step ends (release_step_blocks)
    return pool;
}

void destroy_pool(ZTSPOOL* p) {
    auto* pool = static_cast<HostPool*>(p);
    if (!pool || !live_pools().erase(pool)) return;
    if (pool->step_number != 0) step_pools().live.erase(pool->step_number);
    clear_pool(pool);
    delete pool;
}

// Frees the blocks that the step took from the record's allocators and kept.
void release_step_blocks(ZTSPOOL* p) {
    auto* pool = static_cast<HostPool*>(p);
    if (!pool || !live_pools().count(pool)) return;
    std::vector<void*> left(pool->step_blocks.begin(), pool->step_blocks.end());
    for (void* b : left) release_block(pool, b);
}

// A number of bytes from a setting; nothing when the setting is absent or not one.
std::optional<int64_t> bytes_setting(Setting s) {
    const SettingValue& v = setting_value(s);
    if (v.bad)
        trace("setting " + std::string(setting_row(s).name) + " is not " + std::string(setting_row(s).form) + ": " +
              *v.given);
    if (!v.given || v.bad) return std::nullopt;
    return v.number;
}

void apply_memory_settings() {
    MemoryState& m = current().memory();
    m.spill_folder = library_path("WORK");
    if (const std::optional<int64_t> v = bytes_setting(Setting::MEMSIZE)) m.size = *v;
    if (const std::optional<int64_t> v = bytes_setting(Setting::MEMCAP)) m.cap = m.in_use + *v;
    if (const std::optional<FailureSetting> f = failure_setting(Setting::MEMFAIL)) {
        m.fail_from = m.allocations + f->n - 1;
        m.fail_count = f->count;
    }
}

void install_memory_services(ServiceTable& t) {
    QM_HOST_SET(t, host_pool_create, &svc_pool_create);
    QM_HOST_SET(t, host_pool_realloc, &svc_pool_realloc);
    QM_HOST_SET(t, host_pool_clear, &svc_pool_clear);
    QM_HOST_SET(t, host_pool_destroy, &svc_pool_destroy);
    QM_HOST_SET(t, host_reserve_memory, &svc_reserve_memory);
    QM_HOST_SET(t, host_get_memory_shortfall, &svc_get_memory_shortfall);
    QM_HOST_SET(t, host_note_memory_shortfall, &svc_note_memory_shortfall);
    QM_HOST_SET(t, host_get_memory_size, &svc_get_memory_size);
}

}  // namespace host
