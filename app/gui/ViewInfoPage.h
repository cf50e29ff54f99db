// The View/Info tab: choosing a file inspects it at once and fills the Info
// rows, one check box per layer and the palette as 32 rows of 8 cells in
// display order, each row labelled with its NOTE text.
#pragma once

#include "app/gui/ToolPage.h"
#include "vox/VoxInfo.h"

#include <memory>

class CViewInfoPage : public CToolPage
{
public:
    CViewInfoPage(wxWindow* parent, const ToolDescription& tool, IUserDialogs& dialogs);

    // Loads the input file; false (and nothing changes) when it does not load.
    // With "Preview model" on it then shows the file in the preview window
    // and returns when that closes.
    bool inspect();
    const VoxDocumentInfo& info() const { return info_; }
    // The rows of the palette group, top row first.
    wxPGProperty* paletteRow(int row) const;
    // The colour a palette row draws in a cell (r, g, b, a bytes, r lowest).
    uint32_t paletteCellShown(int row, int cell) const;

private:
    void queueInspect();
    void rebuildLayers();
    void rebuildPalette();

    VoxDocumentInfo info_;
    WPropertyItem* layersHeader_ = nullptr;
    WPropertyItem* paletteHeader_ = nullptr;
    std::unique_ptr<bool[]> layerShown_;
    bool inspectQueued_ = false;
};
