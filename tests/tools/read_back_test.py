#!/usr/bin/env python3
"""read_back.py on files made here: each form whole is read with its fields, and each with one
header field wrong (a size past or short of the file, a checksum, a count) is refused."""

import io
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import wave
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
READER = os.path.join(HERE, "read_back.py")


def wav():
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(22050)
        w.writeframes(b"\x01\x00" * 10)
    return out.getvalue()


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(w=3, h=2):
    rows = b"".join(b"\x00" + b"\x10\x20\x30\xff" * w for _ in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def gif():
    screen = b"GIF89a" + struct.pack("<HHBBB", 4, 2, 0x80, 0, 0) + b"\x00" * 6
    control = b"\x21\xf9\x04\x00\x03\x00\x00\x00"
    image = b"\x2c" + struct.pack("<HHHHB", 0, 0, 4, 2, 0) + b"\x02\x02\x44\x01\x00"
    return screen + control + image + b"\x3b"


def tga():
    return struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 2, 2, 32, 0) + b"\x01" * 16


def bmp():
    row = 12  # 3 pixels of 3 bytes, padded to 4
    return (b"BM" + struct.pack("<IHHI", 54 + 2 * row, 0, 0, 54) +
            struct.pack("<IiiHHIIiiII", 40, 3, 2, 1, 24, 0, 2 * row, 2834, 2834, 0, 0) + b"\x07" * 2 * row)


def zipped():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("a/b.txt", "hello " * 20)
    return out.getvalue()


def html():
    return b'<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><script src="g.js?k=1"></script></body></html>'


def at(data, offset, packed):
    return data[:offset] + packed + data[offset + len(packed):]


class ReadBack(unittest.TestCase):
    def read(self, form, data):
        with tempfile.NamedTemporaryFile(suffix="." + form, delete=False) as f:
            f.write(data)
        try:
            r = subprocess.run([sys.executable, READER, form, f.name], capture_output=True, text=True)
        finally:
            os.unlink(f.name)
        fields = dict(line.split("=", 1) for line in r.stdout.splitlines())
        return r.returncode, fields, r.stderr

    def test_whole_files_give_their_fields(self):
        cases = [
            ("wav", wav(), {"riff_size": "56", "channels": "1", "sample_width": "2", "rate": "22050", "frames": "10"}),
            ("png", png(), {"width": "3", "height": "2", "depth": "8", "colour_type": "6"}),
            ("gif", gif(), {"version": "89a", "width": "4", "height": "2", "colours": "2", "frames": "1",
                            "delays": "3"}),
            ("tga", tga(), {"image_type": "2", "width": "2", "height": "2", "depth": "32"}),
            ("bmp", bmp(), {"file_size": "78", "width": "3", "height": "2", "bits": "24", "image_size": "24"}),
            ("zip", zipped(), {"entries": "1", "names": "a/b.txt"}),
            ("html", html(), {"doctype": "DOCTYPE html", "charset": "utf-8", "scripts": "g.js?k=1"}),
        ]
        for form, data, want in cases:
            with self.subTest(form):
                code, fields, err = self.read(form, data)
                self.assertEqual(code, 0, err)
                for name, value in want.items():
                    self.assertEqual(fields.get(name), value, name)

    def test_a_wrong_field_is_refused(self):
        w, p, b, g = wav(), png(), bmp(), gif()
        z = zipped()
        central = z.rfind(b"PK\x01\x02")
        cases = [
            ("wav", "RIFF size 8 too large", at(w, 4, struct.pack("<I", len(w))), "RIFF size"),
            ("wav", "RIFF size 1 short", at(w, 4, struct.pack("<I", len(w) - 9)), "RIFF size"),
            ("wav", "data size past the end", at(w, 40, struct.pack("<I", 22)), "past the file's end"),
            ("wav", "byte rate", at(w, 28, struct.pack("<I", 22050)), "byte rate"),
            ("png", "IHDR width", at(p, 16, struct.pack(">I", 4)), "checksum"),
            ("png", "IHDR width with its checksum",
             p[:8] + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 2, 8, 6, 0, 0, 0)) + p[33:], "pixels hold"),
            ("png", "a chunk's length", at(p, 33, struct.pack(">I", 1000)), "past the file's end"),
            ("gif", "screen width", at(g, 6, struct.pack("<H", 3)), "outside the screen"),
            ("gif", "no trailer", g[:-1], "no trailer"),
            ("tga", "width", at(tga(), 12, struct.pack("<H", 3)), "header needs"),
            ("bmp", "file size 8 too large", at(b, 2, struct.pack("<I", len(b) + 8)), "file size field"),
            ("bmp", "height", at(b, 22, struct.pack("<i", 3)), "do not end the file"),
            ("bmp", "image size", at(b, 34, struct.pack("<I", 4)), "image size field"),
            ("zip", "an entry's checksum", at(z, central + 16, b"\x00\x00\x00\x00"), "checksum"),
            ("html", "a script left open", b"<html><body><script src='a.js'></body></html>", "left open"),
        ]
        for form, what, data, why in cases:
            with self.subTest(form + ": " + what):
                code, _, err = self.read(form, data)
                self.assertEqual(code, 1)
                self.assertIn(why, err)


if __name__ == "__main__":
    unittest.main()
