// Answers every launch that the kernel holds for the authoriser, exactly once.
//
// A few worker threads wait for launches; the kernel wakes one of them per launch, and that thread
// examines and answers it itself, so a launch costs no hand-over between threads. A launch of a file whose
// clean verdict is remembered (see LaunchCache) is answered at once, without an examination. One file
// system (device) may hold only a few workers with examinations at a time: a launch beyond that waits,
// without holding a thread, for a worker that leaves that file system, so a file system whose reads stall
// never holds every worker. While every worker examines, the supervisor takes the launches: it answers the
// remembered ones and queues the others. Queued launches wait per user (the launching process's real user)
// and are taken from the users in turn, so one user's flood of launches delays that user's launches only.
//
// In block mode (ExecCheck::refusesUnjudged) a launch is answered only after its file was judged: load, a
// long queue or a long wait never turn into an allow, and a large file is bounded by the scanner's size
// limit, not by a time. Only an examination whose reads make no progress for stallTime (a file system
// that does not answer) is given up; that launch is denied, and so are the launches that wait for a file
// system whose every examination is stalled, or for a worker while every worker is held by one. In
// report-only mode every launch not answered within the deadline is allowed. Either way a launch answered
// without a verdict is recorded through ExecCheck::notJudged, and a late verdict is dropped.
//
// Clean verdicts are kept by the kernel (an ignore mark, dropped when the file is next written) only for
// files that no user but root can change, on file systems users cannot mount; the others are remembered by
// version.
#pragma once

#include "AVCore/Platform/Fanotify.hpp"
#include "AVCore/Platform/FileStatus.hpp"
#include "AVCore/Platform/SystemLog.hpp"
#include "Brindlemark/ExecCheck.hpp"
#include "Brindlemark/LaunchCache.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace avcore::brindlemark {

class AuthorisationServer {
public:
    struct Options {
        // Report-only mode: the longest a launch waits for its verdict before it is allowed unjudged.
        std::chrono::milliseconds deadline{1000};
        std::size_t workers = 4;
        // The most examinations of launches from one file system at a time.
        std::size_t checksPerDevice = 2;
        // How long before its examination a file must have last changed for its verdict to be remembered.
        std::chrono::milliseconds settleTime{1000};
        // How long an examination may read nothing before its file system counts as not answering.
        std::chrono::milliseconds stallTime{5000};
        // The most launches that may wait for a worker, per user and in all: each holds a descriptor.
        // A launch beyond them is answered unjudged at once (denied in block mode).
        std::size_t maxWaitingPerUser = 4096;
        std::size_t maxWaiting = 16384;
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

    // Waits, at most bound, until at least count launches wait for a worker; whether they do.
    bool waitUntilWaiting(std::size_t count, std::chrono::milliseconds bound);

private:
    struct Launch;
    class LogQueue;
    using Clock = std::chrono::steady_clock;
    using LaunchPtr = std::shared_ptr<Launch>;
    using LaunchList = std::list<LaunchPtr>;

    void work(std::stop_token stop, platform::LaunchWaiter& waiter);
    void supervise(std::stop_token stop);
    // Takes one launch from the kernel and answers it from the cache, or queues it. The launch this thread
    // is to examine now, when it may examine (a worker) and the launch's file system has room.
    LaunchPtr receive(bool mayExamine, int& lastError);
    // Queues launch for a worker, or gives it up when too many wait. With mutex_ held.
    void enqueue(const LaunchPtr& launch, std::vector<std::pair<LaunchPtr, std::string>>& givenUp);
    // The next waiting launch whose file system has room, from the users in turn, made this thread's to
    // examine. With mutex_ held.
    LaunchPtr nextWaiting();
    // Whether another examination of a launch from device may start now. With mutex_ held.
    bool hasRoom(std::uint64_t device) const;
    // Counts an examination of launch by this thread. With mutex_ held.
    void startExamining(const LaunchPtr& launch);
    void examine(const LaunchPtr& launch);
    // Takes the launch from whichever queue holds it and marks it answered by the supervisor; a stalled
    // examination keeps its worker (and its file system's place) until it returns. With mutex_ held.
    void giveUp(const LaunchPtr& launch, bool stalled, std::string reason,
                std::vector<std::pair<LaunchPtr, std::string>>& givenUp);
    // Answers, outside every lock, the launches given up, each through ExecCheck::notJudged.
    void answerUnjudged(std::vector<std::pair<LaunchPtr, std::string>>& givenUp);
    // Gives up what the mode says is overdue at now and arms the timer for the next look. With mutex_ held.
    void collectOverdue(Clock::time_point now, bool block,
                        std::vector<std::pair<LaunchPtr, std::string>>& givenUp);
    // Whether every examination place of device is held by a stalled examination. With mutex_ held.
    bool deviceStalled(std::uint64_t device) const;
    void armLook(Clock::time_point when); // with mutex_ held
    void rememberClean(int descriptor, const platform::FileStatus& seen,
                       std::chrono::system_clock::time_point seenAt);

    platform::FanotifyClient& client_;
    ExecCheck& check_;
    const Options options_;
    const std::size_t workerCount_;
    const std::size_t checksPerDevice_;
    std::unique_ptr<LogQueue> log_;
    LaunchCache cache_;

    std::mutex mutex_;                            // guards the launches' states and everything below
    std::condition_variable queueChanged_;        // a launch was queued
    LaunchList inFlight_;                         // taken and unanswered, oldest first
    LaunchList examiningNow_;                     // examined and unanswered
    std::map<std::uint32_t, LaunchList> waiting_; // per user, oldest first
    std::size_t waitingCount_ = 0;
    std::optional<std::uint32_t> lastServedUser_;              // the user whose launch a worker took last
    std::unordered_map<std::uint64_t, std::size_t> examining_; // examinations per device (stalled included)
    std::unordered_map<std::uint64_t, std::size_t> stalled_;   // stalled examinations per device
    std::size_t busyWorkers_ = 0;
    std::size_t stalledWorkers_ = 0;
    bool lookArmed_ = false; // the supervisor will look again
    bool stopping_ = false;

    platform::LaunchWaiter supervisorWaiter_;
    std::vector<std::unique_ptr<platform::LaunchWaiter>> workerWaiters_;
    std::vector<std::jthread> workers_;
    std::jthread supervisor_;
};

} // namespace avcore::brindlemark
