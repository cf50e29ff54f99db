# Lists the mesh nodes of glTF files: python3 THIS FILE.gltf...
#   FILE <path>
#   OBJECT <triangles> <x> <y> <z> <colours>   world translation of every node with a mesh;
#                                              colours: <column>:<triangles>,... by the palette
#                                              column (u * 256) of each triangle's first corner
#   IMAGE <uri or buffer view>                 every image
# A file that cannot be read prints only its FILE line.
import json
import os
import struct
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


FORMATS = {5121: "B", 5123: "H", 5125: "I", 5126: "f"}
WIDTHS = {"SCALAR": 1, "VEC2": 2, "VEC3": 3, "VEC4": 4}


class Document:
    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        self.chunk = None
        if data[:4] == b"glTF":
            length = struct.unpack_from("<I", data, 12)[0]
            self.doc = json.loads(data[20:20 + length])
            rest = 20 + length
            if rest + 8 <= len(data):
                self.chunk = data[rest + 8:rest + 8 + struct.unpack_from("<I", data, rest)[0]]
        else:
            self.doc = json.loads(data)
        self.folder = os.path.dirname(path)
        self.buffers = {}

    def buffer(self, index):
        if index not in self.buffers:
            uri = self.doc["buffers"][index].get("uri")
            if uri is None:
                self.buffers[index] = self.chunk
            else:
                with open(os.path.join(self.folder, uri), "rb") as f:
                    self.buffers[index] = f.read()
        return self.buffers[index]

    def accessor(self, index):
        a = self.doc["accessors"][index]
        view = self.doc["bufferViews"][a["bufferView"]]
        fmt = FORMATS[a["componentType"]]
        width = WIDTHS[a["type"]]
        size = struct.calcsize("<" + fmt)
        stride = view.get("byteStride") or size * width
        data = self.buffer(view["buffer"])
        start = view.get("byteOffset", 0) + a.get("byteOffset", 0)
        return [struct.unpack_from("<%d%s" % (width, fmt), data, start + i * stride) for i in range(a["count"])]


def mesh_summary(doc, mesh):
    triangles = 0
    counts = {}
    for p in mesh.get("primitives", []):
        attributes = p["attributes"]
        corners = ([i[0] for i in doc.accessor(p["indices"])] if "indices" in p else
                   list(range(doc.doc["accessors"][attributes["POSITION"]]["count"])))
        triangles += len(corners) // 3
        if "TEXCOORD_0" in attributes:
            uvs = doc.accessor(attributes["TEXCOORD_0"])
            for t in range(0, len(corners) - 2, 3):
                column = int(uvs[corners[t]][0] * 256)
                counts[column] = counts.get(column, 0) + 1
    colours = ",".join("%d:%d" % item for item in sorted(counts.items())) or "-"
    return triangles, colours


def list_file(path):
    doc = Document(path)
    nodes = doc.doc.get("nodes", [])
    meshes = doc.doc.get("meshes", [])
    summaries = {}

    def walk(index, parent):
        node = nodes[index]
        world = multiply(parent, local_matrix(node))
        if "mesh" in node:
            if node["mesh"] not in summaries:
                summaries[node["mesh"]] = mesh_summary(doc, meshes[node["mesh"]])
            triangles, colours = summaries[node["mesh"]]
            print("OBJECT %d %.6f %.6f %.6f %s" % (triangles, world[0][3], world[1][3], world[2][3], colours))
        for child in node.get("children", []):
            walk(child, world)

    identity = [[1 if i == j else 0 for j in range(4)] for i in range(4)]
    scene = doc.doc.get("scenes", [{}])[doc.doc.get("scene", 0)]
    for root in scene.get("nodes", []):
        walk(root, identity)
    for image in doc.doc.get("images", []):
        print("IMAGE %s" % image.get("uri", image.get("bufferView", "")))


for path in sys.argv[1:]:
    print("FILE %s" % path)
    try:
        list_file(path)
    except (OSError, ValueError, KeyError, IndexError, struct.error) as e:
        print("ERROR %s" % str(e).replace("\n", " "))
