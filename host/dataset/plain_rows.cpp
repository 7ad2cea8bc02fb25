// Plain rows split sixteen bytes at a time: the commas, line feeds, quotes and
// carriage returns of each stretch found at once, then taken in order.
#include "host/dataset/plain_rows.h"

#include <bit>
#include <cstring>
#include <limits>

#if defined(__SSE2__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace host::ds {

namespace {

// The commas and line feeds (delim), the line feeds alone (lf) and the quotes and
// carriage returns (bad) among the 16 bytes at p, a bit a byte; p has n bytes left
// (bytes beyond them are none of these).
inline void stops_of(const char* p, size_t n, unsigned& delim, unsigned& lf, unsigned& bad) {
#if defined(__SSE2__) && defined(__x86_64__)
    __m128i v;
    if (n >= 16) {
        v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else {
        alignas(16) char last[16] = {};
        std::memcpy(last, p, n);
        v = _mm_load_si128(reinterpret_cast<const __m128i*>(last));
    }
    const __m128i is_lf = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
    lf = static_cast<unsigned>(_mm_movemask_epi8(is_lf));
    delim = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(is_lf, _mm_cmpeq_epi8(v, _mm_set1_epi8(',')))));
    bad = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')))));
#else
    delim = lf = bad = 0;
    for (size_t b = 0; b < n && b < 16; ++b) {
        const char c = p[b];
        if (c == '\n') lf |= 1u << b;
        if (c == '\n' || c == ',') delim |= 1u << b;
        if (c == '"' || c == '\r') bad |= 1u << b;
    }
#endif
}

}  // namespace

size_t split_plain_rows(const char* base, size_t from, size_t size, size_t ncols, size_t most,
                        std::vector<uint32_t>& starts, size_t& next) {
    next = from;
    if (from >= size || size >= std::numeric_limits<uint32_t>::max() || ncols == 0 || most == 0) return 0;
    if (starts.size() < most * ncols + 1) starts.resize(most * ncols + 1);
    uint32_t* out = starts.data();
    size_t k = 0, rows = 0, commas = 0, row_start = from;
    out[k++] = static_cast<uint32_t>(from);
    for (size_t at = from; at < size; at += 16) {
        unsigned delim, lf, bad;
        stops_of(base + at, size - at, delim, lf, bad);
        if (bad) delim &= (bad & (0u - bad)) - 1;  // the stops before the first quote or carriage return
        while (delim) {
            const unsigned b = static_cast<unsigned>(std::countr_zero(delim));
            delim &= delim - 1;
            const size_t q = at + b;
            out[k++] = static_cast<uint32_t>(q + 1);
            if ((lf >> b) & 1u) {
                // a row with too few cells, or a blank line, ends the run
                if (commas != ncols - 1 || q == row_start) return rows;
                ++rows;
                row_start = next = q + 1;
                commas = 0;
                if (rows == most) return rows;
            } else if (++commas == ncols) {
                return rows;  // a row with too many cells
            }
        }
        // the row holding the quote or carriage return ends the run
        if (bad) return rows;
    }
    // the text's last row, without a line feed
    if (row_start < size && commas == ncols - 1) {
        out[k] = static_cast<uint32_t>(size + 1);
        ++rows;
        next = size;
    }
    return rows;
}

}  // namespace host::ds
