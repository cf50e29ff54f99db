/*
 * Turns a rigged character and its animation files into game assets, and keeps the tab's rows in
 * step with the record behind them. describe binds rows to the fields of one
 * AnimationToolSettings. An edit reaches changed, which recognises the row by its field's address
 * and runs the matching load, and that load refills the mapping rows, shape names or materials
 * that describe shows next. Material types and bone targets are held both in row arrays and in the
 * job's settings, so storeChoices and syncMapping run before generating or exporting. Generating
 * works on a copy of those settings.
 */
#include "app/tools/AnimationTool.h"

#include "app/tools/GeneratorToolSupport.h"
#include "character/AnimationSettingsFile.h"
#include "character/BoneMap.h"
#include "character/FbxImport.h"
#include "core/TPath.h"
#include "core/VoxFeedback.h"
#include "render/PreviewScene.h"
#include "vox/VoxReader.h"

#include <algorithm>
#include <cmath>

namespace
{
using L = AnimationLimits;

const char* const kSkinnedMeshMessage = "File is missing valid skinned mesh";
const char* const kCorruptMessage = "xml file is corrupt";

// Carries the type positions shown in the rows into the materials. describeMaterials goes the
// other way and overwrites typeChoice, so a choice that is not stored before the rows are rebuilt
// is lost.
void storeChoices(AnimationToolSettings& t)
{
    TArray<ModelMaterial>& materials = t.s.modelSettings.materials;
    // Both counts bound the loop, because a load can replace the material list before
    // describeMaterials has resized typeChoice to match it.
    for (int i = 0; i < materials.count() && i < t.typeChoice.count(); ++i)
        materials[i].materialType = materialTypeOfChoice(t.typeChoice[i]);
}

// nameMapping follows the rows.
void syncMapping(AnimationToolSettings& t)
{
    for (int i = 0; i < t.boneNames.count() && i < t.mappingValues.count(); ++i)
        t.s.nameMapping[t.boneNames[i]] = t.mappingValues[i];
}

// One empty row per bone of the skeleton.
void resetMappingRows(AnimationToolSettings& t, const VoxSkeleton& skeleton)
{
    // All three are emptied together: boneNames and mappingValues are paired by index, and
    // nameMapping must not keep bones of the previous skeleton.
    t.boneNames.clear();
    t.mappingValues.clear();
    t.s.nameMapping.clear();
    for (const VoxBone& b : skeleton.bones)
    {
        t.boneNames.add(b.name);
        t.mappingValues.add(TString());
        t.s.nameMapping[b.name] = TString();
    }
}

// "Size in voxels" of the mesh at the tab's scale: per axis
// ceil(extent x scale x 10) + 1.
TString meshSizeText(const Mesh& mesh, float scale)
{
    int32_t size[3] = {0, 0, 0};
    if (!mesh.positions.isEmpty())
    {
        // Both corners start at the first vertex, not at zero, so that a mesh lying away from the
        // origin does not get the origin counted into its extent.
        TVec3 lo = mesh.positions[0], hi = lo;
        for (const TVec3& p : mesh.positions)
            for (int a = 0; a < 3; ++a)
            {
                lo[a] = std::min(lo[a], p[a]);
                hi[a] = std::max(hi[a], p[a]);
            }
        for (int a = 0; a < 3; ++a)
        {
            // An extent of 1.25 at scale 1 gives 12.5, rounded up to 13, plus 1 = 14 cells. A flat
            // axis gives 1, while a mesh without vertices skips this and shows 0.
            double cells = std::ceil(((double)hi[a] - lo[a]) * scale * 10) + 1;
            // A result that is not finite, or is 2e9 or more, shows as 0, since converting a
            // double outside the int32_t range is undefined.
            size[a] = std::isfinite(cells) && cells < 2e9 ? (int32_t)cells : 0;
        }
    }
    return modelSizeText(size);
}

// Assigns the job's record over the tab's. The casts matter: assigning through the base references
// would not copy the members that AnimationToolSettings adds. Reset, Clear and Import name this
// function because their effect is a changed record; Export, whose result is a file, names none.
void copyRecord(ToolSettings& tab, const ToolSettings& job)
{
    static_cast<AnimationToolSettings&>(tab) = static_cast<const AnimationToolSettings&>(job);
}

void describeMaterials(AnimationToolSettings& t, ToolParamList& p)
{
    TArray<ModelMaterial>& materials = t.s.modelSettings.materials;
    // The resize comes before the loop because the rows bind to elements of typeChoice, and
    // growing the array later could move them. The positions are then derived from the stored
    // types, so types that came from a load or an import show correctly.
    t.typeChoice.resize(materials.count());
    for (int i = 0; i < materials.count(); ++i)
    {
        ModelMaterial& m = materials[i];
        t.typeChoice[i] = choiceOfMaterialType(m.materialType);
        p.header(m.name.c_str());
        p.openFile(m.texture, kOpenImageFilter, "Texture", "");
        materialTypeRow(p, t.typeChoice[i], "Material", "");
        p.integer(m.colorRows, "Num colors rows", "", 0, L::kMaxColorRows, true);
        p.byte(m.tonesBalance, "Tones-color balance", "0=max tones(default), 255=more color less tones");
        p.color(m.importColor, "Import color", "Color that will be set at default-index");
        p.boolean(m.overwrite, "Overwrite overlapping", "Overwrite existing voxels during voxelization");
        p.boolean(m.pointSampling, "Use point sampling", "Use point sampling, instead of linear, during voxelization");
        p.boolean(m.clampTexture, "Use texture clamping", "Use texure clamping instead of wrap, during voxelization");
        p.header("Pbr");
        p.options(m.pbrType, "Type", "", pbrTypeOptions());
        p.real(m.metalness, "Metalness", "", 0, 1);
        p.real(m.roughness, "Roughness", "", 0, 1);
        p.real(m.emissivity, "Emissivity", "", 0, L::kMaxEmissivity);
        p.endHeader();
        p.header("Mipmap generation");
        describeMipRows(p, m.mipFilter, m.mipBias, "[-3.0,3.0] range", L::kMaxMipBias, nullptr, nullptr);
        p.endHeader();
        p.endHeader();
    }
}

// A row offers the empty choice, its own value and every shape name that no
// other row has taken.
void describeMapping(AnimationToolSettings& t, ToolParamList& p)
{
    // With the shapes "arm" and "leg" and one row set to "arm", that row offers the empty choice,
    // "arm" and "leg", while an empty row offers the empty choice and "leg".
    for (int i = 0; i < t.boneNames.count() && i < t.mappingValues.count(); ++i)
    {
        ToolParam& row = p.optionsText(t.mappingValues[i], t.boneNames[i].c_str(), "", {""});
        if (!t.mappingValues[i].isEmpty())
            row.options.push_back(t.mappingValues[i].c_str());
        for (const TString& name : t.shapeNames)
        {
            // The row's own value counts as taken too. It was added above, so it is not listed
            // twice, and it stays on offer even when no loaded shape bears that name.
            bool taken = false;
            for (const TString& value : t.mappingValues)
                taken = taken || value == name;
            if (!taken)
                row.options.push_back(name.c_str());
        }
    }
}

// Builds the rows from the current record and refreshes what is derived from it on the way: both
// titles and the type positions. Since changed identifies a row by the address of its field, each
// row that needs a reaction must be bound directly to the record and not to a local copy.
void describe(ToolSettings& settings, ToolParamList& p)
{
    auto& t = static_cast<AnimationToolSettings&>(settings);
    CharacterAssetSettings& s = t.s;
    // Read first, so that the options after it change what the file set.
    p.openFile(t.settingsPath, kSettingsFilter, "Settings file",
               "Settings file (as written by Export...) read before the other options")
        .cli("settings")
        .commandLineOnly();
    p.header("1. Input - generate from vox");
    p.openFile(s.tposeFbxPath, kOpenFbxFilter, "T-Pose file", "").cli("tpose");
    p.openFile(s.tposeVoxPath, kOpenVoxFilter, "T-Pose Vox file", "").cli("tpose-vox");
    p.options(s.boneDirection, "Bone direction", "", {"X (biped - 3dsmax)", "Y (mixamo, blender)", "Z"})
        .cli("bone-direction");
    p.endHeader();
    p.header("2. Input - generate from mesh");
    p.openFile(s.tposeMeshPath, kOpenFbxFilter, "T-Pose mesh file", "").cli("tpose-mesh");
    p.real(s.uniformScale, "Uniform scale", "", L::kMinUniformScale, L::kMaxUniformScale).cli("scale");
    p.info(t.sizeText, "Size in voxels", "Size expressed in voxels");
    // Computed again on each build because the title depends on the model settings, row counts
    // included; this is why an edited row count makes changed ask for new rows.
    t.rowsTitle = modelRowsTitle(s.modelSettings);
    p.header(t.rowsTitle.c_str());
    describeMaterials(t, p);
    p.endHeader();
    // The command line's way to the per-material options: the rows above come and go with the
    // loaded mesh and are given no option names. The text is kept as typed here and applied by
    // runGenerate.
    p.text(t.materialText, "Material settings",
           "Per-material settings: NAME:key=value,...;NAME2:... with * for every material. Keys: rows, type (Rock, "
           "Wood, ...), tones, color (r,g,b), overwrite, point, clamp (on/off), pbr (None, Normal, Glass, Emissive), "
           "metalness, roughness, emissivity, filter (mipmap filter), bias, texture")
        .cli("materials")
        .commandLineOnly();
    p.endHeader();
    p.header("Options");
    p.text(s.name, "Name", "").cli("name");
    p.options(s.exportType, "Export type", "", {"Mod", "Player"}).cli("export-type");
    p.real(s.voxelScale, "Voxel scale", "", L::kMinVoxelScale, L::kMaxVoxelScale).cli("voxel-scale");
    p.boolean(s.selfCollision, "Enable self-collision", "When true this will add \"selfcollide\" tag to each shape")
        .cli("self-collision");
    p.boolean(s.textureOverlay, "Default texture overlay",
              "This will add prop0=\"texture=12 0.5\" to the prefab group")
        .cli("texture-overlay");
    p.real(s.shapeDensity, "Shape density", "", L::kMinDensity, L::kMaxDensity).cli("density");
    p.openFile(s.nodesTemplatePath, kOpenXmlFilter, "Nodes from template",
               "File containing joints and locations that will be inserted into the prefab")
        .cli("nodes-template");
    p.endHeader();
    p.header("Skeleton");
    p.openFile(s.boneMappingPath, kOpenXmlFilter, "Bone mapping file", "").cli("bone-mapping");
    p.header("Name mapping");
    describeMapping(t, p);
    p.endHeader();
    p.endHeader();
    p.header("Animations");
    p.integer(s.defaultSamplingRate, "Default sampling rate", "", 0, L::kMaxSamplingRate, true).cli("sampling-rate");
    p.boolean(s.defaultLooping, "Default looping setting",
              "If sequence is looping it will check if last keyframe is equal to the first and if so it will remove "
              "the last keyframe")
        .cli("looping");
    p.boolean(s.binaryOutput, "Output as binary file", "").cli("binary");
    p.openFiles(t.addFiles, {"fbx"}, "Add sequence", "").cli("add-sequence");
    t.sequencesTitle = TString::format("Sequences(%i)", s.sequences.count());
    p.header(t.sequencesTitle.c_str());
    for (AnimationSequence& q : s.sequences)
    {
        p.header(q.name.c_str());
        p.text(q.file, "File", "");
        p.text(q.name, "Name", "");
        p.integer(q.samplingRate, "Sampling rate", "", 0, L::kMaxSamplingRate, true);
        p.boolean(q.looping, "Looping", "");
        p.endHeader();
    }
    p.endHeader();
    p.endHeader();
    p.saveFile(t.exportSettingsPath, kSaveXmlFilter, "Export settings",
               "Writes the settings this command would use to an XML file instead of generating")
        .cli("export-settings")
        .commandLineOnly();
    p.text(t.previewPath, "Preview", "Draws the generated model into this PNG file")
        .cli("preview")
        .commandLineOnly();
}

// Reacts to one edited row. True asks for the rows to be built again, which is needed after a load
// or when the edit alters another row's choices or a title; false leaves them as they are.
bool changed(ToolSettings& settings, const ToolParam& row)
{
    auto& t = static_cast<AnimationToolSettings&>(settings);
    CharacterAssetSettings& s = t.s;
    // Comes before everything else, because a rebuild reads the types back from the materials and
    // would otherwise undo a type just picked.
    storeChoices(t);
    const void* f = row.field;
    if (f == &t.settingsPath)
        importAnimationTab(t, t.settingsPath.c_str());
    else if (f == &s.tposeFbxPath)
        chooseTPoseFile(t);
    else if (f == &s.tposeMeshPath || (f == &s.uniformScale && s.meshMode))
        chooseTPoseMeshFile(t);
    else if (f == &s.tposeVoxPath)
        chooseTPoseVoxFile(t);
    else if (f == &s.boneMappingPath)
        chooseBoneMappingFile(t);
    else if (f == &t.addFiles)
    {
        // The pick stays in the row: the command line stores its options
        // again while the rows settle, and only a changed row calls here.
        for (const TString& file : t.addFiles)
            s.sequences.add(makeAnimationSequence(s, file.c_str()));
    }
    else
    {
        // A mapping choice changes what the other rows offer; a sequence's
        // name is its group's label; row counts are the materials' title.
        bool rows = false;
        // These loops compare addresses, not contents, so two sequences with equal names are still
        // told apart.
        for (const TString& value : t.mappingValues)
            rows = rows || f == &value;
        for (const AnimationSequence& q : s.sequences)
            rows = rows || f == &q.name;
        for (const ModelMaterial& m : s.modelSettings.materials)
            rows = rows || f == &m.colorRows;
        // Runs for every row without a load of its own, so nameMapping already agrees with the
        // rows when they are rebuilt.
        syncMapping(t);
        return rows;
    }
    return true;
}

// Returns null when the job may run, otherwise the reason it may not. The text of a failed load
// points into the record, so it is valid only while pendingMessage is unchanged.
const char* validateGenerate(const ToolSettings& settings)
{
    const auto& t = static_cast<const AnimationToolSettings&>(settings);
    // A load that failed while the options were read (the command line's
    // settings file, a T-pose mesh without skin): the window has shown it.
    if (!t.pendingMessage.isEmpty())
        return t.pendingMessage.c_str();
    if (!isSafeAssetName(t.s.name.c_str()))
        return "Invalid name: it must not hold a path separator, a drive prefix or be \"..\"";
    return nullptr;
}

// Accepts every record, so that a pending load message or a refused name does not keep the user
// from resetting, clearing, importing or exporting.
const char* validateNothing(const ToolSettings&)
{
    return nullptr;
}

// The model just written, for the preview.
void previewModel(const TString& path, ToolResult& result, const TString& previewPath)
{
    VoxDocument doc;
    auto scene = std::make_shared<PreviewScene>();
    // The steps run in this order and stop at the first failure. The result is then left without a
    // preview, but the job still succeeds, because its files have already been written.
    if (!fileExists(path.c_str()) || !loadVox(doc, path.c_str()) || !buildPreviewScene(doc, *scene, nullptr))
        return;
    result.preview = scene;
    result.previewPath = previewPath;
}

// Brings the record up to date, then either writes the settings file or produces the assets. Each
// failure before the work starts is reported through failWith and ends the job.
bool runGenerate(ToolSettings& settings, ToolResult& result, VoxFeedback* feedback)
{
    auto& t = static_cast<AnimationToolSettings&>(settings);
    storeChoices(t);
    syncMapping(t);
    // From here on the copy is changed, so the material text and the prepared paths do not leak
    // into the record.
    CharacterAssetSettings s = t.s;
    s.modelSettings.loadMesh = &loadMesh;
    TString message;
    // Applied after storeChoices, so the text overrides the types taken from the rows, and before
    // the export below, so a written settings file includes it.
    if (!t.materialText.isEmpty() && !applyMaterialSettings(s.modelSettings, t.materialText.c_str(), message))
        return failWith(feedback, "%s", message.c_str());
    if (!t.exportSettingsPath.isEmpty())
    {
        // Comes before the output paths are prepared: exporting settings replaces generating and
        // must not depend on where the assets would go.
        if (!exportAnimationSettings(s, t.exportSettingsPath.c_str()))
            return failWith(feedback, "Failed to write settings file '%s'", t.exportSettingsPath.c_str());
        printMessage(feedback, "Settings written to '%s'\n", t.exportSettingsPath.c_str());
        return true;
    }
    if (!prepareOutputPaths(s, message))
        return failWith(feedback, "%s", message.c_str());
    // The job frame calls finish(); the two steps of generateCharacterAssets
    // run here without it.
    bool ok = processAnimations(s, feedback);
    // The call stands to the left of && on purpose: the model is built even if the animations
    // failed, and one failure is enough to make the whole job fail.
    if (s.meshMode)
        ok = buildMeshCharacterModel(s, feedback) && ok;
    if (ok)
        previewModel(s.modelPath, result, t.previewPath);
    return ok;
}

// Assigns a newly constructed record, which drops the file paths, rows, sequences and any pending
// message together, so no half of a paired array can survive.
bool runReset(ToolSettings& settings, ToolResult&, VoxFeedback*)
{
    static_cast<AnimationToolSettings&>(settings) = AnimationToolSettings();
    return true;
}

// Empties the sequence list alone; the T-pose, the mapping and the defaults for new sequences
// stay. The count in the group's title follows at the next describe.
bool runClear(ToolSettings& settings, ToolResult&, VoxFeedback*)
{
    static_cast<AnimationToolSettings&>(settings).s.sequences.clear();
    return true;
}

// Reads importPath into the record. When a file named inside the settings fails to load, the
// import still succeeds and its message stays in pendingMessage.
bool runImport(ToolSettings& settings, ToolResult&, VoxFeedback* feedback)
{
    auto& t = static_cast<AnimationToolSettings&>(settings);
    if (importAnimationTab(t, t.importPath.c_str()))
        return true;
    // The message is moved out of the record before it is reported. Left there, it would be
    // reported a second time and make validateGenerate refuse the next job.
    TString message = t.pendingMessage;
    t.pendingMessage = "";
    return failWith(feedback, "%s", message.c_str());
}

// The row arrays are written back first, because exportAnimationSettings receives only the inner
// settings and knows nothing of typeChoice or mappingValues.
bool runExport(ToolSettings& settings, ToolResult&, VoxFeedback* feedback)
{
    auto& t = static_cast<AnimationToolSettings&>(settings);
    storeChoices(t);
    syncMapping(t);
    if (!exportAnimationSettings(t.s, t.exportPath.c_str()))
        return failWith(feedback, "Failed to write settings file '%s'", t.exportPath.c_str());
    return true;
}
}  // namespace

AnimationToolSettings::AnimationToolSettings()
{
    // Gives both titles a value before describe has run for the first time.
    rowsTitle = modelRowsTitle(s.modelSettings);
    sequencesTitle = "Sequences(0)";
}

// Loads the skeleton of the chosen FBX and makes one empty mapping row per bone. Failure is
// silent: no message is set, and the rows and the mode stay as they were.
bool chooseTPoseFile(AnimationToolSettings& t)
{
    CharacterAssetSettings& s = t.s;
    // The two T-pose inputs exclude each other, so choosing one clears the other's path. This
    // happens before the load and therefore also when the load fails.
    s.tposeMeshPath = "";
    t.shapeNames.clear();
    VoxCharacter character;
    if (s.tposeFbxPath.isEmpty() || !loadSkinnedCharacter(character, s.tposeFbxPath.c_str(), 1.0f, false))
        return false;
    s.meshMode = false;
    resetMappingRows(t, character.skeleton);
    return true;
}

// Reads the file twice: loadSkinnedCharacter supplies the skeleton, loadMesh the materials and the
// extent. Also runs when the scale changes in mesh mode, which empties the mapping rows and
// rebuilds the materials as well.
bool chooseTPoseMeshFile(AnimationToolSettings& t)
{
    CharacterAssetSettings& s = t.s;
    s.tposeFbxPath = "";
    t.shapeNames.clear();
    VoxCharacter character;
    Mesh mesh;
    // An empty path, a failed load and a skin without triangles all end in the same message. Mode,
    // rows, materials and size text change only after every check has passed.
    if (s.tposeMeshPath.isEmpty() || !loadSkinnedCharacter(character, s.tposeMeshPath.c_str(), 1.0f, true) ||
        character.mesh.triangles.isEmpty() || !loadMesh(mesh, s.tposeMeshPath.c_str(), 1.0f, false))
    {
        t.pendingMessage = kSkinnedMeshMessage;
        return false;
    }
    s.meshMode = true;
    resetMappingRows(t, character.skeleton);
    TArray<ModelMaterial>& materials = s.modelSettings.materials;
    materials.clear();
    for (int i = 0; i < mesh.materials.count(); ++i)
    {
        ModelMaterial m;
        m.name = mesh.materials[i].name;
        m.texture = mesh.materials[i].texture;
        // Ties the material to its place in the mesh's list, so the link does not rest on names,
        // which may repeat.
        m.meshGroup = i;
        materials.add(m);
    }
    // The mesh was loaded at scale 1.0, so the user's scale is applied once, here.
    t.sizeText = meshSizeText(mesh, s.uniformScale);
    return true;
}

// Offers the shapes of the chosen model as mapping targets. If the file is missing or unreadable,
// the former names and choices remain.
bool chooseTPoseVoxFile(AnimationToolSettings& t)
{
    const TString& path = t.s.tposeVoxPath;
    BoneMap shapes;
    if (path.isEmpty() || !fileExists(path.c_str()) || !boneMapFromVox(path.c_str(), shapes))
        return false;
    t.shapeNames.clear();
    for (const BoneMapShape& shape : shapes.shapes)
        t.shapeNames.add(shape.shapeName);
    // The old targets name shapes of the previous model, so every row goes back to empty and
    // syncMapping passes that on to nameMapping.
    for (TString& value : t.mappingValues)
        value = "";
    syncMapping(t);
    return true;
}

// Lets a file fill the mapping and copies the outcome back into the rows. Only a corrupt file
// counts as a failure; every other result of readTabBoneMap is accepted.
bool chooseBoneMappingFile(AnimationToolSettings& t)
{
    // The rows go into nameMapping first, so the reader starts from what the tab shows.
    syncMapping(t);
    if (readTabBoneMap(t.s, t.s.boneMappingPath.c_str()) == kTabBoneMapCorrupt)
    {
        t.pendingMessage = kCorruptMessage;
        return false;
    }
    for (int i = 0; i < t.boneNames.count() && i < t.mappingValues.count(); ++i)
        t.mappingValues[i] = t.s.nameMapping[t.boneNames[i]];
    return true;
}

bool importAnimationTab(AnimationToolSettings& t, const char* path)
{
    // Everything is built in a separate record, so a file that cannot be imported changes nothing
    // in the tab but its pending message.
    AnimationToolSettings fresh;
    TString why;
    if (!importAnimationSettings(fresh.s, path, &why))
    {
        t.pendingMessage = why;
        return false;
    }
    // The loads again, as if each file had been chosen; the imported
    // material list stands for the one a mesh would give.
    TArray<ModelMaterial> imported = fresh.s.modelSettings.materials;
    // The order of the loads matters. The T-pose creates the mapping rows and clears the shape
    // names, the .vox file sets the names and empties the targets, and the bone mapping fills the
    // targets last. In another order a later load would wipe an earlier one's work.
    if (!fresh.s.tposeFbxPath.isEmpty())
        chooseTPoseFile(fresh);
    else if (!fresh.s.tposeMeshPath.isEmpty())
    {
        chooseTPoseMeshFile(fresh);
        // chooseTPoseMeshFile has just replaced the list with the mesh's default materials, so the
        // saved values are put back.
        fresh.s.modelSettings.materials = imported;
    }
    if (!fresh.s.tposeVoxPath.isEmpty())
        chooseTPoseVoxFile(fresh);
    if (!fresh.s.boneMappingPath.isEmpty())
        chooseBoneMappingFile(fresh);
    // What the command line gave besides the file stays.
    fresh.settingsPath = t.settingsPath;
    fresh.materialText = t.materialText;
    fresh.exportSettingsPath = t.exportSettingsPath;
    fresh.previewPath = t.previewPath;
    // Also carries over a message set by one of the loads above, whose return values are not
    // checked. The path argument may point into the replaced record, as it does when changed or
    // runImport calls, so it must not be read after this.
    t = fresh;
    return true;
}

// The description is built on the first call and shared afterwards; callers hold a reference to
// it, not a copy of their own.
const ToolDescription& animationTool()
{
    static const ToolDescription tool = {
        "Animation",
        "animation",
        &createSettings<AnimationToolSettings>,
        &describe,
        {
            {"Generate Assets", "generate-assets",
             "turn a rigged FBX character and its animations into a model, a prefab, a Lua script and animation data",
             &validateGenerate, &runGenerate},
            {"Reset UI", "animation-reset", "reset the Animation tab", &validateNothing, &runReset, false, nullptr, {},
             &copyRecord, false, true},
            {"Clear Anims", "animation-clear", "remove every sequence of the Animation tab", &validateNothing,
             &runClear, false, nullptr, {}, &copyRecord, false, true},
            {"Import...", "animation-import", "read the Animation tab's settings file", &validateNothing, &runImport,
             false, nullptr, {}, &copyRecord, false, true},
            {"Export...", "animation-export", "write the Animation tab's settings file", &validateNothing, &runExport,
             false, nullptr, {}, nullptr, false, true},
        },
        &changed,
        &animationPage,
    };
    return tool;
}

// The description stores this hook's address, so a page assigned later is still found.
ToolPageHook animationPage;
