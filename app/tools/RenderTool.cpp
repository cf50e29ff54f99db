/*
 * Raytraces a .vox scene into one PNG or a series orbiting the pivot, and offers the rows for
 * RaytraceInfo to code outside it. The command's rows fill a RenderCommandSettings; once its paths
 * pass validation, run loads the document, builds a preview scene from it and sets up a single
 * renderer. The frames are then drawn one after another into the same pixel buffer, each saved
 * before the next overwrites it. The scene must be built first, as it supplies both the origin and
 * the renderer's data. A failing step prints a message and ends the run, leaving images already
 * saved in place.
 */
#include "app/tools/RenderTool.h"

#include "core/TPath.h"
#include "core/VoxFeedback.h"
#include "io/Image.h"
#include "render/PreviewScene.h"
#include "render/VoxRenderer.h"
#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// The rows come from kRenderSettingItems: the kind of an item picks both the row type and the
// accessor that finds its field. A new setting of a known kind needs only a table entry, but a new
// kind needs a case, as it would otherwise get no row. The rows refer to settings and fpsText, so
// both must outlive them.
void describeRenderSettings(RaytraceInfo& settings, TString& fpsText, ToolParamList& p)
{
    p.header(kRenderGroupLabel);
    for (int i = 0; i < kRenderSettingItemCount; ++i)
    {
        const RenderSettingItem& item = kRenderSettingItems[i];
        switch (item.kind)
        {
        case kRenderSettingBool:
            p.boolean(settingBool(settings, item), item.label, "").cli(item.option);
            break;
        case kRenderSettingInt:
            // The limit of kMaxAoSamples applies to every integer item in the table, so an integer
            // setting with another range would need a limit of its own.
            p.integer(settingInt(settings, item), item.label, "", 0, kMaxAoSamples, true).cli(item.option);
            break;
        case kRenderSettingFloat:
            p.real(settingFloat(settings, item), item.label, "").cli(item.option);
            break;
        case kRenderSettingColour:
            // The rows edit r, g, b; the fourth byte stays as it is.
            p.color(*reinterpret_cast<uint8_t(*)[3]>(settingColour(settings, item)), item.label, "")
                .cli(item.option);
            break;
        }
    }
    p.endHeader();
    p.header(kStatsGroupLabel);
    p.info(fpsText, kFpsLabel, "");
    p.endHeader();
}

namespace
{
// Bounds the pixel buffer in run: 16384 by 16384 pixels at 3 bytes each come to 805,306,368 bytes.
const int kMaxSide = 16384;
// Only fills the origin while the settings are created; run replaces it once the scene is known.
const int32_t kNoOrigin[3] = {0, 0, 0};

struct RenderCommandSettings : ToolSettings
{
    TString input;
    TString output;
    int32_t width = 1024;
    int32_t height = 768;
    int32_t frames = 1;
    float polar = -30;
    float azimuth = 30;
    float zoom = 1;
    TVec3 pivot{-1, -1, -1};
    bool emissiveLighting = false;
    RaytraceInfo render = defaultRenderSettings(kNoOrigin);
    // Gives describeRenderSettings a text to bind its info row to. run does not write it and
    // prints the frame rate instead.
    TString fps;
    QX_TOOL_SETTINGS(RenderCommandSettings)
};

void describe(ToolSettings& settings, ToolParamList& p)
{
    auto& s = static_cast<RenderCommandSettings&>(settings);
    p.header("Input vox");
    p.openFile(s.input, kOpenVoxFilter, "Vox file", "The scene to render").cli("input").asPositional();
    p.endHeader();
    p.header("Output");
    p.text(s.output, "Png file",
           "The image; with several frames OUT_000.png, OUT_001.png, ... beside it")
        .cli("output");
    p.endHeader();
    p.header("Image and camera");
    p.integer(s.width, "Width", "Image width in pixels", 1, kMaxSide, true).cli("width");
    p.integer(s.height, "Height", "Image height in pixels", 1, kMaxSide, true).cli("height");
    p.integer(s.frames, "Frames", "Images orbiting once around the pivot", 1, 1000, true).cli("frames");
    p.real(s.polar, "Polar", "Camera polar angle in degrees", -90, 90).cli("polar");
    p.real(s.azimuth, "Azimuth", "Camera azimuth in degrees", -180, 180).cli("azimuth");
    p.real(s.zoom, "Zoom", "Distance factor", 0.01f, 100).cli("zoom");
    p.vec3(s.pivot, "Pivot", "Orbit centre cell (x < 0: the grid centre)", 0, 0, 0).cli("pivot");
    p.real(s.render.fov, "Fov", "Horizontal field of view in degrees", 1, 179).cli("fov");
    p.boolean(s.emissiveLighting, "Emissive lighting", "Gather light from emissive voxels").cli("emissive-lighting");
    p.endHeader();
    describeRenderSettings(s.render, s.fps, p);
}

const char* validate(const ToolSettings& settings)
{
    auto& s = static_cast<const RenderCommandSettings&>(settings);
    if (s.input.isEmpty() || !fileExists(s.input.c_str()))
        return "No input-file provided";
    if (s.output.isEmpty())
        return "No output-file provided";
    return nullptr;
}

// Puts the frame number before the extension: "out.png" and frame 7 give "out_007.png". A dot in a
// folder name is not an extension, so "shots.v2/out" gives "shots.v2/out_007.png". With at most
// 1000 frames the last number is 999, so three digits keep the names in order.
std::string framePath(const std::string& out, int frame)
{
    std::string base = out;
    std::string ext = ".png";
    size_t dot = base.find_last_of('.');
    size_t slash = base.find_last_of("/\\");
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    {
        ext = base.substr(dot);
        base = base.substr(0, dot);
    }
    char number[16];
    snprintf(number, sizeof(number), "_%03d", frame);
    return base + number + ext;
}

bool run(ToolSettings& settings, ToolResult&, VoxFeedback* feedback)
{
    auto& s = static_cast<RenderCommandSettings&>(settings);
    VoxDocument document;
    if (!loadVox(document, s.input.c_str()))
    {
        printMessage(feedback, "Loading vox '%s' failed", s.input.c_str());
        return false;
    }
    PreviewScene scene;
    if (!buildPreviewScene(document, scene, nullptr))
    {
        printMessage(feedback, "'%s' has no shape to render", s.input.c_str());
        return false;
    }
    RaytraceInfo settingsOfScene = s.render;
    // The command has its own switch for this, and it overrides whatever value the render settings
    // hold.
    settingsOfScene.emissiveLighting = s.emissiveLighting;
    for (int a = 0; a < 3; ++a)
        settingsOfScene.origin[a] = scene.origin[a];
    VoxRenderer renderer;
    if (!renderer.setup(scene))
    {
        printMessage(feedback, "Out of memory building the octree");
        return false;
    }
    // Packed RGB with no padding: 1024 by 768 takes 2,359,296 bytes, with 3072 per row. The target
    // keeps only a pointer to this buffer, so the vector must not be resized or destroyed while
    // frames are drawn.
    std::vector<uint8_t> pixels((size_t)s.width * s.height * 3);
    RenderTarget target;
    target.width = s.width;
    target.height = s.height;
    target.rowStride = s.width * 3;
    target.pixelStride = 3;
    target.bgr = false;
    target.pixels = pixels.data();
    printf("%s: grid %llux%llux%llu, %d octree nodes, %d threads\n", s.input.c_str(),
           (unsigned long long)scene.grid.sizeX, (unsigned long long)scene.grid.sizeY,
           (unsigned long long)scene.grid.sizeZ, renderer.octree().nodes().count(), renderer.threadCount());
    RenderViewCamera view;
    view.polar = s.polar;
    view.zoom = s.zoom;
    // Rounds to the nearest cell, with halves away from zero: 2.5 becomes 3. An x of -0.4 becomes
    // 0 and so no longer counts as negative, while -1 still selects the grid centre.
    for (int a = 0; a < 3; ++a)
        view.pivot[a] = (int32_t)std::lround(s.pivot[a]);
    for (int f = 0; f < s.frames; ++f)
    {
        // Cancelling is checked here once per frame, before drawing starts.
        if (feedback && feedback->isCancelled())
            return false;
        if (feedback)
            feedback->progress((float)f / (float)s.frames, "Frame %i of %i", f + 1, s.frames);
        // Divides by the frame count, not by one less, so the last image does not repeat the
        // first. Four frames from 30 degrees give 30, 120, 210 and 300, which the loop below turns
        // into 30, 120, -150 and -60. Angles only grow here, so only the upper end needs wrapping.
        view.azimuth = s.azimuth + 360.0f * f / s.frames;
        while (view.azimuth > 180)
            view.azimuth -= 360;
        RaytraceInfo info = frameRaytraceInfo(settingsOfScene, view, false);
        auto t0 = std::chrono::steady_clock::now();
        renderer.render(target, info, nullptr);
        // Taken before the image is saved, so the printed time and frame rate cover the rendering
        // alone.
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // A single image keeps the output name exactly as given; numbers are added only from two
        // frames on.
        std::string path = s.frames > 1 ? framePath(s.output.c_str(), f) : std::string(s.output.c_str());
        if (!savePngFile(path.c_str(), s.width, s.height, pixels.data(), false))
        {
            printMessage(feedback, "Saving png '%s' failed", path.c_str());
            return false;
        }
        printf("%s: %dx%d in %.1f ms (%d fps)\n", path.c_str(), s.width, s.height, seconds * 1000.0,
               fpsFromFrameTime(seconds));
        // Output to a file or pipe is usually buffered in blocks; flushing lets a reader see each
        // line when its frame is done.
        fflush(stdout);
    }
    return true;
}
}  // namespace

const ToolDescription& renderTool()
{
    static const ToolDescription tool = {
        "Render",
        "render",
        &createSettings<RenderCommandSettings>,
        &describe,
        {
            {"Render", "render", "raytrace a .vox scene into PNG images as the preview window shows it", &validate,
             &run},
        },
    };
    return tool;
}
