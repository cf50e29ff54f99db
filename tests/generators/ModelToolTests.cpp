/*
 * Runs model conversion end to end on small OBJ files written to a temporary folder, and on real
 * meshes from a corpus. The usual order is loadModelMaterials, which measures the mesh and fills
 * the material list, then applyMaterialSettings for rows and types, then generateModel, whose
 * result is read from ModelOutput or from the saved .vox. Errors and warnings are checked through
 * the events of a RecordingFeedback. Material k's palette entries follow those of the materials
 * before it, eight per row starting at entry 1, and the expected indices here rest on that. The
 * tests that compare colours or convert the corpus pin the KMeans seed first.
 */
#include "generators/ModelTool.h"
#include "generators/PaletteLayout.h"
#include "character/FbxImport.h"
#include "core/VoxFeedback.h"
#include "io/Image.h"
#include "io/TextureSampling.h"
#include "processing/KMeans.h"
#include "core/TPath.h"
#include "vox/VoxChunk.h"
#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace
{
// A unit cube with two materials: the top and bottom faces use "cap".
const char* const kCubeObj = "mtllib cube.mtl\n"
                             "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
                             "vn 0 0 -1\nvn 0 0 1\nvn 0 -1 0\nvn 1 0 0\nvn 0 1 0\nvn -1 0 0\n"
                             "usemtl side\n"
                             "f 1//3 2//3 6//3\nf 1//3 6//3 5//3\nf 2//4 3//4 7//4\nf 2//4 7//4 6//4\n"
                             "f 3//5 4//5 8//5\nf 3//5 8//5 7//5\nf 4//6 1//6 5//6\nf 4//6 5//6 8//6\n"
                             "usemtl cap\n"
                             "f 1//1 3//1 2//1\nf 1//1 4//1 3//1\nf 5//2 6//2 7//2\nf 5//2 7//2 8//2\n";
// Pure red and pure blue, so a palette entry shows at once which material it belongs to. Kd 1 0 0
// arrives as importColor 255, 0, 0.
const char* const kCubeMtl = "newmtl side\nKd 1 0 0\nnewmtl cap\nKd 0 0 1\n";

// The stream is a temporary that closes at the end of its statement, so the text is on disk before
// the caller loads it. Binary mode keeps each "\n" a single byte on all platforms.
void writeText(const std::string& path, const char* text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The OBJ finds its materials through "mtllib cube.mtl", so both files go into the same folder
// under these exact names. Voxel size stays at the default of ModelSettings, on which the expected
// 11 voxels per side depend.
struct CubeFixture
{
    TempDir dir;
    ModelSettings settings;
    CubeFixture()
    {
        writeText(dir.file("cube.obj"), kCubeObj);
        writeText(dir.file("cube.mtl"), kCubeMtl);
        settings.input = dir.file("cube.obj").c_str();
        settings.output = dir.file("cube.vox").c_str();
    }
};

// The job's log lines that warn about a fill over an open mesh or part.
std::vector<std::string> manifoldWarnings(const RecordingFeedback& feedback)
{
    // Lines keep their log order, their repeats and their trailing newline, so comparing this list
    // with an expected one also proves how often and in which order the warnings came.
    std::vector<std::string> lines;
    for (const RecordingFeedback::Event& e : feedback.events)
        if (e.kind == 'l' && strstr(e.text.c_str(), "not manifold"))
            lines.push_back(e.text.c_str());
    return lines;
}

// Counts cells over the whole grid, without regard to position. A value of 0 counts the empty
// cells, so a result of 0 for it means the grid is completely full.
int countSet(const VoxObject& grid, uint8_t value)
{
    int n = 0;
    for (uint64_t i = 0; i < grid.byteCount(); ++i)
        n += grid.data[i] == value;
    return n;
}
}  // namespace

// Follows one job from settings to the saved file. One unit at 0.1 per voxel spans 10 steps and
// touches 11 cells, since both end faces get a layer of their own.
TEST(ModelTool, OneMeshUnitAtVoxelSizeTenthIsElevenVoxels)
{
    CubeFixture f;
    int32_t size[3];
    TString message;
    ASSERT_TRUE(loadModelMaterials(f.settings, size, message)) << message.c_str();
    EXPECT_STREQ(modelSizeText(size).c_str(), "X=11, Y=11, Z=11");
    ASSERT_EQ(f.settings.materials.count(), 2);
    EXPECT_STREQ(f.settings.materials[0].name.c_str(), "side");
    EXPECT_EQ(f.settings.materials[0].importColor[0], 255);
    EXPECT_EQ(f.settings.materials[1].importColor[2], 255);
    // The later clause for "cap" overrides what "*" gave it, so side has 1 row and cap has 2. That
    // makes the 3 used rows of the title, and the 26 free ones put the default offer at 29.
    ASSERT_TRUE(applyMaterialSettings(f.settings, "*:rows=1,type=Rock;cap:type=Dirt,rows=2", message))
        << message.c_str();
    EXPECT_STREQ(modelRowsTitle(f.settings).c_str(), "Materials    [color rows: used=3 free=26]");

    ModelOutput out;
    ASSERT_TRUE(generateModel(f.settings, out, nullptr));
    EXPECT_EQ(out.size[0], 11);
    EXPECT_EQ(out.size[2], 11);
    VoxDocument doc;
    ASSERT_TRUE(loadVox(doc, f.settings.output.c_str()));
    VoxPalette palette;
    ASSERT_TRUE(doc.readPalette(palette));
    // Side's single row takes entries 1 to 8, so cap's two rows run from 9 to 24. Checking both 9
    // and 24 shows that the one colour of cap reaches the last entry of its second row.
    EXPECT_EQ(palette.colours[1], packRgba(255, 0, 0));   // side, one row
    EXPECT_EQ(palette.colours[9], packRgba(0, 0, 255));   // cap, two rows
    EXPECT_EQ(palette.colours[24], packRgba(0, 0, 255));
    // Row notes are stored last row first.
    auto* note = static_cast<VoxChunk_NOTE*>(doc.findChunk(kChunkNOTE));
    ASSERT_NE(note, nullptr);
    ASSERT_EQ(note->texts.count(), 32);
    // Row r is found at texts[31 - r]: side's row 0 at 31, cap's rows 1 and 2 at 30 and 29. Row 3
    // at 28 is unused and has to stay empty.
    EXPECT_STREQ(note->texts[31].c_str(), "$QX_rock");
    EXPECT_STREQ(note->texts[30].c_str(), "$QX_dirt");
    EXPECT_STREQ(note->texts[29].c_str(), "$QX_dirt");
    EXPECT_TRUE(note->texts[28].isEmpty());
}

// Each case starts from valid settings and breaks one thing, so the message identifies the check
// that fired. A null message marks settings that must pass. The 28 rows case fails because cap
// still holds 2, and 30 exceeds the 29 offered. The NaN case matters because NaN also makes a "<=
// 0" comparison false, so such a check alone would let it through.
TEST(ModelTool, ValidationStopsAtTheFirstFailedCheck)
{
    struct Case
    {
        const char* what;
        void (*edit)(ModelSettings&);
        const char* message;
    } cases[] = {
        {"no input", [](ModelSettings& s) { s.input = ""; }, "Input filename is missing"},
        {"no output", [](ModelSettings& s) { s.output = ""; }, "Output filename is missing"},
        {"preview needs no output",
         [](ModelSettings& s) {
             s.output = "";
             s.previewOnly = true;
         },
         nullptr},
        {"no materials", [](ModelSettings& s) { s.materials.clear(); }, "Materials are missing"},
        {"rows without type", [](ModelSettings& s) { s.materials[1].materialType = 0; },
         "You must select a material type before continuing: cap"},
        {"type-less material without rows", [](ModelSettings& s) { s.materials[1] = ModelMaterial(); }, nullptr},
        {"more rows than offered", [](ModelSettings& s) { s.materials[0].colorRows = 28; },
         "Failed to allocate palette for material, all colors in palette are in use"},
        {"zero factor", [](ModelSettings& s) { s.tessellation = 0; }, "Tesselation factor must be a positive number"},
        {"NaN factor", [](ModelSettings& s) { s.tessellation = NAN; },
         "Tesselation factor must be a positive number"},
        {"fill without rows",
         [](ModelSettings& s) {
             s.materials[1].solidFill = true;
             s.materials[1].colorRows = 0;
         },
         "Solid fill needs color rows for its fill color: cap"},
    };
    for (const Case& c : cases)
    {
        ModelSettings s;
        s.input = "in.obj";
        s.output = "out.vox";
        ModelMaterial m;
        m.name = "side";
        m.colorRows = 1;
        m.materialType = kMaterialTypeRock;
        s.materials.add(m);
        // m still carries the Rock type from the first material, so both entries have a type and
        // rows, and the settings are valid until the case edits them.
        m.name = "cap";
        m.colorRows = 2;
        s.materials.add(m);
        c.edit(s);
        TString message;
        const char* got = validateModelSettings(s, message);
        if (c.message)
            EXPECT_STREQ(got, c.message) << c.what;
        else
            EXPECT_EQ(got, nullptr) << c.what;
    }
}

// Each case spoils a working cube job, and generateModel must both return false and put the exact
// text to the user as an 'a' event. In the last case side's 31 rows take entries 1 to 248. Only
// 249 to 255 remain, seven entries, one short of the eight a fill row needs.
TEST(ModelTool, ErrorsAreReportedAndFailTheJob)
{
    CubeFixture f;
    int32_t size[3];
    TString message;
    ASSERT_TRUE(loadModelMaterials(f.settings, size, message));
    ASSERT_TRUE(applyMaterialSettings(f.settings, "*:rows=1,type=Rock", message));
    struct Case
    {
        const char* what;
        void (*edit)(ModelSettings&);
        const char* message;
    } cases[] = {
        {"missing texture", [](ModelSettings& s) { s.materials[0].texture = "nowhere/missing.png"; },
         "Texture file not found 'nowhere/missing.png'"},
        {"NaN scale", [](ModelSettings& s) { s.uniformScale = NAN; }, "File contained invalid numbers(NaN)"},
        {"huge grid", [](ModelSettings& s) { s.voxelSize = 1e-4f; }, "Not enough memory, needs 1863.76GB of memory"},
        {"NaN rotation", [](ModelSettings& s) { s.rotation.y = NAN; }, "File contained invalid numbers(NaN)"},
        {"bad file", [](ModelSettings& s) { s.input = "nowhere.obj"; }, "Failed to load OBJ file 'nowhere.obj'"},
        {"FBX without reader", [](ModelSettings& s) { s.input = "x.fbx"; }, "Failed to load FBX file 'x.fbx'"},
        {"no fill row",
         [](ModelSettings& s) {
             s.colorRowsOffered = 32;
             s.materials[0].colorRows = 31;
             s.materials[1].colorRows = 0;
             s.solidFill = true;
             s.fillMaterialType = kMaterialTypeDirt;
         },
         "Failed to allocate palette for solid-fill, all colors in palette are in use, needs 8 free colors(1 slot)"},
    };
    for (const Case& c : cases)
    {
        // A fresh copy for each case keeps one edit from leaking into the next.
        ModelSettings s = f.settings;
        c.edit(s);
        RecordingFeedback feedback;
        ModelOutput out;
        EXPECT_FALSE(generateModel(s, out, &feedback)) << c.what;
        // Gathers the texts that were actually asked, so a failed expectation shows them next to
        // the wanted one.
        std::string asked;
        for (const RecordingFeedback::Event& e : feedback.events)
            if (e.kind == 'a')
                asked += std::string(e.text.c_str()) + "|";
        EXPECT_TRUE(feedback.contains('a', c.message)) << c.what << ": " << asked;
    }
}

// With previewOnly set an empty output name is accepted, and the results are read from the grid in
// memory. The three runs differ only in their fill flags.
TEST(ModelTool, FillsAndPreviewOnly)
{
    CubeFixture f;
    int32_t size[3];
    TString message;
    ASSERT_TRUE(loadModelMaterials(f.settings, size, message));
    ASSERT_TRUE(applyMaterialSettings(f.settings, "side:rows=1,type=Rock;cap:rows=1,type=Dirt", message));
    f.settings.output = "";
    f.settings.previewOnly = true;

    ModelOutput hollow;
    ASSERT_TRUE(generateModel(f.settings, hollow, nullptr));
    int shell = countSet(hollow.grid, 1) + countSet(hollow.grid, 9);
    // The cube surface is one voxel thick: 1331 cells in all less the 729 inside leaves 602. One
    // row each puts side at entry 1 and cap at entry 9, so the sum of both counts is the whole
    // shell.
    EXPECT_EQ(shell, 11 * 11 * 11 - 9 * 9 * 9);

    // Object fill with a material of the fill type: the nearest entry of
    // its range; the per-part fill is ignored then.
    ModelSettings s = f.settings;
    s.solidFill = true;
    s.materials[0].solidFill = true;
    ModelOutput filled;
    ASSERT_TRUE(generateModel(s, filled, nullptr));
    EXPECT_EQ(countSet(filled.grid, 0), 0);

    // Per-part fill of the closed cube from "cap" (an open part): it leaks
    // nowhere because the grid is the cube itself, so everything fills.
    s = f.settings;
    s.materials[0].solidFill = true;
    ModelOutput part;
    ASSERT_TRUE(generateModel(s, part, nullptr));
    EXPECT_EQ(countSet(part.grid, 0), 0);
    // The fill flag is on material 0, whose single row covers entries 1 to 8. The inner 729 cells
    // take the middle entry, (1 + 8) / 2 = 4 in whole numbers, while its surface stays at 1, so
    // fill and shell can be told apart.
    EXPECT_EQ(countSet(part.grid, 4), 9 * 9 * 9);  // middle of 1..8
}

// The cube is closed as a whole, but each of its two materials alone is
// open; without its top face the whole mesh is open too.
TEST(ModelTool, FillOverAnOpenMeshOrPartIsWarnedOnce)
{
    CubeFixture f;
    std::string lidless = kCubeObj;
    // With one argument erase drops everything from the match to the end. The match is the last
    // face line, so just one of the two top triangles goes. Its three edges then belong to a
    // single triangle each, which is enough to open the mesh.
    lidless.erase(lidless.rfind("f 5//2 7//2 8//2\n"));
    // The text still names cube.mtl and the same two materials, so settings loaded from the closed
    // cube also fit this file.
    writeText(f.dir.file("lidless.obj"), lidless.c_str());

    int32_t size[3];
    TString message;
    ModelMeshClosure closure;
    ASSERT_TRUE(loadModelMaterials(f.settings, size, message, &closure));
    EXPECT_TRUE(closure.mesh);
    EXPECT_FALSE(closure.partClosed(0));
    EXPECT_FALSE(closure.partClosed(1));
    // An index of -1 stands for no part and counts as closed.
    EXPECT_TRUE(closure.partClosed(-1));
    ASSERT_TRUE(applyMaterialSettings(f.settings, "*:rows=1,type=Rock", message));
    f.settings.output = "";
    f.settings.previewOnly = true;

    // The expected lines end in a newline because the logged ones do. Part warnings add the
    // material name in brackets, the mesh warning has none.
    const std::string mesh = kMeshNotManifoldMessage + std::string("\n");
    const std::string side = kPartNotManifoldMessage + std::string(" (side)\n");
    const std::string cap = kPartNotManifoldMessage + std::string(" (cap)\n");
    struct Case
    {
        const char* file;
        bool objectFill;
        const char* partFills;
        std::vector<std::string> warnings;
    } cases[] = {
        {"cube.obj", false, "", {}},
        {"cube.obj", true, "", {}},
        {"cube.obj", false, "side:fill=on;cap:fill=on", {side, cap}},
        {"cube.obj", false, "side:fill=on", {side}},
        {"lidless.obj", false, "", {}},
        {"lidless.obj", true, "", {mesh}},
    };
    for (const Case& c : cases)
    {
        ModelSettings s = f.settings;
        s.input = f.dir.file(c.file).c_str();
        s.solidFill = c.objectFill;
        ASSERT_TRUE(applyMaterialSettings(s, c.partFills, message));
        RecordingFeedback feedback;
        ModelOutput out;
        ASSERT_TRUE(generateModel(s, out, &feedback)) << c.file;
        EXPECT_EQ(manifoldWarnings(feedback), c.warnings) << c.file << " " << c.objectFill << " " << c.partFills;
    }
}

// The material list is built by hand, with names that do not occur in the mesh, so only the
// texture file name can link a material to the triangles. The folder and the letter case of that
// name must not matter.
TEST(ModelTool, UserDefinedTexturesMatchByFileNameIgnoringCase)
{
    TempDir dir;
    // A quad with a texture, and a second material without one.
    writeText(dir.file("quad.obj"), "mtllib quad.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\n"
                                    "vt 0 1\nusemtl painted\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\nusemtl bare\nv 0 0 1\n"
                                    "v 1 0 1\nv 1 1 1\nf 5 6 7\n");
    writeText(dir.file("quad.mtl"), "newmtl painted\nmap_Kd Paint.PNG\nnewmtl bare\nKd 1 1 1\n");
    // 4 x 4 pixels of three bytes each. A single flat colour means that any texel sampled gives
    // the same expected palette entry.
    uint8_t green[4 * 4 * 3];
    for (int i = 0; i < 16; ++i)
    {
        green[3 * i] = 10;
        green[3 * i + 1] = 200;
        green[3 * i + 2] = 30;
    }
    ASSERT_TRUE(savePngFile(dir.file("Paint.PNG").c_str(), 4, 4, green, false));
    writeText(dir.file("paint.png"), "");
    ModelSettings s;
    s.input = dir.file("quad.obj").c_str();
    s.previewOnly = true;
    ModelMaterial m;
    m.name = "Material 0";
    m.colorRows = 1;
    m.materialType = kMaterialTypeWood;
    // Another folder, other letter case: still the mesh's "Paint.PNG".
    TString other = TString(dir.file("sub").c_str());
    ASSERT_TRUE(createFolders(other.c_str()));
    ASSERT_TRUE(savePngFile((std::string(other.c_str()) + "/PAINT.png").c_str(), 4, 4, green, false));
    m.textures.add(TString((std::string(other.c_str()) + "/PAINT.png").c_str()));
    s.materials.add(m);
    ModelMaterial unmatched = m;
    unmatched.name = "Material 1";
    unmatched.textures.clear();
    unmatched.textures.add(TString((std::string(other.c_str()) + "/PAINT.png").c_str()));
    // Replaces the entry just added. Material 1 now names the file in the mesh's own folder, which
    // equals Material 0's "PAINT.png" once folder and case are ignored.
    unmatched.textures[0] = TString(dir.file("Paint.PNG").c_str());
    s.materials.add(unmatched);
    ModelOutput out;
    ASSERT_TRUE(generateModel(s, out, nullptr));
    // At the default voxel size the unit quad covers about 11 x 11 = 121 cells, so 50 is a loose
    // lower bound. Entries 1 and 2 lie in the first material's row.
    EXPECT_GT(countSet(out.grid, 1) + countSet(out.grid, 2), 50);
    // The bare triangle (z = 1) made no voxels.
    for (uint64_t y = 0; y < out.grid.sizeY; ++y)
        for (uint64_t x = 0; x < out.grid.sizeX; ++x)
            EXPECT_EQ(out.grid.at(x, y, out.grid.sizeZ - 1), 0);
    EXPECT_EQ(out.palette.colours[1], packRgba(10, 200, 30));
    // The second material's rows are allocated and coloured too.
    EXPECT_EQ(out.palette.colours[9], packRgba(10, 200, 30));
}

// Every corpus OBJ and two FBX files become .vox files that load again and
// hold voxels.
TEST(CorpusModelTool, MeshesBecomeVoxFiles)
{
    QX_REQUIRE_CORPUS();
    // Pins the clustering seed so that the palettes are the same from run to run.
    KMeans::setSeedOverride(7);
    std::vector<std::string> files = corpusFiles("obj", ".obj");
    files.push_back(corpusPath("fbx/ufbx/blender_293_barbarian_7400_binary.fbx"));
    files.push_back(corpusPath("fbx/assimp/huesitos.fbx"));
    TempDir dir;
    for (const std::string& file : files)
    {
        ModelSettings s;
        s.input = file.c_str();
        s.output = dir.file("out.vox").c_str();
        // Set before loadModelMaterials, the first call that reads the mesh, because the list
        // holds .fbx files beside the .obj ones.
        s.loadMesh = &loadMesh;
        int32_t size[3];
        TString message;
        ASSERT_TRUE(loadModelMaterials(s, size, message)) << file << ": " << message.c_str();
        // Scale the mesh to about 64 voxels on its longest side.
        int longest = std::max(size[0], std::max(size[1], size[2]));
        // The size was measured at the default voxel size of 0.1, so the ratio rescales it: 640
        // voxels give a voxel size of 1.0 and about 64 voxels. Small counts land further off
        // because of the extra end layer: 11 gives 0.0172, and one unit then spans about 59. The
        // limit of 80 below leaves room for this.
        s.voxelSize = 0.1f * (float)longest / 64.0f;
        // Shares the 29 rows evenly: 4 materials get 7 each and one row stays free. Beyond 29
        // materials each of the first 29 gets one row, and the loop's second bound leaves the rest
        // without.
        int rows = std::max(1, 29 / s.materials.count());
        for (int i = 0; i < s.materials.count() && i < 29; ++i)
        {
            s.materials[i].colorRows = rows;
            s.materials[i].materialType = kMaterialTypeRock;
        }
        RecordingFeedback feedback;
        ModelOutput out;
        ASSERT_TRUE(generateModel(s, out, &feedback)) << file;
        EXPECT_GT(out.totalVolume, 100u) << file;
        EXPECT_LE(std::max(out.size[0], std::max(out.size[1], out.size[2])), 80) << file;
        // Each mesh overwrites the same out.vox, so the file has to be loaded here, before the
        // next pass.
        VoxDocument doc;
        ASSERT_TRUE(loadVox(doc, s.output.c_str())) << file;
    }
    KMeans::clearSeedOverride();
}

// male02 keeps its texture colours: for a sample of voxels, the colour of
// the texel at the nearest surface point (found here by brute force over the
// placed triangles) is compared with the voxel's palette colour.
TEST(CorpusModelTool, TexturedMeshKeepsItsColours)
{
    QX_REQUIRE_CORPUS();
    KMeans::setSeedOverride(11);
    ModelSettings s;
    s.input = corpusPath("obj/three.js/male02/male02.obj").c_str();
    s.previewOnly = true;
    s.voxelSize = 2.0f;  // about 90 voxels tall
    int32_t size[3];
    TString message;
    ASSERT_TRUE(loadModelMaterials(s, size, message)) << message.c_str();
    ASSERT_TRUE(applyMaterialSettings(s, "*:rows=5,type=Plastic", message)) << message.c_str();
    ModelOutput out;
    ASSERT_TRUE(generateModel(s, out, nullptr));
    KMeans::clearSeedOverride();

    // A second, unplaced copy of the mesh. It must be put into grid space here exactly as the tool
    // does it, or the nearest texels would belong to other places on the model.
    Mesh mesh;
    ASSERT_EQ(loadObj(s.input.c_str(), 1, false, false, mesh), kObjOk);
    TVec3 lo = mesh.positions[0];
    for (const TVec3& p : mesh.positions)
        for (int a = 0; a < 3; ++a)
            lo[a] = std::min(lo[a], p[a]);
    // Moves the lowest corner to voxelSize * 0.5, counted in cells. With a voxel size of 2 that is
    // (1, 1, 1), and a point 20 units further along an axis lands at 11.
    for (TVec3& p : mesh.positions)
        p = (p - lo) / s.voxelSize + TVec3(1, 1, 1) * (s.voxelSize * 0.5f);
    // One slot per material, so that a triangle's material number is also its texture index. Slots
    // without a texture stay invalid and are skipped in the search.
    std::vector<Image> textures(mesh.materials.count());
    for (int i = 0; i < mesh.materials.count(); ++i)
    {
        if (!mesh.materials[i].texture.isEmpty())
        {
            ASSERT_TRUE(loadImage(textures[i], mesh.materials[i].texture.c_str(), false));
        }
    }

    std::vector<uint64_t> voxels;
    for (uint64_t i = 0; i < out.grid.byteCount(); ++i)
        if (out.grid.data[i])
            voxels.push_back(i);
    ASSERT_GT(voxels.size(), 1000u);
    // A fixed seed makes the sample repeatable. Voxels and control texels draw from the same
    // generator, so an added or removed draw changes the whole sample after it.
    std::mt19937 rng(3);
    double total = 0, shuffled = 0;
    int n = 0;
    std::vector<uint32_t> expected;
    for (int k = 0; k < 400; ++k)
    {
        uint64_t index = voxels[rng() % voxels.size()];
        uint64_t X = out.grid.sizeX, Y = out.grid.sizeY;
        // Undoes index = x + y * X + z * X * Y and takes the cell centre. With X = 10 and Y = 20,
        // index 4321 gives x = 1, y = 432 % 20 = 12 and z = 4321 / 200 = 21.
        TVec3 c((float)(index % X) + 0.5f, (float)(index / X % Y) + 0.5f, (float)(index / (X * Y)) + 0.5f);
        float best = INFINITY;
        uint32_t texel = 0;
        for (const MeshTriangle& t : mesh.triangles)
        {
            TVec3 a = mesh.positions[t.corners[0].position], b = mesh.positions[t.corners[1].position],
                  d = mesh.positions[t.corners[2].position];
            TVec3 mn(std::min(a.x, std::min(b.x, d.x)), std::min(a.y, std::min(b.y, d.y)),
                     std::min(a.z, std::min(b.z, d.z)));
            TVec3 mx(std::max(a.x, std::max(b.x, d.x)), std::max(a.y, std::max(b.y, d.y)),
                     std::max(a.z, std::max(b.z, d.z)));
            // Skips triangles whose bounding box lies more than one cell from the centre, which
            // keeps the brute force search affordable. A voxel with no candidate left keeps an
            // infinite distance and is dropped below.
            if (c.x < mn.x - 1 || c.y < mn.y - 1 || c.z < mn.z - 1 || c.x > mx.x + 1 || c.y > mx.y + 1 ||
                c.z > mx.z + 1)
                continue;
            // Nearest point by barycentric projection, clamped by sampling.
            TVec3 normal = (b - a).cross(d - a);
            // This is twice the triangle's area. The cross products below carry the same factor,
            // so it cancels in the weights. The negated test rejects NaN as well as zero, before
            // the division.
            float area = normal.length();
            if (!(area > 0))
                continue;
            normal = normal / area;
            TVec3 q = c - normal * (c - a).dot(normal);
            // Each weight is the share of the triangle opposite its corner. For a = (0, 0, 0), b =
            // (4, 0, 0), d = (0, 4, 0) and q = (1, 1, 0) the area value is 16, w0 = 8 / 16 = 0.5,
            // w1 = 4 / 16 = 0.25 and w2 = 0.25.
            float w0 = (b - q).cross(d - q).dot(normal) / area, w1 = (d - q).cross(a - q).dot(normal) / area;
            float w2 = 1 - w0 - w1;
            // Pulls a projection that falls outside back onto the triangle: (1.5, -0.25, -0.25)
            // becomes (1, 0, 0), corner a. Near an edge this only approximates the nearest point.
            // The weights add up to 1 before clamping, so the sum cannot drop to zero, apart from
            // rounding.
            w0 = std::max(0.0f, w0);
            w1 = std::max(0.0f, w1);
            w2 = std::max(0.0f, w2);
            float sum = w0 + w1 + w2;
            w0 /= sum;
            w1 /= sum;
            w2 /= sum;
            TVec3 p = a * w0 + b * w1 + d * w2;
            float dist = (p - c).length();
            // The material number is tested before it is used as an index. Triangles without a
            // usable texture or uv leave the best distance alone, so the result is the nearest
            // textured triangle.
            if (dist >= best || t.material < 0 || !textures[t.material].isValid() || t.corners[0].uv < 0)
                continue;
            best = dist;
            const MeshUv &ua = mesh.uvs[t.corners[0].uv], &ub = mesh.uvs[t.corners[1].uv],
                         &ud = mesh.uvs[t.corners[2].uv];
            float u = w0 * ua.u + w1 * ub.u + w2 * ud.u, v = w0 * ua.v + w1 * ub.v + w2 * ud.v;
            // v counts upwards from the bottom of the picture while image rows count down from the
            // top, hence 1 - v.
            texel = sampleBilinear(textures[t.material], u, 1 - v, true);
        }
        if (!std::isfinite(best))
            continue;
        uint32_t got = out.palette.colours[out.grid.data[index]];
        auto diff = [](uint32_t x, uint32_t y) {
            double d = 0;
            // Compares the three low bytes, which hold the colour channels, and leaves the top
            // byte out. The distance runs from 0 to about 441.7, black against white.
            for (int ch = 0; ch < 3; ++ch)
            {
                double e = (double)((x >> (8 * ch)) & 255) - (double)((y >> (8 * ch)) & 255);
                d += e * e;
            }
            return std::sqrt(d);
        };
        total += diff(got, texel);
        expected.push_back(texel);
        ++n;
        // The control compares the same voxel with a randomly drawn texel from those found so far.
        // The first voxel has nothing to draw from but its own and is left out, which is why the
        // control is divided by n - 1.
        if (expected.size() > 1)
            shuffled += diff(got, expected[rng() % expected.size()]);
    }
    // At least 301 of the 400 samples must have found a texel, so the means cannot rest on a
    // handful of voxels.
    ASSERT_GT(n, 300);
    double mean = total / n, control = shuffled / (n - 1);
    RecordProperty("mean_colour_difference", std::to_string(mean));
    EXPECT_LT(mean, 30.0) << "mean RGB distance between voxels and their texels";
    // The fixed limit alone would pass on a model of nearly one colour, where any texel fits. With
    // a control of 50 the mean must be below 25, so the colours have to match in place and not
    // just overall.
    EXPECT_LT(mean, control * 0.5) << "against random texels of the same model: " << control;
}

// The warning follows the mesh: male02 and the ninja's head are open, the
// box and the bunny closed.
TEST(CorpusModelTool, FillWarnsOnlyOverOpenMeshes)
{
    QX_REQUIRE_CORPUS();
    struct Case
    {
        const char* file;
        bool open;
    } cases[] = {
        {"obj/three.js/male02/male02.obj", true},
        {"obj/three.js/ninja/ninjaHead_Low.obj", true},
        {"obj/assimp/box.obj", false},
        {"obj/bullet3/bunny.obj", false},
    };
    for (const Case& c : cases)
    {
        ModelSettings s;
        s.input = corpusPath(c.file).c_str();
        s.previewOnly = true;
        int32_t size[3];
        TString message;
        ModelMeshClosure closure;
        ASSERT_TRUE(loadModelMaterials(s, size, message, &closure)) << c.file << ": " << message.c_str();
        EXPECT_EQ(closure.mesh, !c.open) << c.file;
        int longest = std::max(size[0], std::max(size[1], size[2]));
        // The same rescaling as in MeshesBecomeVoxFiles, but to about 32 voxels, since only the
        // warnings matter and each mesh is converted twice.
        s.voxelSize = 0.1f * (float)longest / 32.0f;
        ASSERT_TRUE(applyMaterialSettings(s, "*:rows=1,type=Rock", message)) << message.c_str();
        for (bool fill : {false, true})
        {
            s.solidFill = fill;
            // A new recorder for each pass, so the warning of one run cannot show up in the next.
            // Without fill the expected list is empty even for an open mesh.
            RecordingFeedback feedback;
            ModelOutput out;
            ASSERT_TRUE(generateModel(s, out, &feedback)) << c.file;
            std::vector<std::string> expected;
            if (fill && c.open)
                expected.push_back(kMeshNotManifoldMessage + std::string("\n"));
            EXPECT_EQ(manifoldWarnings(feedback), expected) << c.file << " fill " << fill;
        }
    }
}
