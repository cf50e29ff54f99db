// The progress dialog of a job: stage title, detail line, a 0-100 gauge and
// Cancel. It is the job's VoxFeedback.
//
// Threads: the VoxFeedback operations may be called from the worker; they
// touch only the guarded texts and post notifications, never a window.
// ask() from the worker runs its box on the UI thread and waits for the
// answer. Cancel only raises the flag; the dialog closes when the worker
// calls finish(). Create on the UI thread, run with ShowModal(), destroy
// only after the worker has stopped using it.
#pragma once

#include "core/VoxFeedback.h"

#include <wx/dialog.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

class IUserDialogs;
class wxGauge;
class wxStaticText;

class CFeedbackDialog : public wxDialog, public VoxFeedback
{
public:
    CFeedbackDialog(wxWindow* parent, IUserDialogs& dialogs);
    ~CFeedbackDialog() override;

    // Runs once, on the UI thread, when the dialog is first on screen.
    void setOnFirstShow(std::function<void()> start) { onFirstShow_ = std::move(start); }
    // Appends every log() line to path; false when it cannot be opened.
    bool openLogFile(const char* path);
    // What the Cancel button does.
    void requestCancel() { cancelled_.store(true); }

    bool isCancelled() override { return cancelled_.load(); }
    void finish() override;
    void show(bool visible) override;
    void log(const char* text) override;

    // For tests and the window: what the dialog shows now (UI thread).
    wxString detailShown() const;
    int gaugeShown() const;

protected:
    int askText(int kind, const char* text) override;
    void beginStageText(int level, const char* text) override;
    void progressText(float fraction, int percent, const char* text) override;

private:
    void post(int what);
    void onNotify(wxThreadEvent& event);
    void onCancel(wxCommandEvent& event);
    void onClose(wxCloseEvent& event);
    void onShow(wxShowEvent& event);

    IUserDialogs& dialogs_;
    wxStaticText* detail_;
    wxGauge* gauge_;

    std::mutex mutex_;
    std::string detailText_;
    std::string titleText_;
    FILE* logFile_ = nullptr;
    std::chrono::steady_clock::time_point stageStart_;
    std::atomic<bool> cancelled_{false};
    std::atomic<int> shownPercent_{0};
    std::function<void()> onFirstShow_;
    bool shownOnce_ = false;
};
