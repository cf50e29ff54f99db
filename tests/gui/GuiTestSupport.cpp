/*
 * Plays the user's part in a GUI test: message boxes and the file and folder pickers take their
 * replies from scripted queues, each reply used once, and an empty picker queue acts as a cancel.
 * A test queues replies, triggers the action through a button or property, pumps events by hand
 * and then reads what was recorded.
 */
#include "GuiTestSupport.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/thread.h>

int FakeDialogs::messageBox(wxWindow*, const wxString& text, int kind)
{
    Box box{text, kind, wxThread::IsMain()};
    boxes.push_back(box);
    // Runs after the box is recorded but before its answer is taken, so the callback can still
    // queue the answer for this very box.
    if (onBox)
        onBox(box);
    if (answers.empty())
        return 0;
    int answer = answers.front();
    answers.pop_front();
    return answer;
}

bool FakeDialogs::pickFiles(wxWindow*, const FilePickRequest& request, wxArrayString& paths)
{
    fileRequests.push_back(request);
    if (filePicks.empty())
        return false;
    paths = filePicks.front();
    filePicks.pop_front();
    return true;
}

bool FakeDialogs::pickFolder(wxWindow*, const wxString&, wxString& path)
{
    if (folderPicks.empty())
        return false;
    path = folderPicks.front();
    folderPicks.pop_front();
    return true;
}

bool FakeDialogs::pickColour(wxWindow*, const wxColour&, wxColour&)
{
    return false;
}

std::vector<std::string> FakeDialogs::texts() const
{
    std::vector<std::string> out;
    for (const Box& b : boxes)
        out.push_back(b.text.utf8_string());
    return out;
}

void pumpEvents()
{
    // Outside a modal dialog no loop runs in a test; without one the X
    // events (mapping, painting, sizes) would never be handled.
    wxEventLoopGuarantor loopIfNeeded;
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    // Handling events or idle work can queue further events; later rounds pick those up, and the
    // fixed count stops idle work from extending the loop.
    for (int i = 0; i < 5; ++i)
    {
        wxTheApp->ProcessPendingEvents();
        while (loop->Pending())
            loop->Dispatch();
        loop->ProcessIdle();
    }
}

wxArrayString onePath(const wxString& path)
{
    wxArrayString paths;
    paths.push_back(path);
    return paths;
}

bool pressButton(wxWindow* parent, const char* label)
{
    auto* button = dynamic_cast<wxButton*>(wxWindow::FindWindowByLabel(label, parent));
    if (!button)
        return false;
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
    pumpEvents();
    return true;
}
