// Exported voxel scenes read by independent programs: assimp, Blender (one
// process for every file) and the vendor FBX SDK (fbx2gltf), FBX and glTF.
//
// For every corpus scene the test works out on its own what each reader must
// find: per shape instance the number of voxel faces that touch the outside
// of the shape (a breadth-first walk over the empty cells) and the world
// position of the instance's box from its .vox transform; for the single
// mesh the same count over all instances pasted into one grid. Each reader
// must report two triangles per face, the palette texture, and the positions
// (FBX in centimetres, 10 per voxel; glTF in metres, Y up). Blender and the
// vendor SDK also give the colours: the palette column each triangle's UV
// points at must be its voxel's colour, as many triangles per colour as the
// count finds.
//
// Programs that are not installed are skipped with a message; the test as a
// whole is skipped when none is.
#include "TestSupport.h"
#include "character/VoxToFbx.h"
#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Triangles per palette column (voxel value - 1).
using Colours = std::map<int, long>;

struct Placed
{
    long triangles;
    std::array<long, 3> position;  // voxel units, Z up
    Colours colours;               // empty where a reader does not give them
    bool operator<(const Placed& o) const
    {
        return std::tie(triangles, position, colours) < std::tie(o.triangles, o.position, o.colours);
    }
    bool operator==(const Placed& o) const
    {
        return triangles == o.triangles && position == o.position && colours == o.colours;
    }
};

std::multiset<Placed> withoutColours(const std::multiset<Placed>& s)
{
    std::multiset<Placed> out;
    for (const Placed& p : s)
        out.insert(Placed{p.triangles, p.position, {}});
    return out;
}

std::string describe(const std::multiset<Placed>& s)
{
    std::ostringstream out;
    for (const Placed& p : s)
    {
        out << "[" << p.triangles << " at " << p.position[0] << "," << p.position[1] << "," << p.position[2];
        for (const auto& c : p.colours)
            out << " " << c.first << ":" << c.second;
        out << "] ";
    }
    return out.str();
}

// "column:triangles,..." as the reader scripts print it ("-" for none).
Colours parseColours(const std::string& text)
{
    Colours out;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
    {
        int column;
        long triangles;
        if (sscanf(item.c_str(), "%d:%ld", &column, &triangles) == 2)
            out[column] += triangles;
    }
    return out;
}

struct Cell
{
    std::array<int, 3> at;
    uint8_t value;
    bool operator<(const Cell& o) const { return at < o.at; }
};

// Solid cells given as points with their values; the faces of solid cells
// whose neighbour is reachable from outside the bounding box plus one, as
// two triangles each by the palette column of the cell.
Colours outsideFaces(const std::vector<Cell>& solid)
{
    Colours out;
    if (solid.empty())
        return out;
    std::array<int, 3> lo = solid[0].at, hi = solid[0].at;
    for (const Cell& p : solid)
        for (int k = 0; k < 3; ++k)
        {
            lo[k] = std::min(lo[k], p.at[k]);
            hi[k] = std::max(hi[k], p.at[k]);
        }
    const long X = hi[0] - lo[0] + 3, Y = hi[1] - lo[1] + 3, Z = hi[2] - lo[2] + 3;
    std::vector<uint8_t> value((size_t)(X * Y * Z), 0);
    std::vector<char> outside(value.size(), 0);
    auto index = [&](long x, long y, long z) { return (size_t)(x + X * (y + Y * z)); };
    for (const Cell& p : solid)
        value[index(p.at[0] - lo[0] + 1, p.at[1] - lo[1] + 1, p.at[2] - lo[2] + 1)] = p.value;
    std::vector<std::array<long, 3>> queue{{0, 0, 0}};
    outside[0] = 1;
    const int steps[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (size_t head = 0; head < queue.size(); ++head)
        for (const auto& s : steps)
        {
            long x = queue[head][0] + s[0], y = queue[head][1] + s[1], z = queue[head][2] + s[2];
            if (x < 0 || y < 0 || z < 0 || x >= X || y >= Y || z >= Z)
                continue;
            const size_t i = index(x, y, z);
            if (value[i])
                out[value[i] - 1] += 2;
            else if (!outside[i])
            {
                outside[i] = 1;
                queue.push_back({x, y, z});
            }
        }
    return out;
}

long triangleCount(const Colours& c)
{
    long n = 0;
    for (const auto& e : c)
        n += e.second;
    return n;
}

// The world cell of voxel v of a model of size s under a .vox transform:
// the voxel's centre is rotated about the model's centre (the integer half
// size) and moved by t.
std::array<int, 3> worldCell(const VoxTransform& w, const int v[3], const int64_t s[3])
{
    double c[3];
    for (int k = 0; k < 3; ++k)
        c[k] = v[k] + 0.5 - (double)(s[k] / 2);
    std::array<int, 3> out;
    for (int i = 0; i < 3; ++i)
    {
        double r = w.t[i];
        for (int j = 0; j < 3; ++j)
            r += w.r[i][j] * c[j];
        out[i] = (int)std::floor(r);
    }
    return out;
}

struct Expected
{
    std::multiset<Placed> shapes;
    Placed merged{0, {0, 0, 0}, {}};
    bool mergedColoursKnown = true;  // false when instances overlap in different colours
};

bool reckon(const std::string& path, Expected& e)
{
    VoxDocument doc;
    if (!loadVox(doc, path.c_str()))
        return false;
    std::vector<Cell> all;
    for (const ShapeInstance& inst : doc.shapeInstances())
    {
        VoxObject grid;
        if (inst.modelIndex < 0 || !doc.decodeModel(inst.modelIndex, grid))
            continue;
        const int64_t s[3] = {(int64_t)grid.sizeX, (int64_t)grid.sizeY, (int64_t)grid.sizeZ};
        std::vector<Cell> cells;
        std::array<int, 3> corner = {INT32_MAX, INT32_MAX, INT32_MAX};
        for (int z = 0; z < s[2]; ++z)
            for (int y = 0; y < s[1]; ++y)
                for (int x = 0; x < s[0]; ++x)
                {
                    const int v[3] = {x, y, z};
                    std::array<int, 3> w = worldCell(inst.world, v, s);
                    for (int k = 0; k < 3; ++k)
                        corner[k] = std::min(corner[k], w[k]);
                    if (uint8_t value = grid.at((uint64_t)x, (uint64_t)y, (uint64_t)z))
                        cells.push_back(Cell{w, value});
                }
        Colours colours = outsideFaces(cells);
        if (!colours.empty())
            e.shapes.insert(Placed{triangleCount(colours), {corner[0], corner[1], corner[2]}, colours});
        all.insert(all.end(), cells.begin(), cells.end());
    }
    std::stable_sort(all.begin(), all.end());
    for (size_t i = 1; i < all.size(); ++i)
        if (!(all[i - 1] < all[i]) && all[i - 1].value != all[i].value)
            e.mergedColoursKnown = false;
    all.erase(std::unique(all.begin(), all.end(), [](const Cell& a, const Cell& b) { return a.at == b.at; }),
              all.end());
    e.merged.colours = outsideFaces(all);
    e.merged.triangles = triangleCount(e.merged.colours);
    if (!e.mergedColoursKnown)
        e.merged.colours.clear();
    return true;
}

std::string run(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

std::string quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool installed(const char* program)
{
    return run(std::string("command -v ") + program + " 2>/dev/null").size() > 0;
}

// The FBX2glTF program of the npm package "fbx2gltf": on the PATH, or in the
// package's folder of the global npm tree. "" when there is none.
std::string sdkProgram()
{
    for (const char* name : {"FBX2glTF", "fbx2gltf"})
        if (installed(name))
            return name;
    std::string root = run("npm root -g 2>/dev/null");
    while (!root.empty() && (root.back() == '\n' || root.back() == '\r'))
        root.pop_back();
    std::string program = root + "/fbx2gltf/bin/Linux/FBX2glTF";
    if (!root.empty() && run("test -x " + quote(program) + " && echo yes") == "yes\n")
        return program;
    return std::string();
}

struct Export
{
    std::string source;  // corpus file
    std::string file;    // output
    bool single;
    bool gltf;
};

// assimp info -r -v: meshes with their face counts, nodes with the mesh they
// hold and their translation; positions go to voxel units Z up.
std::multiset<Placed> readAssimp(const Export& x, bool& textured)
{
    std::string text = run("assimp info " + quote(x.file) + " -r -v 2>/dev/null");
    std::istringstream in(text);
    std::string line;
    std::vector<long> faces;
    std::multiset<Placed> out;
    bool inMeshes = false;
    long lastMesh = -1;
    textured = text.find("palette.png") != std::string::npos || text.find("Textures (embed.):  1") != std::string::npos;
    while (std::getline(in, line))
    {
        if (line.rfind("Meshes:  (name)", 0) == 0)
        {
            inMeshes = true;
            continue;
        }
        if (inMeshes)
        {
            size_t bar = line.find(" | ");
            size_t slash = line.rfind(" / ", bar);
            if (bar == std::string::npos || slash == std::string::npos)
            {
                inMeshes = false;
                continue;
            }
            faces.push_back(std::stol(line.substr(slash + 3, bar - slash - 3)));
            continue;
        }
        size_t m = line.find("(mesh ");
        if (m != std::string::npos)
        {
            // a node at the origin has no "T:" line
            if (lastMesh >= 0 && lastMesh < (long)faces.size())
                out.insert(Placed{faces[(size_t)lastMesh], {0, 0, 0}, {}});
            lastMesh = std::stol(line.substr(m + 6));
            continue;
        }
        size_t t = line.find("T:[");
        if (t != std::string::npos && lastMesh >= 0 && lastMesh < (long)faces.size())
        {
            double a, b, c;
            if (sscanf(line.c_str() + t + 3, "%lf %lf %lf", &a, &b, &c) == 3)
            {
                // FBX: centimetres, Z up; glTF: metres, Y up
                std::array<long, 3> p = x.gltf ? std::array<long, 3>{std::lround(a * 10), std::lround(-c * 10),
                                                                     std::lround(b * 10)}
                                               : std::array<long, 3>{std::lround(a / 10), std::lround(b / 10),
                                                                     std::lround(c / 10)};
                out.insert(Placed{faces[(size_t)lastMesh], p, {}});
            }
            lastMesh = -1;
        }
    }
    if (lastMesh >= 0 && lastMesh < (long)faces.size())
        out.insert(Placed{faces[(size_t)lastMesh], {0, 0, 0}, {}});
    return out;
}

struct BlenderResult
{
    std::multiset<Placed> objects;
    bool textured = false;
    std::string error;
};

std::map<std::string, BlenderResult> readBlender(const std::vector<Export>& exports)
{
    std::string command = "blender --background --factory-startup --python " +
                          quote(std::string(QUARROW_TEST_SOURCE_DIR) + "/blender_vox_export.py") + " --";
    for (const Export& x : exports)
        command += " " + quote(x.file);
    std::istringstream in(run(command + " 2>/dev/null"));
    std::map<std::string, BlenderResult> out;
    std::string line, file;
    while (std::getline(in, line))
    {
        if (line.rfind("FILE ", 0) == 0)
            file = line.substr(5);
        else if (line.rfind("ERROR ", 0) == 0)
            out[file].error = line;
        else if (line.rfind("IMAGE ", 0) == 0)
        {
            int nonzero = 0, w = 0, h = 0;
            sscanf(line.c_str() + 6, "%d %d %d", &nonzero, &w, &h);
            out[file].textured = w == 256 && h == 1 && nonzero > 0;
        }
        else if (line.rfind("OBJECT ", 0) == 0)
        {
            std::istringstream fields(line.substr(7));
            std::string name, colours;
            long tris;
            double x, y, z;
            if (fields >> name >> tris >> x >> y >> z >> colours)
                out[file].objects.insert(
                    Placed{tris, {std::lround(x), std::lround(y), std::lround(z)}, parseColours(colours)});
        }
    }
    return out;
}

struct SdkResult
{
    std::multiset<Placed> objects;
    bool textured = false;
};

// fbx2gltf (the vendor SDK) turns each FBX into glTF, working on a copy in a
// folder of its own (it writes a media folder beside its input); one Python
// run lists the nodes of every result as Blender's reader does.
std::map<std::string, SdkResult> readSdk(const std::string& program, const std::vector<Export>& exports,
                                         const std::string& work)
{
    std::map<std::string, std::string> ofGltf;  // converted file -> export
    std::string listing = "python3 " + quote(std::string(QUARROW_TEST_SOURCE_DIR) + "/gltf_nodes.py");
    int n = 0;
    for (const Export& x : exports)
    {
        if (x.gltf)
            continue;
        const std::string folder = work + "/sdk" + std::to_string(n++);
        run("mkdir -p " + quote(folder) + " && cp " + quote(x.file) + " " + quote(folder + "/in.fbx") + " && cp " +
            quote(x.file.substr(0, x.file.rfind('/')) + "/palette.png") + " " + quote(folder) + " 2>/dev/null; " +
            quote(program) + " --input " + quote(folder + "/in.fbx") + " --output " + quote(folder + "/out") +
            " >/dev/null 2>&1");
        const std::string gltf = folder + "/out_out/out.gltf";
        ofGltf[gltf] = x.file;
        listing += " " + quote(gltf);
    }
    std::map<std::string, SdkResult> out;
    std::istringstream in(run(listing + " 2>&1"));
    std::string line, file;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::string tag, colours;
        long tris;
        double a, b, c;
        fields >> tag;
        if (tag == "FILE")
            file = ofGltf[line.substr(5)];
        else if (tag == "IMAGE")
            out[file].textured = true;
        else if (tag == "OBJECT" && fields >> tris >> a >> b >> c >> colours)
            // metres (the SDK's scene unit after conversion), Y up
            out[file].objects.insert(Placed{
                tris, {std::lround(a * 10), std::lround(-c * 10), std::lround(b * 10)}, parseColours(colours)});
    }
    return out;
}
}  // namespace

TEST(InteropVoxExport, ReadersFindEveryShapeInPlace)
{
    QX_REQUIRE_CORPUS();
    const std::string sdkPath = sdkProgram();
    const bool assimp = installed("assimp"), blender = installed("blender"), sdk = !sdkPath.empty();
    if (!assimp && !blender && !sdk)
        GTEST_SKIP() << "none of assimp, blender, fbx2gltf installed";
    if (!sdk)
        printf("fbx2gltf not installed: the vendor SDK reader is skipped\n");
    // every scene with a scene graph and one single-model character; the
    // large single-model files (monuments, the sponge) only make the readers
    // slow, they test nothing the others do not
    std::vector<std::string> scenes = corpusFiles("vox/dot_vox", ".vox");
    for (const std::string& f : corpusFiles("vox/opengametools", ".vox"))
        scenes.push_back(f);
    scenes.push_back(corpusPath("vox/voxel-model/character/chr_fox.vox"));
    TempDir dir;
    std::vector<Export> exports;
    std::map<std::string, Expected> expected;
    int n = 0;
    for (const std::string& scene : scenes)
    {
        Expected e;
        ASSERT_TRUE(reckon(scene, e)) << scene;
        if (e.shapes.empty())
            continue;
        expected[scene] = e;
        struct Variant
        {
            bool single, weld, gltf;
            const char* ext;
        };
        for (const Variant& v : {Variant{false, false, false, ".fbx"}, Variant{false, true, false, ".fbx"},
                                 Variant{true, true, false, ".fbx"}, Variant{false, false, true, ".gltf"},
                                 Variant{true, false, true, ".glb"}})
        {
            // every export in a folder of its own, beside its palette
            std::string folder = dir.file(std::to_string(n++));
            run("mkdir -p " + quote(folder));
            ExportFbxOptions o;
            o.inputVox = scene.c_str();
            o.outputFbx = (folder + "/out" + v.ext).c_str();
            o.singleMesh = v.single;
            o.weldVertices = v.weld;
            ASSERT_TRUE(v.gltf ? exportGltf(o, nullptr) : exportFbx(o, nullptr)) << scene;
            exports.push_back(Export{scene, o.outputFbx.c_str(), v.single, v.gltf});
        }
    }
    std::map<std::string, BlenderResult> fromBlender;
    if (blender)
        fromBlender = readBlender(exports);
    std::map<std::string, SdkResult> fromSdk;
    if (sdk)
        fromSdk = readSdk(sdkPath, exports, dir.path());
    for (const Export& x : exports)
    {
        const Expected& e = expected[x.source];
        std::multiset<Placed> want = e.shapes;
        if (x.single)
            want = {e.merged};
        // colours of overlapping instances in one mesh: whichever the merge keeps
        auto comparable = [&](const std::multiset<Placed>& got) {
            return x.single && !e.mergedColoursKnown ? withoutColours(got) : got;
        };
        std::string what = x.source + (x.single ? " single" : " per shape") + (x.gltf ? " glTF" : " FBX");
        if (assimp)
        {
            bool textured = false;
            std::multiset<Placed> got = readAssimp(x, textured);
            EXPECT_EQ(got, withoutColours(want))
                << "assimp " << what << "\n got " << describe(got) << "\nwant " << describe(want);
            EXPECT_TRUE(textured) << "assimp " << what;
        }
        if (blender)
        {
            const BlenderResult& r = fromBlender[x.file];
            EXPECT_EQ(r.error, "") << "blender " << what;
            // Blender places every object by its own transform; the single
            // mesh sits at the origin
            EXPECT_EQ(comparable(r.objects), want)
                << "blender " << what << "\n got " << describe(r.objects) << "\nwant " << describe(want);
            EXPECT_TRUE(r.textured) << "blender " << what;
        }
        if (sdk && !x.gltf)
        {
            const SdkResult& r = fromSdk[x.file];
            EXPECT_EQ(comparable(r.objects), want)
                << "fbx2gltf " << what << "\n got " << describe(r.objects) << "\nwant " << describe(want);
            EXPECT_TRUE(r.textured) << "fbx2gltf " << what;
        }
    }
}
