/*
 * Writes a voxel scene as an FBX file and reads the offsets of a bone mapping file into the export
 * options. exportFbx has the scene built as corner arrays, then takes its nodes one at a time:
 * positions are scaled into the geometry, index arrays are moved over, and the builder links
 * geometry and material to a model. The finished document is saved in one step at the end.
 * readBoneMapOffsets is a separate step that has to run before the export, since the scene is
 * built from the options.
 */
#include "character/VoxToFbx.h"

#include "character/FbxConvert.h"
#include "character/StreamingStores.h"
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
    // Checked after narrowing to float, so a number that fits a double but not a float, such as
    // 1e300, is refused along with a written inf or nan.
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// On false, o may already hold the offsets read before the bad one; readBoneMapOffsets clears
// them. A root without bones is accepted and adds nothing.
bool parseBoneMap(const XmlFile& xml, ExportFbxOptions& o)
{
    const XmlNode* root = xml.root();
    if (!root)
        return false;
    // With another root name the global offset is not read, but the bones below still are.
    if (xml.root("bonemap") && !readVector(root, "global_offset", o.globalOffset))
        return false;
    for (const XmlNode* bone = xmlFirstElement(root, "bone"); bone; bone = xmlNextElement(bone, "bone"))
    {
        ShapeOffset b;
        b.name = xmlAttribute(bone, "name");
        if (!readVector(bone, "offset", b.offset))
            return false;
        // Added before its shapes, so a shape with the bone's own name comes later in the list and
        // wins.
        o.shapeOffsets.add(b);
        for (const XmlNode* shape = xmlFirstElement(bone, "shape"); shape; shape = xmlNextElement(shape, "shape"))
        {
            ShapeOffset s;
            s.name = xmlAttribute(shape, "name");
            if (!readVector(shape, "offset", s.offset))
                return false;
            // Shape offsets are relative to their bone: bone (1, 0, 2) and shape (0, 3, 0) store
            // (1, 3, 2).
            s.offset = TVec3(s.offset.x + b.offset.x, s.offset.y + b.offset.y, s.offset.z + b.offset.z);
            o.shapeOffsets.add(s);
        }
    }
    return true;
}

// Control points [begin, end] into g.vertices, scaled; streamed, as the
// compression reads them next on other threads.
void fillVertices(const TArray<TVec3>& positions, double scale, int begin, int end, FbxGeometryData& g)
{
    // Point i owns doubles 3i to 3i + 2, so threads with separate ranges never write the same
    // element.
    double* v = g.vertices.data() + 3 * (size_t)begin;
    // end is inclusive; an empty mesh passes 0 and -1 and writes nothing.
    for (int i = begin; i <= end; ++i)
    {
        const TVec3& p = positions[i];
        streamingStore(v++, p.x * scale);
        streamingStore(v++, p.y * scale);
        streamingStore(v++, p.z * scale);
    }
    // Streaming stores are weakly ordered, so they are fenced before the range counts as done and
    // other threads read it.
    streamingFence();
}

// Meshes from this many control points scale them on the pool (below it,
// starting the threads costs more than it saves).
constexpr int kParallelVertices = 1 << 20;

// The FBX mesh of one node (positions scaled by scale). The corner arrays
// change hands uncopied: the mesher wrote them as the file stores them.
void geometryOf(VoxMeshArrays& a, double scale, FbxGeometryData& g)
{
    const int vertices = a.positions.count();
    g.vertices.resizeForOverwrite(vertices * 3);
    const int workers = poolSizeCappedAt16();
    if (vertices < kParallelVertices || workers < 2)
        fillVertices(a.positions, scale, 0, vertices - 1, g);
    else
    {
        TThreadPool pool(workers);
        ParallellForRangePool(pool, vertices,
                              [&](int begin, int end) { fillVertices(a.positions, scale, begin, end, g); });
    }
    // every triangle uses the one material
    g.materials.resize(a.polygonVertices.count() / 3);
    // Moved only now, because the material count above is taken from this array's size.
    g.polygonVertices = std::move(a.polygonVertices);
    g.normalIndex = std::move(a.normalIndex);
    g.uvIndex = std::move(a.uvIndex);
    g.smoothing = std::move(a.smoothing);
    // Added in direction order, so the direction numbers in normalIndex select the right normals.
    for (const int8_t* n : kFaceNormals)
        for (int k = 0; k < 3; ++k)
            g.normals.add(n[k]);
    for (const MeshUv& uv : a.uvs)
    {
        g.uvs.add(uv.u);
        g.uvs.add(uv.v);
    }
}

TString absolutePath(const char* path)
{
    // If the path cannot be made absolute, it is used as given. Normalising is purely textual:
    // "/a/b/../palette.png" becomes "/a/palette.png".
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? TString(path) : TString(p.lexically_normal().generic_string().c_str());
}

// The material and texture every node shares, made on first use.
struct SharedMaterial
{
    // 0 means not made yet.
    int64_t material = 0;
};

int64_t sharedMaterial(FbxSceneBuilder& b, SharedMaterial& cache, const MeshMaterial& m, const VoxExportScene& scene,
                       bool embed)
{
    // The first call decides name, texture and embedding; later calls ignore their other
    // arguments.
    if (cache.material)
        return cache.material;
    FbxPhongMaterial phong;
    phong.name = m.name;
    cache.material = b.addPhongMaterial(phong);
    TString absolute = absolutePath(m.texture.c_str());
    TString relative = fileName(m.texture.c_str());
    int64_t texture = b.addFileTexture(m.name.c_str(), absolute.c_str(), relative.c_str(), "DiffuseUV");
    int64_t video = b.addVideo(m.name.c_str(), absolute.c_str(), relative.c_str(), embed ? &scene.paletteImage : nullptr);
    // The links run from source to user: video to texture, texture to the material's diffuse
    // colour. The caller links the material to its model.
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
    if (!buildVoxExportScene(options, kExportCornerArrays, scene, feedback))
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
        geometryOf(node.arrays, scale, data);
        // Scaled by the same factor as the positions, or the nodes would drift apart: 2.5 voxels
        // become 25.
        const double t[3] = {node.translation[0] * scale, node.translation[1] * scale, node.translation[2] * scale};
        const double r[3] = {0, 0, 0}, s[3] = {1, 1, 1};
        int64_t model = builder.addMeshModel(node.name.c_str(), t, r, s);
        builder.connect(builder.addGeometry(node.name.c_str(), data), model);
        if (!node.mesh.materials.isEmpty())
            builder.connect(sharedMaterial(builder, cache, node.mesh.materials[0], scene, options.embedTextures), model);
        // Releases the positions and uvs, which geometryOf only copied, before the next node is
        // converted.
        node.arrays = VoxMeshArrays();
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
