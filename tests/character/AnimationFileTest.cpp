/*
 * Writes small skeletal animations to a binary format and an XML format, reads them back, and
 * checks that broken input is refused. Many cases start from one hand-built character, encode it
 * in memory and judge the bytes through the program's decoder or through a second reader defined
 * here, so a mistake shared by the program's writer and reader still shows. The byte offsets and
 * key values expected in several tests come from that character, so changing it moves them. The
 * last tests convert files between the two formats in batches and take a real FBX animation
 * through both.
 */
#include "character/AnimationFile.h"
#include "character/FbxImport.h"
#include "core/TPath.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// ---- an independent reader of the binary layout, written from the format
// table: little-endian fields decoded byte by byte, nothing shared with the
// program's reader.
struct RefBone
{
    // Fields stand in file order. After the name's closing zero come 4 bytes of parent and 28 of
    // floats, so "Hips" takes 5 + 4 + 28 = 37 bytes, the figure that the offset sums in
    // HostileBinaryFilesAreRefused rely on.
    std::string name;
    int32_t parent;
    float pos[3], rot[4];
};
struct RefTrack
{
    int32_t bone;
    // The flat array lets refRead fill a key with one loop. A key takes 8 * 4 = 32 bytes in the
    // file.
    std::vector<std::array<float, 8>> keys;  // px py pz rx ry rz rw time
};
struct RefAnimation
{
    std::string name;
    int32_t startBone;
    float rate;
    std::vector<RefTrack> tracks;
};
struct RefFile
{
    std::vector<RefBone> bones;
    std::vector<RefAnimation> animations;
};

// Walks the bytes from front to back. A read moves `at` past what it consumed, so calls must
// follow the file's field order. The vector is held by reference and must outlive the cursor.
// Running past the end throws, which fails the running test instead of handing it made-up values.
struct RefCursor
{
    const std::vector<uint8_t>& b;
    size_t at = 0;
    uint32_t u32()
    {
        if (at + 4 > b.size())
            throw std::runtime_error("short");
        // The bytes are widened to unsigned 32 bits before the shift, so a top byte of 0x80 or
        // more does not run into the sign bit of an int. The result does not depend on the
        // machine's byte order: 64 00 00 00 in hex gives 100.
        uint32_t v = (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
        at += 4;
        return v;
    }
    int32_t i32() { return (int32_t)u32(); }
    float f32()
    {
        uint32_t u = u32();
        float f;
        // Copies the bit pattern, where a cast would convert the number. The bits 0x3f800000
        // become 1.0, not 1065353216.
        memcpy(&f, &u, 4);
        return f;
    }
    std::string str()
    {
        std::string s;
        while (at < b.size() && b[at])
            s += (char)b[at++];
        // The loop stops at a zero or at the end of the data. Only in the second case has `at`
        // reached the size, and that throws. Otherwise the increment steps over the zero, so the
        // next field starts right behind it.
        if (at++ >= b.size())
            throw std::runtime_error("unterminated");
        return s;
    }
};

// Reads a whole file in one pass, with a 32-bit count in front of each list. It checks structure
// only: whether a parent or a track bone exists is left to the tests, which compare those values
// themselves.
RefFile refRead(const std::vector<uint8_t>& bytes)
{
    RefCursor c{bytes};
    static const uint8_t magic[8] = {0x51, 0x58, 0x5f, 0x41, 0x4e, 0x49, 0x4d, 0x00};  // "QX_ANIM\0"
    // The size is tested first, so memcmp does not read past the end of a file shorter than 8
    // bytes.
    if (bytes.size() < 8 || memcmp(bytes.data(), magic, 8))
        throw std::runtime_error("magic");
    c.at = 8;
    if (c.i32() != 100)
        throw std::runtime_error("version");
    RefFile f;
    f.bones.resize((size_t)c.i32());
    for (RefBone& bone : f.bones)
    {
        bone.name = c.str();
        bone.parent = c.i32();
        for (float& v : bone.pos)
            v = c.f32();
        for (float& v : bone.rot)
            v = c.f32();
    }
    f.animations.resize((size_t)c.i32());
    for (RefAnimation& a : f.animations)
    {
        a.name = c.str();
        a.startBone = c.i32();
        a.rate = c.f32();
        a.tracks.resize((size_t)c.i32());
        for (RefTrack& t : a.tracks)
        {
            t.bone = c.i32();
            t.keys.resize((size_t)c.i32());
            for (auto& k : t.keys)
                for (float& v : k)
                    v = c.f32();
        }
    }
    // The last field must end exactly at the end of the file. A writer that appends something
    // extra is caught here even when the fields before it look right.
    if (c.at != bytes.size())
        throw std::runtime_error("trailing bytes");
    return f;
}

// Time comes first here, although it is last in the file's key. Left-out rotation arguments give 0
// 0 0 1, the identity quaternion, which is also what the XML reader must supply for a keyframe
// without a rot.
VoxKeyframe key(float t, float px, float py, float pz, float rx = 0, float ry = 0, float rz = 0, float rw = 1)
{
    VoxKeyframe k;
    k.time = t;
    float p[3] = {px, py, pz}, r[4] = {rx, ry, rz, rw};
    memcpy(k.position, p, sizeof(p));
    memcpy(k.rotation, r, sizeof(r));
    return k;
}

// parent is an index into the skeleton's own bone list, or -1 for none. The decoders accept only a
// parent that stands earlier in the list, so bones have to be added parent first.
VoxBone bone(const char* name, int parent, TVec3 pos, TQuat rot = TQuat())
{
    VoxBone b;
    b.name = name;
    b.parent = parent;
    b.localPosition = pos;
    b.localRotation = rot;
    return b;
}

// Two bones, one animation of one track with 31 keys; every value is exact
// in "%f" and in fromFloat's five decimals.
VoxCharacter twoBoneCharacter()
{
    VoxCharacter c;
    c.skeleton.bones.add(bone("Hips", -1, TVec3(0, 0, 0)));
    // This rotation is not of unit length (0.25 + 0.5625 = 0.8125), so the exact comparisons would
    // also fail if a writer or reader normalised it.
    c.skeleton.bones.add(bone("Spine", 0, TVec3(0.25f, 1.5f, -2), TQuat(0, 0.5f, 0, 0.75f)));
    VoxAnimation a;
    a.name = "walk";
    a.rate = 30;
    TArray<VoxKeyframe> keys;
    // Key i has time i / 8 and x = i / 2. The last one, key 30, therefore has time 3.75 and x 15,
    // the numbers that the layout and scale tests look for.
    for (int i = 0; i < 31; ++i)
        keys.add(key(i * 0.125f, 0.5f * i, -1.25f, 2, 0, 0, 0.5f, 0.875f));
    a.tracks.add(keys);
    // tracks and trackBones run in parallel: entry t of one belongs to entry t of the other, so
    // they must be added in pairs.
    a.trackBones.add(1);
    c.animations.add(a);
    return c;
}

// Compares names, hierarchy and keys, but not events or root motion, which the binary format
// drops. With the default tolerance of 0 the values must match exactly, except the rate, which has
// a fixed tolerance.
void expectSameContent(const VoxCharacter& a, const VoxCharacter& b, float tolerance = 0)
{
    // Counts are asserted before the loops because both lists are indexed by a's count. A failed
    // ASSERT leaves only this helper, so the calling test goes on.
    ASSERT_EQ(a.skeleton.bones.count(), b.skeleton.bones.count());
    for (int i = 0; i < a.skeleton.bones.count(); ++i)
    {
        const VoxBone &x = a.skeleton.bones[i], &y = b.skeleton.bones[i];
        EXPECT_STREQ(x.name.c_str(), y.name.c_str());
        EXPECT_EQ(x.parent, y.parent);
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(x.localPosition[j], y.localPosition[j], tolerance) << x.name.c_str();
        EXPECT_NEAR(x.localRotation.x, y.localRotation.x, tolerance);
        EXPECT_NEAR(x.localRotation.y, y.localRotation.y, tolerance);
        EXPECT_NEAR(x.localRotation.z, y.localRotation.z, tolerance);
        EXPECT_NEAR(x.localRotation.w, y.localRotation.w, tolerance);
    }
    ASSERT_EQ(a.animations.count(), b.animations.count());
    for (int i = 0; i < a.animations.count(); ++i)
    {
        const VoxAnimation &x = a.animations[i], &y = b.animations[i];
        EXPECT_STREQ(x.name.c_str(), y.name.c_str());
        EXPECT_EQ(x.startBone, y.startBone);
        EXPECT_NEAR(x.rate, y.rate, 1e-4);
        ASSERT_EQ(x.tracks.count(), y.tracks.count());
        for (int t = 0; t < x.tracks.count(); ++t)
        {
            EXPECT_EQ(x.trackBones[t], y.trackBones[t]);
            ASSERT_EQ(x.tracks[t].count(), y.tracks[t].count());
            for (int k = 0; k < x.tracks[t].count(); ++k)
            {
                const VoxKeyframe &p = x.tracks[t][k], &q = y.tracks[t][k];
                for (int j = 0; j < 3; ++j)
                    ASSERT_NEAR(p.position[j], q.position[j], tolerance) << "track " << t << " key " << k;
                for (int j = 0; j < 4; ++j)
                    ASSERT_NEAR(p.rotation[j], q.rotation[j], tolerance) << "track " << t << " key " << k;
                // XML times carry five decimals, so rounding can be off by up to 0.000005, more
                // than the 1e-6 that suits six-decimal values. An inexact comparison therefore
                // gives times a tolerance of their own.
                ASSERT_NEAR(p.time, q.time, tolerance > 0 ? 1e-5 : 0) << "track " << t << " key " << k;
            }
        }
    }
}

std::vector<uint8_t> encode(const VoxCharacter& c, float scale = 1)
{
    std::vector<uint8_t> bytes;
    encodeAnimationBinary(c, scale, bytes);
    return bytes;
}

// Decodes into a throwaway character, so only acceptance or refusal is judged here.
bool decodes(const std::vector<uint8_t>& bytes)
{
    VoxCharacter c;
    return decodeAnimationBinary(c, bytes.data(), bytes.size());
}

// Overwrites four bytes in place and keeps the length. There is no bounds check, so the caller
// must make sure that at + 4 stays within the vector. The value goes in with the host's byte
// order, which is the file's order on little-endian machines.
void putI32(std::vector<uint8_t>& b, size_t at, int32_t v)
{
    memcpy(&b[at], &v, 4);
}

std::string xmlOf(const VoxCharacter& c, float scale = 1)
{
    return printAnimationXml(c, scale).c_str();
}

bool parsesXml(const std::string& text, VoxCharacter& c)
{
    return parseAnimationXml(c, text.data(), text.size());
}

}  // namespace

TEST(AnimationFile, BinaryLayoutMatchesTheFormatTable)
{
    VoxCharacter c = twoBoneCharacter();
    std::vector<uint8_t> bytes = encode(c);
    static const uint8_t head[12] = {'Q', 'X', '_', 'A', 'N', 'I', 'M', 0, 100, 0, 0, 0};
    // Makes sure memcmp has twelve bytes to read. The raw comparison pins the header without any
    // reader: version 100 as a little-endian 32-bit number is 100 0 0 0.
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(memcmp(bytes.data(), head, 12), 0);

    RefFile f = refRead(bytes);
    ASSERT_EQ(f.bones.size(), 2u);
    EXPECT_EQ(f.bones[1].name, "Spine");
    EXPECT_EQ(f.bones[1].parent, 0);
    EXPECT_EQ(f.bones[1].pos[1], 1.5f);
    EXPECT_EQ(f.bones[1].rot[1], 0.5f);
    EXPECT_EQ(f.bones[1].rot[3], 0.75f);
    ASSERT_EQ(f.animations.size(), 1u);
    EXPECT_EQ(f.animations[0].name, "walk");
    EXPECT_EQ(f.animations[0].rate, 30.0f);
    ASSERT_EQ(f.animations[0].tracks.size(), 1u);
    EXPECT_EQ(f.animations[0].tracks[0].bone, 1);
    ASSERT_EQ(f.animations[0].tracks[0].keys.size(), 31u);
    // The last key is checked because a wrong width in any earlier field would shift it. Index 0
    // is 30 * 0.5 = 15, and index 7 is 30 * 0.125 = 3.75.
    const auto& k = f.animations[0].tracks[0].keys[30];
    EXPECT_EQ(k[0], 15.0f);
    EXPECT_EQ(k[1], -1.25f);
    EXPECT_EQ(k[5], 0.5f);
    EXPECT_EQ(k[6], 0.875f);
    EXPECT_EQ(k[7], 3.75f);
}

// The scale is applied while writing and is not stored in the file, so a reader returns the scaled
// character: Spine's x of 0.25 comes back as 0.125. Writing that result with 0.5 again would halve
// it once more.
TEST(AnimationFile, ScaleHalvesPositionsInBothFormatsAndIsNotUndone)
{
    VoxCharacter c = twoBoneCharacter();
    TempDir dir;
    std::string bin = dir.file("a.bin"), xml = dir.file("a.xml");
    ASSERT_TRUE(writeAnimationBinary(c, bin.c_str(), 0.5f));
    ASSERT_TRUE(writeAnimationXml(c, xml.c_str(), 0.5f));

    RefFile f = refRead(readFileBytes(bin));
    EXPECT_EQ(f.bones[1].pos[0], 0.125f);
    EXPECT_EQ(f.bones[1].pos[2], -1.0f);
    EXPECT_EQ(f.bones[1].rot[3], 0.75f);                        // rotations as they are
    EXPECT_EQ(f.animations[0].tracks[0].keys[30][0], 7.5f);
    EXPECT_EQ(f.animations[0].tracks[0].keys[30][7], 3.75f);   // and times

    // Both files go through readAnimationFile, which gets nothing but the path and has to choose
    // the right reader itself.
    for (const std::string& path : {bin, xml})
    {
        VoxCharacter back;
        ASSERT_TRUE(readAnimationFile(back, path.c_str())) << path;
        EXPECT_EQ(back.skeleton.bones[1].localPosition, TVec3(0.125f, 0.75f, -1.0f)) << path;
        EXPECT_EQ(back.animations[0].tracks[0][30].position[0], 7.5f) << path;
        EXPECT_EQ(back.animations[0].tracks[0][30].rotation[3], 0.875f) << path;
    }
}

// Pins the exact text, including its number styles. A position that is zero throughout is written
// as 0.0 0.0 0.0, while a single nonzero component gives the whole vector six decimals. Rotations
// have six decimals even for the identity, and rates and times use a shorter form such as 30.0 or
// 0.25.
TEST(AnimationFile, XmlTextInTableOrder)
{
    VoxCharacter c;
    c.skeleton.bones.add(bone("Root", -1, TVec3()));
    c.skeleton.bones.add(bone("Arm", 0, TVec3(1, 0.5f, 0), TQuat(0, 0, 0.5f, 1)));
    VoxAnimation a;
    a.name = "wave";
    a.rate = 30;
    TArray<VoxKeyframe> keys;
    keys.add(key(0, 0, 0, 0));
    keys.add(key(0.25f, 0.5f, 0, 0));
    a.tracks.add(keys);
    a.trackBones.add(1);
    c.animations.add(a);
    EXPECT_EQ(xmlOf(c),
              "<voxanim version=\"1.0\" type=\"\" name=\"\">\n"
              "\t<skeleton>\n"
              "\t\t<bone name=\"Root\" index=\"0\" parent=\"-1\" pos=\"0.0 0.0 0.0\" rot=\"0.000000 0.000000 0.000000 1.000000\"/>\n"
              "\t\t<bone name=\"Arm\" index=\"1\" parent=\"0\" pos=\"1.000000 0.500000 0.000000\" rot=\"0.000000 0.000000 0.500000 1.000000\"/>\n"
              "\t</skeleton>\n"
              "\t<animations>\n"
              "\t\t<animation name=\"wave\" start_bone=\"0\" anim_rate=\"30.0\">\n"
              "\t\t\t<sequence bone_index=\"1\">\n"
              "\t\t\t\t<keyframe time=\"0.0\" pos=\"0.0 0.0 0.0\" rot=\"0.000000 0.000000 0.000000 1.000000\"/>\n"
              "\t\t\t\t<keyframe time=\"0.25\" pos=\"0.500000 0.000000 0.000000\" rot=\"0.000000 0.000000 0.000000 1.000000\"/>\n"
              "\t\t\t</sequence>\n"
              "\t\t</animation>\n"
              "\t</animations>\n"
              "</voxanim>\n");
}

// The XML is printed from decoded data, not from the original character, so each format feeds the
// next. Byte equality depends on values that survive decimal text: 1/3 would be printed as
// 0.333333 and come back as a different float.
TEST(AnimationFile, BinaryToXmlToBinaryIsByteIdentical)
{
    std::vector<uint8_t> first = encode(twoBoneCharacter());
    VoxCharacter viaBinary, viaXml;
    ASSERT_TRUE(decodeAnimationBinary(viaBinary, first.data(), first.size()));
    ASSERT_TRUE(parsesXml(xmlOf(viaBinary), viaXml));
    EXPECT_EQ(encode(viaXml), first);
    expectSameContent(viaXml, twoBoneCharacter());
}

TEST(AnimationFile, EventsAndRootMotionLiveOnlyInXml)
{
    const std::string text =
        "<voxanim><skeleton><bone name=\"A\" parent=\"-1\"/></skeleton><animations>"
        "<animation name=\"jump\" root_motion=\"true\"><sequence bone_index=\"0\"><keyframe time=\"0.5\"/></sequence>"
        "<events><event time=\"0.25\" name=\"step\"/><event name=\"land\" time=\"1\"/></events></animation>"
        "</animations></voxanim>";
    VoxCharacter c;
    ASSERT_TRUE(parsesXml(text, c));
    ASSERT_EQ(c.animations.count(), 1);
    EXPECT_TRUE(c.animations[0].rootMotion);
    ASSERT_EQ(c.animations[0].events.count(), 2);
    EXPECT_STREQ(c.animations[0].events[1].name.c_str(), "land");
    EXPECT_EQ(c.animations[0].events[0].time, 0.25f);
    EXPECT_EQ(c.animations[0].tracks[0][0].time, 0.5f);

    // Encoding drops the events and the flag without failing. The decoded character then makes an
    // XML round trip as well, to show that nothing brings them back. xmlOf returns its own string,
    // so parsing may overwrite `back`.
    std::vector<uint8_t> bytes = encode(c);
    VoxCharacter back;
    ASSERT_TRUE(decodeAnimationBinary(back, bytes.data(), bytes.size()));
    ASSERT_TRUE(parsesXml(xmlOf(back), back));
    EXPECT_FALSE(back.animations[0].rootMotion);
    EXPECT_EQ(back.animations[0].events.count(), 0);
}

// The root's first element is taken as the skeleton and the next one as the animations, whatever
// they are called, and text between them is skipped. In the third case `extra` therefore fills the
// animations' place: the real list behind it is ignored, which gives 0 animations and still counts
// as success.
TEST(AnimationFile, XmlReaderTakesElementsByPositionAndDefaultsEveryAttribute)
{
    struct Case
    {
        const char* name;
        std::string text;
        int bones, animations;
    } cases[] = {
        {"skeleton of another name", "<voxanim><bones><bone name=\"A\"/></bones><animations><animation/></animations></voxanim>", 1, 1},
        {"text before the skeleton", "<voxanim>\n  hello <skeleton><bone/></skeleton> world <animations><animation/></animations></voxanim>", 1, 1},
        {"animations not next to it", "<voxanim><skeleton><bone/></skeleton><extra/><animations><animation/></animations></voxanim>", 1, 0},
        {"empty root", "<voxanim/>", 0, 0},
    };
    for (const Case& c : cases)
    {
        VoxCharacter ch;
        ASSERT_TRUE(parsesXml(c.text, ch)) << c.name;
        EXPECT_EQ(ch.skeleton.bones.count(), c.bones) << c.name;
        EXPECT_EQ(ch.animations.count(), c.animations) << c.name;
    }

    VoxCharacter ch;
    // Short number lists fill from the front and leave the rest at the defaults: pos "1 2" gives
    // (1, 2, 0), and rot "0.5" sets x while w stays 1.
    ASSERT_TRUE(parsesXml("<v><s><bone pos=\"1 2\" rot=\"0.5\"/></s><a><animation><sequence><keyframe/></sequence></animation></a></v>", ch));
    const VoxBone& b = ch.skeleton.bones[0];
    EXPECT_STREQ(b.name.c_str(), "");
    EXPECT_EQ(b.parent, -1);
    EXPECT_EQ(b.localPosition, TVec3(1, 2, 0));
    EXPECT_EQ(b.localRotation.x, 0.5f);
    EXPECT_EQ(b.localRotation.w, 1.0f);
    const VoxAnimation& a = ch.animations[0];
    EXPECT_EQ(a.rate, 30.0f);
    EXPECT_EQ(a.startBone, 0);
    EXPECT_EQ(a.trackBones[0], 0);
    EXPECT_EQ(a.tracks[0][0].rotation[3], 1.0f);
}

// Each table case overwrites one 32-bit field of a file known to decode, so a refusal can be put
// down to that field.
TEST(AnimationFile, HostileBinaryFilesAreRefused)
{
    const std::vector<uint8_t> good = encode(twoBoneCharacter());
    ASSERT_TRUE(decodes(good));

    // Offsets in twoBoneCharacter's file.
    const size_t boneCount = 12;
    // The bone count ends at 16, Hips takes 37 bytes up to 53, and "Spine" with its zero takes 6,
    // which puts Spine's parent at 59. The sums below give 91 for the animation count, 108 for the
    // track count, 112 for the track's bone and 116 for the key count. A name of another length in
    // twoBoneCharacter would move them.
    const size_t spineParent = boneCount + 4 + (5 + 4 + 28) + 6;
    const size_t animationCount = boneCount + 4 + 2 * 37 + 1;  // names "Hips" and "Spine"
    // Skips the 4-byte animation count, "walk" with its zero (5 bytes), and the start bone and
    // rate (8 bytes).
    const size_t trackCount = animationCount + 4 + 5 + 8;
    const size_t trackBone = trackCount + 4, keyCount = trackBone + 4;
    // Spine has index 1, so its parent may be -1 or 0 but not 1 or -2. Key count 0x08000001 times
    // 32 bytes is 0x100000020, which 32-bit arithmetic would cut down to 32 and let through a size
    // check. A count of 32 instead of 31 asks for 32 bytes more than the file holds.
    struct Case
    {
        const char* name;
        size_t at;
        int32_t value;
    } cases[] = {
        {"negative bone count", boneCount, -1},
        {"huge bone count", boneCount, INT32_MAX},
        {"one bone too many", boneCount, 3},
        {"parent is itself", spineParent, 1},
        {"parent below -1", spineParent, -2},
        {"negative animation count", animationCount, -5},
        {"huge animation count", animationCount, 0x40000000},
        {"negative track count", trackCount, -1},
        {"track bone past the skeleton", trackBone, 2},
        {"negative track bone", trackBone, -1},
        {"negative key count", keyCount, -1},
        {"key count whose bytes wrap 32 bits", keyCount, 0x08000001},
        {"one key too many", keyCount, 32},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> bad = good;
        ASSERT_LT(c.at + 4, bad.size()) << c.name;
        putI32(bad, c.at, c.value);
        EXPECT_FALSE(decodes(bad)) << c.name;
    }
    // The offsets above hit the fields they name: writing back the original
    // values decodes.
    std::vector<uint8_t> same = good;
    putI32(same, spineParent, 0);
    putI32(same, trackBone, 1);
    putI32(same, keyCount, 31);
    EXPECT_TRUE(decodes(same));

    // Byte 7, the closing zero, has its own check below, because a reader that compared only the
    // first seven characters would pass this loop.
    for (size_t i = 0; i < 7; ++i)
    {
        std::vector<uint8_t> bad = good;
        bad[i] = (uint8_t)(bad[i] ^ 0x20);  // "qX_ANIM", "Qx_ANIM", ...
        EXPECT_FALSE(decodes(bad)) << "magic byte " << i;
    }
    std::vector<uint8_t> noZero = good;
    noZero[7] = 'S';
    EXPECT_FALSE(decodes(noZero));
    std::vector<uint8_t> version = good;
    putI32(version, 8, 101);
    EXPECT_FALSE(decodes(version));

    // Cuts the file at each length from 0 to one byte short. The format has no optional tail, so a
    // cut that falls neatly between two fields or two keys must be refused too.
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(decodes(std::vector<uint8_t>(good.begin(), good.begin() + (long)n))) << "cut at " << n;
}

TEST(AnimationFile, RefusedFilesLeaveTheCharacterAlone)
{
    VoxCharacter c = twoBoneCharacter();
    std::vector<uint8_t> bytes = encode(c);
    // Losing one byte cuts the time of the last key, so the damage lies behind the bones and
    // nearly all the keys. A decoder that filled c as it went would have replaced its content by
    // then.
    bytes.resize(bytes.size() - 1);
    EXPECT_FALSE(decodeAnimationBinary(c, bytes.data(), bytes.size()));
    EXPECT_FALSE(parsesXml("<voxanim><skeleton><bone parent=\"0\"/></skeleton></voxanim>", c));
    expectSameContent(c, twoBoneCharacter());

    TempDir dir;
    EXPECT_FALSE(readAnimationBinary(c, dir.file("missing.bin").c_str()));
    EXPECT_FALSE(readAnimationXml(c, dir.file("missing.xml").c_str()));
    EXPECT_FALSE(readAnimationFile(c, dir.file("a.fbx").c_str()));
    // A .txt path is neither of the two kinds, so it is refused. The two writes below fail because
    // their folder does not exist: the writers do not create folders.
    EXPECT_FALSE(writeAnimationFile(c, dir.file("a.txt").c_str(), 1));
    EXPECT_FALSE(writeAnimationBinary(c, dir.file("no/such/folder/a.bin").c_str(), 1));
    EXPECT_FALSE(writeAnimationXml(c, dir.file("no/such/folder/a.xml").c_str(), 1));
    expectSameContent(c, twoBoneCharacter());
}

TEST(AnimationFile, HostileXmlIsRefusedOrRead)
{
    // A sequence without bone_index means bone 0, which is already out of range when the skeleton
    // is empty. Text that is no number is tolerated, unlike a parent out of range. The 100000 open
    // brackets would exhaust the stack of a parser that recursed on each one.
    struct Case
    {
        const char* name;
        std::string text;
        bool ok;
    } cases[] = {
        {"parent after itself", "<v><s><bone/><bone parent=\"1\"/></s></v>", false},
        {"parent below -1", "<v><s><bone parent=\"-7\"/></s></v>", false},
        {"huge parent", "<v><s><bone parent=\"99999999999999\"/></s></v>", false},
        {"track bone past the skeleton", "<v><s><bone/></s><a><animation><sequence bone_index=\"1\"/></animation></a></v>", false},
        {"track without a skeleton", "<v><s/><a><animation><sequence/></animation></a></v>", false},
        {"unclosed", "<v><s><bone name=\"x\"></s></v>", false},
        {"not numbers", "<v><s><bone parent=\"x\" pos=\"a b c\" rot=\"\"/></s><a><animation anim_rate=\"fast\"/></a></v>", true},
        {"deep", std::string(100000, '<'), false},
        {"no root element", "<!-- nothing -->", false},
        {"empty file", "", false},
    };
    for (const Case& c : cases)
    {
        VoxCharacter ch;
        EXPECT_EQ(parsesXml(c.text, ch), c.ok) << c.name;
    }

    // Names with markup and control characters survive a write and a read.
    VoxCharacter c = twoBoneCharacter();
    // By the XML standard a raw tab or newline in an attribute is read as a space, so these two
    // survive only if the writer escapes them, just like the markup characters.
    c.skeleton.bones[0].name = "a&b<c>\"d'e\tf\ng";
    c.animations[0].name = "x\x01y";
    VoxCharacter back;
    ASSERT_TRUE(parsesXml(xmlOf(c), back));
    EXPECT_STREQ(back.skeleton.bones[0].name.c_str(), "a&b<c>\"d'e\tf\ng");
    EXPECT_STREQ(back.animations[0].name.c_str(), "x?y");  // XML 1.0 cannot hold U+0001

    std::string text = xmlOf(twoBoneCharacter());
    // The result is ignored because a late cut can still be well formed, for example when it drops
    // only the final newline. The step of 7 samples the cuts instead of trying each one.
    for (size_t n = 0; n < text.size(); n += 7)
        parsesXml(text.substr(0, n), back);  // true or false, never a crash
}

TEST(AnimationFile, ConversionWritesBesideTheInputButNeverOverBatchOutputs)
{
    // Only the final extension is replaced and its case does not matter: the .xml and .bin inside
    // the folder names stay, and W.BIN becomes W.xml. A path of neither kind gives an empty
    // string.
    EXPECT_STREQ(batchOutputPath("/x/a.xml.d/c.xml").c_str(), "/x/a.xml.d/c.bin");
    EXPECT_STREQ(batchOutputPath("/x/b.bin.d/W.BIN").c_str(), "/x/b.bin.d/W.xml");
    EXPECT_STREQ(batchOutputPath("/x/a.fbx").c_str(), "");

    TempDir dir;
    VoxCharacter c = twoBoneCharacter();
    std::string folder = dir.file("set.xml.d");
    ASSERT_TRUE(createFolders(folder.c_str()));
    std::string a = folder + "/a.xml", b = folder + "/b.XML", old = folder + "/b.bin";
    ASSERT_TRUE(writeAnimationXml(c, a.c_str(), 1));
    ASSERT_TRUE(writeAnimationXml(c, b.c_str(), 1));
    // This file already stands where the output for b.XML would go, so batch mode has to skip that
    // input and leave these three bytes alone.
    ASSERT_TRUE(writeFileBytes(old, {1, 2, 3}));
    ASSERT_TRUE(writeFileBytes(dir.file("bad.bin"), {1, 2, 3}));

    TArray<TString> inputs;
    for (const std::string& p : {a, b, dir.file("bad.bin"), dir.file("missing.xml"), dir.file("notes.txt")})
        inputs.add(TString(p.c_str()));
    // One step comes back for each input, in input order, and a failed input does not stop those
    // after it. notes.txt is never created, yet it must report an unknown kind and not an
    // unreadable file, so the kind is judged first.
    TArray<AnimationConvertStep> steps;
    convertAnimationFiles(inputs, dir.file("ignored.bin").c_str(), steps);  // several inputs: batch mode
    ASSERT_EQ(steps.count(), 5);
    EXPECT_EQ(steps[0].outcome, kConvertWritten);
    EXPECT_STREQ(steps[0].output.c_str(), (folder + "/a.bin").c_str());
    EXPECT_EQ(steps[1].outcome, kConvertSkippedExisting);
    EXPECT_EQ(readFileBytes(old), std::vector<uint8_t>({1, 2, 3}));
    EXPECT_EQ(steps[2].outcome, kConvertUnreadable);
    EXPECT_FALSE(fileExists(dir.file("bad.xml").c_str()));
    EXPECT_EQ(steps[3].outcome, kConvertUnreadable);
    EXPECT_EQ(steps[4].outcome, kConvertUnknownKind);
    EXPECT_FALSE(fileExists(dir.file("ignored.bin").c_str()));
    EXPECT_EQ(readFileBytes(folder + "/a.bin"), encode(c));

    // One input with a single output replaces what is there.
    TArray<TString> one;
    one.add(TString(b.c_str()));
    // steps still holds five entries from the batch. The count of 1 below shows that the call
    // replaces the list instead of appending to it.
    convertAnimationFiles(one, old.c_str(), steps);
    ASSERT_EQ(steps.count(), 1);
    EXPECT_EQ(steps[0].outcome, kConvertWritten);
    EXPECT_EQ(readFileBytes(old), encode(c));
    // The output's kind is checked as well: a readable input does not help when the target is
    // neither .bin nor .xml.
    convertAnimationFiles(one, dir.file("out.fbx").c_str(), steps);
    EXPECT_EQ(steps[0].outcome, kConvertUnknownKind);
}

TEST(CorpusAnimationFile, FbxAnimationKeepsBoneNamesParentsAndKeys)
{
    QX_REQUIRE_CORPUS();
    TempDir dir;
    // a private copy: loading a character may write embedded media beside it
    std::string fbx = dir.file("mixamo.fbx");
    ASSERT_TRUE(writeFileBytes(fbx, readFileBytes(corpusPath("fbx/three.js/mixamo.fbx"))));
    VoxCharacter c;
    ASSERT_TRUE(loadSkinnedCharacter(c, fbx.c_str(), 1.0f, true));
    ASSERT_TRUE(loadAnimation(c, fbx.c_str(), "samba", {30, false, true}));
    ASSERT_EQ(c.animations.count(), 1);
    ASSERT_GT(c.animations[0].tracks.count(), 10);
    ASSERT_GT(c.animations[0].tracks[0].count(), 100);  // the take's many seconds, not an empty take

    std::string bin = dir.file("samba.bin"), xml = dir.file("samba.xml");
    ASSERT_TRUE(writeAnimationBinary(c, bin.c_str(), 1));
    ASSERT_TRUE(writeAnimationXml(c, xml.c_str(), 1));

    // The independent reader sees the same names, parents and keys.
    RefFile f = refRead(readFileBytes(bin));
    ASSERT_EQ(f.bones.size(), (size_t)c.skeleton.bones.count());
    for (size_t i = 0; i < f.bones.size(); ++i)
    {
        EXPECT_EQ(f.bones[i].name, c.skeleton.bones[(int)i].name.c_str());
        EXPECT_EQ(f.bones[i].parent, c.skeleton.bones[(int)i].parent);
    }
    EXPECT_EQ(f.bones[0].name, "mixamorig:Hips");
    const RefTrack& track = f.animations[0].tracks[0];
    const TArray<VoxKeyframe>& keys = c.animations[0].tracks[0];
    ASSERT_EQ(track.keys.size(), (size_t)keys.count());
    // Every 17th key is compared, and exactly, since the binary format stores floats without
    // rounding. Indexes 1, 6 and 7 are position y, rotation w and time.
    for (size_t k = 0; k < track.keys.size(); k += 17)
    {
        EXPECT_EQ(track.keys[k][1], keys[(int)k].position[1]);
        EXPECT_EQ(track.keys[k][6], keys[(int)k].rotation[3]);
        EXPECT_EQ(track.keys[k][7], keys[(int)k].time);
    }

    VoxCharacter fromBin, fromXml;
    ASSERT_TRUE(readAnimationBinary(fromBin, bin.c_str()));
    expectSameContent(fromBin, c);
    ASSERT_TRUE(readAnimationXml(fromXml, xml.c_str()));
    expectSameContent(fromXml, c, 1e-6f);  // "%f" keeps six decimals, fromFloat five for times
}
