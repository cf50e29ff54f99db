// What the preview window does between the toolkit and the renderer: the
// render settings and their grid items, the orbit camera and its mouse
// arithmetic, and the off-screen bitmap. Plain functions, so that any window
// toolkit only forwards events and blits the bitmap.
#pragma once

#include "render/VoxRenderer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Camera state of the view; angles in degrees.
struct RenderViewCamera
{
    float polar = -30;
    float azimuth = 30;
    float zoom = 1.0f;
    int32_t pivot[3] = {-1, -1, -1};  // x < 0: the grid centre
    int32_t lastMouse[2] = {0, 0};
    double frameTime = 0;  // seconds of the last frame
};

// The dialog's settings at every opening. Its fov is held in degrees (60).
RaytraceInfo defaultRenderSettings(const int32_t origin[3]);

// The info of one frame: the settings with the view's camera, the fov in
// radians, and while orbiting (right button held) 2 or 0 occlusion and
// emissive samples so that dragging stays fluid.
RaytraceInfo frameRaytraceInfo(const RaytraceInfo& settings, const RenderViewCamera& view, bool orbiting);

// Right button pressed at (x, y).
void beginOrbit(RenderViewCamera& view, int x, int y);
// Mouse moved to (x, y) with the right button held: azimuth wraps into
// -180..180, polar stops at -90 and 90.
void orbitTo(RenderViewCamera& view, int x, int y);
// Wheel turned by delta (120 per notch). Zooms only while the right button is
// held; returns whether the zoom changed, which asks for a repaint.
bool wheelZoom(RenderViewCamera& view, int delta, bool rightButtonDown);
// Left click at pixel (x, y) of a width x height view: the pivot becomes the
// hit cell, or on a miss the grid centre with zoom 1. Returns whether a
// voxel was hit.
bool pickPivot(RenderViewCamera& view, const VoxRenderer& renderer, const RaytraceInfo& frameInfo, int width,
               int height, int x, int y);
// ceil(1 / seconds), 0 for a zero time.
int fpsFromFrameTime(double seconds);

// 24-bit top-down bitmap, blue-green-red, rows padded to 4 bytes.
int32_t bitmapRowStride(int32_t width);

struct RenderBitmap
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowStride = 0;
    std::vector<uint8_t> bytes;

    // Recreates the bitmap when the size differs; returns whether it did.
    bool resize(int32_t newWidth, int32_t newHeight);
    RenderTarget target();
};

// The "Render" group of the preview's property grid, in order. The dialog
// and the command line are both built from this table.
enum RenderSettingKind
{
    kRenderSettingBool,
    kRenderSettingInt,
    kRenderSettingColour,
    kRenderSettingFloat,
};

struct RenderSettingItem
{
    const char* label;
    const char* option;  // command-line name
    RenderSettingKind kind;
    size_t offset;  // of the bound field in RaytraceInfo
};

extern const char* const kRenderGroupLabel;  // "Render"
extern const char* const kStatsGroupLabel;   // "Stats"
extern const char* const kFpsLabel;          // "Fps"
extern const RenderSettingItem kRenderSettingItems[];
extern const int kRenderSettingItemCount;

bool& settingBool(RaytraceInfo& info, const RenderSettingItem& item);
int32_t& settingInt(RaytraceInfo& info, const RenderSettingItem& item);
float& settingFloat(RaytraceInfo& info, const RenderSettingItem& item);
uint8_t* settingColour(RaytraceInfo& info, const RenderSettingItem& item);
