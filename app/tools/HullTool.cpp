// The "Hull" tab and `quarrow hull`: hollow .vox objects to a one-voxel
// shell.
#include "app/tools/ToolDescription.h"
#include "processing/HullFile.h"

namespace
{
// describe, validate and run cast the ToolSettings they receive to this type without a check, so
// they work only on a record made by createSettings<HullSettings>, the factory registered beside
// them.
struct HullSettings : ToolSettings
{
    TString input;
    TString output;
    bool connectFaces = false;
    bool individual = false;
    QX_TOOL_SETTINGS(HullSettings)
};

void describe(ToolSettings& settings, ToolParamList& p)
{
    auto& s = static_cast<HullSettings&>(settings);
    p.header("Input vox");
    p.openFile(s.input, kOpenVoxFilter, "Vox file", "Input vox-file").cli("input").asPositional();
    p.endHeader();
    p.header("Output");
    p.saveFile(s.output, kSaveVoxFilter, "Vox file", "Output vox-file").cli("output");
    p.endHeader();
    p.header("Options");
    p.boolean(s.connectFaces, "Connect faces", "Test diagonal voxels as neighbours to keep faces connectivity")
        .cli("connect-faces");
    p.boolean(s.individual, "Individual Shapes", "Process individual shapes").cli("individual");
}

const char* validate(const ToolSettings& settings)
{
    auto& s = static_cast<const HullSettings&>(settings);
    return checkInputOutput(s.input, &s.output);
}

bool run(ToolSettings& settings, ToolResult&, VoxFeedback* feedback)
{
    auto& s = static_cast<HullSettings&>(settings);
    // hullFile takes individual before connectFaces, the reverse of the order of the fields and
    // rows. Both are bool, so swapping them would still compile.
    return hullFile(s.input.c_str(), s.output.c_str(), s.individual, s.connectFaces, feedback);
}
}  // namespace

const ToolDescription& hullTool()
{
    // Built on the first call and shared afterwards, so the returned reference stays valid while
    // the program runs.
    static const ToolDescription tool = {
        "Hull",
        "hull",
        &createSettings<HullSettings>,
        &describe,
        {
            {"Generate", "hull", "remove the voxels of .vox objects that do not touch the outside", &validate, &run},
        },
    };
    return tool;
}
