// What the step's store keeps of what it rendered and a later call may still read:
// runs of bytes under a number, in a scratch file past the kept-memory limit. Used by
// the thread that builds the store (the output's thread; see step.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace host::out {

// The bytes an object's rows and a rendered text hold in memory before the rest goes
// to a scratch file (default 1 MiB; tests set less).
void set_kept_memory_limit(size_t bytes);
size_t kept_memory_limit();

// Runs of bytes kept under a number in a scratch file, the latest ones in memory:
// what the step may still read of what it rendered.
class Spill {
public:
    Spill() = default;
    ~Spill();
    Spill(const Spill&) = delete;
    Spill& operator=(const Spill&) = delete;
    Spill(Spill&& o) noexcept;
    Spill& operator=(Spill&& o) noexcept;

    // Keeps bytes under a key (once a key).
    void put(uint64_t key, std::string_view bytes);
    // The bytes kept under key; false when none are.
    bool get(uint64_t key, std::string& bytes) const;

private:
    struct Entry {
        uint64_t offset = 0, size = 0;  // size + 1; 0: nothing kept
    };
    static constexpr size_t kWindow = 1 << 15;   // index entries in memory
    static constexpr size_t kPending = 1 << 20;  // bytes in memory before they are written
    bool open_files();
    void flush_data();
    void flush_window();
    Entry entry(uint64_t key) const;

    int data_ = -1, index_ = -1;  // the scratch files, made at the first put
    bool in_memory_ = false;      // no scratch file could be made or written
    std::unordered_map<uint64_t, std::string> memory_;
    off_t written_ = 0;    // bytes of the data file
    std::string pending_;  // the bytes after them
    uint64_t window_ = 0;  // the first key of the index entries in memory
    std::vector<Entry> entries_;
};

}  // namespace host::out
