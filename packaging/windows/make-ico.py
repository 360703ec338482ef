#!/usr/bin/env python3
"""Packs PNG pictures of one icon in several sizes into a Windows .ico file.

    make-ico.py OUT.ico IN.png...

Each picture goes in as it is (PNG-compressed icon entries, which Windows reads since
Vista); its size is read from the PNG header and must be 1 to 256 pixels square.
"""
import os
import struct
import sys


def png_size(data, name):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        sys.exit("make-ico: %s is not a PNG picture" % name)
    width, height = struct.unpack(">II", data[16:24])
    if width != height or not 1 <= width <= 256:
        sys.exit("make-ico: %s is %dx%d, not square up to 256 pixels" % (name, width, height))
    return width


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__.strip())
    pictures = []
    for name in sys.argv[2:]:
        with open(name, "rb") as f:
            data = f.read()
        pictures.append((png_size(data, name), data))
    pictures.sort(key=lambda p: p[0])
    header = struct.pack("<HHH", 0, 1, len(pictures))
    offset = len(header) + 16 * len(pictures)
    entries, bodies = b"", b""
    for size, data in pictures:
        # A size of 256 is written as 0; 32 bits per pixel.
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        bodies += data
        offset += len(data)
    out = sys.argv[1]
    with open(out + ".part", "wb") as f:
        f.write(header + entries + bodies)
    os.replace(out + ".part", out)


if __name__ == "__main__":
    main()
