#include "character/VoxToFbx.h"

#include "character/FbxConvert.h"
#include "character/VoxExportMeshes.h"
#include "character/fbx/FbxSceneBuilder.h"
#include "core/TPath.h"
#include "core/TThread.h"
#include "core/VoxFeedback.h"
#include "io/XmlFile.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

const char* const kBoneMapCorruptMessage = "xml file is corrupt";

namespace
{
// "%f %f %f" into v; a missing attribute is a zero vector. False when the
// text does not hold three finite numbers.
bool readVector(const XmlNode* node, const char* name, TVec3& v)
{
    v = TVec3(0, 0, 0);
    if (!xmlHasAttribute(node, name))
        return true;
    double x, y, z;
    if (sscanf(xmlAttribute(node, name), "%lf %lf %lf", &x, &y, &z) != 3)
        return false;
    v = TVec3((float)x, (float)y, (float)z);
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool parseBoneMap(const XmlFile& xml, ExportFbxOptions& o)
{
    const XmlNode* root = xml.root();
    if (!root)
        return false;
    if (xml.root("bonemap") && !readVector(root, "global_offset", o.globalOffset))
        return false;
    for (const XmlNode* bone = xmlFirstElement(root, "bone"); bone; bone = xmlNextElement(bone, "bone"))
    {
        ShapeOffset b;
        b.name = xmlAttribute(bone, "name");
        if (!readVector(bone, "offset", b.offset))
            return false;
        o.shapeOffsets.add(b);
        for (const XmlNode* shape = xmlFirstElement(bone, "shape"); shape; shape = xmlNextElement(shape, "shape"))
        {
            ShapeOffset s;
            s.name = xmlAttribute(shape, "name");
            if (!readVector(shape, "offset", s.offset))
                return false;
            s.offset = TVec3(s.offset.x + b.offset.x, s.offset.y + b.offset.y, s.offset.z + b.offset.z);
            o.shapeOffsets.add(s);
        }
    }
    return true;
}

// Control points [begin, end] of the mesh into g.vertices, scaled.
void fillVertices(const Mesh& mesh, double scale, int begin, int end, FbxGeometryData& g)
{
    double* v = g.vertices.data() + 3 * (size_t)begin;
    for (int i = begin; i <= end; ++i)
    {
        const TVec3& p = mesh.positions[i];
        *v++ = p.x * scale;
        *v++ = p.y * scale;
        *v++ = p.z * scale;
    }
}

// Triangles [begin, end] into the per-corner and per-polygon arrays that
// geometryOf sized.
void fillTriangles(const Mesh& mesh, bool smoothingGroups, int begin, int end, FbxGeometryData& g)
{
    int32_t* pv = g.polygonVertices.data();
    const bool hasNormals = !mesh.normals.isEmpty(), hasUvs = !mesh.uvs.isEmpty();
    for (int t = begin; t <= end; ++t)
    {
        const MeshTriangle& tri = mesh.triangles[t];
        pv[3 * t] = tri.corners[0].position;
        pv[3 * t + 1] = tri.corners[1].position;
        // the last corner of a polygon is stored as -(index + 1)
        pv[3 * t + 2] = -tri.corners[2].position - 1;
        for (int k = 0; k < 3; ++k)
        {
            if (hasNormals)
                g.normalIndex[3 * t + k] = tri.corners[k].normal;
            if (hasUvs)
                g.uvIndex[3 * t + k] = tri.corners[k].uv;
        }
        if (smoothingGroups)
            g.smoothing[t] = (int32_t)(1u << (tri.flags & 31));
        if (!mesh.materials.isEmpty())
            g.materials[t] = tri.material;
    }
}

// Meshes from this many triangles fill their arrays on the pool: some 40 MB
// of fresh arrays for a million triangles.
constexpr int kParallelTriangles = 1 << 16;

// The FBX mesh of one node (positions and translation scaled by scale).
void geometryOf(const Mesh& mesh, double scale, bool smoothingGroups, FbxGeometryData& g)
{
    const int triangles = mesh.triangles.count();
    g.vertices.resizeForOverwrite(mesh.positions.count() * 3);
    g.polygonVertices.resizeForOverwrite(triangles * 3);
    if (!mesh.normals.isEmpty())
        g.normalIndex.resizeForOverwrite(triangles * 3);
    if (!mesh.uvs.isEmpty())
        g.uvIndex.resizeForOverwrite(triangles * 3);
    if (smoothingGroups)
        g.smoothing.resizeForOverwrite(triangles);
    if (!mesh.materials.isEmpty())
        g.materials.resizeForOverwrite(triangles);
    const int workers = poolSizeCappedAt16();
    if (triangles < kParallelTriangles || workers < 2)
    {
        fillVertices(mesh, scale, 0, mesh.positions.count() - 1, g);
        fillTriangles(mesh, smoothingGroups, 0, triangles - 1, g);
    }
    else
    {
        TThreadPool pool(workers);
        ParallellForRangePool(pool, mesh.positions.count(),
                              [&](int begin, int end) { fillVertices(mesh, scale, begin, end, g); });
        ParallellForRangePool(pool, triangles,
                              [&](int begin, int end) { fillTriangles(mesh, smoothingGroups, begin, end, g); });
    }
    for (const TVec3& n : mesh.normals)
    {
        double length = std::sqrt((double)n.x * n.x + (double)n.y * n.y + (double)n.z * n.z);
        if (length == 0)
        {
            g.normals.add(0);
            g.normals.add(0);
            g.normals.add(1);
            continue;
        }
        g.normals.add(n.x / length);
        g.normals.add(n.y / length);
        g.normals.add(n.z / length);
    }
    for (const MeshUv& uv : mesh.uvs)
    {
        g.uvs.add(uv.u);
        g.uvs.add(uv.v);
    }
    for (uint32_t c : mesh.colors)
    {
        for (int k = 0; k < 3; ++k)
            g.colors.add(std::pow((double)((c >> (8 * k)) & 0xff) / 255.0, 2.2));
        g.colors.add(1);
    }
    if (!mesh.colors.isEmpty())
        for (int t = 0; t < triangles; ++t)
            for (int k = 0; k < 3; ++k)
                g.colorIndex.add(mesh.triangles[t].corners[k].color);
}

TString absolutePath(const char* path)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? TString(path) : TString(p.lexically_normal().generic_string().c_str());
}

// The material and texture every node shares, made on first use.
struct SharedMaterial
{
    int64_t material = 0;
};

int64_t sharedMaterial(FbxSceneBuilder& b, SharedMaterial& cache, const MeshMaterial& m, const VoxExportScene& scene,
                       bool embed)
{
    if (cache.material)
        return cache.material;
    FbxPhongMaterial phong;
    phong.name = m.name;
    cache.material = b.addPhongMaterial(phong);
    TString absolute = absolutePath(m.texture.c_str());
    TString relative = fileName(m.texture.c_str());
    int64_t texture = b.addFileTexture(m.name.c_str(), absolute.c_str(), relative.c_str(), "DiffuseUV");
    int64_t video = b.addVideo(m.name.c_str(), absolute.c_str(), relative.c_str(), embed ? &scene.paletteImage : nullptr);
    b.connect(video, texture);
    b.connectProperty(texture, cache.material, "DiffuseColor");
    return cache.material;
}
}  // namespace

bool readBoneMapOffsets(const char* path, ExportFbxOptions& options)
{
    options.globalOffset = TVec3(0, 0, 0);
    options.shapeOffsets.clear();
    XmlFile xml;
    if (!xml.load(path) || !parseBoneMap(xml, options))
    {
        options.globalOffset = TVec3(0, 0, 0);
        options.shapeOffsets.clear();
        return false;
    }
    return true;
}

bool exportFbx(const ExportFbxOptions& options, VoxFeedback* feedback)
{
    VoxExportScene scene;
    if (!buildVoxExportScene(options, scene, feedback))
        return false;
    if (feedback)
    {
        feedback->endStage();
        feedback->beginStage(0, "Saving Fbx...");
    }
    // one voxel is 10 centimetres
    const double scale = 10;
    FbxSceneBuilder builder("Quarrow");
    builder.setAxes(kFbxAxesZUp);
    builder.setUnitScale(1);
    SharedMaterial cache;
    for (VoxExportNode& node : scene.nodes)
    {
        FbxGeometryData data;
        geometryOf(node.mesh, scale, options.smoothingGroups, data);
        const double t[3] = {node.translation[0] * scale, node.translation[1] * scale, node.translation[2] * scale};
        const double r[3] = {0, 0, 0}, s[3] = {1, 1, 1};
        int64_t model = builder.addMeshModel(node.name.c_str(), t, r, s);
        builder.connect(builder.addGeometry(node.name.c_str(), data), model);
        if (!node.mesh.materials.isEmpty())
            builder.connect(sharedMaterial(builder, cache, node.mesh.materials[0], scene, options.embedTextures), model);
        node.mesh.clear();
    }
    FbxDocument document;
    builder.finish(document);
    // voxel meshes: index runs and lattice coordinates
    document.numberAwareDeflate = true;
    bool ok = saveFbxDocument(document, fbxFileVersionForIndex(options.fbxVersion), options.outputFbx.c_str());
    if (feedback)
    {
        feedback->endStage();
        if (!ok)
            feedback->ask(kAskOk, "Failed to write FBX file '%s'", options.outputFbx.c_str());
    }
    return ok;
}
