#!/usr/bin/python3
"""Draws the game's icon, the lollipop on a rounded blue tile, into packaging/icons/.

    /usr/bin/python3 tools/make_icon.py [OUT_DIR]

Writes brunvale-48.png, brunvale-128.png and brunvale-256.png (RGBA). Every pixel is the
mean of 4x4 samples of shapes given by formulas, so the output is the same byte for byte on
every run. The colours are the arena's: candy #ff4fa3, swirl #fff0f7, stick #fafafa.
"""

import math
import os
import struct
import sys
import zlib

SIZES = (48, 128, 256)
SUB = 4

SKY_TOP = (0x5a, 0x9c, 0xff)
SKY_BOTTOM = (0x2a, 0x62, 0xd8)
GROUND = (0x3c, 0xb0, 0x5c)
STICK = (0xfa, 0xfa, 0xfa)
CANDY = (0xff, 0x4f, 0xa3)
SWIRL = (0xff, 0xf0, 0xf7)
SHADOW = (0x1c, 0x3c, 0x8c)


def rounded_tile(x, y):
    """Inside the tile, corners of radius 0.2 (coordinates 0..1)."""
    r = 0.2
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and 0 <= x <= 1 and 0 <= y <= 1


def colour_at(x, y):
    """RGBA of the point (x, y), y down, or None outside the tile."""
    if not rounded_tile(x, y):
        return None
    # Sky, then a green ground band.
    t = y
    c = tuple(SKY_TOP[i] + (SKY_BOTTOM[i] - SKY_TOP[i]) * t for i in range(3))
    if y > 0.78:
        c = GROUND
    # The stand's shadow on the ground.
    if ((x - 0.5) / 0.2) ** 2 + ((y - 0.84) / 0.035) ** 2 <= 1:
        c = tuple(0.6 * v for v in GROUND)
    # Stick.
    if abs(x - 0.5) <= 0.035 and 0.42 <= y <= 0.85:
        c = STICK
    # Candy with a two-armed swirl, outlined by a darker rim.
    cx, cy, radius = 0.5, 0.36, 0.25
    dx, dy = x - cx, y - cy
    d = math.hypot(dx, dy)
    if d <= radius + 0.018:
        c = SHADOW
    if d <= radius:
        a = math.atan2(dy, dx)
        # Archimedean spiral: distance along the arm grows with the angle.
        phase = (d / radius) * 2.2 - a / math.pi
        c = SWIRL if (phase % 1.0) < 0.42 else CANDY
        if d < 0.03:
            c = SWIRL
    return c + (255,)


def render(size):
    rows = []
    for py in range(size):
        row = bytearray([0])  # PNG filter: none
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SUB):
                for sx in range(SUB):
                    # A one-pixel transparent border at every size.
                    u = ((px + (sx + 0.5) / SUB) - 1) / (size - 2)
                    v = ((py + (sy + 0.5) / SUB) - 1) / (size - 2)
                    c = colour_at(u, v)
                    if c is None:
                        continue
                    for i in range(3):
                        acc[i] += c[i] * c[3]
                    acc[3] += c[3]
            n = SUB * SUB
            alpha = acc[3] / n
            if acc[3] > 0:
                rgb = [acc[i] / acc[3] for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row += bytes(int(round(v)) for v in rgb) + bytes([int(round(alpha))])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9))
            + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "packaging", "icons")
    os.makedirs(out, exist_ok=True)
    for size in SIZES:
        path = os.path.join(out, f"brunvale-{size}.png")
        with open(path, "wb") as f:
            f.write(png(size, render(size)))
        print(path)


if __name__ == "__main__":
    main()
