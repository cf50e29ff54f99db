# Lists the mesh nodes of a glTF file: python3 THIS FILE.gltf
#   OBJECT <triangles> <x> <y> <z>   world translation of every node with a mesh
#   IMAGE <uri or buffer view>       every image
import json
import sys


def multiply(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(4)) for j in range(4)] for i in range(4)]


def local_matrix(node):
    if "matrix" in node:
        m = node["matrix"]
        return [[m[c * 4 + r] for c in range(4)] for r in range(4)]
    tx, ty, tz = node.get("translation", [0, 0, 0])
    x, y, z, w = node.get("rotation", [0, 0, 0, 1])
    sx, sy, sz = node.get("scale", [1, 1, 1])
    r = [[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
         [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
         [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]]
    s = [sx, sy, sz]
    m = [[r[i][j] * s[j] for j in range(3)] + [t] for i, t in zip(range(3), [tx, ty, tz])]
    return m + [[0, 0, 0, 1]]


with open(sys.argv[1]) as f:
    doc = json.load(f)
nodes = doc.get("nodes", [])
meshes = doc.get("meshes", [])
accessors = doc.get("accessors", [])


def triangles(mesh):
    total = 0
    for p in mesh.get("primitives", []):
        if "indices" in p:
            total += accessors[p["indices"]]["count"] // 3
        else:
            total += accessors[p["attributes"]["POSITION"]]["count"] // 3
    return total


def walk(index, parent):
    node = nodes[index]
    world = multiply(parent, local_matrix(node))
    if "mesh" in node:
        print("OBJECT %d %.6f %.6f %.6f" % (triangles(meshes[node["mesh"]]), world[0][3], world[1][3], world[2][3]))
    for child in node.get("children", []):
        walk(child, world)


identity = [[1 if i == j else 0 for j in range(4)] for i in range(4)]
scene = doc.get("scenes", [{}])[doc.get("scene", 0)]
for root in scene.get("nodes", []):
    walk(root, identity)
for image in doc.get("images", []):
    print("IMAGE %s" % image.get("uri", image.get("bufferView", "")))
