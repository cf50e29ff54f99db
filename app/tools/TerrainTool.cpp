/*
 * Binds the terrain generator's settings to rows shared by a window tab and a command, and passes
 * them to the job. Material and fill rows edit list positions kept beside the settings, so both
 * forms must stay in step: describe() reads positions from the settings, while changed(), run()
 * and the export write them back first. changed() also measures the mesh again when its file,
 * scale or axes change, and leaves warnings in the record. validate() reports a refused settings
 * file or target count, and run() settles dependent options before it exports or generates.
 */
#include "app/tools/TerrainTool.h"

#include "app/tools/GeneratorToolSupport.h"
#include "core/VoxFeedback.h"
#include "generators/ModelTool.h"
#include "generators/TerrainTool.h"
#include "generators/Voxelizer.h"
#include "io/Mesh.h"
#include "processing/Palette.h"

#include <algorithm>
#include <cmath>

// The tool description keeps the address of this hook, not its value, so it can be filled before
// or after the first call of terrainTool().
ToolPageHook terrainPage;

namespace
{
using L = TerrainLimits;

// Indexed like s.channels, r.channelChoice and kChannelCli, from 0 for red to 3 for alpha. A new
// order here must be made in all of them, or a row would edit another channel than its title says.
const char* const kChannelNames[4] = {"Red-Channel", "Green-Channel", "Blue-Channel", "Alpha-Channel"};

// The command-line names of each channel's rows.
const char* const kChannelCli[4][7] = {
    {"red-material", "red-rows", "red-tones", "red-pbr", "red-metalness", "red-roughness", "red-emissivity"},
    {"green-material", "green-rows", "green-tones", "green-pbr", "green-metalness", "green-roughness", "green-emissivity"},
    {"blue-material", "blue-rows", "blue-tones", "blue-pbr", "blue-metalness", "blue-roughness", "blue-emissivity"},
    {"alpha-material", "alpha-rows", "alpha-tones", "alpha-pbr", "alpha-metalness", "alpha-roughness", "alpha-emissivity"},
};

// Option positions from the settings (after a reset or an import).
void choicesFromSettings(TerrainToolRecord& r)
{
    // The rows edit a position in a list while the settings hold a material type, so each type is
    // looked up here. A choice not yet copied back by settingsFromChoices() is overwritten.
    for (int i = 0; i < 4; ++i)
        r.channelChoice[i] = choiceOfMaterialType(r.s.channels[i].materialType);
    r.grassChoice = choiceOfMaterialType(r.s.grassMaterialType);
    // Unlike the materials, the fill type's enum value serves directly as the position, so the
    // list None, FloodFill, RasterFill in describe() must keep the order of the enum.
    r.fillChoice = r.s.fillType();
    r.fillMaterialChoice = choiceOfMaterialType(r.s.fillMaterialType);
    r.solidChoice = choiceOfMaterialType(r.s.solidFillMaterialType);
}

// The settings from the option positions (before anything reads them).
void settingsFromChoices(TerrainToolRecord& r)
{
    for (int i = 0; i < 4; ++i)
        r.s.channels[i].materialType = materialTypeOfChoice(r.channelChoice[i]);
    r.s.grassMaterialType = materialTypeOfChoice(r.grassChoice);
    // The clamp keeps the cast within the three listed fill types: a position of 5 becomes 2, and
    // -1 becomes 0. A further fill type needs this bound raised along with the option list.
    r.s.setFillType((TerrainFillType)std::clamp(r.fillChoice, 0, 2));
    r.s.fillMaterialType = materialTypeOfChoice(r.fillMaterialChoice);
    r.s.solidFillMaterialType = materialTypeOfChoice(r.solidChoice);
}

// Places the channels in a scratch palette layout and asks it how many rows are used and free. The
// settings are only read.
TString rowsTitleOf(const TerrainToolSettings& s)
{
    PaletteLayout layout;
    layout.fixedIndex = s.fixedIndexPalette;
    // A channel without a material is left out, so its colorRows value does not count even when it
    // is above zero.
    for (const TerrainMaterial& m : s.channels)
        if (m.materialType != kMaterialTypeNone)
            layout.place(m);
    return colorRowsTitle(layout.usedRows(), layout.freeRows(), false);
}

// "Size in voxels" of the chosen mesh, whether it is closed, and the NaN
// warning.
void inspectMesh(TerrainToolRecord& r)
{
    // These values stand when no mesh is chosen or the file cannot be read. Counting such a mesh
    // as closed keeps changed() from warning about a shape that was never examined.
    r.sizeText = "X=0, Y=0, Z=0";
    r.meshClosed = true;
    if (r.s.meshPath.isEmpty())
        return;
    Mesh mesh;
    int result = loadObj(r.s.meshPath.c_str(), r.s.uniformScale, r.s.swapYZ, false, mesh);
    if (result == kObjUnreadable)
        return;
    // A file with invalid numbers is still measured from its finite coordinates. The warning only
    // waits in the record, and a mesh without such numbers does not clear one that is already
    // there.
    if (result == kObjNaN)
        r.pendingWarning = "File contained invalid numbers(NaN)";
    // The box starts inside out, so the first finite coordinate on an axis sets both of its ends.
    // An axis without one keeps an extent of minus infinity, which ends as size 0 below.
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    // Coordinates are tested one by one, so a vertex with an invalid x still widens the box in y
    // and z.
    for (const TVec3& p : mesh.positions)
        for (int a = 0; a < 3; ++a)
            if (std::isfinite(p[a]))
            {
                lo[a] = std::min(lo[a], (double)p[a]);
                hi[a] = std::max(hi[a], (double)p[a]);
            }
    int size[3] = {0, 0, 0};
    for (int a = 0; a < 3; ++a)
    {
        // One voxel is 0.1 mesh units and a part of a voxel counts as a whole one: an extent of
        // 2.55 gives 25.5 and so 26. A flat axis gives 0.
        double cells = std::ceil((hi[a] - lo[a]) / 0.1);
        // Casting an out-of-range double to int is undefined, so infinite, negative and huge
        // values become 0 first. The bound of 2e9 lies just below the largest 32-bit int,
        // 2147483647.
        size[a] = std::isfinite(cells) && cells >= 0 && cells < 2e9 ? (int)cells : 0;
    }
    r.sizeText = TString::format("X=%i, Y=%i, Z=%i", size[0], size[1], size[2]);
    // Kept in the record so that changed() can warn when a fill is switched on without loading the
    // mesh again.
    r.meshClosed = isClosedMesh(mesh, -1);
}

// Binds rows to fields of the record, and changed() later recognises a row by the address of its
// field. This also writes to the record: positions and rowsTitle are derived anew, so an edited
// choice must have reached the settings before the rows are described again.
void describe(ToolSettings& settings, ToolParamList& p)
{
    auto& r = static_cast<TerrainToolRecord&>(settings);
    TerrainToolSettings& s = r.s;
    choicesFromSettings(r);
    // Read first, so that every option after it overrides the file.
    int file = p.header("Settings file");
    // header() returns the index of the new group, through which its flags and help text are set
    // afterwards.
    p[file].inWindow = false;
    p.openFile(r.settingsFile, kSettingsFilter, "Settings file",
               "Settings file written by the Terrain tab's 'Export...' (or --export-settings) to start from; the "
               "options given with it override its values")
        .cli("settings")
        .commandLineOnly();
    p.saveFile(r.exportFile, kSettingsFilter, "Export settings",
               "Write the settings this command would use to this file; without an output file nothing else is done")
        .cli("export-settings")
        .commandLineOnly();
    p.endHeader();

    p.header("Input mesh");
    p.openFile(s.meshPath, kOpenObjFilter, "Input file", "Input OBJ-file, loads a single mesh").cli("mesh");
    p.boolean(s.swapYZ, "Swap YZ",
              "Swap if necessary to use MagicaVoxel coordinate system(Z=up). Some OBJ-exporters, like Blender, has "
              "default Y=up")
        .cli("swap-yz");
    p.real(s.uniformScale, "Uniform scale", "Uniform scaling factor", L::kMinScale, L::kMaxScale, 4).cli("scale");
    p.info(r.sizeText, "Size in voxels", "Size expressed in voxels");
    p.endHeader();

    p.header("Input heightmap");
    p.openFile(s.heightMapPath, kOpenImageFilter, "Input file",
               "PNG heightmap, you can use either 8 or 16 bit format. Values are normalized(0-1) before user-size is "
               "applied, so always use the entire range(0-255) for 8-bit and (0-65535) for 16-bit. Black means zero "
               "height and pure white means full height")
        .cli("heightmap");
    p.boolean(s.normalizeHeightMap, "Normalize HeightMap", "Normalizes texture-input values to full range")
        .cli("normalize-heightmap");
    p.saveFile(s.outputMeshPath, kSaveObjFilter, "Save generated mesh", "Output OBJ-file, saves the generated mesh to file")
        .cli("save-mesh");
    p.integer(s.meshResolution, "Mesh resolution",
              "To voxelize the heightmap a mesh is first generated. This value defines the distance between vertices "
              "in the mesh, in voxels. Lower value picks up more details but generates more mesh-triangles",
              0, L::kMaxSize, true)
        .cli("mesh-resolution");
    // This group sits inside the heightmap group, hence the two endHeader() calls after its rows.
    // Leaving one out would nest all the later groups one level too deep.
    int size = p.header("Size");
    p[size].help = "Size of terrain in voxels. The generated maximum height is set in the Z field of below";
    // Not clamped from below: sizes of 1 and less must reach the job's message.
    p.integer(s.sizeX, "X", "", 0, L::kMaxSize).clampOnlyAbove().cli("size-x");
    p.integer(s.sizeY, "Y", "", 0, L::kMaxSize).clampOnlyAbove().cli("size-y");
    p.integer(s.sizeZ, "Z", "", 0, L::kMaxSize, true).cli("size-z");
    p.endHeader();
    p.endHeader();

    p.header("Output vox");
    p.saveFile(s.outputPath, kSaveVoxFilter, "Vox file", "Output file").cli("output");
    p.endHeader();

    p.header("Color");
    p.openFile(s.colorMapPath, kOpenImageFilter, "ColorMap file",
               "Diffuse colormap. Alpha channel can be used as transparency together with 'Transparency clip-value' "
               "below in 'options'")
        .cli("color-map");
    p.integer(s.defaultIndex, "Default index", "Index in palette to use when no colormap is provided", 0,
              L::kMaxDefaultIndex, true)
        .cli("default-index");
    p.color(s.defaultColor, "Default color", "Color that will be set at default-index").cli("default-color");
    p.integer(s.transparencyClip, "Transparency clip-value",
              "Colormap-alpha threshold(0-255). Samples below this value are treated as transparent. 0=opaque", 0, 255,
              true)
        .cli("transparency-clip");
    p.header("Mipmap generation");
    // The range in the help text and the limit L::kMipBias are separate arguments, so a change to
    // the limit needs the text changed as well.
    describeMipRows(p, s.colorFilter, s.colorMipBias, "[-2.0,2.0] range", L::kMipBias, "filter", "mip-bias");
    p.endHeader();
    p.endHeader();

    // The title depends on the channels' materials and row counts and on the fixed palette, which
    // is why changed() returns true for exactly those rows in its last checks.
    r.rowsTitle = rowsTitleOf(s);
    p.header(r.rowsTitle.c_str());
    p.openFile(s.materialMapPath, kOpenImageFilter, "MaterialMap file",
               "PNG/TGA file that contains three channels with material definitions")
        .cli("material-map");
    p.boolean(s.fixedIndexPalette, "Use fixed-index palette", "").cli("fixed-palette");
    for (int i = 0; i < 4; ++i)
    {
        TerrainMaterial& m = s.channels[i];
        int group = p.header(kChannelNames[i]);
        p[group].help = i == 0 ? "Material that red-channel should be treated as"
                      : i == 1 ? "Material that green-channel should be treated as"
                      : i == 2 ? "Material that blue-channel should be treated as"
                               : "Material that alpha-channel should be treated as";
        // The columns follow the order of the row calls below, from names[0] for the material to
        // names[6] for emissivity. For i = 2, names[1] is "blue-rows".
        const char* const* names = kChannelCli[i];
        materialTypeRow(p, r.channelChoice[i], "Material", "").cli(names[0]);
        p.integer(m.colorRows, "Num color rows", "", 0, L::kMaxColorRows, true).cli(names[1]);
        p.byte(m.tonesBalance, "Tones-color balance", "0=max tones(default), 255=more color less tones")
            .cli(names[2]);
        p.header("Pbr");
        p.options(m.pbrType, "Type", "", pbrTypeOptions()).cli(names[3]);
        p.real(m.metalness, "Metalness", "", 0, 1).cli(names[4]);
        p.real(m.roughness, "Roughness", "", 0, 1).cli(names[5]);
        p.real(m.emissivity, "Emissivity", "", 0, L::kMaxEmissivity).cli(names[6]);
        p.endHeader();
        p.endHeader();
    }
    p.endHeader();

    p.header("Displacement");
    p.openFile(s.displacementPath, kOpenImageFilter, "DisplacementMap file",
               "PNG/TGA file containing normalized displacement-values")
        .cli("displacement-map");
    p.boolean(s.normalizeDisplacement, "Normalize DisplacementMap",
              "Normalizes input texture to contain normalized values (0-255) or (-128,127) for signed input")
        .cli("normalize-displacement");
    p.boolean(s.displacementSigned, "Signed DisplacementMap",
              "If dispheight should be treated as signed. This will cause dispheight to be treated as normalized[-1,1] "
              "so pure black means -1 and pure white means 1. Negative values will create cavity and positive "
              "displacement. OBS for 'Signed displacement' you need the mesh to be 'closed' but with transparency you "
              "can discard those parts not needed.")
        .cli("signed-displacement");
    p.integer(s.displacementHeight, "Max height",
              "Scale to apply to the dispheight, expressed in voxel-units. For unsigned displacement-map(0-255) height "
              "spans between (0,dispheight). For signed dispmap(-128,127) height spans between "
              "(-dispheight,dispheight).",
              0, L::kMaxDepth, true)
        .cli("displacement-height");
    p.endHeader();

    int soil = p.header("Soil");
    p[soil].help = "Optional thickness of 'soil'. Displacement-option above affects the 'bedrock' shape, but this "
                   "option controls the thickness of soil above it, like gravel pile";
    p.openFile(s.soilMapPath, kOpenImageFilter, "SoilMap file",
               "PNG/TGA file containing normalized(0-1) values defining thickness of soil above bedrock. Can be used "
               "to create gravel piles etc")
        .cli("soil-map");
    p.boolean(s.normalizeSoil, "Normalize SoilMap", "Normalizes input texture to contain normalized values (0-255)")
        .cli("normalize-soil");
    p.integer(s.soilDepth, "Max thickness",
              "Thickness expressed in voxel-units. This value will be multiplied with texture to get final thickness",
              0, L::kMaxDepth, true)
        .cli("soil-depth");
    p.endHeader();

    p.header("Grass");
    // The members are filled by position. Two paths or two flags swapped in this list would still
    // compile, but their rows would edit the wrong setting.
    describeGrassRows(p, GrassRowFields{s.grassDensityPath, s.normalizeGrassDensity, s.grassHeightPath,
                                        s.normalizeGrassHeight, s.grassColorPath, s.grassMaxHeight, s.grassMaxDensity,
                                        s.grassColorRows, r.grassChoice});
    p.integer(s.grassGroundBlend, "Ground blend(0-100)",
              "How much of ground color to blend with\n0=colors picked from GrassColorMap, 100=colors picked from "
              "grounds colors",
              0, 100, true)
        .cli("grass-ground-blend");
    p.endHeader();

    p.header("Snow generation");
    describeSnowRows(p, s.snowCoverage, s.snowSpreadAngle, s.snowPitch, s.snowYaw, s.snowExtraOnSides);
    p.endHeader();

    p.header("Solid Fill");
    p.boolean(s.solidFill, "Enable",
              "Use solidfill. This will fill entire object with a 'flood-filling' method, that means the mesh needs "
              "to be closed/watertight with no transparency")
        .cli("solid-fill");
    materialTypeRow(p, r.solidChoice, "Filling material", "").cli("solid-fill-material");
    p.endHeader();

    p.header("Bedrock generation");
    p.options(r.fillChoice, "Fill types",
              "Different fill methods. 'FloodFill' works best for terrains but mesh needs to be closed/watertight, "
              "this method doesn't leave missing 'holes'. 'RasterFill' can be used for open meshes but can sometimes "
              "miss voxels in sharp corners",
              {"None", "FloodFill", "RasterFill"})
        .cli("fill-type");
    describeFillLayerRows(p, s.fillLayerCount, r.fillMaterialChoice,
                          "Palette range defining the material to be used. Filling process will try to match the "
                          "terraincolor with these colors in order to create variations in the bedrock",
                          s.fillBeginColor, s.fillEndColor);
    p.endHeader();

    p.header("Trimming");
    p.integer(s.trimNegX, "Trim NegX", "Trim number of voxels from negative-x side", 0, L::kMaxTrim, true)
        .cli("trim-neg-x");
    p.integer(s.trimPosX, "Trim PosX", "Trim number of voxels from positive-x side", 0, L::kMaxTrim, true)
        .cli("trim-pos-x");
    p.integer(s.trimNegY, "Trim NegY", "Trim number of voxels from negative-y side", 0, L::kMaxTrim, true)
        .cli("trim-neg-y");
    p.integer(s.trimPosY, "Trim PosY", "Trim number of voxels from positive-y side", 0, L::kMaxTrim, true)
        .cli("trim-pos-y");
    p.integer(s.trimNegZ, "Trim NegZ", "Trim number of voxels from negative-z side", 0, L::kMaxTrim, true)
        .cli("trim-neg-z");
    p.integer(s.trimPosZ, "Trim PosZ", "Trim number of voxels from positive-z side", 0, L::kMaxTrim, true)
        .cli("trim-pos-z");
    p.endHeader();

    p.header("Options");
    describeOutputOptionRows(p, s.paletteIterations, s.compressedOutput, s.multifileOutput, s.showResults,
                             s.previewOnly);
    p.endHeader();
    // The target count doubles as the on/off switch: run() derives optimizeScene from it, so there
    // is no separate row for that flag here.
    describeOptimizationRows(p, s.optimizeMethod, s.targetCount);
}

// Returns true when an edit reaches beyond its own row, to a title, the mesh size, a warning or
// the whole set of values. An edit that matches no check returns false.
bool changed(ToolSettings& settings, const ToolParam& row)
{
    auto& r = static_cast<TerrainToolRecord&>(settings);
    TerrainToolSettings& s = r.s;
    // Must come before the checks: the flood fill check reads s.fillType(), which would still hold
    // the old type. describe() would also replace the new choice with the old setting.
    settingsFromChoices(r);
    if (row.field == &r.settingsFile)
    {
        // Options given with the file override it; the file starts from the
        // defaults.
        TerrainToolRecord fresh;
        TString message;
        // Replaces every setting, including those edited earlier. An empty path therefore gives
        // plain defaults and clears the error.
        r.s = fresh.s;
        if (!r.settingsFile.isEmpty() && !importTerrainSettings(r.s, r.settingsFile.c_str(), &message))
            r.settingsError = TString::format("Cannot import settings file '%s': %s", r.settingsFile.c_str(),
                                              message.c_str());
        else
            r.settingsError = "";
        // The mesh path, scale and axis swap may all have changed with the file, so the size and
        // the closed flag are worked out again.
        inspectMesh(r);
        return true;
    }
    if (row.field == &s.meshPath || row.field == &s.uniformScale || row.field == &s.swapYZ)
    {
        inspectMesh(r);
        return true;
    }
    // Warns only when solid fill is switched on for a mesh found to be open. The setting stays on,
    // so this is advice and not a refusal. With a height map alone meshPath is empty and no
    // warning is set.
    if (row.field == &s.solidFill && s.solidFill && !s.meshPath.isEmpty() && !r.meshClosed)
    {
        r.pendingWarning = kMeshNotManifoldMessage;
        return true;
    }
    if (row.field == &r.fillChoice && s.fillType() == kTerrainFillFlood && !s.meshPath.isEmpty() && !r.meshClosed)
    {
        r.pendingWarning = kFloodNotManifoldMessage;
        return true;
    }
    if (row.field == &s.fixedIndexPalette)
        return true;
    for (int i = 0; i < 4; ++i)
        if (row.field == &s.channels[i].colorRows || row.field == &r.channelChoice[i])
            return true;
    return false;
}

// Null means the settings are accepted. The text of an import error belongs to the record, so the
// returned pointer holds only while settingsError is left unchanged.
const char* validate(const ToolSettings& settings)
{
    auto& r = static_cast<const TerrainToolRecord&>(settings);
    if (!r.settingsError.isEmpty())
        return r.settingsError.c_str();
    // run() optimizes from a count of 2 upwards, so 1 would quietly act like 0. It is refused
    // instead.
    if (r.s.targetCount == 1)
        return "Optimize target-count must be zero or larger than one";
    return nullptr;
}

bool run(ToolSettings& settings, ToolResult& result, VoxFeedback* feedback)
{
    auto& r = static_cast<TerrainToolRecord&>(settings);
    settingsFromChoices(r);
    TerrainToolSettings& s = r.s;
    // Derived on each run, so a value of optimizeScene from a settings file has no effect: a
    // target count of 0 gives false and 500 gives true.
    s.optimizeScene = s.targetCount > 1;
    // Fill layers and the solid fill exclude each other; the fill type wins.
    if (s.fillType() != kTerrainFillNone)
        s.solidFill = false;
    // The export follows the steps above, so the file holds the flags as the job would get them,
    // with solidFill already off when a fill type is chosen.
    if (!r.exportFile.isEmpty())
    {
        if (!exportTerrainSettings(s, r.exportFile.c_str()))
            return failWith(feedback, "Failed to write '%s'", r.exportFile.c_str());
        printMessage(feedback, "Settings written to '%s'\n", r.exportFile.c_str());
        // Without an output file or a preview the export is the whole task, and result is left
        // untouched. If either is asked for, generation goes on after the export.
        if (s.outputPath.isEmpty() && !s.previewOnly)
            return true;
    }
    ShapeStats stats;
    GeneratedScene preview;
    bool ok = runTerrainTool(s, &stats, &preview, feedback);
    // The counts are copied whether or not the job succeeded, and only the return value tells the
    // two apart.
    result.totalVolume = stats.totalVolume;
    result.shapeCount = stats.shapeCount;
    // When both inputs are set, the mesh path and not the height map is passed along as the
    // source.
    takePreview(preview, result, s.outputPath, s.meshPath.isEmpty() ? s.heightMapPath : s.meshPath);
    return ok;
}

bool showSummary(const ToolSettings& settings)
{
    auto& s = static_cast<const TerrainToolRecord&>(settings).s;
    return s.showResults && !s.previewOnly;
}
}  // namespace

// Makes a new record usable before describe() has run. Without this, settingsFromChoices() would
// write the type at position 0 over each default material.
TerrainToolRecord::TerrainToolRecord()
{
    choicesFromSettings(*this);
    rowsTitle = rowsTitleOf(s);
}

void resetTerrainRecord(TerrainToolRecord& record)
{
    record.s = TerrainToolSettings();
    // Reads the settings, so it must follow the line that replaces them. Clearing the warning
    // comes afterwards, so that none survives the reset.
    inspectMesh(record);
    record.pendingWarning = "";
    choicesFromSettings(record);
}

// The positions are taken again after the import, or the next settingsFromChoices() would put the
// default materials over the imported ones. The mesh is inspected after the reset has cleared the
// warnings, so one about the imported mesh stays pending. Both steps also run when the import
// fails.
bool importTerrainRecord(TerrainToolRecord& record, const char* path)
{
    resetTerrainRecord(record);
    bool ok = importTerrainSettings(record.s, path);
    choicesFromSettings(record);
    inspectMesh(record);
    return ok;
}

// A row edit may so far have changed only a position, so the positions are written back before the
// settings are saved. This is why the record is not const.
bool exportTerrainRecord(TerrainToolRecord& record, const char* path)
{
    settingsFromChoices(record);
    return exportTerrainSettings(record.s, path);
}

// Built on the first call and shared by later ones. It holds no user values, since those live in
// records made by createSettings.
const ToolDescription& terrainTool()
{
    static const ToolDescription tool = {
        "Terrain",
        "terrain",
        &createSettings<TerrainToolRecord>,
        &describe,
        {
            {"Generate Vox", "terrain",
             "turn a mesh (.obj) or a height map into a terrain .vox scene, optionally from a Terrain settings file "
             "(--settings)",
             &validate, &run, true, &showSummary},
        },
        &changed,
        &terrainPage,
    };
    return tool;
}
