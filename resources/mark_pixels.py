#!/usr/bin/env python3
"""Writes the suites' marks as pixels, made from their PNG files, into a C++ source file.

    mark_pixels.py OUTPUT.cpp NAME=FILE.png [NAME=FILE.png ...]

Each mark becomes velt::hub::markPixels::NAME: its width, height and rows of premultiplied
pixels, top row first, each pixel as the framework holds an ARGB pixel in memory on a
little-endian processor (blue, green, red, alpha). The pixels are those the framework's PNG
decoder gives at run time, premultiplied as it premultiplies them (a zero alpha clears the
colour, else each channel becomes (channel * alpha + 0x7f) >> 8), so the hub draws straight
from them instead of decoding.
Only what the marks use is read: 8-bit RGBA, not interlaced; anything else is refused.
"""

import struct
import sys
import zlib


def decode_png(path):
    """Answers (width, height, straight RGBA bytes) of an 8-bit RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()

    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG file")

    pos, header, compressed = 8, None, bytearray()

    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos : pos + 8])
        body = data[pos + 8 : pos + 8 + length]
        pos += 12 + length

        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        elif kind == b"IEND":
            break

    if header is None:
        sys.exit(f"{path}: no header")

    width, height, depth, colour, _, _, interlace = header

    if depth != 8 or colour != 6 or interlace != 0:
        sys.exit(f"{path}: only 8-bit RGBA without interlacing is read (depth {depth}, colour type {colour}, interlace {interlace})")

    raw = zlib.decompress(bytes(compressed))
    stride = width * 4
    rows = bytearray(height * stride)
    previous = bytearray(stride)

    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        line = bytearray(raw[start + 1 : start + 1 + stride])

        if kind == 1:  # Sub
            for i in range(4, stride):
                line[i] = (line[i] + line[i - 4]) & 0xFF
        elif kind == 2:  # Up
            for i in range(stride):
                line[i] = (line[i] + previous[i]) & 0xFF
        elif kind == 3:  # Average
            for i in range(stride):
                left = line[i - 4] if i >= 4 else 0
                line[i] = (line[i] + ((left + previous[i]) >> 1)) & 0xFF
        elif kind == 4:  # Paeth
            for i in range(stride):
                a = line[i - 4] if i >= 4 else 0
                b = previous[i]
                c = previous[i - 4] if i >= 4 else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                predictor = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + predictor) & 0xFF
        elif kind != 0:
            sys.exit(f"{path}: unknown row filter {kind}")

        rows[y * stride : (y + 1) * stride] = line
        previous = line

    return width, height, rows


def premultiplied(rgba):
    out = bytearray(rgba)

    for i in range(0, len(out), 4):
        alpha = out[i + 3]

        if alpha == 0:
            out[i] = out[i + 1] = out[i + 2] = 0
        elif alpha < 0xFF:
            for c in range(3):
                out[i + c] = (out[i + c] * alpha + 0x7F) >> 8

    return out


def in_memory_order(rgba):
    """RGBA pixels as blue, green, red, alpha."""
    out = bytearray(rgba)
    out[0::4], out[2::4] = rgba[2::4], rgba[0::4]
    return out


def literal(data):
    """The bytes as C++ string literals of about 120 characters each."""
    pieces, line = [], []

    for byte in data:
        ch = chr(byte)
        line.append(ch if 32 <= byte < 127 and ch not in '"\\?' else "\\%03o" % byte)

        if len(line) >= 120:
            pieces.append('"' + "".join(line) + '"')
            line = []

    if line:
        pieces.append('"' + "".join(line) + '"')

    return "\n    ".join(pieces)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)

    output, marks = sys.argv[1], [arg.split("=", 1) for arg in sys.argv[2:]]
    parts = [
        "// Made by resources/mark_pixels.py from the marks' PNG files at build time.",
        '#include "hub/MarkPixels.h"',
        "",
        "namespace velt::hub::markPixels",
        "{",
    ]

    for name, path in marks:
        width, height, rgba = decode_png(path)
        pixels = in_memory_order(premultiplied(rgba))
        parts += [
            "namespace",
            "{",
            f"    alignas (16) const unsigned char {name}Pixels[{len(pixels)} + 1] =",
            f"    {literal(pixels)};",
            "}",
            "",
            f"const MarkPixels {name} {{ {name}Pixels, {width}, {height} }};",
            "",
        ]

    parts.append("}")

    with open(output, "w") as f:
        f.write("\n".join(parts) + "\n")


if __name__ == "__main__":
    main()
