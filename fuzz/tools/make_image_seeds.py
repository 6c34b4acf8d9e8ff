#!/usr/bin/env python3
"""Writes small seeds for the image target: PNG files (several colour types, one interlaced),
.bmp files (24/32 bits, bottom-up and top-down), icon DIBs of every depth, .ico files with PNG
and DIB images. The target's first input byte picks the decoder, so each seed starts with it.
Usage: make_image_seeds.py <corpus folder> [client icon path]"""
import os
import struct
import sys
import zlib


def png(w, h, color_type=6, interlace=0, bit_depth=8):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[color_type]
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    row_bytes = (w * channels * bit_depth + 7) // 8
    raw = b"".join(b"\x00" + bytes((x * 37 + y * 11) & 0xFF for x in range(row_bytes)) for y in range(h))
    if interlace:
        raw = raw * 2  # enough rows for every pass; the reader stops where the image ends
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, bit_depth, color_type, 0, 0, interlace))
    if color_type == 3:
        out += chunk(b"PLTE", bytes(range(48)))
    return out + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def info_header(w, h, bits, compression=0, colors=0):
    return struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, compression, 0, 2835, 2835, colors, 0)


def rows(w, h, bits):
    stride = (w * bits + 31) // 32 * 4
    return b"".join(bytes((x * 7 + y * 3) & 0xFF for x in range(stride)) for y in range(h))


def bmp(w, h, bits, top_down=False):
    info = info_header(w, -h if top_down else h, bits)
    data = rows(w, h, bits)
    return b"BM" + struct.pack("<IHHI", 14 + len(info) + len(data), 0, 0, 14 + len(info)) + info + data


def icon_dib(w, h, bits):
    palette = bytes(i & 0xFF for i in range(4 * (1 << bits))) if bits <= 8 else b""
    mask = b"".join(bytes([0xA5]) * ((w + 31) // 32 * 4) for _ in range(h))
    return info_header(w, 2 * h, bits) + palette + rows(w, h, bits) + mask


def ico(images):
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for w, h, bits, data in images:
        head += struct.pack("<BBBBHHII", w & 0xFF, h & 0xFF, 0, 0, 1, bits, len(data), offset + len(body))
        body += data
    return head + body


def client_icon():
    """The client stand-in's icon: a blue disc, 16 px as a DIB and 32 px as a PNG."""
    def disc(n):
        px = []
        for y in range(n):
            for x in range(n):
                d = ((x - n / 2 + 0.5) ** 2 + (y - n / 2 + 0.5) ** 2) ** 0.5
                a = 255 if d < n / 2 - 1 else 0
                px.append((0xD0 - 4 * y, 0x60 + 2 * x, 0x20, a))  # B, G, R, A
        return px
    d16 = disc(16)
    rows16 = b"".join(bytes(d16[(15 - r) * 16 + x][c] for x in range(16) for c in range(4)) for r in range(16))
    dib = info_header(16, 32, 32) + rows16 + b"\x00" * (4 * 16)
    d32 = disc(32)
    raw = b"".join(b"\x00" + bytes(v for x in range(32) for v in (d32[y * 32 + x][2], d32[y * 32 + x][1], d32[y * 32 + x][0], d32[y * 32 + x][3])) for y in range(32))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    p = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 32, 32, 8, 6, 0, 0, 0)) + \
        chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    return ico([(16, 16, 32, dib), (32, 32, 32, p)])


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    seeds = {
        # first byte: 0 bitmap decoders, 1 icon DIB, 2 .ico, 3 any image as an icon
        "png_rgba": b"\x00" + png(5, 4),
        "png_gray": b"\x00" + png(6, 3, color_type=0),
        "png_palette_interlaced": b"\x00" + png(9, 9, color_type=3, interlace=1),
        "png_16bit": b"\x00" + png(3, 3, color_type=2, bit_depth=16),
        "bmp24": b"\x00" + bmp(5, 3, 24),
        "bmp32_top_down": b"\x00" + bmp(4, 4, 32, top_down=True),
        "dib1": b"\x01" + icon_dib(9, 4, 1),
        "dib4": b"\x01" + icon_dib(7, 3, 4),
        "dib8": b"\x01" + icon_dib(5, 5, 8),
        "dib24": b"\x01" + icon_dib(4, 2, 24),
        "ico_png_and_dib": b"\x02" + ico([(16, 16, 32, icon_dib(16, 16, 32)), (8, 8, 32, png(8, 8))]),
        "ico_three": b"\x02" + ico([(4, 4, 8, icon_dib(4, 4, 8)), (0, 0, 32, png(3, 2)), (2, 2, 1, icon_dib(2, 2, 1))]),
        "any_bmp": b"\x03" + bmp(6, 2, 24),
        "any_ico": b"\x03" + ico([(3, 3, 24, icon_dib(3, 3, 24))]),
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    if len(sys.argv) > 2:
        with open(sys.argv[2], "wb") as f:
            f.write(client_icon())


main()
