// A job through the progress dialog with a scripted driver: the dialog is
// up before the driver starts, progress reaches the window, Cancel only
// raises the flag, ask() is answered on the UI thread, and the summary
// comes after the dialog has closed.
#include "GuiTestSupport.h"

#include "app/gui/FeedbackDialog.h"
#include "app/gui/ToolPage.h"
#include "core/VoxFeedback.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/stattext.h>

#include <chrono>
#include <thread>

namespace
{
struct ScriptSettings : ToolSettings
{
    bool summary = true;
    QX_TOOL_SETTINGS(ScriptSettings)
};

// What the scripted driver saw, for the test to check afterwards.
struct DriverLog
{
    int answer = -1;
    bool sawCancel = false;
    bool cancelAfterNewStage = true;
} g_log;

bool scriptedDriver(ToolSettings&, ToolResult& result, VoxFeedback* feedback)
{
    feedback->beginStage(0, "Stage one");
    feedback->progress(0.5f, "half of %s", "it");
    g_log.answer = feedback->ask(kAskYesNo, "Overwrite existing file?");
    // The box pressed Cancel; the flag shows up here without the dialog
    // closing.
    for (int i = 0; i < 500 && !feedback->isCancelled(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    g_log.sawCancel = feedback->isCancelled();
    feedback->beginStage(0, "Stage two");
    g_log.cancelAfterNewStage = feedback->isCancelled();
    result.shapeCount = 3;
    result.totalVolume = 1234567;
    return true;
}

void describeNothing(ToolSettings&, ToolParamList&) {}

bool showIt(const ToolSettings& s)
{
    return static_cast<const ScriptSettings&>(s).summary;
}

const ToolDescription& scriptTool()
{
    static const ToolDescription tool = {
        "Script", "script", &createSettings<ScriptSettings>, &describeNothing,
        {{"Run", "run", "", nullptr, &scriptedDriver, true, &showIt}}};
    return tool;
}
}  // namespace

TEST(FeedbackDialog, JobRunsBehindTheDialogAndSummaryFollowsIt)
{
    FakeDialogs dialogs;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "host", wxDefaultPosition, wxSize(600, 400));
    auto* page = new CToolPage(frame, scriptTool(), dialogs);
    frame->Show();
    pumpEvents();

    CFeedbackDialog* job = nullptr;
    bool shownAtStart = false;
    page->onJobDialog = [&](CFeedbackDialog& dialog) {
        job = &dialog;
        shownAtStart = dialog.IsShown();
    };
    int gaugeAtAsk = -1;
    wxString detailAtAsk, titleAtAsk;
    bool jobShownAtSummary = true;
    dialogs.answers = {kAnswerNo, kAnswerOk};
    dialogs.onBox = [&](const FakeDialogs::Box& box) {
        if (box.text == "Overwrite existing file?")
        {
            // Everything posted before the question has reached the window.
            gaugeAtAsk = job->gaugeShown();
            detailAtAsk = job->detailShown();
            titleAtAsk = job->GetTitle();
            wxCommandEvent press(wxEVT_BUTTON, wxID_CANCEL);
            job->FindWindow(wxID_CANCEL)->GetEventHandler()->ProcessEvent(press);
            EXPECT_TRUE(job->IsShown());  // Cancel does not close it
        }
        else
            jobShownAtSummary = job && job->IsShown();
    };

    wxButton* run = page->button(0);
    wxCommandEvent click(wxEVT_BUTTON, run->GetId());
    click.SetEventObject(run);
    run->GetEventHandler()->ProcessEvent(click);

    ASSERT_NE(job, nullptr);
    EXPECT_TRUE(shownAtStart);
    EXPECT_EQ(gaugeAtAsk, 50);
    EXPECT_EQ(detailAtAsk, "half of it");
    EXPECT_EQ(titleAtAsk, "Stage one");
    EXPECT_EQ(g_log.answer, kAnswerNo);
    EXPECT_TRUE(g_log.sawCancel);
    EXPECT_FALSE(g_log.cancelAfterNewStage);
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_TRUE(dialogs.boxes[0].onMainThread);
    EXPECT_EQ(dialogs.boxes[0].kind, kAskYesNo);
    EXPECT_EQ(dialogs.boxes[1].text, "Total shape count: 3\nTotal shape volume: 1 234 567");
    EXPECT_FALSE(jobShownAtSummary);

    frame->Destroy();
    pumpEvents();
}

TEST(FeedbackDialog, ThrottlesToWholePercents)
{
    FakeDialogs dialogs;
    auto* dialog = new CFeedbackDialog(nullptr, dialogs);
    dialog->beginStage(0, "Title");
    dialog->progress(0.005f, "below one percent");
    pumpEvents();
    EXPECT_EQ(dialog->GetTitle(), "Title");
    EXPECT_EQ(dialog->detailShown(), "");  // 0 % equals the reset value
    dialog->progress(0.42f, "forty-two");
    pumpEvents();
    EXPECT_EQ(dialog->gaugeShown(), 42);
    dialog->progress(-1.f, "forced");
    pumpEvents();
    EXPECT_EQ(dialog->detailShown(), "forced");
    EXPECT_EQ(dialog->gaugeShown(), 0);
    dialog->Destroy();
    pumpEvents();
}
