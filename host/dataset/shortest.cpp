// The shortest round-trip text of a double: the decimal found by the shortest-digit
// search over the binary mantissa and exponent (multiplications by tabled powers of
// five, shortest_tables.h), then its digits written eight at a time in fixed or
// exponent notation, whichever is shorter.
#include "host/dataset/shortest.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "host/dataset/shortest_tables.h"

namespace host::ds {

namespace {

__extension__ typedef unsigned __int128 u128;

constexpr int kMantissaBits = 52;
constexpr int kBias = 1023;
constexpr int kFiveBits = 125;

// ceil(log2(5^e)) (1 for e = 0), floor(log10(2^e)), floor(log10(5^e)), for the
// exponents a double has
int pow5_bits(int e) { return static_cast<int>((static_cast<uint32_t>(e) * 1217359u) >> 19) + 1; }
int log10_pow2(int e) { return static_cast<int>((static_cast<uint32_t>(e) * 78913u) >> 18); }
int log10_pow5(int e) { return static_cast<int>((static_cast<uint32_t>(e) * 732923u) >> 20); }

bool multiple_of_pow5(uint64_t v, int p) {
    int n = 0;
    while (v % 5 == 0) {
        v /= 5;
        ++n;
    }
    return n >= p;
}

bool multiple_of_pow2(uint64_t v, int p) { return (v & ((uint64_t{1} << p) - 1)) == 0; }

// (m * mul) >> j for the 128-bit mul, j >= 64
uint64_t mul_shift(uint64_t m, const uint64_t* mul, int j) {
    const u128 low = static_cast<u128>(m) * mul[0];
    const u128 high = static_cast<u128>(m) * mul[1];
    return static_cast<uint64_t>(((low >> 64) + high) >> (j - 64));
}

struct Decimal {
    uint64_t digits;  // the significant digits, no trailing zero beyond what the value needs
    int exponent;     // the value is digits * 10^exponent
};

// The shortest decimal in the interval of reals that read back to the double
// m * 2^e of these fields (mantissa without its hidden bit, biased exponent).
Decimal shortest_decimal(uint64_t mantissa, int biased) {
    int e2;
    uint64_t m2;
    if (biased == 0) {
        e2 = 1 - kBias - kMantissaBits - 2;
        m2 = mantissa;
    } else {
        e2 = biased - kBias - kMantissaBits - 2;
        m2 = (uint64_t{1} << kMantissaBits) | mantissa;
    }
    const bool accept_bounds = (m2 & 1) == 0;
    // the interval's ends: 4*m2 - 1 - shift and 4*m2 + 2, in units of 2^e2
    const uint64_t mv = 4 * m2;
    const uint64_t shift = mantissa != 0 || biased <= 1 ? 1 : 0;

    uint64_t vr, vp, vm;
    int e10;
    bool vm_trailing_zeros = false, vr_trailing_zeros = false;
    if (e2 >= 0) {
        const int q = log10_pow2(e2) - (e2 > 3 ? 1 : 0);
        e10 = q;
        const int k = kFiveBits + pow5_bits(q) - 1;
        const int i = -e2 + q + k;
        const uint64_t* mul = shortest_tables::kInverse[q];
        vr = mul_shift(4 * m2, mul, i);
        vp = mul_shift(4 * m2 + 2, mul, i);
        vm = mul_shift(4 * m2 - 1 - shift, mul, i);
        if (q <= 21) {
            // only one of mv, mv - 1 - shift and mv + 2 can be a multiple of 5
            if (mv % 5 == 0)
                vr_trailing_zeros = multiple_of_pow5(mv, q);
            else if (accept_bounds)
                vm_trailing_zeros = multiple_of_pow5(mv - 1 - shift, q);
            else
                vp -= multiple_of_pow5(mv + 2, q) ? 1 : 0;
        }
    } else {
        const int q = log10_pow5(-e2) - (-e2 > 1 ? 1 : 0);
        e10 = q + e2;
        const int i = -e2 - q;
        const int k = pow5_bits(i) - kFiveBits;
        const int j = q - k;
        const uint64_t* mul = shortest_tables::kFive[i];
        vr = mul_shift(4 * m2, mul, j);
        vp = mul_shift(4 * m2 + 2, mul, j);
        vm = mul_shift(4 * m2 - 1 - shift, mul, j);
        if (q <= 1) {
            // mv has at least q trailing zero bits, so vr is a whole number
            vr_trailing_zeros = true;
            if (accept_bounds)
                vm_trailing_zeros = shift == 1;
            else
                --vp;
        } else if (q < 63) {
            vr_trailing_zeros = multiple_of_pow2(mv, q);
        }
    }

    // drop digits while the interval still holds a shorter number
    int removed = 0;
    uint64_t last_removed = 0;
    uint64_t out;
    if (vm_trailing_zeros || vr_trailing_zeros) {
        // one digit off, noting whether every digit dropped so far was zero
        auto drop = [&] {
            vr_trailing_zeros &= last_removed == 0;
            last_removed = vr % 10;
            vr /= 10;
            vp /= 10;
            vm /= 10;
            ++removed;
        };
        while (vp / 10 > vm / 10) {
            vm_trailing_zeros &= vm % 10 == 0;
            drop();
        }
        if (vm_trailing_zeros)
            while (vm % 10 == 0) drop();
        // exactly halfway (...50..0): to the even digit
        if (vr_trailing_zeros && last_removed == 5 && vr % 2 == 0) last_removed = 4;
        out = vr + (((vr == vm && (!accept_bounds || !vm_trailing_zeros)) || last_removed >= 5) ? 1 : 0);
    } else {
        bool round_up = false;
        if (vp / 100 > vm / 100) {
            round_up = vr % 100 >= 50;
            vr /= 100;
            vp /= 100;
            vm /= 100;
            removed += 2;
        }
        while (vp / 10 > vm / 10) {
            round_up = vr % 10 >= 5;
            vr /= 10;
            vp /= 10;
            vm /= 10;
            ++removed;
        }
        out = vr + ((vr == vm || round_up) ? 1 : 0);
    }
    return {out, e10 + removed};
}

constexpr uint64_t kTens[] = {1ull,
                              10ull,
                              100ull,
                              1000ull,
                              10000ull,
                              100000ull,
                              1000000ull,
                              10000000ull,
                              100000000ull,
                              1000000000ull,
                              10000000000ull,
                              100000000000ull,
                              1000000000000ull,
                              10000000000000ull,
                              100000000000000ull,
                              1000000000000000ull,
                              10000000000000000ull,
                              100000000000000000ull,
                              1000000000000000000ull,
                              10000000000000000000ull};

// The digits of v (1 for 0): the bit length gives the count or one more, and a
// single comparison with the power of ten tells which.
int digit_count(uint64_t v) {
    const int guess = ((64 - __builtin_clzll(v | 1)) * 1233) >> 12;
    return guess + (v >= kTens[guess] ? 1 : 0);
}

// The eight digits of v < 10^8 with leading zeros, as the bytes of a word in
// text order: v split in halves of four digits, each half in pairs, each pair in
// tens and units, side by side in the word's lanes.
inline uint64_t eight_digits(uint32_t v) {
    const uint64_t halves = (v / 10000) | (static_cast<uint64_t>(v % 10000) << 32);
    const uint64_t high_pairs = ((halves * 10486) >> 20) & ((0x7Full << 32) | 0x7Full);  // each half / 100
    const uint64_t pairs = ((halves - 100 * high_pairs) << 16) + high_pairs;
    uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Full;  // each pair / 10
    tens += (pairs - 10 * tens) << 8;
    uint64_t text = tens + 0x3030303030303030ull;
    if constexpr (std::endian::native == std::endian::big) text = __builtin_bswap64(text);
    return text;
}

void store8(char* out, uint64_t text) { std::memcpy(out, &text, 8); }

// The last n (1..8) of the eight digits of v < 10^8 at out; writes eight bytes.
inline void put_last(char* out, uint32_t v, int n) {
    const int drop = 8 * (8 - n);
    uint64_t text = eight_digits(v);
    if constexpr (std::endian::native == std::endian::big)
        text <<= drop;
    else
        text >>= drop;
    store8(out, text);
}

// The last n (up to 20) digits of v at out, with leading zeros where v has
// fewer; writes max(n, 8) bytes.
inline void put_digits(char* out, uint64_t v, int n) {
    if (n <= 8) {
        put_last(out, static_cast<uint32_t>(v), n);
    } else if (n <= 16) {
        put_last(out, static_cast<uint32_t>(v / 100000000), n - 8);
        store8(out + n - 8, eight_digits(static_cast<uint32_t>(v % 100000000)));
    } else {
        const uint64_t rest = v % 10000000000000000ull;
        put_last(out, static_cast<uint32_t>(v / 10000000000000000ull), n - 16);
        store8(out + n - 16, eight_digits(static_cast<uint32_t>(rest / 100000000)));
        store8(out + n - 8, eight_digits(static_cast<uint32_t>(rest % 100000000)));
    }
}

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

}  // namespace

char* write_shortest(char* out, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    if (bits >> 63) *out++ = '-';
    const uint64_t mantissa = bits & ((uint64_t{1} << kMantissaBits) - 1);
    const int biased = static_cast<int>((bits >> kMantissaBits) & 0x7ff);
    if (mantissa == 0 && biased == 0) {
        *out++ = '0';
        return out;
    }
    const Decimal d = shortest_decimal(mantissa, biased);
    const int n = digit_count(d.digits);
    const int sci = d.exponent + n - 1;  // the exponent of the exponent form
    const int sci_length = n + (n > 1 ? 1 : 0) + 2 + (sci <= -100 || sci >= 100 ? 3 : 2);
    const int fixed_length = d.exponent >= 0 ? n + d.exponent : sci >= 0 ? n + 1 : n + 1 - sci;
    if (fixed_length <= sci_length) {
        if (d.exponent > 0 && biased - kBias > kMantissaBits) {
            // a whole number beyond 2^53 is written with all its digits, as it is
            // (below 10^23 here: the exponent form is shorter past that)
            const u128 whole = static_cast<u128>((uint64_t{1} << kMantissaBits) | mantissa)
                               << (biased - kBias - kMantissaBits);
            const uint64_t high = static_cast<uint64_t>(whole / 10000000000000000000ull);
            const uint64_t low = static_cast<uint64_t>(whole % 10000000000000000000ull);
            if (high == 0) {
                const int k = digit_count(low);
                put_digits(out, low, k);
                return out + k;
            }
            const int k = digit_count(high);
            put_digits(out, high, k);
            put_digits(out + k, low, 19);
            return out + k + 19;
        }
        if (d.exponent >= 0) {
            // below 2^53 the fixed form is the shorter only up to five zeros
            put_digits(out, d.digits, n);
            out += n;
            store8(out, 0x3030303030303030ull);
            return out + d.exponent;
        }
        if (sci >= 0) {
            // the point inside the digits: the fraction (at most 16 digits) moved
            // one place to the right
            const int whole = sci + 1;
            put_digits(out, d.digits, n);
            char fraction[16];
            std::memcpy(fraction, out + whole, 16);
            std::memcpy(out + whole + 1, fraction, 16);
            out[whole] = '.';
            return out + n + 1;
        }
        // 0. and at most four zeros before the digits
        std::memcpy(out, "0.000000", 8);
        out += 1 - sci;
        put_digits(out, d.digits, n);
        return out + n;
    }
    put_digits(out + 1, d.digits, n);
    out[0] = out[1];
    if (n > 1) {
        out[1] = '.';
        out += n + 1;
    } else {
        out += 1;
    }
    *out++ = 'e';
    int x = sci;
    if (x < 0) {
        *out++ = '-';
        x = -x;
    } else {
        *out++ = '+';
    }
    if (x >= 100) {
        *out++ = static_cast<char>('0' + x / 100);
        x %= 100;
    }
    std::memcpy(out, kPairs + 2 * x, 2);
    return out + 2;
}

}  // namespace host::ds
