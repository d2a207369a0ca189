// An asynchronous stream of values: a closeable, unbounded channel that a producer writes and one
// consumer drains. Either side may end it: the producer closes it when done; the consumer cancels it,
// after which nothing more is delivered and the producer's writes fail (so it can stop early).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

namespace avcore {

template <typename T>
class Channel {
public:
    // Delivers a value; false once the consumer has cancelled (the value is dropped).
    bool send(T value) {
        {
            std::lock_guard lock(mutex_);
            if (cancelled_ || closed_) return false;
            queue_.push_back(std::move(value));
        }
        ready_.notify_one();
        return true;
    }

    // The producer is done; the consumer receives what is buffered, then the end.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    // The consumer is done: buffered values are dropped, further sends fail, the cancel handler runs once.
    void cancel() {
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) return;
            cancelled_ = true;
            queue_.clear();
            handler = std::move(onCancel_);
        }
        ready_.notify_all();
        if (handler) handler();
    }

    // Runs when the consumer cancels (at once if it already has).
    void setOnCancel(std::function<void()> handler) {
        {
            std::lock_guard lock(mutex_);
            if (!cancelled_) {
                onCancel_ = std::move(handler);
                return;
            }
        }
        handler();
    }

    // The next value; none at the end or after a cancel.
    std::optional<T> receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return cancelled_ || closed_ || !queue_.empty(); });
        return take();
    }

    // The next value, waiting at most timeout; none on time-out too (see isFinished to tell them apart).
    template <typename Rep, typename Period>
    std::optional<T> receiveFor(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, timeout, [&] { return cancelled_ || closed_ || !queue_.empty(); });
        return take();
    }

    // The next value, or none when stop is requested first.
    std::optional<T> receive(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, stop, [&] { return cancelled_ || closed_ || !queue_.empty(); });
        return take();
    }

    // The next value, waiting at most timeout; none on time-out or when stop is requested first.
    template <typename Rep, typename Period>
    std::optional<T> receiveFor(std::chrono::duration<Rep, Period> timeout, std::stop_token stop) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, stop, timeout, [&] { return cancelled_ || closed_ || !queue_.empty(); });
        return take();
    }

    bool isCancelled() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

    // Closed or cancelled, with nothing left to receive.
    bool isFinished() const {
        std::lock_guard lock(mutex_);
        return cancelled_ || (closed_ && queue_.empty());
    }

private:
    std::optional<T> take() {
        if (cancelled_ || queue_.empty()) return std::nullopt;
        T value = std::move(queue_.front());
        queue_.pop_front();
        return value;
    }

    mutable std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<T> queue_;
    bool closed_ = false;
    bool cancelled_ = false;
    std::function<void()> onCancel_;
};

// The consumer's end of a stream. It may own the producer's thread; destroying the stream cancels it and
// joins that thread, so no producer outlives its consumer.
template <typename T>
class Stream {
public:
    Stream()
        : channel_(std::make_shared<Channel<T>>()) {}
    explicit Stream(std::shared_ptr<Channel<T>> channel)
        : channel_(std::move(channel)) {}
    Stream(Stream&&) noexcept = default;
    Stream& operator=(Stream&& other) noexcept {
        if (this != &other) {
            end();
            channel_ = std::move(other.channel_);
            producer_ = std::move(other.producer_);
        }
        return *this;
    }
    ~Stream() { end(); }

    // Starts body on its own thread with the writing end; a cancel requests the thread to stop.
    template <typename Body>
    static Stream produce(Body&& body) {
        Stream stream;
        auto channel = stream.channel_;
        stream.producer_ = std::jthread([channel, body = std::forward<Body>(body)](
                                            std::stop_token stop) mutable { body(*channel, stop); });
        channel->setOnCancel(
            [source = stream.producer_.get_stop_source()]() mutable { source.request_stop(); });
        return stream;
    }

    std::optional<T> next() { return channel_->receive(); }
    template <typename Rep, typename Period>
    std::optional<T> next(std::chrono::duration<Rep, Period> timeout) {
        return channel_->receiveFor(timeout);
    }
    void cancel() { channel_->cancel(); }
    bool isFinished() const { return channel_->isFinished(); }
    const std::shared_ptr<Channel<T>>& channel() const { return channel_; }

private:
    void end() {
        if (channel_) channel_->cancel();
        if (producer_.joinable()) producer_.join();
    }

    std::shared_ptr<Channel<T>> channel_;
    std::jthread producer_;
};

} // namespace avcore
