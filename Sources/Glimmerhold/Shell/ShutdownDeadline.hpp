// Bounds how long the program takes to end once its event loop is over. Work that does not stop when
// asked (opening and warming up a large definition store, a file system that stalls a read) would
// otherwise hold the process, windowless, until it finishes: past the deadline the process ends at once,
// with its status. Files are written atomically, so nothing is left half-written.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace glimmerhold {

class ShutdownDeadline {
public:
    // Starts counting: endProcess runs on the deadline's own thread unless finish() came first.
    ShutdownDeadline(std::chrono::milliseconds deadline, std::function<void()> endProcess);
    // Winding down finished in time: the deadline is called off and its thread joined.
    ~ShutdownDeadline();
    ShutdownDeadline(const ShutdownDeadline&) = delete;
    ShutdownDeadline& operator=(const ShutdownDeadline&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable_any stopped_;
    std::jthread thread_;
};

} // namespace glimmerhold
