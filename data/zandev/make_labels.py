#!/usr/bin/env python3
"""Writes the demo carts' labels (labels/NAME.txt) from screens of the demos themselves.

The screens come from the console's cart tests, which install the demos, run each one headless
with the same presses for 180 steps and, with KQ_CART_SHOTS set to a folder, save four of its
screens side by side as NAME.png (steps 15, 60, 120 and 179):

  KQ_CART_SHOTS=/tmp/shots build/asan/bin/kq_shell_tests --gtest_filter='Installed/Demos.*'
  data/zandev/make_labels.py /tmp/shots
  data/zandev/make_carts.py

A label is the third of those screens, 128 rows of 128 hex digits (the colours 0-15), the form
of a text cart's __label__ section; make_carts.py puts it in the cart.
"""
import pathlib
import struct
import sys
import zlib

HERE = pathlib.Path(__file__).resolve().parent
SHOT = 2  # the screen of step 120: each demo is well under way


def palette():
    colours = []
    for line in (HERE / "palette.txt").read_text().splitlines():
        if line.startswith("#"):
            colours.append(tuple(int(line[i:i + 2], 16) for i in (1, 3, 5)))
    return colours[:16]


def read_png(path):
    """(width, height, rows of (r, g, b)) of an 8-bit truecolour or indexed PNG."""
    data = path.read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, idat, plte = 8, b"", []
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
        elif kind == b"PLTE":
            plte = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat += body
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]
    bits = depth * channels
    stride = (w * bits + 7) // 8
    bpp = max(1, bits // 8)
    raw = zlib.decompress(idat)
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        pixels = []
        for x in range(w):
            if ctype == 3:
                bit = x * depth
                index = (line[bit // 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1)
                pixels.append(plte[index])
            elif ctype in (2, 6):
                pixels.append(tuple(line[x * channels:x * channels + 3]))
            else:
                pixels.append((line[x * channels],) * 3)
        rows.append(pixels)
    return w, h, rows


def label_rows(path, colours):
    w, h, rows = read_png(path)
    if w < 128 * (SHOT + 1) or h != 128:
        raise ValueError(f"{path}: not a strip of screens")
    out = []
    for y in range(128):
        row = ""
        for x in range(128):
            rgb = rows[y][SHOT * 128 + x]
            near = min(range(16), key=lambda i: sum((a - b) ** 2 for a, b in zip(rgb, colours[i])))
            row += "%x" % near
        out.append(row)
    return out


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    shots = pathlib.Path(sys.argv[1])
    colours = palette()
    (HERE / "labels").mkdir(exist_ok=True)
    for line in (HERE / "demos.txt").read_text().splitlines():
        if not line.startswith("file "):
            continue
        name = pathlib.Path(line.split()[2]).name.split(".")[0]
        rows = label_rows(shots / (name + ".png"), colours)
        (HERE / "labels" / (name + ".txt")).write_text("\n".join(rows) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
