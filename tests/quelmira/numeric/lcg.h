// The deterministic inputs shared with tools/fixtures/spectra_fixtures.py: a 64-bit
// linear congruential sequence turned into doubles in [-0.5, 0.5) exactly.
#pragma once
#include <cstdint>
#include <vector>

namespace numeric_test {

struct Lcg {
    uint64_t state;
    explicit Lcg(uint64_t seed) : state(seed) {}
    double next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
    }
    uint64_t index(uint64_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % n;
    }
};

// pattern[t % 12] + t / 64 + 10 + noise / 4, exactly as the generator forms it.
inline std::vector<double> series_values(int64_t n, uint64_t seed) {
    static const double pattern[12] = {1.5, -0.75, 2.25, 0.5, -1.25, 3.0, -2.5, 0.25, 1.0, -0.5, 2.75, -3.25};
    Lcg g(seed);
    std::vector<double> x(static_cast<size_t>(n));
    for (int64_t t = 0; t < n; ++t)
        x[static_cast<size_t>(t)] = pattern[t % 12] + static_cast<double>(t) / 64.0 + 10.0 + g.next() / 4.0;
    return x;
}

}  // namespace numeric_test
