#!/usr/bin/env python3
"""World positions of named glTF nodes at given animation times.

    gltf_bone_positions.py FILE.gltf ANIMATION TIME[,TIME...] NODE [NODE...]

Reads the glTF that FBX2glTF (npm "fbx2gltf", built on the vendor FBX SDK)
writes for an FBX file, poses every node at each time of the named animation
(linear keys, spherical for rotations) and prints one line per node and time:
"NODE TIME X Y Z" in metres, Y up. The reference figures of the FBX motion
tests come from it.
"""
import bisect
import json
import math
import struct
import sys


def load(path):
    with open(path) as f:
        gltf = json.load(f)
    folder = path.rsplit('/', 1)[0] if '/' in path else '.'
    buffers = [open(folder + '/' + b['uri'], 'rb').read() for b in gltf['buffers']]
    return gltf, buffers


def accessor(gltf, buffers, index):
    a = gltf['accessors'][index]
    view = gltf['bufferViews'][a['bufferView']]
    width = {'SCALAR': 1, 'VEC3': 3, 'VEC4': 4}[a['type']]
    assert a['componentType'] == 5126, 'float accessors only'
    start = view.get('byteOffset', 0) + a.get('byteOffset', 0)
    stride = view.get('byteStride', 4 * width)
    data = buffers[view['buffer']]
    return [struct.unpack_from('<%df' % width, data, start + i * stride) for i in range(a['count'])]


def slerp(a, b, s):
    d = sum(x * y for x, y in zip(a, b))
    if d < 0:
        b, d = [-x for x in b], -d
    if d > 0.9995:
        q = [x + (y - x) * s for x, y in zip(a, b)]
    else:
        th = math.acos(d)
        q = [(math.sin((1 - s) * th) * x + math.sin(s * th) * y) / math.sin(th) for x, y in zip(a, b)]
    n = math.sqrt(sum(x * x for x in q))
    return [x / n for x in q]


def sample(times, values, t, rotation):
    if t <= times[0][0]:
        return list(values[0])
    if t >= times[-1][0]:
        return list(values[-1])
    i = max(0, bisect.bisect_right(times, (t,)) - 1)
    t0, t1 = times[i][0], times[i + 1][0]
    s = 0 if t1 == t0 else (t - t0) / (t1 - t0)
    if rotation:
        return slerp(values[i], values[i + 1], s)
    return [x + (y - x) * s for x, y in zip(values[i], values[i + 1])]


def matrix(t, r, s):
    x, y, z, w = r
    rot = [[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
           [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
           [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]]
    m = [[rot[i][j] * s[j] for j in range(3)] + [t[i]] for i in range(3)]
    return m + [[0, 0, 0, 1]]


def multiply(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(4)) for j in range(4)] for i in range(4)]


def main():
    path, animation, times = sys.argv[1], sys.argv[2], [float(t) for t in sys.argv[3].split(',')]
    names = sys.argv[4:]
    gltf, buffers = load(path)
    nodes = gltf['nodes']
    parent = {}
    for i, n in enumerate(nodes):
        for c in n.get('children', []):
            parent[c] = i
    channels = {}
    for anim in gltf.get('animations', []):
        if anim.get('name') != animation:
            continue
        for ch in anim['channels']:
            smp = anim['samplers'][ch['sampler']]
            channels[(ch['target']['node'], ch['target']['path'])] = (
                accessor(gltf, buffers, smp['input']), accessor(gltf, buffers, smp['output']))
    if not channels:
        sys.exit('no animation named %r' % animation)

    def local(i, t):
        n = nodes[i]
        trs = {'translation': n.get('translation', [0, 0, 0]), 'rotation': n.get('rotation', [0, 0, 0, 1]),
               'scale': n.get('scale', [1, 1, 1])}
        for key in trs:
            if (i, key) in channels:
                ts, vs = channels[(i, key)]
                trs[key] = sample(ts, vs, t, key == 'rotation')
        return matrix(trs['translation'], trs['rotation'], trs['scale'])

    worlds = {}

    def world(i, t):
        # every node's world once per time: many bones share their ancestors
        if (i, t) not in worlds:
            m = local(i, t)
            worlds[(i, t)] = multiply(world(parent[i], t), m) if i in parent else m
        return worlds[(i, t)]

    index = {n.get('name'): i for i, n in enumerate(nodes)}
    for name in names:
        for t in times:
            m = world(index[name], t)
            print('%s %g %.5f %.5f %.5f' % (name, t, m[0][3], m[1][3], m[2][3]))


main()
