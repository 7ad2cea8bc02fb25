// The log: lines written to the command's log file (or kept in memory), text
// appended to an open line, blocks of lines with their mode, and page breaks.
#include "host/log.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/descriptors.h"
#include "host/files/temp_files.h"

namespace host {

void Log::begin_group(std::string label) {
    end_group();
    group_ = std::move(label);
    in_group_ = true;
}

void Log::end_group() {
    if (!in_group_) return;
    in_group_ = false;
    if (group_told_) {
        group_told_ = false;
        line("NOTE: The messages above are about the BY group " + group_ + ".");
    }
    group_.clear();
}

void Log::emit(std::string_view line) {
    if (in_group_ && !group_told_)
        group_told_ = line.rfind("NOTE: ", 0) == 0 || line.rfind("WARNING: ", 0) == 0 || line.rfind("ERROR: ", 0) == 0;
    if (keeps_text()) {
        text_.append(line);
        text_.push_back('\n');
    }
    if (sink_ != nullptr) {
        // one line under the file's lock: an interrupt's ERROR never lands inside it
        flockfile(sink_);
        std::fwrite(line.data(), 1, line.size(), sink_);
        std::fputc('\n', sink_);
        if (std::fflush(sink_) != 0 || std::ferror(sink_)) {
            note_failed_write(fileno_unlocked(sink_), "the log");
            if (write_error_ == 0) write_error_ = errno != 0 ? errno : EIO;
        }
        funlockfile(sink_);
    }
}

void Log::append(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t nl = text.find('\n', i);
        if (nl == std::string_view::npos) {
            open_.append(text.substr(i));
            return;
        }
        open_.append(text.substr(i, nl - i));
        emit(open_);
        open_.clear();
        i = nl + 1;
    }
}

void Log::line(std::string_view text) {
    end_line();
    append(text);
    // A whole line always ends, also when it was empty.
    emit(open_);
    open_.clear();
}

void Log::end_line() {
    if (open_.empty()) return;
    emit(open_);
    open_.clear();
}

void Log::set_block(int mode) {
    if (mode == -1) {
        end_line();
        ++block_depth_;
    } else if (mode == 0) {
        end_line();
        if (block_depth_ > 0) --block_depth_;
    } else if (mode == -2) {
        end_line();
        block_depth_ = 0;
    }
}

void Log::new_page() {
    // only counted: the log is one stream of lines, and the listing starts its own
    // pages at every step and BY group
    end_line();
    ++pages_;
}

void Log::trace(std::string_view text) {
    if (keeps_text()) traces_.emplace_back(text);
    if (!show_traces_) return;
    end_line();
    std::string line = "INTERNAL: ";
    line.append(text);
    // A multi-line trace stays recognisable on every line.
    for (std::size_t p = 0; (p = line.find('\n', p)) != std::string::npos;) {
        line.insert(p + 1, "INTERNAL: ");
        p += 1;
    }
    append(line);
    end_line();
}

std::vector<std::string> Log::lines() const {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text_.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.emplace_back(text_, start, nl - start);
    }
    return out;
}

Log& log() {
    static Log instance;
    return instance;
}

void Log::clear() {
    open_.clear();
    text_.clear();
    traces_.clear();
    block_depth_ = 0;
    pages_ = 0;
}

int open_descriptor(const std::string& path) {
    // the caller's descriptor, never one the run opened later under its number
    const int n = descriptor_named(path);
    if (n >= 0) return inherited_descriptor(n) ? n : -1;
    // any name of the file behind standard output or error, as a link to it
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0 || S_ISDIR(target.st_mode)) return -1;
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat held {};
        if (inherited_descriptor(fd) && ::fstat(fd, &held) == 0 && held.st_dev == target.st_dev &&
            held.st_ino == target.st_ino)
            return fd;
    }
    return -1;
}

bool held_for_reading_only(const std::string& path) {
    const int held = open_descriptor(path);
    const int flags = held >= 0 ? ::fcntl(held, F_GETFL) : -1;
    return flags != -1 && (flags & O_ACCMODE) == O_RDONLY;
}

std::string open_failure(const std::string& path) {
    const int err = errno;
    return held_for_reading_only(path) ? "it is open only for reading" : std::strerror(err);
}

std::FILE* open_output_file(const std::string& path) {
    const int held = open_descriptor(path);
    // a descriptor the caller did not leave open, or left open for reading only
    if ((held < 0 && descriptor_named(path) >= 0) || held_for_reading_only(path)) {
        errno = EBADF;
        return nullptr;
    }
    if (held < 0) return std::fopen(path.c_str(), "wb");
    // what the process wrote there first goes first
    if (held == STDOUT_FILENO) std::fflush(stdout);
    if (held == STDERR_FILENO) std::fflush(stderr);
    const int fd = ::fcntl(held, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) {
        const int e = errno;
        ::close(fd);
        errno = e;
    }
    return f;
}

}  // namespace host
