# Reads exported voxel meshes in one Blender process:
#   blender --background --factory-startup --python THIS -- [--render OUT.png] FILE...
# For every FILE (.fbx, .gltf or .glb) prints
#   FILE <path>
#   OBJECT <name> <triangles> <x> <y> <z> <colours>
#                                               world location in voxel units, Z up;
#                                               colours: <column>:<triangles>,... by the
#                                               palette column of each face's UV ("-": no UV)
#   IMAGE <pixels with data> <width> <height>   every image the materials use
#   END
# With --render, the first file is also rendered (textured, flat light) to OUT.png.
import sys

import bpy

try:
    # Blender 3.4's glTF importer still asks for numpy.bool, which NumPy
    # 1.24 removed; the alias is the builtin it always stood for.
    import numpy
    if not hasattr(numpy, "bool"):
        numpy.bool = bool
except ImportError:
    pass

args = sys.argv[sys.argv.index("--") + 1:]
render = None
if args and args[0] == "--render":
    render = args[1]
    args = args[2:]


def triangles(obj):
    return sum(len(p.vertices) - 2 for p in obj.data.polygons)


def colours(obj):
    mesh = obj.data
    if not mesh.uv_layers.active:
        return "-"
    uvs = [0.0] * (2 * len(mesh.loops))
    mesh.uv_layers.active.data.foreach_get("uv", uvs)
    counts = {}
    for p in mesh.polygons:
        column = int(uvs[2 * p.loop_start] * 256)
        counts[column] = counts.get(column, 0) + len(p.vertices) - 2
    return ",".join("%d:%d" % item for item in sorted(counts.items())) or "-"


def image_of(obj):
    for slot in obj.material_slots:
        mat = slot.material
        if not mat or not mat.use_nodes:
            continue
        for node in mat.node_tree.nodes:
            if node.type == 'TEX_IMAGE' and node.image:
                return node.image
    return None


def render_scene(path):
    scene = bpy.context.scene
    scene.render.engine = 'BLENDER_WORKBENCH'
    scene.display.shading.light = 'FLAT'
    scene.display.shading.color_type = 'TEXTURE'
    scene.render.resolution_x = 640
    scene.render.resolution_y = 480
    scene.render.film_transparent = False
    meshes = [o for o in scene.objects if o.type == 'MESH']
    lo = [min(min((o.matrix_world @ v.co)[k] for v in o.data.vertices) for o in meshes) for k in range(3)]
    hi = [max(max((o.matrix_world @ v.co)[k] for v in o.data.vertices) for o in meshes) for k in range(3)]
    centre = [(a + b) / 2 for a, b in zip(lo, hi)]
    size = max(b - a for a, b in zip(lo, hi))
    cam_data = bpy.data.cameras.new("camera")
    cam = bpy.data.objects.new("camera", cam_data)
    scene.collection.objects.link(cam)
    from mathutils import Vector
    cam.location = Vector(centre) + Vector((-1.2, -1.6, 1.1)) * size
    direction = Vector(centre) - cam.location
    cam.rotation_euler = direction.to_track_quat('-Z', 'Y').to_euler()
    cam_data.clip_end = size * 10
    scene.camera = cam
    scene.render.filepath = path
    bpy.ops.render.render(write_still=True)


for index, path in enumerate(args):
    # an empty scene for each file (cheaper than a factory reset per file)
    for data in (bpy.data.objects, bpy.data.meshes, bpy.data.materials, bpy.data.images, bpy.data.cameras,
                 bpy.data.lights, bpy.data.actions, bpy.data.armatures):
        for item in list(data):
            data.remove(item)
    try:
        if path.lower().endswith(".fbx"):
            bpy.ops.import_scene.fbx(filepath=path)
        else:
            bpy.ops.import_scene.gltf(filepath=path)
    except Exception as e:  # a file Blender refuses is a result too
        print("FILE %s" % path)
        print("ERROR %s" % str(e).replace("\n", " "))
        print("END")
        continue
    print("FILE %s" % path)
    meshes = [o for o in bpy.context.scene.objects if o.type == 'MESH']
    # a voxel is 0.1 m in both formats
    for i, o in enumerate(meshes):
        loc = o.matrix_world.translation
        print("OBJECT %s %d %.4f %.4f %.4f %s" % (o.name.replace(" ", "_"), triangles(o), loc.x * 10, loc.y * 10,
                                                  loc.z * 10, colours(o)))
    seen = set()
    for o in meshes:
        img = image_of(o)
        if img and img.name not in seen:
            seen.add(img.name)
            w, h = img.size
            pixels = list(img.pixels) if w * h else []
            nonzero = sum(1 for k in range(0, len(pixels), 4) if pixels[k] + pixels[k + 1] + pixels[k + 2] > 0)
            print("IMAGE %d %d %d" % (nonzero, w, h))
    print("END")
    if render and index == 0:
        render_scene(render)
