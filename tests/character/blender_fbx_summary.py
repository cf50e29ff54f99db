# Run by interop_fbx.py, one Blender for many files:
#   blender --background --factory-startup --python THIS -- LIST.txt
# Imports each FBX named in LIST.txt (one path a line) into an empty scene and
# prints "RESULT<tab><path><tab><json>" with counts and content figures, or
# null for the json when the import fails.
import json
import sys

import bpy


def summary(path):
    bpy.ops.wm.read_factory_settings(use_empty=True)
    bpy.ops.import_scene.fbx(filepath=path)
    bpy.context.view_layer.update()
    meshes = [o for o in bpy.data.objects if o.type == 'MESH']
    armatures = [o for o in bpy.data.objects if o.type == 'ARMATURE']
    triangles = 0
    low = [float('inf')] * 3
    high = [float('-inf')] * 3
    for o in meshes:
        mesh = o.data
        mesh.calc_loop_triangles()
        triangles += len(mesh.loop_triangles)
        for v in mesh.vertices:
            p = o.matrix_world @ v.co
            for k in range(3):
                low[k] = min(low[k], p[k])
                high[k] = max(high[k], p[k])
    curves = keys = 0
    motion = 0.0
    for action in bpy.data.actions:
        for fc in action.fcurves:
            curves += 1
            keys += len(fc.keyframe_points)
            motion += sum(abs(k.co[1]) for k in fc.keyframe_points)
    return {
        'counts': {'objects': len(bpy.data.objects), 'meshes': len(meshes), 'triangles': triangles,
                   'armatures': len(armatures), 'bones': sum(len(a.data.bones) for a in armatures),
                   'actions': len(bpy.data.actions), 'curves': curves, 'keys': keys},
        'figures': {'low': low if meshes else [], 'high': high if meshes else [], 'motion': motion},
    }


with open(sys.argv[sys.argv.index('--') + 1]) as f:
    paths = [line.rstrip('\n') for line in f if line.strip()]
for path in paths:
    try:
        result = summary(path)
    except Exception:  # a file Blender cannot read
        result = None
    print('RESULT\t%s\t%s' % (path, json.dumps(result)), flush=True)
