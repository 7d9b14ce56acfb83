#!/usr/bin/python3
"""Reads the stored tiles of a FlashPix file independently of the filter,
through python3-olefile, for the end-to-end tests. Exit status 3: olefile
missing; 1: the file does not hold what was asked.

  sample_pixels.py pixel FILE RES X Y [X Y ...]
      prints one line per pixel: its stored channel bytes in decimal, read
      from the tile that holds it (uncompressed: the tile's bytes at 28 +
      offset of "Subimage 0000 Data"; single colour: the subtype bytes).
  sample_pixels.py dump FILE RES DIR
      writes DIR/tables_K.bin for every JPEG-tables blob K of Image Contents
      and DIR/tile_I.bin for every tile's stored bytes; prints the header line
      "width height tiles tileWidth tileHeight channels" and then one line
      per tile: "index compression subtype0 subtype1 subtype2 subtype3 size".
"""
import os
import struct
import sys

try:
    import olefile
except ImportError:
    sys.stderr.write("olefile is not installed\n")
    sys.exit(3)

STORE = "Data Object Store 000001"


def read_subimage(ole, res):
    storage = "Resolution %04d" % res
    header = ole.openstream([STORE, storage, "Subimage 0000 Header"]).read()
    data = ole.openstream([STORE, storage, "Subimage 0000 Data"]).read()
    values = struct.unpack("<9i", header[28:64])
    width, height, count, tile_w, tile_h, channels, table = values[1:8]
    tiles = []
    for i in range(count):
        at = 28 + table + 16 * i
        offset, size, compression = struct.unpack("<3i", header[at:at + 12])
        subtype = tuple(header[at + 12:at + 16])
        tiles.append((offset, size, compression, subtype))
    return (width, height, count, tile_w, tile_h, channels), tiles, data


def table_blobs(ole):
    """The JPEG-tables blobs of Image Contents, by set number."""
    s = ole.openstream([STORE, "\x05Image Contents"]).read()
    section = struct.unpack("<I", s[44:48])[0]
    count = struct.unpack("<I", s[section + 4:section + 8])[0]
    blobs = {}
    for k in range(count):
        pid, pos = struct.unpack("<II", s[section + 8 + 8 * k:section + 16 + 8 * k])
        if pid & 0xFFFF == 0x0001 and pid >> 16 != 0 and (pid & 0xFF000000) == 0x03000000:
            at = section + pos
            size = struct.unpack("<I", s[at + 4:at + 8])[0]
            blobs[(pid >> 16) & 0xFF] = s[at + 8:at + 8 + size]
    return blobs


def pixel(args):
    ole = olefile.OleFileIO(args[0])
    res = int(args[1])
    (width, height, _, tile_w, tile_h, channels), tiles, data = read_subimage(ole, res)
    across = (width + tile_w - 1) // tile_w
    points = [int(v) for v in args[2:]]
    for x, y in zip(points[0::2], points[1::2]):
        if not (0 <= x < width and 0 <= y < height):
            sys.stderr.write("pixel (%d, %d) outside %d x %d\n" % (x, y, width, height))
            return 1
        offset, _, compression, subtype = tiles[(y // tile_h) * across + x // tile_w]
        if compression == 0:
            at = 28 + offset + ((y % tile_h) * tile_w + x % tile_w) * channels
            values = data[at:at + channels]
        elif compression == 1:
            values = bytes(subtype[:channels])
        else:
            sys.stderr.write("tile compression %d is not read here\n" % compression)
            return 1
        print(" ".join(str(v) for v in values))
    ole.close()
    return 0


def dump(args):
    ole = olefile.OleFileIO(args[0])
    header, tiles, data = read_subimage(ole, int(args[1]))
    out = args[2]
    for k, blob in table_blobs(ole).items():
        with open(os.path.join(out, "tables_%d.bin" % k), "wb") as f:
            f.write(blob)
    print(" ".join(str(v) for v in header))
    for i, (offset, size, compression, subtype) in enumerate(tiles):
        with open(os.path.join(out, "tile_%d.bin" % i), "wb") as f:
            f.write(data[28 + offset:28 + offset + size])
        print(" ".join(str(v) for v in (i, compression) + subtype + (size,)))
    ole.close()
    return 0


def main():
    if len(sys.argv) >= 6 and sys.argv[1] == "pixel":
        return pixel(sys.argv[2:])
    if len(sys.argv) == 5 and sys.argv[1] == "dump":
        return dump(sys.argv[2:])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
