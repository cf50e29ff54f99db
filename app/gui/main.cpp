// Entry point of quarrow-gui; everything else is in the quarrow_gui library
// so that the tests can build the same window in their own process.
#include "app/gui/QuarrowApp.h"

wxIMPLEMENT_APP(CQuarrowAppApp);
