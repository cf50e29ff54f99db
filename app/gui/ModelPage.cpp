// The Model tab: the generic page, plus the warning its rows raise when a
// fill is switched on over a mesh, or a material's part of it, that is not
// closed.
#include "app/gui/ToolPage.h"
#include "app/tools/ModelTool.h"

class CModelPage : public CToolPage
{
public:
    using CToolPage::CToolPage;

protected:
    void rowsRebuilt() override { showPendingMessage(static_cast<ModelToolSettings&>(settings()).pendingWarning); }
};

QX_TOOL_PAGE(modelPage, CModelPage);
