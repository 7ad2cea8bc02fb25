/*
 * Checks the mixed-radix transform, the chirp-z transform and the real-data step against small
 * exact cases, direct sums and stored reference records. A record supplies the length and sign,
 * and the length also fixes the seed, so input() can rebuild the data behind the stored values.
 * The transforms overwrite the re and im arrays of a Signal, so a test that needs the original
 * data copies it first. Errors are judged against a tolerance that grows with the input's norm and
 * the logarithm of the working length, which is the data length for the mixed-radix transform and
 * a power of two for chirp-z.
 */
#include "numeric/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "lcg.h"
#include "record_fixture.h"

using numeric_test::Lcg;
using numeric_test::read_records;

namespace {

struct Signal {
    std::vector<double> re, im;
    double norm = 0.0;  // Euclidean norm of the complex input
};

// Draws n complex values and pads with zeros up to room, which must be at least n. Chirp-z callers
// pass the working length as room, because the transform gets arrays of that size.
Signal input(int64_t n, uint64_t seed, int64_t room) {
    Lcg g(seed);
    Signal s;
    s.re.assign(static_cast<size_t>(room), 0.0);
    s.im.assign(static_cast<size_t>(room), 0.0);
    // One generator supplies all the real parts and then all the imaginary parts. Interleaving the
    // draws would give different data for the same seed, and the stored values would no longer
    // match.
    for (int64_t k = 0; k < n; ++k) s.re[static_cast<size_t>(k)] = g.next();
    for (int64_t k = 0; k < n; ++k) s.im[static_cast<size_t>(k)] = g.next();
    for (int64_t k = 0; k < n; ++k)
        s.norm += s.re[static_cast<size_t>(k)] * s.re[static_cast<size_t>(k)] +
                  s.im[static_cast<size_t>(k)] * s.im[static_cast<size_t>(k)];
    s.norm = std::sqrt(s.norm);
    return s;
}

// The smallest power of two, from 2 up, that is at least 2n - 1, the room a linear convolution of
// chirp-z needs. For n = 7 the bound is 13 and the result 16; for n = 1 it is 2.
int32_t working_length(int32_t n) {
    int32_t m = 2;
    while (m < 2 * n - 1) m *= 2;
    return m;
}

// Raising m to at least 2 keeps the logarithm at 1 or more; a length of 1 would otherwise give a
// tolerance of zero.
double tolerance(double norm, int32_t m) { return 2e-14 * norm * std::log2(std::max(m, 2)); }

// Whether the mixed-radix transform takes n: primes at most 23, and what is left
// after taking out 16s, odd squares and one 4 multiplies to at most 209.
bool accepted(int32_t n) {
    if (n < 2) return false;
    int32_t rest = n;
    // Each p is divided out completely before the next, so a composite p never divides rest and
    // the test against 23 sees primes only. 58 leaves 29 after the 2 and is refused at p = 29.
    for (int32_t p = 2; p <= rest; ++p)
        while (rest % p == 0) {
            if (p > 23) return false;
            rest /= p;
        }
    // Works on a fresh copy of n, since rest is now 1. 1008 loses a 16 to give 63, then a 9 to
    // give 7, and passes; 210 has no square to lose and exceeds 209.
    int32_t k = n;
    while (k % 16 == 0) k /= 16;
    for (int32_t j = 3; j * j <= k; j += 2)
        while (k % (j * j) == 0) k /= j * j;
    // After the 16s are gone at most one factor of 4 is left, so a single division is enough: 120
    // becomes 30, and 8 becomes 2.
    if (k > 3 && k % 4 == 0) k /= 4;
    return k <= 209;
}

// Runs the transform the record names; false when compute_fft refused it.
bool run(const std::string& kind, int32_t n, int32_t sign, Signal& s, int32_t* m) {
    if (kind == "fft") {
        *m = n;
        // The three lengths are the total number of values, the length of this transform and its
        // span; they coincide for a single sequence.
        return compute_fft(s.re.data(), s.im.data(), n, n, n, sign) == 0;
    }
    *m = working_length(n);
    std::vector<double> cr(static_cast<size_t>(*m)), ci(static_cast<size_t>(*m));
    compute_chirp_z_dft(s.re.data(), s.im.data(), cr.data(), ci.data(), n, *m, sign);
    return true;
}

// Sums the definition term by term in long double, unscaled, with sign in the exponent. It returns
// one part per call, so a complex result takes two calls, and it reads only the first n inputs
// even if the arrays are longer.
std::vector<double> direct_dft(const std::vector<double>& re, const std::vector<double>& im, int n, int sign,
                               bool imaginary) {
    std::vector<double> out(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        std::complex<long double> sum = 0;
        for (int j = 0; j < n; ++j) {
            const long double a = 2.0L * 3.14159265358979323846264338327950288L * j * k / n * sign;
            sum += std::complex<long double>(re[static_cast<size_t>(j)], im[static_cast<size_t>(j)]) *
                   std::complex<long double>(std::cos(a), std::sin(a));
        }
        out[static_cast<size_t>(k)] = static_cast<double>(imaginary ? sum.imag() : sum.real());
    }
    return out;
}

// The record's sampled values (k, re, im from field 3 on) against the transform s
// of working length m, in units of the tolerance.
void note_sampled(vmtest::Worst& worst, const numeric_test::Record& r, const Signal& s, int32_t m) {
    const double tol = tolerance(s.norm, m);
    // The bound f + 2 keeps the whole triple inside the record. With 9 fields the loop takes f = 3
    // and f = 6, then stops.
    for (size_t f = 3; f + 2 < r.fields.size(); f += 3) {
        const auto k = static_cast<size_t>(r.integer(f));
        // Dividing by the tolerance puts records of different lengths on one scale, where 1.0 is
        // the limit. s.norm still describes the input, as the transform changes only re and im.
        const double e = std::max(std::fabs(s.re[k] - r.num(f + 1)), std::fabs(s.im[k] - r.num(f + 2))) / tol;
        worst.note(e, r.tag() + " n=" + std::to_string(r.integer(1)) + " sign=" + std::to_string(r.integer(2)) +
                          " k=" + std::to_string(k));
    }
}

}  // namespace

TEST(Fft, Factoring) {
    struct Case {
        // An empty factor list marks a length that must be refused; the zeros after it are not
        // compared.
        int32_t n;
        std::vector<int32_t> factors;
        int32_t squares, largest, product;
    };
    const std::vector<Case> cases = {
        {1008, {4, 3, 7, 3, 4}, 2, 7, 7},
        {4096, {4, 4, 4, 4, 4, 4}, 3, 4, 1},
        {2, {2}, 0, 2, 1},
        {4, {2, 2}, 1, 2, 1},
        {8, {2, 2, 2}, 1, 2, 2},
        {30, {2, 3, 5}, 0, 5, 30},
        {120, {2, 2, 3, 5, 2}, 1, 5, 30},
        {23, {23}, 0, 23, 23},
        {58, {}, 0, 0, 0},
        {210, {}, 0, 0, 0},
        {29, {}, 0, 0, 0},
        {1, {}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        // The last two variables go in holding the limits and are read afterwards as results, so
        // they must be set again for each length.
        int32_t f[kFftMaxFactors] = {}, count = -1, squares = -1, largest = kFftMaxFactor, product = kFftMaxProduct;
        factor_fft_length(f, c.n, &count, &squares, &largest, &product);
        // Clamping the count at 0 turns a zero or negative count into an empty list, which is what
        // refused lengths expect.
        EXPECT_EQ(std::vector<int32_t>(f, f + std::max(count, 0)), c.factors);
        if (c.factors.empty()) continue;
        EXPECT_EQ(squares, c.squares);
        EXPECT_EQ(largest, c.largest);
        EXPECT_EQ(product, c.product);
    }
}

TEST(Fft, EdgeCases) {
    {
        double re[2] = {3.0, 1.0}, im[2] = {0.5, -0.5};
        // Length 1 is refused with 1 and the first value stays as it was, so the two-point call
        // below starts from the same data: 3 + 1 = 4 and 3 - 1 = 2 in the real part.
        EXPECT_EQ(compute_fft(re, im, 1, 1, 1, 1), 1);
        EXPECT_EQ(re[0], 3.0);
        EXPECT_EQ(im[0], 0.5);
        EXPECT_EQ(compute_fft(re, im, 2, 2, 2, 1), 0);
        EXPECT_EQ(re[0], 4.0);
        EXPECT_EQ(re[1], 2.0);
        EXPECT_EQ(im[0], 0.0);
        EXPECT_EQ(im[1], 1.0);
    }
    // Forward then backward gives n times the data.
    for (int32_t n : {12, 60, 1008, 900, 23 * 16}) {
        SCOPED_TRACE(n);
        Signal s = input(n, 99, n);
        const Signal orig = s;
        ASSERT_EQ(compute_fft(s.re.data(), s.im.data(), n, n, n, -1), 0);
        ASSERT_EQ(compute_fft(s.re.data(), s.im.data(), n, n, n, 1), 0);
        for (int32_t k = 0; k < n; ++k) {
            // The limit grows with n because the round trip leaves the values n times as large.
            EXPECT_NEAR(s.re[static_cast<size_t>(k)], n * orig.re[static_cast<size_t>(k)], 1e-12 * n);
            EXPECT_NEAR(s.im[static_cast<size_t>(k)], n * orig.im[static_cast<size_t>(k)], 1e-12 * n);
        }
    }
    // Chirp-z of a length-7 sequence in both directions, and of one value.
    for (int32_t dir : {-1, 1}) {
        Signal s = input(7, 5, 16);
        // The direct sums must be taken before the chirp-z call, which overwrites the input.
        const auto want_re = direct_dft(s.re, s.im, 7, dir, false);
        const auto want_im = direct_dft(s.re, s.im, 7, dir, true);
        std::vector<double> cr(16), ci(16);
        compute_chirp_z_dft(s.re.data(), s.im.data(), cr.data(), ci.data(), 7, 16, dir);
        for (int k = 0; k < 7; ++k) {
            EXPECT_NEAR(s.re[static_cast<size_t>(k)], want_re[static_cast<size_t>(k)], 1e-14);
            EXPECT_NEAR(s.im[static_cast<size_t>(k)], want_im[static_cast<size_t>(k)], 1e-14);
        }
    }
    {
        // The 7s lie past the single data value and must not affect the result. The work arrays go
        // in uninitialised.
        double re[2] = {2.5, 7}, im[2] = {-1.25, 7}, cr[2], ci[2];
        compute_chirp_z_dft(re, im, cr, ci, 1, 2, 1);
        EXPECT_NEAR(re[0], 2.5, 1e-15);
        EXPECT_NEAR(im[0], -1.25, 1e-15);
    }
    // Two dimensions: 3 rows of 4, the 4-point transform of each row, then the
    // 3-point transform of each column.
    {
        Signal s = input(12, 17, 12);
        const Signal orig = s;
        ASSERT_EQ(compute_fft(s.re.data(), s.im.data(), 12, 4, 4, 1), 0);
        // A span of 12 with length 3 puts the elements of one transform 12 / 3 = 4 apart, which is
        // one column of the 3 by 4 array.
        ASSERT_EQ(compute_fft(s.re.data(), s.im.data(), 12, 3, 12, 1), 0);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) {
                std::complex<double> sum = 0;
                for (int j = 0; j < 3; ++j)
                    for (int k = 0; k < 4; ++k) {
                        const double a = 2 * M_PI * (static_cast<double>(j * r) / 3 + static_cast<double>(k * c) / 4);
                        sum += std::complex<double>(orig.re[static_cast<size_t>(j * 4 + k)],
                                                    orig.im[static_cast<size_t>(j * 4 + k)]) *
                               std::complex<double>(std::cos(a), std::sin(a));
                    }
                EXPECT_NEAR(s.re[static_cast<size_t>(r * 4 + c)], sum.real(), 1e-13);
                EXPECT_NEAR(s.im[static_cast<size_t>(r * 4 + c)], sum.imag(), 1e-13);
            }
    }
}

// Every length 2..4096 through the mixed-radix transform (refused lengths untouched)
// and every chirp-z length 1..2048 and prime up to 10^4, at sampled indices.
TEST(Fft, AgreesWithReferenceAtSampledIndices) {
    vmtest::Worst worst;
    for (const auto& r : read_records("fft_sampled.txt")) {
        const std::string& kind = r.tag();
        const auto n = static_cast<int32_t>(r.integer(1));
        const auto sign = static_cast<int32_t>(r.integer(2));
        // The extra 1 gives chirp-z different data from the mixed-radix transform at the same
        // length: for n = 7 the seeds are 55434 and 55433.
        const uint64_t seed = static_cast<uint64_t>(n) * 7919 + (kind == "czt" ? 1 : 0);
        const int32_t room = kind == "czt" ? working_length(n) : n;
        Signal s = input(n, seed, room);
        const Signal orig = s;
        int32_t m = 0;
        const bool done = run(kind, n, sign, s, &m);
        if (kind == "fft") {
            ASSERT_EQ(done, accepted(n)) << n;
            if (!done) {
                // Compares bytes, so even a change from 0.0 to -0.0 in a refused input would fail.
                ASSERT_EQ(std::memcmp(s.re.data(), orig.re.data(), sizeof(double) * static_cast<size_t>(n)), 0) << n;
                ASSERT_EQ(std::memcmp(s.im.data(), orig.im.data(), sizeof(double) * static_cast<size_t>(n)), 0) << n;
                continue;
            }
        }
        note_sampled(worst, r, s, m);
    }
    EXPECT_LE(worst.error, 1.0) << worst.where;
}

// Compares whole spectra, so a record holds n real parts from field 3 and then n imaginary parts;
// for n = 4 these start at fields 3 and 7. A refused length fails here.
TEST(Fft, AgreesWithReferenceThroughout) {
    for (const auto& r : read_records("fft_full.txt")) {
        const std::string& kind = r.tag();
        const auto n = static_cast<int32_t>(r.integer(1));
        const auto sign = static_cast<int32_t>(r.integer(2));
        SCOPED_TRACE(kind + " " + std::to_string(n) + " " + std::to_string(sign));
        const uint64_t seed = static_cast<uint64_t>(n) * 7919 + (kind == "czt" ? 1 : 0);
        Signal s = input(n, seed, kind == "czt" ? working_length(n) : n);
        int32_t m = 0;
        ASSERT_TRUE(run(kind, n, sign, s, &m));
        const auto want_re = r.numbers(3, n), want_im = r.numbers(3 + static_cast<size_t>(n), n);
        const double tol = tolerance(s.norm, m);
        double worst = 0;
        for (size_t k = 0; k < static_cast<size_t>(n); ++k)
            worst = std::max({worst, std::fabs(s.re[k] - want_re[k]), std::fabs(s.im[k] - want_im[k])});
        EXPECT_LE(worst, tol);
    }
}

// Packs 2n real values into n complex ones, even positions in re and odd in im, transforms them,
// then has unscramble_real_fft turn the result into the n + 1 values at indices 0 to n. The arrays
// therefore have one element more than the complex transform uses.
TEST(Fft, RealDataStep) {
    for (const auto& r : read_records("fft_real.txt")) {
        const auto n = static_cast<int32_t>(r.integer(0));
        SCOPED_TRACE(n);
        Lcg g(static_cast<uint64_t>(n) * 104729);
        std::vector<double> x(static_cast<size_t>(2 * n));
        for (double& v : x) v = g.next();
        std::vector<double> re(static_cast<size_t>(n + 1)), im(static_cast<size_t>(n + 1));
        double norm = 0;
        for (int32_t j = 0; j < n; ++j) {
            re[static_cast<size_t>(j)] = x[static_cast<size_t>(2 * j)];
            im[static_cast<size_t>(j)] = x[static_cast<size_t>(2 * j + 1)];
        }
        for (double v : x) norm += v * v;
        norm = std::sqrt(norm);
        int32_t m = n;
        if (compute_fft(re.data(), im.data(), n, n, n, 1) != 0) {
            // one value: its transform is itself
            ASSERT_EQ(n, 1);
        }
        unscramble_real_fft(re.data(), im.data(), n, 1);
        const auto want_re = r.numbers(1, n + 1), want_im = r.numbers(2 + static_cast<size_t>(n), n + 1);
        for (size_t k = 0; k <= static_cast<size_t>(n); ++k) {
            EXPECT_NEAR(re[k], want_re[k], 2 * tolerance(norm, m)) << k;
            EXPECT_NEAR(im[k], want_im[k], 2 * tolerance(norm, m)) << k;
        }
    }
}

// Lengths past the transform's cache block, with the rotation tables (the late
// passes then run block by block) and without them: the same bits, and the
// reference's values at sampled indices.
TEST(Fft, LongLengthsWithTables) {
    vmtest::Worst worst;
    for (const auto& r : read_records("fft_long.txt")) {
        const std::string& kind = r.tag();
        const auto n = static_cast<int32_t>(r.integer(1));
        const auto sign = static_cast<int32_t>(r.integer(2));
        SCOPED_TRACE(kind + " " + std::to_string(n) + " " + std::to_string(sign));
        const uint64_t seed = static_cast<uint64_t>(n) * 7919 + (kind == "czt" ? 1 : 0);
        const int32_t m = kind == "czt" ? working_length(n) : n;
        Signal s = input(n, seed, m);
        // Copied before either transform runs, so both runs start from identical data.
        Signal plain = s;
        std::vector<double> c(static_cast<size_t>(fft_table_length(m))), sn(c.size());
        ASSERT_FALSE(c.empty());
        // The struct points into c and sn, which must outlive both its filling and its use. Its n
        // starts at 0, so the check after filling shows that the tables were set up for m, the
        // working length, which for chirp-z is larger than n.
        FftTables tables{0, c.data(), sn.data()};
        fill_fft_tables(&tables, m);
        ASSERT_EQ(tables.n, m);
        if (kind == "fft") {
            ASSERT_EQ(compute_fft(s.re.data(), s.im.data(), n, n, n, sign, &tables), 0);
            ASSERT_EQ(compute_fft(plain.re.data(), plain.im.data(), n, n, n, sign), 0);
        } else {
            std::vector<double> cr(static_cast<size_t>(m)), ci(cr.size());
            compute_chirp_z_dft(s.re.data(), s.im.data(), cr.data(), ci.data(), n, m, sign, &tables);
            // Reuses cr and ci with whatever the first run left in them; the results must still
            // agree bit for bit.
            compute_chirp_z_dft(plain.re.data(), plain.im.data(), cr.data(), ci.data(), n, m, sign);
        }
        EXPECT_EQ(std::memcmp(s.re.data(), plain.re.data(), sizeof(double) * static_cast<size_t>(n)), 0);
        EXPECT_EQ(std::memcmp(s.im.data(), plain.im.data(), sizeof(double) * static_cast<size_t>(n)), 0);
        // Checking s alone is enough, since the comparisons above require plain to hold the same
        // bits.
        note_sampled(worst, r, s, m);
    }
    EXPECT_LE(worst.error, 1.0) << worst.where;
}
