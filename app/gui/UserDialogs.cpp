/*
 * Puts the program's questions and its file, folder and colour picks to the person through the
 * toolkit's modal dialogs. One object without state serves every caller: each call opens its
 * dialog, blocks until it closes and translates the toolkit's result into the interface's own
 * answer codes or a bool. The pickers touch their output argument only after the dialog was
 * accepted.
 */
#include "app/gui/UserDialogs.h"

#include "core/VoxFeedback.h"

#include <wx/colordlg.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>

namespace
{
class SystemDialogs : public IUserDialogs
{
public:
    int messageBox(wxWindow* parent, const wxString& text, int kind) override
    {
        long style = wxOK;
        if (kind == kAskYesNo)
            style = wxYES_NO;
        else if (kind == kAskOkCancel)
            style = wxOK | wxCANCEL;
        else if (kind == kAskYesNoCancel)
            style = wxYES_NO | wxCANCEL;
        switch (wxMessageBox(text, "Quarrow", style | wxCENTRE, parent))
        {
        case wxYES:
            return kAnswerYes;
        case wxNO:
            return kAnswerNo;
        case wxCANCEL:
            return kAnswerCancel;
        default:
            return kAnswerOk;
        }
    }

    bool pickFiles(wxWindow* parent, const FilePickRequest& r, wxArrayString& paths) override
    {
        long style = r.save ? wxFD_SAVE | wxFD_OVERWRITE_PROMPT : wxFD_OPEN;
        if (r.multiple)
            style |= wxFD_MULTIPLE;
        if (r.mustExist)
            style |= wxFD_FILE_MUST_EXIST;
        wxString folder, name;
        // Splits the current value so that the dialog opens where it lies: "/data/a.vox" gives the
        // folder "/data" and the name "a.vox". An empty value leaves both empty.
        if (!r.current.empty())
        {
            wxFileName file(r.current);
            folder = file.GetPath();
            name = file.GetFullName();
        }
        wxFileDialog dialog(parent, wxFileSelectorPromptStr, folder, name, r.wildcard, style);
        if (dialog.ShowModal() != wxID_OK)
            return false;
        paths.clear();
        if (r.multiple)
            dialog.GetPaths(paths);
        else
        {
            // With the default "vox", a typed "model" becomes "model.vox", while "model.txt" keeps
            // its own ending.
            wxString path = dialog.GetPath();
            // A name typed without extension gets the default one, as the
            // picker's filter suggests.
            if (!r.defaultExt.empty() && wxFileName(path).GetExt().empty())
                path += "." + r.defaultExt;
            paths.push_back(path);
        }
        return !paths.empty();
    }

    bool pickFolder(wxWindow* parent, const wxString& current, wxString& path) override
    {
        wxDirDialog dialog(parent, wxDirSelectorPromptStr, current);
        if (dialog.ShowModal() != wxID_OK)
            return false;
        path = dialog.GetPath();
        return true;
    }

    bool pickColour(wxWindow* parent, const wxColour& current, wxColour& colour) override
    {
        wxColourData data;
        data.SetColour(current);
        // On Windows this opens the dialog with its custom colour part unfolded; elsewhere it has
        // no effect.
        data.SetChooseFull(true);
        wxColourDialog dialog(parent, &data);
        if (dialog.ShowModal() != wxID_OK)
            return false;
        colour = dialog.GetColourData().GetColour();
        return true;
    }
};
}  // namespace

IUserDialogs& systemDialogs()
{
    // Built at the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static SystemDialogs dialogs;
    return dialogs;
}

wxString toolkitWildcard(const char* filter)
{
    wxString text = wxString::FromUTF8(filter ? filter : "");
    // Strips however many bars end the text, not just one pair; a null filter has already become
    // an empty string.
    while (text.EndsWith("|"))
        text.RemoveLast();
    return text;
}
