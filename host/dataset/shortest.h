// The shortest text of a finite double that reads back to the same value: the
// fewest significant digits that round-trip (of those, the nearest to the value,
// ties to the even digit), written in fixed notation when that is no longer than
// the exponent form (1e+22, 1.5e-07), else in the exponent form.  The same bytes
// as std::to_chars(first, last, value) with no format, in a fraction of its time.
#pragma once

namespace host::ds {

// The room write_shortest needs at out: the text is at most 24 characters, and
// the bytes after it up to this many may be overwritten on the way.
constexpr int kShortestRoom = 40;

// Writes v (finite, any sign, zero included) at out; returns the end.  out must
// have room for kShortestRoom characters.
char* write_shortest(char* out, double v);

}  // namespace host::ds
