#!/usr/bin/env python3
"""Draws kestrel's icon, a kestrel hovering in a camera lens.

The 16 and 32 px icons are pixel drawings in the classic 16-colour palette (one entry is spent on
transparency): at those sizes every pixel is placed by hand. The 64 and 128 px icons, which software
centres show large, are drawn from shapes with smooth (anti-aliased) edges in full colour, so they are not
blocky; they show the same lens and bird. Run it again after editing and commit the PNG files it writes
next to itself; the build does not run it.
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


# The large icons' shapes, in the 32 px drawing's units (the lens fills 0..32), front to back.
RUST, DARK, PALE_FACE = (176, 84, 40), (40, 30, 28), (236, 214, 150)


def mirror(points):
    return [(32 - x, y) for x, y in points]


WING = [(14.5, 11.5), (9, 9.2), (4.6, 7.6), (5.4, 9.0), (8.5, 11.6), (12.5, 14.6), (15, 15.2)]
WING_TIP = [(4.6, 7.6), (7.6, 8.6), (8.4, 10.8), (5.4, 9.0)]
TAIL = [(14.6, 16.5), (17.4, 16.5), (18.6, 21.0), (16, 21.6), (13.4, 21.0)]
TAIL_BAR = [(13.6, 20.0), (18.4, 20.0), (18.6, 21.0), (16, 21.6), (13.4, 21.0)]


def inside_polygon(x, y, points):
    hit = False
    for (x1, y1), (x2, y2) in zip(points, points[1:] + points[:1]):
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            hit = not hit
    return hit


def inside_ellipse(x, y, cx, cy, rx, ry):
    return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1


def smooth_colour(x, y):
    """The colour at a point of the 32-unit drawing, or None outside the lens."""
    d = ((x - 16) ** 2 + (y - 16) ** 2) ** 0.5
    if d > 16:
        return None
    if inside_ellipse(x, y, 16, 11.2, 1.9, 2.0):
        return DARK if y < 10.4 else PALE_FACE
    for tip in (WING_TIP, mirror(WING_TIP)):
        if inside_polygon(x, y, tip):
            return DARK
    if inside_polygon(x, y, TAIL_BAR):
        return DARK
    if (inside_polygon(x, y, WING) or inside_polygon(x, y, mirror(WING)) or inside_polygon(x, y, TAIL)
            or inside_ellipse(x, y, 16, 14.2, 2.2, 3.6)):
        return RUST
    if d > 15.2:
        return (0, 0, 0)
    if d > 12.4:
        # The barrel, lit from the top left.
        light = 0.5 + 0.5 * ((16 - x) + (16 - y)) / 22
        grey = int(110 + 110 * max(0.0, min(1.0, light)))
        return (grey, grey, grey)
    if d > 11.6:
        return (0, 0, 0)
    # A sky that is deeper at the top.
    t = max(0.0, min(1.0, (y - 4.4) / 23.2))
    return (int(90 + 150 * t), int(170 + 75 * t), int(235 + 15 * t))


def smooth(size, samples=4):
    """RGBA rows: each pixel the mean of samples x samples points, so edges are anti-aliased."""
    rows = []
    scale = 32 / size
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = smooth_colour((px + (sx + 0.5) / samples) * scale, (py + (sy + 0.5) / samples) * scale)
                    if c is not None:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            n = samples * samples
            row.append((r // a, g // a, b // a, 255 * a // n) if a else (0, 0, 0, 0))
        rows.append(row)
    return rows


def write_rgba_png(path, rows):
    h, w = len(rows), len(rows[0])
    raw = b''.join(b'\0' + b''.join(bytes(p) for p in row) for row in rows)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n')
        f.write(chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)))
        f.write(chunk(b'IDAT', zlib.compress(raw, 9)))
        f.write(chunk(b'IEND', b''))


here = os.path.dirname(os.path.abspath(__file__))
icon_32 = draw(32, 3, BIRD_32, 8, [(9, 9), (10, 8), (8, 10)])
write_png(os.path.join(here, 'kestrel-32.png'), icon_32)
for size in (64, 128):
    write_rgba_png(os.path.join(here, f'kestrel-{size}.png'), smooth(size))
write_png(os.path.join(here, 'kestrel-16.png'), draw(16, 1, BIRD_16, 5, [(5, 4)]))
