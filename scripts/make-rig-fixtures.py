"""Writes the small rigged FBX fixtures of tests/data/character.

Run once from the repository root with Debian's Blender (3.4):

    blender --background --factory-startup --python scripts/make-rig-fixtures.py -- tests/data/character

rig_tpose_yup.fbx  armature of six bones and a skinned box, exported Y up
rig_tpose_zup.fbx  the same scene exported Z up (Blender's own axes)
rig_anim_yup.fbx   the same armature with a one-second action, no mesh
rig_prerot.fbx     a hand-written ASCII file: Blender's exporter never writes
                   PreRotation or a scale on a bone, so this one is built as
                   text (pre-rotations, a rotation order, non-uniform scale)

The tests keep the numbers an independent reader gives for these files; run
the script again only together with those numbers.
"""
import os
import sys

import bpy
from mathutils import Vector

out = sys.argv[sys.argv.index("--") + 1] if "--" in sys.argv else "."
os.makedirs(out, exist_ok=True)

# name, head, tail, roll (degrees), parent
BONES = [
    ("Hips", (0, 0, 1.0), (0, 0, 1.2), 0, None),
    ("Spine", (0, 0.02, 1.2), (0, 0, 1.5), 0, "Hips"),
    ("Head", (0, 0, 1.5), (0, -0.05, 1.75), 0, "Spine"),
    ("Arm.L", (0.12, 0, 1.45), (0.55, 0.05, 1.4), 30, "Spine"),
    ("Arm.R", (-0.12, 0, 1.45), (-0.55, 0.05, 1.4), -30, "Spine"),
    ("Leg.L", (0.1, 0, 1.0), (0.12, 0.03, 0.05), 0, "Hips"),
]


def build_rig():
    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    scene.render.fps = 30
    scene.frame_start = 0
    scene.frame_end = 30

    arm_data = bpy.data.armatures.new("Armature")
    rig = bpy.data.objects.new("Armature", arm_data)
    scene.collection.objects.link(rig)
    bpy.context.view_layer.objects.active = rig
    bpy.ops.object.mode_set(mode='EDIT')
    for name, head, tail, roll, parent in BONES:
        b = arm_data.edit_bones.new(name)
        b.head = Vector(head)
        b.tail = Vector(tail)
        b.roll = roll * 3.141592653589793 / 180
        if parent:
            b.parent = arm_data.edit_bones[parent]
    bpy.ops.object.mode_set(mode='OBJECT')
    return scene, rig


def add_box(scene, rig):
    # Lower half weighted to the hips, upper half to the spine.
    verts = [(x, y, z) for z in (0.9, 1.4) for y in (-0.1, 0.1) for x in (-0.15, 0.15)]
    faces = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]
    mesh = bpy.data.meshes.new("Box")
    mesh.from_pydata(verts, [], faces)
    box = bpy.data.objects.new("Box", mesh)
    scene.collection.objects.link(box)
    box.parent = rig
    hips = box.vertex_groups.new(name="Hips")
    spine = box.vertex_groups.new(name="Spine")
    hips.add([0, 1, 2, 3], 1.0, 'REPLACE')
    spine.add([4, 5, 6, 7], 1.0, 'REPLACE')
    box.modifiers.new("Armature", 'ARMATURE').object = rig


def add_action(rig):
    rig.animation_data_create()
    rig.animation_data.action = bpy.data.actions.new("Walk")
    pose = rig.pose.bones
    for frame, lift, bend, swing in ((0, 0.0, 0, 0), (15, 0.1, 20, -45), (30, 0.0, 0, 0)):
        pose["Hips"].location = (0, lift, 0)
        pose["Hips"].keyframe_insert("location", frame=frame)
        for name, angle in (("Spine", bend), ("Arm.L", swing)):
            pose[name].rotation_mode = 'XYZ'
            pose[name].rotation_euler = (angle * 3.141592653589793 / 180, 0, 0)
            pose[name].keyframe_insert("rotation_euler", frame=frame)


def export(path, **options):
    bpy.ops.export_scene.fbx(filepath=os.path.join(out, path), add_leaf_bones=False, **options)


scene, rig = build_rig()
add_box(scene, rig)
export("rig_tpose_yup.fbx", axis_forward='-Z', axis_up='Y', bake_anim=False)
export("rig_tpose_zup.fbx", axis_forward='Y', axis_up='Z', bake_anim=False)

scene, rig = build_rig()
add_action(rig)
# The stored (default) pose becomes the mid-action one, so that it differs
# from the pose at the first key.
scene.frame_set(15)
export("rig_anim_yup.fbx", axis_forward='-Z', axis_up='Y', object_types={'ARMATURE'},
       bake_anim_use_all_actions=False, bake_anim_use_nla_strips=False)

# Z up and centimetres, as 3ds Max writes; a Maya-style chain of joints whose
# orientation lives in PreRotation, one with a rotation order, and a
# non-uniformly scaled joint whose children inherit the scale (RrSs: after
# their own rotation, so the turned Finger passes it on to Nail unsheared).
# name, id, parent, translation, rotation, pre-rotation, scaling, rotation order
PREROT = [
    ("Root", 100, 0, (0, 0, 0), (0, 0, 0), (0, 0, 0), (1, 1, 1), 0),
    ("Pelvis", 101, 100, (0, 0, 95), (0, 0, 0), (-90, 0, 90), (1, 1, 1), 0),
    ("Chest", 102, 101, (30, 0, 0), (0, 0, 15), (0, 0, 10), (1, 1, 1), 0),
    ("Neck", 103, 102, (40, 0, 0), (5, 10, 20), (0, 0, -25), (1, 1, 1), 4),
    ("Shoulder", 104, 102, (35, 10, 0), (0, 0, 0), (90, 0, 0), (1, 2, 0.5), 0),
    ("Hand", 105, 104, (20, 5, 4), (0, 0, 0), (0, 0, 0), (1, 1, 1), 0),
    ("Finger", 106, 104, (10, 0, 0), (0, 0, 0), (0, 0, 90), (1, 1, 1), 0),
    ("Nail", 107, 106, (5, 0, 0), (0, 0, 0), (0, 0, 0), (1, 1, 1), 0),
]


def prop(name, type1, type2, flags, values):
    return '\t\t\tP: "%s", "%s", "%s", "%s",%s\n' % (name, type1, type2, flags, ",".join("%g" % v for v in values))


def write_prerot(path):
    models, attrs, conns = [], [], []
    for i, (name, oid, parent, t, r, pre, s, order) in enumerate(PREROT):
        kind = "Null" if parent == 0 else "LimbNode"
        props = (prop("RotationOrder", "enum", "", "", [order]) + prop("RotationActive", "bool", "", "", [1]) +
                 prop("InheritType", "enum", "", "", [0]) + prop("PreRotation", "Vector3D", "Vector", "", pre) +
                 prop("Lcl Translation", "Lcl Translation", "", "A", t) + prop("Lcl Rotation", "Lcl Rotation", "", "A", r) +
                 prop("Lcl Scaling", "Lcl Scaling", "", "A", s))
        models.append('\tModel: %d, "Model::%s", "%s" {\n\t\tVersion: 232\n\t\tProperties70:  {\n%s\t\t}\n'
                      '\t\tShading: Y\n\t\tCulling: "CullingOff"\n\t}\n' % (oid, name, kind, props))
        attrs.append('\tNodeAttribute: %d, "NodeAttribute::%s", "%s" {\n\t\tTypeFlags: "%s"\n\t}\n'
                     % (oid + 100, name, kind, "Null" if kind == "Null" else "Skeleton"))
        conns.append('\tC: "OO",%d,%d\n\tC: "OO",%d,%d\n' % (oid + 100, oid, oid, parent))
    settings = (prop("UpAxis", "int", "Integer", "", [2]) + prop("UpAxisSign", "int", "Integer", "", [1]) +
                prop("FrontAxis", "int", "Integer", "", [1]) + prop("FrontAxisSign", "int", "Integer", "", [-1]) +
                prop("CoordAxis", "int", "Integer", "", [0]) + prop("CoordAxisSign", "int", "Integer", "", [1]) +
                prop("UnitScaleFactor", "double", "Number", "", [1]) +
                prop("OriginalUnitScaleFactor", "double", "Number", "", [1]))
    text = ('; FBX 7.4.0 project file\n'
            'FBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 7400\n'
            '\tCreator: "make-rig-fixtures"\n}\n'
            'GlobalSettings:  {\n\tVersion: 1000\n\tProperties70:  {\n' + settings.replace("\t\t\t", "\t\t") +
            '\t}\n}\n'
            'Definitions:  {\n\tVersion: 100\n\tCount: %d\n'
            '\tObjectType: "Model" {\n\t\tCount: %d\n\t}\n\tObjectType: "NodeAttribute" {\n\t\tCount: %d\n\t}\n}\n'
            % (2 * len(PREROT), len(PREROT), len(PREROT)) +
            'Objects:  {\n' + "".join(attrs) + "".join(models) + '}\n'
            'Connections:  {\n' + "".join(conns) + '}\n')
    with open(os.path.join(out, path), "w") as f:
        f.write(text)


write_prerot("rig_prerot.fbx")
