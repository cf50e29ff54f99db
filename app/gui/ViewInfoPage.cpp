#include "app/gui/ViewInfoPage.h"

#include "app/gui/VoxRenderDlg.h"
#include "app/tools/ViewInfoTool.h"

#include <wx/dc.h>
#include <wx/propgrid/props.h>
#include <wx/utils.h>

namespace
{
const int kPaletteRows = 32;
const int kCellsPerRow = 8;

const uint32_t* paletteRowColours(wxPGProperty* property);

// Draws the value column of a palette row: eight cells with 1-pixel gaps.
class PaletteCellRenderer : public wxPGCellRenderer
{
public:
    bool Render(wxDC& dc, const wxRect& rect, const wxPropertyGrid*, wxPGProperty* property, int column, int,
                int) const override
    {
        if (column != 1)
            return false;
        const uint32_t* colours = paletteRowColours(property);
        if (!colours)
            return false;
        int width = (rect.width - (kCellsPerRow - 1)) / kCellsPerRow;
        dc.SetPen(*wxTRANSPARENT_PEN);
        for (int i = 0; i < kCellsPerRow; ++i)
        {
            uint32_t c = colours[i];
            dc.SetBrush(wxBrush(wxColour(c & 0xff, (c >> 8) & 0xff, (c >> 16) & 0xff)));
            dc.DrawRectangle(rect.x + i * (width + 1), rect.y + 1, width, rect.height - 2);
        }
        return true;
    }
};

class PaletteRowProperty : public wxStringProperty
{
public:
    PaletteRowProperty(const wxString& label, const uint32_t (&colours)[kCellsPerRow])
        : wxStringProperty(label, wxString::Format("palette%p", (void*)this))
    {
        // Not in the client data: that slot names the item of a row, and
        // these rows are drawn, not items.
        for (int i = 0; i < kCellsPerRow; ++i)
            colours_[i] = colours[i];
        ChangeFlag(wxPG_PROP_READONLY, true);
    }

    wxPGCellRenderer* GetCellRenderer(int column) const override
    {
        // Owned by the grid's lifetime of the process; the grid does not
        // release renderers it is handed here.
        static PaletteCellRenderer* renderer = new PaletteCellRenderer;
        return column == 1 ? renderer : wxStringProperty::GetCellRenderer(column);
    }

    uint32_t colours_[kCellsPerRow];
};

const uint32_t* paletteRowColours(wxPGProperty* property)
{
    auto* row = dynamic_cast<PaletteRowProperty*>(property);
    return row ? row->colours_ : nullptr;
}

ToolParam headerParam(const char* title)
{
    ToolParam p;
    p.kind = ParamKind::Header;
    p.label = title;
    return p;
}
}  // namespace

QX_TOOL_PAGE(viewInfoPage, CViewInfoPage);

CViewInfoPage::CViewInfoPage(wxWindow* parent, const ToolDescription& tool, IUserDialogs& dialogs)
    : CToolPage(parent, tool, dialogs)
{
    auto& s = static_cast<ViewInfoSettings&>(settings());
    if (WPropertyItem* input = items().findByField(&s.input))
        input->setListener([this](WPropertyItem&) { queueInspect(); });
    if (WPropertyItem* preview = items().findByField(&s.preview))
        preview->setListener([this, &s](WPropertyItem&) {
            if (s.preview)
                queueInspect();
        });
    layersHeader_ = &items().add(headerParam("Layers"), nullptr);
    paletteHeader_ = &items().add(headerParam("Palette"), nullptr);
}

void CViewInfoPage::queueInspect()
{
    // After the grid's change event: rebuilding rows inside it would leave
    // the old rows to a deferred delete. Changes made before it runs share
    // one inspection, so one file never opens two previews.
    if (inspectQueued_)
        return;
    inspectQueued_ = true;
    CallAfter([this] {
        inspectQueued_ = false;
        inspect();
    });
}

bool CViewInfoPage::inspect()
{
    auto& s = static_cast<ViewInfoSettings&>(settings());
    VoxDocumentInfo info;
    {
        wxBusyCursor busy;
        if (!inspectViewInfo(s, info))
            return false;
    }
    info_ = info;
    for (TString* field : {&s.numShapes, &s.sceneSize, &s.overlapping, &s.volume, &s.compressed, &s.remapped})
        if (WPropertyItem* row = items().findByField(field))
            row->showField();
    rebuildLayers();
    rebuildPalette();
    grid()->Refresh();
    // Loading and merging a large scene takes a while: on the worker, with
    // its progress dialog, so the window keeps answering.
    if (s.preview)
        runToolAction(viewInfoPreviewAction());
    return true;
}

void CViewInfoPage::rebuildLayers()
{
    items().clearChildren(*layersHeader_);
    int count = info_.layers.count();
    layerShown_.reset(new bool[(size_t)(count > 0 ? count : 1)]);
    for (int i = 0; i < count; ++i)
    {
        layerShown_[(size_t)i] = !info_.layers[i].hidden;
        ToolParam p;
        p.kind = ParamKind::Bool;
        p.label = info_.layers[i].name.c_str();
        p.field = &layerShown_[(size_t)i];
        items().add(p, layersHeader_);
    }
}

void CViewInfoPage::rebuildPalette()
{
    items().clearChildren(*paletteHeader_);
    for (int row = 0; row < kPaletteRows; ++row)
    {
        uint32_t colours[kCellsPerRow];
        for (int cell = 0; cell < kCellsPerRow; ++cell)
            colours[cell] = paletteCellColour(info_, row, cell);
        grid()->AppendIn(paletteHeader_->gridProperty(),
                         new PaletteRowProperty(wxString::FromUTF8(info_.rowNames[row].c_str()), colours));
    }
}

uint32_t CViewInfoPage::paletteCellShown(int row, int cell) const
{
    const uint32_t* colours = paletteRowColours(paletteRow(row));
    return colours && cell >= 0 && cell < kCellsPerRow ? colours[cell] : 0;
}

wxPGProperty* CViewInfoPage::paletteRow(int row) const
{
    wxPGProperty* group = paletteHeader_->gridProperty();
    return row >= 0 && (unsigned)row < group->GetChildCount() ? group->Item((unsigned)row) : nullptr;
}
