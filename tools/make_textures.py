#!/usr/bin/python3
"""Draws the arenas' mesh patterns into assets/textures/.

    /usr/bin/python3 tools/make_textures.py [OUT_DIR]

Each pattern is a small square PNG (64 x 64, RGB) that repeats without a seam. Most are near
white with darker lines and speckle: a MeshRenderer's colour is multiplied by the pattern, so
one pattern serves every palette. The hazard stripes carry their own red and black. Noise is a
seeded LCG, so the files are the same byte for byte on every run; they are written with the
standard library's zlib.
"""

import math
import os
import struct
import sys
import zlib

N = 64  # pixels on each side; the renderer builds the mipmaps


class Noise:
    """Small LCG: the same values on every machine and Python version."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state / 4294967296.0


def clamp(v):
    return max(0, min(255, int(round(v))))


def grey(v):
    return (v, v, v)


def write_png(path, pixels):
    """pixels: N rows of N (r, g, b) tuples of 0..1, top row first."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # no filter
        for r, g, b in row:
            raw += bytes((clamp(r * 255), clamp(g * 255), clamp(b * 255)))

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", N, N, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def speckle(seed, amount):
    """A field of small random dips, the same size as the pattern."""
    n = Noise(seed)
    return [[1.0 - amount * n.next() for _ in range(N)] for _ in range(N)]


def per_cell(seed, cells, amount):
    """One random shade per cell of a cells x cells grid."""
    n = Noise(seed)
    return [[1.0 - amount * n.next() for _ in range(cells)] for _ in range(cells)]


def tiles():
    """Square stone tiles, two by two, with grout and a shade of their own each."""
    sp, shade = speckle(11, 0.06), per_cell(12, 2, 0.07)
    out = []
    for y in range(N):
        row = []
        for x in range(N):
            gx, gy = x % 32, y % 32
            grout = gx < 2 or gy < 2
            v = 0.74 if grout else 0.97 * shade[y // 32][x // 32] * sp[y][x]
            if not grout and (gx == 2 or gy == 2):
                v *= 1.03  # a lit bevel along the tile's upper edges
            row.append(grey(v))
        out.append(row)
    return out


def lawn():
    """Mown stripes: two bands of different lightness, with blades of grass."""
    sp = speckle(21, 0.08)
    return [[grey((1.0 if (x // 32) % 2 == 0 else 0.88) * sp[y][x]) for x in range(N)] for y in range(N)]


def diamonds():
    """A diamond checker, turned 45 degrees, with a thin light edge round each diamond."""
    sp = speckle(31, 0.05)
    out = []
    for y in range(N):
        row = []
        for x in range(N):
            u, v = (x + y) % N, (x - y) % N
            dark = ((u // 32) + (v // 32)) % 2 == 1
            edge = min(u % 32, v % 32) < 2
            row.append(grey((0.96 if edge else (0.82 if dark else 0.99)) * sp[y][x]))
        out.append(row)
    return out


def planks():
    """Boards running along x with staggered joints and a wavy grain."""
    n, shade = Noise(41), per_cell(42, 4, 0.1)
    joints = [int(n.next() * N) for _ in range(4)]
    out = []
    for y in range(N):
        row = []
        b = y // 16
        for x in range(N):
            gap = y % 16 == 0 or (x - joints[b]) % N < 1
            grain = 0.95 + 0.05 * math.sin((y % 16) * 1.3 + math.sin(x * 2 * math.pi / N * 2 + b) * 2.0)
            row.append(grey(0.62 if gap else shade[b][(x * 4) // N] * grain))
        out.append(row)
    return out


def tread():
    """Metal tread plate: raised bars, alternately turned, on a brushed plate."""
    sp = speckle(51, 0.05)
    out = []
    for y in range(N):
        row = []
        for x in range(N):
            cx, cy = x % 16 - 7.5, y % 16 - 7.5
            turn = ((x // 16) + (y // 16)) % 2 == 0
            a, b = (cx + cy, cx - cy) if turn else (cx - cy, cx + cy)
            bar = (a / 9.0) ** 2 + (b / 2.6) ** 2 < 1.0
            light = bar and (a + b) < 0
            row.append(grey((1.0 if light else (0.8 if bar else 0.9)) * sp[y][x]))
        out.append(row)
    return out


def bricks():
    """Bricks in running bond: four courses, each brick a shade of its own, light mortar."""
    n = Noise(61)
    shade = [[1.0 - 0.12 * n.next() for _ in range(2)] for _ in range(4)]
    out = []
    for y in range(N):
        row = []
        c = y // 16
        for x in range(N):
            xs = (x + (16 if c % 2 else 0)) % N
            mortar = y % 16 < 2 or xs % 32 < 2
            row.append(grey(1.12 if mortar else shade[c][xs // 32] * (0.97 + 0.03 * n.next())))
        out.append(row)
    return out


def blocks():
    """Big dressed stone blocks, two courses, with dark joints and a chiselled face."""
    sp, shade = speckle(71, 0.12), per_cell(72, 2, 0.1)
    out = []
    for y in range(N):
        row = []
        c = y // 32
        for x in range(N):
            xs = (x + (16 if c else 0)) % N
            joint = y % 32 < 2 or xs % 32 < 2
            row.append(grey(0.6 if joint else shade[c][xs // 32] * sp[y][x]))
        out.append(row)
    return out


def boards():
    """Upright boards (a fence) with dark gaps and a nail line."""
    sp = speckle(81, 0.08)
    out = []
    for y in range(N):
        row = []
        for x in range(N):
            gap = x % 16 < 2
            nail = (x % 16 == 9) and (y % 32 in (6, 7))
            row.append(grey(0.55 if gap or nail else (0.95 - 0.04 * ((x // 16) % 2)) * sp[y][x]))
        out.append(row)
    return out


def rivets():
    """Steel panels with seams and a rivet at each corner."""
    sp = speckle(91, 0.04)
    out = []
    for y in range(N):
        row = []
        for x in range(N):
            seam = x % 32 < 1 or y % 32 < 1
            rx, ry = x % 32 - 4.5, y % 32 - 4.5
            rivet = any((rx - dx) ** 2 + (ry - dy) ** 2 < 3.2 for dx in (0, 23) for dy in (0, 23))
            row.append(grey(0.62 if seam else (1.08 if rivet else 0.92 * sp[y][x])))
        out.append(row)
    return out


def grass():
    """Rough ground seen from afar: patches and tufts."""
    sp, shade = speckle(101, 0.25), per_cell(102, 8, 0.15)
    return [[grey(shade[y // 8][x // 8] * sp[y][x]) for x in range(N)] for y in range(N)]


def ripples():
    """Sand ripples: soft waves across, with grains."""
    sp = speckle(111, 0.1)
    return [[grey((0.94 + 0.06 * math.sin(2 * math.pi * (y + 3 * math.sin(2 * math.pi * x / N)) / 16)) * sp[y][x])
             for x in range(N)] for y in range(N)]


def water():
    """Water: light crests over a darker swell."""
    out = []
    for y in range(N):
        row = []
        for x in range(N):
            w = math.sin(2 * math.pi * (y / 16 + 0.5 * math.sin(2 * math.pi * x / N)))
            row.append(grey(1.0 if w > 0.92 else 0.86 + 0.06 * w))
        out.append(row)
    return out


def hazard():
    """Warning stripes: red and black, at 45 degrees, a stripe every 16 pixels."""
    red, black = (0.9, 0.1, 0.08), (0.08, 0.08, 0.09)
    return [[red if ((x + y) // 16) % 2 == 0 else black for x in range(N)] for y in range(N)]


PATTERNS = {
    "floor_tiles": tiles, "floor_lawn": lawn, "floor_diamonds": diamonds, "floor_planks": planks,
    "floor_tread": tread, "wall_bricks": bricks, "wall_blocks": blocks, "wall_boards": boards,
    "wall_rivets": rivets, "ground_grass": grass, "ground_ripples": ripples, "ground_water": water,
    "hazard_stripes": hazard,
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "assets", "textures")
    os.makedirs(out, exist_ok=True)
    for name, draw in PATTERNS.items():
        pixels = draw()
        assert len(pixels) == N and all(len(r) == N for r in pixels), name
        write_png(os.path.join(out, name + ".png"), pixels)
    print("wrote", len(PATTERNS), "patterns to", os.path.normpath(out))


if __name__ == "__main__":
    main()
