// Small measuring helpers for the whole-process benchmarks: wall time, resident memory, CPU time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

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

} // namespace castovane::bench
