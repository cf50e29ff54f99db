// Start-up of the desktop program: names the per-user settings store
// (vendor "Hollowfen") and opens the main window.
#pragma once

#include <wx/app.h>

class CQuarrowAppApp : public wxApp
{
public:
    bool OnInit() override;
};

wxDECLARE_APP(CQuarrowAppApp);
