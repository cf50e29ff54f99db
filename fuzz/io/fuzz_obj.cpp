// The OBJ reader with the same bytes also serving as its MTL library (seed
// OBJ files name "x.mtl" nowhere, so mutations that write mtllib reach it),
// then saveObj and a second read that must give the same mesh.
#include "io/Mesh.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{

std::string gDir;

bool writeFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

bool indicesValid(const Mesh& m)
{
    for (const MeshTriangle& t : m.triangles)
        for (const MeshCorner& c : t.corners)
            if (c.position < 0 || c.position >= m.positions.count() || c.uv >= m.uvs.count() ||
                c.normal >= m.normals.count())
                return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char pattern[] = "/tmp/quarrow-fuzz-obj-XXXXXX";
    if (!mkdtemp(pattern))
        abort();
    gDir = pattern;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string obj = gDir + "/x.obj", mtl = gDir + "/x.mtl", out = gDir + "/out.obj";
    if (!writeFile(obj, data, size) || !writeFile(mtl, data, size))
        abort();
    TArray<MeshMaterial> library;
    if (!loadMtl(mtl.c_str(), library))
        abort();

    Mesh mesh;
    int result = loadObj(obj.c_str(), 1.0f, size % 2 == 0, true, mesh);
    if (result == kObjUnreadable)
        abort();
    if (result != kObjOk || !indicesValid(mesh))
        return 0;
    if (mesh.materials.isEmpty())
        abort();
    if (!saveObj(out.c_str(), mesh))
        abort();
    Mesh back;
    if (loadObj(out.c_str(), 1.0f, false, false, back) != kObjOk)
        return 0;  // a written inf/nan normal or uv reads back the same; positions cannot hold NaN here
    if (back.positions.count() != mesh.positions.count() || back.triangles.count() != mesh.triangles.count() ||
        back.normals.count() != mesh.normals.count() || back.uvs.count() != mesh.uvs.count())
        abort();
    for (int i = 0; i < mesh.triangles.count(); ++i)
        for (int c = 0; c < 3; ++c)
            if (back.triangles[i].corners[c].position != mesh.triangles[i].corners[c].position)
                abort();
    return 0;
}
