// The CSV reader's plain rows: rows without quotes or carriage returns, each with
// the table's number of cells, split a run at a time into the offsets where their
// cells start, so that a block's cells can be read a column at a time by a loop
// fixed for the column's form. Also the exact reader of the number cells such a
// loop takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host::ds {

// The plain rows from offset `from` of the text [base, base + size): at most `most`
// rows, each without a quote or a carriage return, with exactly ncols cells (ncols
// - 1 commas) and not blank, the last one ended by a line feed or by the text's end.
// Returns how many; starts gets their cells' start offsets, row after row, then the
// offset one past the last row's end (its line feed, or the text's end), so that
// cell k of the run (k = row * ncols + column) lies from starts[k] to starts[k + 1]
// - 1. next: where the row after them starts. Stops before the first row that is
// not plain; 0 when that is the first (or the text from `from` is empty, or too
// large for 32-bit offsets).
size_t split_plain_rows(const char* base, size_t from, size_t size, size_t ncols, size_t most,
                        std::vector<uint32_t>& starts, size_t& next);

// A decimal number [+|-]digits[.digits][(e|E)[+|-]digits] filling [p, e) (digits
// before or after the point or both), read when the result is exact by a single
// rounding: at most 19 digits forming an integer m up to 2^53, times or over a power
// of ten up to 10^22. The double is then the one nearest to the text, the one any
// correctly rounding reader (std::from_chars) gives. False for any other text,
// which the general reader takes.
[[gnu::always_inline]] inline bool read_exact_decimal(const char* p, const char* e, double& value) {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const bool negative = p < e && *p == '-';
    if (p < e && (*p == '-' || *p == '+')) ++p;
    // the digits, with at most one point among them; m wraps past 19 digits, which
    // are refused
    uint64_t m = 0;
    const char* start = p;
    const char* point = nullptr;
    for (; p < e; ++p) {
        const unsigned d = static_cast<unsigned>(*p - '0');
        if (d < 10u) {
            m = m * 10 + d;
        } else if (*p == '.' && point == nullptr) {
            point = p;
        } else {
            break;
        }
    }
    const long digits = (p - start) - (point != nullptr);
    long scale = point != nullptr ? point + 1 - p : 0;
    if (digits == 0 || digits > 19) return false;
    if (p != e) [[unlikely]] {
        // an exponent
        if (*p != 'e' && *p != 'E') return false;
        ++p;
        const bool minus = p < e && *p == '-';
        if (p < e && (*p == '-' || *p == '+')) ++p;
        if (p == e) return false;
        long x = 0;
        for (; p < e; ++p) {
            const unsigned d = static_cast<unsigned>(*p - '0');
            if (d >= 10u) return false;
            if (x < 100000) x = x * 10 + d;
        }
        scale += minus ? -x : x;
    }
    if (m == 0) {
        value = negative ? -0.0 : 0.0;
        return true;
    }
    if (m > (uint64_t{1} << 53) || scale < -22 || scale > 22) return false;
    const double v = scale >= 0 ? static_cast<double>(m) * kPow10[scale] : static_cast<double>(m) / kPow10[-scale];
    value = negative ? -v : v;
    return true;
}

}  // namespace host::ds
