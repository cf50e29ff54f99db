/*
 * Keeps the state of an interactive preview and turns it into renderer input. Mouse handlers
 * change a RenderViewCamera in degrees, and frameRaytraceInfo merges it with the settings into a
 * per-frame copy in radians, leaving the settings untouched. A table of byte offsets lets generic
 * code reach single settings fields. RenderBitmap owns the pixels that a RenderTarget points into.
 */
#include "render/RenderView.h"

#include <cmath>

namespace
{
const float kDegrees = 0.01745329f;
}

const char* const kRenderGroupLabel = "Render";
const char* const kStatsGroupLabel = "Stats";
const char* const kFpsLabel = "Fps";

// The accessors below cast the address at this offset without checking kind, so kind must match
// the field's real type.
#define QX_RENDER_ITEM(label, option, kind, field) {label, option, kind, offsetof(RaytraceInfo, field)}
const RenderSettingItem kRenderSettingItems[] = {
    QX_RENDER_ITEM("Model Shading", "model-shading", kRenderSettingBool, modelShading),
    QX_RENDER_ITEM("Constant Shading", "constant-shading", kRenderSettingBool, constantShading),
    QX_RENDER_ITEM("Enable AO", "enable-ao", kRenderSettingBool, enableAO),
    QX_RENDER_ITEM("AO Samples", "ao-samples", kRenderSettingInt, aoSamples),
    QX_RENDER_ITEM("Ambient Color", "ambient-color", kRenderSettingColour, ambientColor),
    QX_RENDER_ITEM("Ambient Multiplier", "ambient-multiplier", kRenderSettingFloat, ambientMultiplier),
    QX_RENDER_ITEM("Sun Color", "sun-color", kRenderSettingColour, sunColor),
    QX_RENDER_ITEM("Sun Multiplier", "sun-multiplier", kRenderSettingFloat, sunMultiplier),
    QX_RENDER_ITEM("Fog Color", "fog-color", kRenderSettingColour, fogColor),
    QX_RENDER_ITEM("Fog Multiplier", "fog-multiplier", kRenderSettingFloat, fogMultiplier),
    QX_RENDER_ITEM("Fog Density", "fog-density", kRenderSettingFloat, fogDensity),
    QX_RENDER_ITEM("Fog Height", "fog-height", kRenderSettingFloat, fogHeight),
    QX_RENDER_ITEM("Show AO", "show-ao", kRenderSettingBool, showAO),
    QX_RENDER_ITEM("Show Origin", "show-origin", kRenderSettingBool, showOrigin),
};
#undef QX_RENDER_ITEM
// Computed here because the header declares the array without a size, so sizeof works only beside
// the definition.
const int kRenderSettingItemCount = (int)(sizeof(kRenderSettingItems) / sizeof(kRenderSettingItems[0]));
static_assert(sizeof(kRenderSettingItems) / sizeof(kRenderSettingItems[0]) == 14, "one item per Render row");

bool& settingBool(RaytraceInfo& info, const RenderSettingItem& item)
{
    return *reinterpret_cast<bool*>(reinterpret_cast<char*>(&info) + item.offset);
}

int32_t& settingInt(RaytraceInfo& info, const RenderSettingItem& item)
{
    return *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(&info) + item.offset);
}

float& settingFloat(RaytraceInfo& info, const RenderSettingItem& item)
{
    return *reinterpret_cast<float*>(reinterpret_cast<char*>(&info) + item.offset);
}

uint8_t* settingColour(RaytraceInfo& info, const RenderSettingItem& item)
{
    return reinterpret_cast<uint8_t*>(&info) + item.offset;
}

RaytraceInfo defaultRenderSettings(const int32_t origin[3])
{
    RaytraceInfo info;
    for (int a = 0; a < 3; ++a)
        info.origin[a] = origin[a];
    // Degrees, unlike the fov in a frame's info; feeding a frameRaytraceInfo result back in as
    // settings would convert it twice.
    info.fov = 60;
    return info;
}

RaytraceInfo frameRaytraceInfo(const RaytraceInfo& settings, const RenderViewCamera& view, bool orbiting)
{
    RaytraceInfo info = settings;
    // The view counts polar from the horizon and the orbit rotation from straight down: -90
    // becomes 0 (from above), the default -30 becomes 60 degrees.
    info.orbitPolar = (view.polar + 90) * kDegrees;
    info.orbitRoll = 0;
    info.orbitAzimuth = view.azimuth * kDegrees;
    for (int a = 0; a < 3; ++a)
        info.pivot[a] = view.pivot[a];
    info.fov = settings.fov * kDegrees;
    info.zoom = view.zoom;
    if (orbiting)
    {
        info.aoSamples = settings.enableAO ? 2 : 0;
        info.emissiveSamples = settings.emissiveLighting ? 2 : 0;
    }
    return info;
}

void beginOrbit(RenderViewCamera& view, int x, int y)
{
    // orbitTo measures from this point, so without this call the first move would jump by the
    // distance from a stale position.
    view.lastMouse[0] = x;
    view.lastMouse[1] = y;
}

void orbitTo(RenderViewCamera& view, int x, int y)
{
    int dx = x - view.lastMouse[0];
    int dy = y - view.lastMouse[1];
    // A quarter degree per pixel. From -170, a drag of 100 pixels gives -195, which wraps to 165;
    // one correction is enough for moves of up to 1440 pixels.
    view.azimuth -= dx * 0.25f;
    if (view.azimuth < -180)
        view.azimuth += 360;
    if (view.azimuth > 180)
        view.azimuth -= 360;
    view.polar -= dy * 0.25f;
    if (view.polar < -90)
        view.polar = -90;
    if (view.polar > 90)
        view.polar = 90;
    view.lastMouse[0] = x;
    view.lastMouse[1] = y;
}

bool wheelZoom(RenderViewCamera& view, int delta, bool rightButtonDown)
{
    if (!rightButtonDown)
        return false;
    // Each notch changes the zoom by a tenth of its current value: from 1, delta 120 gives 0.9
    // (closer) and -120 gives 1.1. The lower clamp also catches a large delta that would make the
    // zoom zero or negative.
    float zoom = view.zoom - (delta / 120.0f) * view.zoom * 0.1f;
    if (zoom < 0.0025f)
        zoom = 0.0025f;
    if (zoom > 100)
        zoom = 100;
    bool changed = zoom != view.zoom;
    view.zoom = zoom;
    return changed;
}

bool pickPivot(RenderViewCamera& view, const VoxRenderer& renderer, const RaytraceInfo& frameInfo, int width,
               int height, int x, int y)
{
    RayHit hit;
    if (renderer.pick(frameInfo, width, height, x, y, hit))
    {
        for (int a = 0; a < 3; ++a)
            view.pivot[a] = hit.cell[a];
        return true;
    }
    // A negative x selects the grid centre when the camera is built. A hit, by contrast, keeps the
    // current zoom.
    view.pivot[0] = view.pivot[1] = view.pivot[2] = -1;
    view.zoom = 1.0f;
    return false;
}

int fpsFromFrameTime(double seconds)
{
    // Written as a negation so that NaN also returns 0.
    if (!(seconds > 0))
        return 0;
    double fps = std::ceil(1.0 / seconds);
    // The cap comes before the cast because converting a double beyond int's range is undefined. A
    // frame of 0.03 seconds gives 33.3, rounded up to 34.
    return fps > 1e9 ? 1000000000 : (int)fps;
}

int32_t bitmapRowStride(int32_t width)
{
    // Rounds up to a multiple of 4: width 5 needs 15 bytes and gets 16.
    return (width * 3 + 3) & ~3;
}

bool RenderBitmap::resize(int32_t newWidth, int32_t newHeight)
{
    if (newWidth < 0)
        newWidth = 0;
    if (newHeight < 0)
        newHeight = 0;
    // An unchanged size keeps the old pixels. A bitmap with a zero side has no bytes, so it
    // reports a change on every call.
    if (newWidth == width && newHeight == height && !bytes.empty())
        return false;
    width = newWidth;
    height = newHeight;
    rowStride = bitmapRowStride(newWidth);
    // Clears the pixels to black and may move the buffer, so a target obtained earlier must be
    // fetched again.
    bytes.assign((size_t)rowStride * (size_t)newHeight, 0);
    return true;
}

RenderTarget RenderBitmap::target()
{
    RenderTarget t;
    t.width = width;
    t.height = height;
    t.rowStride = rowStride;
    t.pixelStride = 3;
    t.bgr = true;
    t.pixels = bytes.empty() ? nullptr : bytes.data();
    return t;
}
