#!/usr/bin/env python3
"""Writes host/dataset/shortest_tables.h: the 128-bit powers of five that the
shortest round-trip number writer (host/dataset/shortest.cpp) multiplies by.

  five[i]     = the top 125 bits of 5^i                       (i = 0 .. 325)
  inverse[q]  = floor(2^(bits(5^q) - 1 + 125) / 5^q) + 1        (q = 0 .. 341)

where bits(5^q) is the bit length of 5^q (1 for q = 0).  Exact integers throughout.
Run from the repository's top folder:  python3 tools/tables/shortest_tables.py
"""
import os

BITS = 125


def bits(q):
    return max(1, (5 ** q).bit_length())


def split(v):
    return v & ((1 << 64) - 1), v >> 64


lines = [
    "// Written by tools/tables/shortest_tables.py; do not edit.",
    "#pragma once",
    "",
    "#include <cstdint>",
    "",
    "namespace host::ds::shortest_tables {",
    "",
    "// The top 125 bits of 5^i, low word first.",
    "inline constexpr uint64_t kFive[326][2] = {",
]
for i in range(326):
    p = 5 ** i
    b = bits(i)
    v = p >> (b - BITS) if b >= BITS else p << (BITS - b)
    lo, hi = split(v)
    lines.append("    {%du, %du}," % (lo, hi))
lines += ["};", "", "// floor(2^(bits(5^q) - 1 + 125) / 5^q) + 1, low word first.", "inline constexpr uint64_t kInverse[342][2] = {"]
for q in range(342):
    v = (1 << (bits(q) - 1 + BITS)) // (5 ** q) + 1
    lo, hi = split(v)
    lines.append("    {%du, %du}," % (lo, hi))
lines += ["};", "", "}  // namespace host::ds::shortest_tables", ""]
out = os.path.join("host", "dataset", "shortest_tables.h")
with open(out, "w") as f:
    f.write("\n".join(lines))
print("wrote", out)
