// OBJ/MTL reading from small texts written per test, and saveObj.
#include "core/TPath.h"
#include "io/Mesh.h"

#include "TestSupport.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace
{

// The folder part of name must already exist, since ofstream creates files but no folders.
std::string writeText(const TempDir& dir, const std::string& name, const std::string& text)
{
    std::string path = dir.file(name);
    // Binary mode keeps "\n" and "\r\n" exactly as the test spelled them. The stream is a
    // temporary, so it is flushed and closed at the end of this statement and the returned path
    // can be opened straight away. An existing file is truncated, which lets loops rewrite the
    // same name.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

Mesh loadText(const std::string& text, int expectedResult = kObjOk, float scale = 1, bool zUp = false,
              bool merge = false)
{
    TempDir dir;
    Mesh mesh;
    // EXPECT rather than ASSERT, because ASSERT cannot return from a function with a result. After
    // a wrong code the mesh still goes back to the caller, whose own checks then run on whatever
    // was read.
    EXPECT_EQ(expectedResult, loadObj(writeText(dir, "m.obj", text).c_str(), scale, zUp, merge, mesh));
    return mesh;
}

// Positions of triangle t as 1-based indices "a b c", to compare with OBJ text.
std::string corners(const Mesh& m, int t, int32_t MeshCorner::*field = &MeshCorner::position)
{
    // Each index is widened to 64 bits before 1 is added: a saturated INT32_MAX would overflow in
    // 32 bits. An absent index is stored as -1 and so prints as 0, which is why "0 0 0" stands for
    // no uvs or no normals in the tables below.
    const MeshTriangle& tri = m.triangles[t];
    return std::to_string((int64_t)(tri.corners[0].*field) + 1) + " " +
           std::to_string((int64_t)(tri.corners[1].*field) + 1) + " " +
           std::to_string((int64_t)(tri.corners[2].*field) + 1);
}

// The closing newline matters, as tests append further statements directly to this text.
const char kFourVertices[] = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

}  // namespace

// Every case is read after the same header, so relative indices count back from four positions. In
// "f -3 -2 -1", -3 becomes 4 - 3 = 1 counted from zero, which corners() prints as 2.
TEST(Obj, FacesFansIndicesAndForms)
{
    struct Case
    {
        // The three lists hold one string per expected triangle and must be equally long, because
        // only the length of positions is checked before all three are indexed.
        const char* faces;
        std::vector<std::string> positions, uvs, normals;
    } cases[] = {
        {"f 1 2 3 4\n", {"1 2 3", "1 3 4"}, {"0 0 0", "0 0 0"}, {"0 0 0", "0 0 0"}},
        {"f -3 -2 -1\n", {"2 3 4"}, {"0 0 0"}, {"0 0 0"}},
        {"f 1//1 2//2 3//3\n", {"1 2 3"}, {"0 0 0"}, {"1 2 3"}},
        {"f 1/2 2/3 3/4 4/1 1/2\n", {"1 2 3", "1 3 4", "1 4 1"}, {"2 3 4", "2 4 1", "2 1 2"}, {"0 0 0", "0 0 0", "0 0 0"}},
        {"f\t1/1/1\t2/2/2   3/3/3  \n", {"1 2 3"}, {"1 2 3"}, {"1 2 3"}},
        {"f 1 2\nf 3\n", {}, {}, {}},
        // Indices beyond 32 bits saturate instead of wrapping onto vertex 1.
        {"f 1 2 4294967297\n", {"1 2 " + std::to_string((int64_t)INT32_MAX + 1)}, {"0 0 0"}, {"0 0 0"}},
    };
    std::string header = std::string(kFourVertices) + "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\n";
    for (const Case& c : cases)
    {
        Mesh m = loadText(header + c.faces);
        // ASSERT stops here on a wrong count, before the loop could index past the expected lists.
        // A face of n corners gives n - 2 triangles around its first corner: five corners give
        // three, even when the last repeats the first, and faces of one or two corners give none.
        ASSERT_EQ((int)c.positions.size(), m.triangles.count()) << c.faces;
        for (int t = 0; t < m.triangles.count(); ++t)
        {
            EXPECT_EQ(c.positions[(size_t)t], corners(m, t)) << c.faces;
            EXPECT_EQ(c.uvs[(size_t)t], corners(m, t, &MeshCorner::uv)) << c.faces;
            EXPECT_EQ(c.normals[(size_t)t], corners(m, t, &MeshCorner::normal)) << c.faces;
            // These faces carry neither colours nor flags, so both fields must still hold their
            // defaults.
            for (const MeshCorner& k : m.triangles[t].corners)
                EXPECT_EQ(-1, k.color);
            EXPECT_EQ(0u, m.triangles[t].flags);
        }
    }
}

TEST(Obj, VerticesAxesScaleNormalsAndNaN)
{
    // With zUp a point (x, y, z) becomes (x, -z, y) and is then scaled by 2: "1 2 3" turns into
    // (1, -3, 2) and ends as (2, -6, 4). The text also mixes line endings, indents a vertex with
    // blanks and a tab, and has a comment and an unused keyword that must add nothing.
    Mesh m = loadText("v 1 2 3\r\nvn 0 0 2\r\nvn 0 0 0\nvt 0.25 -1.5\n   \t v 1e-2 .5 -7\n# v 9 9 9\no x\n", kObjOk,
                      2.0f, true);
    ASSERT_EQ(2, m.positions.count());
    EXPECT_EQ(TVec3(2, -6, 4), m.positions[0]);
    EXPECT_EQ(TVec3(0.02f, 14, 1), m.positions[1]);
    ASSERT_EQ(2, m.normals.count());
    // Normals take the axis change but not the scale: (0, 0, 2) becomes (0, -2, 0) and is
    // normalized to length 1.
    EXPECT_EQ(TVec3(0, -1, 0), m.normals[0]);
    // A zero normal has no direction to turn, and the result is +z in the target axes. Had the
    // replacement come before the axis change, it would read (0, -1, 0).
    EXPECT_EQ(TVec3(0, 0, 1), m.normals[1]);
    ASSERT_EQ(1, m.uvs.count());
    // Texture coordinates pass through without scaling, axis change or clamping to 0..1.
    EXPECT_EQ(0.25f, m.uvs[0].u);
    EXPECT_EQ(-1.5f, m.uvs[0].v);

    // Reals go through the C library's conversion, narrowed to float.
    for (const char* number : {"0.1", "-123.456789", "3.4028235e38", "1e-45", "0.30000000000000004", "+7.",
                               "123456789012345678", "0x10", "1.5abc"})
    {
        Mesh one = loadText(std::string("v ") + number + " 0 0\n");
        ASSERT_EQ(1, one.positions.count()) << number;
        // The comparison is exact, so a parser that is off by one float step fails. The list
        // covers the largest float, a value that narrows to a denormal, more digits than a double
        // holds, hexadecimal, and a number followed by letters, where strtod stops at the "a".
        EXPECT_EQ((float)strtod(number, nullptr), one.positions[0].x) << number;
    }

    // A NaN in a position ends the read at that line. The two vertices and the face before it stay
    // in the mesh, and the vertex after it is not added.
    Mesh nan = loadText("v 1 1 1\nv 2 2 2\nf 1 2 1\nv nan 0 0\nv 3 3 3\n", kObjNaN);
    EXPECT_EQ(2, nan.positions.count());
    EXPECT_EQ(1, nan.triangles.count());
    // The NaN rule covers positions alone: loadText expects kObjOk here, and the normal is still
    // added so that later normal indices do not shift.
    Mesh nanNormal = loadText("v 1 1 1\nvn nan 0 0\nvt nan 0\n");
    EXPECT_EQ(1, nanNormal.normals.count());

    Mesh missing;
    EXPECT_EQ(kObjUnreadable, loadObj("/nonexistent/folder/m.obj", 1, false, false, missing));
}

TEST(Obj, WindowsStyleTexturePathsResolve)
{
    TempDir dir;
    // The folder has to be there before the two files are written into it. One byte per file is
    // enough, as the test compares paths and not image contents.
    ASSERT_TRUE(createFolders(dir.file("art").c_str()));
    ASSERT_TRUE(writeFileBytes(dir.file("art/tex.jpg"), {1}));
    ASSERT_TRUE(writeFileBytes(dir.file("art/Stone.PNG"), {1}));
    struct Case
    {
        const char* mapKd;
        std::string expected;  // relative to the folder, or the name as written
    };
    const Case cases[] = {
        {"tex.jpg", dir.file("art/tex.jpg")},                 // beside the MTL file
        {".\\tex.jpg", dir.file("art/tex.jpg")},
        {"C:\\art\\tex.jpg", dir.file("art/tex.jpg")},     // another machine's drive
        {"D:\\maps\\stone.png", dir.file("art/Stone.PNG")},  // any case
        {"art\\tex.jpg", dir.file("art/tex.jpg")},          // '\' as a separator
        {"C:\\art\\missing.jpg", "C:\\art\\missing.jpg"},   // nothing found: as written
    };
    // Both files are rewritten for each case, so only the map_Kd spelling changes. The OBJ file
    // lies one folder above the library, which makes a bare "tex.jpg" resolvable only by also
    // looking beside the MTL file.
    for (const Case& c : cases)
    {
        // The library sits in a subfolder; names are relative to the OBJ file.
        writeText(dir, "art/lib.mtl", std::string("newmtl m\nmap_Kd ") + c.mapKd + "\n");
        std::string obj = writeText(dir, "m.obj", std::string(kFourVertices) + "mtllib art/lib.mtl\nusemtl m\nf 1 2 3\n");
        Mesh m;
        ASSERT_EQ(kObjOk, loadObj(obj.c_str(), 1, false, false, m));
        ASSERT_EQ(1, m.materials.count());
        std::string got = m.materials[0].texture.c_str();
        // "art/./tex.jpg" and "art/tex.jpg" name the same file.
        if (got != c.expected)
        {
            // Different spellings of one file are accepted, for instance where the file system
            // ignores case. fileExists comes first because equivalent reports an error for paths
            // that do not exist; the && then skips it.
            EXPECT_TRUE(fileExists(got.c_str()) && std::filesystem::equivalent(got, c.expected))
                << c.mapKd << " -> " << got;
        }
    }
}

TEST(Obj, GroupsAndMaterials)
{
    TempDir dir;
    // The mixed case of NEWMTL, kd and Map_Kd checks that library keywords match in any case. Red
    // and green name the same texture on purpose, for the merging part below.
    writeText(dir, "lib.mtl",
              "# library\nnewmtl red\nKd 1 0 0\nmap_Kd textures/red.png\n"
              "NEWMTL blue\n  kd 0 0 1\nMap_Kd C:/textures/blue.png\n"
              "newmtl green\nKd 0 1 0\nmap_Kd textures/red.png\n"
              "newmtl absolute\nmap_Kd /abs/tex.png\n");
    // The first face precedes every g, mtllib and usemtl, so it belongs to no group and no
    // material. Red is selected a second time at the end and must find its first entry again.
    std::string obj = writeText(dir, "m.obj",
                                std::string(kFourVertices) +
                                    "f 1 2 3\nmtllib lib.mtl\ng first\nusemtl red\nf 1 2 3\ng second\n"
                                    "usemtl blue\nf 1 3 4\nusemtl unknown\nf 2 3 4\nusemtl green\nf 1 2 4\n"
                                    "usemtl red\nf 4 3 2\n");
    Mesh m;
    ASSERT_EQ(kObjOk, loadObj(obj.c_str(), 1, false, false, m));
    ASSERT_EQ(2, m.groups.count());
    EXPECT_STREQ("first", m.groups[0].c_str());
    EXPECT_STREQ("second", m.groups[1].c_str());
    // Materials are listed in order of first use, not in library order: red, blue, unknown, green.
    // "absolute" is defined but not used and gets no entry.
    ASSERT_EQ(4, m.materials.count());
    std::string prefix = dir.path() + "/";
    EXPECT_STREQ("red", m.materials[0].name.c_str());
    // A relative texture name gets the folder of the OBJ file in front even though no such file
    // exists here, while the drive path of blue stays as written.
    EXPECT_EQ(prefix + "textures/red.png", m.materials[0].texture.c_str());
    EXPECT_EQ(1.0f, m.materials[0].color[0]);
    EXPECT_EQ(0.0f, m.materials[0].color[1]);
    EXPECT_STREQ("C:/textures/blue.png", m.materials[1].texture.c_str());
    EXPECT_EQ(1.0f, m.materials[1].color[2]);
    EXPECT_EQ(0.0f, m.materials[1].color[0]);
    // A name the library does not define still becomes a material, with an empty texture and a
    // default colour, so the faces using it keep a valid index.
    EXPECT_STREQ("unknown", m.materials[2].name.c_str());
    EXPECT_TRUE(m.materials[2].texture.isEmpty());
    EXPECT_EQ(1.0f, m.materials[2].color[1]);
    ASSERT_EQ(6, m.triangles.count());
    // One entry per face in file order. The -1 of the first face stays, because the default
    // material is only added when the list would otherwise be empty.
    const int groups[] = {-1, 0, 1, 1, 1, 1};
    const int materials[] = {-1, 0, 1, 2, 3, 0};
    for (int t = 0; t < 6; ++t)
    {
        EXPECT_EQ(groups[t], m.triangles[t].group) << t;
        EXPECT_EQ(materials[t], m.triangles[t].material) << t;
    }

    // Merging: green shares red's texture and goes; the later faces follow.
    Mesh merged;
    ASSERT_EQ(kObjOk, loadObj(obj.c_str(), 1, false, true, merged));
    ASSERT_EQ(3, merged.materials.count());
    EXPECT_STREQ("red", merged.materials[0].name.c_str());
    EXPECT_STREQ("blue", merged.materials[1].name.c_str());
    EXPECT_STREQ("unknown", merged.materials[2].name.c_str());
    // Compared with the unmerged list, only the fifth face changes, from green's 3 to red's 0.
    // Blue and unknown keep their indices because the removed entry came after them.
    const int mergedMaterials[] = {-1, 0, 1, 2, 0, 0};
    for (int t = 0; t < 6; ++t)
        EXPECT_EQ(mergedMaterials[t], merged.triangles[t].material) << t;

    // No usemtl and no mtllib: one "default" material for every triangle.
    Mesh plain = loadText(std::string(kFourVertices) + "f 1 2 3\nf 1 3 4\n");
    // In contrast to the first face above, triangles without a usemtl must end at index 0 here and
    // not at -1.
    ASSERT_EQ(1, plain.materials.count());
    EXPECT_STREQ("default", plain.materials[0].name.c_str());
    EXPECT_EQ(1.0f, plain.materials[0].color[0]);
    for (const MeshTriangle& t : plain.triangles)
        EXPECT_EQ(0, t.material);

    // A library that does not exist is no error.
    Mesh noLib = loadText(std::string(kFourVertices) + "mtllib missing.mtl\nusemtl a\nf 1 2 3\n");
    ASSERT_EQ(1, noLib.materials.count());
    EXPECT_TRUE(noLib.materials[0].texture.isEmpty());
}

TEST(Obj, LongLinesAreCutNotOverrun)
{
    // A usemtl name longer than 255 characters keeps its first 255.
    std::string longName(600, 'n');
    // Without the limit the name would have 600 characters; the face makes sure the material is in
    // use.
    Mesh m = loadText(std::string(kFourVertices) + "usemtl " + longName + "\nf 1 2 3\n");
    ASSERT_EQ(1, m.materials.count());
    EXPECT_EQ(255, m.materials[0].name.length());

    // A face line beyond 1023 characters: the corners before the cut count,
    // and the corner split by the cut is dropped rather than misread.
    std::string face = "f";
    // Each repeat adds five characters, so the line ends up 1101 characters long with 220 corners,
    // well past the limit. 1023 / 5 gives 204 whole corners with three characters left over.
    while (face.size() < 1100)
        face += " 1234";
    Mesh f = loadText(std::string(kFourVertices) + face + "\nf 1 2 3\n");
    // "f" is skipped; the 1023 characters after it hold 204 whole corners and
    // one cut to "123" + the rest of the line.
    ASSERT_EQ(204 - 2 + 1, f.triangles.count());
    // Index 1234 is stored as 1233 although only four vertices exist, so the reader keeps indices
    // that are out of range. The loop leaves out the last triangle, which comes from the next
    // line.
    for (int t = 0; t + 1 < f.triangles.count(); ++t)
        EXPECT_EQ(1233, f.triangles[t].corners[2].position);
    // This face is read correctly only if the rest of the long line is skipped; otherwise its tail
    // would be taken for a new statement.
    EXPECT_EQ("1 2 3", corners(f, f.triangles.count() - 1));

    // An overlong unknown keyword must be skipped together with its numbers, and the vertex on the
    // following line must still be found.
    std::string keyword(5000, 'k');
    Mesh k = loadText(keyword + " 1 2 3\nv 1 2 3\n");
    EXPECT_EQ(1, k.positions.count());
}

// Any prefix of a valid file has to load with kObjOk, wherever the cut falls: inside a keyword, a
// number, a face corner or the library name. A vertex line that lost its numbers must therefore
// not be reported as NaN.
TEST(Obj, EveryTruncationLoadsCleanly)
{
    TempDir dir;
    writeText(dir, "lib.mtl", "newmtl a\nKd 0.5 0.5 0.5\nmap_Kd t.png\n");
    std::string text = std::string(kFourVertices) +
                       "vt 0 0\nvn 0 0 1\nmtllib lib.mtl\ng g1\nusemtl a\nf 1/1/1 2/1/1 3/1/1 -1/-1/-1\nf 1//1 2//1 3//1\n";
    // The bounds include both the empty text and the complete one. The library file stays
    // untouched throughout.
    for (size_t n = 0; n <= text.size(); ++n)
    {
        std::string path = writeText(dir, "t.obj", text.substr(0, n));
        Mesh m;
        int r = loadObj(path.c_str(), 1, false, true, m);
        ASSERT_EQ(kObjOk, r) << n;
        // Even an empty file yields one material, the default. The check below then ensures that
        // merging leaves no triangle with an index past the end of the list.
        ASSERT_GE(m.materials.count(), 1);
        for (const MeshTriangle& t : m.triangles)
            ASSERT_LT(t.material, m.materials.count());
    }
}

TEST(Obj, SaveWritesCrLfFormsAndRoundTrips)
{
    Mesh m;
    m.positions.add(TVec3(1, 2, 3));
    m.positions.add(TVec3(-0.5f, 0, 1e-3f));
    m.positions.add(TVec3(100.25f, -7, 0));
    // A single uv is shared by all three corners, so the written lines must repeat index 1.
    // Normals are left unset to get the "position/uv" form.
    m.uvs.add(MeshUv{0.5f, 1});
    MeshTriangle t;
    for (int c = 0; c < 3; ++c)
    {
        t.corners[c].position = c;
        t.corners[c].uv = 0;
    }
    m.triangles.add(t);
    TempDir dir;
    std::string path = dir.file("out.obj");
    // The last two arguments are the version numbers printed in the header, here giving "v3.14".
    ASSERT_TRUE(saveObj(path.c_str(), m, 3, 14));
    std::vector<uint8_t> bytes = readFileBytes(path);
    std::string text(bytes.begin(), bytes.end());
    // The whole file is compared, which fixes the CRLF line ends, the six decimals, the blank line
    // after the header and the file name without its folder.
    EXPECT_EQ("# Quarrow v3.14 OBJ File: 'out.obj'\r\n\r\n"
              "v 1.000000 2.000000 3.000000\r\n"
              "v -0.500000 0.000000 0.001000\r\n"
              "v 100.250000 -7.000000 0.000000\r\n"
              "vt 0.500000 1.000000\r\n"
              "f 1/1 2/1 3/1\r\n",
              text);

    // The other forms, and a corner without a uv falling back to the short form.
    struct Case { bool uvs, normals; const char* line; } cases[] = {
        {true, true, "f 1/1/1 2/1/1 3/1/1\r\n"},
        {false, true, "f 1//1 2//1 3//1\r\n"},
        {false, false, "f 1 2 3\r\n"},
    };
    for (const Case& c : cases)
    {
        // Each case starts from its own copy, so a cleared list or an added normal does not carry
        // over to the next.
        Mesh v = m;
        // The corners keep uv index 0 after the list is emptied. The writer must not print an
        // index into an empty list.
        if (!c.uvs)
            v.uvs.clear();
        if (c.normals)
        {
            v.normals.add(TVec3(0, 0, 1));
            for (MeshCorner& k : v.triangles[0].corners)
                k.normal = 0;
        }
        // Without version arguments the header must show the program's own version macros.
        ASSERT_TRUE(saveObj(path.c_str(), v));
        std::vector<uint8_t> b = readFileBytes(path);
        std::string s(b.begin(), b.end());
        EXPECT_NE(std::string::npos, s.find(c.line)) << c.line;
        EXPECT_NE(std::string::npos,
                  s.find("# Quarrow v" + std::to_string(QUARROW_VERSION_MAJOR) + "." +
                         std::to_string(QUARROW_VERSION_MINOR) + " OBJ File: 'out.obj'\r\n"));
    }
    Mesh partial = m;
    partial.triangles.add(t);
    // One corner without a uv makes its whole face use the short form, since the form is chosen
    // per face; the first face keeps its uvs.
    partial.triangles[1].corners[1].uv = -1;
    ASSERT_TRUE(saveObj(path.c_str(), partial));
    std::vector<uint8_t> b = readFileBytes(path);
    EXPECT_NE(std::string::npos, std::string(b.begin(), b.end()).find("f 1/1 2/1 3/1\r\nf 1 2 3\r\n"));

    // Saving creates no folders, and a path that cannot be opened is reported as false.
    EXPECT_FALSE(saveObj((dir.path() + "/missing/x.obj").c_str(), m));
}

TEST(Obj, SaveThenLoadGivesTheSameMesh)
{
    Mesh m;
    for (int i = 0; i < 30; ++i)
    {
        m.positions.add(TVec3(i * 0.37f - 4, std::sin((float)i) * 10, i * 1.5f));
        m.normals.add(TVec3(std::cos((float)i), std::sin((float)i), 0).normalized());
        m.uvs.add(MeshUv{i / 30.0f, 1 - i / 60.0f});
    }
    // 30 vertices give 28 overlapping triangles, so the last one uses positions 27, 28 and 29.
    for (int i = 0; i + 2 < 30; ++i)
    {
        MeshTriangle t;
        // The three index patterns differ so that swapped fields show up: i = 1, c = 0 gives 1, 28
        // and 7. All stay within 0 to 29, for example 29 - 27 - 2 = 0 at the far end.
        for (int c = 0; c < 3; ++c)
            t.corners[c] = MeshCorner{i + c, 29 - i - c, (i * 7 + c) % 30, -1};
        m.triangles.add(t);
    }
    TempDir dir;
    std::string path = dir.file("round.obj");
    ASSERT_TRUE(saveObj(path.c_str(), m));
    Mesh back;
    ASSERT_EQ(kObjOk, loadObj(path.c_str(), 1, false, false, back));
    // The counts are asserted first because the loops below index both meshes with the same i.
    ASSERT_EQ(m.positions.count(), back.positions.count());
    ASSERT_EQ(m.normals.count(), back.normals.count());
    ASSERT_EQ(m.uvs.count(), back.uvs.count());
    for (int i = 0; i < m.positions.count(); ++i)
        for (int k = 0; k < 3; ++k)
        {
            // Six printed decimals lose up to 0.0000005, and floats near the largest coordinate,
            // 29 * 1.5 = 43.5, are about 0.000004 apart. 1e-5 leaves room for both.
            EXPECT_NEAR(m.positions[i][k], back.positions[i][k], 1e-5f);
            EXPECT_NEAR(m.normals[i][k], back.normals[i][k], 1e-5f);
        }
    for (int i = 0; i < m.uvs.count(); ++i)
    {
        EXPECT_NEAR(m.uvs[i].u, back.uvs[i].u, 1e-6f);
        EXPECT_NEAR(m.uvs[i].v, back.uvs[i].v, 1e-6f);
    }
    ASSERT_EQ(m.triangles.count(), back.triangles.count());
    for (int i = 0; i < m.triangles.count(); ++i)
        for (int c = 0; c < 3; ++c)
        {
            const MeshCorner& a = m.triangles[i].corners[c];
            const MeshCorner& b = back.triangles[i].corners[c];
            // Indices are whole numbers and must come back exactly, with no tolerance.
            EXPECT_EQ(a.position, b.position);
            EXPECT_EQ(a.normal, b.normal);
            EXPECT_EQ(a.uv, b.uv);
            EXPECT_EQ(-1, b.color);
        }
    // The reader adds its default material; nothing else differs.
    ASSERT_EQ(1, back.materials.count());
    EXPECT_TRUE(back.groups.isEmpty());
}
