// The main window: one notebook tab per described tool, in the registry's
// order, then "About". Its placement is kept in the per-user settings
// ("General"/"WndPos") and restored at the next start. The first size and a
// restored placement are fitted into the work area of the display, and the
// tab strip scrolls when the tabs are wider than the window.
#pragma once

#include <wx/frame.h>

#include <vector>

class CToolPage;
class IUserDialogs;
class wxConfigBase;
class wxNotebook;

class CQuarrowAppDlg : public wxFrame
{
public:
    // config: where the placement lives (null: the application's wxConfig).
    // dialogs: the boxes and pickers (null: the real ones).
    explicit CQuarrowAppDlg(wxConfigBase* config = nullptr, IUserDialogs* dialogs = nullptr);

    wxNotebook* notebook() const { return notebook_; }
    const std::vector<CToolPage*>& toolPages() const { return pages_; }
    // The page of a tool by its command-line name, null when it has none.
    CToolPage* toolPage(const char* name) const;

    // Writes the placement unless the window is minimised.
    void savePlacement();
    // Applies the stored placement; false when none was stored or it
    // cannot be read (the window then keeps its first-start size).
    bool restorePlacement();

    static const wxSize kFirstSize;
    static const wxSize kMinSize;
    static const wxSize kMaxSize;

private:
    void onClose(wxCloseEvent& event);
    void onPlaced(wxEvent& event);
    wxConfigBase* config() const;

    wxConfigBase* config_;
    wxNotebook* notebook_;
    std::vector<CToolPage*> pages_;
    wxRect normalRect_;
};

// "Quarrow (v%i.%i.%i)" with the build's version.
wxString mainWindowTitle();
// The About tab's text.
extern const char* const kAboutText;
