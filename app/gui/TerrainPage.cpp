// The Terrain tab: the generic page plus "Export...", "Import..." and
// "Reset UI", and the warnings its rows raise (a mesh with NaN numbers, a
// fill on a mesh that is not closed).
#include "app/gui/ToolPage.h"
#include "app/gui/UserDialogs.h"
#include "app/tools/TerrainTool.h"
#include "core/VoxFeedback.h"

class CTerrainPage : public CToolPage
{
public:
    CTerrainPage(wxWindow* parent, const ToolDescription& tool, IUserDialogs& dialogs)
        : CToolPage(parent, tool, dialogs)
    {
        addButton("Export...", [this] { exportSettings(); });
        addButton("Import...", [this] { importSettings(); });
        addButton("Reset UI", [this] {
            resetTerrainRecord(record());
            rebuildRows();
        });
    }

protected:
    void rowsRebuilt() override { showPendingMessage(record().pendingWarning); }

private:
    TerrainToolRecord& record() { return static_cast<TerrainToolRecord&>(settings()); }

    bool pick(bool save, wxString& path)
    {
        FilePickRequest request;
        request.wildcard = toolkitWildcard(kSettingsFilter.filter);
        request.defaultExt = kSettingsFilter.extension;
        request.save = save;
        request.mustExist = !save;
        wxArrayString paths;
        if (!dialogs_.pickFiles(this, request, paths) || paths.empty())
            return false;
        path = paths[0];
        return true;
    }

    void exportSettings()
    {
        if (!items().commitOpenEdit())
            return;
        wxString path;
        if (!pick(true, path))
            return;
        std::string utf8 = path.utf8_string();
        if (!hasSaveExtension(utf8.c_str(), "xml"))
        {
            messageBox(kInvalidExtensionMessage);
            return;
        }
        if (!exportTerrainRecord(record(), utf8.c_str()))
            messageBox(TString::format("Failed to write '%s'", utf8.c_str()).c_str());
    }

    // A file that cannot be taken leaves the defaults, without a message.
    void importSettings()
    {
        wxString path;
        if (!pick(false, path))
            return;
        importTerrainRecord(record(), path.utf8_string().c_str());
        rebuildRows();
    }
};

QX_TOOL_PAGE(terrainPage, CTerrainPage);
