/*
 * Runs series through the spectral work record and checks coefficients, periodogram P and smoothed
 * spectrum S against stored reference numbers and values worked out in the test. The fixture's
 * analyze() keeps the order the calls depend on: size the record, transform, take the periodogram,
 * clear frequency 0 if asked, then smooth. Results stay in the shared record rec_, so a second
 * analyze() overwrites the first one's numbers. Other tests call prepare_spectral_work directly to
 * pin how the record grows, fails and recovers.
 */
#include "analyses/spectra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "frame/host_calls.h"
#include "host/host.h"
#include "numeric/values.h"
#include "quelmira/numeric/lcg.h"
#include "quelmira/numeric/record_fixture.h"
#include "support/test_host.h"

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

class Spectra : public ::testing::Test {
protected:
    void TearDown() override {
        // the record lives in the host's default pool; the host releases it
        rec_ = nullptr;
    }
    // Runs the driver's order of calls; returns the transform's code.
    int32_t analyze(const std::vector<double>& x, bool adjust, int code, const std::vector<double>& weights = {},
                    bool c_given = false, double C = 0, int32_t* smooth = nullptr) {
        x_ = x;
        EXPECT_EQ(prepare_spectral_work(&rec_, static_cast<int32_t>(x.size())), 0);
        const int32_t f = compute_fourier_auto(rec_, x_.data());
        // With no values present there is nothing to smooth, so this returns early: *smooth keeps
        // what the caller put there, and P and S are not refreshed.
        if (f == SPECTRA_ALL_MISSING) return f;
        int32_t n = 0, q = 0;
        double *re = nullptr, *im = nullptr, *period = nullptr, *P = nullptr, *S = nullptr;
        get_fourier_coefficients(rec_, &n, &q, &re, &im);
        compute_periodogram(rec_, &q, &period, &P, &S);
        // Runs once the periodogram exists, because it zeroes P[0] as well as re[0]; EdgeCases
        // checks both.
        if (q > 0 && adjust) clear_zero_frequency(rec_);
        // An empty list means the kernel given by code, with c_given and C as its bandwidth
        // setting; a non-empty list wins and code is ignored.
        const int32_t r =
            weights.empty() ? smooth_periodogram_by_kernel(code, c_given, false, C, 0, rec_)
                            : smooth_periodogram_by_weights(weights.data(), static_cast<int32_t>(weights.size()), rec_);
        if (smooth) *smooth = r;
        return f;
    }
    std::vector<double> S() const { return {rec_->S, rec_->S + rec_->q}; }
    std::vector<double> P() const { return {rec_->P, rec_->P + rec_->q}; }

    vmtest::TestHost th_;
    ZTSSPECTRA* rec_ = nullptr;
    std::vector<double> x_;
};

std::vector<double> with_gaps(std::vector<double> x) {
    // Gaps fall at positions 3, 10, 17 and so on, so a series of three values or fewer comes back
    // unchanged. That is why AgreeWithReference expects code 4 only for n > 3.
    for (size_t t = 0; t < x.size(); ++t)
        if (t % 7 == 3) x[t] = NaN;
    return x;
}

// A name other than sym and asym gives 23 weights cycling through 1 to 5. The asym list has an
// even count and so no middle weight, and the long list can outnumber the values of a short
// series.
std::vector<double> weight_set(const std::string& name) {
    if (name == "sym") return {1, 2, 3, 2, 1};
    if (name == "asym") return {4, 1, 0.5, 2};
    std::vector<double> v;
    for (int j = 0; j < 23; ++j) v.push_back(1.0 + j % 5);
    return v;
}

}  // namespace

// Coefficients, periodogram and every smoothing against the reference.
TEST_F(Spectra, AgreeWithReference) {
    std::map<std::string, std::vector<double>> base;
    for (const auto& r : numeric_test::read_records("spectra.txt")) {
        const auto n = static_cast<int32_t>(r.integer(1));
        const std::string variant = r.fields.at(2);
        std::vector<double> x = numeric_test::series_values(n, static_cast<uint64_t>(n));
        if (variant == "gaps") x = with_gaps(x);
        const bool adjust = variant == "adjust";
        const int32_t q = n / 2 + 1;
        // Smallest power of two that is at least 2n: n = 5 gives 16, n = 1000 gives 2048. Here it
        // only feeds the log2 factor of the tolerances, and it matches the m that
        // RecordGrowsAndReportsMemory expects.
        int32_t m = 2;
        while (m < 2 * n) m *= 2;
        // the prepared series: gaps at the mean
        double sum = 0, sq = 0;
        int32_t count = 0;
        for (double v : x)
            if (!std::isnan(v)) sum += v, ++count;
        for (double v : x) {
            // sq is the energy of the series as transformed: a gap adds 0, and values are centred
            // on the mean of those present only in the gaps variant.
            const double p = std::isnan(v) ? 0.0 : variant == "gaps" ? v - sum / count : v;
            sq += p * p;
        }
        const double lg = std::log2(m);
        if (r.tag() == "coef") {
            SCOPED_TRACE("n=" + std::to_string(n) + " " + variant);
            const int32_t f = analyze(x, adjust, 0);
            EXPECT_EQ(f, variant == "gaps" && n > 3 ? 4 : 0);
            // After tag, n and variant come q cosines, q sines and q periodogram values. For n =
            // 5, q is 3 and the blocks start at fields 3, 6 and 9.
            const auto cos = r.numbers(3, q), sin = r.numbers(3 + static_cast<size_t>(q), q),
                       P = r.numbers(3 + 2 * static_cast<size_t>(q), q);
            const double ctol = (2.0 / n) * 2e-14 * std::sqrt(sq) * lg;
            for (int32_t k = 0; k < q; ++k) {
                EXPECT_NEAR((2.0 / n) * rec_->re[k], cos[static_cast<size_t>(k)], ctol) << k;
                EXPECT_NEAR((2.0 / n) * rec_->im[k], sin[static_cast<size_t>(k)], ctol) << k;
                // The term in sq keeps the tolerance above zero where P[k] itself is close to 0
                // and a purely relative bound would fail on rounding alone.
                EXPECT_NEAR(rec_->P[k], P[static_cast<size_t>(k)],
                            2e-14 * lg * (P[static_cast<size_t>(k)] + (2.0 / count) * sq))
                    << k;
                if (k > 0) {
                    EXPECT_EQ(rec_->period[k], static_cast<double>(n) / k);
                }
            }
            EXPECT_TRUE(numeric::is_nonfinite_value(rec_->period[0]));
            continue;
        }
        const std::string smoothing = r.fields.at(3);
        SCOPED_TRACE("n=" + std::to_string(n) + " " + variant + " " + smoothing);
        const bool by_weights = !std::isdigit(static_cast<unsigned char>(smoothing[0]));
        const std::vector<double> w = by_weights ? weight_set(smoothing) : std::vector<double>{};
        int32_t smooth = -1;
        analyze(x, adjust, by_weights ? 0 : std::stoi(smoothing), w, false, 0, &smooth);
        ASSERT_EQ(smooth, 0);
        const auto want = r.numbers(4, q);
        double maxP = 0, abs_w = 0;
        for (int32_t k = 0; k < q; ++k) maxP = std::max(maxP, rec_->P[k]);
        // Only this many weights are summed: n for a kernel, and for a list no more than n, so 23
        // weights on 7 values count as 7.
        const int32_t s = std::min(n, by_weights ? static_cast<int32_t>(w.size()) : n);
        for (int32_t k = 0; k < s; ++k) abs_w += std::fabs(rec_->weights[k]);
        if (!by_weights && std::stoi(smoothing) <= 4 && std::stoi(smoothing) >= 0) abs_w = std::max(abs_w, 1.0);
        // Two error terms are added, the transform's growing with lg and the weighted sum's
        // growing with s, then scaled by the total weight and the size of the ordinates being
        // summed.
        const double tol = abs_w * (2e-14 * lg + 2e-16 * s) * (maxP + (2.0 / count) * sq);
        for (int32_t k = 0; k < q; ++k) EXPECT_NEAR(rec_->S[k], want[static_cast<size_t>(k)], tol) << k;
    }
}

TEST_F(Spectra, EdgeCases) {
    {
        // not centred without missing values: P_0 = (2/n)(sum x)^2; ADJUSTMEAN clears it
        const std::vector<double> x = {1, 2, 4, 8, 3};
        analyze(x, false, 0);
        EXPECT_NEAR(rec_->P[0], 2.0 / 5 * 18 * 18, 1e-12);
        analyze(x, true, 0);
        EXPECT_EQ(rec_->P[0], 0.0);
        EXPECT_EQ(rec_->re[0], 0.0);
    }
    {
        // six values, one missing: centred on the five, P divided by 5
        const std::vector<double> x = {1, 2, NaN, 4, 5, 9};
        EXPECT_EQ(analyze(x, false, 0), 4);
        EXPECT_EQ(rec_->nonmissing, 5);
        EXPECT_NEAR(rec_->re[0], 0.0, 1e-14);
        // The transform at frequency 1 written out by its definition. The gap adds 0 but keeps its
        // place in time, so angles run over 6 positions while the scale divides by the 5 values
        // present.
        double re1 = 0, im1 = 0;
        const double mean = 21.0 / 5;
        for (int t = 0; t < 6; ++t) {
            const double v = std::isnan(x[static_cast<size_t>(t)]) ? 0 : x[static_cast<size_t>(t)] - mean;
            re1 += v * std::cos(2 * M_PI * t / 6);
            im1 += v * std::sin(2 * M_PI * t / 6);
        }
        EXPECT_NEAR(rec_->P[1], 2.0 / 5 * (re1 * re1 + im1 * im1), 1e-13);
    }
    EXPECT_EQ(analyze({NaN, NaN, NaN}, false, 0), 5);
    {
        // one value: S_0 = P_0
        analyze({3.0}, false, 1);
        EXPECT_EQ(rec_->q, 1);
        EXPECT_EQ(rec_->S[0], rec_->P[0]);
    }
    {
        // two values through the chirp-z transform
        analyze({2.0, 5.0}, false, 0);
        EXPECT_NEAR(rec_->re[0], 7, 1e-15);
        EXPECT_NEAR(rec_->re[1], -3, 1e-15);
        EXPECT_NEAR(rec_->im[0], 0, 1e-15);
        EXPECT_NEAR(rec_->im[1], 0, 1e-15);
    }
    const std::vector<double> y = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3};
    {
        // no kernel: S_k = P_k, S_0 = P_1
        analyze(y, false, 0);
        for (int32_t k = 1; k < rec_->q; ++k) EXPECT_NEAR(rec_->S[k], rec_->P[k], 1e-13);
        EXPECT_NEAR(rec_->S[0], rec_->P[1], 1e-13);
    }
    {
        // WEIGHTS 1 2 1 with the reflections at both ends (n even)
        analyze(y, false, 0, {1, 2, 1});
        const auto P = this->P();
        // Indexes past an end fold back: 6 reads P[4], and 0 or below reads P[1], so P[0] never
        // enters. S[0] is then P[1] whole, and S[5] is half P[4] plus half P[5].
        auto at = [&](int i) { return i <= 0 ? P[1] : i > 5 ? P[4] : P[static_cast<size_t>(i)]; };
        for (int i = 0; i <= 5; ++i)
            EXPECT_NEAR(rec_->S[i], 0.25 * at(i - 1) + 0.5 * at(i) + 0.25 * at(i + 1), 1e-12) << i;
    }
    for (double single : {0.0, 7.0}) {
        // a single weight, even 0, leaves the periodogram as it is
        int32_t r = -1;
        analyze(y, false, 0, {single}, false, 0, &r);
        EXPECT_EQ(r, 0);
        for (int32_t k = 1; k < rec_->q; ++k) EXPECT_NEAR(rec_->S[k], rec_->P[k], 1e-13);
    }
    {
        // PARZEN with C=0: width 1, S = P apart from frequency 0
        analyze(y, false, 1, {}, true, 0.0);
        for (int32_t k = 1; k < rec_->q; ++k) EXPECT_NEAR(rec_->S[k], rec_->P[k], 1e-13);
    }
    {
        // an all-negative list normalises to a valid smoothing
        int32_t r = -1;
        // Dividing by the sum -4 gives 0.25, 0.5, 0.25, the same weights as 1 2 1 divided by 4.
        analyze(y, false, 0, {-1, -2, -1}, false, 0, &r);
        EXPECT_EQ(r, 0);
        analyze(y, false, 0, {1, 2, 1});
        const auto want = S();
        analyze(y, false, 0, {-1, -2, -1});
        for (int32_t k = 0; k < rec_->q; ++k) EXPECT_NEAR(rec_->S[k], want[static_cast<size_t>(k)], 1e-13);
    }
}

// Weights that sum to nothing usable leave S missing and say so; P stays.
TEST_F(Spectra, DegenerateWeights) {
    struct Case {
        const char* name;
        int32_t n;
        int code;
        std::vector<double> weights;
        double C;
        bool c_given;
        int32_t want;
    };
    // The 14 and 15 value cases sit on either side of the length where QS with C=0 stops being
    // usable; the default bandwidth on 40 values shows that length alone is not the cause.
    const std::vector<Case> cases = {
        {"WEIGHTS 1 -1", 10, 0, {1, -1}, 0, false, SPECTRA_DEGENERATE_WEIGHTS},
        {"WEIGHTS 0 0 0", 10, 0, {0, 0, 0}, 0, false, SPECTRA_DEGENERATE_WEIGHTS},
        {"QS C=0 on 15 values", 15, 5, {}, 0, true, SPECTRA_DEGENERATE_WEIGHTS},
        {"QS C=0 on 40 values", 40, 5, {}, 0, true, SPECTRA_DEGENERATE_WEIGHTS},
        {"QS C=0 on 14 values", 14, 5, {}, 0, true, 0},
        {"QS default on 40 values", 40, 5, {}, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto x = numeric_test::series_values(c.n, 3);
        int32_t r = -1;
        analyze(x, false, c.code, c.weights, c.c_given, c.C, &r);
        EXPECT_EQ(r, c.want);
        for (int32_t k = 0; k < rec_->q; ++k) {
            EXPECT_EQ(numeric::is_nonfinite_value(rec_->S[k]), c.want != 0) << k;
            EXPECT_FALSE(numeric::is_nonfinite_value(rec_->P[k]));
        }
    }
}

TEST_F(Spectra, RecordGrowsAndReportsMemory) {
    EXPECT_EQ(prepare_spectral_work(nullptr, 5), SPECTRA_NO_HOLDER);
    ASSERT_EQ(prepare_spectral_work(&rec_, 5), 0);
    EXPECT_EQ(rec_->m, 16);
    // Length 8 needs 2 * 8 = 16, which the record already has, so the pointer must not move
    // although n, L and q change.
    double* before = rec_->re;
    ASSERT_EQ(prepare_spectral_work(&rec_, 8), 0);
    EXPECT_EQ(rec_->re, before);  // large enough: kept
    EXPECT_EQ(rec_->n, 8);
    EXPECT_EQ(rec_->L, 4);
    EXPECT_EQ(rec_->q, 5);
    ASSERT_EQ(prepare_spectral_work(&rec_, 1000), 0);
    EXPECT_EQ(rec_->m, 2048);
    ASSERT_EQ(prepare_spectral_work(&rec_, 3), 0);
    EXPECT_EQ(rec_->m, 2048);  // never shrunk

    // A failed allocation: result 1, the record unsized, no shortfall left behind.
    auto& mem = th_.host().memory();
    // fail_from counts on from the allocations made so far: + 2 makes the second one in the next
    // call fail, after the first has succeeded.
    mem.fail_from = mem.allocations + 2;
    mem.fail_count = 1;
    EXPECT_EQ(prepare_spectral_work(&rec_, 5000), SPECTRA_NO_MEMORY);
    // n = -1 marks a record without usable sizes; the next prepare call must then size it again
    // rather than rely on the old arrays.
    EXPECT_EQ(rec_->n, -1);
    EXPECT_EQ(host_get_memory_shortfall(), 0);
    EXPECT_GT(mem.noted, 0);
    mem.fail_from = -1;
    EXPECT_EQ(prepare_spectral_work(&rec_, 5000), 0);
    EXPECT_EQ(rec_->m, 16384);

    // The transform's tables fail after the eight arrays: the same result.
    const int64_t noted = mem.noted;
    mem.fail_from = mem.allocations + 9;
    EXPECT_EQ(prepare_spectral_work(&rec_, 40000), SPECTRA_NO_MEMORY);
    EXPECT_EQ(rec_->n, -1);
    EXPECT_EQ(host_get_memory_shortfall(), 0);
    EXPECT_GT(mem.noted, noted);
    mem.fail_from = -1;
    EXPECT_EQ(prepare_spectral_work(&rec_, 40000), 0);
    EXPECT_EQ(rec_->m, 131072);
}

// One record through series of changing lengths (the transform's tables refilled,
// grown, or kept, the chirp-z transform's in between): every result has the bits
// of a new record with arrays of the same length (the chirp-z transform works at
// the arrays' length) and no tables yet.
TEST_F(Spectra, RecordKeptAcrossLengthsGivesTheSameBits) {
    int32_t longest = 0;
    for (int32_t n : {240, 1008, 58, 1008, 239, 240, 40000, 240, 29, 58}) {
        SCOPED_TRACE(n);
        // The comparison record is sized for the longest series so far, because the kept record's
        // arrays never shrink and their length affects the bits.
        longest = std::max(longest, n);
        const auto x = numeric_test::series_values(n, 5);
        ASSERT_EQ(analyze(x, false, 1), 0);
        const std::vector<double> re(rec_->re, rec_->re + rec_->q), im(rec_->im, rec_->im + rec_->q);
        const std::vector<double> p = P(), s = S();
        ZTSSPECTRA* fresh = nullptr;
        // After the swap the names are crossed: fresh holds the long-lived record and rec_ is
        // null, so the prepare call below builds a new one. The end of the loop body frees that
        // one and puts the long-lived record back.
        std::swap(fresh, rec_);
        ASSERT_EQ(prepare_spectral_work(&rec_, longest), 0);
        ASSERT_EQ(analyze(x, false, 1), 0);
        EXPECT_EQ(std::vector<double>(rec_->re, rec_->re + rec_->q), re);
        EXPECT_EQ(std::vector<double>(rec_->im, rec_->im + rec_->q), im);
        EXPECT_EQ(P(), p);
        EXPECT_EQ(S(), s);
        free_spectral_work(&rec_);
        rec_ = fresh;
    }
}
