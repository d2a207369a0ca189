// Helpers of the watcher tests: a log sink that keeps what was logged, file actions that produce exactly
// the events a test wants, and a wait on delivered paths with a generous bound.
#pragma once

#include "AVCore/Platform/SystemLog.hpp"
#include "AVCore/RealTime/FSEventsWatcher.hpp"
#include "AVCore/Util/Channel.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace avcore::testing {

inline constexpr std::chrono::seconds eventBound{30};

// Replaces the log sink for the lifetime of the object and keeps every message.
class CapturedLog : public platform::LogSink {
public:
    struct Entry {
        platform::LogLevel level;
        std::string subsystem;
        std::string category;
        std::string message;
    };

    static std::shared_ptr<CapturedLog> install() {
        auto sink = std::make_shared<CapturedLog>();
        platform::setLogSink(sink);
        return sink;
    }
    ~CapturedLog() override = default;

    void write(platform::LogLevel level, std::string_view subsystem, std::string_view category,
               std::string_view message) override {
        std::lock_guard lock(mutex_);
        entries_.push_back({level, std::string(subsystem), std::string(category), std::string(message)});
    }
    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::size_t errorCount() const {
        std::size_t count = 0;
        for (const auto& entry : entries())
            if (entry.level >= platform::LogLevel::error) ++count;
        return count;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// Puts the system sink back when a test ends.
struct LogSinkReset {
    ~LogSinkReset() { platform::setLogSink(nullptr); }
};

// Opens an existing file for writing and closes it, content untouched: exactly one close-after-write event.
inline void touchForWriting(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
}

// Creates (or truncates) a file with content, with plain system calls.
inline void writeQuickly(const std::filesystem::path& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
}

// Receives paths until every expected one has come (or the bound passes); returns all that came, in order.
inline std::vector<std::string> receiveUntilAll(Channel<std::string>& changes, std::set<std::string> expected,
                                                std::chrono::seconds bound = eventBound) {
    std::vector<std::string> received;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!expected.empty()) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) break;
        auto path = changes.receiveFor(left);
        if (!path) {
            if (changes.isFinished()) break;
            continue;
        }
        expected.erase(*path);
        received.push_back(std::move(*path));
    }
    EXPECT_TRUE(expected.empty()) << expected.size() << " path(s) never delivered, e.g. "
                                  << (expected.empty() ? std::string() : *expected.begin());
    return received;
}

// Keeps the latest list of unwatched folders a watcher or monitor reported, and waits for a given one.
class UnwatchedFoldersRecord {
public:
    using Folders = std::vector<FSEventsWatcher::UnwatchedFolder>;

    FSEventsWatcher::UnwatchedFoldersHandler handler() {
        return [state = state_](const Folders& folders) {
            std::lock_guard lock(state->mutex);
            state->latest = folders;
            state->changed.notify_all();
        };
    }
    // True once the latest list is expected (at once when it is already).
    bool waitFor(const Folders& expected) {
        std::unique_lock lock(state_->mutex);
        const bool came =
            state_->changed.wait_for(lock, eventBound, [&] { return state_->latest == expected; });
        if (!came) ADD_FAILURE() << "the unwatched folders never became the expected " << expected.size();
        return came;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        Folders latest;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline bool loggedWith(const CapturedLog& log, platform::LogLevel level, std::string_view part) {
    const auto entries = log.entries();
    return std::any_of(entries.begin(), entries.end(), [&](const CapturedLog::Entry& entry) {
        return entry.level == level && entry.message.find(part) != std::string::npos;
    });
}

inline bool contains(const std::vector<std::string>& paths, const std::string& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

} // namespace avcore::testing
