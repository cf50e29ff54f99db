// The main window on small screens: run under screens of 1366 x 768 and
// 1280 x 720 (see CMakeLists.txt). The window, the tab strip and every
// page's buttons lie on the screen, every one of seventeen tabs can be
// reached in the strip, and a stored placement from a larger screen comes
// back inside this one.
#include "GuiTestSupport.h"
#include "TestSupport.h"

#include "app/gui/QuarrowAppDlg.h"
#include "app/gui/ToolPage.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/fileconf.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/utils.h>

#include <memory>

namespace
{
std::unique_ptr<wxFileConfig> tempConfig(const std::string& path)
{
    return std::unique_ptr<wxFileConfig>(
        new wxFileConfig("Quarrow", "Hollowfen", wxString::FromUTF8(path), wxString(), wxCONFIG_USE_LOCAL_FILE));
}

std::string text(const wxRect& r)
{
    return wxString::Format("%d,%d %dx%d", r.x, r.y, r.width, r.height).utf8_string();
}

// Whether the strip shows the tab's label somewhere along its top rows,
// once the strip has scrolled (it may take a few frames).
bool tabLabelShown(wxNotebook* tabs, int page)
{
    for (int attempt = 0; attempt < 40; ++attempt)
    {
        pumpEvents();
        wxSize size = tabs->GetSize();
        for (int y = 2; y < 48 && y < size.y; y += 3)
            for (int x = 2; x < size.x; x += 3)
                if (tabs->HitTest(wxPoint(x, y)) == page)
                    return true;
        wxMilliSleep(25);
    }
    return false;
}
}  // namespace

TEST(ScreenFit, WindowTabsAndButtonsLieOnTheScreen)
{
    const wxRect screen = wxDisplay(0u).GetClientArea();
    TempDir dir;
    auto config = tempConfig(dir.file("q.ini"));
    FakeDialogs dialogs;
    auto* window = new CQuarrowAppDlg(config.get(), &dialogs);
    // As many tabs as the whole program has, the longest label last.
    wxNotebook* tabs = window->notebook();
    const char* const more[] = {"Terrain", "Heightmap", "ground.lua", "Animation", "Texture",  "Rescale",
                                "Palette", "Connectivity", "Hull", "Fbx", "Bonemap", "Anim bin<->xml"};
    for (const char* label : more)
        if (tabs->GetPageCount() < 17)
        {
            bool present = false;
            for (size_t i = 0; i < tabs->GetPageCount(); ++i)
                present = present || tabs->GetPageText(i) == label;
            if (!present)
                tabs->AddPage(new wxPanel(tabs), label);
        }
    EXPECT_EQ(tabs->GetPageCount(), 17u);
    window->Show();
    pumpEvents();
    EXPECT_TRUE(screen.Contains(window->GetScreenRect())) << text(window->GetScreenRect()) << " on " << text(screen);
    EXPECT_TRUE(screen.Contains(tabs->GetScreenRect())) << text(tabs->GetScreenRect());
    // The icon, large and small.
    EXPECT_GE(window->GetIcons().GetIconCount(), 2u);

    for (size_t i = 0; i < tabs->GetPageCount(); ++i)
    {
        tabs->SetSelection(i);
        pumpEvents();
        EXPECT_TRUE(tabLabelShown(tabs, (int)i)) << tabs->GetPageText(i);
        auto* page = dynamic_cast<CToolPage*>(tabs->GetPage(i));
        if (!page)
            continue;
        for (size_t b = 0; b < page->tool().actions.size(); ++b)
        {
            wxButton* button = page->button((int)b);
            EXPECT_TRUE(button->IsShownOnScreen()) << button->GetLabel();
            EXPECT_TRUE(screen.Contains(button->GetScreenRect()))
                << button->GetLabel() << " at " << text(button->GetScreenRect());
        }
    }
    window->Close(true);
    pumpEvents();
}

TEST(ScreenFit, PlacementFromALargerScreenComesBackInside)
{
    const wxRect screen = wxDisplay(0u).GetClientArea();
    TempDir dir;
    FakeDialogs dialogs;
    for (const char* stored : {"100,-288,734,1056,0", "900,500,1200,1400,0", "-5000,-5000,800,600,0"})
    {
        auto config = tempConfig(dir.file("q.ini"));
        config->Write("/General/WndPos", stored);
        auto* window = new CQuarrowAppDlg(config.get(), &dialogs);
        window->Show();
        pumpEvents();
        EXPECT_TRUE(screen.Contains(window->GetScreenRect())) << stored << ": " << text(window->GetScreenRect());
        window->Destroy();
        pumpEvents();
    }
}
