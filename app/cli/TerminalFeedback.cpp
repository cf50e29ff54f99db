/*
 * Shows stages, progress, messages and questions on stderr, as a bar redrawn in place on a
 * terminal and as plain lines elsewhere. The stage title, detail, percentage and the flag for a
 * visible bar are shared state, guarded by one mutex. Whatever prints other text first wipes the
 * bar, and the next progress call draws it again. Questions are answered from a fixed answer, from
 * the terminal or with the cautious default. A thread can block in waitForFinish until another one
 * calls finish.
 */
#include "app/cli/TerminalFeedback.h"

#include <cstring>
#include <unistd.h>

static const int kBarWidth = 24;
static const int kLineWidth = 79;

// The bar needs only stderr to be a terminal; a prompt also needs stdin, or nobody could reply. A
// negative fixedAnswer means none was given.
TerminalFeedback::TerminalFeedback(bool quiet, int fixedAnswer)
    : barStyle(isatty(STDERR_FILENO) != 0),
      promptStyle(isatty(STDIN_FILENO) != 0 && isatty(STDERR_FILENO) != 0),
      quiet_(quiet),
      fixedAnswer_(fixedAnswer)
{
}

TerminalFeedback::~TerminalFeedback()
{
    std::lock_guard<std::mutex> lock(mutex_);
    clearBar();
}

// The caller must hold mutex_. It is not taken here because callers already have it and std::mutex
// cannot be locked twice by one thread.
void TerminalFeedback::clearBar()
{
    if (!barShown_)
        return;
    fprintf(stderr, "\r%*s\r", kLineWidth, "");
    barShown_ = false;
}

void TerminalFeedback::drawBar()
{
    char bar[kBarWidth + 1];
    // Clamped to the bar: below 0 is empty, above 100 is full, and 50 gives 50 * 24 / 100 = 12
    // marks.
    int filled = percent_ < 0 ? 0 : (percent_ > 100 ? kBarWidth : percent_ * kBarWidth / 100);
    for (int i = 0; i < kBarWidth; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = 0;
    char line[640];
    snprintf(line, sizeof(line), "%s [%s] %3d%% %s", title_, bar, percent_ < 0 ? 0 : percent_, detail_);
    // One line only: a wrapped bar could not be redrawn with '\r'.
    line[kLineWidth] = 0;
    // Padding to the full width overwrites the rest of a longer line drawn before.
    fprintf(stderr, "\r%-*s", kLineWidth, line);
    fflush(stderr);
    barShown_ = true;
}

void TerminalFeedback::beginStageText(int, const char* text)
{
    // Reset before the quiet check, so a new stage starts uncancelled in quiet mode too.
    cancelled_.store(false);
    if (quiet_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    snprintf(title_, sizeof(title_), "%s", text);
    detail_[0] = 0;
    percent_ = 0;
    if (barStyle)
        drawBar();
    else
        fprintf(stderr, "[%s]\n", text);
}

void TerminalFeedback::progressText(float, int percent, const char* text)
{
    if (quiet_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    snprintf(detail_, sizeof(detail_), "%s", text);
    percent_ = percent;
    if (barStyle)
        drawBar();
    else
        fprintf(stderr, "%3d%% %s\n", percent < 0 ? 0 : percent, text);
}

void TerminalFeedback::endStage()
{
    std::lock_guard<std::mutex> lock(mutex_);
    clearBar();
}

// Dropped in quiet mode, while message still prints. The lock is left to message.
void TerminalFeedback::log(const char* text)
{
    if (quiet_)
        return;
    message(text);
}

void TerminalFeedback::message(const char* text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    clearBar();
    // Log lines may bring their own line end; one is enough.
    size_t length = strlen(text);
    fprintf(stderr, length && text[length - 1] == '\n' ? "%s" : "%s\n", text);
    fflush(stderr);
}

// Picks the answer that changes least: cancel where the question offers it, otherwise no.
static int safeAnswer(int kind)
{
    switch (kind)
    {
    case kAskYesNo:
        return kAnswerNo;
    case kAskOkCancel:
    case kAskYesNoCancel:
        return kAnswerCancel;
    default:
        return kAnswerOk;
    }
}

int TerminalFeedback::askText(int kind, const char* text)
{
    // Held while waiting for the reply as well, so progress from another thread cannot draw over
    // the prompt.
    std::lock_guard<std::mutex> lock(mutex_);
    clearBar();
    if (kind != kAskYesNo && kind != kAskOkCancel && kind != kAskYesNoCancel)
    {
        fprintf(stderr, "%s\n", text);
        fflush(stderr);
        return kAnswerOk;
    }
    if (fixedAnswer_ >= 0 || !promptStyle)
    {
        int answer = fixedAnswer_ >= 0 ? fixedAnswer_ : safeAnswer(kind);
        // --yes means OK where the question has no Yes.
        if (kind == kAskOkCancel && answer == kAnswerYes)
            answer = kAnswerOk;
        if (kind == kAskOkCancel && answer == kAnswerNo)
            answer = kAnswerCancel;
        fprintf(stderr, "%s %s\n", text,
                answer == kAnswerYes ? "yes" : answer == kAnswerOk ? "ok" : answer == kAnswerNo ? "no" : "cancel");
        return answer;
    }
    const char* choices = kind == kAskYesNo ? "[y/N]" : kind == kAskOkCancel ? "[o/C]" : "[y/n/C]";
    fprintf(stderr, "%s %s ", text, choices);
    fflush(stderr);
    char reply[64];
    if (!fgets(reply, sizeof(reply), stdin))
        return safeAnswer(kind);
    // Setting bit 0x20 turns an ASCII capital into lower case, 'Y' into 'y'. An empty line matches
    // no letter and gets the default.
    char c = reply[0] | 0x20;
    if (kind == kAskOkCancel)
        return c == 'o' ? kAnswerOk : kAnswerCancel;
    if (c == 'y')
        return kAnswerYes;
    if (c == 'n')
        return kAnswerNo;
    return safeAnswer(kind);
}

void TerminalFeedback::finish()
{
    std::lock_guard<std::mutex> lock(mutex_);
    clearBar();
    done_ = true;
    finished_.notify_all();
}

void TerminalFeedback::waitForFinish()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The flag covers a finish that came before the wait, and stray wakeups. It is cleared
    // afterwards, so one finish releases one wait.
    finished_.wait(lock, [this] { return done_; });
    done_ = false;
}
