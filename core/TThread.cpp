/*
 * Runs tasks on a fixed set of worker threads fed from one first-in, first-out queue, and builds
 * blocking index loops on top. One mutex guards the queue, the running flag and changes to each
 * worker's current task; two condition variables signal new work and a worker going idle. A loop
 * cuts its indices into ranges, queues a job for each and waits. Those jobs live on the caller's
 * stack, so the wait must end before the function returns.
 */
#include "core/TThread.h"

#include <system_error>

TThread::~TThread()
{
    join();
}

void TThread::start()
{
    // The new thread takes this lock and drops it before run(), so run() does not hold it.
    // Assigning to a joinable std::thread terminates the process, so join() must come before a
    // second start().
    std::lock_guard<std::mutex> lock(startMutex_);
    thread_ = std::thread([this] {
        {
            std::lock_guard<std::mutex> ready(startMutex_);
        }
        run();
    });
}

void TThread::join()
{
    if (!thread_.joinable())
        return;
    if (thread_.get_id() == std::this_thread::get_id())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    thread_.join();
}

class TThreadPoolImpl
{
public:
    class Worker : public TThread
    {
    public:
        Worker(TThreadPoolImpl* owner, int workerIndex) : pool(owner), index(workerIndex) {}
        ~Worker() override { join(); }
        void run() override;

        TThreadPoolImpl* pool;
        // Non-null from the moment a task leaves the queue until after its run() has returned;
        // waitAll() reads it to find busy workers.
        std::atomic<TTask*> current{nullptr};
        int index;
    };

    TArray<Worker*> workers;
    TArray<TTask*> queue;
    std::mutex mutex;
    std::condition_variable workAvailable;
    std::condition_variable workerIdle;
    bool running = true;

    void stop()
    {
        {
            // Under the lock, a worker cannot test running and then sleep through the
            // notification. The lock is released before the deletes, which join workers that need
            // it to exit.
            std::lock_guard<std::mutex> lock(mutex);
            running = false;
        }
        workAvailable.notify_all();
        for (Worker* w : workers)
            delete w;
        workers.clear();
    }
};

void TThreadPoolImpl::Worker::run()
{
    for (;;)
    {
        TTask* task = nullptr;
        {
            std::unique_lock<std::mutex> lock(pool->mutex);
            // Clearing under the lock keeps waitAll() from checking just before the change and
            // then missing the wake-up.
            current.store(nullptr);
            pool->workerIdle.notify_one();
            while (pool->running)
            {
                if (!pool->queue.isEmpty())
                {
                    task = pool->queue[0];
                    pool->queue.remove(0);
                    if (task)
                    {
                        // Set before the lock is released, so waitAll() finds the task either in
                        // the queue or here, with no gap between.
                        current.store(task);
                        break;
                    }
                    continue;
                }
                pool->workAvailable.wait(lock);
            }
        }
        if (!task)
            return;
        task->threadIndex = (int16_t)index;
        task->run();
    }
}

TThreadPool::TThreadPool(int workerCount) : impl_(new TThreadPoolImpl)
{
    if (workerCount < 1)
        workerCount = 1;
    try
    {
        impl_->workers.reserve(workerCount);  // so that add() cannot throw and leak a worker
        for (int i = 0; i < workerCount; ++i)
        {
            auto* w = new TThreadPoolImpl::Worker(impl_, i);
            impl_->workers.add(w);
            w->start();
        }
    }
    catch (...)
    {
        // Joins the workers made so far before impl_ goes. One whose start() failed is already
        // listed, so it is deleted too.
        impl_->stop();
        delete impl_;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
}

TThreadPool::~TThreadPool()
{
    impl_->stop();
    delete impl_;
}

int TThreadPool::workerCount() const
{
    return impl_->workers.count();
}

bool TThreadPool::isStopping() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return !impl_->running;
}

void TThreadPool::addTask(TTask* task)
{
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        task->threadCount = (int16_t)impl_->workers.count();
        impl_->queue.add(task);
    }
    impl_->workAvailable.notify_one();
}

// Must not be called from a task of the same pool: its worker counts as busy until that task
// returns.
void TThreadPool::waitAll()
{
    std::unique_lock<std::mutex> lock(impl_->mutex);
    for (;;)
    {
        bool busy = !impl_->queue.isEmpty();
        for (TThreadPoolImpl::Worker* w : impl_->workers)
            if (w->current.load() != nullptr)
                busy = true;
        if (!busy)
            return;
        // One idle worker says nothing about the others, so queue and workers are tested again
        // after each wake-up.
        impl_->workerIdle.wait(lock);
    }
}

static std::atomic<int> g_processorOverride{0};

int processorCount()
{
    int forced = g_processorOverride.load();
    if (forced > 0)
        return forced;
    unsigned n = std::thread::hardware_concurrency();
    return n ? (int)n : 1;
}

void setProcessorCountOverride(int count)
{
    g_processorOverride.store(count > 0 ? count : 0);
}

static int clampInt(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

int poolSizeCappedAt16(int P)
{
    // P = 1 gives 1 worker, 8 gives 7 and 64 gives 15.
    return clampInt(P, 2, 16) - 1;
}

int poolSizeCappedAt24(int P)
{
    return clampInt(P, 2, 24) - 1;
}

int poolSizeLeaveTwo(int P)
{
    return (P > 3 ? P : 3) - 2;
}

TIndexRange splitRange(int count, int n, int k)
{
    TIndexRange r;
    // Adjacent ranges use the same rounded quotient, so no index is skipped or repeated: 10 items
    // in 3 jobs give 0-2, 3-5 and 6-9. The 64-bit product keeps k * count from overflowing.
    r.begin = (int)((int64_t)k * count / n);
    r.end = (k == n - 1) ? count - 1 : (int)((int64_t)(k + 1) * count / n) - 1;
    return r;
}

namespace
{
struct ParallelForJob : TTask
{
    int32_t begin = 0;
    int32_t end = -1;
    const TForBody* body = nullptr;
    const TRangeBody* rangeBody = nullptr;
    std::atomic<int32_t>* done = nullptr;

    void run() override
    {
        if (rangeBody)
        {
            (*rangeBody)(begin, end);
            return;
        }
        // Reading done and raising it are separate steps, so parallel jobs may pass the same value
        // to body.
        for (int i = begin; i <= end; ++i)
        {
            (*body)(i, done->load());
            done->fetch_add(1);
        }
    }
};

const int kMaxJobs = 32;

// Builds the jobs; false when the loop was handled without a pool.
bool prepareJobs(int count, ParallelForJob* jobs, int& n, std::atomic<int32_t>& done, const TForBody* body,
                 const TRangeBody* rangeBody)
{
    if (count < 1)
        return false;
    if (count == 1)
    {
        if (rangeBody)
            (*rangeBody)(0, 0);
        else
            (*body)(0, 0);
        return false;
    }
    n = count < kMaxJobs ? count : kMaxJobs;
    done.store(0);
    for (int k = 0; k < n; ++k)
    {
        TIndexRange r = splitRange(count, n, k);
        jobs[k].begin = r.begin;
        jobs[k].end = r.end;
        jobs[k].body = body;
        jobs[k].rangeBody = rangeBody;
        jobs[k].done = &done;
    }
    return true;
}

void runJobs(TThreadPool& pool, ParallelForJob* jobs, int n)
{
    for (int k = 0; k < n; ++k)
        pool.addTask(&jobs[k]);
    // Waits for the whole pool, including tasks that other callers added.
    pool.waitAll();
}
}  // namespace

void ParallellForEx(int count, const TForBody& body)
{
    ParallelForJob jobs[kMaxJobs];
    std::atomic<int32_t> done{0};
    int n = 0;
    if (!prepareJobs(count, jobs, n, done, &body, nullptr))
        return;
    // Declared after jobs and done, so it is destroyed first and its workers are gone before the
    // memory they use.
    TThreadPool pool(poolSizeCappedAt24());
    runJobs(pool, jobs, n);
}

void ParallellForExPool(TThreadPool& pool, int count, const TForBody& body)
{
    ParallelForJob jobs[kMaxJobs];
    std::atomic<int32_t> done{0};
    int n = 0;
    if (prepareJobs(count, jobs, n, done, &body, nullptr))
        runJobs(pool, jobs, n);
}

void ParallellForRangePool(TThreadPool& pool, int count, const TRangeBody& body)
{
    ParallelForJob jobs[kMaxJobs];
    std::atomic<int32_t> done{0};
    int n = 0;
    // With rangeBody set, each job makes one call for its whole range and leaves done untouched.
    if (prepareJobs(count, jobs, n, done, nullptr, &body))
        runJobs(pool, jobs, n);
}
