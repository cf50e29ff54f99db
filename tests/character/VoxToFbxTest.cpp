/*
 * Checks the export of voxel scenes to FBX and glTF by running real files through it. Small VOX
 * files are put together chunk by chunk, written to a temporary folder and exported; the FBX
 * result is then loaded again and flattened into one Mesh, whose counts, UVs and lattice triangles
 * are compared with known numbers or with the mesher's own output. glTF output is examined as raw
 * bytes and JSON text, and repeatability by comparing whole files. The processor count override
 * and the current folder belong to the whole process, so code that changes either puts it back
 * before the next test.
 */
#include "character/VoxToFbx.h"

#include "TestSupport.h"
#include "character/FbxImport.h"
#include "character/VoxMesher.h"
#include "core/TPath.h"
#include "core/TThread.h"
#include "core/VoxFeedback.h"
#include "io/Image.h"
#include "tests/vox/VoxTestUtil.h"
#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"
#include "vox/VoxSceneObject.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <unistd.h>

namespace
{
// Builds a transform node with a single child. An empty name writes an empty dictionary instead of
// a blank "_name", so the node counts as unnamed; translation is three integers in text form, such
// as "10 0 0".
Bytes transformChunk(int id, int child, const char* name, const char* translation)
{
    Bytes c;
    putInt(c, id);
    if (*name)
        putDict(c, {{"_name", name}});
    else
        putDict(c, {});
    // The order is fixed by the VOX format: child id, reserved id -1, layer 0, frame count 1, then
    // that one frame's dictionary. The count has to match the number of dictionaries that follow.
    putInt(c, child);
    putInt(c, -1);
    putInt(c, 0);
    putInt(c, 1);
    putDict(c, {{"_t", translation}});
    return chunk("nTRN", c);
}

// Builds a leaf node that refers to one model. The model number counts the size and voxel chunk
// pairs in file order, from 0, and is unrelated to node ids.
Bytes shapeChunk(int id, int model)
{
    Bytes c;
    putInt(c, id);
    putDict(c, {});
    putInt(c, 1);
    putInt(c, model);
    putDict(c, {});
    return chunk("nSHP", c);
}

// Three shapes: one voxel of colour 1 at (0, 0, 0) named "one", an empty
// model, and one voxel of colour 255 at (2, 1, 0) named "two"; RGBA entry i
// holds (i, 2i, 255 - i).
Bytes twoVoxelFile()
{
    Bytes rgba;
    // The casts wrap modulo 256: entry 128 gets green 0, and entry 256 becomes (0, 0, 255). That
    // last entry is blue, so the black expected in the palette image's last column is no copy of
    // it.
    for (int i = 1; i <= 256; ++i)
    {
        rgba.push_back((uint8_t)i);
        rgba.push_back((uint8_t)(2 * i));
        rgba.push_back((uint8_t)(255 - i));
        rgba.push_back(255);
    }
    Bytes group;
    putInt(group, 1);
    putDict(group, {});
    putInt(group, 3);
    for (int child : {2, 4, 6})
        putInt(group, child);
    // Node 0 leads to group 1, whose children 2, 4 and 6 are transforms over shapes 3, 5 and 7,
    // which use models 0, 1 and 2. A voxel packs x in its lowest byte, then y, z and colour:
    // 0xff000102 is x 2, y 1, z 0, colour 255.
    return voxFile({sizeChunk(1, 1, 1), xyziChunk({0x01000000u}), sizeChunk(2, 2, 2), xyziChunk({}),
                    sizeChunk(3, 2, 1), xyziChunk({0xff000102u}), transformChunk(0, 1, "", "0 0 0"),
                    chunk("nGRP", group), transformChunk(2, 3, "one", "0 0 0"), shapeChunk(3, 0),
                    transformChunk(4, 5, "", "5 5 5"), shapeChunk(5, 1), transformChunk(6, 7, "two", "10 0 0"),
                    shapeChunk(7, 2), chunk("RGBA", rgba)});
}

// Corner positions of every triangle, rounded to the voxel lattice, as a
// set: the same surface whatever the order of triangles and corners.
using Tri = std::array<std::array<long, 3>, 3>;
// A multiset keeps repeated triangles, so a face written twice makes the comparison fail. Dividing
// by the voxel size and rounding absorbs float error: with 0.1 units a voxel, 0.3000001 becomes 3.
std::multiset<Tri> lattice(const Mesh& m, double unitsPerVoxel)
{
    std::multiset<Tri> out;
    for (const MeshTriangle& t : m.triangles)
    {
        Tri tri;
        for (int k = 0; k < 3; ++k)
        {
            const TVec3& p = m.positions[t.corners[k].position];
            tri[k] = {std::lround(p.x / unitsPerVoxel), std::lround(p.y / unitsPerVoxel),
                      std::lround(p.z / unitsPerVoxel)};
        }
        // rotate so that the smallest corner comes first: keeps the winding
        int first = (int)(std::min_element(tri.begin(), tri.end()) - tri.begin());
        // Corners (c, a, b) and (a, b, c) both end as (a, b, c), while the flipped (a, c, b) stays
        // different, so a triangle facing the wrong way is noticed.
        std::rotate(tri.begin(), tri.begin() + first, tri.end());
        out.insert(tri);
    }
    return out;
}

// Materials read, Z up, nothing written beside the file.
const FbxLoadOptions kReadBack = {true, true, false};

// Runs f with the current folder set to dir.
template <typename F>
void inFolder(const std::string& dir, F f)
{
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof(old)));
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // A fatal assertion inside f returns from the lambda alone, so the old folder is still
    // restored below.
    f();
    ASSERT_EQ(chdir(old), 0);
}
}  // namespace

TEST(VoxToFbx, ShapesBecomeTexturedMeshesBesideTheirPalette)
{
    TempDir dir;
    ASSERT_TRUE(writeFileBytes(dir.file("in.vox"), twoVoxelFile()));
    for (bool weld : {false, true})
    {
        ExportFbxOptions o;
        o.inputVox = dir.file("in.vox").c_str();
        o.outputFbx = dir.file("out.fbx").c_str();
        o.weldVertices = weld;
        o.smoothingGroups = true;
        RecordingFeedback feedback;
        ASSERT_TRUE(exportFbx(o, &feedback));
        EXPECT_TRUE(feedback.contains('b', "Generating meshes..."));
        EXPECT_TRUE(feedback.contains('b', "Saving Fbx..."));
        // Entries of kind 'a' go with failure: a good export leaves none, and the failure test
        // expects exactly one.
        EXPECT_EQ(feedback.count('a'), 0);

        FbxLoader loader;
        ASSERT_TRUE(loadFbxScene(loader, o.outputFbx.c_str(), kReadBack));
        EXPECT_EQ(loader.version, 7700u);
        // the empty model gives no node
        int meshes = 0;
        for (const FbxNodeRecord& r : loader.nodes)
            meshes += r.kind == kImportKindMesh;
        EXPECT_EQ(meshes, 2);
        ASSERT_EQ(loader.materials.count(), 1);
        EXPECT_EQ(loader.materials[0].name, "palette");
        EXPECT_EQ(std::string(fileName(loader.materials[0].texture.c_str()).c_str()), "palette.png");

        Mesh m;
        extractStaticMeshes(loader, m);
        // Two voxels of 6 faces, each face 2 triangles: 2 * 6 * 2 = 24.
        ASSERT_EQ(m.triangles.count(), 24);
        // The first mesh is a single voxel: 8 shared corners when welded, otherwise 12 triangles *
        // 3 corners = 36.
        EXPECT_EQ(loader.scene.meshes[0].controlPointCount(), weld ? 8 : 36);
        // UVs point at the centres of columns 0 and 254
        std::set<float> us;
        for (const MeshTriangle& t : m.triangles)
            us.insert(m.uvs[t.corners[0].uv].u);
        // Exact float comparison works here because dividing by 256 loses nothing: the values are
        // 1/512 and 509/512.
        EXPECT_EQ(us, (std::set<float>{0.5f / 256, 254.5f / 256}));
    }
    Image palette;
    ASSERT_TRUE(loadImage(palette, dir.file("palette.png").c_str(), false));
    ASSERT_EQ(palette.width, 256);
    ASSERT_EQ(palette.height, 1);
    // column i is the colour of voxel value i + 1; the last one is black
    EXPECT_EQ(palette.pixel(0, 0) & 0xffffff, packRgba(1, 2, 254) & 0xffffff);
    // For entry 255, green 2 * 255 = 510 wraps to 254 and blue is 255 - 255 = 0. The mask drops
    // the top byte, so only the lower three are compared.
    EXPECT_EQ(palette.pixel(254, 0) & 0xffffff, packRgba(255, 254, 0) & 0xffffff);
    EXPECT_EQ(palette.pixel(255, 0) & 0xffffff, 0u);
}

TEST(VoxToFbx, ABareOutputNamePutsThePaletteInTheCurrentFolder)
{
    TempDir dir;
    ASSERT_TRUE(writeFileBytes(dir.file("in.vox"), twoVoxelFile()));
    EXPECT_EQ(std::string(paletteTexturePath("out.fbx").c_str()), "palette.png");
    EXPECT_EQ(std::string(paletteTexturePath("a/b/out.fbx").c_str()), "a/b/palette.png");
    inFolder(dir.path(), [&] {
        ExportFbxOptions o;
        o.inputVox = "in.vox";
        o.outputFbx = "out.fbx";
        ASSERT_TRUE(exportFbx(o, nullptr));
        FbxLoader loader;
        ASSERT_TRUE(loadFbxScene(loader, "out.fbx", kReadBack));
        ASSERT_EQ(loader.materials.count(), 1);
        // the texture names the file that was written
        EXPECT_TRUE(fileExists(loader.materials[0].texture.c_str())) << loader.materials[0].texture.c_str();
    });
    // Looked up after the old folder is back, through the temporary folder's own path, which shows
    // where the palette really landed.
    EXPECT_TRUE(fileExists(dir.file("palette.png").c_str()));
}

TEST(VoxToFbx, FailuresAreReported)
{
    TempDir dir;
    ASSERT_TRUE(writeFileBytes(dir.file("in.vox"), twoVoxelFile()));
    // Three bytes, one short of the four-byte "VOX " signature.
    ASSERT_TRUE(writeFileBytes(dir.file("bad.vox"), Bytes{'V', 'O', 'X'}));
    // Well-formed chunks with no voxels: reading has nothing to object to, but there is nothing to
    // mesh.
    ASSERT_TRUE(writeFileBytes(dir.file("empty.vox"), voxFile({sizeChunk(2, 2, 2), xyziChunk({})})));
    struct Case
    {
        const char* name;
        // Owning strings keep the paths alive while c_str() is taken from them for both formats.
        std::string input, output;
    };
    const Case cases[] = {
        {"unreadable input", dir.file("bad.vox"), dir.file("out.fbx")},
        {"missing input", dir.file("none.vox"), dir.file("out.fbx")},
        {"no voxels", dir.file("empty.vox"), dir.file("out.fbx")},
        {"output folder missing", dir.file("in.vox"), dir.file("no/such/out.fbx")},
    };
    for (const Case& c : cases)
        for (int format : {kExportFbx, kExportGltf})
        {
            ExportFbxOptions o;
            o.inputVox = c.input.c_str();
            o.outputFbx = c.output.c_str();
            RecordingFeedback feedback;
            bool ok = format == kExportFbx ? exportFbx(o, &feedback) : exportGltf(o, &feedback);
            EXPECT_FALSE(ok) << c.name;
            EXPECT_EQ(feedback.count('a'), 1) << c.name;
        }
}

TEST(VoxToFbx, TheSameSceneGivesTheSameFile)
{
    TempDir dir;
    ASSERT_TRUE(writeFileBytes(dir.file("in.vox"), twoVoxelFile()));
    ExportFbxOptions o;
    o.inputVox = dir.file("in.vox").c_str();
    o.outputFbx = dir.file("a.fbx").c_str();
    ASSERT_TRUE(exportFbx(o, nullptr));
    // The second export differs only in its output name, so the comparison also fails if a file
    // records its own name.
    o.outputFbx = dir.file("b.fbx").c_str();
    ASSERT_TRUE(exportFbx(o, nullptr));
    EXPECT_EQ(readFileBytes(dir.file("a.fbx")), readFileBytes(dir.file("b.fbx")));
}

TEST(VoxToFbx, LargeMeshesGiveTheSameFileOnAnyWorkerCount)
{
    // voxels at even coordinates of a 64 x 64 x 16 block: 8192 lone voxels,
    // 98304 triangles, enough for the arrays to be filled and deflated on
    // the pool
    std::vector<uint32_t> voxels;
    // Steps of 2 keep voxels from touching even at a corner: one spans 0 to 1, the next 2 to 3.
    // Welding therefore still leaves 8 points a voxel. The colour 1 + (x + 3 * y) % 200 stays
    // within 1 to 200 and so avoids 0, which means empty; x 2, y 4 gives 15.
    for (uint32_t z = 0; z < 16; z += 2)
        for (uint32_t y = 0; y < 64; y += 2)
            for (uint32_t x = 0; x < 64; x += 2)
                    voxels.push_back(x | y << 8 | z << 16 | (1 + (x + 3 * y) % 200) << 24);
    TempDir dir;
    ASSERT_TRUE(writeFileBytes(dir.file("in.vox"), voxFile({sizeChunk(64, 64, 16), xyziChunk(voxels)})));
    ExportFbxOptions o;
    o.inputVox = dir.file("in.vox").c_str();
    // Merging puts all the triangles into one mesh, so its arrays are as long as the scene allows.
    o.singleMesh = true;
    o.weldVertices = true;
    o.smoothingGroups = true;
    const int processors[2] = {1, 8};
    for (int k = 0; k < 2; ++k)
    {
        setProcessorCountOverride(processors[k]);
        o.outputFbx = dir.file(k ? "b.fbx" : "a.fbx").c_str();
        // A non-fatal check, so that a failed export still reaches the line that sets the override
        // back to 0.
        EXPECT_TRUE(exportFbx(o, nullptr));
    }
    setProcessorCountOverride(0);
    EXPECT_EQ(readFileBytes(dir.file("a.fbx")), readFileBytes(dir.file("b.fbx")));
    FbxLoader loader;
    ASSERT_TRUE(loadFbxScene(loader, dir.file("b.fbx").c_str(), kReadBack));
    Mesh m;
    extractStaticMeshes(loader, m);
    EXPECT_EQ(m.triangles.count(), 12 * (int)voxels.size());
    EXPECT_EQ(loader.scene.meshes[0].controlPointCount(), 8 * (int)voxels.size());
}

TEST(VoxToFbx, BoneMapOffsets)
{
    TempDir dir;
    struct Case
    {
        const char* name;
        const char* xml;
        bool ok;
    };
    // Only the first case is accepted. 1e39 is a proper number but exceeds the largest float,
    // about 3.4e38.
    const Case cases[] = {
        {"offsets",
         "<bonemap global_offset=\"1 2 3\"><bone name=\"arm\" offset=\"10 0 0\">"
         "<shape name=\"hand\" offset=\"0 5 0\"/></bone><bone name=\"leg\"/></bonemap>",
         true},
        {"not xml", "<bonemap global_offset=\"1 2 3\"", false},
        {"not a number", "<bonemap global_offset=\"1 x 3\"/>", false},
        {"not finite", "<bonemap><bone name=\"a\" offset=\"nan 0 0\"/></bonemap>", false},
        {"too large", "<bonemap><bone name=\"a\" offset=\"1e39 0 0\"/></bonemap>", false},
        {"deep", nullptr, false},
    };
    for (const Case& c : cases)
    {
        // The case without XML gets a generated text: 100000 opening brackets and a letter, which
        // has to come back as an ordinary failure.
        std::string text = c.xml ? c.xml : std::string(100000, '<') + "a";
        ASSERT_TRUE(writeFileBytes(dir.file("map.xml"), Bytes(text.begin(), text.end())));
        ExportFbxOptions o;
        // An entry left from earlier use must vanish whether reading succeeds or fails; offsets
        // are replaced, not added to.
        o.shapeOffsets.add(ShapeOffset{"stale", TVec3(1, 1, 1)});
        EXPECT_EQ(readBoneMapOffsets(dir.file("map.xml").c_str(), o), c.ok) << c.name;
        if (!c.ok)
        {
            EXPECT_TRUE(o.shapeOffsets.isEmpty()) << c.name;
            // Holds even for "1 x 3", whose first number is readable: a failed read leaves no
            // partial offset behind.
            EXPECT_EQ(o.globalOffset.x, 0) << c.name;
            continue;
        }
        EXPECT_EQ(o.globalOffset.z, 3);
        // Bones and shapes each give an entry, in document order: arm, hand, leg.
        ASSERT_EQ(o.shapeOffsets.count(), 3);
        EXPECT_EQ(o.shapeOffsets[1].name, "hand");
        // A shape's offset includes its bone's: (10, 0, 0) + (0, 5, 0) = (10, 5, 0). The global
        // offset stays separate, or x would be 11.
        EXPECT_EQ(o.shapeOffsets[1].offset.x, 10);
        EXPECT_EQ(o.shapeOffsets[1].offset.y, 5);
        EXPECT_EQ(o.shapeOffsets[2].offset.x, 0);
    }
    ExportFbxOptions o;
    EXPECT_FALSE(readBoneMapOffsets(dir.file("missing.xml").c_str(), o));
    EXPECT_STREQ(kBoneMapCorruptMessage, "xml file is corrupt");
}

TEST(VoxToFbx, GltfFilesHoldTheSameMeshes)
{
    TempDir dir;
    ASSERT_TRUE(writeFileBytes(dir.file("in.vox"), twoVoxelFile()));
    ExportFbxOptions o;
    o.inputVox = dir.file("in.vox").c_str();
    o.outputFbx = dir.file("out.glb").c_str();
    ASSERT_TRUE(exportGltf(o, nullptr));
    Bytes glb = readFileBytes(dir.file("out.glb"));
    // A 12-byte file header and two 8-byte chunk headers make 28 bytes, so a larger file has some
    // content.
    ASSERT_GT(glb.size(), 28u);
    EXPECT_EQ(std::string(glb.begin(), glb.begin() + 4), "glTF");
    // Bytes 8 to 11 hold the length of the whole file, lowest byte first.
    EXPECT_EQ(glb[8] | glb[9] << 8 | glb[10] << 16 | glb[11] << 24, (int)glb.size());
    // The first chunk's length is at byte 12 and its JSON starts at 20, after the chunk type. Two
    // length bytes are read, enough for JSON below 65536 bytes.
    std::string json(glb.begin() + 20, glb.begin() + 20 + (glb[12] | glb[13] << 8));
    EXPECT_NE(json.find("\"mimeType\":\"image/png\""), std::string::npos);
    // 12 triangles of 3 indices in each of the two meshes
    EXPECT_NE(json.find("\"count\":36,\"type\":\"SCALAR\""), std::string::npos);

    o.outputFbx = dir.file("out.gltf").c_str();
    ASSERT_TRUE(exportGltf(o, nullptr));
    EXPECT_TRUE(fileExists(dir.file("out.bin").c_str()));
    Bytes text = readFileBytes(dir.file("out.gltf"));
    std::string gltf(text.begin(), text.end());
    // The text form names its palette and buffer by bare file name, relative to the .gltf itself.
    EXPECT_NE(gltf.find("\"uri\":\"palette.png\""), std::string::npos);
    EXPECT_NE(gltf.find("\"uri\":\"out.bin\""), std::string::npos);
}

// The FBX file holds every shape instance's surface at its place in the
// scene: triangles read back in world space (metres, Z up) equal the mesher's
// triangles moved to the instance's world box.
TEST(CorpusVoxToFbx, ScenesKeepTheirShapesInPlace)
{
    QX_REQUIRE_CORPUS();
    TempDir dir;
    for (const char* file : {"vox/dot_vox/axes.vox", "vox/opengametools/test_groups.vox"})
        for (bool single : {false, true})
        {
            ExportFbxOptions o;
            o.inputVox = corpusPath(file).c_str();
            o.outputFbx = dir.file("out.fbx").c_str();
            o.singleMesh = single;
            // Welding changes how positions are shared, not where corners lie, so the unwelded
            // meshes below remain a valid comparison.
            o.weldVertices = single;
            ASSERT_TRUE(exportFbx(o, nullptr)) << file;
            FbxLoader loader;
            ASSERT_TRUE(loadFbxScene(loader, o.outputFbx.c_str(), kReadBack)) << file;
            Mesh read;
            extractStaticMeshes(loader, read);

            // The expected surface comes from the same input through the mesher alone, so a
            // difference points at placement, scale or the file round trip rather than at face
            // finding.
            VoxDocument doc;
            ASSERT_TRUE(loadVox(doc, o.inputVox.c_str()));
            Mesh expected;
            if (single)
            {
                VoxObject merged;
                VoxBox box;
                ASSERT_TRUE(mergeObjects(doc, merged, &box, nullptr, nullptr));
                // These positions stay in the merged grid's own coordinates; box is not added to
                // them.
                ASSERT_TRUE(meshVoxels(merged, expected, false));
            }
            else
            {
                TArray<VoxSceneObject*> objects;
                ASSERT_TRUE(generateObjects(doc, objects, true, nullptr));
                for (VoxSceneObject* obj : objects)
                {
                    Mesh one;
                    ASSERT_TRUE(meshVoxels(obj->grid, one, false));
                    for (TVec3& p : one.positions)
                        p = TVec3(p.x + obj->position[0], p.y + obj->position[1], p.z + obj->position[2]);
                    // Taken before the append, so it is the index where this object's positions
                    // begin: after one unwelded voxel it is 36, and corner index 0 becomes 36.
                    int base = expected.positions.count();
                    for (const TVec3& p : one.positions)
                        expected.positions.add(p);
                    for (MeshTriangle t : one.triangles)
                    {
                        // Only position indices are moved. Normals and UVs are not copied, and
                        // lattice() does not read them.
                        for (MeshCorner& c : t.corners)
                            c.position += base;
                        expected.triangles.add(t);
                    }
                    // The loop owns the generated objects and frees each once its triangles are
                    // copied.
                    delete obj;
                }
            }
            // a voxel is 10 cm
            EXPECT_EQ(lattice(read, 0.1), lattice(expected, 1)) << file << (single ? " single" : " per shape");
        }
}
