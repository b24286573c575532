#!/usr/bin/env python3
"""Says whether a PNG icon is a pixel-doubled copy of a smaller one (blocky when shown large).

icon_blocks.py FILE: exit 0 when some 2x2 block of pixels is not all one colour (drawn at its size),
1 when every block is (an enlargement), 2 when the file is not an 8-bit RGB or RGBA PNG.
"""
import struct
import sys
import zlib


def rows(path):
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        sys.exit(2)
    pos, idat, header = 8, b'', None
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        sys.exit(2)
    bpp = 4 if colour == 6 else 3
    raw, stride, previous, out = zlib.decompress(idat), width * bpp, bytearray(width * bpp), []
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = previous[i], previous[i - bpp] if i >= bpp else 0
            p = a + b - c
            pred = [0, a, b, (a + b) // 2,
                    a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else b if abs(p - b) <= abs(p - c) else c]
            line[i] = (line[i] + pred[kind]) & 0xFF
        out.append([bytes(line[x * bpp:(x + 1) * bpp]) for x in range(width)])
        previous = line
    return out


px = rows(sys.argv[1])
for y in range(0, len(px) - 1, 2):
    for x in range(0, len(px[0]) - 1, 2):
        if len({px[y][x], px[y][x + 1], px[y + 1][x], px[y + 1][x + 1]}) > 1:
            sys.exit(0)
sys.exit(1)
