// A scratch's kept helper thread for judging a large file on two threads: it takes, in the order given,
// blocks to feed to a digest and prefixes to make the keyword pass over, while the reading thread goes on.
// Started once and kept from one file to the next, so a file pays a hand-over, not a thread's start-up.
// Serves one evaluation at a time (the scratch's); stops and is joined when the scratch goes.
#pragma once

#include "AVCore/Matching/AhoCorasick.hpp"
#include "AVCore/Util/Bytes.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>

namespace avcore {

struct ContentMatchers;

namespace platform {
class MappedFile;
class TripleHasher;
} // namespace platform

class DigestHelper {
public:
    // One piece of work: bytes fed to hasher, or (with hits) the keyword pass of matchers over bytes.
    // Bytes that lie in mapping are read under a guard over it.
    struct Job {
        ByteView bytes;
        platform::TripleHasher* hasher = nullptr;
        const ContentMatchers* matchers = nullptr;
        AhoCorasick::Hits* hits = nullptr;
        const platform::MappedFile* mapping = nullptr;
    };

    DigestHelper();
    DigestHelper(const DigestHelper&) = delete;
    DigestHelper& operator=(const DigestHelper&) = delete;
    ~DigestHelper();

    // Queues a job; its number is what waitUntilDone takes. The job's bytes and targets must stay as
    // they are until it is done.
    std::uint64_t post(const Job& job);
    // Waits until the job of this number, and every one before it, is done.
    void waitUntilDone(std::uint64_t number);
    // Waits until everything posted is done.
    void waitUntilIdle();
    // Drops the jobs not yet started and waits until the one under way, if any, is done.
    void abandon();

    // The helper's thread, the same for every job of its life.
    std::thread::id threadId() const;

private:
    void run(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any work_; // to the helper: a job was posted
    std::condition_variable done_;     // to the poster: a job is done
    std::deque<Job> pending_;          // the front is under way while running_
    bool running_ = false;
    std::uint64_t posted_ = 0;
    std::uint64_t finished_ = 0; // jobs done (or dropped) so far, in order
    std::jthread thread_;        // last: stopped and joined before the rest goes
};

} // namespace avcore
