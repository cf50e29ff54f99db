/*
 * Checks the worker pool, the parallel loops built on it and the thread base class. The loop tests
 * let workers report the ranges or indices they receive, wait for the call to return, and then
 * compare the reports on the test's own thread. That order matters: the results are read without a
 * lock, which is valid only once the loop or waitAll() has returned. The other tests cover pool
 * sizes, shutdown with tasks still queued, and joining a thread.
 */
#include "core/TThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using Range = std::pair<int, int>;

// Collects the ranges or indices a loop hands out, from any thread.
struct Collector
{
    std::mutex mutex;
    std::vector<Range> ranges;
    std::vector<std::thread::id> threads;

    void add(int begin, int end)
    {
        // Workers call add() at the same time, and a vector cannot take unguarded concurrent
        // growth. One lock covers both vectors, so entry k of each comes from the same call.
        std::lock_guard<std::mutex> lock(mutex);
        ranges.push_back({begin, end});
        threads.push_back(std::this_thread::get_id());
    }
    // Takes no lock, so call it only after the loop has returned. It sorts ranges in place, and
    // from then on threads[k] no longer belongs to ranges[k].
    std::vector<Range> sorted()
    {
        std::sort(ranges.begin(), ranges.end());
        return ranges;
    }
};

// Every index of 0..count-1 exactly once, and ranges in increasing order.
void expectExactCover(const std::vector<Range>& sortedRanges, int count)
{
    int next = 0;
    for (const Range& r : sortedRanges)
    {
        // A gap, an overlap or a repeated range breaks this equality. Range ends are inclusive,
        // hence the + 1 below.
        EXPECT_EQ(r.first, next);
        EXPECT_LE(r.first, r.second);
        next = r.second + 1;
    }
    EXPECT_EQ(next, count);
}

struct RangeRecorder
{
    Collector collector;
    void process(int begin, int end) { collector.add(begin, end); }
};

class CountingTask : public TTask
{
public:
    explicit CountingTask(std::atomic<int>* counter) : counter_(counter) {}
    void run() override { counter_->fetch_add(1); }

private:
    std::atomic<int>* counter_;
};

// Holds its worker until the pool starts shutting down.
class GateTask : public TTask
{
public:
    explicit GateTask(TThreadPool* pool) : pool_(pool) {}
    void run() override
    {
        // Tells the test that the worker is now inside this task and can take no other.
        started.store(true);
        // The loop ends only when the pool is stopping, so calling waitAll() while this task is
        // queued or running would not return.
        while (!pool_->isStopping())
            std::this_thread::yield();
    }
    std::atomic<bool> started{false};

private:
    TThreadPool* pool_;
};

// Forces the processor count for one scope. Leaving the scope sets 0 and not the earlier value, so
// overrides cannot be nested.
class ProcessorOverride
{
public:
    explicit ProcessorOverride(int count) { setProcessorCountOverride(count); }
    ~ProcessorOverride() { setProcessorCountOverride(0); }
};
}  // namespace

TEST(PoolSize, FormulasForProcessorCounts)
{
    struct Case
    {
        int processors;
        int cappedAt16;
        int cappedAt24;
        int leaveTwo;
    };
    // The capped sizes are min(P, 16) - 1 and min(P, 24) - 1, and the last is P - 2, each raised
    // to at least 1. For P = 17 that gives 15, 16 and 15.
    const Case cases[] = {
        {1, 1, 1, 1}, {2, 1, 1, 1}, {3, 2, 2, 1}, {4, 3, 3, 2}, {8, 7, 7, 6}, {17, 15, 16, 15}, {32, 15, 23, 30},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(poolSizeCappedAt16(c.processors), c.cappedAt16) << "P = " << c.processors;
        EXPECT_EQ(poolSizeCappedAt24(c.processors), c.cappedAt24) << "P = " << c.processors;
        EXPECT_EQ(poolSizeLeaveTwo(c.processors), c.leaveTwo) << "P = " << c.processors;
        ProcessorOverride forced(c.processors);
        // Without an argument the function takes the processor count itself, which is the forced
        // one here.
        EXPECT_EQ(poolSizeCappedAt24(), c.cappedAt24);
    }
}

TEST(ParallelFor, SplitsIntoAtMost32JobsShortestFirst)
{
    TThreadPool pool(3);
    struct Case
    {
        int count;
        int jobs;
    };
    // Up to 32 indices get one job each; beyond that the jobs grow instead of becoming more, so
    // 100 indices make 32 jobs of 3 or 4.
    for (Case c : {Case{2, 2}, Case{32, 32}, Case{33, 32}, Case{100, 32}, Case{1000, 32}})
    {
        Collector collector;
        ParallellForRangePool(pool, c.count, [&](int begin, int end) { collector.add(begin, end); });
        std::vector<Range> ranges = collector.sorted();
        ASSERT_EQ((int)ranges.size(), c.jobs) << "count " << c.count;
        expectExactCover(ranges, c.count);
        for (size_t k = 1; k < ranges.size(); ++k)
        {
            int previous = ranges[k - 1].second - ranges[k - 1].first;
            int size = ranges[k].second - ranges[k].first;
            EXPECT_LE(std::abs(size - previous), 1);
        }
    }

    Collector c33;
    ParallellForRangePool(pool, 33, [&](int begin, int end) { c33.add(begin, end); });
    std::vector<Range> expected;
    for (int k = 0; k < 31; ++k)
        expected.push_back({k, k});
    // 33 indices in 32 jobs leave one job with two of them, and it must be the last.
    expected.push_back({31, 32});
    EXPECT_EQ(c33.sorted(), expected);
}

TEST(ParallelFor, EveryIndexExactlyOnceOnEveryVariant)
{
    TThreadPool pool(4);
    for (int count : {2, 33, 100, 1001})
    {
        // Atomic counters are needed here: if an index ran twice at once, a plain int could lose
        // one increment and hide it.
        std::vector<std::atomic<int>> hitsEx(count), hitsPool(count);
        ParallellForEx(count, [&](int i, int) { hitsEx[i].fetch_add(1); });
        ParallellForExPool(pool, count, [&](int i, int) { hitsPool[i].fetch_add(1); });
        for (int i = 0; i < count; ++i)
        {
            EXPECT_EQ(hitsEx[i].load(), 1) << "ParallellForEx " << count << " index " << i;
            EXPECT_EQ(hitsPool[i].load(), 1) << "ParallellForExPool " << count << " index " << i;
        }
    }
}

TEST(ParallelFor, CountZeroAndOne)
{
    TThreadPool pool(2);
    const std::thread::id caller = std::this_thread::get_id();
    for (int count : {0, -5})
    {
        int calls = 0;
        ParallellForEx(count, [&](int, int) { ++calls; });
        ParallellForExPool(pool, count, [&](int, int) { ++calls; });
        ParallellForRangePool(pool, count, [&](int, int) { ++calls; });
        EXPECT_EQ(calls, 0) << count;
    }

    // A single index runs on the calling thread, without the pool.
    std::vector<std::pair<Range, std::thread::id>> seen;
    // Appends without a lock, which works only because a single index stays on the calling thread.
    auto record = [&](int a, int b) { seen.push_back({{a, b}, std::this_thread::get_id()}); };
    ParallellForEx(1, record);
    ParallellForExPool(pool, 1, record);
    ParallellForRangePool(pool, 1, record);
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& s : seen)
    {
        EXPECT_EQ(s.first, Range(0, 0));
        EXPECT_EQ(s.second, caller);
    }

    // AsyncRange sends even a single index to a worker.
    RangeRecorder recorder;
    AsyncRange<RangeRecorder, 64> async(recorder, &RangeRecorder::process);
    async.run(pool, 1);
    ASSERT_EQ(recorder.collector.ranges.size(), 1u);
    EXPECT_EQ(recorder.collector.ranges[0], Range(0, 0));
    EXPECT_NE(recorder.collector.threads[0], caller);
    // A count of 0 must hand out no range, so the list keeps the one entry from the run before.
    async.run(pool, 0);
    EXPECT_EQ(recorder.collector.ranges.size(), 1u);
}

TEST(ParallelFor, DoneCountsFinishedIndices)
{
    // With one worker the jobs run one after another, so done equals the index.
    TThreadPool pool(1);
    // -1 marks an index that never ran, since a real done value starts at 0. Each call writes only
    // its own slot, so no lock is needed.
    std::vector<int> done(40, -1);
    ParallellForExPool(pool, 40, [&](int i, int d) { done[i] = d; });
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(done[i], i);

    // With several workers it never exceeds the number of other indices.
    TThreadPool wide(4);
    std::atomic<int> bad{0};
    ParallellForExPool(wide, 500, [&](int, int d) {
        // The index being processed is not counted as done, so for 500 indices the largest value
        // is 499.
        if (d < 0 || d >= 500)
            bad.fetch_add(1);
    });
    EXPECT_EQ(bad.load(), 0);
}

TEST(AsyncRange, Splits100ItemsInto64Ranges)
{
    TThreadPool pool(3);
    struct Case
    {
        int count;
        int ranges;
    };
    for (Case c : {Case{2, 2}, Case{64, 64}, Case{100, 64}, Case{1000, 64}})
    {
        RangeRecorder recorder;
        AsyncRange<RangeRecorder, 64> async(recorder, &RangeRecorder::process);
        async.run(pool, c.count);
        std::vector<Range> ranges = recorder.collector.sorted();
        ASSERT_EQ((int)ranges.size(), c.ranges) << c.count;
        expectExactCover(ranges, c.count);
        if (c.count == 100)
        {
            for (const Range& r : ranges)
            {
                int size = r.second - r.first + 1;
                // 100 / 64 is about 1.56, so every range holds one or two items.
                EXPECT_TRUE(size == 1 || size == 2) << r.first << ".." << r.second;
            }
            EXPECT_EQ(ranges.front(), Range(0, 0));  // floor(1 * 100 / 64) - 1
            // Range k runs from floor(k * 100 / 64) to floor((k + 1) * 100 / 64) - 1. For k = 1
            // that is 1..2, and for k = 63 it is 98..99.
            EXPECT_EQ(ranges[1], Range(1, 2));
            EXPECT_EQ(ranges.back(), Range(98, 99));
        }
    }
}

TEST(TThreadPool, TasksLearnWorkerCountAndIndex)
{
    TThreadPool pool(3);
    EXPECT_EQ(pool.workerCount(), 3);
    struct IndexTask : TTask
    {
        void run() override { std::this_thread::yield(); }
    };
    // The pool is handed pointers to these elements, so the vector must not grow or go away before
    // waitAll() returns.
    std::vector<IndexTask> tasks(30);
    for (IndexTask& t : tasks)
        pool.addTask(&t);
    pool.waitAll();
    for (const IndexTask& t : tasks)
    {
        // The pool fills in both fields on the task. Only the range of the index is checked,
        // because one quick worker may end up running every task.
        EXPECT_EQ(t.threadCount, 3);
        EXPECT_GE(t.threadIndex, 0);
        EXPECT_LT(t.threadIndex, 3);
    }
}

TEST(TThreadPool, DestructionDropsQueuedTasks)
{
    std::atomic<int> ran{0};
    // The five tasks are copies of one object and share the counter through its pointer.
    std::vector<CountingTask> queued(5, CountingTask(&ran));
    // Held by pointer so that the test can destroy the pool at a chosen moment, while the tasks it
    // refers to still exist.
    auto pool = std::make_unique<TThreadPool>(1);
    GateTask gate(pool.get());
    // The gate is queued first so that the only worker takes it before any counting task;
    // otherwise ran could rise above 0.
    pool->addTask(&gate);
    for (CountingTask& t : queued)
        pool->addTask(&t);
    // Without this wait the pool might be destroyed while the gate is still queued, and the case
    // of a busy worker would go untested.
    while (!gate.started.load())
        std::this_thread::yield();
    // The only worker is held by the gate until the destructor has begun.
    pool.reset();
    EXPECT_EQ(ran.load(), 0);
}

TEST(TThreadPool, WaitAllUnderLoad)
{
    // Many short batches on one pool; after each wait every slot must be
    // written (plain writes: a wait that returns early shows up here and as a
    // race under the thread sanitizer).
    TThreadPool pool(poolSizeCappedAt24(4));
    std::vector<int> slots(257);
    for (int batch = 0; batch < 200; ++batch)
    {
        // Counts lie in 1..257: batch 0 gives 1 and batch 1 gives 38. As 257 is prime, no count
        // repeats within the 200 batches.
        int count = 1 + (batch * 37) % 257;
        // Clears the previous batch's numbers; -1 is never a batch number, so an unwritten slot
        // cannot pass.
        std::fill(slots.begin(), slots.end(), -1);
        ParallellForExPool(pool, count, [&](int i, int) {
            // Giving up the processor at every seventh index makes jobs finish out of step, which
            // puts more strain on the wait.
            if (i % 7 == 0)
                std::this_thread::yield();
            slots[i] = batch;
        });
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(slots[i], batch) << "batch " << batch << " index " << i;
        if (count < 257)
        {
            // The slot just past the end must be untouched, which catches a loop that runs one
            // index too far.
            ASSERT_EQ(slots[count], -1);
        }
    }

    std::atomic<int> ran{0};
    std::vector<CountingTask> tasks(100, CountingTask(&ran));
    for (int round = 1; round <= 20; ++round)
    {
        // The same task objects are queued again each round. That is allowed only because
        // waitAll() has returned, so none of them is still queued or running.
        for (CountingTask& t : tasks)
            pool.addTask(&t);
        pool.waitAll();
        ASSERT_EQ(ran.load(), round * 100);
    }
}

TEST(TThread, RunsOnItsOwnThreadAndRefusesToJoinItself)
{
    class Probe : public TThread
    {
    public:
        // Joins in the derived destructor, before id and error are destroyed; run() could
        // otherwise still be writing to them.
        ~Probe() override { join(); }
        void run() override
        {
            id = std::this_thread::get_id();
            try
            {
                // Called from the thread itself, join() could never finish, so it must throw. The
                // code is stored for the test to check on its own thread.
                join();
            }
            catch (const std::system_error& e)
            {
                error = e.code();
            }
        }
        std::thread::id id;
        std::error_code error;
    };
    Probe probe;
    EXPECT_FALSE(probe.isStarted());
    probe.start();
    EXPECT_TRUE(probe.isStarted());
    // Must come before id and error are read, because the other thread writes them without a lock.
    probe.join();
    EXPECT_FALSE(probe.isStarted());
    EXPECT_NE(probe.id, std::this_thread::get_id());
    EXPECT_EQ(probe.error, std::make_error_code(std::errc::resource_deadlock_would_occur));
}
