// The View/Info tab: what a .vox file holds, and unique shape names.
//
// The Info rows are bound to text fields of the record; inspectViewInfo
// fills them (and the layer and palette lists of the tab) from the input
// file. The preview is the window's business and is not part of this file.
#pragma once

#include "app/tools/ToolDescription.h"
#include "vox/VoxInfo.h"

struct ViewInfoSettings : ToolSettings
{
    TString input;
    bool preview = false;
    TString output;
    // Info rows, filled by inspectViewInfo.
    TString numShapes, sceneSize, overlapping, volume, compressed, remapped;
    QX_TOOL_SETTINGS(ViewInfoSettings)
};

// Loads settings.input and fills the Info rows and info. False when the file
// cannot be loaded; the rows then keep their previous values.
bool inspectViewInfo(ViewInfoSettings& settings, VoxDocumentInfo& info);

const ToolDescription& viewInfoTool();
// The tab's own page (layers, palette, preview), filled by the window.
extern ToolPageHook viewInfoPage;
