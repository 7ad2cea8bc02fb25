// Scratch (utility) files: anonymous, seekable, truncatable byte files with 64-bit
// offsets.  A file lives in memory up to a limit and moves to an unlinked temporary
// file beyond it; on disk it is read and written through a window buffer, so that
// small sequential reads and writes cost no system call each.  A file is used by one
// thread at a time, without a lock: the step's own thread (the utility services), the
// output's thread (the store's kept rows) or a worker (a batch being printed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host::ds {

// Statuses of the scratch files (their texts are defined with the services).
enum : int32_t {
    kScratchEnd = 0x801,  // end of file
    kScratchWriteFailed = static_cast<int32_t>(0x80000811u),
    kScratchReadFailed = static_cast<int32_t>(0x80000812u),
    kScratchBadPosition = static_cast<int32_t>(0x80000813u),
    kScratchCreateFailed = static_cast<int32_t>(0x80000814u),
    kScratchBadHandle = static_cast<int32_t>(0x80000815u),
};

// Where the bytes that scratch files hold in memory are counted: take() before a
// file's memory grows (false: the file moves to disk instead), give() as it is
// released (the file moved to disk, emptied or closed).
class ScratchBudget {
public:
    virtual ~ScratchBudget() = default;
    virtual bool take(int64_t bytes) = 0;
    virtual void give(int64_t bytes) = 0;
};

class ScratchFile {
public:
    // memory_limit: bytes kept in memory before the file moves to disk; budget (when
    // given) counts the memory the file holds and may refuse it earlier.
    explicit ScratchFile(int64_t memory_limit, std::string temp_dir, ScratchBudget* budget = nullptr);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // 0 rewinds, -2 empties the file from the current position on, any other
    // value >= 0 is a byte offset.
    int32_t position(int64_t where);
    // Reads bytes at the current position: 0, or kScratchEnd when fewer remain
    // (what there is is copied and the position moves to the end).
    int32_t read(void* buffer, int64_t bytes);
    // Writes bytes at the current position (a gap after the end reads as zeros).
    int32_t write(const void* buffer, int64_t bytes);

    int64_t size() const { return size_; }
    int64_t tell() const { return pos_; }
    bool on_disk() const { return fd_ >= 0; }
    // Bytes of memory the file holds for its contents (counted by the budget).
    int64_t memory_held() const { return held_; }
    // Gives back the memory of the contents: an empty file drops it, any other moves
    // to disk. False when the move failed (the file stays in memory).
    bool release_memory();
    // System calls made on the disk file so far (reads, writes, truncations).
    int64_t system_calls() const { return syscalls_; }

private:
    bool spill();
    // Room in memory for `end` bytes of contents; false when the file must move to disk.
    bool memory_room(int64_t end);
    void drop_memory();
    bool load_window(int64_t start);
    bool flush_window();

    int64_t limit_;
    std::string temp_dir_;
    ScratchBudget* budget_ = nullptr;
    int64_t held_ = 0;  // the capacity of memory_, as counted by the budget
    std::vector<uint8_t> memory_;
    int fd_ = -1;
    int64_t size_ = 0;
    int64_t pos_ = 0;
    // disk window
    std::vector<uint8_t> window_;
    int64_t window_start_ = -1;
    int64_t window_valid_ = 0;  // bytes of the window that hold file data
    bool window_dirty_ = false;
    int64_t syscalls_ = 0;
};

// The most bytes the scratch files of the series store may hold in memory together,
// from the memory figure (MEMSIZE=, else MEMCAP=, else the default): a quarter of it.
int64_t scratch_memory_limit(int64_t memory_figure);

}  // namespace host::ds
