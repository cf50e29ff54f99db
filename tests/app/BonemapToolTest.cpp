// The Bonemap tab's rules: the rows that follow the chosen file, the parent
// choice, and what Save writes.
#include "app/tools/BonemapTool.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

BonemapSettings fiveBones()
{
    BonemapSettings s;
    for (const char* name : {"Hips", "Spine", "Head", "Hand", "Foot"})
    {
        BoneMapShape b;
        b.shapeName = name;
        s.map.shapes.add(b);
        s.types.add(kBonemapBone);
        s.parentChoices.add(-1);
    }
    return s;
}

// The row of a shape's sub-group by label.
const ToolParam* shapeRow(const ToolParamList& rows, const char* shape, const char* label)
{
    for (int i = 0; i < rows.count(); ++i)
        if (!strcmp(rows.groupOf(i), shape) && !strcmp(rows[i].label, label))
            return &rows[i];
    return nullptr;
}

// Stores a value in a row and lets the description react, as both front ends do.
void edit(BonemapSettings& s, ToolParamList& rows, const char* shape, const char* label, const char* text)
{
    const ToolParam* row = shapeRow(rows, shape, label);
    ASSERT_NE(row, nullptr) << shape << " / " << label;
    ASSERT_TRUE(storeText(*row, text)) << text;
    if (bonemapTool().changed(s, *row))
    {
        rows.clear();
        bonemapTool().describe(s, rows);
    }
}

std::string textOf(const std::string& path)
{
    std::vector<uint8_t> b = readFileBytes(path);
    return std::string(b.begin(), b.end());
}

}  // namespace

TEST(BonemapTool, ParentChoiceOffersOtherBonesAndMapsToTheirIndex)
{
    BonemapSettings s = fiveBones();
    ToolParamList rows;
    bonemapTool().describe(s, rows);
    const ToolParam* parent = shapeRow(rows, "Hand", "Parent bone for attachments");
    ASSERT_NE(parent, nullptr);
    EXPECT_FALSE(parent->enabled);  // a bone has no parent to choose
    ASSERT_EQ(parent->options.size(), 4u);

    // Shape 3 becomes an attachment: the third offered name is shape 2, the
    // fourth is shape 4 (the shape itself is not offered).
    edit(s, rows, "Hand", "Type", "Attachment");
    EXPECT_TRUE(shapeRow(rows, "Hand", "Parent bone for attachments")->enabled);
    EXPECT_EQ(s.parentChoices[3], -1);
    edit(s, rows, "Hand", "Parent bone for attachments", "Head");
    EXPECT_EQ(s.map.shapes[3].parent, 2);
    edit(s, rows, "Hand", "Parent bone for attachments", "Foot");
    EXPECT_EQ(s.map.shapes[3].parent, 4);

    // An attachment is offered to nobody.
    const ToolParam* spineParent = shapeRow(rows, "Spine", "Parent bone for attachments");
    std::vector<std::string> offered(spineParent->options.begin(), spineParent->options.end());
    EXPECT_EQ(offered, (std::vector<std::string>{"Hips", "Head", "Foot"}));

    // Back to a bone: the parent goes with the type.
    edit(s, rows, "Hand", "Type", "Bone");
    EXPECT_EQ(s.map.shapes[3].parent, -1);
    EXPECT_EQ(s.parentChoices[3], -1);
}

TEST(BonemapTool, ABoneTurnedAttachmentLosesNothingOnSave)
{
    BonemapSettings s = fiveBones();
    ToolParamList rows;
    bonemapTool().describe(s, rows);
    edit(s, rows, "Hand", "Type", "Attachment");
    edit(s, rows, "Hand", "Parent bone for attachments", "Foot");  // Hand hangs on Foot (index 4)
    edit(s, rows, "Head", "Type", "Attachment");
    edit(s, rows, "Head", "Parent bone for attachments", "Hips");
    // Foot, which carries Hand, becomes an attachment of Spine.
    edit(s, rows, "Foot", "Type", "Attachment");
    edit(s, rows, "Foot", "Parent bone for attachments", "Spine");
    EXPECT_EQ(s.map.shapes[3].parent, -1);  // Hand no longer hangs on an attachment
    EXPECT_EQ(s.map.shapes[2].parent, 0);   // Head still on Hips, its choice renumbered
    EXPECT_EQ(s.parentChoices[2], 0);

    TempDir dir;
    s.output = dir.file("map.xml").c_str();
    ToolResult result;
    ASSERT_TRUE(bonemapTool().actions[0].run(s, result, nullptr));
    BoneMap back;
    ASSERT_EQ(readBoneMap(s.output.c_str(), back), kBoneMapRead);
    EXPECT_EQ(back.shapes.count(), 5);
}

TEST(BonemapTool, LoadingFillsTheShapeRowsOrSaysWhy)
{
    TempDir dir;
    BoneMap map;
    BoneMapShape hand, sword;
    hand.shapeName = "Hand";
    hand.rigName = "RightHand";
    sword.shapeName = "Sword";
    sword.parent = 0;
    sword.offset = TVec3(0, 0, 2);
    map.shapes.add(hand);
    map.shapes.add(sword);
    map.globalOffset = TVec3(1, 2, 3);
    std::string path = dir.file("in.xml");
    ASSERT_TRUE(writeBoneMap(map, path.c_str()));

    BonemapSettings s;
    s.tposeFile = "old.vox";
    s.bonemapFile = path.c_str();
    ToolParamList rows;
    bonemapTool().describe(s, rows);
    ASSERT_TRUE(bonemapTool().changed(s, rows[rows.rowOf(&s.bonemapFile)]));
    EXPECT_TRUE(s.tposeFile.isEmpty());
    EXPECT_EQ(s.map.globalOffset, TVec3(1, 2, 3));
    ASSERT_EQ(s.types.count(), 2);
    EXPECT_EQ(s.types[1], kBonemapAttachment);
    EXPECT_EQ(s.parentChoices[1], 0);
    EXPECT_FALSE(s.readMessagePending);
    rows.clear();
    bonemapTool().describe(s, rows);
    const ToolParam* type = shapeRow(rows, "Sword", "Type");
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(paramValueText(*type).c_str(), "Attachment");
    EXPECT_STREQ(paramValueText(*shapeRow(rows, "Sword", "Parent bone for attachments")).c_str(), "Hand");

    // A file that does not read empties the list and asks for the message.
    s.bonemapFile = dir.file("missing.xml").c_str();
    bonemapTool().changed(s, rows[rows.rowOf(&s.bonemapFile)]);
    EXPECT_EQ(s.map.shapes.count(), 0);
    EXPECT_EQ(s.map.globalOffset, TVec3());
    EXPECT_TRUE(s.readMessagePending);
    EXPECT_STREQ(s.loadError.c_str(), "xml file not found or corrupt");
    // and Save does not replace a good file with an empty one
    s.output = path.c_str();
    ToolResult result;
    EXPECT_FALSE(bonemapTool().actions[0].run(s, result, nullptr));
    EXPECT_NE(textOf(path).find("Sword"), std::string::npos);
}
