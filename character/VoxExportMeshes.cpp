/*
 * Turns a .vox file into meshed nodes and a palette PNG on disk, for a format-specific writer to
 * store. The document is loaded first, then the palette is written, because its path goes into the
 * material of every node. After that the scene is meshed as one merged object or shape by shape;
 * both routes share the same meshing and material helpers and drop nodes without faces. Failures
 * return false and may leave the palette file, and with separate shapes some finished nodes,
 * behind.
 */
#include "character/VoxExportMeshes.h"

#include "character/VoxMesher.h"
#include "core/TFile.h"
#include "core/TPath.h"
#include "core/TStream.h"
#include "core/TThread.h"
#include "core/VoxFeedback.h"
#include "io/Image.h"
#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"
#include "vox/VoxSceneObject.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

TString paletteTexturePath(const char* output)
{
    TString folder = parentFolder(output);
    // Joining an empty folder would give "/palette.png", a path at the root.
    if (folder.isEmpty())
        return TString("palette.png");
    return folder + "/palette.png";
}

namespace
{
// Column i holds the colour of voxel value i + 1; column 255 is black.
bool writePalette(const VoxDocument& document, const char* path, TArray<uint8_t>& png)
{
    VoxPalette palette;
    // Defaults go in first, so an entry that the document does not set still has a colour.
    defaultVoxPalette(palette);
    document.readPalette(palette);
    uint8_t pixels[256 * 3] = {};
    // The shift by one matches the mesher's uvs: voxel value 1 becomes colour 0 at u = 0.5 / 256,
    // the middle of column 0.
    for (int i = 0; i < 255; ++i)
    {
        uint32_t c = palette.colours[i + 1];
        // The lowest byte is the first channel and the top byte is dropped: 0x80112233 gives 0x33,
        // 0x22, 0x11.
        pixels[i * 3 + 0] = (uint8_t)c;
        pixels[i * 3 + 1] = (uint8_t)(c >> 8);
        pixels[i * 3 + 2] = (uint8_t)(c >> 16);
    }
    TMemoryStream stream;
    if (!savePng(stream, 256, 1, pixels, false))
        return false;
    png.resize((int)stream.size());
    memcpy(png.data(), stream.data(), (size_t)stream.size());
    return saveBytesSafely(path, png.data(), (size_t)png.count());
}

void paletteMaterial(Mesh& mesh, const TString& palettePath)
{
    MeshMaterial m;
    m.name = "palette";
    m.texture = palettePath;
    // The mesher writes material 0 into its triangles, so this must be the first material of the
    // mesh.
    mesh.materials.add(m);
}

const TVec3* findOffset(const TArray<ShapeOffset>& offsets, const TString& name)
{
    // a later entry of the same name replaces an earlier one
    for (int i = offsets.count() - 1; i >= 0; --i)
        if (offsets[i].name == name)
            return &offsets[i].offset;
    // Null means no offset of its own, which the caller takes as zero.
    return nullptr;
}

bool meshNode(const VoxObject& grid, const ExportFbxOptions& options, VoxExportMeshForm form, VoxExportNode& node)
{
    // Only one of node.arrays and node.mesh receives faces. An object without voxels succeeds with
    // none; false means a size limit or a failed allocation.
    if (form == kExportCornerArrays)
        return meshVoxelsToArrays(grid, node.arrays, options.weldVertices, options.smoothingGroups);
    return meshVoxels(grid, node.mesh, options.weldVertices);
}

bool meshSingle(const VoxDocument& document, const ExportFbxOptions& options, VoxExportMeshForm form,
                VoxExportScene& scene, VoxFeedback* feedback)
{
    VoxObject merged;
    VoxBox box;
    if (!mergeObjects(document, merged, &box, nullptr, feedback))
    {
        if (feedback)
            feedback->ask(kAskOk, "Failed to merge the shapes of '%s'", options.inputVox.c_str());
        return false;
    }
    VoxExportNode node;
    node.name = "vox";
    if (!meshNode(merged, options, form, node))
    {
        if (feedback)
            feedback->ask(kAskOk, "The merged scene is too large to mesh (%llu x %llu x %llu voxels)",
                          (unsigned long long)merged.sizeX, (unsigned long long)merged.sizeY,
                          (unsigned long long)merged.sizeZ);
        return false;
    }
    paletteMaterial(node.mesh, scene.palettePath);
    // A merged scene without faces still counts as success here; the caller notices the empty node
    // list.
    if (node.hasFaces())
        scene.nodes.add(std::move(node));
    return true;
}

bool meshShapes(const VoxDocument& document, const ExportFbxOptions& options, VoxExportMeshForm form,
                VoxExportScene& scene, VoxFeedback* feedback)
{
    if (feedback)
        feedback->beginStage(0, "Processing voxfile...");
    TArray<VoxSceneObject*> objects;
    // a cancel keeps the objects made so far: they are meshed and written
    generateObjects(document, objects, true, feedback);
    if (feedback)
    {
        feedback->endStage();
        feedback->beginStage(0, "Generating meshes...");
    }
    TArray<VoxExportNode> nodes;
    // Sized before the workers start: each then writes only slot i, so these arrays need no lock.
    nodes.resize(objects.count());
    TArray<char> failed;
    failed.resize(objects.count());
    std::mutex mutex;
    int reported = 0;
    const int count = objects.count();
    auto body = [&](int i, int) {
        VoxSceneObject& o = *objects[i];
        VoxExportNode& node = nodes[i];
        node.name = o.name;
        failed[i] = !meshNode(o.grid, options, form, node);
        paletteMaterial(node.mesh, scene.palettePath);
        const TVec3* own = findOffset(options.shapeOffsets, o.name);
        const float offset[3] = {own ? own->x : 0.f, own ? own->y : 0.f, own ? own->z : 0.f};
        const float global[3] = {options.globalOffset.x, options.globalOffset.y, options.globalOffset.z};
        for (int k = 0; k < 3; ++k)
            node.translation[k] = (double)o.position[k] + global[k] + offset[k];
        // The voxels are not read again, so their memory goes back while other shapes are still
        // being meshed.
        o.grid.release();
        std::lock_guard<std::mutex> lock(mutex);
        // Progress follows the shape index, not the number finished: shape 50 of 200 gives 25. If
        // shape 40 ends later, its 20 is skipped, so the bar does not run backwards.
        int p = i * 100 / count;
        if (p > reported && feedback)
        {
            reported = p;
            feedback->progress((float)p / 100.0f, "%s", o.name.c_str());
        }
    };
    // A lone shape stays on the calling thread, where the mesher can still start threads of its
    // own for a large mesh.
    if (count == 1)
        body(0, 0);
    else if (count > 1)
    {
        TThreadPool pool(poolSizeCappedAt16());
        ParallellForExPool(pool, count, body);
    }
    // A failure does not stop the loop, because it also frees the objects.
    bool ok = true;
    // nodes go in shape order whatever order the workers finished in
    for (int i = 0; i < count; ++i)
    {
        if (failed[i])
            ok = false;
        else if (nodes[i].hasFaces())
            scene.nodes.add(std::move(nodes[i]));
        delete objects[i];
    }
    if (!ok && feedback)
        feedback->ask(kAskOk, "A shape of '%s' is too large to mesh", options.inputVox.c_str());
    return ok;
}
}  // namespace

bool buildVoxExportScene(const ExportFbxOptions& options, VoxExportMeshForm form, VoxExportScene& scene,
                         VoxFeedback* feedback)
{
    VoxDocument document;
    if (!loadVox(document, options.inputVox.c_str()))
    {
        if (feedback)
            feedback->ask(kAskOk, "Failed to load vox file '%s'", options.inputVox.c_str());
        return false;
    }
    scene.palettePath = paletteTexturePath(options.outputFbx.c_str());
    if (!writePalette(document, scene.palettePath.c_str(), scene.paletteImage))
    {
        if (feedback)
            feedback->ask(kAskOk, "Failed to write the palette texture '%s'", scene.palettePath.c_str());
        return false;
    }
    try
    {
        // The check for no nodes applies only when ok is true, so a failure already reported gets
        // no second message.
        bool ok = options.singleMesh ? meshSingle(document, options, form, scene, feedback)
                                     : meshShapes(document, options, form, scene, feedback);
        // an empty file would look like a successful export
        if (ok && scene.nodes.isEmpty())
        {
            if (feedback)
                feedback->ask(kAskOk, "No voxels to export in '%s'", options.inputVox.c_str());
            return false;
        }
        return ok;
    }
    catch (const std::bad_alloc&)
    {
        // Drops the nodes added so far; the palette path and image stay in the scene.
        scene.nodes.clear();
        if (feedback)
            feedback->ask(kAskOk, "Out of memory while meshing '%s'", options.inputVox.c_str());
        return false;
    }
}
