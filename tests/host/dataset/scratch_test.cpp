// Scratch (utility) files: positioning, end of file 0x801, truncation, memory
// buffering and the move to disk, 64-bit offsets, and the memory of the utility
// files counted against the run's memory settings.
#include <numeric>

#include "ds_support.h"
#include "frame/abi/records.h"
#include "host/files/scratch.h"
#include "host/host.h"

namespace dstest {
namespace {

using Scratch = DataSetTest;

bool end_of_file(int status) { return (static_cast<uint32_t>(status) & 0x803FFFFFu) == 0x801u; }

void* create() {
    ZTSUTILDESC d{};
    std::memcpy(d.member_type, "UTILITY ", 8);
    d.flags = ZDS_UTILITY_CREATE_FLAGS;
    void* h = nullptr;
    EXPECT_EQ(host_utility_create(&h, &d), 0);
    return h;
}

TEST_F(Scratch, PositionReadWriteTruncate) {
    void* h = create();
    double a[3] = {1, 2, 3}, b[3] = {};
    ASSERT_EQ(host_utility_write(h, a, 24), 0);
    ASSERT_EQ(host_utility_write(h, a, 16), 0);  // appended at the current position
    ASSERT_EQ(host_utility_position(h, int64_t{0}), 0);
    ASSERT_EQ(host_utility_read(h, b, 24), 0);
    EXPECT_EQ(b[2], 3);
    ASSERT_EQ(host_utility_read(h, b, 16), 0);
    EXPECT_EQ(b[1], 2);
    EXPECT_TRUE(end_of_file(host_utility_read(h, b, 8)));
    // byte offset, then a short read at the end
    ASSERT_EQ(host_utility_position(h, int64_t{32}), 0);
    EXPECT_TRUE(end_of_file(host_utility_read(h, b, 16)));
    EXPECT_EQ(b[0], 2);
    // rewind and truncate empties the file
    ASSERT_EQ(host_utility_position(h, int64_t{0}), 0);
    ASSERT_EQ(host_utility_position(h, int64_t{-2}), 0);
    EXPECT_TRUE(end_of_file(host_utility_read(h, b, 8)));
    EXPECT_LT(host_utility_position(h, int64_t{-5}), 0);
    EXPECT_EQ(host_utility_close(h, 1), 0);
    EXPECT_LT(host_utility_close(h, 1), 0);
}

// In memory: a write across the end overwrites and appends, and a gap left by a
// write past the end reads as zeros, also where a truncation removed bytes.
TEST_F(Scratch, WritesAcrossAndPastTheEndInMemory) {
    void* h = create();
    const double a[4] = {1, 2, 3, 4}, b[3] = {7, 8, 9}, c = 5;
    ASSERT_EQ(host_utility_write(h, a, 32), 0);
    ASSERT_EQ(host_utility_position(h, int64_t{16}), 0);
    ASSERT_EQ(host_utility_write(h, b, 24), 0);
    ASSERT_EQ(host_utility_position(h, int64_t{56}), 0);
    ASSERT_EQ(host_utility_write(h, &c, 8), 0);
    auto all = [h](int count) {
        std::vector<double> v(static_cast<size_t>(count), -1.0);
        EXPECT_EQ(host_utility_position(h, int64_t{0}), 0);
        EXPECT_EQ(host_utility_read(h, v.data(), 8 * count), 0);
        EXPECT_TRUE(end_of_file(host_utility_read(h, v.data(), 8)));
        return v;
    };
    EXPECT_EQ(all(8), (std::vector<double>{1, 2, 7, 8, 9, 0, 0, 5}));
    ASSERT_EQ(host_utility_position(h, int64_t{24}), 0);
    ASSERT_EQ(host_utility_position(h, int64_t{-2}), 0);
    ASSERT_EQ(host_utility_position(h, int64_t{40}), 0);
    ASSERT_EQ(host_utility_write(h, &c, 8), 0);
    EXPECT_EQ(all(6), (std::vector<double>{1, 2, 7, 0, 0, 5}));
    ASSERT_EQ(host_utility_close(h, 1), 0);
}

TEST_F(Scratch, SpillsToDiskAndKeepsSystemCallsFew) {
    host::ds::ScratchFile f(4096, dir_.string());
    std::vector<double> row(16);
    for (int i = 0; i < 20000; ++i) {
        std::iota(row.begin(), row.end(), i * 16.0);
        ASSERT_EQ(f.write(row.data(), 128), 0);
    }
    EXPECT_TRUE(f.on_disk());
    EXPECT_EQ(f.size(), 20000 * 128);
    int64_t after_write = f.system_calls();
    EXPECT_LT(after_write, 20);  // 2.5 MB through a 1 MiB window, not 20000 writes
    ASSERT_EQ(f.position(0), 0);
    for (int i = 0; i < 20000; ++i) {
        ASSERT_EQ(f.read(row.data(), 128), 0);
        ASSERT_EQ(row[15], i * 16.0 + 15) << i;
    }
    EXPECT_LT(f.system_calls() - after_write, 20);
    EXPECT_EQ(f.read(row.data(), 8), host::ds::kScratchEnd);
    // truncation on disk, then the old bytes are gone
    ASSERT_EQ(f.position(128 * 10), 0);
    ASSERT_EQ(f.position(-2), 0);
    EXPECT_EQ(f.size(), 1280);
    ASSERT_EQ(f.position(128 * 9), 0);
    ASSERT_EQ(f.read(row.data(), 128), 0);
    EXPECT_EQ(row[0], 9 * 16.0);
    EXPECT_EQ(f.read(row.data(), 8), host::ds::kScratchEnd);
}

TEST_F(Scratch, OffsetsBeyondFourGigabytes) {
    host::ds::ScratchFile f(1 << 20, dir_.string());
    const int64_t far = (int64_t{5} << 30) + 24;
    double v = 42.5, back = 0;
    ASSERT_EQ(f.position(far), 0);
    ASSERT_EQ(f.write(&v, 8), 0);
    EXPECT_EQ(f.size(), far + 8);
    ASSERT_EQ(f.position(far), 0);
    ASSERT_EQ(f.read(&back, 8), 0);
    EXPECT_EQ(back, 42.5);
    ASSERT_EQ(f.position(1000), 0);
    ASSERT_EQ(f.read(&back, 8), 0);
    EXPECT_EQ(back, 0.0);  // the gap reads as zeros
}

// A budget that grants up to `room` bytes and keeps the count.
struct CountingBudget : host::ds::ScratchBudget {
    int64_t room = 0;
    int64_t held = 0;
    bool take(int64_t bytes) override {
        if (held + bytes > room) return false;
        held += bytes;
        return true;
    }
    void give(int64_t bytes) override { held -= bytes; }
};

// A file keeps in memory what its budget grants, and moves to disk (giving all of it
// back at once, so that no byte is held in memory and on disk) when a write needs
// more; emptied or closed, it gives back the rest.
TEST_F(Scratch, MemoryComesFromTheBudget) {
    CountingBudget budget;
    budget.room = 3000;
    std::vector<double> v(100);
    std::iota(v.begin(), v.end(), 0.0);
    {
        host::ds::ScratchFile f(int64_t{1} << 30, dir_.string(), &budget);
        ASSERT_EQ(f.write(v.data(), 800), 0);
        EXPECT_FALSE(f.on_disk());
        EXPECT_EQ(budget.held, f.memory_held());
        EXPECT_GE(f.memory_held(), 800);
        ASSERT_EQ(f.write(v.data(), 800), 0);
        ASSERT_EQ(f.write(v.data(), 800), 0);
        EXPECT_FALSE(f.on_disk()) << "2400 bytes: the budget's exact grant after the doubling was refused";
        ASSERT_EQ(f.write(v.data(), 800), 0);
        EXPECT_TRUE(f.on_disk());
        EXPECT_EQ(f.memory_held(), 0);
        EXPECT_EQ(budget.held, 0);
        std::vector<double> back(400);
        ASSERT_EQ(f.position(0), 0);
        ASSERT_EQ(f.read(back.data(), 3200), 0);
        EXPECT_EQ(back[399], 99.0);
    }
    {
        host::ds::ScratchFile f(int64_t{1} << 30, dir_.string(), &budget);
        ASSERT_EQ(f.write(v.data(), 800), 0);
        ASSERT_GT(budget.held, 0);
        ASSERT_EQ(f.position(0), 0);
        ASSERT_EQ(f.position(-2), 0);
        EXPECT_TRUE(f.release_memory());  // empty: no move to disk
        EXPECT_FALSE(f.on_disk());
        EXPECT_EQ(budget.held, 0);
        ASSERT_EQ(f.write(v.data(), 800), 0);
    }
    EXPECT_EQ(budget.held, 0) << "a closed file gives its memory back";
}

// The utility files' memory is counted with the pools': a quarter of the memory
// figure at most, never past the cap, and given back to a pool's request that the
// cap would otherwise refuse (the file moves to disk, its contents kept).
TEST_F(Scratch, UtilityFilesAreCountedAgainstTheMemorySettings) {
    host::MemoryState& m = host::current().memory();
    const host::MemoryState saved = m;
    m.size = 4 << 20;  // a quarter: 1 MiB
    m.cap = 0;
    std::vector<double> v(16384, 2.5);  // 128 KiB
    void* h = create();
    auto* file = static_cast<host::ds::ScratchFile*>(h);
    const int64_t before = m.in_use;
    for (int i = 0; i < 6; ++i) ASSERT_EQ(host_utility_write(h, v.data(), 131072), 0);
    EXPECT_FALSE(file->on_disk());
    EXPECT_EQ(m.scratch, file->memory_held());
    EXPECT_EQ(m.in_use - before, m.scratch);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(host_utility_write(h, v.data(), 131072), 0);
    EXPECT_TRUE(file->on_disk()) << "past a quarter of MEMSIZE";
    EXPECT_EQ(m.scratch, 0);
    EXPECT_EQ(m.in_use, before);
    ASSERT_EQ(host_utility_close(h, 1), 0);

    // under a cap: the file holds what the pools leave, and a pool's request moves it
    m.size = int64_t{1} << 40;
    m.cap = m.in_use + (1 << 20);
    h = create();
    file = static_cast<host::ds::ScratchFile*>(h);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(host_utility_write(h, v.data(), 131072), 0);
    EXPECT_FALSE(file->on_disk());
    ASSERT_GT(m.scratch, 0);
    ZTSPOOL* pool = host_pool_create(0, 0, 0);
    ASSERT_NE(pool, nullptr);
    void* block = pool_alloc(pool, 900000, 0);
    EXPECT_NE(block, nullptr) << "the cap's room went to the pool, not to the file";
    EXPECT_TRUE(file->on_disk());
    EXPECT_EQ(m.scratch, 0);
    std::vector<double> back(16384 * 6);
    ASSERT_EQ(host_utility_position(h, int64_t{0}), 0);
    ASSERT_EQ(host_utility_read(h, back.data(), 131072 * 6), 0);
    EXPECT_EQ(back.back(), 2.5);
    pool_free(pool, block, 0);
    host_pool_destroy(pool);
    ASSERT_EQ(host_utility_close(h, 1), 0);
    EXPECT_EQ(m.scratch, 0);
    m.size = saved.size;
    m.cap = saved.cap;
}

}  // namespace
}  // namespace dstest
