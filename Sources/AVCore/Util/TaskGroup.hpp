// A bounded pool of workers: tasks added to the group run on at most `width` threads at once, and their
// results are collected one at a time in the order in which the tasks finish.
//
//     TaskGroup<int> group(4);
//     group.add([] { return work(); });
//     int first = group.next(); // waits for whichever task finishes first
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
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(task));
            ++outstanding_;
        }
        taskReady_.notify_one();
    }

    // Tasks added and not yet collected by next().
    std::size_t outstanding() const {
        std::lock_guard lock(mutex_);
        return outstanding_;
    }

    // The result of the next task to finish, waiting for it; throws std::logic_error when no task is
    // outstanding, and rethrows what the task threw.
    Result next() {
        std::unique_lock lock(mutex_);
        if (outstanding_ == 0) throw std::logic_error("TaskGroup::next with no task outstanding");
        resultReady_.wait(lock, [&] { return !finished_.empty(); });
        auto outcome = std::move(finished_.front());
        finished_.pop_front();
        --outstanding_;
        lock.unlock();
        if (auto* failure = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*failure);
        return std::move(std::get<Result>(outcome));
    }

private:
    using Outcome = std::variant<Result, std::exception_ptr>;

    void work(std::stop_token stop) {
        while (true) {
            std::function<Result()> task;
            {
                std::unique_lock lock(mutex_);
                if (!taskReady_.wait(lock, stop, [&] { return !pending_.empty(); })) return;
                task = std::move(pending_.front());
                pending_.pop_front();
            }
            Outcome outcome = run(task);
            {
                std::lock_guard lock(mutex_);
                finished_.push_back(std::move(outcome));
            }
            resultReady_.notify_one();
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
    std::vector<std::jthread> workers_; // last: stopped and joined before the rest goes
};

} // namespace avcore
