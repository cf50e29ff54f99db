#include "app/gui/ToolPage.h"

#include "app/gui/FeedbackDialog.h"
#include "app/gui/UserDialogs.h"
#include "app/gui/VoxRenderDlg.h"
#include "app/gui/ViewInfoPage.h"
#include "app/gui/VoxRenderDlg.h"

#include <wx/button.h>
#include <wx/propgrid/manager.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include <cstring>

CToolPage::CToolPage(wxWindow* parent, const ToolDescription& tool, IUserDialogs& dialogs)
    : wxPanel(parent), dialogs_(dialogs), tool_(tool), settings_(tool.create())
{
    // A real first size: from the default one the manager lays out its help
    // box at a negative width, which GTK complains about.
    manager_ = new wxPropertyGridManager(this, wxID_ANY, wxDefaultPosition, FromDIP(wxSize(400, 300)),
                                         wxPG_SPLITTER_AUTO_CENTER | wxPG_DESCRIPTION | wxPG_NO_INTERNAL_BORDER |
                                             wxPG_BOLD_MODIFIED);
    manager_->SetExtraStyle(wxPG_EX_HELP_AS_TOOLTIPS);
    manager_->SetDescBoxHeight(FromDIP(64));
    manager_->Bind(wxEVT_PG_SELECTED, &CToolPage::onSelected, this);

    tool.describe(*settings_, params_);
    PropertyContext context;
    context.grid = manager_->GetGrid();
    context.dialogs = &dialogs_;
    context.owner = this;
    context.eventSource = manager_;
    items_.reset(new PropertyItemSet(context));
    items_->build(params_);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    for (size_t i = 0; i < tool.actions.size(); ++i)
    {
        auto* b = new wxButton(this, wxID_ANY, wxString::FromUTF8(tool.actions[i].label));
        b->Bind(wxEVT_BUTTON, [this, i](wxCommandEvent&) { runAction((int)i); });
        row->Add(b, 0, wxRIGHT, FromDIP(6));
        buttons_.push_back(b);
    }
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(manager_, 1, wxEXPAND);
    column->Add(row, 0, wxALL, FromDIP(6));
    SetSizer(column);
}

CToolPage::~CToolPage()
{
    // The items unbind from the grid, which must still exist.
    items_.reset();
}

wxPropertyGrid* CToolPage::grid() const
{
    return manager_->GetGrid();
}

void CToolPage::selectItem(WPropertyItem& item)
{
    manager_->SelectProperty(item.gridProperty());
    // Selecting from code leaves the help box as it was; fill it here.
    manager_->SetDescription(item.gridProperty()->GetLabel(), item.gridProperty()->GetHelpString());
}

void CToolPage::onSelected(wxPropertyGridEvent& event)
{
    event.Skip();
    if (wxPGProperty* p = event.GetProperty())
        manager_->SetDescription(p->GetLabel(), p->GetHelpString());
}

ToolJobStatus CToolPage::runAction(int action)
{
    // An edit still open in the grid is part of what the person meant; one
    // the row refused (and said so) must not run with the old value.
    if (!items_->commitOpenEdit())
        return kJobInvalid;
    const ToolAction& a = tool_.actions[(size_t)action];
    // Short actions block the window while they run; a job has its dialog.
    std::unique_ptr<wxBusyCursor> busy(a.worker ? nullptr : new wxBusyCursor);
    ToolResult result;
    ToolJobStatus status = runToolJob(a, *settings_, *this, &result);
    // The worker has stopped using the dialog: runToolJob joined it.
    if (job_)
    {
        job_->Destroy();
        job_ = nullptr;
    }
    // "Preview only": the scene goes to the preview window instead of a file.
    if (status == kJobSucceeded && result.preview)
        showVoxPreview(this, *result.preview, nullptr, &dialogs_);
    return status;
}

void CToolPage::messageBox(const char* text)
{
    dialogs_.messageBox(this, wxString::FromUTF8(text), kAskOk);
}

VoxFeedback* CToolPage::jobFeedback()
{
    job_ = new CFeedbackDialog(wxGetTopLevelParent(this), dialogs_);
    job_->SetTitle(wxString::FromUTF8(tool_.title));
    return job_;
}

void CToolPage::runJob(void (*startDriver)(void* context), void* context)
{
    CFeedbackDialog* dialog = job_;
    dialog->setOnFirstShow([this, dialog, startDriver, context] {
        if (onJobDialog)
            onJobDialog(*dialog);
        startDriver(context);
    });
    dialog->ShowModal();
}

void CToolPage::showSummary(const char* text)
{
    dialogs_.messageBox(this, wxString::FromUTF8(text), kAskOk);
}

CToolPage* createToolPage(wxWindow* parent, const ToolDescription& tool, IUserDialogs& dialogs)
{
    if (!strcmp(tool.name, "view-info"))
        return new CViewInfoPage(parent, tool, dialogs);
    return new CToolPage(parent, tool, dialogs);
}
