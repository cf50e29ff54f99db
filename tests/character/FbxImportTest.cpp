/*
 * Builds small ASCII FBX files in code and checks the import on them, from single transforms and
 * curves up to whole characters, then compares real models with reference tables. The low-level
 * tests run the text through readFbx into an FbxDocument, build an FbxScene from it, set the
 * conversion and ask for global transforms. The others write the text to a temporary folder and
 * load it by path. There a character comes first, since loadAnimation checks the file against the
 * skeleton that character already holds.
 */
#include "character/FbxImport.h"
#include "character/fbx/FbxScene.h"
#include "core/TPath.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace
{
// Wraps the caller's parts in the fixed sections of an ASCII FBX 7.4 file. The settings land
// inside Properties70, and the objects and connections inside their own blocks, so each argument
// must be made of whole lines that end in a newline and must close any brace it opens. An empty
// argument leaves an empty block.
std::string asciiFbx(const std::string& creator, const std::string& settings, const std::string& objects,
                     const std::string& connections)
{
    // This first line is the header comment that ASCII FBX files start with. The junk file of the
    // failure test keeps it too, so that only its body is broken.
    return "; FBX 7.4.0 project file\n"
           "FBXHeaderExtension:  {\n\tFBXVersion: 7400\n}\n"
           "Creator: \"" +
           creator +
           "\"\n"
           "GlobalSettings:  {\n\tProperties70:  {\n" +
           settings + "\t}\n}\nObjects:  {\n" + objects + "}\nConnections:  {\n" + connections + "}\n";
}

// Axis 1 is Y, 2 is Z and 0 is X, so this is Y up, Z to the front and X to the side.
// UnitScaleFactor counts centimetres per unit, which makes 100 one metre: numbers in the test
// files can be read as metres. The sampling test relies on the TimeMode line for 30 frames per
// second.
const char* const kYUpMetres = "P: \"UpAxis\", \"int\", \"Integer\", \"\",1\n"
                               "P: \"FrontAxis\", \"int\", \"Integer\", \"\",2\n"
                               "P: \"CoordAxis\", \"int\", \"Integer\", \"\",0\n"
                               "P: \"UnitScaleFactor\", \"double\", \"Number\", \"\",100\n"
                               "P: \"TimeMode\", \"enum\", \"\", \"\",6\n";

// One property line for a model's rest position, to be put inside its Properties70 block. %g keeps
// six significant digits and prints whole numbers without a decimal point, so 1 stays "1".
std::string translation(double x, double y, double z)
{
    char buf[160];
    snprintf(buf, sizeof(buf), "P: \"Lcl Translation\", \"Lcl Translation\", \"\", \"A\",%g,%g,%g\n", x, y, z);
    return buf;
}

// A Blender-style rig: top-level "Armature" null, bones A and B, a skinned
// mesh of two triangles and one second of animation on A.
std::string riggedFile()
{
    // Negative entries in PolygonVertexIndex end a polygon and stand for -n - 1: 0,1,-3 is the
    // triangle 0,1,2 and 0,2,-4 is 0,2,3. The clusters give vertex 0 to A by 0.2 and to B by 0.9,
    // vertex 1 by 0.2 and 0.1, vertex 2 to A alone by 0.2 and vertex 3 to A alone by 1. One second
    // is 46186158000 ticks, and A's x runs from 0 to 2 in that time. KeyAttrRefCount 2 lets both
    // keys share the single flags entry.
    std::string objects =
        "Model: 10, \"Model::Armature\", \"Null\" {\n}\n"
        "Model: 11, \"Model::A\", \"LimbNode\" { Properties70: { " + translation(0, 1, 0) + "} }\n"
        "Model: 12, \"Model::B\", \"LimbNode\" { Properties70: { " + translation(0, 1, 0) + "} }\n"
        "Model: 20, \"Model::Body\", \"Mesh\" {\n}\n"
        "Geometry: 21, \"Geometry::Body\", \"Mesh\" {\n"
        "  Vertices: *12 { a: 0,0,0, 1,0,0, 1,1,0, 0,1,0 }\n"
        "  PolygonVertexIndex: *6 { a: 0,1,-3, 0,2,-4 }\n"
        "}\n"
        "Deformer: 30, \"Deformer::Skin\", \"Skin\" {\n}\n"
        "Deformer: 31, \"SubDeformer::A\", \"Cluster\" { Indexes: *4 { a: 0,1,2,3 } Weights: *4 { a: 0.2,0.2,0.2,1 } }\n"
        "Deformer: 32, \"SubDeformer::B\", \"Cluster\" { Indexes: *2 { a: 0,1 } Weights: *2 { a: 0.9,0.1 } }\n"
        "AnimationStack: 40, \"AnimStack::Take\", \"\" { Properties70: {\n"
        "  P: \"LocalStart\", \"KTime\", \"Time\", \"\",0\n"
        "  P: \"LocalStop\", \"KTime\", \"Time\", \"\",46186158000\n} }\n"
        "AnimationLayer: 41, \"AnimLayer::Base\", \"\" {\n}\n"
        "AnimationCurveNode: 42, \"AnimCurveNode::T\", \"\" {\n}\n"
        "AnimationCurve: 43, \"AnimCurve::\", \"\" {\n"
        "  Default: 0\n  KeyTime: *2 { a: 0,46186158000 }\n  KeyValueFloat: *2 { a: 0,2 }\n"
        "  KeyAttrFlags: *1 { a: 4 }\n  KeyAttrDataFloat: *4 { a: 0,0,0,0 }\n  KeyAttrRefCount: *1 { a: 2 }\n"
        "}\n";
    // Each entry names the child first and the parent second, with 0 for the scene root. Bones 11
    // and 12 appear twice: once under their parent model and once under the cluster they drive.
    // The OP entries attach to a named property, so curve 43 feeds the X channel of node 42, which
    // feeds the translation of bone A.
    std::string connections = "C: \"OO\",10,0\nC: \"OO\",11,10\nC: \"OO\",12,11\nC: \"OO\",20,0\nC: \"OO\",21,20\n"
                              "C: \"OO\",30,21\nC: \"OO\",31,30\nC: \"OO\",32,30\nC: \"OO\",11,31\nC: \"OO\",12,32\n"
                              "C: \"OO\",41,40\nC: \"OO\",42,41\nC: \"OP\",42,11,\"Lcl Translation\"\n"
                              "C: \"OP\",43,42,\"d|X\"\n";
    // The creator holds the first "Blender" in the whole text, which a test below depends on when
    // it swaps that word for another.
    return asciiFbx("Blender (stable FBX IO) - 3.4.1", kYUpMetres, objects, connections);
}

// A failed ASSERT leaves only the function it stands in, so after a failed write the calling test
// still goes on to its next statement, with the failure recorded. ASSERT also needs a function
// returning void, which is why this one reports nothing to its caller.
void writeText(const std::string& path, const std::string& text)
{
    ASSERT_TRUE(writeFileBytes(path, std::vector<uint8_t>(text.begin(), text.end())));
}

void expectNear(const TVec3& v, float x, float y, float z, float eps = 1e-5f)
{
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}
}  // namespace

TEST(FbxTransform, RotationOrderPivotsAndInheritance)
{
    // Rotation orders name the axes in the order they are applied.
    FbxVec3 p = FbxMatrix::rotation({90, 90, 0}, kRotXYZ).transformPoint({0, 0, 1});
    // X goes first and turns (0,0,1) into (0,-1,0). The turn about Y that follows leaves a point
    // on the Y axis where it is.
    EXPECT_NEAR(p.y, -1, 1e-9);
    // With the order reversed Y acts first and carries (0,0,1) to (1,0,0), which the turn about X
    // cannot move. The same angles thus tell the two orders apart.
    p = FbxMatrix::rotation({90, 90, 0}, kRotZYX).transformPoint({0, 0, 1});
    EXPECT_NEAR(p.x, 1, 1e-9);

    // Pre-rotation about a pivot, and parent scale under both inherit types.
    std::string objects =
        "Model: 1, \"Model::Pivoted\", \"Null\" { Properties70: {\n"
        "  P: \"RotationPivot\", \"Vector3D\", \"Vector\", \"\",1,0,0\n"
        "  P: \"PreRotation\", \"Vector3D\", \"Vector\", \"\",0,0,90\n} }\n"
        "Model: 2, \"Model::Child\", \"Null\" { Properties70: { " + translation(2, 0, 0) + "} }\n"
        "Model: 3, \"Model::Scaled\", \"Null\" { Properties70: {\n"
        "  P: \"Lcl Scaling\", \"Lcl Scaling\", \"\", \"A\",2,1,1\n} }\n"
        "Model: 4, \"Model::RrSs\", \"Null\" { Properties70: {\n"
        "  P: \"Lcl Rotation\", \"Lcl Rotation\", \"\", \"A\",0,0,90\n  P: \"InheritType\", \"enum\", \"\", \"\",0\n} }\n"
        "Model: 5, \"Model::RSrs\", \"Null\" { Properties70: {\n"
        "  P: \"Lcl Rotation\", \"Lcl Rotation\", \"\", \"A\",0,0,90\n  P: \"InheritType\", \"enum\", \"\", \"\",1\n} }\n"
        "Model: 6, \"Model::Tip0\", \"Null\" { Properties70: { " + translation(1, 0, 0) + "} }\n"
        "Model: 7, \"Model::Tip1\", \"Null\" { Properties70: { " + translation(1, 0, 0) + "} }\n";
    // RrSs and RSrs both hang under Scaled and carry the same 90 degree turn, and each has a tip
    // one unit along its x. Only InheritType differs between the two branches.
    std::string connections = "C: \"OO\",1,0\nC: \"OO\",2,1\nC: \"OO\",3,0\nC: \"OO\",4,3\nC: \"OO\",5,3\n"
                              "C: \"OO\",6,4\nC: \"OO\",7,5\n";
    std::string text = asciiFbx("test", kYUpMetres, objects, connections);
    FbxDocument doc;
    // The scene is made in two steps: the bytes are parsed into a document, then build turns the
    // document into nodes. ASSERT stops the test at the first step that fails, since the later
    // ones would have nothing to work on.
    ASSERT_TRUE(readFbx((const uint8_t*)text.data(), text.size(), doc));
    FbxScene scene;
    ASSERT_TRUE(scene.build(doc));
    // The file is already Y up and in metres, so this conversion changes no numbers and the
    // expected values below can be worked out from the file's own.
    scene.setConversion(true, kFbxAxesYUp);
    // Gives the index of the first node with that name. The result goes straight into
    // globalTransform, so callers must use a name that stands in the objects above.
    auto nodeNamed = [&](const char* name) {
        for (int i = 0; i < (int)scene.nodes.size(); ++i)
            if (scene.nodes[i].name == name)
                return i;
        return -1;
    };
    // The turn of 90 degrees about Z happens around the pivot (1,0,0). The node's origin lies at
    // (-1,0,0) from the pivot, turns to (0,-1,0) and, with the pivot added back, ends at (1,-1,0).
    FbxVec3 pivoted = scene.globalTransform(nodeNamed("Pivoted")).getTranslation();
    EXPECT_NEAR(pivoted.x, 1, 1e-9);
    EXPECT_NEAR(pivoted.y, -1, 1e-9);
    // The child's offset (2,0,0) turns to (0,2,0) and is added to the parent's origin (1,-1,0),
    // giving (1,1,0).
    FbxVec3 child = scene.globalTransform(nodeNamed("Child")).getTranslation();
    EXPECT_NEAR(child.x, 1, 1e-9);
    EXPECT_NEAR(child.y, 1, 1e-9);
    // RrSs: the parent's x scale acts after the child's rotation, along world x... of the child frame
    FbxVec3 tip0 = scene.globalTransform(nodeNamed("Tip0")).getTranslation();
    // With InheritType 0 the parent's scale is applied before the child's rotation: (1,0,0) grows
    // to (2,0,0) and then turns to (0,2,0).
    EXPECT_NEAR(tip0.x, 0, 1e-9);
    EXPECT_NEAR(tip0.y, 2, 1e-9);
    FbxVec3 tip1 = scene.globalTransform(nodeNamed("Tip1")).getTranslation();
    // With InheritType 1 the rotation comes first: (1,0,0) turns to (0,1,0), and the parent's
    // scale of 2 along x then has nothing to stretch.
    EXPECT_NEAR(tip1.x, 0, 1e-9);
    EXPECT_NEAR(tip1.y, 1, 1e-9);
}

// The ids are k shifted left by 32, so their low halves are all zero. A lookup that cut ids to 32
// bits, or hashed just the low bits, would confuse them or pile them all into one place.
TEST(FbxScene, ObjectIdsFindTheirObjectAndTheFirstOfTwoKeepsIt)
{
    // ids that differ only in their high bits, as file ids often do, and
    // one id given twice
    std::string objects;
    const int n = 300;
    for (int k = 1; k <= n; ++k)
        objects += "Model: " + std::to_string((int64_t)k << 32) + ", \"Model::N" + std::to_string(k) + "\", \"Null\" {\n}\n";
    // Repeats the id of N7 under another name. It comes after the first one, so the lookup further
    // down must still answer "N7" and not "Again".
    objects += "Model: " + std::to_string((int64_t)7 << 32) + ", \"Model::Again\", \"Null\" {\n}\n";
    std::string text = asciiFbx("test", kYUpMetres, objects, "");
    FbxDocument doc;
    ASSERT_TRUE(readFbx((const uint8_t*)text.data(), text.size(), doc));
    FbxScene scene;
    ASSERT_TRUE(scene.build(doc));
    // The text holds n + 1 models, but the one with the repeated id must not become an object.
    ASSERT_EQ((int)scene.objects.size(), n);
    for (int k = 1; k <= n; ++k)
    {
        const FbxObject* o = scene.objectById((int64_t)k << 32);
        ASSERT_NE(o, nullptr) << k;
        EXPECT_EQ(o->name, ("N" + std::to_string(k)).c_str());
    }
    // Ids that belong to no object give -1: 0, which connections use for the root, the next id
    // after the last one in the same pattern, and a negative one.
    EXPECT_EQ(scene.objectIndex(0), -1);
    EXPECT_EQ(scene.objectIndex(((int64_t)n + 1) << 32), -1);
    EXPECT_EQ(scene.objectIndex(-1), -1);
}

TEST(FbxTransform, UnitAndAxisConversion)
{
    // Z up, front -Y, centimetres: a node 100 units up lands 1 m up the Y axis.
    const char* zUpCm = "P: \"UpAxis\", \"int\", \"Integer\", \"\",2\n"
                        "P: \"FrontAxis\", \"int\", \"Integer\", \"\",1\n"
                        "P: \"FrontAxisSign\", \"int\", \"Integer\", \"\",-1\n"
                        "P: \"CoordAxis\", \"int\", \"Integer\", \"\",0\n"
                        "P: \"UnitScaleFactor\", \"double\", \"Number\", \"\",1\n";
    // Three different coordinates, so that a swapped axis or a lost sign shows up in the result.
    std::string objects = "Model: 1, \"Model::N\", \"Null\" { Properties70: { " + translation(10, 20, 100) + "} }\n";
    std::string text = asciiFbx("test", zUpCm, objects, "C: \"OO\",1,0\n");
    FbxDocument doc;
    ASSERT_TRUE(readFbx((const uint8_t*)text.data(), text.size(), doc));
    FbxScene scene;
    ASSERT_TRUE(scene.build(doc));
    // One row for each target axis system, with the position expected there. From (10,20,100) in
    // centimetres, Y up takes the height 100 as y = 1.0, and as the front -Y becomes +Z, the
    // stored y of 20 becomes z = -0.2. Z up keeps the axes and only scales, and the last row must
    // return the stored numbers untouched.
    struct Case
    {
        int target;
        bool metres;
        double x, y, z;
    } cases[] = {
        {kFbxAxesYUp, true, 0.1, 1.0, -0.2},
        {kFbxAxesZUp, true, 0.1, 0.2, 1.0},
        {kFbxAxesAsStored, false, 10, 20, 100},
    };
    for (const Case& c : cases)
    {
        // The same built scene is converted again for each row, so a new conversion has to replace
        // the one before. If they added up, the second row would be scaled by 0.01 twice and give
        // 0.001 for x.
        scene.setConversion(c.metres, c.target);
        // Index 1 is the file's only model.
        FbxVec3 t = scene.globalTransform(1).getTranslation();
        EXPECT_NEAR(t.x, c.x, 1e-9) << c.target;
        EXPECT_NEAR(t.y, c.y, 1e-9) << c.target;
        EXPECT_NEAR(t.z, c.z, 1e-9) << c.target;
    }
}

TEST(FbxTransform, CurveInterpolation)
{
    // The curve is filled by hand, without a file, so its arrays must be kept in step: each key
    // adds one time, one value, one slope pair and, further down, one flags entry.
    FbxAnimCurve c;
    int64_t s = kFbxTicksPerSecond;
    int64_t times[] = {0, s, 2 * s};
    for (int i = 0; i < 3; ++i)
    {
        c.times.add(times[i]);
        c.values.add((float)(i == 0 ? 0 : 1));
        c.rightSlope.add(0);
        c.nextLeftSlope.add(0);
    }
    // A key's flags govern the stretch from it to the next key. The first stretch is therefore
    // cubic, the second constant, and the last key's entry has no stretch after it.
    c.flags.add(0x8);  // cubic, flat tangents
    c.flags.add(0x2);  // constant
    c.flags.add(0x4);
    // With flat tangents the cubic from 0 to 1 is 3u² - 2u³. Halfway that is 0.5, which a straight
    // line would give too, so the quarter point is checked as well: 0.1875 - 0.03125 = 0.15625.
    EXPECT_NEAR(c.evaluate(s / 2), 0.5, 1e-9);
    EXPECT_NEAR(c.evaluate(s / 4), 0.15625, 1e-9);
    // The second and third key were both 1 until now, so a held and a sloping stretch would have
    // looked alike. With 3 at the end, holding gives 1 halfway while a line would give 2.
    c.values[2] = 3;
    EXPECT_EQ(c.evaluate(s + s / 2), 1);
    // The same stretch made linear: halfway between 1 and 3 is 2.
    c.flags[1] = 0x4;
    EXPECT_NEAR(c.evaluate(s + s / 2), 2, 1e-9);
    // Outside its keys the curve holds its end values: 0 before the first key and 3 after the
    // last.
    EXPECT_EQ(c.evaluate(-5), 0);
    EXPECT_EQ(c.evaluate(10 * s), 3);
}

TEST(FbxImport, BlenderArmatureSkippedAndTrianglesGoToTheHeaviestBone)
{
    TempDir dir;
    std::string path = dir.file("rig.fbx");
    writeText(path, riggedFile());
    VoxCharacter character;
    ASSERT_TRUE(loadSkinnedCharacter(character, path.c_str(), 1.0f, true));
    const VoxSkeleton& sk = character.skeleton;
    // Two bones, not three: the Armature null is dropped, so A becomes the root with parent -1 and
    // index 0, and B refers to it by that index.
    ASSERT_EQ(sk.bones.count(), 2);
    EXPECT_EQ(sk.bones[0].name, "A");
    EXPECT_EQ(sk.bones[0].parent, -1);
    EXPECT_EQ(sk.bones[1].name, "B");
    EXPECT_EQ(sk.bones[1].parent, 0);
    // The rest positions add up along the chain: A is 1 m up, B another 1 m above it. B's local
    // position is still measured from A, hence (0,1,0).
    expectNear(sk.bones[0].globalPosition, 0, 1, 0);
    expectNear(sk.bones[1].globalPosition, 0, 2, 0);
    expectNear(sk.bones[1].localPosition, 0, 1, 0);

    const Mesh& mesh = character.mesh;
    ASSERT_EQ(mesh.triangles.count(), 2);
    ASSERT_EQ(mesh.groups.count(), 2);
    // triangle 0: A weights 0.2 at most, B 0.9 -> B; triangle 1 has A at 1.0
    EXPECT_EQ(mesh.groups[mesh.triangles[0].group], "B");
    // Groups are looked up through the triangle's own index, so the test does not depend on the
    // order in which the groups were made.
    EXPECT_EQ(mesh.groups[mesh.triangles[1].group], "A");
    // corners are in the winning bone's space
    expectNear(mesh.positions[mesh.triangles[0].corners[0].position], 0, -2, 0);
    // Corner 2 of the second triangle is vertex 3 at (0,1,0), which is exactly where A rests, so
    // it comes out as zero. In the first triangle vertex 0 lies 2 m below B and gives (0,-2,0).
    expectNear(mesh.positions[mesh.triangles[1].corners[2].position], 0, 0, 0);
    // Two triangles with three corners each, and a position for every corner. The file has just
    // four vertices, but vertices 0 and 2 are used by both triangles and need different
    // coordinates in the space of B and of A.
    EXPECT_EQ(mesh.positions.count(), 6);

    // without the Blender creator the Armature null is the root
    std::string other = riggedFile();
    // Replaces the seven letters of the first "Blender", which is the one in the Creator line. The
    // models and connections stay as they were.
    other.replace(other.find("Blender"), 7, "Maya");
    writeText(path, other);
    VoxCharacter plain;
    ASSERT_TRUE(loadSkinnedCharacter(plain, path.c_str(), 1.0f, false));
    EXPECT_EQ(plain.skeleton.bones[0].name, "Armature");
}

TEST(FbxImport, SamplingOneSecondAtThirtyFps)
{
    TempDir dir;
    std::string path = dir.file("rig.fbx");
    writeText(path, riggedFile());
    VoxCharacter character;
    ASSERT_TRUE(loadSkinnedCharacter(character, path.c_str(), 1.0f, true));
    // What the middle key of A should hold for each pair of options. A has moved 1 m along x by
    // then. That shows up relative to its parent and with root motion. Without either, A is the
    // reference itself and stays at 0.
    struct Case
    {
        bool parentRelative, rootMotion;
        float aX;  // A's x at the middle key
    } cases[] = {{true, false, 1.0f}, {false, true, 1.0f}, {false, false, 0.0f}};
    for (const Case& c : cases)
    {
        ASSERT_TRUE(loadAnimation(character, path.c_str(), "walk", {30, c.parentRelative, c.rootMotion}));
        // The animation just loaded is the last one in the list.
        const VoxAnimation& anim = character.animations.last();
        // Track 0 is checked to belong to bone 0, which is A. Track 1 is then B's.
        ASSERT_EQ(anim.tracks.count(), 2);
        EXPECT_EQ(anim.trackBones[0], 0);
        for (const TArray<VoxKeyframe>& track : anim.tracks)
        {
            // One second at 30 frames per second is 30 intervals, and with a key at both ends that
            // makes 31. The first key therefore sits at 0 and key 30 at exactly one second.
            ASSERT_EQ(track.count(), 31);
            EXPECT_EQ(track[0].time, 0);
            EXPECT_NEAR(track[30].time, 1, 1e-6);
        }
        // Key 15 lies at 0.5 s, where the linear curve from 0 to 2 has reached 1.
        EXPECT_NEAR(anim.tracks[0][15].position[0], c.aX, 1e-4);
        // B has no curve of its own, so it moves along x only when the keys are relative to the
        // root's rest pose: B is then at (1,2,0), A rests at (0,1,0), and the difference is
        // (1,1,0). Measured from the moving A, B stays at (0,1,0). Its y is 1 in all three cases.
        EXPECT_NEAR(anim.tracks[1][15].position[0], c.rootMotion ? 1 : 0, 1e-4);
        EXPECT_NEAR(anim.tracks[1][15].position[1], 1, 1e-4);
        EXPECT_EQ(anim.rate, 30);
        EXPECT_EQ(anim.name, "walk");
    }
    // the time mode's rate when none is asked for
    ASSERT_TRUE(loadAnimation(character, path.c_str(), "walk", {}));
    // Again 31 keys for one second, so the rate of 30 was taken from the file's TimeMode.
    EXPECT_EQ(character.animations.last().tracks[0].count(), 31);
}

TEST(FbxImport, AnimationFailuresAreReported)
{
    TempDir dir;
    std::string path = dir.file("rig.fbx");
    writeText(path, riggedFile());
    VoxCharacter character;
    ASSERT_TRUE(loadSkinnedCharacter(character, path.c_str(), 1.0f, true));
    // A copy, so that the character itself keeps matching the file and can serve the later cases.
    // The new name "Z" occurs as no node in the file, which is enough to make the skeletons
    // differ.
    VoxCharacter stranger = character;
    stranger.skeleton.bones[1].name = "Z";
    RecordingFeedback feedback;
    EXPECT_FALSE(loadAnimation(stranger, path.c_str(), "walk", {30}, &feedback));
    EXPECT_TRUE(feedback.contains('a', "Skeleton mismatch!"));
    // A refused load must leave the character as it was, with no empty or partly filled animation
    // added.
    EXPECT_TRUE(stranger.animations.isEmpty());

    std::string still = riggedFile();
    // Cuts the text where the animation objects begin, closes the Objects block and writes new
    // connections for the models alone. The bones A and B remain, so the skeleton still matches
    // and the load fails for want of a time span and not for a mismatch.
    still = still.substr(0, still.find("AnimationStack")) + "}\nConnections: {\nC: \"OO\",10,0\nC: \"OO\",11,10\n"
                                                            "C: \"OO\",12,11\n}\n";
    std::string stillPath = dir.file("still.fbx");
    writeText(stillPath, still);
    RecordingFeedback noTime;
    EXPECT_FALSE(loadAnimation(character, stillPath.c_str(), "idle", {30}, &noTime));
    EXPECT_TRUE(noTime.contains('a', ("No animation time-info found in file: " + stillPath).c_str()));

    RecordingFeedback broken;
    std::string junk = dir.file("junk.fbx");
    // The Objects block is opened and never closed, so the parser reaches the end of the text
    // inside it.
    writeText(junk, "; FBX 7.4.0 project file\nObjects: {\n");
    EXPECT_FALSE(loadAnimation(character, junk.c_str(), "x", {30}, &broken));
    EXPECT_TRUE(broken.contains('a', "FBX SDK returned: File is corrupted"));
    // For a missing file only the return value is checked, as this recorder already holds the
    // message from the junk file.
    EXPECT_FALSE(loadAnimation(character, dir.file("missing.fbx").c_str(), "x", {30}, &broken));
}

TEST(FbxImport, DeepChainsAndParentCyclesLoadCleanly)
{
    // 20,000 bones, each one metre above its parent, the root moving 2 m
    // along x over 0.1 s: no recursion follows the depth, and the whole
    // load, skeleton and sampling stay linear in it.
    const int kDepth = 20000;
    std::string objects, connections;
    // Space for the text of all the bones at once, so that appending 20,000 entries does not keep
    // copying the string.
    objects.reserve((size_t)kDepth * 120);
    for (int i = 1; i <= kDepth; ++i)
    {
        objects += "Model: " + std::to_string(i) + ", \"Model::B" + std::to_string(i) +
                   "\", \"LimbNode\" { Properties70: { " + translation(0, 1, 0) + "} }\n";
        // Each model hangs under the one numbered just before it. The first gets parent 0, the
        // scene root, which makes the whole file one single chain.
        connections += "C: \"OO\"," + std::to_string(i) + "," + std::to_string(i - 1) + "\n";
    }
    // These ids lie far above the bone numbers, so they cannot collide with them. The stack gives
    // no LocalStart or LocalStop, which leaves the curve's keys as the only source for the length
    // of 0.1 s, or 4618615800 ticks.
    objects += "AnimationStack: 900001, \"AnimStack::Take\", \"\" {\n}\n"
               "AnimationLayer: 900002, \"AnimLayer::Base\", \"\" {\n}\n"
               "AnimationCurveNode: 900003, \"AnimCurveNode::T\", \"\" {\n}\n"
               "AnimationCurve: 900004, \"AnimCurve::\", \"\" {\n"
               "  KeyTime: *2 { a: 0,4618615800 }\n  KeyValueFloat: *2 { a: 0,2 }\n"
               "  KeyAttrFlags: *1 { a: 4 }\n  KeyAttrRefCount: *1 { a: 2 }\n}\n";
    connections += "C: \"OO\",900002,900001\nC: \"OO\",900003,900002\n"
                   "C: \"OP\",900003,1,\"Lcl Translation\"\nC: \"OP\",900004,900003,\"d|X\"\n";
    TempDir dir;
    std::string path = dir.file("chain.fbx");
    writeText(path, asciiFbx("test", kYUpMetres, objects, connections));
    VoxCharacter character;
    ASSERT_TRUE(loadSkinnedCharacter(character, path.c_str(), 1.0f, true));
    ASSERT_EQ(character.skeleton.bones.count(), kDepth);
    // The last bone has index kDepth - 1, and in a chain stored parents first its parent is the
    // one just before it.
    EXPECT_EQ(character.skeleton.bones.last().parent, kDepth - 2);
    // The tip's height is the sum of 20,000 steps of 1 m, so the check allows 1 cm in place of the
    // default tolerance.
    expectNear(character.skeleton.bones.last().globalPosition, 0, (float)kDepth, 0, 1e-2f);
    ASSERT_TRUE(loadAnimation(character, path.c_str(), "move", {30, false, true}));
    const VoxAnimation& anim = character.animations.last();
    ASSERT_EQ(anim.tracks.count(), kDepth);
    // 0.1 s at 30 frames per second is three intervals, so four keys.
    ASSERT_EQ(anim.tracks.last().count(), 4);
    // Nothing but the root is animated, so the tip's 2 m along x must have been carried down the
    // whole chain. Keys are relative to the root's rest position at 1 m height, which leaves 20000
    // - 1 for y.
    EXPECT_NEAR(anim.tracks.last().last().position[0], 2, 1e-3);
    EXPECT_NEAR(anim.tracks.last().last().position[1], kDepth - 1, 1e-2);

    // Parent cycles: A -> B -> C -> A, D under A, E its own parent. Each
    // node is listed once, under a parent listed before it.
    std::string cyclic = asciiFbx("test", kYUpMetres,
                                  "Model: 1, \"Model::A\", \"Null\" {\n}\nModel: 2, \"Model::B\", \"Null\" {\n}\n"
                                  "Model: 3, \"Model::C\", \"Null\" {\n}\nModel: 4, \"Model::D\", \"Null\" {\n}\n"
                                  "Model: 5, \"Model::E\", \"Null\" {\n}\n",
                                  "C: \"OO\",1,3\nC: \"OO\",2,1\nC: \"OO\",3,2\nC: \"OO\",4,1\nC: \"OO\",5,5\n");
    std::string cyclePath = dir.file("cycle.fbx");
    writeText(cyclePath, cyclic);
    FbxLoader loader;
    ASSERT_TRUE(loadFbxScene(loader, cyclePath.c_str(), {}));
    // The scene root plus the five models: a node on a cycle is neither lost nor listed twice.
    ASSERT_EQ(loader.nodes.count(), 6);
    std::vector<std::string> names;
    for (int i = 1; i < loader.nodes.count(); ++i)
    {
        names.push_back(loader.nodes[i].name.c_str());
        // A parent index below the node's own lets a single forward pass work out global
        // transforms, because the parent is always done before its children. It also rules out any
        // remaining cycle.
        EXPECT_GE(loader.nodes[i].parent, 0);
        EXPECT_LT(loader.nodes[i].parent, i);
    }
    // Sorted before comparing, since this check is about which nodes are present and not about
    // their order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    // the cycle is cut at its first node, which moves to the root
    EXPECT_EQ(loader.nodes[loader.nodes[1].parent].name, "RootNode");
    EXPECT_EQ(loader.nodes[1].name, "A");
}

TEST(FbxImport, QuadsBecomeTwoTrianglesWithMaterials)
{
    TempDir dir;
    // Each layer is mapped in its own way: normals go by vertex, texture coordinates by polygon
    // corner through an index list, and one material covers the whole mesh. The polygon 0,1,2,-4
    // is the quad 0,1,2,3.
    std::string objects =
        "Model: 1, \"Model::Quad\", \"Mesh\" { Properties70: { " + translation(0, 0, 5) + "} }\n"
        "Geometry: 2, \"Geometry::Quad\", \"Mesh\" {\n"
        "  Vertices: *12 { a: 0,0,0, 1,0,0, 1,1,0, 0,1,0 }\n"
        "  PolygonVertexIndex: *4 { a: 0,1,2,-4 }\n"
        "  LayerElementNormal: 0 { MappingInformationType: \"ByControlPoint\" ReferenceInformationType: \"Direct\"\n"
        "    Normals: *12 { a: 0,0,1, 0,0,1, 0,0,1, 0,0,1 } }\n"
        "  LayerElementUV: 0 { MappingInformationType: \"ByPolygonVertex\" ReferenceInformationType: \"IndexToDirect\"\n"
        "    UV: *4 { a: 0,0, 1,1 } UVIndex: *4 { a: 0,1,1,0 } }\n"
        "  LayerElementMaterial: 0 { MappingInformationType: \"AllSame\" ReferenceInformationType: \"IndexToDirect\"\n"
        "    Materials: *1 { a: 0 } }\n"
        "}\n"
        "Material: 3, \"Material::Red\", \"\" { ShadingModel: \"phong\" Properties70: {\n"
        "  P: \"DiffuseColor\", \"Color\", \"\", \"A\",1,0,0\n} }\n";
    std::string connections = "C: \"OO\",1,0\nC: \"OO\",2,1\nC: \"OO\",3,1\n";
    // The extension is in capitals on purpose: the loader has to accept it as well as the
    // lower-case one.
    std::string path = dir.file("quad.FBX");
    writeText(path, asciiFbx("test", kYUpMetres, objects, connections));
    Mesh mesh;
    ASSERT_TRUE(loadMesh(mesh, path.c_str(), 2.0f, false));
    ASSERT_EQ(mesh.triangles.count(), 2);
    // The quad becomes two triangles, and each of their six corners gets its own position, normal
    // and texture coordinate, although the file stores four vertices.
    EXPECT_EQ(mesh.positions.count(), 6);
    EXPECT_EQ(mesh.normals.count(), 6);
    EXPECT_EQ(mesh.uvs.count(), 6);
    // The second triangle is 0,2,3, so its last corner is vertex 3 at (0,1,0). The node lifts it
    // to (0,1,5), and the scale of 2 passed to loadMesh makes that (0,2,10).
    expectNear(mesh.positions[mesh.triangles[1].corners[2].position], 0, 2, 10);
    // The node's offset and the scale of 2 must not reach the normals, which stay at unit length.
    expectNear(mesh.normals[0], 0, 0, 1);
    // Corner 1 has UVIndex 1 and so takes the second pair, (1,1).
    EXPECT_EQ(mesh.uvs[mesh.triangles[0].corners[1].uv].u, 1);
    ASSERT_EQ(mesh.materials.count(), 1);
    EXPECT_EQ(mesh.materials[0].name, "Red");
    EXPECT_EQ(mesh.materials[0].color[1], 0);
    EXPECT_EQ(mesh.triangles[0].material, 0);
    // A mesh loaded without a skeleton has no bone to belong to, so its triangles carry the group
    // -1.
    EXPECT_EQ(mesh.triangles[1].group, -1);
    EXPECT_FALSE(loadMesh(mesh, dir.file("quad.dae").c_str(), 1.0f, false));
}

TEST(FbxImport, TexturePathsResolveToTheMediaFolder)
{
    TempDir dir;
    // Builds a model file with one material whose diffuse colour comes from a texture. The
    // absolute FileName points to a folder that should exist nowhere, which leaves the relative
    // name to go by. The video object, connected to the texture, can carry the image data itself.
    auto file = [](const char* textureName, bool embedded) {
        std::string objects =
            "Material: 3, \"Material::M\", \"\" { ShadingModel: \"lambert\" }\n"
            "Texture: 4, \"Texture::T\", \"\" { FileName: \"/nowhere/at/all/" + std::string(textureName) +
            "\" RelativeFilename: \"" + textureName + "\" }\n"
            "Video: 5, \"Video::T\", \"Clip\" { RelativeFilename: \"" + textureName + "\"" +
            (embedded ? " Content: , \"UE5HIQ==\"" : "") + " }\n";
        return asciiFbx("test", kYUpMetres, objects, "C: \"OP\",4,3,\"DiffuseColor\"\nC: \"OO\",5,4\n");
    };
    std::string path = dir.file("model.fbx");
    // There is no media folder yet, so the texture cannot be placed. The load must still succeed,
    // with an empty texture name.
    writeText(path, file("t.png", false));
    Mesh none;
    ASSERT_TRUE(loadMesh(none, path.c_str(), 1.0f, false));
    EXPECT_EQ(none.materials[0].texture, "");

    // The media folder has the model's name with the ending .fbm and lies beside it. Only the
    // folder is created and t.png is never written, so the path is resolved by the folder's
    // presence and not by that of the image.
    ASSERT_TRUE(createFolders(dir.file("model.fbm").c_str()));
    Mesh mesh;
    ASSERT_TRUE(loadMesh(mesh, path.c_str(), 1.0f, false));
    EXPECT_EQ(std::string(mesh.materials[0].texture.c_str()), dir.file("model.fbm") + "/t.png");

    // embedded content is written where the resolved path points
    std::string embedded = dir.file("emb.fbx");
    writeText(embedded, file("e.png", true));
    Mesh withMedia;
    // No emb.fbm was made here, so the load itself has to create the folder before it writes the
    // image there.
    ASSERT_TRUE(loadMesh(withMedia, embedded.c_str(), 1.0f, false));
    EXPECT_EQ(std::string(withMedia.materials[0].texture.c_str()), dir.file("emb.fbm") + "/e.png");
    // Reads the file back from disk, as a correct path in the material would not prove that the
    // content was written.
    std::vector<uint8_t> bytes = readFileBytes(dir.file("emb.fbm") + "/e.png");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "PNG!");
}

// Reference figures, computed once with independent readers and kept here.
// Geometries and triangles: FBX2glTF 0.9.7 (the npm package "fbx2gltf", built
// on the vendor FBX SDK): its glTF meshes (one per FBX geometry) and their
// index counts / 3. Bones: our skinned skeleton, whose names all appear as
// glTF nodes. Animated stacks: assimp 5.2 `assimp info` "Animations".
// Bone transforms: world matrix of the glTF node of the same name (the
// converter writes metres, Y up), composed from the node TRS down from the
// root; its translation, and its rotation after dividing each column by its
// length (the glTF worlds of these bones scale by 1 or 100). A few bones of
// each skeleton, the ones with the least trivial rotations among them.
struct CorpusCase
{
    const char* file;
    int geometries;
    // Counted as if every polygon were cut into triangles, n - 2 for one with n corners.
    int triangles;
    int skinnedBones;
    int stacks;
    // Rows may list fewer than four. The entries they leave out are zeroed, so their name is null
    // and the test passes over them.
    struct Bone
    {
        const char* name;
        float x, y, z;
        float rotation[4];  // x, y, z, w
    } bones[4];
};

// A row with 0 bones expects an empty skeleton from a file without skinning, and so lists no bone
// poses.
const CorpusCase kCorpus[] = {
    {"fbx/assimp-nonbsd/jeep1.fbx", 7, 2032, 0, 0, {}},
    {"fbx/assimp/boxWithCompressedCTypeArray.FBX", 1, 12, 0, 0, {}},
    {"fbx/assimp/embedded_ascii/box.FBX", 1, 12, 0, 0, {}},
    {"fbx/assimp/huesitos.fbx", 1, 120, 11, 1,
     {{"Bone", -0.04024f, 0.0f, -3.07135f, {0.0f, 0.0f, 0.0f, 1.0f}},
      {"Bone.002", -0.04024f, 2.11188f, -3.07135f, {-0.58010f, -0.40433f, -0.40433f, 0.58010f}},
      {"Bone.006_end", 4.18038f, 2.11188f, -5.02282f, {-0.60204f, -0.37087f, -0.37087f, 0.60204f}}}},
    {"fbx/three.js/mixamo.fbx", 2, 49112, 65, 1,
     {{"mixamorig:Hips", 0.0f, 1.04275f, 0.01554f, {0.00646f, 0.0f, 0.0f, 0.99998f}},
      {"mixamorig:Head", 0.0f, 1.59929f, -0.01520f, {-0.06086f, 0.0f, 0.0f, 0.99815f}},
      {"mixamorig:RightHandThumb1", -0.73798f, 1.42487f, -0.02867f, {0.67897f, -0.19748f, 0.51238f, 0.48731f}}}},
    {"fbx/ufbx/blender_293_barbarian_7400_binary.fbx", 33, 3165, 22, 1,
     {{"bassin", -0.47695f, 1.71647f, 1.00649f, {-0.02560f, 0.00152f, -0.05941f, 0.99790f}},
      {"main droite", -1.28249f, 2.85436f, 1.22610f, {-0.01955f, 0.55670f, 0.82877f, 0.05338f}},
      {"arme droite", -1.87691f, 2.48006f, 2.21011f, {-0.41994f, -0.37454f, -0.56890f, 0.59977f}},
      {"pied droit_end", -1.05724f, 0.10838f, 0.47968f, {-0.93900f, -0.11385f, -0.18825f, 0.26435f}}}},
    {"fbx/ufbx/max_transformed_skin_7500_ascii.fbx", 1, 176, 5, 1,
     {{"Bone001", -0.25412f, 0.01511f, 0.19306f, {0.0f, 0.0f, 0.05813f, 0.99831f}},
      {"Bone003", 0.21251f, 0.14168f, 0.19306f, {0.0f, 0.0f, 0.91749f, 0.39775f}},
      {"Bone005", -0.19647f, 0.43197f, 0.19306f, {0.0f, 0.0f, 0.97585f, 0.21846f}}}},
    {"fbx/ufbx/maya_kenney_character_7700_binary.fbx", 1, 1604, 58, 1,
     {{"LeftFootCtrl", 0.18387f, 0.64775f, -0.72012f, {-0.42420f, -0.56573f, 0.42420f, 0.56573f}},
      {"RightFootCtrl", -0.18471f, 0.20644f, 0.44548f, {0.70711f, 0.0f, -0.70711f, 0.0f}},
      {"Hips", 0.00308f, 1.15404f, 0.0243f, {0.0f, 0.0f, 0.01254f, 0.99992f}},
      {"RightForeArm", -0.55307f, 1.86146f, 0.03306f, {-0.62729f, -0.06462f, 0.75568f, 0.17684f}}}},
};

TEST(CorpusFbxImport, CountsAndBoneTransformsMatchIndependentReaders)
{
    QX_REQUIRE_CORPUS();
    for (const CorpusCase& c : kCorpus)
    {
        // Adds the file's name to any failure in this round of the loop.
        SCOPED_TRACE(c.file);
        FbxLoader loader;
        // materials, but never writing into the shared corpus
        ASSERT_TRUE(loadFbxScene(loader, corpusPath(c.file).c_str(), {true, false, false}));
        const FbxScene& scene = loader.scene;
        // geometries that some mesh node uses, each counted once
        std::vector<bool> used(scene.meshes.size(), false);
        // Marking meshes instead of counting nodes keeps a mesh shared by several nodes at one,
        // and leaves out any mesh that no node uses.
        for (const FbxSceneNode& n : scene.nodes)
            if (n.mesh >= 0)
                used[n.mesh] = true;
        int geometries = 0, triangles = 0;
        for (size_t g = 0; g < used.size(); ++g)
        {
            if (!used[g])
                continue;
            const FbxMeshData& m = scene.meshes[g];
            int before = triangles;
            // polygonStart has one entry more than there are polygons, so the difference of two
            // neighbours is the corner count. A quad gives 4 - 2 = 2 triangles, while points and
            // lines would give -1 or 0 and are held at 0.
            for (int p = 0; p < m.polygonCount(); ++p)
                triangles += std::max(0, m.polygonStart[p + 1] - m.polygonStart[p] - 2);
            // the converter leaves out meshes without triangles
            geometries += triangles > before ? 1 : 0;
        }
        EXPECT_EQ(geometries, c.geometries);
        EXPECT_EQ(triangles, c.triangles);
        // stacks that animate something
        int stacks = 0;
        // Walks from the stack through its layers and curve nodes to the curves. A channel without
        // a curve has the index -1 and is passed over, and a curve without keys does not count.
        // The empty first take of mixamo.fbx is thereby left out and the file counts as one stack.
        for (const FbxAnimStack& s : scene.stacks)
        {
            bool animates = false;
            for (int l : s.layers)
                for (int cn : scene.layers[l].curveNodes)
                    for (int curve : scene.curveNodes[cn].curves)
                        animates = animates || (curve >= 0 && scene.curves[curve].times.count() > 0);
            stacks += animates ? 1 : 0;
        }
        EXPECT_EQ(stacks, c.stacks);
        VoxSkeleton sk;
        buildSkeleton(loader, true, sk);
        EXPECT_EQ(sk.bones.count(), c.skinnedBones);
        for (const CorpusCase::Bone& b : c.bones)
        {
            if (!b.name)
                continue;
            // Checked with ASSERT before use, because the result is the index for the lines below.
            int i = sk.findBone(b.name);
            ASSERT_GE(i, 0) << b.name;
            EXPECT_NEAR(sk.bones[i].globalPosition.x, b.x, 1e-3) << b.name;
            EXPECT_NEAR(sk.bones[i].globalPosition.y, b.y, 1e-3) << b.name;
            EXPECT_NEAR(sk.bones[i].globalPosition.z, b.z, 1e-3) << b.name;
            // q and -q are the same rotation; 1e-4 per component is about 0.01 degree
            const TQuat& q = sk.bones[i].globalRotation;
            // The sign of the dot product tells whether the two quaternions lie in the same half.
            // If they do not, as with (0,0,0,-1) against (0,0,0,1), all four components are
            // flipped before they are compared one by one.
            float sign = q.x * b.rotation[0] + q.y * b.rotation[1] + q.z * b.rotation[2] + q.w * b.rotation[3] < 0
                             ? -1.0f
                             : 1.0f;
            EXPECT_NEAR(sign * q.x, b.rotation[0], 1e-4) << b.name;
            EXPECT_NEAR(sign * q.y, b.rotation[1], 1e-4) << b.name;
            EXPECT_NEAR(sign * q.z, b.rotation[2], 1e-4) << b.name;
            EXPECT_NEAR(sign * q.w, b.rotation[3], 1e-4) << b.name;
        }
        // every extracted index is in range
        Mesh mesh;
        extractStaticMeshes(loader, mesh);
        for (const MeshTriangle& t : mesh.triangles)
            for (const MeshCorner& k : t.corners)
            {
                // Positions and normals must be present for every corner. A texture coordinate may
                // be missing, which is written as -1.
                ASSERT_TRUE(k.position >= 0 && k.position < mesh.positions.count());
                ASSERT_TRUE(k.normal >= 0 && k.normal < mesh.normals.count());
                ASSERT_TRUE(k.uv >= -1 && k.uv < mesh.uvs.count());
            }
    }
}

// Bone world positions (metres, Y up) of the current take at times from its
// start, from the vendor SDK: FBX2glTF 0.9.7 (npm "fbx2gltf") with
// --anim-framerate bake30, posed by tests/character/gltf_bone_positions.py.
// mixamo.fbx has an empty first take and names the second as current.
struct MotionCase
{
    const char* file;
    // A bone's position at one moment, with the seconds counted from the start of the take. Rows
    // with fewer than 15 poses leave the rest zeroed, and the null bone name marks those as
    // unused.
    struct Pose
    {
        const char* bone;
        double seconds, x, y, z;
    } poses[15];
};

const MotionCase kMotion[] = {
    {"fbx/three.js/mixamo.fbx",
     {{"mixamorig:Hips", 0, -0.00262, 1.02602, 0.02222},
      {"mixamorig:Hips", 1, 0.07992, 1.03143, 0.06948},
      {"mixamorig:Hips", 5, -0.09663, 0.98341, -0.03634},
      {"mixamorig:Hips", 10.5, 0.24932, 0.91157, 0.09697},
      {"mixamorig:Hips", 16.8, -0.00225, 1.02633, 0.01967},
      {"mixamorig:LeftHand", 0, 0.25743, 0.92889, -0.03476},
      {"mixamorig:LeftHand", 1, 0.57144, 1.07188, 0.16898},
      {"mixamorig:LeftHand", 5, 0.43037, 1.05065, 0.02843},
      {"mixamorig:LeftHand", 10.5, 0.30259, 0.85413, 0.35381},
      {"mixamorig:LeftHand", 16.8, 0.24992, 0.93418, -0.04385},
      {"mixamorig:RightFoot", 0, -0.12027, 0.08862, -0.03052},
      {"mixamorig:RightFoot", 1, -0.13873, 0.09838, -0.01291},
      {"mixamorig:RightFoot", 5, -0.43414, 0.09867, -0.08257},
      {"mixamorig:RightFoot", 10.5, 0.47662, 0.10137, 0.25028},
      {"mixamorig:RightFoot", 16.8, -0.11952, 0.09006, -0.03037}}},
    {"fbx/assimp/huesitos.fbx",
     {{"Bone.002", 0, -0.04024, 2.11188, -3.07135},
      {"Bone.002", 0.5, -0.32736, 2.08227, -3.07135},
      {"Bone.002", 1, 0.44844, 2.02429, -3.07135},
      {"Bone.002", 1.5, 0.15157, 1.44466, -1.72642},
      {"Bone.006_end", 0, 4.18038, 2.11188, -5.02282},
      {"Bone.006_end", 0.5, 3.24742, 2.65377, -2.35502},
      {"Bone.006_end", 1, 4.13587, 3.26273, -3.16709},
      {"Bone.006_end", 1.5, 4.14472, 0.21435, -1.76574},
      {"Bone.008_end", 0, -0.04024, 5.38702, -3.07135},
      {"Bone.008_end", 0.5, -2.71780, 4.12585, -3.07135},
      {"Bone.008_end", 1, 1.87942, 4.69900, -3.07135},
      {"Bone.008_end", 1.5, 0.01767, 1.29955, 1.43678}}},
    // made by Blender 2.93
    {"fbx/ufbx/blender_293_barbarian_7400_binary.fbx",
     {{"main droite", 0, -1.26003, 3.06783, 1.24055},
      {"main droite", 0.5, -1.21485, 2.92863, 1.31927},
      {"main droite", 1, -1.24031, 2.85291, 1.29175},
      {"main droite", 2.5, -1.26839, 3.06168, 1.23023},
      {"arme gauche", 0, 1.27251, 2.12666, 0.66390},
      {"arme gauche", 0.5, 1.33017, 1.98508, 0.80844},
      {"arme gauche", 1, 1.28908, 1.87855, 0.91232},
      {"arme gauche", 2.5, 1.25099, 2.10269, 0.66526},
      {"pied droit", 0, -1.38084, 1.36702, 0.99207},
      {"pied droit", 0.5, -1.41565, 1.31947, 1.07645},
      {"pied droit", 1, -1.46150, 1.28369, 1.11715},
      {"pied droit", 2.5, -1.39052, 1.36313, 0.99540}}},
};

TEST(CorpusFbxImport, SampledMotionMatchesTheVendorSdk)
{
    QX_REQUIRE_CORPUS();
    for (const MotionCase& c : kMotion)
    {
        SCOPED_TRACE(c.file);
        TempDir dir;
        // a private copy: loading a character may write embedded media beside it
        std::string copy = dir.file("character.fbx");
        // Both the character and its animation are read from this copy, and the scene below as
        // well, so all the results come from the same bytes.
        ASSERT_TRUE(writeFileBytes(copy, readFileBytes(corpusPath(c.file))));
        VoxCharacter character;
        ASSERT_TRUE(loadSkinnedCharacter(character, copy.c_str(), 1.0f, true));
        EXPECT_GT(character.mesh.triangles.count(), 0);
        for (const MeshTriangle& t : character.mesh.triangles)
            ASSERT_TRUE(t.group >= 0 && t.group < character.mesh.groups.count());
        // root motion keys are relative to the skeleton root's rest pose
        ASSERT_TRUE(loadAnimation(character, copy.c_str(), "anim", {30, false, true}));
        const VoxAnimation& anim = character.animations[0];
        // Every bone gets a track, including those that the file does not animate.
        EXPECT_EQ(anim.tracks.count(), character.skeleton.bones.count());
        // The scene is loaded a second time on its own, because the check needs the node records
        // and curves behind the character's finished tracks.
        FbxLoader loader;
        ASSERT_TRUE(loadFbxScene(loader, copy.c_str(), {}));
        const FbxScene& scene = loader.scene;
        int root = findSkeletonRoot(loader);
        // The keys are stored relative to the root's rest pose without its scale. To turn them
        // back into world positions the same scale-free matrix is needed, or each offset would be
        // stretched by the root's scale.
        FbxMatrix rootRest = loader.nodes[root].global.withUnitScale();
        int64_t start = 0, stop = 0;
        // A take need not begin at tick 0, so its start is added to every reference time below.
        ASSERT_TRUE(scene.animationInterval(loader.nodes[root].node, start, stop));
        int sampledPoses = 0;
        for (const MotionCase::Pose& p : c.poses)
        {
            if (!p.bone)
                continue;
            SCOPED_TRACE(testing::Message() << p.bone << " at " << p.seconds << " s");
            // the scene evaluated at the SDK's time
            int node = -1;
            // Finds the scene's own node index through the record's name. It can differ from the
            // position in loader.nodes, so the record's node field is what globalTransform gets.
            for (const FbxNodeRecord& r : loader.nodes)
                if (r.name == p.bone)
                    node = r.node;
            ASSERT_GE(node, 0);
            // Times are whole ticks, so the product is rounded and not cut off: 0.5 s becomes
            // 23093079000 ticks after the start.
            int64_t t = start + (int64_t)std::llround(p.seconds * (double)kFbxTicksPerSecond);
            FbxVec3 world = scene.globalTransform(node, t).getTranslation();
            EXPECT_NEAR(world.x, p.x, 1e-3);
            EXPECT_NEAR(world.y, p.y, 1e-3);
            EXPECT_NEAR(world.z, p.z, 1e-3);
            // and the sampled key, where one falls on that time (the keys
            // divide the take evenly, which need not be on whole frames)
            int track = anim.trackBones.indexOf(character.skeleton.findBone(p.bone));
            ASSERT_GE(track, 0);
            // The key nearest to that time at 30 keys per second: 0.5 s is key 15 and 16.8 s is
            // key 504. The line below it then drops keys past the end of the track or more than
            // 0.0001 s away from the reference time.
            int key = (int)std::lround(p.seconds * 30);
            if (key >= anim.tracks[track].count() || std::fabs(anim.tracks[track][key].time - p.seconds) > 1e-4)
                continue;
            const VoxKeyframe& k = anim.tracks[track][key];
            // Back from the root's rest space to the world, where the reference positions are
            // given.
            FbxVec3 sampled = rootRest.transformPoint({k.position[0], k.position[1], k.position[2]});
            EXPECT_NEAR(sampled.x, p.x, 1e-3);
            EXPECT_NEAR(sampled.y, p.y, 1e-3);
            EXPECT_NEAR(sampled.z, p.z, 1e-3);
            ++sampledPoses;
        }
        // Poses may be skipped when no key falls on their time. Asking for at least three per file
        // makes sure the comparison of sampled keys did take place.
        EXPECT_GE(sampledPoses, 3);
    }
}
