// Threads, the per-stage thread pool and the parallel loops.
//
// There is no global pool: a stage creates a pool sized by one of the three
// worker-count formulas, adds one batch of tasks at a time, waits, and
// destroys it. The pool never owns tasks; callers keep them alive until
// waitAll() returns. Cancellation travels through VoxFeedback, not the pool.
#pragma once

#include "core/TArray.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class TThread
{
public:
    TThread() = default;
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    // Joins the thread when one was started; throws std::system_error
    // (resource deadlock) when called on that thread itself. A derived class
    // whose run() uses its own members must join() in its own destructor:
    // by the time this one runs, the derived part is gone.
    virtual ~TThread();
    virtual void run() {}

    // Starts the OS thread, which calls run() and ends when it returns.
    void start();
    void join();
    bool isStarted() const { return thread_.joinable(); }

private:
    std::thread thread_;
    // Held by start() until thread_ is assigned, so run() never sees a
    // half-written handle.
    std::mutex startMutex_;
};

class TTask
{
public:
    virtual ~TTask() = default;
    virtual void run() = 0;

    int16_t threadIndex = 0;
    int16_t threadCount = 1;
};

class TThreadPoolImpl;

class TThreadPool
{
public:
    // Starts workerCount (at least 1) idle workers. Throws std::system_error
    // when a thread cannot be created, after stopping the ones made so far.
    explicit TThreadPool(int workerCount);
    // Stops the workers; tasks still queued are dropped unrun.
    ~TThreadPool();
    TThreadPool(const TThreadPool&) = delete;
    TThreadPool& operator=(const TThreadPool&) = delete;

    void addTask(TTask* task);
    // Returns when the queue is empty and no worker runs a task.
    void waitAll();
    int workerCount() const;
    // True once destruction has begun; a long task may poll it to finish early.
    bool isStopping() const;

private:
    TThreadPoolImpl* impl_;
};

// Logical processor count (at least 1). Tests may override it.
int processorCount();
void setProcessorCountOverride(int count);  // 0 restores the real count

// Worker counts: min(max(P,2),16)-1, min(max(P,2),24)-1, max(P,3)-2.
int poolSizeCappedAt16(int P);
int poolSizeCappedAt24(int P);
int poolSizeLeaveTwo(int P);
inline int poolSizeCappedAt16() { return poolSizeCappedAt16(processorCount()); }
inline int poolSizeCappedAt24() { return poolSizeCappedAt24(processorCount()); }
inline int poolSizeLeaveTwo() { return poolSizeLeaveTwo(processorCount()); }

struct TIndexRange
{
    int begin;
    int end;  // inclusive
};

// Job k of n over count items: [k*count/n, (k+1)*count/n - 1].
TIndexRange splitRange(int count, int n, int k);

using TForBody = std::function<void(int index, int done)>;
using TRangeBody = std::function<void(int begin, int end)>;

// Each call blocks until every index was processed. count < 1 does nothing;
// count == 1 runs body(0, 0) on the calling thread; otherwise min(count, 32)
// jobs run on the pool. done is the number of indices finished so far.
void ParallellForEx(int count, const TForBody& body);
void ParallellForExPool(TThreadPool& pool, int count, const TForBody& body);
void ParallellForRangePool(TThreadPool& pool, int count, const TRangeBody& body);

// Splits [0, count-1] into at most N ranges and runs
// (task.*rangeFunction)(begin, end) for each on the pool; a count of 1 still
// goes through the pool.
template <typename Task, int N>
class AsyncRange
{
public:
    using RangeFunction = void (Task::*)(int begin, int end);

    AsyncRange(Task& task, RangeFunction function) : owner_{&task, function} {}

    void run(TThreadPool& pool, int count)
    {
        if (count < 1)
            return;
        int slots = count < N ? count : N;
        for (int k = 0; k < slots; ++k)
        {
            TIndexRange r = splitRange(count, slots, k);
            ranges_[k].owner = &owner_;
            ranges_[k].begin = r.begin;
            ranges_[k].end = r.end;
            pool.addTask(&ranges_[k]);
        }
        pool.waitAll();
    }

private:
    struct Owner
    {
        Task* task;
        RangeFunction function;
    };
    struct RangeTask : TTask
    {
        Owner* owner = nullptr;
        int32_t begin = 0;
        int32_t end = -1;
        void run() override { (owner->task->*owner->function)(begin, end); }
    };
    Owner owner_;
    RangeTask ranges_[N];
};
