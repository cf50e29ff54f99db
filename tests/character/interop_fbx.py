#!/usr/bin/env python3
"""Converted FBX files opened by independent readers.

    interop_fbx.py QUARROW CORPUS_DIR assimp|blender|fbx2gltf

Every corpus FBX is converted by `quarrow fbx-convert` to each FBX version
(2011 to 2020, for Blender four of them; conversions with the same bytes are
read once). The reader
must see the same scene in every conversion as in the original: the same
counts (nodes, meshes, triangles, skins and joints, animation channels and
keys) and the same content within a small tolerance (the meshes' bounds,
the sum of all animation values). Readers:
  assimp    `assimp info` (Debian assimp-utils)
  blender   Blender's FBX importer, one Blender for all files (Debian blender)
  fbx2gltf  FBX2glTF from the npm package "fbx2gltf", built on the vendor FBX
            SDK; it exits 0 with an empty scene when it cannot read a file, so
            an empty result fails
Blender does not read ASCII FBX: for an ASCII original its first conversion
is the reference. Exit 77 (skipped) when the reader or the corpus is absent.
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

VERSIONS = ['FBX_2011', 'FBX_2012', 'FBX_2013', 'FBX_2014', 'FBX_2016', 'FBX_2018', 'FBX_2019', 'FBX_2020']
# Blender takes seconds a file: the oldest and newest version of each record
# header width.
BLENDER_VERSIONS = ['FBX_2011', 'FBX_2014', 'FBX_2016', 'FBX_2020']
HERE = os.path.dirname(os.path.abspath(__file__))


def find_fbx2gltf():
    found = shutil.which('FBX2glTF') or shutil.which('fbx2gltf-linux')
    if found:
        return found
    try:
        root = subprocess.run(['npm', 'root', '-g'], capture_output=True, text=True).stdout.strip()
    except OSError:
        return None
    path = os.path.join(root, 'fbx2gltf', 'bin', 'Linux', 'FBX2glTF')
    return path if os.access(path, os.X_OK) else None


def assimp_summary(path, work):
    out = subprocess.run(['assimp', 'info', path], capture_output=True, text=True, errors='replace').stdout
    counts = {}
    for key in ['Nodes', 'Meshes', 'Animations', 'Vertices', 'Faces', 'Bones', 'Animation Channels']:
        m = re.search(r'^%s:\s+(\d+)' % key, out, re.M)
        if m:
            counts[key] = int(m.group(1))
    figures = {}
    for key in ['Minimum point', 'Maximum point']:
        m = re.search(r'^%s\s+\(([-\d.e]+) ([-\d.e]+) ([-\d.e]+)\)' % key, out, re.M)
        if m:
            figures[key] = [float(x) for x in m.groups()]
    if not counts.get('Nodes'):
        return None
    return {'counts': counts, 'figures': figures}


def gltf_summary(path, work, tool):
    out = os.path.join(work, 'gltf')
    shutil.rmtree(out + '_out', ignore_errors=True)
    # The SDK writes embedded media into a ".fbm" folder beside the file it
    # reads, so it reads a copy: the corpus is never written to.
    source = os.path.join(work, 'source')
    shutil.rmtree(source, ignore_errors=True)
    os.makedirs(source)
    copy = os.path.join(source, os.path.basename(path))
    shutil.copyfile(path, copy)
    subprocess.run([tool, '-i', copy, '-o', out, '--anim-framerate', 'bake30'], capture_output=True)
    try:
        with open(os.path.join(out + '_out', 'gltf.gltf')) as f:
            g = json.load(f)
        with open(os.path.join(out + '_out', 'buffer.bin'), 'rb') as f:
            data = f.read()
    except (OSError, ValueError):
        return None
    acc = g.get('accessors', [])

    def floats(i):
        import struct
        a = acc[i]
        view = g['bufferViews'][a['bufferView']]
        width = {'SCALAR': 1, 'VEC2': 2, 'VEC3': 3, 'VEC4': 4}[a['type']]
        start = view.get('byteOffset', 0) + a.get('byteOffset', 0)
        stride = view.get('byteStride', 4 * width)
        return [v for n in range(a['count']) for v in struct.unpack_from('<%df' % width, data, start + n * stride)]

    prims = [p for m in g.get('meshes', []) for p in m['primitives']]
    counts = {
        'nodes': len(g.get('nodes', [])),
        'meshes': len(g.get('meshes', [])),
        'triangles': sum(acc[p['indices']]['count'] // 3 for p in prims if 'indices' in p),
        'skins': len(g.get('skins', [])),
        'joints': sum(len(s['joints']) for s in g.get('skins', [])),
        'animations': sorted((a.get('name', ''), len(a['channels']),
                              sum(acc[s['input']]['count'] for s in a['samplers']))
                             for a in g.get('animations', [])),
    }
    low = [min(acc[p['attributes']['POSITION']]['min'][k] for p in prims) for k in range(3)] if prims else []
    high = [max(acc[p['attributes']['POSITION']]['max'][k] for p in prims) for k in range(3)] if prims else []
    motion = sum(abs(v) for a in g.get('animations', []) for s in a['samplers'] if acc[s['output']]['componentType'] == 5126
                 for v in floats(s['output']))
    if counts['nodes'] <= 1 and not prims:
        return None  # the converter's empty scene: it could not read the file
    return {'counts': counts, 'figures': {'low': low, 'high': high, 'motion': motion}}


def blender_summaries(paths, work):
    listing = os.path.join(work, 'blender_list.txt')
    with open(listing, 'w') as f:
        f.write('\n'.join(paths) + '\n')
    out = subprocess.run(['blender', '--background', '--factory-startup', '--python',
                          os.path.join(HERE, 'blender_fbx_summary.py'), '--', listing],
                         capture_output=True, text=True, errors='replace').stdout
    results = {}
    for line in out.splitlines():
        if line.startswith('RESULT\t'):
            _, path, payload = line.split('\t', 2)
            results[path] = json.loads(payload)
    return results


def near(a, b):
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(near(x, y) for x, y in zip(a, b))
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        return abs(a - b) <= 1e-4 * max(1.0, abs(a), abs(b))
    return a == b


def same(a, b):
    return (a is not None and b is not None and a['counts'] == b['counts'] and
            a['figures'].keys() == b['figures'].keys() and
            all(near(a['figures'][k], b['figures'][k]) for k in a['figures']))


def is_ascii(path):
    with open(path, 'rb') as f:
        return not f.read(20).startswith(b'Kaydara FBX Binary')


def main():
    quarrow, corpus, tool = sys.argv[1:4]
    if tool == 'fbx2gltf':
        reader = find_fbx2gltf()
    else:
        reader = shutil.which(tool)
    if not reader:
        print('%s not installed; skipped' % tool)
        return 77
    if not os.path.isdir(os.path.join(corpus, 'fbx')):
        print('corpus not found; skipped')
        return 77
    originals = sorted(os.path.join(d, f) for d, _, files in os.walk(os.path.join(corpus, 'fbx'))
                       for f in files if f.lower().endswith('.fbx'))
    work = tempfile.mkdtemp()
    try:
        plan = []  # (original, [(version, converted path)])
        for n, original in enumerate(originals):
            seen = {}
            conversions = []
            for version in (BLENDER_VERSIONS if tool == 'blender' else VERSIONS):
                out = os.path.join(work, '%d_%s.fbx' % (n, version))
                run = subprocess.run([quarrow, 'fbx-convert', original, '-o', out, '--version', version],
                                     capture_output=True, text=True)
                if run.returncode != 0:
                    conversions.append((version, None))
                    continue
                digest = hashlib.sha256(open(out, 'rb').read()).hexdigest()
                if digest in seen:
                    os.remove(out)
                    out = seen[digest]
                seen[digest] = out
                conversions.append((version, out))
            plan.append((original, conversions))

        if tool == 'blender':
            paths = sorted({p for o, c in plan for p in [o] + [x for _, x in c] if p and not is_ascii(p)})
            cache = blender_summaries(paths, work)
            summarise = cache.get
        else:
            cache = {}

            def summarise(path):
                if path not in cache:
                    cache[path] = (assimp_summary(path, work) if tool == 'assimp'
                                   else gltf_summary(path, work, reader))
                return cache[path]

        failed = 0
        for original, conversions in plan:
            name = os.path.relpath(original, corpus)
            ascii_original = is_ascii(original)
            reference = None if (tool == 'blender' and ascii_original) else summarise(original)
            if reference is None and not (tool == 'blender' and ascii_original):
                print('FAIL %s %s: the reader does not read the original' % (tool, name))
                failed = 1
                continue
            for version, path in conversions:
                got = summarise(path) if path else None
                if reference is None:
                    reference = got  # ASCII original under Blender
                if same(got, reference):
                    print('ok %s %s %s: %s' % (tool, name, version, json.dumps(got['counts'])))
                else:
                    print('FAIL %s %s %s:\n  got      %s\n  expected %s' %
                          (tool, name, version, json.dumps(got), json.dumps(reference)))
                    failed = 1
        return failed
    finally:
        shutil.rmtree(work, ignore_errors=True)


sys.exit(main())
