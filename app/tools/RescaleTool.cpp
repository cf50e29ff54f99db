// The "Rescale" tab and `quarrow rescale`: enlarge a .vox scene by a whole
// factor, using the shapes of the chosen layers.
#include "app/tools/ToolDescription.h"
#include "core/VoxFeedback.h"
#include "processing/RescaleFile.h"
#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"

namespace
{
// One check item of the "Layers" group. The id is the LAYR chunk's layer
// id, which is what shapes refer to (not the chunk's place in the file).
struct LayerRow
{
    int32_t id = 0;
    TString label;
    TString cliName;
    bool selected = true;
};

struct RescaleSettings : ToolSettings
{
    TString input;
    TString output;
    int32_t factor = 1;
    bool trim = true;
    bool compress = false;
    TArray<LayerRow> layers;
    TString compressedNote;  // set when the chosen file holds compressed models
    QX_TOOL_SETTINGS(RescaleSettings)
};

const char* const kCompressedDataMessage = "File contains compressed data";

void describe(ToolSettings& settings, ToolParamList& p)
{
    auto& s = static_cast<RescaleSettings&>(settings);
    p.header("Input vox");
    p.openFile(s.input, kOpenVoxFilter, "Vox file", "Input vox-file").cli("input").asPositional();
    p.endHeader();
    p.header("Layers");
    if (!s.compressedNote.isEmpty())
        p.info(s.compressedNote, "Note", "");
    for (LayerRow& layer : s.layers)
        p.boolean(layer.selected, layer.label.c_str(), "Layers used during process").cli(layer.cliName.c_str());
    p.endHeader();
    p.header("Output vox");
    p.saveFile(s.output, kSaveVoxFilter, "Vox file", "Output vox-file").cli("output");
    p.endHeader();
    p.header("Options");
    p.integer(s.factor, "Scale factor", "Scale factor to use", 1, 10, true).cli("factor");
    p.boolean(s.trim, "Trim", "Trim shapes before saving").cli("trim");
    p.boolean(s.compress, "Compressed output", "Use compressed output").cli("compress");
}

// Lists the layers of the chosen file; a file with compressed models lists
// none and says so.
bool changed(ToolSettings& settings, const ToolParam& row)
{
    auto& s = static_cast<RescaleSettings&>(settings);
    if (row.field != &s.input)
        return false;
    s.layers.clear();
    s.compressedNote = TString();
    VoxDocument doc;
    if (!loadVox(doc, s.input.c_str()))
        return true;
    if (doc.findChunk(kChunkQXCZ))
    {
        s.compressedNote = kCompressedDataMessage;
        return true;
    }
    for (const VoxLayerInfo& info : doc.readLayers())
    {
        LayerRow layer;
        layer.id = info.id;
        layer.label = info.name.isEmpty() ? TString::format("Layer %i", info.id) : info.name;
        layer.cliName = TString::format("layer-%i", info.id);
        s.layers.add(layer);
    }
    return true;
}

const char* validate(const ToolSettings& settings)
{
    auto& s = static_cast<const RescaleSettings&>(settings);
    if (s.output.isEmpty())
        return "No out-file provided";
    return nullptr;
}

bool run(ToolSettings& settings, ToolResult&, VoxFeedback* feedback)
{
    auto& s = static_cast<RescaleSettings&>(settings);
    TArray<int32_t> chosen;
    for (const LayerRow& layer : s.layers)
        if (layer.selected)
            chosen.add(layer.id);
    // An empty list would mean every layer: none ticked is a mistake.
    if (!s.layers.isEmpty() && chosen.isEmpty())
    {
        if (feedback)
            feedback->ask(kAskOk, "No layers selected");
        return false;
    }
    RescaleOptions options;
    options.factor = s.factor;
    options.trim = s.trim;
    options.compress = s.compress;
    options.layers = chosen.isEmpty() ? nullptr : &chosen;
    return rescaleFile(s.input.c_str(), s.output.c_str(), options, feedback);
}
}  // namespace

const ToolDescription& rescaleTool()
{
    static const ToolDescription tool = {
        "Rescale",
        "rescale",
        &createSettings<RescaleSettings>,
        &describe,
        {
            {"Generate Vox", "rescale", "enlarge a .vox scene by a whole factor", &validate, &run},
        },
        &changed,
    };
    return tool;
}
