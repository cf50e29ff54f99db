/*
 * Carries a job's progress from the calling thread to the window. Feedback calls store the newest
 * text and percent, then queue a bare notification; onNotify() later copies the stored state into
 * the widgets on the UI thread. Because those events carry no values, a backlog of them shows the
 * newest state rather than replaying old ones. State must therefore be written before post(), or
 * the handler could run first and show stale values. The texts and the log handle share mutex_,
 * while the percent and the cancel flag are atomics.
 */
#include "app/gui/FeedbackDialog.h"

#include "app/gui/UserDialogs.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/thread.h>

#include <condition_variable>

namespace
{
enum Notification
{
    kStageChanged = 1,
    kProgressChanged,
    kClose,
    kShow,
    kHide,
};
}  // namespace

CFeedbackDialog::CFeedbackDialog(wxWindow* parent, IUserDialogs& dialogs)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxCAPTION), dialogs_(dialogs)
{
    // The layout of this dialog, in dialog units: a
    // 272-wide detail line above a gauge with Cancel beside it.
    const wxSize line = ConvertDialogToPixels(wxSize(272, 8));
    const wxSize bar = ConvertDialogToPixels(wxSize(272, 14));
    const wxSize button = ConvertDialogToPixels(wxSize(50, 14));
    const int margin = ConvertDialogToPixels(wxSize(7, 0)).x;

    // Fixed width plus an ellipsis: a long detail text is cut at its end instead of resizing the
    // line.
    detail_ = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(line.x, -1),
                               wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    gauge_ = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, bar);
    auto* cancel = new wxButton(this, wxID_CANCEL, "Cancel", wxDefaultPosition, button);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(gauge_, 0, wxALIGN_CENTER_VERTICAL);
    row->Add(cancel, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, margin);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(detail_, 0, wxLEFT | wxRIGHT | wxTOP, margin);
    column->Add(row, 0, wxALL, margin);
    SetSizerAndFit(column);

    // Bound without an id, so one handler receives each Notification; its value travels as the
    // event's id.
    Bind(wxEVT_THREAD, &CFeedbackDialog::onNotify, this);
    // onCancel() does not skip the event, so wxDialog's own handling of wxID_CANCEL, which would
    // end the modal loop, is not reached.
    Bind(wxEVT_BUTTON, &CFeedbackDialog::onCancel, this, wxID_CANCEL);
    Bind(wxEVT_CLOSE_WINDOW, &CFeedbackDialog::onClose, this);
    Bind(wxEVT_SHOW, &CFeedbackDialog::onShow, this);
    CentreOnParent();
}

CFeedbackDialog::~CFeedbackDialog()
{
    if (logFile_)
        fclose(logFile_);
}

bool CFeedbackDialog::openLogFile(const char* path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call replaces the first file. If the new one cannot be opened, logFile_ is null and
    // log() carries on without a file.
    if (logFile_)
        fclose(logFile_);
    logFile_ = fopen(path, "w");
    return logFile_ != nullptr;
}

void CFeedbackDialog::post(int what)
{
    // Queued, never sent: the worker must not wait for the UI thread.
    wxQueueEvent(this, new wxThreadEvent(wxEVT_THREAD, what));
}

void CFeedbackDialog::beginStageText(int, const char* text)
{
    stageStart_ = std::chrono::steady_clock::now();
    // A Cancel pressed during the previous stage is forgotten here; passes
    // that must stop poll inside their own loops.
    cancelled_.store(false);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        detailText_.clear();
        titleText_ = text;
    }
    shownPercent_.store(0);
    post(kStageChanged);
}

void CFeedbackDialog::progressText(float, int percent, const char* text)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        detailText_ = text;
    }
    shownPercent_.store(percent);
    post(kProgressChanged);
}

void CFeedbackDialog::log(const char* text)
{
    // Nothing is posted here: the text reaches the window with the next kProgressChanged, unless
    // newer text has replaced it by then.
    std::lock_guard<std::mutex> lock(mutex_);
    detailText_ = text ? text : "";
    if (logFile_)
        fprintf(logFile_, "%s\n", detailText_.c_str());
}

void CFeedbackDialog::finish()
{
    post(kClose);
}

void CFeedbackDialog::show(bool visible)
{
    post(visible ? kShow : kHide);
}

int CFeedbackDialog::askText(int kind, const char* text)
{
    wxString message = wxString::FromUTF8(text);
    // On the UI thread the box must be run directly: waiting here would block the very loop that
    // has to run the queued call.
    if (wxThread::IsMain())
        return dialogs_.messageBox(this, message, kind);
    // The box belongs to the UI thread; the worker waits for its answer.
    struct Pending
    {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        int answer = kAnswerCancel;
    } pending;
    // pending lives on the worker's stack and is captured by reference; that holds because the
    // worker does not leave this function before done is set.
    CallAfter([this, message, kind, &pending] {
        int answer = dialogs_.messageBox(this, message, kind);
        // The lock is held across notify_one(), so the worker cannot wake, return and destroy
        // pending while it is still being signalled.
        std::lock_guard<std::mutex> lock(pending.mutex);
        pending.answer = answer;
        pending.done = true;
        pending.cv.notify_one();
    });
    std::unique_lock<std::mutex> lock(pending.mutex);
    // The predicate covers an answer that arrives before the wait begins, as well as spurious
    // wakeups.
    pending.cv.wait(lock, [&pending] { return pending.done; });
    return pending.answer;
}

void CFeedbackDialog::onNotify(wxThreadEvent& event)
{
    switch (event.GetId())
    {
    case kStageChanged:
    {
        std::lock_guard<std::mutex> lock(mutex_);
        SetTitle(wxString::FromUTF8(titleText_.c_str()));
        detail_->SetLabel(wxString::FromUTF8(detailText_.c_str()));
        gauge_->SetValue(0);
        break;
    }
    case kProgressChanged:
    {
        int percent = shownPercent_.load();
        // The percent is stored as the job gave it and limited here: 130 shows as 100, -5 as 0.
        gauge_->SetValue(percent < 0 ? 0 : percent > 100 ? 100 : percent);
        std::lock_guard<std::mutex> lock(mutex_);
        detail_->SetLabel(wxString::FromUTF8(detailText_.c_str()));
        break;
    }
    case kClose:
        // EndModal() is valid only inside a modal loop; a dialog shown modelessly is just hidden.
        if (IsModal())
            EndModal(0);
        else
            Hide();
        break;
    case kShow:
        Show(true);
        break;
    case kHide:
        Show(false);
        break;
    }
}

void CFeedbackDialog::onCancel(wxCommandEvent&)
{
    requestCancel();
}

void CFeedbackDialog::onClose(wxCloseEvent& event)
{
    // The window's close box is a Cancel too; only the worker's finish()
    // ends the dialog, so the job never outlives its window.
    if (event.CanVeto())
    {
        event.Veto();
        requestCancel();
        return;
    }
    event.Skip();
}

void CFeedbackDialog::onShow(wxShowEvent& event)
{
    event.Skip();
    if (!event.IsShown() || shownOnce_)
        return;
    // Set before the start is queued, so hiding and showing the dialog again does not start the
    // job twice.
    shownOnce_ = true;
    // Deferred to the event loop, so the callback does not run inside the handling of the show
    // event.
    if (onFirstShow_)
        CallAfter([this] { onFirstShow_(); });
}

wxString CFeedbackDialog::detailShown() const
{
    return detail_->GetLabel();
}

int CFeedbackDialog::gaugeShown() const
{
    return gauge_->GetValue();
}
