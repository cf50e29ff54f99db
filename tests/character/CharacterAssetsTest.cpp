/*
 * Checks the steps that turn a character in memory into output files: path building, the prefab
 * XML, the Lua script, and the edits made to bones and keys beforehand. Rigs are built by hand
 * from local transforms, so no FBX file has to exist. For a prefab, the settings go through
 * prepareOutputPaths first, because writePrefab takes its target paths from them; the result is
 * then parsed back and searched. Outside tools such as xmllint and Lua give a second opinion when
 * they are installed.
 */
#include "character/AnimationFile.h"
#include "character/CharacterAssets.h"
#include "core/TFile.h"
#include "core/TPath.h"
#include "core/VoxFeedback.h"
#include "io/XmlFile.h"
#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"
#include "vox/VoxWriter.h"

#include "PrefabXml.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

std::string readText(const std::string& path)
{
    std::vector<uint8_t> bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

bool writeText(const std::string& path, const std::string& text)
{
    return writeFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

VoxBone makeBone(const char* name, int parent, TVec3 position, TQuat rotation = TQuat())
{
    VoxBone b;
    b.name = name;
    b.parent = parent;
    b.localPosition = position;
    b.localRotation = rotation;
    return b;
}

// A quaternion holds the sine and cosine of half the angle. The axis is normalized first, so
// callers may pass any length other than zero, such as (0.3, 1, 0.2), and still get a unit
// rotation. A turn of 0.3 about X gives x = sin(0.15), about 0.149, and w about 0.989.
TQuat axisAngle(TVec3 axis, float radians)
{
    TVec3 a = axis.normalized() * std::sin(radians / 2);
    return TQuat(a.x, a.y, a.z, std::cos(radians / 2));
}

// Hips - Spine - Head, and a second root HipsCtrl; one mesh group per bone
// so that mesh mode writes a vox element for each.
VoxCharacter smallRig()
{
    VoxCharacter c;
    c.skeleton.bones.add(makeBone("Hips", -1, TVec3(0, 1, 0)));
    c.skeleton.bones.add(makeBone("Spine", 0, TVec3(0, 0.2f, 0), axisAngle(TVec3(1, 0, 0), 0.3f)));
    c.skeleton.bones.add(makeBone("Head", 1, TVec3(0, 0.3f, 0)));
    c.skeleton.bones.add(makeBone("HipsCtrl", -1, TVec3(0, 0, 0)));
    // Global transforms are derived from the local ones, so this has to follow the last bone.
    // Spine, 0.2 above Hips at height 1, ends up at (0, 1.2, 0), a position the vox test below
    // relies on.
    c.skeleton.updateGlobals();
    for (const VoxBone& b : c.skeleton.bones)
        c.mesh.groups.add(b.name);
    return c;
}

void addTrack(VoxAnimation& a, int bone, const std::vector<VoxKeyframe>& keys)
{
    // trackBones and tracks run in parallel: entry i of one belongs to entry i of the other, so
    // the two must always grow together.
    a.trackBones.add(bone);
    a.tracks.add(TArray<VoxKeyframe>());
    for (const VoxKeyframe& k : keys)
        a.tracks.last().add(k);
}

VoxKeyframe key(TVec3 p, TQuat q, float time)
{
    VoxKeyframe k;
    k.position[0] = p.x;
    k.position[1] = p.y;
    k.position[2] = p.z;
    k.rotation[0] = q.x;
    k.rotation[1] = q.y;
    k.rotation[2] = q.z;
    // The real part w goes last, the same order in which the keys are turned back into quaternions
    // elsewhere in these tests.
    k.rotation[3] = q.w;
    k.time = time;
    return k;
}

// Element paths of a parsed prefab, for the checks below.
struct Prefab
{
    XmlFile xml;
    bool ok = false;
    Prefab() = default;
    // A failed load does not stop the test from here; it leaves ok false, and the caller has to
    // assert on it before looking at elements.
    explicit Prefab(const std::string& path) { ok = xml.load(path.c_str()); }

    // The element reached by following first children of these names.
    XmlNode* path(std::initializer_list<const char*> names) const
    {
        XmlNode* n = xml.root();
        bool first = true;
        for (const char* name : names)
        {
            // The first name is compared with the root itself, and the search goes down from the
            // second name on. So {"prefab", "group"} requires a root called prefab and returns its
            // first group; a later sibling of the same name cannot be reached this way.
            if (first)
            {
                first = false;
                if (!n || strcmp(n->name(), name) != 0)
                    return nullptr;
                continue;
            }
            n = xmlFirstElement(n, name);
        }
        return n;
    }
};

std::vector<std::string> attributeNames(const XmlNode* n)
{
    std::vector<std::string> out;
    // Names come out in document order, so comparing with a list also checks the order of the
    // attributes. A null node gives an empty list instead of a crash.
    for (auto* a = n ? n->first_attribute() : nullptr; a; a = a->next_attribute())
        out.push_back(a->name());
    return out;
}

// A strict second opinion on well-formedness when libxml2's tool is there.
void expectStrictXml(const std::string& path)
{
    if (!programInstalled("xmllint"))
        return;
    // runCommand hands back the text of the command, so the exit code is echoed into that text to
    // be checked with it.
    std::string out = runCommand("xmllint --noout " + shellQuote(path) + " 2>&1; echo rc=$?");
    EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
}

// Output paths, the prefab of smallRig(), a strict parse and our own.
void writeAndRead(CharacterAssetSettings& s, Prefab& p)
{
    TString message;
    // An ASSERT here ends just this helper, not the test that called it. Callers therefore wrap
    // the call in ASSERT_NO_FATAL_FAILURE, or they would go on with an unloaded prefab.
    ASSERT_TRUE(prepareOutputPaths(s, message));
    RecordingFeedback feedback;
    ASSERT_TRUE(writePrefab(s, smallRig(), &feedback));
    expectStrictXml(s.prefabPath.c_str());
    p.ok = p.xml.load(s.prefabPath.c_str());
    ASSERT_TRUE(p.ok);
}

CharacterAssetSettings settingsIn(const TempDir& dir)
{
    CharacterAssetSettings s;
    // The T-pose file is never created. Its path alone decides the folder in which the output
    // goes.
    s.tposeFbxPath = dir.file("tpose.fbx").c_str();
    return s;
}

}  // namespace

TEST(CharacterAssetPaths, FileNamesAndPrefixesFollowExportTypeAndName)
{
    // A mod keeps fixed file names and carries its name in the folder and the prefix, as in
    // MOD/hero/model.vox. A player carries it in the file names and is referred to as
    // player/player_hero.vox, without the folder. Without a name, both fall back to the same file
    // names.
    struct Case
    {
        int exportType;
        const char* name;
        const char* folder;  // below the T-pose file's folder
        const char *prefab, *anim, *model;
        const char* prefix;
        const char* animatorFile;
        bool script;
    } cases[] = {
        {kExportMod, "", "", "prefab.xml", "animdata.bin", "model.vox", "MOD/", "MOD/animdata.bin", true},
        {kExportMod, "hero", "/hero", "prefab.xml", "animdata.bin", "model.vox", "MOD/hero/", "MOD/hero/animdata.bin",
         true},
        {kExportPlayer, "hero", "/hero", "player_hero.xml", "playeranims_hero.bin", "player_hero.vox", "player/",
         "playeranims_hero.bin", false},
        {kExportPlayer, "", "", "prefab.xml", "animdata.bin", "model.vox", "player/", "animdata.bin", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.exportType ? "Player " : "Mod ") + c.name);
        TempDir dir;
        CharacterAssetSettings s = settingsIn(dir);
        s.exportType = c.exportType;
        s.name = c.name;
        s.meshMode = true;  // a vox element per bone without a T-pose model
        TString message;
        ASSERT_TRUE(prepareOutputPaths(s, message)) << message.c_str();
        std::string base = dir.path() + c.folder;
        EXPECT_TRUE(isFolder(base.c_str()));
        EXPECT_EQ(s.sourcePath, s.tposeFbxPath);
        EXPECT_EQ(std::string(s.prefabPath.c_str()), base + "/" + c.prefab);
        // The script path is filled in for players as well, although their prefab has no script
        // element.
        EXPECT_EQ(std::string(s.scriptPath.c_str()), base + "/animation.lua");
        EXPECT_EQ(std::string(s.animDataPath.c_str()), base + "/" + c.anim);
        EXPECT_EQ(std::string(s.modelPath.c_str()), base + "/" + c.model);
        // The model's path is kept in two places in the settings, and they must agree, since the
        // prefab's vox elements refer to this one model file.
        EXPECT_EQ(s.modelSettings.output, s.modelPath);

        RecordingFeedback feedback;
        ASSERT_TRUE(writePrefab(s, smallRig(), &feedback));
        Prefab p(s.prefabPath.c_str());
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(std::string(xmlAttribute(p.path({"prefab", "group"}), "name")),
                  std::string("instance=") + c.prefix + c.prefab);
        XmlNode* script = p.path({"prefab", "group", "group", "script"});
        EXPECT_EQ(script != nullptr, c.script);
        if (script)
        {
            EXPECT_EQ(std::string(xmlAttribute(script, "file")), std::string(c.prefix) + "animation.lua");
        }
        XmlNode* animator = prefabAnimator(p.xml);
        ASSERT_NE(animator, nullptr);
        // For a player the animator's file is written without the "player/" prefix, while the vox
        // elements below do carry it. A mod uses its prefix for both.
        EXPECT_EQ(std::string(xmlAttribute(animator, "file")), c.animatorFile);
        XmlNode* vox = xmlFirstElement(findBody(animator, "Head"), "vox");
        EXPECT_EQ(std::string(xmlAttribute(vox, "file")), std::string(c.prefix) + c.model);
    }
}

TEST(CharacterAssetPaths, NamesThatLeaveTheFolderAreRefused)
{
    // The name becomes a folder and part of file names, so separators, a drive colon and the
    // special names "." and ".." are refused as a whole and not cleaned up.
    for (const char* name : {"..", ".", "../up", "a/b", "a\\b", "C:x", "/abs"})
    {
        SCOPED_TRACE(name);
        TempDir dir;
        CharacterAssetSettings s = settingsIn(dir);
        s.name = name;
        TString message;
        EXPECT_FALSE(prepareOutputPaths(s, message));
        EXPECT_FALSE(message.isEmpty());
        // The refusal comes before any path is set, so a caller that overlooks the result has no
        // prefab path to write to.
        EXPECT_TRUE(s.prefabPath.isEmpty());
    }
    TempDir dir;
    CharacterAssetSettings s = settingsIn(dir);
    s.name = "hero..v2";  // dots inside a name stay in the folder
    TString message;
    EXPECT_TRUE(prepareOutputPaths(s, message));
}

TEST(CharacterPrefab, DensityScaleJointsTemplateAndEveryRoot)
{
    // A scale or density of 1 is the default and is left out of the XML, so the second case
    // expects no attribute at all. The first expects "0.5" in short form for the scale but six
    // decimals for the density.
    struct Case
    {
        float voxelScale, density;
        const char* scale;  // expected "scale" of every vox element, null: none
        const char* prop1;
    } cases[] = {{0.5f, 2.0f, "0.5", "density=2.000000"}, {1.0f, 1.0f, nullptr, nullptr}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.voxelScale);
        TempDir dir;
        CharacterAssetSettings s = settingsIn(dir);
        s.meshMode = true;
        s.voxelScale = c.voxelScale;
        s.shapeDensity = c.density;
        // two joint elements for Spine: the later "type" replaces the earlier
        std::string nodes = dir.file("nodes.xml");
        ASSERT_TRUE(writeText(nodes, "<nodes>\n"
                                     "<joint bone_name=\"Spine\" type=\"hinge\" size=\"0.2\"/>\n"
                                     "<joint bone_name=\"Spine\" type=\"ball\" rotstrength=\"1\"/>\n"
                                     "<location bone_name=\"Head\" name=\"eye\" pos=\"0 1 0\"/>\n"
                                     "</nodes>\n"));
        s.nodesTemplatePath = nodes.c_str();
        Prefab p;
        ASSERT_NO_FATAL_FAILURE(writeAndRead(s, p));

        XmlNode* overlay = p.path({"prefab", "group", "group"});
        EXPECT_STREQ(xmlAttribute(overlay, "prop0"), "texture=12 0.5");
        EXPECT_EQ(xmlHasAttribute(overlay, "prop1"), c.prop1 != nullptr);
        if (c.prop1)
        {
            EXPECT_STREQ(xmlAttribute(overlay, "prop1"), c.prop1);
        }

        XmlNode* animator = prefabAnimator(p.xml);
        // one top-level body per root, in index order
        EXPECT_EQ(rootBodies(p.xml), (std::vector<std::string>{"Hips", "HipsCtrl"}));

        for (const char* bone : {"Hips", "Spine", "Head", "HipsCtrl"})
        {
            XmlNode* vox = xmlFirstElement(findBody(animator, bone), "vox");
            ASSERT_NE(vox, nullptr) << bone;
            EXPECT_EQ(xmlHasAttribute(vox, "scale"), c.scale != nullptr) << bone;
            if (c.scale)
            {
                EXPECT_STREQ(xmlAttribute(vox, "scale"), c.scale);
            }
            EXPECT_STREQ(xmlAttribute(vox, "object"), bone);
        }
        // Hips and HipsCtrl are roots and have no body above them to be joined to, so they get no
        // joint although they carry a vox element.
        EXPECT_EQ(xmlFirstElement(findBody(animator, "Hips"), "joint"), nullptr);
        EXPECT_EQ(xmlFirstElement(findBody(animator, "HipsCtrl"), "joint"), nullptr);
        XmlNode* spineJoint = xmlFirstElement(findBody(animator, "Spine"), "joint");
        // Both template elements for Spine are merged into one joint. "type" keeps the place it
        // got from the first element but takes the value "ball" from the second, "size" survives
        // from the first, and "rotstrength" is added at the end. bone_name only selects the bone
        // and is not copied.
        EXPECT_EQ(attributeNames(spineJoint), (std::vector<std::string>{"type", "size", "rotstrength"}));
        EXPECT_STREQ(xmlAttribute(spineJoint, "type"), "ball");
        XmlNode* headJoint = xmlFirstElement(findBody(animator, "Head"), "joint");
        // The template has no joint for Head, so the built-in one is used, which has "tags".
        // Spine's joint lacks it, which shows that a template joint replaces the built-in one and
        // is not added to it.
        EXPECT_EQ(attributeNames(headJoint), (std::vector<std::string>{"type", "size", "tags"}));
        XmlNode* location = xmlFirstElement(findBody(animator, "Head"), "location");
        EXPECT_EQ(attributeNames(location), (std::vector<std::string>{"name", "pos"}));
    }
}

TEST(CharacterPrefab, CorruptTemplateStopsThePrefabOnly)
{
    TempDir dir;
    CharacterAssetSettings s = settingsIn(dir);
    s.meshMode = true;
    std::string nodes = dir.file("nodes.xml");
    // The joint tag is never closed, so the whole template fails to parse, including the parts
    // before the error.
    ASSERT_TRUE(writeText(nodes, "<nodes><joint bone_name=\"Spine\"</nodes>"));
    s.nodesTemplatePath = nodes.c_str();
    TString message;
    ASSERT_TRUE(prepareOutputPaths(s, message));
    RecordingFeedback feedback;
    EXPECT_FALSE(writePrefab(s, smallRig(), &feedback));
    EXPECT_TRUE(feedback.contains('a', ("Failed to load nodes-template '" + nodes + "', xml file is corrupt").c_str()));
    // The old or a partial prefab would look like a success to whoever opens the folder, so no
    // file may exist after the failure.
    EXPECT_FALSE(fileExists(s.prefabPath.c_str()));

    VoxCharacter empty;
    EXPECT_FALSE(writePrefab(s, empty, &feedback));
    EXPECT_FALSE(fileExists(s.prefabPath.c_str()));
}

TEST(CharacterScript, OneActiveLineAndNamesAsLuaLiterals)
{
    VoxCharacter c;
    // a name that would end the string and run code if pasted in as it is
    const std::string hostile = "x\")\nos.exit(3)--\\\"\x01" "9\r\x7f";
    for (const std::string& name : {std::string("walk"), hostile, std::string("run")})
    {
        c.animations.add(VoxAnimation());
        c.animations.last().name = name.c_str();
    }
    TempDir dir;
    std::string path = dir.file("animation.lua");
    ASSERT_TRUE(writeAnimationScript(path.c_str(), c));
    std::string text = readText(path);
    const std::string header = "#include \"script/common.lua\"\n\n" + std::string(72, '-') +
                               "\nmodel = {}\nmodel.animator = 0\n\n\n" + std::string(72, '-') +
                               "\nfunction init()\n\tmodel.animator = FindAnimator()\nend\n\n\nfunction tick(dt)\n";
    // The checks below cut the text at 281, so this fails first if the header is edited without
    // adjusting them.
    ASSERT_EQ(header.size(), 281u);
    EXPECT_EQ(text.substr(0, 281), header);
    // Of these 52 characters the first 43 are the whole active line with its newline; the other 9
    // show that the second line starts out commented.
    EXPECT_EQ(text.substr(281, 52), "\tPlayAnimationLoop(model.animator, \"walk\")\n\t--PlayAn");
    EXPECT_EQ(text.substr(text.size() - 4), "end\n");
    int active = 0, commented = 0;
    std::istringstream lines(text.substr(281));
    for (std::string line; std::getline(lines, line);)
    {
        active += line.rfind("\tPlayAnimationLoop(", 0) == 0;
        commented += line.rfind("\t--PlayAnimationLoop(", 0) == 0;
    }
    // Only the first animation plays. The other two are written as comments, ready to be switched
    // on by hand.
    EXPECT_EQ(active, 1);
    EXPECT_EQ(commented, 2);

    // Lua itself reads every name back byte for byte.
    if (!programInstalled("lua5.4") || !programInstalled("luac5.4"))
        GTEST_SKIP() << "lua5.4 not installed";
    // luac only parses here and runs nothing. The #include line does not trip it, because Lua
    // skips the first line of a file when it starts with #.
    std::string check = runCommand("luac5.4 -p " + shellQuote(path) + " 2>&1; echo rc=$?");
    EXPECT_EQ(check, "rc=0\n");
    std::string driver = dir.file("driver.lua");
    std::string code = "function FindAnimator() return 1 end\n"
                       "function PlayAnimationLoop(a, n) io.write(n) end\n"
                       "dofile(" + std::string(luaStringLiteral(path.c_str()).c_str()) + ")\n"
                       "init() tick(0)\n";
    ASSERT_TRUE(writeText(driver, code));
    EXPECT_EQ(runCommand("lua5.4 " + shellQuote(driver)), "walk");
    // the hostile name, played as the active line
    VoxCharacter one;
    one.animations.add(VoxAnimation());
    one.animations.last().name = hostile.c_str();
    ASSERT_TRUE(writeAnimationScript(path.c_str(), one));
    // The bar marks where the name ends, so a lost or added byte at its end would show. The exit
    // code of 0 shows that the os.exit(3) inside the name stayed text.
    EXPECT_EQ(runCommand("lua5.4 " + shellQuote(driver) + "; echo \"|rc=$?\""), hostile + "|rc=0\n");
}

TEST(CharacterAnimations, LoopTrimmingPerTrackAndOnlyForLoopingSequences)
{
    VoxCharacter c;
    // Both animations get identical keys, so the counts at the end can differ only because of the
    // looping flag.
    for (int a = 0; a < 2; ++a)
    {
        c.animations.add(VoxAnimation());
        // track 0 returns to its start (within 0.001), track 1 does not
        addTrack(c.animations.last(), 0,
                 {key(TVec3(0, 1, 0), TQuat(), 0), key(TVec3(0, 2, 0), axisAngle(TVec3(0, 1, 0), 1), 0.5f),
                  key(TVec3(0.0005f, 1, 0), axisAngle(TVec3(0, 1, 0), 0.001f), 1)});
        // The position returns but the rotation ends 0.2 rad away, about 0.1 in the quaternion's y
        // and far beyond the tolerance. A track is judged by both, so this one keeps its last key.
        addTrack(c.animations.last(), 1,
                 {key(TVec3(0, 1, 0), TQuat(), 0), key(TVec3(0, 1, 0), axisAngle(TVec3(0, 1, 0), 0.2f), 1)});
    }
    TArray<AnimationSequence> sequences;
    // Sequences are matched to animations by index, and a new sequence loops unless told
    // otherwise, so only the second needs its flag set.
    sequences.add(AnimationSequence());
    sequences.add(AnimationSequence());
    sequences[1].looping = false;
    trimLoopingKeys(c, sequences);
    // Track 0 ends 0.0005 away in x and 0.001 rad turned, about 0.0005 in the quaternion, so its
    // last key counts as a repeat of the first. It goes from three keys to two, while track 1 of
    // the same animation stays whole.
    EXPECT_EQ(c.animations[0].tracks[0].count(), 2);
    EXPECT_EQ(c.animations[0].tracks[1].count(), 2);
    EXPECT_EQ(c.animations[1].tracks[0].count(), 3);
    EXPECT_EQ(c.animations[1].tracks[1].count(), 2);
}

TEST(CharacterAnimations, NameMappingRemovesUnmappedLeavesWithTheirTracks)
{
    // root - a - b, root - c - d, root - e: b and e both map to "bone_b"
    VoxCharacter ch;
    const char* names[] = {"root", "a", "b", "c", "d", "e"};
    const int parents[] = {-1, 0, 1, 0, 3, 0};
    for (int i = 0; i < 6; ++i)
        ch.skeleton.bones.add(makeBone(names[i], parents[i], TVec3(0, 0.1f * (float)i, 0)));
    ch.animations.add(VoxAnimation());
    // The x of the key is the bone's old index, so a track can still be recognized after bones
    // have been removed and renumbered.
    for (int i = 0; i < 6; ++i)
        addTrack(ch.animations[0], i, {key(TVec3((float)i, 0, 0), TQuat(), 0)});
    // a and c are missing from the table, and an empty target, as for d, counts as unmapped too. d
    // is a leaf and goes; that makes c a leaf without a mapping, so it has to go as well. a stays
    // because b below it is mapped.
    std::map<TString, TString> mapping = {{"root", "pelvis"}, {"b", "bone_b"}, {"d", ""}, {"e", "bone_b"}};
    applyNameMapping(ch, mapping);

    const VoxSkeleton& sk = ch.skeleton;
    ASSERT_EQ(sk.bones.count(), 4);
    std::vector<std::string> got;
    for (const VoxBone& b : sk.bones)
        got.push_back(b.name.c_str());
    // "a" lies between mapped bones and keeps its rig name; c and d go
    EXPECT_EQ(got, (std::vector<std::string>{"pelvis", "a", "bone_b", "bone_b"}));
    // With c and d gone, e moves from index 5 to 3. Parent indices have to be rewritten for the
    // new numbering, and both kept branches must still lead to the right bone.
    EXPECT_EQ(sk.bones[3].parent, 0);
    EXPECT_EQ(sk.bones[2].parent, 1);
    // tracks follow their bones; the removed ones are gone, and the second
    // track for "bone_b" does not displace the first
    const VoxAnimation& anim = ch.animations[0];
    ASSERT_EQ(anim.tracks.count(), anim.trackBones.count());
    // Maps the new bone index to the old one stored in the key. The second bone_b at index 3 has
    // no entry, and if its track had landed on the first, the value at 2 would be 5.
    std::map<int, float> trackOf;
    for (int t = 0; t < anim.tracks.count(); ++t)
        trackOf[anim.trackBones[t]] = anim.tracks[t][0].position[0];
    EXPECT_EQ(trackOf, (std::map<int, float>{{0, 0.0f}, {1, 1.0f}, {2, 2.0f}}));
    // a bone without a track is fine for the later steps
    alignBoneDirection(ch, kBoneDirectionY);
}

TEST(CharacterAnimations, BoneDirectionYKeepsGlobalPositionsOfBonesAndKeys)
{
    VoxCharacter ch;
    ch.skeleton.bones.add(makeBone("root", -1, TVec3(0, 1, 0), axisAngle(TVec3(0.3f, 1, 0.2f), 0.7f)));
    ch.skeleton.bones.add(makeBone("spine", 0, TVec3(0.1f, 0.3f, 0), axisAngle(TVec3(1, 0, 0.5f), -0.4f)));
    ch.skeleton.bones.add(makeBone("arm", 1, TVec3(0.2f, 0.1f, 0.05f), axisAngle(TVec3(0, 0, 1), 1.2f)));
    ch.skeleton.bones.add(makeBone("leg", 0, TVec3(-0.1f, -0.4f, 0), axisAngle(TVec3(1, 0, 0), 3.1f)));
    ch.skeleton.updateGlobals();
    ch.animations.add(VoxAnimation());
    // Key 0 repeats the rest pose, while key 1 stretches the offsets and turns each bone
    // differently. A correction that is right only at rest would pass the first and fail the
    // second.
    for (int b = 0; b < 4; ++b)
    {
        const VoxBone& bone = ch.skeleton.bones[b];
        addTrack(ch.animations[0], b,
                 {key(bone.localPosition, bone.localRotation, 0),
                  key(bone.localPosition * 1.5f, axisAngle(TVec3(0.2f, 1, (float)b), 0.5f + (float)b) * bone.localRotation,
                      1)});
    }
    // world positions composed from the keys, per key
    auto keyWorlds = [](const VoxCharacter& c, int j) {
        // Track b belongs to bone b because the tracks were added in bone order. Parents come
        // before their children in this rig, so the parent's result is ready when it is read.
        std::vector<TVec3> pos(4);
        std::vector<TQuat> rot(4);
        for (int b = 0; b < 4; ++b)
        {
            const VoxKeyframe& k = c.animations[0].tracks[b][j];
            TVec3 p(k.position[0], k.position[1], k.position[2]);
            TQuat q(k.rotation[0], k.rotation[1], k.rotation[2], k.rotation[3]);
            int parent = c.skeleton.bones[b].parent;
            pos[b] = parent < 0 ? p : pos[parent] + rot[parent].rotate(p);
            rot[b] = parent < 0 ? q : rot[parent] * q;
        }
        return pos;
    };
    // The skeleton is copied and the key positions are worked out first, since alignBoneDirection
    // changes the character in place.
    const VoxSkeleton before = ch.skeleton;
    std::vector<TVec3> keysBefore[2] = {keyWorlds(ch, 0), keyWorlds(ch, 1)};

    alignBoneDirection(ch, kBoneDirectionY);
    for (int b = 0; b < 4; ++b)
    {
        SCOPED_TRACE(b);
        const VoxBone &now = ch.skeleton.bones[b], &was = before.bones[b];
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(now.globalPosition[a], was.globalPosition[a], 1e-5);
        // The new X axis of a bone must point where its Y axis pointed before. Since that turns
        // the frame its children live in, their local offsets have to be turned back for the
        // global positions above to stay put.
        TVec3 x = now.globalRotation.rotate(TVec3(1, 0, 0)), y = was.globalRotation.rotate(TVec3(0, 1, 0));
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(x[a], y[a], 1e-4);
        for (int j = 0; j < 2; ++j)
        {
            // The keys are relative to the parent like the rest pose, so they need the same
            // correction. Composing them again shows whether the motion is still the same in the
            // world.
            TVec3 p = keyWorlds(ch, j)[b];
            for (int a = 0; a < 3; ++a)
                EXPECT_NEAR(p[a], keysBefore[j][b][a], 1e-5) << "key " << j;
        }
    }
}

namespace
{
// Hips, Spine and a sword as 2x2x2 shapes whose minimum corners are the
// translation less one.
bool writeTPoseVox(const std::string& path)
{
    VoxDocument doc;
    VoxObject grid;
    if (!grid.allocate(2, 2, 2))
        return false;
    grid.at(0, 0, 0) = 1;
    // One model is shared by all three shapes, which differ in name and translation. A translation
    // names the middle of the 2x2x2 grid, so the sword at (10, 4, 6) has its corner at (9, 3, 5).
    int model = doc.insertModel(grid);
    GroupNode* root = doc.createRoot(nullptr, nullptr);
    struct Shape
    {
        const char* name;
        int32_t t[3];
    } shapes[] = {{"hips", {0, 0, 10}}, {"spine", {0, 0, 13}}, {"sword", {10, 4, 6}}};
    for (const Shape& shape : shapes)
    {
        VoxTransform at;
        for (int a = 0; a < 3; ++a)
            at.t[a] = shape.t[a];
        doc.addShape(root, shape.name, model, at);
    }
    return saveVox(doc, path.c_str(), true, nullptr);
}

TVec3 floats(const XmlNode* n, const char* name)
{
    // NAN stays in place if the attribute is missing or short, and no comparison with NAN holds,
    // so the check fails instead of passing by chance on a zero.
    float v[3] = {NAN, NAN, NAN};
    xmlAttributeFloats(n, name, v, 3);
    return TVec3(v[0], v[1], v[2]);
}
}  // namespace

TEST(CharacterPrefab, VoxModeShapesOnTheirBones)
{
    for (int exportType : {kExportMod, kExportPlayer})
    {
        SCOPED_TRACE(exportType);
        TempDir dir;
        CharacterAssetSettings s = settingsIn(dir);
        s.tposeVoxPath = dir.file("tpose.vox").c_str();
        ASSERT_TRUE(writeTPoseVox(s.tposeVoxPath.c_str()));
        s.exportType = exportType;
        s.name = "hero";
        s.selfCollision = true;
        s.globalOffset = TVec3(1, 2, 3);
        s.boneMap["hips"] = BoneMapEntry{"Hips", TVec3(), false};
        s.boneMap["spine"] = BoneMapEntry{"Spine", TVec3(), false};
        // Spine carries two shapes. The last member is true for the sword alone, and in the tags
        // checked below the sword gets "noproxyshape" where the hips get "bone".
        s.boneMap["sword"] = BoneMapEntry{"Spine", TVec3(1, 2, 3), true};
        Prefab p;
        ASSERT_NO_FATAL_FAILURE(writeAndRead(s, p));
        XmlNode* animator = prefabAnimator(p.xml);

        // The sword: minimum corner (9, 3, 5) turned to (9, 5, -3), moved by
        // half its size, the global offset and its own offset, in tenths:
        // (1.2, 1.1, -0.8); then into Spine's frame (at (0, 1.2, 0), turned
        // 0.3 rad about X) at voxel scale 0.5.
        XmlNode* spine = findBody(animator, "Spine");
        XmlNode* sword = nullptr;
        for (XmlNode* v = xmlFirstElement(spine, "vox"); v; v = xmlNextElement(v, "vox"))
            if (strcmp(xmlAttribute(v, "object"), "sword") == 0)
                sword = v;
        ASSERT_NE(sword, nullptr);
        const float c = std::cos(0.3f), sn = std::sin(0.3f);
        // Offsets are turned like the corner, from (1, 2, 3) to (1, 3, -2), and half the size
        // counts in x and z but not in height. In voxels this gives x = 9 + 1 + 1 + 1 = 12, y = 5
        // + 3 + 3 = 11 and z = -3 - 1 - 2 - 2 = -8. Spine's height of 1.2 is then taken off y.
        const TVec3 rel(1.2f, 1.1f - 1.2f, -0.8f);
        // This is the inverse of Spine's turn, by -0.3 about X, followed by the scale. The result
        // is about (0.6, -0.166, -0.367).
        const TVec3 want = TVec3(rel.x, rel.y * c + rel.z * sn, -rel.y * sn + rel.z * c) * 0.5f;
        TVec3 pos = floats(sword, "pos");
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(pos[a], want[a], 1e-5);
        TVec3 rot = floats(sword, "rot");
        // The prefab holds degrees, hence the factor 180 / pi. The turn of about -17.19 cancels
        // Spine's own, so the sword keeps the upright pose it has in the model.
        EXPECT_NEAR(rot.x, -0.3f * 57.29578f, 1e-4);
        EXPECT_NEAR(rot.y, 0, 1e-5);
        EXPECT_NEAR(rot.z, 0, 1e-5);
        EXPECT_STREQ(xmlAttribute(sword, "tags"), "unbreakable nocull noproxyshape selfcollide");
        EXPECT_STREQ(xmlAttribute(sword, "file"),
                     exportType == kExportPlayer ? "player/player_hero.vox" : "MOD/hero/model.vox");
        EXPECT_STREQ(xmlAttribute(xmlFirstElement(findBody(animator, "Hips"), "vox"), "tags"),
                     "unbreakable nocull bone selfcollide");
        // Head carries nothing: no vox, so no joint
        EXPECT_EQ(xmlFirstElement(findBody(animator, "Head"), "vox"), nullptr);
        EXPECT_EQ(xmlFirstElement(findBody(animator, "Head"), "joint"), nullptr);
        EXPECT_NE(xmlFirstElement(spine, "joint"), nullptr);

        // the model: three shapes, their reference copies, and for a player
        // the locked copies
        VoxDocument model;
        ASSERT_TRUE(loadVox(model, s.modelPath.c_str()));
        EXPECT_EQ(model.shapeInstances().count(), exportType == kExportPlayer ? 9 : 6);
    }

    // a T-pose model that does not load is reported, and nothing refers to it
    TempDir dir;
    CharacterAssetSettings s = settingsIn(dir);
    s.tposeVoxPath = dir.file("broken.vox").c_str();
    ASSERT_TRUE(writeText(s.tposeVoxPath.c_str(), "VOX nonsense"));
    s.boneMap["hips"] = BoneMapEntry{"Hips", TVec3(), false};
    TString message;
    ASSERT_TRUE(prepareOutputPaths(s, message));
    RecordingFeedback feedback;
    EXPECT_FALSE(writePrefab(s, smallRig(), &feedback));
    EXPECT_TRUE(feedback.contains('a', ("Failed to load T-Pose vox file '" + std::string(s.tposeVoxPath.c_str()) + "'").c_str()));
    // Unlike a corrupt nodes template, a broken model still leaves a prefab that parses, even
    // though writePrefab returns false. The Hips body is there without its vox element, since no
    // model file was written for it to refer to.
    Prefab p(s.prefabPath.c_str());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(xmlFirstElement(findBody(prefabAnimator(p.xml), "Hips"), "vox"), nullptr);
    EXPECT_FALSE(fileExists(s.modelPath.c_str()));
}
