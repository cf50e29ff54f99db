// Our own small rigs, made by scripts/make-rig-fixtures.py and kept in
// tests/data/character. The reference numbers come from FBX2glTF 0.9.7 (the
// npm package "fbx2gltf", built on the vendor FBX SDK), run once on each file
// with --anim-framerate bake30: the world transform of the glTF node of each
// bone, composed from the root's TRS (metres, Y up), its rotation taken after
// dividing each column by its length; for animation keys the same worlds with
// the sampled TRS of frame k put on the animated nodes, then made relative as
// loadAnimation does (parent, root at that frame, or root at rest). The box
// corners are the script's own coordinates turned to Y up: (x, z, -y).
#include "character/FbxImport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
struct BoneRef
{
    const char* name;
    float position[3];
    float rotation[4];  // x, y, z, w
};

// Within 1e-4 of the reference, a quaternion or its negation.
void expectRotation(const float* q, const float* ref, const char* what)
{
    float dot = q[0] * ref[0] + q[1] * ref[1] + q[2] * ref[2] + q[3] * ref[3];
    float sign = dot < 0 ? -1.0f : 1.0f;
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(sign * q[i], ref[i], 1e-4) << what << " rotation component " << i;
}

void expectPosition(const float* p, const float* ref, const char* what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(p[i], ref[i], 1e-4) << what << " position component " << i;
}

void expectBone(const VoxBone& bone, const BoneRef& ref)
{
    float p[3] = {bone.globalPosition.x, bone.globalPosition.y, bone.globalPosition.z};
    float q[4] = {bone.globalRotation.x, bone.globalRotation.y, bone.globalRotation.z, bone.globalRotation.w};
    expectPosition(p, ref.position, ref.name);
    expectRotation(q, ref.rotation, ref.name);
}

std::string rig(const char* name)
{
    return testDataPath(std::string("character/") + name);
}

// Blender's six bones; the same in the Y-up and the Z-up file once both are
// read Y up.
const BoneRef kTPose[] = {
    {"Hips", {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}},
    {"Spine", {0.0f, 1.2f, -0.02f}, {0.03328f, 0.0f, 0.0f, 0.99945f}},
    {"Head", {0.0f, 1.5f, 0.0f}, {0.09854f, 0.0f, 0.0f, 0.99513f}},
    {"Arm.L", {0.12f, 1.45f, 0.0f}, {-0.44146f, -0.32880f, -0.60207f, 0.57838f}},
    {"Arm.R", {-0.12f, 1.45f, 0.0f}, {-0.44146f, 0.32880f, 0.60207f, 0.57838f}},
    {"Leg.L", {0.1f, 1.0f, 0.0f}, {-0.99977f, -0.01036f, -0.01036f, 0.01589f}},
};
const int kTPoseParents[] = {-1, 0, 1, 1, 1, 0};

VoxCharacter loadTPose(const char* file)
{
    VoxCharacter character;
    EXPECT_TRUE(loadSkinnedCharacter(character, rig(file).c_str(), 1.0f, true)) << file;
    return character;
}
}  // namespace

TEST(FbxRigFixture, TPoseSkeletonAndSkinInBothAxisSystems)
{
    struct Case
    {
        const char* file;
        int storedUpAxis;
    } cases[] = {{"rig_tpose_yup.fbx", 1}, {"rig_tpose_zup.fbx", 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        // the two files really store different axes; both must come out Y up
        FbxLoader loader;
        ASSERT_TRUE(loadFbxScene(loader, rig(c.file).c_str(), {}));
        EXPECT_EQ(loader.scene.settings.upAxis, c.storedUpAxis);
        EXPECT_TRUE(loader.blender);

        VoxCharacter character = loadTPose(c.file);
        const VoxSkeleton& sk = character.skeleton;
        ASSERT_EQ(sk.bones.count(), 6);  // the Armature null is not a bone
        for (int i = 0; i < 6; ++i)
        {
            EXPECT_EQ(sk.bones[i].name, kTPose[i].name);
            EXPECT_EQ(sk.bones[i].parent, kTPoseParents[i]) << kTPose[i].name;
            expectBone(sk.bones[i], kTPose[i]);
        }

        // A box of six quads, lower half weighted to the hips, upper half to
        // the spine: each corner, put back through its bone, is a box corner.
        const Mesh& mesh = character.mesh;
        ASSERT_EQ(mesh.triangles.count(), 12);
        int perBone[2] = {0, 0};
        for (const MeshTriangle& t : mesh.triangles)
        {
            ASSERT_TRUE(t.group >= 0 && t.group < mesh.groups.count());
            int bone = sk.findBone(mesh.groups[t.group].c_str());
            ASSERT_TRUE(bone == 0 || bone == 1) << mesh.groups[t.group].c_str();
            ++perBone[bone];
            for (const MeshCorner& k : t.corners)
            {
                const VoxBone& b = sk.bones[bone];
                TVec3 world = b.globalRotation.rotate(mesh.positions[k.position]) + b.globalPosition;
                EXPECT_NEAR(std::fabs(world.x), 0.15f, 1e-4);
                EXPECT_TRUE(std::fabs(world.y - 0.9f) < 1e-4 || std::fabs(world.y - 1.4f) < 1e-4) << world.y;
                EXPECT_NEAR(std::fabs(world.z), 0.1f, 1e-4);
            }
        }
        // the bottom face goes to the hips, the top face to the spine
        EXPECT_GE(perBone[0], 2);
        EXPECT_GE(perBone[1], 2);
    }
}

TEST(FbxRigFixture, AnimationFileMatchesTheTPoseSkeleton)
{
    enum Mode
    {
        kParent,
        kRootStill,
        kRootMotion,
    };
    struct KeyRef
    {
        Mode mode;
        const char* bone;
        int key;
        float position[3];
        float rotation[4];
    };
    // The file's stored pose is the one at key 15 (0.1 m hip lift), so root
    // motion is measured from there; Blender's key reduction leaves 1.09873
    // at that key.
    const KeyRef keys[] = {
        {kParent, "Hips", 15, {0.0f, 1.09873f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}},
        {kParent, "Arm.L", 5, {0.12f, 0.25078f, 0.00333f}, {-0.51533f, -0.28680f, -0.62317f, 0.51365f}},
        {kParent, "Arm.L", 15, {0.12f, 0.25078f, 0.00333f}, {-0.64100f, -0.09603f, -0.67924f, 0.34427f}},
        {kRootStill, "Hips", 15, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}},
        {kRootStill, "Head", 15, {0.0f, 0.47507f, 0.10140f}, {0.26984f, 0.0f, 0.0f, 0.96290f}},
        {kRootStill, "Arm.L", 15, {0.12f, 0.42808f, 0.08430f}, {-0.55618f, 0.04618f, -0.68444f, 0.46912f}},
        {kRootMotion, "Hips", 0, {0.0f, -0.1f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}},
        {kRootMotion, "Hips", 15, {0.0f, -0.00127f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}},
        {kRootMotion, "Head", 5, {0.0f, 0.42289f, 0.02703f}, {0.14345f, 0.0f, 0.0f, 0.98966f}},
    };
    // The Z-up T-pose has the same skeleton, so the Y-up action fits it too.
    for (const char* tpose : {"rig_tpose_yup.fbx", "rig_tpose_zup.fbx"})
    {
        SCOPED_TRACE(tpose);
        VoxCharacter character = loadTPose(tpose);
        const int bones = character.skeleton.bones.count();
        const Mode modes[] = {kParent, kRootStill, kRootMotion};
        for (Mode mode : modes)
        {
            ASSERT_TRUE(loadAnimation(character, rig("rig_anim_yup.fbx").c_str(), "walk",
                                      {30, mode == kParent, mode == kRootMotion}));
            const VoxAnimation& anim = character.animations.last();
            // one second at 30 fps on every bone, in skeleton order
            ASSERT_EQ(anim.tracks.count(), bones);
            for (int t = 0; t < bones; ++t)
            {
                EXPECT_EQ(anim.trackBones[t], t);
                ASSERT_EQ(anim.tracks[t].count(), 31);
                EXPECT_EQ(anim.tracks[t][0].time, 0);
                EXPECT_NEAR(anim.tracks[t][30].time, 1, 1e-6);
            }
            for (const KeyRef& k : keys)
            {
                if (k.mode != mode)
                    continue;
                std::string what = std::string(k.bone) + " key " + std::to_string(k.key) + " mode " +
                                   std::to_string((int)mode);
                const VoxKeyframe& key = anim.tracks[character.skeleton.findBone(k.bone)][k.key];
                expectPosition(key.position, k.position, what.c_str());
                expectRotation(key.rotation, k.rotation, what.c_str());
            }
        }
        EXPECT_EQ(character.animations.count(), 3);
    }
}

TEST(FbxRigFixture, PreRotationsRotationOrderAndNonUniformScale)
{
    // Z up, centimetres; the joints' orientation lives in PreRotation, Neck
    // rotates in ZXY order, Shoulder is scaled (1, 2, 0.5) and its children
    // inherit that scale after their own rotation (RrSs), Finger turned 90
    // degrees by its pre-rotation.
    const BoneRef kBones[] = {
        {"Root", {0.0f, 0.0f, 0.0f}, {-0.70711f, 0.0f, 0.0f, 0.70711f}},
        {"Pelvis", {0.0f, 0.95f, 0.0f}, {-0.70711f, 0.0f, 0.70711f, 0.0f}},
        {"Chest", {0.0f, 0.95f, -0.3f}, {0.69035f, -0.15305f, -0.69035f, 0.15305f}},
        {"Neck", {0.0f, 0.78095f, -0.66252f}, {0.74882f, -0.16051f, -0.63822f, 0.07861f}},
        {"Shoulder", {0.0f, 0.71145f, -0.57495f}, {-0.59637f, 0.59637f, 0.37993f, 0.37993f}},
        {"Hand", {-0.1f, 0.64506f, -0.76466f}, {-0.59637f, 0.59637f, 0.37993f, 0.37993f}},
        {"Finger", {0.0f, 0.66919f, -0.66558f}, {0.0f, -0.84339f, -0.53730f, 0.0f}},
        // 5 cm out along Finger's x: the inherited scale stays unturned by
        // Finger's 90 degrees (it would be 10 cm if it acted before them)
        {"Nail", {-0.05f, 0.66919f, -0.66558f}, {0.0f, -0.84339f, -0.53730f, 0.0f}},
    };
    const int kParents[] = {-1, 0, 1, 2, 2, 4, 4, 6};
    VoxCharacter character;
    // not skinned: the Null at the top is a bone too
    ASSERT_TRUE(loadSkinnedCharacter(character, rig("rig_prerot.fbx").c_str(), 1.0f, false));
    const VoxSkeleton& sk = character.skeleton;
    ASSERT_EQ(sk.bones.count(), 8);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(sk.bones[i].name, kBones[i].name);
        EXPECT_EQ(sk.bones[i].parent, kParents[i]) << kBones[i].name;
        expectBone(sk.bones[i], kBones[i]);
    }
    // skinned: joints only, so Pelvis is the root and keeps its place
    VoxCharacter joints;
    ASSERT_TRUE(loadSkinnedCharacter(joints, rig("rig_prerot.fbx").c_str(), 1.0f, true));
    ASSERT_EQ(joints.skeleton.bones.count(), 7);
    EXPECT_EQ(joints.skeleton.bones[0].parent, -1);
    for (int i = 0; i < 7; ++i)
        expectBone(joints.skeleton.bones[i], kBones[i + 1]);
}
