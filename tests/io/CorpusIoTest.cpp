// Real images and meshes from the shared corpus.
#include "io/Image.h"
#include "io/Mesh.h"

#include "TestSupport.h"

#include <algorithm>
#include <fstream>

namespace
{

int countVertexLines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        n += line.size() > 2 && line[0] == 'v' && (line[1] == ' ' || line[1] == '\t');
    return n;
}

}  // namespace

TEST(CorpusImages, EveryImageLoadsAsColourAndWhereItCanAsFloat)
{
    QX_REQUIRE_CORPUS();
    std::vector<std::string> files;
    for (const char* ext : {".png", ".tga", ".jpg", ".tif"})
        for (const char* sub : {"images", "obj", "fbx"})
            for (const std::string& f : corpusFiles(sub, ext))
                files.push_back(f);
    ASSERT_GE(files.size(), 15u);
    for (const std::string& path : files)
    {
        Image img;
        EXPECT_TRUE(loadImage(img, path.c_str(), false)) << path;
        EXPECT_TRUE(img.isValid()) << path;
        // None has grey+alpha or a transparency chunk, the two float refusals.
        FloatImage f;
        EXPECT_TRUE(loadFloatImage(f, path.c_str(), false)) << path;
        EXPECT_EQ(img.width, f.width) << path;
        EXPECT_EQ(img.height, f.height) << path;
    }
}

TEST(CorpusImages, HeightMapsKeepTheirRange)
{
    QX_REQUIRE_CORPUS();
    // Signed 16-bit elevation tile: sea and nodata at 0, the summit (3776 m
    // in metres) well below full scale, nothing bright from negative samples.
    FloatImage fuji;
    ASSERT_TRUE(loadFloatImage(fuji, corpusPath("images/heightmap/mt_fuji_90m.tif").c_str(), false));
    ASSERT_EQ(1201, fuji.width);
    ASSERT_EQ(1201, fuji.height);
    float lo = *std::min_element(fuji.values.begin(), fuji.values.end());
    float hi = *std::max_element(fuji.values.begin(), fuji.values.end());
    EXPECT_GE(lo, 0.0f);
    EXPECT_NEAR(3776.0f / 32767.0f, hi, 100.0f / 32767.0f);

    FloatImage ps;
    ASSERT_TRUE(loadFloatImage(ps, corpusPath("images/heightmap/ps_height_1k.png").c_str(), false));
    ASSERT_EQ(1025, ps.width);
    // 16-bit precision survives: far more distinct values than 256.
    std::vector<float> sorted(ps.values.begin(), ps.values.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_GT(std::unique(sorted.begin(), sorted.end()) - sorted.begin(), 1000);

    Image overlay;
    ASSERT_TRUE(loadImage(overlay, corpusPath("images/misc/gimp_overlay_out.png").c_str(), false));
    EXPECT_FALSE(overlay.hasTransparency);  // alpha is 255 everywhere
}

TEST(CorpusObj, PositionsAndTriangleCounts)
{
    QX_REQUIRE_CORPUS();
    // Triangle counts as `assimp info` reports them after its triangulation.
    struct Case { const char* path; int triangles; int materials; } cases[] = {
        {"obj/assimp/box.obj", 12, 1},
        {"obj/assimp/regr01.obj", 2710, 12},
        {"obj/bullet3/bunny.obj", 902, 1},
        {"obj/three.js/male02/male02.obj", 5004, 5},
        {"obj/three.js/ninja/ninjaHead_Low.obj", 8884, 1},
    };
    for (const Case& c : cases)
    {
        std::string path = corpusPath(c.path);
        Mesh mesh;
        ASSERT_EQ(kObjOk, loadObj(path.c_str(), 1, false, false, mesh)) << c.path;
        EXPECT_EQ(countVertexLines(path), mesh.positions.count()) << c.path;
        EXPECT_EQ(c.triangles, mesh.triangles.count()) << c.path;
        EXPECT_EQ(c.materials, mesh.materials.count()) << c.path;
        for (const MeshTriangle& t : mesh.triangles)
            for (const MeshCorner& k : t.corners)
                ASSERT_TRUE(k.position >= 0 && k.position < mesh.positions.count()) << c.path;
    }
    // male02's textures resolve next to the OBJ and load.
    Mesh male;
    ASSERT_EQ(kObjOk, loadObj(corpusPath("obj/three.js/male02/male02.obj").c_str(), 1, false, true, male));
    int textured = 0;
    for (const MeshMaterial& m : male.materials)
        if (!m.texture.isEmpty())
        {
            ++textured;
            Image img;
            EXPECT_TRUE(loadImage(img, m.texture.c_str(), false)) << m.texture.c_str();
        }
    EXPECT_EQ(3, textured);
}
