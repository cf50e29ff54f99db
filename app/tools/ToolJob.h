// The frame every action runs in: validate on the calling (UI) thread, copy
// the record, run the driver on one worker thread once the progress view is
// up, wait for finish(), then show the summary of generating tools.
//
// Usage: a front end implements IToolJobHost (the desktop window with its
// progress dialog and message boxes, the command line with its console) and
// calls runToolJob(action, record, host) for each button press or command.
#pragma once

#include "app/tools/ToolDescription.h"

#include <cstdint>

class VoxFeedback;

class IToolJobHost
{
public:
    virtual ~IToolJobHost() = default;
    // A validation message (modal OK box in the window, stderr on a console).
    virtual void messageBox(const char* text) = 0;
    // The feedback of the job about to start (the progress dialog). Its
    // finish() must make waitForJob() return.
    virtual VoxFeedback* jobFeedback() = 0;
    // Shows the progress view and calls startDriver() once it is visible,
    // then returns only after the feedback's finish() (the modal loop).
    // startDriver() does not block; it releases the waiting worker.
    virtual void runJob(void (*startDriver)(void* context), void* context) = 0;
    // The summary box of generating tools (an OK box in the window).
    virtual void showSummary(const char* text) = 0;
    // The feedback of a short action that runs on the calling thread:
    // message boxes for its questions in the window (Palette "Remap" says
    // when there is nothing to remap); the console's on the command line,
    // so that a failure there names its file.
    virtual VoxFeedback* directFeedback(const ToolAction&) { return nullptr; }
};

enum ToolJobStatus
{
    kJobSucceeded = 0,
    kJobFailed = 1,   // the driver returned false (it reported why) or ran out of memory
    kJobInvalid = 2,  // a validation check failed; nothing was started
};

// Runs one action on a copy of settings. Worker actions go through
// host.runJob on their own thread; the others run on the calling thread
// with host.directFeedback(). result receives the driver's figures. A driver
// that runs out of memory (std::bad_alloc) fails the job: the worker still
// calls finish, and host.messageBox shows kOutOfMemoryMessage on the calling
// thread. Drivers save through temporary files, so nothing half-written is
// left behind. settings changes only through the action's keepResult.
ToolJobStatus runToolJob(const ToolAction& action, ToolSettings& settings, IToolJobHost& host,
                         ToolResult* result = nullptr);

extern const char* const kOutOfMemoryMessage;  // "Out of memory"

// "1 234 567": three-digit groups separated by one space, leading group
// unpadded.
TString groupedNumber(uint64_t value);
// "Total shape count: %i\nTotal shape volume: " + groupedNumber(volume).
TString summaryText(const ToolResult& result);
