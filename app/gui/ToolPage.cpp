#include "app/gui/ToolPage.h"

#include "app/gui/FeedbackDialog.h"
#include "app/gui/UserDialogs.h"
#include "core/VoxFeedback.h"
#include "app/gui/VoxRenderDlg.h"

#include <wx/button.h>
#include <wx/propgrid/manager.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include <cstring>

namespace
{
// Until it has been laid out the manager keeps the width -12345 as "not laid
// out yet", and its first size event recreates the help box at that width,
// which GTK rejects (gtk_widget_set_size_request: assertion 'width >= -1',
// once per tab at start-up). Laid out at once with its first size and its
// help box made then, it never sees that width.
class LaidOutGridManager : public wxPropertyGridManager
{
public:
    LaidOutGridManager(wxWindow* parent, const wxSize& size, long style)
        : wxPropertyGridManager(parent, wxID_ANY, wxDefaultPosition, size, style)
    {
        RecalculatePositions(size.x, size.y);
        RecreateControls();
    }
};

// The feedback of short actions, which run on the UI thread without the
// progress dialog: what they ask or report becomes a message box.
class CDirectFeedback : public VoxFeedback
{
public:
    CDirectFeedback(wxWindow* parent, IUserDialogs& dialogs) : parent_(parent), dialogs_(dialogs) {}
    bool isCancelled() override { return false; }
    void log(const char*) override {}

protected:
    int askText(int kind, const char* text) override
    {
        return dialogs_.messageBox(parent_, wxString::FromUTF8(text), kind);
    }
    void beginStageText(int, const char*) override {}
    void progressText(float, int, const char*) override {}

private:
    wxWindow* parent_;
    IUserDialogs& dialogs_;
};
}  // namespace

VoxFeedback* CToolPage::directFeedback(const ToolAction& action)
{
    if (action.quietInWindow)
        return nullptr;
    if (!direct_)
        direct_.reset(new CDirectFeedback(this, dialogs_));
    return direct_.get();
}

CToolPage::CToolPage(wxWindow* parent, const ToolDescription& tool, IUserDialogs& dialogs)
    : wxPanel(parent), dialogs_(dialogs), tool_(tool), settings_(tool.create())
{
    manager_ = new LaidOutGridManager(this, FromDIP(wxSize(400, 300)),
                                      wxPG_SPLITTER_AUTO_CENTER | wxPG_DESCRIPTION | wxPG_NO_INTERNAL_BORDER |
                                          wxPG_BOLD_MODIFIED);
    manager_->SetExtraStyle(wxPG_EX_HELP_AS_TOOLTIPS);
    manager_->SetDescBoxHeight(FromDIP(64));
    manager_->Bind(wxEVT_PG_SELECTED, &CToolPage::onSelected, this);

    tool.describe(*settings_, params_);
    context_.grid = manager_->GetGrid();
    context_.dialogs = &dialogs_;
    context_.owner = this;
    context_.eventSource = manager_;
    context_.stored = [this](WPropertyItem& item) { onStored(item); };
    items_.reset(new PropertyItemSet(context_));
    items_->build(params_);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    for (size_t i = 0; i < tool.actions.size(); ++i)
    {
        auto* b = new wxButton(this, wxID_ANY, wxString::FromUTF8(tool.actions[i].label));
        b->Bind(wxEVT_BUTTON, [this, i](wxCommandEvent&) { runAction((int)i); });
        row->Add(b, 0, wxRIGHT, FromDIP(6));
        buttons_.push_back(b);
    }
    buttonRow_ = row;
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(manager_, 1, wxEXPAND);
    column->Add(row, 0, wxALL, FromDIP(6));
    SetSizer(column);
}

wxButton* CToolPage::addButton(const char* label, std::function<void()> onPress)
{
    auto* b = new wxButton(this, wxID_ANY, wxString::FromUTF8(label));
    b->Bind(wxEVT_BUTTON, [onPress](wxCommandEvent&) { onPress(); });
    buttonRow_->Add(b, 0, wxRIGHT, FromDIP(6));
    Layout();
    return b;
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

void CToolPage::onStored(WPropertyItem& item)
{
    if (!tool_.changed || rebuildPending_)
        return;
    int row = params_.rowOf(item.param().field);
    if (row < 0 || !tool_.changed(*settings_, params_[row]))
        return;
    // Not inside the grid's change event: the grid only deletes its rows
    // later there. The old rows stay on screen until then but are not read.
    rebuildPending_ = true;
    CallAfter([this] { rebuildRows(); });
}

void CToolPage::rebuildRows()
{
    rebuildPending_ = false;
    wxPropertyGrid* g = grid();
    TString group, label;
    if (WPropertyItem* selected = PropertyItemSet::itemOf(g->GetSelection()))
    {
        auto* header = dynamic_cast<WPropertyItem*>(selected->parent());
        group = header ? header->param().label : "";
        label = selected->param().label;
    }
    wxPoint view = g->GetViewStart();
    g->Freeze();
    items_.reset();
    g->Clear();
    params_.clear();
    tool_.describe(*settings_, params_);
    items_.reset(new PropertyItemSet(context_));
    items_->build(params_);
    rowsRebuilt();
    if (WPropertyItem* again = label.isEmpty() ? nullptr : items_->findByLabel(group.c_str(), label.c_str()))
        selectItem(*again);
    g->Scroll(view);
    g->Thaw();
}

void CToolPage::showPendingMessage(TString& message)
{
    if (message.isEmpty())
        return;
    TString text = message;
    message = "";
    // After the rebuild: the grid is frozen and empty until it ends, and a
    // box shown now would stand over a blank tab.
    CallAfter([this, text] { messageBox(text.c_str()); });
}

ToolJobStatus CToolPage::runAction(int action)
{
    // An edit still open in the grid is part of what the person meant; one
    // the row refused (and said so) must not run with the old value.
    if (!items_->commitOpenEdit())
        return kJobInvalid;
    return runToolAction(tool_.actions[(size_t)action]);
}

ToolJobStatus CToolPage::runToolAction(const ToolAction& a)
{
    // Events queued before a job's dialog went up run inside its modal loop;
    // none of them may start a second job on this page meanwhile.
    if (running_)
        return kJobInvalid;
    running_ = true;
    struct Done
    {
        bool& flag;
        ~Done() { flag = false; }
    } done{running_};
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
    // What the action found for the tab (a check's result rows).
    if (a.keepResult)
        rebuildRows();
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
    if (tool.page && tool.page->create)
        return tool.page->create(parent, tool, dialogs);
    return new CToolPage(parent, tool, dialogs);
}
