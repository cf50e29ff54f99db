/*
 * Adds the parameter rows that several generator tabs have in common, and does the small
 * conversions before and after their runs. The row functions bind to the caller's variables by
 * reference, so those must live as long as the rows do. Material rows hold a position in the
 * display list, which a tab turns into a material type before it starts its generator. After the
 * run, takePreview hands a scene that was kept in memory to the job's result and derives the image
 * path for it.
 */
#include "app/tools/GeneratorToolSupport.h"

#include "generators/HeightmapTool.h"
#include "processing/Palette.h"
#include "render/PreviewScene.h"

#include <algorithm>
#include <utility>

// Opens and closes its own group, so it is called between the caller's groups. The method variable
// receives the position of the text, 0 for "Terrain Split" up to 2 for "Model", so reordering the
// texts changes what a stored number means.
void describeOptimizationRows(ToolParamList& p, int32_t& method, int32_t& targetCount)
{
    p.header("Optimization");
    p.options(method, "Method",
              "Optimizing type. 'Model' is slowest but is good for smaller models(like buildings) to detect details. "
              "'Terrain' is faster and can be used on bigger models like terrains etc",
              {"Terrain Split", "Terrain Uniform", "Model"})
        .cli("method");
    p.integer(targetCount, "Target Count", "The number of shapes the optimize process will try to achieve", 0, 100000,
              true)
        .cli("target-count");
    p.endHeader();
}

// The texts are filled in from kMaterialTypeDisplayOrder, the table both conversion functions
// below index, so a position means the same type in all three. The row is returned so that the
// caller can add its own command-line name.
ToolParam& materialTypeRow(ToolParamList& p, int32_t& choice, const char* label, const char* help)
{
    ToolParam& row = p.options(choice, label, help, {});
    for (uint8_t type : kMaterialTypeDisplayOrder)
        row.options.push_back(materialTypeInfo(type).displayName);
    return row;
}

// The range is tested before the table is read, so a choice of -1 or one equal to
// kMaterialTypeCount gives kMaterialTypeNone instead of reading outside the table.
uint8_t materialTypeOfChoice(int32_t choice)
{
    return choice >= 0 && choice < kMaterialTypeCount ? kMaterialTypeDisplayOrder[choice] : (uint8_t)kMaterialTypeNone;
}

// The reverse lookup, by linear search. A type that is not in the table gives 0, which is still a
// valid row position but converts back to the first listed type, not to the one passed in.
int32_t choiceOfMaterialType(int type)
{
    for (int i = 0; i < kMaterialTypeCount; ++i)
        if (kMaterialTypeDisplayOrder[i] == type)
            return i;
    return 0;
}

void describeMipRows(ToolParamList& p, FilterType& filter, float& bias, const char* biasHelp, float biasRange,
                     const char* filterCli, const char* biasCli)
{
    // The row writes an int32_t through the cast below, straight into the enum variable. With a
    // smaller enum type that write would run into the memory next to it, so a size change stops
    // the build.
    static_assert(sizeof(FilterType) == sizeof(int32_t), "filters are bound as option indices");
    ToolParam& row = p.options(reinterpret_cast<int32_t&>(filter), "Filter", "", {});
    // Texts are added in enum order starting at 0, so the stored position is itself the FilterType
    // value and needs no conversion.
    for (int f = 0; f < kFilterTypeCount; ++f)
        row.options.push_back(filterTypeName((FilterType)f));
    row.cli(filterCli);
    p.real(bias, "Mip bias", biasHelp, -biasRange, biasRange).cli(biasCli);
}

// The struct holds references, so although it is passed as const the rows still edit the caller's
// fields. Material is again a list position that the caller has to convert before its run.
void describeGrassRows(ToolParamList& p, const GrassRowFields& f)
{
    p.openFile(f.densityPath, kOpenImageFilter, "DensityMap file", "File defining grass density").cli("grass-density");
    p.boolean(f.normalizeDensity, "Normalize DensityMap", "Normalizes input texture to contain normalized values")
        .cli("normalize-grass-density");
    p.openFile(f.heightPath, kOpenImageFilter, "HeightMap file", "File defining grass height").cli("grass-height");
    p.boolean(f.normalizeHeight, "Normalize HeightMap", "").cli("normalize-grass-height");
    p.openFile(f.colorPath, kOpenImageFilter, "ColorMap file", "Optional grass colormap to override colors with")
        .cli("grass-color");
    p.integer(f.maxHeight, "Max height",
              "Grass height expressed in voxel-units. This value is multiplied with the texture to get the final height",
              0, 255, true)
        .cli("grass-max-height");
    // The lower bound is above zero, so the row's range does not include a density of 0.
    p.real(f.maxDensity, "Max density",
           "Grass density, this value is also affected by the texture. Increase this value to get a more dense result",
           0.01f, 1.0f)
        .cli("grass-max-density");
    p.integer(f.colorRows, "Num colors rows", "", 0, 31, true).cli("grass-color-rows");
    materialTypeRow(p, f.materialChoice, "Material", "Material this grass will use, often 'unphysical'")
        .cli("grass-material");
}

void describeSnowRows(ToolParamList& p, float& coverage, float& spread, float& pitch, float& yaw, bool& extraOnSides)
{
    p.real(coverage, "Coverage", "", 0, 1).cli("snow-coverage");
    p.real(spread, "Spread Angle", "", 0, 45).cli("snow-spread");
    p.real(pitch, "Snow Pitch", "Snow pitch, 0=horizon, 90=zenith", 0, 90).cli("snow-pitch");
    p.real(yaw, "Snow Yaw", "Snow yaw, 0=north", -360, 360).cli("snow-yaw");
    p.boolean(extraOnSides, "Extra on sides", "Adds extra snow on each side of a covered voxel")
        .cli("snow-extra-on-sides");
}

void describeOutputOptionRows(ToolParamList& p, int32_t& iterations, bool& compressed, bool& multifile,
                              bool& showResults, bool& previewOnly)
{
    p.integer(iterations, "Palette iterations", "Higher value gives more accurate results but takes more time", 0,
              1000, true)
        .cli("palette-iterations");
    p.boolean(compressed, "Compressed output",
              "Use compressed output, this will zip-compress the data and add new vox-file chunks to the file. These "
              "are custom chunks not compatible with MagicaVoxel")
        .cli("compress");
    p.boolean(multifile, "Multifile output",
              "Split up huge scene in multiple vox-files to be able to be used in MagicaVoxel")
        .cli("multifile");
    p.boolean(showResults, "Show results", "Popup showing results").cli("show-results");
    p.boolean(previewOnly, "Preview only", "Preview without saving").cli("preview-only");
}

// The colours are taken as references to arrays of exactly three bytes, so passing an array of
// another size does not compile. The layer row gives its bounds without the clamp argument used by
// other integer rows, so a caller should check the value itself.
void describeFillLayerRows(ToolParamList& p, int32_t& layers, int32_t& materialChoice, const char* materialHelp,
                           uint8_t (&begin)[3], uint8_t (&end)[3])
{
    p.integer(layers, "Num layers",
              "Number of, one voxel thick, layers to fill interior with. For example if you set it to '3' it will fill "
              "the inside of the model with three layers of voxels",
              0, kMaxFillLayers)
        .cli("fill-layers");
    materialTypeRow(p, materialChoice, "Material", materialHelp).cli("fill-material");
    p.color(begin, "Beg-color", "The colors used for fill layers will be generated between this value and 'Fill end-color'")
        .cli("fill-begin-color");
    p.color(end, "End-color", "The colors used for fill layers will be generated between 'Fill beg-color' and this value")
        .cli("fill-end-color");
}

std::initializer_list<const char*> pbrTypeOptions()
{
    // An initializer_list does not own its elements. Being static, this one keeps its array alive,
    // and the returned copy may point to it; with a plain local the caller would get a dangling
    // list.
    static const std::initializer_list<const char*> options = {"None", "Normal", "Glass", "Emissive"};
    return options;
}

void takePreview(GeneratedScene& scene, ToolResult& result, const TString& output, const TString& input)
{
    // A run that left no grid in memory has nothing to show. Result is then untouched, so callers
    // can call this after every run without testing for preview mode.
    if (!scene.grid.data)
        return;
    auto preview = std::make_shared<PreviewScene>();
    // Half the size in whole numbers: a grid 101 wide gets origin 50. The sizes are read before
    // the grid is moved out below.
    preview->origin[0] = (int32_t)(scene.grid.sizeX / 2);
    preview->origin[1] = (int32_t)(scene.grid.sizeY / 2);
    // The voxel data is handed over, not copied, so the caller's scene must not be used as a full
    // scene afterwards. The palette is copied.
    preview->grid = std::move(scene.grid);
    preview->palette = scene.palette;
    result.preview = preview;
    const TString& base = output.isEmpty() ? input : output;
    int dot = base.findLast(".");
    // Either kind of slash may separate folders, so the later one counts. A dot before it belongs
    // to a folder: in "out.v1/scene" the dot is at 3 and the slash at 6, so nothing is cut off.
    int slash = std::max(base.findLast("/"), base.findLast("\\"));
    TString stem = dot > slash ? TString(base.c_str(), (size_t)dot) : base;
    // Without an output path the name comes from the input, which may itself be a PNG. The suffix
    // turns "maps/h.png" into "maps/h_preview.png"; without it the preview path would be the input
    // image.
    if (output.isEmpty())
        stem += "_preview";
    stem += ".png";
    result.previewPath = stem;
}

// Returns nullptr when the run may start. A preview needs no output path, since takePreview can
// name its image after the input.
const char* checkOutputPath(const TString& output, bool previewOnly)
{
    if (output.isEmpty() && !previewOnly)
        return "No output-file provided";
    return nullptr;
}
