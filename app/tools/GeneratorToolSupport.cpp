#include "app/tools/GeneratorToolSupport.h"

#include "processing/Palette.h"
#include "render/PreviewScene.h"

#include <algorithm>
#include <utility>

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

ToolParam& materialTypeRow(ToolParamList& p, int32_t& choice, const char* label, const char* help)
{
    ToolParam& row = p.options(choice, label, help, {});
    for (uint8_t type : kMaterialTypeDisplayOrder)
        row.options.push_back(materialTypeInfo(type).displayName);
    return row;
}

uint8_t materialTypeOfChoice(int32_t choice)
{
    return choice >= 0 && choice < kMaterialTypeCount ? kMaterialTypeDisplayOrder[choice] : (uint8_t)kMaterialTypeNone;
}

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
    static_assert(sizeof(FilterType) == sizeof(int32_t), "filters are bound as option indices");
    ToolParam& row = p.options(reinterpret_cast<int32_t&>(filter), "Filter", "", {});
    for (int f = 0; f < kFilterTypeCount; ++f)
        row.options.push_back(filterTypeName((FilterType)f));
    row.cli(filterCli);
    p.real(bias, "Mip bias", biasHelp, -biasRange, biasRange).cli(biasCli);
}

std::initializer_list<const char*> pbrTypeOptions()
{
    static const std::initializer_list<const char*> options = {"None", "Normal", "Glass", "Emissive"};
    return options;
}

void takePreview(GeneratedScene& scene, ToolResult& result, const TString& output, const TString& input)
{
    if (!scene.grid.data)
        return;
    auto preview = std::make_shared<PreviewScene>();
    preview->origin[0] = (int32_t)(scene.grid.sizeX / 2);
    preview->origin[1] = (int32_t)(scene.grid.sizeY / 2);
    preview->grid = std::move(scene.grid);
    preview->palette = scene.palette;
    result.preview = preview;
    const TString& base = output.isEmpty() ? input : output;
    int dot = base.findLast(".");
    int slash = std::max(base.findLast("/"), base.findLast("\\"));
    TString stem = dot > slash ? TString(base.c_str(), (size_t)dot) : base;
    if (output.isEmpty())
        stem += "_preview";
    stem += ".png";
    result.previewPath = stem;
}

const char* checkOutputPath(const TString& output, bool previewOnly)
{
    if (output.isEmpty() && !previewOnly)
        return "No output-file provided";
    return nullptr;
}
