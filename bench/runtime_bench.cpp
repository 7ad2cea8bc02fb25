// Speed of the fixed-width field routines (word-wise scans) and of tree insertion.
#include <benchmark/benchmark.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "frame/runtime.h"
#include "frame/tree.h"

namespace {

void BM_TrimmedLength(benchmark::State& state) {
    const auto width = static_cast<size_t>(state.range(0));
    // Four letters and then blanks: at width 32 there are 28 blanks. The width must be at least 4,
    // since the unsigned width - 4 would wrap below that.
    std::string field = "name" + std::string(width - 4, ' ');
    for (auto _ : state) benchmark::DoNotOptimize(get_trimmed_length(field.data(), static_cast<int64_t>(width)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * width));
}
BENCHMARK(BM_TrimmedLength)->Arg(32)->Arg(256)->Arg(4096);

void BM_ComparePadded(benchmark::State& state) {
    const auto width = static_cast<size_t>(state.range(0));
    std::string a(width, 'x');
    std::string b = a;
    // The strings differ only in their last byte, so at width 32 the first 31 bytes match and do
    // not settle the comparison.
    b.back() = 'y';
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            compare_padded(a.data(), static_cast<int64_t>(width), b.data(), static_cast<int64_t>(width)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * width));
}
BENCHMARK(BM_ComparePadded)->Arg(32)->Arg(256)->Arg(4096);

void BM_ReplaceByte(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    std::string text(n, 'a');
    for (size_t i = 0; i < n; i += 7) text[i] = '\t';
    for (auto _ : state) {
        // The two calls name the same pair of bytes in opposite order, so later iterations still
        // find bytes to replace; one call alone would run out of them after the first.
        replace_byte(text.data(), static_cast<int64_t>(n), ' ', '\t');
        replace_byte(text.data(), static_cast<int64_t>(n), '\t', ' ');
        benchmark::ClobberMemory();
    }
    // Both passes count, so n = 64 gives 128 bytes per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * n));
}
BENCHMARK(BM_ReplaceByte)->Arg(64)->Arg(4096)->Arg(1 << 20);

struct Node {
    ZTRENODE header;
    double key;
};

// Time per insertion grows with the height of the tree (log n), not with n. Without
// failures ztrebld needs no host.
void BM_TreeInsert(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    std::mt19937_64 rng(1);
    std::vector<double> keys(n);
    // Keys are drawn once from a fixed seed, outside the timed loop, so every iteration inserts
    // the same sequence.
    for (auto& k : keys) k = static_cast<double>(rng());
    std::vector<Node> nodes(n);
    for (auto _ : state) {
        // A null root starts a new tree over the same node storage, which the vector owns, so
        // nothing is freed between iterations.
        ZTRENODE* root = nullptr;
        for (size_t i = 0; i < n; ++i) {
            nodes[i].key = keys[i];
            ztrebld(&root, &nodes[i].header, -7, 24, nullptr);
        }
        benchmark::DoNotOptimize(root);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_TreeInsert)->Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 18);

}  // namespace
