// Progress, messages and cancellation for long operations.
//
// Every long operation takes a nullable VoxFeedback* as its last argument and
// runs silently without one. Calls come from a worker thread; implementations
// must be safe to call from it. The printf-style entry points format into a
// 2048-byte buffer and hand the text to the virtual operations.
#pragma once

#include "core/TArray.h"
#include "core/TString.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#if defined(__GNUC__)
#define QX_PRINTF(a, b) __attribute__((format(printf, a, b)))
#else
#define QX_PRINTF(a, b)
#endif

enum VoxAskKind
{
    kAskOk = 0,
    kAskYesNo = 1,
    kAskOkCancel = 2,
    kAskYesNoCancel = 3,
};

enum VoxAnswer
{
    kAnswerOk = 0,
    kAnswerYes = 1,
    kAnswerNo = 2,
    kAnswerCancel = 3,
};

class VoxFeedback
{
public:
    virtual ~VoxFeedback() = default;

    // Shows the text and waits for the answer (VoxAnswer).
    int ask(int kind, const char* format, ...) QX_PRINTF(3, 4);
    // Sets the stage title, clears the detail line, resets the progress state
    // and the cancel flag.
    void beginStage(int level, const char* format, ...) QX_PRINTF(3, 4);
    virtual void endStage() {}
    // fraction in 0..1; a negative fraction forces an update.
    void progress(float fraction, const char* format, ...) QX_PRINTF(3, 4);
    virtual bool isCancelled() = 0;
    // Called once by the worker when the whole job is over.
    virtual void finish() {}
    virtual void show(bool visible) { (void)visible; }
    virtual void log(const char* text) = 0;

protected:
    virtual int askText(int kind, const char* text) = 0;
    virtual void beginStageText(int level, const char* text) = 0;
    // Called only when the whole percent changed or fraction < 0.
    virtual void progressText(float fraction, int percent, const char* text) = 0;

    // Whole-percent throttle shared by the implementations.
    std::atomic<int> lastPercent_{0};
};

// Formats into a 2048-byte buffer and calls feedback->log(); null is allowed.
void printMessage(VoxFeedback* feedback, const char* format, ...) QX_PRINTF(2, 3);
// A driver's failure: shows the formatted message as an OK box (nothing
// when feedback is null) and returns false, so that `return failWith(...)`
// ends the driver.
bool failWith(VoxFeedback* feedback, const char* format, ...) QX_PRINTF(2, 3);

// Plain lines on a FILE* (stderr by default): "[stage]" lines, progress lines
// and log lines. ask() answers with a fixed answer and prints the question.
class ConsoleFeedback : public VoxFeedback
{
public:
    explicit ConsoleFeedback(FILE* out = stderr, int fixedAnswer = kAnswerOk) : out_(out), answer_(fixedAnswer) {}
    bool isCancelled() override { return cancelled_.load(); }
    void cancel() { cancelled_.store(true); }
    void log(const char* text) override;
    bool quiet = false;

protected:
    int askText(int kind, const char* text) override;
    void beginStageText(int level, const char* text) override;
    void progressText(float fraction, int percent, const char* text) override;

private:
    FILE* out_;
    int answer_;
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
};

// Records every call; answers ask() from a script; can cancel after a given
// number of progress calls. Used by tests and batch callers.
class RecordingFeedback : public VoxFeedback
{
public:
    struct Event
    {
        char kind;  // 'a' ask, 'b' beginStage, 'e' endStage, 'p' progress, 'l' log, 'f' finish
        int value;  // ask kind, stage level, or progress percent
        TString text;
    };

    bool isCancelled() override;
    void endStage() override;
    void finish() override;
    void log(const char* text) override;

    // Answers given to ask() in turn; when they run out, defaultAnswer.
    TArray<int> answers;
    int defaultAnswer = kAnswerOk;
    // Cancel once this many progress calls were posted (-1: never).
    int cancelAfterProgress = -1;
    bool cancelled = false;
    // What the Cancel button does: sets the flag until the next beginStage.
    void cancel();

    TArray<Event> events;
    int count(char kind) const;
    bool contains(char kind, const char* text) const;

protected:
    int askText(int kind, const char* text) override;
    void beginStageText(int level, const char* text) override;
    void progressText(float fraction, int percent, const char* text) override;

private:
    mutable std::mutex mutex_;  // also taken by the const readers: workers record while tests poll
    int progressCount_ = 0;
    int answersUsed_ = 0;
};
