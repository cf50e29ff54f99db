// The View/Info tab: what a .vox file holds, and unique shape names.
//
// The Info rows are bound to text fields of the record; inspectViewInfo
// fills them (and the layer and palette lists of the tab) from the input
// file. The window's preview loads and merges the file on a worker through
// viewInfoPreviewAction.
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

// Loads settings.input and merges its scene for the preview window into
// result.preview; failures are told through the feedback. Not a button or
// a command of its own: the tab runs it when "Preview model" is on.
const ToolAction& viewInfoPreviewAction();

const ToolDescription& viewInfoTool();
// The tab's own page (layers, palette, preview), filled by the window.
extern ToolPageHook viewInfoPage;
