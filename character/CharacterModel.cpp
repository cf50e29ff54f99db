/*
 * Turns a skinned mesh into a voxel scene with one shape for each bone that yields voxels. The
 * settings are checked first, then the mesh is loaded, the palette prepared and one shared work
 * grid allocated. Each bone in turn is voxelized into that grid, cropped out, and its cells
 * cleared for the next bone. packShelves then lays out the cropped grids, its results matching
 * them by index, and the shapes are placed around the layout's centre. Saving comes last, so an
 * earlier failure or a cancel returns false before the output is written.
 */
#include "character/CharacterModel.h"

#include "character/FbxImport.h"
#include "character/VoxCharacter.h"
#include "core/TMemory.h"
#include "core/VoxFeedback.h"
#include "generators/Voxelizer.h"
#include "vox/VoxDocument.h"
#include "vox/VoxSceneObject.h"
#include "vox/VoxWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
// A null feedback counts as not cancelled, so the job can run without one.
bool cancelled(VoxFeedback* feedback)
{
    return feedback && feedback->isCancelled();
}

TString underscored(const TString& name)
{
    return name.replaceAll(" ", "_");
}

// The job's checks, in order, before the mesh is read.
const char* validate(const ModelSettings& settings, TString& message)
{
    if (const char* error = validateModelSettings(settings, message))
        return error;
    // One material with both a type and colour rows is enough; the others may be incomplete and
    // are skipped during voxelization.
    for (const ModelMaterial& m : settings.materials)
        if (m.materialType != 0 && m.colorRows > 0)
            return nullptr;
    return "You must specify material and number of colors for voxmodel";
}

// Cells the voxelizer may write for a set of triangles: the box of their
// corners' cells, one cell wider for rounding, clipped to the grid.
VoxBox trianglesBox(const Mesh& mesh, const VoxObject& grid)
{
    // The bounds start inverted, so an axis that never meets a finite coordinate keeps lo above hi
    // and the test after the loop returns the default box.
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const MeshTriangle& t : mesh.triangles)
        for (const MeshCorner& c : t.corners)
        {
            if (c.position < 0 || c.position >= mesh.positions.count())
                continue;
            const TVec3& p = mesh.positions[c.position];
            for (int a = 0; a < 3; ++a)
                if (std::isfinite(p[a]))
                {
                    lo[a] = std::min(lo[a], (double)p[a]);
                    hi[a] = std::max(hi[a], (double)p[a]);
                }
        }
    if (!(lo[0] <= hi[0] && lo[1] <= hi[1] && lo[2] <= hi[2]))
        return VoxBox();
    // Clamping comes before the cast because converting an out-of-range double to int32_t is
    // undefined. The limits also leave room for the extra cell: 2e9 + 1 still fits.
    auto cell = [](double v) { return (int32_t)std::max(-2.0, std::min(2e9, std::floor(v))); };
    return grid.clip(VoxBox(cell(lo[0]) - 1, cell(lo[1]) - 1, cell(lo[2]) - 1, cell(hi[0]) + 1, cell(hi[1]) + 1,
                            cell(hi[2]) + 1));
}

// One bone's voxels, cropped to their own box, with the name its shape will get.
struct BoneObject
{
    TString name;
    VoxObject grid;
};
}  // namespace

TArray<VoxBox> packShelves(const TArray<VoxBox>& sizes, int32_t shelfWidth)
{
    TArray<VoxBox> placed;
    // The row's start y, the next free x and the deepest box so far. With a shelf of 1000, widths
    // 600, 300, 200 and depths 10, 20, 5, the first two land at x = 0 and 601; the third would
    // reach 902 + 200, so it starts a row at y = 20 + 1 = 21.
    int64_t x = 0, y = 0, rowDepth = 0;
    bool rowEmpty = true;
    for (const VoxBox& s : sizes)
    {
        // An inverted box counts as size 0 and is still added, which keeps the result index for
        // index with the input.
        int64_t w = std::max<int64_t>(s.sizeX(), 0), d = std::max<int64_t>(s.sizeY(), 0);
        int64_t h = std::max<int64_t>(s.sizeZ(), 0);
        // A box wider than the shelf starts a row only once: an empty row
        // takes it whatever its width.
        if (!rowEmpty && x + w > shelfWidth)
        {
            y += rowDepth + 1;
            x = 0;
            rowDepth = 0;
            rowEmpty = true;
        }
        placed.add(VoxBox((int32_t)x, (int32_t)y, 0, (int32_t)(x + w - 1), (int32_t)(y + d - 1), (int32_t)(h - 1)));
        x += w + 1;
        rowDepth = std::max(rowDepth, d);
        rowEmpty = false;
    }
    return placed;
}

bool buildMeshCharacterModel(const ModelSettings& model, const char* sourcePath, float uniformScale,
                             const char* modelPath, VoxFeedback* feedback, MeshCharacterModelStats* stats)
{
    // 1. Validation, before anything is read.
    ModelSettings s = model;
    // Only the local copy is changed, so the caller's settings keep their own paths, rotation and
    // flags. Null paths become empty strings before validation sees them.
    s.input = sourcePath ? sourcePath : "";
    s.output = modelPath ? modelPath : "";
    s.previewOnly = false;
    // The bones are placed by packing; the mesh is taken as it is.
    s.rotation = TVec3();
    s.keepOrigin = false;
    TString message;
    if (const char* error = validate(s, message))
        return failWith(feedback, "%s", error);

    // 2. The skinned mesh, every triangle in its bone's space.
    if (feedback)
        feedback->beginStage(0, "Loading '%s'... ", s.input.c_str());
    Mesh mesh;
    {
        // The inner scope frees the rest of the character once its mesh is moved out, before the
        // large work grid is allocated.
        VoxCharacter character;
        if (!loadSkinnedCharacter(character, s.input.c_str(), uniformScale, true))
            return failWith(feedback, "Failed to load FBX file '%s'", s.input.c_str());
        if (character.skeleton.bones.isEmpty() || character.mesh.triangles.isEmpty())
            return failWith(feedback, "No skin found in file '%s'", s.input.c_str());
        mesh = std::move(character.mesh);
    }
    if (feedback)
        feedback->endStage();

    // 3. Shape names as the prefab names the bones.
    for (TString& g : mesh.groups)
        g = underscored(g);

    // 4. Rows, textures and palette, as the Model tool makes them.
    ModelPaletteSetup setup;
    if (!prepareModelPalette(s, setup, feedback))
        return false;

    // 5. Voxel units and the work grid.
    float offset[3];
    int64_t size[3];
    if (!placeModelMesh(s, mesh, offset, size))
        return failWith(feedback, "File contained invalid numbers(NaN)");
    // The product is taken in double so that three large sizes cannot overflow an integer, and the
    // limit is tested before allocate is tried.
    double bytes = (double)size[0] * (double)size[1] * (double)size[2];
    VoxObject work;
    if (bytes > (double)kModelMaxGridBytes || !work.allocate((uint64_t)size[0], (uint64_t)size[1], (uint64_t)size[2]))
        return failWith(feedback, "Not enough memory, needs %.2fGB of memory", 2 * bytes / (double)(1ull << 30));

    // Triangles per bone, and the settings' material of each mesh material.
    std::vector<std::vector<int>> trianglesOf((size_t)mesh.groups.count());
    // Sorting the triangles once spares each bone a scan of the whole mesh. Triangles with a group
    // outside the list belong to no bone and are dropped.
    for (int i = 0; i < mesh.triangles.count(); ++i)
    {
        int g = mesh.triangles[i].group;
        if (g >= 0 && g < mesh.groups.count())
            trianglesOf[(size_t)g].push_back(i);
    }
    // Gives the first settings row whose meshGroup matches, or -1. A negative mesh material never
    // matches, even if a row's meshGroup is negative too.
    auto settingsMaterialOf = [&](int meshMaterial) {
        for (int i = 0; i < s.materials.count(); ++i)
            if (s.materials[i].meshGroup == meshMaterial && meshMaterial >= 0)
                return i;
        return -1;
    };
    Mesh bone;  // the mesh with one bone's triangles at a time
    // The vertex arrays are moved, not copied, and shared by all bones; only the triangle list
    // changes per bone. From here on mesh is used just for its triangles and group names.
    bone.positions = std::move(mesh.positions);
    bone.normals = std::move(mesh.normals);
    bone.uvs = std::move(mesh.uvs);
    bone.colors = std::move(mesh.colors);
    bone.materials = mesh.materials;

    // 6. One object per bone, cropped out of the work grid as it is made.
    TArray<BoneObject> objects;
    uint64_t keptBytes = 0;
    for (int g = 0; g < mesh.groups.count(); ++g)
    {
        const TString& name = mesh.groups[g];
        bone.triangles.clear();
        std::vector<int> used;  // settings materials, first seen first
        for (int t : trianglesOf[(size_t)g])
        {
            bone.triangles.add(mesh.triangles[t]);
            int m = settingsMaterialOf(mesh.triangles[t].material);
            if (m >= 0 && std::find(used.begin(), used.end(), m) == used.end())
                used.push_back(m);
        }
        for (int m : used)
        {
            const ModelMaterial& material = s.materials[m];
            const MaterialSlot* slot = setup.slots[m];
            // Triangles of a material without a type, colour rows or a palette range add no voxels
            // to the bone.
            if (!material.materialType || material.colorRows <= 0 || !slot || !slot->hasRange())
                continue;
            if (feedback)
                feedback->beginStage(0, "Generating voxels...");
            bool ok = voxelizeGroup(work, bone, material.meshGroup, modelVoxelizeParams(s, setup, m), nullptr,
                                    feedback);
            if (feedback)
                feedback->endStage();
            if (!ok || cancelled(feedback))
                return false;
        }
        // Searching only the cells the triangles can reach avoids scanning the whole grid for
        // every bone. The box must cover everything voxelizeGroup wrote, or leftover voxels could
        // turn up in a later bone.
        VoxBox box = work.occupiedBounds(trianglesBox(bone, work));
        if (box.isEmpty())
        {
            printMessage(feedback, "Bone '%s' has no voxels, it gets no shape\n", name.c_str());
            continue;
        }
        // Exceeding 256 on any axis only warns: the answer is ignored and the shape is kept at
        // full size.
        int64_t largest = std::max(box.sizeX(), std::max(box.sizeY(), box.sizeZ()));
        if (largest > 256 && feedback)
            feedback->ask(kAskOk, "Shape '%s' is %i voxels in size, needs to be 256 or less", name.c_str(),
                          (int)largest);
        uint64_t objectBytes = (uint64_t)box.sizeX() * (uint64_t)box.sizeY() * (uint64_t)box.sizeZ();
        // The running total is checked before crop, so the job stops before it allocates the copy
        // that would pass the limit.
        keptBytes += objectBytes;
        if (keptBytes > memoryLimit())
            return failWith(feedback, "The bones' shapes need %s, more than the memory limit of %s",
                        byteSizeText(keptBytes).c_str(), byteSizeText(memoryLimit()).c_str());
        BoneObject object;
        object.name = name;
        if (!work.crop(box, object.grid))
            return failWith(feedback, "Not enough memory, needs %.2fGB of memory",
                        (double)objectBytes / (double)(1ull << 30));
        // Must follow the crop, which reads these cells. Each bone's triangles are in that bone's
        // own space, so bones can cover the same cells and would otherwise pick up each other's
        // voxels.
        work.clearBox(box);
        objects.add(std::move(object));
    }
    // The cropped grids hold all that is needed now, so the large grid is freed before the scene
    // is built.
    work.release();
    if (objects.isEmpty())
        return failWith(feedback, "No voxels were made from the skinned mesh of '%s'", s.input.c_str());

    // 7. Shelf packing (the objects are already tight).
    if (feedback)
        feedback->beginStage(0, "Trimming objects");
    TArray<VoxBox> sizes;
    for (int i = 0; i < objects.count(); ++i)
    {
        sizes.add(objects[i].grid.bounds());
        if (feedback)
            feedback->progress((float)(i + 1) / (float)objects.count(), "%s", "");
    }
    TArray<VoxBox> placed = packShelves(sizes);
    if (feedback)
        feedback->endStage();

    // 8. The scene: one shape per bone around the packed boxes' centre.
    if (feedback)
        feedback->beginStage(0, "Creating scene");
    VoxDocument doc;
    doc.root().compressionLevel = 9;
    doc.root().compressNewModels = false;
    const int32_t zero[3] = {0, 0, 0};
    GroupNode* root = doc.createRoot(nullptr, zero);
    VoxBox scene;
    for (const VoxBox& b : placed)
        scene.unite(b);
    // The + 1 turns inclusive cell limits into edges: cells 0 to 9 give (0 + 9 + 1) / 2 = 5. Odd
    // sizes round down, so 0 to 10 also gives 5.
    int32_t cx = (int32_t)std::floor(((double)scene.minX + scene.maxX + 1) / 2);
    int32_t cy = (int32_t)std::floor(((double)scene.minY + scene.maxY + 1) / 2);
    uint64_t volume = 0;
    for (int i = 0; i < objects.count(); ++i)
    {
        const VoxBox& b = placed[i];
        int m = doc.addModel(objects[i].grid, objects[i].grid.bounds());
        VoxTransform t;
        // Each translation is the box's centre relative to the layout's centre, with the same
        // rounding. For cells 0 to 3 and cx = 5, x becomes 2 - 5 = -3. Height is measured from the
        // layout's lowest cell instead, so cells 0 to 3 in z give 2.
        t.t[0] = (int32_t)std::floor(((double)b.minX + b.maxX + 1) / 2) - cx;
        t.t[1] = (int32_t)std::floor(((double)b.minY + b.maxY + 1) / 2) - cy;
        t.t[2] = (int32_t)std::floor(((double)b.minZ + b.maxZ + 1) / 2) - scene.minZ;
        doc.addShape(root, objects[i].name.c_str(), m, t);
        volume += objects[i].grid.byteCount();
        if (feedback)
            feedback->progress((float)(i + 1) / (float)objects.count(), "%s", "");
    }

    // 9. Palette, row names, material values and the reference layer.
    TString notes[32];
    setup.layout.rowNames(notes);
    // The material values go into the palette before writePalette hands it to the document.
    setup.layout.writeProperties(setup.palette);
    doc.writePalette(setup.palette);
    doc.setNotes(notes);
    // Runs after the loop that adds the shapes, since the layer holds copies of them.
    addReferenceLayer(doc);
    if (feedback)
        feedback->endStage();

    // 10. The only write of the job.
    if (!saveVox(doc, s.output.c_str(), true, feedback))
        return false;
    // Filled only after a successful save; on failure the caller's values stay as they were.
    if (stats)
    {
        stats->shapeCount = objects.count();
        stats->totalVolume = volume;
    }
    return true;
}
