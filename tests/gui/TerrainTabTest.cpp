// The Terrain tab in the window: "Export...", "Import..." and "Reset UI"
// through their buttons, and the warning for a fill on an open mesh.
#include "GuiTestSupport.h"

#include "app/gui/ToolPage.h"
#include "app/tools/TerrainTool.h"
#include "core/TPath.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>

#include <cstdio>

namespace
{
void press(CToolPage* page, const char* label)
{
    auto* button = dynamic_cast<wxButton*>(wxWindow::FindWindowByLabel(label, page));
    ASSERT_NE(button, nullptr) << label;
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
    pumpEvents();
}
}  // namespace

TEST(TerrainTab, ExportImportAndResetThroughTheButtons)
{
    TempDir dir;
    FakeDialogs dialogs;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "terrain", wxDefaultPosition, wxSize(500, 700));
    CToolPage* page = createToolPage(frame, terrainTool(), dialogs);
    frame->Show();
    pumpEvents();
    auto& r = static_cast<TerrainToolRecord&>(page->settings());
    // The rows the window shows are the tab's; the command line's settings
    // file rows are not among them.
    EXPECT_EQ(page->items().findByField(&r.settingsFile), nullptr);
    ASSERT_NE(page->items().findByLabel("Size", "X"), nullptr);

    page->items().findByLabel("Size", "X")->commit(wxVariant(77L));
    page->items().findByLabel("Bedrock generation", "Fill types")->commit(wxVariant(2L));  // RasterFill
    pumpEvents();
    ASSERT_EQ(r.s.sizeX, 77);

    // Another extension is refused with the pickers' message; .xml is written.
    dialogs.filePicks.push_back(onePath(dir.file("t.txt")));
    press(page, "Export...");
    ASSERT_EQ(dialogs.texts(), std::vector<std::string>{"Invalid filename extension"});
    EXPECT_FALSE(fileExists(dir.file("t.txt").c_str()));
    dialogs.filePicks.push_back(onePath(dir.file("t.xml")));
    press(page, "Export...");
    ASSERT_TRUE(fileExists(dir.file("t.xml").c_str()));
    EXPECT_EQ(dialogs.fileRequests.back().defaultExt, "xml");

    press(page, "Reset UI");
    EXPECT_EQ(r.s.sizeX, 0);
    EXPECT_EQ(page->items().findByLabel("Size", "X")->gridProperty()->GetValueAsString(), "0");
    EXPECT_EQ(r.s.fillType(), kTerrainFillFlood);

    dialogs.filePicks.push_back(onePath(dir.file("t.xml")));
    press(page, "Import...");
    EXPECT_EQ(r.s.sizeX, 77);
    EXPECT_EQ(r.s.fillType(), kTerrainFillRaster);
    EXPECT_EQ(page->items().findByLabel("Bedrock generation", "Fill types")->gridProperty()->GetValueAsString(),
              "RasterFill");

    // A newer file: the tab shows the defaults it was reset to, silently.
    FILE* f = fopen(dir.file("v4.xml").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("<quarrow version=\"4\"><misc iterations=\"5\"/></quarrow>", f);
    fclose(f);
    dialogs.filePicks.push_back(onePath(dir.file("v4.xml")));
    press(page, "Import...");
    EXPECT_EQ(r.s.sizeX, 0);
    EXPECT_EQ(r.s.paletteIterations, 32);
    EXPECT_EQ(dialogs.boxes.size(), 1u);

    // FloodFill on a mesh that is not closed: the warning, once.
    f = fopen(dir.file("open.obj").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1\n", f);
    fclose(f);
    page->items().findByLabel("Input mesh", "Input file")->commit(wxVariant(wxString(dir.file("open.obj"))));
    pumpEvents();
    page->items().findByLabel("Bedrock generation", "Fill types")->commit(wxVariant(0L));
    pumpEvents();
    page->items().findByLabel("Bedrock generation", "Fill types")->commit(wxVariant(1L));
    pumpEvents();
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].text, "Mesh is not manifold, flood-filling will not work properly!");
    EXPECT_EQ(r.sizeText, "X=10, Y=0, Z=10");  // Y up in the file, swapped
    frame->Destroy();
    pumpEvents();
}
