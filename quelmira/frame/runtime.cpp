// Runtime text and number routines.
#include "frame/runtime.h"

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "frame/abi/dlvobj.h"
#include "frame/abi/missing.h"
#include "frame/abi/records.h"
#include "frame/host_calls.h"

namespace {

// Works on counted byte texts, on doubles at bit level and on the host's method tables, without
// allocating memory or keeping anything between calls. Text routines take a pointer and a length,
// treat a null pointer or a length of zero or less as an early case, and count the blanks after a
// shorter text as part of its value. The two comparisons that order texts share one tail routine
// for the positions past the shorter text. Ignoring case needs the host record, which supplies the
// upper-case table and tells whether the host's multi-byte routines must decide instead. The
// numeric routines report failure through a status and a missing value.
constexpr uint64_t kWordBlanks = 0x2020202020202020ull;

uint64_t bits_of(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

double double_of(uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

uint64_t load_word(const unsigned char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Each link from the host record to the encoding is tested, so a session without one of them is
// handled as single-byte and the comparisons stay in this file.
bool session_is_multibyte() {
    const ZTSHOST* h = qm::host_record();
    return h && h->nls && h->nls->encoding && h->nls->encoding->multibyte != 0;
}

// A null result is legal: callers then compare the bytes as they are, which makes the comparison
// case-sensitive.
const uint8_t* upcase_table() {
    const ZTSHOST* h = qm::host_record();
    return h ? h->upcase : nullptr;
}

// Blank-padded comparison over the positions after the shorter text: c is a byte of
// the longer text at 1-based position p. Negative result: a sorts first.
int64_t padded_tail(const unsigned char* longer, int64_t from, int64_t to, bool a_is_longer, const uint8_t* map) {
    for (int64_t i = from; i < to; ++i) {
        unsigned c = map ? map[longer[i]] : longer[i];
        // Blanks equal the padding and are skipped, so "AB" and "AB  " compare equal. The first
        // other byte decides: a byte below blank puts the longer text first, one above puts it
        // last. With a = "AB" and b = "ABC", 'C' stands at position 3 and the result is -3.
        if (c == 0x20) continue;
        int64_t p = i + 1;
        bool below = c < 0x20;
        if (a_is_longer) return below ? -p : p;
        return below ? p : -p;
    }
    return 0;
}

}  // namespace

int64_t get_text_length(const char* text) { return text ? static_cast<int64_t>(std::strlen(text)) : 0; }

// Whole words of eight blanks are dropped from the end first, then single blanks. The word test
// needs no care for byte order because all eight bytes are the same, and the load goes through
// memcpy because the position need not be aligned.
int64_t get_trimmed_length(const char* text, int64_t length) {
    if (!text || length <= 0) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (length >= 8 && load_word(p + length - 8) == kWordBlanks) length -= 8;
    while (length > 0 && p[length - 1] == ' ') --length;
    return length;
}

void copy_padded(const char* source, int64_t source_length, char* field, int64_t width) {
    if (!field || width <= 0) return;
    int64_t n = (source && source_length > 0) ? (source_length < width ? source_length : width) : 0;
    if (n > 0) std::memmove(field, source, static_cast<size_t>(n));
    if (width > n) std::memset(field + n, ' ', static_cast<size_t>(width - n));
}

int64_t copy_to_field(const char* text, int64_t length, char* field, int64_t width) {
    if (!field) return 0;
    // For a negative width the complement is the text capacity, which leaves one byte for the
    // terminator: width -9 gives capacity 8, and the zero byte can land at field[8] at the latest.
    int64_t capacity = width < 0 ? ~width : width;
    int64_t n = (text && length > 0) ? (length < capacity ? length : capacity) : 0;
    if (n > 0) std::memmove(field, text, static_cast<size_t>(n));
    if (width < 0) {
        field[n] = '\0';
    } else if (width > n) {
        std::memset(field + n, ' ', static_cast<size_t>(width - n));
    }
    return n;
}

// Each piece must be passed as exactly a pointer and an int32_t, since the arguments are read back
// with those types; a 64-bit length would break the reading. Pieces that do not fit are cut
// without notice, so a caller that cares must compare the result with the capacity.
int64_t join_pieces(char* field, int64_t width, int separator, int count, ...) {
    if (!field) return 0;
    int64_t capacity = width < 0 ? ~width : width;
    int64_t written = 0;
    va_list ap;
    va_start(ap, count);
    for (int i = 0; i < count && written < capacity; ++i) {
        const char* piece = va_arg(ap, const char*);
        int32_t length = va_arg(ap, int32_t);
        int64_t n = (piece && length > 0) ? length : 0;
        if (n > capacity - written) n = capacity - written;
        if (n > 0) std::memmove(field + written, piece, static_cast<size_t>(n));
        written += n;
        // The separator depends on the piece's position, not its content, so an empty piece still
        // gets one: "A", "" and "B" joined with '.' give "A..B". It may also take the last free
        // byte: "AB" and "C" in a width of 3 give "AB.".
        if (separator >= 0 && i + 1 < count && written < capacity) {
            field[written++] = static_cast<char>(separator);
        }
    }
    va_end(ap);
    if (width < 0) {
        field[written] = '\0';
    } else if (width > written) {
        std::memset(field + written, ' ', static_cast<size_t>(width - written));
    }
    return written;
}

int64_t find_byte(const char* text, int64_t length, int byte) {
    if (!text || length <= 0) return -1;
    const void* hit = std::memchr(text, static_cast<unsigned char>(byte), static_cast<size_t>(length));
    return hit ? static_cast<const char*>(hit) - text : -1;
}

int64_t find_other_byte(const char* text, int64_t length, int byte) {
    if (!text) return -1;
    const auto b = static_cast<unsigned char>(byte);
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (int64_t i = 0; i < length; ++i) {
        if (p[i] != b) return i;
    }
    return -1;
}

int64_t find_text(const char* text, int64_t length, const char* pattern, int64_t pattern_length) {
    if (!text || length <= 0) return -1;
    // A null pattern counts as an empty one and matches at 0, but only after the text has been
    // found non-empty.
    if (!pattern) return 0;
    if (pattern_length < 0) pattern_length = static_cast<int64_t>(std::strlen(pattern));
    if (pattern_length == 0) return 0;
    if (pattern_length > length) return -1;
    const auto first = static_cast<unsigned char>(pattern[0]);
    const int64_t last_start = length - pattern_length;
    for (int64_t i = 0; i <= last_start; ++i) {
        // The search for the first byte covers just the positions where the whole pattern still
        // fits, so the memcmp below cannot read past the text. For "ABC" in "ABABC", last_start is
        // 2: the try at 0 fails, the next 'A' is found at 2, and 2 is returned.
        const void* hit = std::memchr(text + i, first, static_cast<size_t>(last_start - i + 1));
        if (!hit) return -1;
        i = static_cast<const char*>(hit) - text;
        if (std::memcmp(text + i, pattern, static_cast<size_t>(pattern_length)) == 0) return i;
    }
    return -1;
}

void replace_byte(char* buffer, int64_t count, int new_byte, int old_byte) {
    if (!buffer || count <= 0) return;
    const auto nb = static_cast<unsigned char>(new_byte);
    const auto ob = static_cast<unsigned char>(old_byte);
    auto* p = reinterpret_cast<unsigned char*>(buffer);
    // 64-byte blocks with a branch-free body the compiler turns into vector code,
    // then the remainder byte by byte.
    int64_t i = 0;
    for (; i + 64 <= count; i += 64) {
        for (int k = 0; k < 64; ++k) {
            unsigned char c = p[i + k];
            p[i + k] = c == ob ? nb : c;
        }
    }
    for (; i < count; ++i) {
        if (p[i] == ob) p[i] = nb;
    }
}

int check_all_bytes(int byte, const void* data, int64_t count) {
    // The count is tested before the pointer, so a null pointer with nothing to check still gives
    // 1.
    if (count <= 0) return 1;
    if (!data) return 0;
    const auto b = static_cast<unsigned char>(byte);
    const auto* p = static_cast<const unsigned char*>(data);
    for (int64_t i = 0; i < count; ++i) {
        if (p[i] != b) return 0;
    }
    return 1;
}

// Equal words are skipped eight bytes at a time; the byte loop then finds the exact position of
// the difference, which the result has to carry. A null text becomes one of length 0 and so equals
// any run of blanks.
int64_t compare_padded(const char* a, int64_t length_a, const char* b, int64_t length_b) {
    if (!a || length_a < 0) length_a = 0;
    if (!b || length_b < 0) length_b = 0;
    const auto* pa = reinterpret_cast<const unsigned char*>(a);
    const auto* pb = reinterpret_cast<const unsigned char*>(b);
    const int64_t common = length_a < length_b ? length_a : length_b;
    int64_t i = 0;
    while (i + 8 <= common && load_word(pa + i) == load_word(pb + i)) i += 8;
    for (; i < common; ++i) {
        if (pa[i] != pb[i]) return pa[i] < pb[i] ? -(i + 1) : i + 1;
    }
    if (length_a == length_b) return 0;
    if (length_a > length_b) return padded_tail(pa, common, length_a, true, nullptr);
    return padded_tail(pb, common, length_b, false, nullptr);
}

int64_t compare_padded_nocase(const char* a, int64_t length_a, const char* b, int64_t length_b, int64_t x) {
    // In a multi-byte encoding one character may span several bytes, so a byte-wise table cannot
    // fold case. The arguments go to the host before the null and negative checks below are
    // applied.
    if (session_is_multibyte())
        return host_mb_compare_nocase(a, static_cast<int>(length_a), b, static_cast<int>(length_b), x);
    int32_t la = static_cast<int32_t>(length_a);
    int32_t lb = static_cast<int32_t>(length_b);
    if (!a || la < 0) la = 0;
    if (!b || lb < 0) lb = 0;
    const uint8_t* map = upcase_table();
    const auto* pa = reinterpret_cast<const unsigned char*>(a);
    const auto* pb = reinterpret_cast<const unsigned char*>(b);
    const int32_t common = la < lb ? la : lb;
    for (int32_t i = 0; i < common; ++i) {
        unsigned ca = map ? map[pa[i]] : pa[i];
        unsigned cb = map ? map[pb[i]] : pb[i];
        if (ca != cb) return ca < cb ? -(int64_t{i} + 1) : int64_t{i} + 1;
    }
    if (la == lb) return 0;
    if (la > lb) return padded_tail(pa, common, la, true, map);
    return padded_tail(pb, common, lb, false, map);
}

int check_equal_nocase(const char* a, int64_t length_a, const char* b, int64_t length_b) {
    // Unlike the ordering comparisons there is no blank padding here: "AB" and "AB " are unequal
    // because their lengths differ. Callers with padded fields must trim both sides first.
    if (length_a != length_b) return 0;
    if (session_is_multibyte())
        return host_mb_equal_nocase(a, static_cast<int>(length_a), b, static_cast<int>(length_b));
    if (length_a <= 0) return 1;
    if (!a || !b) return a == b ? 1 : 0;
    const uint8_t* map = upcase_table();
    const auto* pa = reinterpret_cast<const unsigned char*>(a);
    const auto* pb = reinterpret_cast<const unsigned char*>(b);
    for (int64_t i = 0; i < length_a; ++i) {
        unsigned ca = map ? map[pa[i]] : pa[i];
        unsigned cb = map ? map[pb[i]] : pb[i];
        if (ca != cb) return 0;
    }
    return 1;
}

int format_int(int32_t value, char* buffer) {
    // Ten digits are enough: the largest magnitude is 2147483648, reached by the most negative
    // value.
    char digits[10];
    int n = 0;
    // Work on the magnitude as unsigned so that the most negative value needs no
    // special case.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    // Digits come out lowest first and are reversed when copied to the buffer, so -120 collects
    // '0', '2', '1' and writes "-120". Testing at the end of the loop lets zero produce one digit.
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int length = 0;
    if (value < 0) buffer[length++] = '-';
    while (n > 0) buffer[length++] = digits[--n];
    return length;
}

int32_t get_min_int(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t get_max_int(int32_t a, int32_t b) { return a > b ? a : b; }

double get_special_missing(int character) {
    if (character == '-') character = '_';
    if (character == '_' || (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z'))
        return qm_abi::special_missing(static_cast<char>(character));
    return qm_abi::missing_value();
}

double compute_power(double x, double y, int32_t* status) {
    const double missing = get_special_missing('.');
    int32_t local_status = 0;
    int32_t& st = status ? *status : local_status;
    st = 0;
    // Zero is handled before the shortcuts for exponents 1 and 0, so zero to the power zero is a
    // failure with status 3 and not 1.
    if (x == 0.0) {
        if (y > 0.0) return 0.0;
        st = 3;
        return missing;
    }
    if (y == 1.0) return x;
    if (y == 0.0) return 1.0;

    const double ax = std::fabs(x);
    const double ay = std::fabs(y);
    bool integer = false;
    int32_t n = 0;
    // The bound keeps the conversion to int32_t defined. An exponent of larger magnitude is
    // treated as non-integer, so with a negative base it ends in status 2.
    if (ay < 2147483647.0) {
        n = static_cast<int32_t>(y);
        integer = static_cast<double>(n) == y;
    }
    const bool odd = integer && (n & 1) != 0;
    const bool negate = x < 0.0 && odd;

    if (x < 0.0 && !integer) {
        st = 2;
        return missing;
    }
    if (ax == 1.0) return negate ? -1.0 : 1.0;
    if (ay >= 1.3407807929943e154) {
        // The power grows when the base's magnitude and the exponent point the same way: 2 to
        // 1e200 and 0.5 to -1e200 both overflow, while 0.5 to 1e200 goes to zero.
        if ((ax > 1.0) == (y > 0.0)) {
            st = 1;
            return missing;
        }
        return 0.0;
    }
    // The logarithm of the result, nudged slightly away from zero, decides overflow and underflow
    // before any power is computed. Results too small for a normal double become 0 with status 0.
    const double t = 1.0000000000000007 * y * std::log(ax);
    if (t >= 709.782712893384) {
        st = 1;
        return missing;
    }
    if (t <= -708.3964185) return 0.0;

    double result;
    // Moderate integer powers are built by repeated squaring. For exponent 10 (binary 1010) the
    // factors x^2 and x^8 are multiplied in. A negative exponent takes the reciprocal once at the
    // end, and the bound on t keeps the intermediate power far from overflow.
    if (integer && std::fabs(t) < 72.0873067782343) {
        uint32_t bits = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
        double square = ax;
        result = 1.0;
        while (bits != 0) {
            if (bits & 1u) result *= square;
            bits >>= 1;
            if (bits != 0) square *= square;
        }
        if (y < 0.0) result = 1.0 / result;
    } else {
        result = std::pow(ax, y);
    }
    return negate ? -result : result;
}

double scale_exponent(double x, int32_t n) {
    constexpr uint64_t kSign = 0x8000000000000000ull;
    constexpr uint64_t kExponent = 0x7FF0000000000000ull;
    constexpr uint64_t kFraction = 0x000FFFFFFFFFFFFFull;
    uint64_t b = bits_of(x);
    int64_t field = static_cast<int64_t>((b & kExponent) >> 52);
    if (field == 0x7FF) return x + x;  // infinities stay, NaNs stay NaN (quieted)
    if ((b & ~kSign) == 0) return x;   // either zero: n does not matter
    if (field == 0) {
        // Subnormal: make it normal first (exact), and account for the scaling.
        b = bits_of(x * 0x1p54);
        // The multiplication by 2^54 is taken back here, so the field may be negative. The
        // smallest subnormal, 2^-1074, becomes 2^-1020 with field 3, which gives -51.
        field = static_cast<int64_t>((b & kExponent) >> 52) - 54;
    }
    // The sum is formed in 64 bits, so even the extreme values of n cannot overflow it.
    const int64_t e = field + n;
    if (e >= 0x7FF) {
        // Overflows: the sign is kept and the overflow flag raised by the arithmetic.
        return std::copysign(DBL_MAX, x) * 2.0;
    }
    // A normal result needs only a new exponent field, with sign and fraction kept, and is exact:
    // 1.0 has field 1023, so n = 3 gives 1026, which is 8.0.
    if (e >= 1) return double_of((b & (kSign | kFraction)) | (static_cast<uint64_t>(e) << 52));
    // Subnormal or zero result. With the significand at exponent 0 (a value in [1, 2)),
    // the result is unit * 2^k. Stepping down by 2^-1000 is exact; the one remaining
    // multiplication by an exact power of two rounds once, as a direct scaling would.
    const double unit = double_of((b & (kSign | kFraction)) | (uint64_t{1023} << 52));
    // For x = 1.0 and n = -1074, e is -51 and k is -74; 2^-1000 times 2^-74 gives 2^-1074, the
    // smallest subnormal.
    int64_t k = e - 1023 + 1000;  // after the exact step; at most -23
    // Below 2^-1074 the result lies far under half the smallest subnormal whatever
    // k is, so it rounds the same way.
    if (k < -1074) k = -1074;
    const double power =
        k >= -1022 ? double_of(static_cast<uint64_t>(k + 1023) << 52) : double_of(uint64_t{1} << (k + 1074));
    return (unit * 0x1p-1000) * power;
}

int32_t invoke_method(ZDLVOBJ* object, const ZDLVCLASS* cls, int32_t number, int64_t count, void* items) {
    // Passing a class starts the lookup there instead of at the object's own class, for example to
    // reach a parent's method that the object's class overrides.
    if (!cls) cls = object ? object->cls : nullptr;
    for (; cls; cls = cls->parent) {
        if (!cls->buckets) continue;
        // Methods are chained in hash buckets chosen by the low bits of the number: with mask 7,
        // message 21 is in bucket 5. Different numbers can share a bucket, hence the comparison
        // below.
        const uint32_t index = static_cast<uint32_t>(number & cls->bucket_mask);
        for (const ZDLVMETHOD* m = cls->buckets[index]; m; m = m->next) {
            if (m->number != number) continue;
            // The context comes from the method entry, not from the object, and the object may be
            // null when a class was given.
            return m->op->function(object, m->context, m->op->operation, count, items);
        }
    }
    return DLV_NO_METHOD;
}

int64_t check_debug_hooks() { return 0; }
