// quarrow render: raytrace a .vox scene into PNG images, the command-line
// twin of the preview window.
#include "app/cli/CliCommand.h"
#include "io/Image.h"
#include "render/PreviewScene.h"
#include "render/RenderView.h"
#include "render/VoxRenderer.h"
#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Upper limit for each image side. At the limit a row takes 16384 * 3 = 49152 bytes, which fits
// the int row stride, and the whole image takes 805306368 bytes.
const int kMaxSide = 16384;

// The fixed options are listed by hand, the render settings come from kRenderSettingItems.
// runRender looks names up in the same table, so a new entry there appears in the help and is
// accepted without a change here.
void printUsage()
{
    printf("Usage: quarrow render IN.vox -o OUT.png [options]\n"
           "\n"
           "Raytraces the whole scene of IN.vox as the preview window shows it and\n"
           "writes an RGB PNG. Prints the time each frame took.\n"
           "\n"
           "Image and camera:\n"
           "  --size WxH              image size (default 1024x768)\n"
           "  --polar DEG             camera polar angle (default -30)\n"
           "  --azimuth DEG           camera azimuth (default 30)\n"
           "  --zoom F                distance factor (default 1)\n"
           "  --pivot X,Y,Z           orbit centre cell (default: the grid centre)\n"
           "  --fov DEG               horizontal field of view (default 60)\n"
           "  --frames N              N images orbiting once around the pivot,\n"
           "                          written as OUT_000.png, OUT_001.png, ...\n"
           "  --emissive-lighting on|off  gather light from emissive voxels (default off)\n"
           "\n"
           "Render settings (on|off, integers, floats, colours as R,G,B):\n");
    RaytraceInfo defaults;
    for (int i = 0; i < kRenderSettingItemCount; ++i)
    {
        const RenderSettingItem& item = kRenderSettingItems[i];
        char value[64];
        switch (item.kind)
        {
        case kRenderSettingBool:
            snprintf(value, sizeof(value), "%s", settingBool(defaults, item) ? "on" : "off");
            break;
        case kRenderSettingInt:
            snprintf(value, sizeof(value), "%d", settingInt(defaults, item));
            break;
        case kRenderSettingFloat:
            snprintf(value, sizeof(value), "%g", settingFloat(defaults, item));
            break;
        case kRenderSettingColour:
        {
            const uint8_t* c = settingColour(defaults, item);
            snprintf(value, sizeof(value), "%d,%d,%d", c[0], c[1], c[2]);
            break;
        }
        }
        printf("  --%-22s \"%s\" (default %s)\n", item.option, item.label, value);
    }
}

// Accepts the text only if all of it is a number: end == text catches an empty or non-numeric
// value, *end catches a tail as in "60deg". Infinity and NaN are refused too. On failure out keeps
// its old value.
bool parseFloat(const char* text, float& out)
{
    char* end = nullptr;
    double v = strtod(text, &end);
    if (end == text || *end || !std::isfinite(v))
        return false;
    out = (float)v;
    return true;
}

bool parseInt(const char* text, int& out)
{
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    // The range is checked while the value is still a long, before the narrowing to int could
    // change it. -2147483648 is refused as well, as the limits are symmetric.
    if (end == text || *end || v < -2147483647L || v > 2147483647L)
        return false;
    out = (int)v;
    return true;
}

// Matches the listed words exactly, so "On" is not accepted.
bool parseBool(const char* text, bool& out)
{
    static const char* const yes[] = {"on", "1", "true", "yes"};
    static const char* const no[] = {"off", "0", "false", "no"};
    for (const char* t : yes)
        if (!strcmp(text, t))
            return out = true, true;
    for (const char* t : no)
        if (!strcmp(text, t))
            return out = false, true;
    return false;
}

// Three integers separated by ',', 'x' or spaces.
bool parseTriple(const char* text, int out[3])
{
    const char* p = text;
    for (int k = 0; k < 3; ++k)
    {
        // Separators are skipped only before the second and third number, so ",1,2,3" fails while
        // "1, 2, 3" passes. Base 10 keeps an 'x' from being read as a hex prefix: "0x10x5" gives
        // 0, 10 and 5.
        while (k > 0 && (*p == ',' || *p == ' ' || *p == 'x'))
            ++p;
        char* end = nullptr;
        long v = strtol(p, &end, 10);
        if (end == p || v < -2147483647L || v > 2147483647L)
            return false;
        // Written as it goes, so "1,2" fails with two elements already changed. Callers pass a
        // local array and copy it only on success.
        out[k] = (int)v;
        p = end;
    }
    return *p == 0;
}

// Reads "640x480" in two steps: the first number must stop at the x, the second must run to the
// end of the text. Width and height are stored together, only when both lie in 1 to kMaxSide.
bool parseSize(const char* text, int& width, int& height)
{
    char* end = nullptr;
    long w = strtol(text, &end, 10);
    if (end == text || (*end != 'x' && *end != 'X'))
        return false;
    const char* rest = end + 1;
    long h = strtol(rest, &end, 10);
    if (end == rest || *end || w < 1 || h < 1 || w > kMaxSide || h > kMaxSide)
        return false;
    width = (int)w;
    height = (int)h;
    return true;
}

// Parses the value according to the kind of the table entry. The setting helpers give access to
// the field inside settings, so the parsers write it in place.
bool applySetting(RaytraceInfo& settings, const RenderSettingItem& item, const char* value)
{
    switch (item.kind)
    {
    case kRenderSettingBool:
        return parseBool(value, settingBool(settings, item));
    case kRenderSettingInt:
        return parseInt(value, settingInt(settings, item));
    case kRenderSettingFloat:
        return parseFloat(value, settingFloat(settings, item));
    case kRenderSettingColour:
    {
        int c[3];
        if (!parseTriple(value, c))
            return false;
        // All three parts are checked before any byte is stored, so a bad colour such as 10,20,256
        // changes nothing; the cast would turn 256 into 0.
        for (int k = 0; k < 3; ++k)
            if (c[k] < 0 || c[k] > 255)
                return false;
        uint8_t* bytes = settingColour(settings, item);
        for (int k = 0; k < 3; ++k)
            bytes[k] = (uint8_t)c[k];
        return true;
    }
    }
    return false;
}

// Puts the frame number before the extension: "out/a.png" with frame 3 gives "out/a_003.png".
std::string framePath(const std::string& out, int frame)
{
    std::string base = out;
    std::string ext = ".png";
    size_t dot = base.find_last_of('.');
    size_t slash = base.find_last_of("/\\");
    // A dot counts as the start of an extension only after the last slash. "dir.v2/shot" therefore
    // keeps its directory name and becomes "dir.v2/shot_003.png".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    {
        ext = base.substr(dot);
        base = base.substr(0, dot);
    }
    char number[16];
    snprintf(number, sizeof(number), "_%03d", frame);
    return base + number + ext;
}

// Checks the whole command line before loading anything, so usage errors return 2 without touching
// a file. Then it loads the scene, builds the octree and renders one frame after another into a
// single buffer.
int runRender(int argc, char** argv)
{
    const char* in = nullptr;
    const char* out = nullptr;
    int width = 1024, height = 768, frames = 1;
    RenderViewCamera view;
    // The origin is known only once the scene has been built, so the settings start with zeros and
    // get the real one after loading.
    int32_t noOrigin[3] = {0, 0, 0};
    RaytraceInfo settings = defaultRenderSettings(noOrigin);

    for (int i = 1; i < argc; ++i)
    {
        const char* arg = argv[i];
        // Help is tested before the check for a following value, because it is the one option here
        // that takes none.
        if (!strcmp(arg, "--help") || !strcmp(arg, "-h"))
        {
            printUsage();
            return 0;
        }
        // A lone "-" counts as the input name, not as an option.
        if (arg[0] != '-' || !arg[1])
        {
            if (in)
            {
                fprintf(stderr, "render: unexpected argument '%s'\n", arg);
                return 2;
            }
            in = arg;
            continue;
        }
        if (i + 1 >= argc)
        {
            fprintf(stderr, "render: option '%s' needs a value\n", arg);
            return 2;
        }
        // The next argument is taken whatever it starts with, so negative angles such as --polar
        // -30 work.
        const char* value = argv[++i];
        bool ok = true;
        // One or two dashes are dropped, which makes -size and --size the same option.
        const char* name = arg[1] == '-' ? arg + 2 : arg + 1;
        if (!strcmp(arg, "-o") || !strcmp(name, "output"))
            out = value;
        else if (!strcmp(name, "size"))
            ok = parseSize(value, width, height);
        else if (!strcmp(name, "polar"))
            ok = parseFloat(value, view.polar);
        else if (!strcmp(name, "azimuth"))
            ok = parseFloat(value, view.azimuth);
        else if (!strcmp(name, "zoom"))
            ok = parseFloat(value, view.zoom) && view.zoom > 0;
        else if (!strcmp(name, "pivot"))
        {
            int p[3];
            ok = parseTriple(value, p);
            for (int k = 0; ok && k < 3; ++k)
                view.pivot[k] = p[k];
        }
        else if (!strcmp(name, "fov"))
            ok = parseFloat(value, settings.fov) && settings.fov > 0 && settings.fov < 180;
        else if (!strcmp(name, "frames"))
            ok = parseInt(value, frames) && frames >= 1 && frames <= 1000;
        else if (!strcmp(name, "emissive-lighting"))
            ok = parseBool(value, settings.emissiveLighting);
        else
        {
            // Reached only when no fixed option matched, so those names win over a table entry
            // with the same name.
            const RenderSettingItem* item = nullptr;
            for (int k = 0; k < kRenderSettingItemCount; ++k)
                if (!strcmp(name, kRenderSettingItems[k].option))
                    item = &kRenderSettingItems[k];
            if (!item)
            {
                fprintf(stderr, "render: unknown option '%s' (see quarrow render --help)\n", arg);
                return 2;
            }
            ok = applySetting(settings, *item, value);
        }
        if (!ok)
        {
            fprintf(stderr, "render: invalid value '%s' for '%s'\n", value, arg);
            return 2;
        }
    }
    if (!in || !out)
    {
        fprintf(stderr, "render: needs IN.vox and -o OUT.png (see quarrow render --help)\n");
        return 2;
    }

    VoxDocument document;
    if (!loadVox(document, in))
    {
        fprintf(stderr, "Loading vox '%s' failed\n", in);
        return 1;
    }
    PreviewScene scene;
    if (!buildPreviewScene(document, scene, nullptr))
    {
        fprintf(stderr, "render: '%s' has no shape to render\n", in);
        return 1;
    }
    // Must come after buildPreviewScene, which supplies the origin, and before the frame loop,
    // which derives each frame from settings.
    for (int a = 0; a < 3; ++a)
        settings.origin[a] = scene.origin[a];

    VoxRenderer renderer;
    if (!renderer.setup(scene))
    {
        fprintf(stderr, "render: out of memory building the octree\n");
        return 1;
    }
    // The cast makes the product a size_t calculation from the start. Rows follow each other
    // without padding, matching the stride of width * 3 set below.
    std::vector<uint8_t> pixels((size_t)width * height * 3);
    RenderTarget target;
    target.width = width;
    target.height = height;
    target.rowStride = width * 3;
    target.pixelStride = 3;
    target.bgr = false;
    target.pixels = pixels.data();

    printf("%s: grid %llux%llux%llu, %d octree nodes, %d threads\n", in, (unsigned long long)scene.grid.sizeX,
           (unsigned long long)scene.grid.sizeY, (unsigned long long)scene.grid.sizeZ,
           renderer.octree().nodes().count(), renderer.threadCount());
    float startAzimuth = view.azimuth;
    for (int f = 0; f < frames; ++f)
    {
        // Computed from the start angle each time, since view.azimuth is overwritten. With 4
        // frames from 30 the angles are 30, 120, 210 and 300; the last frame stops one step short
        // of the start, so a looped sequence has no doubled image.
        view.azimuth = startAzimuth + 360.0f * f / frames;
        while (view.azimuth > 180)
            view.azimuth -= 360;
        RaytraceInfo info = frameRaytraceInfo(settings, view, false);
        // The clock covers the rendering alone; writing the PNG is not part of the printed time.
        auto t0 = std::chrono::steady_clock::now();
        renderer.render(target, info, nullptr);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // A single image goes to exactly the path given; numbers are added only for more than one
        // frame.
        std::string path = frames > 1 ? framePath(out, f) : std::string(out);
        // The first failed save ends the run with status 1. Images of earlier frames stay on disk.
        if (!savePngFile(path.c_str(), width, height, pixels.data(), false))
        {
            fprintf(stderr, "Saving png '%s' failed\n", path.c_str());
            return 1;
        }
        printf("%s: %dx%d in %.1f ms (%d fps)\n", path.c_str(), width, height, seconds * 1000.0,
               fpsFromFrameTime(seconds));
    }
    return 0;
}
}  // namespace

static CliCommandRegistration registration({"render", "raytrace a .vox scene into a PNG image", runRender});
