// Golub-Reinsch singular value decomposition on the level-1 wrappers.
#include "numeric/svd.h"

#include <cmath>
#include <utility>

#include "numeric/blas_wrappers.h"

namespace {

constexpr double kTiny = 2.225073858507202e-308;
constexpr double kEpsilon = 1.110223024625157e-16;
constexpr double kFlushFactor = 1.110223024625157e-14;
constexpr double kSignBound = 1.053671212772351e-08;
constexpr int kMaxSweeps = 50;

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
    static constexpr int kCapacity = 1024;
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

}  // namespace

double bidiagonalize_householder(int32_t m, int32_t n, double* A, double* V, double* s, double* e) {
    auto a = [&](int64_t r, int64_t c) -> double& { return A[r * n + c]; };
    auto v = [&](int64_t r, int64_t c) -> double& { return V[r * n + c]; };
    double g = 0.0, scale = 0.0, anorm = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t l = i + 1;
        e[i] = scale * g;
        g = 0.0;
        scale = 0.0;
        if (i < m) {
            const Reflector c = reflect(&a(i, i), n, m - i);
            g = c.g;
            scale = c.scale;
            if (scale != 0.0) {
                if (std::fabs(c.h) > kTiny && l < n) {
                    // Column j gains t_j times column i, t_j = (column i . column j) / h,
                    // j > i. The matrix is stored by rows, so the products and the update
                    // go over all the columns at once, row by row; every sum still adds
                    // its terms in the order of the rows. e[l..n-1] is free until row l
                    // is reached and holds the t_j meanwhile.
                    double* t = e + l;
                    compute_rows_product(m - i, n - l, &a(i, l), n, &a(i, i), n, t);
                    for (int32_t j = l; j < n; ++j) t[j - l] /= c.h;
                    apply_rows_update(m - i, n - l, &a(i, l), n, &a(i, i), n, t);
                }
                rescale(&a(i, i), n, m - i, scale);
            }
        }
        s[i] = scale * g;
        g = 0.0;
        scale = 0.0;
        if (i < m && i < n - 1) {
            const Reflector r = reflect(&a(i, l), 1, n - l);
            g = r.g;
            scale = r.scale;
            if (scale != 0.0) {
                if (std::fabs(r.h) > kTiny) {
                    for (int32_t k = l; k < n; ++k) e[k] = a(i, k) / r.h;
                    for (int32_t j = l; j < m; ++j) {
                        const double t = compute_dot(&a(j, l), &a(i, l), n - l);
                        apply_axpy(&a(j, l), &e[l], n - l, t);
                    }
                }
                rescale(&a(i, l), 1, n - l, scale);
            }
        }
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

    // Left-hand transformations into A.
    for (int32_t i = n - 1; i >= 0; --i) {
        const int32_t l = i + 1;
        const double gi = s[i];
        for (int32_t j = l; j < n; ++j) a(i, j) = 0.0;
        if (std::fabs(gi) > kTiny) {
            if (l < n) {
                // Column j (j > i) gains f_j times column i, f_j from the product of
                // columns i and j below row i, over the rows as above. Row i is zero to
                // the right of the diagonal: it holds the f_j until the other rows are
                // updated, then its own values f_j * a(i, i).
                double* f = &a(i, l);
                compute_rows_product(m - l, n - l, &a(l, l), n, &a(l, i), n, f);
                for (int32_t j = l; j < n; ++j) f[j - l] = guarded_quotient(f[j - l], a(i, i), gi);
                apply_rows_update(m - l, n - l, &a(l, l), n, &a(l, i), n, f);
                const double pivot = a(i, i);
                for (int32_t j = l; j < n; ++j) f[j - l] = f[j - l] * pivot + 0.0;
            }
            for (int32_t k = i; k < m; ++k) a(k, i) /= gi;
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
                    for (int32_t j = 0; j < n; ++j) V[static_cast<int64_t>(j) * n + k] = -V[static_cast<int64_t>(j) * n + k];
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
    const double anorm = bidiagonalize_householder(m, n, A, V, s, e);
    const int r = diagonalize_bidiagonal(m, n, A, V, s, e, anorm);
    if (r < 0) return r;
    normalize_svd_vectors(m, n, A, V, s);
    return 0;
}
