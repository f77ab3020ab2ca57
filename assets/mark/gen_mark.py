#!/usr/bin/env python3
"""Writes mark.bmp (32 x 32, 4 bits per pixel) from the pixel map mark.txt beside it."""

import pathlib
import struct
import sys

# The 16 colours of the classic 4-bit palette, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
SIZE = 32


def read_map(path):
    legend, rows = {}, []
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.startswith("# legend "):
            char, index = line.split()[2:4]
            legend[char] = int(index)
        elif line and not line.startswith("#"):
            rows.append(line)
    if len(rows) != SIZE or any(len(r) != SIZE for r in rows):
        sys.exit(f"{path}: the map must be {SIZE} rows of {SIZE} characters")
    unknown = {c for r in rows for c in r} - legend.keys()
    if unknown:
        sys.exit(f"{path}: characters without a legend: {''.join(sorted(unknown))}")
    return [[legend[c] for c in r] for r in rows]


def bmp_bytes(pixels):
    row_bytes = SIZE // 2  # two pixels per byte; 16 bytes is already a multiple of 4
    image = b"".join(
        bytes((row[x] << 4) | row[x + 1] for x in range(0, SIZE, 2)) for row in reversed(pixels)
    )
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 4, 0, row_bytes * SIZE, 3780, 3780,
                       16, 0)
    header = struct.pack("<2sIHHI", b"BM", offset + len(image), 0, 0, offset)
    return header + info + palette + image


def main():
    here = pathlib.Path(__file__).resolve().parent
    (here / "mark.bmp").write_bytes(bmp_bytes(read_map(here / "mark.txt")))


if __name__ == "__main__":
    main()
