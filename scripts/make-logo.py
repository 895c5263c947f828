#!/usr/bin/env python3
"""Draws the application logo as PNG files at 128 and 256 pixels: a warm
rounded tile holding a speech bubble whose lines are threads, one of them
running out of the bubble and looping once. Shapes are signed-distance
fields sampled 4 by 4 per pixel, so edges are smooth. Pure standard
library, so it runs anywhere: scripts/make-logo.py [output-dir]"""
import math
import struct
import sys
import zlib


def png(size, pixels):
    raw = b''.join(b'\x00' + bytes(pixels[y * size * 4:(y + 1) * size * 4]) for y in range(size))

    def chunk(tag, data):
        return struct.pack('>I', len(data)) + tag + data + struct.pack('>I', zlib.crc32(tag + data) & 0xffffffff)

    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def rounded_box(x, y, cx, cy, hw, hh, r):
    dx = max(abs(x - cx) - (hw - r), 0.0)
    dy = max(abs(y - cy) - (hh - r), 0.0)
    return math.hypot(dx, dy) - r


def segment(x, y, ax, ay, bx, by, r):
    px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
    t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
    return math.hypot(px - vx * t, py - vy * t) - r


def triangle(x, y, a, b, c):
    # negative inside; good enough for a small, convex tail
    def edge(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
    e = (edge(a, b), edge(b, c), edge(c, a))
    inside = all(v >= 0 for v in e) or all(v <= 0 for v in e)
    d = min(segment(x, y, *a, *b, 0), segment(x, y, *b, *c, 0), segment(x, y, *c, *a, 0))
    return -d if inside else d


TOP = (232, 142, 112)
BOTTOM = (196, 92, 60)
CREAM = (255, 246, 240)
THREAD = (150, 62, 36)
LOOSE = (255, 246, 240)


def shade(x, y):
    """Colour and coverage (0 or 1) of one sample point in 128 units."""
    if rounded_box(x, y, 64, 64, 56, 56, 26) > 0:
        return None
    t = (y - 8) / 112
    color = tuple(round(TOP[i] + (BOTTOM[i] - TOP[i]) * t) for i in range(3))
    bubble = min(rounded_box(x, y, 60, 54, 36, 26, 14),
                 triangle(x, y, (36, 74), (32, 96), (56, 78)))
    if bubble <= 0:
        color = CREAM
        for (y0, x1) in ((42, 82), (54, 74), (66, 62)):
            if segment(x, y, 40, y0, x1, y0, 3.2) <= 0:
                color = THREAD
    # the loose thread: out of the last line's end, down and round in a loop
    if bubble > 0:
        loop = abs(math.hypot(x - 98, y - 97) - 8) - 2.6
        lead = segment(x, y, 82, 76, 92.3, 91.3, 2.6)
        if min(loop, lead) <= 0:
            color = LOOSE
    return color


def draw(size):
    s = size / 128.0
    n = 4
    px = [0] * (size * size * 4)
    for y in range(size):
        for x in range(size):
            acc = [0, 0, 0]
            hits = 0
            for j in range(n):
                for i in range(n):
                    c = shade((x + (i + 0.5) / n) / s, (y + (j + 0.5) / n) / s)
                    if c is not None:
                        hits += 1
                        for k in range(3):
                            acc[k] += c[k]
            if hits:
                k = (y * size + x) * 4
                px[k:k + 4] = [round(acc[0] / hits), round(acc[1] / hits), round(acc[2] / hits),
                               round(255 * hits / (n * n))]
    return png(size, px)


if __name__ == '__main__':
    out = sys.argv[1] if len(sys.argv) > 1 else 'public'
    with open(f'{out}/logo.png', 'wb') as f:
        f.write(draw(128))
    with open(f'{out}/logo@2x.png', 'wb') as f:
        f.write(draw(256))
