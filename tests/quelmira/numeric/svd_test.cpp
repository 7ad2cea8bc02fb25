/*
 * Checks a singular value decomposition stage by stage and as a whole. The reference test rebuilds
 * each matrix from a recorded kind, size and seed, runs bidiagonalisation, diagonalisation and
 * normalisation in that order, and measures the factors after the second and third stages. The
 * remaining tests call compute_svd on small matrices with known answers and on matrices scaled by
 * powers of two. Matrices are flat and row-major, and the routines overwrite their input with the
 * left vectors, so a test that needs the original afterwards keeps a copy.
 */
#include "numeric/svd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lcg.h"
#include "record_fixture.h"

using numeric_test::Lcg;

namespace {

using Matrix = std::vector<double>;  // row-major

// The matrices of the generator, built the same way.
Matrix make(const std::string& kind, int32_t m, int32_t n, uint64_t seed) {
    // The order of draws is part of the matrix: reading the generator in another order gives
    // different entries for the same seed, and the recorded singular values no longer apply.
    Lcg g(seed);
    Matrix A(static_cast<size_t>(m) * static_cast<size_t>(n));
    auto at = [&](int32_t r, int32_t c) -> double& {
        return A[static_cast<size_t>(r) * static_cast<size_t>(n) + static_cast<size_t>(c)];
    };
    if (kind == "random" || kind == "graded") {
        for (double& v : A) v = g.next();
        // Column c is scaled by a power of two that falls from 1 to 2^-40 across the matrix. The
        // division is integral, so n = 5 gives exponents 0, -10, -20, -30, -40; n must be at least
        // 2.
        if (kind == "graded")
            for (int32_t r = 0; r < m; ++r)
                for (int32_t c = 0; c < n; ++c) at(r, c) = std::ldexp(at(r, c), -((40 * c) / (n - 1)));
    } else if (kind == "rank") {
        // The product of an m by k and a k by n factor has rank at most k, so about two thirds of
        // the singular values are zero up to rounding. For n = 12, k is 4.
        const int32_t k = std::max(1, n / 3);
        std::vector<double> B(static_cast<size_t>(m * k)), C(static_cast<size_t>(k * n));
        for (double& v : B) v = g.next();
        for (double& v : C) v = g.next();
        for (int32_t r = 0; r < m; ++r)
            for (int32_t c = 0; c < n; ++c) {
                double s = 0.0;
                for (int32_t j = 0; j < k; ++j)
                    s += B[static_cast<size_t>(r * k + j)] * C[static_cast<size_t>(j * n + c)];
                at(r, c) = s;
            }
    } else {
        // Any other kind becomes a Hankel matrix, whose entry depends only on r + c. A 12 by 6
        // matrix uses 17 values, the last at index 11 + 5 = 16.
        const auto x = numeric_test::series_values(m + n - 1, seed);
        for (int32_t r = 0; r < m; ++r)
            for (int32_t c = 0; c < n; ++c) at(r, c) = x[static_cast<size_t>(r + c)];
    }
    return A;
}

// The squares are summed without scaling, so this suits entries of moderate size only; the
// power-of-two test compares entries directly instead.
double frobenius(const Matrix& A) {
    double s = 0;
    for (double v : A) s += v * v;
    return std::sqrt(s);
}

// All three are Frobenius norms. The first is relative to the norm of A, the other two are
// absolute.
struct Errors {
    double reconstruction, left, right;
};

// ||A - U S V^T|| / ||A||, ||U^T U - I||, ||V^T V - I||.
Errors errors(const Matrix& A, const Matrix& U, const Matrix& V, const std::vector<double>& s, int32_t m, int32_t n) {
    const auto un = static_cast<size_t>(n);
    double rec = 0;
    std::vector<double> row(un);
    for (size_t r = 0; r < static_cast<size_t>(m); ++r) {
        for (size_t c = 0; c < un; ++c) row[c] = A[r * un + c];
        // Subtracts one singular triple at a time from a copy of the row, so what remains is the
        // residual. The vectors are the columns of U and V, hence the index p comes last in both.
        for (size_t p = 0; p < un; ++p) {
            const double u = U[r * un + p] * s[p];
            if (u == 0) continue;
            for (size_t c = 0; c < un; ++c) row[c] -= u * V[c * un + p];
        }
        for (double v : row) rec += v * v;
    }
    // Builds Q^T Q one row at a time and returns its distance from the identity. Q has n columns
    // in both uses, but m rows for U and n for V.
    auto gram = [&](const Matrix& Q, size_t rows) {
        std::vector<double> G(un * un, 0.0);
        for (size_t r = 0; r < rows; ++r)
            for (size_t i = 0; i < un; ++i) {
                const double q = Q[r * un + i];
                if (q == 0) continue;
                for (size_t j = 0; j < un; ++j) G[i * un + j] += q * Q[r * un + j];
            }
        double e = 0;
        for (size_t i = 0; i < un; ++i)
            for (size_t j = 0; j < un; ++j) {
                const double d = G[i * un + j] - (i == j ? 1.0 : 0.0);
                e += d * d;
            }
        return std::sqrt(e);
    };
    const double norm = frobenius(A);
    // A zero matrix has no norm to divide by, so its residual is reported as it stands.
    return {norm == 0 ? std::sqrt(rec) : std::sqrt(rec) / norm, gram(U, static_cast<size_t>(m)), gram(V, un)};
}

}  // namespace

// Against the reference singular values, with the decomposition checked after the
// QR phase and again after the normalisation.
TEST(Svd, AgreesWithReference) {
    for (const auto& r : numeric_test::read_records("svd.txt")) {
        const std::string kind = r.tag();
        const auto m = static_cast<int32_t>(r.integer(1)), n = static_cast<int32_t>(r.integer(2));
        SCOPED_TRACE(kind + " " + std::to_string(m) + "x" + std::to_string(n));
        const Matrix A = make(kind, m, n, static_cast<uint64_t>(r.integer(3)));
        // A record holds the kind, m, n and the seed in fields 0 to 3, and the n reference values
        // start at field 4.
        const auto want = r.numbers(4, n);
        Matrix U = A, V(static_cast<size_t>(n * n));
        std::vector<double> s(static_cast<size_t>(n)), e(static_cast<size_t>(n));
        const double anorm = bidiagonalize_householder(m, n, U.data(), V.data(), s.data(), e.data());
        ASSERT_EQ(diagonalize_bidiagonal(m, n, U.data(), V.data(), s.data(), e.data(), anorm), 0);
        const double bound = std::max(m, n) * 1e-15;
        Errors before = errors(A, U, V, s, m, n);
        EXPECT_LE(before.reconstruction, bound);
        EXPECT_LE(before.left, bound);
        EXPECT_LE(before.right, bound);

        normalize_svd_vectors(m, n, U.data(), V.data(), s.data());
        // After normalisation an entry is either exactly zero or larger than this threshold, which
        // is about 1.3e-13 for n = 12.
        const double flush = n * 1.110223024625157e-14;
        for (double v : U) ASSERT_TRUE(v == 0 || std::fabs(v) > flush);
        for (double v : V) ASSERT_TRUE(v == 0 || std::fabs(v) > flush);
        // The sign of a pair is fixed by the sum over its left and right vectors together. Sums
        // too close to zero are exempt, since rounding could decide their sign.
        for (int32_t c = 0; c < n; ++c) {
            double sum = 0;
            for (int32_t i = 0; i < m; ++i) sum += U[static_cast<size_t>(i * n + c)];
            for (int32_t i = 0; i < n; ++i) sum += V[static_cast<size_t>(i * n + c)];
            if (std::fabs(sum) >= 1.053671212772351e-08) {
                EXPECT_GT(sum, 0) << "column " << c;
            }
            if (c > 0) {
                EXPECT_GE(s[static_cast<size_t>(c - 1)], s[static_cast<size_t>(c)]);
            }
        }
        Errors after = errors(A, U, V, s, m, n);
        // Zeroing small entries disturbs the factors, so the allowance grows. Up to m * n entries
        // may each move by the flush threshold, and both factors of a product can contribute,
        // hence roughly twice that threshold times sqrt(m * n). For 40 by 12 this adds about 6e-12
        // to a bound of 4e-14.
        const double moved = bound + 2.3e-14 * n * std::sqrt(static_cast<double>(m) * n);
        EXPECT_LE(after.reconstruction, moved);
        EXPECT_LE(after.left, moved);
        EXPECT_LE(after.right, moved);

        // The tolerance scales with the largest singular value, so tiny values are not held to
        // relative accuracy. The two branches meet at size 2000, where 2000 * 5e-16 is 1e-12.
        const double tol = std::max(m, n) <= 2000 ? 1e-12 * want[0] : std::max(m, n) * 5e-16 * want[0];
        for (size_t k = 0; k < static_cast<size_t>(n); ++k) EXPECT_NEAR(s[k], want[k], tol) << k;
    }
}

TEST(Svd, SmallCases) {
    {
        // zero matrix: identity vectors, nothing flipped or swapped
        Matrix A(12, 0.0), V(9);
        std::vector<double> s(3), e(3);
        ASSERT_EQ(compute_svd(4, 3, A.data(), V.data(), s.data(), e.data()), 0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(s[static_cast<size_t>(i)], 0.0);
            for (int j = 0; j < 3; ++j) {
                EXPECT_EQ(V[static_cast<size_t>(i * 3 + j)], i == j ? 1.0 : 0.0);
                EXPECT_EQ(A[static_cast<size_t>(i * 3 + j)], i == j ? 1.0 : 0.0);
            }
        }
    }
    {
        // diag(1, 3, 2): values 3, 2, 1 and permutation matrices with entries +1
        Matrix A = {1, 0, 0, 0, 3, 0, 0, 0, 2}, V(9);
        std::vector<double> s(3), e(3);
        ASSERT_EQ(compute_svd(3, 3, A.data(), V.data(), s.data(), e.data()), 0);
        EXPECT_EQ(s, (std::vector<double>{3, 2, 1}));
        // Column 0 has its 1 in row 1, where the value 3 stood; columns 1 and 2 point to rows 2
        // and 0 for the values 2 and 1.
        const Matrix P = {0, 0, 1, 1, 0, 0, 0, 1, 0};
        EXPECT_EQ(A, P);
        EXPECT_EQ(V, P);
    }
    {
        // a first pair with a negative column sum comes back negated
        Matrix A = {-4, -1, -3, 0.5, -2, -0.25}, V(4);
        std::vector<double> s(2), e(2);
        ASSERT_EQ(compute_svd(3, 2, A.data(), V.data(), s.data(), e.data()), 0);
        // With two columns, the even indices of A and V make up the first pair and the odd ones
        // the second.
        EXPECT_GT(A[0] + A[2] + A[4] + V[0] + V[2], 0);
        EXPECT_GT(A[1] + A[3] + A[5] + V[1] + V[3], 0);
    }
    {
        // a NaN entry fails without normalising
        Matrix A = {1, 2, 3, std::numeric_limits<double>::quiet_NaN(), 5, 6}, V(4);
        std::vector<double> s(2), e(2);
        EXPECT_LT(compute_svd(3, 2, A.data(), V.data(), s.data(), e.data()), 0);
    }
}

// A matrix scaled by 2^k, far outside the range where the squares of its entries stay
// normal doubles, decomposes into the same vectors and 2^k times the values.
TEST(Svd, ScaledByPowersOfTwo) {
    struct Shape {
        const char* kind;
        int32_t m, n;
    };
    const Shape shapes[] = {{"random", 9, 5}, {"series", 12, 6}, {"random", 40, 12}};
    // about 1e-300, 1e-200, 1e150 and 1e300 times the matrix
    const int exponents[] = {-997, -664, 498, 997};
    for (const Shape& shape : shapes) {
        const int32_t m = shape.m, n = shape.n;
        const Matrix A = make(shape.kind, m, n, 11);
        Matrix U = A, V(static_cast<size_t>(n * n));
        std::vector<double> s(static_cast<size_t>(n)), e(static_cast<size_t>(n));
        ASSERT_EQ(compute_svd(m, n, U.data(), V.data(), s.data(), e.data()), 0);
        // At k = -664 an entry near 1 would square to 2^-1328, below the smallest subnormal
        // 2^-1074, so a plain sum of squares would vanish.
        for (int k : exponents) {
            SCOPED_TRACE(std::string(shape.kind) + " times 2^" + std::to_string(k));
            Matrix scaled = A;
            for (double& v : scaled) v = std::ldexp(v, k);
            // The scaling must lose no bits to subnormals or overflow, otherwise the exact
            // comparisons below would fail because of the input and not the decomposition.
            for (size_t i = 0; i < A.size(); ++i) ASSERT_EQ(std::ldexp(scaled[i], -k), A[i]) << "not exact at " << i;
            Matrix V2(V.size());
            std::vector<double> s2(s.size()), e2(e.size());
            ASSERT_EQ(compute_svd(m, n, scaled.data(), V2.data(), s2.data(), e2.data()), 0);
            // No tolerance is given: a power of two changes only exponents, so the same roundings
            // must occur and the vectors must agree in every entry.
            for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(s2[i], std::ldexp(s[i], k)) << i;
            EXPECT_EQ(scaled, U);
            EXPECT_EQ(V2, V);
        }
    }
}
