// The Animation tab in the window: "Export...", "Reset UI", "Import..." and
// "Clear Anims" through their buttons, and the box of a T-pose mesh file
// without a skinned mesh.
#include "GuiTestSupport.h"

#include "app/gui/ToolPage.h"
#include "app/tools/AnimationTool.h"
#include "core/TPath.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <wx/frame.h>


// One tool page is taken through a round trip: values are entered, exported to a.xml, wiped by a
// reset and read back, and each step starts from the state the one before it left. FakeDialogs
// stands in for the file pickers and message boxes, so a pick is queued before its button is
// pressed and the recorded texts are read afterwards. The reference t is the page's own settings
// object, which lets the checks compare the stored data with the rows that show it.
TEST(AnimationTab, ButtonsExportResetImportAndClear)
{
    TempDir dir;
    FakeDialogs dialogs;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "animation", wxDefaultPosition, wxSize(500, 700));
    CToolPage* page = createToolPage(frame, animationTool(), dialogs);
    frame->Show();
    pumpEvents();
    auto& t = static_cast<AnimationToolSettings&>(page->settings());
    // The command line's rows are not in the window.
    EXPECT_EQ(page->items().findByField(&t.settingsPath), nullptr);
    EXPECT_EQ(page->items().findByField(&t.exportSettingsPath), nullptr);

    page->items().findByLabel("Options", "Name")->commit(wxVariant(wxString("hero")));
    pumpEvents();
    // This adds to the settings directly, not through a row, so rebuildRows() must follow before
    // the "walk" group, named after walk.fbx, can be found.
    t.s.sequences.add(makeAnimationSequence(t.s, dir.file("walk.fbx").c_str()));
    page->rebuildRows();
    pumpEvents();
    ASSERT_NE(page->items().findByLabel("walk", "Sampling rate"), nullptr);

    dialogs.filePicks.push_back(onePath(dir.file("a.txt")));
    ASSERT_TRUE(pressButton(page, "Export..."));
    ASSERT_EQ(dialogs.texts(), std::vector<std::string>{"Invalid filename extension"});
    dialogs.filePicks.push_back(onePath(dir.file("a.xml")));
    ASSERT_TRUE(pressButton(page, "Export..."));
    ASSERT_TRUE(fileExists(dir.file("a.xml").c_str()));

    ASSERT_TRUE(pressButton(page, "Reset UI"));
    EXPECT_TRUE(t.s.name.isEmpty());
    EXPECT_TRUE(t.s.sequences.isEmpty());

    dialogs.filePicks.push_back(onePath(dir.file("a.xml")));
    ASSERT_TRUE(pressButton(page, "Import..."));
    EXPECT_EQ(t.s.name, TString("hero"));
    ASSERT_EQ(t.s.sequences.count(), 1);
    EXPECT_EQ(page->items().findByLabel("Options", "Name")->gridProperty()->GetValueAsString(), "hero");
    EXPECT_NE(page->items().findByLabel("walk", "Sampling rate"), nullptr);

    ASSERT_TRUE(pressButton(page, "Clear Anims"));
    EXPECT_TRUE(t.s.sequences.isEmpty());
    EXPECT_EQ(page->items().findByLabel("walk", "Sampling rate"), nullptr);
    EXPECT_EQ(t.sequencesTitle, TString("Sequences(0)"));

    // A rig without a skinned mesh as T-pose mesh: the tab's box.
    size_t boxes = dialogs.boxes.size();
    std::string rig = testDataPath("character/rig_anim_yup.fbx");
    page->items().findByLabel("2. Input - generate from mesh", "T-Pose mesh file")
        ->commit(wxVariant(wxString(rig)));
    pumpEvents();
    // Compared with the count taken just before, because the extension message from the export
    // step has already been recorded.
    ASSERT_EQ(dialogs.boxes.size(), boxes + 1);
    EXPECT_EQ(dialogs.boxes.back().text, "File is missing valid skinned mesh");
    frame->Destroy();
    pumpEvents();
}
