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
}  // namespace
