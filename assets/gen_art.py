#!/usr/bin/env python3
"""Writes the cat frames and the program icon as BMP files from the text pixel maps in src/.

Pixel maps have one character per pixel and one line per row, top row first. A palette file
gives each character its colour, one "char red green blue [note]" line each; lines starting
with "#" and blank lines are skipped. The order of the palette lines is the order of the
palette entries in the BMP.

The cat is drawn as a shared head (rows 0-23, cat_head.txt) over a lower half per pose.
Frame C is frame B's lower half mirrored left to right, so the head must be drawn so that the
body joins it the same way from either side.

    gen_art.py                    write cat_a.bmp, cat_b.bmp, cat_c.bmp, icon.bmp beside this file,
                                  and the desktop icon (icons/: PNGs with transparency, an SVG)
    gen_art.py --preview out.png  also write the frames enlarged side by side
    gen_art.py --check            write nothing; fail if a committed file differs from its source

The desktop icon is the program icon with its background (".") left transparent: an SVG of its
pixels, and PNGs at the icon theme's sizes, each target pixel the area-weighted average of the
pixels it covers (so 64 px and up are the pixels enlarged, 16 to 24 px the cat reduced).
"""

import argparse
import pathlib
import struct
import sys
import zlib

HERE = pathlib.Path(__file__).resolve().parent
SRC = HERE / "src"

CAT_WIDTH, CAT_HEIGHT, HEAD_ROWS = 36, 47, 24
ICON_SIZE = 32
DESKTOP_ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
TRANSPARENT = "."
PIXELS_PER_METRE = 3780  # 96 dots per inch


class ArtError(Exception):
    pass


def read_palette(path):
    colours = {}
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split()
        if len(fields) < 4 or len(fields[0]) != 1:
            raise ArtError(f"{path}:{number}: expected 'char red green blue'")
        rgb = tuple(int(v) for v in fields[1:4])
        if any(not 0 <= v <= 255 for v in rgb):
            raise ArtError(f"{path}:{number}: colour value out of 0..255")
        if fields[0] in colours:
            raise ArtError(f"{path}:{number}: '{fields[0]}' defined twice")
        colours[fields[0]] = rgb
    return colours


def read_map(path, width, height, palette):
    rows = path.read_text(encoding="utf-8").splitlines()
    if len(rows) != height:
        raise ArtError(f"{path}: {len(rows)} rows, expected {height}")
    for number, row in enumerate(rows, 1):
        if len(row) != width:
            raise ArtError(f"{path}:{number}: {len(row)} pixels, expected {width}")
        unknown = set(row) - set(palette)
        if unknown:
            raise ArtError(f"{path}:{number}: characters not in the palette: {sorted(unknown)}")
    return rows


def bmp_bytes(rows, palette, bits):
    """An uncompressed bottom-up BMP with a BITMAPINFOHEADER and a full 2**bits palette."""
    entries = 1 << bits
    if len(palette) > entries:
        raise ArtError(f"{len(palette)} colours do not fit in {bits} bits")
    index = {char: i for i, char in enumerate(palette)}
    width, height = len(rows[0]), len(rows)
    stride = (width * bits + 31) // 32 * 4
    pixels = bytearray()
    for row in reversed(rows):
        line = bytearray(stride)
        for x, char in enumerate(row):
            if bits == 8:
                line[x] = index[char]
            else:
                line[x // 2] |= index[char] << (4 if x % 2 == 0 else 0)
        pixels += line
    colour_table = bytearray(4 * entries)
    for i, (red, green, blue) in enumerate(palette.values()):
        colour_table[4 * i : 4 * i + 4] = bytes((blue, green, red, 0))
    offset = 14 + 40 + len(colour_table)
    info = struct.pack(
        "<IiiHHIIiiII",
        40, width, height, 1, bits, 0, len(pixels),
        PIXELS_PER_METRE, PIXELS_PER_METRE, entries, 0,
    )
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return header + info + bytes(colour_table) + bytes(pixels)


def cat_frames():
    palette = read_palette(SRC / "cat.pal")
    head = read_map(SRC / "cat_head.txt", CAT_WIDTH, HEAD_ROWS, palette)
    lower_rows = CAT_HEIGHT - HEAD_ROWS
    lower_a = read_map(SRC / "cat_a_lower.txt", CAT_WIDTH, lower_rows, palette)
    lower_b = read_map(SRC / "cat_b_lower.txt", CAT_WIDTH, lower_rows, palette)
    lower_c = [row[::-1] for row in lower_b]
    frames = {"a": head + lower_a, "b": head + lower_b, "c": head + lower_c}
    return palette, frames


def icon():
    palette = read_palette(SRC / "icon.pal")
    return palette, read_map(SRC / "icon.txt", ICON_SIZE, ICON_SIZE, palette)


def png_bytes(pixels):
    """An 8-bit PNG of a list of rows of (red, green, blue) or (red, green, blue, alpha) tuples."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    colour_type = {3: 2, 4: 6}[len(pixels[0][0])]
    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in pixels)
    ihdr = struct.pack(">IIBBBBB", len(pixels[0]), len(pixels), 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def coverage(source, target):
    """For each target pixel, the (source pixel, covered fraction of it) pairs along one axis."""
    spans = []
    for t in range(target):
        start, end = t * source / target, (t + 1) * source / target
        pairs = []
        s = int(start)
        while s < end and s < source:
            overlap = min(end, s + 1) - max(start, s)
            if overlap > 1e-9:
                pairs.append((s, overlap))
            s += 1
        spans.append(pairs)
    return spans


def scaled_icon(rows, palette, size):
    """The icon at size x size, transparent where the background is, averaged by area."""
    spans = coverage(len(rows), size)
    area = (len(rows) / size) ** 2
    out = []
    for ty in range(size):
        line = []
        for tx in range(size):
            alpha = red = green = blue = 0.0
            for sy, wy in spans[ty]:
                for sx, wx in spans[tx]:
                    char = rows[sy][sx]
                    if char == TRANSPARENT:
                        continue
                    weight = wx * wy
                    r, g, b = palette[char]
                    alpha += weight
                    red += r * weight
                    green += g * weight
                    blue += b * weight
            if alpha <= 0:
                line.append((0, 0, 0, 0))
            else:
                line.append((round(red / alpha), round(green / alpha), round(blue / alpha),
                             round(255 * min(alpha / area, 1.0))))
        out.append(line)
    return out


def icon_svg(rows, palette):
    """The icon's pixels as one crisp-edged path per colour, on a transparent background."""
    size = len(rows)
    paths = []
    for char, (red, green, blue) in palette.items():
        if char == TRANSPARENT:
            continue
        runs = []
        for y, row in enumerate(rows):
            x = 0
            while x < size:
                if row[x] != char:
                    x += 1
                    continue
                start = x
                while x < size and row[x] == char:
                    x += 1
                runs.append(f"M{start} {y}h{x - start}v1h-{x - start}z")
        if runs:
            paths.append(f'  <path fill="#{red:02x}{green:02x}{blue:02x}" d="{"".join(runs)}"/>')
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" '
            f'viewBox="0 0 {size} {size}" shape-rendering="crispEdges">\n'
            "  <title>Tamutoki</title>\n" + "\n".join(paths) + "\n</svg>\n").encode()


def desktop_icons(rows, palette):
    files = {f"icons/tamutoki-{size}.png": png_bytes(scaled_icon(rows, palette, size))
             for size in DESKTOP_ICON_SIZES}
    files["icons/tamutoki.svg"] = icon_svg(rows, palette)
    return files


def preview(images, scale, gap=2, backdrop=(212, 208, 200)):
    """Images side by side, each enlarged by scale, on a grey backdrop so white edges show."""
    height = max(len(rows) for rows, _ in images) * scale + 2 * gap * scale
    width = sum(len(rows[0]) * scale + gap * scale for rows, _ in images) + gap * scale
    canvas = [[backdrop] * width for _ in range(height)]
    left = gap * scale
    for rows, palette in images:
        for y, row in enumerate(rows):
            for x, char in enumerate(row):
                for dy in range(scale):
                    line = canvas[gap * scale + y * scale + dy]
                    line[left + x * scale : left + (x + 1) * scale] = [palette[char]] * scale
        left += len(rows[0]) * scale + gap * scale
    return png_bytes(canvas)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=pathlib.Path, default=HERE, help="directory for the BMPs")
    parser.add_argument("--preview", type=pathlib.Path, help="also write an enlarged PNG here")
    parser.add_argument("--scale", type=int, default=8)
    parser.add_argument("--with-icon", action="store_true", help="put the icon in the preview")
    parser.add_argument("--check", action="store_true", help="compare instead of writing")
    args = parser.parse_args()
    try:
        cat_palette, frames = cat_frames()
        icon_palette, icon_rows = icon()
    except (ArtError, OSError, ValueError) as error:
        sys.exit(f"gen_art: {error}")
    images = {f"cat_{name}.bmp": bmp_bytes(rows, cat_palette, 8) for name, rows in frames.items()}
    images["icon.bmp"] = bmp_bytes(icon_rows, icon_palette, 4)
    images.update(desktop_icons(icon_rows, icon_palette))
    if args.check:
        stale = [name for name, data in images.items()
                 if not (args.out / name).is_file() or (args.out / name).read_bytes() != data]
        if stale:
            sys.exit(f"gen_art: out of date with src/, run gen_art.py: {', '.join(stale)}")
        return
    for name, data in images.items():
        (args.out / name).parent.mkdir(parents=True, exist_ok=True)
        (args.out / name).write_bytes(data)
    if args.preview:
        images = [(frames[name], cat_palette) for name in "abc"]
        if args.with_icon:
            images.append((icon_rows, icon_palette))
        args.preview.write_bytes(preview(images, args.scale))


if __name__ == "__main__":
    main()
