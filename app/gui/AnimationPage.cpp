// The Animation tab: the generic page, plus the file pickers of "Import..."
// and "Export..." and the message boxes of the loads that choosing a file
// starts ("File is missing valid skinned mesh", "xml file is corrupt").
#include "app/gui/ToolPage.h"
#include "app/gui/UserDialogs.h"
#include "app/tools/AnimationTool.h"

#include <cstring>

class CAnimationPage : public CToolPage
{
public:
    using CToolPage::CToolPage;

    ToolJobStatus runAction(int action) override
    {
        const ToolAction& a = tool().actions[(size_t)action];
        bool import = !strcmp(a.cliName, "animation-import");
        bool save = !strcmp(a.cliName, "animation-export");
        if (import || save)
        {
            auto& t = static_cast<AnimationToolSettings&>(settings());
            FilePickRequest request;
            request.wildcard = toolkitWildcard(kSettingsFilter.filter);
            request.defaultExt = kSettingsFilter.extension;
            request.save = save;
            request.mustExist = import;
            wxArrayString paths;
            if (!dialogs_.pickFiles(this, request, paths) || paths.empty())
                return kJobInvalid;
            TString path(paths[0].utf8_str().data());
            if (save && !hasSaveExtension(path.c_str(), kSettingsFilter.extension))
            {
                messageBox(kInvalidExtensionMessage);
                return kJobInvalid;
            }
            (import ? t.importPath : t.exportPath) = path;
        }
        return CToolPage::runAction(action);
    }

protected:
    void rowsRebuilt() override { showPendingMessage(static_cast<AnimationToolSettings&>(settings()).pendingMessage); }
};

QX_TOOL_PAGE(animationPage, CAnimationPage);
