// The "Heightmap" tab and `quarrow heightmap`: aligned images (height,
// colour, material ids, grass, projections, clip mask) into a terrain .vox
// scene. The material entries ("Projective material 0/1" and one "Index=%i"
// per id of the material map) are set through the "Material settings" row
// (--materials), in the text form of applyHeightmapMaterialSettings.
#include "app/tools/GeneratorToolSupport.h"
#include "generators/HeightmapTool.h"

namespace
{
struct HeightmapToolRecord : ToolSettings
{
    HeightmapToolSettings s;
    int32_t grassChoice = choiceOfMaterialType(kMaterialTypeUnphysical);
    int32_t fillChoice = choiceOfMaterialType(kMaterialTypeRock);
    QX_TOOL_SETTINGS(HeightmapToolRecord)

    HeightmapToolRecord() { s.materialText = "*:rows=2"; }
};

const char* const kMaterialTextHelp =
    "Settings of the materials, as NAME:key=value,...;NAME2:... with NAME one of 'Projective material 0', "
    "'Projective material 1', 'Index=N' (one per value of the material map) or * for every Index material. Keys: "
    "rows, type, tones, texture, tile, projection (-1, 0, 1), maxangle, fadeangle, detail, pbr, metalness, "
    "roughness, bright, dark, emissivity, filter, bias";

void describe(ToolSettings& settings, ToolParamList& p)
{
    auto& r = static_cast<HeightmapToolRecord&>(settings);
    HeightmapToolSettings& s = r.s;
    p.header("Input");
    p.openFile(s.heightMapPath, kOpenImageFilter, "HeightMap", "Supports 16-bit heightmaps").cli("input").asPositional();
    p.boolean(s.normalizeHeightMap, "Normalize HeightMap", "Normalizes input texture to contain normalized values (0-1)")
        .cli("normalize");
    // Not clamped: sizes and heights below 1 must reach the driver's message.
    p.integer(s.maxHeight, "Max height",
              "Grass height expressed in voxel-units. This value is multiplied with the texture to get the final height")
        .cli("max-height");
    p.integer(s.sizeX, "Size X", "SizeX of terrain in voxels").cli("size-x");
    p.integer(s.sizeY, "Size Y", "SizeY of terrain in voxels").cli("size-y");
    p.openFile(s.clipMapPath, kOpenImageFilter, "ClipMap",
               "Clip mask(using red-channel if not a grayscale), zero value pixels will erase all voxels at that position")
        .cli("clip-map");
    p.endHeader();
    p.header("Output file");
    p.saveFile(s.outputPath, kSaveVoxFilter, "Vox file", "Output file").cli("output");
    p.endHeader();
    p.header("Color");
    p.openFile(s.colorMapPath, kOpenImageFilter, "ColorMap file",
               "Diffuse colormap. Alpha channel can be used as transparency together with 'Transparency clip-value' "
               "below in 'options'")
        .cli("color-map");
    p.header("Mipmap generation");
    describeMipRows(p, s.colorFilter, s.colorMipBias, "[-2.0,2.0] range", 2.0f, "filter", "mip-bias");
    p.endHeader();
    p.endHeader();
    p.header("Materials");
    p.openFile(s.materialMapPath, kOpenImageFilter, "MaterialMap file", "File that contains material ids")
        .cli("material-map");
    p.text(s.materialText, "Material settings", kMaterialTextHelp).cli("materials");
    p.endHeader();
    p.header("Grass");
    p.openFile(s.grassDensityPath, kOpenImageFilter, "DensityMap file", "File defining grass density")
        .cli("grass-density");
    p.boolean(s.normalizeGrassDensity, "Normalize DensityMap", "Normalizes input texture to contain normalized values")
        .cli("normalize-grass-density");
    p.openFile(s.grassHeightPath, kOpenImageFilter, "HeightMap file", "File defining grass height").cli("grass-height");
    p.boolean(s.normalizeGrassHeight, "Normalize HeightMap", "").cli("normalize-grass-height");
    p.openFile(s.grassColorPath, kOpenImageFilter, "ColorMap file", "Optional grass colormap to override colors with")
        .cli("grass-color");
    p.integer(s.grassMaxHeight, "Max height",
              "Grass height expressed in voxel-units. This value is multiplied with the texture to get the final height",
              0, 255, true)
        .cli("grass-max-height");
    p.real(s.grassMaxDensity, "Max density",
           "Grass density, this value is also affected by the texture. Increase this value to get a more dense result",
           0.01f, 1.0f)
        .cli("grass-max-density");
    p.integer(s.grassMaterial.colorRows, "Num colors rows", "", 0, 31, true).cli("grass-color-rows");
    materialTypeRow(p, r.grassChoice, "Material", "Material this grass will use, often 'unphysical'")
        .cli("grass-material");
    p.endHeader();
    p.header("Snow generation");
    p.real(s.snowCoverage, "Coverage", "", 0, 1).cli("snow-coverage");
    p.real(s.snowSpreadAngle, "Spread Angle", "", 0, 45).cli("snow-spread");
    p.real(s.snowPitch, "Snow Pitch", "Snow pitch, 0=horizon, 90=zenith", 0, 90).cli("snow-pitch");
    p.real(s.snowYaw, "Snow Yaw", "Snow yaw, 0=north", -360, 360).cli("snow-yaw");
    p.boolean(s.snowExtraOnSides, "Extra on sides", "Adds extra snow on each side of a covered voxel")
        .cli("snow-extra-on-sides");
    p.endHeader();
    p.header("Bedrock generation");
    p.integer(s.fillLayers, "Num layers",
              "Number of, one voxel thick, layers to fill interior with. For example if you set it to '3' it will fill "
              "the inside of the model with three layers of voxels",
              0, kMaxFillLayers)
        .cli("fill-layers");
    materialTypeRow(p, r.fillChoice, "Material", "").cli("fill-material");
    p.color(s.fillBeginColor, "Beg-color",
            "The colors used for fill layers will be generated between this value and 'Fill end-color'")
        .cli("fill-begin-color");
    p.color(s.fillEndColor, "End-color",
            "The colors used for fill layers will be generated between 'Fill beg-color' and this value")
        .cli("fill-end-color");
    p.endHeader();
    p.header("Options");
    p.integer(s.paletteIterations, "Palette iterations", "Higher value gives more accurate results but takes more time",
              0, 1000, true)
        .cli("palette-iterations");
    p.boolean(s.compressedOutput, "Compressed output",
              "Use compressed output, this will zip-compress the data and add new vox-file chunks to the file. These "
              "are custom chunks not compatible with MagicaVoxel")
        .cli("compress");
    p.boolean(s.multifileOutput, "Multifile output",
              "Split up huge scene in multiple vox-files to be able to be used in MagicaVoxel")
        .cli("multifile");
    p.boolean(s.showResults, "Show results", "Popup showing results").cli("show-results");
    p.boolean(s.previewOnly, "Preview only", "Preview without saving").cli("preview-only");
    p.endHeader();
    describeOptimizationRows(p, s.optimizeMethod, s.targetCount);
}

const char* validate(const ToolSettings& settings)
{
    const HeightmapToolSettings& s = static_cast<const HeightmapToolRecord&>(settings).s;
    if (s.heightMapPath.isEmpty())
        return "No input-file provided";
    if (s.sizeX < 1 || s.sizeY < 1)
        return "Size X and Size Y must be at least 1";
    if (s.maxHeight < 1)
        return "Max height must be at least 1";
    if (s.fillLayers < 0 || s.fillLayers > kMaxFillLayers)
        return "Num layers must be between 0 and 256";
    return checkOutputPath(s.outputPath, s.previewOnly);
}

bool run(ToolSettings& settings, ToolResult& result, VoxFeedback* feedback)
{
    auto& r = static_cast<HeightmapToolRecord&>(settings);
    r.s.grassMaterial.materialType = materialTypeOfChoice(r.grassChoice);
    r.s.fillMaterialType = materialTypeOfChoice(r.fillChoice);
    ShapeStats stats;
    GeneratedScene preview;
    bool ok = runHeightmapTool(r.s, &stats, &preview, feedback);
    result.totalVolume = stats.totalVolume;
    result.shapeCount = stats.shapeCount;
    takePreview(preview, result, r.s.outputPath, r.s.heightMapPath);
    return ok;
}

bool showResults(const ToolSettings& settings)
{
    return static_cast<const HeightmapToolRecord&>(settings).s.showResults;
}
}  // namespace

const ToolDescription& heightmapTool()
{
    static const ToolDescription tool = {
        "Heightmap",
        "heightmap",
        &createSettings<HeightmapToolRecord>,
        &describe,
        {
            {"Generate Vox", "heightmap", "turn a height map with colour and material maps into a terrain .vox scene",
             &validate, &run, true, &showResults},
        },
    };
    return tool;
}
