// The "Model" tab and `quarrow model`: a textured mesh (.obj or .fbx) into a
// .vox scene (generators/ModelTool.h). The tab's record is here for the
// window's page, which shows the warnings its rows raise (a fill switched
// on over a mesh or a part of it that is not closed).
#pragma once

#include "app/tools/ToolDescription.h"
#include "generators/ModelTool.h"

struct ModelToolSettings : ToolSettings
{
    ModelSettings model;
    int32_t assignment = 0;  // "Materials from source", "User defined materials"
    int32_t userMaterials = 0;
    int32_t fillChoice = 0;  // position of the fill type in the option list
    TString materialText;
    TString sizeText = "X=0, Y=0, Z=0";
    TString rowsTitle = "Materials    [color rows: used=0 free=29]";
    TString loadMessage;  // why the chosen mesh gave no materials
    int32_t meshMaterials = 0;
    // Which parts of the chosen mesh are closed.
    ModelMeshClosure closure;
    // A warning for the window to show once the rows are rebuilt ("" none).
    TString pendingWarning;
    // Option positions of each material's type and mipmap filter.
    TArray<int32_t> typeChoice;
    TArray<int32_t> filterChoice;
    QX_TOOL_SETTINGS(ModelToolSettings)

    ModelToolSettings();
};

const ToolDescription& modelTool();
// The tab's own page (its warnings), filled by the window.
extern ToolPageHook modelPage;
