// quarrow anim-convert and quarrow bonemap as a user runs them.
#include "AppTestSupport.h"

#include "character/AnimationFile.h"
#include "character/BoneMap.h"
#include "core/TPath.h"
#include "support/TestSupport.h"

namespace
{
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Two bones and one animation, just enough to show that a conversion keeps hierarchy and keys. The
// four keys lie at 0, 0.25, 0.5 and 0.75 with x equal to the key's index, so key 3 must read back
// as 3.
VoxCharacter smallCharacter()
{
    VoxCharacter c;
    VoxBone root;
    root.name = "Hips";
    // Hips has to be added first: the arm names its parent by index 0.
    c.skeleton.bones.add(root);
    VoxBone arm;
    arm.name = "Arm";
    arm.parent = 0;
    arm.localPosition = TVec3(0.5f, 1, 0);
    c.skeleton.bones.add(arm);
    VoxAnimation a;
    a.name = "wave";
    TArray<VoxKeyframe> keys;
    for (int i = 0; i < 4; ++i)
    {
        VoxKeyframe k;
        k.time = i * 0.25f;
        k.position[0] = (float)i;
        keys.add(k);
    }
    a.tracks.add(keys);
    // Runs parallel to tracks: track 0 moves bone 1, the arm.
    a.trackBones.add(1);
    c.animations.add(a);
    return c;
}
}  // namespace

TEST(CharacterCli, AnimConvertBothWaysWithoutReplacingBatchOutputs)
{
    TempDir dir;
    VoxCharacter c = smallCharacter();
    std::string xml = dir.file("walk.xml"), bin = dir.file("run.bin");
    ASSERT_TRUE(writeAnimationXml(c, xml.c_str(), 1));
    ASSERT_TRUE(writeAnimationBinary(c, bin.c_str(), 1));

    // Without an output name each input is converted to the other format beside itself: walk.xml
    // gives walk.bin and run.bin gives run.xml.
    CliRun run = runQuarrow({"anim-convert", xml, bin});
    EXPECT_EQ(run.status, 0) << run.err;
    VoxCharacter fromBin, fromXml;
    ASSERT_TRUE(readAnimationBinary(fromBin, dir.file("walk.bin").c_str()));
    ASSERT_TRUE(readAnimationXml(fromXml, dir.file("run.xml").c_str()));
    EXPECT_EQ(fromBin.animations[0].tracks[0][3].position[0], 3.0f);
    EXPECT_STREQ(fromXml.skeleton.bones[1].name.c_str(), "Arm");

    // Again: both outputs exist and are left alone.
    ASSERT_TRUE(writeFileBytes(dir.file("walk.bin"), {7}));
    // walk.bin now holds the single byte 7, so rewriting it would show. Skipping existing outputs
    // is reported on stderr but is no failure, hence status 0.
    run = runQuarrow({"anim-convert", xml, bin});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "walk.bin exists")) << run.err;
    EXPECT_EQ(readFileBytes(dir.file("walk.bin")), std::vector<uint8_t>({7}));

    // One input and a single output: that file, replaced.
    run = runQuarrow({"anim-convert", xml, "--single-output", dir.file("walk.bin")});
    EXPECT_EQ(run.status, 0) << run.err;
    // The file held only the marker byte before, so a successful read proves that it was replaced.
    ASSERT_TRUE(readAnimationBinary(fromBin, dir.file("walk.bin").c_str()));
}

TEST(CharacterCli, AnimConvertFailuresNameTheFileAndExitOne)
{
    TempDir dir;
    std::string xml = dir.file("a.xml");
    ASSERT_TRUE(writeAnimationXml(smallCharacter(), xml.c_str(), 1));
    // Ends after nine bytes, so there is no complete animation to read.
    ASSERT_TRUE(writeFileBytes(dir.file("cut.bin"), {'Q', 'X', '_', 'A', 'N', 'I', 'M', 0, 100}));
    // named is the text stderr has to contain: the file at fault or, when no input is given, the
    // message itself. In the two cases with a single output that file is the output, because a.xml
    // is a good input.
    struct Case
    {
        std::vector<std::string> args;
        std::string named;
    } cases[] = {
        {{"anim-convert", dir.file("missing.xml")}, "missing.xml"},
        {{"anim-convert", dir.file("cut.bin")}, "cut.bin"},
        {{"anim-convert", dir.file("notes.txt")}, "notes.txt"},
        {{"anim-convert", xml, "--single-output", dir.file("a.fbx")}, "a.fbx"},
        {{"anim-convert", xml, "--single-output", dir.file("no/folder/a.bin")}, "a.bin"},
        {{"anim-convert"}, "No animation files"},
    };
    for (const Case& c : cases)
    {
        CliRun run = runQuarrow(c.args);
        EXPECT_EQ(run.status, 1) << c.named;
        EXPECT_TRUE(contains(run.err, c.named)) << run.err;
    }
    // The input that could not be read must not leave an output behind.
    EXPECT_FALSE(fileExists(dir.file("cut.xml").c_str()));
}

TEST(CharacterCli, BonemapFromATPoseModelThenRewrittenWithANewOffset)
{
    TempDir dir;
    std::string vox = dir.file("tpose.vox"), map = dir.file("map.xml"), moved = dir.file("moved.xml");
    // Three shapes share one 2x2x2 model and two of them are called Hips. The map lists each name
    // once, in order of first appearance, so two entries are expected.
    ASSERT_TRUE(makeSceneFile(vox, {2}, {{0, 0, 0, 0, "Hips"}, {0, 4, 0, 0, "Spine"}, {0, 8, 0, 0, "Hips"}}));

    CliRun run = runQuarrow({"bonemap", "--tpose", vox, "-o", map});
    ASSERT_EQ(run.status, 0) << run.err;
    BoneMap read;
    ASSERT_EQ(readBoneMap(map.c_str(), read), kBoneMapRead);
    ASSERT_EQ(read.shapes.count(), 2);
    EXPECT_STREQ(read.shapes[0].shapeName.c_str(), "Hips");
    EXPECT_STREQ(read.shapes[1].shapeName.c_str(), "Spine");
    // The parsed map cannot show how numbers are spelled, so the raw text is checked too: zero is
    // written as 0.0 and the components are separated by spaces.
    std::vector<uint8_t> bytes = readFileBytes(map);
    std::string text(bytes.begin(), bytes.end());
    EXPECT_TRUE(contains(text, "<bonemap global_offset=\"0.0 0.0 0.0\">")) << text;
    EXPECT_TRUE(contains(text, "name=\"Spine\" offset=\"0.0 0.0 0.0\"")) << text;

    // The option takes its components separated by commas, unlike the file. Only the offset is
    // replaced; the shapes come from the map given with --from.
    run = runQuarrow({"bonemap", "--global-offset", "1.5,0,-2", "--from", map, "-o", moved});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(readBoneMap(moved.c_str(), read), kBoneMapRead);
    EXPECT_EQ(read.globalOffset, TVec3(1.5f, 0, -2));
    // read still held two shapes from the first map, so this count also requires that reading
    // replaces them instead of adding to them.
    EXPECT_EQ(read.shapes.count(), 2);

    // The first two cases name the good moved.xml as their output, so a command that opened its
    // output before checking its input would damage it and fail the read after the loop.
    struct Case
    {
        std::vector<std::string> args;
        std::string named;
    } cases[] = {
        {{"bonemap", "--from", dir.file("missing.xml"), "-o", moved}, "missing.xml: xml file not found or corrupt"},
        {{"bonemap", "--tpose", dir.file("missing.vox"), "-o", moved}, "missing.vox"},
        {{"bonemap", "--from", map}, "No output file"},
        {{"bonemap", "--from", map, "-o", dir.file("no/folder/x.xml")}, "x.xml: cannot write it"},
    };
    for (const Case& c : cases)
    {
        run = runQuarrow(c.args);
        EXPECT_EQ(run.status, 1) << c.named;
        EXPECT_TRUE(contains(run.err, c.named)) << run.err;
    }
    ASSERT_EQ(readBoneMap(moved.c_str(), read), kBoneMapRead);  // untouched by the failures
    EXPECT_EQ(read.shapes.count(), 2);
}
