// Drains one scan's event stream on its own thread and hands the events on in batches, so that tens of
// thousands of files a second never flood the receiving event loop. A batch is handed on once its first
// event is a batch interval old (or the stream has ended, or the report arrived), and never while the
// receiver still holds the previous one: until the receiver acknowledges, events keep gathering. Within
// a batch the progress events collapse into the last one; findings keep their order.
#pragma once

#include "Glimmerhold/Model/ModelEngine.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace glimmerhold {

struct ScanBatch {
    std::uint64_t generation = 0;
    std::vector<avcore::Finding> found;
    std::optional<avcore::ScanEvent::Scanning> progress; // the last progress event of the batch
    std::optional<avcore::ScanReport> report;            // the final report, last of all
    bool ended = false;                                  // the stream ended after this batch
};

class ScanReader {
public:
    static constexpr std::chrono::milliseconds batchInterval{30};

    // Called on the reader's thread; the receiver calls acknowledge() once it has taken the batch in.
    using Deliver = std::function<void(ScanBatch)>;

    // Starts the scan on the engine from the reader's thread and begins reading.
    ScanReader(std::shared_ptr<ModelEngine> engine, std::vector<std::filesystem::path> roots,
               avcore::ScanKind kind, avcore::AppSettings settings, std::uint64_t generation,
               Deliver deliver);
    // Stops reading (the scan is cancelled) and joins the thread.
    ~ScanReader();
    ScanReader(const ScanReader&) = delete;
    ScanReader& operator=(const ScanReader&) = delete;

    std::uint64_t generation() const { return generation_; }
    // The thread has let go of the stream and the engine; destroying the reader no longer waits.
    bool done() const { return done_.load(); }

    // The receiver has applied the last batch.
    void acknowledge();
    // Cancels the scan's stream; nothing more is delivered. Returns at once.
    void stop();

private:
    void run(std::stop_token stop, std::shared_ptr<ModelEngine> engine,
             std::vector<std::filesystem::path> roots, avcore::ScanKind kind, avcore::AppSettings settings);
    // Waits until the previous batch is acknowledged; false when stopped meanwhile.
    bool waitForReceiver(std::stop_token stop);

    std::uint64_t generation_;
    Deliver deliver_;
    std::mutex mutex_;
    std::condition_variable_any acknowledged_;
    bool inFlight_ = false;
    std::atomic<bool> done_{false};
    std::jthread thread_;
};

} // namespace glimmerhold
