#!/usr/bin/env python3
"""Packs PNG pictures into one Windows icon file (PNG-compressed entries, Vista and later).

make_icon.py OUTPUT.ico INPUT.png...
"""
import struct
import sys


def png_size(data):
    # The IHDR chunk follows the 8-byte signature: length, type, then width and height.
    return struct.unpack(">II", data[16:24])


def main():
    output, inputs = sys.argv[1], sys.argv[2:]
    images = [open(path, "rb").read() for path in inputs]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    directory = b""
    for data in images:
        width, height = png_size(data)
        # 256 pixels is written as 0.
        directory += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32,
                                 len(data), offset)
        offset += len(data)
    with open(output, "wb") as f:
        f.write(header + directory + b"".join(images))


if __name__ == "__main__":
    main()
