// The Compression tab: converts .vox files between voxel lists and
// compressed grids, one file or a whole folder.
#pragma once

#include "app/tools/ToolDescription.h"

struct CompressionSettings : ToolSettings
{
    TString input;   // single input file
    TString output;  // single output file
    TString path;    // batch folder
    bool recurse = false;
    int32_t level = 9;
    QX_TOOL_SETTINGS(CompressionSettings)
};

const ToolDescription& compressionTool();
