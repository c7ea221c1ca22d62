#!/usr/bin/env python3
"""Draws the application icons into app/icons/: the page's logo tile (a rounded square with a
145-degree indigo gradient and three white bars), as 32x32.png, 128x128.png, 128x128@2x.png,
icon.icns and icon.ico; and the tray's look while recording, recording-32x32.png: the same tile
at the same size with a red dot in a white ring at its lower right corner. Standard library
only, so the icons can be redrawn anywhere:

    python3 tools/make_icons.py [OUT_DIR]
"""
import math
import os
import struct
import sys
import zlib

ACCENT_2 = (0x6D, 0x67, 0xF0)  # gradient start
ACCENT = (0x4F, 0x46, 0xE5)  # gradient end
TILE = 38.0  # the page's tile, in CSS pixels: every length below is in these units
RADIUS = 11.0
BAR_WIDTH, BAR_GAP, BAR_RADIUS = 3.0, 3.0, 2.0
BAR_HEIGHTS = (8.0, 17.0, 11.0)
SAMPLES = 4  # per axis, for anti-aliasing
DANGER = (0xE2, 0x3B, 0x3B)  # the page's error red
DOT_CENTRE, DOT_RADIUS, DOT_RING = (29.0, 29.0), 7.5, 2.0


def inside_rounded_rect(x, y, x0, y0, x1, y1, r):
    r = min(r, (x1 - x0) / 2, (y1 - y0) / 2)
    if not (x0 <= x <= x1 and y0 <= y <= y1):
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def bars():
    total = len(BAR_HEIGHTS) * BAR_WIDTH + (len(BAR_HEIGHTS) - 1) * BAR_GAP
    x = (TILE - total) / 2
    for h in BAR_HEIGHTS:
        y = (TILE - h) / 2
        yield (x, y, x + BAR_WIDTH, y + h)
        x += BAR_WIDTH + BAR_GAP


def gradient(x, y):
    # CSS linear-gradient(145deg, ...): 0deg points up, angles turn clockwise.
    a = math.radians(145)
    dx, dy = math.sin(a), -math.cos(a)
    length = abs(TILE * dx) + abs(TILE * dy)
    t = ((x - TILE / 2) * dx + (y - TILE / 2) * dy) / length + 0.5
    t = min(max(t, 0.0), 1.0)
    return tuple(s + (e - s) * t for s, e in zip(ACCENT_2, ACCENT))


def in_circle(x, y, centre, r):
    return (x - centre[0]) ** 2 + (y - centre[1]) ** 2 <= r * r


def draw(size, recording=False):
    scale = TILE / size
    bar_rects = list(bars())
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) * scale
                    y = (py + (sy + 0.5) / SAMPLES) * scale
                    if recording and in_circle(x, y, DOT_CENTRE, DOT_RADIUS + DOT_RING):
                        c = DANGER if in_circle(x, y, DOT_CENTRE, DOT_RADIUS) else (255.0, 255.0, 255.0)
                    elif not inside_rounded_rect(x, y, 0, 0, TILE, TILE, RADIUS):
                        continue
                    elif any(inside_rounded_rect(x, y, *r, BAR_RADIUS) for r in bar_rects):
                        c = (255.0, 255.0, 255.0)
                    else:
                        c = gradient(x, y)
                    acc[0] += c[0]
                    acc[1] += c[1]
                    acc[2] += c[2]
                    acc[3] += 1
            n = SAMPLES * SAMPLES
            if acc[3]:
                row += bytes(round(acc[i] / acc[3]) for i in range(3)) + bytes([round(255 * acc[3] / n)])
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(pngs):
    header = struct.pack("<HHH", 0, 1, len(pngs))
    offset = 6 + 16 * len(pngs)
    entries, blobs = b"", b""
    for size, data in pngs:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return header + entries + blobs


def icns(pngs):
    types = {32: b"icp5", 64: b"icp6", 128: b"ic07", 256: b"ic08", 512: b"ic09"}
    body = b"".join(types[s] + struct.pack(">I", 8 + len(d)) + d for s, d in pngs)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "app", "icons")
    os.makedirs(out, exist_ok=True)
    images = {s: png(s, draw(s)) for s in (32, 128, 256)}
    files = {
        "32x32.png": images[32],
        "128x128.png": images[128],
        "128x128@2x.png": images[256],
        "icon.icns": icns([(32, images[32]), (128, images[128]), (256, images[256])]),
        "icon.ico": ico([(32, images[32]), (128, images[128]), (256, images[256])]),
        "recording-32x32.png": png(32, draw(32, recording=True)),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
