// The Bonemap tab: builds a bone mapping file from the shapes of a T-pose
// .vox model, or edits an existing one, and saves it.
//
// Rows follow the chosen file: one sub-group per shape under "Shapes", with
// its type, the bone it hangs on (attachments only) and its offset. Only
// bones are offered as parents, so every attachment can be saved.
#pragma once

#include "app/tools/ToolDescription.h"
#include "character/BoneMap.h"

enum BonemapShapeType
{
    kBonemapBone = 0,
    kBonemapAttachment = 1,
};

struct BonemapSettings : ToolSettings
{
    TString tposeFile;    // "T-Pose vox file"
    TString bonemapFile;  // "From bonemap file"
    TString output;       // "Output xml"
    BoneMap map;          // global offset and shapes
    // Per shape, what its rows show: its type, and the position of its parent
    // among the names its parent row offers (-1: none chosen).
    TArray<int32_t> types;
    TArray<int32_t> parentChoices;
    // The message of the last failed load ("" after a good one): the window
    // has shown it; the command line's Save reports it and fails.
    TString loadError;
    // Set when a bone mapping file could not be read, until the window has
    // shown kBonemapReadMessage (a T-pose model that does not load is silent).
    bool readMessagePending = false;
    // Shapes of the T-pose model left out because they have no name.
    int32_t unnamedShapes = 0;
    QX_TOOL_SETTINGS(BonemapSettings)
};

const char* const kBonemapReadMessage = "xml file not found or corrupt";

// Replaces the shapes with the model's or the file's (the other path and the
// global offset are cleared first). False when nothing could be read; the
// list is then empty and loadError says why.
bool loadBonemapShapes(BonemapSettings& settings, bool fromBonemapFile);
// The shapes that shape i's parent row offers: the other bones, in list order.
TArray<int> bonemapParentCandidates(const BonemapSettings& settings, int i);
// The edits of a shape's rows, with the rules of the tab.
void setBonemapShapeType(BonemapSettings& settings, int i, int32_t type);
void setBonemapParentChoice(BonemapSettings& settings, int i, int32_t choice);

const ToolDescription& bonemapTool();
// The tab's own page (the read message), filled by the window.
extern ToolPageHook bonemapPage;
