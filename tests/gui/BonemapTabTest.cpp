// The Bonemap tab in the window: shape sub-groups from the chosen file, the
// parent row usable only for attachments, the message for an unreadable file;
// and the silent "Anim bin<->xml" tab.
#include "GuiTestSupport.h"

#include "app/gui/ToolPage.h"
#include "app/tools/AnimConvertTool.h"
#include "app/tools/BonemapTool.h"
#include "character/AnimationFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/propgrid/manager.h>

// Both tests write a small input file into a temporary folder, give it to a tool page and check
// the settings or output together with the recorded message boxes. The Bonemap test goes through
// the rows: committing a value changes the map, and the rows are then looked up by shape name. The
// conversion test fills the file list directly and calls the action without a button, so its
// result code can be checked.
TEST(BonemapTab, ShapeGroupsFollowTheChosenFile)
{
    TempDir dir;
    BoneMap map;
    for (const char* name : {"Hips", "Hand", "Sword"})
    {
        BoneMapShape s;
        s.shapeName = name;
        map.shapes.add(s);
    }
    // Parents are indices into shapes: 1 is Hand, so Sword (index 2) hangs on Hand, and its parent
    // row must later read "Hand".
    map.shapes[2].parent = 1;
    std::string path = dir.file("map.xml");
    ASSERT_TRUE(writeBoneMap(map, path.c_str()));

    FakeDialogs dialogs;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bonemap", wxDefaultPosition, wxSize(500, 700));
    CToolPage* page = createToolPage(frame, bonemapTool(), dialogs);
    frame->Show();
    pumpEvents();
    auto& s = static_cast<BonemapSettings&>(page->settings());

    page->items().findByLabel("Input", "From bonemap file")->commit(wxVariant(wxString(path)));
    pumpEvents();
    ASSERT_EQ(s.map.shapes.count(), 3);
    WPropertyItem* handParent = page->items().findByLabel("Hand", "Parent bone for attachments");
    WPropertyItem* swordParent = page->items().findByLabel("Sword", "Parent bone for attachments");
    ASSERT_NE(handParent, nullptr);
    ASSERT_NE(swordParent, nullptr);
    EXPECT_FALSE(handParent->gridProperty()->IsEnabled());
    EXPECT_TRUE(swordParent->gridProperty()->IsEnabled());
    EXPECT_EQ(swordParent->gridProperty()->GetValueAsString(), "Hand");
    EXPECT_TRUE(dialogs.boxes.empty());

    // Hand becomes an attachment: Sword is freed, and its parent row offers Hips only.
    page->items().findByLabel("Hand", "Type")->commit(wxVariant(1L));
    pumpEvents();
    // Hand was Sword's parent (index 1). An attachment can't be a parent here, so the link falls
    // back to -1, meaning none.
    EXPECT_EQ(s.map.shapes[2].parent, -1);
    // Looked up again instead of reusing handParent, since an edit may rebuild the rows and leave
    // the old pointer dangling.
    EXPECT_TRUE(page->items().findByLabel("Hand", "Parent bone for attachments")->gridProperty()->IsEnabled());

    page->items().findByLabel("Input", "From bonemap file")->commit(wxVariant(wxString(dir.file("missing.xml"))));
    pumpEvents();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "xml file not found or corrupt");
    EXPECT_EQ(page->items().findByLabel("Shapes", "Hips"), nullptr);
    // A failed load must not leave the previous three shapes behind, neither in the rows nor in
    // the map.
    EXPECT_EQ(s.map.shapes.count(), 0);
    frame->Destroy();
    pumpEvents();
}

TEST(BonemapTab, AnimTabConvertsSilently)
{
    TempDir dir;
    VoxCharacter c;
    VoxBone b;
    b.name = "Hips";
    c.skeleton.bones.add(b);
    std::string xml = dir.file("walk.xml");
    ASSERT_TRUE(writeAnimationXml(c, xml.c_str(), 1));

    FakeDialogs dialogs;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "anim", wxDefaultPosition, wxSize(500, 400));
    CToolPage* page = createToolPage(frame, animConvertTool(), dialogs);
    frame->Show();
    pumpEvents();
    auto& s = static_cast<AnimConvertSettings&>(page->settings());
    s.files.add(TString(xml.c_str()));
    // The missing file comes after the good one: the job as a whole reports failure, yet walk.bin
    // must still have been written beside walk.xml.
    s.files.add(TString(dir.file("missing.bin").c_str()));
    EXPECT_EQ(page->runAction(0), kJobFailed);  // the missing file
    VoxCharacter back;
    EXPECT_TRUE(readAnimationBinary(back, dir.file("walk.bin").c_str()));
    EXPECT_STREQ(back.skeleton.bones[0].name.c_str(), "Hips");
    EXPECT_TRUE(dialogs.boxes.empty());  // the tab says nothing, as before
    // Destroy() only schedules a top-level window for deletion; pumping events lets that happen
    // while dialogs, which the page was given, still exists.
    frame->Destroy();
    pumpEvents();
}
