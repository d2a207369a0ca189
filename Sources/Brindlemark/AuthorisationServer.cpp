#include "Brindlemark/AuthorisationServer.hpp"

#include "Brindlemark/DetectionLog.hpp"

#include <algorithm>

namespace avcore::brindlemark {

using platform::FanotifyClient;

namespace {

// How long the reading thread sleeps when no deadline is due; it wakes for launches and for stop anyway.
constexpr std::chrono::milliseconds idleWait{60'000};
// Messages beyond this many waiting are dropped rather than letting the log hold anything up.
constexpr std::size_t maxQueuedMessages = 1024;

} // namespace

// One launch held by the kernel. Its state moves pending -> checking (a worker examines it) -> deciding
// (the worker answers it) or -> answered (the reading thread answered it at its deadline), under its mutex.
// The descriptor is closed by the side that finishes with it last: by the reading thread for a launch no
// worker took, by the worker otherwise.
struct AuthorisationServer::Launch {
    enum class State { pending, checking, deciding, answered };

    Launch(int descriptor, Clock::time_point deadline)
        : descriptor(descriptor)
        , deadline(deadline) {}

    const int descriptor;
    const Clock::time_point deadline;
    std::mutex mutex;
    State state = State::pending;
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
    , log_(std::make_unique<LogQueue>(std::move(log))) {
    const std::size_t workers = std::max<std::size_t>(1, options_.workers);
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i)
        workers_.emplace_back([this](std::stop_token stop) { workLoop(stop); });
    reader_ = std::jthread([this](std::stop_token stop) { readLoop(stop); });
}

AuthorisationServer::~AuthorisationServer() {
    reader_.request_stop();
    reader_.join();
    answerOverdue(Clock::now(), true);
    for (auto& worker : workers_)
        worker.request_stop();
    for (auto& worker : workers_)
        worker.join();
}

void AuthorisationServer::readLoop(std::stop_token stop) {
    int lastError = 0;
    while (!stop.stop_requested()) {
        const auto now = Clock::now();
        answerOverdue(now, false);
        auto timeout = idleWait;
        if (!deadlines_.empty())
            timeout =
                std::max(std::chrono::milliseconds(0),
                         std::chrono::ceil<std::chrono::milliseconds>(deadlines_.front()->deadline - now));

        auto requests = client_.waitForRequests(timeout, stop);
        if (!requests) {
            // The kernel has already answered a launch whose descriptor it could not open; say so once.
            if (requests.error() != lastError)
                log_->error("fanotify read failed: " + std::to_string(requests.error()));
            lastError = requests.error();
            continue;
        }
        lastError = 0;
        if (requests->empty()) continue;

        const auto deadline = Clock::now() + options_.deadline;
        {
            std::lock_guard lock(queueMutex_);
            for (const auto& request : *requests) {
                auto launch = std::make_shared<Launch>(request.descriptor, deadline);
                deadlines_.push_back(launch);
                queue_.push_back(std::move(launch));
            }
        }
        if (requests->size() == 1)
            queueReady_.notify_one();
        else
            queueReady_.notify_all();
    }
}

void AuthorisationServer::answerOverdue(Clock::time_point now, bool shuttingDown) {
    while (!deadlines_.empty()) {
        Launch& launch = *deadlines_.front();
        {
            std::lock_guard lock(launch.mutex);
            const auto state = launch.state;
            if (state == Launch::State::pending || state == Launch::State::checking) {
                if (!shuttingDown && launch.deadline > now) return;
                client_.answer(launch.descriptor, true);
                launch.state = Launch::State::answered;
                if (!shuttingDown) {
                    const auto path = FanotifyClient::pathOf(launch.descriptor).value_or("?");
                    log_->error("Check of " + DetectionLog::escapeField(path) + " did not finish within " +
                                std::to_string(options_.deadline.count()) + " ms — allowed.");
                }
                if (state == Launch::State::pending) FanotifyClient::closeDescriptor(launch.descriptor);
            }
        }
        deadlines_.pop_front();
    }
}

std::shared_ptr<AuthorisationServer::Launch> AuthorisationServer::nextLaunch(std::stop_token stop) {
    std::unique_lock lock(queueMutex_);
    queueReady_.wait(lock, stop, [&] { return !queue_.empty(); });
    if (stop.stop_requested() || queue_.empty()) return nullptr;
    auto launch = std::move(queue_.front());
    queue_.pop_front();
    return launch;
}

void AuthorisationServer::workLoop(std::stop_token stop) {
    while (auto launch = nextLaunch(stop)) {
        {
            std::lock_guard lock(launch->mutex);
            if (launch->state != Launch::State::pending) continue; // answered at its deadline
            launch->state = Launch::State::checking;
        }
        handle(*launch);
    }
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
