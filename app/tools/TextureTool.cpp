// The "Texture" tab and `quarrow texture`: images into voxel slabs, one
// .vox file per image.
#include "app/tools/GeneratorToolSupport.h"
#include "generators/TextureTool.h"

namespace
{
// The material type exists twice: as a list position in materialChoice, which the row edits, and
// inside s. The position wins, because run() writes it over the type, so a type set only in s
// would not last.
struct TextureToolRecord : ToolSettings
{
    TextureToolSettings s;
    int32_t materialChoice = 0;
    QX_TOOL_SETTINGS(TextureToolRecord)
};

// Binds the rows straight to the record. No row's text is derived from another value, so this tool
// registers no function for changes, and the material position is translated only in run().
void describe(ToolSettings& settings, ToolParamList& p)
{
    auto& r = static_cast<TextureToolRecord&>(settings);
    TextureToolSettings& s = r.s;
    p.header("Input");
    p.openFiles(s.images, kImageExtensions, "Images", "Single or multiselection")
        .cli("images")
        .asPositional();
    // Neither width nor height is given a range here, so validate() has to catch negative values
    // and the case where both are zero.
    p.integer(s.width, "Width of texture in voxels",
              "If you set this to zero it will be calculated using the height and ratio of source texture")
        .cli("width");
    p.integer(s.height, "Height of texture in voxels",
              "If you set this to zero it will be calculated using the width and ratio of source texture")
        .cli("height");
    p.endHeader();
    p.header("Mipmap generation");
    // The limit of 8.0f and the range in the help text are separate arguments and must be changed
    // together.
    describeMipRows(p, s.filter, s.mipBias, "[-8.0,8.0] range", 8.0f, "filter", "mip-bias");
    p.endHeader();
    p.header("Material");
    p.boolean(s.fixedIndexPalette, "Use fixed-index palette", "").cli("fixed-index-palette");
    materialTypeRow(p, r.materialChoice, "Material", "").cli("material");
    p.integer(s.material.colorRows, "Num colors rows", "", 0, 31, true).cli("color-rows");
    p.byte(s.alphaThreshold, "Transparency clip-value",
           "Colormap-alpha threshold(0-255). Samples below this value are treated as transparent. 0=opaque")
        .cli("alpha-clip");
    p.openFile(s.paletteVoxPath, kOpenVoxFilter, "Use palette from vox", "Vox-file to open").cli("palette-vox");
    p.byte(s.material.tonesBalance, "Tones-color balance", "0=max tones(default), 255=more color less tones")
        .cli("tones-balance");
    // This group sits inside the Material group, so its own endHeader() is followed by a second
    // one that closes the outer group.
    p.header("Pbr");
    p.options(s.material.pbrType, "Type", "", pbrTypeOptions()).cli("pbr-type");
    p.real(s.material.metalness, "Metalness", "", 0, 1).cli("metalness");
    p.real(s.material.roughness, "Roughness", "", 0, 1).cli("roughness");
    p.real(s.material.emissivity, "Emissivity", "", 0, 100).cli("emissivity");
    p.endHeader();
    p.endHeader();
    p.header("Displacement");
    p.openFile(s.displacementPath, kOpenImageFilter, "File", "PNG/TGA file containing normalized displacement-values")
        .cli("displacement");
    p.boolean(s.normalizeDisplacement, "Normalize Map",
              "Normalizes input texture to contain normalized values (0-255) or (-128,127) for signed input")
        .cli("normalize-displacement");
    p.boolean(s.displacementSigned, "Signed Map",
              "If dispheight should be treated as signed. This will cause dispheight to be treated as "
              "normalized[-1,1] so pure black means -1 and pure white means 1. Negative values will create cavity "
              "and positive displacement. OBS for 'Signed displacement' you need the mesh to be 'closed' but with "
              "transparency you can discard those parts not needed.")
        .cli("signed-displacement");
    p.integer(s.maxHeight, "Max height",
              "Scale to apply to the dispheight, expressed in voxel-units. For unsigned displacement-map(0-255) "
              "height spans between (0,dispheight). For signed dispmap(-128,127) height spans between "
              "(-dispheight,dispheight).",
              0, 4096, true)
        .cli("max-height");
    p.endHeader();
    p.header("Options");
    p.integer(s.paletteIterations, "Palette iterations",
              "Higher value gives more accurate results but takes more time", 0, 1000, true)
        .cli("palette-iterations");
    p.boolean(s.pointSampling, "Use point sampling", "Use point sampling, instead of linear, during voxelization")
        .cli("point-sampling");
    p.boolean(s.showResults, "Show results", "Popup showing results").cli("show-results");
    p.boolean(s.previewOnly, "Preview only", "Preview without saving").cli("preview-only");
    p.endHeader();
    p.header("Output");
    p.saveFile(s.outputPath, kSaveVoxFilter, "Vox file", "Output file").cli("output");
    p.endHeader();
}

// Returns the first problem found, or null when there is none. Width -1 with height 0 is reported
// as negative, because that check comes before the one for two zeros.
const char* validate(const ToolSettings& settings)
{
    const TextureToolSettings& s = static_cast<const TextureToolRecord&>(settings).s;
    if (s.images.isEmpty())
        return "No input-file provided";
    if (s.width < 0 || s.height < 0)
        return "The width and height of the texture must not be negative";
    // One zero is allowed and asks for that side to be worked out from the image's ratio, so width
    // 0 with height 64 passes. Two zeros leave nothing to work from.
    if (s.width == 0 && s.height == 0)
        return "At least one of (width, height) must be non-zero";
    return nullptr;
}

// Runs the job on the record's own settings, then copies its counts and preview into result. This
// happens even when the job fails, so callers must go by the return value.
bool run(ToolSettings& settings, ToolResult& result, VoxFeedback* feedback)
{
    auto& r = static_cast<TextureToolRecord&>(settings);
    // Must come before the job, which gets only r.s and so cannot see the position the row has
    // edited.
    r.s.material.materialType = materialTypeOfChoice(r.materialChoice);
    ShapeStats stats;
    GeneratedScene preview;
    bool ok = runTextureTool(r.s, &stats, &preview, feedback);
    result.totalVolume = stats.totalVolume;
    result.shapeCount = stats.shapeCount;
    // Several images may have been chosen, and the last one's path is passed along as the source.
    // The check for an empty list keeps last() from being called without an element, even if run()
    // is entered without validate().
    takePreview(preview, result, r.s.outputPath, r.s.images.isEmpty() ? TString() : r.s.images.last());
    return ok;
}

bool showResults(const ToolSettings& settings)
{
    return static_cast<const TextureToolRecord&>(settings).s.showResults;
}
}  // namespace

// The description is built on the first call and shared afterwards. It carries functions and names
// only, while each set of values lives in a record made by createSettings.
const ToolDescription& textureTool()
{
    static const ToolDescription tool = {
        "Texture",
        "texture",
        &createSettings<TextureToolRecord>,
        &describe,
        {
            {"Generate Vox", "texture", "turn images into voxel slabs, one .vox file per image", &validate, &run, true,
             &showResults},
        },
    };
    return tool;
}
