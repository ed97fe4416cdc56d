#!/usr/bin/env python3
# Draws the seven-segment digits of the frame-number overlay: white on
# black, one digit 80 x 163, and the template of eight zeros 640 x 163.
# Run it in this folder to remake the pictures.
import struct
import zlib

W, H = 80, 163
SEGMENTS = {
    'a': (16, 10, 64, 22), 'b': (62, 16, 74, 79), 'c': (62, 85, 74, 147),
    'd': (16, 141, 64, 153), 'e': (6, 85, 18, 147), 'f': (6, 16, 18, 79),
    'g': (16, 76, 64, 88),
}
DIGITS = {
    0: 'abcdef', 1: 'bc', 2: 'abged', 3: 'abgcd', 4: 'fgbc', 5: 'afgcd',
    6: 'afgedc', 7: 'abc', 8: 'abcdefg', 9: 'abcdfg',
}


def cell(d):
    rows = [[0] * W for _ in range(H)]
    for s in DIGITS[d]:
        x0, y0, x1, y1 = SEGMENTS[s]
        for y in range(y0, y1):
            for x in range(x0, x1):
                rows[y][x] = 255
    return rows


def png(path, rows):
    h, w = len(rows), len(rows[0])
    raw = b''.join(b'\0' + bytes(v for p in r for v in (p, p, p)) for r in rows)

    def chunk(kind, data):
        c = kind + data
        return struct.pack('>I', len(data)) + c + struct.pack('>I', zlib.crc32(c) & 0xffffffff)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n')
        f.write(chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)))
        f.write(chunk(b'IDAT', zlib.compress(raw, 9)))
        f.write(chunk(b'IEND', b''))


for d in range(1, 10):
    png('%d.png' % d, cell(d))
zero = cell(0)
png('00000000.png', [row * 8 for row in zero])
