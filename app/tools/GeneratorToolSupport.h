// Rows and steps shared by the tabs of the scene generators (Heightmap,
// Texture, ground.lua): the optimization rows, the PBR type options, and the
// hand-over of a "Preview only" scene to the window.
#pragma once

#include "app/tools/ToolDescription.h"
#include "generators/GeneratedOutput.h"

#include "io/ResampleFilter.h"

// "Method" (options in OptimizeType order) and "Target Count".
void describeOptimizationRows(ToolParamList& p, int32_t& method, int32_t& targetCount);
// A "Material" row: the material type names in their list order, bound to
// a position in that list (convert with the two functions below).
ToolParam& materialTypeRow(ToolParamList& p, int32_t& choice, const char* label, const char* help);
uint8_t materialTypeOfChoice(int32_t choice);
int32_t choiceOfMaterialType(int type);
// "Filter" (the filter names) and "Mip bias" rows.
void describeMipRows(ToolParamList& p, FilterType& filter, float& bias, const char* biasHelp, float biasRange,
                     const char* filterCli, const char* biasCli);
// The fields of the grass rows shared by the Heightmap and Terrain tabs.
struct GrassRowFields
{
    TString& densityPath;
    bool& normalizeDensity;
    TString& heightPath;
    bool& normalizeHeight;
    TString& colorPath;
    int32_t& maxHeight;
    float& maxDensity;
    int32_t& colorRows;
    int32_t& materialChoice;  // position in the material type list
};
// The rows of the "Grass" group (the caller opens and closes it).
void describeGrassRows(ToolParamList& p, const GrassRowFields& f);
// The rows of the "Snow generation" group.
void describeSnowRows(ToolParamList& p, float& coverage, float& spread, float& pitch, float& yaw, bool& extraOnSides);
// "Palette iterations", "Compressed output", "Multifile output", "Show
// results" and "Preview only" (the caller opens and closes the group).
void describeOutputOptionRows(ToolParamList& p, int32_t& iterations, bool& compressed, bool& multifile,
                              bool& showResults, bool& previewOnly);
// "Num layers" (0 ... 256), "Material", "Beg-color" and "End-color" of the
// "Bedrock generation" group.
void describeFillLayerRows(ToolParamList& p, int32_t& layers, int32_t& materialChoice, const char* materialHelp,
                           uint8_t (&begin)[3], uint8_t (&end)[3]);
// The PBR type option texts in their stored order.
std::initializer_list<const char*> pbrTypeOptions();
// Moves the scene of a preview run into the job's result (nothing when the
// run wrote a file). The command line renders it to "<output stem>.png", or
// "<input stem>_preview.png" without an output path.
void takePreview(GeneratedScene& scene, ToolResult& result, const TString& output, const TString& input);
// Validation shared by the generators: an output file unless previewing.
const char* checkOutputPath(const TString& output, bool previewOnly);
