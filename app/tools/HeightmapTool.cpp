// The "Heightmap" tab and `quarrow heightmap`: aligned images (height,
// colour, material ids, grass, projections, clip mask) into a terrain .vox
// scene. The material entries ("Projective material 0/1" and one "Index=%i"
// per id of the material map) are set through the "Material settings" row
// (--materials), in the text form of applyHeightmapMaterialSettings.
#include "app/tools/GeneratorToolSupport.h"
#include "generators/HeightmapTool.h"

namespace
{
// Joins the generator's settings with the two material choices of the tab. The generator works
// with material types while the rows need list positions, so the positions are kept beside its
// settings and converted in run().
struct HeightmapToolRecord : ToolSettings
{
    HeightmapToolSettings s;
    // The defaults are named by type and looked up, so they keep their meaning if the display
    // order changes. A fixed number would then select another material.
    int32_t grassChoice = choiceOfMaterialType(kMaterialTypeUnphysical);
    int32_t fillChoice = choiceOfMaterialType(kMaterialTypeRock);
    QX_TOOL_SETTINGS(HeightmapToolRecord)

    HeightmapToolRecord() { s.materialText = "*:rows=2"; }
};

// Help shown with the "Material settings" row. The names and keys listed here have to be kept in
// step with what applyHeightmapMaterialSettings accepts.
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
    // A bias range of 2.0 is applied in both directions and so matches the help text, which has to
    // be edited along with it.
    describeMipRows(p, s.colorFilter, s.colorMipBias, "[-2.0,2.0] range", 2.0f, "filter", "mip-bias");
    // Ends "Mipmap generation", which was opened inside "Color"; the next call ends "Color"
    // itself.
    p.endHeader();
    p.endHeader();
    p.header("Materials");
    p.openFile(s.materialMapPath, kOpenImageFilter, "MaterialMap file", "File that contains material ids")
        .cli("material-map");
    // All material entries share this one string. Its starting value "*:rows=2" addresses every
    // Index entry but not the two projective materials.
    p.text(s.materialText, "Material settings", kMaterialTextHelp).cli("materials");
    p.endHeader();
    p.header("Grass");
    // The fields are filled by position, so the order must follow the struct. Swapping two of the
    // paths or the two flags would still compile and bind rows to the wrong setting. The temporary
    // struct ends with this statement, but its references lead to r and s, which the rows go on
    // using.
    describeGrassRows(p, GrassRowFields{s.grassDensityPath, s.normalizeGrassDensity, s.grassHeightPath,
                                        s.normalizeGrassHeight, s.grassColorPath, s.grassMaxHeight, s.grassMaxDensity,
                                        s.grassMaterial.colorRows, r.grassChoice});
    p.endHeader();
    p.header("Snow generation");
    describeSnowRows(p, s.snowCoverage, s.snowSpreadAngle, s.snowPitch, s.snowYaw, s.snowExtraOnSides);
    p.endHeader();
    p.header("Bedrock generation");
    // Passes the list position, not s.fillMaterialType: the row would otherwise write a position
    // where the generator expects a type.
    describeFillLayerRows(p, s.fillLayers, r.fillChoice, "", s.fillBeginColor, s.fillEndColor);
    p.endHeader();
    p.header("Options");
    describeOutputOptionRows(p, s.paletteIterations, s.compressedOutput, s.multifileOutput, s.showResults,
                             s.previewOnly);
    p.endHeader();
    // Called after the "Options" group is closed, because it opens a group of its own.
    describeOptimizationRows(p, s.optimizeMethod, s.targetCount);
}

// Reports the first problem found, in the order of the tests. The size and height rows accept any
// number, so a typed 0 gets as far as this function and is answered with a message instead of
// being changed silently.
const char* validate(const ToolSettings& settings)
{
    const HeightmapToolSettings& s = static_cast<const HeightmapToolRecord&>(settings).s;
    if (s.heightMapPath.isEmpty())
        return "No input-file provided";
    if (s.sizeX < 1 || s.sizeY < 1)
        return "Size X and Size Y must be at least 1";
    if (s.maxHeight < 1)
        return "Max height must be at least 1";
    // The fill row gives these limits but does not clamp to them, so they are tested again. Both 0
    // and kMaxFillLayers are allowed. The 256 in the message is plain text and must be edited if
    // the constant changes.
    if (s.fillLayers < 0 || s.fillLayers > kMaxFillLayers)
        return "Num layers must be between 0 and 256";
    return checkOutputPath(s.outputPath, s.previewOnly);
}

bool run(ToolSettings& settings, ToolResult& result, VoxFeedback* feedback)
{
    auto& r = static_cast<HeightmapToolRecord&>(settings);
    // Both choices are converted before the generator starts. If this were skipped, it would work
    // with the material types stored earlier and ignore what the user picked in the two rows. A
    // choice outside the list becomes kMaterialTypeNone.
    r.s.grassMaterial.materialType = materialTypeOfChoice(r.grassChoice);
    r.s.fillMaterialType = materialTypeOfChoice(r.fillChoice);
    ShapeStats stats;
    GeneratedScene preview;
    bool ok = runHeightmapTool(r.s, &stats, &preview, feedback);
    // Copied even when the run failed, so the numbers alone do not prove that a terrain was made.
    result.totalVolume = stats.totalVolume;
    result.shapeCount = stats.shapeCount;
    // Does nothing if the run kept no grid. Otherwise it empties the local preview scene, so this
    // has to be the last use of it.
    takePreview(preview, result, r.s.outputPath, r.s.heightMapPath);
    return ok;
}

// Called through the action table, where it follows the run function, so the choice is read from
// the settings of this tab.
bool showResults(const ToolSettings& settings)
{
    return static_cast<const HeightmapToolRecord&>(settings).s.showResults;
}
}  // namespace

const ToolDescription& heightmapTool()
{
    // Created once, on the first call. The callbacks cast to HeightmapToolRecord without a check,
    // so the type given to createSettings here must stay the same as theirs.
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
