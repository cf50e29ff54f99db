// A toolkit started in the test process and boxes that answer themselves.
#pragma once

#include "app/gui/UserDialogs.h"

#include <wx/string.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

class wxWindow;

// Answers every box and picker from scripts and records what was asked.
class FakeDialogs : public IUserDialogs
{
public:
    struct Box
    {
        wxString text;
        int kind;
        bool onMainThread;
    };
    std::vector<Box> boxes;
    std::deque<int> answers;               // ask answers in turn; OK when empty
    std::deque<wxArrayString> filePicks;   // a pick with no entry is a cancel
    std::deque<wxString> folderPicks;
    std::vector<FilePickRequest> fileRequests;
    // Runs inside every message box, on the thread that shows it.
    std::function<void(const Box&)> onBox;

    int messageBox(wxWindow* parent, const wxString& text, int kind) override;
    bool pickFiles(wxWindow* parent, const FilePickRequest& request, wxArrayString& paths) override;
    bool pickFolder(wxWindow* parent, const wxString& current, wxString& path) override;
    bool pickColour(wxWindow* parent, const wxColour& current, wxColour& colour) override;

    std::vector<std::string> texts() const;
};

// A picker's answer of one path.
wxArrayString onePath(const wxString& path);

// Lets pending events and idle work run, as the main loop would.
void pumpEvents();
// Clicks the button with that label inside parent, as a person does, then
// runs the events; false when there is no such button.
bool pressButton(wxWindow* parent, const char* label);
