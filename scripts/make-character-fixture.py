"""Writes tests/data/character/rig_parts.fbx, a skinned character whose parts
are voxelized bone by bone.

Run once from the repository root with Debian's Blender (3.4):

    blender --background --factory-startup --python scripts/make-character-fixture.py -- tests/data/character

Armature of four bones: "body" (root), "left arm" (a space in its name),
"hand" under it, and "tail", which weights no vertex. Three boxes, one per
weighted bone, all with one material "Skin" (base colour 200, 150, 100):
the body 3.0 m tall (300 voxels at scale 10), the arm 1.0 m long and the
hand 0.3 m long (30 voxels at scale 10). Exported Y up.
"""
import os
import sys

import bpy
from mathutils import Vector

out = sys.argv[sys.argv.index("--") + 1] if "--" in sys.argv else "."
os.makedirs(out, exist_ok=True)

bpy.ops.wm.read_factory_settings(use_empty=True)
scene = bpy.context.scene

arm_data = bpy.data.armatures.new("Armature")
rig = bpy.data.objects.new("Armature", arm_data)
scene.collection.objects.link(rig)
bpy.context.view_layer.objects.active = rig
bpy.ops.object.mode_set(mode='EDIT')
# name, head, tail, parent
BONES = [
    ("body", (0, 0, 0), (0, 0, 3.0), None),
    ("left arm", (0.3, 0, 2.6), (1.3, 0, 2.6), "body"),
    ("hand", (1.3, 0, 2.6), (1.6, 0, 2.6), "left arm"),
    ("tail", (0, -0.3, 0.5), (0, -0.8, 0.3), "body"),
]
for name, head, tail, parent in BONES:
    b = arm_data.edit_bones.new(name)
    b.head = Vector(head)
    b.tail = Vector(tail)
    if parent:
        b.parent = arm_data.edit_bones[parent]
bpy.ops.object.mode_set(mode='OBJECT')

material = bpy.data.materials.new("Skin")
material.diffuse_color = (200 / 255, 150 / 255, 100 / 255, 1)

# bone, min corner, max corner
BOXES = [
    ("body", (-0.3, -0.2, 0.0), (0.3, 0.2, 3.0)),
    ("left arm", (0.3, -0.1, 2.5), (1.3, 0.1, 2.7)),
    ("hand", (1.3, -0.1, 2.5), (1.6, 0.1, 2.7)),
]
verts, faces, groups = [], [], []
for bone, lo, hi in BOXES:
    base = len(verts)
    verts += [(x, y, z) for z in (lo[2], hi[2]) for y in (lo[1], hi[1]) for x in (lo[0], hi[0])]
    faces += [tuple(base + i for i in f) for f in
              ((0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3))]
    groups.append((bone, list(range(base, base + 8))))
mesh = bpy.data.meshes.new("Body")
mesh.from_pydata(verts, [], faces)
mesh.materials.append(material)
body = bpy.data.objects.new("Body", mesh)
scene.collection.objects.link(body)
body.parent = rig
for bone, indices in groups:
    body.vertex_groups.new(name=bone).add(indices, 1.0, 'REPLACE')
body.vertex_groups.new(name="tail")
body.modifiers.new("Armature", 'ARMATURE').object = rig

bpy.ops.export_scene.fbx(filepath=os.path.join(out, "rig_parts.fbx"), add_leaf_bones=False, axis_forward='-Z',
                         axis_up='Y', bake_anim=False)
