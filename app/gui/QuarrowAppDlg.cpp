#include "app/gui/QuarrowAppDlg.h"

#include "app/gui/AppIcon.h"
#include "app/gui/ToolPage.h"
#include "app/gui/UserDialogs.h"

#include <wx/config.h>
#include <wx/display.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cstring>

const wxSize CQuarrowAppDlg::kFirstSize(734, 1056);
const wxSize CQuarrowAppDlg::kMinSize(495, 483);
const wxSize CQuarrowAppDlg::kMaxSize(1200, 1400);

const char* const kAboutText =
    "Quarrow - voxel asset preparation toolbox\n"
    "\n"
    "Copyright (c) 2026 Hollowfen\n"
    "\n"
    "Permission is hereby granted, free of charge, to any person obtaining a copy of this software and "
    "associated documentation files (the \"Software\"), to deal in the Software without restriction, including "
    "without limitation the rights to use, copy, modify, merge, publish, distribute, sublicense, and/or sell "
    "copies of the Software, and to permit persons to whom the Software is furnished to do so, subject to the "
    "following conditions:\n"
    "\n"
    "The above copyright notice and this permission notice shall be included in all copies or substantial "
    "portions of the Software.\n"
    "\n"
    "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT "
    "LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO "
    "EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER "
    "IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE "
    "USE OR OTHER DEALINGS IN THE SOFTWARE.\n"
    "\n"
    "Built with wxWidgets, zlib, libpng, libjpeg, libtiff and rapidxml, each under its own licence.\n";

namespace
{
const char* const kPlacementGroup = "/General";
const char* const kPlacementKey = "WndPos";

// What a window may cover of the display holding point (the primary one when
// none does): the screen without panels and docks.
wxRect workAreaAt(const wxPoint& point)
{
    int index = wxDisplay::GetFromPoint(point);
    return wxDisplay(index == wxNOT_FOUND ? 0u : (unsigned)index).GetClientArea();
}

// rect shrunk to fit area and moved inside it.
wxRect fitInside(wxRect rect, const wxRect& area)
{
    rect.width = std::min(rect.width, area.width);
    rect.height = std::min(rect.height, area.height);
    rect.x = std::max(area.x, std::min(rect.x, area.x + area.width - rect.width));
    rect.y = std::max(area.y, std::min(rect.y, area.y + area.height - rect.height));
    return rect;
}
}  // namespace

wxString mainWindowTitle()
{
    return wxString::Format("Quarrow (v%i.%i.%i)", QUARROW_VERSION_MAJOR, QUARROW_VERSION_MINOR,
                            QUARROW_VERSION_PATCH);
}

CQuarrowAppDlg::CQuarrowAppDlg(wxConfigBase* config, IUserDialogs* dialogs)
    : wxFrame(nullptr, wxID_ANY, mainWindowTitle()), config_(config)
{
    IUserDialogs& boxes = dialogs ? *dialogs : systemDialogs();
    SetIcons(quarrowIcons());
    auto* panel = new wxPanel(this);
    notebook_ = new wxNotebook(panel, wxID_ANY);
    for (const ToolDescription* tool : toolRegistry())
    {
        CToolPage* page = createToolPage(notebook_, *tool, boxes);
        notebook_->AddPage(page, wxString::FromUTF8(tool->title));
        pages_.push_back(page);
    }
    auto* about = new wxPanel(notebook_);
    auto* text = new wxTextCtrl(about, wxID_ANY, wxString::FromUTF8(kAboutText), wxDefaultPosition, wxDefaultSize,
                                wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP | wxBORDER_NONE);
    text->SetMargins(FromDIP(8));
    auto* aboutSizer = new wxBoxSizer(wxVERTICAL);
    aboutSizer->Add(text, 1, wxEXPAND | wxALL, FromDIP(8));
    about->SetSizer(aboutSizer);
    notebook_->AddPage(about, "About");
    notebook_->SetSelection(0);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(notebook_, 1, wxEXPAND | wxALL, 4);
    panel->SetSizer(sizer);

    // A screen smaller than the smallest window still gets all of it.
    wxRect area = workAreaAt(wxPoint(0, 0));
    SetSizeHints(wxSize(std::min(kMinSize.x, area.width), std::min(kMinSize.y, area.height)), kMaxSize);
    if (!restorePlacement())
    {
        // The first size where the screen has room for it, centred.
        wxSize size(std::min(kFirstSize.x, area.width), std::min(kFirstSize.y, area.height));
        SetSize(wxRect(area.x + (area.width - size.x) / 2, area.y + (area.height - size.y) / 2, size.x, size.y));
    }
    // Pages start at a 20x20 default until the notebook first places them;
    // laid out at that size, their buttons and grids get negative sizes that
    // GTK complains about at start-up. Give them the notebook's size first.
    panel->Layout();
    for (size_t i = 0; i < notebook_->GetPageCount(); ++i)
        notebook_->GetPage(i)->SetSize(notebook_->GetClientSize());
    Bind(wxEVT_CLOSE_WINDOW, &CQuarrowAppDlg::onClose, this);
    Bind(wxEVT_SIZE, &CQuarrowAppDlg::onPlaced, this);
    Bind(wxEVT_MOVE, &CQuarrowAppDlg::onPlaced, this);
}

void CQuarrowAppDlg::onPlaced(wxEvent& event)
{
    event.Skip();
    if (!IsMaximized() && !IsIconized())
        normalRect_ = GetRect();
}

CToolPage* CQuarrowAppDlg::toolPage(const char* name) const
{
    for (CToolPage* page : pages_)
        if (!strcmp(page->tool().name, name))
            return page;
    return nullptr;
}

wxConfigBase* CQuarrowAppDlg::config() const
{
    return config_ ? config_ : wxConfigBase::Get();
}

void CQuarrowAppDlg::savePlacement()
{
    wxConfigBase* store = config();
    if (!store || IsIconized())
        return;
    // The normal rectangle, so that a maximised window comes back maximised
    // over the size it had before.
    bool maximized = IsMaximized();
    wxRect rect = maximized && !normalRect_.IsEmpty() ? normalRect_ : GetRect();
    store->SetPath(kPlacementGroup);
    store->Write(kPlacementKey,
                 wxString::Format("%d,%d,%d,%d,%d", rect.x, rect.y, rect.width, rect.height, maximized ? 1 : 0));
    store->SetPath("/");
    store->Flush();
}

bool CQuarrowAppDlg::restorePlacement()
{
    wxConfigBase* store = config();
    if (!store)
        return false;
    wxString text;
    store->SetPath(kPlacementGroup);
    bool found = store->Read(kPlacementKey, &text);
    store->SetPath("/");
    int x, y, w, h, maximized;
    if (!found || sscanf(text.utf8_str(), "%d,%d,%d,%d,%d", &x, &y, &w, &h, &maximized) != 5)
        return false;
    w = std::min(std::max(w, kMinSize.x), kMaxSize.x);
    h = std::min(std::max(h, kMinSize.y), kMaxSize.y);
    wxRect rect(x, y, w, h);
    // On the display that holds the middle of the stored rectangle (the
    // primary one when that screen is gone), and wholly inside its work area:
    // a smaller screen or a moved panel must not leave the tabs or the title
    // bar where nobody can reach them.
    wxRect area = workAreaAt(wxPoint(x + w / 2, y + h / 2));
    if (!area.Contains(wxPoint(x + w / 2, y + h / 2)))
        rect = rect.CentreIn(area);
    SetSize(fitInside(rect, area));
    if (maximized)
        Maximize();
    return true;
}

void CQuarrowAppDlg::onClose(wxCloseEvent& event)
{
    savePlacement();
    event.Skip();
}
