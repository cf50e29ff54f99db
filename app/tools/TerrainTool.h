// The "Terrain" tab and `quarrow terrain`: a mesh (OBJ) or a height map into
// a terrain .vox scene (generators/TerrainTool.h), with the tab's settings
// file (generators/TerrainSettings.h).
//
// The window's page adds "Export...", "Import..." and "Reset UI" beside
// "Generate Vox" through the functions below. The command line starts from
// a settings file with --settings FILE (the options given with it override
// the file's values) and writes the settings it would use with
// --export-settings FILE.
#pragma once

#include "app/tools/ToolDescription.h"
#include "generators/TerrainSettings.h"

// The tab's record: the settings plus what its rows show.
struct TerrainToolRecord : ToolSettings
{
    TerrainToolSettings s;
    // Positions in the option lists of the material-type and fill rows.
    int32_t channelChoice[4] = {0, 0, 0, 0};
    int32_t grassChoice = 0;
    int32_t fillChoice = 0;
    int32_t fillMaterialChoice = 0;
    int32_t solidChoice = 0;
    TString sizeText = "X=0, Y=0, Z=0";
    TString rowsTitle;
    // The chosen mesh is closed (every edge shared by two triangles).
    bool meshClosed = true;
    // A warning for the window to show once the rows are rebuilt ("" none).
    TString pendingWarning;
    // Command line only.
    TString settingsFile;
    TString exportFile;
    TString settingsError;  // why --settings was refused ("" when it was read)
    QX_TOOL_SETTINGS(TerrainToolRecord)

    TerrainToolRecord();
};

// "Reset UI": every setting back to its default.
void resetTerrainRecord(TerrainToolRecord& record);
// "Import...": reset, then read the file (a file that cannot be taken leaves
// the defaults). False when it could not be taken.
bool importTerrainRecord(TerrainToolRecord& record, const char* path);
// "Export...": the settings as the tab shows them; false when the file
// cannot be written.
bool exportTerrainRecord(TerrainToolRecord& record, const char* path);

const ToolDescription& terrainTool();
// The tab's own page (its buttons and warnings), filled by the window.
extern ToolPageHook terrainPage;
