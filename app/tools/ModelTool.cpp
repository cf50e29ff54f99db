// The "Model" tab and `quarrow model`: a textured mesh (.obj or .fbx) into a
// .vox scene. The rows below are the tab's fixed rows; the material list of
// the chosen mesh follows them, and the command line sets the materials with
// --materials (see applyMaterialSettings in generators/ModelTool.h).
#include "app/tools/ToolDescription.h"
#include "character/FbxImport.h"
#include "core/TPath.h"
#include "core/VoxFeedback.h"
#include "generators/ModelTool.h"
#include "generators/PaletteLayout.h"
#include "render/PreviewScene.h"

#include <algorithm>

namespace
{
struct ModelToolSettings : ToolSettings
{
    ModelSettings model;
    int32_t assignment = 0;  // "Materials from source", "User defined materials"
    int32_t userMaterials = 0;
    int32_t fillChoice = 0;  // position of the fill type in the option list
    TString materialText;
    TString sizeText = "X=0, Y=0, Z=0";
    QX_TOOL_SETTINGS(ModelToolSettings)

    ModelToolSettings()
    {
        for (int i = 0; i < kMaterialTypeCount; ++i)
            if (kMaterialTypeDisplayOrder[i] == model.fillMaterialType)
                fillChoice = i;
    }
};

std::vector<const char*> materialTypeNames()
{
    std::vector<const char*> names;
    for (int i = 0; i < kMaterialTypeCount; ++i)
        names.push_back(materialTypeInfo(kMaterialTypeDisplayOrder[i]).displayName);
    return names;
}

const char* const kMaterialTextHelp =
    "Per-material settings: NAME:key=value,...;NAME2:... with * for every material. Keys: rows, type (Rock, Wood, "
    "...), tones, color (r,g,b), fill, overwrite, point, clamp (on/off), pbr (None, Normal, Glass, Emissive), "
    "metalness, roughness, emissivity, filter (mipmap filter), bias, texture";

void describe(ToolSettings& settings, ToolParamList& p)
{
    auto& t = static_cast<ModelToolSettings&>(settings);
    ModelSettings& s = t.model;
    p.header("Input mesh");
    p.openFile(s.input, kOpenMeshFilter, "Input file", "Input mesh-file, loads a single mesh")
        .cli("input")
        .asPositional();
    p.boolean(s.swapYZ, "Swap YZ",
              "Swap if necessary to use MagicaVoxel coordinate system(Z=up). Some OBJ-exporters, like Blender, has "
              "default Y=up")
        .cli("swap-yz");
    p.real(s.uniformScale, "Uniform scale", "Uniform scaling factor").cli("scale");
    p.info(t.sizeText, "Size in voxels", "Size expressed in voxels");
    p.vec3(s.rotation, "Mesh rotation",
           "Rotate input mesh around x, y, z axes(in that order), expressed in degrees")
        .cli("rotation");
    p.endHeader();
    p.header("Materials");
    p.options(t.assignment, "Material assignment", "", {"Materials from source", "User defined materials"})
        .cli("assignment");
    p.text(t.materialText, "Material settings", kMaterialTextHelp).cli("materials");
    p.header("User defined");
    p.integer(t.userMaterials, "Num materials", "", 0, 256).cli("user-materials");
    p.endHeader();
    p.endHeader();
    p.header("Solid Fill");
    p.boolean(s.solidFill, "Enable",
              "Use solidfill. This will fill entire object, mesh needs to be closed/watertight with no transparency")
        .cli("solid-fill");
    int fill = p.count();
    p.options(t.fillChoice, "Filling material", "", {}).cli("fill-material");
    p[fill].options = materialTypeNames();
    p.color(s.fillColor, "Fill color", "Color of the material").cli("fill-color");
    p.endHeader();
    p.header("Options");
    p.integer(s.paletteIterations, "Palette iterations",
              "Higher value gives more accurate results but takes more time", 8, 256, true)
        .cli("palette-iterations");
    p.boolean(s.connectVoxels, "Connect voxels in object",
              "Connect all voxels. This is useful for example in models with voxels only connecting diagonally or "
              "edge-to-edge like in vegetation")
        .cli("connect");
    p.options(s.connectAccuracy, "Connectivity Accuracy",
              "Level of accuracy. 'VeryHigh' is slowest but best. 'High,Medium,Low' are faster but less accurate",
              {"VeryHigh", "High", "Medium", "Low"})
        .cli("connect-accuracy");
    p.real(s.tessellation, "Tesselation factor", "").cli("tessellation");
    p.boolean(s.keepOrigin, "Keep origin", "Keeps the origin of the mesh").cli("keep-origin");
    p.boolean(s.showResults, "Show results", "Popup showing results").cli("show-results");
    p.boolean(s.previewOnly, "Preview only", "Preview without saving").cli("preview");
    p.endHeader();
    p.header("Output vox");
    p.saveFile(s.output, kSaveVoxFilter, "Vox file", "Output file").cli("output");
    p.endHeader();
    p.header("Optimization");
    p.options(s.optimizeMethod, "Method",
              "Optimizing type. 'Model' is slowest but is good for smaller models(like buildings) to detect details. "
              "'Terrain' is faster and can be used on bigger models like terrains etc",
              {"Terrain Uniform", "Terrain Split", "Model"})
        .cli("method");
    p.integer(s.targetCount, "Target Count", "The number of shapes the optimize process will try to achieve")
        .cli("target");
    p.endHeader();
}

// Checks that need no file; the job checks the materials once the mesh is
// loaded.
const char* validate(const ToolSettings& settings)
{
    auto& s = static_cast<const ModelToolSettings&>(settings).model;
    if (s.input.isEmpty())
        return "Input filename is missing";
    if (s.output.isEmpty() && !s.previewOnly)
        return "Output filename is missing";
    return nullptr;
}

bool report(VoxFeedback* feedback, const TString& message)
{
    if (feedback)
        feedback->ask(kAskOk, "%s", message.c_str());
    return false;
}

// "<output stem>.png", or "<input file stem>_preview.png" in the current
// folder when there is no output (never beside the input, which may be a
// folder the user cannot or should not write to).
TString previewPathOf(const ModelSettings& s)
{
    TString base = s.output.isEmpty() ? fileName(s.input.c_str()) : s.output;
    int dot = base.findLast(".");
    int slash = std::max(base.findLast("/"), base.findLast("\\"));
    TString stem = dot > slash ? TString(base.c_str(), (size_t)dot) : base;
    if (s.output.isEmpty())
        stem += "_preview";
    stem += ".png";
    return stem;
}

bool runGenerate(ToolSettings& settings, ToolResult& result, VoxFeedback* feedback)
{
    auto& t = static_cast<ModelToolSettings&>(settings);
    ModelSettings s = t.model;
    s.loadMesh = &loadMesh;
    s.fillMaterialType = kMaterialTypeDisplayOrder[std::max(0, std::min(t.fillChoice, kMaterialTypeCount - 1))];
    TString message;
    if (s.materials.isEmpty())
    {
        int32_t size[3];
        if (!loadModelMaterials(s, size, message))
            return report(feedback, message);
    }
    if (t.assignment == 1 && !s.userDefined)
    {
        int meshMaterials = s.materials.count();
        s.materials.clear();
        for (int i = 0; i < std::min(t.userMaterials, meshMaterials); ++i)
        {
            ModelMaterial m;
            m.name = TString::format("Material %i", i);
            s.materials.add(m);
        }
        s.userDefined = true;
    }
    if (!applyMaterialSettings(s, t.materialText.c_str(), message))
        return report(feedback, message);
    // The object fill replaces every per-part fill.
    if (s.solidFill)
        for (ModelMaterial& m : s.materials)
            m.solidFill = false;
    ModelOutput out;
    bool ok = generateModel(s, out, feedback);
    result.totalVolume = out.totalVolume;
    result.shapeCount = out.shapeCount;
    if (ok && s.previewOnly)
    {
        auto scene = std::make_shared<PreviewScene>();
        scene->origin[0] = (int32_t)(out.grid.sizeX / 2);
        scene->origin[1] = (int32_t)(out.grid.sizeY / 2);
        scene->origin[2] = (int32_t)(out.grid.sizeZ / 2);
        scene->grid = std::move(out.grid);
        scene->palette = out.palette;
        result.preview = scene;
        result.previewPath = previewPathOf(s);
    }
    return ok;
}

bool showSummary(const ToolSettings& settings)
{
    auto& s = static_cast<const ModelToolSettings&>(settings).model;
    return s.showResults && !s.previewOnly;
}
}  // namespace

const ToolDescription& modelTool()
{
    static const ToolDescription tool = {
        "Model",
        "model",
        &createSettings<ModelToolSettings>,
        &describe,
        {
            {"Generate Vox", "model", "turn a textured mesh (.obj or .fbx) into a .vox scene", &validate, &runGenerate,
             true, &showSummary},
        },
    };
    return tool;
}
