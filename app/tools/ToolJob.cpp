/*
 * Runs one tool action from validation to summary. The driver works on a clone of the settings,
 * and results reach the caller's record only through keepResult. A worker action runs on its own
 * thread, which waits for the start event that the host's runJob() signals; other actions run on
 * the calling thread.
 */
#include "app/tools/ToolJob.h"

#include "core/VoxFeedback.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace
{
// The auto-reset start event: the worker waits on it until the host's
// progress view is visible, so nothing is reported to a window not yet shown.
struct StartEvent
{
    std::mutex mutex;
    std::condition_variable cv;
    bool signalled = false;

    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The flag is tested under the lock, so a signal sent before the wait begins is not lost
        // and a spurious wake-up does not start the job.
        cv.wait(lock, [this] { return signalled; });
        signalled = false;
    }
};

void signalStart(void* context)
{
    auto* event = static_cast<StartEvent*>(context);
    {
        std::lock_guard<std::mutex> lock(event->mutex);
        event->signalled = true;
    }
    event->cv.notify_one();
}
}  // namespace

const char* const kOutOfMemoryMessage = "Out of memory";

// The job boundary: what the driver allocated is freed by the unwinding.
static bool runDriver(const ToolAction& action, ToolSettings& record, ToolResult& stats, VoxFeedback* feedback,
                      bool& outOfMemory)
{
    try
    {
        return action.run(record, stats, feedback);
    }
    catch (const std::bad_alloc&)
    {
        // An exception leaving a thread function ends the process, so it becomes a flag that the
        // calling thread reports.
        outOfMemory = true;
        return false;
    }
}

ToolJobStatus runToolJob(const ToolAction& action, ToolSettings& settings, IToolJobHost& host,
                         ToolResult* result)
{
    if (action.validate)
        if (const char* message = action.validate(settings))
        {
            host.messageBox(message);
            return kJobInvalid;
        }
    std::unique_ptr<ToolSettings> record = settings.clone();
    ToolResult stats;
    bool ok = false;
    bool outOfMemory = false;
    if (!action.worker)
        ok = runDriver(action, *record, stats, host.directFeedback(action), outOfMemory);
    else
    {
        VoxFeedback* feedback = host.jobFeedback();
        StartEvent start;
        std::thread worker([&] {
            start.wait();
            ok = runDriver(action, *record, stats, feedback, outOfMemory);
            if (feedback)
                feedback->finish();
        });
        host.runJob(&signalStart, &start);
        // The worker writes ok, stats and outOfMemory without a lock, so they may be read only
        // after this join. If the host does not signal the start, the join blocks for good.
        worker.join();
    }
    if (outOfMemory)
        host.messageBox(kOutOfMemoryMessage);
    // Shown after a failed or cancelled run too: the figures reached so far.
    if (action.showSummary && action.showSummary(*record))
        host.showSummary(summaryText(stats).c_str());
    if (action.keepResult)
        action.keepResult(settings, *record);
    if (result)
        *result = stats;
    return ok ? kJobSucceeded : kJobFailed;
}

TString groupedNumber(uint64_t value)
{
    char digits[32];
    int n = snprintf(digits, sizeof(digits), "%llu", (unsigned long long)value);
    TString out;
    for (int i = 0; i < n; ++i)
    {
        // A space goes in where the count of digits left is a multiple of three: 1234567 gets one
        // at 6 and at 3 left, giving "1 234 567".
        if (i > 0 && (n - i) % 3 == 0)
            out.appendChar(' ');
        out.appendChar(digits[i]);
    }
    return out;
}

TString summaryText(const ToolResult& result)
{
    TString text = TString::format("Total shape count: %i\nTotal shape volume: ", result.shapeCount);
    text += groupedNumber(result.totalVolume);
    return text;
}
