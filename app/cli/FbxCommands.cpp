// quarrow fbx-info: what an FBX file holds before it is used with Quarrow.
// (fbx-convert comes from the Fbx tab's description, app/tools/FbxTool.cpp.)
#include "app/cli/CliCommand.h"
#include "app/cli/CliJson.h"
#include "app/cli/ToolCommands.h"
#include "character/FbxConvert.h"
#include "character/FbxImport.h"
#include "core/TPath.h"
#include "core/VoxFeedback.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Takes the kind number stored on a scene node. The table order is the mapping, so it must follow
// the numbering of the kinds: 2 gives "skeleton" and 3 gives "mesh". A number outside 0 to 4 reads
// as "other" instead of indexing past the table.
const char* kindName(int kind)
{
    static const char* const kNames[] = {"none", "null", "skeleton", "mesh", "other"};
    return kind >= 0 && kind <= 4 ? kNames[kind] : "other";
}

// Only a negative sign picks the minus names, so a sign of 0 counts as positive: axis 1 with sign
// 1 gives "+Y", axis 2 with sign -1 gives "-Z". An axis outside 0 to 2 gives "?", which keeps a
// damaged axis setting from reading past the tables.
const char* axisName(int axis, int sign)
{
    static const char* const kPos[] = {"+X", "+Y", "+Z"};
    static const char* const kNeg[] = {"-X", "-Y", "-Z"};
    if (axis < 0 || axis > 2)
        return "?";
    return sign < 0 ? kNeg[axis] : kPos[axis];
}

// Counts what the polygons yield when each is split into triangles, n - 2 for n corners. Nothing
// is triangulated here; the number comes from the corner offsets alone.
int triangleCount(const FbxMeshData& m)
{
    int count = 0;
    for (int p = 0; p < m.polygonCount(); ++p)
    {
        // polygonStart holds one offset more than there are polygons, so p + 1 is valid for the
        // last one too. Offsets 0, 4, 7, 9 give sizes 4, 3 and 2, hence 2 + 1 triangles. The
        // two-corner polygon is skipped, and so is a smaller one, which would otherwise lower the
        // count.
        int n = m.polygonStart[p + 1] - m.polygonStart[p];
        if (n >= 3)
            count += n - 2;
    }
    return count;
}

struct Printer
{
    bool json;
    std::string out;
    void line(const std::string& s) { out += s + "\n"; }
};

// The declaration exists to carry the format-check attribute; the definition below repeats the
// signature without it.
std::string fmt(const char* f, ...) QX_PRINTF(1, 2);
std::string fmt(const char* f, ...)
{
    // Sized by a first pass: names and paths in a file have no length limit,
    // and a cut string would leave the JSON unreadable.
    va_list ap;
    va_start(ap, f);
    // The measuring call uses up ap, so the writing call needs its own copy, taken before the
    // first vsnprintf. Both lists must be ended with va_end.
    va_list again;
    va_copy(again, ap);
    int length = vsnprintf(nullptr, 0, f, ap);
    va_end(ap);
    std::string out;
    if (length > 0)
    {
        // vsnprintf also writes a terminating zero, so the string is grown by one byte for it and
        // cut back afterwards. A length of 0 or a negative error result leaves the string empty.
        out.resize((size_t)length + 1);
        vsnprintf(&out[0], out.size(), f, again);
        out.resize((size_t)length);
    }
    va_end(again);
    return out;
}

// Values the command line fills in. runInfo reads them only after the parse has succeeded.
struct FbxInfoSettings : ToolSettings
{
    TString input;
    bool skinned = false;
    TArray<TString> animations;
    QX_TOOL_SETTINGS(FbxInfoSettings)
};

// Ties each option to a field of the settings. The cast is unchecked, so this may only be called
// with an FbxInfoSettings, which is what createSettings in the tool description is instantiated
// for.
void describeFbxInfo(ToolSettings& settings, ToolParamList& p)
{
    auto& s = static_cast<FbxInfoSettings&>(settings);
    p.header("Input");
    p.openFile(s.input, kOpenFbxFilter, "Fbx file", "The file to describe").cli("input").asPositional();
    p.boolean(s.skinned, "Skinned", "Add the skeleton (Y up, metres)").cli("skinned");
    p.openFiles(s.animations, {"fbx"}, "Animations", "Animation files sampled onto the skeleton").cli("animation");
    p.endHeader();
}

// Builds the whole report in one string and prints it at the end, so a file that fails to load
// leaves stdout empty. Text and JSON are two branches over the same loader data; a value added to
// one usually belongs in the other as well.
int runInfo(int argc, char** argv)
{
    FbxInfoSettings settings;
    ToolParamList params;
    describeFbxInfo(settings, params);
    const ToolDescription tool = {"Fbx info", "fbx-info", &createSettings<FbxInfoSettings>, &describeFbxInfo, {}};
    ToolCommandLine line(tool, settings, params);
    line.consoleOptions = false;
    bool json = false;
    // The hook has to be set before parse is called. It captures json by reference, so the flag is
    // written straight into the local variable above.
    line.setup = [&](CLI::App& app) {
        app.name("quarrow fbx-info");
        app.description("Prints the file version and writing application, axis system and unit, the node tree "
                        "with node kinds, meshes with triangle counts and materials with resolved texture paths.");
        app.footer("Exit status: 0 success, 1 the file could not be loaded, 2 usage error.");
        app.add_flag("--json", json, "Print the same as JSON")->group("Output");
    };
    // A result of 0 or more is a finished exit status to hand back; a negative one means the
    // command should go on.
    int status = line.parse(argc, argv, "fbx-info");
    if (status >= 0)
        return status;
    const bool skinned = settings.skinned;
    // These pointers borrow the text of settings.animations, so that list must not change while
    // they are in use.
    std::vector<const char*> animations;
    for (const TString& path : settings.animations)
        animations.push_back(path.c_str());
    // An empty path is turned into null, so that a missing argument and a path that does not exist
    // end in the same usage error, status 2.
    const char* in = settings.input.isEmpty() ? nullptr : settings.input.c_str();
    if (!in || !fileExists(in))
    {
        fprintf(stderr, "No input-file provided\n");
        return 2;
    }
    // Messages go to stderr so that stdout carries nothing but the report and --json output can be
    // piped into a parser.
    ConsoleFeedback feedback(stderr);
    FbxLoader loader;
    // an info command leaves the disk alone
    FbxLoadOptions options;
    // The materials section below lists loader.materials, so the load has to be asked for them.
    options.loadMaterials = true;
    options.extractMedia = false;
    if (!loadFbxScene(loader, in, options, &feedback))
    {
        fprintf(stderr, "Failed to load FBX file '%s'\n", in);
        return 1;
    }
    const FbxScene& scene = loader.scene;
    const FbxGlobalSettings& gs = scene.settings;
    std::string o;
    if (json)
    {
        o += "{\n";
        // The version number is split into major and minor for the name lookup: 7400 gives 7400 /
        // 1000 = 7 and 400 / 100 = 4. Strings that come from the file or the command line go
        // through jsonQuoted, as a quote or backslash in them would end the literal early.
        o += fmt("  \"file\": %s,\n  \"version\": %u,\n  \"versionName\": %s,\n  \"encoding\": \"%s\",\n",
                 jsonQuoted(in).c_str(), loader.version,
                 jsonQuoted(fbxVersionName(fbxVersionIndexFromFileVersion((int)loader.version / 1000,
                                                                        (int)(loader.version % 1000) / 100)))
                     .c_str(),
                 loader.document.ascii ? "ascii" : "binary");
        o += fmt("  \"creator\": %s,\n", jsonQuoted(scene.creator.c_str()).c_str());
        o += fmt("  \"axes\": {\"up\": \"%s\", \"front\": \"%s\", \"right\": \"%s\"},\n",
                 axisName(gs.upAxis, gs.upAxisSign), axisName(gs.frontAxis, gs.frontAxisSign),
                 axisName(gs.coordAxis, gs.coordAxisSign));
        o += fmt("  \"unitScaleFactor\": %g,\n  \"frameRate\": %g,\n", gs.unitScaleFactor, gs.frameRate());
        o += "  \"nodes\": [";
        for (int i = 0; i < loader.nodes.count(); ++i)
        {
            // A record in loader.nodes is not the scene node itself; its node field is the index
            // into scene.nodes, where the kind and the mesh index are kept.
            const FbxNodeRecord& r = loader.nodes[i];
            o += fmt("%s\n    {\"name\": %s, \"parent\": %d, \"kind\": \"%s\"}", i ? "," : "",
                     jsonQuoted(r.name.c_str()).c_str(), r.parent, kindName(scene.nodes[r.node].kind));
        }
        o += "\n  ],\n  \"meshes\": [";
        // Nodes without a mesh are skipped, so the loop position cannot tell whether a comma is
        // due; the flag marks the first entry really written.
        bool first = true;
        for (const FbxNodeRecord& r : loader.nodes)
        {
            const FbxSceneNode& n = scene.nodes[r.node];
            // A negative index means the node carries no mesh. The list runs over nodes, so a mesh
            // used by two nodes is printed twice, once under each node name.
            if (n.mesh < 0)
                continue;
            const FbxMeshData& m = scene.meshes[n.mesh];
            o += fmt("%s\n    {\"node\": %s, \"vertices\": %d, \"polygons\": %d, \"triangles\": %d, \"skinned\": %s}",
                     first ? "" : ",", jsonQuoted(r.name.c_str()).c_str(), m.controlPointCount(), m.polygonCount(),
                     triangleCount(m), m.skin >= 0 ? "true" : "false");
            first = false;
        }
        o += "\n  ],\n  \"materials\": [";
        for (int i = 0; i < loader.materials.count(); ++i)
        {
            const FbxMaterialRecord& m = loader.materials[i];
            o += fmt("%s\n    {\"name\": %s, \"diffuse\": [%g, %g, %g], \"texture\": %s}", i ? "," : "",
                     jsonQuoted(m.name.c_str()).c_str(), m.r, m.g, m.b, jsonQuoted(m.texture.c_str()).c_str());
        }
        // The outer object stays open here. The skeleton and animation parts may still follow,
        // each starting with its own comma, and the closing brace comes last.
        o += "\n  ]";
    }
    else
    {
        o += fmt("File:       %s\n", in);
        o += fmt("Version:    %u (%s, %s)\n", loader.version,
                 fbxVersionName(fbxVersionIndexFromFileVersion((int)loader.version / 1000,
                                                               (int)(loader.version % 1000) / 100)),
                 loader.document.ascii ? "ASCII" : "binary");
        o += fmt("Creator:    %s\n", scene.creator.c_str());
        o += fmt("Axes:       up %s, front %s, right %s\n", axisName(gs.upAxis, gs.upAxisSign),
                 axisName(gs.frontAxis, gs.frontAxisSign), axisName(gs.coordAxis, gs.coordAxisSign));
        o += fmt("Unit:       %g cm per unit\n", gs.unitScaleFactor);
        o += fmt("Frame rate: %g fps\n", gs.frameRate());
        o += fmt("\nNodes (%d):\n", loader.nodes.count());
        for (const FbxNodeRecord& r : loader.nodes)
        {
            // Prints an empty string padded to depth * 2 columns as the indent: a node at depth 3
            // is moved in by 6, a root by none.
            o += fmt("  %*s%s [%s]\n", r.depth * 2, "", r.name.c_str(), kindName(scene.nodes[r.node].kind));
        }
        o += "\nMeshes:\n";
        for (const FbxNodeRecord& r : loader.nodes)
        {
            const FbxSceneNode& n = scene.nodes[r.node];
            if (n.mesh < 0)
                continue;
            const FbxMeshData& m = scene.meshes[n.mesh];
            o += fmt("  %s: %d vertices, %d polygons, %d triangles%s\n", r.name.c_str(), m.controlPointCount(),
                     m.polygonCount(), triangleCount(m), m.skin >= 0 ? ", skinned" : "");
        }
        o += fmt("\nMaterials (%d):\n", loader.materials.count());
        for (const FbxMaterialRecord& m : loader.materials)
            o += fmt("  %s: diffuse (%g, %g, %g), texture '%s'\n", m.name.c_str(), m.r, m.g, m.b, m.texture.c_str());
    }

    // Animations are sampled onto the skeleton, so naming one brings in the skeleton section even
    // without --skinned.
    if (skinned || !animations.empty())
    {
        VoxCharacter character;
        buildSkeleton(loader, true, character.skeleton);
        // The first attempt may find no bones; the second call with the flag off then fills the
        // same skeleton. This must be settled before any animation is loaded, since loadAnimation
        // works on this character.
        if (character.skeleton.bones.isEmpty())
            buildSkeleton(loader, false, character.skeleton);
        const VoxSkeleton& sk = character.skeleton;
        if (json)
            o += ",\n  \"skeleton\": [";
        else
            o += fmt("\nSkeleton (%d bones, Y up, metres):\n", sk.bones.count());
        for (int i = 0; i < sk.bones.count(); ++i)
        {
            const VoxBone& b = sk.bones[i];
            if (json)
                o += fmt("%s\n    {\"name\": %s, \"parent\": %d, \"localPosition\": [%.6f, %.6f, %.6f], "
                         "\"localRotation\": [%.6f, %.6f, %.6f, %.6f], \"globalPosition\": [%.6f, %.6f, %.6f], "
                         "\"globalRotation\": [%.6f, %.6f, %.6f, %.6f]}",
                         i ? "," : "", jsonQuoted(b.name.c_str()).c_str(), b.parent, b.localPosition.x,
                         b.localPosition.y, b.localPosition.z, b.localRotation.x, b.localRotation.y,
                         b.localRotation.z, b.localRotation.w, b.globalPosition.x, b.globalPosition.y,
                         b.globalPosition.z, b.globalRotation.x, b.globalRotation.y, b.globalRotation.z,
                         b.globalRotation.w);
            else
                o += fmt("  %3d %-32s parent %3d  local (%.4f %.4f %.4f) [%.4f %.4f %.4f %.4f]  global (%.4f %.4f "
                         "%.4f) [%.4f %.4f %.4f %.4f]\n",
                         i, b.name.c_str(), b.parent, b.localPosition.x, b.localPosition.y, b.localPosition.z,
                         b.localRotation.x, b.localRotation.y, b.localRotation.z, b.localRotation.w,
                         b.globalPosition.x, b.globalPosition.y, b.globalPosition.z, b.globalRotation.x,
                         b.globalRotation.y, b.globalRotation.z, b.globalRotation.w);
        }
        if (json)
            o += "\n  ],\n  \"animations\": [";
        else
            o += "\nAnimations:\n";
        int failures = 0;
        for (size_t a = 0; a < animations.size(); ++a)
        {
            // The count is taken first because a call can report success without adding an
            // animation. Such a file is treated as failed, which also keeps last() below from
            // returning the animation of an earlier file.
            int before = character.animations.count();
            bool ok = loadAnimation(character, animations[a], fileName(animations[a]).c_str(), FbxSamplingOptions(),
                                    &feedback);
            if (!ok || character.animations.count() == before)
            {
                // A failed file still gets an entry and the loop goes on. Every file thus writes
                // exactly one element, which is why the index alone can decide the comma.
                ++failures;
                if (json)
                    o += fmt("%s\n    {\"file\": %s, \"error\": true}", a ? "," : "", jsonQuoted(animations[a]).c_str());
                else
                    o += fmt("  %s: could not be sampled onto the skeleton\n", animations[a]);
                continue;
            }
            const VoxAnimation& an = character.animations.last();
            // Key count and length are read from the first track only. The length is the time of
            // its last key, and both are 0 when there is no track or no key, so last() is not
            // called on an empty list.
            int keys = an.tracks.count() ? an.tracks[0].count() : 0;
            float span = keys ? an.tracks[0].last().time : 0;
            if (json)
                o += fmt("%s\n    {\"file\": %s, \"tracks\": %d, \"keys\": %d, \"rate\": %g, \"seconds\": %.6f}",
                         a ? "," : "", jsonQuoted(animations[a]).c_str(), an.tracks.count(), keys, an.rate, span);
            else
                o += fmt("  %s: %d tracks, %d keys per track at %g fps, %.4f s\n", animations[a], an.tracks.count(),
                         keys, an.rate, span);
        }
        if (json)
            o += "\n  ]";
        // The report is printed in full even when some animations failed; only the exit status
        // turns to 1. The JSON object must be closed here as well, because this path returns
        // before the common ending.
        if (failures)
        {
            fputs(o.c_str(), stdout);
            if (json)
                fputs("\n}\n", stdout);
            return 1;
        }
    }
    if (json)
        o += "\n}\n";
    fputs(o.c_str(), stdout);
    return 0;
}
}  // namespace

// Registration happens as a side effect of constructing this static object, so no central list has
// to name the command. runInfo has internal linkage and does not clash with the function of the
// same name in the info command.
static CliCommandRegistration infoRegistration({"fbx-info", "show what an FBX file holds", runInfo});
