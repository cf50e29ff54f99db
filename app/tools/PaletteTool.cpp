// The "Palette" tab, `quarrow palette-replace` and `quarrow palette-remap`.
#include "app/tools/ToolDescription.h"
#include "generators/PaletteFile.h"

namespace
{
// One record serves both actions: runReplace reads all three paths, runRemap only input and
// output.
struct PaletteSettings : ToolSettings
{
    TString input;
    TString palette;
    TString output;
    QX_TOOL_SETTINGS(PaletteSettings)
};

// The text is a series of label and pattern pairs split by single bars and closed by a double bar,
// so another file type needs both halves.
const FileFilter kPaletteSourceFilter = {"VOX Files(*.vox)|*.vox|PNG Files(*.png)|*.png||", nullptr};

void describe(ToolSettings& settings, ToolParamList& p)
{
    auto& s = static_cast<PaletteSettings&>(settings);
    p.header("Input");
    p.openFile(s.input, kOpenVoxFilter, "File", "Vox-file to open").cli("input").asPositional();
    p.openFile(s.palette, kPaletteSourceFilter, "Palette",
               "File to get palette from, you can use a PNG file(256x1 in size) or extract the palette from another "
               "vox-file")
        .cli("palette");
    p.endHeader();
    p.header("Output");
    p.saveFile(s.output, kSaveVoxFilter, "Vox file", "Output vox-file").cli("output");
}

bool runReplace(ToolSettings& settings, ToolResult&, VoxFeedback* feedback)
{
    auto& s = static_cast<PaletteSettings&>(settings);
    // The output goes before the palette here, although the fields and rows have them the other
    // way round. All three are plain C strings, so a swap would compile.
    return replacePalette(s.input.c_str(), s.output.c_str(), s.palette.c_str(), feedback);
}

bool runRemap(ToolSettings& settings, ToolResult&, VoxFeedback* feedback)
{
    auto& s = static_cast<PaletteSettings&>(settings);
    return remapPalette(s.input.c_str(), s.output.c_str(), feedback);
}
}  // namespace

const ToolDescription& paletteTool()
{
    // Both actions share describe, so the palette row belongs to Remap's settings too, though it
    // has no effect there. Their validation slot is null, and the paths reach replacePalette and
    // remapPalette as they were entered.
    static const ToolDescription tool = {
        "Palette",
        "palette",
        &createSettings<PaletteSettings>,
        &describe,
        {
            {"Replace", "palette-replace", "give a .vox file the palette of a 256x1 PNG image or of another .vox file",
             nullptr, &runReplace},
            {"Remap", "palette-remap", "bake the palette remapping (IMAP) of a .vox file into its voxels", nullptr,
             &runRemap, false},
        },
    };
    return tool;
}
