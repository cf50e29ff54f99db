// Frames of the raytracer: shading modes, fog, tiles, threads, origin lines,
// and corpus scenes against a committed reference image.
#include "core/TThread.h"
#include "render/PreviewScene.h"
#include "render/RenderView.h"
#include "render/VoxRenderer.h"
#include "support/GridSupport.h"
#include "support/TestSupport.h"
#include "vox/VoxDocument.h"
#include "vox/VoxInfo.h"
#include "vox/VoxReader.h"

#if __has_include("io/Image.h")
#include "io/Image.h"
// Defined only when the image header can be found; the reference image test at the end is compiled
// under the same condition.
#define QX_HAVE_IMAGE_IO 1
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

namespace
{
const double kPi = 3.14159265358979;

// An image that owns its pixels. They start as 0xAB, a marker for places the renderer has not
// written.
struct Frame
{
    int width, height;
    std::vector<uint8_t> pixels;  // packed RGB rows

    Frame(int w, int h, uint8_t fill = 0xAB) : width(w), height(h), pixels((size_t)w * h * 3, fill) {}
    // The target points into this frame's vector, so it is valid only while the frame lives and
    // the vector is not resized.
    RenderTarget target()
    {
        RenderTarget t;
        t.width = width;
        t.height = height;
        t.rowStride = width * 3;
        t.pixelStride = 3;
        t.pixels = pixels.data();
        return t;
    }
    // Column comes first, then row; the result points at three bytes, red, green and blue.
    const uint8_t* at(int column, int row) const { return &pixels[((size_t)row * width + column) * 3]; }
};

// A cube of side `side` in the middle of a grid of side `size`, one colour.
void makeCube(PreviewScene& scene, int size, int side, uint32_t colour)
{
    ASSERT_TRUE(scene.grid.allocate(size, size, size));
    // For size 12 and side 4, lo is 4 and the cube fills cells 4..7. The box bounds are inclusive,
    // hence the -1.
    int lo = (size - side) / 2;
    fillBox(scene.grid, VoxBox(lo, lo, lo, lo + side - 1, lo + side - 1, lo + side - 1), 1);
    scene.palette.colours[1] = colour;
}

// Both angles are in radians; everything else keeps the defaults of RaytraceInfo, so a test sets
// only what it varies.
RaytraceInfo looking(double azimuth, double polar)
{
    RaytraceInfo info;
    info.orbitAzimuth = (float)azimuth;
    info.orbitPolar = (float)polar;
    return info;
}

// Red byte of a pixel whose primary ray hits floor cell (x, y, 0), or -1.
int floorPixel(const VoxRenderer& renderer, const RaytraceInfo& info, const Frame& frame, int x, int y)
{
    // Casts the primary ray of each pixel again to find the ones that show the cell. info must be
    // the one the frame was rendered with, or picked cells and colours would not belong together.
    // If several pixels show the cell, the last in row order counts.
    int value = -1;
    for (int row = 0; row < frame.height; ++row)
        for (int column = 0; column < frame.width; ++column)
        {
            RayHit hit;
            if (renderer.pick(info, frame.width, frame.height, column, row, hit) && hit.cell[0] == x &&
                hit.cell[1] == y && hit.cell[2] == 0)
                value = frame.at(column, row)[0];
        }
    return value;
}

uint8_t truncated(double v)
{
    // The fraction is dropped, not rounded: 0.5 gives 127. Values outside 0..1 are clamped before
    // the cast, which would be undefined for them.
    double s = v * 255;
    return s <= 0 ? 0 : (s >= 255 ? 255 : (uint8_t)s);
}
}  // namespace

TEST(Renderer, ModelShadingGivesEachFaceItsFactor)
{
    PreviewScene scene;
    makeCube(scene, 12, 4, packRgba(200, 100, 50));
    VoxRenderer renderer;
    ASSERT_TRUE(renderer.setup(scene));
    // Camera directions that look straight at one face each.
    struct Case
    {
        const char* face;
        double azimuth, polar, factor;
    } cases[] = {
        {"+x", kPi / 2, kPi / 2, 0.8},         {"+y", kPi, kPi / 2, 0.75}, {"+z", 0.3, 0, 1.0},
        {"-x", -kPi / 2, kPi / 2, 0.6666667}, {"-y", 0, kPi / 2, 0.9},    {"-z", 0.3, kPi, 0.8333333},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.face);
        // Odd sizes give the image a true middle pixel, column 20 and row 15, which looks straight
        // at the cube.
        Frame frame(41, 31);
        RenderTarget target = frame.target();
        renderer.render(target, looking(c.azimuth, c.polar), nullptr);
        const uint8_t* p = frame.at(20, 15);
        // For +x the red value is 200 x 0.8 = 160. The tolerance of 1 covers a product that falls
        // just short of a whole number and is truncated.
        EXPECT_NEAR(p[0], truncated(200 / 255.0 * c.factor), 1);
        EXPECT_NEAR(p[1], truncated(100 / 255.0 * c.factor), 1);
        EXPECT_NEAR(p[2], truncated(50 / 255.0 * c.factor), 1);
        // The corner pixels see the sky: the ambient colour, unscaled.
        EXPECT_EQ(frame.at(0, 0)[0], 38);
        EXPECT_EQ(frame.at(40, 30)[2], 38);
    }

    // Constant shading drops the face factor.
    Frame frame(41, 31);
    RenderTarget target = frame.target();
    RaytraceInfo info = looking(kPi / 2, kPi / 2);
    // Same view as the +x case above, where the factor 0.8 gives 160; without it the full 200 must
    // come through.
    info.constantShading = true;
    renderer.render(target, info, nullptr);
    EXPECT_NEAR(frame.at(20, 15)[0], 200, 1);
}

TEST(Renderer, EmissiveVoxelIsClampedPerChannel)
{
    PreviewScene scene;
    makeCube(scene, 8, 2, packRgba(255, 128, 0));
    scene.palette.materials[1].kind = kMaterialEmit;
    // Twice 128 is 256, which a byte would wrap to 0, so the channels have to stop at 255 one by
    // one. Blue is 0 and must stay 0 rather than be lifted with the others.
    scene.palette.materials[1].emission = 2;
    VoxRenderer renderer;
    ASSERT_TRUE(renderer.setup(scene));
    for (bool model : {true, false})
    {
        SCOPED_TRACE(model ? "model shading" : "lighting");
        Frame frame(21, 21);
        RenderTarget target = frame.target();
        RaytraceInfo info = looking(0.4, 1.0);
        info.modelShading = model;
        // The expected colour is the same with occlusion switched on, in both shading modes.
        info.enableAO = true;
        renderer.render(target, info, nullptr);
        const uint8_t* p = frame.at(10, 10);
        EXPECT_EQ(p[0], 255);
        EXPECT_EQ(p[1], 255);
        EXPECT_EQ(p[2], 0);
    }
}

TEST(Renderer, EmptyGridShowsAmbientThenFog)
{
    PreviewScene scene;
    ASSERT_TRUE(scene.grid.allocate(16, 16, 16));
    VoxRenderer renderer;
    ASSERT_TRUE(renderer.setup(scene));
    struct Case
    {
        const char* what;
        // The first row pairs model shading with a density of 50 and still expects plain 38, so
        // fog must act only when lighting is on. In the last row the density is so high that just
        // the fog colour is left.
        bool model;
        float density;
        uint8_t expected[3];
    } cases[] = {
        {"model shading: plain ambient", true, 50, {38, 38, 38}},
        // Lighting scales the colours by their multipliers: 38 * 3 / 255.
        {"no fog", false, 0, {114, 114, 114}},
        {"thick fog", false, 1e6f, {127, 153, 178}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Frame frame(37, 29);
        RenderTarget target = frame.target();
        RaytraceInfo info = looking(0.5, 1.0);
        info.modelShading = c.model;
        info.fogDensity = c.density;
        renderer.render(target, info, nullptr);
        // The scene is uniform in every direction, so all pixels are compared and a tile left out
        // or drawn wrongly would show.
        for (int row = 0; row < frame.height; ++row)
            for (int column = 0; column < frame.width; ++column)
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(frame.at(column, row)[k], c.expected[k], 1) << column << "," << row;
    }

    // Fog thins with height: a level camera sees the sky through light fog
    // upwards and only fog downwards.
    Frame frame(37, 29);
    RenderTarget target = frame.target();
    RaytraceInfo info = looking(0.5, kPi / 2);
    info.modelShading = false;
    info.fogDensity = 5;
    renderer.render(target, info, nullptr);
    const uint8_t* up = frame.at(18, 0);
    // The bounds lie between the two pure colours, ambient 114 and fog 178, with a margin of 6 on
    // either side, so the pixel must be a real mixture.
    EXPECT_GT(up[2], 120);
    EXPECT_LT(up[2], 172);
    // Looking down, the ray runs through ever denser fog and must reach the full fog colour.
    EXPECT_NEAR(frame.at(18, 28)[2], 178, 1);
}

TEST(Renderer, NarrowImagesAreCoveredByTheLastTiles)
{
    PreviewScene scene;
    makeCube(scene, 10, 6, packRgba(90, 180, 30));
    VoxRenderer renderer;
    ASSERT_TRUE(renderer.setup(scene));
    // Sizes just below, at and above 32, such as 31, 32, 33 and 97 = 3 x 32 + 1, together with
    // images much smaller than that in one or both directions.
    const int sizes[][2] = {{1, 1}, {20, 40}, {40, 7}, {31, 31}, {32, 32}, {97, 33}};
    for (const auto& size : sizes)
    {
        SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1]);
        // Rows padded by 5 bytes; the padding must stay untouched.
        int stride = size[0] * 3 + 5;
        std::vector<uint8_t> bytes((size_t)stride * size[1], 0xAB);
        RenderTarget target;
        target.width = size[0];
        target.height = size[1];
        target.rowStride = stride;
        target.pixelStride = 3;
        target.pixels = bytes.data();
        RaytraceInfo info = looking(0.3, 0.9);
        info.modelShading = false;
        renderer.render(target, info, nullptr);
        for (int row = 0; row < size[1]; ++row)
        {
            const uint8_t* line = &bytes[(size_t)row * stride];
            // A pixel counts as missed only if all three bytes still hold the marker, since a
            // single channel may well come out as 0xAB.
            for (int i = 0; i < size[0] * 3; i += 3)
                ASSERT_FALSE(line[i] == 0xAB && line[i + 1] == 0xAB && line[i + 2] == 0xAB)
                    << "pixel " << i / 3 << " of row " << row << " not drawn";
            // Writing past the end of a row would not crash but land in these five bytes, so they
            // are compared one by one.
            for (int i = size[0] * 3; i < stride; ++i)
                ASSERT_EQ(line[i], 0xAB);
        }
    }
}

TEST(Renderer, SunCastsShadowsOnTheGround)
{
    // A floor with a tall pillar; the sun comes from +x, -y and above.
    PreviewScene scene;
    ASSERT_TRUE(scene.grid.allocate(60, 60, 40));
    // The floor is a single layer at z 0, the layer floorPixel looks for; the pillar stands on it
    // from z 1 up.
    fillBox(scene.grid, VoxBox(0, 0, 0, 59, 59, 0), 1);
    fillBox(scene.grid, VoxBox(28, 28, 1, 31, 31, 39), 1);
    scene.palette.colours[1] = packRgba(200, 200, 200);
    VoxRenderer renderer;
    ASSERT_TRUE(renderer.setup(scene));
    RaytraceInfo info = looking(0, 0);  // straight down
    info.modelShading = false;
    Frame frame(240, 240);
    RenderTarget target = frame.target();
    renderer.render(target, info, nullptr);

    // The floor cell behind the pillar, away from the sun, is darker than one
    // in the open.
    int shadowed = floorPixel(renderer, info, frame, 26, 36);
    // The shadow runs from the pillar toward -x and +y, which is where (26, 36) lies. (10, 10) is
    // off toward -y and stays in the sun.
    int lit = floorPixel(renderer, info, frame, 10, 10);
    // A value of -1 means that no pixel showed the cell; the comparisons below would then say
    // nothing about light.
    ASSERT_GE(shadowed, 0);
    ASSERT_GE(lit, 0);
    // Ambient only (38 * 3 / 255 * 200 / 255) against ambient plus sun.
    EXPECT_NEAR(shadowed, 89, 2);
    // The sun has to add at least 100 to the 89 or so of ambient light, far more than any
    // rounding.
    EXPECT_GT(lit, shadowed + 100);
}

TEST(Renderer, EmissiveLightingBrightensNearbySurfaces)
{
    // A floor with a bright emissive block on it; the sun is turned off.
    PreviewScene scene;
    ASSERT_TRUE(scene.grid.allocate(40, 40, 10));
    fillBox(scene.grid, VoxBox(0, 0, 0, 39, 39, 0), 1);
    fillBox(scene.grid, VoxBox(18, 18, 1, 21, 21, 3), 2);
    scene.palette.colours[1] = packRgba(200, 200, 200);
    scene.palette.colours[2] = packRgba(255, 255, 255);
    scene.palette.materials[2].kind = kMaterialEmit;
    scene.palette.materials[2].emission = 50;
    VoxRenderer renderer;
    ASSERT_TRUE(renderer.setup(scene));
    RaytraceInfo info = looking(0, 0);
    info.modelShading = false;
    // With a black sun only ambient light is left, so a gain between the two renders can come from
    // the emissive block alone.
    info.sunColor[0] = info.sunColor[1] = info.sunColor[2] = 0;
    // Indexed by the loop's bool: entry 0 is the floor without gathered light, entry 1 with it.
    int floorNear[2] = {0, 0};
    for (bool gather : {false, true})
    {
        info.emissiveLighting = gather;
        Frame frame(80, 80);
        RenderTarget target = frame.target();
        renderer.render(target, info, nullptr);
        // The block begins at x 18, so floor cell (17, 20) touches its side and receives light
        // from close by.
        floorNear[gather] = floorPixel(renderer, info, frame, 17, 20);
    }
    // The ambient value of the shadow test again: 114 x 200 / 255 is about 89.
    EXPECT_NEAR(floorNear[0], 89, 2);  // ambient only
    EXPECT_GT(floorNear[1], floorNear[0] + 50);
}

TEST(Renderer, OcclusionDarkensCornersAndShowAODisplaysIt)
{
    // An inner corner: floor and two walls.
    PreviewScene scene;
    ASSERT_TRUE(scene.grid.allocate(30, 30, 30));
    for (int a = 0; a < 30; ++a)
        for (int b = 0; b < 30; ++b)
        {
            // The three planes share their edges, and cells there are set more than once to the
            // same index.
            scene.grid.at(a, b, 0) = 1;
            scene.grid.at(0, a, b) = 1;
            scene.grid.at(a, 0, b) = 1;
        }
    scene.palette.colours[1] = packRgba(255, 255, 255);
    VoxRenderer renderer;
    ASSERT_TRUE(renderer.setup(scene));
    RaytraceInfo info = looking(kPi * 0.75, kPi / 4);  // looking into the corner
    info.modelShading = false;
    info.enableAO = true;
    info.showAO = true;
    // Shorter than the way from floor cell (25, 25) to either wall at 0, so rays straight toward a
    // wall end before it and the cell counts as open. Cell (1, 1) touches both walls.
    info.aoRayLength = 20;
    Frame frame(64, 64);
    RenderTarget target = frame.target();
    renderer.render(target, info, nullptr);
    int nearCorner = floorPixel(renderer, info, frame, 1, 1);
    int open = floorPixel(renderer, info, frame, 25, 25);
    // Grey: the occlusion value in all three channels.
    for (size_t i = 0; i < frame.pixels.size(); i += 3)
        ASSERT_TRUE(frame.pixels[i] == frame.pixels[i + 1] && frame.pixels[i] == frame.pixels[i + 2]);
    // Needed before the comparison: an unseen corner cell would return -1 and pass as darker than
    // the open floor.
    ASSERT_GE(nearCorner, 0);
    ASSERT_GE(open, 0);
    // Occlusion is sampled with noise, so the two cells must differ by a clear margin of more than
    // 40.
    EXPECT_LT(nearCorner + 40, open);
}

TEST(Renderer, SameImageWithOneTwoOrManyProcessors)
{
    PreviewScene scene;
    makeCube(scene, 24, 10, packRgba(10, 200, 100));
    scene.grid.at(2, 3, 4) = 1;
    std::vector<uint8_t> reference;
    for (int processors : {1, 2, 8})
    {
        SCOPED_TRACE(processors);
        // Has to be set before setup, which is where the renderer settles its thread count. It is
        // taken back right after, so rendering and later tests see the real processor count.
        setProcessorCountOverride(processors);
        VoxRenderer renderer;
        ASSERT_TRUE(renderer.setup(scene));
        setProcessorCountOverride(0);
        // One and two processors both give 2 threads; eight give 7.
        EXPECT_EQ(renderer.threadCount(), processors <= 2 ? 2 : processors - 1);
        Frame frame(150, 90);
        RenderTarget target = frame.target();
        RaytraceInfo info = looking(0.7, 1.1);
        info.modelShading = false;
        info.fogDensity = 2;
        // Occlusion noise comes from one generator per tile, seeded from the
        // frame, so it does not depend on which thread shades which tile.
        info.enableAO = true;
        info.aoSamples = 4;
        renderer.render(target, info, nullptr);
        // The first run supplies the image the others must match byte for byte, with no tolerance.
        if (reference.empty())
            reference = frame.pixels;
        else
            EXPECT_TRUE(frame.pixels == reference);
    }
    EXPECT_EQ(VoxRenderer::poolWorkers(1), 0);
    EXPECT_EQ(VoxRenderer::poolWorkers(2), 0);
    EXPECT_EQ(VoxRenderer::poolWorkers(8), 6);
    // Two less than the processors would be 62 here; the number is capped at 30.
    EXPECT_EQ(VoxRenderer::poolWorkers(64), 30);
}

TEST(Renderer, ShowOriginDrawsTheThreeAxes)
{
    PreviewScene scene;
    makeCube(scene, 100, 2, packRgba(255, 255, 255));
    VoxRenderer renderer;
    ASSERT_TRUE(renderer.setup(scene));
    RaytraceInfo info = looking(0.6, 1.0);
    info.showOrigin = true;
    // Away from the cube, which fills cells 49..50, so the lines start in open space.
    info.origin[0] = info.origin[1] = info.origin[2] = 20;
    Frame frame(200, 150);
    RenderTarget target = frame.target();
    renderer.render(target, info, nullptr);
    const uint8_t colours[3][3] = {{255, 0, 0}, {150, 210, 0}, {30, 130, 210}};
    for (const auto& c : colours)
    {
        int count = 0;
        // Counts exact matches, so the lines must carry their pure colours, unaffected by shading.
        for (int i = 0; i < frame.width * frame.height; ++i)
            count += frame.pixels[i * 3] == c[0] && frame.pixels[i * 3 + 1] == c[1] && frame.pixels[i * 3 + 2] == c[2];
        EXPECT_GT(count, 10) << (int)c[0] << "," << (int)c[1] << "," << (int)c[2];
    }

    // Lines crossing the near plane or far outside the image are clipped,
    // never drawn out of bounds.
    const RenderCamera& cam = renderer.lastCamera();
    // back points away from the view direction, so 50 units along it from the eye is a place
    // behind the camera.
    double behind[3] = {cam.eye[0] + cam.back[0] * 50, cam.eye[1] + cam.back[1] * 50, cam.eye[2] + cam.back[2] * 50};
    double ahead[3] = {50, 50, 50};
    double far[3] = {1e7, -1e7, 3e6};
    const uint8_t white[3] = {255, 255, 255};
    // Three hard cases in turn: a line that crosses the near plane, one whose end projects far
    // outside the image, and one of zero length entirely behind the camera.
    renderer.drawLine(target, behind, ahead, white);
    renderer.drawLine(target, ahead, far, white);
    renderer.drawLine(target, behind, behind, white);
}

TEST(PreviewSceneBuild, MergesShapesAndRefusesEmptyOrScatteredScenes)
{
    PreviewScene scene;
    VoxDocument empty;
    EXPECT_FALSE(buildPreviewScene(empty, scene, nullptr));

    // Two 2x2x2 shapes at x = 0 and x = 10: the scene box runs from -1 to 10.
    VoxObject model;
    ASSERT_TRUE(model.allocate(2, 2, 2));
    // A single voxel in the lowest corner, so the place where it turns up in the merged grid tells
    // where each shape landed.
    model.at(0, 0, 0) = 5;
    VoxDocument doc;
    ASSERT_EQ(doc.insertModel(model), 0);
    int32_t zero[3] = {0, 0, 0};
    GroupNode* root = doc.createRoot(nullptr, zero);
    VoxTransform far;
    far.t[0] = 10;
    doc.addShape(root, "a", 0, VoxTransform());
    doc.addShape(root, "b", 0, far);
    // World transforms have to be computed after the shapes are added and before the scene is
    // built, since the merge works with world positions. The same holds for the third shape below.
    doc.computeWorldTransforms();
    ASSERT_TRUE(buildPreviewScene(doc, scene, nullptr));
    // A 2-wide model centred on 0 covers -1..0, and the one at 10 covers 9..10; from -1 to 10
    // makes 12 cells.
    EXPECT_EQ(scene.grid.sizeX, 12u);
    EXPECT_EQ(scene.grid.sizeY, 2u);
    // The origin is the grid cell where world zero lies: the box starts at -1, so it is 1.
    EXPECT_EQ(scene.origin[0], 1);
    EXPECT_EQ(scene.origin[1], 1);
    EXPECT_EQ(scene.grid.at(0, 0, 0), 5);
    // The second shape's corner is at world X 9, one further in the grid.
    EXPECT_EQ(scene.grid.at(10, 0, 0), 5);
    // No RGBA chunk: the format's default palette, not black.
    EXPECT_EQ(scene.palette.colours[5], packRgba(0xff, 0xff, 0x33));

    // Shapes two billion cells apart would need an absurd grid.
    VoxTransform veryFar;
    veryFar.t[0] = 2000000000;
    doc.addShape(root, "c", 0, veryFar);
    doc.computeWorldTransforms();
    EXPECT_FALSE(buildPreviewScene(doc, scene, nullptr));
    // The scene still held the grid of the build that succeeded; a refused build must release it
    // and not leave the old picture behind.
    EXPECT_EQ(scene.grid.data, nullptr);
}

TEST(CorpusRenderer, PreviewScenePlacesTheSceneMinimumAtTheOrigin)
{
    QX_REQUIRE_CORPUS();
    VoxDocument doc;
    ASSERT_TRUE(loadVox(doc, corpusPath("vox/dot_vox/axes.vox").c_str()));
    PreviewScene scene;
    ASSERT_TRUE(buildPreviewScene(doc, scene, nullptr));
    VoxDocumentInfo info;
    inspectDocument(doc, info);
    const VoxBox& box = info.sceneBox;
    EXPECT_EQ(scene.grid.sizeX, (uint64_t)box.sizeX());
    EXPECT_EQ(scene.grid.sizeY, (uint64_t)box.sizeY());
    EXPECT_EQ(scene.grid.sizeZ, (uint64_t)box.sizeZ());
    // Subtracting the minimum moves the scene's lowest corner to cell 0, so world zero ends up at
    // minus the minimum.
    EXPECT_EQ(scene.origin[0], -box.minX);
    EXPECT_EQ(scene.origin[1], -box.minY);
    EXPECT_EQ(scene.origin[2], -box.minZ);
    // A grid of the right size could still be empty, which the comparisons above would not notice.
    EXPECT_GT(scene.grid.countVoxels(scene.grid.bounds()), 0u);
}

// Several models and no scene graph (an old animation file): the first
// model stands where a single shape at the origin would.
TEST(CorpusRenderer, PreviewOfModelsWithoutASceneShowsTheFirstModel)
{
    QX_REQUIRE_CORPUS();
    VoxDocument doc;
    ASSERT_TRUE(loadVox(doc, corpusPath("vox/voxel-model/anim/deer.vox").c_str()));
    // Makes sure the file really is of the kind tested here, with models but no shape instances.
    ASSERT_EQ(doc.shapeInstances().count(), 0);
    PreviewScene scene;
    ASSERT_TRUE(buildPreviewScene(doc, scene, nullptr));
    VoxObject first;
    ASSERT_TRUE(doc.decodeModel(0, first));
    // Must hold before memcmp, which reads as many bytes from both buffers.
    ASSERT_EQ(scene.grid.byteCount(), first.byteCount());
    EXPECT_EQ(0, memcmp(scene.grid.data, first.data, first.byteCount()));
    // A shape is centred on its position, so world zero lies half the size into the grid, rounded
    // down: 21 cells give 10.
    EXPECT_EQ(scene.origin[0], (int32_t)(first.sizeX / 2));
    EXPECT_EQ(scene.origin[2], (int32_t)(first.sizeZ / 2));

    VoxDocument empty;
    // The scene already holds a model from above, yet a document without models must be refused
    // all the same.
    EXPECT_FALSE(buildPreviewScene(empty, scene, nullptr));
}

TEST(CorpusRenderer, DefaultPaletteMatchesTheFormatDocument)
{
    QX_REQUIRE_CORPUS();
    std::ifstream in(corpusPath("docs/MagicaVoxel-file-format-vox.txt"));
    ASSERT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    size_t start = all.find("default_palette[256]");
    ASSERT_NE(start, std::string::npos);
    // Cuts the text down to the array's initializer, from its name to the first closing brace with
    // a semicolon, so hex numbers elsewhere in the document are not picked up.
    std::string table = all.substr(start, all.find("};", start) - start);
    std::regex word("0x([0-9a-fA-F]{8})");
    std::vector<uint32_t> words;
    for (auto it = std::sregex_iterator(table.begin(), table.end(), word); it != std::sregex_iterator(); ++it)
        words.push_back((uint32_t)strtoul((*it)[1].str().c_str(), nullptr, 16));
    // Checked before the loop, which reads words up to index 255. Entry 0 is not compared, as
    // index 0 means an empty cell.
    ASSERT_EQ(words.size(), 256u);
    VoxPalette palette;
    defaultVoxPalette(palette);
    // The document's words hold r in the low byte, as our palette does.
    for (int i = 1; i < 256; ++i)
        EXPECT_EQ(palette.colours[i], words[i]) << "entry " << i;
}

#ifdef QX_HAVE_IMAGE_IO
TEST(CorpusRenderer, MatchesTheReferenceImage)
{
    QX_REQUIRE_CORPUS();
    VoxDocument doc;
    ASSERT_TRUE(loadVox(doc, corpusPath("vox/voxel-model/monument/monu10.vox").c_str()));
    PreviewScene scene;
    ASSERT_TRUE(buildPreviewScene(doc, scene, nullptr));
    VoxRenderer renderer;
    ASSERT_TRUE(renderer.setup(scene));
    Image reference;
    ASSERT_TRUE(loadImage(reference, testDataPath("render/monu10_model_shading.png").c_str(), false));
    // The start-up camera of the preview window.
    RenderViewCamera view;
    RaytraceInfo info = frameRaytraceInfo(defaultRenderSettings(scene.origin), view, false);
    // Takes its size from the reference, so the two images can be compared pixel by pixel.
    Frame frame(reference.width, reference.height);
    RenderTarget target = frame.target();
    renderer.render(target, info, nullptr);

    // Model shading is noise-free; allow rounding and the odd edge pixel.
    int off = 0;
    double sum = 0;
    for (int row = 0; row < frame.height; ++row)
        for (int column = 0; column < frame.width; ++column)
        {
            uint32_t ref = reference.pixel(column, row);
            int worst = 0;
            for (int k = 0; k < 3; ++k)
            {
                // The packed reference holds red in the low byte, so channel k sits 8 * k bits up:
                // 0, 8 and 16.
                int diff = std::abs((int)frame.at(column, row)[k] - (int)((ref >> (8 * k)) & 0xff));
                worst = std::max(worst, diff);
                sum += diff;
            }
            // Adds 1 for a pixel whose worst channel is off by more than 8, so a pixel counts once
            // however many channels differ.
            off += worst > 8;
        }
    int pixels = frame.width * frame.height;
    // At most one pixel in 200 may be off, or 1536 in an image of 640 x 480.
    EXPECT_LE(off, pixels / 200) << "pixels off by more than 8";
    // The mean over all channels catches what the count lets through: a whole image shifted by 1
    // has no pixel off by more than 8, but its mean of 1 fails here.
    EXPECT_LT(sum / (pixels * 3.0), 0.5);
}
#endif
