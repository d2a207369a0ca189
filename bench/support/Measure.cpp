/*
 * Reads memory and CPU figures from the kernel and turns lists of timings into printed
 * percentiles. Memory and per-thread figures are parsed from text under /proc/self at each call;
 * process and calling-thread times come from system calls. Nothing is cached, so usage over an
 * interval is the difference of two readings.
 */
#include "support/Measure.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace castovane::bench {

namespace {

std::int64_t statusField(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        // The kernel gives these values in kB: "VmRSS:   2048 kB" yields 2048 * 1024 = 2097152, as
        // stoll skips the blanks and stops at the unit.
        if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size())) * 1024;
    }
    return 0;
}

} // namespace

std::int64_t residentBytes() {
    return statusField("VmRSS");
}
std::int64_t peakResidentBytes() {
    return statusField("VmHWM");
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string megabytes(std::int64_t bytes) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return buffer;
}

std::set<int> threadIds() {
    std::set<int> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(std::stoi(entry.path().filename()));
    return ids;
}

double threadCpuSeconds(int tid) {
    const std::string base = "/proc/self/task/" + std::to_string(tid);
    if (std::ifstream schedstat(base + "/schedstat"); schedstat) {
        unsigned long long runNs = 0;
        if (schedstat >> runNs) return static_cast<double>(runNs) / 1e9;
    }
    std::ifstream stat(base + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The thread's name stands in parentheses and may itself hold blanks or ')', so fields are
    // counted from the last ')'. A thread already gone leaves the text empty and gives 0.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Counting starts at 3 because the remaining text begins with the state, the third field.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double callingThreadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Truncates rather than interpolates: ten values with p 0.9 give 8.1, so index 8, the ninth
    // smallest. A larger p than 1 can index past the end.
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[at];
}

void printLatencies(const char* title, const std::vector<double>& seconds) {
    std::printf("%-44s n=%zu  p50 %.1f ms  p90 %.1f ms  p99 %.1f ms  max %.1f ms\n", title, seconds.size(),
                percentile(seconds, 0.5) * 1e3, percentile(seconds, 0.9) * 1e3,
                percentile(seconds, 0.99) * 1e3, percentile(seconds, 1.0) * 1e3);
}

} // namespace castovane::bench
