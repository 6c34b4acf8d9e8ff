#!/usr/bin/env python3
"""Writes 7z archives whose headers state sizes their data does not have (7-Zip itself never
makes them): one stored file per folder, an uncompressed header, correct checksums, so that the
sizes reach the reader. Usage: make_7z_seeds.py <corpus folder>"""
import struct
import sys
import zlib


def number(v):
    return b"\xff" + struct.pack("<Q", v)  # the 8-byte form is valid for every value


def archive(files):
    """files: list of (name, data, pack_size, unpack_size)."""
    packed = b"".join(d for _, d, _, _ in files)
    h = b"\x01\x04"                                              # Header, MainStreamsInfo
    h += b"\x06" + number(0) + number(len(files)) + b"\x09"      # PackInfo
    h += b"".join(number(p) for _, _, p, _ in files) + b"\x00"
    h += b"\x07\x0b" + number(len(files)) + b"\x00"              # CodersInfo, folders inline
    h += b"".join(number(1) + b"\x01\x00" for _ in files)        # one Copy coder each
    h += b"\x0c" + b"".join(number(u) for _, _, _, u in files) + b"\x00"
    h += b"\x08\x0d" + b"".join(number(1) for _ in files) + b"\x00"  # one file per folder
    h += b"\x00"                                                 # end of MainStreamsInfo
    names = b"\x00" + b"".join(n.encode("utf-16-le") + b"\x00\x00" for n, _, _, _ in files)
    h += b"\x05" + number(len(files)) + b"\x11" + number(len(names)) + names + b"\x00"
    h += b"\x00"
    start = struct.pack("<QQI", len(packed), len(h), zlib.crc32(h))
    return b"7z\xbc\xaf\x27\x1c\x00\x04" + struct.pack("<I", zlib.crc32(start)) + start + packed + h


seeds = {
    "sized_huge_unpack": [("big.bin", b"abc", 3, 1 << 40)],
    "sized_huge_pack": [("big.bin", b"abc", 1 << 62, 3)],
    "sized_short_unpack": [("a.txt", b"hello", 5, 2), ("b.txt", b"x", 1, 1)],
    "sized_dotdot": [("ok.txt", b"a", 1, 1), ("../../escape.txt", b"b", 1, 1)],
}
for name, files in seeds.items():
    with open(f"{sys.argv[1]}/{name}", "wb") as f:
        f.write(archive(files))
