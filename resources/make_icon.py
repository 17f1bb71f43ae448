#!/usr/bin/env python3
"""Draws the program icon: 32 x 32 pixels, 256 colours, written as patch.ico.

A blue tile with a sheet of paper and a green arrow pointing into it: files going into
the game's folder. Run from this folder; the result is committed beside the script.
"""
import struct

W = H = 32

palette = [(0, 0, 0)] * 256
# 0..63: the tile's vertical gradient, dark to light blue.
for i in range(64):
    t = i / 63
    palette[i] = (int(20 + 60 * t), int(60 + 110 * t), int(140 + 100 * t))
WHITE, PAPER_SHADE, OUTLINE, GREEN, GREEN_DARK, FOLD = 64, 65, 66, 67, 68, 69
palette[WHITE] = (255, 255, 255)
palette[PAPER_SHADE] = (220, 226, 236)
palette[OUTLINE] = (30, 40, 70)
palette[GREEN] = (60, 200, 80)
palette[GREEN_DARK] = (20, 120, 40)
palette[FOLD] = (180, 190, 205)

pixels = [[0] * W for _ in range(H)]
opaque = [[False] * W for _ in range(H)]


def inside_tile(x, y):
    r = 5  # corner radius
    cx = min(max(x, r), W - 1 - r)
    cy = min(max(y, r), H - 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r + 1


for y in range(H):
    for x in range(W):
        if inside_tile(x, y):
            opaque[y][x] = True
            pixels[y][x] = 63 - min(63, y * 2)

# The sheet, with its top-right corner folded.
sx0, sy0, sx1, sy1, fold = 8, 5, 23, 27, 5
for y in range(sy0, sy1 + 1):
    for x in range(sx0, sx1 + 1):
        if x - sx0 + (sy0 + fold - y) > (sx1 - sx0) and y < sy0 + fold:
            continue  # cut corner
        edge = x in (sx0, sx1) or y in (sy0, sy1)
        pixels[y][x] = OUTLINE if edge else (WHITE if x < sx1 - 3 else PAPER_SHADE)
for i in range(fold + 1):
    for j in range(i + 1):
        pixels[sy0 + i][sx1 - fold + j] = FOLD
    pixels[sy0 + i][sx1 - fold + i] = OUTLINE
    pixels[sy0 + fold][sx1 - fold + i] = OUTLINE
# Text lines on the sheet.
for y in (10, 13, 16):
    for x in range(sx0 + 3, sx1 - 4):
        pixels[y][x] = PAPER_SHADE

# The arrow pointing down into the sheet.
for y in range(9, 27):
    for x in range(10, 31):
        cx = 21
        if y < 19:
            if abs(x - cx) <= 2:
                pixels[y][x] = GREEN_DARK if abs(x - cx) == 2 else GREEN
        else:
            half = 26 - y
            if abs(x - cx) <= half + 1 and half >= 0:
                pixels[y][x] = GREEN_DARK if abs(x - cx) >= half else GREEN
            elif abs(x - cx) <= half + 2 and half >= 0:
                pixels[y][x] = GREEN_DARK

xor = bytearray()
for y in reversed(range(H)):  # bottom-up rows
    xor += bytes(pixels[y])
mask = bytearray()
for y in reversed(range(H)):
    row = 0
    for x in range(W):
        if not opaque[y][x]:
            row |= 1 << (31 - x)
    mask += struct.pack(">I", row)

header = struct.pack("<IiiHHIIiiII", 40, W, H * 2, 1, 8, 0, len(xor) + len(mask), 0, 0, 256, 0)
pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
image = header + pal + bytes(xor) + bytes(mask)
icondir = struct.pack("<HHH", 0, 1, 1)
entry = struct.pack("<BBBBHHII", W, H, 0, 0, 1, 8, len(image), 6 + 16)
with open("patch.ico", "wb") as f:
    f.write(icondir + entry + image)
