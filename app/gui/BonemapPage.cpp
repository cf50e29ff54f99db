// The Bonemap tab: the generic page, plus the message box when a chosen bone
// mapping file cannot be read (the rows are rebuilt empty first).
#include "app/gui/ToolPage.h"
#include "app/tools/BonemapTool.h"

class CBonemapPage : public CToolPage
{
public:
    using CToolPage::CToolPage;

protected:
    void rowsRebuilt() override
    {
        auto& s = static_cast<BonemapSettings&>(settings());
        if (!s.readMessagePending)
            return;
        s.readMessagePending = false;
        messageBox(kBonemapReadMessage);
    }
};

QX_TOOL_PAGE(bonemapPage, CBonemapPage);
