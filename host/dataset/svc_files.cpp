// External files named by filerefs: the fileref check, open for output, formatted
// and raw writes, close.  A fileref's file is written as it goes (no temporary).
// Two filerefs whose files are the same file cannot be open at once: the second
// open is refused, so that two writers never interleave in one file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "db_library.h"
#include "dshandle.h"
#include "host/database/engine.h"
#include "host/dataset/dataset.h"
#include "host/dataset/datasets.h"
#include "host/host.h"
#include "host/log.h"
#include "host/messages/formatter.h"
#include "host/status.h"
#include "host/text.h"

namespace host {

namespace {

enum : int32_t {
    kFileUnknown = static_cast<int32_t>(0x80000831u),
    kFileOpenFailed = static_cast<int32_t>(0x80000832u),
    kFileWriteFailed = static_cast<int32_t>(0x80000833u),
    kFileBadHandle = static_cast<int32_t>(0x80000834u),
    kFileInUse = static_cast<int32_t>(0x80000835u),
    kLibraryUnknown = static_cast<int32_t>(0x80000836u),
};

struct ExternalFile {
    ZTSFILE head{};
    std::string fileref;
    std::string path;
    std::string identity;  // device and inode of the file
    std::FILE* fp = nullptr;
    bool failed = false;
};

std::map<ExternalFile*, std::unique_ptr<ExternalFile>>& open_files() {
    static std::map<ExternalFile*, std::unique_ptr<ExternalFile>> files;
    return files;
}

ExternalFile* file_of(void* p) {
    auto& files = open_files();
    auto it = files.find(static_cast<ExternalFile*>(p));
    return it == files.end() ? nullptr : it->second.get();
}

std::string fileref_text(const char* fileref8) {
    if (fileref8 == nullptr) return {};
    return upper(trim_end(std::string_view(fileref8, strnlen(fileref8, 8))));
}

template <typename... A>
void message(int number, A... args) {
    using Fn = int(int, int, ...);
    auto fn = reinterpret_cast<Fn*>(current().table().get(30, 70));
    fn(900, number, args...);
}

int len(const std::string& s) { return static_cast<int>(s.size()); }

int32_t write_raw(ExternalFile* f, const char* text, size_t n) {
    if (f->fp == nullptr || f->failed) return kFileWriteFailed;
    if (n > 0 && std::fwrite(text, 1, n, f->fp) != n) {
        f->failed = true;
        std::string why = std::strerror(errno);
        message(10, len(f->fileref), f->fileref.c_str(), len(why),
                why.c_str());  // "Writing to the file of fileref ..."
        return kFileWriteFailed;
    }
    return 0;
}

int32_t file_write_op(ZTSFILE* file, const char* text, int32_t length, int32_t /*mode*/) {
    ExternalFile* f = file_of(file);
    if (f == nullptr || (text == nullptr && length > 0)) return kFileBadHandle;
    return write_raw(f, text, length < 0 ? std::strlen(text) : static_cast<size_t>(length));
}

const ZTSFILEFNS kFileFns = {&file_write_op};

int svc_check_fileref(const char* fileref8, void*, void*) {
    std::string name = fileref_text(fileref8);
    return !name.empty() && !fileref_path(name).empty() ? 0 : kFileUnknown;
}

// The library record of a libref: one library; a database library's connection
// string and pass-through options, none for a folder.
int svc_check_library(void*, void* record, void*) {
    if (record == nullptr) return kLibraryUnknown;
    return db::check_library(static_cast<ZSQLLIBREC*>(record)) == 0 ? 0 : kLibraryUnknown;
}

int svc_file_open(void** file, const char* fileref8, void*, const void* /*options: record length advisory*/) {
    if (file == nullptr) return kFileBadHandle;
    *file = nullptr;
    std::string name = fileref_text(fileref8);
    std::string path = fileref_path(name);
    if (path.empty()) {
        std::string why = "the fileref is not assigned";
        message(9, len(name), name.c_str(), len(why), why.c_str());  // "The file of fileref %*s cannot ..."
        return kFileUnknown;
    }
    // The file is opened without truncating it, so that a refused open (the file
    // is already open through another fileref) leaves it as it stands.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        std::string why = "cannot create " + path + ": " + std::strerror(errno);
        message(9, len(name), name.c_str(), len(why), why.c_str());  // "The file of fileref %*s cannot ..."
        return kFileOpenFailed;
    }
    struct stat st {};
    std::string identity;
    if (::fstat(fd, &st) == 0) identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    for (auto& [p, f] : open_files())
        if (!identity.empty() && f->identity == identity) {
            ::close(fd);
            std::string why = "its file " + path + " is already open through the fileref " + f->fileref;
            message(9, len(name), name.c_str(), len(why), why.c_str());  // "The file of fileref %*s cannot ..."
            return kFileInUse;
        }
    std::FILE* fp = nullptr;
    if ((S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) || (fp = ::fdopen(fd, "wb")) == nullptr) {
        std::string why = "cannot create " + path + ": " + std::strerror(errno);
        ::close(fd);
        message(9, len(name), name.c_str(), len(why), why.c_str());  // "The file of fileref %*s cannot ..."
        return kFileOpenFailed;
    }
    auto f = std::make_unique<ExternalFile>();
    f->head.fns = &kFileFns;
    f->head.host_object = f.get();
    f->fileref = name;
    f->path = path;
    f->identity = identity;
    f->fp = fp;
    ExternalFile* raw = f.get();
    open_files().emplace(raw, std::move(f));
    ds::ensure_step_cleanup();
    *file = &raw->head;
    return 0;
}

int close_file(ExternalFile* f) {
    int status = f->failed ? kFileWriteFailed : 0;
    if (f->fp && std::fclose(f->fp) != 0 && status == 0) {
        std::string why = std::strerror(errno);
        message(10, len(f->fileref), f->fileref.c_str(), len(why),
                why.c_str());  // "Writing to the file of fileref ..."
        status = kFileWriteFailed;
    }
    f->fp = nullptr;
    open_files().erase(f);
    return status;
}

int svc_file_close(void* file) {
    ExternalFile* f = file_of(file);
    return f ? close_file(f) : kFileBadHandle;
}

int vwrite(void* file, const char* format, va_list ap) {
    fmt::Result r = fmt::vformat(format ? format : "", ap);
    if (!r.ok) trace("host_file_write: " + r.error);
    if (ExternalFile* f = file_of(file)) return write_raw(f, r.text.data(), r.text.size());
    // any other destination is the log session
    log().write(r.text);
    return 0;
}

int svc_file_write(void* file, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int st = vwrite(file, format, ap);
    va_end(ap);
    return st;
}

int svc_file_write_alt(void* file, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int st = vwrite(file, format, ap);
    va_end(ap);
    return st;
}

}  // namespace

void close_external_files(bool /*step_failed*/) {
    std::vector<ExternalFile*> all;
    for (auto& [p, f] : open_files()) all.push_back(p);
    for (ExternalFile* f : all) close_file(f);
}

void install_files_services(ServiceTable& t) {
    define_status_text(static_cast<uint32_t>(kFileUnknown), "The fileref is not assigned.");
    define_status_text(static_cast<uint32_t>(kFileOpenFailed), "The external file cannot be opened.");
    define_status_text(static_cast<uint32_t>(kFileWriteFailed), "Writing to the external file failed.");
    define_status_text(static_cast<uint32_t>(kFileBadHandle), "The external file handle is not valid.");
    define_status_text(static_cast<uint32_t>(kFileInUse), "The external file is already open through another fileref.");
    define_status_text(static_cast<uint32_t>(kLibraryUnknown), "The library is not assigned.");
    QM_HOST_SET(t, host_check_fileref, &svc_check_fileref);
    QM_HOST_SET(t, host_check_library, &svc_check_library);
    QM_HOST_SET(t, host_file_open, &svc_file_open);
    QM_HOST_SET(t, host_file_close, &svc_file_close);
    QM_HOST_SET(t, host_file_write, &svc_file_write);
    QM_HOST_SET(t, host_file_write_alt, &svc_file_write_alt);
}

}  // namespace host
