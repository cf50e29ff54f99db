// `quarrow resave`: a command without a tab. Loads a .vox file and writes it
// back chunk for chunk.
#include "app/tools/ToolDescription.h"

#include "core/VoxFeedback.h"
#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"
#include "vox/VoxWriter.h"

#include <cstdio>

namespace
{
// Holds the values that the rows edit and run() reads: describe() binds each row to one of these
// fields, so no copying step is needed between them.
struct ResaveSettings : ToolSettings
{
    TString input;
    TString output;
    bool rebuildScene = false;
    QX_TOOL_SETTINGS(ResaveSettings)
};

void describe(ToolSettings& settings, ToolParamList& p)
{
    auto& s = static_cast<ResaveSettings&>(settings);
    p.header("Input vox");
    p.openFile(s.input, kOpenVoxFilter, "Vox file", "The file to load").cli("input").asPositional();
    p.endHeader();
    p.header("Output");
    p.saveFile(s.output, kSaveVoxFilter, "Vox file",
               "Where to write it: every chunk in its order, unknown chunks byte for byte")
        .cli("output");
    p.boolean(s.rebuildScene, "Rebuild scene", "Regenerate the scene graph chunks from the decoded node list")
        .cli("rebuild-scene");
    p.endHeader();
}

// Returns the text from checkInputOutput() unchanged, so both paths are judged there and
// rebuildScene plays no part.
const char* validate(const ToolSettings& settings)
{
    auto& s = static_cast<const ResaveSettings&>(settings);
    return checkInputOutput(s.input, &s.output);
}

// The document is local to the call, so each run starts from the file on disk. A failed load
// returns before saveVox() is reached. The unnamed ToolResult is left as it came.
bool run(ToolSettings& settings, ToolResult&, VoxFeedback* feedback)
{
    auto& s = static_cast<ResaveSettings&>(settings);
    VoxDocument doc;
    if (!loadVox(doc, s.input.c_str()))
    {
        printMessage(feedback, "Loading vox '%s' failed", s.input.c_str());
        return false;
    }
    if (!saveVox(doc, s.output.c_str(), s.rebuildScene, feedback))
    {
        printMessage(feedback, "Saving vox '%s' failed", s.output.c_str());
        return false;
    }
    // Printed only once the save has succeeded. The counts describe the document in memory, not a
    // second reading of the saved file. The cast makes the voxel total match %llu whatever integer
    // type it has.
    printf("loaded %s: version %d, %d chunks, %d models, %d scene nodes, %d shape instances, %llu voxels\n",
           s.input.c_str(), doc.root().fileVersion, doc.root().children.count(), doc.root().modelCount,
           doc.root().nodes.count(), doc.shapeInstances().count(), (unsigned long long)doc.totalVoxelCount());
    printf("saved %s\n", s.output.c_str());
    return true;
}
}  // namespace

const ToolDescription& resaveTool()
{
    static const ToolDescription tool = {
        "Resave",
        "resave",
        &createSettings<ResaveSettings>,
        &describe,
        {
            {"Resave", "resave", "load a .vox file and save it again, chunk for chunk", &validate, &run},
        },
    };
    return tool;
}
