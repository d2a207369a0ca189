// Threads that run the model's slow work off the main thread: a queue of jobs served by a fixed number
// of workers. With one worker the jobs run one at a time in the order posted (the engine's executor);
// with several they run side by side (background jobs). Destroying the queue asks running jobs to stop
// through their stop token, drops the jobs not yet started and joins the workers.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace glimmerhold {

class WorkQueue {
public:
    using Job = std::function<void(std::stop_token)>;

    explicit WorkQueue(int workers);
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    void post(Job job);

private:
    void serve(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<Job> jobs_;
    std::vector<std::jthread> workers_;
};

} // namespace glimmerhold
