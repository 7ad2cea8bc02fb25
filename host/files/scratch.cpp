// Scratch files: kept in memory until they pass the limit, then spilled to an
// unlinked temporary file; reads and writes on disk go through one window buffer
// that is flushed and reloaded as the position moves.
#include "host/files/scratch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace host::ds {

namespace {
// Windows start at multiples of this size, so a position's window is found by integer division:
// 2500000 lies in the window at 2097152, at offset 402848.
constexpr int64_t kWindow = 1 << 20;
}  // namespace

int64_t scratch_memory_limit(int64_t memory_figure) { return memory_figure > 0 ? memory_figure / 4 : 0; }

ScratchFile::ScratchFile(int64_t memory_limit, std::string temp_dir, ScratchBudget* budget)
    : limit_(memory_limit), temp_dir_(std::move(temp_dir)), budget_(budget) {}

ScratchFile::~ScratchFile() {
    drop_memory();
    // The temporary file lost its name in spill(), so closing the descriptor frees its space; a
    // dirty window needs no flush, as nothing can read the file afterwards.
    if (fd_ >= 0) ::close(fd_);
}

void ScratchFile::drop_memory() {
    // Swapping with an empty vector frees the capacity, which clear() would keep, so the bytes
    // handed back to the budget are really released.
    std::vector<uint8_t>().swap(memory_);
    if (budget_ && held_ > 0) budget_->give(held_);
    held_ = 0;
}

// With a limit of 100, held_ 30 and end 40, it first asks the budget for 30 more bytes (want 60);
// if refused, for 10 (want 40). A second refusal leaves held_ as it was.
bool ScratchFile::memory_room(int64_t end) {
    if (end > limit_) return false;
    if (end <= held_) return true;
    // the memory grows by doubling, as a vector's does, and the budget is asked for
    // all of it; where it refuses, for just what the write needs
    int64_t want = std::min(std::max(end, 2 * held_), limit_);
    if (budget_ && !budget_->take(want - held_)) {
        want = end;
        if (!budget_->take(want - held_)) return false;
    }
    // Reserving here keeps held_ at or above size_, so the resize and insert in write() never
    // reallocate beyond what the budget has counted.
    memory_.reserve(static_cast<size_t>(want));
    held_ = want;
    return true;
}

bool ScratchFile::release_memory() {
    if (fd_ >= 0 || held_ == 0) return true;
    if (size_ == 0) {
        drop_memory();
        return true;
    }
    return spill();
}

// Until every byte is written, fd_, memory_ and held_ stay untouched, so a failure leaves the file
// usable in memory. Once fd_ is set, the file stays on disk even if it is later emptied.
bool ScratchFile::spill() {
    std::string dir = temp_dir_;
    if (dir.empty()) {
        const char* t = std::getenv("TMPDIR");
        dir = t && *t ? t : "/tmp";
    }
    std::string pattern = dir + "/.vmscratch-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) return false;
    ::unlink(name.data());
    int64_t done = 0;
    while (done < size_) {
        ssize_t n = ::pwrite(fd, memory_.data() + done, static_cast<size_t>(size_ - done), done);
        ++syscalls_;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += n;
    }
    fd_ = fd;
    // the bytes are on disk now: their copy in memory goes at once
    drop_memory();
    window_.assign(static_cast<size_t>(kWindow), 0);
    // No window start equals -1, so the next load_window() has to read from disk.
    window_start_ = -1;
    return true;
}

bool ScratchFile::flush_window() {
    if (!window_dirty_ || window_start_ < 0) return true;
    // Only bytes below size_ are written. After a cut to 500000 with the window at 1048576, len is
    // negative: nothing is written and the dirty mark is simply cleared.
    int64_t len = std::min<int64_t>(kWindow, size_ - window_start_);
    int64_t done = 0;
    while (done < len) {
        ssize_t n = ::pwrite(fd_, window_.data() + done, static_cast<size_t>(len - done), window_start_ + done);
        ++syscalls_;
        if (n <= 0) return false;
        done += n;
    }
    window_dirty_ = false;
    return true;
}

bool ScratchFile::load_window(int64_t start) {
    if (window_start_ == start) return true;
    // The flush writes to window_start_, so it must come before that moves; if it fails, the old
    // window stays loaded and dirty.
    if (!flush_window()) return false;
    window_start_ = start;
    int64_t want = std::min<int64_t>(kWindow, std::max<int64_t>(0, size_ - start));
    int64_t done = 0;
    while (done < want) {
        ssize_t n = ::pread(fd_, window_.data() + done, static_cast<size_t>(want - done), start + done);
        ++syscalls_;
        if (n < 0) {
            window_start_ = -1;
            return false;
        }
        if (n == 0) break;
        done += n;
    }
    // Clears what the previous window left behind; otherwise a later write past the end would turn
    // those stale bytes into file contents.
    std::fill(window_.begin() + done, window_.end(), 0);
    window_valid_ = done;
    return true;
}

int32_t ScratchFile::position(int64_t where) {
    if (where == -2) {
        if (pos_ < size_) {
            // The size is cut before the flush below, so that flush_window() skips the bytes being
            // removed. At or past the end, nothing changes.
            size_ = pos_;
            if (fd_ < 0) {
                // The vector keeps its capacity when it shrinks, so held_ and the budget's count
                // remain right.
                memory_.resize(static_cast<size_t>(size_));
            } else {
                if (!flush_window()) return kScratchWriteFailed;
                if (::ftruncate(fd_, size_) != 0) return kScratchWriteFailed;
                ++syscalls_;
                if (window_start_ >= 0 && window_start_ < size_) {
                    // bytes of the window past the new end read as zeros from now on
                    int64_t keep = size_ - window_start_;
                    std::fill(window_.begin() + keep, window_.end(), 0);
                    window_valid_ = std::min(window_valid_, keep);
                } else {
                    window_start_ = -1;
                }
            }
        }
        return 0;
    }
    if (where < 0) return kScratchBadPosition;
    pos_ = where;
    return 0;
}

int32_t ScratchFile::read(void* buffer, int64_t bytes) {
    if (bytes < 0 || (bytes > 0 && buffer == nullptr)) return kScratchReadFailed;
    // With size 100 and position 90, a read of 30 copies 10 and returns kScratchEnd; from position
    // 120 it copies nothing and the position stays at 120.
    int64_t have = std::max<int64_t>(0, std::min(bytes, size_ - pos_));
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (fd_ < 0) {
        if (have > 0) std::memcpy(out, memory_.data() + pos_, static_cast<size_t>(have));
        pos_ += have;
    } else {
        int64_t left = have;
        while (left > 0) {
            int64_t start = pos_ / kWindow * kWindow;
            if (!load_window(start)) return kScratchReadFailed;
            int64_t off = pos_ - start;
            int64_t n = std::min(left, kWindow - off);
            std::memcpy(out, window_.data() + off, static_cast<size_t>(n));
            out += n;
            pos_ += n;
            left -= n;
        }
    }
    return have < bytes ? kScratchEnd : 0;
}

int32_t ScratchFile::write(const void* buffer, int64_t bytes) {
    if (bytes < 0 || (bytes > 0 && buffer == nullptr)) return kScratchWriteFailed;
    // An empty write past the end does not extend the file.
    if (bytes == 0) return 0;
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    int64_t end = pos_ + bytes;
    if (fd_ < 0 && !memory_room(std::max(end, size_))) {
        if (!spill()) return kScratchWriteFailed;
    }
    if (fd_ < 0) {
        // a gap before the position reads as zeros; the bytes past the end are
        // appended, not zero-filled first
        if (pos_ > size_) memory_.resize(static_cast<size_t>(pos_), 0);
        // With size 100, position 90 and 30 bytes, 10 overwrite the tail and 20 are appended.
        const int64_t inside = std::min(bytes, static_cast<int64_t>(memory_.size()) - pos_);
        if (inside > 0) std::memcpy(memory_.data() + pos_, in, static_cast<size_t>(inside));
        memory_.insert(memory_.end(), in + inside, in + bytes);
        size_ = static_cast<int64_t>(memory_.size());
        pos_ = end;
        return 0;
    }
    int64_t left = bytes;
    while (left > 0) {
        int64_t start = pos_ / kWindow * kWindow;
        if (!load_window(start)) return kScratchWriteFailed;
        int64_t off = pos_ - start;
        int64_t n = std::min(left, kWindow - off);
        std::memcpy(window_.data() + off, in, static_cast<size_t>(n));
        window_dirty_ = true;
        window_valid_ = std::max(window_valid_, off + n);
        in += n;
        pos_ += n;
        left -= n;
        // The size must grow on every pass: the next load_window() flushes this window, and
        // flush_window() writes only up to size_.
        if (pos_ > size_) size_ = pos_;
    }
    return 0;
}

}  // namespace host::ds
