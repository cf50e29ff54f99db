// VoxFeedback for the command line: a one-line progress bar on stderr when it
// is a terminal, plain stage and progress lines otherwise.
//
// Questions are prompted on a terminal; a fixed answer (--yes / --no)
// replaces the prompt. Without a terminal and without a fixed answer the
// safe answer is given: No, Cancel, or OK for a plain message.
#pragma once

#include "core/VoxFeedback.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

class TerminalFeedback : public VoxFeedback
{
public:
    // fixedAnswer: kAnswerYes, kAnswerNo, or -1 for none.
    TerminalFeedback(bool quiet, int fixedAnswer);
    ~TerminalFeedback() override;

    bool isCancelled() override { return cancelled_.load(); }
    void cancel() { cancelled_.store(true); }
    void endStage() override;
    void finish() override;
    void log(const char* text) override;
    // Returns after finish() was called.
    void waitForFinish();
    // Text to stderr on a line of its own (the bar is cleared first); a
    // text that ends in a line end gets no second one.
    void message(const char* text);

    // Tests and pipes: force the terminal style on or off.
    bool barStyle;
    bool promptStyle;

protected:
    int askText(int kind, const char* text) override;
    void beginStageText(int level, const char* text) override;
    void progressText(float fraction, int percent, const char* text) override;

private:
    void clearBar();
    void drawBar();

    bool quiet_;
    int fixedAnswer_;
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    bool barShown_ = false;
    char title_[256] = {0};
    char detail_[256] = {0};
    int percent_ = 0;
};
