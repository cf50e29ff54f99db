#include "app/gui/VoxRenderDlg.h"

#include "app/gui/UserDialogs.h"
#include "app/gui/VoxRenderWnd.h"
#include "app/tools/RenderTool.h"
#include "vox/VoxDocument.h"
#include "vox/VoxReader.h"

#include <wx/sizer.h>
#include <wx/utils.h>

#include <algorithm>

namespace
{
// The layout is given in dialog units of an 8-point dialog font, whose base
// units are 6 x 13 pixels at 96 dpi. The toolkit's own dialog
// units follow the desktop font here, which makes the window far wider than
// intended, so the fixed base is used instead.
wxSize dialogUnits(const wxWindow* window, int x, int y)
{
    return window->FromDIP(wxSize((x * 6 + 2) / 4, (y * 13 + 4) / 8));
}
}  // namespace

CVoxRenderDlg::CVoxRenderDlg(wxWindow* parent, const PreviewScene& scene, IUserDialogs* dialogs)
    : wxDialog(parent, wxID_ANY, "Preview", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      settings_(defaultRenderSettings(scene.origin)), fpsText_("0")
{
    ready_ = renderer_.setup(scene);

    grid_ = new wxPropertyGrid(this, wxID_ANY, wxDefaultPosition, dialogUnits(this, 152, 344));
    view_ = new CVoxRenderWnd(this, renderer_, settings_);
    view_->SetMinSize(dialogUnits(this, 513, 344));
    view_->onFrame = [this](bool full) { frameShown(full); };

    describeRenderSettings(settings_, fpsText_, params_);
    PropertyContext context;
    context.grid = grid_;
    context.dialogs = dialogs ? dialogs : &systemDialogs();
    context.owner = this;
    items_.reset(new PropertyItemSet(context));
    items_->build(params_);
    for (int i = 0; i < items_->count(); ++i)
    {
        WPropertyItem& item = (*items_)[i];
        if (item.param().kind != ParamKind::Header && item.param().kind != ParamKind::Info)
            item.setListener([this](WPropertyItem&) { view_->requestFrame(); });
    }

    // Labels in full and room for "255,255,255" beside its swatch: the
    // desktop font needs more than the nominal width of the grid.
    grid_->SetSplitterLeft();
    int valueWidth = grid_->GetTextExtent("255,255,255").x + 3 * grid_->GetRowHeight();
    int gridWidth = std::max(grid_->GetSize().x, grid_->GetSplitterPosition() + valueWidth);
    grid_->SetMinSize(wxSize(gridWidth, grid_->GetSize().y));

    // The view takes what the grid leaves, so a larger window shows a
    // larger picture.
    int gap = dialogUnits(this, 2, 2).x;
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(view_, 1, wxEXPAND | wxALL, gap);
    row->Add(grid_, 0, wxEXPAND | wxTOP | wxBOTTOM | wxRIGHT, gap);
    SetSizerAndFit(row);
    CentreOnParent();
    // No button to carry the cancel id: Escape would otherwise do nothing
    // while the view has the keyboard.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() != WXK_ESCAPE)
        {
            event.Skip();
            return;
        }
        if (IsModal())
            EndModal(wxID_CANCEL);
        else
            Close();
    });
    view_->SetFocus();
    if (ready_)
        view_->requestFrame();
}

CVoxRenderDlg::~CVoxRenderDlg()
{
    // The view's thread draws with this dialog's renderer and settings,
    // which go before the child windows do.
    view_->stopRendering();
    items_.reset();
}

void CVoxRenderDlg::frameShown(bool full)
{
    // Dragging frames are cheaper by design; their rate would mislead.
    if (!full)
        return;
    fps_ = fpsFromFrameTime(view_->camera().frameTime);
    fpsText_ = TString::format("%i", fps_);
    if (WPropertyItem* row = items_->findByField(&fpsText_))
        row->showField();
}

bool showVoxPreview(wxWindow* parent, const PreviewScene& scene, VoxFeedback* feedback, IUserDialogs* dialogs)
{
    (void)feedback;
    CVoxRenderDlg dialog(parent ? wxGetTopLevelParent(parent) : nullptr, scene, dialogs);
    if (!dialog.ready())
        return false;
    dialog.ShowModal();
    return true;
}
