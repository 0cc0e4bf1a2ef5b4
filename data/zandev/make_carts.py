#!/usr/bin/env python3
"""Writes the demo and game carts that have pictures, a map or sound from their sources.

Each source in cartsrc/ is a Python file that defines:

  OUT      the cart it makes, relative to this folder (demos/NAME.kq or preload/gameN.kq)
  CODE     the cart's Lua code
  SPRITES  {n: text}: sprite n as 8 rows of 8 characters, a hex digit a colour and '.' 0;
           a taller or wider picture (rows or columns in multiples of 8) covers the sprites
           to the right and below
  FLAGS    {n: byte}: the flags of sprite n
  MAP      (legend, rows, [x, y]): each row a string, each character a cell: the legend maps
           characters to sprite numbers ('.' and ' ' are 0); the rows start at cell x, y
           (0, 0 when left out)
  SFX      {n: dict(speed=, notes=, wave=, vol=, fx=, loop=(start, end))}: notes are tokens
           such as "c3", "d#2" or "." (a rest), each optionally followed by "/" and three
           digits (waveform, volume, effect) that replace the sfx's own for that note
  MUSIC    [(flags, [sfx or None] * 4)]: pattern flags 1 loop start, 2 loop back, 4 stop
  LABEL    dict(sky=, ground=, stars=, sprites=[(n, x, y, scale)]): the cart's label, 128x128:
           a sky colour above a ground colour (from row 96), a few stars of that colour in the
           sky, and the cart's own sprites drawn at x, y, each pixel scale x scale (colour 0
           lets the picture behind show); or the name of a file in labels/ holding the label
           as 128 rows of 128 hex digits (a screen of the cart, written by make_labels.py)

Every name but OUT and CODE may be left out. Run without arguments to write every cart;
with --check it writes nothing and fails when a cart on disk differs from its source.
"""
import pathlib
import runpy
import sys

HERE = pathlib.Path(__file__).resolve().parent
HEADER = "zandev cartridge // https://www.zandev.net\nversion 43\n"
NOTES = {"c": 0, "c#": 1, "d": 2, "d#": 3, "e": 4, "f": 5, "f#": 6, "g": 7, "g#": 8, "a": 9, "a#": 10, "b": 11}


def sheet(sprites):
    pixels = [[0] * 128 for _ in range(128)]
    for n, art in sprites.items():
        rows = [r for r in art.strip("\n").split("\n")]
        x0, y0 = n % 16 * 8, n // 16 * 8
        for y, row in enumerate(rows):
            for x, ch in enumerate(row.strip()):
                pixels[y0 + y][x0 + x] = 0 if ch == "." else int(ch, 16)
    return pixels


def label(spec, pixels):
    sky, ground, star = spec["sky"], spec["ground"], spec.get("stars")
    art = [[sky if y < 96 else ground for _ in range(128)] for y in range(128)]
    if star is not None:
        for i in range(24):
            x, y = (i * 53 + 7) % 128, (i * 29 + 3) % 90
            art[y][x] = star
    for n, x0, y0, scale in spec["sprites"]:
        sx, sy = n % 16 * 8, n // 16 * 8
        for y in range(8):
            for x in range(8):
                c = pixels[sy + y][sx + x]
                if not c:
                    continue
                for dy in range(scale):
                    for dx in range(scale):
                        if 0 <= y0 + y * scale + dy < 128 and 0 <= x0 + x * scale + dx < 128:
                            art[y0 + y * scale + dy][x0 + x * scale + dx] = c
    return ["".join("%x" % c for c in row) + "\n" for row in art] + ["\n"]


def label_file(name):
    rows = (HERE / "labels" / name).read_text().split()
    if len(rows) != 128 or any(len(r) != 128 for r in rows):
        raise ValueError(name + ": a label is 128 rows of 128 hex digits")
    return [r + "\n" for r in rows] + ["\n"]


def note(token, wave, vol, fx):
    if "/" in token:
        token, digits = token.split("/")
        wave, vol, fx = int(digits[0]), int(digits[1]), int(digits[2])
    if token == ".":
        return (0, 0, 0, 0)
    name, octave = token[:-1], int(token[-1])
    pitch = 12 * octave + NOTES[name]
    if pitch > 63:
        raise ValueError(token + ": the highest note is d#5")
    return (pitch, wave, vol, fx)


def sfx_line(s):
    notes = [note(t, s.get("wave", 0), s.get("vol", 5), s.get("fx", 0)) for t in s["notes"].split()]
    if len(notes) > 32:
        raise ValueError("an sfx holds 32 notes")
    notes += [(0, 0, 0, 0)] * (32 - len(notes))
    start, end = s.get("loop", (0, 0))
    return "00%02x%02x%02x" % (s["speed"], start, end) + "".join("%02x%x%x%x" % n for n in notes)


def build(src):
    d = runpy.run_path(str(src))
    out = [HEADER, "__lua__\n", d["CODE"].strip("\n") + "\n"]
    pixels = sheet(d.get("SPRITES", {}))
    if d.get("SPRITES"):
        last = max(y for y in range(128) if any(pixels[y]))
        out.append("__gfx__\n")
        out += ["".join("%x" % p for p in pixels[y]) + "\n" for y in range(last + 1)]
    if d.get("LABEL"):
        out.append("__label__\n")
        out += label_file(d["LABEL"]) if isinstance(d["LABEL"], str) else label(d["LABEL"], pixels)
    if d.get("FLAGS"):
        flags = [0] * 256
        for n, f in d["FLAGS"].items():
            flags[n] = f
        out.append("__gff__\n")
        out += ["".join("%02x" % f for f in flags[r * 128:(r + 1) * 128]) + "\n" for r in range(2)]
    if d.get("MAP"):
        legend, rows, *at = d["MAP"]
        x0, y0 = at[0] if at else (0, 0)
        cells = [[0] * 128 for _ in range(32)]
        for y, row in enumerate(rows):
            for x, ch in enumerate(row):
                if ch not in ". ":
                    cells[y0 + y][x0 + x] = legend[ch]
        last = max(y for y in range(32) if any(cells[y]))
        out.append("__map__\n")
        out += ["".join("%02x" % c for c in cells[y]) + "\n" for y in range(last + 1)]
    if d.get("SFX"):
        sfx = d["SFX"]
        out.append("__sfx__\n")
        for n in range(max(sfx) + 1):
            out.append(sfx_line(sfx[n]) + "\n" if n in sfx else "00100000" + "00000" * 32 + "\n")
    if d.get("MUSIC"):
        out.append("__music__\n")
        for flags, channels in d["MUSIC"]:
            ch = [0x41 + i if c is None else c for i, c in enumerate(channels)]
            out.append("%02x %02x%02x%02x%02x\n" % (flags, *ch))
        out.append("\n")
    return d["OUT"], "".join(out)


def main():
    check = "--check" in sys.argv[1:]
    stale = []
    for src in sorted((HERE / "cartsrc").glob("*.py")):
        name, text = build(src)
        path = HERE / name
        if check:
            if not path.exists() or path.read_text() != text:
                stale.append(name)
        else:
            path.write_text(text)
    if stale:
        print("out of date (run make_carts.py): " + " ".join(stale))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
