// Helpers shared by the benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include "core/TThread.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

// QUARROW_PROCESSORS=N runs a benchmark as on a machine of N processors, so
// that the pools get the workers they would get there (N = 2: one worker).
// It lets a many-core machine give the figures of a two-core one.
inline const bool g_benchProcessorsFromEnv = [] {
    if (const char* env = getenv("QUARROW_PROCESSORS"))
    {
        int n = atoi(env);
        if (n > 0)
            setProcessorCountOverride(n);
    }
    return true;
}();

// Drops a file's pages from the page cache, so that the next read comes from
// the storage device. Only clean pages go, so it is safe on any input file.
inline bool dropFromPageCache(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    bool ok = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    close(fd);
    return ok;
}

// For benchmarks registered with ArgName("cold"): with cold:1 the file is
// dropped from the page cache before every iteration, untimed. Such runs
// must use real time, since the process sleeps while the device reads.
inline void prepareIteration(benchmark::State& state, const std::string& path)
{
    if (state.range(0) == 0)
        return;
    state.PauseTiming();
    if (!dropFromPageCache(path))
        state.SkipWithError("cannot drop the file from the page cache");
    state.ResumeTiming();
}

// The key of a run that stands for its benchmark: name and arguments.
inline std::string runKey(const benchmark::BenchmarkReporter::Run& r)
{
    return r.run_name.args.empty() ? r.run_name.function_name : r.run_name.function_name + "/" + r.run_name.args;
}

// Prints the usual table and keeps, for every benchmark (name and
// arguments), the run that stands for it: the `aggregate` row ("median",
// "mean") when repetitions are asked for, else its own run. Failed runs are
// left out.
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    explicit CollectingReporter(std::string aggregate) : aggregate_(std::move(aggregate)) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
        {
            if (r.error_occurred)
                continue;
            std::string key = runKey(r);
            if (r.run_type == Run::RT_Aggregate)
            {
                if (r.aggregate_name != aggregate_)
                    continue;
                aggregated_.insert(key);
            }
            else if (aggregated_.count(key))
                continue;
            runs_[key] = r;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The run kept for key, or null when there is none.
    const Run* find(const std::string& key) const
    {
        auto it = runs_.find(key);
        return it == runs_.end() ? nullptr : &it->second;
    }

    // Bytes per second of the run kept for key; 0 when there is none.
    double rate(const std::string& key) const
    {
        const Run* r = find(key);
        if (!r)
            return 0;
        auto it = r->counters.find("bytes_per_second");
        return it == r->counters.end() ? 0 : it->second.value;
    }

private:
    std::string aggregate_;
    std::map<std::string, Run> runs_;
    std::set<std::string> aggregated_;
};

// Removes every flag from the arguments; true when it was there.
inline bool takeFlag(int& argc, char** argv, const char* flag)
{
    bool found = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == flag)
            found = true;
        else
            argv[kept++] = argv[i];
    argc = kept;
    return found;
}

// Seconds per iteration (real time) of the run kept for key; 0 when there is
// none.
inline double runSeconds(const CollectingReporter& reporter, const std::string& key)
{
    const benchmark::BenchmarkReporter::Run* r = reporter.find(key);
    return r && r->iterations ? r->real_accumulated_time / (double)r->iterations : 0.0;
}

// "fast: x ms against y ms -> r x (wall ...)" with the process CPU time of
// benchmarks that measure it (every worker's too), the wall time beside.
inline void printCpuAndWallRatio(const CollectingReporter& reporter, const std::string& fast, const std::string& slow)
{
    const benchmark::BenchmarkReporter::Run *f = reporter.find(fast), *r = reporter.find(slow);
    if (!f || !r || !f->iterations || !r->iterations)
        return;
    const double fc = f->cpu_accumulated_time / (double)f->iterations, rc = r->cpu_accumulated_time / (double)r->iterations;
    const double fw = runSeconds(reporter, fast), rw = runSeconds(reporter, slow);
    printf("  %s: %.1f ms against %.1f ms -> %.2fx (wall %.1f ms against %.1f ms, %.2fx)\n", fast.c_str(), fc * 1e3,
           rc * 1e3, rc / fc, fw * 1e3, rw * 1e3, rw / fw);
}

// "fast: x ms against slow: y ms -> r x" when both ran.
inline void printRatio(const CollectingReporter& reporter, const std::string& fast, const std::string& slow)
{
    double f = runSeconds(reporter, fast), s = runSeconds(reporter, slow);
    if (f > 0 && s > 0)
        printf("%s: %.1f ms against %s %.1f ms -> %.2fx\n", fast.c_str(), f * 1e3, slow.c_str(), s * 1e3, s / f);
}

