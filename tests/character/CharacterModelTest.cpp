// The character model from a skinned mesh: shelf packing, the per-bone
// shapes of a Blender-made rig (scripts/make-character-fixture.py) read back
// from the written file, and the checks that stop the job before it reads.
#include "character/CharacterModel.h"
#include "character/FbxImport.h"
#include "core/VoxFeedback.h"
#include "vox/VoxReader.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace
{
// Box corners are inclusive, so a box of width x ends at x - 1: sized(400, 20, 5) covers 0 to 399
// across and 0 to 19 down.
VoxBox sized(int x, int y, int z)
{
    return VoxBox(0, 0, 0, x - 1, y - 1, z - 1);
}

// Neighbours and rows are kept one voxel apart. In the first case the second box starts at 400 + 1
// = 401; a third at 802 would end past the shelf, so it opens a row at y = 31, below the tallest
// box (30) plus the gap. The "exactly full row" case pins the edge: 501 + 499 = 1000 still fits,
// and one more voxel does not.
TEST(ShelfPacking, RowsBreakBeforePassingTheShelfAndWideBoxesGetTheirOwnRow)
{
    struct Case
    {
        const char* what;
        std::vector<VoxBox> sizes;
        std::vector<std::pair<int, int>> corners;  // x, y of each placed box
    } cases[] = {
        {"400, 400, 300", {sized(400, 20, 5), sized(400, 30, 5), sized(300, 10, 5)}, {{0, 0}, {401, 0}, {0, 31}}},
        {"exactly full row", {sized(500, 4, 1), sized(499, 4, 1), sized(1, 4, 1)}, {{0, 0}, {501, 0}, {0, 5}}},
        {"wider than the shelf, first and in the middle",
         {sized(1200, 7, 1), sized(50, 3, 1), sized(1500, 2, 1), sized(20, 9, 1)},
         {{0, 0}, {0, 8}, {0, 12}, {0, 15}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TArray<VoxBox> sizes;
        for (const VoxBox& b : c.sizes)
            sizes.add(b);
        // The result keeps the input order, one placed box per size, which lets the loop below
        // pair placed[i] with sizes[i] and corners[i].
        TArray<VoxBox> placed = packShelves(sizes);
        ASSERT_EQ(placed.count(), (int)c.sizes.size());
        for (int i = 0; i < placed.count(); ++i)
        {
            EXPECT_EQ(placed[i].minX, c.corners[(size_t)i].first) << i;
            EXPECT_EQ(placed[i].minY, c.corners[(size_t)i].second) << i;
            EXPECT_EQ(placed[i].minZ, 0);
            EXPECT_EQ(placed[i].sizeX(), c.sizes[(size_t)i].sizeX());
            EXPECT_EQ(placed[i].sizeY(), c.sizes[(size_t)i].sizeY());
            EXPECT_EQ(placed[i].sizeZ(), c.sizes[(size_t)i].sizeZ());
        }
    }
}

std::string partsRig()
{
    return testDataPath("character/rig_parts.fbx");
}

// The fixture's one material with a row of colours.
ModelSettings partsModel()
{
    ModelSettings model;
    model.input = partsRig().c_str();
    model.loadMesh = &loadMesh;
    int32_t size[3];
    TString message;
    // These are EXPECT checks because ASSERT returns without a value, which does not compile in a
    // function that returns a ModelSettings.
    EXPECT_TRUE(loadModelMaterials(model, size, message)) << message.c_str();
    EXPECT_EQ(model.materials.count(), 1);
    TString error;
    // The build refuses a material without a type or a colour row, so both are filled in here
    // before the settings are handed to it.
    EXPECT_TRUE(applyMaterialSettings(model, "*:rows=1,type=Plastic", error)) << error.c_str();
    return model;
}

// Both ends of a box belong to it, hence <= on each axis: spans 0 to 4 and 4 to 8 share voxel 4
// and intersect, while 0 to 4 and 5 to 9 only touch.
bool intersects(const VoxBox& a, const VoxBox& b)
{
    return a.minX <= b.maxX && b.minX <= a.maxX && a.minY <= b.maxY && b.minY <= a.maxY && a.minZ <= b.maxZ &&
           b.minZ <= a.maxZ;
}

TEST(MeshCharacterModel, OneShapePerWeightedBoneNamedAfterItWithoutOverlaps)
{
    TempDir dir;
    std::string out = dir.file("model.vox");
    RecordingFeedback feedback;
    MeshCharacterModelStats stats;
    ASSERT_TRUE(buildMeshCharacterModel(partsModel(), partsRig().c_str(), 10.0f, out.c_str(), &feedback, &stats));
    EXPECT_EQ(stats.shapeCount, 3);

    // At scale 10 the 3 m body is 301 voxels tall and passes the engine's
    // limit; the 0.3 m hand spans 31 and does not.
    TArray<TString> warnings;
    for (const RecordingFeedback::Event& e : feedback.events)
        if (e.kind == 'a')
            warnings.add(e.text);
    ASSERT_EQ(warnings.count(), 1);
    // Only the first digit of the size is compared, so 300 or 301 both pass; the sizes themselves
    // are checked further down with a tolerance of one voxel.
    EXPECT_TRUE(warnings[0].startsWith("Shape 'body' is 3")) << warnings[0].c_str();
    EXPECT_TRUE(warnings[0].endsWith(" voxels in size, needs to be 256 or less")) << warnings[0].c_str();
    // "tail" weights no vertex: no shape, and the log says so.
    EXPECT_TRUE(feedback.contains('l', "Bone 'tail' has no voxels, it gets no shape\n"));

    VoxDocument doc;
    ASSERT_TRUE(loadVox(doc, out.c_str()));
    std::map<std::string, VoxBox> boxes;  // layer 0
    int reference = 0;
    for (const ShapeInstance& s : doc.shapeInstances())
    {
        VoxDocument::ModelRef ref;
        ASSERT_TRUE(doc.findModel(s.modelIndex, ref));
        VoxBox box = modelBox(s.world, ref.size->sizeX, ref.size->sizeY, ref.size->sizeZ);
        // Layer 15 is counted and skipped before the map is filled, so its shapes take no part in
        // the duplicate-name and overlap checks that follow.
        if (s.layerId == 15)
        {
            ++reference;
            continue;
        }
        // emplace reports false when the name is already there, so a bone that got two shapes in
        // the main layers fails here instead of hiding one of them.
        EXPECT_TRUE(boxes.emplace(s.name.c_str(), box).second) << s.name.c_str();
    }
    EXPECT_EQ(reference, 3);  // the "$REF" copy
    ASSERT_EQ(boxes.size(), 3u);
    // "left arm" is written as the prefab names it.
    for (const char* name : {"body", "left_arm", "hand"})
        EXPECT_EQ(boxes.count(name), 1u) << name;
    // Starting b just after a visits each pair once and keeps a box from being compared with
    // itself.
    for (auto a = boxes.begin(); a != boxes.end(); ++a)
        for (auto b = std::next(a); b != boxes.end(); ++b)
            EXPECT_FALSE(intersects(a->second, b->second)) << a->first << " and " << b->first;

    // Sizes in voxels of 0.1 m at scale 10 (bone space turns the parts, so
    // compare the sorted sides).
    auto sides = [&](const char* name) {
        // The index operator adds a default box for an unknown name, so this runs after the count
        // and the names have been checked.
        const VoxBox& b = boxes[name];
        std::vector<int64_t> s = {b.sizeX(), b.sizeY(), b.sizeZ()};
        std::sort(s.begin(), s.end());
        return s;
    };
    const struct
    {
        // The sides are listed in ascending order to match the sorted ones. A length in metres
        // gives 100 voxels per metre plus one: the 0.3 m hand is 31.
        const char* name;
        int64_t sides[3];
    } expected[] = {{"body", {41, 61, 301}}, {"left_arm", {21, 21, 101}}, {"hand", {21, 21, 31}}};
    for (const auto& e : expected)
    {
        std::vector<int64_t> s = sides(e.name);
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR((double)s[(size_t)a], (double)e.sides[a], 1) << e.name << " side " << a;
    }
}

TEST(MeshCharacterModel, ChecksStopTheJobBeforeTheMeshIsRead)
{
    // One valid material and two copies that each break a single field, so a refusal can be traced
    // to that field.
    ModelMaterial typed;
    typed.name = "Skin";
    typed.materialType = 1;
    typed.colorRows = 1;
    ModelMaterial untyped = typed;
    untyped.materialType = 0;
    ModelMaterial noRows = typed;
    noRows.colorRows = 0;
    // The source named in the later rows does not exist, so a settings message there proves that
    // its check ran before the load. In the fourth row the material without rows comes first, yet
    // the missing type is reported: types are checked over the whole list before rows are. The
    // last row passes the checks and gets as far as the load.
    struct Case
    {
        const char* source;
        const char* output;
        std::vector<ModelMaterial> materials;
        const char* message;
    } cases[] = {
        {"", "m.vox", {typed}, "Input filename is missing"},
        {"missing.fbx", "", {typed}, "Output filename is missing"},
        {"missing.fbx", "m.vox", {}, "Materials are missing"},
        {"missing.fbx", "m.vox", {noRows, untyped}, "You must select a material type before continuing: Skin"},
        {"missing.fbx", "m.vox", {noRows}, "You must specify material and number of colors for voxmodel"},
        {"missing.fbx", "m.vox", {typed}, "Failed to load FBX file 'missing.fbx'"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        ModelSettings model;
        for (const ModelMaterial& m : c.materials)
            model.materials.add(m);
        RecordingFeedback feedback;
        EXPECT_FALSE(buildMeshCharacterModel(model, c.source, 1.0f, c.output, &feedback));
        // Exactly one alert means the job stops at the first problem and does not collect the
        // rest.
        ASSERT_EQ(feedback.count('a'), 1);
        EXPECT_TRUE(feedback.contains('a', c.message));
    }
}

TEST(MeshCharacterModel, ARigWithoutSkinIsRefusedAndNothingIsWritten)
{
    TempDir dir;
    std::string out = dir.file("model.vox");
    RecordingFeedback feedback;
    // An armature with an action and no mesh.
    std::string rig = testDataPath("character/rig_anim_yup.fbx");
    // The materials come from the rig that has a mesh, so the settings checks pass and the refusal
    // can only come from the file being built.
    EXPECT_FALSE(buildMeshCharacterModel(partsModel(), rig.c_str(), 1.0f, out.c_str(), &feedback));
    EXPECT_TRUE(feedback.contains('a', ("No skin found in file '" + rig + "'").c_str()));
    EXPECT_TRUE(readFileBytes(out).empty());
}
}  // namespace
