// Drains one monitor's stream of findings on its own thread and hands them on in batches: while the
// receiver still holds the previous batch, findings keep gathering, so a burst of detections never floods
// the receiving event loop. The stream arrives once its monitor has started (attach); stopping cancels
// the stream and delivers nothing more.
#pragma once

#include "AVCore/Model/Finding.hpp"
#include "AVCore/Util/Channel.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace glimmerhold {

class FindingReader {
public:
    // Called on the reader's thread, in stream order; the receiver calls acknowledge() once it has taken
    // the batch in.
    using Deliver = std::function<void(std::vector<avcore::Finding>)>;

    explicit FindingReader(Deliver deliver);
    // Sets the receiver; before the stream is attached.
    void setDeliver(Deliver deliver);
    // Stops and joins the thread.
    ~FindingReader();
    FindingReader(const FindingReader&) = delete;
    FindingReader& operator=(const FindingReader&) = delete;

    // The stream to drain; from any thread. A stream attached after stop() is cancelled at once.
    void attach(avcore::Stream<avcore::Finding> stream);
    void acknowledge();
    // Cancels the stream; nothing more is delivered. Returns at once.
    void stop();
    bool stopped() const { return stopped_.load(); }

private:
    void run(std::stop_token stop);

    Deliver deliver_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<avcore::Stream<avcore::Finding>> stream_;
    bool inFlight_ = false;
    std::atomic<bool> stopped_{false};
    std::jthread thread_;
};

} // namespace glimmerhold
