# Run by interop_fbx.sh: blender --background --factory-startup --python THIS -- FILE.fbx
import sys

import bpy

path = sys.argv[sys.argv.index("--") + 1]
bpy.ops.wm.read_factory_settings(use_empty=True)
bpy.ops.import_scene.fbx(filepath=path)
meshes = [o for o in bpy.data.objects if o.type == 'MESH']
bones = sum(len(o.data.bones) for o in bpy.data.objects if o.type == 'ARMATURE')
print("RESULT meshes=%d bones=%d actions=%d" % (len(meshes), bones, len(bpy.data.actions)))
