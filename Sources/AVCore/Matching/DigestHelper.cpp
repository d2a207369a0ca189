/*
 * Runs posted jobs one at a time on a single thread, in posting order. Progress is two counters,
 * posted_ and finished_, which callers compare to know what is done. The mutex guards the queue
 * and counters but is released while a job runs, so posting goes on meanwhile.
 */
#include "AVCore/Matching/DigestHelper.hpp"

#include "AVCore/Matching/ContentMatchers.hpp"
#include "AVCore/Platform/Digest.hpp"
#include "AVCore/Platform/MappedFile.hpp"

#include <optional>

namespace avcore {

DigestHelper::DigestHelper()
    : thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}

DigestHelper::~DigestHelper() {
    // Comes before the stop request because the wait in run() still returns true while jobs are
    // queued, so they would all be run first.
    abandon();
    thread_.request_stop();
    thread_.join();
}

std::uint64_t DigestHelper::post(const Job& job) {
    std::uint64_t number = 0;
    {
        const std::lock_guard lock(mutex_);
        pending_.push_back(job);
        number = posted_++;
    }
    work_.notify_one();
    return number;
}

void DigestHelper::waitUntilDone(std::uint64_t number) {
    std::unique_lock lock(mutex_);
    // Numbers start at 0: job 0 is done once finished_ reaches 1.
    done_.wait(lock, [&] { return finished_ > number; });
}

void DigestHelper::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return finished_ == posted_; });
}

void DigestHelper::abandon() {
    std::unique_lock lock(mutex_);
    const std::size_t started = running_ ? 1 : 0;
    const std::size_t dropped = pending_.size() - started;
    pending_.resize(started);
    // Dropped numbers are handed out again: with 7 posted, 3 finished, 1 running and 3 dropped,
    // posted_ becomes 4 and the next job is number 4. Do not wait for a dropped number.
    posted_ -= dropped;
    done_.wait(lock, [&] { return finished_ == posted_; });
}

std::thread::id DigestHelper::threadId() const {
    return thread_.get_id();
}

void DigestHelper::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (work_.wait(lock, stop, [&] { return !pending_.empty(); })) {
        const Job job = pending_.front();
        running_ = true;
        lock.unlock();
        {
            // The bytes of a mapped file are read where a fault on a lost page is caught.
            std::optional<platform::MappedFile::Guard> guard;
            if (job.mapping) guard.emplace(*job.mapping);
            if (job.hits) {
                job.matchers->findAnchors(job.bytes, *job.hits);
            } else {
                job.hasher->update(job.bytes);
            }
        }
        lock.lock();
        // The job stays at the front until done, and changes together with running_ under the
        // lock, so abandon() can tell it from the waiting ones.
        pending_.pop_front();
        running_ = false;
        ++finished_;
        done_.notify_all();
    }
}

} // namespace avcore
