#!/usr/bin/env python3
# An independent picture of a placed image: the source pixels (a binary PPM)
# placed as the filter places them (corners through the matrix, truncated;
# the frame their bounding box; y down from the frame's top) and resampled
# by Pillow's bilinear affine transform, written as RGBA PNG (alpha 0 where
# no source pixel's centre lands).
# Usage: turn_oracle.py SOURCE.ppm A0 A1 A4 A5 OUT.png
import struct
import sys

from PIL import Image


def f32(value):
    return struct.unpack("<f", struct.pack("<f", float(value)))[0]


def main():
    source, a0, a1, a4, a5, out = sys.argv[1], *map(float, sys.argv[2:6]), sys.argv[6]
    a0, a1, a4, a5 = f32(a0), f32(a1), f32(a4), f32(a5)
    im = Image.open(source).convert("RGBA")
    w, h = im.size

    def mapped(x, y):
        return int(x * a0 + y * a1), int(x * a4 + y * a5)

    corners = [mapped(0, 0), mapped(0, h), mapped(w, h), mapped(w, 0)]
    min_x = min(c[0] for c in corners)
    max_x = max(c[0] for c in corners)
    min_y = min(c[1] for c in corners)
    max_y = max(c[1] for c in corners)

    def device(p):
        return p[0] - min_x, max_y - p[1]

    # Top-left, top-right and bottom-right corners of the image (top row at y = h).
    p0, p2, p1 = device(mapped(0, h)), device(mapped(w, h)), device(mapped(w, 0))
    ux, uy = p2[0] - p0[0], p2[1] - p0[1]
    vx, vy = p1[0] - p2[0], p1[1] - p2[1]
    det = ux * vy - uy * vx
    # Device point (x, y) to source (u, v): u = w ((x - p0x) vy - (y - p0y) vx) / det,
    # v = h ((y - p0y) ux - (x - p0x) uy) / det.
    data = (
        w * vy / det, -w * vx / det, w * (-p0[0] * vy + p0[1] * vx) / det,
        -h * uy / det, h * ux / det, h * (-p0[1] * ux + p0[0] * uy) / det,
    )
    size = (max_x - min_x, max_y - min_y)
    turned = im.transform(size, Image.Transform.AFFINE, data, resample=Image.Resampling.BILINEAR)
    turned.save(out)


if __name__ == "__main__":
    main()
