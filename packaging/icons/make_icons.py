#!/usr/bin/env python3
"""Draws the application icon for the desktop: kivalo.svg and kivalo-<size>.png.

A jump curve over a drop box on a white tile, the motif of the window's own icon. The SVG
and the PNGs are drawn from the same shapes below (the PNGs with 4 x 4 samples per pixel),
so they match. Run from this folder; the files are kept in git:

    python3 make_icons.py
"""
import math
import struct
import zlib

SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
VIEW = 256.0

INK = (30, 30, 30)
TILE = (253, 253, 253)
BOX = (150, 150, 150)
JUMP = (40, 150, 60)

TILE_RECT = (8, 8, 248, 248)  # x0, y0, x1, y1
TILE_RADIUS = 28
TILE_BORDER = 8
BOX_RECT = (32, 150, 96, 222)
BOX_BORDER = 6
GROUND = (24, 222, 232, 234)
# The flight: a parabola from the take-off at (100, 222) over its top at (164, 52) to the
# landing at (228, 222).
JUMP_X0, JUMP_X1, JUMP_BASE, JUMP_TOP = 100.0, 228.0, 222.0, 52.0
JUMP_WIDTH = 14.0


def jump_y(x):
    t = (x - JUMP_X0) / (JUMP_X1 - JUMP_X0)
    return JUMP_BASE - (JUMP_BASE - JUMP_TOP) * 4 * t * (1 - t)


def jump_slope(x):
    t = (x - JUMP_X0) / (JUMP_X1 - JUMP_X0)
    return -(JUMP_BASE - JUMP_TOP) * 4 * (1 - 2 * t) / (JUMP_X1 - JUMP_X0)


def hex_colour(rgb):
    return "#%02x%02x%02x" % rgb


def svg():
    x0, y0, x1, y1 = TILE_RECT
    bx0, by0, bx1, by1 = BOX_RECT
    gx0, gy0, gx1, gy1 = GROUND
    half = TILE_BORDER / 2
    control_y = 2 * JUMP_TOP - JUMP_BASE  # quadratic Bezier control point of the parabola
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <title>Kivalo</title>
  <rect x="{x0 + half:g}" y="{y0 + half:g}" width="{x1 - x0 - TILE_BORDER:g}" height="{y1 - y0 - TILE_BORDER:g}" rx="{TILE_RADIUS - half:g}" fill="{hex_colour(TILE)}" stroke="{hex_colour(INK)}" stroke-width="{TILE_BORDER:g}"/>
  <rect x="{bx0 + BOX_BORDER / 2:g}" y="{by0 + BOX_BORDER / 2:g}" width="{bx1 - bx0 - BOX_BORDER:g}" height="{by1 - by0 - BOX_BORDER:g}" fill="{hex_colour(BOX)}" stroke="{hex_colour(INK)}" stroke-width="{BOX_BORDER:g}"/>
  <rect x="{gx0:g}" y="{gy0:g}" width="{gx1 - gx0:g}" height="{gy1 - gy0:g}" fill="{hex_colour(INK)}"/>
  <path d="M {JUMP_X0:g} {JUMP_BASE:g} Q {(JUMP_X0 + JUMP_X1) / 2:g} {control_y:g} {JUMP_X1:g} {JUMP_BASE:g}" fill="none" stroke="{hex_colour(JUMP)}" stroke-width="{JUMP_WIDTH:g}" stroke-linecap="round"/>
</svg>
"""


def inside_rounded(x, y, rect, radius):
    x0, y0, x1, y1 = rect
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + radius), x1 - radius)
    cy = min(max(y, y0 + radius), y1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside(x, y, rect):
    x0, y0, x1, y1 = rect
    return x0 <= x <= x1 and y0 <= y <= y1


def on_jump(x, y):
    half = JUMP_WIDTH / 2
    for end in (JUMP_X0, JUMP_X1):  # round caps
        if (x - end) ** 2 + (y - JUMP_BASE) ** 2 <= half ** 2:
            return True
    if x < JUMP_X0 - half or x > JUMP_X1 + half:
        return False
    # Distance to the curve, from the nearest of a few points around the vertical one.
    best = float("inf")
    for dx in (-half, -half / 2, 0.0, half / 2, half):
        px = min(max(x + dx, JUMP_X0), JUMP_X1)
        slope = jump_slope(px)
        # Foot of the perpendicular on the tangent at px.
        ty = jump_y(px)
        vx, vy = x - px, y - ty
        along = (vx + vy * slope) / (1 + slope * slope)
        qx = min(max(px + along, JUMP_X0), JUMP_X1)
        best = min(best, math.hypot(x - qx, y - jump_y(qx)))
    return best <= half


def sample(x, y):
    """The colour (r, g, b, a) of the icon at a point of the 256-unit canvas."""
    if not inside_rounded(x, y, TILE_RECT, TILE_RADIUS):
        return (0, 0, 0, 0)
    colour = TILE
    inner = (TILE_RECT[0] + TILE_BORDER, TILE_RECT[1] + TILE_BORDER,
             TILE_RECT[2] - TILE_BORDER, TILE_RECT[3] - TILE_BORDER)
    if not inside_rounded(x, y, inner, TILE_RADIUS - TILE_BORDER):
        colour = INK
    if inside(x, y, BOX_RECT):
        b = BOX_BORDER
        colour = BOX if inside(x, y, (BOX_RECT[0] + b, BOX_RECT[1] + b, BOX_RECT[2] - b,
                                      BOX_RECT[3] - b)) else INK
    if inside(x, y, GROUND):
        colour = INK
    if on_jump(x, y):
        colour = JUMP
    return colour + (255,)


def raster(size, grid=4):
    rows = []
    scale = VIEW / size
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0
            for sy in range(grid):
                for sx in range(grid):
                    c = sample((px + (sx + 0.5) / grid) * scale, (py + (sy + 0.5) / grid) * scale)
                    r += c[0] * c[3]
                    g += c[1] * c[3]
                    b += c[2] * c[3]
                    a += c[3]
            if a:
                row += bytes((round(r / a), round(g / a), round(b / a), round(a / grid / grid)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(path, rows):
    size = len(rows)
    raw = b"".join(b"\x00" + row for row in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main():
    with open("kivalo.svg", "w", encoding="utf-8") as f:
        f.write(svg())
    for size in SIZES:
        png("kivalo-%d.png" % size, raster(size))


if __name__ == "__main__":
    main()
