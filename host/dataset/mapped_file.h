// A data set's file read through a read-only view of it (mmap), and what tells that
// the file is no longer the one the view was made of. A file cut short under the view
// takes its pages away: reading one raises SIGBUS. The view's own handler of that
// signal puts zeros in place of what was lost, from the page that vanished to the
// view's end, and marks the view: the reader goes on over the zeros and the read is
// refused once it ends. The handler is async-signal-safe and serves every thread (the
// workers read pieces of one view at the same time). Only a fault the kernel raised
// for an access to a view (BUS_ADRERR, BUS_OBJERR) is a file cut short; a SIGBUS a
// process sent (kill -BUS) is handed on to end the run (guard_mapped_files), and any
// other goes to the handler that was there before, or ends the process as it would
// have. The handler stays in place for every later view.
//
// The sanitizer builds install their own SIGBUS handler before ours and let ours take
// its place, unless told to keep it (handle_sigbus=2): the view needs its own.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace host::ds {

// What tells one state of a file from another: the file itself (device and inode),
// its size and the time it was last written.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
};

FileIdentity identity_of(const struct stat& st);

// Installs the handler now, before any view, and hands a SIGBUS sent by a process to
// `sent` (called in the handler: async-signal-safe; false when it could not take the
// signal, which then ends the process as by default).
void guard_mapped_files(bool (*sent)(int sig));

// Empty when the file at `path`, and the one open as `fd` (when fd >= 0), are still
// `was`: the same file, as large, not written since; else what changed ("its size
// went from 100 to 40 bytes").
std::string file_change(const std::string& path, int fd, const FileIdentity& was);

class MappedFile {
public:
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    bool open(const std::string& path, std::string& err);
    // Lets the pages before pos go (they were read once).
    void release_before(size_t pos);
    const char* data() const { return data_; }
    size_t size() const { return size_; }
    const FileIdentity& identity() const { return identity_; }
    // Empty when what was read is the file as it was opened: no page of the view
    // vanished and the file is still the one opened, as large, not written since;
    // else what changed.
    std::string changed() const;
    // The descriptor the view was made from, now the caller's to close (-1 when none).
    int take_descriptor();

private:
    std::string path_;
    int fd_ = -1;
    const char* data_ = nullptr;
    size_t size_ = 0, mapped_ = 0;
    size_t released_ = 0;
    int guard_ = -1;  // the view's place among those the handler serves
    FileIdentity identity_;
};

}  // namespace host::ds
