#!/usr/bin/python3
"""Draws the Dulvo emblem and writes loader/logo.png and every bundle icon under icons/.

The emblem is a dark disc with an accent ring that has a gap (so the loader's spinning logo
visibly turns) around a letter D. Pixels are computed from signed distances, so edges are
anti-aliased at every size; the PNGs are 8-bit RGBA with straight alpha, and fully transparent
pixels hold 0,0,0,0. Output is deterministic: run it again after changing the drawing.

    /usr/bin/python3 tools/make_icons.py            (from the repository root)
"""

import math
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

DISC = (0x22, 0x22, 0x26)    # a little lighter than the loader's #161618 background
ACCENT = (0xD9, 0x90, 0x6F)  # the loader's button colour
LETTER = (0xEC, 0xE7, 0xE1)

RING_RADIUS = 0.78
RING_WIDTH = 0.11
GAP_CENTRE = math.radians(45)  # upper right, in the usual maths orientation
GAP_HALF = math.radians(28)


def sd_circle(x, y, r):
    return math.hypot(x, y) - r


def sd_box(x, y, half_w, half_h):
    dx, dy = abs(x) - half_w, abs(y) - half_h
    outside = math.hypot(max(dx, 0.0), max(dy, 0.0))
    return outside + min(max(dx, dy), 0.0)


def sd_d_shape(x, y, half_h, stem_left):
    """A filled D: a box from stem_left to 0, then a half disc of radius half_h to the right."""
    box = sd_box(x - stem_left / 2, y, -stem_left / 2, half_h)
    # The half disc reaches a little into the box, so the two never meet at a seam.
    bowl = max(sd_circle(x, y, half_h), -(x + 0.05))
    return min(box, bowl)


def sd_letter(x, y):
    x -= 0.06  # optical centre: the bowl is heavier than the stem
    outer = sd_d_shape(x, y, 0.40, -0.30)
    inner = sd_d_shape(x, y, 0.24, -0.14)
    return max(outer, -inner)


def sd_ring(x, y):
    """The ring with a gap and round ends."""
    angle = math.atan2(y, x)
    off = (angle - GAP_CENTRE + math.pi) % (2 * math.pi) - math.pi
    if abs(off) >= GAP_HALF:
        return abs(math.hypot(x, y) - RING_RADIUS) - RING_WIDTH / 2
    ends = [GAP_CENTRE - GAP_HALF, GAP_CENTRE + GAP_HALF]
    return min(math.hypot(x - RING_RADIUS * math.cos(a), y - RING_RADIUS * math.sin(a)) for a in ends) - (
        RING_WIDTH / 2)


def coverage(sd, pixel):
    return min(max(0.5 - sd / pixel, 0.0), 1.0)


def render(size):
    pixel = 2.0 / size  # the emblem spans [-1, 1] on both axes
    rows = []
    for j in range(size):
        y = 1.0 - (j + 0.5) * pixel  # image rows run top to bottom
        row = bytearray()
        for i in range(size):
            x = (i + 0.5) * pixel - 1.0
            # Premultiplied "over", layer by layer; converted back to straight alpha at the end.
            r = g = b = a = 0.0
            for colour, cov in ((DISC, coverage(sd_circle(x, y, 0.97), pixel)),
                                (ACCENT, coverage(sd_ring(x, y), pixel)),
                                (LETTER, coverage(sd_letter(x, y), pixel))):
                if cov <= 0.0:
                    continue
                r = colour[0] * cov + r * (1 - cov)
                g = colour[1] * cov + g * (1 - cov)
                b = colour[2] * cov + b * (1 - cov)
                a = cov + a * (1 - cov)
            alpha = round(a * 255)
            if alpha == 0:
                row += b"\0\0\0\0"
            else:
                row += bytes((min(255, round(r / a)), min(255, round(g / a)), min(255, round(b / a)), alpha))
        rows.append(bytes(row))
    return rows


def png(rows):
    """8-bit RGBA (colour type 6), not interlaced."""
    height, width = len(rows), len(rows[0]) // 4

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icns(pngs):
    """Apple icon container with PNG entries, keyed by their OSType."""
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in pngs)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def ico(pngs):
    """Windows icon with PNG entries (a width or height of 256 is written as 0)."""
    header = struct.pack("<HHH", 0, 1, len(pngs))
    offset = len(header) + 16 * len(pngs)
    entries, payload = b"", b""
    for size, data in pngs:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(payload))
        payload += data
    return header + entries + payload


def write(path, data):
    full = os.path.join(ROOT, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)


def main():
    images = {size: png(render(size)) for size in (16, 24, 32, 48, 64, 128, 256, 512)}
    write("loader/logo.png", images[512])
    write("icons/32x32.png", images[32])
    write("icons/128x128.png", images[128])
    write("icons/128x128@2x.png", images[256])
    write("icons/icon.icns", icns([(b"ic11", images[32]), (b"ic12", images[64]), (b"ic07", images[128]),
                                   (b"ic08", images[256]), (b"ic09", images[512])]))
    write("icons/icon.ico", ico([(s, images[s]) for s in (16, 24, 32, 48, 64, 128, 256)]))


if __name__ == "__main__":
    main()
