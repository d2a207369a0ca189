#include "Brindlemark/AuthorisationServer.hpp"

#include "Brindlemark/ProcessUser.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <string>
#include <utility>

namespace avcore::brindlemark {

using platform::FanotifyClient;
using platform::LaunchWaiter;

namespace {

// Messages beyond this many waiting are dropped rather than letting the log hold anything up.
constexpr std::size_t maxQueuedMessages = 1024;
// The queue of launches whose process is gone before its user could be read.
constexpr std::uint32_t unknownUser = std::numeric_limits<std::uint32_t>::max();

std::string milliseconds(std::chrono::milliseconds time) {
    return std::to_string(time.count()) + " ms";
}

} // namespace

// One launch taken from the kernel and not answered from the cache. Its state moves waiting -> examining
// (a worker took it) -> deciding (the worker answers it), or from waiting or examining to givenUp (the
// supervisor answers it unjudged); always under the server's mutex. Whoever answers it holds it until the
// answer is written; its descriptor, which names the request, is closed when the last holder lets go.
struct AuthorisationServer::Launch {
    enum class State { waiting, examining, deciding, givenUp };

    Launch(int descriptor, int processId, std::uint64_t device, Clock::time_point arrived)
        : descriptor(descriptor)
        , processId(processId)
        , device(device)
        , arrived(arrived) {}
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;
    ~Launch() { FanotifyClient::closeDescriptor(descriptor); }

    const int descriptor;
    const int processId;
    const std::uint64_t device;
    const Clock::time_point arrived;
    ReadProgress progress;
    // Guarded by the server's mutex:
    State state = State::waiting;
    bool stalled = false;   // given up for want of progress; its worker may still be in a read
    bool queued = false;    // in waiting_[user]
    std::uint32_t user = 0; // read when it is queued
    LaunchList::iterator inFlightPlace;
    LaunchList::iterator queuePlace; // in waiting_[user] or examiningNow_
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
        // Closing the client would allow them too; they are not left waiting for the workers to stop.
        std::lock_guard lock(mutex_);
        for (const auto& launch : inFlight_) {
            client_.answer(launch->descriptor, true);
            launch->state = Launch::State::givenUp;
        }
        inFlight_.clear();
        examiningNow_.clear();
        waiting_.clear();
        waitingCount_ = 0;
    }
    workers_.clear();
}

bool AuthorisationServer::kernelMayCache(const platform::FileStatus& status,
                                         std::optional<bool> userMountable) {
    return !status.writableByOthersThanRoot() && userMountable == false;
}

bool AuthorisationServer::waitUntilWaiting(std::size_t count, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return queueChanged_.wait_for(lock, bound, [&] { return waitingCount_ >= count; });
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
        if (launch) examine(launch);
    }
}

void AuthorisationServer::supervise(std::stop_token stop) {
    bool watching = false;
    int lastError = 0;
    for (;;) {
        const auto woken = supervisorWaiter_.wait(stop);
        if (woken == LaunchWaiter::Result::stopped) return;
        bool anything;
        {
            std::lock_guard lock(mutex_);
            anything = !inFlight_.empty();
            if (!anything) lookArmed_ = false;
        }
        // The mode is read outside the lock, once per look, and only while launches are unanswered.
        if (anything) {
            const bool block = check_.refusesUnjudged();
            std::vector<std::pair<LaunchPtr, std::string>> givenUp;
            {
                std::lock_guard lock(mutex_);
                collectOverdue(Clock::now(), block, givenUp);
            }
            answerUnjudged(givenUp);
        }
        bool watch;
        {
            std::lock_guard lock(mutex_);
            // While every worker examines, nobody else takes launches from the kernel.
            watch = busyWorkers_ >= workerCount_;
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
        std::make_shared<Launch>(fd, (*request)->processId, seen ? seen->version.device : 0, Clock::now());
    std::vector<std::pair<LaunchPtr, std::string>> givenUp;
    {
        std::unique_lock lock(mutex_);
        if (stopping_) {
            client_.answer(fd, true);
            return nullptr;
        }
        launch->inFlightPlace = inFlight_.insert(inFlight_.end(), launch);
        // The supervisor's next look comes no later than this launch's first moment to be looked at.
        armLook(launch->arrived + std::min(options_.deadline, options_.stallTime));
        if (mayExamine && hasRoom(launch->device)) {
            startExamining(launch);
            return launch;
        }
        lock.unlock();
        // Read only for a launch that must wait: the queue it waits in.
        const auto user = realUserOf(launch->processId).value_or(unknownUser);
        lock.lock();
        if (launch->state == Launch::State::waiting) {
            launch->user = user;
            enqueue(launch, givenUp);
        }
    }
    answerUnjudged(givenUp);
    return nullptr;
}

void AuthorisationServer::enqueue(const LaunchPtr& launch,
                                  std::vector<std::pair<LaunchPtr, std::string>>& givenUp) {
    auto& queue = waiting_[launch->user];
    if (queue.size() >= options_.maxWaitingPerUser || waitingCount_ >= options_.maxWaiting) {
        if (queue.empty()) waiting_.erase(launch->user);
        giveUp(launch, false,
               queue.size() >= options_.maxWaitingPerUser ? "too many launches of its user wait for a check"
                                                          : "too many launches wait for a check",
               givenUp);
        return;
    }
    launch->queuePlace = queue.insert(queue.end(), launch);
    launch->queued = true;
    ++waitingCount_;
    queueChanged_.notify_all();
}

AuthorisationServer::LaunchPtr AuthorisationServer::nextWaiting() {
    if (waitingCount_ == 0) return nullptr;
    // The users in turn, starting after the one served last.
    auto start = lastServedUser_ ? waiting_.upper_bound(*lastServedUser_) : waiting_.begin();
    for (std::size_t visited = 0; visited < waiting_.size(); ++visited) {
        if (start == waiting_.end()) start = waiting_.begin();
        auto& [user, queue] = *start;
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if (!hasRoom((*it)->device)) continue;
            auto taken = std::move(*it);
            queue.erase(it);
            taken->queued = false;
            --waitingCount_;
            lastServedUser_ = user;
            if (queue.empty()) waiting_.erase(start);
            startExamining(taken);
            return taken;
        }
        ++start;
    }
    return nullptr;
}

bool AuthorisationServer::hasRoom(std::uint64_t device) const {
    const auto found = examining_.find(device);
    return found == examining_.end() || found->second < checksPerDevice_;
}

bool AuthorisationServer::deviceStalled(std::uint64_t device) const {
    const auto found = stalled_.find(device);
    return found != stalled_.end() && found->second >= checksPerDevice_;
}

void AuthorisationServer::startExamining(const LaunchPtr& launch) {
    launch->state = Launch::State::examining;
    launch->progress.advanced();
    launch->queuePlace = examiningNow_.insert(examiningNow_.end(), launch);
    ++examining_[launch->device];
    // Once every worker examines, the supervisor takes the launches that arrive meanwhile: wake it now.
    if (++busyWorkers_ == workerCount_) {
        supervisorWaiter_.armDeadline(Clock::now());
        lookArmed_ = true;
    }
}

void AuthorisationServer::armLook(Clock::time_point when) {
    if (lookArmed_) return;
    supervisorWaiter_.armDeadline(when);
    lookArmed_ = true;
}

void AuthorisationServer::giveUp(const LaunchPtr& launch, bool stalled, std::string reason,
                                 std::vector<std::pair<LaunchPtr, std::string>>& givenUp) {
    if (launch->queued) {
        auto found = waiting_.find(launch->user);
        found->second.erase(launch->queuePlace);
        launch->queued = false;
        --waitingCount_;
        if (found->second.empty()) waiting_.erase(found);
    } else if (launch->state == Launch::State::examining) {
        examiningNow_.erase(launch->queuePlace);
        if (stalled) {
            launch->stalled = true;
            ++stalled_[launch->device];
            ++stalledWorkers_;
        }
    }
    launch->state = Launch::State::givenUp;
    inFlight_.erase(launch->inFlightPlace);
    givenUp.emplace_back(launch, std::move(reason));
}

void AuthorisationServer::collectOverdue(Clock::time_point now, bool block,
                                         std::vector<std::pair<LaunchPtr, std::string>>& givenUp) {
    auto next = Clock::time_point::max();
    const auto lookAt = [&](Clock::time_point when) { next = std::min(next, when); };

    // Examinations: given up when their reads stall; in report-only mode also at the deadline.
    for (auto it = examiningNow_.begin(); it != examiningNow_.end();) {
        const LaunchPtr launch = *it++;
        const auto stallsAt = launch->progress.last() + options_.stallTime;
        const auto dueAt = launch->arrived + options_.deadline;
        if (now >= stallsAt)
            giveUp(launch, true, "its file system did not answer within " + milliseconds(options_.stallTime),
                   givenUp);
        else if (!block && now >= dueAt)
            giveUp(launch, false, "its check did not finish within " + milliseconds(options_.deadline),
                   givenUp);
        else
            lookAt(block ? stallsAt : std::min(stallsAt, dueAt));
    }

    // Waiting launches, oldest first. One that can never be examined (its file system's every place, or
    // every worker, is held by a stalled examination) is given up once it has waited stallTime; in
    // report-only mode any is given up at the deadline.
    const bool everyWorkerStalled = stalledWorkers_ >= workerCount_;
    const bool anyDeviceStalled = std::any_of(stalled_.begin(), stalled_.end(), [&](const auto& entry) {
        return entry.second >= checksPerDevice_;
    });
    const bool anyStuck = everyWorkerStalled || anyDeviceStalled;
    if (block && !anyStuck) {
        lookArmed_ = next != Clock::time_point::max();
        if (lookArmed_) supervisorWaiter_.armDeadline(next);
        return;
    }
    for (auto it = inFlight_.begin(); it != inFlight_.end();) {
        const LaunchPtr launch = *it++;
        if (launch->state != Launch::State::waiting) continue;
        const auto dueAt = launch->arrived + options_.deadline;
        if (!anyStuck && now < dueAt) {
            lookAt(dueAt);
            break; // the rest came later
        }
        if (anyStuck && (everyWorkerStalled || deviceStalled(launch->device))) {
            const auto stuckAt = launch->arrived + options_.stallTime;
            if (now >= stuckAt) {
                giveUp(launch, false,
                       everyWorkerStalled
                           ? "every checking thread is held by a file system that does not answer"
                           : "its file system did not answer within " + milliseconds(options_.stallTime),
                       givenUp);
                continue;
            }
            lookAt(stuckAt);
        }
        if (block) continue;
        if (now >= dueAt)
            giveUp(launch, false,
                   "no checking thread was free for it within " + milliseconds(options_.deadline), givenUp);
        else
            lookAt(dueAt);
    }
    lookArmed_ = next != Clock::time_point::max();
    if (lookArmed_) supervisorWaiter_.armDeadline(next);
}

void AuthorisationServer::answerUnjudged(std::vector<std::pair<LaunchPtr, std::string>>& givenUp) {
    for (auto& [launch, reason] : givenUp) {
        const auto path = FanotifyClient::pathOf(launch->descriptor).value_or("?");
        const auto answer = check_.notJudged(path, reason);
        client_.answer(launch->descriptor, answer.allow);
    }
    givenUp.clear(); // a launch whose worker has returned closes its descriptor here
}

void AuthorisationServer::examine(const LaunchPtr& launch) {
    const int fd = launch->descriptor;
    const auto seenAt = std::chrono::system_clock::now();
    const auto seen = platform::statusOf(fd, false);
    const auto path = FanotifyClient::pathOf(fd);
    auto file = platform::RegularFile::fromDescriptor(fd, false);
    Examination found;
    if (file)
        found = check_.examine(*file, launch->progress);
    else
        found.notJudged = "the file could not be opened for reading";

    {
        std::lock_guard lock(mutex_);
        --busyWorkers_;
        if (const auto place = examining_.find(launch->device);
            place != examining_.end() && --place->second == 0)
            examining_.erase(place);
        if (launch->state == Launch::State::givenUp) {
            // Answered meanwhile, unjudged: the late verdict is dropped.
            if (launch->stalled) {
                --stalledWorkers_;
                if (const auto place = stalled_.find(launch->device);
                    place != stalled_.end() && --place->second == 0)
                    stalled_.erase(place);
            }
            return;
        }
        launch->state = Launch::State::deciding;
        examiningNow_.erase(launch->queuePlace);
        inFlight_.erase(launch->inFlightPlace);
    }

    if (found.notJudged) {
        client_.answer(fd, check_.notJudged(path.value_or("?"), *found.notJudged).allow);
        return;
    }
    const auto answer = check_.decide(path.value_or(std::string()), found.threat);
    if (answer.allow && answer.cache && file && seen) rememberClean(fd, *seen, seenAt);
    client_.answer(fd, answer.allow);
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
