#!/usr/bin/env python3
"""Draws the window's small icons as PNG files (run from this folder; the PNGs are kept in git)."""
import struct
import zlib


def png(path, pixels):
    height = len(pixels)
    width = len(pixels[0])
    raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def canvas(size):
    return [[(0, 0, 0, 0) for _ in range(size)] for _ in range(size)]


def rect(img, x0, y0, x1, y1, color):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            img[y][x] = color


def frame(img, x0, y0, x1, y1, color):
    for x in range(x0, x1 + 1):
        img[y0][x] = color
        img[y1][x] = color
    for y in range(y0, y1 + 1):
        img[y][x0] = color
        img[y][x1] = color


BLACK = (0, 0, 0, 255)
WHITE = (255, 255, 255, 255)
BLUE = (40, 90, 180, 255)
GREY = (150, 150, 150, 255)
GREEN = (40, 150, 60, 255)

# Conditions: a form with three lines and check boxes.
img = canvas(16)
rect(img, 1, 1, 14, 14, WHITE)
frame(img, 1, 1, 14, 14, BLACK)
for y in (4, 8, 12):
    frame(img, 3, y - 1, 5, y + 1, BLUE)
    rect(img, 7, y, 12, y, GREY)
png("conditions.png", img)

# Save: a floppy disk.
img = canvas(16)
rect(img, 1, 1, 14, 14, BLUE)
rect(img, 4, 1, 11, 6, WHITE)
rect(img, 9, 2, 10, 5, BLUE)
rect(img, 3, 9, 12, 14, WHITE)
frame(img, 1, 1, 14, 14, BLACK)
png("save.png", img)

# About: a question mark in a circle.
img = canvas(16)
for y in range(16):
    for x in range(16):
        d = (x - 7.5) ** 2 + (y - 7.5) ** 2
        if d <= 7.5 ** 2:
            img[y][x] = BLUE
mark = ["..###..", ".#...#.", ".....#.", "....#..", "...#...", ".......", "...#..."]
for r, line in enumerate(mark):
    for c, ch in enumerate(line):
        if ch == "#":
            img[4 + r][4 + c] = WHITE
            img[4 + r][5 + c] = WHITE if c + 5 < 12 and line[c] == "#" else img[4 + r][5 + c]
png("about.png", img)

# Application icon: a jump curve over a box, 32 x 32.
img = canvas(32)
rect(img, 0, 0, 31, 31, WHITE)
frame(img, 0, 0, 31, 31, BLACK)
rect(img, 3, 20, 10, 28, GREY)
frame(img, 3, 20, 10, 28, BLACK)
rect(img, 3, 29, 28, 29, BLACK)
previous = None
for x in range(12, 29):
    t = (x - 12) / 16.0
    y = int(round(28 - 22 * 4 * t * (1 - t)))
    top, bottom = (y, y) if previous is None else (min(y, previous), max(y, previous))
    rect(img, x, top, x, min(bottom + 1, 29), GREEN)
    previous = y
png("app_icon.png", img)
