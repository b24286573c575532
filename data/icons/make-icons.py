#!/usr/bin/env python3
"""Draws kestrel's icon, a kestrel hovering in a camera lens, as 16-colour PNG files.

The pictures use the classic 16-colour palette (one entry is spent on transparency). The 64 and 128 px
icons, which software centres ask for, are the 32 px drawing with each pixel doubled, so the three
larger sizes look alike. Run it again after editing the bird and commit the PNG files it writes next to
itself; the build does not run it.
"""
import os
import struct
import zlib

# Index 0 is transparent; the others are the classic 16-colour palette less magenta.
PALETTE = [
    (0, 0, 0), (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (0, 255, 255), (255, 255, 255),
]
CLEAR, BLACK, MAROON, NAVY, TEAL, SILVER, GREY, BLUE, AQUA, WHITE, OLIVE, YELLOW = \
    0, 1, 2, 5, 7, 8, 9, 13, 14, 15, 4, 12

# The bird seen from below: wing tips and tail bar dark, back rust, the rest pale.
BIRD_KEYS = {'.': None, 'k': BLACK, 'm': MAROON, 'o': OLIVE, 'y': YELLOW, 'w': WHITE}

BIRD_32 = """
mm..................mm
kmm................mmk
.kmmm............mmmk.
..kmmmm...kk...mmmmk..
...kmmmm.kyyk.mmmmk...
....kmmmmkmmkmmmmk....
.....kkmmmmmmmmkk.....
.......kkmmmmkk.......
.........mmmm.........
........mmmmmm........
........kmmmmk........
.........kkkk.........
"""

BIRD_16 = """
m......m
km....mk
.kmyymk.
..kmmk..
...mm...
..kmmk..
"""


def parse(art):
    return [[BIRD_KEYS[c] for c in line] for line in art.strip().splitlines()]


def lens(size, ring):
    """A round lens: black rim, grey and silver barrel, a sky that darkens towards the top."""
    c = (size - 1) / 2
    px = [[CLEAR] * size for _ in range(size)]
    for y in range(size):
        for x in range(size):
            d = ((x - c) ** 2 + (y - c) ** 2) ** 0.5
            if d > size / 2:
                continue
            if d > size / 2 - 1:
                px[y][x] = BLACK
            elif d > size / 2 - 1 - ring:
                # Light from the top left.
                px[y][x] = SILVER if x + y < size - 1 else GREY
            elif d > size / 2 - 2 - ring:
                px[y][x] = BLACK
            else:
                px[y][x] = AQUA if y < c * 1.3 else WHITE
    return px


def draw(size, ring, art, top, glint):
    px = lens(size, ring)
    bird = parse(art)
    left = (size - len(bird[0])) // 2
    for dy, row in enumerate(bird):
        for dx, v in enumerate(row):
            if v is not None:
                px[top + dy][left + dx] = v
    for x, y in glint:
        px[y][x] = WHITE
    return px


def enlarge(px, factor):
    return [[v for v in row for _ in range(factor)] for row in px for _ in range(factor)]


def write_png(path, px):
    h, w = len(px), len(px[0])
    raw = b''.join(b'\0' + bytes((row[x] << 4) | row[x + 1] for x in range(0, w, 2)) for row in px)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n')
        f.write(chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 4, 3, 0, 0, 0)))
        f.write(chunk(b'PLTE', b''.join(bytes(c) for c in PALETTE)))
        f.write(chunk(b'tRNS', b'\0'))
        f.write(chunk(b'IDAT', zlib.compress(raw, 9)))
        f.write(chunk(b'IEND', b''))


here = os.path.dirname(os.path.abspath(__file__))
icon_32 = draw(32, 3, BIRD_32, 8, [(9, 9), (10, 8), (8, 10)])
write_png(os.path.join(here, 'kestrel-32.png'), icon_32)
for factor in (2, 4):
    write_png(os.path.join(here, f'kestrel-{32 * factor}.png'), enlarge(icon_32, factor))
write_png(os.path.join(here, 'kestrel-16.png'), draw(16, 1, BIRD_16, 5, [(5, 4)]))
