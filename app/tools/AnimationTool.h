// The "Animation" tab and `quarrow generate-assets`: a rigged character and
// its animations into the game's assets (character/CharacterAssets.h).
//
// The record holds the job's CharacterAssetSettings and what the tab shows
// besides: the shape names of the T-pose .vox file, one name-mapping row per
// bone of the T-pose skeleton, the mesh's size. Choosing a file loads it at
// once (the tool's changed hook); the command line replays the same loads,
// and takes a settings file with --settings before any other option.
#pragma once

#include "app/tools/ToolDescription.h"
#include "character/CharacterAssets.h"

struct AnimationToolSettings : ToolSettings
{
    CharacterAssetSettings s;
    TString sizeText = "X=0, Y=0, Z=0";
    TString rowsTitle;
    TString sequencesTitle;
    // Distinct shape-node names of the T-pose .vox file, in node order.
    TArray<TString> shapeNames;
    // One row per bone of the T-pose skeleton: its name and its target
    // ("" or a shape name); nameMapping follows them.
    TArray<TString> boneNames;
    TArray<TString> mappingValues;
    // The files last chosen with "Add sequence" (appended by the hook).
    TArray<TString> addFiles;
    // Option positions of each material's type.
    TArray<int32_t> typeChoice;
    // Command line: a settings file read first, per-material settings in
    // the Model tool's text form, a file to write the settings to instead
    // of generating, and where to draw the model.
    TString settingsPath;
    TString materialText;
    TString exportSettingsPath;
    TString previewPath;
    // The window's "Import..." and "Export..." files.
    TString importPath;
    TString exportPath;
    // A message box the window shows once the rows are rebuilt ("File is
    // missing valid skinned mesh", "xml file is corrupt"); the hook sets it.
    TString pendingMessage;
    QX_TOOL_SETTINGS(AnimationToolSettings)

    AnimationToolSettings();
};

// Loads of the tab, also used by the command line and the tests. Each
// returns false (with pendingMessage set where the tab shows one) when the
// file could not be used.
bool chooseTPoseFile(AnimationToolSettings& tab);
bool chooseTPoseMeshFile(AnimationToolSettings& tab);
bool chooseTPoseVoxFile(AnimationToolSettings& tab);
bool chooseBoneMappingFile(AnimationToolSettings& tab);
// Import: defaults, the file, then the loads again. False with
// pendingMessage set ("xml file is corrupt", or why the name was refused).
bool importAnimationTab(AnimationToolSettings& tab, const char* path);

const ToolDescription& animationTool();
// The tab's page (app/gui/AnimationPage.cpp): file pickers for Import... and
// Export..., and the message boxes of the loads.
extern ToolPageHook animationPage;
