// The render settings as rows, shared by the preview window's grid and the
// `quarrow render` command, and the command's own description (image,
// camera and frames around the same rows).
#pragma once

#include "app/tools/ToolDescription.h"
#include "render/RenderView.h"

// Most occlusion samples a frame may take: enough for a clean picture, far
// more only makes frames that take minutes.
const int kMaxAoSamples = 256;

// The "Render" group (one row per render setting, with its command-line
// name) and the "Stats" group with the read-only "Fps" row.
void describeRenderSettings(RaytraceInfo& settings, TString& fpsText, ToolParamList& params);

// `quarrow render`: a command without a tab.
const ToolDescription& renderTool();
