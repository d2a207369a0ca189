/*
 * Runs one scan on its own thread and hands its events to a receiver in batches. Events are
 * gathered until batchInterval has passed since the first of them, then delivered if the previous
 * batch has been acknowledged; until then the batch keeps growing, so at most one is outstanding.
 * The receiver must call acknowledge after each batch or no further one comes. The last batch is
 * marked ended, and a stop may prevent it from being sent.
 */
#include "Glimmerhold/Model/ScanReader.hpp"

#include <type_traits>
#include <variant>

namespace glimmerhold {

using Clock = std::chrono::steady_clock;

ScanReader::ScanReader(std::shared_ptr<ModelEngine> engine, std::vector<std::filesystem::path> roots,
                       avcore::ScanKind kind, avcore::AppSettings settings, std::uint64_t generation,
                       Deliver deliver)
    : generation_(generation)
    , deliver_(std::move(deliver)) {
    // Started last, when the generation and the callback that run uses are already in place.
    thread_ = std::jthread([this, engine = std::move(engine), roots = std::move(roots), kind,
                            settings = std::move(settings)](std::stop_token stop) mutable {
        run(stop, std::move(engine), std::move(roots), kind, std::move(settings));
        done_ = true;
    });
}

// Only asks for the stop; the jthread's own destructor then waits for the thread to end.
ScanReader::~ScanReader() {
    stop();
}

void ScanReader::stop() {
    thread_.request_stop();
    acknowledged_.notify_all();
}

void ScanReader::acknowledge() {
    {
        std::lock_guard lock(mutex_);
        inFlight_ = false;
    }
    acknowledged_.notify_all();
}

// True once the receiver is free; false if a stop arrives while it is still busy.
bool ScanReader::waitForReceiver(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    return acknowledged_.wait(lock, stop, [&] { return !inFlight_; });
}

void ScanReader::run(std::stop_token stop, std::shared_ptr<ModelEngine> engine,
                     std::vector<std::filesystem::path> roots, avcore::ScanKind kind,
                     avcore::AppSettings settings) {
    auto stream = engine->scan(std::move(roots), kind, std::move(settings));
    // A stop cancels the stream at once, so the engine stops walking even while this thread waits.
    std::stop_callback cancelStream(stop, [channel = stream.channel()] { channel->cancel(); });
    const auto& channel = *stream.channel();

    ScanBatch batch;
    batch.generation = generation_;
    bool gathering = false;
    Clock::time_point firstEvent;

    const auto handOn = [&](bool ended) {
        batch.ended = ended;
        {
            // Marked before the delivery: an acknowledgement may come while deliver_ is still
            // running, and setting the flag afterwards would overwrite it.
            std::lock_guard lock(mutex_);
            inFlight_ = true;
        }
        deliver_(std::move(batch));
        batch = ScanBatch{};
        batch.generation = generation_;
        gathering = false;
    };

    while (!stop.stop_requested()) {
        auto wait = std::chrono::duration_cast<Clock::duration>(batchInterval);
        bool receiverBusy = false;
        if (gathering) {
            {
                std::lock_guard lock(mutex_);
                receiverBusy = inFlight_;
            }
            // Counted from the first event, so a steady flow cannot put it off. If the interval
            // were 100 ms, a look 30 ms after that event would leave a wait of 70 ms.
            const auto due = firstEvent + batchInterval;
            const auto now = Clock::now();
            if (now >= due && !receiverBusy) {
                handOn(false);
                continue;
            }
            // While the receiver is busy, look back often; otherwise sleep until the batch is due.
            wait = receiverBusy ? std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(2))
                                : due - now;
        }
        auto event = stream.channel()->receiveFor(wait, stop);
        if (!event) {
            // Nothing received and the stream still open: the wait ran out or a stop came, and the
            // loop condition tells which.
            if (!channel.isFinished()) continue;
            // The stream ended without a report (the engine gave up); what was gathered still goes.
            if (!stop.stop_requested() && waitForReceiver(stop)) handOn(true);
            break;
        }
        if (!gathering) {
            gathering = true;
            firstEvent = Clock::now();
        }
        bool finished = false;
        std::visit(
            [&](auto& value) {
                using Case = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Case, avcore::ScanEvent::Scanning>) {
                    // Only the latest progress is kept, whereas findings add up until the batch
                    // goes.
                    batch.progress = std::move(value);
                } else if constexpr (std::is_same_v<Case, avcore::ScanEvent::Found>) {
                    batch.found.push_back(std::move(value.finding));
                } else if constexpr (std::is_same_v<Case, avcore::ScanEvent::Finished>) {
                    batch.report = std::move(value.report);
                    finished = true;
                }
            },
            event->value);
        if (finished) {
            // The final batch does not wait for the interval, only for the receiver.
            if (waitForReceiver(stop)) handOn(true);
            break;
        }
    }
}

} // namespace glimmerhold
