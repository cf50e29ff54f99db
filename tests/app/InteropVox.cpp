// The .vox files that quarrow writes, read by two independent readers: goxel
// (headless under xvfb-run, exporting its voxel list as text), which opens
// files the way the common open loader ogt_vox does, and the npm package
// vox-reader, which parses the chunks themselves (models and palette are
// compared one to one with our reading). For every output the
// world-space voxels goxel reports are compared, positions (up to one
// translation, since each program picks its own origin) and colours, with our
// own flattening of the file, or with goxel's reading of the input where goxel
// sees a scene differently from us (it places an instanced model only once). Exit 77 (skip) when goxel, xvfb-run or the
// corpus is absent.
#include "AppTestSupport.h"

#include "support/TestSupport.h"
#include "character/FbxImport.h"
#include "vox/VoxReader.h"
#include "vox/VoxSceneObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using Voxel = std::tuple<int, int, int>;

struct VoxelList
{
    bool ok = false;
    std::map<Voxel, uint32_t> colour;  // 0xRRGGBB per position
};

// goxel's text export: "# ..." lines, then "X Y Z RRGGBB" per voxel.
VoxelList goxelVoxels(const std::string& vox, const std::string& dir)
{
    std::string txt = dir + "/goxel.txt";
    std::remove(txt.c_str());
    // A reader out of step with the file hangs; the timeout turns that into a
    // failure instead of a stuck test run.
    std::string cmd = "timeout 120 xvfb-run -a goxel -e '" + txt + "' '" + vox + "' >/dev/null 2>&1";
    VoxelList out;
    if (std::system(cmd.c_str()) != 0)
        return out;
    std::vector<uint8_t> bytes = readFileBytes(txt);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    while (std::getline(in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        int x, y, z;
        unsigned rgb;
        if (std::sscanf(line.c_str(), "%d %d %d %x", &x, &y, &z, &rgb) != 4)
            return out;
        out.colour[Voxel(x, y, z)] = rgb;
    }
    out.ok = !bytes.empty();
    return out;
}

// Our own reading: every shape instance pasted into one world grid. A file
// with compressed models counts as empty: a plain reader cannot see them.
VoxelList ourVoxels(const std::string& vox)
{
    VoxelList out;
    VoxDocument doc;
    if (!loadVox(doc, vox.c_str()))
        return out;
    if (doc.countChunks(kChunkQXCZ) > 0)
    {
        out.ok = true;
        return out;
    }
    VoxObject grid;
    VoxBox box;
    if (!mergeObjects(doc, grid, &box, nullptr, nullptr))
        return out;
    VoxPalette palette;
    doc.readPalette(palette);
    for (int z = 0; z < (int)grid.sizeZ; ++z)
        for (int y = 0; y < (int)grid.sizeY; ++y)
            for (int x = 0; x < (int)grid.sizeX; ++x)
                if (uint8_t v = grid.at(x, y, z))
                {
                    uint32_t c = palette.colours[v];
                    out.colour[Voxel(x, y, z)] = (c & 0xff) << 16 | (c & 0xff00) | (c >> 16 & 0xff);
                }
    out.ok = true;
    return out;
}

// Moves every position so that the smallest corner is at 0.
std::map<Voxel, uint32_t> atOrigin(const std::map<Voxel, uint32_t>& in)
{
    if (in.empty())
        return in;
    int mx = INT32_MAX, my = INT32_MAX, mz = INT32_MAX;
    for (const auto& v : in)
    {
        mx = std::min(mx, std::get<0>(v.first));
        my = std::min(my, std::get<1>(v.first));
        mz = std::min(mz, std::get<2>(v.first));
    }
    std::map<Voxel, uint32_t> out;
    for (const auto& v : in)
        out[Voxel(std::get<0>(v.first) - mx, std::get<1>(v.first) - my, std::get<2>(v.first) - mz)] = v.second;
    return out;
}

// What goxel's reading of a command's output is compared with.
enum class Reference
{
    OurOutput,  // our flattening of the same output file
    OurInput,  // our flattening of the input (a command that re-cuts the whole scene)
    GoxelInput,  // goxel's reading of the input (goxel places an instanced model only once)
};

struct Case
{
    const char* name;
    std::vector<std::string> args;  // {IN} and {OUT} are replaced
    std::string input;  // a corpus file, or an earlier case's output name
    Reference reference;
};

std::string substitute(const std::string& a, const std::string& in, const std::string& out)
{
    if (a == "{IN}")
        return in;
    if (a == "{OUT}")
        return out;
    return a;
}

// vox-reader's view of a file: each model's sizes and voxels (encoded as in
// our voxel lists: x, y, z, index bytes; sorted) and the palette.
struct VoxReaderView
{
    bool ok = false;
    std::string error;
    std::vector<ModelVoxels> models;
    std::map<int, uint32_t> palette;  // index -> r | g << 8 | b << 16 | a << 24
};

std::string nodeModules()
{
    FILE* p = popen("npm root -g 2>/dev/null", "r");
    if (!p)
        return std::string();
    char buf[4096] = {0};
    std::string out = fgets(buf, sizeof buf, p) ? buf : "";
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

bool haveVoxReader()
{
    std::string root = nodeModules();
    return !root.empty() && std::system("command -v node >/dev/null 2>&1") == 0 &&
           std::system(("test -f '" + root + "/vox-reader/package.json'").c_str()) == 0;
}

VoxReaderView voxReaderView(const std::string& vox, const std::string& dir)
{
    VoxReaderView view;
    std::string txt = dir + "/vox-reader.txt";
    std::string err = dir + "/vox-reader.err";
    std::string cmd = "NODE_PATH='" + nodeModules() + "' timeout 120 node '" QUARROW_VOX_READER_SCRIPT "' '" + vox +
                      "' >'" + txt + "' 2>'" + err + "'";
    if (std::system(cmd.c_str()) != 0)
    {
        std::vector<uint8_t> e = readFileBytes(err);
        view.error.assign(e.begin(), e.end());
        return view;
    }
    std::vector<uint8_t> bytes = readFileBytes(txt);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    while (std::getline(in, line))
    {
        int a, b, c, d, e;
        if (std::sscanf(line.c_str(), "M %d %d %d %d", &a, &b, &c, &d) == 4)
        {
            ModelVoxels m;
            m.sizeX = a, m.sizeY = b, m.sizeZ = c;
            view.models.push_back(m);
        }
        else if (std::sscanf(line.c_str(), "V %d %d %d %d", &a, &b, &c, &d) == 4 && !view.models.empty())
            view.models.back().voxels.push_back((uint32_t)a | (uint32_t)b << 8 | (uint32_t)c << 16 | (uint32_t)d << 24);
        else if (std::sscanf(line.c_str(), "P %d %d %d %d %d", &a, &b, &c, &d, &e) == 5)
            view.palette[a] = (uint32_t)b | (uint32_t)c << 8 | (uint32_t)d << 16 | (uint32_t)e << 24;
    }
    for (ModelVoxels& m : view.models)
        std::sort(m.voxels.begin(), m.voxels.end());
    view.ok = true;
    return view;
}

// Compares vox-reader's models and palette with our reading of the same
// file. A compressed model is ours alone: vox-reader must still read the
// file, and sees that model without voxels.
void expectVoxReaderAgrees(const std::string& name, const std::string& vox, const std::string& dir)
{
    VoxReaderView theirs = voxReaderView(vox, dir);
    ASSERT_TRUE(theirs.ok) << name << ": vox-reader did not read the file: " << theirs.error;
    VoxDocument doc;
    ASSERT_TRUE(loadVox(doc, vox.c_str())) << name;
    std::vector<ModelVoxels> ours = modelVoxels(doc);
    ASSERT_EQ(ours.size(), theirs.models.size()) << name << ": model count";
    bool compressed = doc.countChunks(kChunkQXCZ) > 0;
    for (size_t m = 0; m < ours.size(); ++m)
    {
        std::sort(ours[m].voxels.begin(), ours[m].voxels.end());
        if (compressed)
            continue;
        EXPECT_TRUE(ours[m] == theirs.models[m]) << name << ": model " << m << " differs (ours "
                                                 << ours[m].voxels.size() << " voxels, vox-reader's "
                                                 << theirs.models[m].voxels.size() << ")";
    }
    VoxPalette palette;
    if (doc.readPalette(palette) && doc.countChunks(kChunkRGBA) > 0)
    {
        ASSERT_EQ(255u, theirs.palette.size()) << name;
        int differ = 0;
        for (int i = 1; i < 256; ++i)
            differ += theirs.palette[i] != palette.colours[i];
        EXPECT_EQ(0, differ) << name << ": palette entries that differ";
    }
    printf("%-20s vox-reader read %zu models\n", name.c_str(), theirs.models.size());
}

// goxel's voxels (and vox-reader's models, when it is installed) against
// what we expect the file to hold.
void expectReadersAgree(const char* name, const std::string& out, const VoxelList& expected, const std::string& dir,
                        bool voxReader)
{
    VoxelList theirs = goxelVoxels(out, dir);
    ASSERT_TRUE(theirs.ok) << name << ": goxel did not read the file";
    ASSERT_TRUE(expected.ok) << name;
    EXPECT_EQ(expected.colour.size(), theirs.colour.size()) << name;
    std::map<Voxel, uint32_t> a = atOrigin(expected.colour), b = atOrigin(theirs.colour);
    size_t misplaced = 0, recoloured = 0;
    for (const auto& v : a)
    {
        auto it = b.find(v.first);
        if (it == b.end())
            ++misplaced;
        else if (it->second != v.second)
            ++recoloured;
    }
    EXPECT_EQ(0u, misplaced) << name << ": voxels at positions goxel does not have";
    EXPECT_EQ(0u, recoloured) << name << ": voxels of another colour in goxel";
    printf("%-20s expected %zu voxels, goxel read %zu\n", name, expected.colour.size(), theirs.colour.size());
    if (voxReader)
        expectVoxReaderAgrees(name, out, dir);
}

bool haveReaders()
{
    return std::system("command -v goxel >/dev/null 2>&1 && command -v xvfb-run >/dev/null 2>&1") == 0;
}
}  // namespace

TEST(InteropVox, ReadersAgreeOnWhatEveryCommandWrites)
{
    TempDir dir;
    const std::string fox = corpusPath("vox/voxel-model/character/chr_fox.vox");
    const std::string scene = corpusPath("vox/opengametools/test_multiple_model_scene.vox");
    const std::string axes = corpusPath("vox/dot_vox/axes.vox");
    const std::string male = corpusPath("obj/three.js/male02/male02.obj");
    const std::string barbarian = corpusPath("fbx/ufbx/blender_293_barbarian_7400_binary.fbx");
    const bool voxReader = haveVoxReader();
    if (!voxReader)
        printf("npm vox-reader not installed: only goxel reads the files\n");
    const Case cases[] = {
        {"resave.vox", {"resave", "{IN}", "-o", "{OUT}"}, axes, Reference::GoxelInput},
        {"resave-rebuilt.vox", {"resave", "{IN}", "-o", "{OUT}", "--rebuild-scene"}, scene, Reference::GoxelInput},
        {"optimize.vox", {"optimize", "{IN}", "-o", "{OUT}", "--target", "6", "--type", "Model", "-q"}, fox,
         Reference::OurOutput},
        {"optimize-scene.vox", {"optimize", "{IN}", "-o", "{OUT}", "--target", "12", "-q"}, scene,
         Reference::OurInput},
        // goxel skips our compressed model chunk: it must still read the rest
        // of the file in step (no voxels, no hang).
        {"compress.vox", {"compress", "{IN}", "-o", "{OUT}", "-q"}, fox, Reference::OurOutput},
        {"decompress.vox", {"decompress", "{IN}", "-o", "{OUT}", "-q"}, "compress.vox", Reference::OurOutput},
        {"unique-names.vox", {"unique-names", "{IN}", "-o", "{OUT}", "-q"}, scene, Reference::GoxelInput},
        // The tools that rework a file: bridges between the scene's islands,
        // hollowed shapes (merged, and each rotated, instanced shape of axes
        // on its own), blocks twice the size, another file's palette taken
        // over, the scene's own palette remapping (its IMAP) applied.
        {"connect.vox", {"connect", "{IN}", "-o", "{OUT}", "-q"}, scene, Reference::OurOutput},
        {"hull.vox", {"hull", "{IN}", "-o", "{OUT}", "-q"}, scene, Reference::OurOutput},
        {"hull-shapes.vox", {"hull", "{IN}", "-o", "{OUT}", "--individual", "--connect-faces", "-q"}, axes,
         Reference::OurOutput},
        {"rescale.vox", {"rescale", "{IN}", "-o", "{OUT}", "--factor", "2", "-q"}, fox, Reference::OurOutput},
        {"palette-replace.vox", {"palette-replace", "{IN}", "--palette", scene, "-o", "{OUT}", "-q"}, fox,
         Reference::OurOutput},
        // the merged hull keeps the scene's IMAP; goxel places the scene's
        // instanced models only once, the hull's single model it reads whole
        {"palette-remap.vox", {"palette-remap", "{IN}", "-o", "{OUT}", "-q"}, "hull.vox", Reference::OurOutput},
        // Meshes into models: a textured OBJ (row names and PBR values in the
        // palette chunks) and an FBX.
        {"model.vox",
         {"model", "{IN}", "-o", "{OUT}", "--scale", "0.05", "--swap-yz", "--seed", "1", "-q", "--materials",
          "*:rows=4,type=Plastic;male-02-1noCullingID_male-02-1noCulling.JP:pbr=Normal,roughness=0.6"},
         male, Reference::OurOutput},
        {"model-fbx.vox",
         {"model", "{IN}", "-o", "{OUT}", "--scale", "0.5", "--seed", "1", "-q", "--materials", "*:rows=1,type=Rock"},
         barbarian, Reference::OurOutput},
        // Terrain from a corpus height map (colour map, fill layers, snow)
        // and from a corpus mesh.
        {"terrain.vox",
         {"terrain", "--heightmap", "{IN}", "--color-map", corpusPath("images/misc/gimp_overlay_out.png"),
          "--size-x", "300", "--size-y", "280", "--size-z", "40", "--fill-layers", "2", "--snow-coverage", "0.4",
          "--seed", "1", "-q", "-o", "{OUT}"},
         corpusPath("images/heightmap/wm_height_out.png"), Reference::OurOutput},
        {"terrain-mesh.vox",
         {"terrain", "--mesh", "{IN}", "--scale", "0.5", "--fill-layers", "1", "--default-index", "9", "-q", "-o",
          "{OUT}"},
         corpusPath("obj/three.js/ninja/ninjaHead_Low.obj"), Reference::OurOutput},
    };
    for (const Case& c : cases)
    {
        std::string in = c.input.find('/') == std::string::npos ? dir.file(c.input) : c.input;
        std::string out = dir.file(c.name);
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(substitute(a, in, out));
        CliRun run = runQuarrow(args);
        ASSERT_EQ(0, run.status) << c.name << "\n" << run.out << run.err;

        VoxelList expected = c.reference == Reference::OurOutput  ? ourVoxels(out)
                             : c.reference == Reference::OurInput ? ourVoxels(in)
                                                                  : goxelVoxels(in, dir.path());
        expectReadersAgree(c.name, out, expected, dir.path(), voxReader);
    }
}

// The character model of a skinned corpus rig: one shape per bone that has
// voxels, named after it, none overlapping another, and every reader sees
// the voxels where we put them.
TEST(InteropVox, CharacterModelHasOneShapePerBone)
{
    TempDir dir;
    const std::string rig = dir.file("mixamo.fbx");
    ASSERT_TRUE(writeFileBytes(rig, readFileBytes(corpusPath("fbx/three.js/mixamo.fbx"))));
    CliRun run = runQuarrow({"generate-assets", "--tpose-mesh", rig, "--add-sequence", rig, "--scale", "5",
                             "--materials", "*:rows=3,type=Plastic", "--name", "hero", "--seed", "1", "-q"});
    ASSERT_EQ(0, run.status) << run.out << run.err;
    const std::string out = dir.file("hero/model.vox");

    VoxDocument doc;
    ASSERT_TRUE(loadVox(doc, out.c_str()));
    VoxCharacter character;
    ASSERT_TRUE(loadSkinnedCharacter(character, rig.c_str(), 5.0f, true));
    std::set<std::string> bones;
    for (const TString& g : character.mesh.groups)
        bones.insert(g.replaceAll(" ", "_").c_str());
    std::vector<VoxBox> boxes;
    std::set<std::string> names;
    for (const ShapeInstance& s : doc.shapeInstances())
    {
        if (s.layerId != 0)
            continue;
        VoxDocument::ModelRef ref;
        ASSERT_TRUE(doc.findModel(s.modelIndex, ref));
        boxes.push_back(modelBox(s.world, ref.size->sizeX, ref.size->sizeY, ref.size->sizeZ));
        EXPECT_TRUE(names.insert(s.name.c_str()).second) << s.name.c_str() << " twice";
        EXPECT_EQ(bones.count(s.name.c_str()), 1u) << s.name.c_str() << " is no bone";
    }
    EXPECT_GT(names.size(), bones.size() / 2);
    for (size_t i = 0; i < boxes.size(); ++i)
        for (size_t j = i + 1; j < boxes.size(); ++j)
        {
            const VoxBox &a = boxes[i], &b = boxes[j];
            bool overlap = a.minX <= b.maxX && b.minX <= a.maxX && a.minY <= b.maxY && b.minY <= a.maxY &&
                           a.minZ <= b.maxZ && b.minZ <= a.maxZ;
            EXPECT_FALSE(overlap) << "shapes " << i << " and " << j;
        }
    expectReadersAgree("character.vox", out, ourVoxels(out), dir.path(), haveVoxReader());
}

int main(int argc, char** argv)
{
    if (!haveReaders())
    {
        printf("goxel or xvfb-run not installed; interop test skipped\n");
        return 77;
    }
    if (corpusDir().empty())
    {
        printf("shared corpus not found; interop test skipped\n");
        return 77;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
