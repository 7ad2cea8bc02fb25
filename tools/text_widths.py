#!/usr/bin/python3
"""Prints the advance widths of the printable ASCII characters of a TrueType font
(DejaVu Sans by default, the sans-serif font Debian's browsers draw the report's
graphs with) in thousandths of the font size, as the table the SVG writer uses to
measure its texts."""
import struct
import sys

path = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
data = open(path, "rb").read()
count = struct.unpack(">H", data[4:6])[0]
tables = {}
for k in range(count):
    tag, _, offset, length = struct.unpack(">4sIII", data[12 + 16 * k:28 + 16 * k])
    tables[tag.decode()] = (offset, length)
units = struct.unpack(">H", data[tables["head"][0] + 18:tables["head"][0] + 20])[0]
metrics = struct.unpack(">H", data[tables["hhea"][0] + 34:tables["hhea"][0] + 36])[0]
hmtx = tables["hmtx"][0]


def advance(glyph):
    g = min(glyph, metrics - 1)
    return struct.unpack(">H", data[hmtx + 4 * g:hmtx + 4 * g + 2])[0]


# the Unicode BMP subtable (format 4) of the character map
cmap = tables["cmap"][0]
subtables = struct.unpack(">H", data[cmap + 2:cmap + 4])[0]
sub = None
for k in range(subtables):
    platform, encoding, offset = struct.unpack(">HHI", data[cmap + 4 + 8 * k:cmap + 12 + 8 * k])
    if platform == 3 and encoding == 1:
        sub = cmap + offset
segs = struct.unpack(">H", data[sub + 6:sub + 8])[0] // 2
ends = struct.unpack(">%dH" % segs, data[sub + 14:sub + 14 + 2 * segs])
starts_at = sub + 16 + 2 * segs
starts = struct.unpack(">%dH" % segs, data[starts_at:starts_at + 2 * segs])
deltas = struct.unpack(">%dh" % segs, data[starts_at + 2 * segs:starts_at + 4 * segs])
ranges_at = starts_at + 4 * segs
ranges = struct.unpack(">%dH" % segs, data[ranges_at:ranges_at + 2 * segs])


def glyph_of(c):
    for k in range(segs):
        if starts[k] <= c <= ends[k]:
            if ranges[k] == 0:
                return (c + deltas[k]) & 0xFFFF
            at = ranges_at + 2 * k + ranges[k] + 2 * (c - starts[k])
            g = struct.unpack(">H", data[at:at + 2])[0]
            return (g + deltas[k]) & 0xFFFF if g else 0
    return 0


widths = [round(1000 * advance(glyph_of(c)) / units) for c in range(32, 127)]
for k in range(0, len(widths), 16):
    print("    " + ", ".join(str(w) for w in widths[k:k + 16]) + ",")
