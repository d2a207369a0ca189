#include "Brindlemark/AuthorisationServer.hpp"

#include "Brindlemark/DetectionLog.hpp"

#include <algorithm>
#include <condition_variable>

namespace avcore::brindlemark {

using platform::FanotifyClient;
using platform::LaunchWaiter;

namespace {

// Messages beyond this many waiting are dropped rather than letting the log hold anything up.
constexpr std::size_t maxQueuedMessages = 1024;

} // namespace

// One launch taken by a worker. Its state moves checking -> deciding (the worker answers it) -> answered,
// or from checking to answered by the supervisor at its deadline; always under its mutex. The worker
// closes the descriptor once it is done with it, whoever answered.
struct AuthorisationServer::Launch {
    enum class State { checking, deciding, answered };

    Launch(int descriptor, Clock::time_point deadline)
        : descriptor(descriptor)
        , deadline(deadline) {}

    const int descriptor;
    const Clock::time_point deadline;
    std::mutex mutex;
    State state = State::checking;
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
            if (messages_.size() >= maxQueuedMessages) return;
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
            lock.unlock();
            for (const auto& message : batch)
                log_.error(message);
        }
    }

    const platform::Logger log_;
    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<std::string> messages_;
    std::jthread thread_; // last: joined before the members it uses go
};

AuthorisationServer::AuthorisationServer(FanotifyClient& client, ExecCheck& check, platform::Logger log,
                                         Options options)
    : client_(client)
    , check_(check)
    , options_(options)
    , workerCount_(std::max<std::size_t>(1, options.workers))
    , log_(std::make_unique<LogQueue>(std::move(log)))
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
        stopping_ = true; // launches taken from now on are allowed at once by their worker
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

void AuthorisationServer::work(std::stop_token stop, LaunchWaiter& waiter) {
    int lastError = 0;
    while (waiter.wait(stop) == LaunchWaiter::Result::launch) {
        auto request = client_.takeRequest();
        if (!request) {
            // The kernel has already answered a launch whose descriptor it could not open; say so once.
            if (request.error() != lastError)
                log_->error("fanotify read failed: " + std::to_string(request.error()));
            lastError = request.error();
            continue;
        }
        lastError = 0;
        if (!*request) continue; // another thread took it

        auto launch = std::make_shared<Launch>((*request)->descriptor, Clock::now() + options_.deadline);
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                client_.answer(launch->descriptor, true);
                FanotifyClient::closeDescriptor(launch->descriptor);
                continue;
            }
            inFlight_.push_back(launch);
            // From now on launches wait in the kernel until a worker is free; the supervisor's next look,
            // at the oldest launch's deadline, comes no later than this one's.
            if (++busyWorkers_ == workerCount_) saturatedSince_ = Clock::now();
            if (!deadlineArmed_) {
                supervisorWaiter_.armDeadline(launch->deadline);
                deadlineArmed_ = true;
            }
        }
        handle(*launch);
        std::lock_guard lock(mutex_);
        --busyWorkers_;
    }
}

void AuthorisationServer::supervise(std::stop_token stop) {
    bool watching = false;
    for (;;) {
        const auto woken = supervisorWaiter_.wait(stop);
        if (woken == LaunchWaiter::Result::stopped) return;
        bool watch;
        {
            std::lock_guard lock(mutex_);
            const auto now = Clock::now();
            answerOverdue(now, false);
            // Once every worker has been busy for a whole deadline, a launch may have waited that long in
            // the kernel: the supervisor then takes launches itself, until a worker is free.
            const bool saturated = busyWorkers_ >= workerCount_;
            const auto saturatedUntil = saturatedSince_ + options_.deadline;
            watch = saturated && (watching || now >= saturatedUntil);
            std::optional<Clock::time_point> next;
            if (!inFlight_.empty()) next = inFlight_.front()->deadline;
            if (saturated && !watch) next = std::min(next.value_or(saturatedUntil), saturatedUntil);
            deadlineArmed_ = next.has_value();
            if (next) supervisorWaiter_.armDeadline(*next);
        }
        if (watch != watching && supervisorWaiter_.watchLaunches(watch) == 0) watching = watch;
        if (woken == LaunchWaiter::Result::launch && watching) allowUnchecked();
    }
}

std::size_t AuthorisationServer::answerOverdue(Clock::time_point now, bool all) {
    std::size_t answered = 0;
    while (!inFlight_.empty()) {
        Launch& launch = *inFlight_.front();
        {
            std::lock_guard lock(launch.mutex);
            if (launch.state == Launch::State::checking) {
                if (!all && launch.deadline > now) return answered;
                client_.answer(launch.descriptor, true);
                launch.state = Launch::State::answered;
                ++answered;
                if (!all) {
                    const auto path = FanotifyClient::pathOf(launch.descriptor).value_or("?");
                    log_->error("Check of " + DetectionLog::escapeField(path) + " did not finish within " +
                                std::to_string(options_.deadline.count()) + " ms — allowed.");
                }
            }
        }
        inFlight_.pop_front();
    }
    return answered;
}

void AuthorisationServer::allowUnchecked() {
    auto request = client_.takeRequest();
    if (!request || !*request) return;
    const int fd = (*request)->descriptor;
    client_.answer(fd, true);
    const auto path = FanotifyClient::pathOf(fd).value_or("?");
    FanotifyClient::closeDescriptor(fd);
    log_->error("No check of " + DetectionLog::escapeField(path) +
                ": every checking thread is held — allowed.");
}

void AuthorisationServer::handle(Launch& launch) {
    const int fd = launch.descriptor;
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
    if (answer.allow && answer.cache && file && client_.ignoreUntilModified(fd) == 0) {
        // A change made while the file was examined, before the ignore mark existed, would not clear the
        // mark; such a file is not cached.
        auto now = platform::RegularFile::fromDescriptor(fd, false);
        if (!now || now->size() != file->size() || now->modificationTime() != file->modificationTime())
            client_.stopIgnoring(fd);
    }
    client_.answer(fd, answer.allow);
    {
        std::lock_guard lock(launch.mutex);
        launch.state = Launch::State::answered;
    }
    FanotifyClient::closeDescriptor(fd);
}

} // namespace avcore::brindlemark
