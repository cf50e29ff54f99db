/*
 * Edits a list of character shapes, each a bone or an attachment hanging on a bone, and writes it
 * as a bone mapping file. Choosing an input runs loadBonemapShapes, which replaces the map and
 * derives the row arrays types and parentChoices from it. Later edits go through the two setters,
 * which write to both the map and the row arrays. The map holds a parent as a shape index, whereas
 * a row holds it as a position among the offered bones, and bonemapParentCandidates translates
 * between the two.
 */
#include "app/tools/BonemapTool.h"

#include "core/VoxFeedback.h"

bool loadBonemapShapes(BonemapSettings& s, bool fromBonemapFile)
{
    s.map = BoneMap();
    s.loadError = "";
    s.unnamedShapes = 0;
    bool ok;
    if (fromBonemapFile)
    {
        // One input at a time: the unused path is cleared, which also tells runSave which file to
        // name in its messages.
        s.tposeFile = "";
        ok = readBoneMap(s.bonemapFile.c_str(), s.map) != kBoneMapUnreadable;
        s.loadError = ok ? "" : kBonemapReadMessage;
        s.readMessagePending = !ok;
    }
    else
    {
        s.bonemapFile = "";
        ok = boneMapFromVox(s.tposeFile.c_str(), s.map, &s.unnamedShapes);
        if (!ok)
            s.loadError = "the T-pose model does not load";
    }
    int n = s.map.shapes.count();
    s.types.resize(n);
    s.parentChoices.resize(n);
    // The map stores no type of its own here: a shape with a parent is an attachment, one without
    // is a bone.
    for (int i = 0; i < n; ++i)
        s.types[i] = s.map.shapes[i].parent >= 0 ? kBonemapAttachment : kBonemapBone;
    // Needs a second loop, because the candidates of a shape depend on the types of all the
    // others. With bones 0 and 2 and shape 1 hanging on 2, the candidates of 1 are {0, 2}, so its
    // position is 1.
    for (int i = 0; i < n; ++i)
        s.parentChoices[i] = bonemapParentCandidates(s, i).indexOf(s.map.shapes[i].parent);
    return ok;
}

// The returned values are shape indices, while parentChoices holds positions in this list.
// describe must offer the names in the same order, or a choice would select a different bone.
TArray<int> bonemapParentCandidates(const BonemapSettings& s, int i)
{
    TArray<int> candidates;
    for (int j = 0; j < s.types.count(); ++j)
        if (j != i && s.types[j] == kBonemapBone)
            candidates.add(j);
    return candidates;
}

// Turning bone 0 of the bones 0, 1 and 2 into an attachment frees whatever hung on it. A shape 3
// on bone 2 keeps that parent, but its position drops from 2 to 1, since bone 0 is no longer
// offered.
void setBonemapShapeType(BonemapSettings& s, int i, int32_t type)
{
    s.types[i] = type;
    // A changed type starts without a parent; a bone has none.
    s.map.shapes[i].parent = -1;
    s.parentChoices[i] = -1;
    if (type == kBonemapBone)
        return;
    // No longer a bone: what hung on it hangs on nothing, rather than being
    // an attachment of an attachment that the file cannot hold.
    for (int j = 0; j < s.map.shapes.count(); ++j)
        if (s.map.shapes[j].parent == i)
        {
            s.map.shapes[j].parent = -1;
            s.parentChoices[j] = -1;
        }
    // Bones offered to others changed: their choices are positions again.
    for (int j = 0; j < s.map.shapes.count(); ++j)
        if (s.map.shapes[j].parent >= 0)
            s.parentChoices[j] = bonemapParentCandidates(s, j).indexOf(s.map.shapes[j].parent);
}

// Translates a position into a shape index: with the candidates {0, 2}, choice 1 stores parent 2.
// A position outside the list clears both the choice and the parent.
void setBonemapParentChoice(BonemapSettings& s, int i, int32_t choice)
{
    TArray<int> candidates = bonemapParentCandidates(s, i);
    bool valid = choice >= 0 && choice < candidates.count();
    s.parentChoices[i] = valid ? choice : -1;
    s.map.shapes[i].parent = valid ? candidates[choice] : -1;
}

static void describe(ToolSettings& settings, ToolParamList& p)
{
    auto& s = static_cast<BonemapSettings&>(settings);
    p.header("Input");
    p.openFile(s.tposeFile, kOpenVoxFilter, "T-Pose vox file",
               "Model in T-pose whose shapes are the bodies of the bones and their attachments")
        .cli("tpose");
    p.openFile(s.bonemapFile, kOpenXmlFilter, "From bonemap file", "Bone mapping file to edit").cli("from");
    p.endHeader();
    p.header("Output");
    p.saveFile(s.output, kSaveXmlFilter, "Output xml", "Where \"Save\" writes the bone mapping file").cli("output");
    p.vec3(s.map.globalOffset, "Global Offset", "Offset of the whole model in voxels", 0, 0, 2).cli("global-offset");
    p.endHeader();
    p.header("Shapes");
    for (int i = 0; i < s.map.shapes.count(); ++i)
    {
        BoneMapShape& shape = s.map.shapes[i];
        p.header(shape.shapeName.c_str());
        p.options(s.types[i], "Type", "A bone's body, or an attachment that hangs on a bone",
                  {"Bone", "Attachment"});
        // The options start empty and are filled below with one name per candidate, so the row's
        // value indexes the candidates directly.
        ToolParam& parent = p.options(s.parentChoices[i], "Parent bone for attachments",
                                      "The bone this attachment hangs on", {});
        for (int j : bonemapParentCandidates(s, i))
            parent.options.push_back(s.map.shapes[j].shapeName.c_str());
        parent.enabled = s.types[i] == kBonemapAttachment;
        p.vec3(shape.offset, "Offset", "Offset of the shape in voxels", 0, 0, 2);
        p.endHeader();
    }
    p.endHeader();
}

// The row has already stored its new value, so the setters are handed that value and add its
// consequences. True asks for new rows, because types and parents alter what other rows offer;
// offsets and the output path need nothing more.
static bool changed(ToolSettings& settings, const ToolParam& row)
{
    auto& s = static_cast<BonemapSettings&>(settings);
    if (row.field == &s.tposeFile || row.field == &s.bonemapFile)
    {
        loadBonemapShapes(s, row.field == &s.bonemapFile);
        return true;
    }
    for (int i = 0; i < s.types.count(); ++i)
    {
        if (row.field == &s.types[i])
        {
            setBonemapShapeType(s, i, s.types[i]);
            return true;
        }
        if (row.field == &s.parentChoices[i])
        {
            setBonemapParentChoice(s, i, s.parentChoices[i]);
            return true;
        }
    }
    return false;
}

// Checks its own input, since the action below has no validate function. A failed load is reported
// before a missing output, and nothing is written in either case.
static bool runSave(ToolSettings& settings, ToolResult&, VoxFeedback* feedback)
{
    auto& s = static_cast<BonemapSettings&>(settings);
    const char* input = s.bonemapFile.isEmpty() ? s.tposeFile.c_str() : s.bonemapFile.c_str();
    if (!s.loadError.isEmpty())
    {
        if (feedback)
            feedback->ask(kAskOk, "%s: %s", input, s.loadError.c_str());
        return false;
    }
    if (s.output.isEmpty())
    {
        if (feedback)
            feedback->ask(kAskOk, "No output file given");
        return false;
    }
    if (s.unnamedShapes > 0)
        printMessage(feedback, "%s: %i shapes without a name are left out", input, s.unnamedShapes);
    // The copy is normalized, not the tab's map: parentChoices and the rows refer to the shapes as
    // they are listed now.
    BoneMap map = s.map;
    normalizeBoneMap(map);
    if (!writeBoneMap(map, s.output.c_str()))
    {
        if (feedback)
            feedback->ask(kAskOk, "%s: cannot write it", s.output.c_str());
        return false;
    }
    printMessage(feedback, "%s: %i shapes written", s.output.c_str(), map.shapes.count());
    return true;
}

ToolPageHook bonemapPage;

const ToolDescription& bonemapTool()
{
    // The null stands in the place of a validate function, which leaves all checks to runSave.
    static const ToolDescription tool = {
        "Bonemap",
        "bonemap",
        &createSettings<BonemapSettings>,
        &describe,
        {
            {"Save", "bonemap", "write a bone mapping file from a T-pose .vox model or another bone mapping file",
             nullptr, &runSave, false},
        },
        &changed,
        &bonemapPage,
    };
    return tool;
}
