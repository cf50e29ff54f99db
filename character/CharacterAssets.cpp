/*
 * Turns a rigged source file and a list of animation files into a prefab, animation data, a Lua
 * script and a voxel model. prepareOutputPaths has to run first, because it fills the source and
 * output paths that the other steps read. processAnimations then loads one VoxCharacter and
 * changes it in place: bones are renamed and pruned, spaces replaced, directions aligned and
 * looping keys trimmed before the writers see it. Bones are found by index in tracks and by name
 * in mesh groups and the bone map, so a step that renames or removes bones has to keep both kinds
 * of link intact. Failures are reported through the feedback object as well as the return value.
 */
#include "character/CharacterAssets.h"

#include "character/AnimationFile.h"
#include "character/FbxImport.h"
#include "core/TFile.h"
#include "core/TPath.h"
#include "core/VoxFeedback.h"
#include "io/XmlFile.h"
#include "vox/VoxReader.h"
#include "vox/VoxSceneObject.h"
#include "vox/VoxWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{

void askOk(VoxFeedback* feedback, const char* format, ...) QX_PRINTF(2, 3);
void askOk(VoxFeedback* feedback, const char* format, ...)
{
    // Without a feedback object the message is dropped, and the caller's return value alone tells
    // of the failure.
    if (!feedback)
        return;
    // A longer message is cut to 2047 characters and the terminator.
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // Passed through "%s" because the finished text may hold percent signs, from a file name for
    // example, which must not be read as a format again.
    feedback->ask(kAskOk, "%s", text);
}

// Bone index -> index of its first track, -1 for a bone without one.
std::vector<int> tracksByBone(const VoxAnimation& animation, int boneCount)
{
    std::vector<int> track((size_t)std::max(boneCount, 0), -1);
    for (int t = 0; t < animation.trackBones.count(); ++t)
    {
        int b = animation.trackBones[t];
        if (b >= 0 && b < boneCount && track[(size_t)b] < 0)
            track[(size_t)b] = t;
    }
    return track;
}

bool hasNamedDescendant(const VoxSkeleton& skeleton, int bone)
{
    // Climbs from each later named bone towards its root and looks for bone on the way. Starting
    // after bone misses nothing, since descendants have higher indices.
    for (int i = bone + 1; i < skeleton.bones.count(); ++i)
    {
        if (skeleton.bones[i].name.isEmpty())
            continue;
        // parents come before their children, so the chain ends at a root
        for (int p = skeleton.bones[i].parent; p >= 0; p = skeleton.bones[p].parent)
            if (p == bone)
                return true;
    }
    return false;
}

// Removes bone and its subtree; the others keep their order.
void removeSubtree(VoxSkeleton& skeleton, int bone)
{
    const int n = skeleton.bones.count();
    std::vector<char> removed((size_t)n, 0);
    std::vector<int> renumber((size_t)n, -1);
    removed[(size_t)bone] = 1;
    // One forward pass marks the whole subtree, because a parent's mark is settled before its
    // children are reached. Removing bone 1 from parents {-1, 0, 1, 0} marks 1 and 2; bone 3 moves
    // to index 1 and keeps parent 0. Animation tracks still hold the old indices afterwards, so
    // the caller has to remap them.
    for (int i = bone + 1; i < n; ++i)
    {
        int p = skeleton.bones[i].parent;
        if (p >= 0 && p < i && removed[(size_t)p])
            removed[(size_t)i] = 1;
    }
    TArray<VoxBone> kept;
    for (int i = 0; i < n; ++i)
    {
        if (removed[(size_t)i])
            continue;
        renumber[(size_t)i] = kept.count();
        VoxBone b = skeleton.bones[i];
        // The parent of a kept bone is kept too and already has its new index, as parents come
        // first.
        b.parent = b.parent >= 0 && b.parent < n ? renumber[(size_t)b.parent] : -1;
        kept.add(std::move(b));
    }
    skeleton.bones = std::move(kept);
}

// The rotation that turns R's local X onto R's local axis (Y or Z), applied
// after R: N = r * R.
TQuat alignedRotation(const TQuat& rotation, const TVec3& axis)
{
    TVec3 u = rotation.rotate(TVec3(1, 0, 0));
    TVec3 v = rotation.rotate(axis);
    // The shortest turn from u to v is the quaternion (u x v, 1 + u.v) before normalizing. With no
    // rotation and axis Y, u is (1, 0, 0) and v is (0, 1, 0), which gives (0, 0, 1, 1): 90 degrees
    // about Z once divided by its length.
    float s = 1 + u.dot(v);
    TQuat r;
    // A unit rotation keeps X and the other axis perpendicular, so s is close to 1 then. The other
    // branches cover u and v pointing opposite ways, where the cross product vanishes; each takes
    // a vector perpendicular to u as the turning axis.
    if (s >= 1e-6f)
    {
        TVec3 c = u.cross(v);
        r = TQuat(c.x, c.y, c.z, s);
    }
    else if (std::fabs(u.x) > std::fabs(u.y))
        r = TQuat(-u.z, 0, u.x, s);
    else
        r = TQuat(0, -u.z, u.y, s);
    // The small term keeps the length above zero, so the divisions below are defined even if all
    // four components are zero.
    float len = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w + 1.1920929e-7f);
    r = TQuat(r.x / len, r.y / len, r.z / len, r.w / len);
    return r * rotation;
}

TQuat keyRotation(const VoxKeyframe& k)
{
    return TQuat(k.rotation[0], k.rotation[1], k.rotation[2], k.rotation[3]);
}

void setKeyRotation(VoxKeyframe& k, const TQuat& q)
{
    k.rotation[0] = q.x;
    k.rotation[1] = q.y;
    k.rotation[2] = q.z;
    k.rotation[3] = q.w;
}

TString vectorText(const TVec3& v)
{
    // Negative zero compares equal to zero, so it gets the short form as well and is not printed
    // as -0.000000. One component other than zero sends all three through %f.
    if (v.x == 0 && v.y == 0 && v.z == 0)
        return TString("0.0 0.0 0.0");
    return TString::format("%f %f %f", v.x, v.y, v.z);
}

// Attributes of a template element, a later one replacing an earlier one of
// the same name (two of one name would make the prefab malformed XML).
struct TemplateAttributes
{
    // Separate from items, because a template element with no attributes besides bone_name still
    // counts: an empty joint element replaces the default joint.
    bool present = false;
    // A list instead of a map, so that attributes reach the prefab in the order they were first
    // set. A replaced value keeps its place.
    std::vector<std::pair<std::string, std::string>> items;

    void set(const char* name, const char* value)
    {
        present = true;
        for (auto& item : items)
            if (item.first == name)
            {
                item.second = value;
                return;
            }
        items.emplace_back(name, value);
    }
};

// What the nodes template holds for one bone. Where a part is not present, PrefabWriter::body
// falls back to its default joint or writes no location.
struct TemplateEntry
{
    TemplateAttributes joint, location;
};

// Depth of the deepest bone (roots are 1).
int skeletonDepth(const VoxSkeleton& skeleton)
{
    // Needs parents before children; an entry whose parent does not come earlier counts as a root.
    // Parents {-1, 0, 1, 0} give depths 1, 2, 3 and 2, so the result is 3. A skeleton without
    // bones gives 0.
    std::vector<int> depth((size_t)skeleton.bones.count(), 1);
    int deepest = 0;
    for (int i = 0; i < skeleton.bones.count(); ++i)
    {
        int p = skeleton.bones[i].parent;
        if (p >= 0 && p < i)
            depth[(size_t)i] = depth[(size_t)p] + 1;
        deepest = std::max(deepest, depth[(size_t)i]);
    }
    return deepest;
}

// One shape of the T-pose model at its prefab position. buildVoxModel fills the list and
// PrefabWriter::body picks from it by bone map entry.
struct PlacedObject
{
    TString name;
    TVec3 position;
};

// Builds the nested bodies of the prefab. The references point at locals and parameters of
// writePrefab, so the writer must not outlive that call; objects and nodes are still empty when it
// is made and have to be filled before the first body().
struct PrefabWriter
{
    const CharacterAssetSettings& settings;
    const VoxSkeleton& skeleton;
    const std::vector<PlacedObject>& objects;
    const std::map<std::string, TemplateEntry>& nodes;
    TString modelFile;
    XmlFile xml;

    void addTemplate(XmlNode* parent, const char* element, const TemplateAttributes& attributes)
    {
        XmlNode* node = xml.addElement(parent, element);
        for (const auto& item : attributes.items)
            xml.addAttribute(node, item.first.c_str(), item.second.c_str());
    }

    // Writes bone b and recurses into its children, so the XML nests as the skeleton does. Within
    // a body the order is vox elements, joint, location, then child bodies.
    void body(XmlNode* parent, int b)
    {
        const VoxBone& bone = skeleton.bones[b];
        const float d = settings.uniformScale, s = settings.voxelScale;
        XmlNode* node = xml.addElement(parent, "body");
        xml.addAttribute(node, "name", bone.name);
        xml.addAttribute(node, "dynamic", "false");
        xml.addAttribute(node, "tags", TString::format("bone=%s %s nomerge", bone.name.c_str(), bone.name.c_str()));
        // Bodies are nested, so position and rotation are the bone's values relative to its
        // parent, not global ones. A uniform scale of 2 with a voxel scale of 0.5 leaves the
        // position as it is.
        xml.addAttribute(node, "pos", vectorText(bone.localPosition * (d * s)));
        xml.addAttribute(node, "rot", vectorText(eulerDegrees(bone.localRotation)));

        bool wroteVox = false;
        if (settings.meshMode)
        {
            XmlNode* vox = xml.addElement(node, "vox");
            // extra holds the anchor that storeMeshAnchors put there before the first body was
            // written. Unlike the bone position, it takes the voxel scale alone.
            xml.addAttribute(vox, "pos", vectorText(TVec3(bone.extra[0], bone.extra[1], bone.extra[2]) * s));
            xml.addAttribute(vox, "rot", "90.0 0.0 0.0");
            xml.addAttribute(vox, "file", modelFile);
            xml.addAttribute(vox, "object", bone.name);
            if (s < 1)
                xml.addAttribute(vox, "scale", TString::fromFloat(s));
            xml.addAttribute(vox, "tags", settings.selfCollision ? "bone collision unbreakable nocull selfcollide"
                                                                 : "bone collision unbreakable nocull");
            wroteVox = true;
        }
        else
        {
            // Shapes are placed in prefab space while a vox is relative to its body, so the bone's
            // global rotation has to be undone. With a bone turned 90 degrees about Z, a shape one
            // unit along prefab X from it ends up at (0, -1, 0), before scaling. Writing the same
            // inverse as the vox rotation keeps the shape upright in the prefab however the bone
            // is turned.
            TQuat inverse = bone.globalRotation.conjugate();
            for (const PlacedObject& o : objects)
            {
                auto entry = settings.boneMap.find(o.name);
                // Compares with the final bone name, after mapping and after spaces became
                // underscores. An entry that says "upper arm" does not match a bone that is now
                // "upper_arm", and its shape is left out of the prefab.
                if (entry == settings.boneMap.end() || entry->second.bone != bone.name)
                    continue;
                XmlNode* vox = xml.addElement(node, "vox");
                xml.addAttribute(vox, "pos", vectorText(inverse.rotate(o.position - bone.globalPosition) * (d * s)));
                xml.addAttribute(vox, "rot", vectorText(eulerDegrees(inverse)));
                xml.addAttribute(vox, "file", modelFile);
                xml.addAttribute(vox, "object", o.name);
                TString tags("unbreakable nocull");
                tags += entry->second.isShape ? " noproxyshape" : " bone";
                if (settings.selfCollision)
                    tags += " selfcollide";
                xml.addAttribute(vox, "tags", tags);
                if (s < 1)
                    xml.addAttribute(vox, "scale", TString::fromFloat(s));
                wroteVox = true;
            }
        }

        auto entry = nodes.find(bone.name.c_str());
        // A root has no parent body to be jointed to.
        if (wroteVox && settings.writeJoints && bone.parent >= 0)
        {
            if (entry != nodes.end() && entry->second.joint.present)
                addTemplate(node, "joint", entry->second.joint);
            else
            {
                XmlNode* joint = xml.addElement(node, "joint");
                xml.addAttribute(joint, "type", "ball");
                xml.addAttribute(joint, "size", "0.1");
                xml.addAttribute(joint, "tags", "bone");
            }
        }
        // Unlike the joint, a location depends neither on a vox having been written nor on
        // writeJoints, and roots may have one too.
        if (entry != nodes.end() && entry->second.location.present)
            addTemplate(node, "location", entry->second.location);

        // Children have higher indices than their parent, so the search can start at b + 1, and
        // the recursion is sure to end because b grows with each level. writePrefab checks the
        // skeleton depth before calling.
        for (int c = b + 1; c < skeleton.bones.count(); ++c)
            if (skeleton.bones[c].parent == b)
                body(node, c);
    }
};

// Reads the nodes template; false when the file exists but does not parse.
bool readNodesTemplate(const char* path, std::map<std::string, TemplateEntry>& nodes)
{
    // A template that is not given or not there is no error: nodes stays empty and the defaults
    // apply.
    if (!path || !*path || !fileExists(path))
        return true;
    XmlFile xml;
    if (!xml.load(path))
        return false;
    for (XmlNode* e = xmlFirstElement(xml.root()); e; e = xmlNextElement(e))
    {
        bool joint = strcmp(e->name(), "joint") == 0;
        if ((!joint && strcmp(e->name(), "location") != 0) || !xmlHasAttribute(e, "bone_name"))
            continue;
        // Created on first mention, so a joint and a location for the same bone meet in one entry.
        // A second joint for that bone merges into the first, its values winning where names
        // repeat.
        TemplateEntry& entry = nodes[xmlAttribute(e, "bone_name")];
        TemplateAttributes& target = joint ? entry.joint : entry.location;
        target.present = true;
        // bone_name is the key of the lookup and does not belong among the attributes copied to
        // the prefab.
        for (auto* a = e->first_attribute(); a; a = a->next_attribute())
            if (strcmp(a->name(), "bone_name") != 0)
                target.set(a->name(), a->value());
    }
    return true;
}

// The vox-mode model: objects of the T-pose model placed in prefab space,
// and the model saved to modelPath. False (with a message) when the model
// cannot be read or saved.
bool buildVoxModel(const CharacterAssetSettings& settings, std::vector<PlacedObject>& placed, VoxFeedback* feedback)
{
    VoxDocument doc;
    const char* input = settings.tposeVoxPath.c_str();
    if (!loadVox(doc, input))
    {
        askOk(feedback, "Failed to load T-Pose vox file '%s'", input);
        return false;
    }
    if (!doc.applyImap())
    {
        askOk(feedback, "Failed to apply the index map of '%s'", input);
        return false;
    }
    TArray<VoxSceneObject*> objects;
    // The result is looked at after the loop, so that objects made before a failure are still
    // deleted.
    bool made = generateObjects(doc, objects, true, nullptr);
    const TVec3& g = settings.globalOffset;
    for (VoxSceneObject* o : objects)
    {
        auto found = settings.boneMap.find(o->name);
        TVec3 offset = found != settings.boneMap.end() ? found->second.offset : TVec3();
        float px = o->position[0], py = o->position[1], pz = o->position[2];
        // -90 degrees about X: (x, y, z) -> (x, z, -y)
        TVec3 p(px, pz, -py);
        // Adds half the grid along the two horizontal axes, rounded down to whole voxels. The
        // offsets are in the model's axes with Z up, so their z goes to the prefab's y and their y
        // is subtracted from its z. Without offsets, position (2, 3, 4) and a 5 by 7 grid give (2
        // + 2, 4, -3 - 3) = (4, 4, -6), stored as (0.4, 0.4, -0.6).
        p.x += std::floor((float)o->grid.sizeX * 0.5f) + g.x + offset.x;
        p.y += offset.z + g.z;
        p.z -= std::floor((float)o->grid.sizeY * 0.5f) + g.y + offset.y;
        placed.push_back(PlacedObject{o->name, p * 0.1f});
        delete o;
    }
    if (!made)
    {
        askOk(feedback, "Failed to read the shapes of '%s'", input);
        return false;
    }
    // Added after the shapes were collected, so the new nodes do not show up among the placed
    // objects.
    addReferenceLayer(doc);
    if (settings.exportType == kExportPlayer)
        addLockedLayer(doc, packRgba(0, 0, 0, 255));
    // the reference and locked layers are new nodes: the scene chunks are rebuilt
    if (!saveVox(doc, settings.modelPath.c_str(), true, nullptr))
    {
        askOk(feedback, "Failed to save '%s'", settings.modelPath.c_str());
        return false;
    }
    return true;
}

// Anchor of every mesh group in the bone of that name: the centre of the
// group's box in X and Y, the bottom of its voxel column in Z.
void storeMeshAnchors(const Mesh& mesh, VoxSkeleton& skeleton)
{
    const int groups = mesh.groups.count();
    // The boxes start inside out, so the first corner sets both ends, and a group without any
    // usable corner can still be told apart by lo being above hi.
    std::vector<TVec3> lo((size_t)groups, TVec3(INFINITY, INFINITY, INFINITY));
    std::vector<TVec3> hi((size_t)groups, TVec3(-INFINITY, -INFINITY, -INFINITY));
    for (const MeshTriangle& t : mesh.triangles)
    {
        if (t.group < 0 || t.group >= groups)
            continue;
        for (const MeshCorner& c : t.corners)
        {
            if (c.position < 0 || c.position >= mesh.positions.count())
                continue;
            const TVec3& p = mesh.positions[c.position];
            for (int a = 0; a < 3; ++a)
            {
                lo[(size_t)t.group][a] = std::min(lo[(size_t)t.group][a], p[a]);
                hi[(size_t)t.group][a] = std::max(hi[(size_t)t.group][a], p[a]);
            }
        }
    }
    for (int g = 0; g < groups; ++g)
    {
        int b = skeleton.findBone(mesh.groups[g].c_str());
        if (b < 0)
            continue;
        // Stays in use for a group without corners, so that infinities do not reach the prefab.
        TVec3 anchor;
        const TVec3 &l = lo[(size_t)g], &h = hi[(size_t)g];
        if (l.x <= h.x)
        {
            // Height in voxels of 0.1 units, rounded up, plus one more voxel; half of it is taken
            // below the middle of the box. For z from 0 to 0.95 that is (10 + 1) / 10 * 0.5 =
            // 0.55, so the anchor lies at 0.475 - 0.55 = -0.075.
            float column = (std::ceil((h.z - l.z) * 10) + 1) / 10 * 0.5f;
            anchor = TVec3((l.x + h.x) / 2, (l.y + h.y) / 2, (l.z + h.z) / 2 - column);
        }
        VoxBone& bone = skeleton.bones[b];
        bone.extra[0] = anchor.x;
        bone.extra[1] = anchor.y;
        bone.extra[2] = anchor.z;
    }
}

void underscoreSpaces(TString& text)
{
    if (!strchr(text.c_str(), ' '))
        return;
    std::string s = text.c_str();
    std::replace(s.begin(), s.end(), ' ', '_');
    text = s.c_str();
}

}  // namespace

CharacterAssetSettings::CharacterAssetSettings()
{
    resetCharacterModelSettings(modelSettings);
}

void resetCharacterModelSettings(ModelSettings& model)
{
    model.voxelSize = 0.1f;
    model.tessellation = 0.18f;
    model.swapYZ = false;
}

AnimationSequence makeAnimationSequence(const CharacterAssetSettings& settings, const char* file)
{
    AnimationSequence sequence;
    sequence.file = file;
    TString base = fileName(file);
    // Cuts the last four characters as a dot and a three-letter extension: "walk.fbx" becomes
    // "walk". A file name of four characters or fewer leaves the sequence name empty.
    int keep = base.length() > 4 ? base.length() - 4 : 0;
    sequence.name = TString(base.c_str(), (size_t)keep);
    sequence.samplingRate = settings.defaultSamplingRate;
    sequence.looping = settings.defaultLooping;
    sequence.rootMotion = true;
    return sequence;
}

// Tells whether name stays a single folder or file name when joined to a path. Null and the empty
// string pass, as prepareOutputPaths takes an empty name to mean no subfolder. Dots are refused
// just as the whole names "." and "..", so "hero..v2" is allowed.
bool isSafeAssetName(const char* name)
{
    if (!name)
        return true;
    if (strchr(name, '/') || strchr(name, '\\') || strchr(name, ':'))
        return false;
    return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

bool prepareOutputPaths(CharacterAssetSettings& settings, TString& message)
{
    const TString& name = settings.name;
    if (!isSafeAssetName(name.c_str()))
    {
        message = TString::format("Invalid name '%s': it must not hold a path separator, a drive prefix or be \"..\"",
                                  name.c_str());
        return false;
    }
    // The mesh file wins when both are given. With neither, sourcePath stays empty although the
    // folder below comes from the first animation; processAnimations relies on that to fall back
    // to the animation's skeleton.
    settings.sourcePath = !settings.tposeMeshPath.isEmpty() ? settings.tposeMeshPath : settings.tposeFbxPath;
    // Without a T-pose file the skeleton comes from the first animation, and
    // so does the output folder.
    TString source = settings.sourcePath;
    if (source.isEmpty() && !settings.sequences.isEmpty())
        source = settings.sequences[0].file;
    if (source.isEmpty())
    {
        message = "No input file: choose a T-Pose file, a T-Pose mesh file or an animation";
        return false;
    }
    TString base = parentFolder(normalizePath(source.c_str()).c_str());
    // Without this, joining "/prefab.xml" to an empty folder would point at the root of the file
    // system.
    if (base.isEmpty())
        base = ".";
    if (!name.isEmpty())
    {
        base = base + "/" + name;
        if (!isFolder(base.c_str()) && !createFolders(base.c_str()))
        {
            message = TString::format("Failed to create folder '%s'", base.c_str());
            return false;
        }
    }
    const char* dataExtension = settings.binaryOutput ? ".bin" : ".xml";
    // The player file names are built from the asset name, so without one a player export gets the
    // generic names. For "hero" with binary output they are player_hero.xml, playeranims_hero.bin
    // and player_hero.vox.
    const bool player = settings.exportType == kExportPlayer && !name.isEmpty();
    // An empty path is how an output is switched off: later steps test the path and not the flag.
    // The model path is set in either case.
    settings.prefabPath = settings.writePrefab ? base + (player ? TString("/player_") + name + ".xml" : TString("/prefab.xml"))
                                               : TString();
    settings.scriptPath = settings.writeScript ? base + "/animation.lua" : TString();
    settings.animDataPath = settings.writeAnimData
                                ? base + (player ? TString("/playeranims_") + name : TString("/animdata")) + dataExtension
                                : TString();
    settings.modelPath = base + (player ? TString("/player_") + name + ".vox" : TString("/model.vox"));
    settings.modelSettings.output = settings.modelPath;
    message = "";
    return true;
}

bool generateCharacterAssets(CharacterAssetSettings& settings, VoxFeedback* feedback)
{
    bool ok = processAnimations(settings, feedback);
    // The call stands left of && so that the mesh model is built even after the animation part
    // failed.
    if (settings.meshMode)
        ok = buildMeshCharacterModel(settings, feedback) && ok;
    if (feedback)
        feedback->finish();
    return ok;
}

bool processAnimations(CharacterAssetSettings& settings, VoxFeedback* feedback)
{
    VoxCharacter character;
    const float scale = settings.uniformScale;
    bool loaded = !settings.sourcePath.isEmpty() &&
                  loadSkinnedCharacter(character, settings.sourcePath.c_str(), scale, settings.meshMode, feedback);
    if (!loaded)
    {
        askOk(feedback, "No skeleton specified, will use skeleton from animation");
        // Starts again from an empty character, so nothing of a failed load mixes with the
        // skeleton taken from the animation.
        character = VoxCharacter();
        const char* first = settings.sequences.isEmpty() ? "" : settings.sequences[0].file.c_str();
        if (!*first || !loadSkinnedCharacter(character, first, scale, false, feedback))
        {
            askOk(feedback, "No skeleton found in '%s'", *first ? first : settings.sourcePath.c_str());
            return false;
        }
        // the animation file's own mesh is no model of the character
        character.mesh.clear();
    }
    if (feedback)
        feedback->beginStage(0, "Processing animations...");
    const int n = settings.sequences.count();
    // All animations are loaded before the first output is written, so a missing or unreadable one
    // ends this function with the earlier output files still untouched.
    for (int i = 0; i < n; ++i)
    {
        const AnimationSequence& sequence = settings.sequences[i];
        if (feedback)
            feedback->progress((float)(i + 1) / (float)n, "File: %s", sequence.file.c_str());
        FbxSamplingOptions sampling;
        // A rate of 60 in the settings is sampled at 30, and a negative one is passed on as 0.
        sampling.rate = (float)std::clamp(sequence.samplingRate, 0, 30);
        sampling.parentRelative = settings.parentRelative;
        sampling.rootMotion = sequence.rootMotion;
        sampling.maxKeys = kMaxAnimationKeys;
        if (!fileExists(sequence.file.c_str()))
        {
            askOk(feedback, "Animation file not found: '%s'", sequence.file.c_str());
            return false;
        }
        if (!loadAnimation(character, sequence.file.c_str(), sequence.name.c_str(), sampling, feedback))
        {
            if (feedback)
                feedback->endStage();
            return false;
        }
    }
    if (feedback)
        feedback->endStage();

    // A single filled row is enough to apply the mapping. Rig bones left empty are then pruned,
    // unless a named bone hangs below them.
    bool mapped = false;
    for (const auto& row : settings.nameMapping)
        mapped = mapped || !row.second.isEmpty();
    // An all-empty mapping (rows just created) would name no bone at all.
    if (mapped && !settings.meshMode)
        applyNameMapping(character, settings.nameMapping);

    // Spaces separate the words of a prefab's tags, so a bone called "upper arm" would break its
    // bone= tag in two. It has to follow the name mapping, whose keys are the rig's own names. The
    // mesh groups change in the same way, because storeMeshAnchors finds their bones by name.
    for (VoxBone& bone : character.skeleton.bones)
        underscoreSpaces(bone.name);
    for (TString& group : character.mesh.groups)
        underscoreSpaces(group);

    int direction = settings.effectiveBoneDirection();
    if (direction == kBoneDirectionY || direction == kBoneDirectionZ)
        alignBoneDirection(character, direction);

    trimLoopingKeys(character, settings.sequences);

    // From here on a failed output clears ok but does not stop the others from being tried.
    bool ok = true;
    if (!settings.animDataPath.isEmpty())
    {
        const char* path = settings.animDataPath.c_str();
        // The same product that PrefabWriter::body applies to bone positions, so the animation
        // data and the prefab agree in size.
        float dataScale = settings.voxelScale * settings.uniformScale;
        bool written = settings.binaryOutput ? writeAnimationBinary(character, path, dataScale)
                                             : writeAnimationXml(character, path, dataScale);
        if (!written)
        {
            askOk(feedback, "Failed to write animation data '%s'", path);
            ok = false;
        }
    }
    ok = writePrefab(settings, character, feedback) && ok;
    if (!settings.scriptPath.isEmpty() && !writeAnimationScript(settings.scriptPath.c_str(), character))
    {
        askOk(feedback, "Failed to write script '%s'", settings.scriptPath.c_str());
        ok = false;
    }
    return ok;
}

void applyNameMapping(VoxCharacter& character, const std::map<TString, TString>& mapping)
{
    VoxSkeleton& skeleton = character.skeleton;
    // Keeps the rig names and the old indices, which the tracks still refer to after the bones
    // have been renamed and removed.
    const VoxSkeleton copy = skeleton;
    for (VoxBone& bone : skeleton.bones)
    {
        auto found = mapping.find(bone.name);
        bone.name = found != mapping.end() ? found->second : TString();
    }
    // An unnamed bone above a named one has to stay, or the named one would lose its parent, so it
    // gets its rig name back. With hips, spine and chest in a chain and spine unmapped, spine is
    // restored; an unmapped bone at the end of a chain stays empty and is removed below. Restoring
    // a name does not change the answer for other bones, since those above it already had a named
    // descendant.
    for (int i = 0; i < skeleton.bones.count(); ++i)
        if (skeleton.bones[i].name.isEmpty() && hasNamedDescendant(skeleton, i))
            skeleton.bones[i].name = copy.bones[i].name;
    while (skeleton.bones.count() >= 2)
    {
        int victim = -1;
        // The search starts at 1, so bone 0 survives even without a name. Each removal renumbers
        // the bones, hence a new search from the start every round.
        for (int i = 1; i < skeleton.bones.count() && victim < 0; ++i)
            if (skeleton.bones[i].name.isEmpty() && !hasNamedDescendant(skeleton, i))
                victim = i;
        if (victim < 0)
            break;
        removeSubtree(skeleton, victim);
    }
    skeleton.updateGlobals();

    // Every track moves to its bone's new index at once, so that no track is
    // moved twice; a bone reached by a second track (two rig bones mapped to
    // one name) keeps the first one.
    std::vector<int> target((size_t)copy.bones.count(), -1);
    // Old index to new index, by name: a mapped bone is looked up under its new name, a restored
    // one under its rig name. The result is below zero when no bone has that name, and the track
    // is then dropped.
    for (int i = 0; i < copy.bones.count(); ++i)
    {
        const TString& rig = copy.bones[i].name;
        auto found = mapping.find(rig);
        target[(size_t)i] = found != mapping.end() && !found->second.isEmpty() ? skeleton.findBone(found->second.c_str())
                                                                               : skeleton.findBone(rig.c_str());
    }
    for (VoxAnimation& animation : character.animations)
    {
        TArray<TArray<VoxKeyframe>> tracks;
        TArray<int32_t> bones;
        // seen stops a second track of the same old bone, whose keys were perhaps moved out
        // already; taken stops a second old bone arriving at the same new one.
        std::vector<char> taken((size_t)skeleton.bones.count(), 0);
        std::vector<char> seen((size_t)copy.bones.count(), 0);
        for (int t = 0; t < animation.trackBones.count(); ++t)
        {
            int i = animation.trackBones[t];
            if (i < 0 || i >= copy.bones.count() || seen[(size_t)i])
                continue;
            seen[(size_t)i] = 1;
            int d = target[(size_t)i];
            if (d < 0 || taken[(size_t)d])
                continue;
            taken[(size_t)d] = 1;
            // trackBones and tracks are parallel lists, so a kept track has to add to both.
            bones.add(d);
            tracks.add(std::move(animation.tracks[t]));
        }
        animation.tracks = std::move(tracks);
        animation.trackBones = std::move(bones);
    }
}

void alignBoneDirection(VoxCharacter& character, int32_t direction)
{
    if (direction != kBoneDirectionY && direction != kBoneDirectionZ)
        return;
    const TVec3 axis = direction == kBoneDirectionY ? TVec3(0, 1, 0) : TVec3(0, 0, 1);
    TArray<VoxBone>& bones = character.skeleton.bones;
    const int n = bones.count();
    // Parents go first. Bone b gets rotation N, and change, which is the inverse of N times R,
    // goes into its children: N * (change * child) equals R * child, so they keep their global
    // pose. Each child is aligned later from its compensated rotation; the other order would undo
    // its alignment.
    for (int b = 0; b < n; ++b)
    {
        const TQuat R = bones[b].localRotation;
        const TQuat N = alignedRotation(R, axis);
        const TQuat change = N.conjugate() * R;
        bones[b].localRotation = N;
        for (int c = b + 1; c < n; ++c)
        {
            if (bones[c].parent != b)
                continue;
            // With R as no rotation and axis Y, N is 90 degrees about Z and change is -90, so a
            // child at (0, 1, 0) moves to (1, 0, 0): what lay along the bone's Y now lies along
            // its X.
            bones[c].localPosition = change.rotate(bones[c].localPosition);
            bones[c].localRotation = change * bones[c].localRotation;
        }
    }
    character.skeleton.updateGlobals();

    for (VoxAnimation& animation : character.animations)
    {
        std::vector<int> track = tracksByBone(animation, n);
        // Goes by bone and not by track, because tracks may be in any order while a parent's
        // change must reach the child's keys before the child itself is aligned. Key j of a bone
        // is paired with key j of its children, which takes both to stand for the same time.
        for (int b = 0; b < n; ++b)
        {
            if (track[(size_t)b] < 0)
                continue;
            TArray<VoxKeyframe>& keys = animation.tracks[track[(size_t)b]];
            for (int j = 0; j < keys.count(); ++j)
            {
                const TQuat K = keyRotation(keys[j]);
                const TQuat N = alignedRotation(K, axis);
                const TQuat change = N.conjugate() * K;
                setKeyRotation(keys[j], N);
                for (int c = b + 1; c < n; ++c)
                {
                    if (bones[c].parent != b || track[(size_t)c] < 0)
                        continue;
                    TArray<VoxKeyframe>& child = animation.tracks[track[(size_t)c]];
                    // tracks read from a file need not have the same length
                    if (j >= child.count())
                        continue;
                    VoxKeyframe& k = child[j];
                    TVec3 p = change.rotate(TVec3(k.position[0], k.position[1], k.position[2]));
                    k.position[0] = p.x;
                    k.position[1] = p.y;
                    k.position[2] = p.z;
                    setKeyRotation(k, change * keyRotation(k));
                }
            }
        }
    }
}

void trimLoopingKeys(VoxCharacter& character, const TArray<AnimationSequence>& sequences)
{
    // Sequences and animations are paired by index, so both lists must be in the same order. The
    // smaller count guards against lists of different length.
    const int count = std::min(sequences.count(), character.animations.count());
    for (int i = 0; i < count; ++i)
    {
        if (!sequences[i].looping)
            continue;
        for (TArray<VoxKeyframe>& keys : character.animations[i].tracks)
        {
            if (keys.count() < 2)
                continue;
            // In a loop the first key follows the last, so an equal pose at both ends would be
            // held for two keys. Equal ends give a dot product of 1 and a distance of 0, and 31
            // keys become 30. Each track is judged alone, so the tracks of one animation may end
            // up with different lengths.
            const VoxKeyframe &a = keys[0], &z = keys.last();
            float dot = 0, distance = 0;
            for (int c = 0; c < 4; ++c)
                dot += a.rotation[c] * z.rotation[c];
            for (int c = 0; c < 3; ++c)
                distance += (a.position[c] - z.position[c]) * (a.position[c] - z.position[c]);
            if (std::fabs(dot - 1) < 0.001f && std::sqrt(distance) < 0.001f)
                keys.resize(keys.count() - 1);
        }
    }
}

TVec3 eulerDegrees(const TQuat& q)
{
    const double kHalfPi = 1.5707963267948966;
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    // Half the sine of the third angle, from -0.5 to 0.5 for a unit quaternion. Near either end
    // the first two angles turn about the same axis, so the first is set to 0 and the second takes
    // the whole turn. 90 degrees about Z has e = 0.5 and gives (0, 0, 90); 90 degrees about X has
    // e = 0 and takes the general branch to (90, 0, 0).
    const double e = x * y + z * w;
    double a, b, c;
    if (e > 0.4999)
    {
        a = 0;
        b = 2 * std::atan2(x, w);
        c = kHalfPi;
    }
    else if (e < -0.4999)
    {
        a = 0;
        b = -2 * std::atan2(x, w);
        c = -kHalfPi;
    }
    else
    {
        a = std::atan2(2 * (x * w - y * z), 1 - 2 * x * x - 2 * z * z);
        b = std::atan2(2 * (y * w - x * z), 1 - 2 * y * y - 2 * z * z);
        c = std::asin(std::clamp(2 * e, -1.0, 1.0));
    }
    const double degrees = 57.29578;
    return TVec3((float)(a * degrees), (float)(b * degrees), (float)(c * degrees));
}

bool writePrefab(const CharacterAssetSettings& settings, const VoxCharacter& character, VoxFeedback* feedback)
{
    if (character.skeleton.bones.isEmpty())
    {
        askOk(feedback, "The character has no bones: no prefab written");
        return false;
    }
    // rapidxml prints (and our reader reads) one level of recursion per element
    if (skeletonDepth(character.skeleton) > XmlFile::kMaxDepth - 16)
    {
        askOk(feedback, "The skeleton is %i bones deep, too deep for a prefab", skeletonDepth(character.skeleton));
        return false;
    }
    bool ok = true;
    const bool player = settings.exportType == kExportPlayer;
    // Paths inside the prefab are the game's and not those on disk: an asset called "hero" is
    // referred to under MOD/hero/, a player export under player/.
    const TString prefix = player ? TString("player/") : normalizePath((TString("MOD/") + settings.name).c_str()) + "/";
    // A copy, because the mesh anchors are written into its bones while character is const.
    VoxSkeleton skeleton = character.skeleton;

    std::vector<PlacedObject> objects;
    std::map<std::string, TemplateEntry> nodes;
    PrefabWriter writer{settings, skeleton, objects, nodes, TString(), {}};
    XmlFile& xml = writer.xml;
    // current steps down with each enclosing element, so the optional ones simply change how deep
    // the animator ends up.
    XmlNode* current = xml.addElement(nullptr, "prefab");
    xml.addAttribute(current, "version", "1.2.0");
    current = xml.addElement(current, "group");
    xml.addAttribute(current, "name", TString("instance=") + prefix + fileName(settings.prefabPath.c_str()));
    if (settings.textureOverlay)
    {
        current = xml.addElement(current, "group");
        xml.addAttribute(current, "prop0", "texture=12 0.5");
        if (settings.shapeDensity != 1)
            xml.addAttribute(current, "prop1", TString::format("density=%f", settings.shapeDensity));
    }
    if (!player)
    {
        current = xml.addElement(current, "script");
        if (!settings.scriptPath.isEmpty())
            xml.addAttribute(current, "file", prefix + fileName(settings.scriptPath.c_str()));
    }
    if (!settings.modelPath.isEmpty())
        storeMeshAnchors(character.mesh, skeleton);
    current = xml.addElement(current, "animator");
    xml.addAttribute(current, "name", "animator");
    if (!settings.animDataPath.isEmpty())
    {
        TString data = fileName(settings.animDataPath.c_str());
        xml.addAttribute(current, "file", player ? data : prefix + data);
    }

    writer.modelFile = prefix + (settings.modelPath.isEmpty() ? TString("replaceme.vox")
                                                             : fileName(settings.modelPath.c_str()));
    // A failure here is remembered in ok, but the prefab is still written with whatever shapes
    // were placed. A corrupt nodes template, by contrast, returns before anything is saved to the
    // prefab path.
    if (!settings.meshMode && !settings.tposeVoxPath.isEmpty())
        ok = buildVoxModel(settings, objects, feedback);

    if (!readNodesTemplate(settings.nodesTemplatePath.c_str(), nodes))
    {
        askOk(feedback, "Failed to load nodes-template '%s', xml file is corrupt", settings.nodesTemplatePath.c_str());
        return false;
    }
    // Every root gets a body of its own, in index order.
    for (int b = 0; b < skeleton.bones.count(); ++b)
        if (skeleton.bones[b].parent < 0)
            writer.body(current, b);

    // Checked this late because the voxel model is made above: switching the prefab off does not
    // switch off the model.
    if (settings.prefabPath.isEmpty())
        return ok;
    if (!xml.save(settings.prefabPath.c_str()))
    {
        askOk(feedback, "Failed to write prefab '%s'", settings.prefabPath.c_str());
        return false;
    }
    return ok;
}

TString luaStringLiteral(const char* text)
{
    std::string out = "\"";
    for (const char* p = text ? text : ""; *p; ++p)
    {
        // Unsigned, since a plain char may be negative for bytes from 128 up and would then count
        // as a control character. This way UTF-8 names pass through unchanged.
        unsigned char c = (unsigned char)*p;
        if (c == '\\' || c == '"')
        {
            out += '\\';
            out += (char)c;
        }
        else if (c < 32 || c == 127)
        {
            // always three digits, so a following digit cannot join the escape
            char escape[8];
            // Lua reads the digits as decimal, so a newline (10) becomes \010 and the delete
            // character \127.
            snprintf(escape, sizeof(escape), "\\%03u", (unsigned)c);
            out += escape;
        }
        else
            out += (char)c;
    }
    out += '"';
    return TString(out.c_str(), out.size());
}

TString animationScriptText(const VoxCharacter& character)
{
    const std::string rule(72, '-');
    std::string text = "#include \"script/common.lua\"\n\n" + rule + "\nmodel = {}\nmodel.animator = 0\n\n\n" + rule +
                       "\nfunction init()\n\tmodel.animator = FindAnimator()\nend\n\n\nfunction tick(dt)\n";
    for (int i = 0; i < character.animations.count(); ++i)
    {
        // The first animation is played, and the others are written as Lua comments, ready to be
        // swapped in by hand. Without animations tick has an empty body, which is still valid Lua.
        text += i == 0 ? "\t" : "\t--";
        text += "PlayAnimationLoop(model.animator, ";
        text += luaStringLiteral(character.animations[i].name.c_str()).c_str();
        text += ")\n";
    }
    text += "end\n";
    return TString(text.c_str(), text.size());
}

bool writeAnimationScript(const char* path, const VoxCharacter& character)
{
    TString text = animationScriptText(character);
    // The length leaves the terminating zero out of the file.
    return saveBytesSafely(path, text.c_str(), (size_t)text.length());
}
