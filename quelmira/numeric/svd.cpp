// Golub-Reinsch singular value decomposition on the level-1 wrappers.
#include "numeric/svd.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "numeric/blas_wrappers.h"
#include "numeric/fp_guard.h"

namespace {

constexpr double kTiny = 2.225073858507202e-308;
constexpr double kEpsilon = 1.110223024625157e-16;
constexpr double kFlushFactor = 1.110223024625157e-14;
constexpr double kSignBound = 1.053671212772351e-08;
constexpr int kMaxSweeps = 50;
// Magnitudes of a matrix decomposed without scaling: 2^-300 (about 4.9e-91) to 2^300.
constexpr int kSafeExponent = 300;

// sqrt(f^2 + g^2) without overflow; false when both are at most tiny.
bool hypotenuse(double f, double g, double* h) {
    const double af = std::fabs(f), ag = std::fabs(g);
    if (af > ag) {
        const double r = g / f;
        *h = af * std::sqrt(r * r + 1);
        return true;
    }
    if (ag > kTiny) {
        const double r = f / g;
        *h = std::sqrt(r * r + 1) * ag;
        return true;
    }
    *h = 0.0;
    return false;
}

// a / b with the guard of the accumulations: a tiny divisor only divides when the
// quotient stays in range, else the quotient is 0.
double guarded_quotient(double a, double b, double g) {
    if (std::fabs(b) > kTiny) return (a / b) / g;
    if (std::fabs(b) < 1 && std::fabs(g * b) > kTiny) return a / (g * b);
    return 0.0;
}

// The Householder reflector of a segment x[0], x[stride], ... of `count` values:
// the segment is divided by its scale (the sum of magnitudes) and its first value
// becomes f - g. A scale at most tiny zeroes the segment and gives g = 0.
struct Reflector {
    double scale, g, h;
};

Reflector reflect(double* x, int64_t stride, int32_t count) {
    const double scale = compute_asum(x, static_cast<int32_t>(stride), count);
    if (scale <= kTiny) {
        for (int64_t k = 0; k < count; ++k) x[k * stride] *= 0.0;
        return {0.0, 0.0, 0.0};
    }
    double sigma = 0.0;
    for (int64_t k = 0; k < count; ++k) {
        x[k * stride] /= scale;
        sigma += x[k * stride] * x[k * stride];
    }
    const double f = x[0];
    const double g = f >= 0 ? -std::sqrt(sigma) : std::sqrt(sigma);
    x[0] = f - g;
    return {scale, g, f * g - sigma};
}

void rescale(double* x, int64_t stride, int32_t count, double scale) {
    for (int64_t k = 0; k < count; ++k) x[k * stride] *= scale;
}

// The plane rotation that takes (f, h) to (z, 0): z, its cosine and sine; the
// identity when z is at most tiny.
double rotation(double f, double h, double* c, double* sn) {
    double z = 0.0;
    hypotenuse(f, h, &z);
    if (std::fabs(z) > kTiny) {
        *c = f / z;
        *sn = h / z;
    } else {
        *c = 1.0;
        *sn = 0.0;
    }
    return z;
}

// Rotations of pairs of columns of U waiting to be applied. U is stored by rows,
// so a rotation applied at once touches one cache line in each of its m rows; kept
// here in their order and applied row by row, they leave every entry as if each
// had been applied to the whole matrix in turn (phase 2 never reads U).
class ColumnRotations {
public:
    ColumnRotations(double* matrix, int32_t rows, int32_t columns) : u_(matrix), m_(rows), n_(columns) {}
    ~ColumnRotations() { flush(); }
    ColumnRotations(const ColumnRotations&) = delete;
    ColumnRotations& operator=(const ColumnRotations&) = delete;

    // x := c x + s y and y := c y - s x for columns x and y.
    void add(int32_t x, int32_t y, double c, double s) {
        if (count_ == kCapacity) flush();
        x_[count_] = x;
        y_[count_] = y;
        c_[count_] = c;
        s_[count_] = s;
        ++count_;
    }

    void flush() {
        if (count_ == 0) return;
        int64_t r = 0;
        // Panels of rows: each row's chain of rotations depends on itself only, so
        // the rows of a panel go through every rotation side by side, in vectors.
        static const bool avx2 = __builtin_cpu_supports("avx2");
        const int64_t panel = n_ <= kPanelCells / 16 ? 16 : n_ <= kPanelCells / 8 ? 8 : n_ <= kPanelCells / 4 ? 4 : 0;
        if (panel > 0)
            for (; r + panel <= m_; r += panel) {
                if (avx2)
                    rotate_panel_avx2(r, panel);
                else
                    rotate_panel_plain(r, panel);
            }
        // four rows at a time: their chains of rotations are independent
        for (; r + 4 <= m_; r += 4) {
            double* row0 = u_ + r * n_;
            double* row1 = row0 + n_;
            double* row2 = row1 + n_;
            double* row3 = row2 + n_;
            for (int k = 0; k < count_; ++k) {
                const double c = c_[k], s = s_[k];
                const int32_t x = x_[k], y = y_[k];
                rotate(row0[x], row0[y], c, s);
                rotate(row1[x], row1[y], c, s);
                rotate(row2[x], row2[y], c, s);
                rotate(row3[x], row3[y], c, s);
            }
        }
        for (; r < m_; ++r) {
            double* row = u_ + r * n_;
            for (int k = 0; k < count_; ++k) rotate(row[x_[k]], row[y_[k]], c_[k], s_[k]);
        }
        count_ = 0;
    }

private:
    static constexpr int kCapacity = 4096;
    static constexpr int64_t kPanelCells = 8192;

    // Rows r .. r + R - 1 copied column by column into a panel, every rotation
    // applied to the panel's columns, and copied back: the same arithmetic per entry.
    template <int R>
    __attribute__((always_inline)) inline void rotate_panel_rows(int64_t r) {
        alignas(64) double p[kPanelCells];
        const double* rows = u_ + r * n_;
        for (int64_t j = 0; j < n_; ++j)
            for (int i = 0; i < R; ++i) p[j * R + i] = rows[i * n_ + j];
        typedef double Quad __attribute__((vector_size(32)));
        for (int k = 0; k < count_; ++k) {
            const Quad c = {c_[k], c_[k], c_[k], c_[k]}, s = {s_[k], s_[k], s_[k], s_[k]};
            double* x = p + static_cast<int64_t>(x_[k]) * R;
            double* y = p + static_cast<int64_t>(y_[k]) * R;
#pragma GCC unroll 4
            for (int v = 0; v < R / 4; ++v) {
                Quad old_x, old_y;
                std::memcpy(&old_x, x + 4 * v, sizeof(Quad));
                std::memcpy(&old_y, y + 4 * v, sizeof(Quad));
                const Quad new_x = c * old_x + s * old_y;
                const Quad new_y = c * old_y - s * old_x;
                std::memcpy(x + 4 * v, &new_x, sizeof(Quad));
                std::memcpy(y + 4 * v, &new_y, sizeof(Quad));
            }
        }
        double* out = u_ + r * n_;
        for (int i = 0; i < R; ++i)
            for (int64_t j = 0; j < n_; ++j) out[i * n_ + j] = p[j * R + i];
    }
    __attribute__((always_inline)) inline void rotate_panel_body(int64_t r, int64_t rows) {
        if (rows == 16)
            rotate_panel_rows<16>(r);
        else if (rows == 8)
            rotate_panel_rows<8>(r);
        else
            rotate_panel_rows<4>(r);
    }
    // One build for processors with 256-bit vectors and one for the others, the
    // same operations (no fused multiply-add); chosen at the first call.
    __attribute__((target("avx2"))) void rotate_panel_avx2(int64_t r, int64_t rows) { rotate_panel_body(r, rows); }
    void rotate_panel_plain(int64_t r, int64_t rows) { rotate_panel_body(r, rows); }

    // the arithmetic of apply_plane_rotation
    static void rotate(double& x, double& y, double c, double s) {
        const double old_x = x;
        const double old_y = y;
        x = c * old_x + s * old_y;
        y = c * old_y - s * old_x;
    }
    double* u_;
    int64_t m_, n_;
    int count_ = 0;
    int32_t x_[kCapacity], y_[kCapacity];
    double c_[kCapacity], s_[kCapacity];
};

// ---- passes over the rows of the matrix, stored by rows with row stride lda
//
// Each keeps the arithmetic of the library calls it replaces, entry by entry and in
// the same order: a product of rows sums over the rows in order, a dot product
// over its terms in order, an update adds one product to each entry. Entries are
// formed four at a time in vectors (no fused multiply-add), and one pass over the
// rows does what the library did in two or three, so the matrix, too large for the
// caches, is read fewer times. Each pass runs under the floating-point guard as
// one library call did.

typedef double Quad __attribute__((vector_size(32)));

// y_c := y_c + x * t_c, c < count: an update of one row (the caller skips x = 0), or one
// more row of a product of rows (a product is the same whichever factor comes first).
__attribute__((always_inline)) inline void add_scaled(double* y, const double* t, double x, int64_t count) {
    const Quad xv = {x, x, x, x};
    int64_t c = 0;
    for (; c + 4 <= count; c += 4) {
        Quad yv, tv;
        std::memcpy(&yv, y + c, sizeof yv);
        std::memcpy(&tv, t + c, sizeof tv);
        yv = yv + tv * xv;
        std::memcpy(y + c, &yv, sizeof yv);
    }
    for (; c < count; ++c) y[c] = y[c] + t[c] * x;
}

// Four dot products with one vector, each summed in order: four chains side by side.
__attribute__((always_inline)) inline void four_dots(const double* const* rows, const double* w, int64_t count,
                                                     double* out) {
    double d0 = 0.0, d1 = 0.0, d2 = 0.0, d3 = 0.0;
    for (int64_t c = 0; c < count; ++c) {
        d0 += rows[0][c] * w[c];
        d1 += rows[1][c] * w[c];
        d2 += rows[2][c] * w[c];
        d3 += rows[3][c] * w[c];
    }
    out[0] = d0;
    out[1] = d1;
    out[2] = d2;
    out[3] = d3;
}

// t_c := sum over the rows r, in order, of x_r * a(r, c) (t zeroed first).
__attribute__((always_inline)) inline void rows_product_body(int64_t rows, int64_t count, const double* a, int64_t lda,
                                                             const double* x, int64_t incx, double* t) {
    for (int64_t c = 0; c < count; ++c) t[c] = 0.0;
    for (int64_t r = 0; r < rows; ++r) add_scaled(t, a + r * lda, x[r * incx], count);
}

// One pass of a step of the bidiagonalisation over rows first .. m - 1: each row
// gains t_c times its value in column `column` over the columns from `from` (the
// left reflector; when t is given), then its dot product with the reflected row
// `w` times e (the right reflector; when w is given), as two library calls did row
// by row. Four rows at a time, so their dot products run side by side.
__attribute__((always_inline)) inline void two_sided_body(double* A, int64_t lda, int64_t first, int64_t m,
                                                          int64_t column, int64_t from, int64_t count, const double* t,
                                                          const double* w, const double* e) {
    int64_t r = first;
    for (; r < m; r += 4) {
        const int64_t block = m - r < 4 ? m - r : 4;
        double* rows[4];
        for (int q = 0; q < 4; ++q) rows[q] = A + (r + (q < block ? q : 0)) * lda + from;
        if (t)
            for (int q = 0; q < block; ++q) {
                const double x = A[(r + q) * lda + column];
                if (x != 0.0) add_scaled(rows[q], t, x, count);
            }
        if (!w) continue;
        double d[4];
        four_dots(rows, w, count, d);
        for (int q = 0; q < block; ++q)
            if (d[q] != 0.0) add_scaled(rows[q], e, d[q], count);
    }
}

// One pass of a step of the left accumulation over rows first .. m - 1: each row
// gains f_c times its value in column `column` over the columns from column + 1,
// then that value is divided by g, and the row is added, times its value in column
// column - 1, to the next step's product of rows (next, when given).
__attribute__((always_inline)) inline void accumulation_body(double* A, int64_t lda, int64_t first, int64_t m,
                                                             int64_t column, int64_t count, const double* f, double g,
                                                             double* next) {
    for (int64_t r = first; r < m; ++r) {
        double* row = A + r * lda;
        const double x = row[column];
        if (x != 0.0) add_scaled(row + column + 1, f, x, count);
        row[column] = x / g;
        if (next) add_scaled(next, row + column, row[column - 1], count + 1);
    }
}

__attribute__((target("avx2"))) void rows_product_avx2(int64_t rows, int64_t count, const double* a, int64_t lda,
                                                       const double* x, int64_t incx, double* t) {
    rows_product_body(rows, count, a, lda, x, incx, t);
}
void rows_product_plain(int64_t rows, int64_t count, const double* a, int64_t lda, const double* x, int64_t incx,
                        double* t) {
    rows_product_body(rows, count, a, lda, x, incx, t);
}
__attribute__((target("avx2"))) void two_sided_avx2(double* A, int64_t lda, int64_t first, int64_t m, int64_t column,
                                                    int64_t from, int64_t count, const double* t, const double* w,
                                                    const double* e) {
    two_sided_body(A, lda, first, m, column, from, count, t, w, e);
}
void two_sided_plain(double* A, int64_t lda, int64_t first, int64_t m, int64_t column, int64_t from, int64_t count,
                     const double* t, const double* w, const double* e) {
    two_sided_body(A, lda, first, m, column, from, count, t, w, e);
}
__attribute__((target("avx2"))) void accumulation_avx2(double* A, int64_t lda, int64_t first, int64_t m, int64_t column,
                                                       int64_t count, const double* f, double g, double* next) {
    accumulation_body(A, lda, first, m, column, count, f, g, next);
}
void accumulation_plain(double* A, int64_t lda, int64_t first, int64_t m, int64_t column, int64_t count,
                        const double* f, double g, double* next) {
    accumulation_body(A, lda, first, m, column, count, f, g, next);
}

bool has_avx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

void rows_product(int64_t rows, int64_t count, const double* a, int64_t lda, const double* x, int64_t incx, double* t) {
    numeric_detail::run_guarded("compute_svd", "rows product", [&] {
        if (has_avx2())
            rows_product_avx2(rows, count, a, lda, x, incx, t);
        else
            rows_product_plain(rows, count, a, lda, x, incx, t);
        return 0;
    });
}

void two_sided_pass(double* A, int64_t lda, int64_t first, int64_t m, int64_t column, int64_t from, int64_t count,
                    const double* t, const double* w, const double* e) {
    numeric_detail::run_guarded("compute_svd", "bidiagonal step", [&] {
        if (has_avx2())
            two_sided_avx2(A, lda, first, m, column, from, count, t, w, e);
        else
            two_sided_plain(A, lda, first, m, column, from, count, t, w, e);
        return 0;
    });
}

void accumulation_pass(double* A, int64_t lda, int64_t first, int64_t m, int64_t column, int64_t count, const double* f,
                       double g, double* next) {
    numeric_detail::run_guarded("compute_svd", "left accumulation", [&] {
        if (has_avx2())
            accumulation_avx2(A, lda, first, m, column, count, f, g, next);
        else
            accumulation_plain(A, lda, first, m, column, count, f, g, next);
        return 0;
    });
}

}  // namespace

double bidiagonalize_householder(int32_t m, int32_t n, double* A, double* V, double* s, double* e) {
    auto a = [&](int64_t r, int64_t c) -> double& { return A[r * n + c]; };
    auto v = [&](int64_t r, int64_t c) -> double& { return V[r * n + c]; };
    double g = 0.0, scale = 0.0, anorm = 0.0;
    // V is filled after this loop: until then it holds the t_j of the left reflector.
    double* const reflected = V;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t l = i + 1;
        e[i] = scale * g;
        g = 0.0;
        scale = 0.0;
        // Column j gains t_j times column i, t_j = (column i . column j) / h, j > i;
        // row i at once (its right reflector follows), the rows below in the pass
        // that also applies the right reflector. Every product of columns adds its
        // terms in the order of the rows.
        bool left = false;
        double column_scale = 0.0;
        if (i < m) {
            const Reflector c = reflect(&a(i, i), n, m - i);
            g = c.g;
            scale = c.scale;
            column_scale = scale;
            if (scale != 0.0 && std::fabs(c.h) > kTiny && l < n) {
                rows_product(m - i, n - l, &a(i, l), n, &a(i, i), n, reflected);
                for (int32_t j = l; j < n; ++j) reflected[j - l] /= c.h;
                const double x = a(i, i);
                if (x != 0.0)
                    for (int32_t j = l; j < n; ++j) a(i, j) = a(i, j) + reflected[j - l] * x;
                left = true;
            }
        }
        s[i] = scale * g;
        g = 0.0;
        scale = 0.0;
        bool right = false;
        if (i < m && i < n - 1) {
            const Reflector r = reflect(&a(i, l), 1, n - l);
            g = r.g;
            scale = r.scale;
            if (scale != 0.0 && std::fabs(r.h) > kTiny) {
                for (int32_t k = l; k < n; ++k) e[k] = a(i, k) / r.h;
                right = true;
            }
        }
        if (left || right)
            two_sided_pass(A, n, l, m, i, l, n - l, left ? reflected : nullptr, right ? &a(i, l) : nullptr, e + l);
        if (scale != 0.0) rescale(&a(i, l), 1, n - l, scale);
        if (column_scale != 0.0) rescale(&a(i, i), n, m - i, column_scale);
        anorm = std::fmax(anorm, std::fabs(s[i]) + std::fabs(e[i]));
    }

    // Right-hand transformations into V.
    for (int32_t i = n - 1; i >= 0; --i) {
        const int32_t l = i + 1;
        if (i < n - 1) {
            const double gi = e[i + 1];
            if (std::fabs(gi) > kTiny) {
                const double pivot = a(i, l);
                for (int32_t j = l; j < n; ++j) v(j, i) = guarded_quotient(a(i, j), pivot, gi);
                for (int32_t j = l; j < n; ++j) {
                    const double t = compute_dot_stride_x(&v(l, j), n, &a(i, l), n - l);
                    apply_axpy_strided(&v(l, j), n, &v(l, i), n, n - l, t);
                }
            }
            for (int32_t j = l; j < n; ++j) v(i, j) = v(j, i) = 0.0;
        }
        v(i, i) = 1.0;
    }

    // Left-hand transformations into A. Step i's product of rows (columns i + 1 ..
    // n - 1 below row i) is formed by step i + 1's pass as it finishes each row, in
    // row i's free part to the right of the diagonal; row i + 1 comes first, as in
    // the order of the rows.
    bool formed = false;
    for (int32_t i = n - 1; i >= 0; --i) {
        const int32_t l = i + 1;
        const double gi = s[i];
        const bool product_here = formed;
        formed = false;
        if (!product_here)
            for (int32_t j = l; j < n; ++j) a(i, j) = 0.0;
        if (std::fabs(gi) > kTiny) {
            if (l < n) {
                // Column j (j > i) gains f_j times column i. Row i holds the f_j until
                // the other rows are updated, then its own values f_j * a(i, i).
                double* f = &a(i, l);
                if (!product_here) rows_product(m - l, n - l, &a(l, l), n, &a(l, i), n, f);
                for (int32_t j = l; j < n; ++j) f[j - l] = guarded_quotient(f[j - l], a(i, i), gi);
                const double pivot = a(i, i);
                double* next = nullptr;
                if (i > 0 && std::fabs(s[i - 1]) > kTiny) {
                    // row i as it ends this step opens the next step's sums
                    next = &a(i - 1, i);
                    const double x = a(i, i - 1);
                    next[0] = 0.0 + x * (pivot / gi + 1.0);
                    for (int32_t j = l; j < n; ++j) next[j - i] = 0.0 + x * (f[j - l] * pivot + 0.0);
                    formed = true;
                }
                accumulation_pass(A, n, l, m, i, n - l, f, gi, next);
                for (int32_t j = l; j < n; ++j) f[j - l] = f[j - l] * pivot + 0.0;
                a(i, i) /= gi;
            } else {
                for (int32_t k = i; k < m; ++k) a(k, i) /= gi;
            }
        } else {
            for (int32_t k = i; k < m; ++k) a(k, i) = 0.0;
        }
        a(i, i) += 1.0;
    }
    return anorm;
}

int diagonalize_bidiagonal(int32_t m, int32_t n, double* A, double* V, double* s, double* e, double anorm) {
    const double tol = (m > n ? m : n) * kEpsilon * anorm;
    ColumnRotations u_rotations(A, m, n);
    auto vcol = [&](int32_t c) { return V + c; };
    for (int32_t k = n - 1; k >= 0; --k) {
        int sweeps = 0;
        for (;;) {
            // Find l: e_l negligible (converged block) or s_{l-1} negligible (cancel e_l).
            int32_t l = k;
            bool cancel = false;
            for (; l >= 0; --l) {
                if (l == 0 || std::fabs(e[l]) <= tol) break;
                if (std::fabs(s[l - 1]) <= tol) {
                    cancel = true;
                    break;
                }
            }
            if (cancel) {
                double c = 0.0, sn = 1.0;
                for (int32_t i = l; i <= k; ++i) {
                    const double f = sn * e[i];
                    e[i] = c * e[i];
                    if (std::fabs(f) <= tol) break;
                    const double g = s[i];
                    double h = 0.0;
                    if (!hypotenuse(f, g, &h) || h == 0.0) return -(k + 1);
                    s[i] = h;
                    c = g / h;
                    sn = -f / h;
                    u_rotations.add(l - 1, i, c, sn);
                }
            }
            double z = s[k];
            if (l == k) {
                if (z < 0) {
                    s[k] = -z;
                    for (int32_t j = 0; j < n; ++j)
                        V[static_cast<int64_t>(j) * n + k] = -V[static_cast<int64_t>(j) * n + k];
                }
                break;
            }
            if (sweeps == kMaxSweeps) return -(k + 1);
            ++sweeps;
            double x = s[l], y = s[k - 1], g = e[k - 1], h = e[k];
            double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2 * h * y);
            g = std::fabs(f) <= 1 ? std::sqrt(f * f + 1) : std::fabs(f) * std::sqrt(1 / (f * f) + 1);
            f = ((x - z) * (x + z) + h * (y / (f + (f < 0 ? -g : g)) - h)) / x;
            double c = 1.0, sn = 1.0;
            for (int32_t i = l; i < k; ++i) {
                g = e[i + 1];
                y = s[i + 1];
                h = sn * g;
                g = c * g;
                z = rotation(f, h, &c, &sn);
                e[i] = z;
                f = x * c + g * sn;
                g = g * c - x * sn;
                h = y * sn;
                y = y * c;
                apply_plane_rotation(vcol(i), n, vcol(i + 1), n, n, c, sn);
                z = rotation(f, h, &c, &sn);
                s[i] = z;
                f = c * g + sn * y;
                x = c * y - sn * g;
                u_rotations.add(i, i + 1, c, sn);
            }
            e[l] = 0.0;
            e[k] = f;
            s[k] = x;
        }
    }
    return 0;
}

void normalize_svd_vectors(int32_t m, int32_t n, double* A, double* V, double* s) {
    const double flush = n * kFlushFactor;
    const int64_t au = static_cast<int64_t>(m) * n, av = static_cast<int64_t>(n) * n;
    for (int64_t k = 0; k < au; ++k)
        if (std::fabs(A[k]) <= flush) A[k] = 0.0;
    for (int64_t k = 0; k < av; ++k)
        if (std::fabs(V[k]) <= flush) V[k] = 0.0;
    for (int32_t c = 0; c < n; ++c) {
        double f = 0.0;
        for (int64_t r = 0; r < m; ++r) f += A[r * n + c];
        for (int64_t r = 0; r < n; ++r) f += V[r * n + c];
        if (std::fabs(f) < kSignBound) {
            double g = 0.0;
            f = 0.0;
            auto scan = [&](const double* M, int64_t rows) {
                for (int64_t r = 0; r < rows; ++r) {
                    const double x = M[r * n + c];
                    if (std::fabs(x) > g + kSignBound) {
                        f = x;
                        g = std::fabs(x);
                    }
                }
            };
            scan(A, m);
            scan(V, n);
        }
        if (f < 0) {
            for (int64_t r = 0; r < m; ++r) A[r * n + c] = -A[r * n + c];
            for (int64_t r = 0; r < n; ++r) V[r * n + c] = -V[r * n + c];
        }
    }
    for (int32_t i = 0; i + 1 < n; ++i) {
        int32_t j = -1;
        double best = s[i];
        for (int32_t k = i + 1; k < n; ++k)
            if (s[k] > best) {
                best = s[k];
                j = k;
            }
        if (j < 0) continue;
        std::swap(s[i], s[j]);
        for (int64_t r = 0; r < m; ++r) std::swap(A[r * n + i], A[r * n + j]);
        for (int64_t r = 0; r < n; ++r) std::swap(V[r * n + i], V[r * n + j]);
    }
}

int compute_svd(int32_t m, int32_t n, double* A, double* V, double* s, double* e) {
    // Outside [2^-kSafeExponent, 2^kSafeExponent] the products of the iteration
    // underflow or overflow: such a matrix is decomposed as A times an exact power of
    // two that brings its largest magnitude to [1, 2), and the singular values are
    // scaled back (U and V do not depend on the scale). A matrix inside the range, or
    // with a non-finite entry, is decomposed as it is.
    const int64_t count = static_cast<int64_t>(m) * n;
    double largest = 0.0;
    for (int64_t k = 0; k < count; ++k) largest = std::fmax(largest, std::fabs(A[k]));
    int exponent = 0;
    if (largest != 0.0 && std::isfinite(largest) && std::abs(std::ilogb(largest)) > kSafeExponent) {
        exponent = std::ilogb(largest);
        for (int64_t k = 0; k < count; ++k) A[k] = std::scalbn(A[k], -exponent);
    }
    const double anorm = bidiagonalize_householder(m, n, A, V, s, e);
    const int r = diagonalize_bidiagonal(m, n, A, V, s, e, anorm);
    if (r == 0) normalize_svd_vectors(m, n, A, V, s);
    if (exponent != 0)
        for (int32_t k = 0; k < n; ++k) s[k] = std::scalbn(s[k], exponent);
    return r < 0 ? r : 0;
}
