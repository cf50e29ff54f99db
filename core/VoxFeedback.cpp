/*
 * Turns printf-style calls into plain text for the virtual operations and supplies two receivers,
 * one printing to a stream and one recording events. Each variadic entry formats into its own
 * stack buffer, so the receivers see only finished text. A new stage clears the percent throttle
 * and the cancel flag in both receivers. A mutex guards their output or event list.
 */
#include "core/VoxFeedback.h"

#include <algorithm>
#include <cmath>

static void formatText(char (&buffer)[2048], const char* format, va_list args)
{
    // vsnprintf cuts longer text to 2047 characters plus the terminator; a null format gives an
    // empty string.
    vsnprintf(buffer, sizeof(buffer), format ? format : "", args);
}

int VoxFeedback::ask(int kind, const char* format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    formatText(text, format, args);
    va_end(args);
    return askText(kind, text);
}

void VoxFeedback::beginStage(int level, const char* format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    formatText(text, format, args);
    va_end(args);
    // Reset before the title goes out, so a percent left by the last stage cannot suppress an
    // update in this one. Progress at 0% then stays silent until 1% is reached.
    lastPercent_.store(0);
    beginStageText(level, text);
}

void VoxFeedback::progress(float fraction, const char* format, ...)
{
    // A fraction from 0/0 or i/0 must neither flood the window nor overflow
    // the int conversion.
    if (std::isnan(fraction))
        fraction = 0;
    // At the limit of 1e6 the percent is 100000000, which still fits an int.
    fraction = std::min(std::max(fraction, -1e6f), 1e6f);
    int percent = (int)(fraction * 100);
    // Returns before formatting, so repeated calls within one percent stay cheap: 0.25 and then
    // 0.257 both give 25, and the second posts nothing. A negative fraction skips this test.
    if (fraction >= 0 && percent == lastPercent_.load())
        return;
    char text[2048];
    va_list args;
    va_start(args, format);
    formatText(text, format, args);
    va_end(args);
    lastPercent_.store(percent);
    progressText(fraction, percent, text);
}

void printMessage(VoxFeedback* feedback, const char* format, ...)
{
    if (!feedback)
        return;
    char text[2048];
    va_list args;
    va_start(args, format);
    formatText(text, format, args);
    va_end(args);
    feedback->log(text);
}

bool failWith(VoxFeedback* feedback, const char* format, ...)
{
    if (!feedback)
        return false;
    char text[2048];
    va_list args;
    va_start(args, format);
    formatText(text, format, args);
    va_end(args);
    // The text is already formatted, so it goes through "%s"; a percent sign in it, say from a
    // path, would otherwise be read as a conversion.
    feedback->ask(kAskOk, "%s", text);
    return false;
}

int ConsoleFeedback::askText(int kind, const char* text)
{
    // Questions are printed even when quiet is set.
    std::lock_guard<std::mutex> lock(mutex_);
    (void)kind;
    fprintf(out_, "%s\n", text);
    fflush(out_);
    return answer_;
}

void ConsoleFeedback::beginStageText(int, const char* text)
{
    // Cleared ahead of the quiet test, so a quiet run also starts each stage uncancelled.
    cancelled_.store(false);
    if (quiet)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    fprintf(out_, "[%s]\n", text);
    fflush(out_);
}

void ConsoleFeedback::progressText(float, int percent, const char* text)
{
    if (quiet)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    fprintf(out_, "%3d%% %s\n", percent, text);
}

void ConsoleFeedback::log(const char* text)
{
    if (quiet)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    fprintf(out_, "%s\n", text);
}

int RecordingFeedback::askText(int kind, const char* text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    events.add(Event{'a', kind, TString(text)});
    // Scripted answers are used once each, in order, and never rewound.
    if (answersUsed_ < answers.count())
        return answers[answersUsed_++];
    return defaultAnswer;
}

void RecordingFeedback::beginStageText(int level, const char* text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled = false;
    events.add(Event{'b', level, TString(text)});
}

void RecordingFeedback::endStage()
{
    std::lock_guard<std::mutex> lock(mutex_);
    events.add(Event{'e', 0, TString()});
}

void RecordingFeedback::finish()
{
    std::lock_guard<std::mutex> lock(mutex_);
    events.add(Event{'f', 0, TString()});
}

void RecordingFeedback::progressText(float, int percent, const char* text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    events.add(Event{'p', percent, TString(text)});
    ++progressCount_;
    // The count covers the object's whole life, not one stage: after the limit is reached,
    // beginStage clears the flag but the next posted progress sets it again. Calls dropped by the
    // percent throttle are not counted.
    if (cancelAfterProgress >= 0 && progressCount_ >= cancelAfterProgress)
        cancelled = true;
}

void RecordingFeedback::cancel()
{
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled = true;
}

bool RecordingFeedback::isCancelled()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled;
}

void RecordingFeedback::log(const char* text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    events.add(Event{'l', 0, TString(text)});
}

int RecordingFeedback::count(char kind) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const Event& e : events)
        n += e.kind == kind;
    return n;
}

bool RecordingFeedback::contains(char kind, const char* text) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Event& e : events)
        if (e.kind == kind && e.text == text)
            return true;
    return false;
}
