// A test frame for the decomposition driver: a host with a procedure pool, settings
// records and runs of compute_decomposition.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "analyses/decomp.h"
#include "decomp_test_util.h"
#include "frame/host_calls.h"
#include "support/test_host.h"

namespace dtest {

// Builds a record with every field not set here left at zero. Candidates keep their list order,
// which decides ties between equal statistics, while components are indices whose flags become 1.
// For candidates {2, 1} the record holds candidates[0] = 2, candidates[1] = 1 and candidate_count
// = 2.
inline ZTSDECOMPOPT settings(uint8_t mode, const std::vector<int>& components, double lambda = M,
                             const std::vector<uint8_t>& candidates = {}, uint8_t criterion = 1) {
    ZTSDECOMPOPT o{};
    o.given = 1;
    o.mode = mode;
    int k = 0;
    for (uint8_t c : candidates) o.candidates[k++] = c;
    o.candidate_count = k;
    o.ma_kind = 1;
    o.criterion = criterion;
    for (int c : components) o.components[c] = 1;
    o.lambda = lambda;
    return o;
}

inline std::vector<int> all_components() {
    std::vector<int> v;
    for (int c = 0; c < DECOMP_COMPONENT_COUNT; ++c) v.push_back(c);
    return v;
}

class DecompHost : public ::testing::Test {
protected:
    void SetUp() override { pool_ = host_pool_create(0, 1024, 6); }
    // The record was created from the pool, so it is destroyed before the pool.
    void TearDown() override {
        destroy_decomposition(&d_);
        host_pool_destroy(pool_);
    }

    // Releases the record of an earlier call first, so one test can call run repeatedly. Array
    // pointers taken from the old d_ end with it.
    int32_t create(const ZTSDECOMPOPT* o, int32_t s, int32_t length = 0) {
        destroy_decomposition(&d_);
        return create_decomposition(pool_, length, 0, s, o, &d_);
    }

    // Creates a record for the settings and decomposes y; returns the result.
    int32_t run(const ZTSDECOMPOPT& o, int32_t s, const std::vector<double>& y) {
        const int32_t c = create(&o, s);
        EXPECT_EQ(c, 0);
        // The offset keeps a failed creation apart from the codes of compute_decomposition: a
        // creation code of -5 comes back as -1005.
        if (c != 0) return -1000 + c;
        series_ = y;
        return compute_decomposition(d_, series_.data(), nullptr, nullptr, static_cast<int32_t>(series_.size()));
    }

    // Returns a copy, so results can still be compared after d_ is replaced; a null array gives an
    // empty vector.
    std::vector<double> get(const double* a) const {
        if (!a) return {};
        return std::vector<double>(a, a + d_->n);
    }

    vmtest::TestHost th_;
    ZTSPOOL* pool_ = nullptr;
    ZTSDECOMP* d_ = nullptr;
    std::vector<double> series_;
};

}  // namespace dtest
