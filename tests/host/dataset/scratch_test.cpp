// Scratch (utility) files: positioning, end of file 0x801, truncation, memory
// buffering and the move to disk, 64-bit offsets.
#include <numeric>

#include "ds_support.h"
#include "host/files/scratch.h"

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

}  // namespace
}  // namespace dstest
