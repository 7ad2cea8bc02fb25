// External files named by filerefs: the fileref check, open for output, formatted
// and raw writes, close. A fileref's file is written under a temporary name beside
// it and takes its place with the step's other outputs when the step succeeds; a
// device, a pipe or a link gets what was written once at the step's end, after its
// last check and before its files take their places, so that one that cannot take
// it (a pipe whose reader went away) fails the step like any other output.
// Two filerefs whose files are the same file cannot be open at once: the second
// open is refused, so that two writers never interleave in one file; nor is a
// document opened on another output of the run or a file the step reads
// (host/dataset/file_roles.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "db_library.h"
#include "dshandle.h"
#include "host/dataset/dataset.h"
#include "host/dataset/datasets.h"
#include "host/dataset/file_roles.h"
#include "host/dataset/library_engine.h"
#include "host/descriptors.h"
#include "host/files/step_outputs.h"
#include "host/files/temp_files.h"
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
    std::string temp;  // the file being written ("" for a device: a scratch file)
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
        std::string why = f->path + ": " + std::strerror(errno);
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
    auto refuse = [&](const std::string& why, int status) {
        message(9, len(name), name.c_str(), len(why), why.c_str());  // "The file of fileref %*s cannot ..."
        status_said(status);
        return status;
    };
    // a descriptor the caller did not leave open is no file of the run's
    if (const std::string why = descriptor_problem(path); !why.empty()) return refuse(why, kFileOpenFailed);
    // what the path names now: a file is replaced at the step's end, anything else
    // (a device, a pipe, a link, the file behind standard output) written through then
    struct stat st {};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    const bool through = (exists && !S_ISREG(st.st_mode)) || open_descriptor(path) >= 0;
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
        return refuse(path + " is a folder", kFileOpenFailed);
    for (auto& [p, f] : open_files())
        if (same_file(f->path, path))
            return refuse("its file " + path + " is already open through the fileref " + f->fileref, kFileInUse);
    // never another output of the run, nor a file the step reads
    if (const std::string why = claim_output(path, FileRole::Document, name); !why.empty())
        return refuse(why, kFileOpenFailed);
    std::string temp;
    std::FILE* fp = nullptr;
    if (through) {
        if (::access(path.c_str(), W_OK) != 0)
            return refuse("cannot write " + path + ": " + std::strerror(errno), kFileOpenFailed);
        if (held_for_reading_only(path))
            return refuse("cannot write " + path + ": " + open_failure(path), kFileOpenFailed);
        fp = std::tmpfile();
    } else {
        temp = temporary_name_beside(path);
        fp = create_temp_file(temp, "w+b");
    }
    if (fp == nullptr)
        return refuse(
            "cannot create " + (temp.empty() ? std::string("a scratch file") : temp) + ": " + std::strerror(errno),
            kFileOpenFailed);
    auto f = std::make_unique<ExternalFile>();
    f->head.fns = &kFileFns;
    f->head.host_object = f.get();
    f->fileref = name;
    f->path = path;
    f->temp = temp;
    f->fp = fp;
    ExternalFile* raw = f.get();
    open_files().emplace(raw, std::move(f));
    ds::ensure_step_cleanup();
    *file = &raw->head;
    return 0;
}

// Copies what was written for a device, a pipe or a link to it (the output named by
// what); false on a failure, with errno saying why.
bool write_through(std::FILE* from, const std::string& path, const std::string& what) {
    // what a pipe got cannot be taken back: an interrupt meanwhile says it was cut short
    OutputInPlace writing(what);
    std::FILE* to = host::open_output_file(path);
    if (to == nullptr) return false;
    bool ok = std::fflush(from) == 0 && std::fseek(from, 0, SEEK_SET) == 0;
    char buf[1 << 16];
    while (ok) {
        const size_t n = std::fread(buf, 1, sizeof buf, from);
        if (n == 0) break;
        ok = std::fwrite(buf, 1, n, to) == n;
    }
    ok = !std::ferror(from) && ok && std::fflush(to) == 0;
    // a pipe whose reader went away: the run goes no further
    if (!ok) note_failed_write(fileno(to), what.c_str());
    const int why = errno;
    ok = std::fclose(to) == 0 && ok;
    if (errno != why && !ok) errno = why;
    return ok;
}

// A document of the step for a device, a pipe or a link, written there at the step's
// end.
struct InPlaceDocument {
    std::shared_ptr<std::FILE> scratch;
    std::string fileref, path;
};

std::vector<InPlaceDocument>& in_place_documents() {
    static std::vector<InPlaceDocument> list;
    return list;
}

void remove_temp(const std::string& path) {
    finish_temp_file(path, [&] { return std::remove(path.c_str()) == 0; });
}

// The file is written: it waits for the step's end, when it takes its place (or is
// dropped with the step's other outputs); a device's is written there first.
void keep_for_the_step(ExternalFile* f) {
    const std::string fileref = f->fileref, path = f->path;
    if (f->temp.empty()) {
        in_place_documents().push_back(
            {std::shared_ptr<std::FILE>(f->fp, [](std::FILE* x) { std::fclose(x); }), fileref, path});
        f->fp = nullptr;
        return;
    }
    PendingOutput p;
    p.files = {{f->temp, f->path}};
    f->fp = nullptr;
    p.dropped = [fileref, path](const std::string& why, bool own) {
        if (!own) return;
        std::string text = path + ": " + why;
        message(10, len(fileref), fileref.c_str(), len(text), text.c_str());  // "Writing to the file ..."
    };
    add_pending_output(std::move(p));
}

int close_file(ExternalFile* f) {
    int status = f->failed ? kFileWriteFailed : 0;
    if (f->fp && status == 0 && std::fflush(f->fp) != 0) {
        std::string why = f->path + ": " + std::strerror(errno);
        message(10, len(f->fileref), f->fileref.c_str(), len(why),
                why.c_str());  // "Writing to the file of fileref ..."
        status = kFileWriteFailed;
    }
    if (status == 0 && f->fp && !f->temp.empty()) {
        const bool closed = std::fclose(f->fp) == 0;
        f->fp = nullptr;
        if (closed) {
            keep_for_the_step(f);
        } else {
            std::string why = f->path + ": " + std::strerror(errno);
            message(10, len(f->fileref), f->fileref.c_str(), len(why),
                    why.c_str());  // "Writing to the file of fileref ..."
            status = kFileWriteFailed;
            remove_temp(f->temp);
        }
    } else if (status == 0 && f->fp) {
        keep_for_the_step(f);
    } else {
        // a file that could not be written leaves what its path held as it was
        if (f->fp) std::fclose(f->fp);
        if (!f->temp.empty()) remove_temp(f->temp);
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

bool write_documents_in_place(bool step_succeeded) {
    std::vector<InPlaceDocument> documents = std::move(in_place_documents());
    in_place_documents().clear();
    bool ok = true;
    for (const InPlaceDocument& d : documents) {
        // after one that failed, the others are dropped with the step's outputs
        if (!step_succeeded || !ok) continue;
        if (write_through(d.scratch.get(), d.path, "the document of fileref " + d.fileref)) continue;
        std::string why = d.path + ": " + std::strerror(errno);
        message(10, len(d.fileref), d.fileref.c_str(), len(why), why.c_str());  // "Writing to the file ..."
        ok = false;
    }
    return ok;
}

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
