/*
 * Runs a worker thread that waits for a stream, blocks until a first finding arrives, gathers more
 * until the previous batch is acknowledged and then calls the receiver. mutex_ guards the
 * receiver, the stream and inFlight_, and changed_ wakes the worker when attach, acknowledge or
 * stop alters what it waits for. The thread ends with the stream or with a stop, so a reader
 * drains one stream in its lifetime.
 */
#include "Glimmerhold/Model/FindingReader.hpp"

namespace glimmerhold {

FindingReader::FindingReader(Deliver deliver)
    : deliver_(std::move(deliver))
    , thread_([this](std::stop_token stop) { run(stop); }) {}

FindingReader::~FindingReader() {
    stop();
    thread_.request_stop();
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    stream_.reset();
}

void FindingReader::setDeliver(Deliver deliver) {
    std::lock_guard lock(mutex_);
    deliver_ = std::move(deliver);
}

void FindingReader::attach(avcore::Stream<avcore::Finding> stream) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_.load() || stream_) {
            stream.cancel();
            return;
        }
        stream_.emplace(std::move(stream));
    }
    changed_.notify_all();
}

void FindingReader::acknowledge() {
    {
        std::lock_guard lock(mutex_);
        inFlight_ = false;
    }
    changed_.notify_all();
}

void FindingReader::stop() {
    // The shared channel is copied under the lock and cancelled after it, so this cancel runs
    // without mutex_ held.
    std::shared_ptr<avcore::Channel<avcore::Finding>> channel;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        if (stream_) channel = stream_->channel();
    }
    if (channel) channel->cancel();
    changed_.notify_all();
}

void FindingReader::run(std::stop_token stop) {
    std::shared_ptr<avcore::Channel<avcore::Finding>> channel;
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait(lock, stop, [&] { return stream_.has_value() || stopped_.load(); })) return;
        if (stopped_.load()) return;
        channel = stream_->channel();
    }
    while (!stop.stop_requested() && !stopped_.load()) {
        auto first = channel->receive(stop);
        if (!first) return; // the stream ended, was cancelled, or we are stopping
        std::vector<avcore::Finding> batch;
        batch.push_back(std::move(*first));
        // Wait for the receiver, taking in what arrives meanwhile.
        while (true) {
            while (auto more = channel->receiveFor(std::chrono::milliseconds(0), stop))
                batch.push_back(std::move(*more));
            std::unique_lock lock(mutex_);
            // The wait gives up after 20 ms so that the loop can drain the channel again: with a
            // receiver busy for 50 ms, that happens at about 0, 20 and 40 ms, all into one batch.
            if (changed_.wait_for(lock, stop, std::chrono::milliseconds(20),
                                  [&] { return !inFlight_ || stopped_.load(); }))
                break;
            if (stop.stop_requested()) return;
        }
        while (auto more = channel->receiveFor(std::chrono::milliseconds(0), stop))
            batch.push_back(std::move(*more));
        Deliver deliver;
        {
            std::lock_guard lock(mutex_);
            if (stopped_.load()) return;
            // Set before the call, because the receiver may acknowledge from inside it; set
            // afterwards, it would undo that and hold back the next batch.
            inFlight_ = true;
            deliver = deliver_;
        }
        if (deliver) deliver(std::move(batch));
    }
}

} // namespace glimmerhold
