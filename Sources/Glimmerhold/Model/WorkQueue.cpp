/*
 * Workers sleep on one condition variable, take jobs from the front of a shared deque, and run
 * them with the mutex released, so posting never waits on a running job.
 */
#include "Glimmerhold/Model/WorkQueue.hpp"

namespace glimmerhold {

WorkQueue::WorkQueue(int workers) {
    workers_.reserve(static_cast<std::size_t>(workers < 1 ? 1 : workers));
    for (int i = 0; i < (workers < 1 ? 1 : workers); ++i)
        workers_.emplace_back([this](std::stop_token stop) { serve(stop); });
}

WorkQueue::~WorkQueue() {
    // All workers are asked to stop before the first join, so running jobs can wind down side by
    // side.
    for (auto& worker : workers_)
        worker.request_stop();
    ready_.notify_all();
    workers_.clear();
}

void WorkQueue::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
}

void WorkQueue::serve(std::stop_token stop) {
    while (true) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            if (!ready_.wait(lock, stop, [&] { return !jobs_.empty(); })) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job(stop);
    }
}

} // namespace glimmerhold
