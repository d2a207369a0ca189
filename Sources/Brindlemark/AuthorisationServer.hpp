// Answers every launch that the kernel holds for the authoriser, exactly once and by a deadline.
//
// A few worker threads wait for launches; the kernel wakes one of them per launch, and that thread
// examines and answers it itself, so a launch costs no hand-over between threads. A launch of a file whose
// clean verdict is remembered (see LaunchCache) is answered at once, without an examination. One file
// system (device) may hold only a few workers with examinations at a time: a launch beyond that waits,
// without holding a thread, for a worker that leaves that file system, so a file system whose reads stall
// never keeps launches from the others unchecked. While every worker examines, the supervisor takes the
// launches: it answers the remembered ones and leaves the others waiting for a worker.
//
// The supervisor keeps the deadlines on a timer that the workers set without waking it: a launch still
// unanswered at its deadline, examined or waiting, is allowed (without caching) and logged, so a check
// that hangs on a file never holds up program launches; its late verdict is dropped. Clean verdicts are
// kept by the kernel (an ignore mark, dropped when the file is next written) only for files that no user
// but root can change, on file systems users cannot mount; the others are remembered by version.
#pragma once

#include "AVCore/Platform/Fanotify.hpp"
#include "AVCore/Platform/FileStatus.hpp"
#include "AVCore/Platform/SystemLog.hpp"
#include "Brindlemark/ExecCheck.hpp"
#include "Brindlemark/LaunchCache.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <vector>

namespace avcore::brindlemark {

class AuthorisationServer {
public:
    struct Options {
        std::chrono::milliseconds deadline{1000};
        std::size_t workers = 4;
        // The most examinations of launches from one file system at a time.
        std::size_t checksPerDevice = 2;
        // How long before its examination a file must have last changed for its verdict to be remembered.
        std::chrono::milliseconds settleTime{1000};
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

    // Whether a clean verdict about a file may be left to the kernel's ignore mark: only root can change
    // the file, and no user can have mounted its file system (whose content could then change unseen).
    static bool kernelMayCache(const platform::FileStatus& status, std::optional<bool> userMountable);

private:
    struct Launch;
    class LogQueue;
    using Clock = std::chrono::steady_clock;
    using LaunchPtr = std::shared_ptr<Launch>;

    void work(std::stop_token stop, platform::LaunchWaiter& waiter);
    void supervise(std::stop_token stop);
    // Takes one launch from the kernel and answers it from the cache, or queues it. The launch this thread
    // is to examine now, when it may examine (a worker) and the launch's file system has room.
    LaunchPtr receive(bool mayExamine, int& lastError);
    // The oldest waiting launch whose file system has room, made this thread's to examine. With mutex_ held.
    LaunchPtr nextWaiting();
    // Whether another examination of a launch from device may start now. With mutex_ held.
    bool hasRoom(std::uint64_t device) const;
    // Counts an examination of launch by this thread. With mutex_ held.
    void startExamining(Launch& launch);
    void examine(Launch& launch);
    void rememberClean(int descriptor, const platform::FileStatus& seen,
                       std::chrono::system_clock::time_point seenAt);
    // Allows launches past their deadline (all: every launch still unanswered). With mutex_ held.
    void answerOverdue(Clock::time_point now, bool all);

    platform::FanotifyClient& client_;
    ExecCheck& check_;
    const Options options_;
    const std::size_t workerCount_;
    const std::size_t checksPerDevice_;
    std::unique_ptr<LogQueue> log_;
    LaunchCache cache_;

    std::mutex mutex_;                                         // guards the six below
    std::deque<LaunchPtr> inFlight_;                           // taken, maybe unanswered, in deadline order
    std::deque<LaunchPtr> waiting_;                            // taken, waiting for a worker, oldest first
    std::unordered_map<std::uint64_t, std::size_t> examining_; // examinations per device
    std::size_t busyWorkers_ = 0;
    bool deadlineArmed_ = false; // the supervisor will look again
    bool stopping_ = false;

    platform::LaunchWaiter supervisorWaiter_;
    std::vector<std::unique_ptr<platform::LaunchWaiter>> workerWaiters_;
    std::vector<std::jthread> workers_;
    std::jthread supervisor_;
};

} // namespace avcore::brindlemark
