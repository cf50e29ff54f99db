// The main window: its tabs, title, size limits and remembered placement.
#include "GuiTestSupport.h"
#include "TestSupport.h"

#include "app/gui/QuarrowAppDlg.h"
#include "app/gui/ToolPage.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>
#include <wx/notebook.h>

#include <algorithm>
#include <memory>

namespace
{
// Uses only the given local file and no global one, so the settings stay in the test's own
// directory.
std::unique_ptr<wxFileConfig> tempConfig(const std::string& path)
{
    return std::unique_ptr<wxFileConfig>(
        new wxFileConfig("Quarrow", "Hollowfen", wxString::FromUTF8(path), wxString(), wxCONFIG_USE_LOCAL_FILE));
}

// A forced close cannot be vetoed. wxWidgets deletes top-level windows at idle time, so the pump
// has to run before the config and dialogs the window was given go out of scope.
void close(CQuarrowAppDlg* window)
{
    window->Close(true);
    pumpEvents();
}
}  // namespace

TEST(MainWindow, TabsFollowTheToolOrderAndEndWithAbout)
{
    // Every tab the program can have, in order; only described tools appear.
    const char* const order[] = {"Terrain",     "Heightmap", "ground.lua",   "Model",     "Animation",
                                 "Texture",     "Rescale",   "Compression",  "Palette",   "Connectivity",
                                 "Optimization", "Hull",     "View/Info",    "Fbx",       "Bonemap",
                                 "Anim bin<->xml"};
    TempDir dir;
    auto config = tempConfig(dir.file("q.ini"));
    FakeDialogs dialogs;
    auto* window = new CQuarrowAppDlg(config.get(), &dialogs);
    wxNotebook* tabs = window->notebook();
    std::vector<std::string> labels;
    for (size_t i = 0; i < tabs->GetPageCount(); ++i)
        labels.push_back(tabs->GetPageText(i).utf8_string());
    // Puts the registered tools in the order of the list above. With only Hull and Terrain
    // registered this gives Terrain, Hull, About: three labels for two tools. A tool whose title
    // is not in the list makes the checks below fail.
    std::vector<std::string> expected;
    for (const char* title : order)
        for (const ToolDescription* tool : toolRegistry())
            if (title == std::string(tool->title))
                expected.push_back(title);
    expected.push_back("About");
    EXPECT_EQ(labels, expected);
    EXPECT_EQ(labels.size(), toolRegistry().size() + 1);
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Compression"), labels.end());

    // Switching keeps every page alive with its values.
    CToolPage* compression = window->toolPage("compression");
    ASSERT_NE(compression, nullptr);
    int index = tabs->FindPage(compression);
    ASSERT_GE(index, 0);
    // Leaves the tab first so that the next call is a real switch. Page 1 exists even when the
    // index is 0, because About follows the tools.
    tabs->SetSelection(index == 0 ? 1 : 0);
    tabs->SetSelection((size_t)index);
    EXPECT_EQ(tabs->GetCurrentPage(), compression);

    EXPECT_EQ(window->GetTitle(), wxString::Format("Quarrow (v%d.%d.%d)", QUARROW_VERSION_MAJOR,
                                                   QUARROW_VERSION_MINOR, QUARROW_VERSION_PATCH));
    close(window);
}

TEST(MainWindow, FirstStartSizeLimitsAndPlacementRoundTrip)
{
    TempDir dir;
    const std::string file = dir.file("q.ini");
    FakeDialogs dialogs;
    {
        auto config = tempConfig(file);
        auto* window = new CQuarrowAppDlg(config.get(), &dialogs);
        window->Show();
        pumpEvents();
        EXPECT_EQ(window->GetSize(), wxSize(734, 1056));
        EXPECT_EQ(window->GetMinSize(), wxSize(495, 483));
        EXPECT_EQ(window->GetMaxSize(), wxSize(1200, 1400));
        // Outside the limits the window keeps to them.
        window->SetSize(200, 200);
        pumpEvents();
        EXPECT_EQ(window->GetSize(), wxSize(495, 483));
        window->SetSize(1800, 1800);
        pumpEvents();
        EXPECT_EQ(window->GetSize(), wxSize(1200, 1400));

        // Both sides lie within the limits and differ from the first-start 734 by 1056, so the
        // second window matches only if it takes up the stored placement.
        window->SetSize(60, 40, 800, 700);
        pumpEvents();
        close(window);  // stores the placement
    }
    {
        // The first config was destroyed at the end of its block, which wrote its changes out;
        // this one reads them back from the file.
        auto config = tempConfig(file);
        wxString stored;
        EXPECT_TRUE(config->Read("/General/WndPos", &stored));
        auto* window = new CQuarrowAppDlg(config.get(), &dialogs);
        window->Show();
        pumpEvents();
        EXPECT_EQ(window->GetSize(), wxSize(800, 700)) << stored;
        EXPECT_EQ(window->GetPosition(), wxPoint(60, 40)) << stored;
        close(window);
    }
}

TEST(MainWindow, UnreadablePlacementFallsBackToFirstStart)
{
    TempDir dir;
    auto config = tempConfig(dir.file("q.ini"));
    // Must be in place before the window is built: the size is checked straight after
    // construction, with no Show or pump between.
    config->Write("/General/WndPos", "garbage");
    FakeDialogs dialogs;
    auto* window = new CQuarrowAppDlg(config.get(), &dialogs);
    EXPECT_EQ(window->GetSize(), wxSize(734, 1056));
    // Unlike the close helper, Destroy sends no close event; the pump then carries out the
    // deferred deletion while config and dialogs still exist.
    window->Destroy();
    pumpEvents();
}
