// The generic tab page: rows described again when the tool's changed hook
// asks, and the page a description's hook names.
#include "DynamicRowsTool.h"
#include "GuiTestSupport.h"

#include "app/gui/ToolPage.h"
#include "app/gui/ViewInfoPage.h"
#include "app/tools/ViewInfoTool.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/propgrid/manager.h>

TEST(ToolPage, RowsFollowTheValueThatMakesThem)
{
    FakeDialogs dialogs;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "page", wxDefaultPosition, wxSize(500, 600));
    CToolPage* page = createToolPage(frame, kMeshTool, dialogs);
    frame->Show();
    pumpEvents();
    auto& s = static_cast<MeshSettings&>(page->settings());

    // The level row is selected when the mesh changes; it stays selected.
    page->selectItem(*page->items().findByLabel("", "Level"));
    page->items().findByLabel("Input", "Mesh")->commit(wxVariant("3"));
    pumpEvents();
    ASSERT_EQ(s.materials.size(), 3u);
    WPropertyItem* third = page->items().findByLabel("Materials", "Material 3");
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(page->items().findByLabel("Materials", "Material 4"), nullptr);
    EXPECT_EQ(page->grid()->GetSelection()->GetLabel(), "Level");

    // The new rows are bound to the new fields.
    third->commit(wxVariant("red"));
    EXPECT_STREQ(s.materials[2].c_str(), "red");
    page->items().findByLabel("Input", "Mesh")->commit(wxVariant("1"));
    pumpEvents();
    EXPECT_EQ(page->items().findByLabel("Materials", "Material 2"), nullptr);
    EXPECT_NE(page->items().findByLabel("Materials", "Material 1"), nullptr);
    EXPECT_EQ(page->grid()->GetPropertyByLabel("Material 2"), nullptr);
    frame->Destroy();
    pumpEvents();
}

TEST(ToolPage, DescriptionHookChoosesThePage)
{
    FakeDialogs dialogs;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "page", wxDefaultPosition, wxSize(500, 600));
    EXPECT_NE(dynamic_cast<CViewInfoPage*>(createToolPage(frame, viewInfoTool(), dialogs)), nullptr);
    EXPECT_EQ(dynamic_cast<CViewInfoPage*>(createToolPage(frame, kMeshTool, dialogs)), nullptr);
    frame->Destroy();
    pumpEvents();
}
