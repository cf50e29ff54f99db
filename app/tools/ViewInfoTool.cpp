/*
 * Defines the View/Info tab: its fields, its one button and a separate preview action.
 * inspectViewInfo, runUniqueNames and runPreview each load the input into a document of their own,
 * so nothing loaded is shared between them. The first turns figures into text rows, the second
 * renames and saves, and the third hands a merged scene back through the result.
 */
#include "app/tools/ViewInfoTool.h"

#include "app/tools/ToolJob.h"
#include "core/VoxFeedback.h"
#include "render/PreviewScene.h"
#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"
#include "vox/VoxWriter.h"

static void describe(ToolSettings& settings, ToolParamList& p)
{
    // The cast is unchecked. It holds because viewInfoTool pairs this function with
    // createSettings<ViewInfoSettings>; the other functions here that take a ToolSettings need the
    // same record type.
    auto& s = static_cast<ViewInfoSettings&>(settings);
    p.header("Input vox");
    p.openFile(s.input, kOpenVoxFilter, "Vox file", "Input vox-file").cli("input").asPositional();
    p.boolean(s.preview, "Preview model", "");
    p.endHeader();
    p.header("Output");
    p.saveFile(s.output, kSaveVoxFilter, "Vox file", "Output file").cli("output");
    p.endHeader();
    p.header("Info");
    p.info(s.numShapes, "Num shapes", "Number of shapes in file");
    p.info(s.sceneSize, "Scene size in voxelunits", "Total size of the scene in voxel units");
    p.info(s.overlapping, "Num overlapping shapes", "How many shapes are overlapping");
    p.info(s.volume, "Total shape volume", "Total volume of shapes in file");
    p.info(s.compressed, "Is compressed", "If the file contains compressed data");
    p.info(s.remapped, "Palette is remapped", "If the palette is remapped");
}

bool inspectViewInfo(ViewInfoSettings& s, VoxDocumentInfo& info)
{
    VoxDocument document;
    document.root().compressionLevel = 9;
    // Returning before inspectDocument leaves info untouched as well as the rows.
    if (!loadVox(document, s.input.c_str()))
        return false;
    inspectDocument(document, info);
    const VoxBox& box = info.sceneBox;
    s.numShapes = TString::format("%i", info.shapeCount);
    // An empty box gets fixed zeros, so its sizes are never asked for. A box of 10 by 20 by 30
    // reads "x=10 y=20 z=30".
    s.sceneSize = box.isEmpty() ? TString("x=0 y=0 z=0")
                                : TString::format("x=%lld y=%lld z=%lld", (long long)box.sizeX(),
                                                  (long long)box.sizeY(), (long long)box.sizeZ());
    s.overlapping = TString::format("%lld", (long long)info.overlappingPairs);
    s.volume = groupedNumber(info.totalVolume);
    s.compressed = info.compressed ? "True" : "False";
    s.remapped = info.remapped ? "True" : "False";
    return true;
}

static const char* validateUniqueNames(const ToolSettings& settings)
{
    auto& s = static_cast<const ViewInfoSettings&>(settings);
    return checkInputOutput(s.input, &s.output);
}

static const char* validatePreview(const ToolSettings& settings)
{
    auto& s = static_cast<const ViewInfoSettings&>(settings);
    // The null stands for the output: the preview saves no file, so the tab's output field plays
    // no part in this check.
    return checkInputOutput(s.input, nullptr);
}

static bool runUniqueNames(ToolSettings& settings, ToolResult&, VoxFeedback* feedback)
{
    auto& s = static_cast<ViewInfoSettings&>(settings);
    VoxDocument document;
    document.root().compressionLevel = 9;
    // An input that does not load writes nothing.
    if (!loadVox(document, s.input.c_str()))
    {
        // feedback may be null, so the message is optional, but the job fails either way.
        if (feedback)
            feedback->ask(kAskOk, "Failed to load vox-file '%s'", s.input.c_str());
        return false;
    }
    generateUniqueNames(document);
    return saveVox(document, s.output.c_str(), false, feedback);
}

static bool runPreview(ToolSettings& settings, ToolResult& result, VoxFeedback* feedback)
{
    auto& s = static_cast<ViewInfoSettings&>(settings);
    VoxDocument document;
    if (!loadVox(document, s.input.c_str()))
        return failWith(feedback, "Failed to load vox-file '%s'", s.input.c_str());
    if (feedback)
        feedback->beginStage(0, "Merging scene...");
    // Shared ownership lets the scene outlive this call through result.preview. On a failure it is
    // freed here and result stays as it was.
    auto scene = std::make_shared<PreviewScene>();
    // The preview refuses a scene without voxels, and one whose merged grid
    // would pass its size cap.
    if (!buildPreviewScene(document, *scene, feedback))
    {
        // A cancelled merge also ends up here, so it is told apart first and returns without a
        // message that would blame the scene.
        if (feedback && feedback->isCancelled())
            return false;
        // The shift by 20 turns bytes into whole megabytes: 1073741824 bytes would print as 1024.
        return failWith(feedback, "Nothing to preview: the scene has no voxels or would take over %llu MB merged",
                        (unsigned long long)(kPreviewMaxGridBytes >> 20));
    }
    result.preview = scene;
    return true;
}

const ToolAction& viewInfoPreviewAction()
{
    // This action has no command name, so it must stay out of the tools' action lists, where
    // findToolAction would pass that null to strcmp.
    static const ToolAction action = {"Preview model", nullptr, nullptr, &validatePreview, &runPreview, true};
    return action;
}

// The description below keeps this object's address, not a copy, so the window can fill the hook
// before or after the first call of viewInfoTool.
ToolPageHook viewInfoPage;

const ToolDescription& viewInfoTool()
{
    static const ToolDescription tool = {
        "View/Info",
        "view-info",
        &createSettings<ViewInfoSettings>,
        &describe,
        {
            {"Generate Unique Names", "unique-names", "give every shape's transform a name of its own",
             &validateUniqueNames, &runUniqueNames, false},
        },
        nullptr,
        &viewInfoPage,
    };
    return tool;
}
