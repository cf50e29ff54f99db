// The "Optimization" tab and `quarrow optimize`: re-cut a .vox file into a
// target number of shapes.
#include "app/tools/ToolDescription.h"
#include "processing/OptimizeFile.h"
#include "processing/ShapeOptimizer.h"

namespace
{
struct OptimizationSettings : ToolSettings
{
    TString input;
    TString output;
    int32_t typeChoice = 0;  // position in the "Optimize Type" list
    // The default is also the smallest count that validate accepts.
    int32_t target = 2;
    bool compress = false;
    int32_t maxShapeSize[3] = {256, 256, 256};
    QX_TOOL_SETTINGS(OptimizationSettings)
};

// "Optimize Type" lists the types in this order, not in code order.
const int32_t kTypeOfChoice[] = {kOptimizeTerrainUniform, kOptimizeTerrainSplit, kOptimizeModel};

void describe(ToolSettings& settings, ToolParamList& p)
{
    auto& s = static_cast<OptimizationSettings&>(settings);
    p.header("Input vox");
    p.openFile(s.input, kOpenVoxFilter, "Vox file", "Input vox-file").cli("input").asPositional();
    p.endHeader();
    p.header("Output vox");
    p.saveFile(s.output, kSaveVoxFilter, "Vox file", "Output vox-file").cli("output");
    p.endHeader();
    p.header("Options");
    // Only the position is stored, so the labels must stay in the order of kTypeOfChoice: position
    // 2, "Model", becomes kOptimizeModel in runGenerate.
    p.options(s.typeChoice, "Optimize Type",
              "Optimizing type. 'Model' is slowest but is good for smaller models(like buildings) to detect details. "
              "'Terrain' is faster and can be used on bigger models like terrains etc",
              {"Terrain Uniform", "Terrain Split", "Model"})
        .cli("type");
    // Clamped only to the maximum: a count of 1 must reach the validation
    // message.
    p.integer(s.target, "Optimize target-count", "The number of shapes the optimize process will try to achieve", 2,
              kMaxOptimizeTarget)
        .clampOnlyAbove()
        .cli("target");
    p.boolean(s.compress, "Compressed output",
              "Use compressed output, this will zip-compress the data and add new vox-file chunks to the file. These "
              "are custom chunks and not compatible with MagicaVoxel")
        .cli("compress");
    p.header("Max ShapeSize");
    const char* help = "Maximum size of shapes allowed";
    // Each axis has its own limit from 16 to 256. The array keeps them in x, y, z order and is
    // handed to optimizeFile whole.
    p.integer(s.maxShapeSize[0], "X", help, 16, 256, true).cli("max-x");
    p.integer(s.maxShapeSize[1], "Y", help, 16, 256, true).cli("max-y");
    p.integer(s.maxShapeSize[2], "Z", help, 16, 256, true).cli("max-z");
}

// The output is tested before the target, so when both are wrong the message about the output is
// the one returned. A null result means that the settings passed.
const char* validate(const ToolSettings& settings)
{
    auto& s = static_cast<const OptimizationSettings&>(settings);
    if (s.output.isEmpty())
        return "No out-file provided";
    if (s.target <= 1)
        return "Target-count must be greater than one";
    return nullptr;
}

bool runGenerate(ToolSettings& settings, ToolResult& result, VoxFeedback* feedback)
{
    auto& s = static_cast<OptimizationSettings&>(settings);
    // The range is tested before the lookup, so a position outside the list gives the uniform
    // terrain type instead of reading past the table. The 3 is the table's length and has to
    // change with it.
    int32_t type = s.typeChoice >= 0 && s.typeChoice < 3 ? kTypeOfChoice[s.typeChoice] : kOptimizeTerrainUniform;
    ShapeStats stats;
    bool ok = optimizeFile(s.input.c_str(), s.output.c_str(), s.maxShapeSize, s.target, s.compress, type, &stats,
                           feedback);
    // The statistics are copied before the result is returned and whether or not it is a success,
    // since the summary takes its numbers from result.
    result.totalVolume = stats.totalVolume;
    result.shapeCount = stats.shapeCount;
    return ok;
}

// Ignores the settings because this tool has no row for hiding the summary, unlike the Model tab,
// where showResults and previewOnly decide.
bool alwaysShowSummary(const ToolSettings&)
{
    return true;
}
}  // namespace

const ToolDescription& optimizationTool()
{
    // The first two strings belong to the tab, while "optimize" in the action row is the command's
    // name; the two differ here.
    static const ToolDescription tool = {
        "Optimization",
        "optimization",
        &createSettings<OptimizationSettings>,
        &describe,
        {
            {"Generate", "optimize", "re-cut a .vox file into a target number of shapes", &validate, &runGenerate, true,
             &alwaysShowSummary},
        },
    };
    return tool;
}
