// Mixed-radix, real-data and chirp-z Fourier transforms.
//
// The mixed-radix transform runs one decimation-in-frequency pass per factor, in the
// order factor_fft_length lists them (square factors, square-free factors, square
// factors mirrored), and then brings the digit-reversed results into natural order
// in two stages: the mirrored square factors by swapping pairs, the square-free part
// by following the cycles of a permutation of at most kFftMaxProduct entries.
#include "numeric/fft.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kC72 = 0.3090169943749475;
constexpr double kS72 = 0.9510565162951536;
constexpr double kS120 = 0.8660254037844387;

// One complex sequence of the array: element t at re[offset + t * stride].
struct Sequence {
    double* re;
    double* im;
    int64_t offset;
    int64_t stride;
    double& r(int64_t t) const { return re[offset + t * stride]; }
    double& i(int64_t t) const { return im[offset + t * stride]; }
    void swap(int64_t a, int64_t b) const {
        std::swap(r(a), r(b));
        std::swap(i(a), i(b));
    }
};

// Rotation factors of a pass: c + i s advanced by a fixed angle with a recurrence
// that is renormalised onto the unit circle at every step.
struct Rotation {
    double c = 1.0, s = 0.0, cd, sd;
    explicit Rotation(double delta) {
        const double h = std::sin(delta / 2);
        cd = 2 * h * h;
        sd = std::sin(delta);
    }
    void advance() {
        const double t = c - (cd * c + sd * s);
        const double u = (sd * c - cd * s) + s;
        const double g = 0.5 / (t * t + u * u) + 0.5;
        c = g * t;
        s = g * u;
    }
};

struct OddTables {
    int32_t factor = 0;
    double c[kFftMaxFactor];
    double s[kFftMaxFactor];
};

// One pass of radix f over blocks of kspnn = f * kspan values.
void run_pass(const Sequence& x, int64_t n, int64_t kspnn, int32_t f, int sign, bool rotate, OddTables& odd) {
    const int64_t kspan = kspnn / f;
    Rotation w(sign * kTwoPi / static_cast<double>(kspnn));
    const double s120 = sign * kS120, s72 = sign * kS72;
    const double c144 = kC72 * kC72 - kS72 * kS72, s144 = 2 * kC72 * s72;
    if (f != 2 && f != 3 && f != 4 && f != 5 && odd.factor != f) {
        odd.factor = f;
        for (int32_t t = 0; t < f; ++t) {
            const double a = sign * kTwoPi * t / f;
            odd.c[t] = std::cos(a);
            odd.s[t] = std::sin(a);
        }
    }
    double ar[kFftMaxFactor], ai[kFftMaxFactor], yr[kFftMaxFactor], yi[kFftMaxFactor];
    for (int64_t j = 0; j < kspan; ++j) {
        // Powers of the rotation factor for the outputs u = 1 .. f-1.
        double pc[kFftMaxFactor], ps[kFftMaxFactor];
        const bool twiddle = rotate && j > 0;
        if (twiddle) {
            pc[1] = w.c;
            ps[1] = w.s;
            for (int32_t u = 2; u < f; ++u) {
                pc[u] = pc[u - 1] * w.c - ps[u - 1] * w.s;
                ps[u] = pc[u - 1] * w.s + ps[u - 1] * w.c;
            }
        }
        for (int64_t base = j; base < n; base += kspnn) {
            for (int32_t t = 0; t < f; ++t) {
                ar[t] = x.r(base + t * kspan);
                ai[t] = x.i(base + t * kspan);
            }
            switch (f) {
                case 2:
                    yr[0] = ar[0] + ar[1], yi[0] = ai[0] + ai[1];
                    yr[1] = ar[0] - ar[1], yi[1] = ai[0] - ai[1];
                    break;
                case 3: {
                    const double tr = ar[1] + ar[2], ti = ai[1] + ai[2];
                    const double mr = ar[0] - 0.5 * tr, mi = ai[0] - 0.5 * ti;
                    const double dr = -s120 * (ai[1] - ai[2]), di = s120 * (ar[1] - ar[2]);
                    yr[0] = ar[0] + tr, yi[0] = ai[0] + ti;
                    yr[1] = mr + dr, yi[1] = mi + di;
                    yr[2] = mr - dr, yi[2] = mi - di;
                    break;
                }
                case 4: {
                    const double s0r = ar[0] + ar[2], s0i = ai[0] + ai[2];
                    const double d0r = ar[0] - ar[2], d0i = ai[0] - ai[2];
                    const double s1r = ar[1] + ar[3], s1i = ai[1] + ai[3];
                    // (s i) * (a1 - a3)
                    const double d1r = -sign * (ai[1] - ai[3]), d1i = sign * (ar[1] - ar[3]);
                    yr[0] = s0r + s1r, yi[0] = s0i + s1i;
                    yr[2] = s0r - s1r, yi[2] = s0i - s1i;
                    yr[1] = d0r + d1r, yi[1] = d0i + d1i;
                    yr[3] = d0r - d1r, yi[3] = d0i - d1i;
                    break;
                }
                case 5: {
                    const double b1r = ar[1] + ar[4], b1i = ai[1] + ai[4], d1r = ar[1] - ar[4], d1i = ai[1] - ai[4];
                    const double b2r = ar[2] + ar[3], b2i = ai[2] + ai[3], d2r = ar[2] - ar[3], d2i = ai[2] - ai[3];
                    const double a1r = ar[0] + kC72 * b1r + c144 * b2r, a1i = ai[0] + kC72 * b1i + c144 * b2i;
                    const double a2r = ar[0] + c144 * b1r + kC72 * b2r, a2i = ai[0] + c144 * b1i + kC72 * b2i;
                    const double e1 = s72 * d1r + s144 * d2r, f1 = s72 * d1i + s144 * d2i;
                    const double e2 = s144 * d1r - s72 * d2r, f2 = s144 * d1i - s72 * d2i;
                    yr[0] = ar[0] + b1r + b2r, yi[0] = ai[0] + b1i + b2i;
                    yr[1] = a1r - f1, yi[1] = a1i + e1;
                    yr[4] = a1r + f1, yi[4] = a1i - e1;
                    yr[2] = a2r - f2, yi[2] = a2i + e2;
                    yr[3] = a2r + f2, yi[3] = a2i - e2;
                    break;
                }
                default: {
                    const int32_t half = (f - 1) / 2;
                    double sr[kFftMaxFactor], si[kFftMaxFactor], dr[kFftMaxFactor], di[kFftMaxFactor];
                    yr[0] = ar[0], yi[0] = ai[0];
                    for (int32_t t = 1; t <= half; ++t) {
                        sr[t] = ar[t] + ar[f - t], si[t] = ai[t] + ai[f - t];
                        dr[t] = ar[t] - ar[f - t], di[t] = ai[t] - ai[f - t];
                        yr[0] += sr[t], yi[0] += si[t];
                    }
                    for (int32_t u = 1; u <= half; ++u) {
                        double pr = ar[0], pi = ai[0], qr = 0.0, qi = 0.0;
                        int32_t k = 0;
                        for (int32_t t = 1; t <= half; ++t) {
                            k += u;
                            if (k >= f) k -= f;
                            pr += odd.c[k] * sr[t], pi += odd.c[k] * si[t];
                            qr += odd.s[k] * dr[t], qi += odd.s[k] * di[t];
                        }
                        // y_u = p + i q, y_{f-u} = p - i q
                        yr[u] = pr - qi, yi[u] = pi + qr;
                        yr[f - u] = pr + qi, yi[f - u] = pi - qr;
                    }
                    break;
                }
            }
            x.r(base) = yr[0];
            x.i(base) = yi[0];
            for (int32_t u = 1; u < f; ++u) {
                double vr = yr[u], vi = yi[u];
                if (twiddle) {
                    const double tr = vr * pc[u] - vi * ps[u];
                    vi = vr * ps[u] + vi * pc[u];
                    vr = tr;
                }
                x.r(base + u * kspan) = vr;
                x.i(base + u * kspan) = vi;
            }
        }
        if (rotate) w.advance();
    }
}

// Natural order from the digit-reversed order of the passes.
void permute(const Sequence& x, int64_t n, const int32_t* factors, int32_t count, int32_t squares) {
    const int32_t free_count = count - 2 * squares;
    int64_t free_product = 1;
    for (int32_t k = squares; k < squares + free_count; ++k) free_product *= factors[k];
    int64_t outer = 1;
    for (int32_t k = 0; k < squares; ++k) outer *= factors[k];

    // Stage 1: reverse the digits (a_1..a_p, V, b_p..b_1) over the palindromic bases,
    // the square-free block V counting as one digit. An involution: swap pairs.
    if (squares > 0) {
        const int32_t L = 2 * squares + 1;
        int64_t base[kFftMaxFactors + 1], weight[kFftMaxFactors + 1];
        for (int32_t k = 0; k < squares; ++k) base[k] = base[L - 1 - k] = factors[k];
        base[squares] = free_product;
        weight[L - 1] = 1;
        for (int32_t k = L - 2; k >= 0; --k) weight[k] = weight[k + 1] * base[k + 1];
        int64_t digit[kFftMaxFactors + 1] = {};
        int64_t r = 0;
        for (int64_t pos = 0; pos < n; ++pos) {
            if (r > pos) x.swap(pos, r);
            // Odometer step; digit k of pos sits at digit L-1-k of r.
            for (int32_t k = L - 1; k >= 0; --k) {
                if (++digit[k] < base[k]) {
                    r += weight[L - 1 - k];
                    break;
                }
                digit[k] = 0;
                r -= (base[k] - 1) * weight[L - 1 - k];
            }
        }
    }

    // Stage 2: the square-free block read from its other end.
    if (free_count >= 2) {
        int32_t perm[kFftMaxProduct];
        for (int32_t v = 0; v < free_product; ++v) {
            int32_t rest = v, target = 0, weight = 1;
            rest = v;
            int32_t digits[kFftMaxFactors];
            for (int32_t k = squares + free_count - 1; k >= squares; --k) {
                digits[k] = rest % factors[k];
                rest /= factors[k];
            }
            for (int32_t k = squares; k < squares + free_count; ++k) {
                target += digits[k] * weight;
                weight *= factors[k];
            }
            perm[v] = target;
        }
        bool done[kFftMaxProduct] = {};
        const int64_t inner = outer;  // the trailing square factors have the same product
        for (int32_t v0 = 0; v0 < free_product; ++v0) {
            if (done[v0]) continue;
            done[v0] = true;
            if (perm[v0] == v0) continue;
            for (int32_t v = perm[v0]; v != v0; v = perm[v]) done[v] = true;
            for (int64_t top = 0; top < outer; ++top) {
                for (int64_t bottom = 0; bottom < inner; ++bottom) {
                    auto at = [&](int32_t v) { return (top * free_product + v) * inner + bottom; };
                    double cr = x.r(at(v0)), ci = x.i(at(v0));
                    for (int32_t v = perm[v0]; v != v0; v = perm[v]) {
                        std::swap(cr, x.r(at(v)));
                        std::swap(ci, x.i(at(v)));
                    }
                    x.r(at(v0)) = cr;
                    x.i(at(v0)) = ci;
                }
            }
        }
    }
}

}  // namespace

void factor_fft_length(int32_t* factors, int32_t n, int32_t* count, int32_t* square_count, int32_t* max_factor,
                       int32_t* max_product) {
    const int32_t factor_limit = *max_factor, product_limit = *max_product;
    int32_t m = 0, largest = 0;
    int64_t product = 1;
    auto refuse = [&] {
        *count = 0;
        *square_count = 0;
        *max_factor = 0;
        *max_product = 0;
    };
    auto append = [&](int32_t f) {
        factors[m++] = f;
        if (f > largest) largest = f;
    };
    if (n < 1) return refuse();
    int32_t k = n;
    while (k % 16 == 0) {
        append(4);
        k /= 16;
    }
    // Odd squares. A square of a factor above the limit leaves a remainder that the
    // square-free search below refuses, so the search stops at the limit.
    for (int32_t j = 3; j <= factor_limit && static_cast<int64_t>(j) * j <= k; j += 2) {
        while (k % (j * j) == 0) {
            append(j);
            k /= j * j;
        }
    }
    int32_t squares = m;
    if (k > 3) {
        if (k % 4 == 0) {
            append(2);
            k /= 4;
        }
        squares = m;
        for (int32_t f = 2; f <= factor_limit && f <= k; f = f == 2 ? 3 : f + 2) {
            if (k % f != 0) continue;
            product *= f;
            if (product > product_limit) return refuse();
            append(f);
            k /= f;
        }
        // whatever is left has only factors above the limit
        if (k != 1) return refuse();
    } else if (k != 1) {
        append(k);
    }
    for (int32_t j = squares - 1; j >= 0; --j) factors[m++] = factors[j];
    *count = m;
    *square_count = squares;
    *max_factor = largest;
    *max_product = static_cast<int32_t>(product);
}

int compute_fft(double* re, double* im, int32_t ntot, int32_t n, int32_t nspan, int32_t isn) {
    if (n < 2 || isn == 0 || nspan < n || nspan % n != 0 || ntot < nspan || ntot % nspan != 0) return 1;
    int32_t factors[kFftMaxFactors];
    int32_t count = 0, squares = 0, max_factor = kFftMaxFactor, max_product = kFftMaxProduct;
    factor_fft_length(factors, n, &count, &squares, &max_factor, &max_product);
    if (count == 0) return 1;
    const int sign = isn < 0 ? -1 : 1;
    const int64_t inc = isn < 0 ? -static_cast<int64_t>(isn) : isn;
    const int64_t spacing = static_cast<int64_t>(nspan / n) * inc;
    for (int64_t block = 0; block < ntot; block += nspan) {
        for (int64_t lane = 0; lane < nspan / n; ++lane) {
            const Sequence x{re, im, (block + lane) * inc, spacing};
            OddTables odd;
            int64_t kspnn = n;
            for (int32_t k = 0; k < count; ++k) {
                run_pass(x, n, kspnn, factors[k], sign, k + 1 < count, odd);
                kspnn /= factors[k];
            }
            permute(x, n, factors, count, squares);
        }
    }
    return 0;
}

void unscramble_real_fft(double* re, double* im, int32_t n, int32_t isn) {
    (void)isn;
    re[n] = re[0];
    im[n] = im[0];
    const double delta = 3.141592653589793 / (2.0 * n);
    const double h = std::sin(delta);
    const double cd = 2 * h * h, sd = std::sin(2 * delta);
    double cn = 1.0, sn = 0.0;
    for (int32_t j = 0; j < (n + 2) / 2; ++j) {
        const int32_t k = n - j;
        const double aa = re[j] + re[k], ab = re[j] - re[k];
        const double ba = im[j] + im[k], bb = im[j] - im[k];
        const double r = cn * ba + sn * ab;
        const double q = sn * ba - cn * ab;
        im[k] = q - bb;
        im[j] = q + bb;
        re[k] = aa - r;
        re[j] = aa + r;
        const double t = cn - (cd * cn + sd * sn);
        sn = (sd * cn - cd * sn) + sn;
        const double g = 0.5 / (t * t + sn * sn) + 0.5;
        sn *= g;
        cn = g * t;
    }
}

void compute_chirp_z_dft(double* re, double* im, double* chirp_re, double* chirp_im, int32_t n, int32_t m,
                         int32_t dir) {
    const double s = dir == -1 ? -1.0 : 1.0;
    const int64_t two_n = 2 * static_cast<int64_t>(n);
    // theta_k = pi (k^2 mod 2n) / n: the remainder taken in integers keeps the angle
    // exact however large k^2 grows.
    auto angle = [&](int64_t k) { return 3.141592653589793 * static_cast<double>((k * k) % two_n) / n; };
    for (int64_t k = 0; k < n; ++k) {
        const double a = angle(k);
        const double c = std::cos(a), si = std::sin(a);
        chirp_re[k] = c;
        chirp_im[k] = si;
        const double xr = re[k], xi = im[k];
        re[k] = xr * c - s * xi * si;
        im[k] = xi * c + s * xr * si;
    }
    for (int64_t k = n; k < m; ++k) re[k] = im[k] = chirp_re[k] = chirp_im[k] = 0.0;
    for (int64_t j = 1; j < n; ++j) {
        chirp_re[m - j] = chirp_re[j];
        chirp_im[m - j] = chirp_im[j];
    }
    compute_fft(chirp_re, chirp_im, m, m, m, 1);
    compute_fft(re, im, m, m, m, 1);
    for (int64_t k = 0; k < m; ++k) {
        // dir = -1: x * C; otherwise x * conj(C)
        const double cr = chirp_re[k], ci = -s * chirp_im[k];
        const double xr = re[k], xi = im[k];
        re[k] = xr * cr - xi * ci;
        im[k] = xi * cr + xr * ci;
    }
    compute_fft(re, im, m, m, m, -1);
    for (int64_t k = 0; k < n; ++k) {
        const double a = angle(k);
        const double c = std::cos(a) / m, si = std::sin(a) / m;
        const double xr = re[k], xi = im[k];
        re[k] = xr * c - s * xi * si;
        im[k] = xi * c + s * xr * si;
    }
}
