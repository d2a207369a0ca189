// A bounded pool of workers: tasks added to the group run on at most `width` threads at once, in the
// order they were added, and their results are collected in the order in which the tasks finish.
//
//     TaskGroup<int> group(4);
//     group.add([] { return work(); });
//     int first = group.next(); // waits for whichever task finishes first
//
// Threads are woken only when they have something to do: an idle worker when a task arrives, the
// collector once as many results as it waits for are in.
//
// A task that throws hands its exception to the next() that collects it. Destroying the group drops the
// tasks that have not started and waits for those that are running.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace avcore {

template <typename Result>
class TaskGroup {
public:
    // width is raised to at least 1.
    explicit TaskGroup(int width) {
        const int threads = std::max(width, 1);
        workers_.reserve(static_cast<std::size_t>(threads));
        for (int i = 0; i < threads; ++i)
            workers_.emplace_back([this](std::stop_token stop) { work(stop); });
    }
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup() {
        {
            std::lock_guard lock(mutex_);
            pending_.clear();
        }
        for (auto& worker : workers_)
            worker.request_stop();
        workers_.clear(); // joins
    }

    void add(std::function<Result()> task) {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(task));
            ++outstanding_;
            wake = idleWorkers_ > 0;
        }
        if (wake) taskReady_.notify_one();
    }

    // Tasks added and not yet collected.
    std::size_t outstanding() const {
        std::lock_guard lock(mutex_);
        return outstanding_;
    }

    // The result of the next task to finish, waiting for it; throws std::logic_error when no task is
    // outstanding, and rethrows what the task threw.
    Result next() {
        auto results = collect(1);
        return std::move(results.front());
    }

    // Every result finished so far, in the order the tasks finished, after waiting until at least
    // atLeast of them are there (0: no wait; never more than the tasks outstanding). Rethrows what a
    // task threw (the results collected with it are lost).
    std::vector<Result> collect(std::size_t atLeast) {
        std::deque<Outcome> outcomes;
        {
            std::unique_lock lock(mutex_);
            if (atLeast > outstanding_)
                throw std::logic_error("TaskGroup: more results awaited than tasks added");
            if (finished_.size() < atLeast) {
                awaited_ = atLeast;
                resultReady_.wait(lock, [&] { return finished_.size() >= atLeast; });
                awaited_ = 0;
            }
            outcomes.swap(finished_);
            outstanding_ -= outcomes.size();
        }
        std::vector<Result> results;
        results.reserve(outcomes.size());
        for (auto& outcome : outcomes) {
            if (auto* failure = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*failure);
            results.push_back(std::move(std::get<Result>(outcome)));
        }
        return results;
    }

    // Drops the tasks that no worker has started; gives how many were dropped (they are no longer
    // outstanding).
    std::size_t dropPending() {
        std::lock_guard lock(mutex_);
        const auto dropped = pending_.size();
        pending_.clear();
        outstanding_ -= dropped;
        return dropped;
    }

private:
    using Outcome = std::variant<Result, std::exception_ptr>;

    void work(std::stop_token stop) {
        while (true) {
            std::function<Result()> task;
            {
                std::unique_lock lock(mutex_);
                if (pending_.empty()) {
                    ++idleWorkers_;
                    const bool ready = taskReady_.wait(lock, stop, [&] { return !pending_.empty(); });
                    --idleWorkers_;
                    if (!ready) return;
                }
                task = std::move(pending_.front());
                pending_.pop_front();
            }
            Outcome outcome = run(task);
            bool wake = false;
            {
                std::lock_guard lock(mutex_);
                finished_.push_back(std::move(outcome));
                wake = awaited_ > 0 && finished_.size() >= awaited_;
            }
            if (wake) resultReady_.notify_one();
        }
    }

    static Outcome run(std::function<Result()>& task) {
        try {
            return Outcome(std::in_place_index<0>, task());
        } catch (...) { // handed over whole to the collector, which rethrows it
            return Outcome(std::in_place_index<1>, std::current_exception());
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable_any taskReady_;
    std::condition_variable resultReady_;
    std::deque<std::function<Result()>> pending_;
    std::deque<Outcome> finished_;
    std::size_t outstanding_ = 0;
    std::size_t idleWorkers_ = 0;       // workers waiting for a task: only then does add() wake one
    std::size_t awaited_ = 0;           // results the collector waits for; 0 when it does not wait
    std::vector<std::jthread> workers_; // last: stopped and joined before the rest goes
};

} // namespace avcore
