#include "Brindlemark/AuthorisationServer.hpp"

#include "Brindlemark/DetectionLog.hpp"

#include <algorithm>
#include <condition_variable>
#include <string>
#include <utility>

namespace avcore::brindlemark {

using platform::FanotifyClient;
using platform::LaunchWaiter;

namespace {

// Messages beyond this many waiting are dropped rather than letting the log hold anything up.
constexpr std::size_t maxQueuedMessages = 1024;
// Launches beyond this many waiting for a worker are allowed at once: each holds a descriptor.
constexpr std::size_t maxWaitingLaunches = 512;

std::string pathFor(int descriptor) {
    return DetectionLog::escapeField(FanotifyClient::pathOf(descriptor).value_or("?"));
}

} // namespace

// One launch taken from the kernel and not answered from the cache. Its state moves waiting -> examining
// (a worker took it) -> deciding (the worker answers it) -> answered, or from waiting or examining to
// answered by the supervisor at its deadline; always under its mutex, and from waiting also under the
// server's. The descriptor is closed by whoever leaves it last: the supervisor for a launch it answers
// while waiting, the worker otherwise.
struct AuthorisationServer::Launch {
    enum class State { waiting, examining, deciding, answered };

    Launch(int descriptor, std::uint64_t device, Clock::time_point deadline)
        : descriptor(descriptor)
        , device(device)
        , deadline(deadline) {}

    const int descriptor;
    const std::uint64_t device;
    const Clock::time_point deadline;
    std::mutex mutex;
    State state = State::waiting;
};

// Writes messages to the system log from its own thread, so that a slow log never delays an answer.
class AuthorisationServer::LogQueue {
public:
    explicit LogQueue(platform::Logger log)
        : log_(std::move(log))
        , thread_([this](std::stop_token stop) { run(stop); }) {}

    void error(std::string message) {
        {
            std::lock_guard lock(mutex_);
            if (messages_.size() >= maxQueuedMessages) {
                ++dropped_;
                return;
            }
            messages_.push_back(std::move(message));
        }
        ready_.notify_one();
    }

private:
    void run(std::stop_token stop) {
        for (;;) {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, stop, [&] { return !messages_.empty(); });
            if (messages_.empty()) return; // stopped, everything written
            auto batch = std::move(messages_);
            messages_.clear();
            const auto dropped = std::exchange(dropped_, 0);
            lock.unlock();
            if (dropped > 0)
                log_.error(std::to_string(dropped) + " messages were dropped while the log was behind.");
            for (const auto& message : batch)
                log_.error(message);
        }
    }

    const platform::Logger log_;
    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<std::string> messages_;
    std::size_t dropped_ = 0; // messages refused since the last batch
    std::jthread thread_;     // last: joined before the members it uses go
};

AuthorisationServer::AuthorisationServer(FanotifyClient& client, ExecCheck& check, platform::Logger log,
                                         Options options)
    : client_(client)
    , check_(check)
    , options_(options)
    , workerCount_(std::max<std::size_t>(1, options.workers))
    , checksPerDevice_(std::max<std::size_t>(1, options.checksPerDevice))
    , log_(std::make_unique<LogQueue>(std::move(log)))
    , cache_(options.settleTime)
    , supervisorWaiter_(client, false) {
    for (std::size_t i = 0; i < workerCount_; ++i)
        workerWaiters_.push_back(std::make_unique<LaunchWaiter>(client, true));
    workers_.reserve(workerCount_);
    for (auto& waiter : workerWaiters_)
        workers_.emplace_back([this, &waiter = *waiter](std::stop_token stop) { work(stop, waiter); });
    supervisor_ = std::jthread([this](std::stop_token stop) { supervise(stop); });
}

AuthorisationServer::~AuthorisationServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true; // launches taken from now on are allowed at once
    }
    supervisor_.request_stop();
    supervisor_.join();
    for (auto& worker : workers_)
        worker.request_stop();
    {
        std::lock_guard lock(mutex_);
        answerOverdue(Clock::now(), true);
    }
    workers_.clear();
}

bool AuthorisationServer::kernelMayCache(const platform::FileStatus& status,
                                         std::optional<bool> userMountable) {
    return !status.writableByOthersThanRoot() && userMountable == false;
}

void AuthorisationServer::work(std::stop_token stop, LaunchWaiter& waiter) {
    int lastError = 0;
    while (!stop.stop_requested()) {
        LaunchPtr launch;
        {
            std::lock_guard lock(mutex_);
            launch = nextWaiting();
        }
        if (!launch) {
            if (waiter.wait(stop) != LaunchWaiter::Result::launch) return;
            launch = receive(true, lastError);
        }
        if (!launch) continue;
        examine(*launch);
        std::lock_guard lock(mutex_);
        --busyWorkers_;
        if (const auto found = examining_.find(launch->device);
            found != examining_.end() && --found->second == 0)
            examining_.erase(found);
    }
}

void AuthorisationServer::supervise(std::stop_token stop) {
    bool watching = false;
    int lastError = 0;
    for (;;) {
        const auto woken = supervisorWaiter_.wait(stop);
        if (woken == LaunchWaiter::Result::stopped) return;
        bool watch;
        {
            std::lock_guard lock(mutex_);
            answerOverdue(Clock::now(), false);
            // While every worker examines, nobody else takes launches from the kernel.
            watch = busyWorkers_ >= workerCount_;
            deadlineArmed_ = !inFlight_.empty();
            if (deadlineArmed_) supervisorWaiter_.armDeadline(inFlight_.front()->deadline);
        }
        if (watch != watching && supervisorWaiter_.watchLaunches(watch) == 0) watching = watch;
        if (woken == LaunchWaiter::Result::launch && watching) receive(false, lastError);
    }
}

AuthorisationServer::LaunchPtr AuthorisationServer::receive(bool mayExamine, int& lastError) {
    auto request = client_.takeRequest();
    if (!request) {
        // The kernel has already answered a launch whose descriptor it could not open; say so once.
        if (request.error() != lastError)
            log_->error("fanotify read failed: " + std::to_string(request.error()));
        lastError = request.error();
        return nullptr;
    }
    lastError = 0;
    if (!*request) return nullptr; // another thread took it
    const int fd = (*request)->descriptor;

    // Only what the kernel holds: asking a file system that stalls would hold this thread.
    const auto seen = platform::statusOf(fd, true);
    if (seen && seen->isRegularFile() && cache_.contains(seen->version)) {
        client_.answer(fd, true);
        FanotifyClient::closeDescriptor(fd);
        return nullptr;
    }

    auto launch =
        std::make_shared<Launch>(fd, seen ? seen->version.device : 0, Clock::now() + options_.deadline);
    std::lock_guard lock(mutex_);
    if (stopping_ || waiting_.size() >= maxWaitingLaunches) {
        client_.answer(fd, true);
        if (!stopping_)
            log_->error("No check of " + pathFor(fd) + ": too many launches wait for one — allowed.");
        FanotifyClient::closeDescriptor(fd);
        return nullptr;
    }
    inFlight_.push_back(launch);
    if (!deadlineArmed_) {
        // The supervisor's next look, at the oldest launch's deadline, comes no later than this one's.
        supervisorWaiter_.armDeadline(launch->deadline);
        deadlineArmed_ = true;
    }
    if (mayExamine && hasRoom(launch->device)) {
        startExamining(*launch);
        return launch;
    }
    waiting_.push_back(std::move(launch));
    return nullptr;
}

AuthorisationServer::LaunchPtr AuthorisationServer::nextWaiting() {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        Launch& launch = **it;
        {
            std::lock_guard launchLock(launch.mutex);
            if (launch.state != Launch::State::waiting) {
                it = waiting_.erase(it); // answered at its deadline
                continue;
            }
        }
        if (hasRoom(launch.device)) {
            auto taken = std::move(*it);
            waiting_.erase(it);
            startExamining(*taken);
            return taken;
        }
        ++it;
    }
    return nullptr;
}

bool AuthorisationServer::hasRoom(std::uint64_t device) const {
    const auto found = examining_.find(device);
    return found == examining_.end() || found->second < checksPerDevice_;
}

void AuthorisationServer::startExamining(Launch& launch) {
    {
        std::lock_guard launchLock(launch.mutex);
        launch.state = Launch::State::examining;
    }
    ++examining_[launch.device];
    // Once every worker examines, the supervisor takes the launches that arrive meanwhile: wake it now.
    if (++busyWorkers_ == workerCount_) {
        supervisorWaiter_.armDeadline(Clock::now());
        deadlineArmed_ = true;
    }
}

void AuthorisationServer::answerOverdue(Clock::time_point now, bool all) {
    while (!inFlight_.empty()) {
        Launch& launch = *inFlight_.front();
        {
            std::lock_guard lock(launch.mutex);
            if (launch.state == Launch::State::waiting || launch.state == Launch::State::examining) {
                if (!all && launch.deadline > now) return;
                client_.answer(launch.descriptor, true);
                if (!all) {
                    const auto waited = std::to_string(options_.deadline.count());
                    if (launch.state == Launch::State::examining)
                        log_->error("Check of " + pathFor(launch.descriptor) + " did not finish within " +
                                    waited + " ms — allowed.");
                    else
                        log_->error("No check of " + pathFor(launch.descriptor) +
                                    ": no checking thread was free for it within " + waited +
                                    " ms — allowed.");
                }
                // A waiting launch has no worker that would close its descriptor; the queue just drops it.
                if (launch.state == Launch::State::waiting)
                    FanotifyClient::closeDescriptor(launch.descriptor);
                launch.state = Launch::State::answered;
            }
        }
        inFlight_.pop_front();
    }
}

void AuthorisationServer::examine(Launch& launch) {
    const int fd = launch.descriptor;
    const auto seenAt = std::chrono::system_clock::now();
    const auto seen = platform::statusOf(fd, false);
    const auto path = FanotifyClient::pathOf(fd);
    auto file = platform::RegularFile::fromDescriptor(fd, false);
    std::optional<std::string> threat;
    if (file) threat = check_.examine(*file);

    {
        std::lock_guard lock(launch.mutex);
        if (launch.state == Launch::State::answered) {
            FanotifyClient::closeDescriptor(fd); // too late: allowed at its deadline, the verdict is dropped
            return;
        }
        launch.state = Launch::State::deciding;
    }

    const auto answer = check_.decide(path.value_or(std::string()), threat);
    if (answer.allow && answer.cache && file && seen) rememberClean(fd, *seen, seenAt);
    client_.answer(fd, answer.allow);
    {
        std::lock_guard lock(launch.mutex);
        launch.state = Launch::State::answered;
    }
    FanotifyClient::closeDescriptor(fd);
}

void AuthorisationServer::rememberClean(int descriptor, const platform::FileStatus& seen,
                                        std::chrono::system_clock::time_point seenAt) {
    // A change made while the file was examined would not clear a mark that did not exist yet, nor show in
    // the version read before: such a file is not remembered.
    const auto unchanged = [&] {
        const auto now = platform::statusOf(descriptor, false);
        return now && now->version == seen.version;
    };
    if (kernelMayCache(seen, platform::onUserMountableFilesystem(descriptor)) &&
        client_.ignoreUntilModified(descriptor) == 0) {
        if (!unchanged()) client_.stopIgnoring(descriptor);
        return;
    }
    if (unchanged()) cache_.remember(seen.version, seenAt);
}

} // namespace avcore::brindlemark
