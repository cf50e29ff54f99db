#!/usr/bin/env python3
"""Writes examples/sample.vox: a small scene made for the README demo.

Two models (a grass plate and a stone tower with a red roof) placed by a
scene graph (root transform, group, two shape transforms), one layer and a
palette. Run from the repository root: python3 scripts/make-sample-vox.py
"""
import struct


def i32(v):
    return struct.pack('<i', v)


def string(s):
    b = s.encode()
    return i32(len(b)) + b


def dict_(pairs):
    return i32(len(pairs)) + b''.join(string(k) + string(v) for k, v in pairs)


def chunk(cid, content, children=b''):
    return cid.encode() + i32(len(content)) + i32(len(children)) + content + children


def model(size, voxels):
    xyzi = i32(len(voxels)) + b''.join(bytes(v) for v in voxels)
    return chunk('SIZE', i32(size[0]) + i32(size[1]) + i32(size[2])) + chunk('XYZI', xyzi)


GRASS, DIRT, STONE, ROOF, WINDOW = 1, 2, 3, 4, 5

plate = []
for z in range(2):
    for y in range(16):
        for x in range(16):
            plate.append((x, y, z, GRASS if z == 1 else DIRT))

tower = []
for z in range(14):
    for y in range(6):
        for x in range(6):
            edge = x in (0, 5) or y in (0, 5)
            if z < 10 and edge:
                window = z in (5, 6) and (x in (2, 3) or y in (2, 3))
                tower.append((x, y, z, WINDOW if window else STONE))
            elif z >= 10:
                inset = z - 10
                if inset <= x <= 5 - inset and inset <= y <= 5 - inset:
                    tower.append((x, y, z, ROOF))

palette = [(0, 0, 0, 0)] * 256
colours = {GRASS: (96, 160, 64, 255), DIRT: (120, 84, 52, 255), STONE: (150, 150, 156, 255),
           ROOF: (178, 52, 40, 255), WINDOW: (240, 214, 120, 255)}
for k, c in colours.items():
    palette[k - 1] = c  # the file's colour k sits in palette entry k + 1
rgba = b''.join(bytes(c) for c in palette)

scene = b''.join([
    chunk('nTRN', i32(0) + dict_([]) + i32(1) + i32(-1) + i32(0) + i32(1) + dict_([])),
    chunk('nGRP', i32(1) + dict_([]) + i32(2) + i32(2) + i32(4)),
    chunk('nTRN', i32(2) + dict_([('_name', 'ground')]) + i32(3) + i32(-1) + i32(0) + i32(1)
          + dict_([('_t', '0 0 1')])),
    chunk('nSHP', i32(3) + dict_([]) + i32(1) + i32(0) + dict_([])),
    chunk('nTRN', i32(4) + dict_([('_name', 'tower')]) + i32(5) + i32(-1) + i32(0) + i32(1)
          + dict_([('_t', '3 2 9')])),
    chunk('nSHP', i32(5) + dict_([]) + i32(1) + i32(1) + dict_([])),
    chunk('LAYR', i32(0) + dict_([('_name', 'sample')]) + i32(-1)),
])
body = model((16, 16, 2), plate) + model((6, 6, 14), tower) + scene + chunk('RGBA', rgba)
data = b'VOX ' + i32(150) + chunk('MAIN', b'', body)
with open('examples/sample.vox', 'wb') as f:
    f.write(data)
print('examples/sample.vox: %d bytes, %d + %d voxels' % (len(data), len(plate), len(tower)))
