#!/usr/bin/env python3
"""Draws the application logo (a rounded tile with a spool of thread) as PNG
files at 128 and 256 pixels. Pure standard library, so it runs anywhere."""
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


def draw(size):
    s = size / 128.0
    px = [0] * (size * size * 4)
    accent = (217, 119, 87)
    cream = (253, 240, 236)
    dark = (40, 30, 26)
    for y in range(size):
        for x in range(size):
            fx, fy = (x + 0.5) / s, (y + 0.5) / s
            # rounded tile, radius 28
            dx = max(abs(fx - 64) - 36, 0)
            dy = max(abs(fy - 64) - 36, 0)
            d = math.hypot(dx, dy) - 28
            alpha = min(max(0.5 - d * s, 0), 1)
            if alpha <= 0:
                continue
            color = accent
            # spool: two flanges and a wound body with thread lines
            if 38 <= fx <= 90 and (30 <= fy <= 38 or 90 <= fy <= 98):
                color = cream
            elif 44 <= fx <= 84 and 38 < fy < 90:
                color = dark if int((fy - 38) / 4) % 2 == 0 else (120, 64, 46)
            # a loose thread curling away to the lower right
            t = math.hypot(fx - 96, fy - 86)
            if abs(t - 14) < 2.2 and fy > 80:
                color = cream
            i = (y * size + x) * 4
            px[i:i + 4] = [*color, int(alpha * 255)]
    return png(size, px)


if __name__ == '__main__':
    out = sys.argv[1] if len(sys.argv) > 1 else 'public'
    with open(f'{out}/logo.png', 'wb') as f:
        f.write(draw(128))
    with open(f'{out}/logo@2x.png', 'wb') as f:
        f.write(draw(256))
