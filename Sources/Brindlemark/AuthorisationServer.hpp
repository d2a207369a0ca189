// Answers every launch that the kernel holds for the authoriser, exactly once and by a deadline.
//
// A few worker threads wait for launches; the kernel wakes one of them per launch, and that thread
// examines and answers it itself, so a launch costs no hand-over between threads. A supervisor thread
// keeps the deadlines on a timer that the workers set without waking it: a launch still unanswered at its
// deadline is allowed (without caching) and the stall is logged, so a check that hangs on a file never
// holds up program launches; its late verdict is dropped. When every worker has been busy for a whole
// deadline, launches may have waited that long for a worker: the supervisor then takes them itself and
// allows them unchecked, until a worker is free. Allowed launches that the check lets be cached get an
// ignore mark, which the kernel drops when the file is next modified.
#pragma once

#include "AVCore/Platform/Fanotify.hpp"
#include "AVCore/Platform/SystemLog.hpp"
#include "Brindlemark/ExecCheck.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace avcore::brindlemark {

class AuthorisationServer {
public:
    struct Options {
        std::chrono::milliseconds deadline{1000};
        std::size_t workers = 4;
    };

    // Starts serving at once. client and check must outlive the server. Throws std::system_error when
    // the threads' kernel objects cannot be made.
    AuthorisationServer(platform::FanotifyClient& client, ExecCheck& check, platform::Logger log,
                        Options options);
    AuthorisationServer(const AuthorisationServer&) = delete;
    AuthorisationServer& operator=(const AuthorisationServer&) = delete;
    // Stops taking launches, allows every launch still unanswered, then waits for the workers; a worker
    // inside a check finishes that check first.
    ~AuthorisationServer();

private:
    struct Launch;
    class LogQueue;
    using Clock = std::chrono::steady_clock;

    void work(std::stop_token stop, platform::LaunchWaiter& waiter);
    void supervise(std::stop_token stop);
    void handle(Launch& launch);
    // Allows launches past their deadline (all: every launch still unanswered); how many. With mutex_ held.
    std::size_t answerOverdue(Clock::time_point now, bool all);
    void allowUnchecked();

    platform::FanotifyClient& client_;
    ExecCheck& check_;
    const Options options_;
    const std::size_t workerCount_;
    std::unique_ptr<LogQueue> log_;

    std::mutex mutex_;                             // guards the six below
    std::deque<std::shared_ptr<Launch>> inFlight_; // taken, maybe unanswered, in deadline order
    bool deadlineArmed_ = false;                   // the supervisor will look again
    std::size_t busyWorkers_ = 0;
    Clock::time_point saturatedSince_; // when the last free worker took a launch
    bool stopping_ = false;

    platform::LaunchWaiter supervisorWaiter_;
    std::vector<std::unique_ptr<platform::LaunchWaiter>> workerWaiters_;
    std::vector<std::jthread> workers_;
    std::jthread supervisor_;
};

} // namespace avcore::brindlemark
