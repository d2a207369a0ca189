// Small measuring helpers for the whole-process benchmarks: wall time, resident memory, CPU time.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace castovane::bench {

class Stopwatch {
public:
    Stopwatch()
        : start_(std::chrono::steady_clock::now()) {}
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    void restart() { start_ = std::chrono::steady_clock::now(); }

private:
    std::chrono::steady_clock::time_point start_;
};

// Current resident set size of this process in bytes (VmRSS).
std::int64_t residentBytes();
// Peak resident set size of this process in bytes (VmHWM).
std::int64_t peakResidentBytes();
// CPU seconds (user + system) used by the process so far.
double processCpuSeconds();

std::string megabytes(std::int64_t bytes);

// The kernel's ids of this process's threads (/proc/self/task): taken before and after something starts
// threads, the difference names them.
std::set<int> threadIds();
// CPU seconds a thread of this process has used: the scheduler's run time when available, else user plus
// system clock ticks.
double threadCpuSeconds(int tid);
// CPU seconds the calling thread has used.
double callingThreadCpuSeconds();

// The value below which a share p (0 to 1) of the values lie; 0 for none.
double percentile(std::vector<double> values, double p);
// One line: the title, the count and the 50th, 90th, 99th percentiles and the maximum, in milliseconds.
void printLatencies(const char* title, const std::vector<double>& seconds);

} // namespace castovane::bench
