/*
 * A worker thread waits out the deadline and calls endProcess, unless the destructor requests a
 * stop first.
 */
#include "Glimmerhold/Shell/ShutdownDeadline.hpp"

namespace glimmerhold {

ShutdownDeadline::ShutdownDeadline(std::chrono::milliseconds deadline, std::function<void()> endProcess)
    : thread_([this, deadline, endProcess = std::move(endProcess)](std::stop_token stop) {
        std::unique_lock lock(mutex_);
        // The predicate stays false, so a spurious wake-up cannot end the wait early.
        if (!stopped_.wait_for(lock, stop, deadline, [] { return false; })) {
            if (stop.stop_requested()) return;
            lock.unlock();
            endProcess();
        }
    }) {}

ShutdownDeadline::~ShutdownDeadline() {
    thread_.request_stop();
    thread_.join();
}

} // namespace glimmerhold
