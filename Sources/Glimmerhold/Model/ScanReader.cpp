#include "Glimmerhold/Model/ScanReader.hpp"

#include <algorithm>
#include <bit>
#include <type_traits>
#include <variant>

namespace glimmerhold {

using Clock = std::chrono::steady_clock;

namespace {

// Storage for capacity findings, empty, with the memory of its first touched places written once so
// their pages are in place. Gives up writing when stop is requested.
std::vector<avcore::Finding> preparedRoom(std::size_t capacity, std::size_t touched, std::stop_token stop) {
    constexpr std::size_t slice = 4096;
    std::vector<avcore::Finding> room;
    room.reserve(capacity);
    while (room.size() < std::min(touched, capacity) && !stop.stop_requested())
        room.resize(std::min({touched, capacity, room.size() + slice}));
    room.clear();
    return room;
}

// The room offered once n findings are handed on: a power of two, at least twice n.
std::size_t roomAfter(std::size_t n) {
    return std::max(ScanReader::minimumRoom, std::bit_ceil(2 * n));
}

// Makes the next room on a thread of its own, so the reader goes on draining the stream meanwhile.
class RoomMaker {
public:
    // Capacity of the room begun and not yet taken; 0 when there is none.
    std::size_t capacity() const { return capacity_; }

    void begin(std::size_t capacity, std::size_t touched) {
        capacity_ = capacity;
        thread_ = std::jthread([this, capacity, touched](std::stop_token stop) {
            room_ = preparedRoom(capacity, touched, stop);
        });
    }

    // The room begun, once it is ready.
    std::vector<avcore::Finding> take() {
        if (thread_.joinable()) thread_.join();
        capacity_ = 0;
        return std::move(room_);
    }

private:
    std::vector<avcore::Finding> room_;
    std::size_t capacity_ = 0;
    std::jthread thread_; // declared last: stopped and joined before the room goes
};

} // namespace

ScanReader::ScanReader(std::shared_ptr<ModelEngine> engine, std::vector<std::filesystem::path> roots,
                       avcore::ScanKind kind, avcore::AppSettings settings, std::uint64_t generation,
                       Deliver deliver)
    : generation_(generation)
    , deliver_(std::move(deliver)) {
    thread_ = std::jthread([this, engine = std::move(engine), roots = std::move(roots), kind,
                            settings = std::move(settings)](std::stop_token stop) mutable {
        run(stop, std::move(engine), std::move(roots), kind, std::move(settings));
        done_ = true;
    });
}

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
    std::size_t findingsHandedOn = 0;
    std::size_t roomOffered = 0;
    RoomMaker nextRoom;

    const auto handOn = [&](bool ended) {
        batch.ended = ended;
        const auto needed = findingsHandedOn + batch.found.size();
        if (needed > roomOffered) {
            // The receiver's storage is full: this batch brings the next room, made now if it was not
            // begun in time (or is too small for a sudden crowd of findings).
            if (nextRoom.capacity() < needed) {
                nextRoom.take();
                nextRoom.begin(roomAfter(needed), needed);
            }
            batch.room = nextRoom.take();
            roomOffered = batch.room.capacity();
        }
        findingsHandedOn = needed;
        // Begin the next room when this one is nearly full: late enough that little is made in vain when
        // the scan ends first, early enough to be ready when it is needed.
        if (nextRoom.capacity() == 0 && findingsHandedOn > roomOffered - roomOffered / 8)
            nextRoom.begin(roomAfter(roomOffered), roomOffered);
        {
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
            if (waitForReceiver(stop)) handOn(true);
            break;
        }
    }
}

} // namespace glimmerhold
