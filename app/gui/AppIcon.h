// The window icon: a cube of 2 x 2 x 2 voxels, drawn at the sizes window
// managers ask for (16 to 128 pixels).
#pragma once

#include <wx/iconbndl.h>

wxIconBundle quarrowIcons();
