// The modal boxes and pickers the window shows, behind one interface so that
// tests can answer them without a person (and without blocking the run).
//
// Every call happens on the UI thread; the worker side reaches ask() through
// CFeedbackDialog, which marshals it here.
#pragma once

#include <wx/arrstr.h>
#include <wx/colour.h>
#include <wx/string.h>

class wxWindow;

struct FilePickRequest
{
    wxString wildcard;      // already in the toolkit's "text|pattern|..." form
    wxString defaultExt;    // without the dot; empty for none
    wxString current;       // the row's current value
    bool save = false;      // save dialog that asks before replacing
    bool multiple = false;  // several files at once
    bool mustExist = false;
};

class IUserDialogs
{
public:
    virtual ~IUserDialogs() = default;
    // kind and answer as VoxFeedback::ask: 1 Yes/No, 2 OK/Cancel,
    // 3 Yes/No/Cancel, else OK; 0 OK, 1 Yes, 2 No, 3 Cancel.
    virtual int messageBox(wxWindow* parent, const wxString& text, int kind) = 0;
    // False when the person cancelled; paths then stays untouched.
    virtual bool pickFiles(wxWindow* parent, const FilePickRequest& request, wxArrayString& paths) = 0;
    virtual bool pickFolder(wxWindow* parent, const wxString& current, wxString& path) = 0;
    virtual bool pickColour(wxWindow* parent, const wxColour& current, wxColour& colour) = 0;
};

// The real boxes: wxMessageBox, wxFileDialog, wxDirDialog, wxColourDialog.
IUserDialogs& systemDialogs();

// "VOX Files(*.vox)|*.vox||" (the Windows form, closed by an empty pair)
// becomes "VOX Files(*.vox)|*.vox": GTK shows an empty trailing pair as a
// nameless filter.
wxString toolkitWildcard(const char* filter);
