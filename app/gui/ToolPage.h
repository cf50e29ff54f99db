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
    ToolJobStatus runAction(int action);
    // Selects a row and shows its help text below the grid.
    void selectItem(WPropertyItem& item);

    // Runs once on the UI thread when a job's progress dialog first shows,
    // before the worker is released (tests watch the dialog through it).
    std::function<void(CFeedbackDialog&)> onJobDialog;

    // IToolJobHost
    void messageBox(const char* text) override;
    VoxFeedback* jobFeedback() override;
    void runJob(void (*startDriver)(void* context), void* context) override;
    void showSummary(const char* text) override;

protected:
    IUserDialogs& dialogs_;

private:
    void onSelected(wxPropertyGridEvent& event);

    const ToolDescription& tool_;
    std::unique_ptr<ToolSettings> settings_;
    ToolParamList params_;
    wxPropertyGridManager* manager_;
    std::unique_ptr<PropertyItemSet> items_;
    std::vector<wxButton*> buttons_;
    CFeedbackDialog* job_ = nullptr;
};

// The page of a tool, with the tab's own behaviour where it has one.
CToolPage* createToolPage(wxWindow* parent, const ToolDescription& tool, IUserDialogs& dialogs);
