// Scratch (utility) files of member type "UTILITY": create, position, read, write,
// close and delete.  See host/files/scratch.h.
#include <map>
#include <memory>

#include "dshandle.h"
#include "host/dataset/dataset.h"
#include "host/dataset/datasets.h"
#include "host/files/scratch.h"
#include "host/host.h"
#include "host/status.h"

namespace host {

using ds::ScratchFile;

namespace {

std::map<ScratchFile*, std::unique_ptr<ScratchFile>>& scratch_files() {
    static std::map<ScratchFile*, std::unique_ptr<ScratchFile>> files;
    return files;
}

// The file found last: the rows of a BY group go to one file a row at a time.
ScratchFile* g_last = nullptr;

ScratchFile* scratch_of(void* handle) {
    if (handle != nullptr && handle == g_last) return g_last;
    auto& files = scratch_files();
    auto it = files.find(static_cast<ScratchFile*>(handle));
    if (it == files.end()) return nullptr;
    g_last = it->second.get();
    return g_last;
}

int svc_create(void** handle, void* /*descriptor*/) {
    if (handle == nullptr) return ds::kScratchCreateFailed;
    auto f = std::make_unique<ScratchFile>(ds::scratch_memory_limit(), library_path("WORK"));
    ScratchFile* raw = f.get();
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
    if (it->second.get() == g_last) g_last = nullptr;
    files.erase(it);
    return 0;
}

}  // namespace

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
