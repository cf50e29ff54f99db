// Helpers shared by the benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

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
