// One tab of the main window: the tool's settings record, a property grid
// built from its parameter list with the help text box below it, and one
// button per action in a row under the grid.
//
// Pressing a button runs the action through runToolJob with this page as
// the host: validation boxes, the modal progress dialog while the worker
// runs, and the summary once the dialog has closed.
#pragma once

#include "app/gui/PropertyItems.h"
#include "app/tools/ToolJob.h"

#include <wx/panel.h>

#include <functional>
#include <memory>
#include <vector>

class CFeedbackDialog;
class IUserDialogs;
class wxButton;
class wxSizer;
class wxPropertyGridManager;

class CToolPage : public wxPanel, public IToolJobHost
{
public:
    CToolPage(wxWindow* parent, const ToolDescription& tool, IUserDialogs& dialogs);
    ~CToolPage() override;

    const ToolDescription& tool() const { return tool_; }
    ToolSettings& settings() { return *settings_; }
    PropertyItemSet& items() { return *items_; }
    wxPropertyGridManager* gridManager() const { return manager_; }
    wxPropertyGrid* grid() const;
    wxButton* button(int action) const { return buttons_[(size_t)action]; }

    // What a button press does; returns the job's status.
    virtual ToolJobStatus runAction(int action);
    // Runs an action of the page's own (not one of the tool's buttons) the
    // way a button runs: on the worker with its progress dialog, then the
    // preview when it made one.
    ToolJobStatus runToolAction(const ToolAction& action);
    // Selects a row and shows its help text below the grid.
    void selectItem(WPropertyItem& item);

    // Describes the tool's rows again and rebuilds the grid from them,
    // keeping the selected row (found by group and label) and the scroll
    // position. Runs after an edit when the tool's changed hook asks for it.
    void rebuildRows();

    // Runs once on the UI thread when a job's progress dialog first shows,
    // before the worker is released (tests watch the dialog through it).
    std::function<void(CFeedbackDialog&)> onJobDialog;

    // IToolJobHost
    void messageBox(const char* text) override;
    VoxFeedback* jobFeedback() override;
    void runJob(void (*startDriver)(void* context), void* context) override;
    void showSummary(const char* text) override;
    VoxFeedback* directFeedback(const ToolAction& action) override;

protected:
    // After rebuildRows() made the described rows: a page adds its own rows
    // again here.
    virtual void rowsRebuilt() {}
    // A message a changed hook left in the record for the window: emptied,
    // and shown once in a box when the rebuild is over ("" shows nothing).
    void showPendingMessage(TString& message);
    // A button of the page's own after the action buttons.
    wxButton* addButton(const char* label, std::function<void()> onPress);

    IUserDialogs& dialogs_;

private:
    void onSelected(wxPropertyGridEvent& event);
    void onStored(WPropertyItem& item);

    const ToolDescription& tool_;
    std::unique_ptr<ToolSettings> settings_;
    std::unique_ptr<VoxFeedback> direct_;
    ToolParamList params_;
    wxPropertyGridManager* manager_;
    std::unique_ptr<PropertyItemSet> items_;
    std::vector<wxButton*> buttons_;
    wxSizer* buttonRow_ = nullptr;
    CFeedbackDialog* job_ = nullptr;
    PropertyContext context_;
    bool rebuildPending_ = false;
    bool running_ = false;
};

// The page of a tool: the one its description's page hook names, the
// generic page otherwise.
CToolPage* createToolPage(wxWindow* parent, const ToolDescription& tool, IUserDialogs& dialogs);

// Fills a tool's page hook with a page class, in the page's file:
//   QX_TOOL_PAGE(viewInfoPage, CViewInfoPage);
// The class takes the constructor arguments of CToolPage. (quarrow_gui is an
// object library, so a page file is always linked and its hook filled before
// main.)
#define QX_TOOL_PAGE(hook, PageClass)                                                                      \
    static const bool hook##Filled = ((hook).create = [](wxWindow* parent, const ToolDescription& tool,    \
                                                         IUserDialogs& dialogs) -> CToolPage* {           \
        return new PageClass(parent, tool, dialogs);                                                       \
    }, true)
