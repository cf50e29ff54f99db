// The whole character job on FBX rigs: our Blender-made fixtures and corpus
// characters. Bone motion is checked against the vendor FBX SDK (FBX2glTF of
// the npm package "fbx2gltf") run on a copy of each input, posed by
// tests/character/gltf_bone_positions.py.
#include "character/AnimationFile.h"
#include "character/CharacterAssets.h"
#include "character/FbxImport.h"
#include "core/TPath.h"
#include "core/VoxFeedback.h"
#include "io/XmlFile.h"

#include "PrefabXml.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// The job writes its results beside its input, so inputs are copied into a temporary directory
// first. A failed copy is recorded without ending the test, and the path is returned all the same.
std::string copyInto(const TempDir& dir, const std::string& source, const char* name)
{
    std::string copy = dir.file(name);
    EXPECT_TRUE(writeFileBytes(copy, readFileBytes(source))) << source;
    return copy;
}

std::string fixture(const char* name)
{
    return testDataPath(std::string("character/") + name);
}

// Settings for a job on copies in dir; sequences are added by the caller.
CharacterAssetSettings jobSettings(const std::string& tpose)
{
    CharacterAssetSettings s;
    s.tposeFbxPath = tpose.c_str();
    return s;
}

// The name is set by hand so that several sequences can be made from one animation file and still
// be told apart.
AnimationSequence sequenceOf(const CharacterAssetSettings& s, const std::string& file, const char* name)
{
    AnimationSequence q = makeAnimationSequence(s, file.c_str());
    q.name = name;
    return q;
}

// World positions of every tracked bone at every key, composed from the
// keys of the animation file (parent-relative keys; a bone without a track
// keeps its rest local).
struct KeyPositions
{
    std::vector<std::string> bones;
    std::vector<float> times;
    std::vector<std::vector<TVec3>> positions;  // [bone][key]
};

// Rebuilds world positions without the code under test: it finds the track of each bone, then
// walks the skeleton once per key and chains the local transforms. Columns are filled for tracked
// bones, but untracked ones are still computed, because their children need them.
KeyPositions composeKeys(const VoxCharacter& c, int animation)
{
    const VoxAnimation& a = c.animations[animation];
    const int n = c.skeleton.bones.count();
    // Maps a bone index to its track, with -1 for none. If two tracks name the same bone, the
    // first one counts.
    std::vector<int> track((size_t)n, -1);
    for (int t = 0; t < a.trackBones.count(); ++t)
        if (track[(size_t)a.trackBones[t]] < 0)
            track[(size_t)a.trackBones[t]] = t;
    // The longest track sets the number of keys; shorter tracks are held at their end below.
    int keys = 0;
    for (const TArray<VoxKeyframe>& k : a.tracks)
        keys = std::max(keys, k.count());
    KeyPositions out;
    // Names are collected in bone order, skipping bones without a track. The row counter further
    // down skips the same bones, which is what keeps positions[row] and bones[row] together.
    for (int b = 0; b < n; ++b)
        if (track[(size_t)b] >= 0)
            out.bones.push_back(c.skeleton.bones[b].name.c_str());
    out.positions.resize(out.bones.size());
    for (int j = 0; j < keys; ++j)
    {
        std::vector<TVec3> pos((size_t)n);
        std::vector<TQuat> rot((size_t)n);
        // One pass is enough only if a parent has a lower index than its children, since the
        // parent's position and rotation are read from this same round.
        for (int b = 0; b < n; ++b)
        {
            const VoxBone& bone = c.skeleton.bones[b];
            TVec3 p = bone.localPosition;
            TQuat q = bone.localRotation;
            if (track[(size_t)b] >= 0)
            {
                const TArray<VoxKeyframe>& k = a.tracks[track[(size_t)b]];
                // A track that has run out repeats its last key: with 30 keys, round 30 reads key
                // 29 again. A track needs at least one key here, as an empty one would give index
                // -1.
                const VoxKeyframe& f = k[std::min(j, k.count() - 1)];
                p = TVec3(f.position[0], f.position[1], f.position[2]);
                q = TQuat(f.rotation[0], f.rotation[1], f.rotation[2], f.rotation[3]);
                // Key times come from the bone of the first track alone. That bone is met once per
                // round, when the list holds j entries, so the loop adds one time and the list
                // ends up as long as the key count.
                if (b == a.trackBones[0])
                    while ((int)out.times.size() <= j)
                        out.times.push_back(f.time);
            }
            int parent = bone.parent;
            // The local position is turned by the parent's world rotation before the parent's
            // position is added. A root has nothing above it, so its local values are already
            // world values.
            pos[(size_t)b] = parent < 0 ? p : pos[(size_t)parent] + rot[(size_t)parent].rotate(p);
            rot[(size_t)b] = parent < 0 ? q : rot[(size_t)parent] * q;
        }
        int row = 0;
        for (int b = 0; b < n; ++b)
            if (track[(size_t)b] >= 0)
                out.positions[(size_t)row++].push_back(pos[(size_t)b]);
    }
    return out;
}

// The SDK's world positions of the named nodes at the given times, in the
// order gltf_bone_positions.py prints them (bone-major). Empty on failure.
std::vector<TVec3> sdkPositions(const std::string& sdk, const std::string& fbx, const TempDir& dir,
                                const std::string& animation, const KeyPositions& want)
{
    std::string base = dir.file("sdk");
    runCommand(shellQuote(sdk) + " --input " + shellQuote(fbx) + " --output " + shellQuote(base) +
               " --anim-framerate bake30 >/dev/null 2>&1");
    // The converter puts its result in a folder named like the output path plus "_out". The
    // wildcard stays outside the quotes so that the shell expands it, and an empty listing is
    // taken as a failed conversion.
    std::string gltf = runCommand("ls " + shellQuote(base + "_out") + "/*.gltf 2>/dev/null");
    // The listing ends with a newline, which would become part of the file name once the path is
    // quoted for the next command.
    while (!gltf.empty() && gltf.back() == '\n')
        gltf.pop_back();
    if (gltf.empty())
        return {};
    std::string times;
    for (float t : want.times)
    {
        char text[32];
        // Nine significant digits are enough for a float to be read back as the same value, so the
        // script samples at exactly the key times.
        snprintf(text, sizeof(text), "%s%.9g", times.empty() ? "" : ",", t);
        times += text;
    }
    std::string command = "python3 " + shellQuote(std::string(QUARROW_TEST_SOURCE_DIR) + "/gltf_bone_positions.py") +
                          " " + shellQuote(gltf) + " " + shellQuote(animation) + " " + times;
    for (const std::string& b : want.bones)
        command += " " + shellQuote(b);
    // Error output is merged into the same stream on purpose: a message that does not end in three
    // numbers fails the parse below and gives an empty result.
    std::istringstream in(runCommand(command + " 2>&1"));
    std::vector<TVec3> out;
    for (std::string line; std::getline(in, line);)
    {
        // "NAME TIME X Y Z"; names may hold spaces, so read from the end
        double x, y, z;
        size_t cut = line.size();
        // The order is z, y, x because the line is read backwards. For "Arm L 0.5 1 2 3" the
        // rounds read 3, then 2, then 1, and the time and the name with its space are never
        // touched.
        double* parts[3] = {&z, &y, &x};
        bool ok = true;
        for (double* part : parts)
        {
            // The search starts just before the previous cut, so each round moves one field to the
            // left. If no space is left, ok turns false and stays so, which also covers an empty
            // line.
            size_t space = line.rfind(' ', cut - 1);
            ok = ok && space != std::string::npos && sscanf(line.c_str() + space + 1, "%lf", part) == 1;
            cut = space;
        }
        if (!ok)
            return {};
        out.push_back(TVec3((float)x, (float)y, (float)z));
    }
    return out;
}

}  // namespace

TEST(CharacterAssetsJob, BlenderRigWritesEveryFileAndLoopsTrim)
{
    TempDir dir;
    std::string tpose = copyInto(dir, fixture("rig_tpose_yup.fbx"), "rig_tpose.fbx");
    std::string anim = copyInto(dir, fixture("rig_anim_yup.fbx"), "walk.fbx");
    CharacterAssetSettings s = jobSettings(tpose);
    s.name = "rig";
    s.boneDirection = kBoneDirectionY;
    // The three sequences share one file, so any difference in their key counts comes from the
    // looping flag, which is cleared for the last one.
    for (const char* name : {"walk", "walk_again", "walk_once"})
        s.sequences.add(sequenceOf(s, anim, name));
    s.sequences[2].looping = false;
    // Text output is asked for because both xmllint and readAnimationXml below need the animation
    // data as XML.
    s.binaryOutput = false;
    TString message;
    // This fills in the output paths in the settings, so it has to succeed before the job runs and
    // before the paths are used in the checks.
    ASSERT_TRUE(prepareOutputPaths(s, message));
    RecordingFeedback feedback;
    ASSERT_TRUE(generateCharacterAssets(s, &feedback));
    EXPECT_EQ(feedback.count('f'), 1);
    EXPECT_TRUE(feedback.contains('b', "Processing animations..."));
    EXPECT_FALSE(feedback.contains('a', "No skeleton specified, will use skeleton from animation"));

    if (programInstalled("xmllint"))
        for (const TString& xml : {s.animDataPath, s.prefabPath})
        {
            std::string lint = runCommand("xmllint --noout " + shellQuote(xml.c_str()) + " 2>&1; echo rc=$?");
            EXPECT_EQ(lint, "rc=0\n") << xml.c_str();
        }
    VoxCharacter data;
    ASSERT_TRUE(readAnimationXml(data, s.animDataPath.c_str()));
    ASSERT_EQ(data.animations.count(), 3);
    EXPECT_EQ(data.skeleton.bones.count(), 6);
    // the take ends where it starts, so a looping sequence is one key shorter
    EXPECT_EQ(data.animations[0].tracks[0].count() + 1, data.animations[2].tracks[0].count());

    XmlFile prefab;
    ASSERT_TRUE(prefab.load(s.prefabPath.c_str()));
    EXPECT_EQ(rootBodies(prefab), std::vector<std::string>{"Hips"});
    for (const char* bone : {"Hips", "Spine", "Head", "Arm.L", "Arm.R", "Leg.L"})
        EXPECT_NE(findBody(prefabAnimator(prefab), bone), nullptr) << bone;
    EXPECT_TRUE(fileExists(s.scriptPath.c_str()));
}

TEST(CharacterAssetsJob, SkeletonFromTheFirstAnimationWhenNoTPose)
{
    TempDir dir;
    std::string anim = copyInto(dir, fixture("rig_anim_yup.fbx"), "walk.fbx");
    CharacterAssetSettings s = jobSettings("");
    // Without a T-pose file the output folder is taken from the animation, so the sequence has to
    // be in the settings before the paths are prepared. The prefab then lands next to walk.fbx.
    s.sequences.add(makeAnimationSequence(s, anim.c_str()));
    TString message;
    ASSERT_TRUE(prepareOutputPaths(s, message)) << message.c_str();
    EXPECT_EQ(std::string(s.prefabPath.c_str()), dir.file("prefab.xml"));
    RecordingFeedback feedback;
    ASSERT_TRUE(processAnimations(s, &feedback));
    EXPECT_TRUE(feedback.contains('a', "No skeleton specified, will use skeleton from animation"));
    XmlFile prefab;
    ASSERT_TRUE(prefab.load(s.prefabPath.c_str()));
    EXPECT_EQ(rootBodies(prefab), std::vector<std::string>{"Hips"});
    VoxCharacter data;
    // binaryOutput is left at its default here, and the default gives the binary format, unlike
    // the XML of the test above.
    ASSERT_TRUE(readAnimationBinary(data, s.animDataPath.c_str()));
    ASSERT_EQ(data.animations.count(), 1);
    EXPECT_EQ(data.animations[0].tracks.count(), 6);
}

TEST(CharacterAssetsJob, FailuresReachTheFeedbackAndTheResult)
{
    TempDir dir;
    std::string tpose = copyInto(dir, fixture("rig_tpose_yup.fbx"), "rig_tpose.fbx");
    struct Case
    {
        const char* what;
        std::string sequence;
        const char* message;
    } cases[] = {
        {"missing animation", dir.file("nothing.fbx"), "Animation file not found: '"},
        {"not an FBX file", dir.file("text.fbx"), "FBX SDK returned: "},
        {"other skeleton", copyInto(dir, fixture("rig_prerot.fbx"), "other.fbx"), "Skeleton mismatch!"},
    };
    // The table above only needs the path of this file; its contents have to exist before the loop
    // reaches the second case.
    ASSERT_TRUE(writeFileBytes(dir.file("text.fbx"), {'h', 'e', 'l', 'l', 'o'}));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CharacterAssetSettings s = jobSettings(tpose);
        s.sequences.add(makeAnimationSequence(s, c.sequence.c_str()));
        TString message;
        // Preparing the paths succeeds even when the animation is missing or unreadable, so the
        // failure has to come out of the job itself.
        ASSERT_TRUE(prepareOutputPaths(s, message));
        RecordingFeedback feedback;
        EXPECT_FALSE(generateCharacterAssets(s, &feedback));
        bool told = false;
        // Messages are matched by a fragment, since some go on with a path or a reason that
        // differs from run to run.
        for (const RecordingFeedback::Event& e : feedback.events)
            told = told || (e.kind == 'a' && strstr(e.text.c_str(), c.message));
        EXPECT_TRUE(told) << c.message;
        // A failed job must leave neither the prefab nor the animation data behind, so that nobody
        // picks up half a result.
        EXPECT_FALSE(fileExists(s.prefabPath.c_str()));
        EXPECT_FALSE(fileExists(s.animDataPath.c_str()));
    }
}

TEST(CharacterAssetsJob, TakesLongerThanTheKeyLimitAreRefusedWithAMessage)
{
    // 31 keys at 30 per second; a limit of 30 refuses it, 31 takes it
    VoxCharacter character;
    ASSERT_TRUE(loadSkinnedCharacter(character, fixture("rig_tpose_yup.fbx").c_str(), 1.0f, false));
    FbxSamplingOptions sampling;
    // At 30 samples per second, 31 keys are 30 steps plus the starting key, which is one second of
    // motion. The limit counts keys and not steps.
    sampling.rate = 30;
    sampling.parentRelative = true;
    sampling.maxKeys = 30;
    RecordingFeedback feedback;
    EXPECT_FALSE(loadAnimation(character, fixture("rig_anim_yup.fbx").c_str(), "walk", sampling, &feedback));
    ASSERT_EQ(feedback.count('a'), 1);
    EXPECT_NE(strstr(feedback.events[0].text.c_str(), "Animation too long: "), nullptr);
    sampling.maxKeys = 31;
    EXPECT_TRUE(loadAnimation(character, fixture("rig_anim_yup.fbx").c_str(), "walk", sampling, &feedback));
    // The same character took the refused load before this one. The full take is found at index 0,
    // so the refusal must not have left an animation in the list.
    EXPECT_EQ(character.animations[0].tracks[0].count(), 31);
}

TEST(CorpusCharacterAssets, SeveralRootsAndNamesWithSpaces)
{
    QX_REQUIRE_CORPUS();
    struct Case
    {
        const char* file;
        bool meshMode;
        std::vector<std::string> roots;
        const char* bone;  // a bone whose name had a space
    } cases[] = {
        {"fbx/ufbx/maya_kenney_character_7700_binary.fbx", true, {"LeftFootCtrl", "RightFootCtrl", "HipsCtrl"}, nullptr},
        {"fbx/ufbx/blender_293_barbarian_7400_binary.fbx", true, {"bassin"}, "main_droite"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        TempDir dir;
        std::string copy = copyInto(dir, corpusPath(c.file), "character.fbx");
        // Both T-pose paths start empty, and the mode decides which of them gets the copy. The
        // same file is then used as the animation too.
        CharacterAssetSettings s = jobSettings("");
        (c.meshMode ? s.tposeMeshPath : s.tposeFbxPath) = copy.c_str();
        s.meshMode = c.meshMode;
        s.sequences.add(makeAnimationSequence(s, copy.c_str()));
        TString message;
        ASSERT_TRUE(prepareOutputPaths(s, message));
        RecordingFeedback feedback;
        ASSERT_TRUE(processAnimations(s, &feedback));
        XmlFile prefab;
        ASSERT_TRUE(prefab.load(s.prefabPath.c_str()));
        EXPECT_EQ(rootBodies(prefab), c.roots);
        if (c.bone)
        {
            // The cleaned name has to appear in the body and in the vox element's object alike, or
            // the body would refer to a shape by another spelling.
            XmlNode* body = findBody(prefabAnimator(prefab), c.bone);
            ASSERT_NE(body, nullptr);
            EXPECT_STREQ(xmlAttribute(xmlFirstElement(body, "vox"), "object"), c.bone);
        }
    }
}

TEST(CorpusCharacterAssets, BonesMatchTheVendorSdkAtEveryKey)
{
    QX_REQUIRE_CORPUS();
    std::string sdk = vendorSdkProgram();
    if (sdk.empty())
        GTEST_SKIP() << "fbx2gltf not installed";
    struct Case
    {
        std::string tpose, animation;
        const char* take;  // the glTF animation's name
        int direction;
        bool meshMode;
    } cases[] = {
        {corpusPath("fbx/three.js/mixamo.fbx"), corpusPath("fbx/three.js/mixamo.fbx"), "mixamo.com",
         kBoneDirectionY, false},
        {fixture("rig_tpose_yup.fbx"), fixture("rig_anim_yup.fbx"), "Scene", kBoneDirectionY, false},
        {fixture("rig_tpose_yup.fbx"), fixture("rig_anim_yup.fbx"), "Scene", kBoneDirectionX, true},
        // skinned: three root bones below a null
        {corpusPath("fbx/ufbx/maya_kenney_character_7700_binary.fbx"),
         corpusPath("fbx/ufbx/maya_kenney_character_7700_binary.fbx"), "Take 001", kBoneDirectionX, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.animation + " direction " + std::to_string(c.direction) + (c.meshMode ? " mesh mode" : ""));
        TempDir dir;
        std::string tpose = copyInto(dir, c.tpose, "tpose.fbx");
        std::string anim = copyInto(dir, c.animation, "anim.fbx");
        CharacterAssetSettings s = jobSettings(c.meshMode ? "" : tpose);
        if (c.meshMode)
            s.tposeMeshPath = tpose.c_str();
        s.meshMode = c.meshMode;
        s.boneDirection = c.direction;
        s.voxelScale = 1;  // keys in metres
        AnimationSequence q = makeAnimationSequence(s, anim.c_str());
        // Trimming a looping sequence would take its last key out of the comparison.
        q.looping = false;
        s.sequences.add(q);
        TString message;
        ASSERT_TRUE(prepareOutputPaths(s, message));
        RecordingFeedback feedback;
        ASSERT_TRUE(processAnimations(s, &feedback));
        if (programInstalled("xmllint"))
        {
            std::string lint = runCommand("xmllint --noout " + shellQuote(s.prefabPath.c_str()) + " 2>&1; echo rc=$?");
            EXPECT_EQ(lint, "rc=0\n");
        }

        VoxCharacter data;
        ASSERT_TRUE(readAnimationBinary(data, s.animDataPath.c_str()));
        ASSERT_EQ(data.animations.count(), 1);
        KeyPositions ours = composeKeys(data, 0);
        ASSERT_FALSE(ours.bones.empty());
        // The converter gets a fresh copy of the input in a directory of its own, apart from the
        // files the job has written.
        TempDir sdkDir;
        std::string sdkInput = copyInto(sdkDir, c.animation, "anim.fbx");
        std::vector<TVec3> theirs = sdkPositions(sdk, sdkInput, sdkDir, c.take, ours);
        // The loops below index theirs with a running counter, so the sizes must agree first. A
        // failed conversion returns an empty list and does not match once there is one bone and
        // one key.
        ASSERT_EQ(theirs.size(), ours.bones.size() * ours.times.size());
        double worst = 0;
        std::string worstAt;
        size_t i = 0;
        // i is not reset between bones, because the reference lists all keys of one bone before
        // the next. With 31 keys, the third bone starts at 62.
        for (size_t b = 0; b < ours.bones.size(); ++b)
            for (size_t j = 0; j < ours.times.size(); ++j, ++i)
            {
                TVec3 d = ours.positions[b][j] - theirs[i];
                // The error is the largest difference along a single axis, not the distance: 1 mm
                // off on all three axes counts as 1 mm.
                double e = std::max({std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)});
                if (e > worst)
                {
                    worst = e;
                    worstAt = ours.bones[b] + " at " + std::to_string(ours.times[j]);
                }
            }
        printf("%zu bones x %zu keys, largest difference %.6f m (%s)\n", ours.bones.size(), ours.times.size(), worst,
               worstAt.c_str());
        // The limit is 2 mm, since a voxel scale of 1 keeps the keys in metres.
        EXPECT_LT(worst, 2e-3) << worstAt;
    }
}
