// Mixed-radix, real-data and chirp-z Fourier transforms.
//
// The mixed-radix transform runs one decimation-in-frequency pass per factor, in the
// order factor_fft_length lists them (square factors, square-free factors, square
// factors mirrored), and then brings the digit-reversed results into natural order
// in two stages: the mirrored square factors by swapping pairs, the square-free part
// by following the cycles of a permutation of at most kFftMaxProduct entries.
//
// The arithmetic of each value is that of the plain loops; only the order in which
// independent butterflies run differs: two adjacent offsets at a time in the
// vector lanes, the rotation factors of a pass read from tables filled once for
// the length (or advanced a chunk at a time), the late passes finished block by
// block while a block stays in the cache, and the digit reversal swapped in small
// tiles. The results have the same bits either way.
#include "numeric/fft.h"

#include <cmath>
#include <cstdint>
#include <cstring>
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

// Two lanes of doubles. Every operation works lane by lane with the rounding of
// the scalar one, so a butterfly gives the same bits on either type.
typedef double Pair __attribute__((vector_size(16)));

// Loads and stores of T: a double, or two doubles `lane` apart.
inline double load(const double* p, int64_t, double) { return *p; }
inline Pair load(const double* p, int64_t lane, Pair) {
    if (lane == 1) {
        Pair v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    return Pair{p[0], p[lane]};
}
inline void store(double* p, int64_t, double v) { *p = v; }
inline void store(double* p, int64_t lane, Pair v) {
    if (lane == 1) {
        std::memcpy(p, &v, sizeof v);
        return;
    }
    p[0] = v[0];
    p[lane] = v[1];
}
inline double splat(double v, double) { return v; }
inline Pair splat(double v, Pair) { return Pair{v, v}; }
// The first lane of `to` taken from `from`.
inline void keep_first(double& to, double from) { to = from; }
inline void keep_first(Pair& to, Pair from) { to[0] = from[0]; }

// Rotation factors are handled in chunks of this many consecutive offsets in a
// pass, their powers for the f - 1 outputs kept in the frame.
constexpr int64_t kChunk = 32;

// Blocks of at most this many values are transformed through their remaining
// passes one after the other.
constexpr int64_t kCacheBlock = 8192;

struct PassConstants {
    int32_t f;
    int sign;
    double s120, s72, c144, s144;
    const OddTables* odd;
};

// The butterflies at offsets jj = begin .. end-1, T lanes at a time: offset jj at
// re + jj * lane, its values t = 0 .. f-1 `gap` apart. With `twiddle`, output u is
// rotated by the power (pc, ps)[u * kChunk + jj], except at offset `unrotated`.
template <class T>
void butterflies(double* re, double* im, int64_t lane, int64_t gap, int64_t begin, int64_t end, const PassConstants& k,
                 bool twiddle, const double* pc, const double* ps, int64_t unrotated) {
    constexpr int64_t width = sizeof(T) / sizeof(double);
    const int32_t f = k.f;
    const T like{};
    T ar[kFftMaxFactor], ai[kFftMaxFactor], yr[kFftMaxFactor], yi[kFftMaxFactor];
    for (int64_t jj = begin; jj + width <= end; jj += width) {
        double* r = re + jj * lane;
        double* i = im + jj * lane;
        for (int32_t t = 0; t < f; ++t) {
            ar[t] = load(r + t * gap, lane, like);
            ai[t] = load(i + t * gap, lane, like);
        }
        switch (f) {
            case 2:
                yr[0] = ar[0] + ar[1], yi[0] = ai[0] + ai[1];
                yr[1] = ar[0] - ar[1], yi[1] = ai[0] - ai[1];
                break;
            case 3: {
                const T s120 = splat(k.s120, like), half = splat(0.5, like);
                const T tr = ar[1] + ar[2], ti = ai[1] + ai[2];
                const T mr = ar[0] - half * tr, mi = ai[0] - half * ti;
                const T dr = -s120 * (ai[1] - ai[2]), di = s120 * (ar[1] - ar[2]);
                yr[0] = ar[0] + tr, yi[0] = ai[0] + ti;
                yr[1] = mr + dr, yi[1] = mi + di;
                yr[2] = mr - dr, yi[2] = mi - di;
                break;
            }
            case 4: {
                const T sg = splat(k.sign, like), nsg = splat(-k.sign, like);
                const T s0r = ar[0] + ar[2], s0i = ai[0] + ai[2];
                const T d0r = ar[0] - ar[2], d0i = ai[0] - ai[2];
                const T s1r = ar[1] + ar[3], s1i = ai[1] + ai[3];
                // (s i) * (a1 - a3)
                const T d1r = nsg * (ai[1] - ai[3]), d1i = sg * (ar[1] - ar[3]);
                yr[0] = s0r + s1r, yi[0] = s0i + s1i;
                yr[2] = s0r - s1r, yi[2] = s0i - s1i;
                yr[1] = d0r + d1r, yi[1] = d0i + d1i;
                yr[3] = d0r - d1r, yi[3] = d0i - d1i;
                break;
            }
            case 5: {
                const T c72 = splat(kC72, like), s72 = splat(k.s72, like), c144 = splat(k.c144, like),
                        s144 = splat(k.s144, like);
                const T b1r = ar[1] + ar[4], b1i = ai[1] + ai[4], d1r = ar[1] - ar[4], d1i = ai[1] - ai[4];
                const T b2r = ar[2] + ar[3], b2i = ai[2] + ai[3], d2r = ar[2] - ar[3], d2i = ai[2] - ai[3];
                const T a1r = ar[0] + c72 * b1r + c144 * b2r, a1i = ai[0] + c72 * b1i + c144 * b2i;
                const T a2r = ar[0] + c144 * b1r + c72 * b2r, a2i = ai[0] + c144 * b1i + c72 * b2i;
                const T e1 = s72 * d1r + s144 * d2r, f1 = s72 * d1i + s144 * d2i;
                const T e2 = s144 * d1r - s72 * d2r, f2 = s144 * d1i - s72 * d2i;
                yr[0] = ar[0] + b1r + b2r, yi[0] = ai[0] + b1i + b2i;
                yr[1] = a1r - f1, yi[1] = a1i + e1;
                yr[4] = a1r + f1, yi[4] = a1i - e1;
                yr[2] = a2r - f2, yi[2] = a2i + e2;
                yr[3] = a2r + f2, yi[3] = a2i - e2;
                break;
            }
            default: {
                const int32_t half = (f - 1) / 2;
                T sr[kFftMaxFactor], si[kFftMaxFactor], dr[kFftMaxFactor], di[kFftMaxFactor];
                yr[0] = ar[0], yi[0] = ai[0];
                for (int32_t t = 1; t <= half; ++t) {
                    sr[t] = ar[t] + ar[f - t], si[t] = ai[t] + ai[f - t];
                    dr[t] = ar[t] - ar[f - t], di[t] = ai[t] - ai[f - t];
                    yr[0] += sr[t], yi[0] += si[t];
                }
                for (int32_t u = 1; u <= half; ++u) {
                    T pr = ar[0], pi = ai[0], qr = T{}, qi = T{};
                    int32_t m = 0;
                    for (int32_t t = 1; t <= half; ++t) {
                        m += u;
                        if (m >= f) m -= f;
                        const T oc = splat(k.odd->c[m], like), os = splat(k.odd->s[m], like);
                        pr += oc * sr[t], pi += oc * si[t];
                        qr += os * dr[t], qi += os * di[t];
                    }
                    // y_u = p + i q, y_{f-u} = p - i q
                    yr[u] = pr - qi, yi[u] = pi + qr;
                    yr[f - u] = pr + qi, yi[f - u] = pi - qr;
                }
                break;
            }
        }
        store(r, lane, yr[0]);
        store(i, lane, yi[0]);
        for (int32_t u = 1; u < f; ++u) {
            T vr = yr[u], vi = yi[u];
            if (twiddle) {
                const T c = load(pc + u * kChunk + jj, 1, like), s = load(ps + u * kChunk + jj, 1, like);
                T tr = vr * c - vi * s, ti = vr * s + vi * c;
                if (jj == unrotated) {
                    keep_first(tr, vr);
                    keep_first(ti, vi);
                }
                vr = tr;
                vi = ti;
            }
            store(r + u * gap, lane, vr);
            store(i + u * gap, lane, vi);
        }
    }
}

// The factors of n, and the length of the tables of the rotating passes.
struct Plan {
    int32_t factors[kFftMaxFactors];
    int32_t count = 0, squares = 0;
    int64_t table_length = 0;
    explicit Plan(int32_t n) {
        int32_t max_factor = kFftMaxFactor, max_product = kFftMaxProduct;
        if (n >= 2) factor_fft_length(factors, n, &count, &squares, &max_factor, &max_product);
        int64_t kspnn = n;
        for (int32_t k = 0; k + 1 < count; ++k) {
            kspnn /= factors[k];
            table_length += kspnn;
        }
    }
};

// Pass `pass` of the plan, radix f, over the blocks of kspnn = f * kspan values of
// the n values at re, im (element t at t * step). The rotation factor of offset j
// is read from the tables at at + j when given, else advanced by the recurrence.
void run_pass(double* re, double* im, int64_t step, int64_t n, int64_t kspnn, const Plan& plan, int32_t pass, int sign,
              OddTables& odd, const FftTables* tables, int64_t at) {
    const int32_t f = plan.factors[pass];
    const bool rotate = pass + 1 < plan.count;
    const double* wc = tables && rotate ? tables->c + at : nullptr;
    const double* ws = tables && rotate ? tables->s + at : nullptr;
    const int64_t kspan = kspnn / f;
    if (f != 2 && f != 3 && f != 4 && f != 5 && odd.factor != f) {
        odd.factor = f;
        for (int32_t t = 0; t < f; ++t) {
            const double a = sign * kTwoPi * t / f;
            odd.c[t] = std::cos(a);
            odd.s[t] = std::sin(a);
        }
    }
    const double s72 = sign * kS72;
    const PassConstants k{f, sign, sign * kS120, s72, kC72 * kC72 - kS72 * kS72, 2 * kC72 * s72, &odd};
    if (kspan == 1) {
        // The last pass: no rotation, blocks of f consecutive values two at a time.
        const int64_t blocks = n / f, pairs = blocks / 2 * 2;
        butterflies<Pair>(re, im, f * step, step, 0, pairs, k, false, nullptr, nullptr, -1);
        butterflies<double>(re, im, f * step, step, pairs, blocks, k, false, nullptr, nullptr, -1);
        return;
    }
    Rotation w(sign * kTwoPi / static_cast<double>(kspnn));
    // Powers of the rotation factor of each offset of the chunk, for the outputs
    // u = 1 .. f-1, at [u * kChunk + jj].
    alignas(16) double pc[kFftMaxFactor * kChunk], ps[kFftMaxFactor * kChunk];
    for (int64_t j0 = 0; j0 < kspan; j0 += kChunk) {
        const int64_t count = kspan - j0 < kChunk ? kspan - j0 : kChunk;
        if (rotate) {
            for (int64_t jj = 0; jj < count; ++jj) {
                if (wc) {
                    // the tables hold the factors of s = +1; s = -1 has their conjugates
                    pc[kChunk + jj] = wc[j0 + jj];
                    ps[kChunk + jj] = sign * ws[j0 + jj];
                } else {
                    pc[kChunk + jj] = w.c;
                    ps[kChunk + jj] = w.s;
                    w.advance();
                }
            }
            for (int32_t u = 2; u < f; ++u) {
                const double* c1 = pc + kChunk;
                const double* s1 = ps + kChunk;
                const double* cp = pc + (u - 1) * kChunk;
                const double* sp = ps + (u - 1) * kChunk;
                double* cu = pc + u * kChunk;
                double* su = ps + u * kChunk;
                for (int64_t jj = 0; jj < count; ++jj) {
                    cu[jj] = cp[jj] * c1[jj] - sp[jj] * s1[jj];
                    su[jj] = cp[jj] * s1[jj] + sp[jj] * c1[jj];
                }
            }
        }
        // Offset 0 is never rotated.
        const int64_t unrotated = j0 == 0 ? 0 : -1, pairs = count / 2 * 2;
        for (int64_t block = 0; block < n; block += kspnn) {
            double* r = re + (block + j0) * step;
            double* i = im + (block + j0) * step;
            butterflies<Pair>(r, i, step, kspan * step, 0, pairs, k, rotate, pc, ps, unrotated);
            butterflies<double>(r, i, step, kspan * step, pairs, count, k, rotate, pc, ps, unrotated);
        }
    }
}

// Digit reversal over the palindromic bases (a_1..a_p, V, a_p..a_1) of the square
// factors around the square-free product V (one digit): digit k of a position
// becomes digit L-1-k. An involution, done by swapping each pair once. A position
// is read as (high, middle, low), the high and the low part each made of the
// outer q digits, so that its partner is (low reversed, middle reversed, high
// reversed); the positions are visited middle by middle in tiles over (high, low)
// ordered so that both sides of the swaps walk short runs of consecutive values.
void reverse_digits(const Sequence& x, int64_t n, const int32_t* factors, int32_t squares, int64_t free_product) {
    constexpr int64_t kPartLimit = 1024;
    constexpr int64_t kTile = 16;
    const int32_t L = 2 * squares + 1;
    int64_t base[kFftMaxFactors + 1], weight[kFftMaxFactors + 1];
    for (int32_t k = 0; k < squares; ++k) base[k] = base[L - 1 - k] = factors[k];
    base[squares] = free_product;
    weight[L - 1] = 1;
    for (int32_t k = L - 2; k >= 0; --k) weight[k] = weight[k + 1] * base[k + 1];
    int32_t q = 0;
    int64_t B = 1;
    while (q < squares && B * factors[q] <= kPartLimit) B *= factors[q++];
    const int64_t rows = n / B;  // weight of the high part
    // Partner contribution of each high part (a low value of the partner) and of
    // each low part (a high value), and the high part whose partner low value is g.
    int64_t from_high[kPartLimit], from_low[kPartLimit], high_of[kPartLimit];
    for (int64_t v = 0; v < B; ++v) {
        int64_t h = v, l = v, th = 0, tl = 0;
        for (int32_t k = q - 1; k >= 0; --k) {
            th += h % base[k] * weight[L - 1 - k];
            h /= base[k];
        }
        for (int32_t k = L - 1; k >= L - q; --k) {
            tl += l % base[k] * weight[L - 1 - k];
            l /= base[k];
        }
        from_high[v] = th;
        from_low[v] = tl;
    }
    for (int64_t v = 0; v < B; ++v) high_of[from_high[v]] = v;
    int64_t digit[kFftMaxFactors + 1] = {};
    int64_t partner_middle = 0;
    for (int64_t middle = 0; middle < rows / B; ++middle) {
        const int64_t at = middle * B;
        for (int64_t g0 = 0; g0 < B; g0 += kTile) {
            const int64_t g1 = g0 + kTile < B ? g0 + kTile : B;
            for (int64_t l0 = 0; l0 < B; l0 += kTile) {
                const int64_t l1 = l0 + kTile < B ? l0 + kTile : B;
                for (int64_t g = g0; g < g1; ++g) {
                    const int64_t row = high_of[g] * rows + at;
                    for (int64_t l = l0; l < l1; ++l) {
                        const int64_t pos = row + l, r = from_low[l] + partner_middle + g;
                        if (r > pos) x.swap(pos, r);
                    }
                }
            }
        }
        // Odometer step over the middle digits.
        for (int32_t k = L - 1 - q; k >= q; --k) {
            if (++digit[k] < base[k]) {
                partner_middle += weight[L - 1 - k];
                break;
            }
            digit[k] = 0;
            partner_middle -= (base[k] - 1) * weight[L - 1 - k];
        }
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
    if (squares > 0) reverse_digits(x, n, factors, squares, free_product);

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

int64_t fft_table_length(int32_t n) { return Plan(n).table_length; }

void fill_fft_tables(FftTables* tables, int32_t n) {
    const Plan plan(n);
    int64_t kspnn = n, at = 0;
    for (int32_t k = 0; k + 1 < plan.count; ++k) {
        Rotation w(kTwoPi / static_cast<double>(kspnn));
        kspnn /= plan.factors[k];
        for (int64_t j = 0; j < kspnn; ++j, ++at) {
            tables->c[at] = w.c;
            tables->s[at] = w.s;
            w.advance();
        }
    }
    tables->n = plan.count > 0 ? n : 0;
}

int compute_fft(double* re, double* im, int32_t ntot, int32_t n, int32_t nspan, int32_t isn) {
    return compute_fft(re, im, ntot, n, nspan, isn, nullptr);
}

int compute_fft(double* re, double* im, int32_t ntot, int32_t n, int32_t nspan, int32_t isn, const FftTables* tables) {
    if (n < 2 || isn == 0 || nspan < n || nspan % n != 0 || ntot < nspan || ntot % nspan != 0) return 1;
    const Plan plan(n);
    if (plan.count == 0) return 1;
    if (tables && tables->n != n) tables = nullptr;
    const int sign = isn < 0 ? -1 : 1;
    const int64_t inc = isn < 0 ? -static_cast<int64_t>(isn) : isn;
    const int64_t spacing = static_cast<int64_t>(nspan / n) * inc;
    for (int64_t block = 0; block < ntot; block += nspan) {
        for (int64_t lane = 0; lane < nspan / n; ++lane) {
            const Sequence x{re, im, (block + lane) * inc, spacing};
            OddTables odd;
            double* xr = re + x.offset;
            double* xi = im + x.offset;
            // The passes over the whole sequence while their blocks are long; then,
            // with the tables, the remaining passes block by block, which a pass
            // leaves independent of each other, while a block stays in the cache.
            int64_t kspnn = n, at = 0;
            int32_t k = 0;
            for (; k < plan.count && (!tables || kspnn > kCacheBlock); ++k) {
                run_pass(xr, xi, spacing, n, kspnn, plan, k, sign, odd, tables, at);
                at += kspnn / plan.factors[k];
                kspnn /= plan.factors[k];
            }
            for (int64_t start = 0; k < plan.count && start < n; start += kspnn) {
                int64_t span = kspnn, offset = at;
                for (int32_t j = k; j < plan.count; ++j) {
                    run_pass(xr + start * spacing, xi + start * spacing, spacing, kspnn, span, plan, j, sign, odd,
                             tables, offset);
                    offset += span / plan.factors[j];
                    span /= plan.factors[j];
                }
            }
            permute(x, n, plan.factors, plan.count, plan.squares);
        }
    }
    return 0;
}

namespace {

// The real-data step's rotation factors, advanced as the step reads them.
struct HalfRotation {
    double cn = 1.0, sn = 0.0, cd, sd;
    explicit HalfRotation(int32_t n) {
        const double delta = 3.141592653589793 / (2.0 * n);
        const double h = std::sin(delta);
        cd = 2 * h * h;
        sd = std::sin(2 * delta);
    }
    void advance() {
        const double t = cn - (cd * cn + sd * sn);
        sn = (sd * cn - cd * sn) + sn;
        const double g = 0.5 / (t * t + sn * sn) + 0.5;
        sn *= g;
        cn = g * t;
    }
};

}  // namespace

int64_t real_fft_table_length(int32_t n) { return n >= 1 ? (n + 2) / 2 : 0; }

void fill_real_fft_tables(FftTables* tables, int32_t n) {
    HalfRotation w(n);
    for (int32_t j = 0; j < (n + 2) / 2; ++j) {
        tables->c[j] = w.cn;
        tables->s[j] = w.sn;
        w.advance();
    }
    tables->n = n;
}

void unscramble_real_fft(double* re, double* im, int32_t n, int32_t isn) {
    unscramble_real_fft(re, im, n, isn, nullptr);
}

void unscramble_real_fft(double* re, double* im, int32_t n, int32_t isn, const FftTables* tables) {
    (void)isn;
    if (tables && tables->n != n) tables = nullptr;
    re[n] = re[0];
    im[n] = im[0];
    HalfRotation w(n);
    for (int32_t j = 0; j < (n + 2) / 2; ++j) {
        const int32_t k = n - j;
        const double cn = tables ? tables->c[j] : w.cn, sn = tables ? tables->s[j] : w.sn;
        const double aa = re[j] + re[k], ab = re[j] - re[k];
        const double ba = im[j] + im[k], bb = im[j] - im[k];
        const double r = cn * ba + sn * ab;
        const double q = sn * ba - cn * ab;
        im[k] = q - bb;
        im[j] = q + bb;
        re[k] = aa - r;
        re[j] = aa + r;
        if (!tables) w.advance();
    }
}

void compute_chirp_z_dft(double* re, double* im, double* chirp_re, double* chirp_im, int32_t n, int32_t m,
                         int32_t dir) {
    compute_chirp_z_dft(re, im, chirp_re, chirp_im, n, m, dir, nullptr);
}

void compute_chirp_z_dft(double* re, double* im, double* chirp_re, double* chirp_im, int32_t n, int32_t m, int32_t dir,
                         const FftTables* tables) {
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
    compute_fft(chirp_re, chirp_im, m, m, m, 1, tables);
    compute_fft(re, im, m, m, m, 1, tables);
    for (int64_t k = 0; k < m; ++k) {
        // dir = -1: x * C; otherwise x * conj(C)
        const double cr = chirp_re[k], ci = -s * chirp_im[k];
        const double xr = re[k], xi = im[k];
        re[k] = xr * cr - xi * ci;
        im[k] = xi * cr + xr * ci;
    }
    compute_fft(re, im, m, m, m, -1, tables);
    for (int64_t k = 0; k < n; ++k) {
        const double a = angle(k);
        const double c = std::cos(a) / m, si = std::sin(a) / m;
        const double xr = re[k], xi = im[k];
        re[k] = xr * c - s * xi * si;
        im[k] = xi * c + s * xr * si;
    }
}
