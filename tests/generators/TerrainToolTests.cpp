#include "generators/TerrainTool.h"

#include "core/TPath.h"
#include "core/TRandom.h"
#include "core/VoxFeedback.h"
#include "generators/SurfaceLayers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
FloatImage floatImage(int w, int h, float (*f)(int x, int y))
{
    FloatImage image;
    image.width = w;
    image.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.values.add(f(x, y));
    return image;
}

// Clamped bilinear sample with texel centres at (i + 0.5) / size, written
// out here rather than taken from the sampler under test.
float bilinear(const FloatImage& image, float u, float v)
{
    auto axis = [](float t, int size, int& i0, int& i1, float& f) {
        float p = std::min(std::max(t, 0.0f), 1.0f) * (float)size - 0.5f;
        float fl = std::floor(p);
        f = p - fl;
        i0 = std::min(std::max((int)fl, 0), size - 1);
        i1 = std::min(std::max((int)fl + 1, 0), size - 1);
    };
    int x0, x1, y0, y1;
    float fx, fy;
    axis(u, image.width, x0, x1, fx);
    axis(v, image.height, y0, y1, fy);
    return image.value(x0, y0) * (1 - fx) * (1 - fy) + image.value(x1, y0) * fx * (1 - fy) +
           image.value(x0, y1) * (1 - fx) * fy + image.value(x1, y1) * fx * fy;
}

// An 8-bit grey PNG of the image's values (0 ... 1).
std::string writeGreyPng(const TempDir& dir, const char* name, const FloatImage& image)
{
    std::vector<uint8_t> rgb;
    for (float v : image.values)
    {
        uint8_t g = (uint8_t)std::lround(std::min(std::max(v, 0.0f), 1.0f) * 255.0f);
        rgb.insert(rgb.end(), {g, g, g});
    }
    std::string path = dir.file(name);
    EXPECT_TRUE(savePngFile(path.c_str(), image.width, image.height, rgb.data(), false));
    return path;
}

TEST(TerrainHeightmapMesh, VerticesFollowTheMapAndNormalsPointUp)
{
    FloatImage map = floatImage(5, 4, [](int x, int y) { return (float)(x * x + 3 * y) / 30.0f; });
    const int X = 9, Y = 7, Z = 20, res = 2;
    Mesh mesh;
    ASSERT_TRUE(buildHeightmapMesh(map, X, Y, Z, res, mesh));
    // ceil(9 / 2) + 1 = 6 by ceil(7 / 2) + 1 = 5 vertices, the last row and
    // column held at the map's edge.
    ASSERT_EQ(mesh.positions.count(), 30);
    ASSERT_EQ(mesh.triangles.count(), 2 * 5 * 4);
    EXPECT_EQ(heightmapMeshTriangles(X, Y, res), 40);
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 6; ++i)
        {
            const TVec3& p = mesh.positions[j * 6 + i];
            float x = (float)std::min(i * res, X), y = (float)std::min(j * res, Y);
            EXPECT_FLOAT_EQ(p.x, x);
            EXPECT_FLOAT_EQ(p.y, y);
            EXPECT_NEAR(p.z, Z * bilinear(map, x / X, 1 - y / Y), 1e-4) << i << "," << j;
            EXPECT_NEAR(mesh.uvs[j * 6 + i].u, x / X, 1e-6);
            EXPECT_NEAR(mesh.uvs[j * 6 + i].v, y / Y, 1e-6);
        }
    for (const TVec3& n : mesh.normals)
    {
        EXPECT_GT(n.z, 0);
        EXPECT_NEAR(n.length(), 1.0f, 1e-4);
    }
    for (const MeshTriangle& t : mesh.triangles)
    {
        const TVec3& a = mesh.positions[t.corners[0].position];
        TVec3 face = (mesh.positions[t.corners[1].position] - a).cross(mesh.positions[t.corners[2].position] - a);
        EXPECT_GT(face.z, 0);
    }
    // Halving the resolution about quadruples the triangles.
    EXPECT_EQ(heightmapMeshTriangles(400, 300, 1), 4 * heightmapMeshTriangles(400, 300, 2));
    // A 4096^2 map at resolution 1 is refused before anything is built.
    EXPECT_GT(heightmapMeshTriangles(4096, 4096, 1), kMaxHeightmapTriangles);
    EXPECT_FALSE(buildHeightmapMesh(map, 4096, 4096, 10, 1, mesh));
    EXPECT_EQ(mesh.positions.count(), 0);
}

TEST(TerrainTool, RefusesBadInputWithItsMessage)
{
    TempDir dir;
    FloatImage flat = floatImage(2, 2, [](int, int) { return 0.5f; });
    const std::string map = writeGreyPng(dir, "h.png", flat);
    struct Case
    {
        void (*set)(TerrainToolSettings&);
        const char* message;
    };
    const Case cases[] = {
        {[](TerrainToolSettings& s) { s.sizeX = s.sizeY = 1; }, "X/Y size must be > 1"},
        {[](TerrainToolSettings& s) { s.meshResolution = 9; }, "Resolution must be <= heightmap size"},
        {[](TerrainToolSettings& s) { s.meshResolution = 0; }, "Resolution must be >= half voxelsize"},
        {[](TerrainToolSettings& s) { s.sizeX = s.sizeY = 16384; }, "more than"},
        {[](TerrainToolSettings& s) { s.meshPath = "m.obj"; }, "Multiple inputs defined, use either mesh or heightmap as input"},
        {[](TerrainToolSettings& s) { s.heightMapPath = ""; }, "No input provided, use either mesh or heightmap as input"},
        {[](TerrainToolSettings& s) { s.outputPath = ""; }, "Output filename is missing"},
        {[](TerrainToolSettings& s) { s.materialMapPath = s.heightMapPath; },
         "No valid material-channel input, must have at least one channel with \"num color rows\">0 and type!=none"},
        {[](TerrainToolSettings& s) {
             s.materialMapPath = s.heightMapPath;
             s.channels[1].materialType = kMaterialTypeRock;
             s.channels[1].colorRows = 1;
         },
         "Colormap is missing"},
        {[](TerrainToolSettings& s) { s.heightMapPath = "missing.png"; }, "Failed to load heightmap 'missing.png'"},
        // Without a colour map every voxel takes the default index, 0 here.
        {[](TerrainToolSettings& s) { s.defaultIndex = 0; }, "Nothing was generated"},
        {[](TerrainToolSettings& s) {
             for (TerrainMaterial& c : s.channels)
                 c.materialType = kMaterialTypeRock, c.colorRows = 12;
         },
         "Failed to allocate palette for material, all colors in palette are in use"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        TerrainToolSettings s;
        s.heightMapPath = map.c_str();
        s.sizeX = s.sizeY = 8;
        s.sizeZ = 4;
        s.defaultIndex = 3;
        s.outputPath = dir.file("out.vox").c_str();
        c.set(s);
        RecordingFeedback feedback;
        EXPECT_FALSE(runTerrainTool(s, nullptr, nullptr, &feedback));
        bool found = false;
        for (const RecordingFeedback::Event& e : feedback.events)
            found = found || (e.kind == 'a' && strstr(e.text.c_str(), c.message));
        EXPECT_TRUE(found);
        EXPECT_FALSE(fileExists(dir.file("out.vox").c_str()));
    }
}

// The preview grid of a run that must succeed.
VoxObject runToGrid(TerrainToolSettings s, VoxPalette* palette = nullptr)
{
    s.previewOnly = true;
    GeneratedScene scene;
    RecordingFeedback feedback;
    EXPECT_TRUE(runTerrainTool(s, nullptr, &scene, &feedback));
    for (const RecordingFeedback::Event& e : feedback.events)
        EXPECT_NE(e.kind, 'a') << e.text.c_str();
    if (palette)
        *palette = scene.palette;
    return std::move(scene.grid);
}

int columnTop(const VoxObject& g, int x, int y)
{
    for (int z = (int)g.sizeZ - 1; z >= 0; --z)
        if (g.at(x, y, z))
            return z;
    return -1;
}

float smoothHills(int x, int y)
{
    return 0.5f + 0.25f * std::sin(x * 0.35f) * std::cos(y * 0.3f);
}

TEST(TerrainTool, ColumnTopsFollowTheHeightMap)
{
    TempDir dir;
    setRandomRunSeed(3);
    FloatImage map = floatImage(24, 20, &smoothHills);
    TerrainToolSettings s;
    s.heightMapPath = writeGreyPng(dir, "h.png", map).c_str();
    FloatImage stored;  // the 8-bit values the job reads
    ASSERT_TRUE(loadFloatImage(stored, s.heightMapPath.c_str(), false));
    s.sizeX = 48, s.sizeY = 40, s.sizeZ = 24;
    s.defaultIndex = 5;
    s.setFillType(kTerrainFillNone);
    VoxObject g = runToGrid(s);
    ASSERT_EQ(g.sizeX, 49u);
    ASSERT_EQ(g.sizeY, 41u);
    // The mesh is moved down by its lowest vertex: reckon it the same way.
    float lowest = HUGE_VALF;
    for (int j = 0; j <= s.sizeY; ++j)
        for (int i = 0; i <= s.sizeX; ++i)
            lowest = std::min(lowest, s.sizeZ * bilinear(stored, (float)i / s.sizeX, 1 - (float)j / s.sizeY));
    int worst = 0;
    for (int y = 0; y < s.sizeY; ++y)
        for (int x = 0; x < s.sizeX; ++x)
        {
            // The surface over the column's centre, between the vertices'
            // heights (the mesh interpolates them linearly).
            float h = s.sizeZ * bilinear(stored, (x + 0.5f) / s.sizeX, 1 - (y + 0.5f) / s.sizeY) - lowest;
            int top = columnTop(g, x, y);
            ASSERT_GE(top, 0) << x << "," << y;
            worst = std::max(worst, std::abs(top - (int)std::floor(h)));
            EXPECT_EQ(g.at(x, y, top), 5);
        }
    // Within a voxel: slopes below one voxel per voxel, linear between vertices.
    EXPECT_LE(worst, 1);
    clearRandomRunSeed();
}

TEST(TerrainTool, MeshAroundTheOriginLandsInsideTheGrid)
{
    // A 2 x 2 unit quad centred on the origin with normals and uvs: 20 x 20 voxels.
    TempDir dir;
    const std::string obj = dir.file("quad.obj");
    FILE* f = fopen(obj.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nvn 0 0 1\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
          "f 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\n",
          f);
    fclose(f);
    TerrainToolSettings s;
    s.meshPath = obj.c_str();
    s.swapYZ = false;
    s.defaultIndex = 7;
    s.setFillType(kTerrainFillNone);
    VoxObject g = runToGrid(s);
    ASSERT_EQ(g.sizeX, 21u);
    ASSERT_EQ(g.sizeY, 21u);
    // Every column of the quad holds its voxel; nothing was clipped away.
    EXPECT_EQ(g.countVoxels(g.bounds()), 21u * 21u);
    EXPECT_EQ(g.occupiedBounds(g.bounds()), VoxBox(0, 0, 0, 20, 20, 0));
}

TEST(TerrainTool, FillLayersThickenAndSnowOnlyOnExposedTops)
{
    TempDir dir;
    setRandomRunSeed(5);
    FloatImage map = floatImage(16, 16, &smoothHills);
    TerrainToolSettings s;
    s.heightMapPath = writeGreyPng(dir, "h.png", map).c_str();
    s.sizeX = s.sizeY = 40, s.sizeZ = 20;
    s.defaultIndex = 100;  // outside the fill row
    s.fillLayerCount = 3;
    s.snowCoverage = 1;
    s.snowSpreadAngle = 0;
    s.snowPitch = 90;
    VoxPalette palette;
    VoxObject g = runToGrid(s, &palette);
    int snow = 0;
    for (int y = 0; y < (int)g.sizeY; ++y)
        for (int x = 0; x < (int)g.sizeX; ++x)
        {
            int top = columnTop(g, x, y);
            if (top < 0)
                continue;
            // Snow is the top voxel of its column, on a voxel of the terrain.
            for (int z = 0; z < top; ++z)
                EXPECT_NE(g.at(x, y, z), kSnowIndex) << x << "," << y << "," << z;
            if (g.at(x, y, top) == kSnowIndex)
            {
                ++snow;
                ASSERT_GT(top, 0);
                EXPECT_NE(g.at(x, y, top - 1), 0);
            }
            // Away from the border, the terrain is at least layers + 1 thick.
            if (x < 4 || y < 4 || x >= s.sizeX - 4 || y >= s.sizeY - 4)
                continue;
            int z = g.at(x, y, top) == kSnowIndex ? top - 1 : top, thick = 0;
            while (z >= 0 && g.at(x, y, z) && g.at(x, y, z) != kSnowIndex)
                ++thick, --z;
            EXPECT_GE(thick, s.fillLayerCount + 1) << x << "," << y;
            // The deepest voxel is a layer's, coloured from the fill row (1 ... 8).
            EXPECT_LE(g.at(x, y, z + 1), 8) << x << "," << y;
        }
    // Straight down from the zenith every exposed top sees the sky.
    EXPECT_GT(snow, 40 * 40 * 9 / 10);
    EXPECT_EQ(palette.colours[kSnowIndex], kSnowColor);
    clearRandomRunSeed();
}

TEST(TerrainTool, GrassGrowsOnTopOfTheSurfaceInItsRows)
{
    TempDir dir;
    setRandomRunSeed(2);
    TerrainToolSettings s;
    s.heightMapPath = writeGreyPng(dir, "h.png", floatImage(4, 4, [](int, int) { return 0.5f; })).c_str();
    s.grassDensityPath = writeGreyPng(dir, "d.png", floatImage(4, 4, [](int, int) { return 1.0f; })).c_str();
    s.sizeX = s.sizeY = 16, s.sizeZ = 8;
    s.defaultIndex = 100;
    s.setFillType(kTerrainFillNone);
    s.grassMaxHeight = 3;
    s.grassMaxDensity = 1;
    s.grassColorRows = 1;  // the first row: indices 1 ... 8
    VoxObject g = runToGrid(s);
    // A flat sheet at the bottom, the vertical margin of ceil(3 + 1) above and below it.
    const int surface = 4;
    ASSERT_GE(g.sizeZ, (uint64_t)(2 * 4 + 1));
    int bladed = 0;
    for (int y = 0; y < (int)g.sizeY; ++y)
        for (int x = 0; x < (int)g.sizeX; ++x)
        {
            EXPECT_EQ(g.at(x, y, surface), 100) << x << "," << y;
            int length = 0;
            for (int z = surface + 1; z < (int)g.sizeZ; ++z)
                if (g.at(x, y, z))
                {
                    EXPECT_GE(g.at(x, y, z), 1);
                    EXPECT_LE(g.at(x, y, z), 8);
                    EXPECT_EQ(z, surface + 1 + length) << "a blade is one unbroken run from the surface";
                    ++length;
                }
            EXPECT_LE(length, s.grassMaxHeight);
            bladed += length > 0;
        }
    // Density 1 everywhere: every column the sheet covers has a blade.
    EXPECT_GT(bladed, 16 * 16 * 9 / 10);
    clearRandomRunSeed();
}
}  // namespace
