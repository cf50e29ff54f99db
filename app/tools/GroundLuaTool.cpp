// The "ground.lua" tab and `quarrow ground`: the game's older packed ground
// images into a voxel terrain with the fixed surface palette.
#include "app/tools/GeneratorToolSupport.h"
#include "generators/GroundLuaTool.h"

#include <cctype>
#include <string>
#include <vector>

namespace
{
// Wraps the generator's own settings so that the tool framework can create and pass them as
// ToolSettings; the functions below cast back and work on the inner struct.
struct GroundLuaToolSettings : ToolSettings
{
    GroundLuaSettings s;
    QX_TOOL_SETTINGS(GroundLuaToolSettings)
};

// Command-line names of the surface rows: "<kind>-color", "<kind>-pbr-type",
// ... with the kind in kebab case ("tarmac-track", "grass-map-3").
enum SurfaceRow
{
    // The order must match the texts in kRow inside surfaceOption, because the enumerator is used
    // as a position in that list. The closing count is also the distance between two kinds in the
    // name table.
    kRowColor,
    kRowPbrType,
    kRowMetalness,
    kRowRoughness,
    kRowEmissivity,
    kSurfaceRowCount
};

// Gives the command-line name of one surface row. The table is built on the first call and not
// modified later, so the returned pointers stay valid after the call; a string built per call
// would be gone once the function returned.
const char* surfaceOption(int kind, SurfaceRow row)
{
    static const std::vector<std::string> names = [] {
        static const char* const kRow[kSurfaceRowCount] = {"color", "pbr-type", "metalness", "roughness",
                                                           "emissivity"};
        std::vector<std::string> out;
        // Kinds form the outer loop and rows the inner one, so the names of one kind lie next to
        // each other. The index computed at the end relies on this layout.
        for (int k = 0; k < kLegacySurfaceCount; ++k)
        {
            std::string slug;
            // Spaces become hyphens and letters lower case. The cast to unsigned char is needed
            // because tolower is undefined for negative values, which a plain char can hold.
            for (const char* c = legacySurfaceInfo(k).name; *c; ++c)
                slug += *c == ' ' ? '-' : (char)tolower((unsigned char)*c);
            for (const char* r : kRow)
                out.push_back(slug + "-" + r);
        }
        return out;
    }();
    // With five rows per kind, kind 2 and kRowRoughness (3) give 2 * 5 + 3 = 13. Kind must lie
    // between 0 and kLegacySurfaceCount - 1, as nothing here tests it.
    return names[(size_t)(kind * kSurfaceRowCount + row)].c_str();
}

void describe(ToolSettings& settings, ToolParamList& p)
{
    GroundLuaSettings& s = static_cast<GroundLuaToolSettings&>(settings).s;
    p.header("Input");
    p.openFile(s.heightMapPath, kOpenImageFilter, "Heightmap (height, grass, material)",
               "Heightmap consisting of heightmap, grass and material(as defined in ground.lua)")
        .cli("input")
        .asPositional();
    p.openFile(s.grassMapPath, kOpenImageFilter, "GrassMap", "").cli("grass-map");
    p.endHeader();
    p.header("Output");
    p.saveFile(s.outputPath, kSaveVoxFilter, "Output Vox", "Output file").cli("output");
    p.endHeader();
    p.header("Materials");
    for (int k = 0; k < kLegacySurfaceCount; ++k)
    {
        // A reference, so the rows edit the entry in the settings; a copy would be gone at the end
        // of the loop pass while its rows still pointed to it.
        LegacySurface& surface = s.surfaces[k];
        p.header(legacySurfaceInfo(k).name);
        p.color(surface.color, "Color", "").cli(surfaceOption(k, kRowColor));
        // Stores a position in the shared option list, so surfaces use the same numbering as other
        // users of pbrTypeOptions.
        p.options(surface.pbrType, "Pbr Type", "", pbrTypeOptions()).cli(surfaceOption(k, kRowPbrType));
        p.real(surface.metalness, "Pbr Metalness", "", 0, 1).cli(surfaceOption(k, kRowMetalness));
        p.real(surface.roughness, "Pbr Roughness", "", 0, 1).cli(surfaceOption(k, kRowRoughness));
        p.real(surface.emissivity, "Emissivity", "", 0, 100).cli(surfaceOption(k, kRowEmissivity));
        // Ends the group of this surface. The enclosing "Materials" group stays open until the
        // loop is done.
        p.endHeader();
    }
    p.endHeader();
    describeOptimizationRows(p, s.optimizeMethod, s.targetCount);
    p.header("Options");
    p.integer(s.tileSize, "Tile Size", "Size in voxels of the square shapes the terrain is cut into (1-256)", 1, 256,
              true)
        .cli("tile-size");
    // Not clamped: a negative scale must reach the validation message.
    p.integer(s.heightScale, "Height Scale", "Height in voxels of a red value of 255", 0, 4096).cli("height-scale");
    // These rows are added one by one because describeOutputOptionRows would also bring "Palette
    // iterations" and "Multifile output", which this tab does not offer.
    p.boolean(s.compressedOutput, "Compressed output",
              "Use compressed output, this will zip-compress the data and add new vox-file chunks to the file. These "
              "are custom chunks not compatible with MagicaVoxel")
        .cli("compress");
    p.boolean(s.showResults, "Show results", "Popup showing results").cli("show-results");
    p.boolean(s.previewOnly, "Preview only", "Preview without saving").cli("preview-only");
    p.endHeader();
}

const char* validate(const ToolSettings& settings)
{
    const GroundLuaSettings& s = static_cast<const GroundLuaToolSettings&>(settings).s;
    if (s.heightMapPath.isEmpty())
        return "No input-file provided";
    // Zero is accepted and -1 is refused. The row leaves the number unclamped, so this test is
    // what stops a negative scale before the generator starts.
    if (s.heightScale < 0)
        return "Height Scale must be zero or larger";
    return checkOutputPath(s.outputPath, s.previewOnly);
}

// Runs the generator and passes on what it reports. The statistics and the preview are taken over
// whether or not it succeeded, so the return value is what tells success from failure.
bool run(ToolSettings& settings, ToolResult& result, VoxFeedback* feedback)
{
    const GroundLuaSettings& s = static_cast<GroundLuaToolSettings&>(settings).s;
    ShapeStats stats;
    GeneratedScene preview;
    bool ok = runGroundLuaTool(s, &stats, &preview, feedback);
    result.totalVolume = stats.totalVolume;
    result.shapeCount = stats.shapeCount;
    // The height map path is handed in as the fallback from which the preview image is named when
    // there is no output path.
    takePreview(preview, result, s.outputPath, s.heightMapPath);
    return ok;
}

// Lets the framework read the user's choice from the settings without knowing their type. It is
// registered with the action in the table below.
bool showResults(const ToolSettings& settings)
{
    return static_cast<const GroundLuaToolSettings&>(settings).s.showResults;
}
}  // namespace

const ToolDescription& groundLuaTool()
{
    static const ToolDescription tool = {
        "ground.lua",
        "ground",
        &createSettings<GroundLuaToolSettings>,
        &describe,
        {
            {"Generate Vox", "ground", "turn a packed ground.lua height image into a voxel terrain", &validate, &run,
             true, &showResults},
        },
    };
    return tool;
}
