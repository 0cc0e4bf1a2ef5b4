#!/usr/bin/env python3
"""A file that the machines write for other programs, read back by readers that share no code
with them (Python's wave, zipfile, struct and zlib):

    read_back.py FORM PATH...        (FORM: wav, png, gif, tga, bmp, zip, html)

prints, after a line "file=PATH" for each file, the form's header fields as "name=value" lines,
or "refused=" and the reason when the file contradicts itself (the status is then 1): a size field that is not the file's, a chunk
whose checksum or length is wrong, a picture whose pixels do not fill what its header declares,
an archive entry whose checksum fails. The tests compare the fields with what they wrote."""

import html.parser
import os
import struct
import sys
import wave
import zipfile
import zlib


class Refused(Exception):
    pass


def need(condition, why):
    if not condition:
        raise Refused(why)


def read_wav(path, data):
    need(data[:4] == b"RIFF" and data[8:12] == b"WAVE", "no RIFF WAVE header")
    (riff_size,) = struct.unpack_from("<I", data, 4)
    need(riff_size == len(data) - 8, f"RIFF size {riff_size}, but the file holds {len(data) - 8} bytes after it")
    # the chunks after the form type, each an even number of bytes
    at, chunks = 12, {}
    while at + 8 <= len(data):
        name, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        need(at + 8 + size <= len(data), f"chunk {name!r} of {size} bytes runs past the file's end")
        chunks[name.decode("latin-1")] = (at + 8, size)
        at += 8 + size + (size & 1)
    need(at == len(data), f"{len(data) - at} bytes after the last chunk")
    need("fmt " in chunks and "data" in chunks, "no fmt or data chunk")
    fmt_at, fmt_size = chunks["fmt "]
    form, channels, rate, byte_rate, align, bits = struct.unpack_from("<HHIIHH", data, fmt_at)
    need(byte_rate == rate * align and align == channels * bits // 8, "byte rate or block size contradicts the format")
    with wave.open(path, "rb") as w:
        need(w.getnframes() * align == chunks["data"][1], "the data chunk is not whole frames")
        return {"riff_size": riff_size, "format": form, "fmt_size": fmt_size, "channels": w.getnchannels(),
                "sample_width": w.getsampwidth(), "rate": w.getframerate(), "byte_rate": byte_rate,
                "frames": w.getnframes()}


PNG_CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def read_png(path, data):
    need(data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature")
    at, chunks, idat = 8, [], b""
    while at < len(data):
        need(at + 12 <= len(data), "a chunk cut short")
        (size,) = struct.unpack_from(">I", data, at)
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + size]
        need(len(body) == size and at + 12 + size <= len(data), f"chunk {kind!r} runs past the file's end")
        (crc,) = struct.unpack_from(">I", data, at + 8 + size)
        need(crc == zlib.crc32(kind + body), f"chunk {kind!r}: checksum {crc:08x}, computed {zlib.crc32(kind + body):08x}")
        chunks.append(kind.decode("latin-1"))
        if kind == b"IHDR":
            need(size == 13, "IHDR is not 13 bytes")
            width, height, depth, colour, method, filt, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + size
    need(chunks and chunks[0] == "IHDR" and chunks[-1] == "IEND", "IHDR is not first or IEND not last")
    need(interlace == 0, "interlaced")
    row = (width * PNG_CHANNELS[colour] * depth + 7) // 8
    pixels = zlib.decompress(idat)
    need(len(pixels) == height * (1 + row), f"the pixels hold {len(pixels)} bytes, the header needs {height * (1 + row)}")
    need(all(pixels[y * (1 + row)] <= 4 for y in range(height)), "a row's filter type is past 4")
    return {"width": width, "height": height, "depth": depth, "colour_type": colour, "compression": method,
            "filter": filt, "interlace": interlace, "chunks": ",".join(chunks)}


def read_gif(path, data):
    need(data[:6] in (b"GIF87a", b"GIF89a"), "no GIF signature")
    width, height, flags = struct.unpack_from("<HHB", data, 6)
    at = 13
    colours = 2 << (flags & 7) if flags & 0x80 else 0
    at += 3 * colours
    frames, delays, loops = 0, [], "none"

    def sub_blocks(at):
        while True:
            need(at < len(data), "sub-blocks run past the file's end")
            size = data[at]
            if size == 0:
                return at + 1
            at += 1 + size

    while True:
        need(at < len(data), "no trailer")
        kind = data[at]
        if kind == 0x3B:
            need(at == len(data) - 1, f"{len(data) - at - 1} bytes after the trailer")
            break
        if kind == 0x21:
            label = data[at + 1]
            if label == 0xF9:
                need(data[at + 2] == 4, "a graphic control block is not 4 bytes")
                delays.append(struct.unpack_from("<H", data, at + 4)[0])
            elif label == 0xFF and data[at + 3:at + 14] == b"NETSCAPE2.0":
                loops = struct.unpack_from("<H", data, at + 16)[0]
            at = sub_blocks(at + 2)
        elif kind == 0x2C:
            x, y, w, h, local = struct.unpack_from("<HHHHB", data, at + 1)
            need(x + w <= width and y + h <= height, f"frame {frames} ({x},{y} {w}x{h}) lies outside the screen")
            at += 10 + (3 * (2 << (local & 7)) if local & 0x80 else 0)
            need(at < len(data) and 2 <= data[at] <= 8, "bad minimum code size")
            at = sub_blocks(at + 1)
            frames += 1
        else:
            raise Refused(f"block {kind:#x} at byte {at}")
    return {"version": data[3:6].decode(), "width": width, "height": height, "colours": colours, "frames": frames,
            "delays": ",".join(map(str, sorted(set(delays)))), "loops": loops}


def read_tga(path, data):
    need(len(data) >= 18, "no TGA header")
    (id_len, map_type, image_type, map_first, map_len, map_depth, x, y, width, height, depth,
     descriptor) = struct.unpack_from("<BBBHHBHHHHBB", data, 0)
    need(image_type in (1, 2, 3), f"image type {image_type} is not an uncompressed one")
    need(map_type == (1 if image_type == 1 else map_type), "a colour-mapped picture without its map")
    size = 18 + id_len + (map_len * map_depth + 7) // 8 * (map_type == 1) + width * height * ((depth + 7) // 8)
    need(size == len(data), f"the header needs {size} bytes, the file holds {len(data)}")
    return {"id_length": id_len, "map_type": map_type, "image_type": image_type, "map_first": map_first,
            "map_length": map_len, "map_depth": map_depth, "x": x, "y": y, "width": width, "height": height,
            "depth": depth, "descriptor": descriptor}


def read_bmp(path, data):
    need(data[:2] == b"BM" and len(data) >= 54, "no BMP header")
    file_size, _, offset, header, width, height, planes, bits, compression, image_size = struct.unpack_from(
        "<IIIIiiHHII", data, 2)
    need(file_size == len(data), f"file size field {file_size}, the file holds {len(data)}")
    need(header >= 40 and offset >= 14 + header, "the pixels start inside the headers")
    row = (width * bits + 31) // 32 * 4
    need(offset + row * abs(height) == len(data), f"{abs(height)} rows of {row} bytes from {offset} do not end the file")
    need(image_size in (0, row * abs(height)), f"image size field {image_size}, rows need {row * abs(height)}")
    return {"file_size": file_size, "offset": offset, "header": header, "width": width, "height": height,
            "planes": planes, "bits": bits, "compression": compression, "image_size": image_size}


def read_zip(path, data):
    need(zipfile.is_zipfile(path), "no zip archive")
    with zipfile.ZipFile(path) as z:
        bad = z.testzip()
        need(bad is None, f"entry {bad} fails its checksum")
        names = z.namelist()
        need(len(names) == len(set(names)), "an entry is named twice")
        executable = sorted(i.filename for i in z.infolist() if not i.is_dir() and (i.external_attr >> 16) & 0o111)
        return {"entries": len(names), "names": ",".join(sorted(names)), "executable": ",".join(executable)}


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.doctype, self.charset, self.open, self.scripts, self.tags = "", "", [], [], set()

    def handle_decl(self, decl):
        self.doctype = decl

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags.add(tag)
        if tag == "meta" and attrs.get("charset"):
            self.charset = attrs["charset"].lower()
        if tag == "script" and attrs.get("src"):
            self.scripts.append(attrs["src"])
        if tag in ("html", "head", "body", "script"):
            self.open.append(tag)

    def handle_endtag(self, tag):
        if tag in ("html", "head", "body", "script"):
            need(self.open and self.open[-1] == tag, f"</{tag}> closes {self.open[-1:] or 'nothing'}")
            self.open.pop()


def read_html(path, data):
    page = Page()
    page.feed(data.decode("utf-8"))
    page.close()
    need(not page.open, f"left open: {page.open}")
    return {"doctype": page.doctype, "charset": page.charset, "body": int("body" in page.tags),
            "scripts": ",".join(page.scripts)}


READERS = {"wav": read_wav, "png": read_png, "gif": read_gif, "tga": read_tga, "bmp": read_bmp, "zip": read_zip,
           "html": read_html}


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in READERS:
        sys.exit(f"usage: read_back.py {{{','.join(READERS)}}} PATH...")
    form, refused = sys.argv[1], 0
    for path in sys.argv[2:]:
        # each file's fields after a line naming it, or the reason it was refused
        print(f"file={path}")
        with open(path, "rb") as f:
            data = f.read()
        try:
            fields = READERS[form](path, data)
        except (Refused, struct.error, zlib.error, wave.Error, zipfile.BadZipFile, UnicodeDecodeError, EOFError) as e:
            print(f"refused={path}: not a whole {form}: {e}")
            print(f"{path}: not a whole {form}: {e}", file=sys.stderr)
            refused += 1
            continue
        for name, value in fields.items():
            print(f"{name}={value}")
        print(f"size={os.path.getsize(path)}")
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main())
