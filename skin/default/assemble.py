#!/usr/bin/env python3
"""Assembles the shipped ui.xml from ui.xml.in and the PNGs under pictures/.

    assemble.py SOURCE PICTURES OUTPUT

Comments inside the sections are dropped (the loader takes any node among items as a fault), and two
forms of the source are rewritten; everything else is copied as it stands:
  res="N"     on an item of a resource section: the item's id, the key text of resource number N
              (4294901760 + N), so that the source names resources by their numbers;
  src="..."   on an empty picture item: the item's content, the picture file image in bin.hex. In the
              bitmaps section src names one PNG, written as a 24-bit .bmp. In the icons section it names
              one image per size, "file.png" for a square picture or "file.png[k]" for frame k of a strip of
              square frames, written together as one .ico of 32-bit images with their masks.
Only the Python standard library is used, so the build needs no imaging package.
"""
import re
import struct
import sys
import xml.dom.minidom
import zlib
from pathlib import Path

RESOURCE_BASE = 0xFFFF0000


def read_png(path):
    """(width, height, rows of (r, g, b, a) tuples) of an 8-bit, non-interlaced PNG."""
    data = Path(path).read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, idat, palette, alpha = 8, b"", None, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"tRNS":
            alpha = body
        elif kind == b"IDAT":
            idat += body
    if depth != 8 or interlace or colour not in (2, 3, 6):
        raise ValueError(f"{path}: only 8-bit RGB, RGBA or palette PNGs without interlace")
    channels = {2: 3, 3: 1, 6: 4}[colour]
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prior = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = prior[i]
            corner = prior[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        prior = line
        if colour == 2:
            rows.append([(line[i], line[i + 1], line[i + 2], 255) for i in range(0, stride, 3)])
        elif colour == 6:
            rows.append([tuple(line[i:i + 4]) for i in range(0, stride, 4)])
        else:
            rows.append([palette[k] + (alpha[k] if k < len(alpha) else 255,) for k in line])
    return width, height, rows


def bmp(width, height, rows):
    stride = (width * 3 + 3) & ~3
    pixels = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for r, g, b, _ in row:
            line += bytes((b, g, r))
        pixels += line + bytes(stride - len(line))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + bytes(pixels)


def ico(images):
    """images: list of (size, rows); 32-bit images, pixels with alpha below 128 clear in the AND mask."""
    bodies = []
    for size, rows in images:
        colour, mask = bytearray(), bytearray()
        mask_stride = ((size + 31) // 32) * 4
        for row in reversed(rows):
            bits = bytearray(mask_stride)
            for x, (r, g, b, a) in enumerate(row):
                colour += bytes((b, g, r, a))
                if a < 128:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask += bits
        info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
        bodies.append(info + bytes(colour) + bytes(mask))
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for (size, _), body in zip(images, bodies):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(body), offset)
        offset += len(body)
    for body in bodies:
        out += body
    return bytes(out)


def icon_images(spec, pictures):
    images = []
    for part in spec.split():
        m = re.fullmatch(r"([\w.-]+?)(?:\[(\d+)\])?", part)
        if not m:
            raise ValueError(f"icon source {part!r}")
        width, height, rows = read_png(pictures / m.group(1))
        if m.group(2) is None:
            if width != height:
                raise ValueError(f"{m.group(1)}: an icon picture must be square")
            images.append((width, rows))
            continue
        k = int(m.group(2))
        if width % height or k >= width // height:
            raise ValueError(f"{part}: no frame {k} of {height}-pixel frames")
        images.append((height, [row[k * height:(k + 1) * height] for row in rows]))
    return images


SECTION = re.compile(r"<(dialogs|bitmaps|icons|cursors|strings|colors|variables|binarys|init)>(.*?)</\1>", re.S)
COMMENT = re.compile(r"[ \t]*<!--.*?-->[ \t]*\n?", re.S)
ITEM = re.compile(r"<(\w+)(\s[^>]*?)\s*/>")


def assemble(source, pictures):
    def section(m):
        # The loader fails on a comment among the items of a section: the source's comments stay behind.
        name, body = m.group(1), COMMENT.sub("", m.group(2))
        body = re.sub(r'\bres="(\d+)"', lambda r: f'id="{RESOURCE_BASE + int(r.group(1))}"', body)
        if name not in ("bitmaps", "icons"):
            return f"<{name}>{body}</{name}>"

        def item(i):
            attrs = i.group(2)
            src = re.search(r'\ssrc="([^"]*)"', attrs)
            if not src:
                return i.group(0)
            attrs = attrs.replace(src.group(0), "")
            if name == "bitmaps":
                width, height, rows = read_png(pictures / src.group(1))
                count = re.search(r'\scount="(\d+)"', attrs)
                if count and width % int(count.group(1)):
                    raise ValueError(f"{src.group(1)}: {width} pixels do not split into {count.group(1)} images")
                data = bmp(width, height, rows)
            else:
                data = ico(icon_images(src.group(1), pictures))
            return f'<{i.group(1)}{attrs} dt:dt="bin.hex">{data.hex()}</{i.group(1)}>'

        return f"<{name}>{ITEM.sub(item, body)}</{name}>"

    return SECTION.sub(section, source)


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    source, pictures, output = Path(argv[0]), Path(argv[1]), Path(argv[2])
    text = assemble(source.read_text(encoding="utf-8"), pictures)
    xml.dom.minidom.parseString(text.encode("utf-8"))  # refuse to ship a skin that is not well-formed
    if re.search(r'\s(res|src)="', text):
        raise ValueError("res or src left outside a resource section")
    temp = output.with_suffix(".tmp")
    temp.write_text(text, encoding="utf-8")
    temp.replace(output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
