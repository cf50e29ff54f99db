// quarrow info: the Info rows, layers and palette of the View/Info tab.
#include "app/cli/CliCommand.h"
#include "app/cli/CliJson.h"
#include "app/cli/ToolCommands.h"
#include "app/tools/ViewInfoTool.h"

#include <cstdio>
#include <string>

// The lowest byte is printed first and the top byte is dropped: 0xff204080 becomes #804020.
static TString colourText(uint32_t rgba)
{
    return TString::format("#%02x%02x%02x", rgba & 0xff, (rgba >> 8) & 0xff, (rgba >> 16) & 0xff);
}

// Prints the parameters of kind Info as label and value lines; the others, such as the input path,
// are inputs and are left out. Visible layers are marked with x and hidden ones with a blank.
static void printText(const ToolParamList& params, const VoxDocumentInfo& info)
{
    for (const ToolParam& p : params)
        if (p.kind == ParamKind::Info)
            printf("%s: %s\n", p.label, paramValueText(p).c_str());
    printf("Layers:\n");
    for (int i = 0; i < info.layers.count(); ++i)
        printf("  %2d [%c] %s\n", i, info.layers[i].hidden ? ' ' : 'x', info.layers[i].name.c_str());
    printf("Palette:\n");
    // The palette is walked as 32 rows of 8 cells, 256 colours in all. A row name is added only
    // when there is one.
    for (int row = 0; row < 32; ++row)
    {
        printf("  %2d", row);
        for (int cell = 0; cell < 8; ++cell)
            printf(" %s", colourText(paletteCellColour(info, row, cell)).c_str());
        if (!info.rowNames[row].isEmpty())
            printf("  %s", info.rowNames[row].c_str());
        printf("\n");
    }
}

// Writes straight to stdout piece by piece, so it must only be called once the file has been
// loaded; an error halfway would leave broken JSON behind.
static void printJson(const char* path, const ToolParamList& params, const VoxDocumentInfo& info)
{
    const VoxBox& box = info.sceneBox;
    printf("{\n  \"file\": %s,\n", jsonQuoted(path).c_str());
    printf("  \"shapeCount\": %d,\n", info.shapeCount);
    // An empty box is reported as 0 in all three directions without asking it for its sizes. The
    // casts make the arguments match %lld whatever integer type the box uses.
    printf("  \"sceneSize\": {\"x\": %lld, \"y\": %lld, \"z\": %lld},\n", box.isEmpty() ? 0LL : (long long)box.sizeX(),
           box.isEmpty() ? 0LL : (long long)box.sizeY(), box.isEmpty() ? 0LL : (long long)box.sizeZ());
    printf("  \"overlappingShapes\": %lld,\n", (long long)info.overlappingPairs);
    printf("  \"totalShapeVolume\": %llu,\n", (unsigned long long)info.totalVolume);
    printf("  \"isCompressed\": %s,\n", info.compressed ? "true" : "false");
    printf("  \"paletteIsRemapped\": %s,\n", info.remapped ? "true" : "false");
    printf("  \"rows\": {");
    // Other kinds are skipped in the loop, so the comma depends on whether a row has been written,
    // not on the position.
    bool first = true;
    for (const ToolParam& p : params)
        if (p.kind == ParamKind::Info)
        {
            printf("%s\n    %s: %s", first ? "" : ",", jsonQuoted(p.label).c_str(),
                   jsonQuoted(paramValueText(p).c_str()).c_str());
            first = false;
        }
    printf("\n  },\n  \"layers\": [");
    for (int i = 0; i < info.layers.count(); ++i)
        printf("%s\n    {\"name\": %s, \"hidden\": %s}", i ? "," : "", jsonQuoted(info.layers[i].name.c_str()).c_str(),
               info.layers[i].hidden ? "true" : "false");
    // The line break before the bracket is written only after at least one layer, so a file
    // without layers gives a plain [].
    printf("%s],\n  \"palette\": [", info.layers.isEmpty() ? "" : "\n  ");
    for (int row = 0; row < 32; ++row)
    {
        printf("%s\n    {\"name\": %s, \"colors\": [", row ? "," : "", jsonQuoted(info.rowNames[row].c_str()).c_str());
        for (int cell = 0; cell < 8; ++cell)
            printf("%s\"%s\"", cell ? ", " : "", colourText(paletteCellColour(info, row, cell)).c_str());
        printf("]}");
    }
    printf("\n  ]\n}\n");
}

// Borrows settings and parameters from the View/Info tool, so the Info rows printed here are the
// ones described there. The cast relies on tool.create() returning a ViewInfoSettings.
static int runInfo(int argc, char** argv)
{
    const ToolDescription& tool = viewInfoTool();
    std::unique_ptr<ToolSettings> settings = tool.create();
    auto& s = static_cast<ViewInfoSettings&>(*settings);
    ToolParamList params;
    tool.describe(s, params);

    bool json = false;
    ToolCommandLine line(tool, s, params);
    line.consoleOptions = false;
    // Of the parameters the tool describes, only the input is named as a command-line option. This
    // and setup must be assigned before parse.
    line.offered = {"input"};
    line.setup = [&](CLI::App& app) {
        app.name("quarrow info");
        app.description("Shows what a .vox file holds: the Info rows, the layers and the 32 palette rows of the " +
                        std::string(tool.title) + " tool.");
        app.footer("Exit status: 0 success, 1 the file could not be loaded, 2 usage error.");
        app.add_flag("--json", json, "Print the same as JSON")->group("Output");
    };
    int status = line.parse(argc, argv, "info");
    // Zero or more is an exit status to return at once; a negative value lets the command
    // continue.
    if (status >= 0)
        return status;
    if (s.input.isEmpty())
    {
        fprintf(stderr, "quarrow info: no input file given (see quarrow info --help)\n");
        return 2;
    }
    const char* input = s.input.c_str();
    VoxDocumentInfo info;
    // Has to succeed before either printer runs, as both take the layers, the palette and the
    // sizes from info.
    if (!inspectViewInfo(s, info))
    {
        fprintf(stderr, "Loading vox '%s' failed\n", input);
        return 1;
    }
    if (json)
        printJson(input, params, info);
    else
        printText(params, info);
    return 0;
}

static CliCommandRegistration registration({"info", "show the shapes, sizes, layers and palette of a .vox file", runInfo});
