// Scratch (utility) files of member type "UTILITY": create, position, read, write,
// close and delete.  See host/files/scratch.h.
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "dshandle.h"
#include "host/dataset/dataset.h"
#include "host/dataset/datasets.h"
#include "host/files/scratch.h"
#include "host/host.h"
#include "host/status.h"

namespace host {

using ds::ScratchFile;

namespace {

// The memory of the series store's scratch files, counted with the pools' against
// the run's memory settings: together they hold at most a quarter of the memory
// figure, and never take what the cap (MEMCAP=) leaves the pools.  A file refused
// more memory moves to disk; a pool's request that the cap would refuse first moves
// the files to disk (release_scratch_memory).
class HostBudget : public ds::ScratchBudget {
public:
    explicit HostBudget(Host* owner) : owner_(owner) {}
    bool take(int64_t bytes) override {
        if (current_host() != owner_ || owner_ == nullptr) return false;
        MemoryState& m = owner_->memory();
        if (m.scratch + bytes > ds::scratch_memory_limit(memory_figure())) return false;
        if (m.cap > 0 && m.in_use + bytes > m.cap) return false;
        m.scratch += bytes;
        m.in_use += bytes;
        return true;
    }
    void give(int64_t bytes) override {
        // a file outliving its host gives back nothing: the host took its count along
        if (current_host() != owner_ || owner_ == nullptr) return;
        MemoryState& m = owner_->memory();
        m.scratch -= bytes;
        m.in_use -= bytes;
    }

private:
    Host* owner_;
};

struct StoreFile {
    explicit StoreFile(Host* owner)
        : budget(owner), file(ds::scratch_memory_limit(INT64_MAX), library_path("WORK"), &budget) {}
    HostBudget budget;
    ScratchFile file;
};

std::map<ScratchFile*, std::unique_ptr<StoreFile>>& scratch_files() {
    static std::map<ScratchFile*, std::unique_ptr<StoreFile>> files;
    return files;
}

// The file found last: the rows of a BY group go to one file a row at a time.
ScratchFile* g_last = nullptr;

ScratchFile* scratch_of(void* handle) {
    if (handle != nullptr && handle == g_last) return g_last;
    auto& files = scratch_files();
    auto it = files.find(static_cast<ScratchFile*>(handle));
    if (it == files.end()) return nullptr;
    g_last = &it->second->file;
    return g_last;
}

int svc_create(void** handle, void* /*descriptor*/) {
    if (handle == nullptr) return ds::kScratchCreateFailed;
    auto f = std::make_unique<StoreFile>(current_host());
    ScratchFile* raw = &f->file;
    scratch_files().emplace(raw, std::move(f));
    ds::ensure_step_cleanup();
    *handle = raw;
    return 0;
}

int svc_position(void* handle, int64_t where) {
    ScratchFile* f = scratch_of(handle);
    return f ? f->position(where) : ds::kScratchBadHandle;
}

int svc_read(void* handle, void* buffer, int64_t bytes) {
    ScratchFile* f = scratch_of(handle);
    return f ? f->read(buffer, bytes) : ds::kScratchBadHandle;
}

int svc_write(void* handle, const void* buffer, int64_t bytes) {
    ScratchFile* f = scratch_of(handle);
    return f ? f->write(buffer, bytes) : ds::kScratchBadHandle;
}

int svc_close(void* handle, int /*remove: scratch files are always deleted*/) {
    auto& files = scratch_files();
    auto it = files.find(static_cast<ScratchFile*>(handle));
    if (it == files.end()) return ds::kScratchBadHandle;
    if (&it->second->file == g_last) g_last = nullptr;
    files.erase(it);
    return 0;
}

}  // namespace

void release_scratch_memory(int64_t bytes) {
    int64_t given = 0;
    // the largest first: the fewest files move to disk
    std::vector<ScratchFile*> order;
    for (auto& [key, f] : scratch_files())
        if (f->file.memory_held() > 0) order.push_back(&f->file);
    std::stable_sort(order.begin(), order.end(),
                     [](const ScratchFile* a, const ScratchFile* b) { return a->memory_held() > b->memory_held(); });
    for (ScratchFile* f : order) {
        if (given >= bytes) break;
        const int64_t held = f->memory_held();
        if (f->release_memory()) given += held;
    }
}

void close_utility_files() {
    g_last = nullptr;
    scratch_files().clear();
}

void install_utility_services(ServiceTable& t) {
    define_status_text(static_cast<uint32_t>(ds::kScratchEnd), "The end of the scratch file was reached.");
    define_status_text(static_cast<uint32_t>(ds::kScratchWriteFailed), "Writing to a scratch file failed.");
    define_status_text(static_cast<uint32_t>(ds::kScratchReadFailed), "Reading a scratch file failed.");
    define_status_text(static_cast<uint32_t>(ds::kScratchBadPosition),
                       "The position in the scratch file is not valid.");
    define_status_text(static_cast<uint32_t>(ds::kScratchCreateFailed), "A scratch file cannot be created.");
    define_status_text(static_cast<uint32_t>(ds::kScratchBadHandle), "The scratch file handle is not valid.");
    QM_HOST_SET(t, host_utility_create, &svc_create);
    QM_HOST_SET(t, host_utility_position, &svc_position);
    QM_HOST_SET(t, host_utility_read, &svc_read);
    QM_HOST_SET(t, host_utility_write, &svc_write);
    QM_HOST_SET(t, host_utility_close, &svc_close);
}

}  // namespace host
