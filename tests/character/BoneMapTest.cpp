/*
 * Checks how a list of named shapes, in which an entry is either a bone or an attachment pointing
 * at another entry by index, is printed as XML, parsed back, built from a vox model and
 * normalized. Small helpers build the lists and flatten one into a single string, so that order,
 * names and parents are compared together. Several cases start from a filled map, because reading
 * or importing has to replace the old contents, and has to empty the map on failure.
 */
#include "character/BoneMap.h"

#include "support/TestSupport.h"
#include "vox/VoxDocument.h"
#include "vox/VoxWriter.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

BoneMapShape shape(const char* name, int parent, TVec3 offset = TVec3(), const char* rig = "")
{
    BoneMapShape s;
    s.shapeName = name;
    s.rigName = rig;
    s.parent = parent;
    s.offset = offset;
    return s;
}

BoneMap handWithSwordAndShield()
{
    BoneMap map;
    map.shapes.add(shape("hand_r", -1, TVec3(1, 2, 3), "RightHand"));
    map.shapes.add(shape("sword", 0, TVec3(0, 0, -4)));
    map.shapes.add(shape("head", -1, TVec3(), "Head"));
    map.shapes.add(shape("shield", 0, TVec3(0.5f, 0, 0)));
    return map;
}

BoneMapReadStatus parse(const std::string& text, BoneMap& map)
{
    return parseBoneMap(text.data(), text.size(), map);
}

std::string names(const BoneMap& map)
{
    std::string s;
    // The parent index follows an @ when it is not negative, so the map built above would read
    // "hand_r,sword@0,head,shield@0".
    for (const BoneMapShape& b : map.shapes)
        s += std::string(s.empty() ? "" : ",") + b.shapeName.c_str() + (b.parent >= 0 ? "@" + std::to_string(b.parent) : "");
    return s;
}

}  // namespace

TEST(BoneMap, AttachmentsAreWrittenInsideTheirBoneAndReadBack)
{
    BoneMap map = handWithSwordAndShield();
    // The shield comes after the head in the list but is printed inside hand_r, because
    // attachments go by their parent and not by their place. An offset of zero takes the short
    // form 0.0, any other offset six decimals.
    EXPECT_STREQ(printBoneMap(map).c_str(),
                 "<bonemap global_offset=\"0.0 0.0 0.0\">\n"
                 "\t<bone rig_name=\"RightHand\" name=\"hand_r\" offset=\"1.000000 2.000000 3.000000\">\n"
                 "\t\t<shape name=\"sword\" offset=\"0.000000 0.000000 -4.000000\"/>\n"
                 "\t\t<shape name=\"shield\" offset=\"0.500000 0.000000 0.000000\"/>\n"
                 "\t</bone>\n"
                 "\t<bone rig_name=\"Head\" name=\"head\" offset=\"0.0 0.0 0.0\"/>\n"
                 "</bonemap>\n");

    map.globalOffset = TVec3(-3, 0.25f, 8);
    TempDir dir;
    std::string path = dir.file("map.xml");
    ASSERT_TRUE(writeBoneMap(map, path.c_str()));
    BoneMap back;
    ASSERT_EQ(readBoneMap(path.c_str(), back), kBoneMapRead);
    // The file groups attachments under their bone, so the list comes back in that order.
    EXPECT_EQ(names(back), "hand_r,sword@0,shield@0,head");
    EXPECT_EQ(back.globalOffset, TVec3(-3, 0.25f, 8));
    EXPECT_STREQ(back.shapes[0].rigName.c_str(), "RightHand");
    EXPECT_EQ(back.shapes[0].offset, TVec3(1, 2, 3));
    // Index 2 was the head before saving and is the shield now, so an index taken before a round
    // trip is not valid after it.
    EXPECT_EQ(back.shapes[2].offset, TVec3(0.5f, 0, 0));
    EXPECT_STREQ(back.shapes[3].rigName.c_str(), "Head");
}

TEST(BoneMap, ReaderRefusesWhatIsNotABoneMapAndDefaultsTheRest)
{
    TempDir dir;
    BoneMap map = handWithSwordAndShield();
    EXPECT_EQ(readBoneMap(dir.file("missing.xml").c_str(), map), kBoneMapUnreadable);
    EXPECT_EQ(map.shapes.count(), 0);
    map = handWithSwordAndShield();
    // The unclosed bone makes the text malformed, which is a different status from well-formed XML
    // under another root element.
    EXPECT_EQ(parse("<bonemap><bone name=\"a\"></bonemap>", map), kBoneMapUnreadable);
    EXPECT_EQ(map.shapes.count(), 0);
    EXPECT_EQ(parse("<voxanim><bone name=\"a\"/></voxanim>", map), kBoneMapOtherRoot);
    EXPECT_EQ(map.shapes.count(), 0);

    // A bone without a name is skipped with its shapes; missing offsets are zero.
    ASSERT_EQ(parse("<bonemap global_offset=\"1 2\"><bone><shape name=\"lost\"/></bone>"
                    "<bone name=\"b\" offset=\"x\"><shape name=\"s\"/><other/></bone></bonemap>",
                    map),
              kBoneMapRead);
    EXPECT_EQ(names(map), "b,s@0");
    // Two numbers fill x and y and leave z at 0. The bone's offset "x" holds no number, so all of
    // it stays zero.
    EXPECT_EQ(map.globalOffset, TVec3(1, 2, 0));
    EXPECT_EQ(map.shapes[0].offset, TVec3());
}

TEST(BoneMap, ShapeNamesOfATPoseModelOnceEachInNodeOrder)
{
    VoxDocument doc;
    VoxObject grid;
    ASSERT_TRUE(grid.allocate(2, 2, 2));
    grid.at(0, 0, 0) = 1;
    int model = doc.insertModel(grid);
    GroupNode* root = doc.createRoot(nullptr, nullptr);
    for (const char* name : {"Hips", "Spine", "Hips", "", "Head"})
        doc.addShape(root, name, model, VoxTransform());
    TempDir dir;
    std::string path = dir.file("tpose.vox");
    ASSERT_TRUE(saveVox(doc, path.c_str(), true, nullptr));

    BoneMap map = handWithSwordAndShield();
    ASSERT_TRUE(boneMapFromVox(path.c_str(), map));
    // The second "Hips" and the empty name are left out, and the first use of a name fixes its
    // place.
    EXPECT_EQ(names(map), "Hips,Spine,Head");
    EXPECT_EQ(map.globalOffset, TVec3());
    for (const BoneMapShape& s : map.shapes)
        EXPECT_TRUE(s.rigName.isEmpty() && s.offset == TVec3() && s.parent == -1);

    EXPECT_FALSE(boneMapFromVox(dir.file("missing.vox").c_str(), map));
    EXPECT_EQ(map.shapes.count(), 0);
}

TEST(BoneMap, NormalizingLeavesOnlyAttachmentsOfBones)
{
    BoneMap map;
    for (const char* name : {"a", "b", "c", "d", "e"})
        map.shapes.add(shape(name, -1));
    map.shapes[1].parent = 0;
    // An attachment of an attachment, of itself or out of range becomes a bone,
    // so that saving drops nothing.
    map.shapes[2].parent = 1;
    map.shapes[3].parent = 3;
    map.shapes[4].parent = 9;
    // Three entries change: c hung from b, itself an attachment; d named its own index 3; e named
    // 9 in a list of five. b keeps its parent, since a is a bone.
    EXPECT_EQ(normalizeBoneMap(map), 3);
    EXPECT_EQ(names(map), "a,b@0,c,d,e");
    BoneMap back;
    std::string text = printBoneMap(map).c_str();
    ASSERT_EQ(parse(text, back), kBoneMapRead);
    EXPECT_EQ(back.shapes.count(), 5);
}
