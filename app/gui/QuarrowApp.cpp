#include "app/gui/QuarrowApp.h"

#include "app/gui/QuarrowAppDlg.h"
#include "core/TMemory.h"

#include <wx/config.h>
#include <wx/image.h>

bool CQuarrowAppApp::OnInit()
{
    if (!wxApp::OnInit())
        return false;
    // The tools cycle large grids, as the command line does.
    tuneAllocatorForLargeBuffers();
    SetVendorName("Hollowfen");
    SetAppName("Quarrow");
    // Created here so that it carries the names above; wx deletes it at exit.
    wxConfigBase::Set(new wxConfig("Quarrow", "Hollowfen"));
    wxInitAllImageHandlers();
    auto* window = new CQuarrowAppDlg();
    window->Show();
    SetTopWindow(window);
    return true;
}
