// The "Fbx" tab, `quarrow vox-to-fbx` and `quarrow fbx-convert`: .vox scenes
// into textured FBX (or glTF) meshes, and FBX files into another FBX version.
#include "app/tools/ToolDescription.h"
#include "character/FbxConvert.h"
#include "character/VoxToFbx.h"
#include "core/TPath.h"
#include "core/VoxFeedback.h"

namespace
{
// Settings for both actions of the tab. Most rows bind straight to fields of the options; the
// versions and the format have fields of their own here and are carried over or converted when an
// action runs.
struct FbxSettings : ToolSettings
{
    ExportFbxOptions options;
    // The version rows show names; the options hold their indices.
    TString fbxVersion = fbxVersionName(8);
    TString convertVersion = fbxVersionName(3);
    TString inputVersion = fbxVersionName(0);
    // runExport copies this into options.format before it picks an exporter, so a change to
    // options.format made earlier would be overwritten.
    int32_t format = kExportFbx;
    QX_TOOL_SETTINGS(FbxSettings)
};

// These two names are used both by forAction in describe() and by the action table in fbxTool().
// Sharing the constants keeps each row attached to its action, which matters because both actions
// have an "input" and an "output" option.
const char* const kExport = "vox-to-fbx";
const char* const kConvert = "fbx-convert";

// Choosing a bone mapping file reads its offsets; choosing an FBX file to
// convert shows its version. A bone map that does not read leaves the
// offsets empty; the export then says "xml file is corrupt".
bool changed(ToolSettings& settings, const ToolParam& row)
{
    auto& s = static_cast<FbxSettings&>(settings);
    ExportFbxOptions& o = s.options;
    // The row is recognised by the address of the field it is bound to, so labels can change
    // freely, but the field must be the same object that describe() bound.
    if (row.field == &o.boneMappingFile)
    {
        // The empty test comes first, so a cleared path is not opened. Both cases then reset the
        // offsets, or those of the previously chosen file would stay in the options.
        if (o.boneMappingFile.isEmpty() || !readBoneMapOffsets(o.boneMappingFile.c_str(), o))
        {
            o.globalOffset = TVec3(0, 0, 0);
            o.shapeOffsets.clear();
        }
        // The offsets have no row of their own, so nothing on display has changed.
        return false;
    }
    if (row.field == &o.convertInput)
    {
        s.inputVersion = fbxVersionName(inputFbxVersionIndex(o.convertInput.c_str()));
        // the read-only row shows the new text
        return true;
    }
    return false;
}

void describe(ToolSettings& settings, ToolParamList& p)
{
    auto& s = static_cast<FbxSettings&>(settings);
    ExportFbxOptions& o = s.options;
    // Both version rows use this list and store the chosen text, not its position. The run
    // functions turn the text into an index with fbxVersionIndexByName, so each spelling here must
    // be one that lookup knows.
    const std::initializer_list<const char*> versions = {"FBX_2011", "FBX_2012", "FBX_2013", "FBX_2014",
                                                         "FBX_2016", "FBX_2018", "FBX_2019", "FBX_2020"};
    p.header("Export");
    p.openFile(o.inputVox, kOpenVoxFilter, "In Vox file", "Input vox-file").cli("input").asPositional().forAction(kExport);
    p.saveFile(o.outputFbx, kSaveFbxFilter, "Out Fbx file", "Output file").cli("output").forAction(kExport);
    p.header("Options");
    p.openFile(o.boneMappingFile, kOpenXmlFilter, "Vox-shapes offset(bone mapping file)",
               "Using the 'offset' attribute to offset individual vox-shapes")
        .cli("bone-map")
        .forAction(kExport);
    p.boolean(o.singleMesh, "Export as single mesh", "").cli("single-mesh").forAction(kExport);
    p.boolean(o.embedTextures, "Embed textures", "").cli("embed-textures").forAction(kExport);
    p.boolean(o.weldVertices, "Weld vertices", "").cli("weld").forAction(kExport);
    p.boolean(o.smoothingGroups, "Use smoothing groups", "").cli("smoothing-groups").forAction(kExport);
    p.optionsText(s.fbxVersion, "Fbx version", "", versions).cli("fbx-version").forAction(kExport);
    p.options(o.axisConvention, "Axis convention", "", {"Y = up (use in mixamo)", "Z = up (use in 3dsmax)"});
    p.options(s.format, "Output format",
              "fbx, or gltf: glTF 2.0 as a .gltf file with a .bin file beside it, or one .glb file when the output "
              "name ends in .glb",
              {"fbx", "gltf"})
        .cli("format")
        .forAction(kExport);
    // Two groups end here: first "Options", then the "Export" group it was opened inside. With one
    // call fewer, "Convert version" would be nested in the export group.
    p.endHeader();
    p.endHeader();
    p.header("Convert version");
    p.openFile(o.convertInput, kOpenFbxFilter, "Input fbx", "")
        .cli("input")
        .asPositional()
        .forAction(kConvert);
    p.saveFile(o.convertOutput, kSaveFbxFilter, "Output fbx", "").cli("output").forAction(kConvert);
    p.info(s.inputVersion, "Input version", "");
    p.optionsText(s.convertVersion, "Output version", "", versions).cli("version").forAction(kConvert);
}

// Shared by both actions, so they report missing files in the same words. The input must exist on
// disk, while the output merely needs a name; whether it can be written shows when the action
// runs.
const char* validateFiles(const TString& input, const TString& output)
{
    if (input.isEmpty() || !fileExists(input.c_str()))
        return "No input-file provided";
    if (output.isEmpty())
        return "No output-file provided";
    return nullptr;
}

const char* validateExport(const ToolSettings& settings)
{
    auto& s = static_cast<const FbxSettings&>(settings);
    return validateFiles(s.options.inputVox, s.options.outputFbx);
}

const char* validateConvert(const ToolSettings& settings)
{
    auto& s = static_cast<const FbxSettings&>(settings);
    return validateFiles(s.options.convertInput, s.options.convertOutput);
}

// glTF goes to a .gltf or .glb file: another extension becomes ".gltf".
TString gltfOutput(const TString& output)
{
    if (output.endsWith(".gltf", false) || output.endsWith(".glb", false))
        return output;
    // The dot is searched in the file name alone, so one in a folder name is left in place:
    // "my.dir/house" has no extension and becomes "my.dir/house.gltf".
    TString name = fileName(output.c_str());
    int dot = -1;
    for (int i = 0; i < name.length(); ++i)
        if (name[i] == '.')
            dot = i;
    // Cuts at the last dot of the name. "out/a.b.fbx" has length 11 and its name 7 with the last
    // dot at 3, so cut is 11 - (7 - 3) = 7, which leaves "out/a.b". A dot at position 0 starts a
    // hidden name, not an extension, so ".scene" is kept whole and gets the suffix appended.
    int cut = dot > 0 ? output.length() - (name.length() - dot) : output.length();
    return TString(output.c_str(), (size_t)cut) + ".gltf";
}

bool runExport(ToolSettings& settings, ToolResult&, VoxFeedback* feedback)
{
    auto& s = static_cast<FbxSettings&>(settings);
    ExportFbxOptions& o = s.options;
    // The rows wrote the version as text and the format into a separate field, so both must reach
    // the options before an exporter is called.
    o.fbxVersion = fbxVersionIndexByName(s.fbxVersion.c_str());
    o.format = s.format;
    // the offsets as the file holds them now
    if (!o.boneMappingFile.isEmpty() && !readBoneMapOffsets(o.boneMappingFile.c_str(), o))
    {
        // Feedback may be null, in which case the failure is reported by the return value alone.
        // Either way no exporter has been called yet.
        if (feedback)
            feedback->ask(kAskOk, "%s", kBoneMapCorruptMessage);
        return false;
    }
    bool ok;
    if (o.format == kExportGltf)
    {
        // The corrected name replaces the one in the settings, so the exporter and the "Written"
        // message below use the same path.
        o.outputFbx = gltfOutput(o.outputFbx);
        ok = exportGltf(o, feedback);
    }
    else
        ok = exportFbx(o, feedback);
    if (ok)
        printMessage(feedback, "Written %s", o.outputFbx.c_str());
    return ok;
}

bool runConvert(ToolSettings& settings, ToolResult&, VoxFeedback* feedback)
{
    auto& s = static_cast<FbxSettings&>(settings);
    const ExportFbxOptions& o = s.options;
    // Looked up once, so the conversion and both messages below refer to the same version.
    int index = fbxVersionIndexByName(s.convertVersion.c_str());
    if (feedback)
        feedback->beginStage(0, "Converting Fbx...");
    // Reads the version from the file again instead of using inputVersion, which is refreshed in
    // changed() and still holds its default if that was not called for this path.
    printMessage(feedback, "Input version: %s",
                 fbxVersionName(inputFbxVersionIndex(o.convertInput.c_str())));
    bool ok = convertFbxVersion(o.convertInput.c_str(), o.convertOutput.c_str(), index, feedback);
    if (feedback)
    {
        // Ends the stage begun above on success and on failure alike, and before the question is
        // shown, so the two calls stay paired.
        feedback->endStage();
        if (!ok)
            feedback->ask(kAskOk, "Failed to convert '%s' to %s", o.convertInput.c_str(), fbxVersionName(index));
    }
    if (ok)
        printMessage(feedback, "Written %s as %s", o.convertOutput.c_str(), fbxVersionName(index));
    return ok;
}
}  // namespace

const ToolDescription& fbxTool()
{
    // The changed callback belongs to the whole tab, not to one action, which is why it handles
    // rows of both export and conversion.
    static const ToolDescription tool = {
        "Fbx",
        "fbx",
        &createSettings<FbxSettings>,
        &describe,
        {
            {"Vox To Fbx", kExport, "turn a .vox scene into textured FBX (or glTF) meshes with a palette texture",
             &validateExport, &runExport},
            {"Convert Fbx version", kConvert, "rewrite an FBX file in another FBX version", &validateConvert,
             &runConvert},
        },
        &changed,
    };
    return tool;
}
