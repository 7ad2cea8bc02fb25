// The host's core services: pools and shortfall accounting, settings and system
// options, the registry, callbacks, national-language services and the step end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "frame/host_calls.h"
#include "host/options.h"
#include "support/test_host.h"

namespace {

// True for n = 0 as well, since the loop then has nothing to reject. The step-end test also
// borrows this function's address as a ready target for a callback.
bool all_zero(const void* p, size_t n) {
    auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i]) return false;
    return true;
}

// Follows one block through allocation, growth and clearing, checking both the bytes it holds and
// the host's count of them.
TEST(Pools, BlocksAreZeroFilledAndReallocKeepsContents) {
    vmtest::TestHost th;
    ZTSPOOL* pool = host_pool_create(0, 1024, 6);
    ASSERT_NE(pool, nullptr);
    auto* a = static_cast<char*>(pool_alloc(pool, 100, POOL_PROC_ARRAY));
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(all_zero(a, 100));
    std::memcpy(a, "abcdef", 6);
    // The caller hands in the old size as well as the new one. Bytes 0 to 99 must carry over and
    // bytes 100 to 4999 must read as zeros.
    auto* b = static_cast<char*>(host_pool_realloc(pool, a, 100, 5000, 4));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(b, 6), "abcdef");
    EXPECT_TRUE(all_zero(b + 100, 4900)) << "the grown part is zero-filled";
    // the block the realloc gave back, taken again at its size, is zero-filled again
    auto* c = static_cast<char*>(pool_alloc(pool, 100));
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(all_zero(c, 100));
    EXPECT_EQ(host_get_memory_shortfall(), 0);
    int64_t held = th.host().memory().in_use;
    // The pool now holds b with 5000 bytes and c with 100; the 100 bytes of a were given back by
    // the realloc. The count may be higher, because it covers everything the host holds and not
    // just these two blocks.
    EXPECT_GE(held, 5100);
    EXPECT_EQ(host_pool_clear(pool), 0);
    // Clearing takes off exactly the two live blocks, 5000 + 100, so whatever else was counted
    // before stays counted.
    EXPECT_EQ(th.host().memory().in_use, held - 5100);
    EXPECT_NE(pool_alloc(pool, 10), nullptr) << "a cleared pool is kept";
    EXPECT_EQ(host_pool_destroy(pool), 0);
}

TEST(Pools, InjectedFailureIsReportedAsShortfall) {
    vmtest::TestHost th;
    ZTSPOOL* pool = host_pool_create(0, 1024, 6);
    auto& m = th.host().memory();
    m.fail_from = m.allocations + 1;  // the second request from now fails
    m.fail_count = 1;
    EXPECT_NE(pool_alloc(pool, 64), nullptr);
    EXPECT_EQ(pool_alloc(pool, 300), nullptr);
    EXPECT_NE(pool_alloc(pool, 64), nullptr) << "only one request fails";
    // The shortfall is the size of the refused request, and reading it resets it, which is why the
    // second read gives 0.
    EXPECT_EQ(host_get_memory_shortfall(), 300);
    EXPECT_EQ(host_get_memory_shortfall(), 0) << "each shortfall is reported once";
    void* block = pool_alloc(pool, 16);
    // Requests are numbered from the current counter, so this plan hits the very next one. A
    // realloc counts as a request just as a plain allocation does.
    m.fail_from = m.allocations;
    EXPECT_EQ(host_pool_realloc(pool, block, 16, 32, 4), nullptr);
    // A refused realloc reports the whole new size, 32, and not the 16 bytes it would have added.
    EXPECT_EQ(host_get_memory_shortfall(), 32);
    // A negative start switches the failure plan off.
    m.fail_from = -1;
    host_pool_destroy(pool);
}

TEST(Pools, ByteCapAndReservations) {
    vmtest::TestHost th;
    auto& m = th.host().memory();
    // The cap is absolute, so it is set relative to what is already held. Of the 1000 bytes left,
    // the first 600 fit; a second 600 would need 1200 and is refused.
    m.cap = m.in_use + 1000;
    ZTSPOOL* pool = host_pool_create(0, 1024, 6);
    EXPECT_NE(pool_alloc(pool, 600), nullptr);
    EXPECT_EQ(pool_alloc(pool, 600), nullptr);
    EXPECT_EQ(host_get_memory_shortfall(), 600);
    ZTSPOOL* reservation = nullptr;
    // At most 400 bytes are left under the cap here, so a minimum of 5000 fails while the next
    // call's minimum of 100 succeeds, although both ask for 10000.
    EXPECT_NE(host_reserve_memory(&reservation, 10000, 5000, 6, 1), 0) << "not even the minimum fits";
    EXPECT_EQ(host_reserve_memory(&reservation, 10000, 100, 6, 1), 0);
    ASSERT_NE(reservation, nullptr);
    EXPECT_NE(pool_alloc(reservation, 50), nullptr) << "the reservation serves as a pool";
    // While a cap is set, the memory size the host reports is the cap itself.
    EXPECT_EQ(host_get_memory_size(), m.cap);
    m.cap = 0;
    host_pool_destroy(reservation);
    host_pool_destroy(pool);
}

// The mapping of /proc/self/maps that holds address p: its inode (0 for anonymous
// memory), or -1 when no mapping holds it.
long long inode_of_mapping(const void* p) {
    // The address is only compared as a number and never read through, so a block that has already
    // been given back can be looked up too.
    const auto at = reinterpret_cast<uintptr_t>(p);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        std::string range, perms, offset, device;
        long long inode = 0;
        in >> range >> perms >> offset >> device >> inode;
        // The first field is "lo-hi" in hexadecimal without a prefix, hence the base 16 below. The
        // upper end is exclusive: an address equal to hi belongs to the next mapping, if there is
        // one.
        const size_t dash = range.find('-');
        const uintptr_t lo = std::stoull(range.substr(0, dash), nullptr, 16);
        const uintptr_t hi = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (at >= lo && at < hi) return inode;
    }
    return -1;
}

// Resident anonymous memory of this process in KiB, or -1 when the kernel gives no such line. The
// 8 skipped characters are the label "RssAnon:"; the number parse passes over the blanks after it
// and stops before the unit.
long long anonymous_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("RssAnon:", 0) == 0) return std::stoll(line.substr(8));
    return -1;
}

// Blocks from the size of one BY group's long arrays up are kept in a file, so that
// the kernel can page them out: touching them takes no anonymous memory, they grow
// in place of being copied, and what they grow into reads as zeros.
TEST(Pools, LargeBlocksLiveInAFileThatGrowsWithoutACopy) {
    vmtest::TestHost th;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vm-pool-spill";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The folder has to be set before the first large allocation, since a block's home is chosen
    // when it is allocated.
    th.host().memory().spill_folder = dir.string();
    const int64_t big = host::kMappedBlockBytes;
    ZTSPOOL* pool = host_pool_create(0, 1024, 6);
    // Taken after the pool exists, so the sums below count blocks only and not what the pool
    // itself needs.
    const int64_t held = th.host().memory().in_use;

    const long long anon_before = anonymous_kib();
    auto* a = static_cast<char*>(pool_alloc(pool, big));
    ASSERT_NE(a, nullptr);
    EXPECT_GT(inode_of_mapping(a), 0) << "the block is a file's mapping";
    EXPECT_TRUE(all_zero(a, static_cast<size_t>(big)));
    // Writing every byte makes the pages resident; untouched pages would not show up in the
    // anonymous count wherever the block lived.
    std::memset(a, 0x5a, static_cast<size_t>(big));
    // On the heap the block would add about big / 1024 KiB. A quarter of that is allowed, as room
    // for unrelated allocations in between.
    EXPECT_LT(anonymous_kib() - anon_before, big / 1024 / 4) << "its pages are not anonymous memory";
    EXPECT_EQ(th.host().memory().in_use, held + big);
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "the file has no name in the folder";

    auto* b = static_cast<char*>(host_pool_realloc(pool, a, big, 3 * big, 4));
    ASSERT_NE(b, nullptr);
    EXPECT_GT(inode_of_mapping(b), 0);
    EXPECT_EQ(b[0], 0x5a);
    EXPECT_EQ(b[big - 1], 0x5a);
    EXPECT_TRUE(all_zero(b + big, static_cast<size_t>(2 * big))) << "the grown part is zero-filled";
    // The new size replaces the old one in the count: big becomes 3 * big, not 4 * big.
    EXPECT_EQ(th.host().memory().in_use, held + 3 * big);

    // shrunk, then grown again: the part given up comes back as zeros
    auto* c = static_cast<char*>(host_pool_realloc(pool, b, 3 * big, big / 2, 4));
    ASSERT_NE(c, nullptr);
    // Bytes big / 2 to big - 1 still held 0x5a before the shrink. Growing back over them must not
    // bring the old values to light.
    auto* d = static_cast<char*>(host_pool_realloc(pool, c, big / 2, big, 4));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d[big / 2 - 1], 0x5a);
    EXPECT_TRUE(all_zero(d + big / 2, static_cast<size_t>(big / 2)));
    EXPECT_EQ(th.host().memory().in_use, held + big);
    EXPECT_EQ(host_get_memory_shortfall(), 0);

    // the cap still counts the bytes held
    auto& m = th.host().memory();
    // Growing from big to 3 * big needs 2 * big more, and the cap leaves room for only one big.
    // The shortfall is again the full size asked for.
    m.cap = m.in_use + big;
    EXPECT_EQ(host_pool_realloc(pool, d, big, 3 * big, 4), nullptr);
    EXPECT_EQ(host_get_memory_shortfall(), 3 * big);
    EXPECT_EQ(d[0], 0x5a) << "a refused growth leaves the block as it was";
    m.cap = 0;

    pool_free(pool, d);
    EXPECT_EQ(inode_of_mapping(d), -1) << "given back, the mapping is gone";
    EXPECT_EQ(th.host().memory().in_use, held);

    // a block mapped when the pool is cleared goes with it
    void* e = pool_alloc(pool, big);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(host_pool_clear(pool), 0);
    EXPECT_EQ(inode_of_mapping(e), -1);

    // without a folder to hold the file, the block comes from the heap as before
    th.host().memory().spill_folder = (dir / "missing").string();
    auto* f = static_cast<char*>(pool_alloc(pool, big));
    ASSERT_NE(f, nullptr);
    // Inode 0 marks anonymous memory, so the block is not backed by a file.
    EXPECT_EQ(inode_of_mapping(f), 0);
    EXPECT_TRUE(all_zero(f, static_cast<size_t>(big)));
    auto* g = static_cast<char*>(host_pool_realloc(pool, f, big, 2 * big, 4));
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(all_zero(g, static_cast<size_t>(2 * big)));
    host_pool_destroy(pool);
    std::filesystem::remove_all(dir);
}

TEST(Pools, StepEndReleasesWhatTheStepLeft) {
    vmtest::TestHost th;
    int64_t before = th.host().memory().in_use;
    th.begin_step();
    ZTSPOOL* pool = host_pool_create(0, 1024, 6);
    pool_alloc(pool, 4096);
    // This block lies in the step's own default pool and not in one the test made, so the step end
    // has to release both kinds.
    pool_alloc(th.record()->default_pool, 777, POOL_CONTEXT);  // not given back by the step
    void* closure = nullptr;
    EXPECT_EQ(host_make_callback(reinterpret_cast<void*>(&all_zero), &closure, nullptr, nullptr), 0);
    // Shows that the step really holds something; without it the equality after the step end could
    // pass for nothing.
    EXPECT_GT(th.host().memory().in_use, before);
    th.end_step();
    EXPECT_EQ(th.host().memory().in_use, before);
}

// A step makes and destroys pools by the thousand (the graphs of every BY group have
// their own): what its end has to clean up stays what is still alive.
TEST(Pools, PoolsDestroyedDuringTheStepLeaveNoCleanupBehind) {
    vmtest::TestHost th;
    const int64_t before = th.host().memory().in_use;
    th.begin_step();
    ZTSPOOL* kept = host_pool_create(0, 1024, 6);
    pool_alloc(kept, 512);
    // Counted with the kept pool alive. Each destroy in the loop has to withdraw its own cleanup
    // as well, or the count would be 1000 higher afterwards.
    const size_t cleanups = th.host().step_end_cleanups();
    for (int k = 0; k < 1000; ++k) {
        ZTSPOOL* pool = host_pool_create(0, 1024, 6);
        pool_alloc(pool, 64);
        host_pool_destroy(pool);
    }
    EXPECT_EQ(th.host().step_end_cleanups(), cleanups);
    // A pool made after all that churn must still be registered for cleanup, so it is left alive
    // on purpose.
    ZTSPOOL* left = host_pool_create(0, 1024, 6);
    pool_alloc(left, 2048);
    th.end_step();
    EXPECT_EQ(th.host().memory().in_use, before) << "the pools left alive go at the step's end";
    th.begin_step();
    // Nobody keeps a pointer to this pool, so only the step end can release it.
    pool_alloc(host_pool_create(0, 1024, 6), 100);
    th.end_step();
    EXPECT_EQ(th.host().memory().in_use, before) << "and those of the next step at its end";
}

TEST(Pools, MemorySettingsHoldForOneStep) {
    vmtest::TestHost th;
    EXPECT_EQ(host_get_memory_size(), host::kDefaultMemorySize);
    // Settings are text and take effect when a step begins. "2:1" means that failures start at the
    // step's second request and last for one; creating the pool is the first.
    th.host().settings().set(host::Setting::MEMSIZE, "1000000");
    th.host().settings().set(host::Setting::MEMFAIL, "2:1");
    th.begin_step();
    EXPECT_EQ(host_get_memory_size(), 1000000);
    ZTSPOOL* pool = host_pool_create(0, 1024, 6);  // request 1
    EXPECT_EQ(pool_alloc(pool, 8), nullptr);       // request 2 fails
    EXPECT_NE(pool_alloc(pool, 8), nullptr);       // and only that one
    EXPECT_EQ(host_get_memory_shortfall(), 8);
    th.end_step();
    // Cleared so that the second step tests the cap alone: 60 bytes fit under 100, another 60
    // would make 120.
    th.host().settings().clear(host::Setting::MEMFAIL);
    th.host().settings().set(host::Setting::MEMCAP, "100");
    th.begin_step();
    pool = host_pool_create(0, 1024, 6);
    EXPECT_NE(pool_alloc(pool, 60), nullptr);
    EXPECT_EQ(pool_alloc(pool, 60), nullptr) << "the cap counts from the step's start";
    th.end_step();
    // MEMCAP itself is still set here; it is the cap derived from it that the step end takes back.
    EXPECT_EQ(th.host().memory().cap, 0) << "the settings hold for one step";
    EXPECT_LT(th.host().memory().fail_from, 0);
}

TEST(Settings, NamedSettingsAndSystemOptions) {
    vmtest::TestHost th;
    th.host().settings().set(host::Setting::DEBUG, "syn");
    int length = -1;
    const char* v = host_get_setting("DEBUG", &length);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v, length), "syn");
    // A setting that was never given yields null and a length of 0, overwriting the length left by
    // the call before.
    EXPECT_EQ(host_get_setting("INTERVALDS", &length), nullptr);
    EXPECT_EQ(length, 0);

    th.host().options().set(host::SystemOption::MSGLEVEL, "I");
    th.host().options().set(host::SystemOption::DBFORMATS, "0");
    char buffer[1024];
    char* p = buffer;
    // The length goes both ways: the buffer's capacity on entry, the text's length on return. It
    // must therefore be reset before each further text query.
    int n = sizeof buffer;
    EXPECT_EQ(host_get_system_option_text(0, 4291, 0, 0, 0, &p, &n, 0, nullptr), 0);
    EXPECT_EQ(std::string(buffer, n), "I");
    // 7 is no expected answer, so a call that succeeds without writing the value is noticed.
    double value = 7;
    EXPECT_EQ(host_get_system_option_number(0, 4207, 0, 0, 0, &value, 0, nullptr), 0);
    EXPECT_EQ(value, 0);
    // options the program never set read as their defaults
    th.host().options().clear(host::SystemOption::DBFORMATS);
    value = 7;
    EXPECT_EQ(host_get_system_option_number(0, 4207, 0, 0, 0, &value, 0, nullptr), 0);
    EXPECT_EQ(value, 1);
    n = sizeof buffer;
    EXPECT_EQ(host_get_system_option_text(0, 4549, 0, 0, 0, &p, &n, 0, nullptr), 0);
    EXPECT_EQ(std::string(buffer, n), "NONE");
    n = sizeof buffer;
    EXPECT_EQ(host_get_system_option_text(0, 4516, 0, 0, 0, &p, &n, 0, nullptr), 0);
    EXPECT_EQ(n, 0);
    value = 7;
    EXPECT_LT(host_get_system_option_number(0, 4549, 0, 0, 0, &value, 0, nullptr), 0) << "not a number";
    EXPECT_EQ(value, 7) << "the caller's default stays";
    EXPECT_LT(host_get_system_option_number(0, 1, 0, 0, 0, &value, 0, nullptr), 0) << "unknown option number";
    // Number and name must lead to the same option for each row. Two rows sharing a number or a
    // name would fail here, as a lookup can return only one of them.
    for (const host::SystemOptionRow& o : host::kSystemOptions) {
        const std::optional<host::SystemOption> by_number = host::system_option_of_number(o.number);
        ASSERT_TRUE(by_number) << o.name;
        EXPECT_EQ(host::system_option_row(*by_number).name, o.name);
        EXPECT_EQ(host::find_system_option(o.name), by_number);
    }
}

TEST(Registry, LivesAcrossStepsAndReportsAbsentNames) {
    vmtest::TestHost th;
    void* so = th.record()->session->session_object;
    void* entry = nullptr;
    int index = -1;
    // The status has its top bit set, so it is negative as an int; the cast keeps the comparison
    // signed.
    EXPECT_EQ(host_registry_find(so, 0, "_ZQJECINTC_", 11, &entry, &index), static_cast<int>(0x80008026u));
    int object = 5;
    th.begin_step();
    ASSERT_EQ(host_registry_create(so, &index, &object, nullptr), 0);
    // Creating an entry only yields an index; publishing ties the name to it. The name is 11
    // characters long and is found whatever its case.
    ASSERT_EQ(host_registry_publish(so, 1, "_ZQJECINTC_", 11, index), 0);
    th.end_step();
    int found = -1;
    EXPECT_EQ(host_registry_find(so, 0, "_zqjecintc_", 11, &entry, &found), 0);
    // The registry hands back the very address it was given, so the object must outlive its entry.
    EXPECT_EQ(entry, &object);
    EXPECT_EQ(found, index);
    int other = 6;
    EXPECT_EQ(host_registry_set_object(so, index, &other), 0);
    EXPECT_EQ(host_registry_find(so, 0, "_ZQJECINTC_", 11, &entry, &found), 0);
    EXPECT_EQ(entry, &other);
    EXPECT_EQ(host_registry_delete(so, index), 0);
    EXPECT_EQ(host_registry_find(so, 0, "_ZQJECINTC_", 11, &entry, &found), static_cast<int>(0x80008026u));
    // Once deleted, the index is no longer valid, and deleting it again is an error.
    EXPECT_LT(host_registry_delete(so, index), 0);
}

TEST(Nls, SingleByteServices) {
    vmtest::TestHost th;
    char text[] = "abc xyz";
    host_upcase(text, 7);
    EXPECT_STREQ(text, "ABC XYZ");
    char name[32];
    int n = 0;
    EXPECT_EQ(host_normalize_name("  sales ", 8, name, &n), 0);
    EXPECT_EQ(n, 5);
    // The blanks on both sides are dropped, and the result fills a 32-byte field padded with
    // blanks, 5 + 27, so it is read by size and not as a terminated string.
    EXPECT_EQ(std::string(name, 32), "SALES" + std::string(27, ' '));
    int used = 0;
    double v = 0;
    EXPECT_EQ(host_parse_number("  -42x", 6, 0, &used, &v), 0);
    EXPECT_EQ(v, -42);
    // The count includes the leading blanks: two blanks, the sign and two digits make 5, and
    // parsing stops at the x.
    EXPECT_EQ(used, 5);
    EXPECT_LT(host_parse_number("x", 1, 0, &used, &v), 0);
    EXPECT_EQ(host_compare_bytes("_ALL_", "_ALL_", 5), 0);
    EXPECT_NE(host_compare_bytes("_ALL_", "_ALX_", 5), 0);
    EXPECT_EQ(host_mb_equal_nocase("abc", 3, "ABC  ", 5), 1) << "shorter operand is blank-padded";
    EXPECT_LT(host_mb_compare_nocase("abc", 3, "abd", 3, 0), 0);
    char encoding[12];
    int len = sizeof encoding;
    EXPECT_EQ(host_get_encoding_name(th.record()->nls->encoding_number, 2, encoding, &len), 0);
    EXPECT_EQ(std::string(encoding, len), "latin1");
    void* locale = nullptr;
    EXPECT_EQ(host_get_locale(nullptr, &locale), 0);
    // The locale is read by byte offsets: its name starts at byte 4 and the name's length is a
    // 32-bit integer at byte 12.
    EXPECT_EQ(std::string(static_cast<char*>(locale) + 4, *reinterpret_cast<int32_t*>(static_cast<char*>(locale) + 12)),
              "en_US");
}

}  // namespace
