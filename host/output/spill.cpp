// The scratch file of kept bytes: the bytes appended to a data file, and for each key
// its offset and size at 16 bytes a key in an index file (holes read as nothing kept).
// Used by the thread that builds the step's store (the output's thread; see step.h).
#include "host/output/spill.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace host::out {

namespace {
// Keeps byte strings by number, in scratch files while these work and in a map once they don't.
// put appends the bytes to pending_, which flush_data moves to the data file, and notes offset and
// size in entries_, the part of the index held in memory for the keys from window_ on. get looks
// in the map first, then finds the entry in the window or the index file, and reads the bytes from
// pending_ or the data file.
size_t g_kept_memory_limit = 1 << 20;
}  // namespace

void set_kept_memory_limit(size_t bytes) { g_kept_memory_limit = bytes; }
size_t kept_memory_limit() { return g_kept_memory_limit; }

Spill::~Spill() {
    if (data_ >= 0) ::close(data_);
    if (index_ >= 0) ::close(index_);
}

// The assignment tests data_ and index_ before it sets them, so both must already be -1 here.
Spill::Spill(Spill&& o) noexcept { *this = std::move(o); }

Spill& Spill::operator=(Spill&& o) noexcept {
    if (this == &o) return *this;
    if (data_ >= 0) ::close(data_);
    if (index_ >= 0) ::close(index_);
    // The source is left with -1, or its destructor would close descriptors now owned here.
    data_ = std::exchange(o.data_, -1);
    index_ = std::exchange(o.index_, -1);
    in_memory_ = o.in_memory_;
    memory_ = std::move(o.memory_);
    written_ = o.written_;
    pending_ = std::move(o.pending_);
    window_ = o.window_;
    entries_ = std::move(o.entries_);
    return *this;
}

namespace {

// A scratch file removed as it is made: it goes with its descriptor.
int scratch_file() {
    std::FILE* f = std::tmpfile();
    if (!f) return -1;
    // fclose closes the stream's own descriptor; the duplicate keeps the unnamed file alive.
    const int fd = ::dup(fileno(f));
    std::fclose(f);
    return fd;
}

bool write_at(int fd, const void* bytes, size_t size, off_t at) {
    const char* p = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, at);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        at += n;
    }
    return true;
}

bool read_at(int fd, void* bytes, size_t size, off_t at) {
    char* p = static_cast<char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, at);
        if (n < 0) return false;
        if (n == 0) {  // beyond the end: nothing was written there
            std::memset(p, 0, size);
            return true;
        }
        p += n;
        size -= static_cast<size_t>(n);
        at += n;
    }
    return true;
}

}  // namespace

// Either both files are open or neither is. A failure sets in_memory_, so later calls don't try
// again.
bool Spill::open_files() {
    if (in_memory_) return false;
    if (data_ >= 0) return true;
    data_ = scratch_file();
    index_ = data_ >= 0 ? scratch_file() : -1;
    if (index_ < 0) {
        if (data_ >= 0) ::close(data_);
        data_ = -1;
        in_memory_ = true;
        return false;
    }
    entries_.assign(kWindow, Entry{});
    return true;
}

void Spill::flush_data() {
    if (pending_.empty()) return;
    // Throws before written_ and pending_ change, so offsets already given out still lead to the
    // bytes in pending_.
    if (!write_at(data_, pending_.data(), pending_.size(), written_)) throw std::runtime_error("kept output");
    written_ += static_cast<off_t>(pending_.size());
    pending_.clear();
}

void Spill::flush_window() {
    if (!write_at(index_, entries_.data(), entries_.size() * sizeof(Entry),
                  static_cast<off_t>(window_ * sizeof(Entry))))
        throw std::runtime_error("kept output");
}

void Spill::put(uint64_t key, std::string_view bytes) {
    if (!open_files()) {
        memory_[key] = std::string(bytes);
        return;
    }
    try {
        // The offset counts the bytes still pending: with 100 written and 20 pending it is 120,
        // and stays right after a flush. The size is stored plus one, so an empty string gives 1
        // and 0 means nothing kept.
        const Entry e{static_cast<uint64_t>(written_) + pending_.size(), bytes.size() + 1};
        pending_.append(bytes.data(), bytes.size());
        if (pending_.size() >= kPending) flush_data();
        if (key >= window_ && key < window_ + kWindow) {
            entries_[key - window_] = e;
        } else if (key >= window_ + kWindow) {
            // The old window must reach the index file before entries_ is reused. The window only
            // moves forward, to a multiple of kWindow: were that 1024, key 2500 would give 2048.
            flush_window();
            window_ = key - key % kWindow;
            std::fill(entries_.begin(), entries_.end(), Entry{});
            // what an earlier window wrote for these keys
            if (!read_at(index_, entries_.data(), entries_.size() * sizeof(Entry),
                         static_cast<off_t>(window_ * sizeof(Entry))))
                throw std::runtime_error("kept output");
            entries_[key - window_] = e;
        } else if (!write_at(index_, &e, sizeof e, static_cast<off_t>(key * sizeof(Entry)))) {
            throw std::runtime_error("kept output");
        }
    } catch (const std::runtime_error&) {
        // the scratch file failed: what it held is lost, later bytes stay in memory
        in_memory_ = true;
        memory_[key] = std::string(bytes);
    }
}

Spill::Entry Spill::entry(uint64_t key) const {
    // Without files entries_ may be empty, so it must not be indexed.
    if (data_ < 0) return {};
    if (key >= window_ && key < window_ + kWindow) return entries_[key - window_];
    Entry e;
    if (!read_at(index_, &e, sizeof e, static_cast<off_t>(key * sizeof(Entry)))) return {};
    return e;
}

bool Spill::get(uint64_t key, std::string& bytes) const {
    // Memory comes first: after a failure it holds the newer bytes of a key that may still have an
    // entry in the index.
    if (auto it = memory_.find(key); it != memory_.end()) {
        bytes = it->second;
        return true;
    }
    const Entry e = entry(key);
    if (e.size == 0) return false;
    const size_t size = e.size - 1;
    bytes.resize(size);
    // A flush takes the whole of pending_, so a value is never split between the file and memory.
    if (e.offset >= static_cast<uint64_t>(written_)) {
        const size_t at = e.offset - static_cast<uint64_t>(written_);
        if (at + size > pending_.size()) return false;
        std::memcpy(bytes.data(), pending_.data() + at, size);
        return true;
    }
    return read_at(data_, bytes.data(), size, static_cast<off_t>(e.offset));
}

}  // namespace host::out
