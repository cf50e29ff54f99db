// The "Anim bin<->xml" tab: converts animation files between the binary and
// the XML format, one file to a chosen output or many files beside
// themselves.
#pragma once

#include "app/tools/ToolDescription.h"

struct AnimConvertSettings : ToolSettings
{
    TArray<TString> files;
    TString singleOutput;  // used with exactly one input
    QX_TOOL_SETTINGS(AnimConvertSettings)
};

const ToolDescription& animConvertTool();
