// The preview window's arithmetic: start-up camera, orbit, wheel, pick,
// reduced samples while dragging, and the bitmap layout.
#include "render/RenderView.h"
#include "support/TestSupport.h"

#include <cstring>

TEST(RenderView, StartUpCameraAndSettings)
{
    // Three different values, so that swapped axes in the copy to the frame settings would fail
    // the loop below.
    int32_t origin[3] = {4, 5, 6};
    RaytraceInfo settings = defaultRenderSettings(origin);
    RenderViewCamera view;
    RaytraceInfo info = frameRaytraceInfo(settings, view, false);
    // The frame settings hold radians: an untouched camera gives polar 60 degrees, which is 60 *
    // 0.01745329 or about 1.0472.
    EXPECT_NEAR(info.orbitPolar, 60 * 0.01745329, 1e-5);
    EXPECT_NEAR(info.orbitAzimuth, 30 * 0.01745329, 1e-5);
    EXPECT_EQ(info.orbitRoll, 0);
    EXPECT_EQ(info.zoom, 1.0f);
    EXPECT_NEAR(info.fov, 60 * 0.01745329, 1e-5);
    for (int a = 0; a < 3; ++a)
    {
        // A pivot of -1 on all axes means the grid centre, so the start-up camera needs no
        // knowledge of the model's size.
        EXPECT_EQ(info.pivot[a], -1);
        EXPECT_EQ(info.origin[a], origin[a]);
    }
    EXPECT_TRUE(info.modelShading);
    // The five switches share one expectation, so a failure here doesn't tell which of them is on.
    EXPECT_FALSE(info.constantShading || info.enableAO || info.showAO || info.showOrigin || info.emissiveLighting);
    EXPECT_EQ(info.aoSamples, 16);
    EXPECT_EQ(info.emissiveSamples, 128);
    EXPECT_EQ(info.fogDensity, 0);
    EXPECT_EQ(info.fogHeight, 100);
    EXPECT_EQ(info.sunColor[0], 192);
    EXPECT_EQ(info.fogColor[2], 178);
    EXPECT_EQ(info.pick[0], -1);
}

// The expected values follow from a quarter of a degree per pixel. Moving right lowers the azimuth
// and moving down lowers the polar angle. Azimuth wraps into -180..180, while polar stops at -90
// and 90.
TEST(RenderView, OrbitDragTurnsWrapsAndClamps)
{
    // Angles are in degrees and dx, dy in pixels. For the first wrap case, 80 px right takes -170
    // to -190, which comes back as 170.
    struct Case
    {
        const char* what;
        float azimuth, polar;
        int dx, dy;
        float expectAzimuth, expectPolar;
    } cases[] = {
        {"40 px right", 30, -30, 40, 0, 20, -30},
        {"far up", 30, -30, 0, -2000, 30, 90},
        {"far down", 30, -30, 0, 2000, 30, -90},
        {"wraps below -180", -170, 0, 80, 0, 170, 0},
        {"wraps above 180", 175, 0, -40, 0, -175, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RenderViewCamera view;
        view.azimuth = c.azimuth;
        view.polar = c.polar;
        // The drag needs its starting point first, because orbitTo is given a mouse position and
        // not a distance.
        beginOrbit(view, 100, 100);
        orbitTo(view, 100 + c.dx, 100 + c.dy);
        EXPECT_FLOAT_EQ(view.azimuth, c.expectAzimuth);
        EXPECT_FLOAT_EQ(view.polar, c.expectPolar);
        // The last position follows the mouse even in the cases where the polar angle was clamped.
        EXPECT_EQ(view.lastMouse[0], 100 + c.dx);
        EXPECT_EQ(view.lastMouse[1], 100 + c.dy);
    }
}

// The checks fit a factor of 1 - delta / 1200 on the current zoom: 120 gives 0.9, and -240 then
// multiplies that by 1.2. A smaller zoom is closer.
TEST(RenderView, WheelZoomsOnlyWithTheRightButtonHeld)
{
    RenderViewCamera view;
    // Without the button the call returns false and the zoom must stay exactly as it was.
    EXPECT_FALSE(wheelZoom(view, 120, false));
    EXPECT_EQ(view.zoom, 1.0f);
    EXPECT_TRUE(wheelZoom(view, 120, true));
    EXPECT_FLOAT_EQ(view.zoom, 0.9f);
    EXPECT_TRUE(wheelZoom(view, -240, true));
    EXPECT_FLOAT_EQ(view.zoom, 0.9f * 1.2f);
    // Far more steps than needed, so the result is the lower limit itself; the next loop does the
    // same for the upper limit of 100.
    for (int i = 0; i < 200; ++i)
        wheelZoom(view, 1200, true);
    EXPECT_FLOAT_EQ(view.zoom, 0.0025f);
    for (int i = 0; i < 500; ++i)
        wheelZoom(view, -1200, true);
    EXPECT_FLOAT_EQ(view.zoom, 100.0f);
}

TEST(RenderView, DraggingReducesSamples)
{
    int32_t origin[3] = {0, 0, 0};
    RaytraceInfo settings = defaultRenderSettings(origin);
    RenderViewCamera view;
    // While dragging, an effect that is switched off gets 0 samples and one that is on gets 2.
    EXPECT_EQ(frameRaytraceInfo(settings, view, true).aoSamples, 0);
    EXPECT_EQ(frameRaytraceInfo(settings, view, true).emissiveSamples, 0);
    settings.enableAO = true;
    settings.emissiveLighting = true;
    EXPECT_EQ(frameRaytraceInfo(settings, view, true).aoSamples, 2);
    EXPECT_EQ(frameRaytraceInfo(settings, view, true).emissiveSamples, 2);
    // Full counts return once dragging ends, which also shows that the dragging calls above left
    // settings unchanged.
    EXPECT_EQ(frameRaytraceInfo(settings, view, false).aoSamples, 16);
    EXPECT_EQ(frameRaytraceInfo(settings, view, false).emissiveSamples, 128);
}

TEST(RenderView, PickSetsPivotOrResetsPivotAndZoom)
{
    PreviewScene scene;
    ASSERT_TRUE(scene.grid.allocate(9, 9, 9));
    // Index 4 is the middle of 0..8, so this single voxel sits at the grid centre and the rest of
    // the grid is there to be missed.
    scene.grid.at(4, 4, 4) = 3;
    VoxRenderer renderer;
    ASSERT_TRUE(renderer.setup(scene));
    int32_t origin[3] = {0, 0, 0};
    RaytraceInfo settings = defaultRenderSettings(origin);

    RenderViewCamera view;
    // Pivot and zoom start away from their defaults, otherwise the reset after a miss could not be
    // seen.
    view.zoom = 0.5f;
    view.pivot[0] = 1;
    view.pivot[1] = 2;
    view.pivot[2] = 3;
    // Empty corner of the view: back to the grid centre at zoom 1.
    EXPECT_FALSE(pickPivot(view, renderer, frameRaytraceInfo(settings, view, false), 200, 100, 0, 0));
    EXPECT_EQ(view.pivot[0], -1);
    EXPECT_EQ(view.pivot[1], -1);
    EXPECT_EQ(view.pivot[2], -1);
    EXPECT_EQ(view.zoom, 1.0f);

    // The centre of the view looks at the grid centre, where the voxel is.
    view.zoom = 0.7f;
    // Pixel (100, 50) is the middle of the 200 x 100 view. It meets the voxel only because the
    // miss above put the pivot back to the centre. A hit moves the pivot and keeps the zoom.
    EXPECT_TRUE(pickPivot(view, renderer, frameRaytraceInfo(settings, view, false), 200, 100, 100, 50));
    EXPECT_EQ(view.pivot[0], 4);
    EXPECT_EQ(view.pivot[1], 4);
    EXPECT_EQ(view.pivot[2], 4);
    EXPECT_EQ(view.zoom, 0.7f);
}

TEST(RenderView, FpsFromFrameTime)
{
    // A frame time of zero gives 0 instead of a division by zero.
    EXPECT_EQ(fpsFromFrameTime(0), 0);
    EXPECT_EQ(fpsFromFrameTime(0.04), 25);
    // Fractions round up: 1 / 0.03 is 33.3 and gives 34, and a two-second frame gives 1, not 0.
    EXPECT_EQ(fpsFromFrameTime(0.03), 34);
    EXPECT_EQ(fpsFromFrameTime(2.0), 1);
}

TEST(RenderView, BitmapRowsArePaddedAndBlueFirst)
{
    // Three bytes per pixel, rounded up to a multiple of 4: 101 pixels need 303 bytes and take
    // 304.
    EXPECT_EQ(bitmapRowStride(101), 304);
    EXPECT_EQ(bitmapRowStride(100), 300);
    EXPECT_EQ(bitmapRowStride(1), 4);

    PreviewScene scene;
    ASSERT_TRUE(scene.grid.allocate(3, 3, 3));
    for (uint64_t i = 0; i < scene.grid.byteCount(); ++i)
        scene.grid.data[i] = 1;
    // Pure red, so the byte order shows: blue must read 0 and red nearly 255.
    scene.palette.colours[1] = packRgba(255, 0, 0);
    VoxRenderer renderer;
    ASSERT_TRUE(renderer.setup(scene));

    RenderBitmap bitmap;
    EXPECT_TRUE(bitmap.resize(101, 20));
    // The result tells whether the size changed, so asking for the same size again gives false.
    EXPECT_FALSE(bitmap.resize(101, 20));
    // Fatal on failure, because the reads below use fixed offsets into rows of 304 bytes.
    ASSERT_EQ(bitmap.bytes.size(), 304u * 20);
    RenderTarget target = bitmap.target();
    EXPECT_TRUE(target.bgr);
    RaytraceInfo info;
    info.orbitPolar = 0;  // top face, factor 1
    info.zoom = 0.2f;     // close enough to fill the view
    renderer.render(target, info, nullptr);
    // Row 5 starts at byte 1520, and pixel 50 lies 150 bytes into it, near the middle of the row.
    const uint8_t* row5 = &bitmap.bytes[5 * 304];
    EXPECT_EQ(row5[50 * 3 + 0], 0);
    EXPECT_GE(row5[50 * 3 + 2], 254);
    // The padding after the last pixel stays as the bitmap was made.
    EXPECT_EQ(row5[303], 0);
}
